/*
 * Checks the value rules of a session summary: which telemetry streams it reports, how copies
 * treat fields that are not given, how clock readings become UTC instants, which laps count as
 * best, and how notes and layout names are cleaned. Tests that need a session take a fresh
 * sampleSession() and set the fields their rule depends on, so an expected value such as "Hatch"
 * comes from that fixture. Two of the time tests also hold a scoped time zone, because a reading
 * without a recorded offset is taken as local time.
 */
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quintrel {
namespace {

using testing::lap;
using testing::sampleSession;

TEST(SessionRecordingSummary, LegacyPathsBecomeStreamDescriptors)
{
    auto s = sampleSession();
    s.gpsDataPath = QStringLiteral("gps.csv");
    s.gpsFileSizeBytes = 100;
    s.obdDataPath = QStringLiteral("obd.csv");
    s.obdNominalSampleRateHz = 20;
    const auto streams = s.normalizedTelemetryStreams();
    ASSERT_EQ(streams.size(), 2);
    // The order comes from the normalization: obd is listed before gps. Code that indexes the
    // result relies on it.
    EXPECT_EQ(streams[0].streamId, "obd");
    EXPECT_EQ(streams[0].nominalSampleRateHz, 20);
    EXPECT_EQ(streams[1].streamId, "gps");
    EXPECT_EQ(streams[1].fileSizeBytes, 100);
    EXPECT_EQ(streams[1].contentType, "text/csv");
    // No GPS sample count was set, so the descriptor leaves it absent instead of reporting zero.
    EXPECT_FALSE(streams[1].sampleCount);

    auto status = sampleSession();
    status.gpsDeviceStatusDataPath = QStringLiteral("status.csv");
    status.gpsDeviceStatusSampleCount = 42;
    const auto one = status.normalizedTelemetryStreams();
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].streamId, "gps_device_status");
    EXPECT_EQ(one[0].deviceType, "gps");
    EXPECT_EQ(one[0].sampleCount, 42);

    // With neither a stream list nor a legacy path there is nothing to describe, so the result is
    // an empty list.
    EXPECT_TRUE(sampleSession().normalizedTelemetryStreams().isEmpty());
}

TEST(SessionRecordingSummary, StreamByIdCanRequireAStoragePath)
{
    auto s = sampleSession();
    SessionTelemetryStreamSummary obd;
    obd.streamId = QStringLiteral("obd");
    obd.gearSource = SessionGearSource::synthetic;
    s.telemetryStreams = {obd};
    EXPECT_TRUE(s.streamById(QStringLiteral("obd")));
    // The second argument demands a storage path. The only obd row has none, so the lookup finds
    // nothing although the id matches.
    EXPECT_FALSE(s.streamById(QStringLiteral("obd"), true));
    auto stored = obd;
    stored.storagePath = QStringLiteral("u/obd.csv.gz");
    // Two rows now share the id "obd". The lookup has to pass over the first, which has no storage
    // path, and go on to the second, so the path is part of the search and not a check on the
    // first id match.
    s.telemetryStreams.append(stored);
    EXPECT_EQ(s.streamById(QStringLiteral("obd"), true)->storagePath, stored.storagePath);
    EXPECT_EQ(s.obdGearSource(), SessionGearSource::synthetic);
    EXPECT_TRUE(s.isSyntheticGearCalibrating());
}

TEST(SessionRecordingSummary, CopyWithClearsOnlyTheClearableFields)
{
    auto s = sampleSession();
    s.layoutId = QStringLiteral("gp");
    s.firebaseSavedAt = QDateTime::currentDateTimeUtc();
    // The same std::nullopt means two things here: carName cannot be cleared and stays "Hatch",
    // while layoutId is emptied. Leaving layoutId out, as the next copy does, keeps "gp", so the
    // change set has to tell "not given" from "given as nothing".
    const auto cleared = s.copyWith({.carName = std::nullopt, .layoutId = std::nullopt});
    EXPECT_FALSE(cleared.layoutId);
    EXPECT_EQ(cleared.carName, "Hatch");

    const auto renamed = s.copyWith({.carName = QStringLiteral("Kart"), .layoutName = QStringLiteral("GP")});
    EXPECT_EQ(renamed.carName, "Kart");
    EXPECT_EQ(renamed.layoutId, "gp");
    EXPECT_EQ(renamed.layoutName, "GP");

    // The clear flag wins over a new time passed in the same call.
    const auto unsaved = s.copyWith({.clearFirebaseSavedAt = true, .firebaseSavedAt = QDateTime::currentDateTimeUtc()});
    EXPECT_FALSE(unsaved.firebaseSavedAt);
    EXPECT_EQ(s.copyWith({}), s);
}

