/*
 * Checks the tools an agent calls, from their JSON arguments through AgentSessionReader to the
 * answer that comes back. The fixture serves sessions from a list and gives one canned value for
 * every computation, so the tests look at filtering, argument checks, refusals and the choice of
 * blocks, not at analysis. Its counts of library loads and computations show how far a call got
 * before it was refused. Digests are cached, so a test that changes the canned value must publish
 * on `changes` before the tools see it.
 */
#include "apps/desktop/features/agent_access/agent_session_analysis.h"
#include "apps/desktop/features/agent_access/agent_session_reader.h"
#include "apps/desktop/features/agent_access/agent_session_tools.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"

#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/fake_time.h"

#include "quintrel_core/tests/support/gps_only_streams.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Makes a session with an out lap and two timed laps of 60.5 and 59.6 seconds, so the best lap is
// 59600 ms. The default offset puts local time two hours ahead of UTC, which can move the local
// day past the UTC one.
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
    // This is one millisecond short of 1802 seconds, so the expected duration of 1801 shows that
    // the part second is dropped, not rounded.
    summary.stoppedAt = summary.startedAt.addMSecs(1'801'999);
    summary.recordedUtcOffsetMinutes = offsetMinutes;
    summary.laps = {
        SessionLapSummary {1, 0, 70'000, 70'000, SessionLapType::out},
        SessionLapSummary {2, 70'000, 130'500, 60'500, SessionLapType::timed},
        SessionLapSummary {3, 130'500, 190'100, 59'600, SessionLapType::timed},
    };
    return summary;
}

// Sessions from `library`; every computation over one answers `computed`.
struct AgentToolsFixture : quintrel::testing::GpsOnlyStreams<> {
    // `tools` is built from `reader`, so `reader` must be declared before it: members are
    // initialised in the order of their declaration, not the order of this list.
    AgentToolsFixture()
        : reader(
            {[this] { return account; },
                [this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
                    ++loads;
                    // Changes the account after the reader has found one signed in and before it
                    // has the list.
                    if (signInAnotherDuringLoad)
                        account = QStringLiteral("uid-2");
                    if (failure)
                        std::rethrow_exception(failure);
                    QList<SessionRecordingSummary> copy = library; // co_return of a member moves it out
                    co_return copy;
                },
                [this](QString key) -> QCoro::Task<std::optional<SessionRecordingSummary>> {
                    // Searches the current list on each call, so clearing `library` makes a
                    // session unknown at once, even with its digest cached.
                    std::optional<SessionRecordingSummary> found;
                    for (const SessionRecordingSummary &summary : library) {
                        if (summary.storageKey() == key)
                            found = summary;
                    }
                    co_return found;
                },
                this, &changes},
            time, []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>(); })
        , tools(agentSessionTools(reader))
    {
    }

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override { co_return GpsSampleList(); }
    QCoro::Task<std::any> computeOverLoadedSessionErased(
        const SessionRecordingSummary &, ErasedSessionComputation, LoadedSessionOptions) override
    {
        ++computes;
        // The copy is moved out, so `computed` stays whole for later computations and for
        // comparison in a test.
        Json copy = computed;
        co_return std::any(std::move(copy));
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
        // A wrong tool name fails the test without stopping it, and the call answers JSON null.
        ADD_FAILURE() << "no tool " << name;
        return nullptr;
    }

    // Refusals are not caught here, unlike in `call`, so a test can expect the McpToolFailure
    // itself. The shared pointer is passed on as it came, so that a test can tell the same answer
    // handed out twice from an equal one built anew.
    std::shared_ptr<const McpPreparedAnswer> kept(const char *name, Json arguments)
    {
        for (const McpTool &tool : tools) {
            if (tool.name == QLatin1String(name) && tool.prepared)
                return quintrel::testing::runTask(tool.prepared(std::move(arguments)));
        }
        ADD_FAILURE() << "no kept answer for " << name;
        return nullptr;
    }

    std::optional<QString> account = QStringLiteral("uid-1");
    QList<SessionRecordingSummary> library;
    std::exception_ptr failure;
    int loads = 0;
    int computes = 0;
    Json computed;
    bool signInAnotherDuringLoad = false;
    BroadcastStream<std::monostate> changes;
    FakeTime time;
    AgentSessionReader reader;
    std::vector<McpTool> tools;
};

