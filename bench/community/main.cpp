// The community on the embedded backend: 300 members, one with 60 friends, 5,000 events and a
// full board. The first feed page and the friends board through the repositories, rules and
// all, against the same queries made as the backend without rules; and a computation over a
// friend's shared one-hour session against the library's playback source over the same bytes.
// The owner uploads through the payload store, as her sync does. The last line carries the
// figures; goals: feed_ratio and board_ratio <= 1.5, shared_ratio <= 1.3. shared_floor_ratio is
// the local time plus inflating the GPS object alone, in segments between its full flush points
// on the pool as the shared source does, against the local time: what shared_best_ratio comes to
// when inflating, which has to end before the rows are whole, is all the shared source adds.

#include "bench/sample_tables/one_hour_session.h"
#include "bench/support/median.h"

#include "quintrel_core/features/community/data/cloud_activity_feed_repository.h"
#include "quintrel_core/features/community/data/cloud_data_share_repository.h"
#include "quintrel_core/features/community/data/cloud_leaderboard_repository.h"
#include "quintrel_core/features/community/data/community_document_rules.h"
#include "quintrel_core/features/community/data/community_producers.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/gps_speed_lag_cache.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_sync/data/gzip_member_segments.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/heap_retention.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/test_auth_repository.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace quintrel;

