#pragma once

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <stdexcept>

namespace quintrel {

struct SessionVideoSegment;

// A session's video storage could not be read or removed.
class SessionVideoStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where an import writes a managed copy: it fills partialFile and renames it over file.
struct SessionVideoDownloadDestination {
    QString file;
    QString partialFile;
    bool operator==(const SessionVideoDownloadDestination &) const = default;
};

struct UniqueSessionVideoDestination {
    SessionVideoDownloadDestination destination;
    QString fileName; // the candidate chosen, before sanitising
    bool operator==(const UniqueSessionVideoDestination &) const = default;
};

// A copied file name and the folder it was copied into, as an import names them.
using SessionVideoCopiedName = QPair<QString, QString>;

// The managed copies of footage inside the session folders below a storage root (the
// support folder): sessions/<key>/video/<folder>/<name>, and the legacy layout of video
// files directly in the session folder. Paths are case-sensitive, as the file system is.
// Keys name folders only through sessionFolderName. Absolute paths outside the session
// folder are links to the user's own footage: nothing here writes or deletes them.
//
// The link store runs the operations that touch the disk inside its gate, and passes the
// paths its gate has planned for other imports.
class VideoImportStorage {
public:
    explicit VideoImportStorage(QString storageRoot);

    const QString &storageRoot() const { return m_root; }

    // Characters outside A-Z, a-z, 0-9, ".", "_" and "-" become "_"; "", "." and ".."
    // become "video", so a part never leaves its folder.
    static QString sanitizedPathPart(const QString &part);

    // The path made absolute (relative paths against the storage root), dot segments resolved.
    QString normalizedAbsolutePath(const QString &path) const;
    // Two paths name one managed file exactly when their identities are equal.
    QString managedPathIdentity(const QString &path) const;

    QString sessionDirectory(const QString &storageKey) const;
    QString videoDirectory(const QString &storageKey) const;
    QString managedFileFor(const QString &fileName, const QString &folder, const QString &storageKey) const;

    SessionVideoDownloadDestination destinationFor(
        const QString &fileName, const QString &folder, const QString &storageKey) const;
    // The first of name, name-2, name-3 ... (before the last ".") whose identity is neither
    // reserved nor planned by another import; adds it to reserved, so that the copies of one
    // import never collide. The disk is not consulted.
    UniqueSessionVideoDestination uniqueDestinationFor(const QString &fileName, const QString &folder,
        const QString &storageKey, QSet<QString> &reserved, const QSet<QString> &plannedByOtherImports) const;

    // Below the session's video/ folder, or a video file directly in the session folder.
    bool isManagedVideoPath(const QString &storageKey, const QString &path) const;
    QSet<QString> managedPathIdentities(const QString &storageKey, const QStringList &localPaths) const;
    // The identities an import must leave free: those of the session's clips stored here.
    QSet<QString> managedPathIdentities(const QString &storageKey, const QList<SessionVideoSegment> &clips) const;

    // The "localPath" texts of the session's video_links.json; empty when it is missing,
    // malformed or of another shape. Throws SessionVideoStorageError when it cannot be read.
    QSet<QString> sidecarLocalPaths(const QString &storageKey) const;

    // Removes numbered variants (stem-<digits>.ext) of copied names that the sidecar does not
    // reference and no import has planned; never the base name. Answers how many went.
    int removeUnreferencedNameVariants(const QList<SessionVideoCopiedName> &copiedNames, const QString &storageKey,
        const QSet<QString> &plannedIdentities) const;

    // The managed files (and their partial files) among paths, after a refused sidecar write.
    // Only files whose real folder lies inside the real video/ folder of the session go;
    // file-system errors are skipped.
    void deleteManagedVideoFiles(const QString &storageKey, const QStringList &paths) const;

    // Legacy video files of the session folder, its video/ folder and its sidecar. Stops at the
    // first failure (SessionVideoStorageError, SessionPathError); what went stays gone. Telemetry,
    // the composition and footage linked from elsewhere are kept.
    void deleteSessionVideoStorage(const QString &storageKey) const;

private:
    bool isWithinDirectory(const QString &path, const QString &directory) const;

    QString m_root;
};

} // namespace quintrel
