/*
 * Checks that camera GPS fixes are matched to a recorded session and give the right time offset,
 * where offset means video time minus session time. Synthetic drives on one closed circuit feed
 * both sides, so the true offset is known. A stub extractor hands the camera fixes to the
 * detector, which returns a result with a confidence. Further tests call the detector's building
 * blocks directly: fix filtering, percentiles, confidence rules, offset scoring and the clock
 * seed. Log messages tell apart misses that share the same failed result.
 */
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/video_sync/data/gopro_gps_sync_detector.h"
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/geo/geodesy.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {

constexpr qint64 kSyncSessionStartMicros = 1'717'236'000'000'000; // 2024-06-01T10:00:00Z
// At 25 m/s a lap takes 72 s, so the 120 s default session passes part of the circuit twice.
constexpr double kSyncCircuitMetres = 1'800;
constexpr double kSyncSpeedMps = 25;

// A position on a 1.8 km oval after `metres` of driving.
std::pair<double, double> syncCircuitPoint(double metres)
{
    // fmod wraps the distance, so 1,800 m gives the same point as 0 m.
    const double angle = 2 * M_PI * std::fmod(metres, kSyncCircuitMetres) / kSyncCircuitMetres;
    const double radius = kSyncCircuitMetres / (2 * M_PI);
    // The divisors turn metres into degrees: about 111,195 m per degree of latitude and 71,500 m
    // per degree of longitude near 50 degrees north. The factor 1.6 stretches the circle east to
    // west.
    return {50.0 + radius * std::sin(angle) / 111'195.0, 6.0 + 1.6 * radius * std::cos(angle) / 71'500.0};
}

QList<SessionGpsSample> syncSessionTrack(int seconds, int hz)
{
    QList<SessionGpsSample> samples;
    for (int i = 0; i < seconds * hz; ++i) {
        // Whole milliseconds: at 10 Hz the samples lie 100 ms apart, and 120 s give 1,200 of them,
        // the last at 119,900 ms.
        const qint64 elapsed = qint64(i) * 1000 / hz;
        const auto [lat, lon] = syncCircuitPoint(kSyncSpeedMps * elapsed / 1000.0);
        GpsSampleRecord record;
        record.elapsedMs = elapsed;
        record.timestamp = SampleInstant{kSyncSessionStartMicros + elapsed * 1000, true};
        record.latitude = lat;
        record.longitude = lon;
        // Sessions store km/h while camera fixes store m/s, so 25 m/s becomes 90 here.
        record.speedKph = kSyncSpeedMps * 3.6;
        record.fixStatus = 3;
        samples.push_back(SessionGpsSample(record));
    }
    return samples;
}

// Camera fixes of the same drive: video time = session time + offset.
std::vector<GoProGpsSample> syncCameraFixes(qint64 offsetMs, double fromSessionMs, int count, double stepMs,
                                            bool withUtc)
{
    std::vector<GoProGpsSample> fixes;
    for (int i = 0; i < count; ++i) {
        const double sessionMs = fromSessionMs + i * stepMs;
        const auto [lat, lon] = syncCircuitPoint(kSyncSpeedMps * sessionMs / 1000.0);
        GoProGpsSample fix;
        // Position and UTC follow session time and just the video time is shifted. With an offset
        // of 12,340 and a start at 20,000, the first fix has video time 32,340 and a UTC 20 s
        // after the session start.
        fix.videoTimeMs = sessionMs + double(offsetMs);
        fix.latitude = lat;
        fix.longitude = lon;
        fix.speedMetresPerSecond = kSyncSpeedMps;
        fix.fix = 3;
        // Without UTC the fix keeps its default time fields, which forces the detector to fall
        // back on the wall clock.
        if (withUtc) {
            fix.utcMicros = kSyncSessionStartMicros + qint64(sessionMs * 1000);
            fix.utcSource = GoProGpsUtcSource::perFix;
        }
        fixes.push_back(fix);
    }
    return fixes;
}

// Stands in for the MP4 reader and ignores the path, so no clip file needs to exist.
class ListedGpsExtractor final : public GoProGpsExtractor {
public:
    explicit ListedGpsExtractor(std::vector<GoProGpsSample> fixes) : m_fixes(std::move(fixes)) {}
    // The member is copied, not moved, so the extractor keeps its list and can be asked again.
    QCoro::Task<std::vector<GoProGpsSample>> extract(QString) const override { co_return copyOf(m_fixes); }

private:
    std::vector<GoProGpsSample> m_fixes;
};

// Runs the detection to completion before returning, so the local extractor and detector outlive
// the task. The session start is passed in milliseconds, hence the division by 1000.
GoProGpsSyncResult syncDetect(std::vector<GoProGpsSample> fixes, std::optional<qint64> wallClockStartMs,
                              bool approximate = true, QList<SessionGpsSample> session = syncSessionTrack(120, 10))
{
    const ListedGpsExtractor extractor(std::move(fixes));
    const GoProGpsSyncDetector detector(extractor);
    return runTask(detector.detect(approximate, QStringLiteral("clip.mp4"), wallClockStartMs,
                                   kSyncSessionStartMicros / 1000, std::move(session)));
}

bool syncLogged(quintrel::testing::LoggingTestScope &logging, const char *message)
{
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        if (entry.scope == "gopro_gps" && entry.message == QLatin1String(message))
            return true;
    }
    return false;
}

} // namespace

