/*
 * Shows what the importer is doing for one session, as a column that is thrown away and built
 * again on each change the importer reports. A rebuild reads the session's state and picks one of
 * three views: a queue notice, running progress, or the outcome of the last attempt; a notice
 * about waiting work can join the progress. The placement decides which activity counts as running
 * and which outcomes are shown. The widget hides itself when there is nothing to say, and the
 * importer must outlive it.
 */
#include "apps/desktop/features/media_import/presentation/desktop_session_import_activity.h"

#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_session_footage_import.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_import_progress.h"
#include "apps/desktop/shell/desktop_shell_navigation.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

DesktopSessionImportActivity::DesktopSessionImportActivity(
    DesktopSessionImport &importer, QString sessionId, LocalizationService &localization, QWidget *parent,
    Placement placement, const DesktopSessionFootageImport *scans, const DesktopSessionFootageService *copies)
    : QWidget(parent)
    , m_importer(importer)
    , m_sessionId(std::move(sessionId))
    , m_localization(localization)
    , m_placement(placement)
    , m_scans(scans)
    , m_copies(copies)
{
    setObjectName(placement == Placement::underPlayer ? QStringLiteral("desktop-import-progress-under-player")
                                                      : QStringLiteral("desktop-import-status"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    // The callback holds a bare this, so the destructor has to cancel the subscription. The first
    // rebuild() is called by hand, as the listener only covers later changes.
    m_changes = m_importer.addListener([this] { rebuild(); });
    rebuild();
}

DesktopSessionImportActivity::~DesktopSessionImportActivity() { m_changes.cancel(); }

// Compares with the value that rebuild() stored last, so being shown again under the same shell
// builds nothing new.
void DesktopSessionImportActivity::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The link to the background tasks needs the shell around the row, known once it shows.
    if (bool(DesktopShellNavigation::maybeOf(this)) != m_linkable)
        rebuild();
}

void DesktopSessionImportActivity::rebuild()
{
    clearLayoutForRebuild(m_column);
    // Stored before show() is called further down. That call can deliver showEvent at once, and a
    // stale value there would start a second rebuild inside this one.
    m_linkable = DesktopShellNavigation::maybeOf(this) != nullptr;
    const std::optional<int> position = m_importer.queuePositionFor(m_sessionId);
    // A queue position rules out the active view, so an import that still waits is not drawn with
    // a progress bar.
    const bool active = !position && this->active();
    // Read apart from the position, because a session can have one import running and another one
    // waiting; the notice then goes below the progress.
    const std::optional<int> behind = m_importer.waitingBehindFor(m_sessionId);
    // Under the player only what the queue refused shows: files picked on this page that it
    // could not read are named where they were picked, not on the background tasks page alone.
    QWidget *outcome = nullptr;
    // An old outcome is left out while something is queued or running, so a past error does not
    // stand beside a new attempt.
    if (!position && !active)
        outcome = m_placement == Placement::underNoVideoMessage ? outcomeLine() : refusalLine();
    // Shown by the layout that takes it; hidden at once when there is nothing to show.
    if (!position && !active && !behind && !outcome)
        hide();
    else if (isHidden() && parentWidget())
        show();
    // Accepts null, as the cancel control and the link return null when they do not apply. The
    // parts are made without a parent and get one when the layout takes them.
    auto add = [this](QWidget *part) {
        if (part)
            m_column->addWidget(part, 0, Qt::AlignLeading);
    };
    if (position) {
        add(queuedNotice(*position, QStringLiteral("desktop-import-queued")));
        add(cancelControl());
        add(backgroundTasksLink());
        return;
    }
    if (active) {
        auto *progress = new DesktopImportProgress;
        progress->present(m_localization.l10n(), m_importer.progressFor(m_sessionId), m_importer.sourceFor(m_sessionId));
        add(progress);
        add(cancelControl());
    }
    if (behind) {
        add(queuedNotice(*behind, QStringLiteral("desktop-import-waiting-behind")));
        add(backgroundTasksLink());
    }
    // The whole row's width, so a line that wraps is given the height it needs.
    if (outcome)
        m_column->addWidget(outcome);
}

bool DesktopSessionImportActivity::active() const
{
    // Without the copy service, or in place of the missing video, whatever keeps the importer busy
    // for the session counts. Otherwise only a running copy or scan for this session does.
    if (m_placement == Placement::underNoVideoMessage || !m_copies)
        return m_importer.isBusyFor(m_sessionId);
    return m_copies->isCopyingFor(m_sessionId) || (m_scans && m_scans->isScanningFor(m_sessionId));
}

QWidget *DesktopSessionImportActivity::outcomeLine() const
{
    const AppLocalizations &l10n = m_localization.l10n();
    QString text;
    bool error = false;
    // The order is the priority: a failed import hides the list of unreadable files, and both hide
    // the result of a scan.
    if (const std::optional<DesktopImportError> failed = m_importer.errorFor(m_sessionId)) {
        text = desktopImportFailureText(l10n, *failed, m_importer.unreadableFor(m_sessionId));
        error = true;
    } else if (const QString refused = desktopUnreadableVideosText(l10n, m_importer.unreadableFor(m_sessionId));
               !refused.isEmpty()) {
        text = refused;
        error = true;
    } else if (m_scans && m_scans->scannedFor(m_sessionId) && m_scans->matchesFor(m_sessionId).isEmpty()
        && m_scans->audioMatchesFor(m_sessionId).isEmpty()) {
        // Reached only when a scan has finished with neither video nor audio matches. Files it
        // could not read are added on a second line, but the tone stays muted, as the scan itself
        // did not fail.
        text = desktopScanNothingNewText(l10n, m_scans->scanFoundOnlyHeldFor(m_sessionId));
        if (const QString refused = desktopUnreadableVideosText(l10n, m_scans->scanUnreadableFor(m_sessionId)); !refused.isEmpty())
            text += u'\n' + refused;
    } else {
        // With matches present, or before any scan has finished, there is nothing to report.
        return nullptr;
    }
    auto *line = new QLabel(text);
    line->setObjectName(error ? QStringLiteral("desktop-import-error") : QStringLiteral("desktop-import-no-matches"));
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setProperty("tone", error ? QStringLiteral("error") : QStringLiteral("muted"));
    return line;
}

QWidget *DesktopSessionImportActivity::refusalLine() const
{
    const AppLocalizations &l10n = m_localization.l10n();
    const std::optional<DesktopImportError> failed = m_importer.errorFor(m_sessionId);
    const QStringList unreadable = m_importer.unreadableFor(m_sessionId);
    // An empty optional also differs from the enum value, so no error and no unreadable files
    // gives null. Any other error shows only if unreadable files come with it.
    if (unreadable.isEmpty() && failed != DesktopImportError::pickedFileUnavailable)
        return nullptr;
    // Without an error the list of unreadable files cannot be empty here, so the label always has
    // something to name.
    auto *line = new QLabel(failed ? desktopImportFailureText(l10n, *failed, unreadable) : desktopUnreadableVideosText(l10n, unreadable));
    line->setObjectName(QStringLiteral("desktop-import-error"));
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setProperty("tone", QStringLiteral("error"));
    return line;
}

QWidget *DesktopSessionImportActivity::queuedNotice(int position, const QString &key) const
{
    // A negative position is shown as 0.
    auto *notice = new QLabel(m_localization.l10n().desktopImportQueued(std::max(0, position)));
    notice->setObjectName(key);
    notice->setTextFormat(Qt::PlainText);
    notice->setProperty("tone", QStringLiteral("muted"));
    return notice;
}

QWidget *DesktopSessionImportActivity::cancelControl() const
{
    const std::optional<DesktopImportActivity> activity = m_importer.activityFor(m_sessionId);
    if (!activity)
        return nullptr;
    const bool running = !m_importer.queuePositionFor(m_sessionId);
    const AppLocalizations &l10n = m_localization.l10n();
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("desktop-import-cancel"));
    // The cancel request is asked of the importer as a whole, not per session, so it counts only
    // when this session's import is the running one. It is tested before canCancel(), so the
    // disabled stopping label shows either way.
    if (running && m_importer.cancelRequested()) {
        button->setText(l10n.desktopBackgroundTasksStopping());
        button->setEnabled(false);
        return button;
    }
    // Picked files are copied in one go: such an import cannot stop half way.
    if (running && !m_importer.canCancel()) {
        // The button has no parent yet, so nothing else would free it.
        delete button;
        return nullptr;
    }
    button->setText(l10n.desktopBackgroundTasksCancelImport());
    DesktopSessionImport *importer = &m_importer;
    // The task id is copied now, so a click cancels the import this button was made for, even if
    // the session has a newer one by then.
    connect(button, &QPushButton::clicked, button, [importer, taskId = activity->taskId] { importer->cancelActivity(taskId); });
    return button;
}

QWidget *DesktopSessionImportActivity::backgroundTasksLink() const
{
    const DesktopShellNavigation *navigation = DesktopShellNavigation::maybeOf(this);
    if (!navigation || !navigation->openBackgroundTasks)
        return nullptr;
    auto *link = new QPushButton(m_localization.l10n().desktopBackgroundTasksView());
    link->setObjectName(QStringLiteral("desktop-import-view-background-tasks"));
    link->setFlat(true);
    // Copies the function rather than the navigation pointer, so the click does not depend on the
    // shell object found during this rebuild.
    connect(link, &QPushButton::clicked, link, [open = navigation->openBackgroundTasks] { open(); });
    return link;
}

} // namespace quintrel