TEST(AgentSessionTools, AListEntryNamesTheSessionWithoutPositions)
{
    SessionRecordingSummary summary = agentTestSession("session-1", "2026-10-30T22:30:00.250Z", "Kartbahn");
    summary.importSource = QStringLiteral("racechrono");
    // A timed lap of no duration is no timed lap.
    summary.laps.append(SessionLapSummary {4, 190'100, 190'100, 0, SessionLapType::timed});
    // 22:30 UTC plus 120 minutes is 00:30 on the 31st, so `day` is one later than the date in
    // started_at. Lap 4 lasts 0 ms and is left out of both the count and the best lap, which would
    // otherwise be 0. A session without a layout says null; the field is not dropped.
    EXPECT_EQ(toJsonBytes(agentSessionListEntry(summary)),
        R"({"session_id":"session-1","started_at":"2026-10-30T22:30:00.250Z","day":"2026-10-31","duration_s":1801,)"
        R"("track":"Kartbahn","layout":null,"car":"Rotax Max","vehicle_type":"kart","weather":"dry","timed_laps":2,)"
        R"("best_lap_ms":59600,"best_eligible_lap_ms":59600,"imported_from":"racechrono","telemetry_on_this_computer":true})");
    // One hour behind UTC the start is 21:30 on the 30th, so the day falls back to the UTC date.
    summary.recordedUtcOffsetMinutes = -60;
    EXPECT_EQ(agentSessionDay(summary), "2026-10-30");
}

TEST(AgentSessionTools, ListSessionsFiltersPagesAndRefusesBadArguments)
{
    AgentToolsFixture fixture;
    // The sessions are not in date order here, so the newest-first answer has to come from
    // sorting.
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
    // Both "Kartbahn" tracks match whatever the case of the letters. The total counts them before
    // `limit` cuts the page down to the newer one.
    EXPECT_EQ(byTrack["total"], 2);
    EXPECT_EQ(ids(byTrack), "mid");
    // The filter looks in the layout name as well: "north" is part of "North Loop" but not of
    // "Kartbahn Nord".
    EXPECT_EQ(ids(fixture.call("list_sessions", Json {{"track", "north"}})), "new");
    // Offset 2 skips new and mid, so one session is left although the limit allows five. An
    // unknown argument is ignored.
    EXPECT_EQ(ids(fixture.call("list_sessions", Json {{"offset", 2}, {"limit", 5}, {"ignored", true}})), "old");
    // A null argument counts as not given, so the day alone decides.
    EXPECT_EQ(ids(fixture.call("list_sessions", Json {{"day", "2026-10-01"}, {"track", nullptr}})), "mid");

    const int loadsBefore = fixture.loads;
    struct Case {
        Json arguments;
        const char *refusal;
    };
    // 0 and 201 lie just outside the range of 1 to 200. 3.0 is refused although its value is
    // whole, because it is a floating-point number in the JSON. The three days fail on a one-digit
    // month, a one-digit day and text after the date.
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
    // Arguments are checked before the library is asked, so none of the refused calls loaded
    // anything.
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
    // Firestore gives the code "unavailable" when the service cannot be reached, and the reader
    // turns it into advice about being offline.
    fixture.failure = std::make_exception_ptr(
        CloudBackendException(QStringLiteral("cloud_firestore"), QStringLiteral("unavailable"), QStringLiteral("down")));
    EXPECT_EQ(fixture.call("list_sessions", Json::object()),
        "Quintrel could not reach the cloud, and this needs it. Try again when this computer is online, or use sessions "
        "marked telemetry_on_this_computer.");
    // The load now succeeds, so the refusal has to come from comparing the account again
    // afterwards. Without that second check uid-2 would be given the sessions loaded for uid-1.
    fixture.failure = nullptr;
    fixture.signInAnotherDuringLoad = true;
    EXPECT_EQ(fixture.call("list_sessions", Json::object()), "The account signed in to Quintrel changed. Try again.");

    // Any other failure stays internal: the server answers it with its generic text.
    fixture.signInAnotherDuringLoad = false;
    fixture.failure = std::make_exception_ptr(std::runtime_error("corrupt"));
    // Calls the reader directly to show that the exception keeps its type and does not become a
    // refusal.
    EXPECT_THROW(quintrel::testing::runTask(fixture.reader.sessions()), std::runtime_error);
}

