#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QWidget;

namespace quintrel {

class InProcessAppCheckChannel;
class RuntimeChannel;

// What the host program gives the application logic: the main window to fill, the host's
// ends of the runtime and attestation channels, and the place where the application's exit
// channel handler goes. Main thread only; the host outlives the application.
class DesktopHost {
public:
    virtual ~DesktopHost() = default;

    // The command-line arguments after the program name.
    virtual QStringList arguments() const = 0;
    // Replaces the window's content (the window owns it) and shows the window.
    virtual void setContent(QWidget *content) = 0;
    virtual QWidget &window() = 0;
    // The application's handler of "com.quintrel.desktop/app_exit"; null removes it.
    virtual void setExitChannel(RuntimeChannel *channel) = 0;
    // "quintrel/runtime": storage information.
    virtual RuntimeChannel &runtimeChannel() = 0;
    // "quintrel/windows_app_check": pushed attestation tokens, held in process.
    virtual InProcessAppCheckChannel &appCheckChannel() = 0;
    // Ends the process at once with the code, bypassing the exit protocol.
    virtual void endProcess(int code) = 0;
    // What runs when an installer of this program asks the running one to end for the update
    // (a start with "--quit-for-update"); empty removes it. Hosts without installers ignore it.
    virtual void setInstallerQuitRequest(std::function<void()> request) { (void)request; }
};

// The application's entry point: runs the start-up procedure on the host's event loop. A
// start-up that cannot go on shows why and ends the process.
void startQuintrelDesktop(DesktopHost &host);
// Ends what startQuintrelDesktop built, the window's content first, while the host, its window
// and the application object still stand; a start-up still running stops at its next step
// first. False, with nothing ended, when it did not stop in time: a step of it that never
// answered still waits on the services. Main thread, once the event loop has returned.
bool stopQuintrelDesktop();

} // namespace quintrel
