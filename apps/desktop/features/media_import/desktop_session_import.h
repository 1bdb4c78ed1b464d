#pragma once

// The desktop's one owner of footage imports: a queue that runs its jobs one at a time, first
// in first out, and publishes one outcome for every job that leaves it. Screens read the status
// queries again whenever it notifies.

#include "apps/desktop/features/background_tasks/background_task_sources.h"
#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/media_import/domain/usb_volume.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"
#include "quintrel_core/features/media_import/domain/video_import_progress.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class Clock;
class DesktopFolderVolumeStorage;
class FileSessionVideoLinkStore;
class FolderMediaImportService;
class Mp4VideoMetadataProbe;
class PhoneStorageUsageProvider;
class UsbVolumeStorage;

// Told of a session that received footage, with the clip groups it held before: the imported
// video's automatic sync syncs only the groups that are new.
using DesktopImportedFootageHandOn
    = std::function<void(const SessionRecordingSummary &session, const QSet<QString> &groupsBefore)>;

// The job and outcome records are the ones the background-task list reads.
using DesktopImportActivityKind = BackgroundImportKind;
using DesktopImportSource = BackgroundImportSource;
using DesktopImportError = BackgroundImportError;
using DesktopImportActivity = BackgroundImportActivity;
using DesktopImportOutcomeKind = BackgroundImportOutcomeKind;
using DesktopImportOutcome = BackgroundImportOutcome;

// Links chosen files where they are, or copies them into the session's managed storage.
enum class DesktopVideoImportMode { useInPlace, copyToQuintrel };

// Which unavailable links a scanned source can relink in place or replace.
struct DesktopFootageRecovery {
    enum class Kind { relink, replace };
    QSet<QString> relinkable;
    QSet<std::pair<QString, qint64>> relinkKeys; // file name and size of each relinkable clip
    QSet<QString> replaceable;

    bool isEmpty() const { return relinkable.isEmpty() && replaceable.isEmpty(); }
    std::optional<Kind> kindFor(const QList<VideoImportMatchPtr> &chosen) const;
    bool operator==(const DesktopFootageRecovery &) const = default;
};

// What a job's work reports when it ends.
struct DesktopImportJobResult {
    int failed = 0;
    int imported = 0;
    DesktopImportOutcomeKind outcome = DesktopImportOutcomeKind::completed;
};

class DesktopSessionImport final : public ChangeNotifier {
public:
    struct Collaborators {
        // Where picked files are linked, and the session folders they are copied into.
        FileSessionVideoLinkStore *linkStore = nullptr;
        // Copies with progress and the regular-file check.
        UsbVolumeStorage *files = nullptr;
        // Free space of the support folder.
        PhoneStorageUsageProvider *storageUsage = nullptr;
        std::shared_ptr<const Mp4VideoMetadataProbe> probe;
        const Clock *clock = nullptr;
        // A fresh folder service on the shared volume storage and link store, one per folder
        // scan or offline copy; none in a queue that only copies picked files.
        std::function<std::shared_ptr<FolderMediaImportService>()> folderServices;
        // The folder service start-up keeps for the whole run.
        std::shared_ptr<FolderMediaImportService> folderService;
        // The granted folders: the picker's title, and what a finished import releases.
        DesktopFolderVolumeStorage *volumes = nullptr;
    };

    // What a footage scan of one session left for the screens; the scan keeps it current.
    struct Review {
        bool scanning = false;
        const void *transport = nullptr; // the service instance the scan uses
        DesktopImportSource source = DesktopImportSource::folder;
        std::optional<VideoImportProgress> progress;
        std::optional<DesktopImportError> error;
        // The ranked matches without what the session holds, best first, and a folder's audio.
        QList<VideoImportMatchPtr> matches;
        QList<AudioImportMatchPtr> audioMatches;
        bool scanned = false;
        // Some match was left out because the session holds all of it.
        bool alreadyHeld = false;
        // The folder's videos left out as no readable video, by name.
        QStringList unreadableFiles;
        // The folder's videos left out because they could not be opened, by name.
        QStringList unopenedFiles;
        DesktopFootageRecovery recovery;
        // A folder scan's own service, kept for the import made from this review.
        std::shared_ptr<FolderMediaImportService> folder;
        quint64 scanId = 0; // tells a replaced scan's late results apart
    };