TEST(AgentSessionTools, SevenToolsWithTheirSchemasInOrder)
{
    AgentToolsFixture fixture;
    QStringList names;
    for (const McpTool &tool : fixture.tools)
        names << tool.name;
    EXPECT_EQ(names.join(u','),
        "list_sessions,get_session,get_sectors,get_corners,get_corner_metrics,get_lap_traces,compare_laps");
    // Schemas are compared as bytes, so the order of fields and the form of numbers, such as 2.0
    // and not 2, are part of the check.
    const std::map<QString, QByteArray> schemas = {
        {QStringLiteral("get_sectors"),
            R"({"type":"object","properties":{"session_id":{"type":"string","description":"A session_id from list_sessions."}},)"
            R"("required":["session_id"],"additionalProperties":false})"},
        {QStringLiteral("get_lap_traces"),
            R"({"type":"object","properties":{"session_id":{"type":"string"},"laps":{"type":"array","items":{"type":"integer"},)"
            R"("minItems":1,"maxItems":20,"description":"Lap numbers, from get_session."},"step_metres":{"type":"number",)"
            R"("minimum":2.0,"default":10.0,"description":"Distance between points. Long laps may be sampled more coarsely; )"
            R"(each lap reports the step it used."},"from_m":{"type":"number","minimum":0,"description":"Start here rather )"
            R"(than at the line."},"to_m":{"type":"number","description":"Stop here."},"channels":{"type":"array","items":)"
            R"({"type":"string","enum":["speed","throttle","brake","gear","rpm","long_g","lat_g"]},"description":"Only )"
            R"(these. Omit for every recorded channel."},"align_to_lap":{"type":"integer","description":"Puts every lap on )"
            R"(this lap's distance axis, so points line up across laps, and adds delta_s: seconds behind this lap at each )"
            R"(point."}},"required":["session_id","laps"],"additionalProperties":false})"},
        {QStringLiteral("compare_laps"),
            R"({"type":"object","properties":{"session_id":{"type":"string"},"lap":{"type":"integer"},"other_session_id":)"
            R"({"type":"string","description":"Omit to compare within session_id."},"other_lap":{"type":"integer"}},)"
            R"("required":["session_id","lap","other_lap"],"additionalProperties":false})"},
        {QStringLiteral("list_sessions"),
            R"({"type":"object","properties":{"track":{"type":"string","description":"Part of a track name, in any case."},)"
            R"("day":{"type":"string","description":"One day as YYYY-MM-DD, local to where the session was driven."},)"
            R"("limit":{"type":"integer","minimum":1,"maximum":200,"default":50},"offset":{"type":"integer","minimum":0,)"
            R"("default":0}},"additionalProperties":false})"},
    };
    for (const McpTool &tool : fixture.tools) {
        const auto expected = schemas.find(tool.name);
        // A tool without an entry in the map is passed over, so a new tool's schema goes unchecked
        // until it is added above.
        if (expected != schemas.end()) {
            EXPECT_EQ(toJsonBytes(tool.inputSchema), expected->second) << tool.name.toStdString();
        }
    }
}

