#include "quintrel_core/features/session_playback/domain/optimal_reference_playback.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"

#include <gtest/gtest.h>

#include <map>

using namespace quintrel;
using namespace quintrel::testing;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// One lap from 0 to 24.8 s, a fix every 100 ms and a vehicle sample every 200 ms.
SessionPlaybackDataPtr stitchSource()
{
    std::vector<GpsSampleRecord> gps;
    std::vector<TelemetrySampleRecord> obd;
    for (qint64 t = 0; t <= 24'800; t += 100) {
        gps.push_back(playbackFix(t, 48.0 + double(t) * 1e-7, 11.0, 100.0));
        if (t % 200 == 0)
            obd.push_back({.elapsedMs = t, .speedKph = 100});
    }
    return SessionPlaybackData::make({.gpsSamples = playbackGpsRows(gps), .obdSamples = playbackObdRows(obd)});
}

} // namespace

TEST(OptimalReferencePlayback, SectionsAreFittedToTheirOptimalTimes)
{
    const auto source = stitchSource();
    const std::vector<SessionLapSummary> laps{{.number = 1, .startedAtMs = 0, .endedAtMs = 24'800, .durationMs = 24'800}};
    StitchedOptimalPlaybackInputs in{
        .optimalLap = {.number = 0, .startedAtMs = 0, .endedAtMs = 36'000, .durationMs = 36'000},
        .optimalLapTime = milliseconds(36'000),
        .sourceWindow = [](int i) -> std::optional<OptimalSectionSpan> {
            return i == 0 ? OptimalSectionSpan{0, 12'400} : OptimalSectionSpan{12'400, 24'800};
        },
        .sectionTimes = {milliseconds(12'000), milliseconds(12'000), milliseconds(12'000)},
        .source = [&](int i) -> std::optional<OptimalSectionSource> {
            if (i == 1)
                return std::nullopt; // no source: a gap of exactly its time
            return OptimalSectionSource{source, 1, laps, QStringLiteral("s")};
        },
        .speedUnit = SpeedUnit::kmh};
    // The third section replays the second half of the lap.
    in.sourceWindow = [](int i) -> std::optional<OptimalSectionSpan> {
        return i == 0 ? OptimalSectionSpan{0, 12'400} : OptimalSectionSpan{12'400, 24'800};
    };
    const auto result = buildStitchedOptimalPlayback(in);
    ASSERT_TRUE(result);
    const auto &gps = result->playback->gpsSamples();
    // 6.20 s into the 12.40 s source span lands 6.00 s into the 12.00 s section.
    const auto at6 = std::find_if(gps.begin(), gps.end(), [](const auto &s) { return s.elapsedMs() == 6000; });
    ASSERT_NE(at6, gps.end());
    EXPECT_NEAR(*(*at6).latitude(), 48.0 + 6200 * 1e-7, 1e-9);
    EXPECT_FALSE((*at6).gpsWeekTimeMs());
    // Nothing in the middle section; the third starts at 24 s.
    EXPECT_FALSE(std::any_of(gps.begin(), gps.end(), [](const auto &s) { return s.elapsedMs() > 12'000 && s.elapsedMs() < 24'000; }));
    EXPECT_EQ(gps.back().elapsedMs(), 36'000);
    // Every output time appears once.
    for (int i = 1; i < gps.size(); ++i)
        EXPECT_LT(gps[i - 1].elapsedMs(), gps[i].elapsedMs());
    EXPECT_FALSE(result->playback->obdSamples().empty());

    in.sectionTimes.clear();
    EXPECT_FALSE(buildStitchedOptimalPlayback(in));
    EXPECT_EQ(dayOptimalLapPlaybackKey(QStringLiteral("k"), 7), QStringLiteral("k#lap7"));
}

namespace {

// A lap driven due north at one speed: a fix every 100 ms from fromMs to toMs on the given
// longitude, latitude growing with the time into the lap.
std::vector<GpsSampleRecord> northboundLapFixes(qint64 fromMs, qint64 toMs, double longitude, qint64 deliveryLagMs = 0)
{
    std::vector<GpsSampleRecord> fixes;
    for (qint64 t = fromMs; t <= toMs; t += 100) {
        GpsSampleRecord fix = playbackFix(t, 48.0 + double(t - fromMs) * 1e-7, longitude, 100.0);
        fix.deliveryLagMs = deliveryLagMs;
        fixes.push_back(fix);
    }
    return fixes;
}

// Vehicle samples every stepMs, each naming its own elapsed ms as its revs.
std::vector<TelemetrySampleRecord> vehicleSamplesNamedByTime(qint64 fromMs, qint64 toMs, qint64 stepMs)
{
    std::vector<TelemetrySampleRecord> samples;
    for (qint64 t = fromMs; t <= toMs; t += stepMs)
        samples.push_back({.elapsedMs = t, .rpm = t});
    return samples;
}

// The distance along the lap of its route point at the given elapsed ms.
double routeDistanceAt(const SessionLapSummary &lap, const SessionPlaybackDataPtr &source, qint64 elapsedMs)
{
    const auto geometry = LapRouteGeometry::forLap(lap, source->gpsSamples());
    if (!geometry)
        return -1;
    for (const auto &[sample, distance] : geometry->points())
        if (sample.elapsedMs() == elapsedMs)
            return distance;
    return -1;
}

const QDateTime kDistanceModeStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

} // namespace

// Without source windows each section runs between its boundary distances on the source lap and
// is fitted to its time; the route point on a boundary is stood in for by the boundary sample,
// emitted once at the seam.
TEST(OptimalReferencePlayback, WithoutSourceWindowsSectionsRunBetweenTheirBoundaryDistances)
{
    const auto source = SessionPlaybackData::make({.gpsSamples = playbackGpsRows(northboundLapFixes(0, 24'800, 11.0)),
                                                   .obdSamples = playbackObdRows(vehicleSamplesNamedByTime(0, 24'800, 200))});
    const SessionLapSummary lap{.number = 1, .startedAtMs = 0, .endedAtMs = 24'800, .durationMs = 24'800};
    const double half = routeDistanceAt(lap, source, 12'400);
    ASSERT_GT(half, 0);
    StitchedOptimalPlaybackInputs in{
        .sectionBoundaryDistances = {half},
        .optimalLap = {.number = 0, .startedAtMs = 0, .endedAtMs = 24'000, .durationMs = 24'000},
        .optimalLapTime = milliseconds(24'000),
        .sectionTimes = {milliseconds(12'000), milliseconds(12'000)},
        .startTime = kDistanceModeStart,
        .source = [&](int) -> std::optional<OptimalSectionSource> { return OptimalSectionSource{source, 1, {lap}, QStringLiteral("s")}; },
        .speedUnit = SpeedUnit::kmh};
    const auto result = buildStitchedOptimalPlayback(in);
    ASSERT_TRUE(result);
    const auto &gps = result->playback->gpsSamples();
    std::map<qint64, double> latitudeAt;
    for (int i = 0; i < gps.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(gps[i - 1].elapsedMs(), gps[i].elapsedMs());
        }
        latitudeAt[gps[i].elapsedMs()] = *gps[i].latitude();
        EXPECT_EQ(gps[i].timestamp(), SampleInstant::fromDateTime(kDistanceModeStart).plusMicros(gps[i].elapsedMs() * 1000));
    }
    // Each half of the 24.8 s lap is compressed from 12.4 s to 12 s: what was 6.2 s into its
    // span lands 6 s into its section.
    const struct {
        qint64 outputMs;
        qint64 sourceMs;
    } placed[] = {{0, 0}, {6'000, 6'200}, {12'000, 12'400}, {18'000, 18'600}, {24'000, 24'800}};
    for (const auto &p : placed) {
        SCOPED_TRACE(p.outputMs);
        ASSERT_TRUE(latitudeAt.contains(p.outputMs));
        EXPECT_NEAR(latitudeAt[p.outputMs], 48.0 + double(p.sourceMs) * 1e-7, 1e-9);
    }
    // 123 route points inside each half, the two ends and the boundary sample once.
    EXPECT_EQ(gps.size(), 249);

    // Vehicle samples follow the same spans, both ends included; at the seam the first
    // section's sample stays.
    const auto &vehicle = result->playback->obdSamples();
    std::map<qint64, qint64> revsAt;
    for (const auto &s : vehicle)
        revsAt.emplace(s.elapsedMs(), *s.rpm());
    EXPECT_EQ(revsAt.size(), size_t(vehicle.size()));
    EXPECT_EQ(vehicle.size(), 63 + 62);
    EXPECT_EQ(revsAt[6'000], 6'200);
    EXPECT_EQ(revsAt[12'000], 12'400);
    EXPECT_EQ(revsAt[24'000], 24'800);
}

// A first section that cannot be cut leaves a gap of its own time, so the next one keeps its
// place; one without a time at all takes no place.
TEST(OptimalReferencePlayback, ASectionThatCannotBeCutByDistanceLeavesAGapOfItsTime)
{
    std::vector<GpsSampleRecord> fixes = northboundLapFixes(0, 24'800, 11.0);
    for (qint64 t = 30'000; t <= 40'000; t += 100)
        fixes.push_back({.elapsedMs = t, .speedKph = 100.0}); // lap 2 has no positions
    const auto source = SessionPlaybackData::make({.gpsSamples = playbackGpsRows(fixes)});
    const std::vector<SessionLapSummary> laps{{.number = 1, .startedAtMs = 0, .endedAtMs = 24'800, .durationMs = 24'800},
                                              {.number = 2, .startedAtMs = 30'000, .endedAtMs = 40'000, .durationMs = 10'000}};
    const double half = routeDistanceAt(laps[0], source, 12'400);
    const auto geometry = LapRouteGeometry::forLap(laps[0], source->gpsSamples());
    ASSERT_TRUE(geometry);
    const double length = geometry->lapLengthMetres();
    ASSERT_GT(half, 0);
    struct Case {
        const char *name;
        double boundary;
        int firstLap;
        std::optional<microseconds> firstTime;
        qint64 firstEmittedMs; // the earliest output sample
        qint64 lastEmittedMs;
    };
    const Case cases[] = {
        {"the first section is driven", half, 1, milliseconds(12'000), 0, 24'000},
        {"a boundary at the lap start: the first section is empty", 0, 1, milliseconds(12'000), 12'000, 24'000},
        {"its source lap has no positions", half, 2, milliseconds(12'000), 12'000, 24'000},
        {"its source lap is not among the laps", half, 9, milliseconds(12'000), 12'000, 24'000},
        {"it has no time: the next section starts at once", half, 1, std::nullopt, 0, 12'000},
        {"under a millisecond: the next section starts at once", half, 1, microseconds(400), 0, 12'000},
        {"a boundary past the lap's end: the second section is empty", length + 50, 1, milliseconds(12'000), 0, 12'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StitchedOptimalPlaybackInputs in{
            .sectionBoundaryDistances = {c.boundary},
            .optimalLap = {.number = 0, .startedAtMs = 0, .endedAtMs = 24'000, .durationMs = 24'000},
            .optimalLapTime = milliseconds(24'000),
            .sectionTimes = {c.firstTime, milliseconds(12'000)},
            .startTime = kDistanceModeStart,
            .source = [&](int i) -> std::optional<OptimalSectionSource> {
                return OptimalSectionSource{source, i == 0 ? c.firstLap : 1, laps, QStringLiteral("s")};
            },
            .speedUnit = SpeedUnit::kmh};
        const auto result = buildStitchedOptimalPlayback(in);
        ASSERT_TRUE(result);
        const auto &gps = result->playback->gpsSamples();
        ASSERT_FALSE(gps.empty());
        EXPECT_EQ(gps.front().elapsedMs(), c.firstEmittedMs);
        EXPECT_EQ(gps.back().elapsedMs(), c.lastEmittedMs);
    }
}

// Vehicle and heart-rate samples are matched to a distance span on the phone's clock: with a
// clock lag of 250 ms, a sample stamped 250 ms before the span's first fix is the first one in.
TEST(OptimalReferencePlayback, DistanceSpansTakeVehicleAndHeartRateSamplesOnThePhoneClock)
{
    std::vector<std::pair<qint64, qint64>> heartRate;
    for (qint64 t = 500; t <= 14'000; t += 50)
        heartRate.push_back({t, t / 50});
    const auto source = SessionPlaybackData::make({.gpsSamples = playbackGpsRows(northboundLapFixes(1'000, 13'400, 11.0, 250)),
                                                   .obdSamples = playbackObdRows(vehicleSamplesNamedByTime(500, 14'000, 50)),
                                                   .heartRateSamples = playbackHeartRateRows(heartRate)});
    ASSERT_EQ(source->phoneClockLagMs(), 250);
    const SessionLapSummary lap{.number = 3, .startedAtMs = 1'000, .endedAtMs = 13'400, .durationMs = 12'400};
    StitchedOptimalPlaybackInputs in{
        .optimalLap = {.number = 0, .startedAtMs = 0, .endedAtMs = 12'400, .durationMs = 12'400},
        .optimalLapTime = milliseconds(12'400),
        .sectionTimes = {milliseconds(12'400)},
        .startTime = kDistanceModeStart,
        .source = [&](int) -> std::optional<OptimalSectionSource> { return OptimalSectionSource{source, 3, {lap}, QStringLiteral("s")}; },
        .speedUnit = SpeedUnit::kmh};
    const auto result = buildStitchedOptimalPlayback(in);
    ASSERT_TRUE(result);
    const auto &vehicle = result->playback->obdSamples();
    ASSERT_FALSE(vehicle.empty());
    // Stamped 1000 and 13400 on the phone's clock: the span's own ends.
    EXPECT_EQ(*vehicle.front().rpm(), 750);
    EXPECT_EQ(vehicle.front().elapsedMs(), 0);
    EXPECT_EQ(*vehicle.back().rpm(), 13'150);
    EXPECT_EQ(vehicle.back().elapsedMs(), 12'400);
    const auto &beats = result->playback->heartRateSamples();
    ASSERT_FALSE(beats.empty());
    EXPECT_EQ(beats.front().heartRateBpm(), 750 / 50);
    EXPECT_EQ(beats.front().elapsedMs(), 0);
    EXPECT_EQ(beats.back().heartRateBpm(), 13'150 / 50);
}

// A session's optimal lap without per-lap boundary times is cut by distance: each section from
// the lap that was fastest in it, else from the best lap.
TEST(OptimalReferencePlayback, ASessionOptimalLapWithoutBoundaryTimesIsCutByDistanceFromItsSourceLaps)
{
    std::vector<GpsSampleRecord> fixes = northboundLapFixes(0, 24'800, 11.0);
    for (const GpsSampleRecord &fix : northboundLapFixes(30'000, 54'800, 11.001))
        fixes.push_back(fix);
    const auto session = SessionPlaybackData::make({.gpsSamples = playbackGpsRows(fixes), .speedUnit = SpeedUnit::kmh});
    const std::vector<SessionLapSummary> laps{{.number = 1, .startedAtMs = 0, .endedAtMs = 24'800, .durationMs = 24'800},
                                              {.number = 2, .startedAtMs = 30'000, .endedAtMs = 54'800, .durationMs = 24'800}};
    SessionOptimalLapAnalysis analysis;
    analysis.isAvailable = true;
    analysis.bestLapNumber = 1;
    analysis.optimalLapDuration = milliseconds(24'000);
    analysis.cutDistances = {routeDistanceAt(laps[0], session, 12'400)};
    analysis.sections = {{.sectionNumber = 1, .bestLapTime = milliseconds(12'400), .fastestTime = milliseconds(12'000), .fastestOnLap = 2},
                         {.sectionNumber = 2, .bestLapTime = milliseconds(12'000)}};
    const SessionLapSummary optimal{.number = 0, .startedAtMs = 0, .endedAtMs = 24'000, .durationMs = 24'000};
    const auto result = buildOptimalReferencePlayback(analysis, session, optimal, laps, QStringLiteral("s"), kDistanceModeStart);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lap, optimal);
    const auto &gps = result->playback->gpsSamples();
    ASSERT_FALSE(gps.empty());
    EXPECT_EQ(gps.back().elapsedMs(), 24'000);
    for (const auto &s : gps) {
        SCOPED_TRACE(s.elapsedMs());
        // The seam's sample is the first section's: lap 2's.
        EXPECT_NEAR(*s.longitude(), s.elapsedMs() <= 12'000 ? 11.001 : 11.0, 1e-9);
    }
    EXPECT_FALSE(buildOptimalReferencePlayback(analysis, session, std::nullopt, laps, QStringLiteral("s"), kDistanceModeStart));
}
