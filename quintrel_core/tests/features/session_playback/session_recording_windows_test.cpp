/*
 * Checks how a recording is cut into windows: which span surrounds a lap, which rows a window
 * holds, and which facts and traces it carries from the whole recording. Most tests build rows 100
 * ms apart, cut them, and compare the edges with times worked out by hand. Two tests build the
 * extra trace series once from table columns and once from plain samples, since both ways must
 * give the same points. The last one moves the cut by the GPS delivery lag.
 */
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_recording_windows.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"

#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// Sets just the number and the times; the other lap fields keep their defaults.
SessionLapSummary windowLap(int number, qint64 start, qint64 duration)
{
    return {.number = number, .startedAtMs = start, .endedAtMs = start + duration, .durationMs = duration};
}

} // namespace

TEST(SessionRecordingWindows, SpanAroundALapTakesNeighboursUpToTwiceAsLong)
{
    SessionRecordingSummary summary;
    summary.laps = {windowLap(1, 0, 250), windowLap(2, 250, 100), windowLap(3, 350, 200)};
    // Lap 2 lasts 100 ms, so a neighbour may last up to 200. Lap 1 with 250 is too long and stays
    // out, lap 3 with exactly 200 is taken, and the span runs from 250 to 550.
    EXPECT_EQ(sessionWindowSpanAroundLap(summary, summary.laps[1]), (SessionWindowSpan{250, 550}));
    // Lap 9 is not in the summary and has no neighbours, so its own span of 5 to 15 is returned.
    EXPECT_EQ(sessionWindowSpanAroundLap(summary, windowLap(9, 5, 10)), (SessionWindowSpan{5, 15}));
}

