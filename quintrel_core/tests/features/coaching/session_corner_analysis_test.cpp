/*
 * Follows recorded laps through learning a corner model, comparing laps corner by corner and
 * measuring a single pass. TrackCornerModelBuilder takes laps one at a time and keeps state, so
 * the order of its updates matters; consensusOf judges a set of laps together.
 * SessionCornerAnalyzer learns a model from the session when given none, then reports where the
 * best lap lost time or why the session cannot be judged. The metrics tests feed
 * CornerPhaseMetricsExtractor hand-made samples around a fixed corner. Laps built by the same
 * helper share one shape, so differences in time come from the speeds alone.
 */
#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/coaching/domain/session_corner_analyzer.h"
#include "quintrel_core/features/coaching/domain/track_corner_model_builder.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/tests/support/corner_circuit.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace std::chrono_literals;
using quintrel::testing::CornerCircuit;
using quintrel::testing::fourCornerLoop;

namespace {

CoachingLapTrace loop(int number, std::array<double, 4> cornerSpeeds = {70, 70, 70, 70})
{
    return fourCornerLoop({120, 120, 120, 120, 120}, cornerSpeeds).trace(1.0, number);
}

// A loop whose second straight carries an extra right-hand corner.
CoachingLapTrace loopWithExtraCorner(int number)
{
    CornerCircuit c;
    // The 60 degree right and left arcs cancel out, so the lap leaves the detour on its old
    // heading. The detector sees both, which makes six corners instead of four.
    c.straight(150, 120).arc(50, 90, 70).straight(50, 120).arc(40, 60, 70).arc(40, -60, 70).straight(50, 120).arc(50, 90, 70);
    c.straight(300, 120).arc(50, 90, 70).straight(200, 120).arc(50, 90, 70).straight(150, 120);
    return c.trace(1.0, number);
}

// A table with a single fix. The analyzer tests need one because a null table ends the analysis
// with an empty result, while the laps themselves come from the traces.
GpsSampleTablePtr someGps()
{
    GpsSampleTableBuilder b;
    GpsSampleRecord r;
    r.latitude = 52;
    r.longitude = -1;
    b.add(r);
    return b.build();
}

RecordedCoachingLapTraces tracesOf(std::vector<CoachingLapTrace> laps)
{
    RecordedCoachingLapTraces t;
    // The count has to be read before the laps are moved out on the next line.
    t.timedLapCount = static_cast<int>(laps.size());
    t.traces = std::move(laps);
    return t;
}

// The arguments are not in the order of the structure, which begins with the accurate fraction and
// the largest step and only then has the sample count. The one interval fills two of its fields.
CoachingLapTraceQuality quality(int count, double fraction, double step, std::optional<std::chrono::milliseconds> median)
{
    return {fraction, step, count, median, median, std::nullopt};
}

} // namespace

TEST(TrackCornerModelBuilder, TwoAgreeingLapsLockANumberedModel)
{
    TrackCornerModelBuilder builder(VehicleType::car);
    // One lap has nothing to agree with, so it yields no model.
    EXPECT_FALSE(builder.update(loop(1)));
    const auto model = builder.update(loop(2));
    ASSERT_TRUE(model);
    EXPECT_TRUE(builder.isLocked());
    ASSERT_EQ(model->corners.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(model->corners[i].id, QStringLiteral("c%1").arg(i + 1));
        EXPECT_EQ(model->corners[i].index, i + 1);
        EXPECT_EQ(model->corners[i].observationCount, 2);
    }
    // Four corners get four boundaries, not five, because the one at distance 0 serves both ends
    // of the lap. Boundary i + 1 therefore lies between corners i and i + 1.
    EXPECT_EQ(model->lapsObserved, 2);
    // The straight across the line gets the start/finish boundary; the others one midway each.
    ASSERT_EQ(model->boundaries.size(), 4u);
    EXPECT_TRUE(model->boundaries[0].isStartFinish);
    EXPECT_EQ(model->boundaries[0].distance, 0);
    for (size_t i = 0; i + 1 < model->corners.size(); ++i) {
        const double d = model->boundaries[i + 1].distance;
        EXPECT_GT(d, model->corners[i].exitDistance);
        EXPECT_LT(d, model->corners[i + 1].entryDistance);
    }

    // An unusable lap changes nothing.
    auto poor = loop(3);
    poor.quality.accurateSampleFraction = 0.5;
    EXPECT_EQ(builder.update(poor), model);
}