namespace {

constexpr int kMembers = 300;
constexpr int kFriends = 60;
constexpr int kEvents = 5000;

QString memberUid(int i) { return QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')); }

// One member in one go, without flushes: what the object would take without them.
QByteArray gzipped(const QByteArray &bytes)
{
    z_stream zs {};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&zs, uLong(bytes.size()))) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    zs.avail_in = uInt(bytes.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// The best of a few runs, as the machine is shared.
double bestMs(int runs, const std::function<void()> &body)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void seedBatch(CloudDocuments &backend, const std::vector<std::pair<QString, Json>> &documents)
{
    for (size_t start = 0; start < documents.size(); start += 400) {
        auto batch = backend.batch();
        for (size_t i = start; i < std::min(documents.size(), start + 400); ++i)
            batch->set(DocumentRef::at(documents[i].first), documents[i].second);
        testing::runTask(batch->commit());
    }
}

QByteArray oneHourGpsCsv()
{
    std::string csv = std::string(kGpsCsvHeader) + '\n';
    for (const auto &record : bench::oneHourGpsRecords()) {
        appendGpsSampleLine(csv, SessionGpsSample(record));
        csv += '\n';
    }
    return QByteArray::fromStdString(csv);
}

QByteArray oneHourObdCsv()
{
    std::string csv = std::string(kObdCsvHeader) + '\n';
    for (const auto &record : bench::oneHourVehicleRecords()) {
        appendObdSampleLine(csv, SessionTelemetrySample(record));
        csv += '\n';
    }
    return QByteArray::fromStdString(csv);
}

} // namespace

int main(int argc, char **argv)
{
    retainFreedHeapForReuse(); // as the desktop program starts
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    FakeTime time;
    auto store = LocalCloudDocumentStore::open(dir.filePath(QStringLiteral("documents.sqlite")), CloudAccessRules::standard(), time);
    store->installHooks(communityDocumentHooks());
    auto objects = std::make_shared<LocalCloudObjectStore>(dir.filePath(QStringLiteral("objects")), CloudAccessRules::standard(), time);
    objects->setReadRules(communityObjectReadRules(), store->committedView());
    const auto backend = store->documentsFor([] { return CloudCaller::backend(); });

    const QString me = memberUid(0);
    QStringList friends;
    for (int i = 1; i <= kFriends; ++i)
        friends.append(memberUid(i));
    std::vector<std::pair<QString, Json>> seeds;
    for (int i = 0; i < kMembers; ++i) {
        const QString uid = memberUid(i);
        seeds.push_back({QStringLiteral("leaderboardEntries/") + uid + QStringLiteral("__ring__gp"),
            {{"uid", toStd(uid)}, {"displayName", toStd(uid)}, {"trackId", "ring"}, {"layoutId", "gp"}, {"bestLapMs", 80'000 + (i * 7919) % 20'000},
                {"sessionId", "s"}, {"isPublic", i % 2 == 0}}});
    }
    for (int e = 0; e < kEvents; ++e) {
        const QString author = memberUid(1 + e % (kMembers - 1));
        const QString session = QStringLiteral("s%1").arg(e);
        seeds.push_back({QStringLiteral("activityEvents/") + author + QStringLiteral("__") + session,
            {{"authorUid", toStd(author)}, {"displayName", toStd(author)}, {"sessionId", toStd(session)}, {"trackId", "ring"},
                {"lapCount", 12}, {"bestLapMs", 81'000 + e}, {"occurredAt", toJson(CloudTimestamp {1'700'000'000'000'000 + qint64(e) * 60'000'000})}}});
    }
    seedBatch(*backend, seeds);
    // Friendships one by one: each wakes the producer that keeps both friend lists.
    for (const QString &uid : friends) {
        testing::runTask(backend->set(DocumentRef::at(QStringLiteral("friendships/") + me + QStringLiteral("__") + uid),
            {{"members", {toStd(me), toStd(uid)}}, {"requestedBy", toStd(me)}, {"status", "accepted"}}));
    }

    testing::TestAuthRepository meAuth;
    meAuth.signIn(me);
    const auto mine = store->documentsFor([&] { return CloudCaller::user(me); });

    // The feed's first page: two chunks of 30 authors.
    CloudActivityFeedRepository feed(*mine);
    CloudActivityFeedRepository rawFeed(*backend);
    size_t feedEvents = 0, rawEvents = 0;
    // Here and below the two sides take turns, so that a change in the machine's load falls on both.
    double feedRawMs = 1e300, feedMs = 1e300;
    for (int run = 0; run < 7; ++run) {
        feedRawMs = std::min(feedRawMs, bestMs(1, [&] { rawEvents = testing::runTask(rawFeed.loadFeed(friends)).events.size(); }));
        feedMs = std::min(feedMs, bestMs(1, [&] { feedEvents = testing::runTask(feed.loadFeed(friends)).events.size(); }));
    }

    // The friends board: the member and 60 friends, three chunks.
    CloudLeaderboardRepository boards(*mine, time);
    CloudLeaderboardRepository rawBoards(*backend, time);
    const QStringList boardUids = QStringList {me} + friends;
    size_t boardRows = 0, rawRows = 0;
    double boardRawMs = 1e300, boardMs = 1e300;
    for (int run = 0; run < 7; ++run) {
        boardRawMs = std::min(boardRawMs, bestMs(1, [&] {
            rawBoards.invalidateCachedBoards();
            rawRows = testing::runTask(rawBoards.loadFriendsLeaderboard(QStringLiteral("ring"), QStringLiteral("gp"), boardUids)).size();
        }));
        boardMs = std::min(boardMs, bestMs(1, [&] {
            boards.invalidateCachedBoards();
            boardRows = testing::runTask(boards.loadFriendsLeaderboard(QStringLiteral("ring"), QStringLiteral("gp"), boardUids)).size();
        }));
    }
    if (feedEvents != rawEvents || feedEvents != 20 || boardRows != rawRows || boardRows != 50) {
        std::fprintf(stderr, "the rules changed the answers: feed %zu/%zu board %zu/%zu\n", feedEvents, rawEvents, boardRows, rawRows);
        return 1;
    }

    // A friend's one-hour session: the owner uploads it as her sync does, and shares it.
    const QString owner = memberUid(1);
    testing::TestAuthRepository ownerAuth;
    ownerAuth.signIn(owner);
    const auto ownerDocs = store->documentsFor([&] { return CloudCaller::user(owner); });
    const auto ownerStorage = localCloudObjectStorage(objects, [&] { return CloudCaller::user(owner); });
    CloudSessionRecordingStore ownerSessions(*ownerDocs, *ownerStorage, time);
    SessionRecordingSummary session;
    session.id = QStringLiteral("hour");
    session.trackId = QStringLiteral("ring");
    session.startedAt = QDateTime::fromMSecsSinceEpoch(bench::kSessionStartMicros / 1000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(3600);
    const QByteArray gpsCsv = oneHourGpsCsv();
    const QByteArray obdCsv = oneHourObdCsv();
    // The owner's own library holds the same bytes in the session's folder.
    const QString library = dir.filePath(QStringLiteral("library"));
    QDir().mkpath(library + QStringLiteral("/sessions/hour"));
    for (const auto &[name, bytes] : {std::pair {"gps.csv", gpsCsv}, std::pair {"obd.csv", obdCsv}}) {
        QFile file(library + QStringLiteral("/sessions/hour/") + QString::fromUtf8(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }
    FileSessionTelemetryPayloadStore ownerPayloads(library);
    QByteArray gpsObject;
    const auto upload = [&](const char *streamId) {
        SessionTelemetryStreamSummary stream;
        stream.streamId = QString::fromUtf8(streamId);
        stream.deviceType = stream.streamId;
        stream.format = QStringLiteral("csv");
        stream.localPath = QStringLiteral("sessions/hour/") + stream.streamId + QStringLiteral(".csv");
        const std::optional<SessionTelemetryUpload> payload = testing::runTask(ownerPayloads.prepareTelemetryUpload(session, stream));
        if (!payload)
            std::exit(1);
        if (stream.streamId == QLatin1String("gps"))
            gpsObject = payload->compressed;
        return testing::runTask(ownerSessions.saveTelemetryStream(session.id, *payload, time.nowUtc(), owner));
    };
    session.telemetryStreams = {upload("gps"), upload("obd")};
    session.gpsDataPath = QStringLiteral("sessions/hour/gps.csv");
    session.obdDataPath = QStringLiteral("sessions/hour/obd.csv");
    testing::runTask(ownerSessions.saveSession(false, session, time.nowUtc(), owner));
    CloudDataShareRepository ownerShares(*ownerDocs, ownerAuth, ownerSessions, time);
    testing::runTask(ownerShares.setSharing(me, true));
    // What the full flushes of the upload cost in stored size.
    std::fprintf(stderr, "gps_object_bytes=%lld gps_unflushed_bytes=%lld\n", (long long)gpsObject.size(),
        (long long)gzipped(gpsCsv).size());

    const auto myStorage = localCloudObjectStorage(objects, [&] { return CloudCaller::user(me); });
    CloudSessionRecordingStore mySessions(*mine, *myStorage, time, std::nullopt, std::nullopt, dir.filePath(QStringLiteral("downloads")));
    CloudDataShareRepository myShares(*mine, meAuth, mySessions, time);
    const auto shared = myShares.playbackDataSourceFor(owner);
    const auto opened = testing::runTask(myShares.loadSharedSession(owner, session.id));
    if (!opened)
        return 1;
    std::function<qint64(const LoadedSessionStreams &)> compute = [](const LoadedSessionStreams &streams) {
        qint64 sum = 0;
        for (const auto &row : streams.gpsSamples)
            sum += row.elapsedMs();
        for (const auto &row : streams.obdSamples)
            sum += row.rpm().value_or(0);
        return sum;
    };
    qint64 sharedSum = 0, localSum = 0;
    const double downloadMs = bestMs(3, [&] {
        for (const auto &stream : opened->telemetryStreams)
            testing::runTask(myShares.loadSharedTelemetry(owner, stream));
    });
    std::fprintf(stderr, "download_ms=%.1f\n", downloadMs);
    // The two sources take turns. Each run opens the session afresh: no speed-lag measurement
    // kept from a run before. A run takes some 30 ms and single runs of either side swing by half
    // with the load of the machine's neighbours, so the best of one side and the best of the other
    // often come from different turns: shared_ratio is the median of the turns' own ratios, and
    // shared_best_ratio the ratio of the two sides' best runs.
    double localMs = 1e300, sharedMs = 1e300;
    std::vector<double> turnRatios;
    const auto runLocal = [&] {
        return bestMs(1, [&] {
            GpsSpeedLagCache fresh;
            FileSessionRecordingRepository own(library, &fresh);
            localSum = testing::runTask(computeOverLoadedSession(own, session, compute));
        });
    };
    const auto runShared = [&] { return bestMs(1, [&] { sharedSum = testing::runTask(computeOverLoadedSession(*shared, *opened, compute)); }); };
    for (int run = 0; run < 15; ++run) {
        // Each side goes first in every other turn, so that what a run leaves behind (caches,
        // the heap) falls on both.
        double local = 0, sharedRun = 0;
        if (run % 2 == 0) {
            local = runLocal();
            sharedRun = runShared();
        } else {
            sharedRun = runShared();
            local = runLocal();
        }
        localMs = std::min(localMs, local);
        sharedMs = std::min(sharedMs, sharedRun);
        turnRatios.push_back(sharedRun / local);
    }
    const double medianTurnRatio = bench::median(turnRatios);
    // Inflating the GPS object into a new buffer as the shared source does: in segments between
    // its full flush points, on the pool.
    QByteArray inflated;
    bool inflatedWhole = false;
    const double inflateMs = bestMs(5, [&] {
        qsizetype placed = 0;
        GzipSegmentConsumers into;
        into.room = [&](qsizetype length) {
            inflated = QByteArray(length, Qt::Uninitialized);
            return inflated.data();
        };
        into.grew = [&](qsizetype length) { placed = length; };
        inflatedWhole = inflateGzipMemberInSegments(gpsObject, into) && placed == inflated.size();
    });
    if (!inflatedWhole || inflated != gpsCsv)
        return 1;
    if (sharedSum != localSum) {
        std::fprintf(stderr, "the shared source computed another result: %lld against %lld\n", (long long)sharedSum, (long long)localSum);
        return 1;
    }

    std::printf("feed_ms=%.2f feed_raw_ms=%.2f feed_ratio=%.2f board_ms=%.2f board_raw_ms=%.2f board_ratio=%.2f shared_ms=%.1f "
                "local_ms=%.1f shared_ratio=%.2f shared_best_ratio=%.2f gps_inflate_ms=%.1f shared_floor_ratio=%.2f\n",
        feedMs, feedRawMs, feedMs / feedRawMs, boardMs, boardRawMs, boardMs / boardRawMs, sharedMs, localMs, medianTurnRatio,
        sharedMs / localMs, inflateMs, (localMs + inflateMs) / localMs);
    return 0;
}