TEST(SessionRecordingSummary, StreamCopyWithKeepsOnNoneAndClearsLocalPathOnRequest)
{
    SessionTelemetryStreamSummary s = SessionTelemetryStreamSummary::heartRateCsv(QStringLiteral("hr.csv"), 10, 3);
    EXPECT_EQ(s.deviceType, "heart_rate");
    EXPECT_EQ(SessionTelemetryStreamSummary::canBusCsv(QStringLiteral("c.csv"), 1, 1).deviceType, "canbus");
    const auto moved = s.copyWith({.storagePath = QStringLiteral("remote")});
    EXPECT_EQ(moved.localPath, "hr.csv");
    EXPECT_EQ(moved.storagePath, "remote");
    // Here too the clear flag beats the value given beside it, so "x" is dropped.
    EXPECT_FALSE(moved.copyWith({.clearLocalPath = true, .localPath = QStringLiteral("x")}).localPath);
}

TEST(SessionRecordingSummary, LapGettersAndEnumerationReaders)
{
    // A negative duration is clamped to zero, so sums and displays never see a lap of -5 ms.
    EXPECT_EQ(lap(1, -5).duration().count(), 0);
    // An empty list of missed sectors means that none were missed; only a list with an entry
    // counts.
    EXPECT_FALSE(lap(1, 10, SessionLapType::timed, false, QList<int>{}).hasMissedSectors());
    EXPECT_TRUE(lap(1, 10, SessionLapType::timed, false, QList<int>{2}).hasMissedSectors());
    // The vehicle reader has a fallback: unknown text and a value that is not a string both give
    // car.
    EXPECT_EQ(vehicleTypeFromJson(Json("truck")), VehicleType::car);
    EXPECT_EQ(vehicleTypeFromJson(Json(3)), VehicleType::car);
    EXPECT_EQ(vehicleTypeFromJson(Json("kart")), VehicleType::kart);
    // The gear source and capture clock readers have no fallback and return nothing for what they
    // don't know. The text "none" is a real gear source and differs from that empty result.
    EXPECT_FALSE(sessionGearSourceFromStorageValue(Json("gps")));
    EXPECT_EQ(sessionGearSourceFromStorageValue(Json("none")), SessionGearSource::none);
    EXPECT_FALSE(sessionCaptureClockFromStorageValue(Json(1)));
    // Car has no storage value, which fits the reader above, since that yields car for anything it
    // does not recognize.
    EXPECT_FALSE(storageValue(VehicleType::car));
}

TEST(SessionRecordingSummary, UndownloadedCloudTelemetryNeedsASavedDocument)
{
    auto s = sampleSession();
    SessionTelemetryStreamSummary gps;
    gps.streamId = QStringLiteral("gps");
    gps.storagePath = QStringLiteral("u/gps.csv.gz");
    s.telemetryStreams = {gps};
    s.cloudTelemetryPendingDownload = true;
    // The stream and the pending flag stay the same for both checks; only the save state changes,
    // so it alone turns the answer from false to true.
    s.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    EXPECT_FALSE(s.hasUndownloadedCloudTelemetry());
    s.firebaseSaveState = SessionFirebaseSaveState::saved;
    EXPECT_TRUE(s.hasUndownloadedCloudTelemetry());
}

TEST(SessionRecordingSummary, LegacyPendingDownloadIsInferredFromUploadedStreamsOnly)
{
    struct Case {
        const char *name;
        SessionFirebaseSaveState state;
        bool savedAt;
        std::vector<std::pair<bool, bool>> streams; // local path, storage path
        bool expected;
    };
    // Together the rows ask for four things: a state of saved or pending, no known save time, a
    // storage path on every stream, and at least one stream without a local file. In "uploaded
    // only" the first stream is {no local, stored} and the second {local, stored}, which gives
    // true. In "one stream only local" the second stream has no storage path, which gives false.
    const std::vector<Case> cases{
        {"uploaded only", SessionFirebaseSaveState::saved, false, {{false, true}, {true, true}}, true},
        {"pending save", SessionFirebaseSaveState::pending, false, {{false, true}}, true},
        {"never saved", SessionFirebaseSaveState::notSaved, false, {{false, true}}, false},
        {"saved time known", SessionFirebaseSaveState::saved, true, {{false, true}}, false},
        {"one stream only local", SessionFirebaseSaveState::saved, false, {{false, true}, {true, false}}, false},
        {"nothing uploaded", SessionFirebaseSaveState::saved, false, {{false, false}}, false},
        {"no streams", SessionFirebaseSaveState::saved, false, {}, false},
    };
    for (const Case &c : cases) {
        auto s = sampleSession();
        s.firebaseSaveState = c.state;
        // Only the presence of a save time matters to the rule, so any fixed instant will do.
        if (c.savedAt)
            s.firebaseSavedAt = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC);
        for (const auto &[local, stored] : c.streams) {
            SessionTelemetryStreamSummary stream;
            // The list size before the append gives the ids "0", "1" and so on, unique within a
            // case.
            stream.streamId = QString::number(s.telemetryStreams.size());
            if (local)
                stream.localPath = QStringLiteral("sessions/k/") + stream.streamId;
            if (stored)
                stream.storagePath = QStringLiteral("u/") + stream.streamId;
            s.telemetryStreams << stream;
        }
        EXPECT_EQ(s.inferredLegacyCloudTelemetryPendingDownload(), c.expected) << c.name;
    }
}

