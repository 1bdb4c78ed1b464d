/*
 * Checks how session recordings and their telemetry reach the cloud and come back: canonical JSON
 * and its hash, scope keys, the decoding and sizing of downloaded objects, and the store itself.
 * The store tests share a fixture that runs it over an embedded document and object backend in a
 * temporary folder, with one fake clock for both. They usually plant or save documents, call the
 * store, then read the raw documents back, so that the session document and its index row are
 * judged apart from the store's own reading. Telemetry has to be uploaded before the session is
 * saved, because the upload returns the storage paths that the session records.
 */
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"

#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session_sync/data/cloud_session_summary_hash.h"
#include "quintrel_core/features/session_sync/data/telemetry_object_decoding.h"
#include "quintrel_core/features/session_sync/domain/session_recording_cloud_refresh.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/file_permissions_enforced.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

namespace quintrel {
namespace {

using testing::runTask;
using testing::sampleSession;

// The fixture's caller and its document paths both use this id, so a telemetry path under another
// user's folder counts as foreign.
const QString kUser = QStringLiteral("user-a");

// Makes a single gzip member in one call. The buffer is sized from deflateBound before
// compressing, so Z_FINISH can complete without a loop. The member ends in eight bytes, the CRC-32
// and then the plain length, both little-endian, which the decoding tests alter.
QByteArray gzipOf(const QByteArray &bytes)
{
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream zs {};
    // Adding 16 to MAX_WBITS selects a gzip header and trailer in place of the zlib ones.
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, bytes.size())) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Has a local path but no storage path, sizes or checksum; an upload fills those in, and tests set
// or clear them to shape a record.
SessionTelemetryStreamSummary gpsStream()
{
    SessionTelemetryStreamSummary stream;
    stream.streamId = QStringLiteral("gps");
    stream.deviceType = QStringLiteral("gps");
    stream.format = QStringLiteral("csv");
    stream.localPath = QStringLiteral("gps.csv");
    return stream;
}

// ---- canonical JSON and the summary hash -----------------------------------------------------

TEST(CloudSessionSummaryHash, WritesCanonicalJson)
{
    struct Case {
        const char *json;
        const char *canonical;
    };
    // Object keys are sorted while arrays keep their order. Whole doubles keep ".0" and integers
    // do not gain it, so 2.0 and 2 hash differently. The exponent form starts at 1e21 and below
    // 1e-6: 1e-6 is written out as 0.000001, but 1.5e-7 is not. Control characters are escaped,
    // while 0x7F, the slash and non-ASCII text pass through as they are.
    const Case cases[] = {
        {R"({"b":1,"a":[{"d":2.0,"c":"x"}]})", R"({"a":[{"c":"x","d":2.0}],"b":1})"},
        // U+1F600 is a surrogate pair (D83D) and sorts before U+FF61, unlike its UTF-8 bytes.
        {"{\"\xEF\xBD\xA1\":1,\"\xF0\x9F\x98\x80\":2,\"Z\":3,\"a\":4}",
            "{\"Z\":3,\"a\":4,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}"},
        {R"([12.0,-3.5,0.1,1e21,1.5e-7,123456789012.0,1e-6,-7,0])", R"([12.0,-3.5,0.1,1e+21,1.5e-7,123456789012.0,0.000001,-7,0])"},
        {R"(["q\"b\\s/", "\b\t\n\f\r", "\u0001\u001f\u007f", "é€"])",
            "[\"q\\\"b\\\\s/\",\"\\b\\t\\n\\f\\r\",\"\\u0001\\u001f\x7f\",\"\xC3\xA9\xE2\x82\xAC\"]"},
        {R"({"t":true,"f":false,"n":null,"e":{},"l":[]})", R"({"e":{},"f":false,"l":[],"n":null,"t":true})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(canonicalCloudJson(Json::parse(c.json)).toStdString(), std::string(c.canonical)) << c.json;
}

TEST(CloudSessionSummaryHash, HashesTheCanonicalFormOfTheCodecFields)
{
    SessionRecordingSummary session = sampleSession();
    // A whole double next to an integer offset: the text must read 90.0 for one and -250 for the
    // other.
    session.gpsMountYawDegrees = 90.0;
    session.videoTelemetryOffsetMs = -250;
    // Written by hand from the codec's fields, sorted by key.
    const char *canonical
        = R"({"bestEligibleLapMs":null,"bestLapMs":null,"cameraName":null,"cameraRemoteId":null,"carId":"car-1",)"
          R"("carMaxRpm":8000,"carName":"Hatch","coastProfile":{"decelBucketCountsBySpeedBin":{},"schemaVersion":2},"dataQualityIssues":[],"errorMessage":null,)"
          R"("firebaseSaveState":"notSaved","firebaseSavedAt":null,"forwardGearCount":6,)"
          R"("gpsDataPath":null,"gpsDeviceStatusDataPath":null,"gpsDeviceStatusFileSizeBytes":null,)"
          R"("gpsDeviceStatusSampleCount":null,"gpsFileSizeBytes":null,"gpsImuLongitudinalDistrusted":null,)"
          R"("gpsMountAxisSignFactor":null,"gpsMountYawDegrees":90.0,"gpsName":null,"gpsNominalSampleRateHz":null,)"
          R"("gpsRemoteId":null,"heartRateName":null,"heartRateRemoteId":null,"id":"session-1","lapCount":null,)"
          R"("laps":[],"layoutId":null,"layoutName":null,"obdDataPath":null,"obdFileSizeBytes":null,)"
          R"("obdName":null,"obdNominalSampleRateHz":null,"obdRemoteId":null,"phase":"complete",)"
          R"("startedAt":"2024-05-01T10:00:00.000Z","startedAtEpochMs":1714557600000,)"
          R"("stoppedAt":"2024-05-01T10:30:00.000Z",)"
          R"("syntheticGearProfile":{"rpmPerKphByGear":{},"sampleCountsByGear":{},"schemaVersion":2,"sessionCountsByGear":{}},"telemetrySampleCount":1200,)"
          R"("telemetryStreams":[],"trackId":"track-1","trackName":"Ring",)"
          R"("videoCaptureWindow":{"startAcknowledgedAt":null,"startCommandAt":null,"stopAcknowledgedAt":null,)"
          R"("stopCommandAt":null},"videoTelemetryOffsetMs":-250,"weatherCondition":"dry"})";
    // The text is compared before its digest, so a changed field shows up as readable JSON and not
    // just as another hash.
    EXPECT_EQ(canonicalCloudJson(SessionRecordingCodec::encodeSession(session)).toStdString(), std::string(canonical));
    // The digest of that text, computed outside this code base.
    EXPECT_EQ(cloudSessionSummaryHash(session), QStringLiteral("780590a587b192b1910974f1ddfa9fe4de3ffcd6e716ed663dda188ab6558776"));

    // The save time is one of the hashed fields, so two saves of the same recording differ in
    // hash.
    SessionRecordingSummary later = session;
    later.firebaseSavedAt = QDateTime(QDate(2024, 5, 2), QTime(8, 0), Qt::UTC);
    EXPECT_NE(cloudSessionSummaryHash(later), cloudSessionSummaryHash(session));
}

TEST(CloudSessionSummaryHash, GivesFixedDigestsForSmallDocuments)
{
    // Digests computed outside this code base from the canonical texts shown.
    EXPECT_EQ(sha256Hex(canonicalCloudJson(Json::parse(R"({"b":1,"a":[{"d":2.0,"c":"x"}]})"))),
        QStringLiteral("bdf5ffc08febb379ee8e4c6cfe3b4bc3d03234676fa75175ced26f7adb91d334"));
    // The escaped letter is hashed as its two UTF-8 bytes, C3 A9, because the canonical form
    // writes it unescaped.
    EXPECT_EQ(sha256Hex(canonicalCloudJson(Json::parse(R"({"z":0.5,"y":12.0,"x":"\u00e9"})"))),
        QStringLiteral("d1cf5663b8df376ee7fc7edf103eb8f7cc09f26fb191b2d33a9f1c1074f8f818"));
}

TEST(SessionRecordingCloudRefresh, BuildsDateAndScopeKeys)
{
    // The key is date, track and layout joined by bars. The track is percent-encoded, and a
    // missing layout becomes a star.
    EXPECT_EQ((SessionRecordingCloudRefreshScope {QStringLiteral("2024-05-01"), QStringLiteral("Spa Francorchamps"), std::nullopt}.key()),
        QStringLiteral("2024-05-01|Spa%20Francorchamps|*"));
    // The characters left alone are those that JavaScript's encodeURIComponent leaves alone; the
    // rest are encoded byte by byte from UTF-8, so é gives %C3%A9.
    EXPECT_EQ(cloudUriComponent(QStringLiteral("a/b é-_.!~*'()")), QStringLiteral("a%2Fb%20%C3%A9-_.!~*'()"));
    // In this zone 23:30 local time is 07:30 UTC on the next day, so a key taken from the UTC form
    // of a local start would name the wrong date.
    const testing::ScopedTimeZone zone("America/Los_Angeles");
    // A wall-clock start keeps its own date; a UTC start its UTC date.
    EXPECT_EQ(sessionRecordingCloudDateKey(QDateTime(QDate(2024, 3, 5), QTime(23, 30), Qt::LocalTime)),
        QStringLiteral("2024-03-05"));
    EXPECT_EQ(sessionRecordingCloudDateKey(QDateTime(QDate(2024, 3, 5), QTime(23, 30), Qt::UTC)), QStringLiteral("2024-03-05"));
    // Month and day are padded to two digits, but a year below 1000 keeps its three.
    EXPECT_EQ(sessionRecordingCloudDateKey(QDateTime(QDate(987, 1, 9), QTime(1, 0), Qt::UTC)), QStringLiteral("987-01-09"));
}

// ---- the store over the embedded backend ---------------------------------------------------------

class CloudSessionRecordingStoreTest : public ::testing::Test {
protected:
    // Both backends get the same rules and clock. The caller is passed as a function that reads
    // m_caller, so the identity is looked up when it is asked for and not fixed here. The first
    // nullopt means that no file transport is given; a later test builds its own store with one.
    CloudSessionRecordingStoreTest()
    {
        m_documentStore = LocalCloudDocumentStore::open(m_dir.filePath("documents.sqlite"), m_rules, m_time);
        m_documents = m_documentStore->documentsFor([this] { return m_caller; });
        m_objects = std::make_shared<LocalCloudObjectStore>(m_dir.filePath("objects"), m_rules, m_time);
        m_storage = localCloudObjectStorage(m_objects, [this] { return m_caller; });
        m_store = std::make_unique<CloudSessionRecordingStore>(
            *m_documents, *m_storage, m_time, std::nullopt, std::nullopt, m_dir.filePath("downloads"));
    }

