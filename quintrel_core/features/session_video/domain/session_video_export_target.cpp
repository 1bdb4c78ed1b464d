/*
 * Describes what a video export covers: the whole session, a run of laps, one lap or a stitched
 * list of pieces. Lap lists are first reduced to a checked lap range or a time window, and the
 * target factories copy the results into a plain value that keeps no reference to the laps. The
 * functions share no state, and a range that cannot be formed comes back as nullopt.
 */
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"

#include <QtCore/QHash>

#include <algorithm>
#include <limits>

namespace quintrel {

namespace {

// A timed lap that starts and ends at the same moment does not count.
bool exportTargetLapIsTimedSpan(const SessionLapSummary &lap)
{
    return lap.type == SessionLapType::timed && lap.startedAtMs < lap.endedAtMs;
}

} // namespace

std::optional<SessionVideoExportLapRange> SessionVideoExportLapRange::_validated(std::optional<qint64> firstLapNumber,
    std::optional<qint64> lastLapNumber, std::optional<qint64> startedAtMs, std::optional<qint64> endedAtMs)
{
    if (!firstLapNumber || !lastLapNumber || !startedAtMs || !endedAtMs)
        return std::nullopt;
    // Both comparisons are strict, so laps 3 to 3 are refused and 3 to 4 is the shortest range.
    if (*firstLapNumber >= *lastLapNumber || *startedAtMs >= *endedAtMs)
        return std::nullopt;
    constexpr qint64 kMin = std::numeric_limits<int>::min();
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    // First is already known to be below last, so one bound on each covers both numbers and the
    // narrowing to int below cannot change them.
    if (*firstLapNumber < kMin || *lastLapNumber > kMax)
        return std::nullopt;
    return SessionVideoExportLapRange(int(*firstLapNumber), int(*lastLapNumber), *startedAtMs, *endedAtMs);
}

// Unsuitable laps are dropped one by one here, whereas spanning() refuses the whole list for one
// lap without a positive span.
QList<SessionLapSummary> SessionVideoExportLapRange::candidates(const QList<SessionLapSummary> &laps)
{
    QList<SessionLapSummary> out;
    for (const SessionLapSummary &lap : laps)
        if (exportTargetLapIsTimedSpan(lap))
            out.append(lap);
    return out;
}

// Lap type is not checked here, and neither are gaps. Laps 3 (0-90), 4 (90-180) and 5 (180-270)
// give 3 to 5 over 0-270, in whatever order they are listed.
std::optional<SessionVideoExportLapRange> SessionVideoExportLapRange::spanning(const QList<SessionLapSummary> &laps)
{
    const SessionLapSummary *earliest = nullptr;
    const SessionLapSummary *latest = nullptr;
    for (const SessionLapSummary &lap : laps) {
        if (lap.startedAtMs >= lap.endedAtMs)
            return std::nullopt;
        if (!earliest || lap.startedAtMs < earliest->startedAtMs)
            earliest = &lap;
        if (!latest || lap.endedAtMs > latest->endedAtMs)
            latest = &lap;
    }
    // The size test must come first: an empty list leaves both pointers null. The number test
    // refuses laps whose numbering does not rise with time.
    if (laps.size() < 2 || earliest->number >= latest->number)
        return std::nullopt;
    return _validated(earliest->number, latest->number, earliest->startedAtMs, latest->endedAtMs);
}

QString SessionVideoExportLapRange::scopeKeyMarker() const
{
    // Laps 3 to 5 over 0-270 give "laps-3-5@0-270|". The closing bar keeps one marker from being
    // the prefix of another, as an end of 27 would be of 270.
    return QStringLiteral("laps-%1-%2@%3-%4|").arg(m_firstLapNumber).arg(m_lastLapNumber).arg(m_startedAtMs).arg(m_endedAtMs);
}

std::size_t SessionVideoExportLapRange::hash() const
{
    std::size_t seed = 0;
    // These are the same four values that equality compares, so equal ranges hash alike.
    // Multiplying at each step makes their order count.
    for (const qint64 value : {qint64(m_firstLapNumber), qint64(m_lastLapNumber), m_startedAtMs, m_endedAtMs})
        seed = seed * 31 + ::qHash(value);
    return seed;
}

std::optional<std::pair<qint64, qint64>> timedLapsExportWindow(const QList<SessionLapSummary> &laps)
{
    std::optional<std::pair<qint64, qint64>> window;
    for (const SessionLapSummary &lap : laps) {
        if (!exportTargetLapIsTimedSpan(lap))
            continue;
        // The window covers gaps between laps: timed laps at 10-20 and 30-45 give 10-45, and an
        // untimed lap at 45-60 does not extend it.
        if (!window)
            window = std::pair(lap.startedAtMs, lap.endedAtMs);
        else
            window = std::pair(std::min(window->first, lap.startedAtMs), std::max(window->second, lap.endedAtMs));
    }
    return window;
}

SessionVideoExportTarget SessionVideoExportTarget::wholeSession(bool includeInAndOutLaps,
                                                                const QList<SessionLapSummary> &laps,
                                                                std::optional<bool> startWithIntroTitle)
{
    SessionVideoExportTarget target;
    target.type = SessionVideoExportTargetType::wholeVideo;
    // With no timed lap of positive span there is no window to trim to, so a request to trim
    // becomes a full export.
    target.includeInAndOutLaps = includeInAndOutLaps || !timedLapsExportWindow(laps);
    target.startWithIntroTitle = startWithIntroTitle;
    return target;
}

SessionVideoExportTarget SessionVideoExportTarget::lap(const SessionLapSummary &lap, std::optional<bool> startWithIntroTitle)
{
    SessionVideoExportTarget target;
    target.type = SessionVideoExportTargetType::lap;
    target.lapNumber = lap.number;
    target.lapStartedAtMs = lap.startedAtMs;
    target.lapEndedAtMs = lap.endedAtMs;
    // The duration is taken from the lap and not computed from its start and end.
    target.lapDurationMs = lap.durationMs;
    target.startWithIntroTitle = startWithIntroTitle;
    return target;
}

SessionVideoExportTarget SessionVideoExportTarget::lapRangeOf(const SessionVideoExportLapRange &range,
                                                              std::optional<bool> startWithIntroTitle)
{
    SessionVideoExportTarget target;
    // A lap range shares the whole-video type; the presence of lapRange is what tells the two
    // apart.
    target.type = SessionVideoExportTargetType::wholeVideo;
    target.lapRange = range;
    target.startWithIntroTitle = startWithIntroTitle;
    return target;
}

SessionVideoExportTarget SessionVideoExportTarget::optimalLap(QList<SessionVideoExportSegment> segments, qint64 leadInMs,
                                                              qint64 trailOutMs, std::optional<bool> startWithIntroTitle)
{
    SessionVideoExportTarget target;
    target.type = SessionVideoExportTargetType::optimalLap;
    // The list order is kept, and isStitched() looks at this list, not at the type.
    target.segments = std::move(segments);
    target.leadInMs = leadInMs;
    target.trailOutMs = trailOutMs;
    target.startWithIntroTitle = startWithIntroTitle;
    return target;
}

SessionVideoExportTarget SessionVideoExportTarget::withStartWithIntroTitle(std::optional<bool> startWithIntroTitle) const
{
    // Starting from a fresh target resets fields of other kinds to their defaults. A newly added
    // field has to be copied below, or changing the intro choice loses it.
    SessionVideoExportTarget out;
    out.type = type;
    out.startWithIntroTitle = startWithIntroTitle;
    switch (type) {
    case SessionVideoExportTargetType::optimalLap:
        out.segments = segments;
        out.leadInMs = leadInMs;
        out.trailOutMs = trailOutMs;
        out.includeInAndOutLaps = true;
        break;
    case SessionVideoExportTargetType::lap:
        out.lapNumber = lapNumber;
        out.lapStartedAtMs = lapStartedAtMs;
        out.lapEndedAtMs = lapEndedAtMs;
        out.lapDurationMs = lapDurationMs;
        out.includeInAndOutLaps = true;
        break;
    case SessionVideoExportTargetType::wholeVideo:
        out.lapRange = lapRange;
        // With a range the flag is forced to true, matching what lapRangeOf() produces, so the two
        // compare equal; without one the trimming choice is kept.
        out.includeInAndOutLaps = lapRange ? true : includeInAndOutLaps;
        break;
    }
    return out;
}

} // namespace quintrel
