/*
 * Declares the route geometry of a lap, the inputs of the stitcher and the builders that fill them
 * from a session's or a day's analysis. A caller normally starts from one of the two analysis
 * builders; both end in buildStitchedOptimalPlayback, which asks the callbacks for each section's
 * source and window and uses LapRouteGeometry to cut it.
 */
#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

struct DayOptimalLapAnalysis;
struct SessionOptimalLapAnalysis;

// The optimal lap played back like a driven lap: samples cut from the source laps section by
// section, each section fitted to exactly its optimal time.
struct OptimalReferencePlayback {
    // Handed through unchanged; the playback's samples start from its startedAtMs.
    SessionLapSummary lap;
    SessionPlaybackDataPtr playback;
};

// The lap is looked up in laps by number, first match first. The key and lap number identify a
// cached route during stitching, so different sessions need different keys.
struct OptimalSectionSource {
    SessionPlaybackDataPtr playback;
    int lapNumber = 0;
    std::vector<SessionLapSummary> laps;
    QString key;
};

using OptimalSectionSpan = std::pair<qint64, qint64>;

// A lap's positioned route in playback order with cumulative distances.
class LapRouteGeometry {
public:
    static std::optional<LapRouteGeometry> forLap(const SessionLapSummary &lap, const GpsSampleList &gpsSamples);
    // An empty geometry stands for a lap without a route; its length and base time read as 0.
    LapRouteGeometry() = default;

    const std::vector<std::pair<SessionGpsSample, double>> &points() const { return m_points; }
    qint64 baseElapsedMs() const { return m_points.empty() ? 0 : m_points.front().first.elapsedMs(); }
    double lapLengthMetres() const { return m_points.empty() ? 0 : m_points.back().second; }
    // Accepts 0 up to and including lapLengthMetres.
    std::optional<SessionGpsSample> sampleAtDistance(double metres) const;

private:
    // Ordered by distance, which starts at 0 and may repeat but never falls.
    std::vector<std::pair<SessionGpsSample, double>> m_points;
};

// Section i of count along a lap, from the boundary distances.
std::pair<double, double> optimalSectionBounds(const LapRouteGeometry &geometry, const std::vector<double> &boundaries, int index,
                                               int count);

// k, "#lap" and the lap number.
QString dayOptimalLapPlaybackKey(const QString &sessionKey, int lapNumber);

// Both callbacks take a section index from 0 to one less than the number of section times, and
// either may be left unset.
struct StitchedOptimalPlaybackInputs {
    CoastProfile coastProfile;
    std::vector<double> sectionBoundaryDistances;
    bool isSyntheticGearCalibrating = false;
    SessionLapSummary optimalLap;
    // Only its presence matters to the stitcher; the section times set the actual length.
    std::optional<std::chrono::microseconds> optimalLapTime;
    // Start and end in the source lap's GPS elapsed milliseconds.
    std::function<std::optional<OptimalSectionSpan>(int)> sourceWindow;
    // Per section: the best time over all laps, else the reference lap's time.
    std::vector<std::optional<std::chrono::microseconds>> sectionTimes;
    QDateTime startTime;
    // Returning none keeps the section's time but leaves it without samples.
    std::function<std::optional<OptimalSectionSource>(int)> source;
    SpeedUnit speedUnit = SpeedUnit::mph;
    VehicleType vehicleType = VehicleType::car;
};

std::optional<OptimalReferencePlayback> buildStitchedOptimalPlayback(const StitchedOptimalPlaybackInputs &inputs);

std::optional<OptimalReferencePlayback> buildOptimalReferencePlayback(const SessionOptimalLapAnalysis &analysis,
                                                                      const SessionPlaybackDataPtr &session,
                                                                      const std::optional<SessionLapSummary> &optimalLap,
                                                                      const std::vector<SessionLapSummary> &laps,
                                                                      const QString &sessionKey, const QDateTime &startTime);

std::optional<OptimalReferencePlayback>
buildDayOptimalReferencePlayback(const CoastProfile &coastProfile, const DayOptimalLapAnalysis &analysis, bool isSyntheticGearCalibrating,
                                 const std::optional<SessionLapSummary> &optimalLap,
                                 const QHash<QString, std::vector<SessionLapSummary>> &lapsBySession,
                                 const QHash<QString, SessionPlaybackDataPtr> &playbackByKey, const QDateTime &startTime,
                                 SpeedUnit speedUnit, VehicleType vehicleType);

} // namespace quintrel
