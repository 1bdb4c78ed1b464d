/*
 * Declares the data and tuning used to find corners in one recorded lap. Results pass from step to
 * step by value: a trace becomes grid cells, the cells become smoothed positions, headings and
 * curvatures, and index ranges over those become corners. The detector holds nothing but tuning
 * values, and its steps are const or static, so one instance can serve many laps. A tuning profile
 * ties such a detector to a vehicle type.
 */
#pragma once

#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"
#include "quintrel_core/features/coaching/domain/smoothed_track_path.h"
#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

struct DetectedCorner {
    CornerDirection direction = CornerDirection::left;
    double peakCurvature = 0;
    std::optional<double> apexSpeedKph;
    double entryDistance = 0;
    double apexDistance = 0;
    double exitDistance = 0;
    CornerGate entry;
    CornerGate apex;
    CornerGate exit;
    std::optional<int> complexGroup;
    bool wrapsStartFinish = false;

    // Compares doubles exactly, so two corners that differ by a rounding error are unequal.
    bool operator==(const DetectedCorner &) const = default;
};

struct CornerGridCell {
    double distance = 0;
    double x = 0;
    double y = 0;
    std::optional<double> speedKph;
};

// Smoothed positions, heading and curvature of a list of cells.
struct CornerPathGeometry {
    std::vector<double> distances;
    std::vector<double> smoothedX;
    std::vector<double> smoothedY;
    std::vector<double> headings;
    std::vector<double> curvatures;
    std::vector<std::optional<double>> speeds;
    int noiseLevel = 1;

    // The defaults repeat those of CornerDetector. Being static, this function cannot see a
    // detector's own windows, so a caller that changes them has to pass them in.
    static CornerPathGeometry compute(const std::vector<CornerGridCell> &cells, int smoothingWindowCells = 7, int medianWindowCells = 5);
    CornerGate gateAt(int cell) const;
};

// Inclusive cell range.
struct CornerSegment {
    // Length in cells is end - start + 1, so the default 0 to 0 covers one cell, not none.
    int start = 0;
    int end = 0;
    bool operator==(const CornerSegment &) const = default;
};

// Finds the corners of one lap from the curvature of its smoothed path.
struct CornerDetector {
    // The two windows below count cells, so the length they cover scales with this spacing: 7
    // cells at 2.0 m reach 12 m from first to last.
    double cellSpacingMetres = 2.0;
    int smoothingWindowCells = 7;
    int medianWindowCells = 5;
    // Each exit threshold here is lower than its entry partner: 0.0035 against 0.006, 1.5 against
    // 2.5, 0.0007 against 0.0012. Keep that order when tuning.
    double maxEntryCurvature = 0.006;
    double maxExitCurvature = 0.0035;
    double minCornerLengthMetres = 15.0;
    double significantCurvature = 0.008;
    double minSpeedKph = 10.0;
    double mergeGapMetres = 30.0;
    double complexGapMetres = 25.0;
    double entryLateralAcceleration = 2.5;
    double exitLateralAcceleration = 1.5;
    double significantLateralAcceleration = 3.5;
    double entryNoiseCurvature = 0.0012;
    double exitNoiseCurvature = 0.0007;
    double minDynamicCornerLengthMetres = 50.0;
    double closedLoopGapMetres = 30.0;
    double maxWrapMetres = 200.0;
    std::optional<double> wrapFractionOfLap;

    static CornerDetector car();
    static CornerDetector kart();

    CornerDetector withClosedLoopWrapDisabled() const;
    SmoothedTrackPath smoothedPath(const CoachingLapTrace &trace) const;

    std::pair<std::vector<DetectedCorner>, int> detectDetailed(const CoachingLapTrace &trace) const;
    // Runs the full detection and drops the int; call detectDetailed once when both are needed.
    std::vector<DetectedCorner> detect(const CoachingLapTrace &trace) const { return detectDetailed(trace).first; }

    bool isSignificantCorner(std::optional<double> apexSpeedKph, int noiseLevel, double lengthMetres, double curvature,
                             double geometricFactor = 1, double dynamicFactor = 1) const;

    // Front-end steps, public for the callers that place gates and for tests.
    std::vector<CornerGridCell> resampleCells(const CoachingLapTrace &trace) const;
    bool isClosedLoop(const CoachingLapTrace &trace) const;
    std::vector<CornerGridCell> wrapAcrossStartFinish(const std::vector<CornerGridCell> &cells, const CoachingLapTrace &trace) const;
    std::vector<CornerSegment> segment(const CornerPathGeometry &geometry) const;
    static std::vector<CornerSegment> splitOppositeDirections(const std::vector<CornerSegment> &segments, const std::vector<double> &curvatures);
    static int apexIndex(const CornerSegment &segment, const std::vector<double> &curvatures);

    bool operator==(const CornerDetector &) const = default;
};

struct CoachingTuningProfile {
    VehicleType vehicleType = VehicleType::car;
    CornerDetector detector;
    double modelMatchRadiusMetres = 30.0;

    // Returns a const reference, so a caller that wants other tuning copies the profile first.
    static const CoachingTuningProfile &forVehicle(VehicleType type);
};

} // namespace quintrel
