/*
 * Places the times of a log whose parts were processed separately so that they line up as in a
 * single pass. Each part carries its own step state, and join folds these into the first part and
 * returns the shift for each part's times.
 */
#include "quintrel_core/features/session_import/domain/import_clock_steps.h"

namespace quintrel {

// Parts must be non-null and in log order. The first one is modified, possibly even when nothing
// is returned; parts without rows get shift 0.
std::optional<std::vector<qint64>> ImportClockSteps::join(std::vector<ImportClockSteps *> parts)
{
    std::vector<qint64> shifts(parts.size(), 0);
    if (parts.empty())
        return shifts;
    ImportClockSteps &whole = *parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const ImportClockSteps &part = *parts[i];
        if (!part.m_firstRead)
            continue;
        if (part.m_guessedInterval && whole.m_lastRead)
            return std::nullopt;
        if (!whole.m_lastRead) {
            // Nothing before: the part starts the log as it reads.
            shifts[i] = whole.m_offset;
        } else {
            // The part's first row, placed after the rows before it as one pass would.
            const qint64 placedFirst = whole.place(*part.m_firstRead);
            // A first row read as 500 and placed at 1200 shifts its part by 700.
            shifts[i] = placedFirst - *part.m_firstRead;
        }
        if (part.m_steps > 0) {
            // The first step of the whole log is kept, since appendWarning reports it with the
            // total count.
            if (whole.m_steps == 0)
                whole.m_first = part.m_first;
            whole.m_steps += part.m_steps;
        }
        whole.m_offset = shifts[i] + part.m_offset;
        whole.m_lastRead = part.m_lastRead;
        if (part.m_interval > 0)
            whole.m_interval = part.m_interval;
    }
    return shifts;
}

ImportClockSteps ImportClockSteps::placeAll(qint64 *begin, qint64 *end)
{
    ImportClockSteps steps;
    for (qint64 *at = begin; at != end; ++at)
        *at = steps.place(*at);
    return steps;
}

void ImportClockSteps::appendWarning(QList<ImportWarning> &warnings) const
{
    if (m_steps == 0)
        return;
    ImportWarning warning = ImportWarning::counted(ImportWarningKind::clockSteppedBack, m_steps);
    warning.clockStepMs = m_first;
    warnings.append(warning);
}

} // namespace quintrel