TEST(TrackCornerModelBuilder, ThreeDisagreeingLapsAfterLockingStartOver)
{
    TrackCornerModelBuilder builder(VehicleType::car);
    builder.update(loop(1));
    ASSERT_TRUE(builder.update(loop(2)));
    // The first two mismatching laps still return the locked model, so an odd lap or two does not
    // discard it.
    EXPECT_TRUE(builder.update(loopWithExtraCorner(3)));
    EXPECT_TRUE(builder.update(loopWithExtraCorner(4)));
    EXPECT_FALSE(builder.update(loopWithExtraCorner(5)));
    EXPECT_FALSE(builder.isLocked());
    // The third mismatching lap drops the model and itself counts as the first lap of the new one.
    // That is why a single further lap is enough to lock again, now with six corners.
    EXPECT_EQ(builder.lapsObserved(), 1);
    const auto relearnt = builder.update(loopWithExtraCorner(6));
    ASSERT_TRUE(relearnt);
    EXPECT_EQ(relearnt->corners.size(), 6u);
}

TEST(TrackCornerModelBuilder, ConsensusKeepsCornersSeenOnMostLaps)
{
    TrackCornerModelBuilder builder(VehicleType::car);
    // Even the all-at-once route needs more than one lap.
    EXPECT_FALSE(builder.consensusOf({loop(1)}));
    // Five laps, the extra corners on two of them only: 3 of 5 are needed.
    const auto model = builder.consensusOf({loop(1), loopWithExtraCorner(2), loop(3), loopWithExtraCorner(4), loop(5)});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->corners.size(), 4u);
    EXPECT_EQ(model->lapsObserved, 5);
    EXPECT_TRUE(model->locked);
}

TEST(TrackCornerModelBuilder, ReferenceScaleAndFit)
{
    // The scale is lap length over reference length, 1040 / 1000 = 1.04. A length 6 percent off is
    // not scaled at all, and a zero reference gives 1, with no division by zero.
    EXPECT_DOUBLE_EQ(cornerReferenceLapScale(1000, 1040), 1.04);
    EXPECT_DOUBLE_EQ(cornerReferenceLapScale(1000, 1060), 1);
    EXPECT_DOUBLE_EQ(cornerReferenceLapScale(0, 1000), 1);

    const auto lap = loop(1);
    TrackCornerModel model;
    // The apexes are taken from the lap itself, 50 samples apart, and no other corner field is
    // set. The fit tolerates the first displaced apex out of twenty and refuses the model after
    // the second.
    for (int i = 0; i < 20; ++i) {
        ModelCorner c;
        c.apex = {lap.samples[i * 50].x, lap.samples[i * 50].y, 0};
        model.corners.push_back(c);
    }
    model.corners[0].apex.y += 100;
    EXPECT_TRUE(cornerModelFitsLap(model, lap));
    model.corners[1].apex.y += 100;
    EXPECT_FALSE(cornerModelFitsLap(model, lap));
    EXPECT_FALSE(cornerReferenceModelFor(nullptr, tracesOf({lap}), VehicleType::car));
}

