/*
 * Runs the import page in a modal dialog and collects the written sessions once it has closed. The
 * controller's phase rules the way out: while it is importing, the dialog turns down reject() and
 * close events, and a listener keeps the back button disabled. The result is read from the
 * controller's items after exec(), not from the dialog's result code, so sessions already written
 * are returned however the dialog was left.
 */
#include "apps/desktop/features/session_import/desktop_session_import_dialog.h"

#include "apps/desktop/features/session_import/presentation/session_import_page.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dialog_size.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {
namespace {

class SessionImportDialog final : public QDialog {
public:
    SessionImportDialog(QWidget *parent, SessionImportController &controller)
        : QDialog(parent)
        , m_controller(controller)
    {
    }

    // Escape and the back button both end here, so one check covers the two.
    void reject() override
    {
        if (m_controller.phase() != SessionImportPhase::importing)
            QDialog::reject();
    }

protected:
    // The window's own close button arrives as an event; ignoring it keeps the window open during
    // an import.
    void closeEvent(QCloseEvent *event) override
    {
        if (m_controller.phase() == SessionImportPhase::importing)
            event->ignore();
        else
            QDialog::closeEvent(event);
    }

private:
    SessionImportController &m_controller;
};

// Untranslated names for the log, not for display. A value outside the enum gives an empty string.
QString importPhaseName(SessionImportPhase phase)
{
    switch (phase) {
    case SessionImportPhase::idle: return QStringLiteral("idle");
    case SessionImportPhase::loading: return QStringLiteral("loading");
    case SessionImportPhase::review: return QStringLiteral("review");
    case SessionImportPhase::importing: return QStringLiteral("importing");
    case SessionImportPhase::complete: return QStringLiteral("complete");
    case SessionImportPhase::failed: return QStringLiteral("failed");
    }
    return {};
}

} // namespace

QList<SessionRecordingSummary> showDesktopSessionImportDialog(QWidget *parent, SessionImportController &controller,
                                                             LocalizationService &localization)
{
    auto &log = AppLog::of("desktop.session_import");
    log.info(QStringLiteral("Session import opened."));
    SessionImportDialog dialog(parent, controller);
    dialog.setObjectName(QStringLiteral("desktop-session-import-dialog"));
    dialog.setWindowTitle(localization.l10n().sessionImportTitle());
    dialog.resize(desktopDialogSize(parent, QSize(720, 760)));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog's own title bar with its back action: without a window manager's close
    // button, Escape would be the only way out. Refused while sessions are written.
    auto *titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(8, 8, 16, 0);
    titleBar->setSpacing(4);
    auto *back = new DesktopPageBackButton([&dialog] { dialog.reject(); }, localization.l10n().back(), &dialog);
    back->setObjectName(QStringLiteral("desktop-session-import-back"));
    titleBar->addWidget(back);
    auto *title = new QLabel(localization.l10n().sessionImportTitle(), &dialog);
    title->setObjectName(QStringLiteral("desktop-session-import-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    titleBar->addWidget(title, 1);
    layout->addLayout(titleBar);
    const auto refreshBack = [back, &controller] { back->setEnabled(controller.phase() != SessionImportPhase::importing); };
    // Declared after the dialog and so destroyed before it: the listener holds a plain pointer to
    // the back button, which the dialog owns.
    const Subscription phase = controller.addListener(refreshBack);
    // The listener only hears of later changes; this call sets the button for the phase the
    // controller is already in.
    refreshBack();
    auto *page = new SessionImportPage(&controller, &localization, &dialog);
    layout->addWidget(page);
    QObject::connect(page, &SessionImportPage::doneRequested, &dialog, &QDialog::accept);
    dialog.exec();

    QList<SessionRecordingSummary> imported;
    // Items without a summary are skipped: of three items where the second has none, the first and
    // third are returned, in that order.
    for (const auto &item : controller.items()) {
        if (item->importedSummary)
            imported.append(*item->importedSummary);
    }
    log.info(QStringLiteral("Session import closed."),
             Json{{"imported", imported.size()}, {"phase", importPhaseName(controller.phase())}});
    return imported;
}

} // namespace quintrel
