/*
 * Feeds made-up GPS fixes to the lap timing processor and checks which line crossings close a lap
 * and what time, type and number the laps get. Helpers build fixes around a gate at the origin,
 * where crossing times are known by hand; later tests drive a synthetic circuit at chosen speeds
 * and fix rates. The fixes pass through a fresh processor, whose state is compared directly or
 * turned into session lap summaries. Helpers append without sorting or checking, so a test has to
 * add its stretches in rising time. A last test covers copying the state with changes.
 */
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include "quintrel_core/tests/features/laps/synthetic_circuit.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using std::chrono::microseconds;
using testing::Drive;
using testing::SyntheticCircuit;

constexpr qint64 kSecond = 1000000;

// A gate at the origin facing north, 20 m wide: northing is the signed distance.
const TrackStartFinishLine kGate{0, 0, 0, 20};

// One factor converts both axes, which works because the gate lies on the equator. The speed is a
// label of its own, not derived from the movement, so a test can set the two at odds.
LapTimingSample fix(double seconds, double northMetres, double speedKph = 50, double eastMetres = 0)
{
    LapTimingSample s;
    s.elapsed = microseconds(std::llround(seconds * 1e6));
    s.latitude = northMetres / kMetresPerDegree;
    s.longitude = eastMetres / kMetresPerDegree;
    s.speedKph = speedKph;
    return s;
}

// Fixes for a lap around the back of the circuit: behind the line, a new spot every 2 s.
void behind(std::vector<LapTimingSample> &out, double from, double to)
{
    int k = 0;
    // `to` is excluded: from 0 to 24 this adds twelve fixes, at 0 to 22 s and 100 to 111 m behind
    // the line. That leaves room for a crossing at 25 s, whose first fix is at 24.5 s.
    for (double t = from; t < to; t += 2)
        out.push_back(fix(t, -100 - (k++), 50));
}

// A crossing at exactly `at`: 5 m behind half a second before, 5 m past half a second after.
void crossAt(std::vector<LapTimingSample> &out, double at, double speedKph = 50, double eastMetres = 0)
{
    // The two positions lie evenly around the line, so linear interpolation puts the crossing at
    // their midpoint in time, which is `at`.
    out.push_back(fix(at - 0.5, -5, speedKph, eastMetres));
    out.push_back(fix(at + 0.5, 5, speedKph, eastMetres));
}

// Plays the samples in the given order and returns the state by value, since the processor ends
// with this call.
LapTimingState replay(const TrackStartFinishLine &line, const std::vector<LapTimingSample> &samples)
{
    LapTimingProcessor processor = LapTimingProcessor::forSession(line);
    for (const LapTimingSample &s : samples)
        processor.addSample(s);
    return processor.state();
}

std::vector<SessionLapSummary> lapsOf(const TrackStartFinishLine &line, const std::vector<LapTimingSample> &samples)
{
    // The last fix counts as the end of the session and so ends a trailing lap. An empty list uses
    // zero, because back() on an empty vector is undefined.
    const LapTimingState state = replay(line, samples);
    return sessionLapSummariesFromTimingState(state, samples.empty() ? microseconds(0) : samples.back().elapsed);
}

// Out lap closed at 25 s, then a second crossing `after` seconds later with the given speed.
std::vector<LapTimingSample> twoCrossings(double after, double speedKph = 50, double eastMetres = 0)
{
    std::vector<LapTimingSample> samples;
    behind(samples, 0, 24);
    crossAt(samples, 25);
    // With `after` = 20 this fills 26 s to 42 s, ahead of the crossing fixes at 44.5 and 45.5 s.
    // The jump from 5 m past the line to 100 m behind it runs against the gate's direction and
    // must not count.
    behind(samples, 26, 25 + after - 1);
    crossAt(samples, 25 + after, speedKph, eastMetres);
    return samples;
}

