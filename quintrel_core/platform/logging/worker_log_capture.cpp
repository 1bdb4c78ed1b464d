/*
 * Gathers what a background thread logs as plain values, so that another thread can log it again.
 * The constructor subscribes to the root logger and turns each record into a line, the destructor
 * undoes both of its changes, and the replay sends the lines through the application log of the
 * thread that calls it.
 */
#include "quintrel_core/platform/logging/worker_log_capture.h"

#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

WorkerLogCapture::WorkerLogCapture()
{
    if (isAppLoggingInstalled())
        return;
    // Set only past the check above, so the destructor leaves the root logger alone when nothing
    // was changed here.
    m_active = true;
    Logger &root = LogFacility::current().root();
    m_previousRootLevel = root.level();
    root.setLevel(canonicalRecordLevel(DiagnosticLogLevel::debug));
    m_subscription = root.onRecord([this](const LoggerRecord &record) {
        WorkerLogLine line;
        line.scope = scopeOf(record.loggerName);
        line.level = toDiagnosticLevel(record.level.value);
        line.message = record.payload ? record.payload->message : record.message;
        if (record.payload && record.payload->fields && record.payload->fields->is_object()) {
            Json kept = Json::object();
            for (auto it = record.payload->fields->begin(); it != record.payload->fields->end(); ++it) {
                const Json &v = it.value();
                // Keys that start with two underscores and nested values are left out: {"n": 1,
                // "__x": 2, "list": [3]} is kept as {"n": 1}.
                if (it.key().rfind("__", 0) == 0)
                    continue;
                if (v.is_null() || v.is_number() || v.is_boolean() || v.is_string())
                    kept[it.key()] = v;
            }
            line.fields = std::move(kept);
        }
        m_lines.push_back(std::move(line));
    });
}

WorkerLogCapture::~WorkerLogCapture()
{
    if (!m_active)
        return;
    // The handler captures this object, so it must be gone before the members are.
    m_subscription.cancel();
    LogFacility::current().root().setLevel(m_previousRootLevel);
}

void replayAppLogLines(const std::vector<WorkerLogLine> &lines)
{
    for (const auto &line : lines) {
        const Json fields = line.fields ? *line.fields : Json();
        AppLog::of(line.scope).event(canonicalRecordLevel(line.level), line.message, fields);
    }
}

} // namespace quintrel