    // Reads the raw document, past the store. A missing document gives nullopt, which tests use to
    // show that nothing was written or that a delete took effect.
    std::optional<Json> read(const QString &path)
    {
        return runTask(m_documents->get(DocumentRef::at(path), CloudSource::Server)).data;
    }
    // Bypasses the store, so tests can plant documents that it would not write itself, such as
    // ones with unknown fields or a higher schema version.
    void write(const QString &path, Json data) { runTask(m_documents->set(DocumentRef::at(path), std::move(data))); }
    QString sessionPath(const QString &id = QStringLiteral("session-1")) const
    {
        return QStringLiteral("users/") + kUser + QStringLiteral("/sessions/") + id;
    }
    QString indexPath(const QString &id = QStringLiteral("session-1")) const
    {
        return QStringLiteral("users/") + kUser + QStringLiteral("/sessionIndex/") + id;
    }
    // Saves at the fake clock's current time. The pending flag says that a local video alignment
    // is still owed to the cloud, and the predicate can withdraw that claim; left empty, the flag
    // stands.
    SessionCloudSaveResult save(const SessionRecordingSummary &session, bool pending = false,
        std::function<bool()> stillValid = {})
    {
        return runTask(m_store->saveSession(pending, session, m_time.nowUtc(), kUser, std::move(stillValid)));
    }
    // The size and checksum describe the plain CSV, while the last member holds the compressed
    // bytes to be stored. Callers keep the returned stream, since it carries the storage path and
    // sizes needed to load or delete the object.
    SessionTelemetryStreamSummary upload(const QString &sessionId, const QByteArray &csv,
        SessionTelemetryStreamSummary stream = gpsStream())
    {
        SessionTelemetryUpload prepared {stream, csv.size(), sha256Hex(csv), gzipOf(csv)};
        return runTask(m_store->saveTelemetryStream(sessionId, prepared, m_time.nowUtc(), kUser));
    }