TEST(SessionTimeRules, InstantOfUsesTheRecordedOffset)
{
    // Tokyo is nine hours ahead of UTC all year. The zone object has to live until the last check,
    // which depends on the local zone.
    testing::ScopedTimeZone zone("Asia/Tokyo");
    auto s = sampleSession();
    EXPECT_EQ(s.startedAtUtc(), s.startedAt);

    s.recordedUtcOffsetMinutes = -300;
    s.startedAt = QDateTime(QDate(2024, 5, 1), QTime(7, 30));
    // 07:30 read at -300 minutes is five hours behind UTC, so the instant is 07:30 + 5:00 = 12:30
    // UTC.
    EXPECT_EQ(s.startedAtUtc(), QDateTime(QDate(2024, 5, 1), QTime(12, 30), Qt::UTC));
    // QDateTime equality compares instants and ignores the time spec, so the spec needs its own
    // check.
    EXPECT_EQ(s.startedAtUtc().timeSpec(), Qt::UTC);

    // Without an offset a reading is this computer's local time.
    s.recordedUtcOffsetMinutes.reset();
    // 07:30 in Tokyo minus nine hours is 22:30 UTC on the previous day.
    EXPECT_EQ(s.startedAtUtc(), QDateTime(QDate(2024, 4, 30), QTime(22, 30), Qt::UTC));
}

