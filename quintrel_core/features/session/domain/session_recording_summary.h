#pragma once

#include "quintrel_core/features/samples/domain/field_update.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_telemetry_stream_summary.h"
#include "quintrel_core/features/session/domain/video_capture_window.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/settings/domain/synthetic_gear_profile.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

class RuntimeTrackCatalog;

struct SessionCameraRef {
    QString name;
    QString remoteId; // never empty
    std::optional<QString> deviceType;

    bool operator==(const SessionCameraRef &) const = default;
};

struct SessionAudioSlate {
    QString kind;        // never empty
    QDateTime emittedAt; // UTC, millisecond precision

    bool operator==(const SessionAudioSlate &) const = default;
};

// The in-memory description of one driving session. Times are the recording device's
// wall-clock readings (QDateTime in local time) or UTC instants; instantOf converts them.
struct SessionRecordingSummary {
    QString id;
    std::optional<QString> localKey;
    QString carId;
    QString carName;
    QString trackId;
    QString trackName;
    std::optional<QString> layoutId;
    std::optional<QString> layoutName;
    QString weatherCondition;
    int carMaxRpm = 8000;
    int forwardGearCount = 6;
    VehicleType vehicleType = VehicleType::car;
    SyntheticGearProfile syntheticGearProfile;
    CoastProfile coastProfile;
    QDateTime startedAt;
    QDateTime stoppedAt;
    std::optional<int> recordedUtcOffsetMinutes;
    SessionRecordingPhase phase = SessionRecordingPhase::complete;
    qint64 telemetrySampleCount = 0;
    VideoCaptureWindow videoCaptureWindow;
    QList<SessionAudioSlate> audioSlates;
    std::optional<qint64> lapCount;
    QList<SessionLapSummary> laps;
    std::optional<QString> cameraName;
    std::optional<QString> cameraRemoteId;
    std::optional<QString> cameraDeviceType;
    QList<SessionCameraRef> cameras;
    std::optional<QString> gpsName;
    std::optional<QString> gpsRemoteId;
    std::optional<double> gpsMountYawDegrees;
    std::optional<qint64> gpsMountAxisSignFactor;
    std::optional<bool> gpsImuLongitudinalDistrusted;
    std::optional<QString> obdName;
    std::optional<QString> obdRemoteId;
    std::optional<QString> canBusName;
    std::optional<QString> canBusRemoteId;
    std::optional<QString> heartRateName;
    std::optional<QString> heartRateRemoteId;
    std::optional<QString> obdDataPath;
    std::optional<qint64> obdFileSizeBytes;
    std::optional<qint64> obdNominalSampleRateHz;
    std::optional<QString> gpsDataPath;
    std::optional<qint64> gpsFileSizeBytes;
    std::optional<qint64> gpsNominalSampleRateHz;
    bool gpsSampleRateResolved = false;
    std::optional<QString> gpsDeviceStatusDataPath;
    std::optional<qint64> gpsDeviceStatusFileSizeBytes;
    std::optional<qint64> gpsDeviceStatusSampleCount;
    QList<SessionTelemetryStreamSummary> telemetryStreams;
    qint64 videoTelemetryOffsetMs = 0;
    std::optional<QString> videoAlignmentId;
    std::optional<QString> videoAlignmentFootageId;
    bool videoAlignmentPendingPublish = false;
    QStringList dataQualityIssues;
    SessionFirebaseSaveState firebaseSaveState = SessionFirebaseSaveState::notSaved;
    std::optional<QDateTime> firebaseSavedAt;
    std::optional<QString> errorMessage;
    std::optional<QString> importSource;
    std::optional<QString> importFingerprint;
    bool cloudTelemetryPendingDownload = false;
    std::optional<QString> notes;
    bool notesPendingPublish = false;
    // A local copy owned by another account, as a session list shows it; never stored. Made by
    // sessionAsSeenByActiveUser (session_visibility.h); copies of it stay hidden.
    bool accountHidden = false;

    // The localKey when set, else the id: names the session folder and keys every lookup.
    QString storageKey() const { return localKey ? *localKey : id; }

