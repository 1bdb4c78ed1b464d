/*
 * Tests how laps timed by the app are set beside the laps a source file reports. The first two
 * tests give compareImportedLaps finished laps and boundary times and check pairing, differences
 * and unpaired rows. The others check how the preview's input is taken from a parsed session, then
 * run the whole preview on a synthetic drive, from positions through line crossings to the
 * comparison.
 */
#include "quintrel_core/features/session_import/domain/import_lap_preview.h"

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

SessionLapSummary previewLap(int number, qint64 start, qint64 end, SessionLapType type = SessionLapType::timed)
{
    return {number, start, end, end - start, type};
}

TEST(ImportLapComparisonTest, PairsLapsByOverlapAndReportsTheLargestDifference)
{
    const std::vector<SessionLapSummary> laps = {previewLap(1, 2'000, 66'900), previewLap(2, 66'900, 131'000)};
    // Three boundaries make two source laps, of 65'000 and 65'500 ms. The app's laps last 64'900
    // and 64'100 ms, and a delta is the app's time minus the source's, hence -100 and -1'400.
    const auto sorted = compareImportedLaps(laps, {0, 65'000, 130'500});
    ASSERT_TRUE(sorted);
    ASSERT_EQ(sorted->rows.size(), 2);
    EXPECT_EQ(sorted->rows[0].deltaMs(), -100);
    EXPECT_EQ(sorted->rows[1].deltaMs(), -1'400);
    EXPECT_EQ(sorted->rows[1].appLapNumber, 2);
    EXPECT_EQ(sorted->largestDeltaMs(), -1'400);
    EXPECT_TRUE(sorted->allLapsMatched());
    // The boundaries' order in the file does not matter.
    EXPECT_EQ(compareImportedLaps(laps, {130'500, 0, 65'000}), sorted);

    // Equal magnitudes: the earlier row wins.
    const auto tie = compareImportedLaps({previewLap(1, 0, 60'200), previewLap(2, 60'200, 120'000)},
                                         {0, 60'000, 120'000});
    // The deltas are 60'200 - 60'000 = 200 and 59'800 - 60'000 = -200.
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->largestDeltaMs(), 200);
}

TEST(ImportLapComparisonTest, NeedsSourceLapsOfTwentySecondsAndHalfOverlaps)
{
    const std::vector<SessionLapSummary> laps = {previewLap(1, 0, 60'000)};
    EXPECT_EQ(compareImportedLaps(laps, {}), std::nullopt);
    // These boundaries give source laps of 10, 9 and 0 seconds, all too short to count, so there
    // is no comparison at all.
    EXPECT_EQ(compareImportedLaps(laps, {0, 10'000, 19'000, 19'000}), std::nullopt);

    // Two laps each covering less than half of the source lap: nothing pairs.
    const auto split = compareImportedLaps({previewLap(1, 0, 64'000), previewLap(2, 66'000, 140'000),
                                            previewLap(3, 140'000, 180'000, SessionLapType::out)},
                                           {40'000, 90'000});
    ASSERT_TRUE(split);
    // The source lap runs from 40'000 to 90'000, so a pair needs 25'000 ms in common. Lap 1 shares
    // 40'000 to 64'000 and lap 2 shares 66'000 to 90'000, 24'000 ms each. Every unpaired lap then
    // gets a row of its own, in order of start time.
    ASSERT_EQ(split->rows.size(), 3);
    EXPECT_EQ(split->rows[0].appLapNumber, 1);
    EXPECT_FALSE(split->rows[0].sourceDurationMs);
    EXPECT_EQ(split->rows[1].sourceDurationMs, 50'000);
    EXPECT_FALSE(split->rows[1].appLapNumber);
    EXPECT_EQ(split->rows[2].appLapNumber, 2);
    EXPECT_EQ(split->appLapCount, 2); // the out lap takes no part
    EXPECT_EQ(split->matchedLapCount(), 0);
    EXPECT_FALSE(split->allLapsMatched());
    EXPECT_EQ(split->largestDeltaMs(), std::nullopt);
}

TEST(ImportLapPreviewInputTest, KeepsTheSessionSamplesAndTheLastTime)
{
    ParsedImportSession session;
    ParsedImportSample a;
    a.elapsedMs = 0;
    a.latitude = 52.0;
    a.longitude = 13.0;
    a.speedKph = 80;
    ParsedImportSample last;
    last.elapsedMs = 250;
    // The last sample has no position but still sets the duration to 250 ms; the source boundary
    // at 90'000 does not stretch it.
    session.samples = {a, last};
    session.lapBoundariesMs = {0, 90'000};
    const auto input = ImportLapPreviewInput::fromSession(session, TrackStartFinishLine{52.0, 13.0, 90, 20});
    EXPECT_EQ(input.samples, session.samples);
    EXPECT_EQ(input.durationMs, 250);
    EXPECT_EQ(input.sourceLapBoundariesMs, (std::vector<qint64>{0, 90'000}));
}

TEST(ImportLapPreviewTest, TimesLapsFromPositionsAloneAcrossTheLine)
{
    // Three passes northwards over a line at the origin of a small oval, one fix a second, no
    // speeds; between the fixes, samples without a usable position, which are not timed.
    const TrackStartFinishLine line{47.0, 8.0, 0, 30};
    ImportLapPreviewInput input;
    input.startFinishLine = line;
    ImportLapPreviewInput fixesAlone = input;
    qint64 t = 0;
    for (int lap = 0; lap < 3; ++lap) {
        for (int i = 0; i < 60; ++i, t += 1000) {
            // The half step places the samples 3 degrees either side of angle zero, so the line is
            // crossed between one circle's last sample and the next one's first, not on a sample.
            const double angle = 2 * M_PI * (i + 0.5) / 60.0;
            ParsedImportSample fix;
            fix.elapsedMs = t;
            // Circle of ~300 m radius whose westmost point crosses the line heading north.
            fix.latitude = 47.0 + 0.0027 * std::sin(angle);
            fix.longitude = 8.0 + 0.004 * (1 - std::cos(angle)) - 0.0001;
            input.samples.append(fix);
            fixesAlone.samples.append(fix);
            ParsedImportSample noFix;
            noFix.elapsedMs = t + 500;
            noFix.latitude = 0.0;
            noFix.longitude = 0.0;
            input.samples.append(noFix);
        }
    }
    for (auto *each : {&input, &fixesAlone}) {
        each->durationMs = t;
        each->sourceLapBoundariesMs = {1'000, 61'000, 121'000};
    }
    // Three circles cross the line twice, near 59.5 s and 119.5 s, which closes one full lap. It
    // lies mostly within the source lap from 61 s to 121 s, so at least one pair is expected.
    const auto preview = runImportLapPreview(input);
    EXPECT_GE(preview.timedLapCount(), 1);
    ASSERT_TRUE(preview.comparison);
    EXPECT_EQ(preview.comparison->sourceLapCount, 2);
    EXPECT_GE(preview.comparison->matchedLapCount(), 1);
    EXPECT_EQ(runImportLapPreview(fixesAlone), preview);
}

} // namespace
} // namespace quintrel
