#include "apps/desktop/features/agent_access/agent_session_tools.h"

#include "apps/desktop/features/agent_access/agent_session_analysis.h"
#include "apps/desktop/features/agent_access/agent_session_reader.h"

#include <QtCore/QRegularExpression>

#include <limits>

namespace quintrel {

namespace {

// An argument given as null counts as omitted.
const Json *agentArgument(const Json &arguments, const char *key)
{
    const Json *value = jsonField(arguments, key);
    return value && !value->is_null() ? value : nullptr;
}

std::optional<qint64> agentInteger(const Json &arguments, const char *key)
{
    const Json *value = agentArgument(arguments, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number_integer())
        throw McpToolFailure(QString::fromLatin1(key) + QStringLiteral(" must be a whole number."));
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return value->get<qint64>();
}

bool isAgentDay(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return pattern.match(text).hasMatch();
}

QCoro::Task<Json> agentListSessions(AgentSessionReader &reader, Json arguments)
{
    std::optional<QString> track;
    if (const Json *given = agentArgument(arguments, "track")) {
        if (!given->is_string())
            throw McpToolFailure(QStringLiteral("track must be a string."));
        track = QString::fromStdString(given->get<std::string>()).toLower();
    }
    const qint64 limit = agentInteger(arguments, "limit").value_or(50);
    const qint64 offset = agentInteger(arguments, "offset").value_or(0);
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
        if (day && agentSessionDay(summary) != *day)
            continue;
        if (track && !summary.trackName.toLower().contains(*track)
            && !(summary.layoutName && summary.layoutName->toLower().contains(*track)))
            continue;
        if (total >= offset && total - offset < limit)
            page.push_back(agentSessionListEntry(summary));
        ++total;
    }
    Json answer = Json::object();
    answer["total"] = total;
    answer["sessions"] = std::move(page);
    co_return answer;
}

Json agentListSessionsSchema()
{
    Json properties = Json::object();
    properties["track"] = Json {{"type", "string"}, {"description", "Part of a track name, in any case."}};
    properties["day"] = Json {{"type", "string"}, {"description", "One day as YYYY-MM-DD, local to where the session was driven."}};
    properties["limit"] = Json {{"type", "integer"}, {"minimum", 1}, {"maximum", 200}, {"default", 50}};
    properties["offset"] = Json {{"type", "integer"}, {"minimum", 0}, {"default", 0}};
    return Json {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
}

} // namespace

std::vector<McpTool> agentSessionTools(AgentSessionReader &reader)
{
    AgentSessionReader *shared = &reader;
    return {
        McpTool {QStringLiteral("list_sessions"),
            QStringLiteral("Lists the member's recorded sessions, newest first: track, car, day, lap count and best lap. "
                           "Filter by track name or by day."),
            agentListSessionsSchema(), [shared](Json arguments) { return agentListSessions(*shared, std::move(arguments)); }},
    };
}

} // namespace quintrel
