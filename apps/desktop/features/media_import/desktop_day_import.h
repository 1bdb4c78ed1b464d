#pragma once

// The track-day side of the import queue: one scan of the camera or a granted folder against
// every session of a day gives a plan of which recordings go where; the user adjusts it; one
// queued job then imports the ticked sessions one after another, session by session.

#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/folder_footage_recovery.h"
#include "apps/desktop/features/media_import/folder_session_audio_match_importer.h"
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class GoProMediaImportService;

class DesktopDayImport final : public ChangeNotifier {
public:
    // Hands a session that received footage on, with the clip groups it held before.
    using OnImported = DesktopImportedFootageHandOn;
    // Brings one audio recording of a granted folder into a session's audio.
    using AudioImporter = std::function<QCoro::Task<>(FolderMediaImportService &folder, bool useInPlace,
        std::function<bool()> isCancelled, AudioImportMatchPtr match, std::function<void(VideoImportProgress)> onProgress,
        SessionRecordingSummary session)>;

    struct Collaborators {
        DesktopSessionImport *queue = nullptr;
        GoProMediaImportService *camera = nullptr; // none: no camera day
        FileSessionVideoLinkStore *links = nullptr;
        // Which saved footage no longer opens, and relinks; none takes saved footage as stored.
        DesktopSessionFootageService *footage = nullptr;
        // Copies footage relinked in place into managed storage for a copying import.
        FolderFootageRecovery *recovery = nullptr;
        LinkedFilePathResolver resolvePath;
        // None: a folder day imports no audio and such a session fails.
        AudioImporter importAudio;
    };

    explicit DesktopDayImport(Collaborators collaborators);
    // camera may be null: a build without the camera service offers no camera day.
    DesktopDayImport(DesktopSessionImport &queue, GoProMediaImportService *camera, FileSessionVideoLinkStore *links);
    ~DesktopDayImport() override;

    bool canScanDay(DesktopImportSource source) const;
    bool canStartDay() const;
    // Asks for the folder a folder day reads; false when the user cancels.
    QCoro::Task<bool> chooseFolder(QString pickerTitle) { return m_queue.chooseFolder(std::move(pickerTitle)); }
    // Completes when the scan has ended; nothing for no sessions or a source that cannot scan.
    QCoro::Task<> scanDay(QList<SessionRecordingSummary> sessions, DesktopImportSource source);

    const std::optional<SessionVideoBatchState> &dayBatch() const { return m_batch; }
    DesktopImportSource daySource() const { return m_source; }
    // The folder service the last day scan read; none after a camera scan.
    std::shared_ptr<FolderMediaImportService> dayScanFolder() const { return m_folder; }
    std::optional<DesktopImportError> dayError() const { return m_error; }
    // The folder's videos the last scan left out as no readable video, by name.
    const QStringList &dayUnreadableFiles() const { return m_unreadable; }
    // The day folder's videos the scan left out because they could not be opened, by name.
    const QStringList &dayUnopenedFiles() const { return m_unopened; }
    std::optional<DesktopImportError> dayErrorFor(const QString &sessionId) const;
    // What the scanned source can do for the session's unavailable saved footage, given the
    // recordings chosen for it.
    std::optional<DesktopFootageRecovery::Kind> dayFootageRecovery(
        const QString &sessionId, const QList<VideoImportMatchPtr> &chosen) const;
    bool dayOffersReplacement() const;
    bool dayScanning() const { return m_scanning; }
    bool dayQueued() const;
    int dayQueuePosition() const;
    bool dayCancelRequested() const;
    // The scan's progress while it runs, else the running day job's.
    std::optional<VideoImportProgress> progress() const;
    // The day job's progress for the session it is working on.
    std::optional<VideoImportProgress> progressFor(const QString &sessionId) const;

    void chooseDayMatches(const QString &sessionId, const QList<VideoImportMatchPtr> &matches);
    void clearDayMatch(const QString &sessionId);
    void chooseDayAudio(const QString &sessionId, const QList<AudioImportMatchPtr> &matches);
    void setDaySessionChecked(const QString &sessionId, bool checked);

    // Queues the day job; completes when it finished or left the queue, at once when refused.
    // Camera footage is always copied, whatever the mode; replaceMissing lets found footage
    // take the place of unavailable saved footage.
    QCoro::Task<> importDay(OnImported onImported, DesktopVideoImportMode mode = DesktopVideoImportMode::copyToQuintrel,
        bool replaceMissing = false);
    void cancelDay();
    // Forgets the day unless a day job still holds it.
    void clearDay();
    void dispose() override;

private:
    struct Run;
    bool planLocked() const;
    QCoro::Task<QList<SessionVideoMatchSet>> withRecoveries(
        QList<SessionVideoMatchSet> sets, std::function<bool()> isCancelled, bool relinkAllowed);
    QCoro::Task<DesktopImportJobResult> runDay(DesktopSessionImport::JobPtr job, QList<SessionVideoBatchEntry> list,
        OnImported onImported, DesktopVideoImportMode mode, bool replaceMissing);
    // One recording into the session; answers the clip groups the session held before it.
    QCoro::Task<QSet<QString>> importMatch(std::shared_ptr<Run> run, SessionRecordingSummary session,
        VideoImportMatchPtr match, bool append, bool replaceMissing, bool useTurbo, bool disableTurboAfter);
    QCoro::Task<QSet<QString>> savedChapterGroupsOf(SessionRecordingSummary session, VideoImportMatchPtr match);
    QCoro::Task<> importAudio(std::shared_ptr<Run> run, SessionRecordingSummary session, AudioImportMatchPtr match);
    QCoro::Task<> releaseTransport();
    void setBatch(SessionVideoBatchState batch);

    DesktopSessionImport &m_queue;
    GoProMediaImportService *m_camera;
    FileSessionVideoLinkStore *m_links;
    Collaborators m_c;
    std::shared_ptr<FolderMediaImportService> m_folder; // the folder the last folder scan read
    const void *m_transport = nullptr;                  // the service the last scan used
    QHash<QString, DesktopFootageRecovery> m_recoveries;
    std::optional<SessionVideoBatchState> m_batch;
    DesktopImportSource m_source = DesktopImportSource::folder;
    std::optional<DesktopImportError> m_error;
    QStringList m_unreadable;
    QStringList m_unopened;
    QHash<QString, DesktopImportError> m_errors;
    bool m_scanning = false;
    std::optional<VideoImportProgress> m_scanProgress;
    int m_generation = 0;
    bool m_cancelled = false;
    DesktopSessionImport::JobPtr m_job;
    Subscription m_queueChanges;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Folder audio into a session's audio through the process's session audio runtime: staged
// from the folder, linked where it lies or copied into the session.
// activity: what the car did over a session, for placing a recording without a clock by its
// loudness; empty where no telemetry can be read.
DesktopDayImport::AudioImporter desktopFolderAudioImporter(SessionActivityLoader activity = {});

// Where a recording that started at fileStart sits in a session that started at sessionStart: the
// session plays the file at t + offset, so a file started before the session has a positive offset.
qint64 folderAudioOffsetUs(const QDateTime &sessionStart, const QDateTime &fileStart);

} // namespace quintrel
