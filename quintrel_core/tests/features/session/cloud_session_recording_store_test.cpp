/*
 * Checks how session recordings reach the cloud and come back, from the exact bytes that are
 * hashed up to whole saves. The first tests pin canonical JSON, the summary digest taken over it,
 * and the date and scope keys of index rows. The fixture then runs the store on embedded document
 * and object backends in a temporary directory, with a fake clock, so a save time is known
 * exactly. Its tests either save through the store and read the raw documents back, or plant raw
 * documents first and watch how a save merges with them, refuses them or lists them.
 */
#include "quintrel_core/features/session/data/cloud_session_recording_store.h"

#include "quintrel_core/features/session/data/cloud_session_summary_hash.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session/data/telemetry_object_decoding.h"
#include "quintrel_core/features/session/domain/session_recording_cloud_refresh.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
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

const QString kUser = QStringLiteral("user-a");

// Compresses in one call: the output buffer is sized from deflateBound before any input is given,
// so a single deflate with Z_FINISH can take everything. Only afterwards is the array cut to
// total_out, since until then its tail is uninitialized.
QByteArray gzipOf(const QByteArray &bytes)
{
    z_stream zs {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // zlib wrapper.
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

// The capture clock stays unset here, which lets a test see whether a save takes it from the
// stored document.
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
    // Numbers keep their kind: a double with a whole value keeps its ".0" (12.0) while an integer
    // has none (-7). Exponents follow fixed thresholds, so 1e21 becomes 1e+21 and 1e-6 is spelled
    // out as 0.000001, but 1.5e-7 stays in exponent form. In strings, only quotes, backslashes and
    // control characters below U+0020 are escaped; a slash, U+007F and non-ASCII text are written
    // as they are.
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

// Guards the hash at two levels, the canonical text first and its digest second, so a failure
// shows whether the codec's fields or the hashing moved. Adding, renaming or dropping a codec
// field changes the text and with it the hash of a session whose content is otherwise the same.
TEST(CloudSessionSummaryHash, HashesTheCanonicalFormOfTheCodecFields)
{
    SessionRecordingSummary session = sampleSession();
    // A double and an integer are set on purpose: they must appear as 90.0 and -250. Most unset
    // fields are written as null, yet an unset videoAlignmentId has no key in the text at all, and
    // the hash depends on that difference too.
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
    EXPECT_EQ(canonicalCloudJson(SessionRecordingCodec::encodeSession(session)).toStdString(), std::string(canonical));
    // The digest of that text, computed outside this code base.
    EXPECT_EQ(cloudSessionSummaryHash(session), QStringLiteral("780590a587b192b1910974f1ddfa9fe4de3ffcd6e716ed663dda188ab6558776"));

    // The save time is part of the hashed fields, so two otherwise equal summaries with different
    // save times have different hashes.
    SessionRecordingSummary later = session;
    later.firebaseSavedAt = QDateTime(QDate(2024, 5, 2), QTime(8, 0), Qt::UTC);
    EXPECT_NE(cloudSessionSummaryHash(later), cloudSessionSummaryHash(session));
}

// Ties the canonical text to its digest without the session codec. The second document becomes
// {"x":"é","y":12.0,"z":0.5}: keys sorted, the escape decoded to its two UTF-8 bytes, and 12.0 not
// shortened to 12.
TEST(CloudSessionSummaryHash, GivesFixedDigestsForSmallDocuments)
{
    // Digests computed outside this code base from the canonical texts shown.
    EXPECT_EQ(sha256Hex(canonicalCloudJson(Json::parse(R"({"b":1,"a":[{"d":2.0,"c":"x"}]})"))),
        QStringLiteral("bdf5ffc08febb379ee8e4c6cfe3b4bc3d03234676fa75175ced26f7adb91d334"));
    EXPECT_EQ(sha256Hex(canonicalCloudJson(Json::parse(R"({"z":0.5,"y":12.0,"x":"\u00e9"})"))),
        QStringLiteral("d1cf5663b8df376ee7fc7edf103eb8f7cc09f26fb191b2d33a9f1c1074f8f818"));
}

TEST(SessionRecordingCloudRefresh, BuildsDateAndScopeKeys)
{
    // A scope key joins date, track and layout with "|", and a missing layout becomes "*". The
    // extra parentheses are needed because the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the commas inside them.
    EXPECT_EQ((SessionRecordingCloudRefreshScope {QStringLiteral("2024-05-01"), QStringLiteral("Spa Francorchamps"), std::nullopt}.key()),
        QStringLiteral("2024-05-01|Spa%20Francorchamps|*"));
    EXPECT_EQ(cloudUriComponent(QStringLiteral("a/b é-_.!~*'()")), QStringLiteral("a%2Fb%20%C3%A9-_.!~*'()"));
    // The zone makes the local case telling: 23:30 on 5 March in Los Angeles is 07:30 UTC on 6
    // March, so converting to UTC before taking the date would give 2024-03-06. The year 987 below
    // shows that month and day are padded to two digits but the year is not padded.
    const testing::ScopedTimeZone zone("America/Los_Angeles");
    // A wall-clock start keeps its own date; a UTC start its UTC date.
    EXPECT_EQ(sessionRecordingCloudDateKey(QDateTime(QDate(2024, 3, 5), QTime(23, 30), Qt::LocalTime)),
        QStringLiteral("2024-03-05"));
    EXPECT_EQ(sessionRecordingCloudDateKey(QDateTime(QDate(2024, 3, 5), QTime(23, 30), Qt::UTC)), QStringLiteral("2024-03-05"));
    EXPECT_EQ(sessionRecordingCloudDateKey(QDateTime(QDate(987, 1, 9), QTime(1, 0), Qt::UTC)), QStringLiteral("987-01-09"));
}

// ---- the store over the embedded backend ---------------------------------------------------------

class CloudSessionRecordingStoreTest : public ::testing::Test {
protected:
    // Both backends share one directory, one set of rules and one clock. The caller is supplied by
    // lambdas that read m_caller when they are invoked, so the fixture must outlive them.
    CloudSessionRecordingStoreTest()
    {
        m_documentStore = LocalCloudDocumentStore::open(m_dir.filePath("documents.sqlite"), m_rules, m_time);
        m_documents = m_documentStore->documentsFor([this] { return m_caller; });
        m_objects = std::make_shared<LocalCloudObjectStore>(m_dir.filePath("objects"), m_rules, m_time);
        m_storage = localCloudObjectStorage(m_objects, [this] { return m_caller; });
        m_store = std::make_unique<CloudSessionRecordingStore>(
            *m_documents, *m_storage, m_time, std::nullopt, std::nullopt, m_dir.filePath("downloads"));
    }

    // Gives nullopt when there is no document at the path, which the refusal test uses to show
    // that no index row was written. The other tests dereference the result directly, because the
    // document was written just before.
    std::optional<Json> read(const QString &path)
    {
        return runTask(m_documents->get(DocumentRef::at(path), CloudSource::Server)).data;
    }
    // Goes around the recording store, so a test can plant a document with fields or versions that
    // the store would not write itself. It touches only the given path; no index row is made for a
    // planted session.
    void write(const QString &path, Json data) { runTask(m_documents->set(DocumentRef::at(path), std::move(data))); }
    // The default id is the one sampleSession() carries, so a plain call finds the document that
    // save(sampleSession()) writes. The same holds for indexPath().
    QString sessionPath(const QString &id = QStringLiteral("session-1")) const
    {
        return QStringLiteral("users/") + kUser + QStringLiteral("/sessions/") + id;
    }
    QString indexPath(const QString &id = QStringLiteral("session-1")) const
    {
        return QStringLiteral("users/") + kUser + QStringLiteral("/sessionIndex/") + id;
    }
    // The pending flag says that the local video alignment is still owed to the cloud. An empty
    // stillValid counts as "still owed", so the flag alone decides when no predicate is given. The
    // save time comes from the fake clock, so two saves without an advance between them carry the
    // same time.
    SessionCloudSaveResult save(const SessionRecordingSummary &session, bool pending = false,
        std::function<bool()> stillValid = {})
    {
        return runTask(m_store->saveSession(pending, session, m_time.nowUtc(), kUser, std::move(stillValid)));
    }
    SessionTelemetryStreamSummary upload(const QString &sessionId, const QByteArray &csv,
        SessionTelemetryStreamSummary stream = gpsStream())
    {
        SessionTelemetryUpload prepared {stream, csv.size(), sha256Hex(csv), gzipOf(csv)};
        return runTask(m_store->saveTelemetryStream(sessionId, prepared, m_time.nowUtc(), kUser));
    }

    // Declaration order matters: members are destroyed in reverse, so the recording store goes
    // before the document and storage objects it was built on, those go before the backends, and
    // the directory is removed last, after the database in it has been released.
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
    // The returned hash must be that of the returned summary, with its saved state and save time
    // already filled in, not that of the summary passed to save().
    EXPECT_EQ(*result.summaryHash, cloudSessionSummaryHash(result.summary));

    // The stored document is the encoded summary plus schemaVersion and updatedAt, which are not
    // codec fields. Decoding has to ignore both and still give exactly the summary that save()
    // returned.
    const Json document = *read(sessionPath());
    EXPECT_EQ(document["schemaVersion"], 1);
    EXPECT_EQ(cloudTimestampFromJson(document["updatedAt"]), CloudTimestamp::fromMs(m_time.nowUtcMs()));
    EXPECT_EQ(SessionRecordingCodec::decodeSession(document), result.summary);

    const Json row = *read(indexPath());
    // Mainly a template for the row's keys: a missing or an extra key fails the comparison below.
    // Its null updatedAt and summaryHash are not compared, since the real ones depend on the save;
    // the hash is checked on its own against the result.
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

    // Closes the loop through the store's own readers: the reference must carry the hash that the
    // save returned, so that comparing hashes tells whether a session has changed.
    const auto reference = runTask(m_store->loadSessionReference(QStringLiteral("session-1"), kUser, true));
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->summaryHash, result.summaryHash);
    EXPECT_FALSE(reference->deleted);
    EXPECT_EQ(runTask(m_store->loadSession(QStringLiteral("session-1"), kUser)), result.summary);

    // Each save carries its own time, so the hash moves.
    m_time.advance(1000);
    EXPECT_NE(save(sampleSession()).summaryHash, result.summaryHash);
}

// Shows the three ways a save treats stored data. Fields the codec does not know are kept, at the
// top level and inside a stream; known fields that the local summary lacks are removed; and a
// missing local capture clock is filled from the stored stream.
TEST_F(CloudSessionRecordingStoreTest, KeepsFieldsOfNewerInstallsAndHealsCaptureClocks)
{
    SessionRecordingSummary session = sampleSession();
    session.telemetryStreams = {gpsStream()};
    Json stored = SessionRecordingCodec::encodeSession(session);
    // The codec does not write a schema version, so a planted document has to be given one by
    // hand.
    stored["schemaVersion"] = 1;
    stored["futureField"] = Json {{"nested", 3}};
    stored["videoAlignmentId"] = "stale-alignment";
    stored["telemetryStreams"][0]["captureClock"] = "device";
    stored["telemetryStreams"][0]["vendorNote"] = "keep me";
    // This stream has no counterpart in the local summary. The local list decides which streams
    // remain, so it must be gone after the save, while the gps stream keeps its vendorNote.
    stored["telemetryStreams"].push_back(Json {{"streamId", "obd"}, {"deviceType", "obd"}, {"format", "csv"}});
    write(sessionPath(), stored);

    // Pending alignment that stands: the local (absent) alignment is written.
    const SessionCloudSaveResult result = save(session, true);
    ASSERT_EQ(result.summary.telemetryStreams.size(), 1);
    EXPECT_EQ(result.summary.telemetryStreams[0].captureClock, SessionCaptureClock::device);
    const Json document = *read(sessionPath());
    EXPECT_EQ(document["futureField"], (Json {{"nested", 3}}));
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

// The alignment is chosen as a whole, never mixed field by field. The local summary has no footage
// id, so when it wins, the stored "cloud-footage" must disappear too; when the cloud wins, the
// offset is 900 and not 1200.
TEST_F(CloudSessionRecordingStoreTest, TheCloudAlignmentWinsUnlessALocalOneIsStillOwed)
{
    SessionRecordingSummary cloud = sampleSession();
    cloud.videoTelemetryOffsetMs = 900;
    cloud.videoAlignmentId = QStringLiteral("cloud-alignment");
    cloud.videoAlignmentFootageId = QStringLiteral("cloud-footage");
    SessionRecordingSummary local = sampleSession();
    local.videoTelemetryOffsetMs = 1200;
    local.videoAlignmentId = QStringLiteral("local-alignment");

    struct Case {
        bool pending;
        std::optional<bool> stillValid;
        bool localWins;
    };
    // The local alignment wins only if it is pending and not withdrawn by the predicate. In the
    // third case pending is true but the predicate answers false, so the cloud's values stand just
    // as they do when nothing is pending.
    for (const Case c : {Case {true, std::nullopt, true}, Case {true, true, true}, Case {true, false, false},
             Case {false, std::nullopt, false}}) {
        // The cloud document is planted afresh in each round, because a round won by the local
        // side leaves its own alignment in the store and would spoil the next one.
        Json cloudDocument = SessionRecordingCodec::encodeSession(cloud);
        cloudDocument["schemaVersion"] = 1;
        write(sessionPath(), cloudDocument);
        std::function<bool()> predicate;
        if (c.stillValid)
            predicate = [v = *c.stillValid] { return v; };
        const SessionCloudSaveResult result = save(local, c.pending, predicate);
        const auto stored = SessionRecordingCodec::decodeSession(*read(sessionPath()));
        const SessionRecordingSummary &expected = c.localWins ? local : cloud;
        // The returned summary and the stored document must agree, or the caller would go on with
        // an alignment that the cloud does not hold.
        for (const auto &summary : {result.summary, *stored}) {
            EXPECT_EQ(summary.videoTelemetryOffsetMs, expected.videoTelemetryOffsetMs) << c.pending;
            EXPECT_EQ(summary.videoAlignmentId, expected.videoAlignmentId);
            EXPECT_EQ(summary.videoAlignmentFootageId, expected.videoAlignmentFootageId);
        }
    }
}

// A save writes schemaVersion 1, so a stored 2 must stop it. The refusal leaves nothing half done:
// the document is unchanged and no index row appears.
TEST_F(CloudSessionRecordingStoreTest, RefusesToOverwriteANewerDocument)
{
    Json newer = SessionRecordingCodec::encodeSession(sampleSession());
    newer["schemaVersion"] = 2;
    write(sessionPath(), newer);
    EXPECT_THROW(save(sampleSession()), CloudDocumentSchemaNewerException);
    EXPECT_EQ(*read(sessionPath()), newer);
    EXPECT_FALSE(read(indexPath()));

    // A newer stream element is refused the same way.
    SessionRecordingSummary session = sampleSession();
    session.telemetryStreams = {gpsStream()};
    Json element = SessionRecordingCodec::encodeSession(session);
    element["schemaVersion"] = 1;
    // The document's own version is an acceptable 1 here, so the exception can come only from the
    // element's version.
    element["telemetryStreams"][0]["schemaVersion"] = 5;
    write(sessionPath(), element);
    EXPECT_THROW(save(session), CloudDocumentSchemaNewerException);
}

// Four rows are stored and two come back. A row without an id or without an update time is skipped
// and does not fail the listing, whereas a bad hash or deleted flag only falls back to its
// default.
TEST_F(CloudSessionRecordingStoreTest, ListsOnlyDecodableIndexRows)
{
    save(sampleSession());
    const QString base = QStringLiteral("users/") + kUser + QStringLiteral("/sessionIndex/");
    // The update time is ISO text here instead of the cloud timestamp form, and it must still be
    // read as the same instant in UTC.
    write(base + "iso", Json {{"id", "iso"}, {"updatedAt", "2024-05-01T10:00:00Z"}, {"summaryHash", 7}, {"deleted", 1}});
    write(base + "no-time", Json {{"id", "no-time"}});
    write(base + "no-id", Json {{"updatedAt", toJson(CloudTimestamp {5})}});
    const auto references = runTask(m_store->loadSessionReferences(kUser, true));
    ASSERT_EQ(references.size(), 2);
    // Looking rows up by id keeps the test independent of the order in which they are listed.
    QHash<QString, CloudSessionReference> byId;
    for (const auto &reference : references)
        byId.insert(reference.id, reference);
    ASSERT_TRUE(byId.contains(QStringLiteral("iso")));
    EXPECT_EQ(byId[QStringLiteral("iso")].updatedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    EXPECT_FALSE(byId[QStringLiteral("iso")].summaryHash); // not text
    EXPECT_FALSE(byId[QStringLiteral("iso")].deleted);     // not exactly true
    EXPECT_TRUE(byId.contains(QStringLiteral("session-1")));
}

} // namespace
} // namespace quintrel
