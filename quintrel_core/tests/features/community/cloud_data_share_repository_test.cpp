#include "quintrel_core/features/community/data/cloud_data_share_repository.h"
#include "quintrel_core/features/community/data/shared_session_playback_data_source.h"

#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/domain/session_gps_placement.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/tests/features/community/community_fixture.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <QtCore/QCryptographicHash>

#include <gtest/gtest.h>
#include <zlib.h>

namespace quintrel {
namespace {

using testing::failureOf;

QByteArray gzipped(const QByteArray &bytes)
{
    z_stream zs {};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(bytes.size()))) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Alice drives and shares; Bob is her friend; Carol is not.
class CloudDataShareRepositoryTest : public ::testing::Test {
protected:
    CloudDataShareRepositoryTest()
    {
        m_world.seed(QStringLiteral("friendships/alice__bob"), {{"members", {"alice", "bob"}}, {"requestedBy", "alice"}, {"status", "accepted"}});
    }
    CloudDataShareRepository &shares(const QString &uid)
    {
        auto &slot = m_repos[uid];
        if (!slot) {
            auto &member = m_world.member(uid);
            slot = std::make_unique<CloudDataShareRepository>(*member.documents, member.auth, *member.sessions, m_world.time);
        }
        return *slot;
    }
    // One uploaded session of Alice's with its GPS telemetry.
    SessionRecordingSummary drive(const QString &id, qint64 startMs, QList<SessionTelemetryStreamSummary> unsent = {})
    {
        auto &alice = m_world.member(QStringLiteral("alice"));
        SessionRecordingSummary session = testing::sampleSession();
        session.id = id;
        session.startedAt = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
        SessionTelemetryStreamSummary stream;
        stream.streamId = QStringLiteral("gps");
        stream.deviceType = QStringLiteral("gps");
        stream.format = QStringLiteral("csv");
        stream.localPath = QStringLiteral("gps.csv");
        SessionTelemetryUpload upload {stream, m_csv.size(),
            QString::fromLatin1(QCryptographicHash::hash(m_csv, QCryptographicHash::Sha256).toHex()), gzipped(m_csv)};
        const auto uploaded = testing::runTask(alice.sessions->saveTelemetryStream(id, upload, m_world.time.nowUtc(), QStringLiteral("alice")));
        session.telemetryStreams = QList<SessionTelemetryStreamSummary> {uploaded} + unsent;
        testing::runTask(alice.sessions->saveSession(false, session, m_world.time.nowUtc(), QStringLiteral("alice")));
        return session;
    }

    testing::CommunityStore m_world;
    std::map<QString, std::unique_ptr<CloudDataShareRepository>> m_repos;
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
    const auto late = drive(QStringLiteral("late"), 1'700'000'100'000);
    EXPECT_EQ(failureOf(shares(bob).loadSharedSessions(alice)), cloud_code::permissionDenied());

    testing::runTask(shares(alice).setSharing(bob, true));
    testing::runTask(shares(alice).setSharing(carol, true));
    const auto grant = m_world.read(QStringLiteral("dataShares/alice__bob"));
    ASSERT_TRUE(grant && grant->contains("createdAt"));
    const auto sessions = testing::runTask(shares(bob).loadSharedSessions(alice));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id, QStringLiteral("late"));
    EXPECT_EQ(testing::runTask(shares(bob).loadSharedTelemetry(alice, late.telemetryStreams.value(0))), m_csv);
    EXPECT_EQ(testing::runTask(shares(bob).loadInboundSharerUids()), QStringList {alice});

    // A grant toward someone who is no friend opens nothing.
    EXPECT_EQ(failureOf(shares(carol).loadSharedSession(alice, QStringLiteral("late"))), cloud_code::permissionDenied());
    EXPECT_NE(failureOf(shares(carol).loadSharedTelemetry(alice, late.telemetryStreams.value(0))), QString());

    testing::runTask(shares(alice).setSharing(bob, false));
    const auto revoked = m_world.read(QStringLiteral("dataShares/alice__bob"));
    EXPECT_EQ(revoked->value("active", true), false);
    EXPECT_EQ((*revoked)["createdAt"], (*grant)["createdAt"]);
    EXPECT_EQ(failureOf(shares(bob).loadSharedSessions(alice)), cloud_code::permissionDenied());
    EXPECT_NE(failureOf(shares(bob).loadSharedTelemetry(alice, late.telemetryStreams.value(0))), QString());
    // The cached answer stands for a minute.
    EXPECT_EQ(testing::runTask(shares(bob).loadInboundSharerUids()), QStringList {alice});
    m_world.time.advance(CloudDataShareRepository::kInboundCacheTtlMs + 1);
    EXPECT_TRUE(testing::runTask(shares(bob).loadInboundSharerUids()).isEmpty());
}

