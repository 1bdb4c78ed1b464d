#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace quintrel {

// One written export file.
struct SessionDataExport {
    QString path;
    qint64 sizeBytes = 0;
    bool operator==(const SessionDataExport &) const = default;
};

class SessionDataExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one archive build wrote and left out.
struct SessionDataArchiveExportResult {
    SessionDataExport exported;
    int includedFiles = 0;
    int skippedVideos = 0;
    int skippedAudio = 0;
    int skippedTemporaryFiles = 0;
};

// Packs a session folder into a zip in a work directory, without video, audio and temporary
// files, with the folder's manifest replaced by a freshly generated one.
class FileSessionDataExportService {
public:
    using ManifestFor = std::function<QCoro::Task<std::optional<QString>>(QString storageKey)>;

    // sessionsRoot holds "sessions/<key>/"; workDirectory is created private to the user.
    FileSessionDataExportService(QString sessionsRoot, QString workDirectory, ManifestFor manifestFor);

    const QString &workDirectory() const { return workDirectory_; }

    // Throws SessionDataExportError when neither folder nor manifest exists, SessionPathError
    // for a key that cannot name a folder, and ZipWriteError when writing fails; a failed
    // build leaves no partial archive.
    QCoro::Task<SessionDataExport> exportSessionData(QString storageKey);

    // The archive's file-name stem for a key.
    static QString safeFileName(const QString &text);

    // The build itself; blocking, for a worker.
    static SessionDataArchiveExportResult buildArchive(const QString &workDirectory, const QString &fileName,
                                                       const std::optional<QString> &manifest,
                                                       const QString &sessionsRoot, const QString &storageKey);

private:
    QString sessionsRoot_;
    QString workDirectory_;
    ManifestFor manifestFor_;
};

// Creates a folder (and its parents) readable only by this user when it does not exist.
void ensurePrivateDirectory(const QString &path);

} // namespace quintrel
