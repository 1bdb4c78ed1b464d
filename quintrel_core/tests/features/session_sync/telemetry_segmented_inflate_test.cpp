/*
 * Checks that a gzip member inflated in segments gives the same bytes and the same verdict as a
 * plain streaming decode. Full flush points written by the upload encoder are where a member can
 * be divided, and a member whose candidate points turn out to be unusable has to be inflated in
 * one piece instead. The helpers build the input, make objects with and without such points, and
 * run both decoders. The fixture at the end repeats the good and the damaged case through the
 * cloud store, where the result shows as loaded bytes or an error message.
 */
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_sync/data/gzip_member_segments.h"
#include "quintrel_core/features/session_sync/data/telemetry_object_decoding.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

namespace quintrel {
namespace {

using testing::runTask;

// About 5 MiB of GPS-like rows: several full flush points of the upload encoder.
QByteArray segmentedCsv()
{
    QByteArray csv("elapsedMs,latitude,longitude,speedKph\n");
    // The values are computed from i, so every run gets the same bytes. Some 170,000 rows of about
    // 31 bytes reach the target, which keeps i * 7919 near 1.3 billion and within a 32-bit int. A
    // target much above 8 MiB would overflow it.
    for (int i = 0; csv.size() < 5 * 1024 * 1024; ++i)
        csv += QByteArray::number(i * 40) + ",50." + QByteArray::number(100000 + (i * 7919) % 899999) + ",5.9"
            + QByteArray::number(i % 1013) + "," + QByteArray::number((i * 31) % 250) + ".5\n";
    return csv;
}

// The payload store's own encoding of the bytes, as an upload makes it.
QByteArray uploadedObject(const QByteArray &csv)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("gps.csv"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(csv);
    // Closing writes out buffered bytes before the encoder opens the file by its name.
    file.close();
    return encodeTelemetryFile(file.fileName()).compressed;
}

// One member from zlib, flushed with `flush` after every `every` input bytes.
QByteArray gzipFlushedEvery(const QByteArray &bytes, qsizetype every, int flush, int level = 6)
{
    z_stream zs {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The loop below makes one deflate call per piece and never enlarges the buffer, so it must
    // hold the complete output from the start. The extra room beyond deflateBound is for the
    // markers that the flushes add.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(bytes.size()))) + 4096 + bytes.size() / 1000, Qt::Uninitialized);
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    for (qsizetype at = 0; at < bytes.size(); at += every) {
        const qsizetype n = std::min(every, bytes.size() - at);
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData() + at));
        zs.avail_in = uInt(n);
        // The last piece is passed with Z_FINISH, which ends the member and writes the trailer.
        // When `every` equals the input size there is a single call and `flush` is not used.
        deflate(&zs, at + n < bytes.size() ? flush : Z_FINISH);
    }
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

QString hexDigestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Runs the segmented inflate alone, with no fallback. `room` supplies the output buffer, and
// `grew` reports how many bytes from the start are in place, a number that must rise with each
// call. Only that prefix is returned, so after a failure the result holds no uninitialised bytes
// beyond it.
QByteArray inflatedInSegments(const QByteArray &member, bool &whole)
{
    QByteArray out;
    qsizetype placed = 0;
    GzipSegmentConsumers into;
    into.room = [&](qsizetype length) {
        out = QByteArray(length, Qt::Uninitialized);
        return out.data();
    };
    into.grew = [&](qsizetype length) {
        EXPECT_GT(length, placed);
        placed = length;
    };
    whole = inflateGzipMemberInSegments(member, into);
    return out.left(placed);
}

// What the streaming zlib decode makes of the same object, which never inflates in segments.
TelemetryBytesToFileDecode streamedToFile(const QTemporaryDir &dir, const QByteArray &object, const std::optional<QString> &checksum,
    QByteArray &bytes)
{
    const QString target = dir.filePath("streamed.csv");
    const TelemetryBytesToFileDecode decoded = runTask(decodeAndVerifyTelemetryStorageBytesToFile(target, checksum, 1 << 30, object, {}));
    QFile file(target);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    bytes = file.readAll();
    return decoded;
}

TEST(TelemetrySegmentedInflate, AnUploadedObjectInflatesInSegmentsToTheSameBytesAsInOne)
{
    const QByteArray csv = segmentedCsv();
    const QByteArray object = uploadedObject(csv);
    const std::optional<GzipMemberLayout> layout = gzipMemberLayout(object);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->size, quint32(csv.size()));
    // Without several cuts the member would not really be divided, and the comparisons below would
    // say little.
    EXPECT_GE(gzipSegmentCuts(object, *layout, 8).size(), 3u);
    bool whole = false;
    EXPECT_EQ(inflatedInSegments(object, whole), csv);
    EXPECT_TRUE(whole);

