/*
 * Runs the export of session data from a dialog that holds no export state of its own. The
 * constructor builds the widgets once, then subscribes to the view model, and each notification
 * makes refresh() read the whole state again and show, hide or relabel what is there. Clicks on
 * the export and reveal buttons go through start(), which hands the view model to an action and
 * drops the click while busy() holds. The same busy() test keeps the dialog from closing, so a
 * destination panel or a running export is not left without its window.
 */
#include "apps/desktop/features/export/presentation/desktop_session_data_export_dialog.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

constexpr int kDataExportDialogMaxWidth = 480;
// Shared by the icon and the spinner that takes its place, so the label keeps its position when
// they swap.
constexpr int kDataExportButtonIcon = 16;

// A muted text takes its colour from a palette role instead of a fixed colour, so it follows the
// palette in force.
QLabel *dataExportText(const QString &text, DesktopTextRole role, const QString &name, QWidget *parent, bool muted = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(DesktopTheme::font(role));
    label->setWordWrap(true);
    if (muted)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Changes the one palette role a label paints its text with. The palette is copied, edited and set
// back, because palette() hands out a constant reference.
void setDataExportTextColour(QLabel *label, QRgb colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(colour));
    label->setPalette(palette);
}

} // namespace

// A button whose label sits at its start, with an icon that turns into a spinner while its
// export runs.
struct DesktopSessionDataExportDialog::ExportButton {
    // These pointers own nothing: the three parts are children of the button, and the button
    // belongs to the parent it was given. Destroying an ExportButton leaves the widgets alone.
    QPushButton *button = nullptr;
    QLabel *icon = nullptr;
    DesktopSpinner *spinner = nullptr;
    QLabel *label = nullptr;
    // Empty for the archive button, whose running state refresh() takes from archive() instead.
    std::optional<InteropExportFormat> format;

    ExportButton(const QString &text, const QString &name, const QString &iconName, const char *variant, QWidget *parent)
    {
        button = new QPushButton(parent);
        button->setObjectName(name);
        // The button has no text of its own, as the words sit in a child label, so assistive tools
        // need the name set here.
        button->setAccessibleName(text);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // start an export.
        button->setAutoDefault(false);
        setDesktopButtonVariant(button, variant);
        auto *row = new QHBoxLayout(button);
        row->setContentsMargins(DesktopMetrics::buttonPaddingH, 6, DesktopMetrics::buttonPaddingH, 6);
        row->setSpacing(8);
        icon = new QLabel(button);
        icon->setPixmap(desktopIcon(iconName, button->palette().color(QPalette::ButtonText), kDataExportButtonIcon)
                            .pixmap(kDataExportButtonIcon, kDataExportButtonIcon));
        // The three parts let the mouse through, so that hovering and pressing anywhere on the row
        // acts on the button beneath.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon);
        spinner = new DesktopSpinner(kDataExportButtonIcon, 2, button);
        spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        spinner->hide();
        row->addWidget(spinner);
        label = new QLabel(text, button);
        label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label, 1);
        // QPushButton works out its size hint from its own text, which is empty here, and not from
        // the layout inside it. The height therefore comes from the label: one 17 high gives a
        // button at least 33 high, of which the row's margins take 12.
        button->setMinimumHeight(label->sizeHint().height() + 16);
    }

    // The two flags are independent. While one export runs its button is shown as running and
    // disabled, and the others keep their icons but are disabled too.
    void show(bool running, bool enabled)
    {
        icon->setVisible(!running);
        spinner->setVisible(running);
        button->setEnabled(enabled);
    }
};

// Picks the sentence from the most specific cause to the most general. An empty failure equals
// none of the named ones, so it falls through to the last two cases.
QString desktopSessionDataExportFailureText(const AppLocalizations &l10n, DesktopSessionDataExportScopeKind kind,
                                            std::optional<DesktopSessionDataExportFailure> failure, int completed, int total)
{
    if (failure == DesktopSessionDataExportFailure::noGps)
        return l10n.desktopSessionDataExportNoGps();
    if (failure == DesktopSessionDataExportFailure::noSessions)
        return l10n.sessionBulkExportNoSessions();
    if (failure == DesktopSessionDataExportFailure::unavailable)
        return l10n.sessionBulkExportUnavailable();
    // Counts say nothing for a single session, nor for a run that failed before its total was
    // known to be above zero. A day export that stopped after 2 of 5 passes this test and reports
    // both numbers.
    if (kind == DesktopSessionDataExportScopeKind::session || total == 0)
        return l10n.sessionExportFailed();
    return l10n.sessionBulkExportFailedAfter(completed, total);
}

