#pragma once

#include "quintrel_core/platform/cloud/cloud_query_evaluation.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class Clock;
class SqliteConnection;

struct LocalCloudDocumentRow {
    Json data;
    qint64 createTimeUs = 0;
    qint64 updateTimeUs = 0;
};

// The documents table of the embedded backend's SQLite file. Used only from the document
// store's thread.
class LocalCloudDocumentDatabase {
public:
    static constexpr qint64 schemaVersion = 1;

    // Opens or creates the file. A file that is not a database, fails its quick check or
    // has a newer schema is renamed "<name>.corrupt-<UTC stamp>" (with its -wal, -shm and
    // -journal), an error is logged and a new file is made. Throws LocalCloudDatabaseError.
    static std::unique_ptr<LocalCloudDocumentDatabase> open(const QString &path, const Clock &clock);

    ~LocalCloudDocumentDatabase();
    LocalCloudDocumentDatabase(const LocalCloudDocumentDatabase &) = delete;
    LocalCloudDocumentDatabase &operator=(const LocalCloudDocumentDatabase &) = delete;

    std::optional<LocalCloudDocumentRow> read(const QString &path);
    // The update time of the stored document, or nullopt when there is none.
    std::optional<qint64> updateTime(const QString &path);
    // Every document whose parent collection is collectionPath, in path order.
    std::vector<CloudStoredDocument> collection(const QString &collectionPath);
    // Inserts or replaces the body; a replaced document keeps its create time.
    void put(const QString &path, const Json &data, qint64 timeUs);
    // Whether there was a document to delete.
    bool remove(const QString &path);
    // The latest update time stored, 0 for an empty table.
    qint64 latestUpdateTime();

    SqliteConnection &connection() { return *m_connection; }

private:
    explicit LocalCloudDocumentDatabase(std::unique_ptr<SqliteConnection> connection);

    std::unique_ptr<SqliteConnection> m_connection;
};

// The parent collection of a valid document path.
inline QString localCloudCollectionOf(const QString &documentPath)
{
    return documentPath.left(documentPath.lastIndexOf(u'/'));
}

} // namespace quintrel
