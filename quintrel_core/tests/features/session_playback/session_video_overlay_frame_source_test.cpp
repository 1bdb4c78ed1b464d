/*
 * Checks the texts, values and traces that a video overlay shows for a given moment. A fixture
 * builds a synthetic drive with laps and hands out frame sources, and frameAt() then answers for
 * single times in milliseconds. Lap, delta and sector cards depend on where that time lies
 * relative to the laps and on the hold times after a result. Frames must depend on the time asked
 * for alone, not on earlier reads, on prepare() or on the order of calls.
 */
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// Not every label is set: the corner label keeps its default, so the corner tests build their
// expected text from this same struct.
SessionVideoOverlayLabels frameTestLabels()
{
    SessionVideoOverlayLabels labels;
    labels.speed = QStringLiteral("Speed");
    labels.heartRate = QStringLiteral("HR");
    labels.brake = QStringLiteral("Brake");
    labels.brakeEstimated = QStringLiteral("Brake est");
    labels.throttle = QStringLiteral("Throttle");
    labels.pedal = QStringLiteral("Pedal");
    labels.lap = QStringLiteral("Lap");
    labels.lapTime = QStringLiteral("Time");
    labels.delta = QStringLiteral("Delta");
    labels.sessionBest = QStringLiteral("Best");
    labels.sectorVsSessionBest = QStringLiteral("vs best");
    labels.gForce = QStringLiteral("G");
    return labels;
}

// Takes everything after the first separator, so a value that contained the separator itself would
// stay whole.
QString metricValue(const QString &metric) { return metric.section(kOverlayMetricSeparator, 1); }

// A straight north-bound run, one fix every 100 ms, with the given laps.
struct FrameFixture {
    SessionPlaybackDataPtr playback;
    SessionRecordingSummaryPtr summary;

    // One GPS fix every 100 ms up to and including endMs; vehicle and heart rate rows are present
    // only if a test passes them.
    explicit FrameFixture(QList<SessionLapSummary> laps, qint64 endMs = 60'000, std::vector<TelemetrySampleRecord> obd = {},
                          std::vector<std::pair<qint64, qint64>> heartRates = {})
    {
        std::vector<GpsSampleRecord> gps;
        for (qint64 t = 0; t <= endMs; t += 100) {
            auto fix = playbackFix(t, 48.0 + double(t) * 1e-7, 11.0, 100.0);
            // Half a standard gravity on the Y axis and nothing on X, so the lateral G is 0.5 and
            // the longitudinal G stays empty.
            fix.accelerationYMetresPerSecondSquared = 9.80665 * 0.5;
            gps.push_back(fix);
        }
        playback = SessionPlaybackData::make({.gpsSamples = playbackGpsRows(gps),
                                              .obdSamples = playbackObdRows(obd),
                                              .heartRateSamples = playbackHeartRateRows(heartRates),
                                              .speedUnit = SpeedUnit::kmh});
        auto s = std::make_shared<SessionRecordingSummary>();
        s->id = QStringLiteral("s1");
        // Must equal the id of the track in the catalogue test, or no corner would be found for
        // the session.
        s->trackId = QStringLiteral("track");
        s->laps = std::move(laps);
        summary = s;
    }

    // Each call gives a new source over the same shared playback and summary, so a test can
    // compare a used source with a fresh one.
    std::unique_ptr<SessionVideoOverlayFrameSource> source(SessionVideoOverlayFrameSourceOptions options = {},
                                                           SessionVideoExportTarget target = {}) const
    {
        return std::make_unique<SessionVideoOverlayFrameSource>(frameTestLabels(), playback, summary, target, std::move(options));
    }
};

// Takes the end, not the duration, so that consecutive laps can be written with a shared boundary.
SessionLapSummary timedLap(int number, qint64 start, qint64 end)
{
    return {.number = number, .startedAtMs = start, .endedAtMs = end, .durationMs = end - start, .type = SessionLapType::timed};
}

} // namespace

