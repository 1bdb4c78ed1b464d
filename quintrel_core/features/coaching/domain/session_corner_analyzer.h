/*
 * Finds where a session's best lap lost time and reports it in plain value types.
 * SessionCornerAnalyzer takes the traces and an optional reference model and returns a
 * SessionCornerAnalysis with the model and the ranked opportunities, each described by a
 * CornerPhaseDelta. The window and elapsed-time functions stand outside the class and need no
 * analyzer state.
 */
#pragma once

#include "quintrel_core/features/coaching/domain/corner_phase_metrics_extractor.h"
#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/features/coaching/domain/track_corner_model_builder.h"

#include <QtCore/QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace quintrel {

struct RecordedCoachingLapTraces;
class GpsSampleTable;

enum class SessionCornerAnalysisLimit { tooFewLaps, sparseGps, inaccurateGps };
enum class SessionCornerPhase { braking, cornerSpeed, exit };

// The type name, a full stop and the value name.
QString toString(SessionCornerAnalysisLimit limit);
QString toString(SessionCornerPhase phase);

// Sets the best lap against the lap that was fastest through the corner. Speeds are fastest minus
// best; brake start and straight time are best minus fastest.
struct CornerPhaseDelta {
    std::optional<double> minSpeedDeltaKph;
    std::optional<double> exitSpeedDeltaKph;
    std::optional<double> brakeStartDeltaMetres;
    std::optional<int> apexGear;
    std::optional<int> referenceApexGear;
    // Set together with followingStraightMetres, and only for a straight of at least
    // minimumStraightMetres.
    std::optional<qint64> followingStraightDeltaMs;
    std::optional<double> followingStraightMetres;
    bool operator==(const CornerPhaseDelta &) const = default;
};

struct SessionCornerOpportunity {
    int cornerIndex = 0;
    SessionCornerPhase phase = SessionCornerPhase::braking;
    double estimatedGainSeconds = 0;
    // The lap that was fastest through this corner's window, so it can differ from corner to
    // corner.
    int referenceLap = 0;
    // Counts the usable laps that lost at least half the gain here, the best lap included.
    int lapsLostOn = 0;
    CornerPhaseDelta delta;
    bool operator==(const SessionCornerOpportunity &) const = default;
};

struct SessionCornerAnalysis {
    std::optional<TrackCornerModel> model;
    std::map<int, QString> cornerNames;
    std::vector<SessionCornerOpportunity> opportunities;
    int usableLapCount = 0;
    // Number of the usable lap with the shortest duration, set only when there is corner data.
    std::optional<int> measuredFromLap;
    // Also empty when there were no GPS rows or no cause was found, so an empty limit does not
    // prove a full analysis.
    std::optional<SessionCornerAnalysisLimit> limit;
    std::optional<std::chrono::milliseconds> sparseFixInterval;
    bool modelFromConsensus = false;

    bool hasCornerData() const { return model && !model->corners.empty(); }
    SessionCornerAnalysis withNames(std::map<int, QString> names) const;
    bool operator==(const SessionCornerAnalysis &) const = default;
};

struct CornerAnalysisWindow {
    double start = 0;
    double end = 0;
    bool operator==(const CornerAnalysisWindow &) const = default;
};

struct ModelCornerWindow {
    ModelCorner corner;
    CornerAnalysisWindow window;
};

// Windows of the corners that have one, in order of apex distance.
std::vector<ModelCornerWindow> cornerAnalysisWindows(const std::vector<ModelCorner> &corners);
std::optional<std::chrono::microseconds> cornerWindowElapsed(const CoachingLapTrace &trace, double from, double to);

// A session's corners per lap and the biggest time losses of its best lap. One analysis per analyzer.
class SessionCornerAnalyzer {
public:
    static constexpr double minimumGainSeconds = 0.05;
    static constexpr int maxOpportunities = 3;
    static constexpr double windowLeadInMetres = 120;
    static constexpr double windowLeadOutMetres = 60;
    static constexpr double minimumStraightMetres = 50;

    explicit SessionCornerAnalyzer(VehicleType vehicleType);

    SessionCornerAnalysis analyze(const GpsSampleTable *gps, const std::optional<TrackCornerModel> &referenceModel,
                                  const RecordedCoachingLapTraces &traces);
    std::optional<CornerLapMetrics> cornerMetrics(const CoachingLapTrace &trace, const ModelCorner &corner, double start, double end) const;

private:
    std::vector<SessionCornerOpportunity> deriveOpportunities(const TrackCornerModel &model, const std::vector<const CoachingLapTrace *> &usable,
                                                              int &measuredFromLap) const;

    // Carries tracked corners from one update() to the next, and analyze() does not clear it
    // first.
    TrackCornerModelBuilder m_modelBuilder;
    CornerPhaseMetricsExtractor m_extractor;
};

} // namespace quintrel
