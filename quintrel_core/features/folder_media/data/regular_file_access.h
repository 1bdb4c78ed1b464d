#pragma once

// Blocking file work of the folder import, for worker threads only. Paths that do not come
// from a walk (picked files, stored links) may name a FIFO, socket or device, which would
// block a read or never end: they are opened without blocking and must be regular files.

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// An open descriptor, closed with its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor();

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release();
    // The errno of closing, 0 when it closed cleanly (or was not open).
    int close();

private:
    int m_fd = -1;
};

struct RegularFileOpen {
    FileDescriptor fd;
    int error = 0;            // errno of a failed open; 0 when open or not a regular file
    bool notRegular = false;  // there, but a FIFO, socket, device or folder
    qint64 sizeBytes = 0;
};

// Opens for reading following links, refuses anything but a regular file, then reads blocking.
RegularFileOpen openRegularFileForReading(const QString &path);

// Whether the path is a folder that can be listed, or a regular file that can be opened;
// the errno of a failure (0 when it is simply not there as that kind).
struct ReadabilityProbe {
    bool readable = false;
    int error = 0;
};
ReadabilityProbe probeReadable(const QString &path, bool folder);

struct FolderWalkEntry {
    QString path;
    qint64 sizeBytes = 0;
    qint64 modifiedAtMs = 0;
};

struct FolderWalk {
    QList<FolderWalkEntry> files;
    int hiddenFoldersSkipped = 0;
    QList<std::pair<QString, int>> unreadableFolders; // path, errno
    // Set when the walk broke off (the root is gone or the listed folder unreadable).
    std::optional<std::pair<QString, int>> failure;
    // The failure's error came from checking the root itself, not from the folder being walked.
    bool rootCheckFailed = false;
};

// Every regular file below folder, depth first in the order the file system lists them;
// links are neither followed nor listed, hidden and system folders are not entered.
FolderWalk walkFolder(const QString &root, const QString &folder);

} // namespace quintrel