TEST(AgentSessionTools, BadArgumentsAreRefusedBeforeAnySessionIsRead)
{
    AgentToolsFixture fixture;
    fixture.library = {agentTestSession("s", "2026-10-30T10:00:00Z", "Kartbahn")};
    struct Case {
        const char *tool;
        Json arguments;
        const char *refusal;
    };
    // Twenty-one ones, one more than the limit. The parentheses matter: braces would make a list
    // of the two numbers 21 and 1.
    std::vector<int> tooMany(21, 1);
    // The range cases sit at the edges of the integer types. 2147483648 is one past the largest
    // number allowed, 9223372036854775808 does not fit a signed 64-bit integer, and
    // 18446744073709551615 would become -1 if it were read as one. The smallest 64-bit integer is
    // written as a subtraction because its digits without the sign do not fit `long long`. Equal
    // from_m and to_m are refused too, since no distance lies between them.
    const Case cases[] = {
        {"get_session", Json::object(), "session_id is required."},
        {"get_sectors", {{"session_id", ""}}, "session_id is required."},
        {"get_corners", {{"session_id", 7}}, "session_id is required."},
        {"get_corner_metrics", {{"session_id", "s"}, {"corner", 1.5}}, "corner must be a whole number."},
        {"get_corner_metrics", {{"session_id", "s"}, {"laps", {1, "2"}}}, "laps must be a list of whole numbers."},
        {"get_lap_traces", {{"session_id", "s"}}, "laps must be a list of 1 to 20 lap numbers."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", Json::array()}}, "laps must be a list of 1 to 20 lap numbers."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", tooMany}}, "laps must be a list of 1 to 20 lap numbers."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", {1}}, {"step_metres", 1.5}},
            "step_metres must be a number of at least 2.0."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", {1}}, {"step_metres", "10"}},
            "step_metres must be a number of at least 2.0."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", {1}}, {"from_m", -1}}, "from_m must be a distance in metres."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", {1}}, {"from_m", 500}, {"to_m", 500}}, "to_m must be past from_m."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", {1}}, {"channels", {"speed", "oil"}}},
            "channels must come from: speed, throttle, brake, gear, rpm, long_g, lat_g."},
        {"get_lap_traces", {{"laps", {1}}}, "session_id is required."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", {1}}, {"align_to_lap", "1"}}, "align_to_lap must be a whole number."},
        {"compare_laps", {{"session_id", "s"}, {"lap", 1}}, "lap and other_lap are required."},
        {"compare_laps", {{"session_id", "s"}, {"lap", "1"}, {"other_lap", 2}}, "lap must be a whole number."},
        {"compare_laps", {{"session_id", "s"}, {"lap", 1}, {"other_lap", 2}, {"other_session_id", 3}},
            "other_session_id must be a string."},
        // Numbers beyond any lap or corner are refused, not read as the largest there could be.
        {"compare_laps", {{"session_id", "s"}, {"lap", 9223372036854775808ull}, {"other_lap", 2}},
            "lap is out of range: it must be from 0 to 2147483647."},
        {"compare_laps", {{"session_id", "s"}, {"lap", 1}, {"other_lap", -1}},
            "other_lap is out of range: it must be from 0 to 2147483647."},
        {"compare_laps", {{"session_id", "s"}, {"lap", 2147483648ll}, {"other_lap", 2}},
            "lap is out of range: it must be from 0 to 2147483647."},
        {"get_corner_metrics", {{"session_id", "s"}, {"corner", 1ll << 40}},
            "corner is out of range: it must be from 0 to 2147483647."},
        {"get_corner_metrics", {{"session_id", "s"}, {"laps", {1, -3}}},
            "A lap in laps is out of range: it must be from 0 to 2147483647."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", {18446744073709551615ull}}},
            "A lap in laps is out of range: it must be from 0 to 2147483647."},
        {"get_lap_traces", {{"session_id", "s"}, {"laps", {1}}, {"align_to_lap", -9223372036854775807ll - 1}},
            "align_to_lap is out of range: it must be from 0 to 2147483647."},
        {"get_session", {{"session_id", "missing"}}, "There is no session \"missing\". Use list_sessions to find one."},
        {"compare_laps", {{"session_id", "s"}, {"lap", 1}, {"other_lap", 2}, {"other_session_id", ""}},
            "There is no session \"\". Use list_sessions to find one."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + toJsonBytes(c.arguments).toStdString());
        EXPECT_EQ(fixture.call(c.tool, c.arguments), c.refusal);
    }
    // The last cases get as far as looking a session up, but even a comparison whose first session
    // exists computes nothing when the other is unknown.
    EXPECT_EQ(fixture.computes, 0);
}