TEST(SessionCornerAnalyzer, FindsTheCornerWhereTheBestLapLostTime)
{
    // Lap 2 takes corner 1 faster but is slower overall.
    const auto traces = tracesOf({loop(1), loop(2, {80, 65, 65, 65}), loop(3, {70, 69, 70, 70})});
    const auto gps = someGps();
    const auto analysis = SessionCornerAnalyzer(VehicleType::car).analyze(gps.get(), std::nullopt, traces);
    ASSERT_TRUE(analysis.hasCornerData());
    EXPECT_FALSE(analysis.modelFromConsensus);
    EXPECT_EQ(analysis.usableLapCount, 3);
    EXPECT_EQ(analysis.measuredFromLap, 1);
    EXPECT_FALSE(analysis.limit);
    ASSERT_EQ(analysis.opportunities.size(), 1u);
    const auto &o = analysis.opportunities[0];
    EXPECT_EQ(o.cornerIndex, 1);
    EXPECT_EQ(o.referenceLap, 2);
    EXPECT_EQ(o.phase, SessionCornerPhase::cornerSpeed);
    EXPECT_GT(o.estimatedGainSeconds, 0.3);
    // The best lap and lap 3 both lost at least half the gain.
    EXPECT_EQ(o.lapsLostOn, 2);
    // The reference carried 80 km/h through the corner against 70 on the measured lap.
    EXPECT_NEAR(o.delta.minSpeedDeltaKph.value_or(0), 10, 0.5);
    // Corner 2's window starts 20 m after corner 1's ends: too short a straight to time.
    EXPECT_FALSE(o.delta.followingStraightMetres);
    EXPECT_EQ(analysis.withNames({{1, "Hairpin"}}).cornerNames.at(1), "Hairpin");
}

// The laps' corners, found side by side, are learned in lap order as one builder fed lap by lap
// learns them: through a lock, a mismatch, a relearn and an unfit lap.
TEST(SessionCornerAnalyzer, LearnsTheModelAsABuilderFedLapByLap)
{
    auto poor = loop(4);
    poor.quality = quality(poor.quality.sampleCount, 0.5, poor.quality.maxStepMetres, poor.quality.medianFixInterval);
    // Laps 1 and 2 lock a model of four corners. Laps 3, 5 and 6 disagree with it, and the unfit
    // lap 4 between them does not interrupt that count. Lap 6 starts over, lap 7 locks six
    // corners, and lap 8 is a lone mismatch that leaves the new model standing.
    const std::vector<CoachingLapTrace> laps{loop(1), loop(2), loopWithExtraCorner(3), poor, loopWithExtraCorner(5),
                                             loopWithExtraCorner(6), loopWithExtraCorner(7), loop(8, {70, 60, 70, 70})};
    TrackCornerModelBuilder builder(VehicleType::car);
    std::optional<TrackCornerModel> learnt;
    // Applies both quality checks before feeding the builder. Skipped laps also leave the last
    // result alone, so what remains is the answer to the final usable lap.
    for (const auto &lap : laps)
        if (lap.quality.isUsableForMetrics() && lap.quality.isUsableForModel())
            learnt = builder.update(lap);
    ASSERT_TRUE(learnt);
    const auto gps = someGps();
    EXPECT_EQ(SessionCornerAnalyzer(VehicleType::car).analyze(gps.get(), std::nullopt, tracesOf(laps)).model, learnt);
}

