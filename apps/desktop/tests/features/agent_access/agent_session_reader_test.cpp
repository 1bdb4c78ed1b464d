/*
 * Exercises AgentSessionReader through a fixture that plays both the session library and the
 * source of a session's streams. A test changes the fixture's fields, runs a reader task to its
 * end and checks the answer or the refusal text. In the plain mode a computation answers its run
 * number, so a repeated number means a cached digest and a higher one means fresh work. The last
 * tests switch to real analysis and check the shape and the sums of the JSON.
 */
#include "apps/desktop/features/agent_access/agent_session_reader.h"
#include "apps/desktop/features/agent_access/mcp_http_server.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"

#include "quintrel_core/tests/support/corner_circuit_gps.h"
#include "quintrel_core/tests/support/gps_only_streams.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace quintrel {
namespace {

constexpr qint64 kHourMs = 3'600'000;

// The key serves as both id and local key. With `telemetryInCloud` the session is marked as saved
// with its telemetry still to be downloaded, and gets one GPS stream: "cloud" gives the path
// users/uid-1/sessions/cloud/gps.csv. Reading such a session counts against the hourly limit on
// restores; reading one without the flag does not.
SessionRecordingSummary storedSession(const QString &key, bool telemetryInCloud)
{
    SessionRecordingSummary summary;
    summary.id = key;
    summary.localKey = key;
    if (telemetryInCloud) {
        summary.firebaseSaveState = SessionFirebaseSaveState::saved;
        summary.cloudTelemetryPendingDownload = true;
        SessionTelemetryStreamSummary stream;
        stream.streamId = QStringLiteral("gps");
        stream.storagePath = QStringLiteral("users/uid-1/sessions/") + key + QStringLiteral("/gps.csv");
        summary.telemetryStreams = {stream};
    }
    return summary;
}

// The library's sessions and their streams. A computation answers its run number, or with
// `analyse` runs for real over the fixture's GPS rows.
struct AgentReaderFixture : quintrel::testing::GpsOnlyStreams<> {
    // The callbacks capture `this` and read the fields when they are called, so a test can change
    // the account, the sessions or a failure after construction.
    AgentReaderFixture()
        : reader(
            {[this] { return account; },
                []() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary>(); },
                [this](QString key) -> QCoro::Task<std::optional<SessionRecordingSummary>> {
                    if (lookupFailure)
                        std::rethrow_exception(lookupFailure);
                    const auto found = stored.find(key);
                    if (found == stored.end())
                        co_return std::nullopt;
                    SessionRecordingSummary copy = found->second;
                    co_return copy;
                },
                this, &changes},
            time,
            [this]() -> QCoro::Task<std::vector<TestTrack>> {
                std::vector<TestTrack> copy = tracks;
                co_return copy;
            })
    {
        for (const char *key : {"a", "b", "c", "d", "e"})
            stored[QString::fromLatin1(key)] = storedSession(QString::fromLatin1(key), false);
    }

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override
    {
        co_return gps ? gps->rows() : GpsSampleList();
    }

    // The run is counted and recorded before the wait at the gate, so a test can see which reads
    // have started while they are still held. After the gate come the hook, then the failure, then
    // the answer.
    QCoro::Task<std::any> computeOverLoadedSessionErased(
        const SessionRecordingSummary &summary, ErasedSessionComputation compute, LoadedSessionOptions options) override
    {
        const int run = ++computes;
        order.push_back(summary.id.toStdString());
        if (gate) {
            SharedFuture<> wait = gate->future();
            co_await wait;
        }
        if (onCompute)
            onCompute();
        // Clearing the failure as it is thrown makes one computation fail and lets the next
        // succeed.
        if (computeFailure)
            std::rethrow_exception(std::exchange(computeFailure, nullptr));
        if (analyse) {
            // The qualified name calls the base class's version; without it this override would
            // call itself without end.
            QCoro::Task<std::any> real = SessionStreamSource::computeOverLoadedSessionErased(summary, std::move(compute), options);
            std::any answer = co_await real;
            co_return answer;
        }
        co_return std::any(Json {{"session", summary.id.toStdString()}, {"run", run}});
    }