TEST(SessionTimeRules, ClockReadingRoundTripsWithAnOffset)
{
    testing::ScopedTimeZone zone("America/New_York");
    const qint64 utc = QDateTime(QDate(2024, 5, 1), QTime(13, 15), Qt::UTC).toMSecsSinceEpoch();
    // 345 minutes are 5 h 45 min, so 13:15 UTC reads as 19:00 on the session's clock.
    const QDateTime reading = sessionClockReadingAt(utc, 345);
    // The reading carries the local time spec although its digits belong to another offset.
    // Converted directly in New York it would give 23:00 UTC; instantOf applies the recorded
    // offset and gets back to 13:15.
    EXPECT_EQ(reading.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(reading.date(), QDate(2024, 5, 1));
    EXPECT_EQ(reading.time(), QTime(19, 0));
    auto s = sampleSession();
    s.recordedUtcOffsetMinutes = 345;
    EXPECT_EQ(s.instantOf(reading).toMSecsSinceEpoch(), utc);

    const QDateTime local = sessionClockReadingAt(utc, std::nullopt);
    EXPECT_EQ(local.time(), QTime(9, 15)); // EDT
}

TEST(SessionTimeRules, CameraClockErrors)
{
    auto s = sampleSession();
    s.cameras = {SessionCameraRef{QStringLiteral("main"), QStringLiteral("cam-a"), std::nullopt}};
    // The error set directly on the window belongs to the main camera, cam-a here. Further cameras
    // bring their own window in otherCameras.
    s.videoCaptureWindow.cameraClockErrorMs = 40;
    SessionCameraCapture other{QStringLiteral("cam-b"), {}};
    other.window.cameraClockErrorMs = -15;
    other.window.startCommandAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
    s.videoCaptureWindow.otherCameras = {other};
    // Two cameras have a known error, so there is no sole one to return.
    EXPECT_FALSE(s.videoCaptureWindow.soleCameraClockErrorMs());
    EXPECT_EQ(s.cameraClockErrorMsFor(QStringLiteral("cam-a")), 40);
    EXPECT_EQ(s.cameraClockErrorMsFor(QStringLiteral("cam-b")), -15);
    EXPECT_FALSE(s.cameraClockErrorMsFor(QStringLiteral("cam-x")));
    // A main camera with an id exists, so an absent id matches no camera.
    EXPECT_FALSE(s.cameraClockErrorMsFor(std::nullopt));
    // No main camera at all: an absent id names it.
    auto noCamera = sampleSession();
    noCamera.videoCaptureWindow.cameraClockErrorMs = 25;
    EXPECT_EQ(noCamera.cameraClockErrorMsFor(std::nullopt), 25);
    EXPECT_FALSE(noCamera.cameraClockErrorMsFor(QStringLiteral("cam-a")));

    s.videoCaptureWindow.cameraClockErrorMs.reset();
    // With the main camera's error gone, -15 is the only one left and becomes the sole error.
    EXPECT_EQ(s.videoCaptureWindow.soleCameraClockErrorMs(), -15);

    s.recordedUtcOffsetMinutes = 60;
    const auto utc = s.videoCaptureWindowUtc();
    // The conversion reaches into the nested windows: 10:00 at +60 minutes is 09:00 UTC. The clock
    // error is a difference, not a time of day, and passes through unchanged.
    EXPECT_EQ(*utc.otherCameras[0].window.startCommandAt, QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(utc.otherCameras[0].window.cameraClockErrorMs, -15);
}

TEST(SessionLapRules, BestLapsAndEligibility)
{
    auto s = sampleSession();
    s.laps = {lap(0, 30000, SessionLapType::out), lap(1, 61000), lap(2, 60000, SessionLapType::timed, true),
              lap(3, 59000), lap(4, 0), lap(5, 20000, SessionLapType::inLap)};
    // The lap flagged as best wins with 60000 although lap 3 took 59000. The eligible best ignores
    // the flag and takes the shortest valid timed lap, so neither the zero-length lap 4 nor the
    // shorter out and in laps count.
    EXPECT_EQ(s.bestLapMs(), 60000);
    EXPECT_EQ(s.bestEligibleLapMs(), 59000);
    EXPECT_EQ(s.leaderboardEligibleLapMs(), 59000);

    s.laps.append(lap(6, 50000, SessionLapType::timed, false, QList<int>{1}));
    // With no flagged lap left, bestLapMs falls back to the shortest timed lap, even lap 6 with
    // its missed sector. The eligible best leaves lap 6 out and stays at 59000.
    s.laps[2].isBest = false;
    EXPECT_EQ(s.bestLapMs(), 50000);
    EXPECT_EQ(s.bestEligibleLapMs(), 59000);
    // An imported session offers no lap to the leaderboard, whatever its times are.
    s.importSource = QStringLiteral("vbo");
    EXPECT_FALSE(s.leaderboardEligibleLapMs());
    s.laps = {lap(0, 1000, SessionLapType::out)};
    EXPECT_FALSE(s.bestLapMs());
}

TEST(SessionTextRules, NotesAndLayoutNames)
{
    EXPECT_FALSE(normalizeSessionNotes(std::nullopt));
    EXPECT_FALSE(normalizeSessionNotes(QStringLiteral(" \n\t ")));
    EXPECT_EQ(normalizeSessionNotes(QStringLiteral("  fast  ")), "fast");
    // Notes are cut to 2000 characters.
    EXPECT_EQ(normalizeSessionNotes(QString(2500, QLatin1Char('a')))->size(), 2000);
    // The cut happens on code points and trims the end again.
    EXPECT_EQ(normalizeSessionNotes(QString(1999, QLatin1Char('a')) + QStringLiteral("  b"))->size(), 1999);
    // This character takes two UTF-16 units, so 2000 of them have a QString size of 4000 and still
    // fit the limit. One more "x" is code point 2001 and is cut off.
    QString emoji;
    for (int i = 0; i < 2000; ++i)
        emoji += QString::fromUcs4(U"\U0001F3CE");
    EXPECT_EQ(normalizeSessionNotes(emoji)->size(), 4000);
    EXPECT_EQ(normalizeSessionNotes(emoji + QStringLiteral("x"))->size(), 4000);

    // The default name is recognized after trimming and without regard to case, and is then hidden
    // like a blank name.
    EXPECT_FALSE(visibleLayoutName(QStringLiteral("  DeFault Layout ")));
    EXPECT_FALSE(visibleLayoutName(QStringLiteral("   ")));
    EXPECT_EQ(visibleLayoutName(QStringLiteral("  GP ")), "GP");
}

} // namespace
} // namespace quintrel
