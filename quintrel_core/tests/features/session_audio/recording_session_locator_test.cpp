/*
 * Checks how a session is placed inside a longer audio recording by matching loudness against the
 * session's activity over time. A repeatable pattern drives both signals, so the right offset is
 * known exactly. The search returns ranked candidates and a margin, from which the result decides
 * whether it is confident. The last test looks at the steps beneath the search: sorting activity
 * into bins, bridging gaps and measuring coverage.
 */
#include "quintrel_core/features/session_audio/domain/recording_session_locator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

// A reproducible pattern that changes every 3 s.
double locatorPattern(qint64 ms)
{
    // Unsigned arithmetic wraps by definition, so the pattern is the same on each platform. The
    // division makes 0 to 2999 ms share one value.
    quint32 x = quint32(ms / 3000) * 2654435761u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return double(x % 1000) / 1000.0;
}

// The offset is where the session starts in the recording, negative if it began earlier. Levels
// come every 100 ms and activity every 200 ms.
RecordingLocatorRequest locatorSessionInside(qint64 offsetMs, qint64 sessionMs, qint64 recordingMs)
{
    RecordingLocatorRequest r;
    for (qint64 t = 0; t < recordingMs; t += 100) {
        const qint64 s = t - offsetMs;
        const bool inside = s >= 0 && s < sessionMs;
        // Inside the session the level runs from -50 to -20 dB in step with the activity. Outside
        // it follows a shifted stretch of the pattern at -60 to -50 dB, so it doesn't match.
        r.levels.push_back(float(inside ? -50 + 30 * locatorPattern(s) : -60 + 10 * locatorPattern(t + 777'777)));
    }
    for (qint64 t = 0; t < sessionMs; t += 200) {
        r.activityMs.push_back(qint32(t));
        r.activityValues.push_back(float(2000 + 6000 * locatorPattern(t)));
    }
    r.sessionLengthMs = sessionMs;
    return r;
}

TEST(RecordingSessionLocator, FindsTheSessionInsideALongRecording)
{
    const RecordingLocatorResult result = locateSessionInRecording(locatorSessionInside(400'000, 300'000, 1'200'000));
    ASSERT_FALSE(result.candidates.empty());
    EXPECT_LE(result.candidates.size(), 4u);
    EXPECT_EQ(result.candidates[0].offsetMs, 400'000);
    EXPECT_GT(result.candidates[0].refinedCorrelation, 0.9);
    EXPECT_TRUE(result.confident());
    // Runners-up must be clearly different places; neighbours of the best peak would otherwise
    // fill the list and shrink the margin.
    for (size_t i = 1; i < result.candidates.size(); ++i)
        EXPECT_GT(std::abs(result.candidates[i].offsetMs - result.candidates[0].offsetMs), 44'000);

    // The session may hang over the start of the recording.
    const RecordingLocatorResult early = locateSessionInRecording(locatorSessionInside(-60'000, 300'000, 900'000));
    ASSERT_FALSE(early.candidates.empty());
    // The first minute of the session has no audio here: recording time 0 matches session time
    // 60,000.
    EXPECT_EQ(early.candidates[0].offsetMs, -60'000);
}

TEST(RecordingSessionLocator, TooLittleToGoOnGivesTheEmptyResult)
{
    RecordingLocatorRequest nine = locatorSessionInside(0, 300'000, 600'000);
    // Nine activity points are too few to match, however good the levels are.
    nine.activityMs.resize(9);
    nine.activityValues.resize(9);
    RecordingLocatorRequest noLevels = locatorSessionInside(0, 300'000, 600'000);
    noLevels.levels.clear();
    RecordingLocatorRequest constant = locatorSessionInside(0, 300'000, 600'000);
    // A constant level has no variance, so no correlation can be worked out from it.
    std::fill(constant.levels.begin(), constant.levels.end(), -30.0f);
    for (const RecordingLocatorRequest &r : {nine, noLevels, constant}) {
        const RecordingLocatorResult result = locateSessionInRecording(r);
        EXPECT_TRUE(result.candidates.empty());
        EXPECT_EQ(result.margin, 0);
        EXPECT_FALSE(result.confident());
    }
}

TEST(RecordingSessionLocator, ConfidenceRule)
{
    struct Case { double coarse; double refined; double margin; bool confident; };
    // After the passing case, each one spoils a single condition: the coarse match, the refined
    // match or the margin. The NaN case must fail too, which holds as long as the rule asks for
    // values above a limit, since comparisons with NaN are false.
    for (const Case c : {Case{0.35, 0.4, 0.4, true}, Case{0.29, 0.4, 0.4, false}, Case{0.35, 0.24, 0.24, false},
                         Case{0.5, 0.5, 0.09, false}, Case{NAN, 0.5, 0.5, false}}) {
        RecordingLocatorResult r{{{0, c.coarse, c.refined}}, c.margin};
        EXPECT_EQ(r.confident(), c.confident) << c.coarse << " " << c.refined << " " << c.margin;
    }
}

TEST(RecordingSessionLocator, ActivityGapsCarryForFourBinsAndCoverageCountsBins)
{
    RecordingLocatorRequest r;
    r.sessionLengthMs = 20'000; // ten 2 s bins
    // These fall into bins 2 and 8, which leaves bins 3 to 7 empty between them.
    for (qint32 t : {4000, 16'000}) {
        r.activityMs.push_back(t);
        r.activityValues.push_back(float(t));
    }
    const std::vector<double> series = detail::locatorActivitySeries(r, 2000);
    ASSERT_EQ(series.size(), 10u);
    // Nothing is carried backwards, so bins before the first value stay unknown.
    EXPECT_TRUE(std::isnan(series[0]) && std::isnan(series[1]));
    for (int i = 2; i <= 6; ++i)
        EXPECT_EQ(series[size_t(i)], 4000) << i; // four empty bins carry the value
    EXPECT_TRUE(std::isnan(series[7])); // the fifth does not
    EXPECT_EQ(series[8], 16'000);
    EXPECT_EQ(series[9], 16'000);

    r.activityMs = {0, 2000, 2100, 4000, 20'000};
    r.activityValues = {1, 2, 3, 4, 5};
    // Bins 0, 1 and 2 are filled, 3 of 10. The points at 2000 and 2100 share a bin and count once,
    // and 20,000 lies past the end.
    EXPECT_DOUBLE_EQ(activityCoverage(r.activityMs, 20'000), 0.3);
    EXPECT_EQ(activityCoverage(r.activityMs, 0), 0);
    // Values in one bin are averaged: (2 + 3) / 2.
    EXPECT_DOUBLE_EQ(detail::locatorActivitySeries(r, 2000)[1], 2.5);
}

} // namespace
} // namespace quintrel
