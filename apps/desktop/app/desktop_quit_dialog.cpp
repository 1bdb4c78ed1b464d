/*
 * Counts the running background work, turns the counts into paragraphs and asks the member whether
 * to quit. The counts are taken once and passed along by value, so an open dialog keeps the
 * numbers it was built with. The exit reason changes the title and button texts and adds a
 * paragraph of its own.
 */
#include "apps/desktop/app/desktop_quit_dialog.h"

#include "apps/desktop/app/dialog_answer.h"
#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_wrapped_label.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {
constexpr int kQuitBodyMaxWidth = 440;
constexpr int kQuitParagraphGap = 8;
} // namespace

DesktopQuitWork desktopQuitWorkOf(const DesktopBackgroundTasks &tasks)
{
    DesktopQuitWork work;
    work.exports = static_cast<int>(tasks.activeExports().size());
    work.importCopying = tasks.activeImport().has_value();
    // Only queued imports count here: three active imports of which two are queued give
    // importsWaiting 2.
    for (const auto &import : tasks.activeImports())
        work.importsWaiting += import.activity.queued ? 1 : 0;
    // Tasks of another kind add 0, because asSync() is empty for them.
    for (const auto &task : tasks.activeTasks())
        work.syncs += task.asSync() ? 1 : 0;
    return work;
}

// Each kind of work adds its line independently. An update with two exports and one sync gives
// three lines: update, exports, syncs. Idle work gives only the update line, or none for another
// reason.
QStringList desktopQuitDialogLines(const AppLocalizations &l10n, DesktopExitReason reason, const DesktopQuitWork &work)
{
    QStringList lines;
    if (reason == DesktopExitReason::update)
        lines << l10n.desktopQuitUpdateBody();
    if (work.importCopying)
        lines << l10n.desktopQuitImport();
    if (work.importsWaiting > 0)
        lines << l10n.desktopQuitImportsWaiting(work.importsWaiting);
    if (work.exports > 0)
        lines << l10n.desktopQuitExports(work.exports);
    if (work.syncs > 0)
        lines << l10n.desktopQuitSyncs(work.syncs);
    return lines;
}

DesktopQuitDialog::DesktopQuitDialog(
    const AppLocalizations &l10n, DesktopExitReason reason, const DesktopQuitWork &work, QWidget *parent)
    : QDialog(parent)
{
    const bool update = reason == DesktopExitReason::update;
    setObjectName(QStringLiteral("desktop-quit-dialog"));
    setModal(true);
    setWindowTitle(update ? l10n.desktopQuitUpdateTitle() : l10n.desktopQuitTitle());

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("desktop-quit-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    layout->addWidget(title);

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(kQuitParagraphGap);
    for (const QString &line : desktopQuitDialogLines(l10n, reason, work)) {
        auto *paragraph = new DesktopWrappedLabel(line, body);
        bodyLayout->addWidget(paragraph);
    }
    auto *scroll = new QScrollArea(this);
    // The scroll area takes ownership of the body, which was made without a parent.
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Equal minimum and maximum fix the width at 440, so long text wraps and scrolls instead of
    // widening the dialog.
    scroll->setMaximumWidth(kQuitBodyMaxWidth);
    scroll->setMinimumWidth(kQuitBodyMaxWidth);
    layout->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *keep = new QPushButton(update ? l10n.desktopQuitUpdateNotNow() : l10n.desktopQuitKeepRunning(), this);
    keep->setObjectName(QStringLiteral("desktop-quit-keep-running"));
    keep->setFlat(true);
    // Qt makes push buttons in a dialog auto-default; this is off for both, so neither becomes the
    // default button that Enter presses.
    keep->setAutoDefault(false);
    auto *quit = new QPushButton(update ? l10n.desktopQuitUpdateConfirm() : l10n.desktopQuitConfirm(), this);
    quit->setObjectName(QStringLiteral("desktop-quit-confirm"));
    quit->setAutoDefault(false);
    quit->setProperty("variant", QStringLiteral("filled"));
    buttons->addWidget(keep);
    buttons->addWidget(quit);
    layout->addLayout(buttons);
    connect(keep, &QPushButton::clicked, this, &QDialog::reject);
    connect(quit, &QPushButton::clicked, this, &QDialog::accept);
    // Space on the freshly opened dialog therefore keeps the work running.
    keep->setFocus();
}

QCoro::Task<bool> confirmQuitWithRunningTasks(
    QWidget *parent, const AppLocalizations &l10n, DesktopExitReason reason, DesktopQuitWork work)
{
    // This holds for an update too: with nothing running, its paragraph is not shown and the
    // answer is yes.
    if (work.isIdle())
        co_return true;
    co_return co_await showDialogForAnswer(new DesktopQuitDialog(l10n, reason, work, parent)) == QDialog::Accepted;
}

} // namespace quintrel