// The cases sit in pairs around three limits: 20 s of lap time, 15 km/h, and 10 m to the side,
// half the gate's width. The first crossing is good in all of them, so the out lap must be there
// even when the second is refused.
TEST(LapTimingProcessor, CrossingNeedsSpeedDurationWidthAndDirection)
{
    struct Case {
        const char *what;
        std::vector<LapTimingSample> samples;
        int timedLaps;
    } cases[] = {
        {"20 s lap", twoCrossings(20), 1},
        {"19 s lap", twoCrossings(19), 0},
        {"15 km/h", twoCrossings(40, 15), 1},
        {"14 km/h", twoCrossings(40, 14), 0},
        {"inside width", twoCrossings(40, 50, 9.9), 1},
        {"outside width", twoCrossings(40, 50, 10.5), 0},
    };
    for (const Case &c : cases) {
        const LapTimingState state = replay(kGate, c.samples);
        EXPECT_EQ(state.lapCount, c.timedLaps) << c.what;
        ASSERT_FALSE(state.completedLaps->empty()) << c.what;
        EXPECT_EQ(state.completedLaps->front().type, SessionLapType::out) << c.what;
        EXPECT_EQ(state.completedLaps->front().number, 0) << c.what;
    }
    const LapTimingState twenty = replay(kGate, twoCrossings(20));
    EXPECT_EQ(twenty.completedLaps->back().duration, microseconds(20 * kSecond));
    EXPECT_EQ(twenty.lastCompletedLapTime, microseconds(20 * kSecond));
    EXPECT_EQ(twenty.bestLapTime, microseconds(20 * kSecond));

    std::vector<LapTimingSample> backwards;
    // Runs from 100 m north to 100 m south and meets the line at 30 s, labelled 50 km/h. Time,
    // speed and width would allow a crossing, so the direction has to refuse it.
    for (int i = 0; i <= 60; ++i)
        backwards.push_back(fix(i, 100 - 200.0 * i / 60));
    EXPECT_TRUE(replay(kGate, backwards).completedLaps->empty());
}

TEST(LapTimingProcessor, InterpolatesTheCrossingBetweenTheFixesAroundTheLine)
{
    std::vector<LapTimingSample> samples;
    behind(samples, 0, 24);
    crossAt(samples, 25);
    behind(samples, 26, 63);
    // The crossing lies halfway between -1 m at 64.8 s and 1 m at 65.2 s, so at 65 s. Using the
    // outer fixes instead, -10 m at 64 s and 5 m at 66 s, would give 65.33 s and fail the exact
    // check.
    samples.push_back(fix(64, -10));
    samples.push_back(fix(64.8, -1)); // inside the band
    samples.push_back(fix(65.2, 1));  // inside the band
    samples.push_back(fix(66, 5));
    const LapTimingState state = replay(kGate, samples);
    ASSERT_EQ(state.completedLaps->size(), 2u);
    EXPECT_EQ(state.completedLaps->back().endedAt, microseconds(65 * kSecond));
    EXPECT_EQ(state.completedLaps->back().duration, microseconds(40 * kSecond));
    // The profile ends at the interpolated crossing, with the lap time as its elapsed.
    ASSERT_TRUE(state.bestLapReferenceLap);
    EXPECT_EQ(state.bestLapReferenceLap->points.back().elapsed, microseconds(40 * kSecond));
    EXPECT_TRUE(state.bestLapReferenceLap->startsAtLapStart);
    // The fixes at 65.2 and 66 s belong to the next lap. Had they leaked into this profile, they
    // would read 40.2 and 41 s.
    for (const auto &p : state.bestLapReferenceLap->points)
        EXPECT_LE(p.elapsed, microseconds(40 * kSecond));
}

// Crossings at 25, 65 and 105 s make two laps of exactly 40 s, so a later lap must be strictly
// quicker to become the best. The last fix at 105.5 s leaves half a second for the in lap.
TEST(LapTimingProcessor, EqualLapsKeepTheEarlierBest)
{
    std::vector<LapTimingSample> samples;
    behind(samples, 0, 24);
    crossAt(samples, 25);
    behind(samples, 26, 64);
    crossAt(samples, 65);
    behind(samples, 66, 104);
    crossAt(samples, 105);
    const auto laps = lapsOf(kGate, samples);
    ASSERT_EQ(laps.size(), 4u); // out, 1, 2, in
    EXPECT_EQ(laps[1].durationMs, laps[2].durationMs);
    EXPECT_TRUE(laps[1].isBest);
    EXPECT_FALSE(laps[2].isBest);
    EXPECT_EQ(laps[3].type, SessionLapType::inLap);
    EXPECT_EQ(laps[3].number, 3);
    EXPECT_EQ(laps[3].startedAtMs, 105000);
}

