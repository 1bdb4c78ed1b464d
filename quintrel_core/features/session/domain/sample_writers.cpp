/*
 * Default bulk appends for the sample writers: each row goes through the writer's own append and
 * is awaited before the next, so order is kept and a failing append ends the loop.
 */
#include "quintrel_core/features/session/domain/sample_writers.h"

namespace quintrel {

// The list is held by reference, so the caller keeps it alive until the task finishes.
QCoro::Task<> GpsSampleWriter::appendAll(const GpsSampleList &rows)
{
    for (int i = 0; i < rows.size(); ++i) {
        auto appending = append(rows[i]);
        co_await appending;
    }
}

QCoro::Task<> ObdSampleWriter::appendAll(std::vector<SessionTelemetrySample> rows)
{
    for (const SessionTelemetrySample &row : rows) {
        auto appending = append(row);
        co_await appending;
    }
}

QCoro::Task<> CanBusSampleWriter::appendAll(std::vector<SessionCanBusSample> rows)
{
    for (const SessionCanBusSample &row : rows) {
        auto appending = append(row);
        co_await appending;
    }
}

} // namespace quintrel
