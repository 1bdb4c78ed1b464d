#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QList>
#include <QtCore/QtGlobal>

#include <cstddef>
#include <optional>
#include <utility>

namespace quintrel {

enum class SessionVideoExportTargetType { wholeVideo, lap, optimalLap };

// One piece of a stitched export, in session time.
struct SessionVideoExportSegment {
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    std::optional<int> lapNumber; // the lap the piece was cut from

    bool operator==(const SessionVideoExportSegment &) const = default;
};

// A span of at least two whole laps; only the validating factory makes one.
class SessionVideoExportLapRange {
public:
    int firstLapNumber() const { return m_firstLapNumber; }
    int lastLapNumber() const { return m_lastLapNumber; }
    qint64 startedAtMs() const { return m_startedAtMs; }
    qint64 endedAtMs() const { return m_endedAtMs; }

    // None when any value is none, first >= last or start >= end.
    static std::optional<SessionVideoExportLapRange> _validated(std::optional<qint64> firstLapNumber,
        std::optional<qint64> lastLapNumber, std::optional<qint64> startedAtMs, std::optional<qint64> endedAtMs);
    // The timed laps of positive span, in input order: what a lap-range picker offers.
    static QList<SessionLapSummary> candidates(const QList<SessionLapSummary> &laps);
    // The range from the earliest-starting lap to the latest-ending one; none when that is not
    // a forward span of two laps or more, or when any lap has no positive span.
    static std::optional<SessionVideoExportLapRange> spanning(const QList<SessionLapSummary> &laps);

    // "laps-<first>-<last>@<start>-<end>|", as scope keys carry it.
    QString scopeKeyMarker() const;

    std::size_t hash() const;
    bool operator==(const SessionVideoExportLapRange &) const = default;

private:
    SessionVideoExportLapRange(int first, int last, qint64 startedAtMs, qint64 endedAtMs)
        : m_firstLapNumber(first), m_lastLapNumber(last), m_startedAtMs(startedAtMs), m_endedAtMs(endedAtMs)
    {
    }

    int m_firstLapNumber = 0;
    int m_lastLapNumber = 0;
    qint64 m_startedAtMs = 0;
    qint64 m_endedAtMs = 0;
};

inline size_t qHash(const SessionVideoExportLapRange &range, size_t seed = 0)
{
    return range.hash() ^ seed;
}

// (earliest start, latest end) over the timed laps of positive span; none without one.
std::optional<std::pair<qint64, qint64>> timedLapsExportWindow(const QList<SessionLapSummary> &laps);

// What one export covers. Only the fields of the target's kind are set.
struct SessionVideoExportTarget {
    std::optional<SessionVideoExportLapRange> lapRange; // whole video only
    SessionVideoExportTargetType type = SessionVideoExportTargetType::wholeVideo;
    std::optional<int> lapNumber;
    std::optional<qint64> lapStartedAtMs;
    std::optional<qint64> lapEndedAtMs;
    std::optional<qint64> lapDurationMs;
    QList<SessionVideoExportSegment> segments; // stitched target, in output order
    qint64 leadInMs = 0;
    qint64 trailOutMs = 0;
    // Whole video: false trims the export to the timed laps.
    bool includeInAndOutLaps = true;
    // None leaves the layout's own intro setting in force.
    std::optional<bool> startWithIntroTitle;

    // Trimming is only asked for when there are timed laps to trim to.
    static SessionVideoExportTarget wholeSession(bool includeInAndOutLaps, const QList<SessionLapSummary> &laps,
                                                 std::optional<bool> startWithIntroTitle = std::nullopt);
    static SessionVideoExportTarget lap(const SessionLapSummary &lap, std::optional<bool> startWithIntroTitle = std::nullopt);
    static SessionVideoExportTarget lapRangeOf(const SessionVideoExportLapRange &range,
                                               std::optional<bool> startWithIntroTitle = std::nullopt);
    static SessionVideoExportTarget optimalLap(QList<SessionVideoExportSegment> segments, qint64 leadInMs,
                                               qint64 trailOutMs, std::optional<bool> startWithIntroTitle = std::nullopt);

    // A copy rebuilt for its kind with the intro choice replaced.
    SessionVideoExportTarget withStartWithIntroTitle(std::optional<bool> startWithIntroTitle) const;
    bool isStitched() const { return !segments.isEmpty(); }

    bool operator==(const SessionVideoExportTarget &) const = default;
};

} // namespace quintrel
