/*
 * Ends the program for the update installer through a chain of replaceable steps, run strictly one
 * after another. system() binds them to the real process, and tests can supply others.
 */
#include "apps/desktop/app/desktop_installer_quit.h"

#include "apps/desktop/platform/desktop_exit_guard.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"

namespace quintrel {

DesktopInstallerQuitSteps DesktopInstallerQuitSteps::system()
{
    DesktopInstallerQuitSteps steps;
    steps.confirm = [] { return confirmDesktopExit(); };
    steps.prepare = [] { prepareDesktopVideoForProcessExit(); };
    steps.release = [] { return releaseDesktopForProcessExit(); };
    steps.flushLog = [] { return DiagnosticLog::instance().flushWrites(); };
    steps.end = [] { endProcessForInstaller(); };
    return steps;
}

QCoro::Task<> quitDesktopForInstaller(DesktopInstallerQuitSteps steps)
{
    // Asked before anything is torn down, so a refusal leaves the program running untouched.
    const bool confirmed = co_await steps.confirm();
    if (!confirmed) {
        AppLog::of("updater").info(QStringLiteral("Update install put off: work is running and the member kept it."));
        co_return;
    }
    steps.prepare();
    co_await steps.release();
    AppLog::of("updater").info(QStringLiteral("Ending the app for the update installer."));
    // Awaited after the last log line, so that line has had its flush before the process ends.
    co_await steps.flushLog();
    steps.end();
}

} // namespace quintrel