    // The digest's run number, or the refusal's text.
    Json digest(const char *id)
    {
        // Only refusals become text; any other exception passes on and fails the test.
        try {
            return quintrel::testing::runTask(reader.digest(QString::fromLatin1(id)))["run"];
        } catch (const McpToolFailure &refusal) {
            return refusal.message().toStdString();
        }
    }

    std::optional<QString> account = QStringLiteral("uid-1");
    std::map<QString, SessionRecordingSummary> stored;
    std::exception_ptr lookupFailure;
    std::exception_ptr computeFailure;
    // Null lets computations run straight through. Once fulfilled, the gate stays open for later
    // ones.
    std::shared_ptr<SharedPromise<>> gate;
    std::function<void()> onCompute;
    int computes = 0;
    std::vector<std::string> order;
    bool analyse = false;
    GpsSampleTablePtr gps;
    std::vector<TestTrack> tracks;
    // This and `time` are declared before `reader`, so they exist when it is built with them and
    // outlive it.
    BroadcastStream<std::monostate> changes;
    FakeTime time;
    AgentSessionReader reader;
};

TEST(AgentSessionReader, RefusesUnknownSessionsNobodySignedInAndQuitting)
{
    AgentReaderFixture fixture;
    EXPECT_EQ(fixture.digest("a"), 1);
    // Nothing is published on `changes`, so the refusal has to come from looking the session up
    // again, not from a dropped cache.
    fixture.stored.erase(QStringLiteral("a"));
    // Deleted after its digest was cached: still refused.
    EXPECT_EQ(fixture.digest("a"), "There is no session \"a\". Use list_sessions to find one.");
    EXPECT_EQ(fixture.digest("../b"), "There is no session \"../b\". Use list_sessions to find one.");

    fixture.account.reset();
    EXPECT_EQ(fixture.digest("b"),
        "Nobody is signed in to Quintrel on this computer. Ask the member to sign in, then try again.");

    fixture.account = QStringLiteral("uid-1");
    fixture.lookupFailure = std::make_exception_ptr(SessionStoreClosedForQuitError());
    EXPECT_EQ(fixture.digest("b"), "Quintrel is quitting.");
    EXPECT_EQ(fixture.computes, 1);
}

TEST(AgentSessionReader, CachesFourDigestsPerAccountUntilTheLibraryChanges)
{
    AgentReaderFixture fixture;
    EXPECT_EQ(fixture.digest("a"), 1);
    EXPECT_EQ(fixture.digest("a"), 1);
    fixture.changes.publish(std::monostate());
    EXPECT_EQ(fixture.digest("a"), 2);

    // The cache already holds a, and b, c and d fill it to four. Reading a again makes b the least
    // recently used, so e pushes out b: a still answers 2, while b has to run again and answers 7.
    EXPECT_EQ(fixture.digest("b"), 3);
    EXPECT_EQ(fixture.digest("c"), 4);
    EXPECT_EQ(fixture.digest("d"), 5);
    EXPECT_EQ(fixture.digest("a"), 2); // now the most recently used
    EXPECT_EQ(fixture.digest("e"), 6); // evicts b
    EXPECT_EQ(fixture.digest("a"), 2);
    EXPECT_EQ(fixture.digest("b"), 7);

    // Another member never sees the previous one's digest.
    fixture.account = QStringLiteral("uid-2");
    EXPECT_EQ(fixture.digest("a"), 8);
}

