/*
 * Converts session summaries to JSON and back. encodeSession() and decodeSession() handle the top
 * level and pass laps, streams, cameras, capture windows and audio slates to their own pairs of
 * functions, with dates going through encodeDate() and decodeDate(). Decoding is lenient: a
 * session, lap or stream is refused only when a required field is missing or unreadable, bad list
 * entries are dropped one by one, and other fields fall back to unset or a default. A new field
 * needs a line in both directions, or it is lost on the next round trip.
 */
#include "quintrel_core/features/session/data/session_recording_codec.h"

#include "quintrel_core/platform/number_text.h"

#include <QtCore/QTimeZone>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// Writes an explicit null for a missing value, so the key is still present. Fields that are set
// under an "if" in the encoders are left out instead; the decoders accept both forms.
Json optionalText(const std::optional<QString> &text) { return text ? Json(*text) : Json(nullptr); }

template <typename T>
Json optionalValue(const std::optional<T> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// An empty string counts as missing, so a field written as "" comes back unset.
std::optional<QString> nonEmptyTextField(const Json &object, std::string_view key)
{
    auto text = jsonString(object, key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// Finite numbers rounded to the nearest integer.
std::optional<qint64> roundedNumber(const Json *value)
{
    if (!value)
        return std::nullopt;
    // Whole numbers are taken directly, because a detour through double would lose digits above
    // 2^53.
    if (const auto exact = jsonInt(*value))
        return exact;
    const auto real = jsonReal(*value);
    // The limit lies just below the largest qint64, about 9.22e18, so the rounded result fits.
    if (!real || std::fabs(*real) > 9.2e18)
        return std::nullopt;
    return roundHalfAwayFromZero(*real);
}

// Makes an absent key look like an explicit null, so that decoders taking a Json need one case for
// both. The null is static and the reference to it stays valid; otherwise the reference points
// into the object and lives as long as that does.
const Json &fieldOrNull(const Json &object, std::string_view key)
{
    static const Json null;
    const Json *f = jsonField(object, key);
    return f ? *f : null;
}

// Recovers the UTC offset at the place of recording from a wall-clock start and the true instant
// stored beside it. A start that was read with a zone is not in local time and gives no offset.
std::optional<int> recordedUtcOffsetMinutes(const QDateTime &startedAt, const Json &epochMsValue)
{
    const auto epochMs = jsonInt(epochMsValue);
    if (startedAt.timeSpec() != Qt::LocalTime || !epochMs)
        return std::nullopt;
    // Reads the wall-clock fields as if they were UTC, so that the distance to the real instant is
    // the offset. A start at 14:00 whose instant is 12:00 UTC differs by 7,200,000 ms, which gives
    // 120 minutes.
    const qint64 asUtc = QDateTime(startedAt.date(), startedAt.time(), Qt::UTC).toMSecsSinceEpoch();
    const qint64 difference = asUtc - *epochMs;
    const qint64 candidate = roundHalfAwayFromZero(static_cast<double>(difference) / 60000.0);
    // The difference must be a whole number of minutes within 14 hours either way. 7,200,500 ms
    // also rounds to 120 minutes but is refused, since the two stamps then do not describe the
    // same moment.
    if (difference != candidate * 60000 || candidate < -840 || candidate > 840)
        return std::nullopt;
    return static_cast<int>(candidate);
}

int decodeForwardGearCount(const Json &object)
{
    const auto count = jsonInt(object, "forwardGearCount");
    if (!count)
        return 6;
    // Clamped as a 64-bit value before the cast, so a huge number becomes 10 instead of wrapping
    // round. 0 becomes 1, and a missing count gives 6 above.
    return static_cast<int>(std::clamp<qint64>(*count, 1, 10));
}

// Adds the stamps to the object passed in, so that the caller can put other keys there first, as
// is done with the remoteId of the other cameras.
Json encodeWindowStamps(const VideoCaptureWindow &w, Json j)
{
    j["startCommandAt"] = SessionRecordingCodec::encodeDate(w.startCommandAt);
    j["startAcknowledgedAt"] = SessionRecordingCodec::encodeDate(w.startAcknowledgedAt);
    j["stopCommandAt"] = SessionRecordingCodec::encodeDate(w.stopCommandAt);
    j["stopAcknowledgedAt"] = SessionRecordingCodec::encodeDate(w.stopAcknowledgedAt);
    if (w.cameraClockErrorMs)
        j["cameraClockErrorMs"] = *w.cameraClockErrorMs;
    return j;
}

// Reads the stamps of one camera and leaves otherCameras alone. It serves the main window and each
// entry of that list, so the nesting stops at one level.
VideoCaptureWindow decodeWindowStamps(const Json &object)
{
    VideoCaptureWindow w;
    w.startCommandAt = SessionRecordingCodec::decodeDate(fieldOrNull(object, "startCommandAt"));
    w.startAcknowledgedAt = SessionRecordingCodec::decodeDate(fieldOrNull(object, "startAcknowledgedAt"));
    w.stopCommandAt = SessionRecordingCodec::decodeDate(fieldOrNull(object, "stopCommandAt"));
    w.stopAcknowledgedAt = SessionRecordingCodec::decodeDate(fieldOrNull(object, "stopAcknowledgedAt"));
    w.cameraClockErrorMs = roundedNumber(jsonField(object, "cameraClockErrorMs"));
    return w;
}

} // namespace

// Accepts numbers written as text as well. Text must be a whole integer: "12" is read and "12.5"
// is not, whereas the JSON number 12.5 is rounded.
std::optional<qint64> jsonIntRounded(const Json &value)
{
    if (value.is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(value.get<std::string>()).toLongLong(&ok);
        return ok ? std::optional<qint64>(v) : std::nullopt;
    }
    return roundedNumber(&value);
}

// The form of the text carries the kind of time. A local time is written as its wall-clock fields
// without a zone, and other times are converted to UTC and end in "Z": 14:00 at two hours ahead of
// UTC is written as 12:00 with "Z". decodeDate() relies on this difference.
Json SessionRecordingCodec::encodeDate(const std::optional<QDateTime> &date)
{
    if (!date)
        return nullptr;
    if (date->timeSpec() == Qt::LocalTime) {
        // From the fields: a reading this computer's zone skips (a DST gap) is still a reading.
        if (!date->date().isValid() || !date->time().isValid())
            return nullptr;
        return (date->date().toString(Qt::ISODate) + QLatin1Char('T')
                + date->time().toString(QStringLiteral("HH:mm:ss.zzz")))
            .toStdString();
    }
    // This test must stay below the local branch, as isValid() is false for a local reading inside
    // a DST gap.
    if (!date->isValid())
        return nullptr;
    return date->toUTC().toString(Qt::ISODateWithMs).toStdString();
}

std::optional<QDateTime> SessionRecordingCodec::decodeDate(const Json &value)
{
    const auto text = jsonString(value);
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    // Text without a zone stays a wall-clock reading. Text with "Z" or an offset is turned into
    // UTC, so the offset itself is not kept.
    if (parsed.isValid())
        return parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toUTC();
    // A wall-clock reading inside a DST gap of this computer's zone keeps its fields.
    const QDateTime fields = QDateTime::fromString(trimmed + QLatin1Char('Z'), Qt::ISODateWithMs);
    if (!fields.isValid())
        return std::nullopt;
    // UTC has no gaps, so parsing with "Z" added checks the fields alone. They are then put back
    // into a local time, without converting them.
    return QDateTime(fields.date(), fields.time());
}

Json SessionRecordingCodec::encodeLap(const SessionLapSummary &lap)
{
    Json j = Json::object();
    j["number"] = lap.number;
    j["startedAtMs"] = lap.startedAtMs;
    j["endedAtMs"] = lap.endedAtMs;
    j["durationMs"] = lap.durationMs;
    j["type"] = enumName(lap.type);
    j["isBest"] = lap.isBest;
    // Null and an empty array mean different things here: no list was recorded, or a list without
    // entries. decodeLap() keeps them apart, because it sets the field only when it finds an
    // array.
    if (lap.missedSectorIndexes) {
        Json list = Json::array();
        for (int i : *lap.missedSectorIndexes)
            list.push_back(i);
        j["missedSectorIndexes"] = std::move(list);
    } else {
        j["missedSectorIndexes"] = nullptr;
    }
    return j;
}

// The number and the three times are required, and without one of them the lap is refused. A
// missing or unknown type is read as timed, and a missing best flag as false.
std::optional<SessionLapSummary> SessionRecordingCodec::decodeLap(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto number = jsonInt32(value, "number");
    const auto started = jsonInt(value, "startedAtMs");
    const auto ended = jsonInt(value, "endedAtMs");
    const auto duration = jsonInt(value, "durationMs");
    if (!number || !started || !ended || !duration)
        return std::nullopt;
    SessionLapSummary lap;
    lap.number = *number;
    lap.startedAtMs = *started;
    lap.endedAtMs = *ended;
    lap.durationMs = *duration;
    const auto type = jsonString(value, "type");
    lap.type = (type ? sessionLapTypeFromName(*type) : std::nullopt).value_or(SessionLapType::timed);
    lap.isBest = jsonBool(value, "isBest").value_or(false);
    if (const Json *missed = jsonField(value, "missedSectorIndexes"); missed && missed->is_array()) {
        QList<int> indexes;
        for (const Json &e : *missed) {
            // Entries that are not integers are left out, and the rest of the list is kept.
            if (const auto i = jsonInt(e))
                indexes.append(static_cast<int>(*i));
        }
        lap.missedSectorIndexes = indexes;
    }
    return lap;
}

// The capture clock and the GPS calibration are left out when unset, while the other optional
// fields are written as null.
Json SessionRecordingCodec::encodeStream(const SessionTelemetryStreamSummary &s)
{
    Json j = Json::object();
    j["streamId"] = s.streamId;
    j["deviceType"] = s.deviceType;
    j["format"] = s.format;
    j["schemaVersion"] = s.schemaVersion;
    j["localPath"] = optionalText(s.localPath);
    j["storagePath"] = optionalText(s.storagePath);
    j["contentType"] = optionalText(s.contentType);
    j["encoding"] = optionalText(s.encoding);
    j["sampleCount"] = optionalValue(s.sampleCount);
    j["fileSizeBytes"] = optionalValue(s.fileSizeBytes);
    j["storageSizeBytes"] = optionalValue(s.storageSizeBytes);
    j["nominalSampleRateHz"] = optionalValue(s.nominalSampleRateHz);
    j["gearSource"] = s.gearSource ? Json(storageValue(*s.gearSource)) : Json(nullptr);
    if (s.captureClock)
        j["captureClock"] = storageValue(*s.captureClock);
    if (s.gpsTimeCalibration)
        j["gpsTimeCalibration"] = s.gpsTimeCalibration->toJson();
    j["checksumSha256"] = optionalText(s.checksumSha256);
    j["uploadedAt"] = encodeDate(s.uploadedAt);
    return j;
}

// The id, device type, format and schema version are required. decodeSession() drops a stream
// refused here and still accepts the session.
std::optional<SessionTelemetryStreamSummary> SessionRecordingCodec::decodeStream(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto streamId = jsonString(value, "streamId");
    const auto deviceType = jsonString(value, "deviceType");
    const auto format = jsonString(value, "format");
    const auto schema = jsonInt(value, "schemaVersion");
    if (!streamId || !deviceType || !format || !schema)
        return std::nullopt;
    SessionTelemetryStreamSummary s;
    s.streamId = *streamId;
    s.deviceType = *deviceType;
    s.format = *format;
    s.schemaVersion = static_cast<int>(*schema);
    s.localPath = nonEmptyTextField(value, "localPath");
    s.storagePath = nonEmptyTextField(value, "storagePath");
    s.contentType = nonEmptyTextField(value, "contentType");
    s.encoding = nonEmptyTextField(value, "encoding");
    s.sampleCount = jsonInt(value, "sampleCount");
    s.fileSizeBytes = jsonInt(value, "fileSizeBytes");
    s.storageSizeBytes = jsonInt(value, "storageSizeBytes");
    s.nominalSampleRateHz = jsonInt(value, "nominalSampleRateHz");
    // These three parsers receive the raw JSON value, which is null when the key is absent.
    s.gearSource = sessionGearSourceFromStorageValue(fieldOrNull(value, "gearSource"));
    s.captureClock = sessionCaptureClockFromStorageValue(fieldOrNull(value, "captureClock"));
    s.gpsTimeCalibration = GpsTimeCalibration::fromJson(fieldOrNull(value, "gpsTimeCalibration"));
    s.checksumSha256 = nonEmptyTextField(value, "checksumSha256");
    s.uploadedAt = decodeDate(fieldOrNull(value, "uploadedAt"));
    return s;
}

// The order is kept and matters on reading: decodeCameras() compares the first entry with the
// camera from the single-camera fields.
Json SessionRecordingCodec::encodeCameras(const QList<SessionCameraRef> &cameras)
{
    Json list = Json::array();
    for (const auto &c : cameras) {
        Json j = Json::object();
        j["name"] = c.name;
        j["remoteId"] = c.remoteId;
        if (c.deviceType)
            j["deviceType"] = *c.deviceType;
        list.push_back(std::move(j));
    }
    return list;
}

// Combines the camera list with the older single-camera fields into one list, in which the camera
// from those fields comes first. With neither source the result is empty.
QList<SessionCameraRef> SessionRecordingCodec::decodeCameras(const Json &value,
                                                             const std::optional<QString> &legacyDeviceType,
                                                             const std::optional<QString> &legacyName,
                                                             const std::optional<QString> &legacyRemoteId)
{
    std::optional<SessionCameraRef> legacy;
    // The remote id decides whether there is a single camera at all. A name or type without it is
    // ignored, and a missing name becomes an empty string.
    if (legacyRemoteId)
        legacy = SessionCameraRef{legacyName.value_or(QString()), *legacyRemoteId, legacyDeviceType};
    QList<SessionCameraRef> listed;
    if (value.is_array()) {
        for (const Json &e : value) {
            if (!e.is_object())
                continue;
            const auto name = jsonString(e, "name");
            const auto remoteId = nonEmptyTextField(e, "remoteId");
            // A listed camera needs a name, which may be empty, and a remote id, which may not.
            if (!name || !remoteId)
                continue;
            listed.append(SessionCameraRef{*name, *remoteId, nonEmptyTextField(e, "deviceType")});
        }
    }
    if (!listed.isEmpty()) {
        // The list is used as it stands when it agrees with the single-camera fields on the first
        // camera, or when those name none.
        if (!legacy || listed.first().remoteId == legacy->remoteId)
            return listed;
        // With A in the single fields and B, A, C in the list, the result is A, B, C. A's own list
        // entry is dropped so that it does not appear twice, and its name and type come from the
        // single fields.
        QList<SessionCameraRef> merged{*legacy};
        for (const auto &c : listed) {
            if (c.remoteId != legacy->remoteId)
                merged.append(c);
        }
        return merged;
    }
    if (legacy)
        return {*legacy};
    return {};
}

// Each other camera becomes a flat object, with its remoteId next to the same stamp keys the main
// window uses. The list is left out when there are none.
Json SessionRecordingCodec::encodeVideoCaptureWindow(const VideoCaptureWindow &window)
{
    Json j = encodeWindowStamps(window, Json::object());
    if (!window.otherCameras.isEmpty()) {
        Json others = Json::array();
        for (const auto &other : window.otherCameras) {
            Json o = Json::object();
            o["remoteId"] = other.remoteId;
            others.push_back(encodeWindowStamps(other.window, std::move(o)));
        }
        j["otherCameras"] = std::move(others);
    }
    return j;
}

VideoCaptureWindow SessionRecordingCodec::decodeVideoCaptureWindow(const Json &value)
{
    if (!value.is_object())
        return VideoCaptureWindow::empty();
    VideoCaptureWindow w = decodeWindowStamps(value);
    if (const Json *others = jsonField(value, "otherCameras"); others && others->is_array()) {
        for (const Json &e : *others) {
            if (!e.is_object())
                continue;
            const auto remoteId = nonEmptyTextField(e, "remoteId");
            // Without a remote id the stamps could not be assigned to a camera, so the entry is
            // skipped.
            if (!remoteId)
                continue;
            w.otherCameras.append(SessionCameraCapture{*remoteId, decodeWindowStamps(e)});
        }
    }
    return w;
}

Json SessionRecordingCodec::encodeAudioSlates(const QList<SessionAudioSlate> &slates)
{
    Json list = Json::array();
    for (const auto &s : slates) {
        Json j = Json::object();
        j["kind"] = s.kind;
        // Written as epoch milliseconds, not as date text, so the instant does not depend on a
        // zone. decodeAudioSlates() returns it in UTC, whatever the time was expressed in before.
        j["emittedAtEpochMs"] = s.emittedAt.toMSecsSinceEpoch();
        list.push_back(std::move(j));
    }
    return list;
}

QList<SessionAudioSlate> SessionRecordingCodec::decodeAudioSlates(const Json &value)
{
    QList<SessionAudioSlate> slates;
    if (!value.is_array())
        return slates;
    for (const Json &e : value) {
        if (!e.is_object())
            continue;
        const auto kind = nonEmptyTextField(e, "kind");
        const auto ms = jsonInt(e, "emittedAtEpochMs");
        // Both fields are needed; a slate without a kind or with an unreadable time is skipped.
        if (!kind || !ms)
            continue;
        slates.append(SessionAudioSlate{*kind, QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC)});
    }
    return slates;
}

Json SessionRecordingCodec::encodeSession(const SessionRecordingSummary &s)
{
    Json j = Json::object();
    j["id"] = s.id;
    j["carId"] = s.carId;
    j["carName"] = s.carName;
    j["trackId"] = s.trackId;
    j["trackName"] = s.trackName;
    j["layoutId"] = optionalText(s.layoutId);
    j["layoutName"] = optionalText(s.layoutName);
    // These two lap times are computed from the summary when it is written. decodeSession() does
    // not read them back, so editing them in the JSON has no effect on a decoded session.
    j["bestLapMs"] = optionalValue(s.bestLapMs());
    j["bestEligibleLapMs"] = optionalValue(s.leaderboardEligibleLapMs());
    j["weatherCondition"] = s.weatherCondition;
    j["carMaxRpm"] = s.carMaxRpm;
    j["forwardGearCount"] = s.forwardGearCount;
    if (const auto vehicle = storageValue(s.vehicleType))
        j["vehicleType"] = *vehicle;
    j["syntheticGearProfile"] = s.syntheticGearProfile.toJson();
    j["coastProfile"] = s.coastProfile.toJson();
    j["startedAt"] = encodeDate(s.startedAt);
    // A wall-clock startedAt does not fix the instant, so it is stored here as well. From the two
    // decodeSession() works out the UTC offset of the recording.
    const QDateTime startUtc = s.startedAtUtc();
    j["startedAtEpochMs"] = startUtc.isValid() ? Json(startUtc.toMSecsSinceEpoch()) : Json(nullptr);
    j["stoppedAt"] = encodeDate(s.stoppedAt);
    j["phase"] = enumName(s.phase);
    j["telemetrySampleCount"] = s.telemetrySampleCount;
    j["videoCaptureWindow"] = encodeVideoCaptureWindow(s.videoCaptureWindow);
    j["lapCount"] = optionalValue(s.lapCount);
    Json laps = Json::array();
    for (const auto &lap : s.laps)
        laps.push_back(encodeLap(lap));
    j["laps"] = std::move(laps);
    j["cameraName"] = optionalText(s.cameraName);
    j["cameraRemoteId"] = optionalText(s.cameraRemoteId);
    if (s.cameraDeviceType)
        j["cameraDeviceType"] = *s.cameraDeviceType;
    // A single camera is carried by the camera fields above alone, and decodeCameras() rebuilds a
    // list of one from them. That takes a remote id.
    if (s.cameras.size() >= 2)
        j["cameras"] = encodeCameras(s.cameras);
    j["gpsName"] = optionalText(s.gpsName);
    j["gpsRemoteId"] = optionalText(s.gpsRemoteId);
    j["gpsMountYawDegrees"] = optionalValue(s.gpsMountYawDegrees);
    j["gpsMountAxisSignFactor"] = optionalValue(s.gpsMountAxisSignFactor);
    j["gpsImuLongitudinalDistrusted"] = optionalValue(s.gpsImuLongitudinalDistrusted);
    j["obdName"] = optionalText(s.obdName);
    j["obdRemoteId"] = optionalText(s.obdRemoteId);
    if (s.canBusName)
        j["canBusName"] = *s.canBusName;
    if (s.canBusRemoteId)
        j["canBusRemoteId"] = *s.canBusRemoteId;
    j["heartRateName"] = optionalText(s.heartRateName);
    j["heartRateRemoteId"] = optionalText(s.heartRateRemoteId);
    j["obdDataPath"] = optionalText(s.obdDataPath);
    j["obdFileSizeBytes"] = optionalValue(s.obdFileSizeBytes);
    j["obdNominalSampleRateHz"] = optionalValue(s.obdNominalSampleRateHz);
    j["gpsDataPath"] = optionalText(s.gpsDataPath);
    j["gpsFileSizeBytes"] = optionalValue(s.gpsFileSizeBytes);
    j["gpsNominalSampleRateHz"] = optionalValue(s.gpsNominalSampleRateHz);
    // Written only when true; an absent key is read as false.
    if (s.gpsSampleRateResolved)
        j["gpsSampleRateResolved"] = true;
    j["gpsDeviceStatusDataPath"] = optionalText(s.gpsDeviceStatusDataPath);
    j["gpsDeviceStatusFileSizeBytes"] = optionalValue(s.gpsDeviceStatusFileSizeBytes);
    j["gpsDeviceStatusSampleCount"] = optionalValue(s.gpsDeviceStatusSampleCount);
    Json streams = Json::array();
    // The normalised streams are written, not the list held in telemetryStreams. After a round
    // trip that field therefore holds the normalised set.
    for (const auto &stream : s.normalizedTelemetryStreams())
        streams.push_back(encodeStream(stream));
    j["telemetryStreams"] = std::move(streams);
    j["videoTelemetryOffsetMs"] = s.videoTelemetryOffsetMs;
    if (s.videoAlignmentId)
        j["videoAlignmentId"] = *s.videoAlignmentId;
    if (s.videoAlignmentFootageId)
        j["videoAlignmentFootageId"] = *s.videoAlignmentFootageId;
    if (!s.audioSlates.isEmpty())
        j["audioSlates"] = encodeAudioSlates(s.audioSlates);
    Json issues = Json::array();
    for (const auto &issue : s.dataQualityIssues)
        issues.push_back(issue);
    j["dataQualityIssues"] = std::move(issues);
    j["firebaseSaveState"] = enumName(s.firebaseSaveState);
    j["firebaseSavedAt"] = encodeDate(s.firebaseSavedAt);
    j["errorMessage"] = optionalText(s.errorMessage);
    if (s.importSource)
        j["importSource"] = *s.importSource;
    if (s.importFingerprint)
        j["importFingerprint"] = *s.importFingerprint;
    return j;
}

// Ten fields are required, and without one of them the session is refused. The texts must be
// present but may be empty, and both dates must parse. What follows the check cannot refuse the
// session any more.
std::optional<SessionRecordingSummary> SessionRecordingCodec::decodeSession(const Json &o)
{
    if (!o.is_object())
        return std::nullopt;
    const auto id = jsonString(o, "id");
    const auto carId = jsonString(o, "carId");
    const auto carName = jsonString(o, "carName");
    const auto trackId = jsonString(o, "trackId");
    const auto trackName = jsonString(o, "trackName");
    const auto weather = jsonString(o, "weatherCondition");
    const auto startedAt = decodeDate(fieldOrNull(o, "startedAt"));
    const auto stoppedAt = decodeDate(fieldOrNull(o, "stoppedAt"));
    const auto phase = jsonString(o, "phase");
    const auto sampleCount = jsonInt(o, "telemetrySampleCount");
    if (!id || !carId || !carName || !trackId || !trackName || !weather || !startedAt || !stoppedAt || !phase
        || !sampleCount)
        return std::nullopt;

    SessionRecordingSummary s;
    s.id = *id;
    s.carId = *carId;
    s.carName = *carName;
    s.trackId = *trackId;
    s.trackName = *trackName;
    s.layoutId = nonEmptyTextField(o, "layoutId");
    s.layoutName = nonEmptyTextField(o, "layoutName");
    s.weatherCondition = *weather;
    // A missing or unusable limit is read as 8000.
    s.carMaxRpm = jsonInt32(o, "carMaxRpm").value_or(8000);
    // Must be set before the gear profile two lines below, which is decoded for this number of
    // gears.
    s.forwardGearCount = decodeForwardGearCount(o);
    s.vehicleType = vehicleTypeFromJson(fieldOrNull(o, "vehicleType"));
    s.syntheticGearProfile = SyntheticGearProfile::fromJson(fieldOrNull(o, "syntheticGearProfile"), s.forwardGearCount);
    s.coastProfile = CoastProfile::fromJson(fieldOrNull(o, "coastProfile"), true);
    s.startedAt = *startedAt;
    s.stoppedAt = *stoppedAt;
    // Stays unset when startedAt carried a zone or the stored instant does not fit it.
    s.recordedUtcOffsetMinutes = recordedUtcOffsetMinutes(*startedAt, fieldOrNull(o, "startedAtEpochMs"));
    // The phase has to be present as text, but a name this code does not know is read as complete
    // instead of losing the session.
    s.phase = sessionRecordingPhaseFromName(*phase).value_or(SessionRecordingPhase::complete);
    s.telemetrySampleCount = *sampleCount;
    s.videoCaptureWindow = decodeVideoCaptureWindow(fieldOrNull(o, "videoCaptureWindow"));
    s.lapCount = jsonInt(o, "lapCount");
    // lapCount comes from its own field and is not adjusted here, so it can differ from the number
    // of laps that were readable.
    if (const Json *laps = jsonField(o, "laps"); laps && laps->is_array()) {
        for (const Json &e : *laps) {
            if (auto lap = decodeLap(e))
                s.laps.append(*lap);
        }
    }
    s.cameraName = nonEmptyTextField(o, "cameraName");
    s.cameraRemoteId = nonEmptyTextField(o, "cameraRemoteId");
    s.cameraDeviceType = nonEmptyTextField(o, "cameraDeviceType");
    // Needs the three camera fields read just above, so it has to come after them.
    s.cameras = decodeCameras(fieldOrNull(o, "cameras"), s.cameraDeviceType, s.cameraName, s.cameraRemoteId);
    s.gpsName = nonEmptyTextField(o, "gpsName");
    s.gpsRemoteId = nonEmptyTextField(o, "gpsRemoteId");
    s.gpsMountYawDegrees = jsonReal(o, "gpsMountYawDegrees");
    s.gpsMountAxisSignFactor = jsonInt(o, "gpsMountAxisSignFactor");
    s.gpsImuLongitudinalDistrusted = jsonBool(o, "gpsImuLongitudinalDistrusted");
    s.obdName = nonEmptyTextField(o, "obdName");
    s.obdRemoteId = nonEmptyTextField(o, "obdRemoteId");
    s.canBusName = nonEmptyTextField(o, "canBusName");
    s.canBusRemoteId = nonEmptyTextField(o, "canBusRemoteId");
    s.heartRateName = nonEmptyTextField(o, "heartRateName");
    s.heartRateRemoteId = nonEmptyTextField(o, "heartRateRemoteId");
    s.obdDataPath = nonEmptyTextField(o, "obdDataPath");
    s.obdFileSizeBytes = jsonInt(o, "obdFileSizeBytes");
    s.obdNominalSampleRateHz = jsonInt(o, "obdNominalSampleRateHz");
    s.gpsDataPath = nonEmptyTextField(o, "gpsDataPath");
    s.gpsFileSizeBytes = jsonInt(o, "gpsFileSizeBytes");
    s.gpsNominalSampleRateHz = jsonInt(o, "gpsNominalSampleRateHz");
    s.gpsSampleRateResolved = jsonBool(o, "gpsSampleRateResolved").value_or(false);
    s.gpsDeviceStatusDataPath = nonEmptyTextField(o, "gpsDeviceStatusDataPath");
    s.gpsDeviceStatusFileSizeBytes = jsonInt(o, "gpsDeviceStatusFileSizeBytes");
    s.gpsDeviceStatusSampleCount = jsonInt(o, "gpsDeviceStatusSampleCount");
    if (const Json *streams = jsonField(o, "telemetryStreams"); streams && streams->is_array()) {
        for (const Json &e : *streams) {
            if (auto stream = decodeStream(e))
                s.telemetryStreams.append(*stream);
        }
    }
    s.videoTelemetryOffsetMs = jsonInt(o, "videoTelemetryOffsetMs").value_or(0);
    s.videoAlignmentId = nonEmptyTextField(o, "videoAlignmentId");
    s.videoAlignmentFootageId = nonEmptyTextField(o, "videoAlignmentFootageId");
    s.audioSlates = decodeAudioSlates(fieldOrNull(o, "audioSlates"));
    if (const Json *issues = jsonField(o, "dataQualityIssues"); issues && issues->is_array()) {
        for (const Json &e : *issues) {
            // Empty texts and entries that are not text are dropped.
            if (const auto text = jsonString(e); text && !text->isEmpty())
                s.dataQualityIssues.append(*text);
        }
    }
    const auto saveState = jsonString(o, "firebaseSaveState");
    // A missing state and an unknown name both end as notSaved: the inner choice covers the
    // missing text, and value_or covers both.
    s.firebaseSaveState =
        (saveState ? sessionFirebaseSaveStateFromName(*saveState) : std::nullopt).value_or(SessionFirebaseSaveState::notSaved);
    s.firebaseSavedAt = decodeDate(fieldOrNull(o, "firebaseSavedAt"));
    s.errorMessage = nonEmptyTextField(o, "errorMessage");
    s.importSource = nonEmptyTextField(o, "importSource");
    s.importFingerprint = nonEmptyTextField(o, "importFingerprint");
    return s;
}

} // namespace quintrel
