#pragma once

#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// What the automatic sync of a recording reads and writes of the session's audio.
class SessionAudioRecordingSync {
public:
    virtual ~SessionAudioRecordingSync() = default;

    // The recording as stored now; none once it left the session.
    virtual std::optional<SessionAudioTrack> recordingOf(const QString &trackId) const = 0;
    // Whether engine revs can be heard in recordings on this computer.
    virtual bool offersEngineRevs() const = 0;
    // Called after every change of the session's audio.
    [[nodiscard]] virtual Subscription watchRecordings(std::function<void()> changed) = 0;
    // Turns false when the session's audio goes: nothing is asked of it after that.
    virtual std::shared_ptr<const bool> aliveToken() const = 0;
    // Runs the methods over the recording (a run of all of them also stores the place it
    // applies); none when it could not run.
    virtual QCoro::Task<std::optional<VideoAutoSyncBreakdown>> detectAutoSync(QString trackId,
        SessionVideoAutoSyncProgress progress, VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only) = 0;
    // Stores the recording at that offset with the method's name as its sync source.
    virtual QCoro::Task<bool> applyAutoSync(QString trackId, qint64 offsetMs, QString source) = 0;
};

// The sync details of one recording: owns the auto-sync controller configured for the recording
// as it stands, and runs, applies and restores through the session's audio. Work it starts keeps
// it alive until it ends (hold it in a shared pointer), so a run goes on when its dialog closes.
class SessionAudioAutoSyncViewModel final : public ChangeNotifier,
                                            public std::enable_shared_from_this<SessionAudioAutoSyncViewModel> {
public:
    SessionAudioAutoSyncViewModel(SessionAudioRecordingSync &audio, QString trackId);
    ~SessionAudioAutoSyncViewModel() override;

    // The rows of the dialog, in order.
    static const std::vector<VideoAutoSyncMethod> &methods();

    const QString &trackId() const { return m_trackId; }
    SessionVideoAutoSyncController &autoSync() { return m_autoSync; }
    const SessionVideoAutoSyncController &autoSync() const { return m_autoSync; }
    // The status of the recording's stored sync source.
    SessionVideoSyncStatus status() const;
    // How the last run or apply ended; none before any and while one runs.
    std::optional<SessionVideoAutoSyncRunResult> lastResult() const { return m_lastResult; }
    bool lastApplyFailed() const { return m_applyFailed; }

    QCoro::Task<> runAutoSync();
    QCoro::Task<> runMethod(VideoAutoSyncMethod method);
    QCoro::Task<> applyOutcome(VideoAutoSyncMethodOutcome outcome);
    // Puts the place automatic sync found back in effect.
    QCoro::Task<> restoreAuto();

private:
    QCoro::Task<> run(std::optional<VideoAutoSyncMethod> only);
    void configure();
    bool audioAlive() const { return *m_audioAlive; }

    SessionAudioRecordingSync &m_audio;
    std::shared_ptr<const bool> m_audioAlive;
    QString m_trackId;
    std::optional<SessionAudioTrack> m_track;
    SessionVideoAutoSyncController m_autoSync;
    std::optional<SessionVideoAutoSyncRunResult> m_lastResult;
    bool m_applyFailed = false;
    Subscription m_audioChanges;
    Subscription m_autoSyncChanges;
};

} // namespace quintrel
