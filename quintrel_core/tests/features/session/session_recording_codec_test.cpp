/*
 * Checks the JSON form of a recorded session in both directions. Encoding is held to an exact key
 * order, with some keys written even when unset and others present just when they carry a value.
 * Decoding rejects a session whose required keys are missing or mistyped, but falls back to
 * defaults or drops single entries for optional data. Many tests start from a small valid document
 * or the sample session, change a few fields, and then compare the decoded summary or send it
 * round again. Documents in older layouts, and the gear and coast profiles inside a session, are
 * covered as well.
 */
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::lap;
using testing::sampleSession;

// Returns the keys in iteration order. The expected lists are not alphabetical, so the comparisons
// rely on Json keeping the order of insertion.
std::vector<std::string> codecKeysOf(const Json &j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Holds little more than the required keys. The start has no zone suffix and reads as local time,
// while the stop ends in Z and reads as UTC; several tests depend on that difference.
Json minimalJson()
{
    return Json::parse(R"({"id":"s","carId":"c","carName":"","trackId":"t","trackName":"T","weatherCondition":"",
        "startedAt":"2024-05-01T10:00:00.000","stoppedAt":"2024-05-01T10:30:00Z","phase":"complete",
        "telemetrySampleCount":5})");
}

// Uses EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
// result. A rejected document is reported and the caller goes on with an empty summary.
SessionRecordingSummary decoded(const Json &j)
{
    auto s = SessionRecordingCodec::decodeSession(j);
    EXPECT_TRUE(s);
    return s.value_or(SessionRecordingSummary{});
}

TEST(SessionRecordingCodec, WritesKeysInTheFixedOrder)
{
    const Json j = SessionRecordingCodec::encodeSession(sampleSession());
    // The sample sets few of these fields, so the list also shows which keys are written without a
    // value, such as layoutId and obdName. Vehicle type, camera list, CAN bus and import keys are
    // absent because they are conditional.
    const std::vector<std::string> expected{
        "id", "carId", "carName", "trackId", "trackName", "layoutId", "layoutName", "bestLapMs", "bestEligibleLapMs",
        "weatherCondition", "carMaxRpm", "forwardGearCount", "syntheticGearProfile", "coastProfile", "startedAt",
        "startedAtEpochMs", "stoppedAt", "phase", "telemetrySampleCount", "videoCaptureWindow", "lapCount", "laps",
        "cameraName", "cameraRemoteId", "gpsName", "gpsRemoteId", "gpsMountYawDegrees", "gpsMountAxisSignFactor",
        "gpsImuLongitudinalDistrusted", "obdName", "obdRemoteId", "heartRateName", "heartRateRemoteId", "obdDataPath",
        "obdFileSizeBytes", "obdNominalSampleRateHz", "gpsDataPath", "gpsFileSizeBytes", "gpsNominalSampleRateHz",
        "gpsDeviceStatusDataPath", "gpsDeviceStatusFileSizeBytes", "gpsDeviceStatusSampleCount", "telemetryStreams",
        "videoTelemetryOffsetMs", "dataQualityIssues", "firebaseSaveState", "firebaseSavedAt", "errorMessage"};
    EXPECT_EQ(codecKeysOf(j), expected);
    // A UTC time is written with milliseconds and a trailing Z, and the reader uses that suffix to
    // tell it from local time.
    EXPECT_EQ(j["startedAt"], "2024-05-01T10:00:00.000Z");
    EXPECT_EQ(codecKeysOf(j["videoCaptureWindow"]),
              (std::vector<std::string>{"startCommandAt", "startAcknowledgedAt", "stopCommandAt", "stopAcknowledgedAt"}));
}

