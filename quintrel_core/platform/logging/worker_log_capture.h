#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/diagnostic_log_level.h"
#include "quintrel_core/platform/logging/log_facility.h"

#include <QtCore/QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quintrel {

// One record logged on a background worker, as a plain value that can travel back.
struct WorkerLogLine {
    std::optional<Json> fields; // only missing values, numbers, booleans and texts
    DiagnosticLogLevel level = DiagnosticLogLevel::debug;
    QString message;
    QString scope;
    bool operator==(const WorkerLogLine &) const = default;
};

// Collects the records of this thread's loggers while it lives, unless application logging
// is installed here (then records reach the diagnostic log directly).
class WorkerLogCapture {
public:
    WorkerLogCapture();
    ~WorkerLogCapture();
    WorkerLogCapture(const WorkerLogCapture &) = delete;
    WorkerLogCapture &operator=(const WorkerLogCapture &) = delete;
    std::vector<WorkerLogLine> take() { return std::move(m_lines); }

private:
    bool m_active = false;
    std::optional<int> m_previousRootLevel;
    LogSubscription m_subscription;
    std::vector<WorkerLogLine> m_lines;
};

// Runs a synchronous body on a worker and gives its log lines with its result; the body's
// failure propagates unchanged.
template <typename Body>
auto captureAppLogLines(Body &&body) -> std::pair<std::vector<WorkerLogLine>, std::invoke_result_t<Body &>>
{
    WorkerLogCapture capture;
    auto result = body();
    return {capture.take(), std::move(result)};
}

// Logs worker lines again through this thread's loggers (stamped now, not escalated).
void replayAppLogLines(const std::vector<WorkerLogLine> &lines);

} // namespace quintrel
