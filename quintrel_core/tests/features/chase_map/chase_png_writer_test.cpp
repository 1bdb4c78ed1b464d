/*
 * Tests an encoder that turns a region of an RGBA buffer into an opaque RGB PNG, and a background
 * writer that saves cells of an atlas as files. A small parser here takes the encoded bytes apart
 * again, checks each chunk's CRC and inflates the pixel data, so the tests compare filtered
 * scanlines and do not depend on how zlib compressed them. The last tests cover refused regions
 * and how one failing cell leaves the others alone.
 */
#include "quintrel_core/features/chase_map/data/chase_png_writer.h"

#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

namespace quintrel {
namespace {

// PNG integers are big-endian, so bytes 0, 0, 1, 2 read as 258. The bytes are viewed as unsigned
// and widened before shifting, else values from 128 up would spoil the sign. The caller must keep
// four bytes available at the position.
quint32 pngU32(const QByteArray &png, qsizetype at)
{
    const auto *b = reinterpret_cast<const unsigned char *>(png.constData()) + at;
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// The CRC flag starts true and is cleared by the first mismatch, so one bad chunk marks the whole
// image.
struct ParsedPng {
    QByteArray header;
    QByteArray imageData; // inflated
    QByteArray iendCrc;
    bool crcsMatch = true;
};

ParsedPng parsePng(const QByteArray &png)
{
    ParsedPng out;
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    qsizetype at = 8;
    QByteArray compressed;
    // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. A 13-byte IHDR thus
    // moves the position on by 25.
    while (at + 12 <= png.size()) {
        const quint32 length = pngU32(png, at);
        const QByteArray type = png.mid(at + 4, 4);
        const QByteArray data = png.mid(at + 8, length);
        const quint32 crc = pngU32(png, at + 8 + length);
        // A chunk's CRC covers its type and data but not its length.
        const QByteArray typed = type + data;
        out.crcsMatch = out.crcsMatch
            && crc == chasePngCrc32(reinterpret_cast<const unsigned char *>(typed.constData()), typed.size());
        // The zlib stream may be split over several IDAT chunks, so they are joined before
        // inflating.
        if (type == "IHDR")
            out.header = data;
        else if (type == "IDAT")
            compressed += data;
        else if (type == "IEND")
            out.iendCrc = png.mid(at + 8 + length, 4);
        at += 12 + length;
    }
    // Ending exactly at the size shows there is no cut-off chunk and nothing trailing.
    EXPECT_EQ(at, png.size());
    QByteArray inflated(1 << 20, Qt::Uninitialized);
    // The size goes in as the buffer's capacity, 1 MiB, and comes back as the number of bytes
    // written.
    uLongf size = inflated.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
                  reinterpret_cast<const Bytef *>(compressed.constData()), compressed.size()),
        Z_OK);
    inflated.truncate(static_cast<qsizetype>(size));
    out.imageData = inflated;
    return out;
}

QByteArray rgbaOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

TEST(ChasePngWriter, EncodesTheWorkedExamplesByteForByte)
{
    // Each expected scanline opens with filter type 1 (Sub), then stores each byte less the one
    // three before it, modulo 256. For the second pixel 15-10 is 5, 20-20 is 0 and 25-30 wraps to
    // 251. Alpha has no effect on the result.
    const struct {
        const char *name;
        QByteArray rgba;
        int width;
        QByteArray imageData;
    } cases[] = {
        {"red pixel", rgbaOf({255, 0, 0, 255}), 1, rgbaOf({1, 255, 0, 0})},
        {"sub filter", rgbaOf({10, 20, 30, 255, 15, 20, 25, 255}), 2, rgbaOf({1, 10, 20, 30, 5, 0, 251})},
        {"alpha dropped", rgbaOf({10, 20, 30, 0, 15, 20, 25, 0}), 2, rgbaOf({1, 10, 20, 30, 5, 0, 251})},
    };
    for (const auto &c : cases) {
        const auto png = encodeOpaqueRgbaAsPng(c.rgba, c.width, 1, 0, c.width * 4);
        const auto parsed = parsePng(png);
        EXPECT_TRUE(parsed.crcsMatch) << c.name;
        // Width and height take four bytes each, then come bit depth 8 and colour type 2, which is
        // RGB without alpha.
        EXPECT_EQ(parsed.header, rgbaOf({0, 0, 0, c.width, 0, 0, 0, 1, 8, 2, 0, 0, 0})) << c.name;
        EXPECT_EQ(parsed.imageData, c.imageData) << c.name;
        EXPECT_EQ(parsed.iendCrc, rgbaOf({0xAE, 0x42, 0x60, 0x82})) << c.name;
    }
    // IEND has no data, so its CRC covers the four type letters alone and is the same in every
    // PNG.
    const QByteArray iend("IEND");
    EXPECT_EQ(chasePngCrc32(reinterpret_cast<const unsigned char *>(iend.constData()), 4), 0xAE426082u);
}

TEST(ChasePngWriter, EncodesARegionInPlaceFromTheAtlas)
{
    // A 3x2 atlas; the 2x2 region at (1, 0) is taken without copying it out.
    const QByteArray atlas = rgbaOf({1, 1, 1, 255, 10, 20, 30, 255, 40, 50, 60, 255, //
        2, 2, 2, 255, 70, 80, 90, 255, 100, 110, 120, 255});
    // Offset 4 skips one pixel and stride 12 is a full atlas row of three. Both rows start afresh
    // with a whole pixel, so 40-10 gives 30 in the first and 100-70 gives 30 in the second.
    const auto parsed = parsePng(encodeOpaqueRgbaAsPng(atlas, 2, 2, 4, 12));
    EXPECT_EQ(parsed.imageData, rgbaOf({1, 10, 20, 30, 30, 30, 30, 1, 70, 80, 90, 30, 30, 30}));
}

TEST(ChasePngWriter, RefusesRegionsOutsideTheBuffer)
{
    // The buffer holds 4x2 pixels, 32 bytes in rows of 16. Two pixels from byte 12 end at 20, past
    // the row, and three rows need 48 bytes.
    const QByteArray rgba(4 * 4 * 2, '\0');
    const struct {
        const char *name;
        int width;
        int height;
        qint64 offset;
        qint64 stride;
        const char *argument;
    } cases[] = {
        {"negative offset", 1, 1, -4, 16, "offset"},
        {"stride below the width", 4, 1, 0, 12, "offset"},
        {"past the row's end", 2, 1, 12, 16, "offset"},
        {"past the buffer", 4, 3, 0, 16, "rgba"},
    };
    for (const auto &c : cases) {
        // A plain try block is used because the error's argument and message are checked, not just
        // its type.
        try {
            encodeOpaqueRgbaAsPng(rgba, c.width, c.height, c.offset, c.stride);
            ADD_FAILURE() << c.name;
        } catch (const ChasePngArgumentError &error) {
            EXPECT_EQ(error.argument(), c.argument) << c.name;
            const QString message = QString::fromUtf8(error.what());
            EXPECT_TRUE(message.contains(
                c.argument == std::string("rgba") ? "too short for the size" : "region runs outside a row"))
                << c.name;
        }
    }
}

TEST(ChasePngWriter, WritesEveryCellAndReportsTheOnesThatFail)
{
    QTemporaryDir dir;
    // A 4x2 atlas of two 2x2 cells; a third cell lies beyond the buffer.
    auto atlas = std::make_shared<QByteArray>(4 * 2 * 4, '\x7f');
    // The bad cell sits between two good ones, so the test also shows that work goes on after a
    // failure. It starts on the last row and needs one more.
    const std::vector<ChasePngAtlasCell> cells {
        {dir.filePath("a.png"), 0, 0}, {dir.filePath("bad.png"), 2, 1}, {dir.filePath("b.png"), 2, 0}};
    auto task = writeOpaquePngCellsInBackground(atlas, 4, 2, 2, cells);
    const auto results = testing::runTask(std::move(task));
    ASSERT_EQ(results.size(), 3u);
    // Results keep the order of the cells: empty means written, otherwise the entry names the
    // error's type.
    EXPECT_FALSE(results[0]);
    EXPECT_EQ(results[1], QStringLiteral("ChasePngArgumentError"));
    EXPECT_FALSE(results[2]);
    EXPECT_TRUE(QFile::exists(dir.filePath("a.png")));
    EXPECT_FALSE(QFile::exists(dir.filePath("bad.png")));
    EXPECT_TRUE(QFile::exists(dir.filePath("b.png")));

    // A writer that fails (a full disk) costs only its own cells.
    ChasePngFileWriter fullDisk
        = [](const QString &, const QByteArray &) { throw std::runtime_error("No space left on device"); };
    auto failing = writeOpaquePngCellsInBackground(atlas, 4, 2, 2, {cells[0]}, fullDisk);
    const auto failed = testing::runTask(std::move(failing));
    ASSERT_EQ(failed.size(), 1u);
    // The result carries the bare type name, without its namespace or the error's message.
    EXPECT_EQ(failed[0], QStringLiteral("runtime_error"));
}

} // namespace
} // namespace quintrel
