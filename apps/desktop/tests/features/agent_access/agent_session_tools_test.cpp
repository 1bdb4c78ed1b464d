#include "apps/desktop/features/agent_access/agent_session_analysis.h"
#include "apps/desktop/features/agent_access/agent_session_reader.h"
#include "apps/desktop/features/agent_access/agent_session_tools.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"

#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/fake_time.h"

#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

SessionRecordingSummary agentTestSession(const char *key, const char *startedUtc, const char *track,
    std::optional<QString> layout = std::nullopt, std::optional<int> offsetMinutes = 120)
{
    SessionRecordingSummary summary;
    summary.id = QString::fromLatin1(key);
    summary.localKey = QString::fromLatin1(key);
    summary.trackName = QString::fromLatin1(track);
    summary.layoutName = std::move(layout);
    summary.carName = QStringLiteral("Rotax Max");
    summary.vehicleType = VehicleType::kart;
    summary.weatherCondition = QStringLiteral("Dry");
    summary.startedAt = QDateTime::fromString(QString::fromLatin1(startedUtc), Qt::ISODate);
    summary.stoppedAt = summary.startedAt.addMSecs(1'801'999);
    summary.recordedUtcOffsetMinutes = offsetMinutes;
    summary.laps = {
        SessionLapSummary {1, 0, 70'000, 70'000, SessionLapType::out},
        SessionLapSummary {2, 70'000, 130'500, 60'500, SessionLapType::timed},
        SessionLapSummary {3, 130'500, 190'100, 59'600, SessionLapType::timed},
    };
    return summary;
}

struct AgentToolsFixture {
    AgentToolsFixture()
        : reader(
            {[this] { return account; },
                [this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
                    ++loads;
                    if (signInAnotherDuringLoad)
                        account = QStringLiteral("uid-2");
                    if (failure)
                        std::rethrow_exception(failure);
                    QList<SessionRecordingSummary> copy = library; // co_return of a member moves it out
                    co_return copy;
                },
                [](QString) -> QCoro::Task<std::optional<SessionRecordingSummary>> { co_return std::nullopt; }},
            nullptr, time)
        , tools(agentSessionTools(reader))
    {
    }

    // The tool's answer, or the refusal's text.
    Json call(const char *name, Json arguments)
    {
        for (const McpTool &tool : tools) {
            if (tool.name == QLatin1String(name)) {
                try {
                    return quintrel::testing::runTask(tool.handler(std::move(arguments)));
                } catch (const McpToolFailure &refusal) {
                    return refusal.message().toStdString();
                }
            }
        }
        ADD_FAILURE() << "no tool " << name;
        return nullptr;
    }

    std::optional<QString> account = QStringLiteral("uid-1");
    QList<SessionRecordingSummary> library;
    std::exception_ptr failure;
    int loads = 0;
    bool signInAnotherDuringLoad = false;
    FakeTime time;
    AgentSessionReader reader;
    std::vector<McpTool> tools;
};

TEST(AgentSessionTools, AListEntryNamesTheSessionWithoutPositions)
{
    SessionRecordingSummary summary = agentTestSession("session-1", "2026-10-30T22:30:00.250Z", "Kartbahn");
    summary.importSource = QStringLiteral("racechrono");
    EXPECT_EQ(toJsonBytes(agentSessionListEntry(summary)),
        R"({"session_id":"session-1","started_at":"2026-10-30T22:30:00.250Z","day":"2026-10-31","duration_s":1801,)"
        R"("track":"Kartbahn","layout":null,"car":"Rotax Max","vehicle_type":"kart","weather":"dry","timed_laps":2,)"
        R"("best_lap_ms":59600,"best_eligible_lap_ms":59600,"imported_from":"racechrono","telemetry_on_this_computer":true})");
    summary.recordedUtcOffsetMinutes = -60;
    EXPECT_EQ(agentSessionDay(summary), "2026-10-30");
}

TEST(AgentSessionTools, ListSessionsFiltersPagesAndRefusesBadArguments)
{
    AgentToolsFixture fixture;
    fixture.library = {
        agentTestSession("old", "2026-09-01T10:00:00Z", "Kartbahn Nord"),
        agentTestSession("new", "2026-10-30T10:00:00Z", "Circuit", QStringLiteral("North Loop")),
        agentTestSession("mid", "2026-10-01T10:00:00Z", "Kartbahn Süd"),
    };
    auto ids = [](const Json &answer) {
        QStringList keys;
        for (const Json &entry : answer["sessions"])
            keys << QString::fromStdString(entry["session_id"].get<std::string>());
        return keys.join(u',');
    };
    Json all = fixture.call("list_sessions", Json::object());
    EXPECT_EQ(all["total"], 3);
    EXPECT_EQ(ids(all), "new,mid,old");

    Json byTrack = fixture.call("list_sessions", Json {{"track", "KARTBAHN"}, {"limit", 1}});
    EXPECT_EQ(byTrack["total"], 2);
    EXPECT_EQ(ids(byTrack), "mid");
    EXPECT_EQ(ids(fixture.call("list_sessions", Json {{"track", "north"}})), "new");
    EXPECT_EQ(ids(fixture.call("list_sessions", Json {{"offset", 2}, {"limit", 5}, {"ignored", true}})), "old");
    EXPECT_EQ(ids(fixture.call("list_sessions", Json {{"day", "2026-10-01"}, {"track", nullptr}})), "mid");

    const int loadsBefore = fixture.loads;
    struct Case {
        Json arguments;
        const char *refusal;
    };
    const Case cases[] = {
        {{{"limit", 0}}, "limit must be 1 to 200, and offset cannot be negative."},
        {{{"limit", 201}}, "limit must be 1 to 200, and offset cannot be negative."},
        {{{"offset", -1}}, "limit must be 1 to 200, and offset cannot be negative."},
        {{{"limit", 2.5}}, "limit must be a whole number."},
        {{{"limit", 3.0}}, "limit must be a whole number."},
        {{{"offset", "1"}}, "offset must be a whole number."},
        {{{"track", 5}}, "track must be a string."},
        {{{"day", "2026-1-30"}}, "day must look like 2026-10-30."},
        {{{"day", "2026-10-3"}}, "day must look like 2026-10-30."},
        {{{"day", "2026-10-30T00"}}, "day must look like 2026-10-30."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toJsonBytes(c.arguments).toStdString());
        EXPECT_EQ(fixture.call("list_sessions", c.arguments), c.refusal);
    }
    EXPECT_EQ(fixture.loads, loadsBefore);
}

TEST(AgentSessionTools, TheReaderRefusesWithoutAnAccountAndMapsQuitAndOffline)
{
    AgentToolsFixture fixture;
    fixture.account.reset();
    EXPECT_EQ(fixture.call("list_sessions", Json::object()),
        "Nobody is signed in to Quintrel on this computer. Ask the member to sign in, then try again.");
    EXPECT_EQ(fixture.loads, 0);

    fixture.account = QStringLiteral("uid-1");
    fixture.failure = std::make_exception_ptr(SessionStoreClosedForQuitError());
    EXPECT_EQ(fixture.call("list_sessions", Json::object()), "Quintrel is quitting.");
    fixture.failure = std::make_exception_ptr(
        CloudBackendException(QStringLiteral("cloud_firestore"), QStringLiteral("unavailable"), QStringLiteral("down")));
    EXPECT_EQ(fixture.call("list_sessions", Json::object()),
        "Quintrel could not reach the cloud, and this needs it. Try again when this computer is online, or use sessions "
        "marked telemetry_on_this_computer.");
    fixture.failure = nullptr;
    fixture.signInAnotherDuringLoad = true;
    EXPECT_EQ(fixture.call("list_sessions", Json::object()), "The account signed in to Quintrel changed. Try again.");

    // Any other failure stays internal: the server answers it with its generic text.
    fixture.signInAnotherDuringLoad = false;
    fixture.failure = std::make_exception_ptr(std::runtime_error("corrupt"));
    EXPECT_THROW(quintrel::testing::runTask(fixture.reader.sessions()), std::runtime_error);
}

} // namespace
} // namespace quintrel
