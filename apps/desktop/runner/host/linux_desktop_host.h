/*
 * Gives the application one object through which it reaches the window, the channels and the
 * process end. Window calls go to a borrowed HostWindow, while the channels are members handed out
 * by reference. An installer's request travels the other way, through a callback the application
 * registers.
 */
#pragma once

#include "apps/desktop/platform/desktop_host.h"
#include "quintrel_core/platform/host/in_process_app_check_channel.h"
#include "quintrel_core/platform/runtime_channel.h"

#include <memory>

namespace quintrel {

class HostWindow;
class SystemClock;
class TimerService;

// The host program's side of DesktopHost on Linux.
class LinuxDesktopHost final : public DesktopHost {
public:
    LinuxDesktopHost(QStringList arguments, QString appDataFolder, HostWindow &window, const SystemClock &clock);
    ~LinuxDesktopHost() override;

    QStringList arguments() const override { return m_arguments; }
    void setContent(QWidget *content) override;
    QWidget &window() override;
    void setExitChannel(RuntimeChannel *channel) override;
    RuntimeChannel &runtimeChannel() override { return m_runtime; }
    InProcessAppCheckChannel &appCheckChannel() override { return m_appCheck; }
    void endProcess(int code) override;
    // A later call replaces the earlier request, and an empty function clears it.
    void setInstallerQuitRequest(std::function<void()> request) override { m_installerQuit = std::move(request); }
    // An installer asked this instance to end for the update.
    void installerAsksToQuit()
    {
        // Until a request is set the call does nothing; invoking an empty std::function would
        // throw.
        if (m_installerQuit)
            m_installerQuit();
    }

private:
    QStringList m_arguments;
    // Not owned: the window must outlive every use of this host.
    HostWindow &m_window;
    LocalRuntimeChannel m_runtime;
    InProcessAppCheckChannel m_appCheck;
    std::function<void()> m_installerQuit;
};

} // namespace quintrel