TEST(SessionRecordingCodec, ConditionalKeysTakeTheirPlaceInTheOrder)
{
    auto s = sampleSession();
    // The assignments from here on bring in the keys that are left out by default. A car is the
    // default vehicle, so it takes a kart for vehicleType to appear.
    s.vehicleType = VehicleType::kart;
    s.cameraName = QStringLiteral("Front");
    s.cameraRemoteId = QStringLiteral("cam-a");
    s.cameraDeviceType = QStringLiteral("action");
    s.cameras = {SessionCameraRef{QStringLiteral("Front"), QStringLiteral("cam-a"), QStringLiteral("action")},
                 SessionCameraRef{QStringLiteral("Rear"), QStringLiteral("cam-b"), std::nullopt}};
    s.canBusName = QStringLiteral("can");
    s.canBusRemoteId = QStringLiteral("can-1");
    s.gpsSampleRateResolved = true;
    s.videoAlignmentId = QStringLiteral("align");
    s.videoAlignmentFootageId = QStringLiteral("footage");
    // The 123 ms part would be lost if the slate were stored in whole seconds.
    s.audioSlates = {SessionAudioSlate{QStringLiteral("start"), QDateTime::fromMSecsSinceEpoch(1714550000123, Qt::UTC)}};
    s.importSource = QStringLiteral("vbo");
    s.importFingerprint = QStringLiteral("fp");
    s.laps = {lap(1, 61000)};
    s.videoCaptureWindow.stopCommandAt = QDateTime(QDate(2024, 5, 1), QTime(10, 20), Qt::UTC);
    s.videoCaptureWindow.cameraClockErrorMs = -4;
    SessionCameraCapture other{QStringLiteral("cam-b"), {}};
    other.window.cameraClockErrorMs = 7;
    s.videoCaptureWindow.otherCameras = {other};
    SessionTelemetryStreamSummary obd = SessionTelemetryStreamSummary::csvFile(QStringLiteral("obd"), QStringLiteral("obd"),
                                                                               QStringLiteral("sessions/session-1/obd.csv"));
    obd.captureClock = SessionCaptureClock::device;
    obd.gpsTimeCalibration = GpsTimeCalibration{GpsTimeCalibrationSource::phoneGnss, 12, 4, 9, 18, QStringLiteral("ios"), false};
    s.telemetryStreams = {obd};

    const Json j = SessionRecordingCodec::encodeSession(s);
    const std::vector<std::string> expected{
        "id", "carId", "carName", "trackId", "trackName", "layoutId", "layoutName", "bestLapMs", "bestEligibleLapMs",
        "weatherCondition", "carMaxRpm", "forwardGearCount", "vehicleType", "syntheticGearProfile", "coastProfile",
        "startedAt", "startedAtEpochMs", "stoppedAt", "phase", "telemetrySampleCount", "videoCaptureWindow", "lapCount",
        "laps", "cameraName", "cameraRemoteId", "cameraDeviceType", "cameras", "gpsName", "gpsRemoteId",
        "gpsMountYawDegrees", "gpsMountAxisSignFactor", "gpsImuLongitudinalDistrusted", "obdName", "obdRemoteId",
        "canBusName", "canBusRemoteId", "heartRateName", "heartRateRemoteId", "obdDataPath", "obdFileSizeBytes",
        "obdNominalSampleRateHz", "gpsDataPath", "gpsFileSizeBytes", "gpsNominalSampleRateHz", "gpsSampleRateResolved",
        "gpsDeviceStatusDataPath", "gpsDeviceStatusFileSizeBytes", "gpsDeviceStatusSampleCount", "telemetryStreams",
        "videoTelemetryOffsetMs", "videoAlignmentId", "videoAlignmentFootageId", "audioSlates", "dataQualityIssues",
        "firebaseSaveState", "firebaseSavedAt", "errorMessage", "importSource", "importFingerprint"};
    EXPECT_EQ(codecKeysOf(j), expected);

    // An imported session never offers a leaderboard lap, even a clean one.
    EXPECT_EQ(j["bestLapMs"], 61000);
    // The key stays in the document with a null value, while bestLapMs still reports the lap.
    EXPECT_TRUE(j["bestEligibleLapMs"].is_null());

    EXPECT_EQ(codecKeysOf(j["laps"][0]), (std::vector<std::string>{"number", "startedAtMs", "endedAtMs", "durationMs", "type",
                                                               "isBest", "missedSectorIndexes"}));
    EXPECT_TRUE(j["laps"][0]["missedSectorIndexes"].is_null());
    EXPECT_EQ(codecKeysOf(j["telemetryStreams"][0]),
              (std::vector<std::string>{"streamId", "deviceType", "format", "schemaVersion", "localPath", "storagePath",
                                        "contentType", "encoding", "sampleCount", "fileSizeBytes", "storageSizeBytes",
                                        "nominalSampleRateHz", "gearSource", "captureClock", "gpsTimeCalibration",
                                        "checksumSha256", "uploadedAt"}));
    // An unset gear source is written as null, whereas captureClock and gpsTimeCalibration are
    // present here because they were set.
    EXPECT_TRUE(j["telemetryStreams"][0]["gearSource"].is_null());
    const std::vector<std::string> stamps{"startCommandAt", "startAcknowledgedAt", "stopCommandAt", "stopAcknowledgedAt",
                                          "cameraClockErrorMs"};
    auto withOthers = stamps;
    withOthers.push_back("otherCameras");
    EXPECT_EQ(codecKeysOf(j["videoCaptureWindow"]), withOthers);
    EXPECT_EQ(j["videoCaptureWindow"]["stopCommandAt"], "2024-05-01T10:20:00.000Z");
    auto other0 = stamps;
    // A further camera is written flat: its remoteId comes first, followed by the same stamps as
    // the main window, with no nested list of its own.
    other0.insert(other0.begin(), "remoteId");
    EXPECT_EQ(codecKeysOf(j["videoCaptureWindow"]["otherCameras"][0]), other0);
    EXPECT_EQ(codecKeysOf(j["cameras"][0]), (std::vector<std::string>{"name", "remoteId", "deviceType"}));
    // An unset device type leaves its key out instead of writing null.
    EXPECT_EQ(codecKeysOf(j["cameras"][1]), (std::vector<std::string>{"name", "remoteId"}));
    EXPECT_EQ(j["audioSlates"].dump(), R"([{"kind":"start","emittedAtEpochMs":1714550000123}])");

    // Going through the dumped text, not the Json object, also tests that the numbers and strings
    // survive printing and parsing.
    const auto back = SessionRecordingCodec::decodeSession(parseJson(j.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

// Fills most of the summary, uses local instead of UTC times, and expects equality after a full
// trip through text.
TEST(SessionRecordingCodec, RoundTripsAFullSession)
{
    // The times below without a time spec are local, so their UTC values are fixed only while this
    // zone is in force.
    testing::ScopedTimeZone zone("Europe/Berlin");
    auto s = sampleSession();
    s.startedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 250));
    s.stoppedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 40));
    // The reader derives the offset from the written clock reading and the epoch value: 10:00
    // against 08:00 UTC is 120 minutes. The field has to hold the same number for the final
    // comparison to succeed.
    s.recordedUtcOffsetMinutes = 120;
    s.layoutId = QStringLiteral("gp");
    s.vehicleType = VehicleType::kart;
    s.syntheticGearProfile = SyntheticGearProfile({{1, 120.5}, {2, 80.25}}, {{1, 10}}, {{1, 2}});
    s.coastProfile = CoastProfile({{2, {{4, 300}}}});
    s.laps = {lap(0, 30000, SessionLapType::out), lap(1, 61000, SessionLapType::timed, true, QList<int>{2})};
    // One, although there are two laps, because the out lap is not counted.
    s.lapCount = 1;
    s.cameraName = QStringLiteral("Front");
    s.cameraRemoteId = QStringLiteral("cam-a");
    // The first entry repeats the single camera fields above. The reader puts that camera first,
    // so another order here would not come back equal.
    s.cameras = {SessionCameraRef{QStringLiteral("Front"), QStringLiteral("cam-a"), std::nullopt},
                 SessionCameraRef{QStringLiteral("Rear"), QStringLiteral("cam-b"), QStringLiteral("action")}};
    s.videoCaptureWindow.startCommandAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 1));
    s.videoCaptureWindow.cameraClockErrorMs = 12;
    s.videoCaptureWindow.otherCameras = {SessionCameraCapture{QStringLiteral("cam-b"), {}}};
    s.audioSlates = {SessionAudioSlate{QStringLiteral("start"), QDateTime::fromMSecsSinceEpoch(1714550000123, Qt::UTC)}};
    SessionTelemetryStreamSummary gps;
    gps.streamId = gps.deviceType = QStringLiteral("gps");
    gps.format = QStringLiteral("csv");
    gps.localPath = QStringLiteral("gps.csv");
    gps.captureClock = SessionCaptureClock::host;
    gps.gearSource = SessionGearSource::none;
    gps.gpsTimeCalibration = GpsTimeCalibration{GpsTimeCalibrationSource::phoneGnss, 12, 4, 9, 18, QStringLiteral("ios"), false};
    gps.uploadedAt = QDateTime(QDate(2024, 5, 2), QTime(8, 0), Qt::UTC);
    s.telemetryStreams = {gps};
    s.gpsMountYawDegrees = 1.5;
    s.gpsImuLongitudinalDistrusted = true;
    s.canBusName = QStringLiteral("can");
    s.gpsSampleRateResolved = true;
    s.dataQualityIssues = {QStringLiteral("gps_sparse")};
    s.firebaseSaveState = SessionFirebaseSaveState::saved;
    s.firebaseSavedAt = QDateTime(QDate(2024, 5, 2), QTime(9, 0), Qt::UTC);
    s.importSource = QStringLiteral("vbo");
    s.videoAlignmentId = QStringLiteral("align");

    const Json j = SessionRecordingCodec::encodeSession(s);
    // Local time is written without a suffix, as the clock showed it; the instant itself travels
    // in startedAtEpochMs.
    EXPECT_EQ(j["startedAt"], "2024-05-01T10:00:00.250");
    // Berlin is two hours ahead of UTC in May, so 10:00:00.250 becomes 08:00:00.250.
    EXPECT_EQ(j["startedAtEpochMs"], QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0, 250), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_EQ(j["vehicleType"], "kart");
    // The import source is enough to withhold the eligible lap, whatever else is true of it.
    EXPECT_TRUE(j["bestEligibleLapMs"].is_null());
    EXPECT_EQ(j["bestLapMs"], 61000);
    const auto back = SessionRecordingCodec::decodeSession(parseJson(j.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // QDateTime equality compares instants, so a start that came back as UTC could pass the
    // comparison above; the time spec needs its own check.
    EXPECT_EQ(back->startedAt.timeSpec(), Qt::LocalTime);
    // Encoding the decoded session must give the same document, so repeated saves do not drift.
    EXPECT_EQ(SessionRecordingCodec::encodeSession(*back), j);
}

// Tries each listed key twice, once removed and once holding an array. Neither is repaired with a
// default: the whole session is refused.
TEST(SessionRecordingCodec, RequiredKeysRejectTheSession)
{
    for (const char *key : {"id", "carId", "trackName", "weatherCondition", "startedAt", "phase", "telemetrySampleCount"}) {
        Json missing = minimalJson();
        missing.erase(key);
        EXPECT_FALSE(SessionRecordingCodec::decodeSession(missing)) << key;
        Json mistyped = minimalJson();
        mistyped[key] = Json::array();
        EXPECT_FALSE(SessionRecordingCodec::decodeSession(mistyped)) << key;
    }
    Json badDate = minimalJson();
    // The type is right but the text is no date, and for a required time that is also a reason to
    // refuse.
    badDate["stoppedAt"] = "yesterday";
    EXPECT_FALSE(SessionRecordingCodec::decodeSession(badDate));
    EXPECT_FALSE(SessionRecordingCodec::decodeSession(Json::array()));
}

// Starts from the minimal document to see the defaults, then sets one key per case to see how odd
// values are handled.
TEST(SessionRecordingCodec, DefaultsAndLenientValues)
{
    const auto s = decoded(minimalJson());
    EXPECT_EQ(s.carMaxRpm, 8000);
    EXPECT_EQ(s.forwardGearCount, 6);
    EXPECT_EQ(s.vehicleType, VehicleType::car);
    EXPECT_EQ(s.firebaseSaveState, SessionFirebaseSaveState::notSaved);
    EXPECT_EQ(s.carName, "");
    EXPECT_TRUE(s.videoCaptureWindow.isEmpty());
    // The Z in the document is what makes the stop time UTC.
    EXPECT_EQ(s.stoppedAt.timeSpec(), Qt::UTC);

    struct Case {
        const char *key;
        Json value;
        std::function<void(const SessionRecordingSummary &)> check;
    };
    // An optional number that is fractional or too large for an int falls back to its default,
    // while a gear count is clamped into 1 to 10, so 0 gives 1 and 14 gives 10. An unknown phase
    // reads as complete, although a phase of the wrong type rejects the session.
    const std::vector<Case> cases{
        {"carMaxRpm", 7500.5, [](const auto &s) { EXPECT_EQ(s.carMaxRpm, 8000); }},
        {"carMaxRpm", 4294975296LL, [](const auto &s) { EXPECT_EQ(s.carMaxRpm, 8000); }},
        {"laps", Json::parse(R"([{"number":4294967297,"startedAtMs":0,"endedAtMs":5,"durationMs":5},
            {"number":2,"startedAtMs":5,"endedAtMs":9,"durationMs":4}])"),
         [](const auto &s) {
             // 4294967297 is 2^32 + 1. Cut to 32 bits it would pass as lap 1; instead that lap is
             // dropped and its neighbour is kept.
             ASSERT_EQ(s.laps.size(), 1);
             EXPECT_EQ(s.laps[0].number, 2);
         }},
        {"forwardGearCount", 0, [](const auto &s) { EXPECT_EQ(s.forwardGearCount, 1); }},
        {"forwardGearCount", 14, [](const auto &s) { EXPECT_EQ(s.forwardGearCount, 10); }},
        {"layoutId", "", [](const auto &s) { EXPECT_FALSE(s.layoutId); }},
        {"phase", "paused", [](const auto &s) { EXPECT_EQ(s.phase, SessionRecordingPhase::complete); }},
        {"phase", "failed", [](const auto &s) { EXPECT_EQ(s.phase, SessionRecordingPhase::failed); }},
        {"firebaseSaveState", 3, [](const auto &s) { EXPECT_EQ(s.firebaseSaveState, SessionFirebaseSaveState::notSaved); }},
        {"vehicleType", "kart", [](const auto &s) { EXPECT_EQ(s.vehicleType, VehicleType::kart); }},
        {"laps", Json::parse(R"([{"number":1,"startedAtMs":0,"endedAtMs":5,"durationMs":5,"type":"x","isBest":1,
            "missedSectorIndexes":[1,"a",2]},{"number":2},7])"),
         [](const auto &s) {
             // The second entry has no times and the third is not an object, so both are dropped
             // without failing the session.
             ASSERT_EQ(s.laps.size(), 1);
             // Within a kept lap, bad optional values are replaced one by one: the unknown type
             // becomes timed, the number 1 is not accepted as true, and the text among the sector
             // indexes is skipped.
             EXPECT_EQ(s.laps[0].type, SessionLapType::timed);
             EXPECT_FALSE(s.laps[0].isBest);
             EXPECT_EQ(s.laps[0].missedSectorIndexes, (QList<int>{1, 2}));
         }},
        {"telemetryStreams", Json::parse(R"([{"streamId":"gps","deviceType":"gps","format":"csv","schemaVersion":1,
            "localPath":"","gearSource":"gps","captureClock":"device","gpsTimeCalibration":{"source":"x"}},
            {"streamId":"obd","deviceType":"obd","format":"csv","schemaVersion":"4"}])"),
         [](const auto &s) {
             // The obd stream is lost because its schema version is a string. The gps stream
             // stays, with its empty path and unknown gear source read as unset.
             ASSERT_EQ(s.telemetryStreams.size(), 1);
             EXPECT_FALSE(s.telemetryStreams[0].localPath);
             EXPECT_FALSE(s.telemetryStreams[0].gearSource);
             EXPECT_EQ(s.telemetryStreams[0].captureClock, SessionCaptureClock::device);
             // An unknown calibration source discards the calibration, not the stream that carries
             // it.
             EXPECT_FALSE(s.telemetryStreams[0].gpsTimeCalibration);
         }},
        {"videoCaptureWindow", Json::parse(R"({"cameraClockErrorMs":12.6,"startCommandAt":"bad",
            "otherCameras":[{"remoteId":""},{"remoteId":"b","cameraClockErrorMs":-3}]})"),
         [](const auto &s) {
             // Clock errors are rounded, so 12.6 becomes 13.
             EXPECT_EQ(s.videoCaptureWindow.cameraClockErrorMs, 13);
             // An unreadable stamp here is merely unset, in contrast to the required start and
             // stop times.
             EXPECT_FALSE(s.videoCaptureWindow.startCommandAt);
             // A further camera with an empty remoteId is left out.
             ASSERT_EQ(s.videoCaptureWindow.otherCameras.size(), 1);
             EXPECT_EQ(s.videoCaptureWindow.otherCameras[0].window.cameraClockErrorMs, -3);
         }},
        {"audioSlates", Json::parse(R"([{"kind":"a","emittedAtEpochMs":1000},{"kind":"","emittedAtEpochMs":1},5])"),
         [](const auto &s) {
             // The entry with an empty kind and the bare number are dropped.
             ASSERT_EQ(s.audioSlates.size(), 1);
             EXPECT_EQ(s.audioSlates[0].emittedAt.timeSpec(), Qt::UTC);
         }},
        {"dataQualityIssues", Json::parse(R"(["gps_sparse","",3])"),
         [](const auto &s) { EXPECT_EQ(s.dataQualityIssues, QStringList{"gps_sparse"}); }},
    };
    for (const auto &c : cases) {
        // Keys repeat in the table and the checks run inside lambdas, so the trace is what ties a
        // failure to its case. An ASSERT there leaves just the lambda, and the remaining cases
        // still run.
        SCOPED_TRACE(c.key);
        Json j = minimalJson();
        j[c.key] = c.value;
        c.check(decoded(j));
    }
}

