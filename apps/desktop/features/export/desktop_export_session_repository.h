#pragma once

#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/video_export/domain/video_export_session_repository.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <stdexcept>

namespace quintrel {

class DesktopCloudSessionLibrary;

// Every write through the export repository fails with this; nothing is written.
class DesktopExportRepositoryUnsupportedError : public std::logic_error {
public:
    explicit DesktopExportRepositoryUnsupportedError(const QString &member);
};

// The read-only session store every export is given: sessions come from the library, samples
// from its restoring playback source (which first brings missing telemetry down from the
// cloud). Recording, saving, deleting and computing are refused.
class DesktopExportSessionRepository final : public SessionRecordingRepository {
public:
    using LoadSessions = std::function<QCoro::Task<QList<SessionRecordingSummary>>()>;

    DesktopExportSessionRepository(DesktopCloudSessionLibrary &library, SessionPlaybackDataSource &playback);
    DesktopExportSessionRepository(LoadSessions loadSessions, SessionPlaybackDataSource &playback);

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override;
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override;
    // Always none on the desktop: video comes from the video link store.
    std::optional<QString> findVideoFilePath(const SessionRecordingSummary &session);

    QCoro::Task<std::any> computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                         ErasedSessionComputation compute,
                                                         LoadedSessionOptions options) override;
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionByStorageKey(const QString &storageKey) override;
    QCoro::Task<> saveSession(const SessionRecordingSummary &session) override;
    QCoro::Task<> writeSessionNotes(const QString &storageKey, const std::optional<QString> &notes,
                                    bool notesPendingPublish) override;
    QCoro::Task<> saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &session) override;
    QCoro::Task<QStringList> loadStorageKeysOwingSessionNotes() override;
    QCoro::Task<> deleteSession(const SessionRecordingSummary &session) override;
    QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &storageKey) override;
    QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &storageKey,
                                                                            const QStringList &channels) override;

private:
    LoadSessions m_loadSessions;
    SessionPlaybackDataSource &m_playback;
};

// The export repository as the hydrator and the playback loader read sessions: video files
// come from the link store, never from the repository.
class DesktopExportVideoSessions final : public VideoExportSessionRepository {
public:
    explicit DesktopExportVideoSessions(DesktopExportSessionRepository &sessions);

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override;
    QCoro::Task<std::optional<QString>> loadVideoFilePath(const SessionRecordingSummary &session) override;
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override;

private:
    DesktopExportSessionRepository &m_sessions;
};

} // namespace quintrel