    // In memory (in segments) and streamed to a file (zlib), with and without the checksum.
    QTemporaryDir dir;
    // An absent checksum must still give a verified result for an intact object.
    for (const std::optional<QString> &checksum : {std::optional<QString>(hexDigestOf(csv)), std::optional<QString>()}) {
        const TelemetryBytesDecode inMemory = decodeTelemetryStorageBytesNow(checksum, 1 << 30, object, {});
        EXPECT_EQ(inMemory.bytes, csv);
        EXPECT_TRUE(inMemory.verified);
        QByteArray streamed;
        EXPECT_TRUE(streamedToFile(dir, object, checksum, streamed).verified);
        EXPECT_EQ(streamed, csv);
    }
    // A wrong checksum does not withhold the bytes. It only clears `verified`, and the caller
    // decides what to do.
    const TelemetryBytesDecode refused = decodeTelemetryStorageBytesNow(QString(64, u'0'), 1 << 30, object, {});
    EXPECT_EQ(refused.bytes, csv);
    EXPECT_FALSE(refused.verified);
}

// Points that look like full flushes but are not: the segments fail and the member inflates in
// one, to the right bytes.
TEST(TelemetrySegmentedInflate, MembersWithoutFullFlushesInflateInOne)
{
    const QByteArray csv = segmentedCsv();
    // Incompressible bytes with the flush pattern in them: stored blocks holding 00 00 FF FF.
    QByteArray binary(3 * 1024 * 1024, Qt::Uninitialized);
    // An xorshift generator with a fixed start value gives bytes that deflate cannot shrink and
    // that are the same on every run.
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < binary.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        binary[i] = static_cast<char>(x);
    }
    // Overwrites four bytes at 1000, 41,000, 81,000 and so on, 79 places in all, without changing
    // the size. The explicit length of 4 is needed because the literal begins with a zero byte.
    for (qsizetype i = 1000; i + 4 < binary.size(); i += 40'000)
        binary.replace(i, 4, QByteArray("\x00\x00\xFF\xFF", 4));
    struct Case {
        const char *name;
        QByteArray plain;
        QByteArray object;
    };
    // A sync flush ends in the same marker as a full flush, but later data may still refer back
    // across it, so a segment inflated by itself lacks its history. In the stored-block cases the
    // marker is plain content and no block starts after it. The last case has no flush to divide
    // at.
    const Case cases[] = {
        {"sync flushes keep the dictionary", csv, gzipFlushedEvery(csv, 1 << 20, Z_SYNC_FLUSH)},
        {"chance matches in stored blocks", binary, gzipFlushedEvery(binary, binary.size(), Z_NO_FLUSH)},
        {"chance matches in stored blocks, stored only", binary, gzipFlushedEvery(binary, binary.size(), Z_NO_FLUSH, 0)},
        {"no flush at all", csv, gzipFlushedEvery(csv, csv.size(), Z_NO_FLUSH)},
    };
    for (const Case &c : cases) {
        const std::optional<GzipMemberLayout> layout = gzipMemberLayout(c.object);
        ASSERT_TRUE(layout) << c.name;
        // Starts as true, so the check passes only if the call itself reports the failure.
        bool whole = true;
        inflatedInSegments(c.object, whole);
        EXPECT_FALSE(whole) << c.name;
        const TelemetryBytesDecode decoded = decodeTelemetryStorageBytesNow(hexDigestOf(c.plain), 1 << 30, c.object, {});
        EXPECT_EQ(decoded.bytes, c.plain) << c.name;
        EXPECT_TRUE(decoded.verified) << c.name;
    }
}

// A damaged object decodes as it always has, wherever the damage is: in a segment, so that it
// fails to inflate or inflates to other bytes, or in the trailer.
TEST(TelemetrySegmentedInflate, ADamagedObjectDecodesAsTheStreamingDecodeHasIt)
{
    const QByteArray csv = segmentedCsv();
    const QByteArray object = uploadedObject(csv);
    const GzipMemberLayout layout = *gzipMemberLayout(object);
    const std::vector<qsizetype> cuts = gzipSegmentCuts(object, layout, 8);
    ASSERT_GE(cuts.size(), 2u);
    // An offset halfway between two cuts lies inside a segment, away from both flush points.
    const qsizetype middle = (cuts[0] + cuts[1]) / 2;
    QTemporaryDir dir;
    // The CRC takes the first four bytes of the trailer, starting at deflateEnd, and the length
    // follows it, hence the + 4.
    const std::pair<const char *, qsizetype> damages[] = {
        {"first segment", layout.deflateBegin + 100},
        {"a middle segment", middle},
        {"the flush point", cuts[1] - 1},
        {"the last segment", layout.deflateEnd - 50},
        {"the trailer's CRC", layout.deflateEnd},
        {"the trailer's length", layout.deflateEnd + 4},
    };
    for (const auto &[where, at] : damages) {
        QByteArray damaged = object;
        // Flipping one bit leaves the size of the object unchanged, so only its content is wrong.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        for (const std::optional<QString> &checksum : {std::optional<QString>(hexDigestOf(csv)), std::optional<QString>()}) {
            const TelemetryBytesDecode inMemory = decodeTelemetryStorageBytesNow(checksum, 1 << 30, damaged, {damaged.size()});
            QByteArray streamed;
            const TelemetryBytesToFileDecode serial = streamedToFile(dir, damaged, checksum, streamed);
            // What a damaged member inflates to is not predicted here. The streaming decode is the
            // reference, including for whatever part of the output it produced.
            EXPECT_EQ(inMemory.bytes, streamed) << where;
            EXPECT_EQ(inMemory.verified, serial.verified) << where;
            if (checksum) {
                // With a checksum the verdict has a second reference: it must be true exactly when
                // the bytes equal the original.
                EXPECT_EQ(inMemory.verified, inMemory.bytes == csv) << where;
            }
        }
    }
}

