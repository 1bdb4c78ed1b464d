/*
 * Declares the data that carries a session's optimal lap, stitched together from the fastest
 * sections of several laps, and the stateless analyzer that produces it. The analyzer takes GPS
 * samples, lap summaries, a corner model, traces and split lines, and returns one result value
 * with per-section figures, cuts and per-lap section times. Free functions choose section cuts
 * from a corner model and turn a finished analysis into a lap summary. Equality is defaulted
 * throughout, so distances and gains compare exactly, without a tolerance.
 */
#pragma once

#include "quintrel_core/features/laps/domain/braking_point.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace quintrel {

struct CornerSegmentBoundary;
struct ModelCorner;
struct RecordedCoachingLapTraces;
struct TrackCornerModel;
struct TrackSectorSplitLine;
class GpsSampleTable;

enum class OptimalLapUnavailableReason { noGps, insufficientLaps, noCornerModel };

QString optimalLapUnavailableReasonName(OptimalLapUnavailableReason reason);

struct OptimalLapSectorCut {
    double distanceMetres = 0;
    int sectionNumber = 0;
    bool operator==(const OptimalLapSectorCut &) const = default;
};

struct OptimalLapSectionResult {
    int sectionNumber = 0;
    std::optional<std::chrono::microseconds> bestLapTime;
    std::optional<std::chrono::microseconds> fastestTime;
    std::optional<int> fastestOnLap;
    double gainSeconds = 0;
    bool operator==(const OptimalLapSectionResult &) const = default;
};

using OptionalSectionTimes = std::vector<std::optional<std::chrono::microseconds>>;

// Units differ between fields: the best lap is in milliseconds, the optimal lap in microseconds
// and the gain in seconds as a double. Going from microseconds back to milliseconds needs an
// explicit cast, since it can lose digits.
struct SessionOptimalLapAnalysis {
    bool isAvailable = false;
    std::optional<OptimalLapUnavailableReason> unavailableReason;
    std::optional<int> bestLapNumber;
    std::optional<std::chrono::milliseconds> bestLapDuration;
    std::optional<std::chrono::microseconds> optimalLapDuration;
    double potentialGainSeconds = 0;
    std::vector<OptimalLapSectionResult> sections;
    std::vector<OptimalLapSectorCut> sectorCuts;
    std::vector<double> cutDistances;
    std::map<int, OptionalSectionTimes> sectionTimesByLap;
    std::map<int, OptionalSectionTimes> sectionBoundariesByLap;
    int usableLapCount = 0;
    bool sectorsAreEstimated = false;

    // Derived from sections, so it is 0 while that list is empty. Sector timing built from this
    // analysis pads or cuts each lap's times to this count.
    int sectionCount() const { return static_cast<int>(sections.size()); }
    static SessionOptimalLapAnalysis unavailable(OptimalLapUnavailableReason reason, int usableLapCount);
    bool operator==(const SessionOptimalLapAnalysis &) const = default;
};

struct SectorCut {
    double distance = 0;
    bool isStartFinish = false;
    bool operator==(const SectorCut &) const = default;
};

// Joins the fastest run through each section from any usable lap of a session.
class SessionOptimalLapAnalyzer {
public:
    static constexpr int targetSectorCount = 3;

    // The corner model may be null: analyzeSessionSectors passes null when corner analysis yields
    // none.
    SessionOptimalLapAnalysis analyze(const GpsSampleTable *gps, const std::vector<SessionLapSummary> &laps,
                                      const TrackCornerModel *cornerModel, const RecordedCoachingLapTraces &traces,
                                      const std::vector<TrackSectorSplitLine> &splitLines) const;
};

// Section cuts from a corner model: on long straights near thirds of the lap, or at boundaries.
std::vector<SectorCut> selectSectorBoundaries(std::vector<CornerSegmentBoundary> boundaries, const std::vector<ModelCorner> &corners,
                                              const std::vector<DistanceSpeedSample> &speedProfile, double lapLengthMetres);

// The optimal lap as a synthetic timed lap for lap lists.
std::optional<SessionLapSummary> optimalLapSummaryForAnalysis(const SessionOptimalLapAnalysis &analysis);

} // namespace quintrel
