#pragma once

#include "quintrel_core/features/laps/domain/corner_trace_comparison.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class SessionPlaybackData;
struct LapComparisonAxis;

enum class LapCornerRotationPhase { approaching, turning, exited };

QString nameOf(LapCornerRotationPhase phase); // "LapCornerRotationPhase.turning"

// How far each lap has turned at one cursor position inside a corner.
struct LapCornerRotationReading {
    LapCornerRotationPhase phase = LapCornerRotationPhase::approaching;
    double analyzedDegrees = 0;
    double referenceDegrees = 0;
    std::optional<double> analyzedSlip;
    std::optional<double> referenceSlip;
    bool operator==(const LapCornerRotationReading &) const = default;
};

// One corner's rotation on the analysed lap against the reference lap: the corner window on
// the comparison axis, the total rotation and each lap's share of it every 2 m.
struct LapCornerRotation {
    int cornerIndex = 0;
    std::optional<QString> cornerName;
    std::optional<QString> turnLabel;
    double startFraction = 0;
    double endFraction = 0;
    double apexFraction = 0;
    double totalRotationDegrees = 0;
    double analyzedPercentAtApex = 0;
    double referencePercentAtApex = 0;
    std::optional<double> halfTurnOffsetMetres; // positive: the analysed lap was earlier
    double analyzedCourseAtApex = 0;
    double referenceCourseAtApex = 0;
    double apexLatitude = 0;
    double apexLongitude = 0;
    std::optional<double> analyzedSlipAtApex;
    std::optional<double> referenceSlipAtApex;
    bool turnsClockwise = false;
    double sampleStep = 0; // 2 m as a fraction of the axis
    int entryIndex = 0;
    CourseSeries analyzedPercents; // entry to exit
    CourseSeries referencePercents;
    CourseSeries analyzedSlips; // the whole window; empty without slip angles
    CourseSeries referenceSlips;

    std::optional<LapCornerRotationReading> readingAt(double axisFraction) const;
    bool operator==(const LapCornerRotation &) const = default;
};

// Apex times on the session clock; names and turn labels by corner index. Empty without a
// reference profile, with fewer than two apexes inside the lap, or on an axis whose length is
// not a positive finite number of metres.
std::vector<LapCornerRotation> buildLapCornerRotations(const std::vector<qint64> &apexTimesMs, const LapComparisonAxis &axis,
                                                       const std::vector<std::optional<QString>> &cornerNames,
                                                       const std::vector<std::optional<QString>> &turnLabels,
                                                       const SessionPlaybackData &analyzed, const SessionLapSummary &analyzedLap,
                                                       const SessionPlaybackData &reference, const SessionLapSummary &referenceLap);

// The first rotation with a reading at the fraction.
std::optional<std::pair<const LapCornerRotation *, LapCornerRotationReading>>
lapCornerRotationAt(const std::vector<LapCornerRotation> &rotations, double axisFraction);

// The index between from and to (inclusive) where the course changes least over ±3 samples.
std::optional<int> straightestCourseIndex(const CourseSeries &courses, int from, int to, bool latest = false);

} // namespace quintrel