// There is no key for the offset. It is the difference between the clock reading in startedAt and
// the instant in startedAtEpochMs, so no fixed time zone is needed here.
TEST(SessionRecordingCodec, RecordedOffsetTravelsAsTheEpochDifference)
{
    Json j = minimalJson();
    j["startedAtEpochMs"] = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(decoded(j).recordedUtcOffsetMinutes, 120);
    // With a Z the reading is already UTC, so it says nothing about the recorder's local clock and
    // no offset is taken.
    j["startedAt"] = "2024-05-01T10:00:00.000Z";
    EXPECT_FALSE(decoded(j).recordedUtcOffsetMinutes);
    j["startedAt"] = "2024-05-01T10:00:00.000";
    j["startedAtEpochMs"] = QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0, 1), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_FALSE(decoded(j).recordedUtcOffsetMinutes); // not whole minutes
    // From 08:00 on 30 April to 10:00 on 1 May is 26 hours, more than any real zone offset, so the
    // value is ignored.
    j["startedAtEpochMs"] = QDateTime(QDate(2024, 4, 30), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_FALSE(decoded(j).recordedUtcOffsetMinutes); // beyond 14 hours
}

TEST(SessionRecordingCodec, ReadingsInALocalClockGapSurvive)
{
    // 02:30 on 31 March 2024 does not exist in Berlin, but the phone recorded it elsewhere.
    testing::ScopedTimeZone zone("Europe/Berlin");
    auto s = testing::sampleSession();
    // Berlin clocks jump from 02:00 to 03:00 that night. Converting this reading through the local
    // zone would shift it, so the written form has to keep the digits as they are.
    s.startedAt = QDateTime(QDate(2024, 3, 31), QTime(2, 30));
    s.recordedUtcOffsetMinutes = 180;
    const Json j = SessionRecordingCodec::encodeSession(s);
    EXPECT_EQ(j["startedAt"], "2024-03-31T02:30:00.000");
    // The epoch value follows from the recorded offset and not from Berlin's: 02:30 minus 180
    // minutes is 23:30 on the day before.
    EXPECT_EQ(j["startedAtEpochMs"], QDateTime(QDate(2024, 3, 30), QTime(23, 30), Qt::UTC).toMSecsSinceEpoch());
    const auto back = SessionRecordingCodec::decodeSession(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->startedAt.time(), QTime(2, 30));
    EXPECT_EQ(back->recordedUtcOffsetMinutes, 180);
    // Reading and offset together must still give the same instant, which the local zone alone
    // could not supply.
    EXPECT_EQ(back->startedAtUtc(), s.startedAtUtc());
}