// Builds a CloudSessionRecordingStore over local document and object stores, with "user-a" as the
// caller throughout, so uploads and downloads run without a network.
class SegmentedTelemetryStoreTest : public ::testing::Test {
protected:
    SegmentedTelemetryStoreTest()
    {
        m_documentStore = LocalCloudDocumentStore::open(m_dir.filePath("documents.sqlite"), m_rules, m_time);
        m_documents = m_documentStore->documentsFor([] { return CloudCaller::user(QStringLiteral("user-a")); });
        m_objects = std::make_shared<LocalCloudObjectStore>(m_dir.filePath("objects"), m_rules, m_time);
        m_storage = localCloudObjectStorage(m_objects, [] { return CloudCaller::user(QStringLiteral("user-a")); });
        m_store = std::make_unique<CloudSessionRecordingStore>(
            *m_documents, *m_storage, m_time, std::nullopt, std::nullopt, m_dir.filePath("downloads"));
    }

    // The size and digest come from `csv`, while `object` is what gets stored. A test can
    // therefore pair the right checksum with a damaged object.
    SessionTelemetryStreamSummary upload(const QByteArray &csv, QByteArray object)
    {
        SessionTelemetryStreamSummary stream;
        stream.streamId = QStringLiteral("gps");
        stream.deviceType = stream.streamId;
        stream.format = QStringLiteral("csv");
        stream.localPath = QStringLiteral("gps.csv");
        const SessionTelemetryUpload prepared {stream, csv.size(), hexDigestOf(csv), std::move(object)};
        return runTask(m_store->saveTelemetryStream(QStringLiteral("s1"), prepared, m_time.nowUtc(), QStringLiteral("user-a")));
    }
    // Gives the message of a CloudSessionStateError, or "loaded" when nothing was thrown. An
    // exception of another type is not caught and fails the test.
    std::string failureOf(const SessionTelemetryStreamSummary &stream)
    {
        try {
            runTask(m_store->loadTelemetryStream(stream, QStringLiteral("user-a")));
        } catch (const CloudSessionStateError &e) {
            return e.what();
        }
        return "loaded";
    }

