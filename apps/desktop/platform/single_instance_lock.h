#pragma once

#include <QtCore/QString>

namespace quintrel {

// Keeps a second process off the application-support folder: a non-blocking exclusive lock
// on "single_instance.lock" in it, held by an open descriptor until the process ends (the
// system drops it then, also after a crash). The file stays empty and is never read.
class SingleInstanceLock {
public:
    static constexpr const char *kFileName = "single_instance.lock";

    // The process's lock on the folder, or null: another process holds it, the file cannot
    // be opened or locked, or this process already holds the lock of another folder. A
    // second call for the same folder gives the same lock. Creates the folder when missing;
    // throws SupportFolderError when it cannot.
    static const SingleInstanceLock *tryAcquire(const QString &supportFolder);

    const QString &path() const { return m_path; }

private:
    SingleInstanceLock(QString path, int descriptor)
        : m_path(std::move(path))
        , m_descriptor(descriptor)
    {
    }

    QString m_path;
    int m_descriptor;
};

} // namespace quintrel
