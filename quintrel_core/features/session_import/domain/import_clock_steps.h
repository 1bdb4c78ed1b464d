#pragma once

#include "quintrel_core/features/session_import/domain/import_warning.h"

#include <QtCore/QList>
#include <QtCore/QtGlobal>

#include <optional>
#include <vector>

namespace quintrel {

// A log's clock read row by row in file order. Loggers that merge their streams write rows up to
// a couple of seconds out of order, which sorting by time puts right; a step back of more than
// five seconds is the clock being set back, not the car: sorted by time, the stretch after it
// would be dealt in among the rows before it and the track would zigzag. From such a step on the rows are placed after the
// row before it, one of the log's usual intervals later, so that the track stays in the order it
// was driven and its laps keep their length.
class ImportClockSteps {
public:
    static constexpr qint64 kStepBackMs = 5000;

    // A clock of the time of day passes midnight and can read a day already counted: steps back
    // of `longestStepBackMs` or more are its reader's to tell, and are left as they read.
    ImportClockSteps() = default;
    explicit ImportClockSteps(qint64 longestStepBackMs) : m_longestStepBackMs(longestStepBackMs) {}

    // The elapsed time of the next row whose clock reads `readMs`.
    qint64 place(qint64 readMs)
    {
        if (m_lastRead) {
            const qint64 step = readMs - *m_lastRead;
            if (step < -kStepBackMs && (!m_longestStepBackMs || -step < *m_longestStepBackMs)) {
                if (m_interval <= 0)
                    m_guessedInterval = true;
                const qint64 interval = m_interval > 0 ? m_interval : 1;
                noteStep(*m_lastRead, readMs);
                m_offset += -step + interval;
            } else if (step > 0) {
                m_interval = step;
            }
        } else {
            m_firstRead = readMs;
        }
        m_lastRead = readMs;
        return readMs + m_offset;
    }

    // Parts of one log read side by side, each with steps of its own, in file order: the shift
    // each part's times need so that they read as one pass over the whole log would place them.
    // The first part keeps its own steps and takes in those of the others. None where only one
    // pass can tell: a part that stepped back before it saw the log's interval.
    static std::optional<std::vector<qint64>> join(std::vector<ImportClockSteps *> parts);

    // Moves every time read so far later by `ms`, as though the clock had read them so.
    void shiftElapsed(qint64 ms)
    {
        if (m_firstRead)
            *m_firstRead += ms;
        if (m_lastRead)
            *m_lastRead += ms;
        if (m_steps > 0)
            m_first = {m_first.first + ms, m_first.second + ms};
    }

    // Places every time of the list in order.
    static ImportClockSteps placeAll(qint64 *begin, qint64 *end);

    int steps() const { return m_steps; }
    // A warning naming the first step back, as the clock read before and after it, and the number
    // of them; none without one.
    void appendWarning(QList<ImportWarning> &warnings) const;

private:
    void noteStep(qint64 fromMs, qint64 toMs)
    {
        if (m_steps++ == 0)
            m_first = {fromMs, toMs};
    }

    std::optional<qint64> m_longestStepBackMs;
    bool m_guessedInterval = false;
    std::optional<qint64> m_firstRead;
    std::optional<qint64> m_lastRead;
    qint64 m_offset = 0;
    qint64 m_interval = 0;
    int m_steps = 0;
    std::pair<qint64, qint64> m_first{0, 0}; // the first step: the clock's readings before and after it
};

} // namespace quintrel
