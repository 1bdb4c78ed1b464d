#pragma once

#include "quintrel_core/features/coaching/domain/corner_detector.h"
#include "quintrel_core/features/tracks/domain/track_corner_model.h"

#include <QtCore/QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

struct RecordedCoachingLapTraces;
struct TrackCornerReference;
struct TrackNamedCorner;

// Learns a track's corners lap by lap: locks once a lap agrees with the earlier ones and
// relearns after three disagreeing laps in a row. One builder per analysis run.
class TrackCornerModelBuilder {
public:
    explicit TrackCornerModelBuilder(VehicleType vehicleType = VehicleType::car);
    TrackCornerModelBuilder(CornerDetector detector, double modelMatchRadiusMetres);

    // A lap's corners and noise level as the detector finds them: they depend on nothing learned,
    // so a session's laps can be detected side by side before they are learned in order.
    using Detection = std::pair<std::vector<DetectedCorner>, int>;
    Detection detect(const CoachingLapTrace &trace) const { return m_detector.detectDetailed(trace); }

    // The lap's smoothed path, which a model's boundaries are placed on: it depends on nothing
    // learned either.
    SmoothedTrackPath pathOf(const CoachingLapTrace &trace) const { return m_detector.smoothedPath(trace); }

    // detection, path: the lap's, made beforehand; else they are made here.
    std::optional<TrackCornerModel> update(const CoachingLapTrace &trace, const Detection *detection = nullptr,
                                           const SmoothedTrackPath *path = nullptr);
    std::optional<TrackCornerModel> consensusOf(const std::vector<CoachingLapTrace> &traces);
    void reset();

    const std::optional<TrackCornerModel> &currentModel() const { return m_currentModel; }
    bool isLocked() const { return m_locked; }
    int lapsObserved() const { return m_lapsObserved; }

private:
    struct TrackedCorner {
        CornerDirection direction = CornerDirection::left;
        CornerGate entry, apex, exit;
        double entryDistance = 0, apexDistance = 0, exitDistance = 0;
        std::optional<int> complexGroup;
        bool wrapsStartFinish = false;
        int observationCount = 1;
        double peakCurvature = 0;
        std::optional<double> apexSpeedKph;
        int missCount = 0;
        double lastApexDistance = 0;
        std::optional<QString> id;
        std::optional<int> index;

        static TrackedCorner fromDetected(const DetectedCorner &d);
        void refine(const DetectedCorner &d, double lap);
    };
    struct MatchResult {
        std::vector<std::pair<int, int>> pairs; // detected, tracked
        std::vector<int> newDetected;
        std::vector<int> missedTracked;
    };

    MatchResult match(const std::vector<DetectedCorner> &detected, double lap) const;
    bool windowContains(const TrackedCorner &t, double apexDistance, double lap) const;
    bool isMarginal(const DetectedCorner &d, int noise, double lap) const;
    bool isMarginal(const TrackedCorner &t, int noise, double lap) const;
    void lock(const CoachingLapTrace &trace, const SmoothedTrackPath *path);
    void numberCorners();
    void buildBoundaries(const CoachingLapTrace &trace, const SmoothedTrackPath *path = nullptr);
    TrackCornerModel snapshot() const;

    CornerDetector m_detector;
    double m_radius;
    std::vector<TrackedCorner> m_tracked;
    std::vector<CornerSegmentBoundary> m_boundaries;
    std::optional<TrackCornerModel> m_currentModel;
    bool m_locked = false;
    int m_lapsObserved = 0;
    int m_consecutiveConsistentLaps = 0;
    int m_consecutiveMismatchedLaps = 0;
};

// At least 95% of the model's apex gates lie within 40 m of the lap.
bool cornerModelFitsLap(const TrackCornerModel &model, const CoachingLapTrace &trace);
// observed / reference when within 5%, else 1.
double cornerReferenceLapScale(double referenceLapMetres, double observedLapMetres);
// The curated reference placed on the session plane, scaled to the laps, when it fits them.
std::optional<TrackCornerModel> cornerReferenceModelFor(const TrackCornerReference *reference, const RecordedCoachingLapTraces &traces,
                                                        VehicleType vehicleType);

} // namespace quintrel

namespace quintrel {
// Curated names of the reference's corners, matched along the reference path.
std::map<int, QString> cornerReferenceNames(const TrackCornerReference &reference, const std::vector<TrackNamedCorner> &namedCorners);
} // namespace quintrel