TEST(SessionCornerAnalyzer, UnfitSessionsSayWhy)
{
    const auto gps = someGps();
    auto analyze = [&](const RecordedCoachingLapTraces &t) { return SessionCornerAnalyzer(VehicleType::car).analyze(gps.get(), std::nullopt, t); };
    EXPECT_EQ(SessionCornerAnalyzer(VehicleType::car).analyze(nullptr, std::nullopt, tracesOf({loop(1), loop(2)})), SessionCornerAnalysis{});

    auto one = tracesOf({loop(1)});
    // With one lap the analysis stops before counting usable laps, hence 0 although the lap is
    // good. The model passed in is still handed back.
    const auto tooFew = SessionCornerAnalyzer(VehicleType::car).analyze(gps.get(), TrackCornerModel{}, one);
    EXPECT_EQ(tooFew.limit, SessionCornerAnalysisLimit::tooFewLaps);
    EXPECT_TRUE(tooFew.model);
    EXPECT_EQ(tooFew.usableLapCount, 0);

    // Gives well-formed laps invented quality figures, so the reported limit depends on those
    // figures and not on the driven line.
    auto rejected = [&](std::vector<CoachingLapTraceQuality> qualities) {
        std::vector<CoachingLapTrace> laps;
        for (size_t i = 0; i < qualities.size(); ++i) {
            laps.push_back(loop(int(i) + 1));
            laps.back().quality = qualities[i];
        }
        return analyze(tracesOf(laps));
    };
    const auto sparse = quality(60, 0.9, 45, 1000ms);
    const auto sparser = quality(60, 0.9, 45, 2000ms);
    const auto inaccurate = quality(60, 0.5, 10, 100ms);
    const auto shortLap = quality(40, 0.1, 45, 1000ms);
    // Two of three laps are sparse, which outweighs the inaccurate one. The interval reported is
    // 2000 ms, neither the shorter 1000 ms nor the mean of 1500 ms.
    const auto twoSparse = rejected({sparse, sparser, inaccurate});
    EXPECT_EQ(twoSparse.limit, SessionCornerAnalysisLimit::sparseGps);
    EXPECT_EQ(twoSparse.sparseFixInterval, 2000ms);
    EXPECT_EQ(rejected({sparse, inaccurate, inaccurate}).limit, SessionCornerAnalysisLimit::inaccurateGps);
    // These laps are sparse and inaccurate too, but with only 40 samples neither cause is blamed
    // and no limit is given.
    EXPECT_FALSE(rejected({shortLap, shortLap}).limit);
    // One usable lap is not enough to compare, so the reason the other was rejected is still
    // reported.
    const auto oneUsable = rejected({quality(60, 1, 1, 100ms), inaccurate});
    EXPECT_EQ(oneUsable.usableLapCount, 1);
    EXPECT_EQ(oneUsable.limit, SessionCornerAnalysisLimit::inaccurateGps);
}

TEST(SessionCornerAnalyzer, WindowsOfCloseCornersMeetAtTheSecondEntry)
{
    ModelCorner a, b;
    a.entryDistance = 100;
    a.apexDistance = 130;
    a.exitDistance = 160;
    b.entryDistance = 180;
    b.apexDistance = 200;
    b.exitDistance = 220;
    // The corners are passed in reverse, and the windows come back in lap order. A window runs 60
    // m past the exit, 220 + 60 = 280 for b. For a that would be 160 + 60 = 220, but b's entry at
    // 180 cuts it short, so no stretch is timed twice.
    const auto windows = cornerAnalysisWindows({b, a});
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].window, (CornerAnalysisWindow{0, 180}));
    EXPECT_EQ(windows[1].window, (CornerAnalysisWindow{180, 280}));
}

namespace {
// A right-hander on a northbound straight: entry at 50 m, apex at 80 m, exit at 110 m.
ModelCorner northboundRightCorner()
{
    ModelCorner corner;
    corner.id = "c1";
    corner.direction = CornerDirection::right;
    corner.entry = {0, 50, 0};
    corner.apex = {0, 80, 0};
    corner.exit = {0, 110, 0};
    return corner;
}
} // namespace