TEST(AgentSessionReader, AnAccountChangeOrLibraryChangeDuringTheAnalysisKeepsNothing)
{
    AgentReaderFixture fixture;
    // The first run starts as uid-1 and ends as uid-2, the second starts as uid-2 and ends signed
    // out. Both finish their computation and are still refused, so the account is compared again
    // after the work. The third run, as uid-1 again, answers 3 and not 1, which shows that the
    // first left nothing in the cache.
    fixture.onCompute = [&fixture] { fixture.account = QStringLiteral("uid-2"); };
    EXPECT_EQ(fixture.digest("a"), "The account signed in to Quintrel changed. Try again.");
    fixture.onCompute = [&fixture] { fixture.account.reset(); };
    EXPECT_EQ(fixture.digest("a"), "The account signed in to Quintrel changed. Try again.");

    fixture.account = QStringLiteral("uid-1");
    fixture.onCompute = [&fixture] { fixture.changes.publish(std::monostate()); };
    EXPECT_EQ(fixture.digest("a"), 3); // answered from the data it read
    fixture.onCompute = nullptr;
    EXPECT_EQ(fixture.digest("a"), 4); // but not kept
    EXPECT_EQ(fixture.digest("a"), 4);
}

TEST(AgentSessionReader, ReadsRunOneAtATimeAndAFailureDoesNotStopTheNext)
{
    AgentReaderFixture fixture;
    fixture.gate = std::make_shared<SharedPromise<>>();
    fixture.computeFailure = std::make_exception_ptr(std::runtime_error("corrupt"));
    // Both tasks start as soon as they are made. The gate holds the first inside its computation,
    // so if reads could overlap, "b" would appear in `order` during the wait.
    QCoro::Task<Json> first = fixture.reader.digest(QStringLiteral("a"));
    QCoro::Task<Json> second = fixture.reader.digest(QStringLiteral("b"));
    quintrel::testing::waitForEvents(50);
    EXPECT_EQ(fixture.order, std::vector<std::string>({"a"}));
    // One opening serves both reads. The first throws and uses up the failure; the second must
    // still get its turn.
    fixture.gate->setValue();
    EXPECT_THROW(quintrel::testing::runTask(std::move(first)), std::runtime_error);
    EXPECT_EQ(quintrel::testing::runTask(std::move(second))["session"], "b");
    EXPECT_EQ(fixture.order, std::vector<std::string>({"a", "b"}));
}

