/*
 * Adds progress reports to a throttle with a 200 ms window and checks which of them reach its
 * callback, and when. The callback appends to a list that the tests read, and a fake clock moved
 * by hand opens and ends the windows, so a result depends on the order of add and advance calls
 * and not on real time.
 */
#include "quintrel_core/features/video_export/presentation/progress_throttle.h"

#include "quintrel_core/platform/fake_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quintrel {
namespace {

using Phase = SessionVideoExportProgressPhase;

SessionVideoExportProgress throttleProgressOf(Phase phase, std::optional<double> fraction)
{
    SessionVideoExportProgress progress;
    progress.phase = phase;
    progress.fraction = fraction;
    return progress;
}

class ProgressThrottleTest : public ::testing::Test {
protected:
    std::vector<std::optional<double>> passedFractions() const
    {
        std::vector<std::optional<double>> out;
        for (const auto &p : passed)
            out.push_back(p.fraction);
        return out;
    }

    FakeTime time;
    QList<SessionVideoExportProgress> passed;
    // Declared last because members are built in order and destroyed in reverse: the clock and the
    // list its callback appends to must exist before the throttle and outlive it.
    ProgressThrottle throttle{time, 200, [this](const SessionVideoExportProgress &p) { passed.append(p); }};
};

TEST_F(ProgressThrottleTest, PassesTheFirstAtOnceAndTheLatestAtTheWindowsEnd)
{
    throttle.add(throttleProgressOf(Phase::generatingOverlay, 0.10));
    time.advance(20);
    throttle.add(throttleProgressOf(Phase::generatingOverlay, 0.11));
    time.advance(30);
    throttle.add(throttleProgressOf(Phase::generatingOverlay, 0.12));
    EXPECT_EQ(passedFractions(), (std::vector<std::optional<double>>{0.10}));
    // 20 + 30 + 150 = 200 ms since the first report, so the window ends exactly here.
    time.advance(150);
    EXPECT_EQ(passedFractions(), (std::vector<std::optional<double>>{0.10, 0.12})); // 0.11 never passes

    // the pass at the window's end started the next window
    throttle.add(throttleProgressOf(Phase::generatingOverlay, 0.2));
    // This window opened at 200 ms, so at 399 ms the report still waits and at 400 ms it passes.
    time.advance(199);
    EXPECT_EQ(passed.size(), 2);
    time.advance(1);
    EXPECT_EQ(passed.size(), 3);
    time.advance(1000); // nothing waiting: nothing more
    EXPECT_EQ(passed.size(), 3);
}

TEST_F(ProgressThrottleTest, APhaseChangeAFinishedOrAFractionlessReportPassesAtOnceAndDropsTheWaitingOne)
{
    struct Case {
        SessionVideoExportProgress report;
        bool passesAtOnce;
    };
    // NaN is a fraction that is present but unusable: it waits like 0.5, while a missing fraction
    // passes at once.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {throttleProgressOf(Phase::generatingOverlay, 0.5), false},
        {throttleProgressOf(Phase::generatingOverlay, nan), false},
        {throttleProgressOf(Phase::generatingOverlay, 1.0), true},
        {throttleProgressOf(Phase::generatingOverlay, std::nullopt), true},
        {throttleProgressOf(Phase::rendering, 0.01), true},
    };
    for (const Case &c : cases) {
        ProgressThrottle local{time, 200, [this](const SessionVideoExportProgress &p) { passed.append(p); }};
        // The cases share the fixture's list, so it starts empty for each new local throttle.
        passed.clear();
        local.add(throttleProgressOf(Phase::generatingOverlay, 0.1));
        local.add(throttleProgressOf(Phase::generatingOverlay, 0.2)); // waiting
        local.add(c.report);
        EXPECT_EQ(passed.size(), c.passesAtOnce ? 2 : 1);
        time.advance(200);
        // the waiting report is replaced either way; only one more passes at most
        ASSERT_EQ(passed.size(), 2);
        EXPECT_EQ(passed.back().phase, c.report.phase);
        // NaN never equals itself, so for that case the phase check has to do.
        if (c.report.fraction && !std::isnan(*c.report.fraction)) {
            EXPECT_EQ(passed.back().fraction, c.report.fraction);
        }
    }
}

TEST_F(ProgressThrottleTest, NothingPassesAfterClose)
{
    throttle.add(throttleProgressOf(Phase::generatingOverlay, 0.1));
    throttle.add(throttleProgressOf(Phase::generatingOverlay, 0.2));
    throttle.close();
    time.advance(500);
    // A phase change and a finished fraction would each pass at once on an open throttle, so this
    // also shows that close outranks those shortcuts.
    throttle.add(throttleProgressOf(Phase::rendering, 1.0));
    EXPECT_EQ(passed.size(), 1);
}

} // namespace
} // namespace quintrel