TEST(CornerPhaseMetrics, BrakingEpisodesNeedToBeSustained)
{
    const ModelCorner corner = northboundRightCorner();
    // Northbound at 10 m per 100 ms; brake on from `brakeFrom` for `brakeSamples` samples.
    auto pass = [&](int brakeFrom, int brakeSamples, double percent, bool estimated) {
        std::vector<CoachingTraceSample> s(13);
        for (int i = 0; i < 13; ++i) {
            s[i].elapsed = std::chrono::milliseconds(i * 100);
            s[i].y = i * 10;
            // Speed falls towards sample 8, at the apex, where a further 10 km/h is taken off to
            // make a one-sample dip to 90.
            s[i].speedKph = 100 + std::abs(i - 8) - (i == 8 ? 10 : 0);
            if (i >= brakeFrom && i < brakeFrom + brakeSamples) {
                s[i].brakePercent = percent;
                s[i].brakeIsEstimated = estimated;
            }
        }
        return CornerPhaseMetricsExtractor().extract(corner, 1, s, 1200ms);
    };
    const auto sustained = pass(1, 4, 50, false); // 300 ms of braking
    ASSERT_TRUE(sustained.brakeStart);
    // Measured back from the entry gate: braking starts at sample 1, y = 10, which is 50 - 10 = 40
    // m before it. The end is 0 because sample 5, the first with the brake released, lies exactly
    // on the gate at y = 50.
    EXPECT_NEAR(*sustained.brakeStart, 40, 1e-9);
    EXPECT_NEAR(*sustained.brakeEnd, 0, 1e-9);
    EXPECT_DOUBLE_EQ(sustained.dataQuality, 0.7);
    EXPECT_FALSE(pass(1, 2, 50, false).brakeStart); // 100 ms
    // The same 11 percent is ignored as a measured value but accepted as an estimate below, so the
    // two have different thresholds.
    EXPECT_FALSE(pass(1, 4, 11, false).brakeStart);
    const auto estimated = pass(1, 4, 11, true);
    EXPECT_TRUE(estimated.brakeStart);
    EXPECT_TRUE(estimated.brakeIsEstimated);
    // The lone dip to 90 is not reported. A median over three neighbours, 101, 90 and 101, gives
    // the expected 101.
    EXPECT_NEAR(estimated.minSpeed.value_or(0), 101, 1e-9);
    EXPECT_NEAR(*sustained.apexOffset, 0, 1e-9);

    // A single sample cannot describe a pass, so the quality is 0. The JSON still has all its 17
    // keys, and 1900 microseconds are cut to 1 ms, not rounded to 2.
    const auto minimal = CornerPhaseMetricsExtractor().extract(corner, 2, {CoachingTraceSample{}}, 1900us);
    EXPECT_EQ(minimal.dataQuality, 0);
    EXPECT_EQ(minimal.toJson()["segmentElapsedMs"], 1);
    EXPECT_EQ(minimal.toJson().size(), 17u);
}