TEST_F(CloudDataShareRepositoryTest, TheGrantMapFollowsTheOwnersWrites)
{
    std::vector<QMap<QString, bool>> maps;
    Subscription watching = shares(QStringLiteral("alice")).watchOutgoingShares([&](const QMap<QString, bool> &m) { maps.push_back(m); }, {});
    ASSERT_TRUE(testing::waitUntil([&] { return maps.size() == 1; }));
    testing::runTask(shares(QStringLiteral("alice")).setSharing(QStringLiteral("bob"), false));
    ASSERT_TRUE(testing::waitUntil([&] { return maps.size() == 2; }));
    EXPECT_EQ(maps.back(), (QMap<QString, bool> {{QStringLiteral("bob"), false}}));

    m_world.member(QStringLiteral("carol")).auth.publish(std::nullopt);
    EXPECT_EQ(failureOf(shares(QStringLiteral("carol")).setSharing(QStringLiteral("bob"), true)), QStringLiteral("CommunityNotSignedInException"));
}

SessionTelemetryStreamSummary listedStream(const char *id, std::optional<QString> storagePath)
{
    SessionTelemetryStreamSummary stream;
    stream.streamId = QString::fromUtf8(id);
    stream.deviceType = QString::fromUtf8(id);
    stream.format = QStringLiteral("csv");
    stream.storagePath = std::move(storagePath);
    return stream;
}

TEST_F(CloudDataShareRepositoryTest, AFriendAnalysesTheSharedTelemetryAsTheOwnerWould)
{
    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob");
    // Motion was uploaded in name only; the vehicle stream never left Alice's computer.
    const auto session = drive(QStringLiteral("s"), 1'700'000'000'000,
        {listedStream("motion", QStringLiteral("users/alice/sessions/s/telemetry/motion.csv.gz")), listedStream("obd", std::nullopt)});
    testing::runTask(shares(alice).setSharing(bob, true));
    auto shared = std::make_shared<CloudDataShareRepository>(*m_world.member(bob).documents, m_world.member(bob).auth,
        *m_world.member(bob).sessions, m_world.time);
    SharedSessionPlaybackDataSource source(shared, alice);

    const auto expected = decodeJoinedGpsStream(decodeRecordedGpsStreamCsvBytes(m_csv), gpsTimePlacementInputFor(session)).samples;
    const auto loaded = testing::runTask(source.loadGpsSamples(session));
    ASSERT_EQ(loaded.size(), expected.size());
    ASSERT_EQ(loaded.size(), 3);
    for (int i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(loaded[i].elapsedMs(), expected[i].elapsedMs());
    EXPECT_TRUE(testing::runTask(source.loadObdSamples(session)).empty());

    ErasedSessionComputation count = [](const LoadedSessionStreams &streams) -> std::any {
        return int(streams.gpsSamples.size()) * 100 + int(streams.obdSamples.size());
    };
    LoadedSessionOptions noCanBus;
    EXPECT_EQ(std::any_cast<int>(testing::runTask(source.computeOverLoadedSessionErased(session, count, noCanBus))), 300);

    // After the grant is revoked the friend is refused, and so is anyone else always.
    testing::runTask(shares(alice).setSharing(bob, false));
    EXPECT_NE(failureOf(source.loadGpsSamples(session)), QString());
    auto strangers = std::make_shared<CloudDataShareRepository>(*m_world.member(QStringLiteral("carol")).documents,
        m_world.member(QStringLiteral("carol")).auth, *m_world.member(QStringLiteral("carol")).sessions, m_world.time);
    SharedSessionPlaybackDataSource stranger(strangers, alice);
    EXPECT_NE(failureOf(stranger.computeOverLoadedSessionErased(session, count, noCanBus)), QString());
}

TEST_F(CloudDataShareRepositoryTest, SharedTelemetryThatIsNotTextFailsClearly)
{
    m_csv = QByteArray("elapsedMs,timestampUs\n1,\xff\xfe\n");
    const auto session = drive(QStringLiteral("s"), 1'700'000'000'000);
    testing::runTask(shares(QStringLiteral("alice")).setSharing(QStringLiteral("bob"), true));
    auto shared = std::make_shared<CloudDataShareRepository>(*m_world.member(QStringLiteral("bob")).documents,
        m_world.member(QStringLiteral("bob")).auth, *m_world.member(QStringLiteral("bob")).sessions, m_world.time);
    SharedSessionPlaybackDataSource source(shared, QStringLiteral("alice"));
    EXPECT_EQ(failureOf(source.loadGpsSamples(session)), QStringLiteral("Shared gps stream is not UTF-8 text."));
    // A stream under another member's path is refused before anything is read.
    SessionTelemetryStreamSummary foreign = session.telemetryStreams.value(0);
    foreign.storagePath = QStringLiteral("users/carol/sessions/s/telemetry/gps.csv.gz");
    EXPECT_EQ(failureOf(shared->loadSharedTelemetry(QStringLiteral("alice"), foreign)),
        QStringLiteral("Telemetry stream gps is outside the active user path."));
}

} // namespace
} // namespace quintrel