TEST(LapTimingProcessor, ARecordingThatBeginsMidLapClosesAShortOutLapButAStandingStartDoesNot)
{
    // 150 m before the line at 120 km/h; the speed column reads `speedLabel` from `rollFrom` on
    // and 0 before, and the first fix comes at `firstFix`.
    const auto approach = [](double speedLabel, double rollFrom = 0, double firstFix = 0) {
        std::vector<LapTimingSample> samples;
        // At 33.3 m/s the 150 m take 4.5 s, and the run ends at 6 s, 50 m past the line. Such a
        // crossing is far below the 20 s limit, so it closes a lap only if the recording began
        // with the car moving.
        for (int i = 0; i <= 60; ++i) {
            const double t = i * 0.1;
            if (t >= firstFix)
                samples.push_back(fix(t, -150 + 120 / 3.6 * t, t < rollFrom ? 0 : speedLabel));
        }
        return samples;
    };
    // The path is the same throughout; the speed label and the first fix differ. Half a second of
    // zero speed is enough for a standing start, and a first fix at 2.5 s comes too late to show
    // how the recording began.
    struct Case {
        const char *what;
        std::vector<LapTimingSample> samples;
        bool closes;
    } cases[] = {
        {"started at speed", approach(100), true},
        {"rolling below the started-at-speed median", approach(72), true},
        {"standing start", approach(72, 0.5), false},
        {"first fix after the opening seconds", approach(72, 0, 2.5), false},
        {"rolling too slowly to cross", approach(14), false},
    };
    for (const Case &c : cases) {
        const LapTimingState state = replay(kGate, c.samples);
        if (!c.closes) {
            EXPECT_TRUE(state.completedLaps->empty()) << c.what;
            // A crossing that closes no lap must not move the start of the current one either.
            EXPECT_EQ(state.currentLapStartedAt, microseconds(0)) << c.what;
            continue;
        }
        ASSERT_EQ(state.completedLaps->size(), 1u) << c.what;
        EXPECT_EQ(state.completedLaps->front().type, SessionLapType::out) << c.what;
        EXPECT_NEAR(static_cast<double>(state.completedLaps->front().duration.count()), 4.5e6, 1e3) << c.what;
        EXPECT_FALSE(state.lastCompletedLapTime) << c.what;
        EXPECT_EQ(state.currentLapStartedAt, state.completedLaps->front().endedAt) << c.what;
    }

    // The complete lap after the short piece is timed, not folded into the out lap.
    std::vector<LapTimingSample> midLap = approach(72);
    // The second lap runs from the crossing at 4.5 s to the one at 45 s. Its 40.5 s are enough for
    // a timed lap, and the fix at 47 s gives the in lap its length.
    behind(midLap, 7, 44);
    crossAt(midLap, 45, 72);
    midLap.push_back(fix(47, 30, 72));
    const auto laps = lapsOf(kGate, midLap);
    ASSERT_EQ(laps.size(), 3u);
    EXPECT_EQ(laps[0].type, SessionLapType::out);
    EXPECT_EQ(laps[1].type, SessionLapType::timed);
    EXPECT_EQ(laps[1].number, 1);
    EXPECT_EQ(laps[1].endedAtMs, 45000);
    EXPECT_EQ(laps[2].type, SessionLapType::inLap);
}

TEST(LapTimingProcessor, SessionsWithoutCrossingsOrPositions)
{
    std::vector<LapTimingSample> noCrossing;
    behind(noCrossing, 0, 60);
    const auto one = lapsOf(kGate, noCrossing);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].type, SessionLapType::out);
    EXPECT_EQ(one[0].number, 0);
    EXPECT_EQ(one[0].startedAtMs, 0);
    EXPECT_EQ(one[0].endedAtMs, 58000);

    std::vector<LapTimingSample> blind;
    for (int i = 0; i < 10; ++i) {
        // These fixes lie right on the line but must be ignored, with an accuracy of 26 m or not a
        // number. The samples between them carry a time and no position, so not even an out lap
        // results.
        LapTimingSample s = fix(i, 0);
        s.horizontalAccuracyMetres = i % 2 ? 26.0 : std::nan("");
        blind.push_back(s);
        LapTimingSample noPosition;
        noPosition.elapsed = microseconds(i * kSecond + 500000);
        blind.push_back(noPosition);
    }
    EXPECT_TRUE(lapsOf(kGate, blind).empty());
    EXPECT_FALSE(replay(kGate, blind).hasTimingData);

    // A crossing at the very end of the session adds no trailing lap.
    std::vector<LapTimingSample> endsOnLine;
    behind(endsOnLine, 0, 24);
    crossAt(endsOnLine, 25);
    const LapTimingState state = replay(kGate, endsOnLine);
    // The out lap closes at 25 s. A session ending then has no time left over, while one ending at
    // 30 s has 5 s for an in lap.
    EXPECT_EQ(sessionLapSummariesFromTimingState(state, microseconds(25 * kSecond)).size(), 1u);
    EXPECT_EQ(sessionLapSummariesFromTimingState(state, microseconds(30 * kSecond)).back().type, SessionLapType::inLap)
        << "a trailing lap after only out laps is still the in lap";
}