// Decides which buttons exist for good: what the view model offers is asked once here, and
// refresh() later changes only the state of the widgets made.
DesktopSessionDataExportDialog::DesktopSessionDataExportDialog(std::shared_ptr<DesktopSessionDataExport> root,
                                                               DesktopSessionDataExportScope scope,
                                                               const AppLocalizations &l10n, DesktopFilePanels panels,
                                                               QWidget *parent)
    : QDialog(parent)
    , m_l10n(l10n)
    , m_panels(std::move(panels))
    , m_model(std::make_shared<DesktopSessionDataExportViewModel>(std::move(root), std::move(scope)))
{
    // The scope argument has already been moved into the view model, so it must be read back from
    // there.
    const DesktopSessionDataExportScopeKind kind = m_model->scope().kind;
    const bool many = kind != DesktopSessionDataExportScopeKind::session;
    const QString title = kind == DesktopSessionDataExportScopeKind::session ? l10n.analysisDataAndExport()
                          : kind == DesktopSessionDataExportScopeKind::day   ? l10n.sessionBulkExportDayAction()
                                                                             : l10n.sessionBulkExportTitle();
    setObjectName(QStringLiteral("desktop-data-export-dialog"));
    setWindowTitle(title);
    setMaximumWidth(kDataExportDialogMaxWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(dataExportText(title, DesktopTextRole::titleLarge, QStringLiteral("desktop-data-export-title"), this));
    column->addSpacing(16);

    // Made without a parent; the scroll area takes ownership when it receives the body below.
    auto *body = new QWidget;
    auto *choices = new QVBoxLayout(body);
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setSpacing(8);
    if (many)
        choices->addWidget(dataExportText(l10n.desktopSessionDataExportDownloadNotice(), DesktopTextRole::bodySmall,
                                          QStringLiteral("desktop-data-export-download-notice"), body, true));
    // Without an archive to offer, m_archive stays null, which refresh() has to check for.
    if (m_model->canExportArchive()) {
        m_archive = std::make_unique<ExportButton>(l10n.trackAppSessionDataShareTitle(),
                                                   QStringLiteral("desktop-data-export-archive"),
                                                   QStringLiteral("folder_zip"), "tonal", body);
        connect(m_archive->button, &QPushButton::clicked, this, [this] {
            // The chooser is built at the click and captured by value, so the action needs nothing
            // from the dialog when it is called.
            start([chooser = chooser()](std::shared_ptr<DesktopSessionDataExportViewModel> model) {
                return model->exportArchive(chooser);
            });
        });
        choices->addWidget(m_archive->button);
    }
    choices->addSpacing(8);
    choices->addWidget(dataExportText(l10n.sessionExportForOtherApps(), DesktopTextRole::titleSmall,
                                      QStringLiteral("desktop-data-export-other-apps"), body));
    if (many)
        choices->addWidget(dataExportText(l10n.sessionBulkExportHint(), DesktopTextRole::bodySmall,
                                          QStringLiteral("desktop-data-export-hint"), body, true));
    // With nothing to convert, a sentence stands in for the format buttons and m_formats stays
    // empty, so the loop in refresh() does nothing.
    if (!m_model->canExportInterop()) {
        choices->addWidget(dataExportText(many ? l10n.sessionBulkExportNoSessions() : l10n.desktopSessionDataExportNoGps(),
                                          DesktopTextRole::bodySmall, QStringLiteral("desktop-data-export-no-gps"), body,
                                          true));
    } else {
        for (const InteropExportFormat format : kInteropExportFormats) {
            auto button = std::make_unique<ExportButton>(label(format), QStringLiteral("desktop-data-export-") + extension(format),
                                                         QStringLiteral("share"), "outlined", body);
            button->format = format;
            // Captures the format by value and not the local button, which is moved into m_formats
            // at the end of this pass.
            connect(button->button, &QPushButton::clicked, this, [this, format] {
                start([format, chooser = chooser()](std::shared_ptr<DesktopSessionDataExportViewModel> model) {
                    return model->exportInterop(format, chooser);
                });
            });
            choices->addWidget(button->button);
            m_formats.push_back(std::move(button));
        }
    }

    // The status.
    choices->addSpacing(8);
    // The status widgets from here down are all made up front and shown by refresh() as the phase
    // asks. The layout gives a hidden widget no room.
    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("desktop-data-export-progress"));
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);
    choices->addWidget(m_progress);
    m_progressText = dataExportText(QString(), DesktopTextRole::bodySmall, QStringLiteral("desktop-data-export-progress-text"),
                                    body, true);
    choices->addWidget(m_progressText);
    // The check mark, the text and the reveal button share this parent, so one setVisible() call
    // switches the whole row.
    m_complete = new QWidget(body);
    m_complete->setObjectName(QStringLiteral("desktop-data-export-complete"));
    auto *completeRow = new QHBoxLayout(m_complete);
    completeRow->setContentsMargins(0, 0, 0, 0);
    completeRow->setSpacing(8);
    auto *check = new QLabel(m_complete);
    check->setPixmap(desktopIcon(QStringLiteral("check_circle"), DesktopColors::of(DesktopColors::primary), 20).pixmap(20, 20));
    completeRow->addWidget(check);
    completeRow->addWidget(dataExportText(l10n.sessionBulkExportComplete(), DesktopTextRole::bodyMedium,
                                          QStringLiteral("desktop-data-export-complete-text"), m_complete),
                           1);
    auto *reveal = new QPushButton(l10n.desktopVideoExportReveal(), m_complete);
    reveal->setObjectName(QStringLiteral("desktop-data-export-reveal"));
    reveal->setAutoDefault(false);
    setDesktopButtonVariant(reveal, "");
    connect(reveal, &QPushButton::clicked, this, [this] {
        // Revealing goes through start() as well, so it is also dropped while the dialog is busy.
        start([](std::shared_ptr<DesktopSessionDataExportViewModel> model) { return model->reveal(); });
    });
    completeRow->addWidget(reveal);
    choices->addWidget(m_complete);
    m_failed = dataExportText(QString(), DesktopTextRole::bodyMedium, QStringLiteral("desktop-data-export-failed"), body);
    setDataExportTextColour(m_failed, DesktopColors::error);
    choices->addWidget(m_failed);
    m_skipped = dataExportText(QString(), DesktopTextRole::bodySmall, QStringLiteral("desktop-data-export-skipped"), body, true);
    choices->addWidget(m_skipped);
    choices->addStretch();

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("desktop-data-export-body"));
    // The body follows the width of the area, which makes its long texts wrap; with the horizontal
    // bar switched off they could not be scrolled sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    column->addSpacing(24);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    actions->addStretch();
    m_cancel = new QPushButton(l10n.cancel(), this);
    m_cancel->setObjectName(QStringLiteral("desktop-data-export-cancel"));
    m_cancel->setAutoDefault(false);
    // Calls the view model directly, because start() would drop the click during the very run it
    // is meant to stop.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model->cancel(); });
    actions->addWidget(m_cancel);
    m_close = new QPushButton(l10n.dialogClose(), this);
    m_close->setObjectName(QStringLiteral("desktop-data-export-close"));
    m_close->setAutoDefault(false);
    // accept() does not pass through the busy check in reject(), so what holds this button back is
    // refresh() disabling it.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(m_close);
    column->addLayout(actions);

    // Subscribing comes last because refresh() uses the widget pointers, several of which have no
    // value until the code above has set them.
    m_listening = m_model->addListener([this] { refresh(); });
    // Sets the opening state; without it the status rows would appear before any export had run.
    refresh();
}

