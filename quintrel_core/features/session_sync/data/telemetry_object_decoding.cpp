/*
 * Decodes stored telemetry objects, gzip or plain, into memory or a file, and judges whether the
 * result is the stream that was recorded. The shape functions read an object's first and last
 * bytes. That shape sizes the buffer and picks the decoder: segments on the pool, libdeflate in
 * one go, zlib chunk by chunk, or a plain copy when the bytes turn out not to be gzip.
 * telemetryVerified then weighs the checksum or, without one, completeness. The rest looks after
 * the downloads themselves: size ceilings, locked folders, the sweep of leftovers, and a gate that
 * lets large transfers through singly.
 */
#include "quintrel_core/features/session_sync/data/telemetry_object_decoding.h"

#include "quintrel_core/features/session_sync/data/decoded_telemetry_output.h"
#include "quintrel_core/features/session_sync/data/gzip_member_segments.h"
#include "quintrel_core/platform/async_mutex.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/sha256.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

namespace quintrel {

namespace {

// A gzip header takes 10 bytes and the trailer 8, so in anything shorter the last four bytes
// cannot be a length field and trailerSize stays empty.
constexpr qint64 kTelemetryGzipTrailerMinimum = 18;
// Size of the output buffer zlib fills per step, not a limit on what a member may decode to.
constexpr qint64 kTelemetryInflateChunk = 262'144;
// Smaller members inflate at once on one thread in less time than sharing them out takes.
constexpr quint32 kTelemetrySegmentedInflateMinimum = 2'097'152;

AppLogger &telemetryDecodeLog() { return AppLog::of("session_cloud_store"); }

// Chunks of one stored object, readable again from the start for the plain fallback.
class TelemetryChunkSource {
public:
    virtual ~TelemetryChunkSource() = default;
    virtual void rewind() = 0;
    // False at the end.
    virtual bool next(QByteArray &chunk) = 0;
};

// Hands over the whole array as one chunk, even when it is empty, then reports the end until
// rewind(). It keeps a reference, so the array must outlive the source.
class TelemetryBytesSource final : public TelemetryChunkSource {
public:
    explicit TelemetryBytesSource(const QByteArray &bytes) : m_bytes(bytes) {}
    void rewind() override { m_done = false; }
    bool next(QByteArray &chunk) override
    {
        if (m_done)
            return false;
        m_done = true;
        chunk = m_bytes;
        return true;
    }

private:
    const QByteArray &m_bytes;
    bool m_done = false;
};

// Reads from the file's current position, so the file must stand at its start before the first
// next(); telemetryFileShape leaves it there. The file stays owned by the caller.
class TelemetryFileSource final : public TelemetryChunkSource {
public:
    explicit TelemetryFileSource(QFile &file) : m_file(file) {}
    void rewind() override
    {
        if (!m_file.seek(0))
            throw std::runtime_error("The downloaded telemetry file could not be read.");
    }
    bool next(QByteArray &chunk) override
    {
        chunk = m_file.read(kTelemetryFileReadChunk);
        // An empty read means either the end or a failure. Without this check a failed read would
        // pass for the end of the object and yield a shortened stream.
        if (chunk.isEmpty() && m_file.error() != QFileDevice::NoError)
            throw std::runtime_error("The downloaded telemetry file could not be read.");
        return !chunk.isEmpty();
    }

private:
    QFile &m_file;
};

// What a decoder reports to telemetryVerified. The digest covers the decoded bytes, not the stored
// ones; complete comes from the gzip trailer or, for a plain object, from the recorded sizes.
struct TelemetryDecodeResult {
    bool complete = false;
    qint64 decoded = 0;
    std::optional<QString> digest;
};

// Ties zlib's inflate state to a scope, so that early returns and exceptions from the output still
// free it. Copying is barred because zlib's internal state points back at its z_stream.
class InflateStream {
public:
    InflateStream()
    {
        // Zeroed allocator fields make zlib use its own default allocator, and next_in must be set
        // before the init call reads it.
        std::memset(&m_stream, 0, sizeof m_stream);
        // Adding 16 to the window bits makes zlib accept the gzip format alone: a zlib or raw
        // deflate stream gives a data error. When this throws, the destructor does not run, so
        // inflateEnd is not called on a stream that was not set up.
        if (inflateInit2(&m_stream, 16 + MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~InflateStream() { inflateEnd(&m_stream); }
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;
    z_stream &get() { return m_stream; }

private:
    z_stream m_stream;
};

enum class TelemetryInflateOutcome { inflated, lengthMismatch, notGzip };

// notGzip when the bytes are not a whole gzip member; the output then holds a partial result.
// zlib checks the trailer's length itself: a member that inflates whole but disagrees with its
// trailer is an incomplete download, not a plain object.
TelemetryInflateOutcome inflateTelemetryInto(TelemetryChunkSource &source, TelemetryOutput &output)
{
    InflateStream inflater;
    z_stream &zs = inflater.get();
    QByteArray buffer(kTelemetryInflateChunk, Qt::Uninitialized);
    QByteArray chunk;
    while (source.next(chunk)) {
        // zlib reads straight from the chunk, so the chunk must not change until avail_in reaches
        // zero. The inner loop drains it before next() replaces it.
        zs.next_in = reinterpret_cast<Bytef *>(chunk.data());
        zs.avail_in = static_cast<uInt>(chunk.size());
        while (zs.avail_in > 0) {
            zs.next_out = reinterpret_cast<Bytef *>(buffer.data());
            zs.avail_out = static_cast<uInt>(buffer.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const qint64 produced = buffer.size() - zs.avail_out;
            if (rc == Z_MEM_ERROR)
                throw std::bad_alloc();
            // Must come before the general check below, which would call this notGzip. zlib tests
            // the CRC before the length, so here the content has already matched its CRC. A wrong
            // CRC gives the same return code with another message and ends as notGzip.
            if (rc == Z_DATA_ERROR && zs.msg && std::strcmp(zs.msg, "incorrect length check") == 0) {
                // The call that finds the mismatch may also have delivered the member's last
                // bytes, so they are passed on first.
                if (produced > 0)
                    output.add(QByteArrayView(buffer.constData(), produced));
                return TelemetryInflateOutcome::lengthMismatch;
            }
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return TelemetryInflateOutcome::notGzip;
            if (produced > 0)
                output.add(QByteArrayView(buffer.constData(), produced));
            if (rc == Z_STREAM_END)
                return TelemetryInflateOutcome::inflated; // one member; whatever follows is not telemetry
            // Z_BUF_ERROR means zlib could make no progress. With nothing produced, another round
            // would meet the same state and the loop would not end.
            if (rc == Z_BUF_ERROR && produced == 0)
                return TelemetryInflateOutcome::notGzip;
        }
    }
    return TelemetryInflateOutcome::notGzip; // ended before the member did
}

qint64 initialTelemetryCapacity(const TelemetryObjectShape &shape);

// A whole gzip member inflated by libdeflate, at about two and a half times zlib's pace, into
// exactly the size it is expected to have; none for anything else, which zlib then decodes and
// judges as it always has.
std::optional<QByteArray> inflateWholeGzipMember(const QByteArray &bytes, qint64 expectedSize)
{
    if (expectedSize <= 0)
        return std::nullopt;
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater)
        throw std::bad_alloc();
    QByteArray out(expectedSize, Qt::Uninitialized);
    size_t taken = 0;
    size_t produced = 0;
    const libdeflate_result rc = libdeflate_gzip_decompress_ex(inflater.get(), bytes.constData(), static_cast<size_t>(bytes.size()),
        out.data(), static_cast<size_t>(out.size()), &taken, &produced);
    // Because produced is asked for, libdeflate reports success even when the member is shorter
    // than the buffer. The comparison catches that; a member that is too long already fails for
    // lack of space.
    if (rc != LIBDEFLATE_SUCCESS || static_cast<qint64>(produced) != expectedSize)
        return std::nullopt;
    return out;
}

// A member written with full flushes, inflated in segments on the pool straight into the
// buffer and hashed beside; none when it cannot be, the buffer then reset.
std::optional<TelemetryDecodeResult> decodeGzipMemberInSegments(
    const QByteArray &whole, bool wantDigest, DecodedTelemetryBuffer &buffer, bool watched)
{
    // Declared before the consumers because follow refers to it, just as the other callbacks refer
    // to the buffer. All of them are valid only until this function returns.
    std::optional<Sha256> digest;
    if (wantDigest)
        digest.emplace();
    GzipSegmentConsumers consumers;
    consumers.room = [&buffer](qsizetype length) { return buffer.roomFor(length); };
    consumers.grew = [&buffer](qsizetype length) { buffer.grewTo(length); };
    if (digest)
        consumers.follow = [&digest](QByteArrayView part) { digest->addData(part); };
    consumers.placed = [&buffer] { buffer.written(); };
    // A watched stream is one whose reader starts on it before it is whole: it goes first.
    consumers.priority = watched ? 1 : 0;
    // After a refusal the buffer may hold some segments already. It is reset so that the caller
    // can decode the same bytes again from the start; the half-fed digest is dropped with this
    // call.
    if (!inflateGzipMemberInSegments(whole, consumers)) {
        buffer.reset();
        return std::nullopt;
    }
    TelemetryDecodeResult result;
    result.decoded = buffer.length();
    result.complete = true; // the trailer's length and CRC agree with the whole
    if (digest)
        result.digest = QString::fromLatin1(digest->result().toHex());
    return result;
}

// inflateWhole: the output is held in memory anyway, so a gzip member may be inflated in one go.
TelemetryDecodeResult decodeTelemetryObject(TelemetryChunkSource &source, const QByteArray *whole, bool wantDigest,
    TelemetryOutput &output, const QList<qint64> &recordedSizes, const TelemetryObjectShape &shape, bool inflateWhole = false)
{
    if (shape.gzip) {
        HashingTelemetryOutput hashing(output, wantDigest);
        // The trailer's size is only a claim: the buffer stays within what the object can hold.
        const auto inflated = inflateWhole && whole && shape.trailerSize
                && static_cast<qint64>(*shape.trailerSize) == initialTelemetryCapacity(shape)
            ? inflateWholeGzipMember(*whole, static_cast<qint64>(*shape.trailerSize))
            : std::nullopt;
        if (inflated) {
            hashing.addWhole(*inflated);
            TelemetryDecodeResult result;
            result.decoded = hashing.length();
            result.complete = true; // libdeflate checked the member's CRC and length
            result.digest = hashing.finish();
            return result;
        }
        // The source has not been touched by the attempt above, which works on whole, so zlib
        // starts at the first byte.
        const TelemetryInflateOutcome outcome = inflateTelemetryInto(source, hashing);
        if (outcome != TelemetryInflateOutcome::notGzip) {
            TelemetryDecodeResult result;
            result.decoded = hashing.length();
            // The trailer holds the length modulo 2^32, hence the cast. zlib stops after the first
            // member while trailerSize comes from the object's last four bytes, so bytes after the
            // member normally make the two disagree. A lengthMismatch keeps its decoded bytes but
            // is not complete.
            result.complete = outcome == TelemetryInflateOutcome::inflated
                && (!shape.trailerSize || static_cast<quint32>(result.decoded) == *shape.trailerSize);
            result.digest = hashing.finish();
            return result;
        }
        // zlib may have written output before it gave up. Both the output and the source go back
        // to the start, and the plain path below hashes afresh, so no inflated bytes mix with the
        // copy.
        output.reset();
        source.rewind();
    }
    // Checked here rather than at the top because the stored length is the decoded length only for
    // a plain object.
    if (shape.storedLength > kDecodedTelemetryCeiling)
        throw TelemetryTooLargeError(kDecodedTelemetryCeiling);
    HashingTelemetryOutput hashing(output, wantDigest);
    if (whole) {
        hashing.addWhole(*whole);
    } else {
        QByteArray chunk;
        while (source.next(chunk))
            hashing.add(chunk);
    }
    TelemetryDecodeResult result;
    result.decoded = hashing.length();
    // With no recorded size there is nothing to compare, so the object counts as complete. With
    // sizes 500 and 2,000 recorded, a plain object of 2,000 bytes is complete and one of 1,999 is
    // not.
    result.complete = recordedSizes.isEmpty() || recordedSizes.contains(shape.storedLength);
    result.digest = hashing.finish();
    return result;
}

// A checksum decides alone: a match verifies even a result marked incomplete or one that filled
// its buffer, and a mismatch cannot be made up for by a good trailer. The comparison is exact,
// letter case included. Without a checksum, a full buffer rules verification out, since the
// download may have been cut at the ceiling.
bool telemetryVerified(const std::optional<QString> &checksum, const TelemetryDecodeResult &result, bool filledBuffer)
{
    if (checksum)
        return result.digest == *checksum;
    return result.complete && !filledBuffer;
}

// Picks the buffer's first size and doubles as a plausibility test: callers take the trailer at
// its word only when this returns it unchanged. The trailer is bounded by what the stored bytes
// could expand to and by the decoding ceiling, so a false claim cannot by itself force a huge
// allocation. Without a trailer the stored length serves.
qint64 initialTelemetryCapacity(const TelemetryObjectShape &shape)
{
    if (shape.trailerSize)
        return std::max<qint64>(0,
            std::min({static_cast<qint64>(*shape.trailerSize), shape.storedLength * kTelemetryDeflateRatioBound,
                kDecodedTelemetryCeiling}));
    return std::max<qint64>(0, std::min(shape.storedLength, kDecodedTelemetryCeiling));
}

// Applies the same rules as telemetryObjectShape without loading the file; a change to one belongs
// in the other. A failed seek or short read of the tail merely leaves trailerSize empty.
TelemetryObjectShape telemetryFileShape(QFile &file)
{
    TelemetryObjectShape shape;
    shape.storedLength = file.size();
    const QByteArray magic = file.read(2);
    shape.gzip = magic.size() == 2 && static_cast<unsigned char>(magic[0]) == 0x1F
        && static_cast<unsigned char>(magic[1]) == 0x8B;
    if (shape.gzip && shape.storedLength >= kTelemetryGzipTrailerMinimum && file.seek(shape.storedLength - 4)) {
        const QByteArray tail = file.read(4);
        if (tail.size() == 4) {
            const auto *b = reinterpret_cast<const unsigned char *>(tail.constData());
            // The field is little-endian: the bytes 00 00 20 00 give 0x20 << 16, which is
            // 2,097,152.
            shape.trailerSize = quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
        }
    }
    // The decoders read on from the current position, so leaving the file at its tail would make
    // them miss the object.
    if (!file.seek(0))
        throw std::runtime_error("The downloaded telemetry file could not be read.");
    return shape;
}

void openTelemetryFileForReading(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("The downloaded telemetry file could not be opened.");
}

// Passes no whole array, so a gzip file goes through zlib in chunks. A file has no download
// ceiling to fill, hence the false given to telemetryVerified.
TelemetryFileDecode decodeTelemetryFileNow(const std::optional<QString> &checksum, const QString &path,
    const QList<qint64> &recordedSizes, TelemetryBytesWatcher *watcher)
{
    QFile file(path);
    openTelemetryFileForReading(file);
    const TelemetryObjectShape shape = telemetryFileShape(file);
    DecodedTelemetryBuffer buffer(initialTelemetryCapacity(shape), watcher);
    TelemetryFileSource source(file);
    const TelemetryDecodeResult result
        = decodeTelemetryObject(source, nullptr, checksum.has_value(), buffer, recordedSizes, shape);
    TelemetryFileDecode decoded;
    decoded.bytes = buffer.takeBytes();
    decoded.verified = telemetryVerified(checksum, result, false);
    return decoded;
}

// Creates missing parent folders and empties an existing file. A failed mkpath is not reported on
// its own; it shows when the open fails.
QFile &openTelemetryDestination(const QString &destination, QFile &target)
{
    QDir().mkpath(QFileInfo(destination).absolutePath());
    target.setFileName(destination);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("The telemetry destination file could not be opened.");
    return target;
}

// The order matters: the writer's pending bytes go to the file first, then the file's own buffer
// goes out. Flushing explicitly turns a failed write, such as on a full disk, into an exception
// before the caller is told a length.
void finishTelemetryDestination(DecodedTelemetryFileWriter &writer, QFile &target)
{
    writer.flush();
    if (!target.flush())
        throw std::runtime_error("The telemetry destination file could not be written.");
    target.close();
}

// The destination is emptied before decoding starts. After an exception or an unverified result it
// may hold partial or wrong data, and nothing here removes it, so callers must look at verified
// before using the file.
TelemetryBytesToFileDecode decodeTelemetryBytesToFileNow(const QString &destination,
    const std::optional<QString> &checksum, qint64 ceiling, const QByteArray &bytes, const QList<qint64> &recordedSizes)
{
    const TelemetryObjectShape shape = telemetryObjectShape(bytes);
    QFile target;
    openTelemetryDestination(destination, target);
    DecodedTelemetryFileWriter writer(target);
    TelemetryBytesSource source(bytes);
    const TelemetryDecodeResult result
        = decodeTelemetryObject(source, &bytes, checksum.has_value(), writer, recordedSizes, shape);
    finishTelemetryDestination(writer, target);
    // Reaching the ceiling exactly counts as filled: 16,777,216 bytes under a ceiling of
    // 16,777,216 can then be verified by checksum alone.
    const bool filled = bytes.size() >= ceiling;
    return TelemetryBytesToFileDecode {writer.length(), filled, telemetryVerified(checksum, result, filled)};
}

// The source is opened and measured before the destination is emptied, so an unreadable download
// leaves an existing destination as it was. The two paths must name different files.
TelemetryFileToDecode decodeTelemetryFileToNow(const QString &destination, const std::optional<QString> &checksum,
    const QString &path, const QList<qint64> &recordedSizes)
{
    QFile file(path);
    openTelemetryFileForReading(file);
    const TelemetryObjectShape shape = telemetryFileShape(file);
    QFile target;
    openTelemetryDestination(destination, target);
    DecodedTelemetryFileWriter writer(target);
    TelemetryFileSource source(file);
    const TelemetryDecodeResult result
        = decodeTelemetryObject(source, nullptr, checksum.has_value(), writer, recordedSizes, shape);
    finishTelemetryDestination(writer, target);
    return TelemetryFileToDecode {writer.length(), telemetryVerified(checksum, result, false)};
}

// A function-local static gives the whole process one gate, built on first use.
AsyncMutex &largeTelemetryGate()
{
    static AsyncMutex gate;
    return gate;
}

// Keyed by the folder string as given, so two spellings of one folder count as two. Entries stay
// for the life of the process, which is what makes a sweep happen once.
QHash<QString, SharedFuture<>> &telemetryDownloadSweeps()
{
    static QHash<QString, SharedFuture<>> sweeps;
    return sweeps;
}

} // namespace

TelemetryObjectShape telemetryObjectShape(const QByteArray &bytes)
{
    TelemetryObjectShape shape;
    shape.storedLength = bytes.size();
    shape.gzip = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F
        && static_cast<unsigned char>(bytes[1]) == 0x8B;
    if (shape.gzip && bytes.size() >= kTelemetryGzipTrailerMinimum) {
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData() + bytes.size() - 4);
        shape.trailerSize = quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
    }
    return shape;
}

// An empty list means that nothing is known, and a plain object then passes as complete whatever
// its length. Zero and negative sizes are left out, because otherwise they would make the list
// non-empty and fail a good object.
QList<qint64> recordedTelemetryObjectSizes(const SessionTelemetryStreamSummary &stream)
{
    QList<qint64> sizes;
    if (stream.storageSizeBytes && *stream.storageSizeBytes > 0)
        sizes.push_back(*stream.storageSizeBytes);
    if (stream.fileSizeBytes && *stream.fileSizeBytes > 0)
        sizes.push_back(*stream.fileSizeBytes);
    return sizes;
}

// Tries the fastest way first: segments for large members, then libdeflate on the whole, then
// zlib. The segmented attempt is made only for a trailer the stored bytes could really produce,
// and its failure costs time but not correctness, as the buffer comes back reset.
TelemetryBytesDecode decodeTelemetryStorageBytesNow(const std::optional<QString> &checksum, qint64 ceiling,
    const QByteArray &bytes, const QList<qint64> &recordedSizes, TelemetryBytesWatcher *watcher)
{
    const TelemetryObjectShape shape = telemetryObjectShape(bytes);
    DecodedTelemetryBuffer buffer(initialTelemetryCapacity(shape), watcher);
    std::optional<TelemetryDecodeResult> segmented;
    // As for inflating whole, the trailer's size must be one the object can hold.
    if (shape.gzip && shape.trailerSize && *shape.trailerSize >= kTelemetrySegmentedInflateMinimum
        && static_cast<qint64>(*shape.trailerSize) == initialTelemetryCapacity(shape))
        segmented = decodeGzipMemberInSegments(bytes, checksum.has_value(), buffer, watcher != nullptr);
    TelemetryBytesSource source(bytes);
    const TelemetryDecodeResult result = segmented
        ? *segmented
        : decodeTelemetryObject(source, &bytes, checksum.has_value(), buffer, recordedSizes, shape, true);
    TelemetryBytesDecode decoded;
    // Compares the stored bytes, not the decoded ones, with the ceiling, since the ceiling limited
    // the download.
    decoded.filledBuffer = bytes.size() >= ceiling;
    decoded.bytes = buffer.takeBytes();
    decoded.verified = telemetryVerified(checksum, result, decoded.filledBuffer);
    return decoded;
}

// The job owns everything it uses, the shared watcher included, so the raw pointer handed to the
// decoder stays valid for as long as the worker runs.
QCoro::Task<TelemetryBytesDecode> decodeAndVerifyTelemetryStorageBytes(std::optional<QString> checksum, qint64 ceiling,
    QByteArray bytes, QList<qint64> recordedSizes, std::shared_ptr<TelemetryBytesWatcher> watcher)
{
    auto job = [checksum = std::move(checksum), ceiling, bytes = std::move(bytes), sizes = std::move(recordedSizes),
                   watcher = std::move(watcher)] {
        return decodeTelemetryStorageBytesNow(checksum, ceiling, bytes, sizes, watcher.get());
    };
    co_return co_await runOnWorker(std::move(job));
}

QCoro::Task<TelemetryFileDecode> decodeAndVerifyTelemetryStorageFile(std::optional<QString> checksum, QString path,
    QList<qint64> recordedSizes, std::shared_ptr<TelemetryBytesWatcher> watcher)
{
    auto job = [checksum = std::move(checksum), path = std::move(path), sizes = std::move(recordedSizes),
                   watcher = std::move(watcher)] { return decodeTelemetryFileNow(checksum, path, sizes, watcher.get()); };
    co_return co_await runOnWorker(std::move(job));
}

QCoro::Task<TelemetryFileToDecode> decodeAndVerifyTelemetryStorageFileTo(
    QString destination, std::optional<QString> checksum, QString path, QList<qint64> recordedSizes)
{
    auto job = [destination = std::move(destination), checksum = std::move(checksum), path = std::move(path),
                   sizes = std::move(recordedSizes)] { return decodeTelemetryFileToNow(destination, checksum, path, sizes); };
    co_return co_await runOnWorker(std::move(job));
}

QCoro::Task<TelemetryBytesToFileDecode> decodeAndVerifyTelemetryStorageBytesToFile(QString destination,
    std::optional<QString> checksum, qint64 ceiling, QByteArray bytes, QList<qint64> recordedSizes)
{
    auto job = [destination = std::move(destination), checksum = std::move(checksum), ceiling, bytes = std::move(bytes),
                   sizes = std::move(recordedSizes)] {
        return decodeTelemetryBytesToFileNow(destination, checksum, ceiling, bytes, sizes);
    };
    co_return co_await runOnWorker(std::move(job));
}

// Metadata counts only when it says exactly "gzip"; any other metadata value is ignored, even when
// the descriptor names no encoding.
std::optional<QString> telemetryEffectiveEncoding(
    const std::optional<QString> &metadataEncoding, const std::optional<QString> &descriptorEncoding)
{
    if (metadataEncoding == QStringLiteral("gzip") || descriptorEncoding == QStringLiteral("gzip"))
        return QStringLiteral("gzip");
    return descriptorEncoding;
}

// Takes the larger of the stored and decoded sizes and adds headroom. The descriptor's sizes go
// before the metadata's. Example: 2,000,000 stored gzip bytes with no decoded size are estimated
// at 24,000,000, giving a ceiling of 25,048,576; for 10,000,000 the estimate stops at 67,108,864
// and the result is 68,157,440.
qint64 telemetryDownloadMaxBytes(const SessionTelemetryStreamSummary &stream,
    const std::optional<QString> &metadataEncoding, const std::optional<qint64> &metadataSize)
{
    std::optional<qint64> storedSize;
    if (stream.storageSizeBytes && *stream.storageSizeBytes > 0)
        storedSize = stream.storageSizeBytes;
    else if (metadataSize && *metadataSize > 0)
        storedSize = metadataSize;
    std::optional<qint64> decodedSize;
    if (stream.fileSizeBytes && *stream.fileSizeBytes > 0)
        decodedSize = stream.fileSizeBytes;
    else if (telemetryEffectiveEncoding(metadataEncoding, stream.encoding) == QStringLiteral("gzip") && storedSize)
        decodedSize = std::min(*storedSize * kTelemetryGzipRatioEstimate, kTelemetryGzipEstimateCap);
    const qint64 expected = std::max(storedSize.value_or(0), decodedSize.value_or(0));
    if (expected <= 0)
        return kTelemetryDefaultDownloadCeiling;
    // Returning before the addition keeps a very large recorded size from overflowing when the
    // headroom is added.
    if (expected >= kDecodedTelemetryCeiling)
        return kDecodedTelemetryCeiling;
    return std::min(expected + kTelemetryDownloadHeadroom, kDecodedTelemetryCeiling);
}

// Compares the full code, plugin name and slash included, so the same failure name from another
// plugin does not match.
bool isTelemetryDownloadSizeExceeded(const std::exception_ptr &error)
{
    return cloudFailureCode(error)
        == cloud_plugin::storage() + QLatin1Char('/') + cloud_code::downloadSizeExceeded();
}

// A hint for planning, not a promise: the trailer is unproven until the file is decoded. An empty
// file also gives 0, so 0 does not tell the two cases apart.
qint64 telemetryFileDecodedSizeHint(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    try {
        const TelemetryObjectShape shape = telemetryFileShape(file);
        if (shape.trailerSize)
            return std::min({static_cast<qint64>(*shape.trailerSize), shape.storedLength * kTelemetryDeflateRatioBound,
                kDecodedTelemetryCeiling});
        return std::min(shape.storedLength, kDecodedTelemetryCeiling);
    } catch (const std::exception &) {
        return 0;
    }
}

int sweepTelemetryDownloadDirectory(const QString &folder)
{
    const QFileInfo info(folder);
    // A folder that is itself a link is refused, so the sweep cannot be led to delete the contents
    // of some other place.
    if (!info.exists() || info.isSymLink() || !info.isDir())
        return 0;
    // Listed whole before anything goes: a listing that breaks off removes nothing.
    std::error_code error;
    QFileInfoList entries;
    for (std::filesystem::directory_iterator it(QFile::encodeName(folder).toStdString(), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        entries.push_back(QFileInfo(QFile::decodeName(QByteArray::fromStdString(it->path().string()))));
    if (error) {
        telemetryDecodeLog().debug("Could not sweep the telemetry download directory.", {{"type", "FileSystemException"}});
        return 0;
    }
    int removed = 0;
    for (const QFileInfo &entry : entries) {
        // A link is removed itself, never followed.
        const bool folder = entry.isDir() && !entry.isSymLink();
        int held = -1;
        // Plain files and links carry no lock here and are removed directly; only real folders can
        // be live downloads.
        if (folder) {
            // Held by a running instance: its download is under way. Locked here, it stays free
            // of a new holder while it goes.
            held = ::open(QFile::encodeName(entry.absoluteFilePath()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // LOCK_NB makes a held lock fail at once instead of waiting for the download to end.
            // flock belongs to the open description, so a folder held elsewhere in this same
            // process is spared too.
            if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) != 0) {
                ::close(held);
                continue;
            }
        }
        const bool ok = folder ? QDir(entry.absoluteFilePath()).removeRecursively() : QFile::remove(entry.absoluteFilePath());
        // Closed after the removal, since closing gives up the lock.
        if (held >= 0)
            ::close(held);
        if (ok)
            ++removed;
        else
            telemetryDecodeLog().debug("Could not remove a leftover telemetry download.", {{"type", "FileSystemException"}});
    }
    if (removed > 0)
        telemetryDecodeLog().info("Removed telemetry downloads left by an earlier run.", {{"count", removed}});
    return removed;
}

// The root must already exist, because mkdtemp creates just the last folder. The object is usable
// only with both the lock and a name that still leads to the locked folder.
TelemetryDownloadFolder::TelemetryDownloadFolder(const QString &root)
{
    // A sweep may take the folder between its making and its locking: then it is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // mkdtemp replaces the X characters in this array, so it must be a fresh, writable copy
        // for each attempt.
        QByteArray name = QFile::encodeName(root + QStringLiteral("/download-XXXXXX"));
        // A failure here, such as a missing root, is not the race with a sweep, so trying again is
        // skipped.
        if (!::mkdtemp(name.data()))
            break;
        // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy
        // would hold the lock after this object had let go.
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        // Locking succeeds even on a folder already deleted, because the descriptor keeps it
        // alive. Comparing device and inode of the descriptor with those of the name proves that
        // the locked folder is the one still on disk.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(name.constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_fd = fd;
            m_path = QFile::decodeName(name);
            return;
        }
        ::close(fd);
    }
    throw std::runtime_error("A telemetry download folder could not be created.");
}

TelemetryDownloadFolder::~TelemetryDownloadFolder()
{
    remove();
}

// Can be called early and again by the destructor. The lock is given up even when the removal
// fails, so a later sweep can take what stayed. A second call does nothing and returns true,
// whatever the first one returned.
bool TelemetryDownloadFolder::remove()
{
    if (m_fd < 0)
        return true;
    // Removed while still held, so that no sweep races the removal.
    const bool removed = QDir(m_path).removeRecursively();
    ::close(m_fd);
    m_fd = -1;
    return removed;
}

// The future is stored before the first suspension, so a caller arriving on the same thread during
// the sweep finds it and waits instead of starting another.
QCoro::Task<> sweepTelemetryDownloadsOnce(QString folder)
{
    auto &sweeps = telemetryDownloadSweeps();
    if (!sweeps.contains(folder)) {
        auto job = [folder] { sweepTelemetryDownloadDirectory(folder); };
        sweeps.insert(folder, SharedFuture<>::fromTask(runOnWorker(std::move(job))));
    }
    // A copy, not a reference into the hash: another folder's insertion while this coroutine is
    // suspended may move the entries.
    SharedFuture<> sweep = sweeps.value(folder);
    co_await sweep;
}

// The user id in the name keeps users of a shared temporary folder apart: user 1000 gets a name
// ending in "-1000". This only builds the path; ensurePrivateTelemetryDirectory creates and checks
// the folder.
QString defaultTelemetryDownloadDirectory()
{
    return QDir::tempPath() + QStringLiteral("/quintrel-telemetry-") + QString::number(::getuid());
}

void ensurePrivateTelemetryDirectory(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // An existing entry is no error yet, since the checks below decide whether it will do. Any
    // other failure may mean missing parents, so they are made and the call is tried once more.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("The telemetry download folder could not be created.");
    }
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder fails the directory test instead of
    // passing as its target.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw std::runtime_error("The telemetry download folder is not a private folder of this user.");
    // Only group and other permissions matter: 0755 & 0077 leaves 0055 and is tightened, while
    // 0700 leaves 0 and is untouched. It comes after the owner check, so another user's folder is
    // not changed.
    if ((st.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        throw std::runtime_error("The telemetry download folder could not be made private.");
}

// The action is taken by value and so lives in this coroutine's frame until the task it returned
// has finished; a coroutine lambda can rely on its captures throughout.
QCoro::Task<> throughLargeTelemetryGate(qint64 size, std::function<QCoro::Task<>()> action)
{
    if (size <= kTelemetryLargeTransferThreshold) {
        co_await action();
        co_return;
    }
    // Held until the action ends, and released on an exception too, so one failed transfer does
    // not block those waiting. A size of 33,554,432 passes above without waiting; one byte more
    // queues here.
    AsyncMutex::Lock lock = co_await largeTelemetryGate().lock();
    co_await action();
}

} // namespace quintrel
