/*
 * Checks how GPS speed and engine rpm samples are reduced to one peak per 200 ms bin, each point
 * placed at its bin's centre. The first test feeds the bin collector and the maximum helper
 * directly. The other two build sample tables, wrap them in playback data and read the finished
 * speed and engine traces, first against hand-worked points and then by comparing table-backed
 * lists with plain row lists.
 */
#include "apps/desktop/features/session_video/session_video_alignment_traces.h"

#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quintrel {
namespace {

using Points = std::vector<SessionVideoAlignmentPoint>;

TEST(SessionVideoAlignmentTraces, PeakBinsKeepTheLargestValueAtEachBinsCentre)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<std::pair<qint64, double>> samples;
        Points expected;
    };
    // Times are divided by 200 with truncation toward zero, so -150 shares the bin centred on 100
    // with 0 and 199, while 200 opens the one centred on 300. Bins come out in arrival order:
    // going back to 50 after 250 adds a second point at 100 instead of merging into the first.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"two bins", {{0, 5}, {150, 9}, {199, 7}, {200, 3}}, {{100, 9}, {300, 3}}},
        {"toward zero", {{-150, 4}, {0, 2}, {199, 1}}, {{100, 4}}},
        {"not a number never wins", {{0, 2}, {10, nan}, {20, 1}}, {{100, 2}}},
        {"out of order reopens a bin", {{0, 1}, {250, 2}, {50, 3}}, {{100, 1}, {300, 2}, {100, 3}}},
    };
    for (const Case &c : cases) {
        SessionVideoAlignmentPeakBins bins;
        for (const auto &[time, value] : c.samples)
            bins.add(time, value);
        EXPECT_EQ(bins.take(), c.expected) << c.name;
    }
    // The maximum has a floor of 1.0 and passes over not-a-number values, so peaks of 0.2 and 0.9
    // still give 1.0.
    EXPECT_EQ(sessionVideoAlignmentMaximum({{100, 0.2}, {300, nan}, {500, 0.9}}), 1.0) << "a car standing still";
    EXPECT_EQ(sessionVideoAlignmentMaximum({{100, 0.2}, {300, 42}}), 42.0);
}

TEST(SessionVideoAlignmentTraces, EngineSamplesFollowThePhoneClockLagAndGpsRowsNeedAPosition)
{
    GpsSampleTableBuilder gps;
    for (int i = 0; i < 4; ++i) {
        GpsSampleRecord r;
        r.elapsedMs = i * 100;
        r.timestamp = {1'700'000'000'000'000LL + r.elapsedMs * 1000, true};
        r.speedKph = 50 + i;
        r.deliveryLagMs = 300;
        // The last row has the highest speed, 53, but no position, so a peak of 52 at 300 proves
        // it was left out.
        if (i != 3) {
            r.latitude = 52;
            r.longitude = -1;
        }
        gps.add(r);
    }
    ObdSampleTableBuilder obd;
    for (int i = 0; i < 3; ++i) {
        TelemetrySampleRecord r;
        r.elapsedMs = i * 100;
        r.timestamp = {1'700'000'000'000'000LL + r.elapsedMs * 1000, true};
        if (i != 1)
            r.rpm = 4000 + i;
        obd.add(r);
    }
    SessionPlaybackData::Inputs in;
    in.gpsSamples = GpsSampleList::ofTable(gps.build());
    in.obdSamples = TelemetrySampleList::ofTable(obd.build());
    const auto data = SessionPlaybackData::make(std::move(in));
    // The engine times below rest on this lag: rpm rows at 0 and 200 ms move to 300 and 500, while
    // speed keeps its own times.
    ASSERT_EQ(data->phoneClockLagMs(), 300);
    const SessionVideoAlignmentTraces traces = sessionVideoAlignmentTraces(*data);
    EXPECT_EQ(*traces.speed, (Points {{100, 51}, {300, 52}}));
    EXPECT_EQ(traces.speedMax, 52);
    EXPECT_EQ(*traces.engine, (Points {{300, 4000}, {500, 4002}}));
    EXPECT_EQ(traces.engineMax, 4002);
}

TEST(SessionVideoAlignmentTraces, ATablesColumnsGiveWhatItsRowsGive)
{
    // Rows with gaps, a lost fix and integral and fractional speeds.
    GpsSampleTableBuilder gps;
    ObdSampleTableBuilder obd;
    // Rows 40 ms apart put five in each bin, and the differing gap periods vary which of them
    // carry a value.
    for (int i = 0; i < 400; ++i) {
        GpsSampleRecord r;
        r.elapsedMs = i * 40;
        r.timestamp = {1'700'000'000'000'000LL + r.elapsedMs * 1000, true};
        if (i % 7 != 0)
            r.speedKph = i % 3 == 0 ? double(i) : i * 0.37;
        if (i % 11 != 0) {
            r.latitude = 52 + i * 1e-5;
            r.longitude = -1;
        }
        gps.add(r);
        TelemetrySampleRecord o;
        o.elapsedMs = i * 40 + 3;
        o.timestamp = r.timestamp;
        if (i % 5 != 0)
            o.rpm = 3000 + (i * 37) % 4000;
        obd.add(o);
    }
    const GpsSampleList gpsRows = GpsSampleList::ofTable(gps.build());
    const TelemetrySampleList obdRows = TelemetrySampleList::ofTable(obd.build());
    SessionPlaybackData::Inputs columns;
    columns.gpsSamples = gpsRows;
    columns.obdSamples = obdRows;
    SessionPlaybackData::Inputs rows;
    rows.gpsSamples = GpsSampleList(gpsRows.toVector(), gpsRows.keepAlive());
    rows.obdSamples = TelemetrySampleList(obdRows.toVector(), obdRows.keepAlive());
    // Without a table behind the list, the second trace has to be built from the rows; otherwise
    // both sides could take the same path.
    ASSERT_FALSE(rows.gpsSamples.table());
    const SessionVideoAlignmentTraces fast = sessionVideoAlignmentTraces(*SessionPlaybackData::make(std::move(columns)));
    const SessionVideoAlignmentTraces slow = sessionVideoAlignmentTraces(*SessionPlaybackData::make(std::move(rows)));
    // Two empty traces would also compare equal.
    EXPECT_FALSE(fast.speed->empty());
    EXPECT_FALSE(fast.engine->empty());
    EXPECT_EQ(*fast.speed, *slow.speed);
    EXPECT_EQ(*fast.engine, *slow.engine);
    EXPECT_EQ(fast.speedMax, slow.speedMax);
    EXPECT_EQ(fast.engineMax, slow.engineMax);
}

} // namespace
} // namespace quintrel
