/*
 * Passes the application's content, exit channel and process end on to the host window and the C
 * runtime. The window is only borrowed, while the runtime and app check channels are built here.
 */
#include "apps/desktop/runner/host/linux_desktop_host.h"

#include "apps/desktop/runner/host/host_window.h"
#include "quintrel_core/platform/clock.h"

#include <cstdio>
#include <cstdlib>

namespace quintrel {

LinuxDesktopHost::LinuxDesktopHost(
    QStringList arguments, QString appDataFolder, HostWindow &window, const SystemClock &clock)
    : m_arguments(std::move(arguments))
    , m_window(window)
    , m_runtime(std::move(appDataFolder))
    , m_appCheck(clock)
{
}

LinuxDesktopHost::~LinuxDesktopHost() = default;

void LinuxDesktopHost::setContent(QWidget *content) { m_window.setContent(content); }

QWidget &LinuxDesktopHost::window() { return m_window; }

void LinuxDesktopHost::setExitChannel(RuntimeChannel *channel) { m_window.exitProtocol().setChannel(channel); }

void LinuxDesktopHost::endProcess(int code)
{
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output is
    // written first.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace quintrel
