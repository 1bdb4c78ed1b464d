#pragma once

#include "apps/desktop/platform/desktop_exit_guard.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

namespace quintrel {

class AppLocalizations;
class DesktopBackgroundTasks;

// The work that quitting would stop, counted when the question is asked.
struct DesktopQuitWork {
    int exports = 0; // video exports running or waiting
    bool importCopying = false;
    int importsWaiting = 0;
    int syncs = 0; // automatic syncs running or waiting

    bool isIdle() const { return exports == 0 && !importCopying && importsWaiting == 0 && syncs == 0; }
    bool operator==(const DesktopQuitWork &) const = default;
};

// Counted from the background task model at the moment of asking.
DesktopQuitWork desktopQuitWorkOf(const DesktopBackgroundTasks &tasks);

// The paragraphs of the quit question, in the order shown.
QStringList desktopQuitDialogLines(const AppLocalizations &l10n, DesktopExitReason reason, const DesktopQuitWork &work);

// Asks whether to quit while work runs: "desktop-quit-dialog", with the keep-running button
// ("desktop-quit-keep-running", focused, answers no) and the exit button
// ("desktop-quit-confirm", answers yes). Closing it otherwise answers no.
class DesktopQuitDialog final : public QDialog {
    Q_OBJECT
public:
    DesktopQuitDialog(
        const AppLocalizations &l10n, DesktopExitReason reason, const DesktopQuitWork &work, QWidget *parent = nullptr);
};

// True without a dialog when nothing runs; otherwise the dialog's answer.
QCoro::Task<bool> confirmQuitWithRunningTasks(
    QWidget *parent, const AppLocalizations &l10n, DesktopExitReason reason, DesktopQuitWork work);

} // namespace quintrel
