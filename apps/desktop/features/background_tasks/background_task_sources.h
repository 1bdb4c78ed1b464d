#pragma once

// What the background task model observes of work owned elsewhere: the export queue with its
// delivery, the session import queue and the automatic sync of imported video. The owners
// implement these interfaces (or an adapter over their own types); the model only reads and
// hands actions back.

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quintrel {

// ---- exports ----

enum class BackgroundExportState { queued, running, paused, completed, failed, cancelled };
enum class BackgroundExportPhase { preparing, generatingOverlay, rendering, concatenating, savingToPhotos, paused };

struct BackgroundExportProgress {
    BackgroundExportPhase phase = BackgroundExportPhase::rendering;
    std::optional<double> fraction; // 0..1
    std::optional<int> chunkNumber; // counting from 1
    std::optional<int> chunkCount;

    bool operator==(const BackgroundExportProgress &) const = default;
};

// One export job as the queue shows it.
struct BackgroundExportJob {
    QString id;
    BackgroundExportState state = BackgroundExportState::queued;
    std::optional<BackgroundExportProgress> progress;
    std::optional<QString> outputPath; // of the finished export
    std::optional<QString> fileName;
    std::optional<QString> errorCode;
    Json metadata = Json::object(); // the export metadata's map form: sessionId, sessionTrackName, ...
    std::optional<QDateTime> finishedAt; // UTC

    bool isFinished() const;
    std::optional<QString> sessionId() const;
    bool operator==(const BackgroundExportJob &) const = default;
};

using BackgroundExportJobs = std::vector<BackgroundExportJob>;

struct BackgroundExportQueueEntry {
    QString id;
    Json requestDescriptor; // the request descriptor's JSON form
    std::optional<QString> nativeJobId;
};

class BackgroundExportQueue {
public:
    virtual ~BackgroundExportQueue() = default;
    // Delivers the current list at once, then a list after every change.
    [[nodiscard]] virtual Subscription watchDisplayJobs(
        std::function<void(const BackgroundExportJobs &)> onJobs, std::function<void()> onError = {}) = 0;
    virtual BackgroundExportJobs currentDisplayJobs() = 0;
    virtual std::vector<BackgroundExportQueueEntry> entries() const = 0;
    virtual QCoro::Task<> cancelByDisplayJobId(QString id) = 0;
    virtual QCoro::Task<> clearByDisplayJobId(QString id) = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> resume() = 0;
};

// storageFull: failed, the chosen destination's disk is full.
enum class BackgroundDeliveryOutcome { delivered, failed, storageFull };
// The error code a completed export's record carries when its delivery met a full disk.
inline constexpr const char *kBackgroundDeliveryStorageFullCode = "video-export-storage-full";

struct BackgroundExportDestination {
    QString path;
    bool delivered = false;
};

// The desktop video export as the model uses it: queue, destinations, delivery, retry, reveal.
class BackgroundExportFacade {
public:
    virtual ~BackgroundExportFacade() = default;
    virtual BackgroundExportQueue &queue() = 0;
    // Export queue entry id to chosen destination.
    virtual QCoro::Task<std::map<QString, BackgroundExportDestination>> loadDestinations() = 0;
    virtual std::optional<BackgroundDeliveryOutcome> deliveryOutcomeFor(const QString &jobId) const = 0;
    [[nodiscard]] virtual Subscription watchDeliveries(
        std::function<void(const QString &jobId, BackgroundDeliveryOutcome)> onOutcome) = 0;
    virtual QCoro::Task<bool> fastExportAvailable() = 0;
    // The id of the queue entry that runs the export again, or none when it cannot be queued.
    virtual QCoro::Task<std::optional<QString>> retry(Json descriptor, std::optional<QString> destinationPath) = 0;
    // Shows the finished export of that file name (the last completed one without a name).
    virtual QCoro::Task<bool> openSavedExport(std::optional<QString> fileName) = 0;
};

// ---- imports ----

enum class BackgroundImportKind { session, day, pickedFiles, offlineCopy };
enum class BackgroundImportSource { goProUsb, folder };
enum class BackgroundImportStage {
    idle, detectingCamera, preparingBluetooth, connectingUsb, connectingWifi, loadingMedia, matching, downloading,
    saving, syncing, complete
};
enum class BackgroundImportError {
    folderUnavailable, cameraNotFound, cameraDisconnected, linkedFootageNotFound, pickedFileUnavailable, diskFull, unexpected
};

QString backgroundImportKindName(BackgroundImportKind kind);
QString backgroundImportErrorName(BackgroundImportError error);
std::optional<BackgroundImportError> backgroundImportErrorFromName(const QString &name);

struct BackgroundImportProgress {
    BackgroundImportStage stage = BackgroundImportStage::idle;
    int fileIndex = 0;
    int fileCount = 0;
    qint64 bytesDone = 0;
    std::optional<qint64> totalBytes;

    // Bytes done over the total, clamped; none without a positive total.
    std::optional<double> fraction() const;
    bool operator==(const BackgroundImportProgress &) const = default;
};

struct BackgroundImportActivity {
    QString taskId;
    BackgroundImportKind kind = BackgroundImportKind::session;
    BackgroundImportSource source = BackgroundImportSource::folder;
    std::vector<SessionRecordingSummary> sessions;
    bool queued = true;
    std::optional<QString> singleSessionId;
    int currentSessionNumber = 0; // from 1 during a multi-session job

    // The single session, else the first, else none.
    const SessionRecordingSummary *mainSession() const;
};

enum class BackgroundImportOutcomeKind { completed, failed, cancelled };

struct BackgroundImportOutcome {
    BackgroundImportActivity activity;
    BackgroundImportOutcomeKind kind = BackgroundImportOutcomeKind::completed;
    std::optional<BackgroundImportError> error;
    int importedCount = 0;
    int failedCount = 0;
    // Picked files refused as no readable video, by name.
    QStringList unreadableFiles;
};

// The import job queue: queued and running jobs in order; only the first can run.
class BackgroundImportQueue {
public:
    virtual ~BackgroundImportQueue() = default;
    virtual std::vector<BackgroundImportActivity> activities() const = 0;
    virtual std::optional<BackgroundImportProgress> runningProgress() const = 0;
    virtual bool runningIsPickedFiles() const = 0;
    virtual bool runningCancelRequested() const = 0;
    [[nodiscard]] virtual Subscription watchChanges(std::function<void()> onChange) = 0;
    [[nodiscard]] virtual Subscription watchOutcomes(std::function<void(const BackgroundImportOutcome &)> onOutcome) = 0;
    virtual void cancelActivity(const QString &taskId) = 0;
    virtual void dropWaiting() = 0;
};

// A queue that never holds a job, for builds without video import.
class IdleBackgroundImportQueue final : public BackgroundImportQueue {
public:
    std::vector<BackgroundImportActivity> activities() const override { return {}; }
    std::optional<BackgroundImportProgress> runningProgress() const override { return std::nullopt; }
    bool runningIsPickedFiles() const override { return false; }
    bool runningCancelRequested() const override { return false; }
    Subscription watchChanges(std::function<void()>) override { return {}; }
    Subscription watchOutcomes(std::function<void(const BackgroundImportOutcome &)>) override { return {}; }
    void cancelActivity(const QString &) override {}
    void dropWaiting() override {}
};

// ---- automatic sync of imported video ----

enum class BackgroundSyncPhase { queued, syncing, done };

struct BackgroundSyncResult {
    std::optional<QString> appliedSource; // none when no source was applied
    bool appliedIsEstimated = false;
    bool searched = true;
};

struct BackgroundSyncStatus {
    BackgroundSyncPhase phase = BackgroundSyncPhase::queued;
    SessionRecordingSummary session;
    std::optional<BackgroundSyncResult> result; // none when the run failed
};

class BackgroundAutoSync {
public:
    virtual ~BackgroundAutoSync() = default;
    // One status per session, in insertion order.
    virtual std::vector<BackgroundSyncStatus> statuses() const = 0;
    [[nodiscard]] virtual Subscription watchChanges(std::function<void()> onChange) = 0;
};

// Shows a file in the system file manager; false when that could not be started.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual QCoro::Task<bool> reveal(QString path) = 0;
};

// Shows a finished export through the program's file-manager reveal, which selects the file and
// records its own failure.
class DesktopFileRevealer final : public FileRevealer {
public:
    using Reveal = std::function<QCoro::Task<bool>(QString)>;
    explicit DesktopFileRevealer(Reveal reveal) : m_reveal(std::move(reveal)) {}
    QCoro::Task<bool> reveal(QString path) override;

private:
    Reveal m_reveal;
};

} // namespace quintrel