    // Members are destroyed in reverse order, so m_store goes before the stores it was built on,
    // and the directory, declared first, is removed last.
    QTemporaryDir m_dir;
    FakeTime m_time;
    CloudAccessRules m_rules = CloudAccessRules::standard();
    std::unique_ptr<LocalCloudDocumentStore> m_documentStore;
    std::unique_ptr<CloudDocuments> m_documents;
    std::shared_ptr<LocalCloudObjectStore> m_objects;
    std::unique_ptr<CloudObjectStorage> m_storage;
    std::unique_ptr<CloudSessionRecordingStore> m_store;
};

TEST_F(SegmentedTelemetryStoreTest, AFlushedUploadLoadsRestoresToAFileAndRefusesAWrongChecksum)
{
    const QByteArray csv = segmentedCsv();
    const SessionTelemetryStreamSummary stored = upload(csv, uploadedObject(csv));
    EXPECT_EQ(runTask(m_store->loadTelemetryStream(stored, QStringLiteral("user-a"))), csv);
    const QString target = m_dir.filePath("restored/gps.csv");
    EXPECT_EQ(runTask(m_store->downloadTelemetryStreamToFile(target, stored, QStringLiteral("user-a"))), csv.size());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), csv);

    // Only the summary is changed. The stored object is intact, so the mismatch comes from the
    // expected digest.
    SessionTelemetryStreamSummary tampered = stored;
    tampered.checksumSha256 = QString(64, u'a');
    EXPECT_EQ(failureOf(tampered), "Telemetry stream gps checksum did not match.");
}

TEST_F(SegmentedTelemetryStoreTest, ADamagedSegmentFailsAsItAlwaysHas)
{
    const QByteArray csv = segmentedCsv();
    QByteArray object = uploadedObject(csv);
    const GzipMemberLayout layout = *gzipMemberLayout(object);
    // The damaged byte lies 200 bytes past the second cut, so the beginning of the member still
    // inflates.
    const qsizetype at = gzipSegmentCuts(object, layout, 8).at(1) + 200;
    object[at] = static_cast<char>(object[at] ^ 0x10);
    const SessionTelemetryStreamSummary stored = upload(csv, object);
    EXPECT_EQ(failureOf(stored), "Telemetry stream gps checksum did not match.");
    // With neither a checksum nor a stored size to compare, the damage has to be noticed from the
    // gzip data, and the message changes accordingly.
    SessionTelemetryStreamSummary unchecked = stored;
    unchecked.checksumSha256.reset();
    unchecked.storageSizeBytes.reset();
    EXPECT_EQ(failureOf(unchecked), "Telemetry stream gps was incomplete.");
}

} // namespace
} // namespace quintrel
