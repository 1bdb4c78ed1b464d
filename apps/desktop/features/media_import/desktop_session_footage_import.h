#pragma once

// The single-session road of a footage import on the queue: a scan of a granted folder or the
// wired camera for one session leaves a review (the ranked clips and recordings the session does
// not hold yet, and which of its lost links the source can restore); the user's choice from that
// review becomes one queued job that relinks, replaces, links in place or copies the video, and
// imports the chosen audio after it. Also the poster frames of scanned folder clips and the
// camera presence check of the add-media dialog.

#include "apps/desktop/features/media_import/desktop_session_footage.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class DesktopVideoPosterFrames;
class FolderSessionAudioMatchImporter;
class GoProMediaImportService;

class DesktopSessionFootageImport {
public:
    using AudioImporterFor = std::function<std::shared_ptr<FolderSessionAudioMatchImporter>(FolderMediaImportService &)>;
    // Called with a match, the clip groups the session held before it, and whether all of it was saved.
    using OnImported = std::function<void(const VideoImportMatchPtr &, const QSet<QString> &, bool whole)>;

    struct Collaborators {
        DesktopSessionImport *queue = nullptr;
        DesktopSessionFootageService *footage = nullptr;
        FolderFootageRecovery *recovery = nullptr;
        DesktopFolderVolumeStorage *volumes = nullptr;
        GoProMediaImportService *camera = nullptr;      // none: no camera scans
        DesktopVideoPosterFrames *posterFrames = nullptr; // none without ffmpeg
        AudioImporterFor audioImporter;                   // none: folder audio is refused
        // The folder the day scan read, for posters asked without a session; none: no day posters.
        std::function<std::shared_ptr<FolderMediaImportService>()> dayScanFolder;
    };

    explicit DesktopSessionFootageImport(Collaborators collaborators);
    ~DesktopSessionFootageImport();

    // Completes when the scan has ended; its failures end in the review, never here.
    QCoro::Task<> scan(SessionRecordingSummary session);
    QCoro::Task<> scanGoPro(SessionRecordingSummary session);
    QList<VideoImportMatchPtr> matchesFor(const QString &sessionId) const;
    QList<AudioImportMatchPtr> audioMatchesFor(const QString &sessionId) const;
    bool isScanningFor(const QString &sessionId) const;
    bool scannedFor(const QString &sessionId) const;
    // The finished scan found footage, all of it already in the session.
    bool scanFoundOnlyHeldFor(const QString &sessionId) const;
    // The folder's videos the scan left out as no readable video, by name.
    QStringList scanUnreadableFor(const QString &sessionId) const;
    // The folder's videos the scan left out because they could not be opened, by name.
    QStringList scanUnopenedFor(const QString &sessionId) const;
    std::optional<DesktopImportError> scanErrorFor(const QString &sessionId) const;
    std::optional<VideoImportProgress> scanProgressFor(const QString &sessionId) const;
    static bool canAutoLink(const VideoImportMatch &match);
    // The best of ranked matches when it alone passes canAutoLink: a camera scan links it
    // without asking. None otherwise.
    static VideoImportMatchPtr autoLinkMatch(const QList<VideoImportMatchPtr> &ranked);
    // Whether the chosen matches of the session's review relink or replace lost footage.
    std::optional<DesktopFootageRecovery::Kind> reviewFootageRecovery(
        const QString &sessionId, const QList<VideoImportMatchPtr> &chosen) const;

    // Queues the session job made from the review; false at once without a finished review or
    // with nothing chosen, else true when it completed or saved something before it ended. When
    // the job ends having saved video, onImported hears of the session.
    QCoro::Task<bool> import(bool append, QList<AudioImportMatchPtr> audioMatches, QList<VideoImportMatchPtr> matches,
        DesktopVideoImportMode mode, bool replaceMissing, SessionRecordingSummary session,
        DesktopImportedFootageHandOn onImported = {});

    // The poster of the match's first clip when the session's review scanned a folder; without
    // a session, when the day scan read a folder.
    QCoro::Task<std::optional<QByteArray>> posterFrameFor(std::optional<QString> sessionId, VideoImportMatchPtr match);

    // Whether a camera answers on its wired-USB link; false at once while the camera is in use.
    SharedFuture<bool> isGoProAttached();
    bool cameraInUse() const;
    bool cameraBusy() const;
    // Whether the session links clips already (an import then appends).
    QCoro::Task<bool> holdsClips(SessionRecordingSummary session);
    bool offersCamera() const { return m_c.camera != nullptr; }
    DesktopSessionImport &queue() const { return *m_c.queue; }

    // The per-match steps, shared with imports of several sessions.
    struct MatchRun {
        bool append = false;
        std::function<bool()> isCancelled;
        DesktopVideoImportMode mode = DesktopVideoImportMode::copyToQuintrel;
        std::function<void(VideoImportProgress)> onProgress;
        DesktopFootageRecovery recovery;
        bool replaceMissing = false;
        std::shared_ptr<FolderMediaImportService> folder; // the transport when it is a folder service
        SessionRecordingSummary session;
        DesktopImportSource source = DesktopImportSource::folder;
        bool isFirstInRun = true;
        bool isLastInRun = true;
    };
    QCoro::Task<> importMatches(MatchRun run, QList<VideoImportMatchPtr> matches, OnImported onImported);
    QCoro::Task<> importAudio(MatchRun run, AudioImportMatchPtr match);

private:
    QCoro::Task<> scanWith(SessionRecordingSummary session, DesktopImportSource source);
    QCoro::Task<QSet<QString>> importMatch(MatchRun run, bool useTurboTransfer, bool disableTurboTransferAfter,
        VideoImportMatchPtr match, std::function<void(QSet<QString>)> onPartial);
    QCoro::Task<QSet<QString>> savedChapterGroupsOf(SessionRecordingSummary session, VideoImportMatchPtr match);
    QCoro::Task<DesktopImportJobResult> runSessionJob(DesktopSessionImport::JobPtr job, MatchRun run,
        QList<VideoImportMatchPtr> matches, QList<AudioImportMatchPtr> audioMatches, std::shared_ptr<bool> importedAny,
        DesktopImportedFootageHandOn onImported);
    QCoro::Task<bool> detectGoPro();

    Collaborators m_c;
    std::optional<SharedFuture<bool>> m_cameraPoll;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