TEST(SessionRecordingWindows, WindowsAreSlicesWithTheWholeRecordingsFacts)
{
    std::vector<GpsSampleRecord> gps;
    std::vector<TelemetrySampleRecord> obd;
    for (qint64 t = 0; t <= 200'000; t += 100) {
        // The single fast fix at 150 s lies far outside the first window, so finding 199 there
        // proves that the fact comes from the whole recording.
        gps.push_back(playbackFix(t, 48.0 + double(t) * 1e-8, 11.0, t == 150'000 ? 199.0 : 80.0));
        obd.push_back({.elapsedMs = t, .speedKph = 80, .selectedGear = t < 1000 ? 2 : 3});
    }
    SessionRecordingSummary summary;
    const auto rows = playbackGpsRows(gps);
    // The second span starts after the recording has ended; it must still produce a window, so
    // that results match the requested spans by index.
    const auto windows =
        buildSessionRecordingWindows({}, std::nullopt, rows, std::nullopt, {}, playbackObdRows(obd), summary, {{60'000, 70'000}, {900'000, 950'000}});
    ASSERT_EQ(windows.size(), 2u);
    const auto &w = windows[0];
    // The cut keeps views of the table's rows instead of turning them into separate samples.
    EXPECT_TRUE(w.gpsSamples.front().isRowView());
    // The span of 60,000 to 70,000 is padded by at least 35 s on both sides, which gives 25,000
    // and 105,000.
    EXPECT_LE(w.gpsSamples.front().elapsedMs(), 25'000);
    EXPECT_GE(w.gpsSamples.back().elapsedMs(), 105'000);
    EXPECT_LT(w.gpsSamples.size(), rows.size());
    EXPECT_EQ(w.facts.topSpeedKph, 199.0); // of the whole recording, outside the window
    EXPECT_EQ(w.facts.sampleDurationMs, 200'000);
    EXPECT_EQ(windows[1].facts.fromMs, 900'000);
    EXPECT_LE(windows[1].gpsSamples.size(), 1);

    // Playback data made from the window has to pass on the window's facts and traces, not work
    // them out again from the few rows it holds.
    const auto data = SessionPlaybackData::fromRecordingWindow({}, summary, SpeedUnit::kmh, w);
    EXPECT_EQ(data->topSpeedKph(), 199.0);
    const auto extra = extraTraceSeries(*data);
    EXPECT_TRUE(std::any_of(extra.begin(), extra.end(), [](const auto &s) { return s.id == QStringLiteral("gear"); }));
}

TEST(SessionRecordingWindows, TracesAreCutAroundTheWindowsGpsRowsOrElseItsVehicleSpan)
{
    std::vector<GpsSampleRecord> gps;
    std::vector<TelemetrySampleRecord> obd;
    for (qint64 t = 0; t <= 200'000; t += 100) {
        gps.push_back(playbackFix(t, 48.0 + double(t) * 1e-8, 11.0, 80.0));
        obd.push_back({.elapsedMs = t, .speedKph = 80, .selectedGear = t < 100'000 ? 2 : 3});
    }
    SessionRecordingSummary summary;
    // The three spans lie inside the recording, run over its end, and start after its end.
    const auto windows = buildSessionRecordingWindows({}, std::nullopt, playbackGpsRows(gps), std::nullopt, {},
        playbackObdRows(obd), summary, {{60'000, 70'000}, {150'000, 260'000}, {400'000, 410'000}});
    ASSERT_EQ(windows.size(), 3u);
    // The returned pointer refers into the window's own facts, so it is valid only as long as that
    // window; null means there is no gear series.
    const auto gearOf = [](const SessionRecordingWindow &w) -> const TelemetryTraceSeries * {
        for (const auto &s : w.facts.traces.series)
            if (s.id == QStringLiteral("gear"))
                return &s;
        return nullptr;
    };
    const auto data = SessionPlaybackData::fromRecordingWindow({}, summary, SpeedUnit::kmh, windows[0]);
    // The expected edges below hold for a lag of zero, so this stops the test early if the
    // assumption fails.
    ASSERT_EQ(data->phoneClockLagMs(), 0);

    // From a second before the window's first GPS row to a second after its last, one neighbour
    // each side; a window past the recording's end keeps its one last row and the second before it.
    for (size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &w = windows[i];
        ASSERT_FALSE(w.gpsSamples.empty());
        const auto *gear = gearOf(w);
        ASSERT_TRUE(gear && gear->points);
        // One second plus one neighbouring row at 100 ms spacing makes 1,100 ms, limited to the
        // recording's first and last row.
        EXPECT_EQ(gear->points->front().elapsedMs, std::max<qint64>(0, w.gpsSamples.front().elapsedMs() - 1'100));
        EXPECT_EQ(gear->points->back().elapsedMs, std::min<qint64>(200'000, w.gpsSamples.back().elapsedMs() + 1'100));
    }
    EXPECT_EQ(windows[2].gpsSamples.size(), 1);
    // The last GPS row is at 200,000, so the points run from 198,900 to 200,000 in steps of 100,
    // which is 12.
    EXPECT_EQ(gearOf(windows[2])->pointCount(), 12);
}

// Vehicle series read straight from a table's columns are the series its row views give: the
// manifold's relative pressure reported, derived, out of range or missing among them.
TEST(SessionRecordingWindows, ExtraSeriesFromAVehicleTableAreThoseOfItsRows)
{
    std::vector<GpsSampleRecord> gps;
    std::vector<TelemetrySampleRecord> obd;
    for (qint64 t = 0; t <= 20'000; t += 100) {
        gps.push_back(playbackFix(t, 48.0 + double(t) * 1e-8, 11.0, 80.0));
        // The gear changes once a second and cycles from 0 to 3, so the series has many steps to
        // get wrong.
        TelemetrySampleRecord row{.elapsedMs = t, .speedKph = 80, .selectedGear = int(t / 1000) % 4};
        if (t % 300 == 0)
            row.coolantTemperatureCelsius = 85 + t / 1000;
        // A single NaN among valid voltages has to be treated alike by the column path and the row
        // path.
        row.batteryVoltage = t == 500 ? std::numeric_limits<double>::quiet_NaN() : 13.0 + double(t) * 1e-5;
        row.manifoldAbsolutePressureKpa = 140;
        // At 900 ms both the barometric and the reported pressure are missing, so nothing can be
        // derived there. At 1,300 ms there is no reported value either, and the derivation meets
        // an implausible 20 kPa.
        if (t % 900 != 0)
            row.barometricPressureKpa = t == 1'300 ? 20.0 : 100.0;
        // A reported value is present on every fifth row, with an out-of-range 900 at 1,000 ms;
        // the rows between have to fall back on the absolute and barometric pressures.
        if (t % 500 == 0)
            row.reportedManifoldRelativePressureKpa = t == 1'000 ? 900.0 : 35.5;
        obd.push_back(row);
    }
    const auto table = playbackObdRows(obd);
    // Samples made one by one from the records belong to no table, which forces the series to be
    // read row by row.
    std::vector<SessionTelemetrySample> plain;
    for (const auto &r : obd)
        plain.emplace_back(r);
    SessionRecordingSummary summary;
    const auto fromTable = extraTraceSeries(*SessionPlaybackData::fromRecording({}, playbackGpsRows(gps), {}, table, summary));
    const auto fromRows = extraTraceSeries(*SessionPlaybackData::fromRecording({}, playbackGpsRows(gps), {}, TelemetrySampleList(plain), summary));
    ASSERT_EQ(fromTable.size(), fromRows.size());
    QStringList ids;
    for (size_t i = 0; i < fromTable.size(); ++i) {
        ids.append(fromTable[i].id);
        EXPECT_EQ(fromTable[i].id, fromRows[i].id);
        EXPECT_EQ(*fromTable[i].points, *fromRows[i].points) << fromTable[i].id.toStdString();
    }
    // Comparing two results would also pass if both lacked a series, so the expected ids are
    // checked by name.
    for (const char *id : {"gear", "recorded.coolantTemperature", "recorded.batteryVoltage", "recorded.manifoldRelativePressure"})
        EXPECT_TRUE(ids.contains(QString::fromUtf8(id))) << id;

    // The vehicle rows processed and their series made ahead of the GPS rows give the same series.
    auto processed = SessionPlaybackData::processRecordedVehicleRows(table, summary);
    // Has to run before the processed rows are moved into the playback data on the next line.
    const auto vehicle = vehicleExtraTraceSeries(processed.samples);
    const auto ahead = SessionPlaybackData::fromProcessedRecording({}, playbackGpsRows(gps), {}, std::move(processed), summary);
    EXPECT_EQ(extraTraceSeries(*ahead, vehicle), fromTable);
}

// GPS series read straight from a table's columns are the series its rows give: gaps, a NaN,
// negative zero and a channel never recorded among them.
TEST(SessionRecordingWindows, ExtraSeriesFromAGpsTableAreThoseOfItsRows)
{
    std::vector<GpsSampleRecord> gps;
    for (qint64 t = 0; t <= 20'000; t += 100) {
        auto row = playbackFix(t, 48.0 + double(t) * 1e-8, 11.0, 80.0);
        // Leaves a gap on every seventh row and puts a NaN at 1,200 ms, which is not one of the
        // gaps.
        if (t % 700 != 0)
            row.accelerationYMetresPerSecondSquared = t == 1'200 ? std::numeric_limits<double>::quiet_NaN() : std::sin(double(t) / 900.0) * 6.5;
        // The sawtooth crosses zero and changes sign; the negative zero at 300 ms replaces what
        // would be -1.
        row.accelerationXMetresPerSecondSquared = t == 300 ? -0.0 : double(t % 1'300) / 100.0 - 4.0;
        if (t % 200 == 0)
            row.altitudeMetres = 480.25 + double(t) * 1e-3;
        row.headingDegrees = double(t % 36'000) / 100.0;
        gps.push_back(row);
    }
    std::vector<SessionGpsSample> plain;
    for (const auto &r : gps)
        plain.emplace_back(r);
    SessionRecordingSummary summary;
    const auto tableData = SessionPlaybackData::fromRecording({}, playbackGpsRows(gps), {}, {}, summary);
    const auto rowData = SessionPlaybackData::fromRecording({}, GpsSampleList(plain), {}, {}, summary);
    // Makes sure the two inputs really differ in storage. If both were tables, or neither, the
    // comparison below would prove nothing.
    ASSERT_NE(gpsSampleTableOf(tableData->gpsSamples()), nullptr);
    ASSERT_EQ(gpsSampleTableOf(rowData->gpsSamples()), nullptr);
    const auto fromTable = extraTraceSeries(*tableData);
    const auto fromRows = extraTraceSeries(*rowData);
    ASSERT_EQ(fromTable.size(), fromRows.size());
    QStringList ids;
    for (size_t i = 0; i < fromTable.size(); ++i) {
        ids.append(fromTable[i].id);
        EXPECT_EQ(fromTable[i].id, fromRows[i].id);
        EXPECT_EQ(*fromTable[i].points, *fromRows[i].points) << fromTable[i].id.toStdString();
    }
    for (const char *id : {"lateral_g", "longitudinal_g", "recorded.altitude", "recorded.heading"})
        EXPECT_TRUE(ids.contains(QString::fromUtf8(id))) << id;
    // A channel without a single value must not show up as an empty series.
    EXPECT_FALSE(ids.contains(QStringLiteral("recorded.yawRate")));
}

TEST(SessionRecordingWindows, AWindowWithoutGpsRowsCutsTracesAroundItsPaddedSpanMovedByTheClockLag)
{
    // Rows without a position leave the window empty; its edges are then the padded span's.
    std::vector<GpsSampleRecord> gps;
    std::vector<TelemetrySampleRecord> obd;
    for (qint64 t = 0; t <= 400'000; t += 100) {
        // GPS ends at 200,000 while the vehicle rows run on to 400,000, so the requested span is
        // covered by vehicle data alone.
        if (t <= 200'000)
            gps.push_back({.elapsedMs = t, .speedKph = 80.0});
        obd.push_back({.elapsedMs = t, .speedKph = 80, .selectedGear = 3});
    }
    // Span 300,000..310,000 padded to 265,000..345,000; the trace window is
    // first - c - 1,000 up to, not including, last + 2c + 1,001, plus one neighbour each side.
    const struct {
        // Here c is the lag's absolute value, so 400 and -400 give the same edges. For 400 the
        // front is 265,000 - 400 - 1,000 - 100 = 263,500. The end limit is 345,000 + 800 + 1,001 =
        // 346,801, so the last row inside is 346,800 and its neighbour 346,900.
        qint64 lag;
        qint64 front;
        qint64 back;
    } cases[] = {{0, 263'900, 346'100}, {400, 263'500, 346'900}, {-400, 263'500, 346'900}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lag);
        SessionRecordingSummary summary;
        // The lag is put on the rows before cutting, because the cut has to read it from the whole
        // recording: the window itself has no GPS row to read it from.
        const auto rows = withGpsDeliveryLag(playbackGpsRows(gps), c.lag);
        const auto windows = buildSessionRecordingWindows(
            {}, std::nullopt, rows, std::nullopt, {}, playbackObdRows(obd), summary, {{300'000, 310'000}});
        ASSERT_EQ(windows.size(), 1u);
        const auto &w = windows[0];
        EXPECT_TRUE(w.gpsSamples.empty());
        const auto gear = std::find_if(w.facts.traces.series.begin(), w.facts.traces.series.end(),
            [](const auto &s) { return s.id == QStringLiteral("gear"); });
        ASSERT_NE(gear, w.facts.traces.series.end());
        ASSERT_TRUE(gear->points);
        EXPECT_EQ(gear->points->front().elapsedMs, c.front);
        EXPECT_EQ(gear->points->back().elapsedMs, c.back);
        // The vehicle rows cover the vehicle span, one row before its start.
        ASSERT_FALSE(w.obdSamples.empty());
        // The vehicle rows begin at the same time as the gear trace, so the trace has no point
        // before the rows it belongs to.
        EXPECT_EQ(w.obdSamples.front().elapsedMs(), 265'000 - std::abs(c.lag) - 1'100);
    }
}
