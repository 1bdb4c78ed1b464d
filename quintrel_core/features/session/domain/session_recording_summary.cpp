/*
 * Derives values from a session summary: changed copies, stream descriptors, UTC times, best laps
 * and cleaned-up text. Copies go through copyWith, which filters the changes of an account-hidden
 * session before copyWithAll applies them to a copy of the object. The questions about streams are
 * answered from normalizedTelemetryStreams, so sessions that carry just the older path fields get
 * the same answers as those with a descriptor list. Clock readings become UTC in instantOf, and
 * sessionClockReadingAt goes the other way. The summary's methods are const and share no state
 * beyond its fields.
 */
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QTimeZone>

#include <algorithm>

namespace quintrel {

namespace {

// For plain fields: an empty optional means "not given" and leaves the field alone, so a falsy
// value such as 0 or an empty string still overwrites it.
template <typename T>
void keepOr(T &field, const std::optional<T> &given)
{
    if (given)
        field = *given;
}

// Needed for fields that are optional themselves, where the overload above cannot deduce one T
// from both arguments. An empty argument keeps the old value, so this route can set such a field
// but never clear it.
template <typename T>
void keepOr(std::optional<T> &field, const std::optional<T> &given)
{
    if (given)
        field = given;
}

// Readings in UTC, or with a fixed offset or named zone, already denote an instant; only
// local-time ones depend on where the session was recorded.
bool isWallClockReading(const QDateTime &t) { return t.timeSpec() == Qt::LocalTime; }

} // namespace

// For a hidden session the filter starts from an empty Changes, so whatever is not copied across
// is dropped without an error: given both notes and carName, the copy gets the new notes and keeps
// the old car name. A member added to Changes has no effect on hidden sessions until it is listed
// here too.
SessionRecordingSummary SessionRecordingSummary::copyWith(const Changes &changes) const
{
    if (!accountHidden)
        return copyWithAll(changes);
    // A hidden copy takes only the changes of sync and storage bookkeeping; the rest of the
    // session stays as its owner left it.
    Changes allowed;
    allowed.clearFirebaseSavedAt = changes.clearFirebaseSavedAt;
    allowed.cloudTelemetryPendingDownload = changes.cloudTelemetryPendingDownload;
    allowed.firebaseSaveState = changes.firebaseSaveState;
    allowed.firebaseSavedAt = changes.firebaseSavedAt;
    allowed.gpsDataPath = changes.gpsDataPath;
    allowed.gpsDeviceStatusDataPath = changes.gpsDeviceStatusDataPath;
    allowed.gpsSampleRateResolved = changes.gpsSampleRateResolved;
    allowed.localKey = changes.localKey;
    allowed.notes = changes.notes;
    allowed.notesPendingPublish = changes.notesPendingPublish;
    allowed.obdDataPath = changes.obdDataPath;
    allowed.telemetryStreams = changes.telemetryStreams;
    allowed.videoAlignmentFootageId = changes.videoAlignmentFootageId;
    allowed.videoAlignmentId = changes.videoAlignmentId;
    allowed.videoAlignmentPendingPublish = changes.videoAlignmentPendingPublish;
    allowed.videoTelemetryOffsetMs = changes.videoTelemetryOffsetMs;
    return copyWithAll(allowed);
}

SessionRecordingSummary SessionRecordingSummary::copyWithAll(const Changes &c) const
{
    // Starting from a full copy carries over the fields that Changes has no member for, among them
    // id, cameras, importSource and accountHidden.
    SessionRecordingSummary s = *this;
    keepOr(s.audioSlates, c.audioSlates);
    keepOr(s.carId, c.carId);
    keepOr(s.carMaxRpm, c.carMaxRpm);
    keepOr(s.carName, c.carName);
    keepOr(s.cloudTelemetryPendingDownload, c.cloudTelemetryPendingDownload);
    keepOr(s.coastProfile, c.coastProfile);
    keepOr(s.dataQualityIssues, c.dataQualityIssues);
    // FieldUpdate separates "not given" from "set to none", which a plain optional cannot, so
    // applyTo gets the current value and hands back the one to store.
    s.errorMessage = c.errorMessage.applyTo(errorMessage);
    keepOr(s.firebaseSaveState, c.firebaseSaveState);
    // The clear flag wins over a saved time given in the same Changes.
    if (c.clearFirebaseSavedAt)
        s.firebaseSavedAt.reset();
    else
        keepOr(s.firebaseSavedAt, c.firebaseSavedAt);
    keepOr(s.forwardGearCount, c.forwardGearCount);
    s.gpsDataPath = c.gpsDataPath.applyTo(gpsDataPath);
    s.gpsDeviceStatusDataPath = c.gpsDeviceStatusDataPath.applyTo(gpsDeviceStatusDataPath);
    s.gpsDeviceStatusFileSizeBytes = c.gpsDeviceStatusFileSizeBytes.applyTo(gpsDeviceStatusFileSizeBytes);
    s.gpsDeviceStatusSampleCount = c.gpsDeviceStatusSampleCount.applyTo(gpsDeviceStatusSampleCount);
    s.gpsFileSizeBytes = c.gpsFileSizeBytes.applyTo(gpsFileSizeBytes);
    s.gpsNominalSampleRateHz = c.gpsNominalSampleRateHz.applyTo(gpsNominalSampleRateHz);
    keepOr(s.gpsSampleRateResolved, c.gpsSampleRateResolved);
    keepOr(s.lapCount, c.lapCount);
    keepOr(s.laps, c.laps);
    s.layoutId = c.layoutId.applyTo(layoutId);
    s.layoutName = c.layoutName.applyTo(layoutName);
    keepOr(s.localKey, c.localKey);
    s.notes = c.notes.applyTo(notes);
    keepOr(s.notesPendingPublish, c.notesPendingPublish);
    s.obdDataPath = c.obdDataPath.applyTo(obdDataPath);
    s.obdFileSizeBytes = c.obdFileSizeBytes.applyTo(obdFileSizeBytes);
    s.obdNominalSampleRateHz = c.obdNominalSampleRateHz.applyTo(obdNominalSampleRateHz);
    keepOr(s.phase, c.phase);
    keepOr(s.recordedUtcOffsetMinutes, c.recordedUtcOffsetMinutes);
    keepOr(s.startedAt, c.startedAt);
    keepOr(s.stoppedAt, c.stoppedAt);
    keepOr(s.syntheticGearProfile, c.syntheticGearProfile);
    keepOr(s.telemetrySampleCount, c.telemetrySampleCount);
    keepOr(s.telemetryStreams, c.telemetryStreams);
    keepOr(s.trackId, c.trackId);
    keepOr(s.trackName, c.trackName);
    keepOr(s.vehicleType, c.vehicleType);
    s.videoAlignmentFootageId = c.videoAlignmentFootageId.applyTo(videoAlignmentFootageId);
    s.videoAlignmentId = c.videoAlignmentId.applyTo(videoAlignmentId);
    keepOr(s.videoAlignmentPendingPublish, c.videoAlignmentPendingPublish);
    keepOr(s.videoTelemetryOffsetMs, c.videoTelemetryOffsetMs);
    keepOr(s.weatherCondition, c.weatherCondition);
    return s;
}

QList<SessionTelemetryStreamSummary> SessionRecordingSummary::normalizedTelemetryStreams() const
{
    // One stored descriptor is enough to switch the path fields off entirely; the two sources are
    // never merged.
    if (!telemetryStreams.isEmpty())
        return telemetryStreams;
    QList<SessionTelemetryStreamSummary> streams;
    if (obdDataPath) {
        auto s = SessionTelemetryStreamSummary::csvFile(QStringLiteral("obd"), QStringLiteral("obd"), *obdDataPath);
        s.fileSizeBytes = obdFileSizeBytes;
        s.nominalSampleRateHz = obdNominalSampleRateHz;
        streams.append(s);
    }
    if (gpsDataPath) {
        auto s = SessionTelemetryStreamSummary::csvFile(QStringLiteral("gps"), QStringLiteral("gps"), *gpsDataPath);
        s.fileSizeBytes = gpsFileSizeBytes;
        s.nominalSampleRateHz = gpsNominalSampleRateHz;
        streams.append(s);
    }
    if (gpsDeviceStatusDataPath) {
        // This stream has its own id but shares the device type "gps", so look it up by id, not by
        // device type.
        auto s = SessionTelemetryStreamSummary::csvFile(QStringLiteral("gps_device_status"), QStringLiteral("gps"),
                                                        *gpsDeviceStatusDataPath);
        s.sampleCount = gpsDeviceStatusSampleCount;
        s.fileSizeBytes = gpsDeviceStatusFileSizeBytes;
        streams.append(s);
    }
    return streams;
}

std::optional<SessionTelemetryStreamSummary> SessionRecordingSummary::streamById(const QString &streamId,
                                                                                 bool requireStoragePath) const
{
    // With requireStoragePath, a matching descriptor that has no storage path is passed over and
    // the search goes on.
    for (const auto &s : normalizedTelemetryStreams()) {
        if (s.streamId == streamId && (!requireStoragePath || s.storagePath))
            return s;
    }
    return std::nullopt;
}

std::optional<SessionGearSource> SessionRecordingSummary::obdGearSource() const
{
    const auto obd = streamById(QStringLiteral("obd"));
    // None means either that there is no "obd" stream or that its descriptor names no gear source;
    // callers cannot tell these apart.
    return obd ? obd->gearSource : std::nullopt;
}

std::optional<SessionCaptureClock> SessionRecordingSummary::obdCaptureClock() const
{
    const auto obd = streamById(QStringLiteral("obd"));
    return obd ? obd->captureClock : std::nullopt;
}

bool SessionRecordingSummary::isSyntheticGearCalibrating() const
{
    // An empty optional never equals an enum value, so a session without a known gear source is
    // not calibrating.
    return obdGearSource() == SessionGearSource::synthetic && !syntheticGearProfile.isCompleteFor(forwardGearCount);
}

bool SessionRecordingSummary::hasUndownloadedCloudTelemetry() const
{
    if (firebaseSaveState == SessionFirebaseSaveState::notSaved || !cloudTelemetryPendingDownload)
        return false;
    const auto streams = normalizedTelemetryStreams();
    // The flag alone is not enough: at least one stream must have a storage path, or there would
    // be nothing to fetch.
    return std::any_of(streams.begin(), streams.end(), [](const auto &s) { return s.storagePath.has_value(); });
}

bool SessionRecordingSummary::inferredLegacyCloudTelemetryPendingDownload() const
{
    if (firebaseSaveState == SessionFirebaseSaveState::notSaved || firebaseSavedAt)
        return false;
    bool anyUploaded = false;
    for (const auto &stream : normalizedTelemetryStreams()) {
        // A single stream with a local path and no storage path settles the answer as false.
        // Streams with neither path are ignored, and a session without streams ends up false as
        // well.
        if (stream.localPath && !stream.storagePath)
            return false;
        anyUploaded = anyUploaded || stream.storagePath.has_value();
    }
    return anyUploaded;
}

QDateTime SessionRecordingSummary::instantOf(const QDateTime &reading) const
{
    if (!recordedUtcOffsetMinutes || !isWallClockReading(reading))
        return reading.toUTC();
    // The reading's fields are relabelled as UTC and the recorded offset is then taken off, so
    // this computer's own time zone plays no part. With an offset of 120 minutes, 14:30 becomes
    // 14:30 UTC minus 7,200,000 ms, which is 12:30 UTC.
    return QDateTime(reading.date(), reading.time(), Qt::UTC).addMSecs(-qint64(*recordedUtcOffsetMinutes) * 60000);
}

VideoCaptureWindow SessionRecordingSummary::videoCaptureWindowUtc() const
{
    const auto convert = [this](VideoCaptureWindow w) {
        const auto one = [this](std::optional<QDateTime> &t) {
            if (t)
                t = instantOf(*t);
        };
        one(w.startCommandAt);
        one(w.startAcknowledgedAt);
        one(w.stopCommandAt);
        one(w.stopAcknowledgedAt);
        return w;
    };
    // convert changes the four times of the window it is given and leaves its otherCameras
    // untouched, hence the separate pass over them.
    VideoCaptureWindow window = convert(videoCaptureWindow);
    for (auto &other : window.otherCameras)
        other.window = convert(other.window);
    return window;
}

std::optional<qint64> SessionRecordingSummary::cameraClockErrorMsFor(const std::optional<QString> &cameraId) const
{
    // The main camera is the one in cameraRemoteId, or else the first of cameras. Its clock error
    // sits on the window itself, not in otherCameras.
    std::optional<QString> mainId = cameraRemoteId;
    if (!mainId && !cameras.isEmpty())
        mainId = cameras.first().remoteId;
    // Two empty ids compare equal, so asking with none returns the main window's error when the
    // session names no camera. If it does name one, none matches nothing and the result is none.
    if (cameraId == mainId)
        return videoCaptureWindow.cameraClockErrorMs;
    for (const auto &other : videoCaptureWindow.otherCameras) {
        if (cameraId && other.remoteId == *cameraId)
            return other.window.cameraClockErrorMs;
    }
    return std::nullopt;
}

std::optional<qint64> SessionRecordingSummary::bestLapMs() const
{
    std::optional<qint64> best;
    for (const auto &lap : laps) {
        if (lap.type != SessionLapType::timed || lap.durationMs < 1)
            continue;
        // The first valid lap flagged as best ends the search, even if another is shorter: for
        // 60,500 ms unflagged and 60,800 ms flagged, the result is 60,800.
        if (lap.isBest)
            return lap.durationMs;
        if (!best || lap.durationMs < *best)
            best = lap.durationMs;
    }
    return best;
}

std::optional<qint64> SessionRecordingSummary::bestEligibleLapMs() const
{
    std::optional<qint64> best;
    for (const auto &lap : laps) {
        // Laps with missed sectors do not count here and the isBest flag is ignored, so this can
        // differ from bestLapMs. With 60,500 ms missing a sector and 61,000 ms complete, the
        // result is 61,000.
        if (lap.type != SessionLapType::timed || lap.durationMs < 1 || lap.hasMissedSectors())
            continue;
        if (!best || lap.durationMs < *best)
            best = lap.durationMs;
    }
    return best;
}

std::optional<qint64> SessionRecordingSummary::leaderboardEligibleLapMs() const
{
    if (importSource)
        return std::nullopt;
    return bestEligibleLapMs();
}

QDateTime sessionClockReadingAt(qint64 epochMs, std::optional<int> offsetMinutes)
{
    if (!offsetMinutes)
        return QDateTime::fromMSecsSinceEpoch(epochMs).toLocalTime();
    // Shifting first and reading the fields as UTC gives the recording place's clock: 12:30 UTC
    // with offset 120 yields 14:30. The fields are then rewrapped as local time, the form
    // instantOf recognises as a wall-clock reading.
    const QDateTime fields = QDateTime::fromMSecsSinceEpoch(epochMs + qint64(*offsetMinutes) * 60000, Qt::UTC);
    return QDateTime(fields.date(), fields.time());
}

std::optional<QString> normalizeSessionNotes(const std::optional<QString> &notes)
{
    if (!notes)
        return std::nullopt;
    QString text = notes->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    constexpr int kMaxCodePoints = 2000;
    qsizetype units = 0;
    int codePoints = 0;
    while (units < text.size() && codePoints < kMaxCodePoints) {
        // A surrogate pair advances two UTF-16 units but counts as one code point, so the cut
        // never splits a character. For 1,999 letters and two emoji of two units each, the loop
        // stops at 2,001 units with the first emoji whole.
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()) ? 2 : 1;
        ++codePoints;
    }
    if (units == text.size())
        return text;
    text.truncate(units);
    // The cut may fall just after a space inside the text, which the first trim could not remove.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> visibleLayoutName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    const QString trimmed = name->trimmed();
    // Case is ignored for the comparison only; the returned name keeps its own.
    if (trimmed.isEmpty() || trimmed.toLower() == QStringLiteral("default layout"))
        return std::nullopt;
    return trimmed;
}

} // namespace quintrel
