#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"

namespace quintrel {

class GpsSpeedLagCache;

// GPS rows of a session file with the number of motion rows joined into them.
struct RecordedGpsLoad {
    int motionRowCount = 0;
    GpsSampleList rows;
};

// The folder store: one folder per session below <data folder>/sessions/, sample files read
// on workers, writers opened there. It keeps no summaries beyond the legacy manifests.
class FileSessionRecordingRepository : public SessionRecordingRepository {
public:
    // The cache defaults to the one shared for the whole run.
    explicit FileSessionRecordingRepository(QString dataFolder, GpsSpeedLagCache *speedLagCache = nullptr);

    const QString &dataFolder() const { return dataFolder_; }

    // Sessions of the legacy layout (sessions/<key>/manifest.json), newest first.
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override;
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionByStorageKey(const QString &storageKey) override;
    // The folder store saves no summaries; these fail.
    QCoro::Task<> saveSession(const SessionRecordingSummary &session) override;
    QCoro::Task<> writeSessionNotes(const QString &storageKey, const std::optional<QString> &notes,
                                    bool notesPendingPublish) override;
    QCoro::Task<> saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &session) override;
    QCoro::Task<QStringList> loadStorageKeysOwingSessionNotes() override;
    // Removes sessions/<folder> with its contents; a symbolic link there is removed, not followed.
    QCoro::Task<> deleteSession(const SessionRecordingSummary &session) override;

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<RecordedGpsLoad> loadRecordedGpsStream(const SessionRecordingSummary &session);
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override;
    // Reads every file and computes in one worker; vehicle and heart-rate streams are always read.
    QCoro::Task<std::any> computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                         ErasedSessionComputation compute,
                                                         LoadedSessionOptions options) override;

    QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &storageKey,
                                                                            const QStringList &channels) override;

private:
    std::optional<QString> presentFile(const std::optional<QString> &path, const SessionRecordingSummary &session,
                                       const QString &streamId, bool namesSession = true) const;
    std::optional<QString> streamFile(const SessionRecordingSummary &session, const QString &streamId,
                                      bool namesSession = true) const;

    QString dataFolder_;
    GpsSpeedLagCache &speedLagCache_;
};

} // namespace quintrel