    // Members are destroyed in reverse order, so the store goes before the documents and storage
    // it was built on, and the folder goes last, after the database and objects inside it.
    QTemporaryDir m_dir;
    FakeTime m_time;
    CloudAccessRules m_rules = CloudAccessRules::standard();
    CloudCaller m_caller = CloudCaller::user(kUser);
    std::unique_ptr<LocalCloudDocumentStore> m_documentStore;
    std::unique_ptr<CloudDocuments> m_documents;
    std::shared_ptr<LocalCloudObjectStore> m_objects;
    std::unique_ptr<CloudObjectStorage> m_storage;
    std::unique_ptr<CloudSessionRecordingStore> m_store;
};

TEST_F(CloudSessionRecordingStoreTest, SavesTheSessionDocumentAndItsIndexRowTogether)
{
    const SessionCloudSaveResult result = save(sampleSession());
    EXPECT_EQ(result.summary.firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(result.summary.firebaseSavedAt, m_time.nowUtc());
    ASSERT_TRUE(result.summaryHash);
    // The hash covers the summary as saved, with its saved state and time, not the one passed in.
    EXPECT_EQ(*result.summaryHash, cloudSessionSummaryHash(result.summary));

    const Json document = *read(sessionPath());
    EXPECT_EQ(document["schemaVersion"], 1);
    EXPECT_EQ(cloudTimestampFromJson(document["updatedAt"]), CloudTimestamp::fromMs(m_time.nowUtcMs()));
    // The document also holds a schema version and an update time; decoding must ignore both and
    // return the same summary.
    EXPECT_EQ(SessionRecordingCodec::decodeSession(document), result.summary);

    const Json row = *read(indexPath());
    // Mainly a list of the row's field names: the nulls for the update time and the hash are not
    // compared. The scope key ends in a star because the session has no layout.
    const Json expectedRow = Json::parse(R"({"schemaVersion":2,"id":"session-1","updatedAt":null,)"
                                         R"("scopeKey":"2024-05-01|track-1|*","dateKey":"2024-05-01","trackId":"track-1",)"
                                         R"("layoutId":null,"summaryHash":null,"deleted":false})");
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it)
        keys.push_back(it.key());
    std::vector<std::string> expectedKeys;
    for (auto it = expectedRow.begin(); it != expectedRow.end(); ++it)
        expectedKeys.push_back(it.key());
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(row["scopeKey"], expectedRow["scopeKey"]);
    EXPECT_EQ(row["summaryHash"], toStd(*result.summaryHash));
    EXPECT_EQ(row["deleted"], false);

    // Reads the row back through the store, so the written and the read form of the hash must
    // agree.
    const auto reference = runTask(m_store->loadSessionReference(QStringLiteral("session-1"), kUser, true));
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->summaryHash, result.summaryHash);
    EXPECT_FALSE(reference->deleted);
    EXPECT_EQ(runTask(m_store->loadSession(QStringLiteral("session-1"), kUser)), result.summary);

    // Each save carries its own time, so the hash moves.
    m_time.advance(1000);
    EXPECT_NE(save(sampleSession()).summaryHash, result.summaryHash);
}

// Plays the part of a document written by a newer install: an unknown field on the session and on
// a stream, a capture clock that the local copy lacks, and a stream that it does not know.
TEST_F(CloudSessionRecordingStoreTest, KeepsFieldsOfNewerInstallsAndHealsCaptureClocks)
{
    SessionRecordingSummary session = sampleSession();
    session.telemetryStreams = {gpsStream()};
    Json stored = SessionRecordingCodec::encodeSession(session);
    stored["schemaVersion"] = 1;
    stored["futureField"] = Json {{"nested", 3}};
    stored["videoAlignmentId"] = "stale-alignment";
    stored["telemetryStreams"][0]["captureClock"] = "device";
    stored["telemetryStreams"][0]["vendorNote"] = "keep me";
    stored["telemetryStreams"].push_back(Json {{"streamId", "obd"}, {"deviceType", "obd"}, {"format", "csv"}});
    write(sessionPath(), stored);

    // Pending alignment that stands: the local (absent) alignment is written.
    const SessionCloudSaveResult result = save(session, true);
    // The local list decides which streams remain, so the planted obd element is gone. For a
    // stream that both sides have, the cloud's clock and unknown fields are carried over.
    ASSERT_EQ(result.summary.telemetryStreams.size(), 1);
    EXPECT_EQ(result.summary.telemetryStreams[0].captureClock, SessionCaptureClock::device);
    const Json document = *read(sessionPath());
    EXPECT_EQ(document["futureField"], (Json {{"nested", 3}}));
    // The stale id is removed, not kept as an unknown field: an absent local value overwrites the
    // cloud's when the pending alignment stands.
    EXPECT_FALSE(document.contains("videoAlignmentId"));
    ASSERT_EQ(document["telemetryStreams"].size(), 1u);
    EXPECT_EQ(document["telemetryStreams"][0]["captureClock"], "device");
    EXPECT_EQ(document["telemetryStreams"][0]["vendorNote"], "keep me");

    // A clock that is neither "host" nor "device" is not taken.
    Json odd = *read(sessionPath());
    odd["telemetryStreams"][0]["captureClock"] = "sundial";
    write(sessionPath(), odd);
    EXPECT_FALSE(save(session).summary.telemetryStreams[0].captureClock);
}

TEST_F(CloudSessionRecordingStoreTest, TheCloudAlignmentWinsUnlessALocalOneIsStillOwed)
{
    SessionRecordingSummary cloud = sampleSession();
    cloud.videoTelemetryOffsetMs = 900;
    cloud.videoAlignmentId = QStringLiteral("cloud-alignment");
    cloud.videoAlignmentFootageId = QStringLiteral("cloud-footage");
    SessionRecordingSummary local = sampleSession();
    local.videoTelemetryOffsetMs = 1200;
    // No footage id is set here, so when the local side wins, the cloud's footage id must vanish
    // too. The offset and the two ids move as one set.
    local.videoAlignmentId = QStringLiteral("local-alignment");

    struct Case {
        bool pending;
        std::optional<bool> stillValid;
        bool localWins;
    };
    // The local alignment wins when it is pending and nothing withdraws it. A predicate that
    // answers false gives the same result as no pending alignment at all: the cloud's values stay.
    for (const Case c : {Case {true, std::nullopt, true}, Case {true, true, true}, Case {true, false, false},
             Case {false, std::nullopt, false}}) {
        Json cloudDocument = SessionRecordingCodec::encodeSession(cloud);
        cloudDocument["schemaVersion"] = 1;
        // Planted anew in each round, because the save before it has overwritten the document.
        write(sessionPath(), cloudDocument);
        std::function<bool()> predicate;
        if (c.stillValid)
            predicate = [v = *c.stillValid] { return v; };
        const SessionCloudSaveResult result = save(local, c.pending, predicate);
        const auto stored = SessionRecordingCodec::decodeSession(*read(sessionPath()));
        const SessionRecordingSummary &expected = c.localWins ? local : cloud;
        // The returned summary and the stored document are held to the same values, so a caller
        // can keep the result without reading it back.
        for (const auto &summary : {result.summary, *stored}) {
            EXPECT_EQ(summary.videoTelemetryOffsetMs, expected.videoTelemetryOffsetMs) << c.pending;
            EXPECT_EQ(summary.videoAlignmentId, expected.videoAlignmentId);
            EXPECT_EQ(summary.videoAlignmentFootageId, expected.videoAlignmentFootageId);
        }
    }
}