// 90 km/h on a 1 km circle is 40 s a lap. Starting 100 m before the line, the first crossing
// (4 s) is too early to count, so the out lap ends at 44 s.
struct CircuitCase {
    const char *what;
    double hz;
    double noise;
    bool repeats;
    double toleranceMs;
};

TEST(LapTimingProcessor, TimesLapsOfASyntheticCircuit)
{
    const SyntheticCircuit circuit;
    const CircuitCase cases[] = {
        {"10 Hz", 10, 0, false, 2},
        {"25 Hz with noise", 25, 0.5, false, 30},
        {"10 Hz repeated fixes", 10, 0, true, 2},
    };
    for (const CircuitCase &c : cases) {
        Drive drive(circuit, c.hz, 900);
        if (c.noise > 0)
            drive.noise(c.noise);
        drive.repeatEveryOther(c.repeats);
        // At 25 m/s the line is crossed at 4, 44, 84, 124 and 164 s. That makes an out lap, four
        // laps of 40 s and an in lap of 6 s, six in all.
        drive.run(170, 90);
        // The drive begins 100 m before the line at speed: the 4 s up to it are the out lap.
        const auto laps = lapsOf(circuit.startFinishLine(), drive.samples());
        ASSERT_EQ(laps.size(), 6u) << c.what;
        EXPECT_EQ(laps[0].type, SessionLapType::out) << c.what;
        EXPECT_NEAR(laps[0].endedAtMs, 4000, 20 + c.toleranceMs) << c.what;
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(laps[i].type, SessionLapType::timed) << c.what;
            EXPECT_EQ(laps[i].number, i) << c.what;
            EXPECT_NEAR(laps[i].durationMs, 40000, c.toleranceMs) << c.what << " lap " << i;
            EXPECT_EQ(laps[i].startedAtMs, laps[i - 1].endedAtMs) << c.what;
        }
        EXPECT_EQ(laps[5].type, SessionLapType::inLap) << c.what;
        EXPECT_EQ(laps[5].number, 5) << c.what;
    }
}

TEST(LapTimingProcessor, PitStopsAndGapsMakeOutLaps)
{
    const SyntheticCircuit circuit;
    // Each drive starts from a standstill, so its first crossing, 4 s later, closes no lap.
    Drive pit(circuit, 10, 900);
    // The line is passed at 5, 45 and 85 s. The car stops at 101 s, 400 m into the next lap, sets
    // off at 136 s and reaches the line at 160 s, which closes an out lap numbered 0. The lap up
    // to 200 s is then number 2, since out laps do not use up a number.
    pit.run(1, 0).run(100, 90).run(35, 0).run(80, 90); // out lap, lap 1, then a stop inside lap 2
    const LapTimingState pitState = replay(circuit.startFinishLine(), pit.samples());
    const auto &pitLaps = *pitState.completedLaps;
    ASSERT_GE(pitLaps.size(), 4u);
    EXPECT_EQ(pitLaps[1].type, SessionLapType::timed);
    EXPECT_EQ(pitLaps[2].type, SessionLapType::out);
    EXPECT_EQ(pitLaps[2].number, 0);
    EXPECT_EQ(pitLaps[3].type, SessionLapType::timed);
    EXPECT_EQ(pitLaps[3].number, 2);
    EXPECT_EQ(pitState.lapCount, 2);

    // A slow out lap: the first crossing after 12 s is too early, the next one ends the out lap.
    Drive slowStart(circuit, 10, 900);
    // At 8.33 m/s the line comes up at 13 s and again 120 s later, at 133 s. The slow stretch
    // lasts half a second more, which covers 4.2 m of lap 1.
    slowStart.run(1, 0).run(132.5, 30).run(45, 90);
    const auto slowLaps = lapsOf(circuit.startFinishLine(), slowStart.samples());
    ASSERT_EQ(slowLaps.size(), 3u);
    EXPECT_EQ(slowLaps[0].type, SessionLapType::out);
    EXPECT_NEAR(slowLaps[0].durationMs, 133000, 50);
    EXPECT_EQ(slowLaps[1].number, 1);
    // Lap 1 starts at 133 s; from 133.5 s the car covers the remaining 995.8 m at 25 m/s.
    EXPECT_NEAR(slowLaps[1].durationMs, 500 + 39833, 20);

    Drive gap(circuit, 25, 900);
    // The hole in the data opens at 101 s, 16 s into the lap begun at 85 s. Its length can't be
    // trusted as a lap time, so it has to close as an out lap.
    gap.run(1, 0).run(100, 90).gap(31).run(80, 90);
    const LapTimingState gapState = replay(circuit.startFinishLine(), gap.samples());
    const auto &gapLaps = *gapState.completedLaps;
    ASSERT_GE(gapLaps.size(), 3u);
    EXPECT_EQ(gapLaps[2].type, SessionLapType::out);
}