TEST(SessionVideoOverlayFrameSource, HeartRateIsHeldForExactlyTheHoldWindow)
{
    // A single reading at 1,000 ms, so everything shown after that time is the held value.
    const FrameFixture withHr({}, 20'000, {}, {{1000, 150}});
    auto source = withHr.source();
    EXPECT_EQ(source->frameAt(1000 + 3000).heartRateBpm, 150); // 3 s is the default hold window
    EXPECT_EQ(metricValue(*source->frameAt(1000 + 3000).heartRateMetric), QStringLiteral("150 bpm"));
    // One millisecond past the hold the number is gone, but the metric stays with "--" because the
    // recording does have heart rate data.
    EXPECT_FALSE(source->frameAt(1000 + 3001).heartRateBpm);
    EXPECT_EQ(metricValue(*source->frameAt(1000 + 3001).heartRateMetric), QStringLiteral("--"));
    // 20,000 ms in steps of 100 gives 200 intervals and so 201 points, including those without a
    // heart rate.
    EXPECT_EQ(source->heartRateTrace().size(), 201u);

    const FrameFixture without({}, 2000);
    auto plain = without.source();
    // With no heart rate rows at all the metric is absent, which differs from the "--" of a lost
    // signal.
    EXPECT_FALSE(plain->frameAt(500).heartRateMetric);
    EXPECT_TRUE(plain->heartRateTrace().empty());
}

TEST(SessionVideoOverlayFrameSource, SpeedGForceAndThrottleLabels)
{
    const FrameFixture fixture({}, 2000,
                               {{.elapsedMs = 0, .acceleratorPedalPositionPercent = 40.4, .brakePositionPercent = 12.5},
                                {.elapsedMs = 100, .acceleratorPedalPositionPercent = 40.4, .brakePositionPercent = 12.5}});
    auto source = fixture.source();
    const auto frame = source->frameAt(50);
    EXPECT_EQ(frame.speedMetric, overlayMetricText(QStringLiteral("Speed"), QStringLiteral("100 km/h")));
    EXPECT_FALSE(frame.longitudinalG);
    EXPECT_NEAR(*frame.lateralG, 0.5, 1e-9);
    EXPECT_EQ(metricValue(frame.gForceMetric), QStringLiteral("0.50 g"));
    // The rows carry a pedal position and no throttle plate position, so the metric is labelled as
    // the pedal.
    EXPECT_EQ(frame.throttleMetric->section(kOverlayMetricSeparator, 0, 0), QStringLiteral("Pedal"));
    // 12.5 is a tie and rounds up to 13.
    EXPECT_EQ(metricValue(frame.brakeMetric), QStringLiteral("13%"));
    EXPECT_TRUE(frame.channelMetrics.isEmpty());
    // An id comes back from this call when the recording has nothing for it, so one unknown id
    // gives a list of one.
    EXPECT_TRUE(fixture.source()->unrecordedOverlayChannelIds({QStringLiteral("recorded.oilTemperature")}).size() == 1);
}

TEST(SessionVideoOverlayFrameSource, InputTraceIsEmptyWithoutThrottleOrBrake)
{
    // The vehicle rows exist but hold revs alone: the trace has to be empty for want of inputs,
    // not for want of rows.
    const FrameFixture fixture({}, 1000, {{.elapsedMs = 0, .rpm = 3000}, {.elapsedMs = 500, .rpm = 3100}});
    auto source = fixture.source();
    EXPECT_TRUE(source->inputTrace().empty());
    EXPECT_EQ(metricValue(*source->frameAt(0).revsMetric), QStringLiteral("3000"));
}

TEST(SessionVideoOverlayFrameSource, CornerMetricsFollowTurnNumbersAndNames)
{
    const auto labels = frameTestLabels();
    struct Case {
        QString name;
        std::optional<QString> turn;
        QString metric;
    };
    // The turn number moves into the label only when the name says more than the number. "T3" with
    // turn 3 stays the value under the corner label, while "Hairpin" with turn 3 is shown under
    // "T3". Generic names are matched without regard to case or outer spaces, and need digits:
    // "Turn Ten" is left as it is.
    for (const auto &c : {Case{QStringLiteral("T3"), QStringLiteral("3"), overlayMetricText(labels.corner, QStringLiteral("T3"))},
                          Case{QStringLiteral("Hairpin"), QStringLiteral("3"), overlayMetricText(QStringLiteral("T3"), QStringLiteral("Hairpin"))},
                          Case{QStringLiteral("Hairpin"), std::nullopt, overlayMetricText(labels.corner, QStringLiteral("Hairpin"))},
                          // The track data's generic English names read as the corner number in every language.
                          Case{QStringLiteral("Turn 1"), QStringLiteral("1"), overlayMetricText(labels.corner, QStringLiteral("T1"))},
                          Case{QStringLiteral(" turn 12 "), std::nullopt, overlayMetricText(labels.corner, QStringLiteral("T12"))},
                          Case{QStringLiteral("Turn Ten"), std::nullopt, overlayMetricText(labels.corner, QStringLiteral("Turn Ten"))},
                          // Joined names read as the lap map writes them.
                          Case{QStringLiteral("Turn 6 / Turn 11"), std::nullopt, overlayMetricText(labels.corner, QStringLiteral("T6 / T11"))},
                          Case{QStringLiteral("Turn 4 / Hairpin"), QStringLiteral("4"), overlayMetricText(QStringLiteral("T4"), QStringLiteral("T4 / Hairpin"))}}) {
        TrackNamedCorner corner;
        corner.name = c.name;
        corner.turn = c.turn;
        EXPECT_EQ(sessionVideoCornerMetric(corner, labels), c.metric) << c.name.toStdString();
    }
}

TEST(SessionVideoOverlayFrameSource, ExportWorkersReadCornersFromTheirCatalogueSnapshot)
{
    const FrameFixture fixture({}, 2000);
    TestTrack track;
    track.id = QStringLiteral("track");
    TrackNamedCorner corner;
    corner.name = QStringLiteral("Bend");
    // These are the coordinates of the fixture's first fix, so the car is at the corner at 0 ms.
    corner.latitude = 48.0;
    corner.longitude = 11.0;
    track.namedCorners = {corner};
    auto snapshot = std::make_shared<const std::vector<TestTrack>>(std::vector<TestTrack>{track});
    // Declared before the sources that hold its address, so it outlives them.
    RuntimeTrackCatalog live; // holds no such track: a source reading it would find no corner
    auto source = fixture.source({.trackCatalog = {.snapshot = snapshot, .live = &live}});
    EXPECT_EQ(source->frameAt(0).cornerMetric, overlayMetricText(frameTestLabels().corner, QStringLiteral("Bend")));
    // The counter-check: without the snapshot the source reads the empty live catalogue and shows
    // no corner.
    auto liveOnly = fixture.source({.trackCatalog = {.live = &live}});
    EXPECT_FALSE(liveOnly->frameAt(0).cornerMetric);
}

// A page prepares its source on a worker before sharing it: what it then reads on the UI thread
// is what a source read on first use gives.
TEST(SessionVideoOverlayFrameSource, APreparedSourceGivesTheFramesAndTracesOfAFreshOne)
{
    const FrameFixture fixture({timedLap(1, 10'000, 30'000), timedLap(2, 30'000, 50'000)}, 60'000,
                               {}, {{0, 120}, {20'000, 150}, {40'000, 140}});
    auto fresh = fixture.source();
    auto prepared = fixture.source();
    std::thread worker([&] { prepared->prepare(); });
    // Joining before the first read orders the worker's writes ahead of the reads on this thread.
    worker.join();
    EXPECT_EQ(prepared->route(), fresh->route());
    EXPECT_EQ(prepared->outline(), fresh->outline());
    EXPECT_EQ(prepared->heartRateTrace(), fresh->heartRateTrace());
    EXPECT_EQ(prepared->inputTrace(), fresh->inputTrace());
    EXPECT_EQ(prepared->maxDisplaySpeed(), fresh->maxDisplaySpeed());
    // The times lie before the first lap, inside lap 1, just before the shared boundary at 30,000,
    // inside lap 2 and after the last lap. 29,990 also falls between two fixes.
    for (const qint64 t : {0, 5000, 29'990, 42'000, 55'000})
        EXPECT_EQ(prepared->frameAt(t), fresh->frameAt(t)) << t;
}

TEST(SessionVideoOverlayFrameSource, LapTextsBeforeInAndAfterLaps)
{
    const FrameFixture fixture({timedLap(1, 10'000, 30'000), timedLap(2, 30'000, 50'000)});
    auto source = fixture.source();
    const auto preRoll = source->frameAt(5000);
    EXPECT_EQ(metricValue(preRoll.lapMetric), QStringLiteral("--"));
    EXPECT_EQ(metricValue(preRoll.lapTimeMetric), QStringLiteral("--"));
    EXPECT_EQ(metricValue(preRoll.deltaMetric), QStringLiteral("--"));
    // Before the first lap there is no lap to time, so the texts are "--" and the log is empty.
    EXPECT_FALSE(preRoll.lapIsTimed);
    EXPECT_TRUE(preRoll.lapLog.isEmpty());

    const auto inLap = source->frameAt(42'000);
    EXPECT_EQ(metricValue(inLap.lapMetric), QStringLiteral("2"));
    // 42,000 - 30,000 is 12 s into lap 2.
    EXPECT_EQ(metricValue(inLap.lapTimeMetric), QStringLiteral("0:12.00"));
    // The log lists finished laps, so lap 2 is missing while it still runs. Lap 1 was the first
    // and has no faster lap to compare with, hence its delta of 0.00.
    ASSERT_EQ(inLap.lapLog.size(), 1);
    EXPECT_EQ(inLap.lapLog.front(), (SessionVideoLapLogEntry{QStringLiteral("1"), QStringLiteral("0:20.00"), QStringLiteral("0.00")}));

    const auto after = source->frameAt(55'000);
    EXPECT_EQ(metricValue(after.lapMetric), QStringLiteral("2"));
    // After the last lap its number stays, and the time counts on from the lap's end with a plus
    // sign: 55,000 - 50,000 is 5 s.
    EXPECT_EQ(metricValue(after.lapTimeMetric), QStringLiteral("+0:05.00"));
    EXPECT_EQ(after.lapLog.size(), 2);
}

TEST(SessionVideoOverlayFrameSource, SectorCardHoldsResultsForThreeSeconds)
{
    // Two laps of 20 s with sectors of 5, 7 and 8 s.
    const FrameFixture fixture({timedLap(1, 10'000, 30'000), timedLap(2, 30'000, 50'000)});
    // Microseconds, and they add up to the lap's 20 s; sector boundaries therefore fall 5 and 12 s
    // after each lap start.
    const SectorMicrosList sectors{5'000'000, 7'000'000, 8'000'000};
    auto source = fixture.source({.sectorTimingSnapshot = SessionVideoSectorTimingSnapshot(3, {{1, sectors}, {2, sectors}}, sectors, sectors)});
    using S = SessionVideoSectorStatus;

    // 2 s into lap 1, inside its first sector, so nothing is decided yet and the sector clock
    // reads 2.000.
    const auto running = source->frameAt(12'000);
    EXPECT_EQ(running.sectorComparisons.comparison.statuses, (QList<S>{S::pending, S::pending, S::pending}));
    EXPECT_EQ(running.sectorProgress.sectorIndex, 0);
    EXPECT_EQ(running.sectorProgress.sectorElapsed, QStringLiteral("2.000"));

    // Sector 1 ends at 10,000 + 5,000 = 15,000 ms. Its result is held for 2,999 ms and released at
    // exactly 3,000.
    EXPECT_TRUE(source->frameAt(15'000 + 2999).sectorProgress.holdingResult);
    EXPECT_FALSE(source->frameAt(15'000 + 3000).sectorProgress.holdingResult);
    EXPECT_EQ(source->frameAt(16'000).sectorComparisons.comparison.statuses, (QList<S>{S::sessionBest, S::pending, S::pending}));

    // Into the next lap the finished lap's summary stays up with its deltas.
    const auto summary = source->frameAt(31'000);
    EXPECT_TRUE(summary.sectorProgress.holdingResult);
    EXPECT_FALSE(summary.sectorProgress.sectorIndex);
    EXPECT_EQ(summary.sectorProgress.resultStatus, S::sessionBest);
    EXPECT_EQ(summary.sectorComparisons.comparison.statuses, (QList<S>{S::sessionBest, S::sessionBest, S::sessionBest}));
    EXPECT_EQ(summary.sectorComparisons.comparison.lapDelta, QStringLiteral("--")); // lap 1 had no earlier benchmark

    // The hold ends 3 s after the lap's end at 30,000, and the cards switch to lap 2 with its
    // sectors pending again.
    const auto next = source->frameAt(33'000);
    EXPECT_FALSE(next.sectorProgress.holdingResult);
    EXPECT_EQ(next.sectorProgress.sectorIndex, 0);
    EXPECT_EQ(next.sectorComparisons.comparison.statuses, (QList<S>{S::pending, S::pending, S::pending}));

    // Lap 2 against lap 1: equal sectors, so the summary reads +0.000 throughout.
    const auto lap2Done = source->frameAt(50'500);
    EXPECT_EQ(lap2Done.sectorComparisons.comparison.lapDelta, QStringLiteral("+0.000"));
    for (const std::optional<QString> &delta : lap2Done.sectorComparisons.comparison.sectorDeltas)
        EXPECT_EQ(delta, QStringLiteral("+0.000"));
    EXPECT_EQ(lap2Done.sectorComparisons.comparison.sectorDeltas.size(), 3);

    // Out of order the cards are the same.
    EXPECT_EQ(source->frameAt(16'000).sectorComparisons, fixture.source({.sectorTimingSnapshot = SessionVideoSectorTimingSnapshot(
                                                                             3, {{1, sectors}, {2, sectors}}, sectors, sectors)})
                                                             ->frameAt(16'000)
                                                             .sectorComparisons);
}

TEST(SessionVideoOverlayFrameSource, SectorDeltasUnderAMillisecondKeepTheirSide)
{
    // Lap 2 against lap 1: 0.3 ms slower, 0.3 ms faster and level.
    const FrameFixture fixture({timedLap(1, 10'000, 30'000), timedLap(2, 30'000, 50'000)});
    const SectorMicrosList lap1{5'000'000, 7'000'000, 8'000'000};
    // Against lap 1 the sectors differ by +300, -300 and 0 microseconds, and the differences
    // cancel out over the lap.
    const SectorMicrosList lap2{5'000'300, 6'999'700, 8'000'000};
    auto source = fixture.source({.sectorTimingSnapshot = SessionVideoSectorTimingSnapshot(3, {{1, lap1}, {2, lap2}}, lap1, lap1)});

    const auto done = source->frameAt(50'500).sectorComparisons.comparison;
    // Rounding to milliseconds leaves zero in each case, so the sign has to come from the
    // microseconds. A level sector counts as plus.
    EXPECT_EQ(done.sectorDeltas, (QList<std::optional<QString>>{QStringLiteral("+0.000"), QStringLiteral("-0.000"),
                                                                 QStringLiteral("+0.000")}));
    EXPECT_EQ(done.lapDelta, QStringLiteral("+0.000"));
}

TEST(SessionVideoOverlayFrameSource, NoSnapshotOrNoSectorsGivesEmptyCards)
{
    const FrameFixture fixture({timedLap(1, 0, 20'000)});
    auto source = fixture.source();
    // A lap on its own is not enough: without a timing snapshot both cards must equal their
    // default state.
    EXPECT_EQ(source->frameAt(5000).sectorComparisons, SessionVideoSectorComparisons{});
    EXPECT_EQ(source->frameAt(5000).sectorProgress, SessionVideoSectorProgress{});
}

TEST(SessionVideoOverlayFrameSource, OptimalLapExportDeltaAndLabels)
{
    const FrameFixture fixture({timedLap(1, 0, 20'000), timedLap(2, 20'000, 41'000)});
    // The optimal lap is put together from the first 10 s of lap 1 and the 9 s from 30,000 to
    // 39,000 in lap 2, which makes 19 s.
    SessionVideoExportTarget target{.type = SessionVideoExportTargetType::optimalLap,
                                    .segments = {{0, 10'000}, {30'000, 39'000}}};
    auto source = fixture.source({}, target);
    // Recording time jumps from 10,000 to 30,000 between the segments, so the caller passes the
    // time elapsed in the composite separately.
    const auto start = source->frameAt(0, {.lapElapsedMsOverride = 0});
    EXPECT_EQ(metricValue(start.lapMetric), QStringLiteral("Opt"));
    EXPECT_TRUE(start.lapIsTimed);
    EXPECT_TRUE(start.lapLog.isEmpty());
    EXPECT_EQ(metricValue(start.deltaMetric), QStringLiteral("0.00"));
    // At the composite's end: composite 19 s against the 20 s best.
    EXPECT_EQ(metricValue(source->frameAt(39'000, {.lapElapsedMsOverride = 19'000}).deltaMetric), QStringLiteral("-1.00"));

    // Suppressing the delta blanks its value but keeps the metric and its label in the frame.
    auto suppressed = fixture.source({.suppressOptimalDelta = true}, target);
    const auto frame = suppressed->frameAt(0, {.lapElapsedMsOverride = 0});
    EXPECT_EQ(frame.deltaMetric, overlayMetricText(QStringLiteral("Delta"), QStringLiteral("--")));
}
