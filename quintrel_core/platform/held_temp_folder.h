#pragma once

#include <QtCore/QString>

namespace quintrel {

// A private work folder of this program in a shared parent (the system's temporary folder): a
// new folder of mode 0700 named `prefix` and six random characters, locked while this process
// holds it. The lock goes with the process however it ends, so that a later start can tell the
// folders of ended runs, which it sweeps, from those of running ones, which it leaves alone.
class HeldTempFolder {
public:
    // Throws std::runtime_error when no such folder can be made.
    HeldTempFolder(const QString &parent, const QString &prefix);
    // Lets go of the folder and leaves it in place: a later sweep removes it.
    ~HeldTempFolder();
    HeldTempFolder(const HeldTempFolder &) = delete;
    HeldTempFolder &operator=(const HeldTempFolder &) = delete;

    QString path() const { return m_path; }
    // Removes the folder with its contents and lets go of it; false when something of it stayed.
    bool remove();

private:
    QString m_path;
    int m_fd = -1;
};

// Removes the folders `prefix`* in the parent that are this user's and that no running process
// holds, with their contents; links and files of that name are left alone. Answers how many went.
int sweepEndedTempFolders(const QString &parent, const QString &prefix);

} // namespace quintrel
