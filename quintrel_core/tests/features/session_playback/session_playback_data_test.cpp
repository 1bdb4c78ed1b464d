/*
 * Checks what playback data answers for a moment in time and for the recording as a whole. GPS
 * lookups hold or interpolate rows, vehicle channels interpolate between their own readings, and
 * vehicle time is GPS time shifted by the delivery lag. Facts such as top speed come from the
 * samples or, for a window, from facts handed in with it. Derived members are built on first read
 * and then shared.
 */
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Leaves the remaining inputs at their defaults, so a test sees the effect of its GPS and vehicle
// rows alone.
SessionPlaybackDataPtr playbackOfGps(const std::vector<GpsSampleRecord> &gps, const std::vector<TelemetrySampleRecord> &obd = {})
{
    return SessionPlaybackData::make({.gpsSamples = playbackGpsRows(gps), .obdSamples = playbackObdRows(obd)});
}

} // namespace

TEST(SessionPlaybackData, WithoutGpsRowsLookupsAreEmptyAndVehicleTimeIsUnchanged)
{
    const auto data = SessionPlaybackData::make({});
    EXPECT_FALSE(data->gpsAt(milliseconds(10)));
    EXPECT_FALSE(data->gpsAtInterpolated(milliseconds(10)));
    // With no GPS rows there is no lag to apply, and the microseconds must come through unrounded.
    EXPECT_EQ(data->vehicleElapsedAt(microseconds(12'345)), microseconds(12'345));
    EXPECT_EQ(data->sampleStartElapsed(), milliseconds(0));
    EXPECT_FALSE(data->topSpeedKph());
}

TEST(SessionPlaybackData, GpsInterpolatesOnlyAcrossGapsOfAtMost600Ms)
{
    const auto data = playbackOfGps({playbackFix(1000, 1.0, 2.0, 100), playbackFix(1600, 1.6, 2.0, 160),
                                     playbackFix(2201, 2.0, 2.0, 200), playbackFix(2201, 2.5, 2.0, 250)});
    struct Case {
        qint64 ms;
        double latitude;
    };
    for (const Case c : {Case{0, 1.0},      // before the first row: the first row
                         Case{1300, 1.3},   // 600 ms gap: interpolated
                         Case{1600, 1.6},   // exactly on a row
                         Case{1900, 1.6},   // 601 ms gap: the earlier row is held
                         Case{2201, 2.5},   // rows sharing a time: the last of them
                         Case{9000, 2.5}}) {
        const auto sample = data->gpsAtInterpolated(milliseconds(c.ms));
        ASSERT_TRUE(sample) << c.ms;
        EXPECT_NEAR(*sample->latitude(), c.latitude, 1e-9) << c.ms;
    }
    // One microsecond before the row at 1,600 ms still gives the row at 1,000; rounding to
    // milliseconds would already jump to the later one.
    EXPECT_NEAR(*data->gpsAt(microseconds(1'599'999))->latitude(), 1.0, 1e-12);
    // A time that falls exactly on a row gives that row itself, not an interpolated copy.
    EXPECT_TRUE(data->gpsAtInterpolated(milliseconds(1600))->isRowView());
}

TEST(SessionPlaybackData, ResolvedChannelsUseTheirOwnReadingsAndGoBlankAfterTheLast)
{
    std::vector<TelemetrySampleRecord> obd;
    for (int i = 0; i < 6; ++i) {
        TelemetrySampleRecord r{.elapsedMs = i * 100};
        // Throttle is missing from every second row, so lookups have to skip rows without a
        // reading to find their neighbours.
        if (i % 2 == 0 && i < 5)
            r.throttlePositionPercent = 10.0 * i; // 0, 20, 40 at 0, 200, 400 ms
        if (i >= 1)
            r.brakePositionPercent = 5.0; // first reading not on the first sample
        if (i == 0) {
            r.speedKph = 99;
            r.rpm = 2499;
        }
        if (i == 1) {
            r.speedKph = 100;
            r.rpm = 2500;
        }
        obd.push_back(r);
    }
    const auto data = playbackOfGps({}, obd);
    const auto at = [&](qint64 ms) { return data->obdAtInterpolated(milliseconds(ms)); };
    // The row at 100 ms has no throttle, so the value lies halfway between 0 at 0 ms and 20 at 200
    // ms.
    EXPECT_NEAR(*at(100)->throttlePositionPercent(), 10.0, 1e-9);
    EXPECT_NEAR(*at(300)->throttlePositionPercent(), 30.0, 1e-9);
    // After the last reading at 400 ms the value is still held at 450, but is blank at the next
    // row, 500 ms.
    EXPECT_NEAR(*at(450)->throttlePositionPercent(), 40.0, 1e-9);
    EXPECT_FALSE(at(500)->throttlePositionPercent());
    // The first brake reading is at 100 ms, and nothing is carried back from it to 50 ms. Throttle
    // has a reading on the first sample, so even a time before the recording gets that value.
    EXPECT_FALSE(data->resolvedChannelValueAt(SessionPlaybackData::ResolvedChannel::brakePosition, 50));
    EXPECT_EQ(data->resolvedChannelValueAt(SessionPlaybackData::ResolvedChannel::throttlePosition, -10), 0.0);
    // Halves round away from zero: 99.5 km/h and 2,499.5 rpm.
    EXPECT_EQ(at(50)->speedKph(), 100);
    EXPECT_EQ(at(50)->rpm(), 2500);
    EXPECT_TRUE(data->hasThrottlePlateSamples());
}

TEST(SessionPlaybackData, VehicleTimeFollowsDeliveryLagAndKeepsMicrosWithoutOne)
{
    const auto plain = playbackOfGps({playbackFix(0, 1, 1), playbackFix(1000, 1.1, 1)});
    EXPECT_EQ(plain->vehicleElapsedAt(microseconds(500'123)), microseconds(500'123));

    auto lagged = playbackFix(0, 1, 1);
    lagged.deliveryLagMs = 200;
    auto laggedLater = playbackFix(1000, 1.1, 1);
    laggedLater.deliveryLagMs = 100;
    const auto data = playbackOfGps({lagged, laggedLater});
    // The lags put the two fixes at vehicle times -200 and 900 ms. Halfway between them is -200 +
    // 0.5 * 1,100 = 350 ms.
    EXPECT_EQ(data->vehicleElapsedAt(milliseconds(500)), milliseconds(-200 + 550));
    // Past the last fix its lag of 100 ms keeps applying, and the odd 400 microseconds survive.
    EXPECT_EQ(data->vehicleElapsedAt(microseconds(2'000'400)), microseconds(1'900'400));
}

TEST(SessionPlaybackData, WholeRecordingFacts)
{
    const auto data = playbackOfGps({playbackFix(-300, 1, 1, 120.0), playbackFix(0, 1.1, 1, 121.0)},
                                    {{.elapsedMs = -500, .speedKph = 121}, {.elapsedMs = 4000, .speedKph = 90}});
    // The start is the earliest time over GPS and vehicle rows, here the vehicle's -500 rather
    // than the GPS's -300.
    EXPECT_EQ(data->sampleStartElapsed(), milliseconds(-500));
    // The duration is the last sample's time counted from zero; the 500 ms before zero do not add
    // to it.
    EXPECT_EQ(data->sampleDuration(), milliseconds(4000));
    EXPECT_EQ(data->topSpeedKph(), 121.0);

    // The window holds a single slow fix, so each value below can come only from the facts passed
    // in, which take precedence over the samples.
    const auto window = SessionPlaybackData::make(
        {.gpsSamples = playbackGpsRows({playbackFix(0, 1, 1, 50.0)}),
         .sessionWindow = SessionWindowFacts{.topSpeedKph = 180.0, .hasThrottlePlateSamples = true, .sampleDurationMs = 90'000,
                                             .sampleStartMs = -20}});
    EXPECT_EQ(window->topSpeedKph(), 180.0);
    EXPECT_TRUE(window->hasThrottlePlateSamples());
    EXPECT_EQ(window->sampleDuration(), milliseconds(90'000));
    EXPECT_EQ(window->sampleStartElapsed(), milliseconds(-20));
}

TEST(SessionPlaybackData, LazyMembersAreBuiltOnceAndSharedAcrossReads)
{
    const auto data = playbackOfGps({playbackFix(0, 1, 1), playbackFix(40, 1.1, 1)});
    // Equal addresses show that the second read returns the stored vector and does not build
    // another.
    EXPECT_EQ(&data->gpsPlaybackMs(), &data->gpsPlaybackMs());
    EXPECT_EQ(data->gpsPlaybackMs(), (std::vector<qint64>{0, 40}));
    EXPECT_EQ(&data->channelReader(), &data->channelReader());
    EXPECT_EQ(data->positionedGpsSamples().size(), 2);
}
