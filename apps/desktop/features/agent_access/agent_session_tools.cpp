/*
 * Defines the tools through which an agent lists, inspects and compares recorded sessions. Each
 * handler checks its arguments, refuses bad ones with `McpToolFailure`, awaits the
 * `AgentSessionReader`, and shapes the result as JSON. The session, sector, corner and
 * corner-metrics tools take their parts from the same shared digest, so after one of them the
 * others can be answered from the reader's cache. The schemas tell clients the accepted arguments,
 * but the handlers enforce the limits themselves, so a limit has to be changed in both places.
 * `agentSessionTools` joins names, schemas and handlers.
 */
#include "apps/desktop/features/agent_access/agent_session_tools.h"

#include "apps/desktop/features/agent_access/agent_session_analysis.h"
#include "apps/desktop/features/agent_access/agent_session_reader.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace quintrel {

namespace {

// An argument given as null counts as omitted.
const Json *agentArgument(const Json &arguments, const char *key)
{
    // The result points at the stored value rather than a copy, so it must not be used after
    // `arguments` is gone.
    const Json *value = jsonField(arguments, key);
    return value && !value->is_null() ? value : nullptr;
}

// Tells an omitted argument (none) from a wrong one (refused), so callers can apply their own
// default with `value_or`.
std::optional<qint64> agentInteger(const Json &arguments, const char *key)
{
    const Json *value = agentArgument(arguments, key);
    if (!value)
        return std::nullopt;
    // A number written with a fraction part, such as 5.0, is stored as floating point and is
    // refused too.
    if (!value->is_number_integer())
        throw McpToolFailure(QString::fromLatin1(key) + QStringLiteral(" must be a whole number."));
    // Values above the signed maximum are held at that maximum. Converted directly,
    // 18446744073709551615 would become -1; held at the top, it fails an upper limit as a large
    // number should.
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return value->get<qint64>();
}

QString agentSessionId(const Json &arguments)
{
    const Json *value = agentArgument(arguments, "session_id");
    // The type is tested before the text is read, because `get<std::string>()` throws a JSON error
    // on other types instead of a refusal the agent can act on.
    if (!value || !value->is_string() || value->get<std::string>().empty())
        throw McpToolFailure(QStringLiteral("session_id is required."));
    return QString::fromStdString(value->get<std::string>());
}

// 2,147,483,647 where `int` has 32 bits; kept as `qint64` so it compares with the wide value
// before narrowing.
constexpr qint64 kAgentLargestNumber = std::numeric_limits<int>::max();

// A lap or corner number is 0 or more and fits the numbers the sessions keep; any other is
// refused rather than read as a number it is not.
int agentCountingNumber(qint64 value, const QString &name)
{
    // Must come before the cast: 2,147,483,648 is refused here, whereas narrowing it to a 32-bit
    // `int` would give a negative number.
    if (value < 0 || value > kAgentLargestNumber)
        throw McpToolFailure(QStringLiteral("%1 is out of range: it must be from 0 to %2.").arg(name).arg(kAgentLargestNumber));
    return static_cast<int>(value);
}

// Omission stays distinct from 0, which is a valid number.
std::optional<int> agentNumber(const Json &arguments, const char *key)
{
    const std::optional<qint64> value = agentInteger(arguments, key);
    return value ? std::optional<int>(agentCountingNumber(*value, QString::fromLatin1(key))) : std::nullopt;
}

// Keeps the given order and any duplicates. An empty list is not the same as an omitted one:
// corner metrics then keep no passes, and lap traces refuse it.
std::optional<std::vector<int>> agentLapNumbers(const Json &arguments)
{
    const Json *value = agentArgument(arguments, "laps");
    if (!value)
        return std::nullopt;
    // One wrong element refuses the whole list, so the agent is never answered for only part of
    // what it asked.
    const bool whole = value->is_array()
        && std::all_of(value->begin(), value->end(), [](const Json &lap) { return lap.is_number_integer(); });
    if (!whole)
        throw McpToolFailure(QStringLiteral("laps must be a list of whole numbers."));
    std::vector<int> laps;
    for (const Json &lap : *value) {
        // Holds oversized unsigned values at the signed maximum, as `agentInteger` does, so the
        // range check refuses them instead of seeing a wrapped number.
        const qint64 number = lap.is_number_unsigned() && lap.get<quint64>() > quint64(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : lap.get<qint64>();
        laps.push_back(agentCountingNumber(number, QStringLiteral("A lap in laps")));
    }
    return laps;
}

// Accepts whole and fractional numbers from 0 up; the key's name goes into the refusal so the
// agent knows which argument to correct.
std::optional<double> agentMetres(const Json &arguments, const char *key)
{
    const Json *value = agentArgument(arguments, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < 0)
        throw McpToolFailure(QString::fromLatin1(key) + QStringLiteral(" must be a distance in metres."));
    return value->get<double>();
}

// Checks the shape only. 2026-99-99 passes and then simply matches no session's day.
bool isAgentDay(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return pattern.match(text).hasMatch();
}

// Takes `arguments` by value, as the other handlers do, so the coroutine frame owns them across
// each `co_await`; a reference could outlive the caller's object. All filters are checked before
// the library is read.
QCoro::Task<Json> agentListSessions(AgentSessionReader &reader, Json arguments)
{
    std::optional<QString> track;
    if (const Json *given = agentArgument(arguments, "track")) {
        if (!given->is_string())
            throw McpToolFailure(QStringLiteral("track must be a string."));
        // Lower-cased once here and compared with lower-cased names below, which makes the match
        // ignore case.
        track = QString::fromStdString(given->get<std::string>()).toLower();
    }
    const qint64 limit = agentInteger(arguments, "limit").value_or(50);
    const qint64 offset = agentInteger(arguments, "offset").value_or(0);
    // The offset has no upper limit: one past the last match gives an empty page with the true
    // total.
    if (limit < 1 || limit > 200 || offset < 0)
        throw McpToolFailure(QStringLiteral("limit must be 1 to 200, and offset cannot be negative."));
    std::optional<QString> day;
    if (const Json *given = agentArgument(arguments, "day")) {
        if (!given->is_string() || !isAgentDay(QString::fromStdString(given->get<std::string>())))
            throw McpToolFailure(QStringLiteral("day must look like 2026-10-30."));
        day = QString::fromStdString(given->get<std::string>());
    }
    QCoro::Task<QList<SessionRecordingSummary>> loading = reader.sessions();
    const QList<SessionRecordingSummary> all = co_await loading;
    Json page = Json::array();
    qint64 total = 0;
    for (const SessionRecordingSummary &summary : all) {
        // Both sides are YYYY-MM-DD text, so plain equality is enough. The day is the session's
        // own local day, not the UTC one.
        if (day && agentSessionDay(summary) != *day)
            continue;
        // The text may occur anywhere in the track name or, when there is one, the layout name; a
        // match in either is enough.
        if (track && !summary.trackName.toLower().contains(*track)
            && !(summary.layoutName && summary.layoutName->toLower().contains(*track)))
            continue;
        // `total` is also the index of the current match. With offset 50 and limit 50, matches 50
        // to 99 enter the page. Subtracting avoids `offset + limit`, which could overflow because
        // the offset may be as large as a `qint64` holds.
        if (total >= offset && total - offset < limit)
            page.push_back(agentSessionListEntry(summary));
        // Counting goes on after the page is full, so the agent can tell whether another page
        // exists.
        ++total;
    }
    Json answer = Json::object();
    answer["total"] = total;
    answer["sessions"] = std::move(page);
    co_return answer;
}

// Supplies the default selection, the check of given names and the schema's enum. The refusal text
// in `agentLapTracesTool` spells the names out separately and has to be kept in step.
const char *const kAgentTraceChannels[] = {"speed", "throttle", "brake", "gear", "rpm", "long_g", "lat_g"};

// `block` is a bare pointer used after a suspension, so it must outlive the coroutine; the callers
// pass string literals.
QCoro::Task<Json> agentDigestBlock(AgentSessionReader &reader, Json arguments, const char *block)
{
    const QString sessionId = agentSessionId(arguments);
    QCoro::Task<std::shared_ptr<const Json>> reading = reader.sharedDigest(sessionId);
    const std::shared_ptr<const Json> digest = co_await reading;
    // Copies just the one block, not the whole digest, and answers null when the digest has no
    // such key.
    Json copy = digest->value(block, Json());
    co_return copy;
}

// Both ways of answering get_session build their content here, so the plain and the prepared
// answer agree.
Json agentSessionAnswer(const Json &digest)
{
    Json answer = Json::object();
    answer["laps"] = digest.value("laps", Json());
    answer["channels"] = digest.value("channels", Json());
    return answer;
}

QCoro::Task<Json> agentGetSession(AgentSessionReader &reader, Json arguments)
{
    const QString sessionId = agentSessionId(arguments);
    QCoro::Task<std::shared_ptr<const Json>> reading = reader.sharedDigest(sessionId);
    const std::shared_ptr<const Json> digest = co_await reading;
    co_return agentSessionAnswer(*digest);
}

// get_session answers a digest's blocks unchanged, so its serialised answer is kept while the
// reader keeps that digest; the session is still looked up on every call.
class AgentKeptSessionAnswers {
public:
    // Matches digests by pointer, not by content: a digest recomputed after a library change is a
    // new object and gets a new answer. `digest` must not be null, since a miss reads through it.
    std::shared_ptr<const McpPreparedAnswer> answerFor(const std::shared_ptr<const Json> &digest)
    {
        // Drops answers whose digest nobody holds any more, so serialised text does not outlive
        // its source for long.
        std::erase_if(m_kept, [](const Kept &kept) { return kept.digest.expired(); });
        for (const Kept &kept : m_kept) {
            if (kept.digest.lock() == digest)
                return kept.answer;
        }
        std::shared_ptr<const McpPreparedAnswer> answer = prepareMcpAnswer(agentSessionAnswer(*digest));
        // New entries go to the front and hits do not reorder them, so `pop_back` removes the one
        // stored earliest. With four kept, storing a fifth drops the first.
        m_kept.insert(m_kept.begin(), Kept {digest, answer});
        if (m_kept.size() > kKept)
            m_kept.pop_back();
        return answer;
    }

private:
    // The same number as the reader's `kCachedDigests`; a smaller one would make answers be
    // prepared again for digests still cached.
    static constexpr std::size_t kKept = 4;
    struct Kept {
        // Weak on purpose of lifetime: a shared pointer here would keep each digest alive after
        // the reader let it go, and the expiry test above would never succeed.
        std::weak_ptr<const Json> digest;
        std::shared_ptr<const McpPreparedAnswer> answer;
    };
    std::vector<Kept> m_kept;
};

// Still goes through `sharedDigest`, so the account and session checks apply on every call and
// only the serialising is saved. `kept` is held by value so it survives the suspension.
QCoro::Task<std::shared_ptr<const McpPreparedAnswer>> agentPreparedSession(
    AgentSessionReader &reader, std::shared_ptr<AgentKeptSessionAnswers> kept, Json arguments)
{
    const QString sessionId = agentSessionId(arguments);
    QCoro::Task<std::shared_ptr<const Json>> reading = reader.sharedDigest(sessionId);
    const std::shared_ptr<const Json> digest = co_await reading;
    std::shared_ptr<const McpPreparedAnswer> answer = kept->answerFor(digest);
    co_return answer;
}

QCoro::Task<Json> agentCornerMetrics(AgentSessionReader &reader, Json arguments)
{
    // All three arguments are read before the digest is awaited, so a malformed call never starts
    // a computation.
    const std::optional<int> corner = agentNumber(arguments, "corner");
    const std::optional<std::vector<int>> laps = agentLapNumbers(arguments);
    const QString sessionId = agentSessionId(arguments);
    QCoro::Task<std::shared_ptr<const Json>> reading = reader.sharedDigest(sessionId);
    const std::shared_ptr<const Json> digest = co_await reading;
    Json block = digest->value("corner_metrics", Json());
    // Without metrics the block is answered as it stands, and the corner and lap filters play no
    // part.
    if (block["available"] != true)
        co_return block;
    const Json &corners = block["corners"];
    // An unknown corner number is refused rather than answered with an empty list, which could be
    // taken for a corner without passes.
    if (corner && std::none_of(corners.begin(), corners.end(), [&](const Json &entry) { return entry["corner"] == *corner; }))
        throw McpToolFailure(QStringLiteral("This session has no corner %1. Corner numbers are worked out per session, so "
                                            "use get_corners.")
                                 .arg(*corner));
    Json kept = Json::array();
    for (const Json &entry : corners) {
        if (corner && entry["corner"] != *corner)
            continue;
        Json copy = entry;
        // Filters the passes, not the corners. Asking for laps 3 and 9 where only 3 has a pass
        // leaves one pass; where neither has one, the corner stays with an empty list. Laps that
        // are not found raise no refusal.
        if (laps) {
            Json passes = Json::array();
            for (const Json &pass : entry["laps"]) {
                if (std::find(laps->begin(), laps->end(), pass["lap"].get<int>()) != laps->end())
                    passes.push_back(pass);
            }
            copy["laps"] = std::move(passes);
        }
        kept.push_back(std::move(copy));
    }
    // Sent with the figures so that the agent need not guess units or where a value was measured;
    // the keys repeat the field names of a pass.
    Json units = Json::object();
    units["time_ms"] = "through the corner, from before braking to past the exit";
    units["brake_point_m"] = "metres along the lap where braking began";
    units["apex_speed_kph"] = "km/h, smoothed over a few samples at this lap's apex";
    units["apex_at_m"] = "metres along the lap";
    units["exit_speed_kph"] = "km/h at the exit gate";
    Json answer = Json::object();
    answer["units"] = std::move(units);
    answer["corners"] = std::move(kept);
    co_return answer;
}

QCoro::Task<Json> agentLapTracesTool(AgentSessionReader &reader, Json arguments)
{
    const std::optional<std::vector<int>> laps = agentLapNumbers(arguments);
    // Duplicates count towards the 20, since the list is not reduced first.
    if (!laps || laps->empty() || laps->size() > 20)
        throw McpToolFailure(QStringLiteral("laps must be a list of 1 to 20 lap numbers."));
    double step = 10.0;
    if (const Json *given = agentArgument(arguments, "step_metres")) {
        // The limit is inclusive, so exactly 2.0 passes. A small step does not guarantee that
        // spacing: a lap has at most 1,500 points, which at 2 m reach 2,998 m.
        if (!given->is_number() || !std::isfinite(given->get<double>()) || given->get<double>() < 2.0)
            throw McpToolFailure(QStringLiteral("step_metres must be a number of at least 2.0."));
        step = given->get<double>();
    }
    const std::optional<double> from = agentMetres(arguments, "from_m");
    const std::optional<double> to = agentMetres(arguments, "to_m");
    // Equal ends are refused as well, as they span no distance. The test applies only when both
    // are given; either one alone leaves the other end open.
    if (from && to && *to <= *from)
        throw McpToolFailure(QStringLiteral("to_m must be past from_m."));
    std::set<std::string> channels(std::begin(kAgentTraceChannels), std::end(kAgentTraceChannels));
    if (const Json *given = agentArgument(arguments, "channels")) {
        // Copied before `channels` is cleared, because the check needs the full set of names.
        const std::set<std::string> known = channels;
        // One unknown name refuses the whole request. An empty list passes and leaves the
        // selection empty, unlike an omitted one, which selects every channel.
        const bool valid = given->is_array() && std::all_of(given->begin(), given->end(), [&known](const Json &name) {
            return name.is_string() && known.count(name.get<std::string>());
        });
        if (!valid)
            throw McpToolFailure(QStringLiteral("channels must come from: speed, throttle, brake, gear, rpm, long_g, lat_g."));
        channels.clear();
        // Going into a set, repeated names collapse and the order given has no effect.
        for (const Json &name : *given)
            channels.insert(name.get<std::string>());
    }
    const QString sessionId = agentSessionId(arguments);
    LapTraceRequest request;
    request.laps = *laps;
    request.stepMetres = step;
    request.fromMetres = from;
    request.toMetres = to;
    request.channels = std::move(channels);
    // The align lap need not be among the requested laps. Whether it has a trace is known only
    // after the streams are read, so that refusal comes from `computeLapTraces`.
    request.alignToLap = agentNumber(arguments, "align_to_lap");
    QCoro::Task<Json> reading = reader.lapTraces(sessionId, std::move(request));
    Json traces = co_await reading;
    co_return traces;
}

// Both lap numbers are mandatory and 0 counts as given, because the test is on presence rather
// than value.
QCoro::Task<Json> agentCompareLaps(AgentSessionReader &reader, Json arguments)
{
    const QString sessionId = agentSessionId(arguments);
    const std::optional<int> lap = agentNumber(arguments, "lap");
    const std::optional<int> otherLap = agentNumber(arguments, "other_lap");
    if (!lap || !otherLap)
        throw McpToolFailure(QStringLiteral("lap and other_lap are required."));
    // Starts as the first session, so omitting `other_session_id` compares two laps of one
    // session.
    QString otherSessionId = sessionId;
    if (const Json *given = agentArgument(arguments, "other_session_id")) {
        if (!given->is_string())
            throw McpToolFailure(QStringLiteral("other_session_id must be a string."));
        otherSessionId = QString::fromStdString(given->get<std::string>());
    }
    QCoro::Task<Json> comparing = reader.compareLaps(sessionId, *lap, *otherLap, otherSessionId);
    Json comparison = co_await comparing;
    co_return comparison;
}

// "type": "object", the properties, "required" when given, "additionalProperties": false.
Json agentSchema(Json properties, std::vector<const char *> required = {})
{
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // The key is left out when nothing is mandatory, as for list_sessions.
    if (!required.empty()) {
        Json names = Json::array();
        for (const char *name : required)
            names.push_back(name);
        schema["required"] = std::move(names);
    }
    // Declares unknown argument names invalid, so a client that checks the schema catches a
    // misspelt filter; the handlers do not look for extra keys.
    schema["additionalProperties"] = false;
    return schema;
}

// Shared by get_session, get_sectors and get_corners, which take nothing but the session.
Json agentSessionSchema()
{
    Json properties = Json::object();
    properties["session_id"] = Json {{"type", "string"}, {"description", "A session_id from list_sessions."}};
    return agentSchema(std::move(properties), {"session_id"});
}

// Only the session is mandatory; `corner` and `laps` narrow the answer independently and can be
// combined.
Json agentCornerMetricsSchema()
{
    Json properties = Json::object();
    properties["session_id"] = Json {{"type", "string"}};
    properties["corner"] = Json {{"type", "integer"}, {"description", "One corner number. Omit for every corner."}};
    properties["laps"] = Json {{"type", "array"}, {"items", Json {{"type", "integer"}}},
        {"description", "Only these laps. Omit for every usable lap."}};
    return agentSchema(std::move(properties), {"session_id"});
}

Json agentLapTracesSchema()
{
    Json properties = Json::object();
    properties["session_id"] = Json {{"type", "string"}};
    // The bounds of 1 and 20 mirror the check in `agentLapTracesTool`.
    properties["laps"] = Json {{"type", "array"}, {"items", Json {{"type", "integer"}}}, {"minItems", 1}, {"maxItems", 20},
        {"description", "Lap numbers, from get_session."}};
    // Minimum and default repeat the handler's 2.0 and 10.0; the default is applied by the
    // handler, not by this declaration.
    properties["step_metres"] = Json {{"type", "number"}, {"minimum", 2.0}, {"default", 10.0},
        {"description", "Distance between points. Long laps may be sampled more coarsely; each lap reports the step it used."}};
    properties["from_m"] = Json {{"type", "number"}, {"minimum", 0}, {"description", "Start here rather than at the line."}};
    properties["to_m"] = Json {{"type", "number"}, {"description", "Stop here."}};
    // Built from the shared channel list, so a name added there is offered here without a further
    // edit.
    Json names = Json::array();
    for (const char *name : kAgentTraceChannels)
        names.push_back(name);
    properties["channels"] = Json {{"type", "array"}, {"items", Json {{"type", "string"}, {"enum", std::move(names)}}},
        {"description", "Only these. Omit for every recorded channel."}};
    properties["align_to_lap"] = Json {{"type", "integer"},
        {"description", "Puts every lap on this lap's distance axis, so points line up across laps, and adds delta_s: seconds "
                        "behind this lap at each point."}};
    return agentSchema(std::move(properties), {"session_id", "laps"});
}

// `other_session_id` is the one optional argument, matching the fallback in `agentCompareLaps`.
Json agentCompareLapsSchema()
{
    Json properties = Json::object();
    properties["session_id"] = Json {{"type", "string"}};
    properties["lap"] = Json {{"type", "integer"}};
    properties["other_session_id"] = Json {{"type", "string"}, {"description", "Omit to compare within session_id."}};
    properties["other_lap"] = Json {{"type", "integer"}};
    return agentSchema(std::move(properties), {"session_id", "lap", "other_lap"});
}

Json agentListSessionsSchema()
{
    Json properties = Json::object();
    properties["track"] = Json {{"type", "string"}, {"description", "Part of a track name, in any case."}};
    properties["day"] = Json {{"type", "string"}, {"description", "One day as YYYY-MM-DD, local to where the session was driven."}};
    // The range and the default of 50 repeat what `agentListSessions` enforces, and have to move
    // together with it.
    properties["limit"] = Json {{"type", "integer"}, {"minimum", 1}, {"maximum", 200}, {"default", 50}};
    properties["offset"] = Json {{"type", "integer"}, {"minimum", 0}, {"default", 0}};
    return agentSchema(std::move(properties));
}

} // namespace

// The handlers keep a plain pointer to `reader`, so it must outlive the returned tools and any
// call still running.
std::vector<McpTool> agentSessionTools(AgentSessionReader &reader)
{
    AgentSessionReader *shared = &reader;
    // Held by shared pointer because the handler is copied along with its tool; every copy then
    // uses the same kept answers.
    auto kept = std::make_shared<AgentKeptSessionAnswers>();
    // Only get_session has a second handler, which returns the prepared answer. The block names
    // passed to `agentDigestBlock` must equal the digest's keys, or the tool answers null.
    return {
        McpTool {QStringLiteral("list_sessions"),
            QStringLiteral("Lists the member's recorded sessions, newest first: track, car, day, lap count and best lap. "
                           "Filter by track name or by day."),
            agentListSessionsSchema(), [shared](Json arguments) { return agentListSessions(*shared, std::move(arguments)); }},
        McpTool {QStringLiteral("get_session"),
            QStringLiteral("One session's laps and statistics, and which channels it recorded and whether each is measured "
                           "or estimated."),
            agentSessionSchema(), [shared](Json arguments) { return agentGetSession(*shared, std::move(arguments)); },
            [shared, kept](Json arguments) { return agentPreparedSession(*shared, kept, std::move(arguments)); }},
        McpTool {QStringLiteral("get_sectors"),
            QStringLiteral("Sector times for every lap, the fastest time through each sector, and the optimal lap they add "
                           "up to."),
            agentSessionSchema(),
            [shared](Json arguments) { return agentDigestBlock(*shared, std::move(arguments), "sectors"); }},
        McpTool {QStringLiteral("get_corners"),
            QStringLiteral("The corners detected in a session, where each sits on the lap, and the biggest opportunities: "
                           "where the best lap lost time to the fastest pass through a corner, and how."),
            agentSessionSchema(),
            [shared](Json arguments) { return agentDigestBlock(*shared, std::move(arguments), "corners"); }},
        McpTool {QStringLiteral("get_corner_metrics"),
            QStringLiteral("Every usable lap through every corner: time through the corner, brake point, apex speed and "
                           "where it happened, and exit speed. Use this rather than working them out from traces."),
            agentCornerMetricsSchema(),
            [shared](Json arguments) { return agentCornerMetrics(*shared, std::move(arguments)); }},
        McpTool {QStringLiteral("get_lap_traces"),
            QStringLiteral("Speed, throttle, brake, gear, rpm and g-force through whole laps, sampled by distance so laps "
                           "can be compared point by point. Timed laps only, up to 20 at once. Channels a lap did not "
                           "record are left out."),
            agentLapTracesSchema(), [shared](Json arguments) { return agentLapTracesTool(*shared, std::move(arguments)); }},
        McpTool {QStringLiteral("compare_laps"),
            QStringLiteral("The time difference between two laps of the same track and layout, section by section. They "
                           "can be from different sessions, which shows whether a corner is improving over time. Positive "
                           "delta_ms means the other lap was slower."),
            agentCompareLapsSchema(), [shared](Json arguments) { return agentCompareLaps(*shared, std::move(arguments)); }},
    };
}

} // namespace quintrel