    // Arguments of copyWith, in the order designated initialisers need. FieldUpdate fields
    // can be cleared with std::nullopt; for the plain optionals none keeps the value.
    struct Changes {
        std::optional<QList<SessionAudioSlate>> audioSlates{};
        std::optional<QString> carId{};
        std::optional<int> carMaxRpm{};
        std::optional<QString> carName{};
        bool clearFirebaseSavedAt = false;
        std::optional<bool> cloudTelemetryPendingDownload{};
        std::optional<CoastProfile> coastProfile{};
        std::optional<QStringList> dataQualityIssues{};
        FieldUpdate<QString> errorMessage{};
        std::optional<SessionFirebaseSaveState> firebaseSaveState{};
        std::optional<QDateTime> firebaseSavedAt{};
        std::optional<int> forwardGearCount{};
        FieldUpdate<QString> gpsDataPath{};
        FieldUpdate<QString> gpsDeviceStatusDataPath{};
        FieldUpdate<qint64> gpsDeviceStatusFileSizeBytes{};
        FieldUpdate<qint64> gpsDeviceStatusSampleCount{};
        FieldUpdate<qint64> gpsFileSizeBytes{};
        FieldUpdate<qint64> gpsNominalSampleRateHz{};
        std::optional<bool> gpsSampleRateResolved{};
        std::optional<qint64> lapCount{};
        std::optional<QList<SessionLapSummary>> laps{};
        FieldUpdate<QString> layoutId{};
        FieldUpdate<QString> layoutName{};
        std::optional<QString> localKey{};
        FieldUpdate<QString> notes{};
        std::optional<bool> notesPendingPublish{};
        FieldUpdate<QString> obdDataPath{};
        FieldUpdate<qint64> obdFileSizeBytes{};
        FieldUpdate<qint64> obdNominalSampleRateHz{};
        std::optional<SessionRecordingPhase> phase{};
        std::optional<int> recordedUtcOffsetMinutes{};
        std::optional<QDateTime> startedAt{};
        std::optional<QDateTime> stoppedAt{};
        std::optional<SyntheticGearProfile> syntheticGearProfile{};
        std::optional<qint64> telemetrySampleCount{};
        std::optional<QList<SessionTelemetryStreamSummary>> telemetryStreams{};
        std::optional<QString> trackId{};
        std::optional<QString> trackName{};
        std::optional<VehicleType> vehicleType{};
        FieldUpdate<QString> videoAlignmentFootageId{};
        FieldUpdate<QString> videoAlignmentId{};
        std::optional<bool> videoAlignmentPendingPublish{};
        std::optional<qint64> videoTelemetryOffsetMs{};
        std::optional<QString> weatherCondition{};
    };
    // On an account-hidden copy only the sync and storage fields take effect.
    SessionRecordingSummary copyWith(const Changes &changes) const;

    // Stream descriptors to use: telemetryStreams, or descriptors built from the legacy paths.
    QList<SessionTelemetryStreamSummary> normalizedTelemetryStreams() const;
    std::optional<SessionTelemetryStreamSummary> streamById(const QString &streamId, bool requireStoragePath = false) const;
    std::optional<SessionGearSource> obdGearSource() const;
    std::optional<SessionCaptureClock> obdCaptureClock() const;
    bool isSyntheticGearCalibrating() const;
    bool hasUndownloadedCloudTelemetry() const;
    // Older layouts kept no pending-download flag: saved to the cloud without a saved time,
    // with uploaded streams and none that exists only locally.
    bool inferredLegacyCloudTelemetryPendingDownload() const;

    // UTC instant of one of this session's clock readings.
    QDateTime instantOf(const QDateTime &reading) const;
    QDateTime startedAtUtc() const { return instantOf(startedAt); }
    QDateTime stoppedAtUtc() const { return instantOf(stoppedAt); }
    VideoCaptureWindow videoCaptureWindowUtc() const;
    std::optional<qint64> cameraClockErrorMsFor(const std::optional<QString> &cameraId) const;

    // Layout rules; without a catalogue they use the process-wide one.
    bool isSameTrackLayout(const QString &trackId, const std::optional<QString> &layoutId) const;
    bool isSameTrackLayout(const QString &trackId, const std::optional<QString> &layoutId,
                           const RuntimeTrackCatalog &catalog) const;
    std::optional<QString> displayLayoutName() const;
    std::optional<QString> displayLayoutName(const RuntimeTrackCatalog &catalog) const;

    std::optional<qint64> bestLapMs() const;
    std::optional<qint64> bestEligibleLapMs() const;
    // None for imported sessions.
    std::optional<qint64> leaderboardEligibleLapMs() const;

    bool operator==(const SessionRecordingSummary &) const = default;

private:
    SessionRecordingSummary copyWithAll(const Changes &changes) const;
};

// The session clock reading of a UTC time: with an offset a wall-clock reading whose fields
// are UTC plus the offset; without one, this computer's local time.
QDateTime sessionClockReadingAt(qint64 epochMs, std::optional<int> offsetMinutes);

// Trimmed and cut to 2,000 code points; none when nothing is left.
std::optional<QString> normalizeSessionNotes(const std::optional<QString> &notes);

// The layout name worth showing: trimmed, none when blank or "default layout" in any case.
std::optional<QString> visibleLayoutName(const std::optional<QString> &name);

} // namespace quintrel