TEST_F(CloudSessionRecordingStoreTest, RefusesToOverwriteANewerDocument)
{
    Json newer = SessionRecordingCodec::encodeSession(sampleSession());
    // One above the schema version that the store writes, as the save test shows.
    newer["schemaVersion"] = 2;
    write(sessionPath(), newer);
    EXPECT_THROW(save(sampleSession()), CloudDocumentSchemaNewerException);
    EXPECT_EQ(*read(sessionPath()), newer);
    // The refusal also leaves no index row, so the list cannot name a session whose save failed.
    EXPECT_FALSE(read(indexPath()));

    // A newer stream element is refused the same way.
    SessionRecordingSummary session = sampleSession();
    session.telemetryStreams = {gpsStream()};
    Json element = SessionRecordingCodec::encodeSession(session);
    element["schemaVersion"] = 1;
    // The document itself has a known schema version here; the one on a single stream element is
    // enough to refuse the save.
    element["telemetryStreams"][0]["schemaVersion"] = 5;
    write(sessionPath(), element);
    EXPECT_THROW(save(session), CloudDocumentSchemaNewerException);
}

TEST_F(CloudSessionRecordingStoreTest, ListsOnlyDecodableIndexRows)
{
    save(sampleSession());
    const QString base = QStringLiteral("users/") + kUser + QStringLiteral("/sessionIndex/");
    // A plain ISO time is accepted as well as the timestamp form. The odd hash and deleted values
    // do not drop the row; they read as absent and false.
    write(base + "iso", Json {{"id", "iso"}, {"updatedAt", "2024-05-01T10:00:00Z"}, {"summaryHash", 7}, {"deleted", 1}});
    write(base + "no-time", Json {{"id", "no-time"}});
    // The document's name is not used in place of a missing id field, so this row is left out like
    // the one without a time.
    write(base + "no-id", Json {{"updatedAt", toJson(CloudTimestamp {5})}});
    const auto references = runTask(m_store->loadSessionReferences(kUser, true));
    ASSERT_EQ(references.size(), 2);
    // Keyed by id because the order of the list is not part of what is tested.
    QHash<QString, CloudSessionReference> byId;
    for (const auto &reference : references)
        byId.insert(reference.id, reference);
    ASSERT_TRUE(byId.contains(QStringLiteral("iso")));
    EXPECT_EQ(byId[QStringLiteral("iso")].updatedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    EXPECT_FALSE(byId[QStringLiteral("iso")].summaryHash); // not text
    EXPECT_FALSE(byId[QStringLiteral("iso")].deleted);     // not exactly true
    EXPECT_TRUE(byId.contains(QStringLiteral("session-1")));
}

// ---- telemetry objects ----------------------------------------------------------------------

QByteArray sampleCsv(int rows)
{
    // Each row follows from its number, for example "3,50.3,5.9" for row 3, so sizes and checksums
    // repeat from run to run.
    QByteArray csv("t,lat,lon\n");
    for (int i = 0; i < rows; ++i)
        csv += QByteArray::number(i) + ",50." + QByteArray::number(i % 997) + ",5.9\n";
    return csv;
}

// A xorshift generator with a fixed start, so the bytes are the same in each run yet hardly
// compress. The start must not be zero, since zero would stay zero at every step.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

TEST(TelemetryObjectDecoding, JudgesObjectsByTheirShape)
{
    const QByteArray csv = sampleCsv(200);
    const QByteArray gz = gzipOf(csv);
    QByteArray badTrailer = gz;
    // The byte four from the end is the lowest of the length field, so the flip changes the
    // claimed length and leaves the compressed data intact.
    badTrailer[badTrailer.size() - 4] = static_cast<char>(badTrailer[badTrailer.size() - 4] ^ 0x01);
    // Has the two magic bytes but not the deflate method byte that follows them in real gzip data,
    // so it must be handed back unchanged.
    const QByteArray fakeGzip = QByteArray("\x1F\x8B", 2) + QByteArray("not gzip at all, just bytes");
    const QByteArray shortGzip("\x1F\x8B\x08\x00", 4);
    const QByteArray followed = gz + "more bytes after the member";
    QByteArray badCrc = gz;
    // Eight from the end is the lowest byte of the CRC.
    badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 0x01);
    QByteArray longerTrailer = gz;
    // The 200 rows make 2790 bytes, whose low byte is 0xE6, so the trailer now claims 2791. The
    // flip above gives the very same bytes; the two cases differ in whether a checksum is passed.
    longerTrailer[longerTrailer.size() - 4] = static_cast<char>(longerTrailer[longerTrailer.size() - 4] + 1);
    const QString digest = sha256Hex(csv);
    struct Case {
        const char *name;
        QByteArray stored;
        std::optional<QString> checksum;
        qint64 ceiling;
        QList<qint64> recorded;
        QByteArray decoded;
        bool verified;
    };
    const qint64 big = 1 << 20;
    // A checksum, when given, decides. Without one, gzip data is judged by its trailer length and
    // plain data by the recorded sizes, or accepted if there are none. An object that fills the
    // ceiling exactly may have been cut off, so it needs a checksum to count as verified. With a
    // wrong CRC the stored bytes come back undecoded, and their digest does not match.
    const Case cases[] = {
        {"gzip with its trailer", gz, std::nullopt, big, {}, csv, true},
        {"gzip whose trailer disagrees", badTrailer, std::nullopt, big, {}, csv, false},
        {"plain of the recorded size", csv, std::nullopt, big, {csv.size()}, csv, true},
        {"plain of another size", csv, std::nullopt, big, {csv.size() + 1}, csv, false},
        {"plain without sizes", csv, std::nullopt, big, {}, csv, true},
        {"gzip magic without gzip", fakeGzip, std::nullopt, big, {fakeGzip.size()}, fakeGzip, true},
        {"too short for a trailer", shortGzip, std::nullopt, big, {}, shortGzip, true},
        {"checksum matches at a full ceiling", gz, digest, gz.size(), {}, csv, true},
        {"no checksum at a full ceiling", gz, std::nullopt, gz.size(), {}, csv, false},
        {"checksum differs", gz, QString(64, u'0'), big, {}, csv, false},
        {"gzip with bytes after its member", followed, digest, big, {}, csv, true},
        {"gzip with a wrong CRC", badCrc, digest, big, {}, badCrc, false},
        {"gzip whose trailer claims one byte more", longerTrailer, digest, big, {}, csv, true},
    };
    for (const Case &c : cases) {
        const TelemetryBytesDecode result = decodeTelemetryStorageBytesNow(c.checksum, c.ceiling, c.stored, c.recorded);
        // The bytes are compared for unverified results too: the decoder still returns what it has
        // and leaves the refusal to its caller.
        EXPECT_EQ(result.bytes, c.decoded) << c.name;
        EXPECT_EQ(result.verified, c.verified) << c.name;
    }
}