TEST(AgentSessionTools, DigestToolsPickTheirBlocksAndCornerMetricsFilter)
{
    AgentToolsFixture fixture;
    fixture.library = {agentTestSession("s", "2026-10-30T10:00:00Z", "Kartbahn")};
    // Lap 2 appears in corner 1 only and lap 3 in both corners, so filtering by lap and filtering
    // by corner give different answers.
    const Json pass2 = {{"lap", 2}, {"time_ms", 4100}};
    const Json pass3 = {{"lap", 3}, {"time_ms", 4000}};
    // The five blocks all differ, so an answer shows which of them a tool picked. An unavailable
    // block, such as the sectors here, is passed on with its reason.
    fixture.computed = {{"laps", {{"rows", Json::array()}}}, {"channels", {{"has_gps", true}}},
        {"sectors", {{"available", false}, {"reason", "noGps"}}}, {"corners", {{"available", true}}},
        {"corner_metrics",
            {{"available", true},
                {"corners",
                    {{{"corner", 1}, {"laps", {pass2, pass3}}}, {{"corner", 2}, {"corner_name", "Hairpin"}, {"laps", {pass3}}}}}}}};
    EXPECT_EQ(toJsonBytes(fixture.call("get_session", {{"session_id", "s"}, {"extra", 1}})),
        R"({"laps":{"rows":[]},"channels":{"has_gps":true}})");
    EXPECT_EQ(toJsonBytes(fixture.call("get_sectors", {{"session_id", "s"}})), R"({"available":false,"reason":"noGps"})");
    EXPECT_EQ(toJsonBytes(fixture.call("get_corners", {{"session_id", "s"}})), R"({"available":true})");
    EXPECT_EQ(fixture.computes, 1); // one digest serves them all

    // An available block comes back as its corners with `units` added and the `available` flag
    // removed.
    const Json all = fixture.call("get_corner_metrics", {{"session_id", "s"}});
    EXPECT_EQ(toJsonBytes(all["units"]),
        R"({"time_ms":"through the corner, from before braking to past the exit","brake_point_m":"metres along the lap )"
        R"(where braking began","apex_speed_kph":"km/h, smoothed over a few samples at this lap's apex","apex_at_m":)"
        R"("metres along the lap","exit_speed_kph":"km/h at the exit gate"})");
    EXPECT_EQ(toJsonBytes(all["corners"]), toJsonBytes(fixture.computed["corner_metrics"]["corners"]));
    EXPECT_FALSE(all.contains("available"));
    // Corner 1 has laps 2 and 3, so asking for 3 and 7 leaves lap 3. A lap that is not there is no
    // error, and in the next call it only leaves each corner with an empty list.
    EXPECT_EQ(toJsonBytes(fixture.call("get_corner_metrics", {{"session_id", "s"}, {"corner", 1}, {"laps", {3, 7}}})["corners"]),
        R"([{"corner":1,"laps":[{"lap":3,"time_ms":4000}]}])");
    EXPECT_EQ(toJsonBytes(fixture.call("get_corner_metrics", {{"session_id", "s"}, {"laps", {7}}})["corners"]),
        R"([{"corner":1,"laps":[]},{"corner":2,"corner_name":"Hairpin","laps":[]}])");
    // Unlike an unknown lap, an unknown corner is refused, with advice on where to find the
    // numbers.
    EXPECT_EQ(fixture.call("get_corner_metrics", {{"session_id", "s"}, {"corner", 9}}),
        "This session has no corner 9. Corner numbers are worked out per session, so use get_corners.");

    // The server's form of get_session is kept with its digest: the same text until the library changes.
    const auto kept = fixture.kept("get_session", {{"session_id", "s"}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(QByteArray::fromStdString(kept->text), R"({"laps":{"rows":[]},"channels":{"has_gps":true}})");
    // `quoted` is the same text as a JSON string, so parsing it must give the text back.
    EXPECT_EQ(parseJson(QByteArray::fromStdString(kept->quoted)).get<std::string>(), kept->text);
    // This compares pointers, not text: the second call hands out the same object, so the answer
    // was not built again.
    EXPECT_EQ(fixture.kept("get_session", {{"session_id", "s"}}), kept);

    // Changing `computed` has no effect by itself, because the cached digest goes on answering
    // until the library reports a change.
    fixture.computed["corner_metrics"] = {{"available", false}, {"reason", "tooFewLaps"}};
    fixture.changes.publish(std::monostate());
    // Corner 9 is not refused this time. Whether there are metrics at all is settled before the
    // corner is looked for, so the reason comes back instead.
    EXPECT_EQ(toJsonBytes(fixture.call("get_corner_metrics", {{"session_id", "s"}, {"corner", 9}})),
        R"({"available":false,"reason":"tooFewLaps"})");
    // The laps and channels have not changed, so the text would be equal, but the answer is a new
    // object. `kept` still holds the first one, so its address cannot be reused and upset this
    // check.
    EXPECT_NE(fixture.kept("get_session", {{"session_id", "s"}}), kept);
    // A session gone from the library is refused, kept answer or not.
    fixture.library.clear();
    // Nothing was published after the list was cleared, so the refusal comes from looking the
    // session up, not from an emptied cache.
    EXPECT_THROW(fixture.kept("get_session", {{"session_id", "s"}}), McpToolFailure);
}

} // namespace
} // namespace quintrel