TEST(SessionRecordingCodec, CamerasMergeWithTheLegacyFields)
{
    auto s = sampleSession();
    s.cameraName = QStringLiteral("Front");
    s.cameraRemoteId = QStringLiteral("cam-a");
    s.cameras = {SessionCameraRef{QStringLiteral("Front"), QStringLiteral("cam-a"), std::nullopt}};
    const Json j = SessionRecordingCodec::encodeSession(s);
    // One camera that matches the single camera fields is not listed again, and the reader
    // rebuilds the list from those fields.
    EXPECT_FALSE(j.contains("cameras"));
    EXPECT_EQ(decoded(j).cameras, s.cameras);

    auto listedOnly = sampleSession();
    listedOnly.cameras = s.cameras;
    // Without the single camera fields, a list of just one camera does not survive the trip.
    EXPECT_TRUE(decoded(SessionRecordingCodec::encodeSession(listedOnly)).cameras.isEmpty());

    const Json listed = Json::parse(R"([{"name":"Rear","remoteId":"cam-b"},{"name":"Front","remoteId":"cam-a"},
        {"name":3,"remoteId":"cam-c"}])");
    // The legacy camera comes first even though the list has it second, and its matching remoteId
    // keeps it from appearing twice. The entry with a number as its name is dropped, which leaves
    // two.
    const auto merged = SessionRecordingCodec::decodeCameras(listed, std::nullopt, QStringLiteral("Front"),
                                                             QStringLiteral("cam-a"));
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].remoteId, "cam-a");
    EXPECT_EQ(merged[1].remoteId, "cam-b");
}

