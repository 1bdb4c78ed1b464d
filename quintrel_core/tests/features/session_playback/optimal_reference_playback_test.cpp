#include "quintrel_core/features/session_playback/domain/optimal_reference_playback.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;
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
