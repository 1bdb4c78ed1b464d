#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace quintrel::testing {

// While alive, the calling thread is held to file permissions even when the tests run as root:
// the two capabilities that let root read and search past them leave its effective set, and
// come back when this goes. Other threads keep theirs. `active()` is false when they could not
// be dropped; a test that needs a refused read then skips.
class FilePermissionsEnforced {
public:
    FilePermissionsEnforced()
    {
        if (::geteuid() != 0) {
            m_active = true;
            return;
        }
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
        m_active = m_dropped;
    }
    ~FilePermissionsEnforced()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    FilePermissionsEnforced(const FilePermissionsEnforced &) = delete;
    FilePermissionsEnforced &operator=(const FilePermissionsEnforced &) = delete;

    bool active() const { return m_active; }

private:
    __user_cap_header_struct m_header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] {};
    bool m_dropped = false;
    bool m_active = false;
};

// A folder that nobody may list or enter while it lives; its mode comes back when it goes.
class UnlistableFolder {
public:
    explicit UnlistableFolder(QString path) : m_path(std::move(path)), m_mode(QFile::permissions(m_path))
    {
        m_changed = QFile::setPermissions(m_path, QFileDevice::WriteOwner);
    }
    ~UnlistableFolder()
    {
        if (m_changed)
            QFile::setPermissions(m_path, m_mode);
    }
    UnlistableFolder(const UnlistableFolder &) = delete;
    UnlistableFolder &operator=(const UnlistableFolder &) = delete;

    bool changed() const { return m_changed; }

private:
    QString m_path;
    QFileDevice::Permissions m_mode;
    bool m_changed = false;
};

} // namespace quintrel::testing