TEST(TelemetryObjectDecoding, SizesTheInMemoryCeiling)
{
    struct Case {
        std::optional<qint64> stored;
        std::optional<qint64> file;
        std::optional<QString> encoding;
        std::optional<qint64> metadataSize;
        qint64 ceiling;
    };
    const QString gzip = QStringLiteral("gzip");
    // The figures fit a size estimate plus 1 MiB of slack. A known file size is used directly:
    // 30,000,000 + 1,048,576. A gzip size is taken twelve times, 5,000,000 giving 60,000,000, but
    // by at most 64 MiB, so 10,485,760 ends at 65 MiB. The metadata size serves when the record
    // has none: 12,000 + 1,048,576. With nothing known the ceiling is 16 MiB, and no case goes
    // above 256 MiB.
    const Case cases[] = {
        {2'000'000, 30'000'000, std::nullopt, std::nullopt, 31'048'576},
        {5'000'000, std::nullopt, gzip, std::nullopt, 61'048'576},
        {10'485'760, std::nullopt, gzip, std::nullopt, 68'157'440},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 16'777'216},
        {std::nullopt, std::nullopt, gzip, 1'000, 1'060'576},
        {std::nullopt, 300'000'000, std::nullopt, std::nullopt, 268'435'456},
    };
    for (const Case &c : cases) {
        SessionTelemetryStreamSummary stream = gpsStream();
        stream.storageSizeBytes = c.stored;
        stream.fileSizeBytes = c.file;
        stream.encoding = c.encoding;
        EXPECT_EQ(telemetryDownloadMaxBytes(stream, std::nullopt, c.metadataSize), c.ceiling);
    }
}

// Instances of the program share the download folder: one's first sweep takes what earlier runs
// left, never a download another instance has under way.
TEST(TelemetryObjectDecoding, ASweepLeavesTheDownloadsOfARunningInstance)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath("downloads");
    ensurePrivateTelemetryDirectory(root);
    // Nested, so that the sweep has to remove a folder with contents; it still counts as one
    // entry.
    ASSERT_TRUE(QDir().mkpath(root + "/download-left-over/inner"));
    QFile stray(root + "/stray");
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();

    auto running = std::make_unique<TelemetryDownloadFolder>(root);
    // The name has the same prefix as the leftover, so a sweep cannot tell a running download by
    // its name alone.
    EXPECT_TRUE(running->path().startsWith(root + "/download-"));
    // Partial downloads hold a user's telemetry, so the group and others get no read or write
    // access.
    EXPECT_EQ(QFileInfo(running->path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    QFile object(running->filePath("object"));
    ASSERT_TRUE(object.open(QIODevice::WriteOnly));
    object.write("partial");
    object.close();

    // The leftover folder and the stray file make two; the running folder is passed over with its
    // partial object in place.
    EXPECT_EQ(sweepTelemetryDownloadDirectory(root), 2);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QFileInfo(running->path()).fileName()});
    EXPECT_TRUE(QFile::exists(running->filePath("object")));

    // Done with, it goes with its contents; one left by an instance that ended goes in a sweep.
    const QString done = running->path();
    EXPECT_TRUE(running->remove());
    EXPECT_FALSE(QFileInfo::exists(done));
    running.reset();
    ASSERT_TRUE(QDir().mkpath(root + "/download-ended"));
    // A folder that no live object stands behind is taken, although it is named like a running
    // one.
    EXPECT_EQ(sweepTelemetryDownloadDirectory(root), 1);
    EXPECT_TRUE(QDir(root).isEmpty());
}

TEST(TelemetryObjectDecoding, ADownloadFolderThatCannotBeListedIsLeftAsItIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath("downloads");
    ASSERT_TRUE(QDir().mkpath(root + "/download-left-over"));
    testing::LoggingTestScope logging;
    {
        // The lock and the permission guard live only in this block, so the checks after it run
        // with both gone.
        testing::UnlistableFolder locked(root);
        ASSERT_TRUE(locked.changed());
        testing::FilePermissionsEnforced enforced;
        // A thread that can read past file permissions would list the folder anyway, and the test
        // would then prove nothing.
        if (!enforced.active())
            GTEST_SKIP() << "this thread cannot give up reading past file permissions";
        // The failure is not thrown on: the sweep reports zero removals and leaves one debug
        // entry, so a download can go ahead after it.
        EXPECT_EQ(sweepTelemetryDownloadDirectory(root), 0);
    }
    EXPECT_TRUE(QFileInfo::exists(root + "/download-left-over"));
    const auto entries = logging.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, QString("Could not sweep the telemetry download directory."));
    EXPECT_EQ(entries[0].level, DiagnosticLogLevel::debug);
    EXPECT_EQ(entries[0].fields.value_or(Json::object()).value("type", ""), "FileSystemException");
}