TEST(LapTimingProcessor, LapsOnlyTimesTheSameLapsAndKeepsNoDelta)
{
    const SyntheticCircuit circuit;
    Drive noisy(circuit, 25, 900);
    noisy.noise(0.5);
    noisy.run(1, 0).run(100, 90).run(35, 0).run(80, 90).gap(31).run(60, 90);
    Drive neverCrossing(circuit, 25, 900);
    // The car does pass the line once, at 5 s, but from a standing start, so the comparison also
    // covers a drive that closes no lap.
    neverCrossing.run(1, 0).run(20, 90);
    for (const Drive *drive : {&noisy, &neverCrossing}) {
        const LapTimingState full = replay(circuit.startFinishLine(), drive->samples());
        LapTimingProcessor processor = LapTimingProcessor::lapsOnly(circuit.startFinishLine());
        for (const auto &s : drive->samples())
            processor.addSample(s);
        const LapTimingState &lapsOnly = processor.state();
        EXPECT_EQ(*lapsOnly.completedLaps, *full.completedLaps);
        EXPECT_EQ(lapsOnly.lapCount, full.lapCount);
        EXPECT_EQ(lapsOnly.currentLapStartedAt, full.currentLapStartedAt);
        EXPECT_EQ(lapsOnly.bestLapTime, full.bestLapTime);
        EXPECT_EQ(lapsOnly.hasTimingData, full.hasTimingData);
        EXPECT_FALSE(lapsOnly.bestLapReferenceLap);
        EXPECT_FALSE(lapsOnly.currentLapDeltaToBestLap);
    }
    // Shows that the noisy drive has timed laps, without which the comparisons above would prove
    // little.
    EXPECT_GE(replay(circuit.startFinishLine(), noisy.samples()).lapCount, 2);
}

TEST(LapTimingProcessor, PublishesTheLiveDeltaAgainstTheBestLap)
{
    const SyntheticCircuit circuit;
    Drive drive(circuit, 25, 900);
    drive.run(124, 90); // out lap and laps 1 and 2 at 40 s
    drive.run(10, 90);  // 250 m into lap 3
    LapTimingProcessor processor(circuit.startFinishLine());
    for (const auto &s : drive.samples())
        processor.addSample(s);
    ASSERT_TRUE(processor.state().currentLapDeltaToBestLap);
    EXPECT_NEAR(processor.state().currentLapDeltaToBestLap->deltaSeconds(), 0, 0.05);
    EXPECT_NEAR(*processor.state().currentLapDistanceMetres, 250, 2);
    ASSERT_TRUE(processor.state().bestLapReferenceLap);
    EXPECT_NEAR(*processor.state().bestLapReferenceLap->totalDistanceMetres(), 1000, 1);

    // 500 m at 80 km/h takes 22.5 s against 20 s.
    Drive slower(circuit, 25, 900);
    // 22.2 m/s for 22.5 s is 500 m, which the best lap covered in 20 s. A positive delta therefore
    // means slower than the best.
    slower.run(124, 90).run(22.5, 80);
    const LapTimingState state = replay(circuit.startFinishLine(), slower.samples());
    ASSERT_TRUE(state.currentLapDeltaToBestLap);
    EXPECT_NEAR(state.currentLapDeltaToBestLap->deltaSeconds(), 2.5, 0.25);
    EXPECT_GT(state.currentLapDeltaToBestLap->deltaSeconds(), 2.0);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// A member left out of the braces keeps its value, while an explicit nullopt clears the delta.
// copyWith therefore has to tell "not given" from "given as empty".
TEST(LapTimingState, CopyWithKeepsUnsetMembersAndCanClearTheDelta)
{
    LapTimingState state;
    state = state.copyWith({.lapCount = 2, .currentLapDeltaToBestLap = LapDelta{microseconds(5), microseconds(2),
                                                                               microseconds(9), 1}});
    EXPECT_EQ(state.lapCount, 2);
    EXPECT_TRUE(state.currentLapDeltaToBestLap);
    const LapTimingState kept = state.copyWith({.hasTimingData = true});
    EXPECT_TRUE(kept.currentLapDeltaToBestLap);
    EXPECT_EQ(kept.lapCount, 2);
    EXPECT_FALSE(state.copyWith({.currentLapDeltaToBestLap = std::nullopt}).currentLapDeltaToBestLap);
}

} // namespace
} // namespace quintrel
