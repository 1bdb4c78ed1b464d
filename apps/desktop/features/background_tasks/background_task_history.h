#pragma once

// The record of one finished background task and the two files that keep finished work across
// runs: the history, and the markers of imports in flight (read back as interrupted imports).

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {

enum class BackgroundTaskKind { videoExport, videoImport, videoAutoSync };
enum class BackgroundTaskOutcome { completed, failed, cancelled, interrupted };
enum class BackgroundTaskDelivery { none, pending, delivered, failed };

QString backgroundTaskKindName(BackgroundTaskKind kind);
QString backgroundTaskOutcomeName(BackgroundTaskOutcome outcome);
QString backgroundTaskDeliveryName(BackgroundTaskDelivery delivery);

// A stored field of the wrong type: fails the reading of the whole file.
class BackgroundTaskRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BackgroundTaskHistoryRecord {
    QString id;
    std::optional<QString> nativeJobId;
    BackgroundTaskKind kind = BackgroundTaskKind::videoExport;
    BackgroundTaskOutcome outcome = BackgroundTaskOutcome::completed;
    QDateTime finishedAt;
    std::optional<Json> exportMetadata; // session, target and scope of an export
    std::optional<QString> errorCode;
    std::optional<QString> renderedPath;
    std::optional<QString> fileName;
    std::optional<QString> destinationPath;
    BackgroundTaskDelivery delivery = BackgroundTaskDelivery::none;
    std::optional<Json> retryDescriptor; // kept as stored
    bool retried = false;
    std::optional<QString> sessionId;
    std::optional<QString> trackName;
    std::optional<QDateTime> sessionStartedAt;
    int sessionCount = 1;
    std::optional<QString> importKind;
    std::optional<QString> importError;
    int importedCount = 0;
    int failedCount = 0;
    QStringList unreadableFiles; // names of picked files refused as no readable video
    std::optional<QString> syncResult;
    bool fastExport = false;

    // The ids under which the export queue and the delivery know the task.
    QStringList queueIds() const;
    BackgroundTaskHistoryRecord copyWith(
        std::optional<BackgroundTaskDelivery> newDelivery, std::optional<bool> newRetried = std::nullopt) const;
    Json toJson() const;
    // None when a required key is missing or invalid; throws BackgroundTaskRecordError when
    // an optional key has the wrong type.
    static std::optional<BackgroundTaskHistoryRecord> fromJson(const Json &value);

    bool operator==(const BackgroundTaskHistoryRecord &) const = default;
};

struct BackgroundTaskHistorySnapshot {
    std::vector<BackgroundTaskHistoryRecord> records; // newest first
    std::optional<QDateTime> lastSeenAt;

    bool operator==(const BackgroundTaskHistorySnapshot &) const = default;
};

class BackgroundTaskHistoryStore {
public:
    explicit BackgroundTaskHistoryStore(const QString &supportFolder);
    ~BackgroundTaskHistoryStore() { *m_alive = false; }

    const QString &historyPath() const { return m_historyPath; }
    const QString &markerPath() const { return m_markerPath; }

    // Never fails: a missing or damaged file gives the empty snapshot.
    QCoro::Task<BackgroundTaskHistorySnapshot> load();
    // Writes are coalesced: while one runs, later snapshots collapse to the latest.
    QCoro::Task<> save(BackgroundTaskHistorySnapshot snapshot);
    // An empty list deletes the marker file.
    QCoro::Task<> writeImportMarkers(std::vector<BackgroundTaskHistoryRecord> records);
    // Reads and deletes the marker file; never fails.
    QCoro::Task<std::vector<BackgroundTaskHistoryRecord>> takeImportMarkers();
    // A coalesced write is still running (it ends on the event loop).
    bool isWriting() const { return m_historyWriting || m_markersWriting; }

private:
    QString m_historyPath;
    QString m_markerPath;
    bool m_historyWriting = false;
    bool m_markersWriting = false;
    std::optional<BackgroundTaskHistorySnapshot> m_waitingHistory;
    std::optional<std::vector<BackgroundTaskHistoryRecord>> m_waitingMarkers;
    // A write in flight stops when the store goes.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