// Large transfers take turns in the order they came, also past one that fails; small ones run
// side by side.
TEST(TelemetryObjectDecoding, LargeTransfersTakeTurnsAndSmallOnesRunTogether)
{
    constexpr qint64 mib = 1 << 20;
    struct Case {
        const char *name;
        qint64 first;
        qint64 second;
        bool firstFails;
        bool together;
    };
    // Sizes well apart from each other, so the cases do not hang on where exactly large begins:
    // 100 MiB must wait its turn, 10 MiB must not.
    const Case cases[] = {
        {"100 and 200 MiB", 100 * mib, 200 * mib, false, false},
        {"100 MiB that fails, then 200 MiB", 100 * mib, 200 * mib, true, false},
        {"10 and 10 MiB", 10 * mib, 10 * mib, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList events;
        // The promises let the test hold each transfer open for as long as it needs, so the order
        // of events does not depend on timing.
        SharedPromise<> firstMayEnd;
        SharedPromise<> secondMayEnd;
        auto action = [&events](QString name, SharedPromise<> &mayEnd, bool fails) {
            // The inner lambda is itself the coroutine and reads its captures from the closure
            // after resuming, so the closure has to outlive the run. The events and the promise
            // are captured by reference and belong to this round of the loop.
            return [&events, &mayEnd, name, fails]() -> QCoro::Task<> {
                events << name + " started";
                SharedFuture<> end = mayEnd.future();
                co_await end;
                events << name + " ended";
                if (fails)
                    throw std::runtime_error("the transfer failed");
            };
        };
        SharedFuture<> first
            = SharedFuture<>::fromTask(throughLargeTelemetryGate(c.first, action("first", firstMayEnd, c.firstFails)));
        // Started while the first is still open; a gate that did not hold large transfers back
        // would record both starts at the next check.
        SharedFuture<> second
            = SharedFuture<>::fromTask(throughLargeTelemetryGate(c.second, action("second", secondMayEnd, false)));
        drainPostedEvents();
        EXPECT_EQ(events.join(", ").toStdString(), c.together ? "first started, second started" : "first started");
        firstMayEnd.setValue();
        // Lets the first finish before the second may end. For large transfers this is also when
        // the second starts, since its turn comes once the first is done, failed or not.
        drainPostedEvents();
        secondMayEnd.setValue();
        drainPostedEvents();
        EXPECT_EQ(events.join(", ").toStdString(),
            c.together ? "first started, second started, first ended, second ended"
                       : "first started, first ended, second started, second ended");
        ASSERT_TRUE(first.isReady() && second.isReady());
        // The failure belongs to the first transfer's own future and does not spread to the one
        // waiting behind it.
        EXPECT_EQ(first.hasFailed(), c.firstFails);
        EXPECT_FALSE(second.hasFailed());
    }
}

TEST_F(CloudSessionRecordingStoreTest, UploadsTelemetryAndLoadsItBackVerified)
{
    const QByteArray csv = sampleCsv(500);
    SessionTelemetryStreamSummary plain = gpsStream();
    plain.sampleCount = 500;
    plain.gearSource = SessionGearSource::obd;
    const SessionTelemetryStreamSummary stored = upload(QStringLiteral("session-1"), csv, plain);
    // The name is built from the stream id and format, with .gz added because the object is stored
    // compressed.
    EXPECT_EQ(stored.storagePath, QStringLiteral("users/user-a/sessions/session-1/telemetry/gps.csv.gz"));
    EXPECT_EQ(stored.contentType, QStringLiteral("text/csv"));
    EXPECT_EQ(stored.encoding, QStringLiteral("gzip"));
    // The file size is that of the plain CSV and the storage size that of the gzip object; the
    // download ceiling is worked out from both.
    EXPECT_EQ(stored.fileSizeBytes, csv.size());
    EXPECT_EQ(stored.storageSizeBytes, gzipOf(csv).size());
    EXPECT_EQ(stored.checksumSha256, sha256Hex(csv));
    EXPECT_EQ(stored.localPath, plain.localPath);
    const CloudObjectMetadata metadata = runTask(m_storage->metadata(*stored.storagePath));
    EXPECT_EQ(metadata.contentType, QStringLiteral("text/csv"));
    EXPECT_EQ(metadata.customMetadata.value("userId"), kUser);
    EXPECT_EQ(metadata.customMetadata.value("sessionId"), QStringLiteral("session-1"));
    EXPECT_EQ(metadata.customMetadata.value("schemaVersion"), QStringLiteral("1"));
    EXPECT_EQ(metadata.customMetadata.value("checksumSha256"), sha256Hex(csv));
    EXPECT_EQ(metadata.customMetadata.value("gearSource"), storageValue(SessionGearSource::obd));
    EXPECT_EQ(metadata.customMetadata.value("sampleCount"), QStringLiteral("500"));
    // A value that the stream does not have is left out of the metadata, not stored as empty text.
    EXPECT_FALSE(metadata.customMetadata.contains("nominalSampleRateHz"));

    EXPECT_EQ(runTask(m_store->loadTelemetryStream(stored, kUser)), csv);
    // The folder "restored" does not exist yet, so the download has to create it.
    const QString target = m_dir.filePath("restored/gps.csv");
    EXPECT_EQ(runTask(m_store->downloadTelemetryStreamToFile(target, stored, kUser)), csv.size());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), csv);

    SessionTelemetryStreamSummary unnamed = gpsStream();
    // An empty format falls back to csv in the object name.
    unnamed.format.clear();
    // The slash in the session id is encoded as %2F, so it cannot add a level to the path.
    EXPECT_EQ(upload(QStringLiteral("s/1"), csv, unnamed).storagePath,
        QStringLiteral("users/user-a/sessions/s%2F1/telemetry/gps.csv.gz"));
}

TEST_F(CloudSessionRecordingStoreTest, RefusesTelemetryThatIsNotTheUsersOrDoesNotVerify)
{
    const QByteArray csv = sampleCsv(50);
    SessionTelemetryStreamSummary stored = upload(QStringLiteral("session-1"), csv);
    // Turns the outcome into text to compare. Only the store's state error is caught; an error of
    // another type ends the test as a failure.
    auto failureOf = [&](const SessionTelemetryStreamSummary &stream) -> std::string {
        try {
            runTask(m_store->loadTelemetryStream(stream, kUser));
        } catch (const CloudSessionStateError &e) {
            return e.what();
        }
        return "loaded";
    };
    SessionTelemetryStreamSummary unstored = stored;
    unstored.storagePath.reset();
    EXPECT_EQ(failureOf(unstored), "Telemetry stream gps does not have a storage path.");
    SessionTelemetryStreamSummary foreign = stored;
    foreign.storagePath = QStringLiteral("users/user-b/sessions/session-1/telemetry/gps.csv.gz");
    EXPECT_EQ(failureOf(foreign), "Telemetry stream gps is outside the active user path.");
    SessionTelemetryStreamSummary climbing = stored;
    // The folder name begins with the active user's id, so a prefix test without the closing slash
    // would let this path through.
    climbing.storagePath = QStringLiteral("users/user-a-other/sessions/x/telemetry/gps.csv.gz");
    EXPECT_EQ(failureOf(climbing), "Telemetry stream gps is outside the active user path.");
    SessionTelemetryStreamSummary tampered = stored;
    // The object is intact and its trailer agrees, but the recorded checksum comes first and
    // refuses it.
    tampered.checksumSha256 = QString(64, u'a');
    EXPECT_EQ(failureOf(tampered), "Telemetry stream gps checksum did not match.");
    SessionTelemetryStreamSummary truncatedRecord = stored;
    truncatedRecord.checksumSha256.reset();
    truncatedRecord.fileSizeBytes.reset();
    truncatedRecord.encoding.reset();
    truncatedRecord.storageSizeBytes = 3; // ceiling far above: judged by the trailer, which agrees
    EXPECT_EQ(failureOf(truncatedRecord), "loaded");
}

