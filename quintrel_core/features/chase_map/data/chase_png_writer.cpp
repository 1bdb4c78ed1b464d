/*
 * Cuts rectangular cells out of an in-memory RGBA atlas and stores them as RGB PNG files,
 * assembling the format by hand around zlib's deflate. A background job walks the cells in order;
 * each region is located, checked, filtered, compressed and wrapped in checksummed chunks, then
 * handed to the caller's writer or to a plain file. Encoding and writing report trouble by
 * throwing, and the per-cell step turns that into a result string.
 */
#include "quintrel_core/features/chase_map/data/chase_png_writer.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QFile>

#include <zlib.h>

#include <array>

namespace quintrel {

namespace {

// The table is built on first use and then shared. Entry n is n shifted out bit by bit through the
// reflected CRC-32 polynomial: 128 is halved seven times to 1, and the eighth step gives
// 0xEDB88320.
const std::array<quint32, 256> &chasePngCrcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

void appendChasePngU32(QByteArray &out, quint32 value)
{
    out.append(static_cast<char>((value >> 24) & 0xFF));
    out.append(static_cast<char>((value >> 16) & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

void appendChasePngChunk(QByteArray &out, const char type[4], const QByteArray &data)
{
    appendChasePngU32(out, static_cast<quint32>(data.size()));
    // The checksum covers the type and data but not the length, so the start is noted after the
    // length is appended.
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    // The pointer is taken after both appends, since either may reallocate the buffer.
    const auto *bytes = reinterpret_cast<const unsigned char *>(out.constData()) + start;
    appendChasePngU32(out, chasePngCrc32(bytes, static_cast<std::size_t>(out.size() - start)));
}

void writeChasePngFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("cannot open " + path + ": " + file.errorString()).toStdString());
    // QFile buffers writes, so the flush brings out a device error while it can still be thrown.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error(("cannot write " + path + ": " + file.errorString()).toStdString());
    file.close();
}

} // namespace

ChasePngArgumentError::ChasePngArgumentError(QString argument, qint64 value, const QString &message)
    : std::invalid_argument(
        QStringLiteral("Invalid argument (%1): %2: %3").arg(argument, message).arg(value).toStdString())
    , m_argument(std::move(argument))
    , m_value(value)
{
}

// Inverting on entry and exit lets calls be chained: pass the previous result as crc to continue
// over the next block.
quint32 chasePngCrc32(const unsigned char *data, std::size_t size, quint32 crc)
{
    const auto &table = chasePngCrcTable();
    quint32 c = crc ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray encodeOpaqueRgbaAsPng(const QByteArray &rgba, int width, int height, qint64 offset, qint64 rowStride)
{
    const qint64 rowBytes = qint64 {width} * 4;
    if (offset < 0 || rowStride < rowBytes)
        throw ChasePngArgumentError(QStringLiteral("offset"), offset, QStringLiteral("region runs outside a row"));
    // A width above zero makes rowStride at least 4, so the remainder is defined. With a 400-byte
    // stride, 30 pixels at offset 300 would end at byte 420 and are refused.
    if (width > 0 && (offset % rowStride) + rowBytes > rowStride)
        throw ChasePngArgumentError(QStringLiteral("offset"), offset, QStringLiteral("region runs outside a row"));
    if (height > 0 && rgba.size() < offset + rowStride * (height - 1) + rowBytes)
        throw ChasePngArgumentError(QStringLiteral("rgba"), rgba.size(), QStringLiteral("too short for the size"));

    const qint64 filteredRow = 1 + qint64 {width} * 3;
    QByteArray filtered(static_cast<qsizetype>(filteredRow * height), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(filtered.data());
    const auto *src = reinterpret_cast<const unsigned char *>(rgba.constData());
    for (int j = 0; j < height; ++j) {
        const unsigned char *row = src + offset + rowStride * j;
        *out++ = 1;
        // The left neighbour starts at zero in each row, as the Sub filter demands. Differences
        // wrap modulo 256: 10 after 250 is stored as 16.
        unsigned char pr = 0, pg = 0, pb = 0;
        for (int i = 0; i < width; ++i) {
            const unsigned char r = row[i * 4], g = row[i * 4 + 1], b = row[i * 4 + 2];
            *out++ = static_cast<unsigned char>(r - pr);
            *out++ = static_cast<unsigned char>(g - pg);
            *out++ = static_cast<unsigned char>(b - pb);
            pr = r;
            pg = g;
            pb = b;
        }
    }

    z_stream stream {};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // An output buffer of deflateBound size lets one Z_FINISH call compress everything.
    QByteArray compressed(
        static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(filtered.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(filtered.data());
    stream.avail_in = static_cast<uInt>(filtered.size());
    stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto produced = static_cast<qsizetype>(stream.total_out);
    // The stream is released before the status test so that the throw does not leak it.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    compressed.truncate(produced);

    QByteArray png;
    png.reserve(compressed.size() + 64);
    static const char signature[] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    png.append(signature, 8);
    QByteArray header;
    appendChasePngU32(header, static_cast<quint32>(width));
    appendChasePngU32(header, static_cast<quint32>(height));
    // Eight bits per channel, colour type 2 for RGB, then the standard compression and filter
    // methods and no interlacing.
    header.append(char(8));
    header.append(char(2));
    header.append(char(0));
    header.append(char(0));
    header.append(char(0));
    appendChasePngChunk(png, "IHDR", header);
    appendChasePngChunk(png, "IDAT", compressed);
    appendChasePngChunk(png, "IEND", {});
    return png;
}

std::optional<QString> writeChasePngCell(const QByteArray &rgba, int atlasWidth, int cellWidth, int cellHeight,
    const ChasePngAtlasCell &cell, const ChasePngFileWriter &writer)
{
    try {
        // Bytes to the cell's top-left pixel: with a 100-pixel-wide atlas, x 25 and y 2 give (200
        // + 25) * 4 = 900. Widening first keeps the product in 64 bits.
        const qint64 offset = (qint64 {atlasWidth} * cell.y + cell.x) * 4;
        const QByteArray png = encodeOpaqueRgbaAsPng(rgba, cellWidth, cellHeight, offset, qint64 {atlasWidth} * 4);
        if (writer)
            writer(cell.path, png);
        else
            writeChasePngFile(cell.path, png);
        return std::nullopt;
    } catch (const std::exception &error) {
        return typeNameOf(typeid(error));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QCoro::Task<std::vector<std::optional<QString>>> writeOpaquePngCellsInBackground(std::shared_ptr<const QByteArray> rgba,
    int atlasWidth, int cellWidth, int cellHeight, std::vector<ChasePngAtlasCell> cells, ChasePngFileWriter writer)
{
    // The job owns the cells and the writer and shares the pixel buffer, so its inputs do not
    // depend on the caller keeping its own copies.
    auto job = [rgba = std::move(rgba), atlasWidth, cellWidth, cellHeight, cells = std::move(cells),
                   writer = std::move(writer)] {
        std::vector<std::optional<QString>> results;
        results.reserve(cells.size());
        for (const auto &cell : cells)
            results.push_back(writeChasePngCell(*rgba, atlasWidth, cellWidth, cellHeight, cell, writer));
        return results;
    };
    auto task = runOnWorker(std::move(job));
    co_return co_await task;
}

} // namespace quintrel
