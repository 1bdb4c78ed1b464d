#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

// What ending the program for the update installer takes, each step the exit guard's, the
// diagnostic log's or the system's.
struct DesktopInstallerQuitSteps {
    std::function<QCoro::Task<bool>()> confirm; // the member may keep running work
    std::function<void()> prepare;
    std::function<QCoro::Task<>()> release; // the session library closes
    std::function<QCoro::Task<>()> flushLog; // the process ends without flushing anything itself
    std::function<void()> end; // does not return outside tests

    static DesktopInstallerQuitSteps system();
};

// The updater's quit-for-installer action: asks to end, and when the member agrees releases
// the program and ends the process; else logs that the install is put off and returns.
QCoro::Task<> quitDesktopForInstaller(DesktopInstallerQuitSteps steps);

} // namespace quintrel