    // Shared with the job's work, which reads the cancel request and reports progress.
    struct Job {
        DesktopImportActivity activity;
        std::function<QCoro::Task<DesktopImportJobResult>(std::shared_ptr<Job>)> run;
        const void *transport = nullptr; // the camera or folder service instance the job uses
        SharedPromise<bool> done;
        bool cancelRequested = false;
        bool started = false;
        std::optional<VideoImportProgress> progress;
        std::optional<DesktopImportError> error;
        // Picked files refused as no readable video.
        QStringList unreadableFiles;
    };
    using JobPtr = std::shared_ptr<Job>;

    explicit DesktopSessionImport(Collaborators collaborators);
    ~DesktopSessionImport() override;

    // The picked files' job; false at once for an empty list, else the job's done. Once the
    // files are saved, onImported hears of the session.
    SharedFuture<bool> importPickedFiles(
        QStringList files, SessionRecordingSummary session, DesktopImportedFootageHandOn onImported = {});

    // Tells onImported (when there is one) of the session; a failure of it is recorded as a
    // non-fatal report of that reason and goes no further, so the import it follows stands.
    static void handOnImported(const DesktopImportedFootageHandOn &onImported, const SessionRecordingSummary &session,
        const QSet<QString> &groupsBefore, const QString &failureReason);

    std::vector<DesktopImportActivity> activities() const;
    BroadcastStream<DesktopImportOutcome> &outcomes() { return m_outcomes; }
    void cancelActivity(const QString &taskId);
    void dropWaiting();
    bool canCancel() const;
    bool cancelRequested() const;
    // While the day scan runs, its progress; else the running job's.
    std::optional<VideoImportProgress> progress() const;
    // The day side's scan progress, none while no day scan runs; cleared with an empty function.
    void setDayScanProgress(std::function<std::optional<VideoImportProgress>()> scanProgress)
    {
        m_dayScanProgress = std::move(scanProgress);
    }
    std::optional<DesktopImportError> errorFor(const QString &sessionId) const;
    // The picked files the session's last import refused as no readable video, by name.
    QStringList unreadableFor(const QString &sessionId) const;
    DesktopImportSource sourceFor(const QString &sessionId) const;
    std::optional<int> queuePositionFor(const QString &sessionId) const;
    // Where the job stands in the queue, started or not.
    std::optional<int> indexOf(const Job &job) const;
    std::optional<int> waitingBehindFor(const QString &sessionId) const;
    std::optional<DesktopImportActivity> activityFor(const QString &sessionId) const;
    bool isBusyFor(const QString &sessionId) const;
    bool isBusyElsewhere(const QString &) const { return false; }
    std::optional<VideoImportProgress> progressFor(const QString &sessionId) const;
    // The running job, when it has started.
    const Job *running() const;
    void dispose() override;

    // Asks for a folder through a fresh folder service, which the next folder scan takes; false
    // when the user cancels (a service granted earlier stays pending).
    QCoro::Task<bool> chooseFolder(QString pickerTitle);
    // The service for a new folder scan: the one just granted, else a fresh one.
    std::shared_ptr<FolderMediaImportService> takeFolderService();
    std::shared_ptr<FolderMediaImportService> folderService() const { return m_collaborators.folderService; }
    bool offersFolders() const { return bool(m_collaborators.folderServices); }

    // The camera service of the run, made after the queue; none in a build without it.
    void setCamera(const void *camera) { m_camera = camera; }
    // A job runs on the camera or a scan or presence check holds it.
    bool cameraInUse() const { return m_camera && transportBusy(m_camera); }
    // In use, or a job waiting for it.
    bool cameraBusy() const;