DesktopSessionDataExportDialog::~DesktopSessionDataExportDialog()
{
    // The subscription ends before the view model is disposed, so no notification can reach
    // refresh() on a dialog being destroyed.
    m_listening.cancel();
    m_model->dispose();
}

// Choosing counts as busy along with exporting, because the save panel is open before the phase
// turns to exporting.
bool DesktopSessionDataExportDialog::busy() const
{
    return m_model->choosing() || m_model->phase() == DesktopSessionDataExportPhase::exporting;
}

DesktopSessionDataExportViewModel::Chooser DesktopSessionDataExportDialog::chooser() const
{
    // Copies the panels and the title so that the returned function does not refer to the dialog,
    // which may be gone when it is called.
    const DesktopFilePanels panels = m_panels;
    const QString title = m_l10n->desktopSessionDataExportChooseDestination();
    return [panels, title](QString suggested) { return chooseDesktopSaveDestination(panels, title, std::move(suggested)); };
}

void DesktopSessionDataExportDialog::start(
    std::function<QCoro::Task<>(std::shared_ptr<DesktopSessionDataExportViewModel>)> action)
{
    // The buttons are disabled while busy, but this check is the rule itself: it also holds for a
    // call that does not come from an enabled button.
    if (busy())
        return;
    // The task keeps the view model alive; the dialog follows its state, not the result.
    const SharedFuture<> running = SharedFuture<>::fromTask(action(m_model));
    // The callback captures the future and not the dialog, so it can still run after the dialog
    // has closed. A failure that the view model reports as its phase is shown by refresh() and
    // needs no log entry here.
    running.onComplete([running] {
        if (running.hasFailed())
            logbridge::write(LogLevel::warning, QStringLiteral("desktop.session_data_export"),
                             QStringLiteral("Session data export could not ask for a destination."));
    });
}

