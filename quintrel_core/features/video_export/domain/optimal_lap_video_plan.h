#pragma once

#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session_playback/domain/optimal_reference_playback.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace quintrel {

// One section of the optimal lap as driven in one real lap; the window is in that session's time.
struct OptimalLapVideoSection {
    int sectionIndex = 0; // from 1
    int lapNumber = 0;
    std::optional<QString> sessionKey; // none in a session-optimal plan
    qint64 startMs = 0;
    qint64 endMs = 0;

    qint64 lengthMs() const { return endMs - startMs; }
    bool operator==(const OptimalLapVideoSection &) const = default;
};

// Consecutive sections cut from one lap of one session without a break.
struct OptimalLapVideoSegment {
    int lapNumber = 0;
    std::optional<QString> sessionKey;
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    qint64 outputStartMs = 0; // on the composite lap, 0 at the first section's start
    int firstSectionIndex = 0;
    int lastSectionIndex = 0;

    bool operator==(const OptimalLapVideoSegment &) const = default;
};

// Where an instant of the composite lap is shown: the section and the time in its session.
struct OptimalLapVideoFootage {
    OptimalLapVideoSection section;
    qint64 sessionMs = 0;

    bool operator==(const OptimalLapVideoFootage &) const = default;
};

// The real footage windows that, played in order, show an optimal lap.
class OptimalLapVideoPlan {
public:
    using CanMerge = std::function<bool(const OptimalLapVideoSegment &last, const OptimalLapVideoSection &next)>;

    static OptimalLapVideoPlan fromSections(const QList<OptimalLapVideoSection> &sections, const CanMerge &canMerge = {});
    // A plan read back from the queue file: segments and length, no sections.
    static OptimalLapVideoPlan fromSegments(const QList<OptimalLapVideoSegment> &segments, std::chrono::milliseconds duration);

    const QList<OptimalLapVideoSection> &sections() const { return m_sections; }
    const QList<OptimalLapVideoSegment> &segments() const { return m_segments; }
    std::chrono::milliseconds duration() const { return m_duration; }
    qint64 lapDurationMs() const { return m_duration.count(); }
    // Distinct keys of the segments in order of first appearance.
    QStringList sessionKeys() const;
    bool isSingleLap() const { return m_segments.size() == 1; }
    SessionVideoExportTarget exportTarget() const;
    // Times at or before 0 give the first section's start, times at or past the end the last
    // section's end; a section's end falls on the next one's start.
    std::optional<OptimalLapVideoFootage> footageAtLapElapsedMs(qint64 elapsedMs) const;

    bool operator==(const OptimalLapVideoPlan &) const = default;

private:
    QList<OptimalLapVideoSection> m_sections;
    QList<OptimalLapVideoSegment> m_segments;
    std::chrono::milliseconds m_duration {0};
};

// A day-optimal section whose best pass was not filmed; lost time is none when the best pass's
// own time was not among the candidates.
struct DayOptimalVideoSubstitution {
    int sectionIndex = 0;
    QString sessionKey;
    int lapNumber = 0;
    std::optional<std::chrono::microseconds> lostTime;

    bool operator==(const DayOptimalVideoSubstitution &) const = default;
};

// Zero for no substitution, none as soon as one lost time is unknown.
std::optional<std::chrono::microseconds> totalDayOptimalLostTime(const QList<DayOptimalVideoSubstitution> &substitutions);

struct DayOptimalVideoPlanResult {
    OptimalLapVideoPlan plan;
    // The best windows' lengths before any substitution.
    std::chrono::milliseconds dayOptimalDuration {0};
    QList<DayOptimalVideoSubstitution> substitutions;

    std::optional<std::chrono::microseconds> lostTime() const { return totalDayOptimalLostTime(substitutions); }
    bool operator==(const DayOptimalVideoPlanResult &) const = default;
};

using DayOptimalWindowPredicate = std::function<bool(const DayOptimalSectionSourceWindow &)>;

// None unless every section of a complete analysis maps onto a lap of the list.
std::optional<OptimalLapVideoPlan> buildOptimalLapVideoPlan(const SessionOptimalLapAnalysis &analysis,
                                                            const std::vector<SessionLapSummary> &laps);

struct DayOptimalLapVideoPlanOptions {
    // Without it every best pass counts as filmed.
    DayOptimalWindowPredicate isWindowFilmed;
    // What a replacement pass must pass; isWindowFilmed when absent.
    DayOptimalWindowPredicate isWindowVerifiedFilmed;
};

// None when a section has no usable best window or an unfilmed one has no filmed replacement.
std::optional<DayOptimalVideoPlanResult> buildDayOptimalLapVideoPlan(const DayOptimalLapAnalysis &analysis,
                                                                     const DayOptimalLapVideoPlanOptions &options = {});

// The plan's samples laid end to end on the composite lap's own time line, time 0 at startTime.
// Sections without a session key read the default key's data; none when any section's session
// has no playback data or the plan is empty.
std::optional<OptimalReferencePlayback>
buildOptimalVideoPlanPlayback(const QString &defaultSessionKey, const CoastProfile &coastProfile,
                              bool isSyntheticGearCalibrating, const OptimalLapVideoPlan &plan,
                              const QHash<QString, SessionPlaybackDataPtr> &playbackBySessionKey, const QDateTime &startTime,
                              SpeedUnit speedUnit, VehicleType vehicleType);

} // namespace quintrel