    // Scans run beside the running job; a first job whose transport a scan holds waits for it.
    const Review *reviewFor(const QString &sessionId) const;
    void setReviewForTesting(const QString &sessionId, Review review);
    void removeReview(const QString &sessionId);
    // A new scan's review: every idle review goes, and the session's own in any state, with the
    // error its last job left.
    quint64 newReview(const QString &sessionId, Review review);
    // The session's review while it is still the one of that scan.
    Review *reviewOfScan(const QString &sessionId, quint64 scanId);
    // A scan changed a review in place.
    void noteReviewChanged() { notifyListeners(); }
    // Whether a queued or running job uses the transport.
    bool jobUses(const void *transport) const;
    // Completes when no relink of these sessions is in flight; the drain waits for it before it
    // starts a job of such a session.
    void setRelinksSettled(std::function<QCoro::Task<>(QStringList)> settled) { m_relinksSettled = std::move(settled); }
    // Scans that keep no review (a day scan, a camera presence check) hold their transport here.
    void holdTransportForScan(const void *transport);
    void releaseTransportFromScan(const void *transport);
    bool scanHolds(const void *transport) const;
    bool transportBusy(const void *transport) const;
    // Every scan calls it when it ends: waiting drains look at their first job again.
    void noteScanEnded();
    // What a session or day job releases when its work ends, whatever the outcome.
    QCoro::Task<> releaseTransport(DesktopImportSource source, const void *transport);

    // Queues a job; its work runs when every job before it has left the queue.
    JobPtr enqueue(DesktopImportActivityKind kind,
        std::function<QCoro::Task<DesktopImportJobResult>(JobPtr)> run, const void *transport,
        std::vector<SessionRecordingSummary> sessions, DesktopImportSource source);
    void reportProgress(const JobPtr &job, const VideoImportProgress &progress);
    // The error shown for a failure, none when it means the user cancelled a folder prompt.
    std::optional<DesktopImportError> classify(std::exception_ptr failure, const QString &reason, DesktopImportSource source);

private:
    QCoro::Task<> drain();
    QCoro::Task<DesktopImportJobResult> copyPickedFiles(
        JobPtr job, QStringList files, SessionRecordingSummary session, DesktopImportedFootageHandOn onImported);
    void emitOutcome(const Job &job, DesktopImportOutcomeKind kind, int failed, int imported);
    bool holds(const Job &job, const QString &sessionId) const;
    JobPtr jobFor(const QString &sessionId) const;

    Collaborators m_collaborators;
    std::vector<JobPtr> m_jobs;
    std::function<std::optional<VideoImportProgress>()> m_dayScanProgress;
    bool m_draining = false;
    qint64 m_taskCounter = 0;
    QHash<QString, DesktopImportError> m_errors;
    QHash<QString, QStringList> m_unreadable;
    QHash<QString, Review> m_reviews;
    QHash<const void *, int> m_scanHolds;
    std::optional<SharedPromise<bool>> m_scanEnded;
    std::shared_ptr<FolderMediaImportService> m_pendingFolderService;
    const void *m_camera = nullptr;
    std::function<QCoro::Task<>(QStringList)> m_relinksSettled;
    quint64 m_lastScanId = 0;
    BroadcastStream<DesktopImportOutcome> m_outcomes {Delivery::Synchronous};
    bool m_outcomesClosed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Fresh folder services on the shared volume storage and link store, each with its own probe.
std::function<std::shared_ptr<FolderMediaImportService>()> desktopFolderServiceBuilder(
    UsbVolumeStorage &volumes, FileSessionVideoLinkStore &linkStore, PhoneStorageUsageProvider &storageUsage);

// The device an import service of the source is pointed at.
inline CameraDevice importDeviceOf(DesktopImportSource source)
{
    return source == DesktopImportSource::folder ? CameraDevice::folderSource() : CameraDevice::usbCamera();
}

// A full disk somewhere in the failure or the three failures it wraps.
bool isDesktopImportDiskFull(std::exception_ptr failure);

} // namespace quintrel
