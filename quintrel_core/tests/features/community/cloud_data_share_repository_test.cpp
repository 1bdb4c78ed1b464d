/*
 * Plays out telemetry sharing between an owner, her friend and a stranger, from upload through
 * grant to reading and computing. Streams are stored by upload(), listed in a session by drive(),
 * opened with setSharing, and read back through the friend's repository or the playback source it
 * hands out. Results are compared with the original bytes, or with what the owner's file
 * repository computes from the same bytes, both reduced to plain values by seenIn. The last tests
 * send long, altered and oversized streams along the same path and expect exact failure texts.
 */
#include "quintrel_core/features/community/data/cloud_data_share_repository.h"
#include "quintrel_core/features/community/data/shared_session_playback_data_source.h"

#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"
#include "quintrel_core/features/session_sync/data/decoded_telemetry_output.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/tests/features/community/community_fixture.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

namespace quintrel {
namespace {

using testing::failureOf;

// Compresses the whole input with one deflate call, unlike encodedForUpload, which takes the
// sync's own encoder. Adding 16 to the window bits makes zlib write a gzip header and trailer
// instead of its own wrapper.
QByteArray gzipped(const QByteArray &bytes)
{
    z_stream zs {};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case output size for the settings just initialised, so it has
    // to follow deflateInit2. With that much room, a single Z_FINISH call can complete the stream.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(bytes.size()))) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the buffer from the worst-case size down to the bytes really written; the rest is
    // uninitialised.
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// The bytes as Alice's sync encodes them for upload.
QByteArray encodedForUpload(const QByteArray &bytes)
{
    // The encoder takes a file path, so the bytes pass through a temporary directory that is
    // removed on return, after the compressed result has been taken.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("stream.csv")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes what QFile still buffers; without it the encoder could read a shortened
    // file.
    file.close();
    return encodeTelemetryFile(file.fileName()).compressed;
}

// Alice drives and shares; Bob is her friend; Carol is not.
class CloudDataShareRepositoryTest : public ::testing::Test {
protected:
    CloudDataShareRepositoryTest()
    {
        // Alice and Bob get an accepted friendship and Carol gets none. That is why the same grant
        // opens Alice's data to Bob but not to Carol.
        m_world.seed(QStringLiteral("friendships/alice__bob"), {{"members", {"alice", "bob"}}, {"requestedBy", "alice"}, {"status", "accepted"}});
    }
    CloudDataShareRepository &shares(const QString &uid)
    {
        // Each member keeps one repository for the whole test, so the cached list of inbound
        // sharers survives from call to call.
        auto &slot = m_repos[uid];
        if (!slot) {
            auto &member = m_world.member(uid);
            slot = std::make_unique<CloudDataShareRepository>(*member.documents, member.auth, *member.sessions, m_world.time);
        }
        return *slot;
    }
    // One of Alice's streams, uploaded as her sync does; compressed defaults to the bytes as her
    // sync encodes them.
    SessionTelemetryStreamSummary upload(const QString &sessionId, const char *streamId, const QByteArray &bytes,
        std::optional<QByteArray> compressed = std::nullopt)
    {
        SessionTelemetryStreamSummary stream;
        stream.streamId = QString::fromUtf8(streamId);
        stream.deviceType = stream.streamId;
        stream.format = QStringLiteral("csv");
        // For session "late" and stream "gps" this gives sessions/late/gps.csv, the same layout
        // the tests use when they write a local library.
        stream.localPath = QStringLiteral("sessions/") + sessionId + u'/' + stream.streamId + QStringLiteral(".csv");
        // Size and digest are taken from the plain bytes even when other compressed bytes are
        // passed in. An override therefore stores content that contradicts its own digest, which
        // is how the altered and oversized streams are made.
        SessionTelemetryUpload upload {stream, bytes.size(),
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
            compressed ? *compressed : encodedForUpload(bytes)};
        // Tests put the summary returned here, not the one built above, into sessions and hand it
        // to the readers.
        return testing::runTask(m_world.member(QStringLiteral("alice")).sessions->saveTelemetryStream(
            sessionId, upload, m_world.time.nowUtc(), QStringLiteral("alice")));
    }
    // One uploaded session of Alice's with its GPS telemetry.
    SessionRecordingSummary drive(const QString &id, qint64 startMs, QList<SessionTelemetryStreamSummary> more = {})
    {
        SessionRecordingSummary session = testing::sampleSession();
        session.id = id;
        session.startedAt = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
        // The upload runs before the session is saved, because the session lists the summary the
        // upload returns. GPS comes first, so telemetryStreams.value(0) is the GPS stream in the
        // tests built on drive().
        session.telemetryStreams = QList<SessionTelemetryStreamSummary> {upload(id, "gps", m_csv)} + more;
        session.gpsDataPath = QStringLiteral("sessions/") + id + QStringLiteral("/gps.csv");
        testing::runTask(m_world.member(QStringLiteral("alice")).sessions->saveSession(false, session, m_world.time.nowUtc(), QStringLiteral("alice")));
        return session;
    }

    testing::CommunityStore m_world;
    std::map<QString, std::unique_ptr<CloudDataShareRepository>> m_repos;
    // Three rows 100 ms apart, with timestampUs equal to elapsedMs times 1000. The three
    // acceleration columns are left empty.
    QByteArray m_csv = "elapsedMs,timestampUs,latitude,longitude,altitudeM,speedKph,headingDeg,horizontalAccuracyM,"
                       "accelX,accelY,accelZ,freshPositionFix\n"
                       "100,100000,1.0,2.0,5.0,50.0,90.0,3.0,,,,true\n"
                       "200,200000,1.0001,2.0001,5.0,51.0,90.0,3.0,,,,true\n"
                       "300,300000,1.0002,2.0002,5.0,52.0,90.0,3.0,,,,true\n";
};

TEST_F(CloudDataShareRepositoryTest, AGrantOpensTheOwnersSessionsAndTelemetryToAFriendOnly)
{
    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob"), carol = QStringLiteral("carol");
    drive(QStringLiteral("early"), 1'700'000'000'000);
    // Starts 100 seconds after "early", so the list of shared sessions, newest first, must begin
    // with it.
    const auto late = drive(QStringLiteral("late"), 1'700'000'100'000);
    // Friendship alone opens nothing; Alice has not granted anything yet.
    EXPECT_EQ(failureOf(shares(bob).loadSharedSessions(alice)), cloud_code::permissionDenied());

    testing::runTask(shares(alice).setSharing(bob, true));
    // Carol's grant is written just like Bob's, so her refusals further down come from the missing
    // friendship and not from a missing grant.
    testing::runTask(shares(alice).setSharing(carol, true));
    // Kept so that createdAt can be compared after the grant is withdrawn.
    const auto grant = m_world.read(QStringLiteral("dataShares/alice__bob"));
    ASSERT_TRUE(grant && grant->contains("createdAt"));
    const auto sessions = testing::runTask(shares(bob).loadSharedSessions(alice));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id, QStringLiteral("late"));
    // The friend gets the decompressed stream, byte for byte what Alice uploaded.
    EXPECT_EQ(testing::runTask(shares(bob).loadSharedTelemetry(alice, late.telemetryStreams.value(0))), m_csv);
    EXPECT_EQ(testing::runTask(shares(bob).loadInboundSharerUids()), QStringList {alice});

    // A grant toward someone who is no friend opens nothing.
    EXPECT_EQ(failureOf(shares(carol).loadSharedSession(alice, QStringLiteral("late"))), cloud_code::permissionDenied());
    EXPECT_NE(failureOf(shares(carol).loadSharedTelemetry(alice, late.telemetryStreams.value(0))), QString());

    // Withdrawing keeps the grant document: active turns false and createdAt stays as first
    // written.
    testing::runTask(shares(alice).setSharing(bob, false));
    const auto revoked = m_world.read(QStringLiteral("dataShares/alice__bob"));
    EXPECT_EQ(revoked->value("active", true), false);
    EXPECT_EQ((*revoked)["createdAt"], (*grant)["createdAt"]);
    // Sessions and telemetry are refused at once, while the list of sharers may lag until its
    // cache expires.
    EXPECT_EQ(failureOf(shares(bob).loadSharedSessions(alice)), cloud_code::permissionDenied());
    EXPECT_NE(failureOf(shares(bob).loadSharedTelemetry(alice, late.telemetryStreams.value(0))), QString());
    // The cached answer stands for a minute.
    EXPECT_EQ(testing::runTask(shares(bob).loadInboundSharerUids()), QStringList {alice});
    // One millisecond beyond the lifetime forces a new lookup, which no longer finds an active
    // grant.
    m_world.time.advance(CloudDataShareRepository::kInboundCacheTtlMs + 1);
    EXPECT_TRUE(testing::runTask(shares(bob).loadInboundSharerUids()).isEmpty());
}

TEST_F(CloudDataShareRepositoryTest, TheGrantMapFollowsTheOwnersWrites)
{
    std::vector<QMap<QString, bool>> maps;
    // The subscription is held in a local so that watching lasts through the writes below. The
    // callback captures maps by reference, so maps is declared first and outlives it.
    Subscription watching = shares(QStringLiteral("alice")).watchOutgoingShares([&](const QMap<QString, bool> &m) { maps.push_back(m); }, {});
    // The first map arrives before anything is written. Waiting for it here ties the second one to
    // the setSharing call.
    ASSERT_TRUE(testing::waitUntil([&] { return maps.size() == 1; }));
    testing::runTask(shares(QStringLiteral("alice")).setSharing(QStringLiteral("bob"), false));
    ASSERT_TRUE(testing::waitUntil([&] { return maps.size() == 2; }));
    // Switching sharing off for a friend who never had a grant still yields an entry, set to
    // false, instead of leaving Bob out.
    EXPECT_EQ(maps.back(), (QMap<QString, bool> {{QStringLiteral("bob"), false}}));

    m_world.member(QStringLiteral("carol")).auth.publish(std::nullopt);
    EXPECT_EQ(failureOf(shares(QStringLiteral("carol")).setSharing(QStringLiteral("bob"), true)), QStringLiteral("CommunityNotSignedInException"));
}

// Makes a summary without uploading anything. With a storage path it points at an object the test
// never stored; with nullopt it describes a stream that stayed on the owner's computer.
SessionTelemetryStreamSummary listedStream(const char *id, std::optional<QString> storagePath)
{
    SessionTelemetryStreamSummary stream;
    stream.streamId = QString::fromUtf8(id);
    stream.deviceType = QString::fromUtf8(id);
    stream.format = QStringLiteral("csv");
    stream.storagePath = std::move(storagePath);
    return stream;
}

// What a computation sees of a session, as plain values that two sources can be compared by.
struct SeenStreams {
    std::vector<std::pair<qint64, double>> gps; // elapsed ms, speed
    std::vector<std::pair<qint64, qint64>> vehicle; // elapsed ms, rpm
    int heartRate = 0;
    int canBusChannels = 0;
    bool operator==(const SeenStreams &) const = default;
};

// Reduces loaded streams to values that compare with ==. A missing speed or rpm becomes -1, which
// keeps it apart from a real 0. Heart rate and CAN bus are compared by count alone.
SeenStreams seenIn(const LoadedSessionStreams &streams)
{
    SeenStreams seen;
    for (const auto &row : streams.gpsSamples)
        seen.gps.emplace_back(row.elapsedMs(), row.speedKph().value_or(-1));
    for (const auto &row : streams.obdSamples)
        seen.vehicle.emplace_back(row.elapsedMs(), row.rpm().value_or(-1));
    seen.heartRate = int(streams.heartRateSamples.size());
    seen.canBusChannels = int(streams.canBusChannels.channelNames.size());
    return seen;
}

TEST_F(CloudDataShareRepositoryTest, AFriendComputesOverTheSharedTelemetryWithTheOwnersOwnSamples)
{
    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob");
    // Each row has four filled columns, and the 28 commas add 28 empty ones, 32 in all. Elapsed
    // times are 100, 150 and 200 ms, so just two of them coincide with GPS rows.
    const QByteArray obd = QByteArray(kObdCsvHeader) + "\n100,100000,50,3000" + QByteArray(28, ',') + "\n150,150000,51,3100" + QByteArray(28, ',') + "\n200,200000,52,3250" + QByteArray(28, ',') + "\n";
    // Motion was uploaded in name only; the heart-rate stream never left Alice's computer.
    const auto session = drive(QStringLiteral("s"), 1'700'000'000'000,
        {upload(QStringLiteral("s"), "obd", obd),
            listedStream("motion", QStringLiteral("users/alice/sessions/s/telemetry/motion.csv.gz")),
            listedStream("heart_rate", std::nullopt)});

    // Alice's own library reads the same bytes from her session folder.
    QTemporaryDir library;
    QDir(library.path()).mkpath(QStringLiteral("sessions/s"));
    // The file is flushed and closed when the QFile goes out of scope at the end of the lambda.
    // ASSERT_TRUE needs a function returning void and, on failure, leaves this lambda but not the
    // test.
    const auto writeFile = [&](const char *name, const QByteArray &bytes) {
        QFile file(library.filePath(QStringLiteral("sessions/s/") + QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    writeFile("gps.csv", m_csv);
    writeFile("obd.csv", obd);
    SessionRecordingSummary local = session;
    // drive() sets the GPS path alone, so the owner's copy needs the vehicle path as well. The
    // session already saved for Bob is not changed by this.
    local.obdDataPath = QStringLiteral("sessions/s/obd.csv");
    FileSessionRecordingRepository own(library.path());
    std::function<SeenStreams(const LoadedSessionStreams &)> seeing = seenIn;
    const SeenStreams owners = testing::runTask(computeOverLoadedSession(own, local, seeing));
    // Guards the comparison below, which would also hold if both sides had loaded nothing.
    ASSERT_EQ(owners.gps.size(), 3u);
    ASSERT_EQ(owners.vehicle.size(), 3u);

    testing::runTask(shares(alice).setSharing(bob, true));
    const auto opened = testing::runTask(shares(bob).loadSharedSession(alice, QStringLiteral("s")));
    ASSERT_TRUE(opened);
    const auto source = shares(bob).playbackDataSourceFor(alice);
    LoadedSessionOptions noCanBus;
    // Leaves CAN bus out of Bob's computation. The owner's folder holds only GPS and vehicle
    // files, so both sides should count zero channels.
    noCanBus.includeCanBus = false;
    // The motion stream is listed but its object is absent, and heart rate has no storage path;
    // neither may make the computation fail or differ from the owner's.
    EXPECT_EQ(testing::runTask(computeOverLoadedSession(*source, *opened, seeing, noCanBus)), owners);
    const auto gps = testing::runTask(source->loadGpsSamples(*opened));
    EXPECT_EQ(gps.size(), 3);
    EXPECT_EQ(testing::runTask(source->loadObdSamples(*opened)).size(), 3);
    // A stream that was never uploaded loads as an empty list, not as a failure. The same goes for
    // CAN bus data, which the session does not list.
    EXPECT_EQ(testing::runTask(source->loadHeartRateSamples(*opened)).size(), 0);
    EXPECT_TRUE(testing::runTask(source->loadCanBusChannels(*opened)).isEmpty());

    // After the grant is revoked the friend is refused, and so is anyone else always.
    testing::runTask(shares(alice).setSharing(bob, false));
    // This source was created, and had already loaded these very rows, while the grant stood.
    // Being refused now shows that earlier access does not carry over. Telemetry is refused with
    // unauthorized, where session documents gave permissionDenied.
    EXPECT_EQ(failureOf(source->loadGpsSamples(*opened)), cloud_code::unauthorized());
    // Carol is handed the session Bob opened, so her refusal comes from reading the telemetry
    // itself and not from looking up the session.
    const auto stranger = shares(QStringLiteral("carol")).playbackDataSourceFor(alice);
    EXPECT_EQ(failureOf(computeOverLoadedSession(*stranger, *opened, seeing)), cloud_code::unauthorized());
}

// GPS and vehicle files of a few MB, long enough to decode in parts while they download.
std::pair<QByteArray, QByteArray> longStreams()
{
    std::string gps = std::string(kGpsCsvHeader) + "\n";
    std::string obd = std::string(kObdCsvHeader) + "\n";
    // Runs until the GPS text reaches 3 MiB. The vehicle text gets one row per GPS row, so its
    // size follows from its own line length.
    for (int i = 0; gps.size() < 3 * 1024 * 1024; ++i) {
        GpsSampleRecord r;
        r.elapsedMs = i * 40;
        r.timestamp = SampleInstant {1'700'000'000'000'000 + i * 40'000, true};
        r.latitude = 47.1 + i * 1e-7;
        r.longitude = 8.25;
        // Speed climbs in steps of 0.5 and wraps every 300 rows: row 299 has 149.5 and row 300 is
        // back at 0. Changing values let the comparison notice a lost or shifted row.
        r.speedKph = (i % 300) * 0.5;
        std::string line;
        appendGpsSampleLine(line, SessionGpsSample(r));
        gps += line + "\n";
        TelemetrySampleRecord v;
        v.elapsedMs = i * 40;
        v.timestamp = SampleInstant {1'700'000'000'000'000 + i * 40'000, true};
        // Cycles from 800 to 7799 rpm, with a period different from that of the speed.
        v.rpm = 800 + i % 7000;
        // The line helpers append, so without clearing, the vehicle row would start with the GPS
        // row.
        line.clear();
        appendObdSampleLine(line, SessionTelemetrySample(v));
        obd += line + "\n";
    }
    return {QByteArray::fromStdString(gps), QByteArray::fromStdString(obd)};
}

// Long streams, decoded while they download, give the rows of the owner's own files; a stream
// whose stored bytes are not the ones its digest was taken of is still refused whole.
TEST_F(CloudDataShareRepositoryTest, LongStreamsDecodeAsTheyDownloadAndMustStillMatchTheirDigests)
{
    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob");
    const auto [gps, obd] = longStreams();
    SessionRecordingSummary session = testing::sampleSession();
    session.id = QStringLiteral("long");
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    // GPS is at index 0 and vehicle data at index 1; the altered sessions further down rely on
    // that order.
    session.telemetryStreams = {upload(session.id, "gps", gps), upload(session.id, "obd", obd)};
    session.gpsDataPath = QStringLiteral("sessions/long/gps.csv");
    session.obdDataPath = QStringLiteral("sessions/long/obd.csv");
    testing::runTask(m_world.member(alice).sessions->saveSession(false, session, m_world.time.nowUtc(), alice));

    QTemporaryDir library;
    QDir(library.path()).mkpath(QStringLiteral("sessions/long"));
    for (const auto &[name, bytes] : {std::pair {"gps.csv", gps}, std::pair {"obd.csv", obd}}) {
        // Scoped to the loop body, so each file is flushed and closed before the owner's
        // repository reads it.
        QFile file(library.filePath(QStringLiteral("sessions/long/") + QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    FileSessionRecordingRepository own(library.path());
    std::function<SeenStreams(const LoadedSessionStreams &)> seeing = seenIn;
    const SeenStreams owners = testing::runTask(computeOverLoadedSession(own, session, seeing));
    // Makes sure the streams really are long; a handful of rows would not exercise decoding in
    // parts.
    ASSERT_GT(owners.gps.size(), 10'000u);

    testing::runTask(shares(alice).setSharing(bob, true));
    const auto opened = testing::runTask(shares(bob).loadSharedSession(alice, session.id));
    ASSERT_TRUE(opened);
    const auto source = shares(bob).playbackDataSourceFor(alice);
    // Compares every GPS and vehicle row by time and value; the two loaders after it check the row
    // counts alone.
    EXPECT_EQ(testing::runTask(computeOverLoadedSession(*source, *opened, seeing)), owners);
    EXPECT_EQ(testing::runTask(source->loadGpsSamples(*opened)).size(), qsizetype(owners.gps.size()));
    EXPECT_EQ(testing::runTask(source->loadObdSamples(*opened)).size(), qsizetype(owners.vehicle.size()));

    // One digit changed in the stored GPS rows, the digest still that of the owner's file: as
    // the sync encodes it (its rows conditioned while the digest is checked) and in one go.
    QByteArray altered = gps;
    // Writes '1' over the middle byte, or '2' if it is a '1' already, so the copy is sure to
    // differ while its length stays the same. Writing detaches the copy, so gps keeps the original
    // bytes.
    altered[altered.size() / 2] = altered[altered.size() / 2] == '1' ? '2' : '1';
    for (const QByteArray &stored : {encodedForUpload(altered), gzipped(altered)}) {
        SessionRecordingSummary tampered = *opened;
        // The digest comes from the original gps while the stored bytes come from the altered
        // copy. The vehicle stream stays as it was, so the failure can be pinned on GPS.
        tampered.telemetryStreams = {upload(session.id, "gps", gps, stored), opened->telemetryStreams.value(1)};
        // By the time the digest can be checked, rows may already have been decoded. Both ways of
        // reading must still fail instead of handing those rows over.
        EXPECT_EQ(failureOf(computeOverLoadedSession(*source, tampered, seeing)), QStringLiteral("Telemetry stream gps checksum did not match."));
        EXPECT_EQ(failureOf(source->loadGpsSamples(tampered)), QStringLiteral("Telemetry stream gps checksum did not match."));
    }
}

// A gzip object that inflates to more bytes than any telemetry stream may hold.
QByteArray gzipBomb(qint64 inflatedBytes)
{
    z_stream zs {};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // Filled with the character '0', not with zero bytes. A 1 MiB run of one character shrinks to
    // very little, which keeps the stored object small.
    const QByteArray zeros(1 << 20, '0');
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    // Feeds at most 1 MiB per pass, so a huge inflated size needs little memory. For 2.5 MiB the
    // passes are 1, 1 and 0.5 MiB, the last one ending the stream. A size of 0 skips the loop and
    // returns an empty array.
    for (qint64 left = inflatedBytes; left > 0 || zs.avail_in > 0;) {
        const bool last = left <= zeros.size();
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        zs.avail_in = uInt(std::min<qint64>(left, zeros.size()));
        left -= zs.avail_in;
        // A full output chunk means deflate may have more to write, so it is called again until
        // some room is left over. By then the input of this pass has been consumed.
        do {
            zs.next_out = reinterpret_cast<Bytef *>(chunk.data());
            zs.avail_out = uInt(chunk.size());
            // Z_FINISH on the last block makes deflate write the remaining data and the gzip
            // trailer.
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(chunk.constData(), chunk.size() - qsizetype(zs.avail_out));
        } while (zs.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&zs);
    return out;
}

TEST_F(CloudDataShareRepositoryTest, HostileSharedTelemetryFailsClearlyAndLeavesNothingBehind)
{
    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob");
    const auto session = drive(QStringLiteral("s"), 1'700'000'000'000);
    testing::runTask(shares(alice).setSharing(bob, true));
    const auto source = shares(bob).playbackDataSourceFor(alice);

    // Copies the session and swaps its whole stream list for the single one given. The result goes
    // straight to the source without being saved, as a summary that cannot be relied on.
    const auto withGps = [&](SessionTelemetryStreamSummary gps) {
        SessionRecordingSummary hostile = session;
        hostile.telemetryStreams = {std::move(gps)};
        return hostile;
    };
    // The bytes 0xff and 0xfe cannot occur in UTF-8. Size and digest match this content, so the
    // text check is what has to refuse it.
    SessionTelemetryStreamSummary notText = upload(QStringLiteral("not-text"), "gps", QByteArray("elapsedMs,timestampUs\n1,\xff\xfe\n"));
    SessionTelemetryStreamSummary tampered = session.telemetryStreams.value(0);
    // Has the length and alphabet of a SHA-256 hex digest, so it fails on comparison and not on
    // its form.
    tampered.checksumSha256 = QString(64, u'a');
    SessionTelemetryStreamSummary foreign = session.telemetryStreams.value(0);
    // The source was made for Alice's data, so a path under Carol's folder must be refused even
    // though the rest of the summary is genuine.
    foreign.storagePath = QStringLiteral("users/carol/sessions/s/telemetry/gps.csv.gz");
    // Inflates to 1 MiB more than the ceiling, while the size and digest given at upload are those
    // of the small m_csv. The limit therefore has to hold against the bytes that really come out.
    SessionTelemetryStreamSummary huge = upload(QStringLiteral("huge"), "gps", m_csv, gzipBomb(kDecodedTelemetryCeiling + (1 << 20)));
    struct Case {
        const char *name;
        SessionTelemetryStreamSummary gps;
        QString failure;
    };
    const Case cases[] = {
        {"not UTF-8", notText, QStringLiteral("Shared gps stream is not UTF-8 text.")},
        {"wrong checksum", tampered, QStringLiteral("Telemetry stream gps checksum did not match.")},
        {"another member's path", foreign, QStringLiteral("Telemetry stream gps is outside the active user path.")},
        {"too large", huge, QStringLiteral("Telemetry stream gps does not fit the download ceiling of 268435456 bytes.")},
    };
    std::function<int(const LoadedSessionStreams &)> count = [](const LoadedSessionStreams &s) { return int(s.gpsSamples.size()); };
    for (const Case &c : cases) {
        // Every case goes through the single loader and through the full computation, and both
        // must report the same text. Converting to std::string makes a mismatch readable in the
        // test output.
        EXPECT_EQ(failureOf(source->loadGpsSamples(withGps(c.gps))).toStdString(), c.failure.toStdString()) << c.name;
        EXPECT_EQ(failureOf(computeOverLoadedSession(*source, withGps(c.gps), count)).toStdString(), c.failure.toStdString()) << c.name;
    }
    // Nothing of the friend's is kept on Bob's computer, not even a partial download.
    EXPECT_TRUE(m_world.downloadedFiles(bob).isEmpty());
}

} // namespace
} // namespace quintrel
