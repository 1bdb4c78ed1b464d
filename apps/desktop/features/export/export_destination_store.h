#pragma once

// Where each queued export must end up, and the delivery of finished renderings onto those
// destinations. The destinations survive restarts in export_destinations.json.

#include "quintrel_core/features/video_export/domain/session_video_export_service.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quintrel {

struct DesktopExportDestination {
    QString path;
    bool delivered = false;
    // An empty file of ours held the name when it was recorded: the reservation the save panel
    // claimed beside it (or an empty file at the name). It goes when the export fails or is
    // cancelled, and once the video is in place.
    bool placeholder = false;
    // The finished rendering a failed move left in the renders folder: the delivery still owed,
    // tried again at the next start.
    std::optional<QString> rendered;

    bool operator==(const DesktopExportDestination &) const = default;
};

// Destinations by queue entry id, in the order they were first recorded.
class DesktopExportDestinations {
public:
    const DesktopExportDestination *find(const QString &entryId) const;
    DesktopExportDestination *find(const QString &entryId);
    // Replaces an earlier destination of the id in place, else appends.
    void set(const QString &entryId, DesktopExportDestination destination);
    const std::vector<std::pair<QString, DesktopExportDestination>> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }

    bool operator==(const DesktopExportDestinations &) const = default;

private:
    std::vector<std::pair<QString, DesktopExportDestination>> m_entries;
};

// storageFull: failed because the destination's disk is full.
enum class DesktopExportDeliveryOutcome { delivered, failed, storageFull };

struct DesktopExportDeliveryEvent {
    QString jobId;
    DesktopExportDeliveryOutcome outcome = DesktopExportDeliveryOutcome::failed;

    bool operator==(const DesktopExportDeliveryEvent &) const = default;
};

// The one writer of export_destinations.json. Writes are whole-file replacements; a change
// made while a write runs is written by that writer's next pass.
class DesktopExportDestinationStore {
public:
    explicit DesktopExportDestinationStore(const QString &supportFolder);
    DesktopExportDestinationStore(const DesktopExportDestinationStore &) = delete;
    DesktopExportDestinationStore &operator=(const DesktopExportDestinationStore &) = delete;
    ~DesktopExportDestinationStore();

    const QString &filePath() const { return m_path; }

    // A copy; empty when nothing is recorded or the file cannot be read. Never fails.
    QCoro::Task<DesktopExportDestinations> load();
    // Stores the path as not yet delivered and writes the file; write failures propagate.
    QCoro::Task<> record(QString entryId, QString destinationPath);
    // Removes the empty file a recorded, undelivered destination claimed; a file that has any
    // byte, or a destination that held none, is left alone. Never fails.
    QCoro::Task<> discardPlaceholder(QString entryId);
    // Sets the delivered mark of a recorded id and writes the file; nothing for an unknown id.
    QCoro::Task<> markDelivered(QString entryId);
    // Keeps (or, with none, drops) the rendering whose delivery is still owed; nothing for an
    // unknown or delivered id. Write failures propagate.
    QCoro::Task<> oweDelivery(QString entryId, std::optional<QString> renderedPath);

private:
    // The cached map, or a fresh uncached one when the file could not be read.
    DesktopExportDestinations &current();
    QCoro::Task<> save(DesktopExportDestinations changed);

    QString m_path;
    std::optional<DesktopExportDestinations> m_cache;
    DesktopExportDestinations m_uncached;
    bool m_writing = false;
    bool m_writeWanted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A move that could not be done; osError is the system's error number, 0 when none.
class DesktopExportMoveError : public std::runtime_error {
public:
    DesktopExportMoveError(const QString &message, int osError);
    int osError() const { return m_osError; }

private:
    int m_osError;
};

// The file system calls a delivery makes; tests replace them (a rename across file systems,
// a full disk).
struct DesktopExportFileOperations {
    // 0 on success, else the error number.
    std::function<int(const QString &from, const QString &to)> rename;
    // Copies the bytes over the destination; throws DesktopExportMoveError. Runs on a worker.
    std::function<void(const QString &from, const QString &to)> copy;
    // 0 on success, else the error number.
    std::function<int(const QString &path)> remove;

    static DesktopExportFileOperations system();
};

struct DesktopExportMove {
    // The copy went through but the rendered file could not be deleted afterwards.
    bool renderedLeftBehind = false;
    int removeError = 0;
};

// Renames the rendered file onto the destination; when the rename fails, copies it and then
// deletes the rendered file. A copy that fails (a full disk) removes what it wrote at the
// destination and keeps the rendered file.
QCoro::Task<DesktopExportMove> moveExportOnto(QString renderedPath, QString destinationPath,
                                              DesktopExportFileOperations operations = DesktopExportFileOperations::system());

// Shows a delivered export in the file manager; false, with a non-fatal record, when the file
// manager could not be started.
QCoro::Task<bool> revealDeliveredExport(QString path, std::function<QCoro::Task<bool>(QString)> reveal = {});

// Moves each completed export onto its recorded destination once per run and publishes the
// outcome. Lives as long as the export root.
class DesktopExportDestinationDelivery {
public:
    using JobListener = std::function<void(const SessionVideoExportJobList &)>;
    // The current list at once, then every change (the coordinator's watchDisplayJobs).
    using WatchJobs = std::function<Subscription(JobListener)>;

    // Also takes up the deliveries a run before this one still owed. rendersFolder: where the
    // export service leaves its renderings; only a rendering inside it is ever deleted here.
    DesktopExportDestinationDelivery(WatchJobs watchJobs, DesktopExportDestinationStore &store,
                                     DesktopExportFileOperations operations = DesktopExportFileOperations::system(),
                                     QString rendersFolder = QString());
    DesktopExportDestinationDelivery(const DesktopExportDestinationDelivery &) = delete;
    DesktopExportDestinationDelivery &operator=(const DesktopExportDestinationDelivery &) = delete;
    ~DesktopExportDestinationDelivery();

    std::optional<DesktopExportDeliveryOutcome> outcomeFor(const QString &jobId) const;
    BroadcastStream<DesktopExportDeliveryEvent> &outcomes() { return m_outcomes; }
    // Deliveries started and not yet finished.
    int running() const { return m_running; }
    // The task is gone from the user's view: a delivery it still owed is given up, its rendering
    // and the hold on its chosen name go. A delivery under way is left to finish.
    QCoro::Task<> forget(QString jobId);

private:
    void onJobs(const SessionVideoExportJobList &jobs);
    QCoro::Task<> deliverOwed();
    // createdAt: when the job was made; a file at the destination older than that is the one the
    // user chose to replace, not a delivery.
    QCoro::Task<> deliver(QString jobId, QString renderedPath, std::optional<QDateTime> createdAt);
    void report(const QString &jobId, DesktopExportDeliveryOutcome outcome);
    QCoro::Task<bool> markDeliveredWithRetry(const QString &jobId);

    DesktopExportDestinationStore &m_store;
    DesktopExportFileOperations m_operations;
    QString m_rendersFolder;
    QSet<QString> m_handled;
    QSet<QString> m_delivering;
    QSet<QString> m_discarded;
    std::vector<std::pair<QString, DesktopExportDeliveryOutcome>> m_results;
    BroadcastStream<DesktopExportDeliveryEvent> m_outcomes;
    int m_running = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Subscription m_subscription;
};

} // namespace quintrel
