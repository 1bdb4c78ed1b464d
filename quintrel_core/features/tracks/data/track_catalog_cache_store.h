#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/serial_queue.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// What the cached hosted catalogue declares and which entity tag it came with.
struct TrackCatalogCacheMetadata {
    qint64 catalogVersion = 0;
    qint64 schemaVersion = 0;
    std::optional<QString> etag;
    std::optional<QDateTime> fetchedAt; // local time of the download

    // A readable schema and a version above the built-in catalogue's.
    bool wins() const;

    // "catalogVersion", "schemaVersion", then "etag" and "fetchedAt" when present.
    Json toJson() const;
    // None unless an object with integer "catalogVersion" and "schemaVersion"; an etag that is
    // not text or a fetchedAt that does not parse is dropped.
    static std::optional<TrackCatalogCacheMetadata> fromJson(const Json &json);

    // Same versions, tag and instant in the same kind of time (local or UTC).
    bool operator==(const TrackCatalogCacheMetadata &other) const;
};

struct TrackCatalogCacheStatus {
    std::optional<TrackCatalogCacheMetadata> metadata;
    bool catalogFileExists = false;
};

struct TrackCatalogCacheEntry {
    std::optional<TrackCatalogCacheMetadata> metadata;
    std::optional<QString> catalogText; // read only when the metadata wins
};

// The last accepted hosted catalogue in one folder: "track_catalog.json" as downloaded and
// "track_catalog_meta.json" describing it. Every operation runs after the previous one has
// settled, so a clear decided on an old read cannot remove a newer write; the guarded clears
// only delete what the caller saw. Only the two fixed file names inside the folder are ever
// touched. UI loop only.
class TrackCatalogCacheStore {
public:
    static constexpr const char *kFolderName = "track_catalog";

    explicit TrackCatalogCacheStore(QString folder);
    TrackCatalogCacheStore(const TrackCatalogCacheStore &) = delete;
    TrackCatalogCacheStore &operator=(const TrackCatalogCacheStore &) = delete;

    const QString &folder() const { return m_folder; }

    // Text first, then metadata, each replaced atomically. Throws FileWriteError.
    QCoro::Task<> write(QString catalogText, TrackCatalogCacheMetadata metadata);
    QCoro::Task<TrackCatalogCacheStatus> readStatus();
    QCoro::Task<TrackCatalogCacheEntry> readEntryIfMetadataWins();
    // Deletes both files only when the stored metadata equals the expected one.
    QCoro::Task<bool> clearIfMetadataMatches(TrackCatalogCacheMetadata expected);
    // Deletes both files unless other metadata has replaced the expected one.
    QCoro::Task<bool> clearUnlessMetadataReplaced(TrackCatalogCacheMetadata expected);

    QString catalogFilePath() const;
    QString metadataFilePath() const;

private:
    QCoro::Task<> writeNow(QString catalogText, TrackCatalogCacheMetadata metadata);
    std::optional<TrackCatalogCacheMetadata> readMetadataNow() const;
    std::optional<QString> readCatalogTextNow() const;
    void clearFilesNow() const;

    QString m_folder;
    SerialQueue m_chain;
};

} // namespace quintrel
