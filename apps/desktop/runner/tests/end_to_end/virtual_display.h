#pragma once

// A virtual X display of a test's own, for the real program under test.

#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/test_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

#include <csignal>
#include <unistd.h>

namespace quintrel::testing {

// Runs a command on a display of its own; tests started side by side never share one.
inline QString virtualDisplayScript() { return QString::fromUtf8(sourceDir()) + QStringLiteral("/scripts/with-display"); }

inline const QString kVirtualDisplayServerArguments = QStringLiteral("-screen 0 1920x1080x24 -nolisten tcp");

// The display is kept while its command sleeps; the command tells us its name and authority file.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const QString &folder)
    {
        const QString found = QDir(folder).filePath("display.txt");
        m_noBus = QDir(folder).filePath("no-session-bus");
        m_server.setProgram(virtualDisplayScript());
        m_server.setArguments({"-s", kVirtualDisplayServerArguments, "sh", "-c",
            "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > \"$0.part\" && mv \"$0.part\" \"$0\" "
            "&& exec sleep 600",
            found});
        // Its own process group, so the server and the command end with it.
        m_server.setChildProcessModifier([] { ::setsid(); });
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start();
        if (!m_server.waitForStarted(10'000))
            return;
        waitUntil([&] { return QFile::exists(found) || m_server.state() == QProcess::NotRunning; }, 20'000);
        QFile file(found);
        const QStringList lines
            = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
        if (lines.size() == 2) {
            m_display = lines[0];
            m_authority = lines[1];
        }
    }
    ~VirtualDisplay()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(-static_cast<pid_t>(m_server.processId()), SIGTERM);
        if (!m_server.waitForFinished(5000))
            ::kill(-static_cast<pid_t>(m_server.processId()), SIGKILL);
        m_server.waitForFinished(5000);
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    bool isUp() const { return !m_display.isEmpty(); }
    void applyTo(QProcessEnvironment &environment) const
    {
        environment.insert("DISPLAY", m_display);
        environment.insert("XAUTHORITY", m_authority);
        // A session without a bus, as on a machine that runs none: the address fails at once.
        // Left unset, the bus library forks the program to start one, and under the address
        // sanitizer that child can hang on the allocator's lock before its exec.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + m_noBus);
    }

private:
    QProcess m_server;
    QString m_display;
    QString m_authority;
    QString m_noBus;
};

} // namespace quintrel::testing