TEST(SessionRecordingCodec, LegacyPathsAreWrittenAsDescriptors)
{
    auto s = sampleSession();
    s.gpsDataPath = QStringLiteral("gps.csv");
    const Json j = SessionRecordingCodec::encodeSession(s);
    // The sample has no stream descriptors, so this one is built from gpsDataPath during encoding.
    ASSERT_EQ(j["telemetryStreams"].size(), 1u);
    EXPECT_EQ(j["telemetryStreams"][0]["streamId"], "gps");
    // A full descriptor has 17 keys; the two conditional ones are missing here.
    EXPECT_EQ(codecKeysOf(j["telemetryStreams"][0]).size(), 17u - 2u); // no capture clock, no calibration
}

TEST(SessionRecordingCodec, ReadsADocumentOfAnOlderRecorder)
{
    // Single camera fields, file paths in place of stream descriptors, no epoch start, no
    // save state, a coast profile without schema version, a gear profile of another schema.
    const Json old = Json::parse(R"({"id":"old-1","carId":"c","carName":"Hatch","trackId":"t","trackName":"Ring",
        "weatherCondition":"wet","startedAt":"2021-06-01T09:15:00.000","stoppedAt":"2021-06-01T09:45:00.000",
        "phase":"complete","telemetrySampleCount":900,"cameraName":"GoPro","cameraRemoteId":"cam-1",
        "obdDataPath":"sessions/old-1/obd.csv","obdNominalSampleRateHz":10,
        "gpsDataPath":"sessions/old-1/gps.csv","gpsFileSizeBytes":2048,
        "syntheticGearProfile":{"schemaVersion":1,"rpmPerKphByGear":{"1":120.0}},
        "coastProfile":{"decelBucketCounts":[{"b":2,"n":[1,2]}]},
        "laps":[{"number":1,"startedAtMs":0,"endedAtMs":61000,"durationMs":61000,"isBest":true}]})");
    const auto s = decoded(old);
    // Without an epoch value there is nothing to compare the clock reading with, so the offset
    // stays unknown.
    EXPECT_FALSE(s.recordedUtcOffsetMinutes);
    EXPECT_EQ(s.startedAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(s.firebaseSaveState, SessionFirebaseSaveState::notSaved);
    EXPECT_EQ(s.cameras, (QList<SessionCameraRef>{SessionCameraRef{QStringLiteral("GoPro"), QStringLiteral("cam-1"), {}}}));
    // Decoding leaves the stream list as it was stored. The descriptors come from
    // normalizedTelemetryStreams(), which builds them from the old paths with obd before gps.
    EXPECT_TRUE(s.telemetryStreams.isEmpty());
    const auto streams = s.normalizedTelemetryStreams();
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams[0].localPath, "sessions/old-1/obd.csv");
    EXPECT_EQ(streams[0].nominalSampleRateHz, 10);
    EXPECT_EQ(streams[1].localPath, "sessions/old-1/gps.csv");
    EXPECT_EQ(streams[1].fileSizeBytes, 2048);
    // A gear profile of another schema is discarded and does not fail the session.
    EXPECT_TRUE(s.syntheticGearProfile.isEmpty());
    // The old form lists counts per bin, so bin 2 holds 1 + 2 samples. Reading a session accepts a
    // coast profile without a version.
    EXPECT_EQ(s.coastProfile.sampleCountForBin(2), 3);
    ASSERT_EQ(s.laps.size(), 1);
    EXPECT_EQ(s.laps[0].type, SessionLapType::timed);
    EXPECT_FALSE(s.laps[0].missedSectorIndexes);
    EXPECT_EQ(s.bestLapMs(), 61000);

    // Written again, the paths travel as descriptors as well.
    const Json again = SessionRecordingCodec::encodeSession(s);
    ASSERT_EQ(again["telemetryStreams"].size(), 2u);
    EXPECT_EQ(again["telemetryStreams"][1]["localPath"], "sessions/old-1/gps.csv");
    // The old path key is kept next to the new descriptor, so both ways of finding the file agree.
    EXPECT_EQ(again["gpsDataPath"], "sessions/old-1/gps.csv");
    EXPECT_FALSE(again.contains("cameras"));
    EXPECT_EQ(decoded(again).cameras, s.cameras);
}