TEST(AgentSessionReader, CloudRestoresAreLimitedToTwentyAnHourOnTheMonotonicClock)
{
    AgentReaderFixture fixture;
    fixture.stored[QStringLiteral("cloud")] = storedSession(QStringLiteral("cloud"), true);
    auto fresh = [&fixture](const char *id) {
        fixture.changes.publish(std::monostate()); // so the cache does not answer
        return fixture.digest(id);
    };
    // Restores happen at minutes 0 to 19, which fills the limit of twenty and leaves the clock at
    // minute 20.
    for (int i = 0; i < AgentSessionReader::kRestoresPerHour; ++i) {
        EXPECT_TRUE(fresh("cloud").is_number()) << i;
        fixture.time.advance(60'000);
    }
    const Json refusal = "This session's telemetry is still in the cloud, and the hourly limit on downloading sessions "
                         "has been reached. Try again later, or use sessions marked telemetry_on_this_computer.";
    // A refused call must not count as a restore. If it did, the refusals from here on would still
    // be inside the window when the first restore leaves it, and the call at 60 minutes would be
    // refused too.
    EXPECT_EQ(fresh("cloud"), refusal);
    EXPECT_TRUE(fresh("a").is_number()); // already on this computer: never counted

    // Setting the system time forward does not refill the budget.
    fixture.time.jumpWallClock(2 * kHourMs);
    EXPECT_EQ(fresh("cloud"), refusal);

    // One hour after the first restore, one more is allowed.
    fixture.time.advance(kHourMs - 20 * 60'000 - 1);
    // The monotonic clock is now at 59 minutes 59.999 seconds, one millisecond before the first
    // restore leaves the window.
    EXPECT_EQ(fresh("cloud"), refusal);
    fixture.time.advance(1);
    EXPECT_TRUE(fresh("cloud").is_number());
    // Only the restore from minute 0 has left the window. The nineteen from minutes 1 to 19 still
    // count, and with the new one that makes twenty again.
    EXPECT_EQ(fresh("cloud"), refusal);
}

// Json keeps its fields in the order they were added, so comparing the bytes of this list checks
// the order of the fields as well as their presence.
Json agentKeys(const Json &object)
{
    Json keys = Json::array();
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

TEST(AgentSessionReader, DigestTracesAndComparisonsOverARecordedSession)
{
    AgentReaderFixture fixture;
    fixture.analyse = true;
    const quintrel::testing::LoopSession loop({{70, 70, 70, 70}, {75, 66, 70, 70}, {70, 70, 74, 66}});
    fixture.gps = loop.gps;
    SessionRecordingSummary summary = storedSession(QStringLiteral("loop"), false);
    summary.trackId = QStringLiteral("loop-track");
    summary.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    summary.stoppedAt = summary.startedAt.addMSecs(loop.laps.back().endedAtMs);
    summary.laps = QList<SessionLapSummary>(loop.laps.begin(), loop.laps.end());
    fixture.stored[QStringLiteral("loop")] = summary;
    // Same laps and GPS rows but another track, so the track alone can make compareLaps refuse
    // this session.
    SessionRecordingSummary elsewhere = summary;
    elsewhere.id = QStringLiteral("elsewhere");
    elsewhere.localKey = elsewhere.id;
    elsewhere.trackId = QStringLiteral("another-track");
    fixture.stored[QStringLiteral("elsewhere")] = elsewhere;
    auto refusal = [](QCoro::Task<Json> task) -> Json {
        try {
            return quintrel::testing::runTask(std::move(task));
        } catch (const McpToolFailure &failure) {
            return failure.message().toStdString();
        }
    };

    // The track loader gives an empty list here, so the sectors and corners below are available
    // without a stored track.
    const Json digest = quintrel::testing::runTask(fixture.reader.digest(QStringLiteral("loop")));
    EXPECT_EQ(toJsonBytes(agentKeys(digest)), R"(["laps","channels","sectors","corners","corner_metrics"])");
    EXPECT_EQ(digest["laps"]["rows"].size(), 3u);
    EXPECT_EQ(toJsonBytes(digest["channels"]),
        R"({"has_gps":true,"has_obd":false,"has_heart_rate":false,"throttle_is_estimated":true,)"
        R"("brake_is_estimated":true,"gear_is_estimated":false,"gear_still_calibrating":false})");
    EXPECT_EQ(digest["sectors"]["available"], true) << digest["sectors"];
    ASSERT_EQ(digest["corner_metrics"]["available"], true) << digest["corner_metrics"];
    const Json &corners = digest["corner_metrics"]["corners"];
    ASSERT_EQ(corners.size(), digest["corners"]["corners"].size());
    ASSERT_FALSE(corners.empty());
    EXPECT_EQ(toJsonBytes(agentKeys(corners[0])), R"(["corner","direction","window_start_m","window_end_m","laps"])");
    ASSERT_FALSE(corners[0]["laps"].empty());
    EXPECT_EQ(toJsonBytes(agentKeys(corners[0]["laps"][0])),
        R"(["lap","time_ms","brake_point_m","brake_is_estimated","peak_brake_g","apex_speed_kph","apex_at_m",)"
        R"("exit_speed_kph","data_quality"])");

    // Requested laps in order, twice when asked twice; a lap without a trace answers unavailable.
    LapTraceRequest request;
    request.laps = {2, 2, 99};
    request.channels = {"speed"};
    request.alignToLap = 1;
    const Json traces = quintrel::testing::runTask(fixture.reader.lapTraces(QStringLiteral("loop"), request));
    EXPECT_EQ(traces["aligned_to_lap"], 1);
    ASSERT_EQ(traces["laps"].size(), 3u);
    EXPECT_EQ(traces["laps"][0], traces["laps"][1]);
    EXPECT_EQ(toJsonBytes(traces["laps"][2]), R"({"lap":99,"unavailable":true})");
    EXPECT_EQ(toJsonBytes(agentKeys(traces["laps"][0])),
        R"(["lap","duration_ms","length_m","step_m","usable_for_metrics","distance_m","t_s","delta_s","speed_kph"])");
    // Lap 1 is still the lap to align to, so it is measured against itself and has no time to gain
    // or lose at any point.
    request.laps = {1};
    const Json self = quintrel::testing::runTask(fixture.reader.lapTraces(QStringLiteral("loop"), request));
    for (const Json &delta : self["laps"][0]["delta_s"])
        EXPECT_TRUE(delta.is_null() || delta == 0.0) << delta;
    request.alignToLap = 99;
    // An unknown lap in `laps` only marks its own entry as unavailable, but an unknown lap to
    // align to refuses the whole call, since the others would have no axis to share.
    EXPECT_EQ(refusal(fixture.reader.lapTraces(QStringLiteral("loop"), request)),
        "Lap 99 has no trace to align to. Use a timed lap.");

    // A lap against itself loses nothing anywhere; sections run from the line to the lap's end.
    const Json same = quintrel::testing::runTask(fixture.reader.compareLaps(QStringLiteral("loop"), 2, 2, QStringLiteral("loop")));
    EXPECT_EQ(toJsonBytes(agentKeys(same)), R"(["lap","other_lap","total_delta_ms","sections"])");
    EXPECT_EQ(toJsonBytes(agentKeys(same["lap"])), R"(["session_id","lap","duration_ms","length_m"])");
    EXPECT_EQ(same["total_delta_ms"], 0);
    ASSERT_GT(same["sections"].size(), 1u);
    EXPECT_EQ(same["sections"][0]["from_m"], 0);
    EXPECT_EQ(same["sections"].back()["to_m"], same["lap"]["length_m"]);
    for (const Json &section : same["sections"])
        EXPECT_TRUE(section["delta_ms"].is_null() || section["delta_ms"] == 0) << section;
    const Json across = quintrel::testing::runTask(fixture.reader.compareLaps(QStringLiteral("loop"), 1, 2, QStringLiteral("loop")));
    // The total is the other lap's duration minus the first lap's, so a positive number means the
    // other lap was slower.
    EXPECT_EQ(across["total_delta_ms"], loop.laps[1].durationMs - loop.laps[0].durationMs);

    EXPECT_EQ(refusal(fixture.reader.compareLaps(QStringLiteral("loop"), 1, 99, QStringLiteral("loop"))),
        "Lap 99 of \"loop\" has no trace.");
    EXPECT_EQ(refusal(fixture.reader.compareLaps(QStringLiteral("loop"), 1, 1, QStringLiteral("elsewhere"))),
        "Those laps are on different tracks or layouts, so they cannot be compared section by section.");
    EXPECT_EQ(refusal(fixture.reader.compareLaps(QStringLiteral("loop"), 1, 1, QString())),
        "There is no session \"\". Use list_sessions to find one.");
}

TEST(AgentSessionReader, ASessionWithoutLapsOrGpsAnswersEveryBlockUnavailable)
{
    AgentReaderFixture fixture;
    fixture.analyse = true;
    const Json digest = quintrel::testing::runTask(fixture.reader.digest(QStringLiteral("a")));
    EXPECT_EQ(toJsonBytes(digest["laps"]),
        R"({"best_lap":null,"timed_lap_count":0,"average_lap_ms":null,"consistency_ms":null,"outlier_laps_excluded":0,)"
        R"("clean_lap_count":0,"clean_average_ms":null,"clean_consistency_ms":null,"rows":[]})");
    EXPECT_EQ(digest["sectors"]["available"], false);
    EXPECT_EQ(digest["corners"]["available"], false);
    // With no corners there is nothing to measure, so both blocks carry the same unavailable
    // answer.
    EXPECT_EQ(digest["corner_metrics"], digest["corners"]);
    LapTraceRequest request;
    request.laps = {1};
    // A session that exists but has no laps still answers lap by lap and is not refused.
    EXPECT_EQ(toJsonBytes(quintrel::testing::runTask(fixture.reader.lapTraces(QStringLiteral("a"), request))["laps"]),
        R"([{"lap":1,"unavailable":true}])");
}

} // namespace
} // namespace quintrel