// No object was uploaded, so the metadata request fails first and is logged. The load still goes
// on to the download, and it is that failure which reaches the caller.
TEST_F(CloudSessionRecordingStoreTest, AnObjectWhoseMetadataCannotBeReadIsSizedFromTheRecord)
{
    testing::LoggingTestScope logging;
    SessionTelemetryStreamSummary missing = gpsStream();
    missing.storagePath = QStringLiteral("users/user-a/sessions/session-1/telemetry/gps.csv.gz");
    missing.storageSizeBytes.reset();
    missing.fileSizeBytes.reset();
    EXPECT_THROW(runTask(m_store->loadTelemetryStream(missing, kUser)), CloudBackendException);
    const auto entries = logging.entries();
    // Searched for by its message, as other entries may have been logged around it.
    const auto line = std::find_if(entries.begin(), entries.end(), [](const DiagnosticLogEntry &entry) {
        return entry.message == "Telemetry object metadata unavailable; sizing from the record.";
    });
    ASSERT_NE(line, entries.end());
    EXPECT_EQ(line->fields.value_or(Json::object()).value("type", ""), "CloudBackendException");
}

TEST_F(CloudSessionRecordingStoreTest, RetriesAnUndersizedDownloadOnceAtTheHardCeiling)
{
    // Incompressible bytes: the gzip object is larger than the ceiling the record suggests.
    const QByteArray payload = randomBytes(2 * 1024 * 1024);
    SessionTelemetryStreamSummary stored = upload(QStringLiteral("session-1"), payload);
    // With the checksum and file size gone, the small storage size is what the record offers for
    // sizing, and the gzip trailer is what remains to verify the result.
    stored.checksumSha256.reset();
    stored.fileSizeBytes.reset();
    // By the sizing rule above, ten gzip bytes suggest 120 + 1,048,576 = 1,048,696, about half of
    // the 2 MiB payload. The first attempt cannot hold the object, and the load succeeds only
    // through the second.
    stored.storageSizeBytes = 10;
    EXPECT_EQ(runTask(m_store->loadTelemetryStream(stored, kUser)), payload);
}

TEST_F(CloudSessionRecordingStoreTest, FileTransportDownloadsIntoPrivateFoldersAndFallsBack)
{
    const QString downloads = m_dir.filePath("downloads-file");
    QDir().mkpath(downloads + "/download-left-over");
    int calls = 0;
    bool writeFile = true;
    // Stands in for a platform transfer that writes straight to a file. It counts its calls and
    // checks that each destination lies in a private folder of its own.
    auto transport = [&](QString destination, QString path) -> QCoro::Task<> {
        ++calls;
        EXPECT_TRUE(destination.startsWith(downloads + "/download-"));
        EXPECT_EQ(QFileInfo(QFileInfo(destination).absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        // When off, the transport reports success but leaves no file, which the store has to
        // notice by itself.
        if (writeFile) {
            QFile file(destination);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(m_objects->read(CloudCaller::user(kUser), path, 1 << 30));
        }
        co_return;
    };
    // A second store over the same backend, so it can load what the fixture's store uploaded.
    CloudSessionRecordingStore store(*m_documents, *m_storage, m_time,
        CloudSessionRecordingStore::DownloadToFileTransport(transport), std::nullopt, downloads);
    const QByteArray csv = sampleCsv(300);
    const SessionTelemetryStreamSummary stored = upload(QStringLiteral("session-1"), csv);
    testing::LoggingTestScope logging;
    // The entries counted at the end are at trace level, so the verbosity is raised before the
    // first download.
    runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
    EXPECT_EQ(runTask(store.loadTelemetryStream(stored, kUser)), csv);
    EXPECT_EQ(calls, 1);
    // The leftover of an earlier run and this download's own folder are gone.
    EXPECT_TRUE(QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    writeFile = false;
    const QString target = m_dir.filePath("restored.csv");
    // The transport is tried again and leaves no file, so the bytes come through the object
    // storage and the caller sees no difference.
    EXPECT_EQ(runTask(store.downloadTelemetryStreamToFile(target, stored, kUser)), csv.size());
    EXPECT_EQ(calls, 2);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), csv);

    // Each download says how it came, at trace.
    QStringList transports;
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        if (entry.message != "Telemetry downloaded off the main isolate.")
            continue;
        EXPECT_EQ(entry.level, DiagnosticLogLevel::trace);
        transports << fromStd(entry.fields.value_or(Json::object()).value("transport", ""));
    }
    // One entry for each download, in order: the first by file, the second by the fallback.
    EXPECT_EQ(transports.join(", ").toStdString(), "file, get_data");
}

// ---- deletion and reconciliation ------------------------------------------------------------

class CloudSessionDeletionTest : public CloudSessionRecordingStoreTest {
protected:
    // Uploads both streams first, then saves the session with the returned records, so the summary
    // names objects that exist. Each session id gets its own pair of objects.
    SessionRecordingSummary savedWithTelemetry(const QString &id = QStringLiteral("session-1"))
    {
        SessionRecordingSummary session = sampleSession();
        session.id = id;
        SessionTelemetryStreamSummary obd = gpsStream();
        obd.streamId = QStringLiteral("obd");
        obd.deviceType = QStringLiteral("obd");
        session.telemetryStreams = {upload(id, sampleCsv(20)), upload(id, sampleCsv(30), obd)};
        return save(session).summary;
    }
    // Asks for metadata and takes any backend error as absence, so it is meant for paths that the
    // fixture's caller may read.
    bool objectExists(const QString &path)
    {
        try {
            runTask(m_storage->metadata(path));
            return true;
        } catch (const CloudBackendException &) {
            return false;
        }
    }
    CloudSessionDeletionState probe(const QString &id = QStringLiteral("session-1"))
    {
        return runTask(m_store->probeSessionDeletion(id, kUser));
    }
};

TEST_F(CloudSessionDeletionTest, DeletesObjectsThenTheDocumentLeavingADeletedRow)
{
    const SessionRecordingSummary session = savedWithTelemetry();
    EXPECT_EQ(probe(), CloudSessionDeletionState::present);
    runTask(m_store->deleteSession(session, kUser));
    for (const auto &stream : session.telemetryStreams)
        EXPECT_FALSE(objectExists(*stream.storagePath));
    EXPECT_FALSE(read(sessionPath()));
    // The index row outlives the session as a mark of the deletion, with its hash cleared, so that
    // other installs can learn of it from the list.
    const Json row = *read(indexPath());
    EXPECT_EQ(row["deleted"], true);
    EXPECT_TRUE(row["summaryHash"].is_null());
    EXPECT_EQ(row["schemaVersion"], 2);
    EXPECT_EQ(probe(), CloudSessionDeletionState::deleted);

    // Again, with everything gone already: only the row's time moves.
    m_time.advance(5000);
    // Deleting must be repeatable, since an earlier attempt may have stopped halfway: missing
    // objects and a missing document are not errors.
    runTask(m_store->deleteSession(session, kUser));
    EXPECT_EQ(cloudTimestampFromJson((*read(indexPath()))["updatedAt"]), CloudTimestamp::fromMs(m_time.nowUtcMs()));
    // No note was ever written for this session; removing it must still succeed.
    runTask(m_store->deleteSessionNote(session.id, kUser));
}