TEST(SessionRecordingCodec, LooseIntegerReader)
{
    EXPECT_EQ(jsonIntRounded(Json("42")), 42);
    // Halves round away from zero in both directions: 41.5 gives 42 and -41.5 gives -42.
    EXPECT_EQ(jsonIntRounded(Json(41.5)), 42);
    EXPECT_EQ(jsonIntRounded(Json(-41.5)), -42);
    // The whole string has to be a number; a numeric start is not enough. A boolean is not taken
    // as 0 or 1 either.
    EXPECT_FALSE(jsonIntRounded(Json("4x")));
    EXPECT_FALSE(jsonIntRounded(Json(true)));
}

TEST(CarProfileJson, GearAndCoastProfilesRoundTripAndRejectBadForms)
{
    const SyntheticGearProfile gears({{2, 80.0}, {1, 120.0}}, {{1, 5}}, {});
    const Json gj = gears.toJson();
    // Gear 2 stays ahead of gear 1, so the ratios are written in the order they were given and not
    // sorted.
    EXPECT_EQ(gj.dump(), R"({"schemaVersion":2,"rpmPerKphByGear":{"2":80.0,"1":120.0},"sampleCountsByGear":{"1":5},)"
                         R"("sessionCountsByGear":{}})");
    EXPECT_EQ(SyntheticGearProfile::fromJson(gj, 6), gears);
    // The second argument limits the gears that are read: with 1, the ratio of gear 2 is dropped.
    EXPECT_EQ(SyntheticGearProfile::fromJson(gj, 1).learnedGearCount(), 1);
    EXPECT_TRUE(SyntheticGearProfile::fromJson(Json::parse(R"({"schemaVersion":1})"), 6).isEmpty());
    EXPECT_TRUE(SyntheticGearProfile::fromJson(Json::array(), 6).isEmpty());
    EXPECT_TRUE(gears.isCompleteFor(2));
    // Completeness needs a learned ratio for each gear up to the count, and gear 3 has none.
    EXPECT_FALSE(gears.isCompleteFor(3));

    const Json legacy = Json::parse(R"({"decelBucketCounts":[{"b":2,"n":[1,2]},{"b":2,"n":[3,2.5]},{"b":8,"n":[1]}]})");
    EXPECT_TRUE(CoastProfile::fromJson(legacy).isEmpty()); // no schema version without acceptLegacy
    const auto coast = CoastProfile::fromJson(legacy, true);
    // The two entries for bin 2 are added together, and 2.5 is rounded to 3, which makes 9 in all.
    EXPECT_EQ(coast.sampleCountForBin(2), 1 + 2 + 3 + 3);
    // What toJson() writes is read back without the legacy flag, so an old profile needs it just
    // once.
    EXPECT_EQ(CoastProfile::fromJson(coast.toJson()), coast);
    EXPECT_TRUE(CoastProfile::fromJson(Json::parse(R"({"schemaVersion":1,"decelBucketCountsBySpeedBin":{"1":{"0":5}}})"))
                    .isEmpty());
    // The flag also admits version 1. Bucket 18 is not accepted, so its 4 samples are left out and
    // 5 remain.
    EXPECT_EQ(CoastProfile::fromJson(Json::parse(R"({"schemaVersion":1,"decelBucketCountsBySpeedBin":{"1":{"0":5,"18":4}}})"), true)
                  .sampleCountForBin(1),
              5);
}

} // namespace
} // namespace quintrel
