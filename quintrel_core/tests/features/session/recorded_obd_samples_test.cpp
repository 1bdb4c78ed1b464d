/*
 * Checks that recorded OBD rows are moved back in time by the age of their values, and that the
 * outcome is logged with the right level, text and surface. Helpers build rows with chosen ages
 * and a session with a chosen capture clock; the tests run them through the correction, the
 * processing and the playback entry points, whole and in slices. A log sink collects the records.
 * It refers to a local vector, so it is set before the call under test and cleared before that
 * vector goes out of scope.
 */
#include "quintrel_core/features/session/domain/recorded_obd_samples.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace quintrel {
namespace {

// Microseconds, so elapsed milliseconds are multiplied by 1000 before they are added to it.
constexpr qint64 kStart = 1'700'000'000'000'000LL;

// One row every stepMs; each value the given number of ms old (none: no capture time).
TelemetrySampleList rowsAged(const std::vector<std::optional<qint64>> &ages, qint64 stepMs = 1000)
{
    ObdSampleTableBuilder builder;
    qint64 elapsed = 10'000;
    for (const auto &age : ages) {
        const SampleInstant ts{kStart + elapsed * 1000, true};
        // An age of 300 puts the capture time 300,000 microseconds before the row's timestamp. The
        // first row stands at 10,000 ms, which leaves room to move it back.
        builder.add({.elapsedMs = elapsed, .timestamp = ts, .rpm = 3000,
                     .deviceCapturedAt = age ? std::optional(ts.plusMicros(-*age * 1000)) : std::nullopt});
        elapsed += stepMs;
    }
    return builder.build()->rows();
}

// Ages of 450 ms exceed the 400 ms limit on a shift and count as capped; 300 ms is applied in
// full.
std::vector<std::optional<qint64>> ages(int capped, int fine)
{
    std::vector<std::optional<qint64>> out(capped, 450);
    out.insert(out.end(), fine, 300);
    return out;
}

// Replaces the fixture's streams with a single OBD one. No clock stands for a session that did not
// record which clock stamped its rows.
SessionRecordingSummary sessionWithClock(std::optional<SessionCaptureClock> clock)
{
    auto session = testing::sampleSession();
    SessionTelemetryStreamSummary obd;
    obd.streamId = QStringLiteral("obd");
    obd.captureClock = clock;
    session.telemetryStreams = {obd};
    return session;
}

TEST(RecordedObdSamples, CorrectionLogsItsOutcome)
{
    struct Case {
        const char *name;
        std::vector<std::optional<qint64>> ages;
        std::optional<SessionCaptureClock> clock;
        std::optional<QString> surface;
        LogLevel level;
        QString message;
        QString sessionId = QStringLiteral("session-1");
    };
    // The mean shift follows from the limit: 16 rows at 400 and 14 at 300 give 10,600 / 30 = 353,
    // and 15 of each give 350. Sixteen of 30 is more than half and warns; exactly half stays at
    // info.
    const std::vector<Case> cases = {
        {"no capture time", {std::nullopt, std::nullopt, std::nullopt}, SessionCaptureClock::host, std::nullopt,
         LogLevel::info,
         "OBD alignment no-op (no device-capture time): session=session-1 rows=3 (pre-DR-3 or shared/old session)."},
        {"device clock", {300, 300}, SessionCaptureClock::device, QStringLiteral("day_optimal"), LogLevel::info,
         "OBD alignment skipped (device-stamped capture time): session=session-1 rows=2. The stale interval on this "
         "stream is the device clock error, not held-value age."},
        {"mostly capped", ages(16, 14), SessionCaptureClock::host, std::nullopt, LogLevel::warning,
         "OBD alignment capped on most rows — the stale interval does not look like held-value age: session=session-1 "
         "ObdCorrectionStats(enabled: true, corrected: 30, nullSkipped: 0, clockAnomaly: 0, overCeiling: 0, "
         "guardCapped: 16, skippedDeviceClock: 0, captureClockInferred: false, meanShiftMs: 353, p95ShiftMs: 400). "
         "Check the stream's capture-clock classification."},
        {"half capped", ages(15, 15), SessionCaptureClock::host, QStringLiteral("audio_import"), LogLevel::info,
         "OBD alignment applied: session=session-1 ObdCorrectionStats(enabled: true, corrected: 30, nullSkipped: 0, "
         "clockAnomaly: 0, overCeiling: 0, guardCapped: 15, skippedDeviceClock: 0, captureClockInferred: false, "
         "meanShiftMs: 350, p95ShiftMs: 400)."},
        // An id is written as it stands, whatever placeholders it holds.
        {"no capture time, an id holding placeholders", {std::nullopt}, SessionCaptureClock::host, std::nullopt,
         LogLevel::info,
         "OBD alignment no-op (no device-capture time): session=run %1 50%2 rows=1 (pre-DR-3 or shared/old session).",
         QStringLiteral("run %1 50%2")},
        {"device clock, an id holding placeholders", {300}, SessionCaptureClock::device, std::nullopt, LogLevel::info,
         "OBD alignment skipped (device-stamped capture time): session=run %1 50%3 rows=1. The stale interval on this "
         "stream is the device clock error, not held-value age.",
         QStringLiteral("run %1 50%3")},
    };
    for (const auto &c : cases) {
        std::vector<LogRecord> logs;
        logbridge::setSinkForTesting([&logs](const LogRecord &r) { logs.push_back(r); });
        const auto rows = rowsAged(c.ages);
        SessionRecordingSummary session = sessionWithClock(c.clock);
        // An id with %1 in it would be altered if the message were filled by chained QString::arg
        // calls, since a later call replaces markers brought in by an earlier one.
        session.id = c.sessionId;
        const auto corrected = correctRecordedObdSamples(rows, session, c.surface);
        // Cleared before the assertions: a failing ASSERT_EQ leaves the test, and the sink must
        // not outlive logs.
        logbridge::setSinkForTesting({});
        ASSERT_EQ(logs.size(), 1u) << c.name;
        EXPECT_EQ(logs[0].scope, "session_obd_alignment");
        EXPECT_EQ(logs[0].level, c.level) << c.name;
        EXPECT_EQ(logs[0].message, c.message) << c.name;
        // Without a surface the expected fields are an empty object, not null.
        const Json fields = c.surface ? Json{{"surface", c.surface->toStdString()}} : Json::object();
        EXPECT_EQ(logs[0].fields, fields) << c.name;
        EXPECT_EQ(corrected.size(), rows.size());
    }
}

TEST(RecordedObdSamples, InferredDeviceClockAndUntouchedInput)
{
    // 200 rows over 60 s whose stale interval grows from 100 to 160 ms: a drifting device clock.
    std::vector<std::optional<qint64>> drifting;
    // Multiplying before dividing keeps the integer steps: i = 0 gives 100 and i = 199 gives 160,
    // while 60 / 199 would be 0.
    for (int i = 0; i < 200; ++i)
        drifting.push_back(100 + i * 60 / 199);
    std::vector<LogRecord> logs;
    logbridge::setSinkForTesting([&logs](const LogRecord &r) { logs.push_back(r); });
    const auto rows = rowsAged(drifting, 300);
    const auto processed = processRecordedObdSamples(rows, sessionWithClock(std::nullopt));
    logbridge::setSinkForTesting({});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].message.startsWith(
        "OBD alignment skipped (device-stamped capture time, INFERRED from a drifting stale interval — this session "
        "predates recorded provenance): session=session-1 rows=200."))
        << logs[0].message.toStdString();
    // A skipped correction hands back a list with the input's identity, not merely equal rows.
    EXPECT_EQ(processed.identity(), rows.identity());

    const auto shifted = rowsAged({300});
    const auto moved = processRecordedObdSamples(shifted, sessionWithClock(SessionCaptureClock::host));
    // 10,000 - 300 = 9,700 in the result, while the input rows keep their time.
    EXPECT_EQ(moved[0].elapsedMs(), 9'700);
    EXPECT_EQ(shifted[0].elapsedMs(), 10'000);

    FakeTime time;
    const auto sliced = quintrel::testing::runTask(
        processRecordedObdSamplesInSlices(shifted, sessionWithClock(SessionCaptureClock::host), std::nullopt, time, time),
        &time);
    ASSERT_EQ(sliced.size(), 1);
    EXPECT_EQ(sliced[0].elapsedMs(), 9'700);
    EXPECT_EQ(sliced[0].selectedGear(), moved[0].selectedGear());
}

TEST(RecordedObdSamples, PlaybackBuiltInSlicesHoldsTheSameRowsAndLogsUnderItsCallersSurface)
{
    // Rows 20 ms apart give two minutes of data. The local name hides the ages() helper here.
    std::vector<std::optional<qint64>> ages(6'000, 300);
    const auto rows = rowsAged(ages, 20);
    const auto session = sessionWithClock(SessionCaptureClock::host);
    // Built before the sink is set, so what it logs does not reach logs.
    const auto whole = SessionPlaybackData::fromRecording({}, {}, {}, rows, session);

    for (const char *surface : {"desktop_video_preview", "audio_import"}) {
        std::vector<LogRecord> logs;
        logbridge::setSinkForTesting([&logs](const LogRecord &r) { logs.push_back(r); });
        FakeTime time;
        SessionPlaybackRecordingOptions options;
        options.obdLogSurface = QString::fromLatin1(surface);
        const auto sliced = quintrel::testing::runTask(
            SessionPlaybackData::fromRecordingInSlices({}, {}, {}, rows, session, options, time, time), &time);
        logbridge::setSinkForTesting({});
        ASSERT_EQ(sliced->obdSamples().size(), whole->obdSamples().size()) << surface;
        // The first, a middle and the last row are sampled; the sizes were compared above, so the
        // indices fit both lists.
        for (const int i : {0, 2'999, int(whole->obdSamples().size()) - 1}) {
            EXPECT_EQ(sliced->obdSamples()[i].elapsedMs(), whole->obdSamples()[i].elapsedMs()) << i;
            EXPECT_EQ(sliced->obdSamples()[i].selectedGear(), whole->obdSamples()[i].selectedGear()) << i;
        }
        ASSERT_FALSE(logs.empty()) << surface;
        EXPECT_EQ(logs[0].fields, (Json{{"surface", surface}})) << surface;
    }
}

} // namespace
} // namespace quintrel