// Derives every widget from the current state without remembering the previous one, so it can be
// called at any time and any number of times.
void DesktopSessionDataExportDialog::refresh()
{
    const bool isBusy = busy();
    const DesktopSessionDataExportPhase phase = m_model->phase();
    const bool many = m_model->scope().kind != DesktopSessionDataExportScopeKind::session;
    if (m_archive)
        m_archive->show(m_model->archive(), !isBusy);
    // All format buttons are enabled or disabled together; the spinner goes to the one whose
    // format the view model names.
    for (const auto &button : m_formats)
        button->show(m_model->format() == button->format, !isBusy);

    const bool exporting = phase == DesktopSessionDataExportPhase::exporting;
    m_progress->setVisible(exporting);
    // The value is read only while exporting and only if there is one. A progress of 0.4567 sets
    // the bar to 457 of 1000.
    if (const std::optional<double> progress = m_model->progress(); exporting && progress) {
        m_progress->setRange(0, 1000);
        m_progress->setValue(qRound(*progress * 1000));
    } else {
        // A range of 0 to 0 is how Qt asks for a moving bar without a value, used when the export
        // cannot yet say how far it is.
        m_progress->setRange(0, 0);
    }
    // Counts appear only for an export of several sessions with a known total, so "0 of 0" is
    // never shown.
    const bool counting = exporting && many && m_model->totalCount() > 0;
    m_progressText->setVisible(counting);
    if (counting)
        m_progressText->setText(m_l10n->desktopSessionDataExportProgress(m_model->completedCount(), m_model->totalCount()));
    m_complete->setVisible(phase == DesktopSessionDataExportPhase::complete);
    const bool failed = phase == DesktopSessionDataExportPhase::failed;
    m_failed->setVisible(failed);
    if (failed)
        m_failed->setText(desktopSessionDataExportFailureText(m_l10n, m_model->scope().kind, m_model->failure(),
                                                              m_model->completedCount(), m_model->totalCount()));
    // Skipped sessions are mentioned once the run has ended, whether it completed or failed, and
    // not when there were none.
    const bool skipped = (failed || phase == DesktopSessionDataExportPhase::complete) && m_model->skippedCount() >= 1;
    m_skipped->setVisible(skipped);
    if (skipped)
        m_skipped->setText(m_l10n->sessionBulkExportSkipped(m_model->skippedCount()));
    // Whether a run can be cancelled is the view model's answer and not the same as busy(), so
    // Cancel may be hidden while Close is disabled.
    m_cancel->setVisible(m_model->canCancel());
    m_close->setEnabled(!isBusy);
}

// Escape arrives here without a close event, so the busy check is needed in both places.
void DesktopSessionDataExportDialog::reject()
{
    if (busy())
        return;
    QDialog::reject();
}

// Closing from the window frame arrives here. Ignoring the event is what keeps the window open;
// returning alone would not.
void DesktopSessionDataExportDialog::closeEvent(QCloseEvent *event)
{
    if (busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<> showDesktopSessionDataExportDialog(QWidget *parent, std::shared_ptr<DesktopSessionDataExport> root,
                                                 DesktopSessionDataExportScope scope, const AppLocalizations &l10n)
{
    // Without a root there is nothing to export, so the task completes at once and no dialog
    // appears.
    if (!root)
        co_return;
    // The l10n reference is used before the wait below and not after it, so the coroutine does not
    // depend on it while the dialog is open.
    auto *dialog = new DesktopSessionDataExportDialog(std::move(root), std::move(scope), l10n,
                                                      DesktopFilePanels::system(parent), parent);
    co_await openDialogUntilClosed(dialog);
}

} // namespace quintrel