TEST(GoProGpsSyncDetector, FindsAKnownOffsetFromTheGpsClockAndFromTheWallClock)
{
    quintrel::testing::LoggingTestScope logging;
    constexpr qint64 offset = 12'340;
    // GPS clock: the fixes carry UTC.
    const auto byGps = syncDetect(syncCameraFixes(offset, 20'000, 1'000, 55.5, true), std::nullopt);
    EXPECT_EQ(byGps.confidence, GoProGpsSyncConfidence::high);
    EXPECT_NEAR(double(byGps.offsetMs), double(offset), 20);
    ASSERT_TRUE(byGps.medianDistanceMetres);
    EXPECT_LT(*byGps.medianDistanceMetres, 2.0);
    EXPECT_TRUE(syncLogged(logging, "GoPro GPS auto-sync evaluated"));

    // Wall clock only, 41 s off: the approximate anchor searches ±60 s around it.
    const qint64 wallClock = kSyncSessionStartMicros / 1000 - (offset + 41'000);
    const auto byWallClock = syncDetect(syncCameraFixes(offset, 20'000, 1'000, 55.5, false), wallClock);
    EXPECT_NE(byWallClock.confidence, GoProGpsSyncConfidence::none);
    EXPECT_NEAR(double(byWallClock.offsetMs), double(offset), 20);
    // An exact anchor searches ±8 s only: a 41 s error is out of reach.
    const auto outOfReach = syncDetect(syncCameraFixes(offset, 20'000, 1'000, 55.5, false), wallClock, false);
    EXPECT_NE(outOfReach.offsetMs, offset);
}

TEST(GoProGpsSyncDetector, MissesEndInTheFailedResultAfterTheirLog)
{
    quintrel::testing::LoggingTestScope logging;
    const qint64 wallClock = kSyncSessionStartMicros / 1000;
    // First 19 camera fixes are too few, then, with 40 fixes, 9 session samples are.
    EXPECT_EQ(syncDetect(syncCameraFixes(0, 1'000, 19, 1'000, true), wallClock), GoProGpsSyncResult::failed());
    EXPECT_TRUE(syncLogged(logging, "GoPro GPS match unavailable: insufficient usable samples"));
    EXPECT_EQ(syncDetect(syncCameraFixes(0, 1'000, 40, 1'000, true), wallClock, true, syncSessionTrack(9, 1)),
              GoProGpsSyncResult::failed());

    // 40 fixes over 3 m of ground.
    EXPECT_EQ(syncDetect(syncCameraFixes(0, 1'000, 40, 3, true), wallClock), GoProGpsSyncResult::failed());
    EXPECT_TRUE(syncLogged(logging, "GoPro GPS match rejected: clip covers too little ground"));

    EXPECT_EQ(syncDetect(syncCameraFixes(0, 1'000, 100, 500, false), std::nullopt), GoProGpsSyncResult::failed());
    EXPECT_TRUE(syncLogged(logging, "GoPro GPS match unavailable: no GPS UTC or wall-clock seed"));

    // A wall clock a day off: no offset of the range overlaps the session.
    EXPECT_EQ(syncDetect(syncCameraFixes(0, 1'000, 100, 500, false), wallClock - 86'400'000),
              GoProGpsSyncResult::failed());
    EXPECT_TRUE(syncLogged(logging, "GoPro GPS match unavailable: no candidate offset overlaps the telemetry"));
}

TEST(GoProGpsSyncDetector, UsableFixesAndPercentiles)
{
    GoProGpsSample fix;
    fix.latitude = 50;
    fix.longitude = 6;
    // Fix status and dilution were not set: missing quality figures do not disqualify a fix.
    EXPECT_TRUE(goProUsableCameraFix(fix));
    fix.dilutionOfPrecision = 5.0;
    EXPECT_TRUE(goProUsableCameraFix(fix));
    fix.dilutionOfPrecision = 5.1;
    EXPECT_FALSE(goProUsableCameraFix(fix));
    // Clearing the dilution first makes the fix status the sole reason for the next rejection.
    fix.dilutionOfPrecision.reset();
    fix.fix = 1;
    EXPECT_FALSE(goProUsableCameraFix(fix));

    const std::vector<double> sorted = {1, 2, 3, 4};
    EXPECT_EQ(goProPercentileOfSorted(sorted, 0.5), 3) << "index round(1.5) is 2";
    // The index is round(p * (n - 1)): 0.9 * 3 = 2.7 rounds to 3, the last value. A single value
    // has index 0 for any percentile. The input must already be sorted.
    EXPECT_EQ(goProPercentileOfSorted(sorted, 0.9), 4);
    EXPECT_EQ(goProPercentileOfSorted({7}, 0.9), 7);
}

TEST(GoProGpsSyncDetector, ConfidenceRulesAsTableOfCases)
{
    // The defaults sit at values that still allow high confidence, so a case changes just the
    // figure it is about.
    const auto score = [](double median, int compared = 20, double p90 = 45, double speed = 15, double cost = 5) {
        return GoProOffsetScore{0, compared, median, p90, speed, cost};
    };
    // Builds the coarse search result. Leaving out the runner-up cost means that no rival offset
    // was found, which is not the same as a distant rival.
    const auto coarse = [&](int maxCompared, std::optional<double> runnerUpCost, double bestCost = 5) {
        GoProSearchResult result;
        result.best = score(18, 20, 45, 15, bestCost);
        if (runnerUpCost)
            result.runnerUp = score(30, 20, 45, 15, *runnerUpCost);
        result.maxComparedSamples = maxCompared;
        return result;
    };
    // Offset 0, a spread of 500 ms, and a clock read for each fix. This seed can replace the
    // missing runner-up, whereas a payload clock cannot, even with a spread of 10 ms.
    const GoProAbsoluteTimeSeed reliable{0, 500, GoProGpsUtcSource::perFix};
    struct Case {
        const char *name;
        GoProEvaluationFacts facts;
        GoProGpsSyncConfidence confidence;
        bool uniquePeak;
    };
    // Cases come in pairs around a limit. At cost 5 a runner-up at 6 is far enough and 5.9 is not;
    // at cost 20 the line lies between 22.3 and 22.4, so the margin grows with the cost. Half of
    // 41 coarse samples rounds up to 21, one more than the 20 compared. Comparisons with NaN are
    // false, so limits must be written as conditions to pass.
    const Case cases[] = {
        {"all limits met with a unique peak", {coarse(40, 6), score(18), std::nullopt}, GoProGpsSyncConfidence::high, true},
        {"median 18.1 m", {coarse(40, 6), score(18.1), std::nullopt}, GoProGpsSyncConfidence::medium, true},
        {"41 coarse samples need 21", {coarse(41, 6), score(18), std::nullopt}, GoProGpsSyncConfidence::medium, true},
        {"runner-up within the margin", {coarse(40, 5.9), score(18), std::nullopt}, GoProGpsSyncConfidence::medium, false},
        {"no runner-up but a reliable GPS clock", {coarse(40, std::nullopt), score(18), reliable},
         GoProGpsSyncConfidence::high, false},
        {"a payload clock is not reliable",
         {coarse(40, std::nullopt), score(18), GoProAbsoluteTimeSeed{0, 10, GoProGpsUtcSource::payload}},
         GoProGpsSyncConfidence::medium, false},
        {"cost 20 needs a runner-up at 22.4", {coarse(40, 22.4, 20), score(18), std::nullopt},
         GoProGpsSyncConfidence::high, true},
        {"cost 20 with a runner-up at 22.3", {coarse(40, 22.3, 20), score(18), std::nullopt},
         GoProGpsSyncConfidence::medium, false},
        {"too far for medium", {coarse(40, 6), score(35.1), std::nullopt}, GoProGpsSyncConfidence::none, true},
        {"14 samples", {coarse(20, 6), score(10, 14), std::nullopt}, GoProGpsSyncConfidence::none, true},
        {"a NaN figure fails", {coarse(40, 6), score(std::nan("")), std::nullopt}, GoProGpsSyncConfidence::none, true},
    };
    for (const Case &c : cases) {
        const GoProEvaluationVerdict verdict = goProJudgeEvaluation(c.facts);
        EXPECT_EQ(verdict.confidence, c.confidence) << c.name;
        EXPECT_EQ(verdict.uniquePeak, c.uniquePeak) << c.name;
    }
}

TEST(GoProGpsSyncDetector, SearchKeepsOverlappingOffsetsAndARunnerUpHalfASecondAway)
{
    GoProGpsTrace session;
    GoProGpsTrace camera;
    for (int i = 0; i < 100; ++i) {
        const auto [lat, lon] = syncCircuitPoint(kSyncSpeedMps * i * 0.1);
        // Speed is the same on both sides throughout, so position alone separates the offsets.
        session.append(i * 100.0, lat, lon, 90);
        // The camera sees session time 1,000 to 3,900 ms, which is 30 points stamped 300 ms later.
        if (i >= 10 && i < 40)
            camera.append(i * 100.0 + 300, lat, lon, 90);
    }
    const auto exact = goProScoreOffsetForTesting(camera, session, 300);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->comparedSamples, 30);
    EXPECT_NEAR(exact->medianDistanceMetres, 0, 1e-6);
    // Shifted so far that only 14 camera points fall inside the session: no score.
    EXPECT_FALSE(goProScoreOffsetForTesting(camera, session, -7'300));
    EXPECT_TRUE(goProScoreOffsetForTesting(camera, session, -7'200));
    const auto range = goProSearchRangeForTesting(camera, session, -1'000, 100, 1'000);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->best.offsetMs, 300);
    ASSERT_TRUE(range->runnerUp);
    // Offsets right beside the best score almost as well, so a rival counts only from 500 ms away.
    // Otherwise no peak could look unique.
    EXPECT_GE(std::llabs(range->runnerUp->offsetMs - 300), 500);
    const auto outcome = goProSearchOffsets(camera, session, -1'000, 1'000);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->refined.best.offsetMs, 300);
}

TEST(GoProGpsSyncDetector, GpsClockSeedPairsTheNearestSampleAndTheEarlierOnATie)
{
    std::vector<GoProSessionFix> session;
    for (int i = 0; i < 20; ++i) {
        const auto [lat, lon] = syncCircuitPoint(i * 25.0);
        // Samples are 1 s and 25 m apart. There are 20 of them for 12 camera fixes, so a later
        // neighbour exists for each tie.
        session.push_back({i * 1000, kSyncSessionStartMicros + i * 1'000'000LL, lat, lon, 90});
    }
    std::vector<GoProGpsSample> camera;
    for (int i = 0; i < 12; ++i) {
        GoProGpsSample fix;
        const auto [lat, lon] = syncCircuitPoint(i * 25.0);
        fix.latitude = lat;
        fix.longitude = lon;
        fix.videoTimeMs = 5'000 + i * 1000.0;
        // Half way between two samples: the earlier one is paired.
        fix.utcMicros = kSyncSessionStartMicros + i * 1'000'000LL + 500'000;
        fix.utcSource = GoProGpsUtcSource::payload;
        camera.push_back(fix);
    }
    const auto seed = goProAbsoluteTimeSeed(camera, session);
    ASSERT_TRUE(seed);
    // Fix i has video time 5,000 + 1,000 * i and pairs with session time 1,000 * i, which gives
    // 5,000. Pairing with the later sample would give 4,000. The pairs agree exactly, so the
    // spread is 0.
    EXPECT_EQ(seed->offsetMs, 5'000);
    EXPECT_EQ(seed->spreadMs, 0);
    EXPECT_EQ(seed->source, GoProGpsUtcSource::payload);
    camera.resize(9);
    EXPECT_FALSE(goProAbsoluteTimeSeed(camera, session)) << "nine candidates are too few";
}
