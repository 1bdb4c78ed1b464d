#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/samples/domain/field_update.h"
#include "quintrel_core/features/laps/domain/lap_delta_display_filter.h"
#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <QtCore/QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct SessionLapSummary;

struct LapTimingSample {
    std::chrono::microseconds elapsed{0};
    std::optional<bool> isFreshPositionFix;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> speedKph;
    std::optional<double> horizontalAccuracyMetres;
    std::optional<qint64> gpsWeekTimeMs;
};

struct LapTimingLap {
    int number = 0;
    std::chrono::microseconds startedAt{0};
    std::chrono::microseconds endedAt{0};
    std::chrono::microseconds duration{0};
    SessionLapType type = SessionLapType::timed;
    bool isBest = false;
    bool operator==(const LapTimingLap &) const = default;
};

// What the processor knows after a sample; shared parts are immutable.
struct LapTimingState {
    int lapCount = 0;
    std::chrono::microseconds currentLapStartedAt{0};
    std::optional<std::chrono::microseconds> currentLapTime;
    std::optional<double> currentLapDistanceMetres;
    std::optional<std::chrono::microseconds> lastCompletedLapTime;
    std::optional<std::chrono::microseconds> bestLapTime;
    std::shared_ptr<const LapDeltaReferenceLap> bestLapReferenceLap;
    std::optional<LapDelta> currentLapDeltaToBestLap;
    std::shared_ptr<const std::vector<LapTimingLap>> completedLaps;
    bool hasTimingData = false;

    LapTimingState();

    // A member left unset keeps its value; only the delta can also be cleared.
    struct Changes {
        std::optional<int> lapCount{};
        std::optional<std::chrono::microseconds> currentLapStartedAt{};
        std::optional<std::chrono::microseconds> currentLapTime{};
        std::optional<double> currentLapDistanceMetres{};
        std::optional<std::chrono::microseconds> lastCompletedLapTime{};
        std::optional<std::chrono::microseconds> bestLapTime{};
        std::shared_ptr<const LapDeltaReferenceLap> bestLapReferenceLap{};
        FieldUpdate<LapDelta> currentLapDeltaToBestLap{};
        std::shared_ptr<const std::vector<LapTimingLap>> completedLaps{};
        std::optional<bool> hasTimingData{};
    };
    LapTimingState copyWith(const Changes &changes) const;
};

// Limits how often the live delta changes on screen, and smooths it.
class LapDeltaPublisher {
public:
    static constexpr std::chrono::milliseconds deltaPublishInterval{200};

    std::optional<LapDelta> update(std::chrono::microseconds elapsed, const LapDeltaReferenceLap *referenceLap,
                                   std::chrono::microseconds sampleTime, double distanceMetres);
    void restartAtLapStart(std::chrono::microseconds lapStartTime, const LapDeltaReferenceLap *referenceLap);

private:
    LapDeltaDisplayFilter m_filter{LapDeltaDisplayFilter::defaultTimeConstant};
    std::optional<std::chrono::microseconds> m_lastPublishedAt;
    std::optional<LapDelta> m_lastPublished;
};

// The lap elapsed time handed to the live delta: follows the receiver's time of week while it
// agrees with the sample clock, never goes back and is never negative between resets.
class LapDeltaClock {
public:
    std::chrono::microseconds lapElapsed(std::optional<qint64> gpsWeekTimeMs, std::chrono::microseconds lapTime);
    void reset();

private:
    std::chrono::microseconds atLeastFloor(std::chrono::microseconds d);

    struct Anchor {
        qint64 weekTimeMs;
        std::chrono::microseconds lapElapsed;
    };
    std::optional<Anchor> m_anchor;
    std::chrono::microseconds m_floor{0};
};

// Turns GPS samples into laps over one start/finish line, one sample at a time.
class LapTimingProcessor {
public:
    static constexpr std::chrono::seconds minimumLapDuration{20};
    static constexpr double minimumCrossingSpeedKph = 15;
    static constexpr double maximumHorizontalAccuracyMetres = 25;
    static constexpr double sideBandMetres = 2;
    static constexpr std::chrono::seconds positionGapReset{30};
    static constexpr std::chrono::seconds stationaryOutLapDwell{30};
    static constexpr double stationarySpeedKph = 5;
    static constexpr double startedAtSpeedKph = 100;
    // A recording whose first position comes this soon and whose positions until its first
    // crossing all come at crossing speed began mid-lap.
    static constexpr std::chrono::seconds openingWindow{2};

    static LapTimingProcessor forSession(const TrackStartFinishLine &startFinishLine);
    // Times the laps and nothing else: no distance into the lap, no delta to the best lap.
    static LapTimingProcessor lapsOnly(const TrackStartFinishLine &startFinishLine);
    explicit LapTimingProcessor(const TrackStartFinishLine &startFinishLine);
    ~LapTimingProcessor();
    LapTimingProcessor(LapTimingProcessor &&) noexcept;
    LapTimingProcessor &operator=(LapTimingProcessor &&) noexcept;

    // Samples must come in time order.
    const LapTimingState &addSample(const LapTimingSample &sample);
    const LapTimingState &state() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The session's laps from a final state: completed laps, then a trailing out or in lap up to sessionEnd.
std::vector<SessionLapSummary> sessionLapSummariesFromTimingState(const LapTimingState &state,
                                                                  std::chrono::microseconds sessionEnd);

// Times a recorded session's laps from scratch; the rows must not change meanwhile.
std::vector<SessionLapSummary> recomputeRecordedLaps(const GpsSampleList &gpsSamples,
                                                     const TrackStartFinishLine &startFinishLine,
                                                     std::chrono::microseconds sessionDuration);

} // namespace quintrel