TEST(CornerAnalysisEnumerations, TextFormIsTypeDotValue)
{
    // The expected strings are written out in full, so a changed prefix or spelling in any
    // toString shows up here.
    const std::pair<QString, QString> cases[] = {
        {toString(CornerDirection::left), "CornerDirection.left"},
        {toString(CornerDirection::right), "CornerDirection.right"},
        {toString(CornerGateRole::entry), "CornerGateRole.entry"},
        {toString(CornerGateRole::apex), "CornerGateRole.apex"},
        {toString(CornerGateRole::exit), "CornerGateRole.exit"},
        {toString(SessionCornerAnalysisLimit::tooFewLaps), "SessionCornerAnalysisLimit.tooFewLaps"},
        {toString(SessionCornerAnalysisLimit::sparseGps), "SessionCornerAnalysisLimit.sparseGps"},
        {toString(SessionCornerAnalysisLimit::inaccurateGps), "SessionCornerAnalysisLimit.inaccurateGps"},
        {toString(SessionCornerPhase::braking), "SessionCornerPhase.braking"},
        {toString(SessionCornerPhase::cornerSpeed), "SessionCornerPhase.cornerSpeed"},
        {toString(SessionCornerPhase::exit), "SessionCornerPhase.exit"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(text, expected);
}

TEST(CornerPhaseMetrics, TurnInLateralOffsetsApexGearAndGates)
{
    const ModelCorner corner = northboundRightCorner();
    // Rows are filled by position, so the field order matters. An empty optional means the
    // extractor must report no value, which is different from reporting 0.
    struct Case {
        const char *what;
        double side = 2;                // metres right of the gates' centre line
        double lateralG = 3;            // lateral acceleration on samples 6 to 8
        qint64 sixthElapsedMs = 610;    // turning lasts 800 − this
        int inaccurateSamples = 0;      // from sample 5 on, accuracy 10 m
        int gearChangeAt = -1;          // sample that shows gear 4 instead of 3
        std::optional<double> turnIn;
        std::optional<double> entryLateral;
        std::optional<int> apexGear;
        double quality;
    };
    // Turning from 610 to 800 ms is long enough, from 620 ms it is not. Turn-in is measured back
    // from the apex: sample 6 is at y = 60, so 80 - 60 = 20 m. Samples 5 to 11 span entry to exit,
    // the seven over which the inaccurate share scales the quality. A gear change within three
    // samples of the apex, up to sample 11, leaves the gear undecided. Gates missed by 35 m halve
    // the quality.
    const Case cases[] = {
        {"turning for 190 ms", 2, 3, 610, 0, -1, 20.0, 2.0, 3, 0.9},
        {"turning for 180 ms", 2, 3, 620, 0, -1, std::nullopt, 2.0, 3, 0.9},
        {"turning away from the corner", 2, -3, 610, 0, -1, std::nullopt, 2.0, 3, 0.9},
        {"one of seven samples inaccurate", 2, 3, 610, 1, -1, 20.0, 2.0, 3, 0.9 * 6 / 7},
        {"two of seven samples inaccurate", 2, 3, 610, 2, -1, 20.0, std::nullopt, 3, 0.9 * 5 / 7},
        {"gear change three samples after the apex", 2, 3, 610, 0, 11, 20.0, 2.0, std::nullopt, 0.9},
        {"gear change four samples after the apex", 2, 3, 610, 0, 12, 20.0, 2.0, 3, 0.9},
        {"gates passed 35 m to the side", 35, 3, 610, 0, -1, std::nullopt, std::nullopt, 3, 0.45},
    };
    for (const Case &c : cases) {
        std::vector<CoachingTraceSample> s(13);
        for (int i = 0; i < 13; ++i) {
            // Only sample 6 is shifted in time. Its value must stay between 500 and 700 ms to keep
            // the samples in order.
            s[i].elapsed = std::chrono::milliseconds(i == 6 ? c.sixthElapsedMs : i * 100);
            s[i].x = c.side;
            s[i].y = i * 10;
            s[i].speedKph = 100 + std::abs(i - 8) - (i == 8 ? 10 : 0);
            s[i].accelerationYMetresPerSecondSquared = i >= 6 && i <= 8 ? c.lateralG : 0.0;
            s[i].gear = i == c.gearChangeAt ? 4 : 3;
            if (i >= 5 && i < 5 + c.inaccurateSamples)
                s[i].horizontalAccuracyMetres = 10;
        }
        const auto m = CornerPhaseMetricsExtractor().extract(corner, 1, s, 1200ms);
        // Presence is asserted first, so the dereference below is reached only when both sides
        // hold a value.
        ASSERT_EQ(m.turnIn.has_value(), c.turnIn.has_value()) << c.what;
        if (c.turnIn) {
            EXPECT_NEAR(*m.turnIn, *c.turnIn, 1e-9) << c.what;
        }
        ASSERT_EQ(m.entryLateral.has_value(), c.entryLateral.has_value()) << c.what;
        if (c.entryLateral) {
            EXPECT_NEAR(*m.entryLateral, *c.entryLateral, 1e-9) << c.what;
        }
        EXPECT_EQ(m.apexGear, c.apexGear) << c.what;
        EXPECT_NEAR(m.dataQuality, c.quality, 1e-9) << c.what;
    }
}