TEST_F(CloudSessionDeletionTest, RefusesAForeignTelemetryPathBeforeDeletingAnything)
{
    SessionRecordingSummary session = savedWithTelemetry();
    // Placed on the second stream on purpose. If paths were checked one by one while deleting, the
    // first object would be gone before the refusal.
    session.telemetryStreams[1].storagePath = QStringLiteral("users/user-b/sessions/session-1/telemetry/obd.csv.gz");
    try {
        runTask(m_store->deleteSession(session, kUser));
        FAIL() << "deleted";
    } catch (const CloudSessionStateError &e) {
        EXPECT_STREQ(e.what(), "Telemetry stream obd is outside the active user path.");
    }
    EXPECT_TRUE(objectExists(*session.telemetryStreams[0].storagePath));
    EXPECT_TRUE(read(sessionPath()));
}

TEST_F(CloudSessionDeletionTest, ProbesWhereADeletionStands)
{
    // With neither a document nor a row there is no sign that the session was ever deleted, which
    // is told apart from a recorded deletion.
    EXPECT_EQ(probe(QStringLiteral("never")), CloudSessionDeletionState::tombstoneMissing);

    const SessionRecordingSummary session = savedWithTelemetry();
    // The document still stands but one of its two objects is gone, as after a deletion that was
    // interrupted.
    runTask(m_storage->remove(*session.telemetryStreams[1].storagePath));
    EXPECT_EQ(probe(), CloudSessionDeletionState::presentWithMissingTelemetry);

    // A deleted row wins over a document that is still there.
    Json row = *read(indexPath());
    row["deleted"] = true;
    write(indexPath(), row);
    EXPECT_EQ(probe(), CloudSessionDeletionState::deleted);

    // A document that does not decode raises an error instead of being reported as present or
    // deleted.
    write(sessionPath(QStringLiteral("broken")), Json {{"id", 5}});
    EXPECT_THROW(probe(QStringLiteral("broken")), CloudSessionFormatError);

    SessionRecordingSummary foreign = sampleSession();
    foreign.id = QStringLiteral("foreign");
    SessionTelemetryStreamSummary stream = gpsStream();
    stream.storagePath = QStringLiteral("users/user-b/sessions/foreign/telemetry/gps.csv.gz");
    foreign.telemetryStreams = {stream};
    // Saving accepts the foreign path as plain data; it is the probe, which has to look the
    // objects up, that refuses it.
    save(foreign);
    EXPECT_THROW(probe(QStringLiteral("foreign")), CloudSessionStateError);
}

TEST_F(CloudSessionDeletionTest, ClearsACloudVideoOffsetOnlyWhileItHoldsWhatWasCleared)
{
    struct Case {
        const char *name;
        std::optional<Json> offset; // none: no field
        std::optional<QString> cloudAlignment;
        qint64 expectedOffset;
        std::optional<QString> expectedAlignment;
        CloudVideoOffsetReconciliation outcome;
    };
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    // An offset is cleared only if both it and the alignment id equal what the caller cleared, two
    // absent ids being equal. Zero, a missing field and text all count as no offset. Any other
    // number, or another id, means that a newer alignment has replaced the old one and must stay.
    const Case cases[] = {
        {"matching", Json(1200), a, 1200, a, CloudVideoOffsetReconciliation::cleared},
        {"both ids absent", Json(1200), std::nullopt, 1200, std::nullopt, CloudVideoOffsetReconciliation::cleared},
        {"zero", Json(0), a, 1200, a, CloudVideoOffsetReconciliation::alreadyClear},
        {"real zero", Json(0.0), a, 1200, a, CloudVideoOffsetReconciliation::alreadyClear},
        {"no field", std::nullopt, a, 1200, a, CloudVideoOffsetReconciliation::alreadyClear},
        {"text", Json("1200"), a, 1200, a, CloudVideoOffsetReconciliation::alreadyClear},
        {"other offset", Json(1300), a, 1200, a, CloudVideoOffsetReconciliation::superseded},
        {"other id", Json(1200), b, 1200, a, CloudVideoOffsetReconciliation::superseded},
    };
    for (const Case &c : cases) {
        SessionRecordingSummary session = sampleSession();
        session.videoAlignmentId = c.cloudAlignment;
        // Starts from the store's own document form, then swaps the offset at the JSON level,
        // because the typed session could not hold text or tell a missing field from zero.
        Json document = CloudSessionRecordingStore::sessionDocumentData(session, m_time.nowUtc(), std::nullopt);
        document.erase("videoTelemetryOffsetMs");
        if (c.offset)
            document["videoTelemetryOffsetMs"] = *c.offset;
        write(sessionPath(), document);
        const auto described = SessionRecordingCodec::decodeSession(document);
        // The row is made from what the document decodes to, so its hash matches the planted
        // offset; if the document does not decode, the session is used instead.
        write(indexPath(), CloudSessionRecordingStore::sessionIndexData(described.value_or(session), m_time.nowUtc()));
        const Json rowBefore = *read(indexPath());
        // Moves the clock so that any write would show as a later update time.
        m_time.advance(1000);
        const auto outcome = runTask(m_store->reconcileClearedVideoOffset(
            c.expectedOffset, c.expectedAlignment, QStringLiteral("session-1"), m_time.nowUtc(), kUser));
        EXPECT_EQ(outcome, c.outcome) << c.name;
        const Json after = *read(sessionPath());
        if (c.outcome == CloudVideoOffsetReconciliation::cleared) {
            // The offset becomes zero but the alignment id stays. The row's hash moves with the
            // document, so a reader comparing hashes sees the change.
            EXPECT_EQ(after["videoTelemetryOffsetMs"], 0) << c.name;
            EXPECT_EQ(jsonString(after, "videoAlignmentId"), c.cloudAlignment) << c.name;
            EXPECT_EQ(cloudTimestampFromJson(after["updatedAt"]), CloudTimestamp::fromMs(m_time.nowUtcMs()));
            EXPECT_NE((*read(indexPath()))["summaryHash"], rowBefore["summaryHash"]) << c.name;
        } else {
            // Compared as whole documents: the other outcomes may not touch even the update time.
            EXPECT_EQ(after, document) << c.name;
            EXPECT_EQ(*read(indexPath()), rowBefore) << c.name;
        }
    }
    // With no document there is nothing to compare, and the call reports that instead of creating
    // one.
    EXPECT_EQ(runTask(m_store->reconcileClearedVideoOffset(1, std::nullopt, QStringLiteral("gone"), m_time.nowUtc(), kUser)),
        CloudVideoOffsetReconciliation::missing);
}

} // namespace
} // namespace quintrel
