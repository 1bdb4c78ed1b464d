#include "apps/desktop/features/agent_access/agent_session_reader.h"
#include "apps/desktop/features/agent_access/mcp_http_server.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"

#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace quintrel {
namespace {

constexpr qint64 kHourMs = 3'600'000;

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

struct AgentReaderFixture {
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
                &changes},
            [this](SessionRecordingSummary summary) -> QCoro::Task<Json> {
                const int run = ++computes;
                order.push_back(summary.id.toStdString());
                if (gate) {
                    SharedFuture<> wait = gate->future();
                    co_await wait;
                }
                if (onCompute)
                    onCompute();
                if (computeFailure)
                    std::rethrow_exception(std::exchange(computeFailure, nullptr));
                co_return Json {{"session", summary.id.toStdString()}, {"run", run}};
            },
            time)
    {
        for (const char *key : {"a", "b", "c", "d", "e"})
            stored[QString::fromLatin1(key)] = storedSession(QString::fromLatin1(key), false);
    }

    // The digest's run number, or the refusal's text.
    Json digest(const char *id)
    {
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
    std::shared_ptr<SharedPromise<>> gate;
    std::function<void()> onCompute;
    int computes = 0;
    std::vector<std::string> order;
    BroadcastStream<std::monostate> changes;
    FakeTime time;
    AgentSessionReader reader;
};

TEST(AgentSessionReader, RefusesUnknownSessionsNobodySignedInAndQuitting)
{
    AgentReaderFixture fixture;
    EXPECT_EQ(fixture.digest("a"), 1);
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
    QCoro::Task<Json> first = fixture.reader.digest(QStringLiteral("a"));
    QCoro::Task<Json> second = fixture.reader.digest(QStringLiteral("b"));
    quintrel::testing::waitForEvents(50);
    EXPECT_EQ(fixture.order, std::vector<std::string>({"a"}));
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
    for (int i = 0; i < AgentSessionReader::kRestoresPerHour; ++i) {
        EXPECT_TRUE(fresh("cloud").is_number()) << i;
        fixture.time.advance(60'000);
    }
    const Json refusal = "This session's telemetry is still in the cloud, and the hourly limit on downloading sessions "
                         "has been reached. Try again later, or use sessions marked telemetry_on_this_computer.";
    EXPECT_EQ(fresh("cloud"), refusal);
    EXPECT_TRUE(fresh("a").is_number()); // already on this computer: never counted

    // Setting the system time forward does not refill the budget.
    fixture.time.jumpWallClock(2 * kHourMs);
    EXPECT_EQ(fresh("cloud"), refusal);

    // One hour after the first restore, one more is allowed.
    fixture.time.advance(kHourMs - 20 * 60'000 - 1);
    EXPECT_EQ(fresh("cloud"), refusal);
    fixture.time.advance(1);
    EXPECT_TRUE(fresh("cloud").is_number());
    EXPECT_EQ(fresh("cloud"), refusal);
}

} // namespace
} // namespace quintrel
