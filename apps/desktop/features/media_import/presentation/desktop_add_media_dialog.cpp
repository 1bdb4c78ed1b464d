/*
 * Leads the user from choosing a media source to a finished import for one session. The add-media
 * dialog offers files, a folder or a wired camera and polls for the camera while it is open. A
 * folder or camera choice starts a scan that runs on its own and leaves its state in the shared
 * import object; the scan chooser watches that state and closes itself once there are matches to
 * pick from. The picker's choice, a possible question about replacing missing footage and the
 * check for existing clips then feed a single import call. Each dialog's answer is copied out when
 * it finishes, before the waiting coroutine resumes.
 */
#include "apps/desktop/features/media_import/presentation/desktop_add_media_dialog.h"

#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/presentation/desktop_import_progress.h"
#include "apps/desktop/features/media_import/presentation/desktop_replace_missing_footage_dialog.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/own_direction_text.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/platform/dialog_until_closed.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace quintrel {

namespace {

AppLogger &addMediaLog() { return AppLog::of(QStringLiteral("desktop.import")); }

QLabel *addMediaLabel(const QString &text, QWidget *parent, DesktopTextRole role, bool muted = false)
{
    // A right-to-left text that opens with a Latin name ("GoPro …") keeps its paragraph right-to-left.
    const bool rightToLeft = parent ? parent->isRightToLeft() : QGuiApplication::isRightToLeft();
    auto *label = new QLabel(inPageDirection(text, rightToLeft ? Qt::RightToLeft : Qt::LeftToRight), parent);
    // Plain text keeps characters such as < in a name from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(DesktopTheme::font(role));
    // The labels lie on top of the option buttons; without this they would be the target of a
    // click meant for the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (muted)
        setDesktopTextColour(label, DesktopColors::of(DesktopColors::onSurfaceVariant));
    return label;
}

// An option row sized by its own title and subtitle: a plain push button takes the height of a
// one-line text button, which squeezes the two wrapped lines inside it.
class AddMediaOptionRow final : public QPushButton {
public:
    explicit AddMediaOptionRow(QWidget *parent)
        : QPushButton(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Without a layout there is nothing to measure, and each size method here falls back to the
    // plain button's answer.
    bool hasHeightForWidth() const override { return layout() != nullptr; }
    int heightForWidth(int width) const override
    {
        if (!layout())
            return QPushButton::heightForWidth(width);
        // The minimum height is a floor, not the size: with a minimum of 64, content needing 50 at
        // this width gives 64, and content needing 82 gives 82.
        return std::max(minimumHeight(), layout()->totalHeightForWidth(width));
    }
    QSize sizeHint() const override
    {
        if (!layout())
            return QPushButton::sizeHint();
        const int width = layout()->totalSizeHint().width();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override
    {
        if (!layout())
            return QPushButton::minimumSizeHint();
        const int width = layout()->totalMinimumSize().width();
        // Wrapped text is tallest at the narrowest width, so the height is measured at the row's
        // present width when that is larger. With a minimum width of 120 in a row 400 wide, the
        // height is the one needed at 400.
        return {width, heightForWidth(std::max(width, this->width()))};
    }
};

} // namespace

QString desktopAddMediaChoiceName(DesktopAddMediaChoice choice)
{
    // There is no default, so a compiler can warn when an enumerator is added without a case. Such
    // a value would be reported as goProUsb by the return below the switch.
    switch (choice) {
    case DesktopAddMediaChoice::folder:
        return QStringLiteral("folder");
    case DesktopAddMediaChoice::files:
        return QStringLiteral("files");
    case DesktopAddMediaChoice::goProUsb:
        break;
    }
    return QStringLiteral("goProUsb");
}

DesktopAddMediaDialog::DesktopAddMediaDialog(Inputs inputs, LocalizationService &localization, QWidget *parent)
    : QDialog(parent)
    , m_in(std::move(inputs))
    , m_localization(localization)
{
    setObjectName(QStringLiteral("desktop-add-media-dialog"));
    const AppLocalizations &l10n = m_localization.l10n();
    const QString title = m_in.title.value_or(l10n.desktopAddMediaTitle());
    setWindowTitle(title);
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Fixing the width also sets maximumWidth(), which fitOptions() reads to work out how the rows
    // wrap. A screen 1920 wide gives 460, one 400 wide gives 400.
    setFixedWidth(std::min(460, screen ? screen->availableSize().width() : 460));
    auto *layout = new QVBoxLayout(this);
    auto *heading = addMediaLabel(title, this, DesktopTextRole::titleLarge);
    heading->setObjectName(QStringLiteral("desktop-add-media-title"));
    layout->addWidget(heading);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus); // its choices take the focus
    m_optionsArea = new QWidget(m_scroll);
    m_options = new QVBoxLayout(m_optionsArea);
    m_options->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidget(m_optionsArea);
    layout->addWidget(m_scroll, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(l10n.cancel(), this);
    cancel->setObjectName(QStringLiteral("desktop-add-media-cancel"));
    setDesktopButtonVariant(cancel, "");
    // The dialog opens on its first choice, not on the way out.
    cancel->setProperty(FocusKeeper::kDismissesProperty, true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Needs m_scroll, m_optionsArea and m_options from above. It runs before the first poll, so a
    // camera row starts out in its searching state.
    rebuild();
    // A camera query may still be under way when the dialog finishes; m_closed makes
    // takePresence() drop its answer, and cancelling the timer stops new queries.
    connect(this, &QDialog::finished, this, [this] {
        m_closed = true;
        m_pollTimer.cancel();
    });
    // The first query goes out at once instead of after a full interval. Without a timer service
    // it is the only one.
    if (m_in.import && m_in.import->offersCamera()) {
        poll();
        if (m_in.timers)
            m_pollTimer = m_in.timers->periodic(kCameraPollMs, [this] { poll(); });
    }
}

DesktopAddMediaDialog::~DesktopAddMediaDialog() { *m_alive = false; }

// Builds one row as a child of the options area but does not add it to the layout; the caller
// does. A busy row shows a spinner in the icon's place. Clicking the row closes the dialog with
// the given answer.
QPushButton *DesktopAddMediaDialog::option(const QString &key, const QString &icon, const QString &title,
    const QString &subtitle, bool enabled, bool busy, DesktopAddMediaChoice answer)
{
    auto *row = new AddMediaOptionRow(m_optionsArea);
    row->setObjectName(key);
    row->setEnabled(enabled);
    row->setMinimumHeight(64);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 12, 8);
    if (busy) {
        auto *spinner = new DesktopSpinner(20, 2, row);
        spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(spinner);
    } else {
        auto *glyph = new QLabel(row);
        const QColor colour = DesktopColors::of(enabled ? DesktopColors::onSurface : DesktopColors::onSurfaceVariant);
        glyph->setPixmap(desktopIcon(icon, colour, 20).pixmap(20, 20));
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(glyph);
    }
    auto *texts = new QVBoxLayout;
    texts->addWidget(addMediaLabel(title, row, DesktopTextRole::titleSmall));
    texts->addWidget(addMediaLabel(subtitle, row, DesktopTextRole::bodySmall, true));
    line->addLayout(texts, 1);
    connect(row, &QPushButton::clicked, this, [this, answer] { choose(answer); });
    return row;
}

void DesktopAddMediaDialog::rebuild()
{
    // takeAt() hands over the layout item but leaves its widget a child of the options area. The
    // old row is therefore hidden at once, since deleteLater() removes it only when control is
    // back in the event loop. The trailing stretch has no widget, so just its item is deleted.
    while (QLayoutItem *item = m_options->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const AppLocalizations &l10n = m_localization.l10n();
    if (m_in.offersFiles) {
        m_options->addWidget(option(QStringLiteral("desktop-add-media-files"), QStringLiteral("perm_media"),
            l10n.desktopAddMediaAudioVideoFiles(), l10n.desktopAddMediaFilesSubtitle(), true, false,
            DesktopAddMediaChoice::files));
    }
    m_options->addWidget(option(QStringLiteral("desktop-add-media-folder"), QStringLiteral("folder_open"),
        l10n.desktopAddMediaAudioVideoFolder(), l10n.desktopImportFolderHint(), true, false, DesktopAddMediaChoice::folder));
    // Hidden on a host without the camera service.
    if (m_in.import && m_in.import->offersCamera()) {
        // The presence has three states: unset until the first answer, then true or false. Unset
        // gives a disabled row with a spinner, false a disabled row with the icon, and true a row
        // that can be clicked.
        const QString subtitle = !m_cameraPresent ? l10n.desktopAddMediaCameraSearching()
            : *m_cameraPresent                    ? l10n.desktopAddMediaCameraReady()
                                                  : l10n.desktopImportCameraNotFound();
        QPushButton *camera = option(QStringLiteral("desktop-add-media-gopro"), QStringLiteral("videocam"),
            l10n.desktopImportGoPro(), subtitle, m_cameraPresent.value_or(false), !m_cameraPresent,
            DesktopAddMediaChoice::goProUsb);
        // The row is disabled both while looking and when no camera answers: automated runs tell
        // the two apart here.
        camera->setProperty("presence", !m_cameraPresent ? QStringLiteral("searching")
                : *m_cameraPresent                       ? QStringLiteral("present")
                                                         : QStringLiteral("absent"));
        m_options->addWidget(camera);
    }
    // Takes up spare height below the rows, so they stay together at the top when the area is
    // taller than they need.
    m_options->addStretch(1);
    fitOptions();
}

// Must run after the rows are in place, as it measures what the layout holds at that moment;
// rebuild() calls it last for this reason.
void DesktopAddMediaDialog::fitOptions()
{
    // The dialog opens tall enough for every option at the width it has; past the screen's
    // height the options scroll.
    const QMargins margins = layout()->contentsMargins();
    // The width is fixed, so its maximum is the real width. At 460 with side margins of 11 the
    // rows get 438.
    const int width = maximumWidth() - margins.left() - margins.right();
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The options may take seven tenths of the available height: 1080 gives 756.
    const int cap = screen ? screen->availableSize().height() * 7 / 10 : 720;
    // Summed row by row: rows added while the dialog shows are not laid out until shown.
    int height = 0;
    // Counts widgets only, so the trailing stretch adds neither height nor a gap.
    int rows = 0;
    for (int i = 0; i < m_options->count(); ++i) {
        if (QWidget *row = m_options->itemAt(i)->widget()) {
            height += row->heightForWidth(width);
            ++rows;
        }
    }
    // Gaps lie between rows: three rows with a spacing of 6 add 12, and one row adds none. The
    // first max() covers a negative spacing, which Qt uses for a value that is not set, and the
    // second an empty layout.
    height += std::max(0, m_options->spacing()) * std::max(0, rows - 1);
    // Sets a minimum, not a fixed height, so the list can still grow with the dialog.
    m_scroll->setMinimumHeight(std::min(height, cap));
}

void DesktopAddMediaDialog::poll()
{
    DesktopSessionFootageImport *import = m_in.import;
    // While an import or scan holds the camera the option keeps its last state.
    if (!import || import->cameraInUse())
        return;
    // The pointer and the future are passed as parameters because a coroutine copies those into
    // its own frame; captures would be lost with this temporary lambda. The QPointer turns null if
    // the dialog is destroyed while the query runs, and the answer is then dropped.
    startDetached([](QPointer<DesktopAddMediaDialog> self, SharedFuture<bool> asking) -> QCoro::Task<> {
        // A query that throws leaves this false, so a failure is shown as no camera found.
        bool attached = false;
        try {
            attached = co_await asking;
        } catch (const std::exception &) {
        }
        if (self)
            self->takePresence(attached);
    }(QPointer<DesktopAddMediaDialog>(this), import->isGoProAttached()));
}

void DesktopAddMediaDialog::takePresence(bool attached)
{
    // An unset presence equals neither true nor false, so the first answer gets through whichever
    // it is. Later answers rebuild the rows only on a change, which spares the focused row from
    // being replaced at each poll.
    if (m_closed || m_cameraPresent == attached)
        return;
    addMediaLog().debug(
        QStringLiteral("Wired GoPro presence changed while the add-media dialog was open."), Json {{"attached", attached}});
    m_cameraPresent = attached;
    rebuild();
}

void DesktopAddMediaDialog::choose(DesktopAddMediaChoice choice)
{
    addMediaLog().info(QStringLiteral("Add media chosen."), Json {{"choice", desktopAddMediaChoiceName(choice)}});
    // Stored before accept(), because accept() emits finished and the handler connected there
    // reads the choice straight away.
    m_choice = choice;
    accept();
}

QCoro::Task<std::optional<DesktopAddMediaChoice>> showDesktopAddMediaDialog(QWidget *parent,
    DesktopSessionFootageImport &import, LocalizationService &localization, TimerService &timers, bool offersFiles,
    std::optional<QString> title)
{
    auto *dialog = new DesktopAddMediaDialog({&import, &timers, offersFiles, std::move(title)}, localization, parent);
    // Shared between this coroutine and the handler, so the answer can be read after the dialog is
    // gone. The same pattern serves the chooser and the picker below.
    auto answer = std::make_shared<std::optional<DesktopAddMediaChoice>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer] { *answer = dialog->choice(); });
    co_await openDialogUntilClosed(dialog);
    co_return copyOf(*answer);
}

DesktopFolderScanChooser::DesktopFolderScanChooser(DesktopSessionFootageImport &import, LocalizationService &localization,
    SessionRecordingSummary session, DesktopImportSource source, QWidget *parent)
    : QDialog(parent)
    , m_import(import)
    , m_localization(localization)
    , m_session(std::move(session))
    , m_source(source)
{
    const AppLocalizations &l10n = m_localization.l10n();
    setWindowTitle(l10n.desktopImportPickTitle());
    setFixedWidth(560);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(addMediaLabel(l10n.desktopImportPickTitle(), this, DesktopTextRole::titleLarge));
    m_progress = new DesktopImportProgress(this);
    layout->addWidget(m_progress);
    m_message = addMediaLabel(QString(), this, DesktopTextRole::bodyMedium);
    m_message->setObjectName(QStringLiteral("desktop-import-scan-message"));
    layout->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("desktop-import-scan-close"));
    setDesktopButtonVariant(m_close, "");
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    // The scan reports through the queue's change notices. The direct redraw() after it shows the
    // state already reached, which no notice would repeat.
    m_changes = m_import.queue().addListener([this] { redraw(); });
    redraw();
}

// Picks one of three states from the import: still scanning, matches found, or finished with an
// error or nothing to offer. The scanning test comes first, so results do not close the dialog
// while the scan is running.
void DesktopFolderScanChooser::redraw()
{
    const AppLocalizations &l10n = m_localization.l10n();
    const QString id = m_session.id;
    if (m_import.isScanningFor(id)) {
        setObjectName(QStringLiteral("desktop-import-scanning"));
        m_progress->show();
        m_progress->present(l10n, m_import.scanProgressFor(id), m_source);
        m_message->hide();
        m_close->setText(l10n.cancel());
        return;
    }
    const std::optional<DesktopImportError> error = m_import.scanErrorFor(id);
    // An error outranks matches: if a scan fails after finding some, the dialog stays open with
    // the message. Audio matches alone are enough to go on.
    if (!error && (!m_import.matchesFor(id).isEmpty() || !m_import.audioMatchesFor(id).isEmpty())) {
        // The listener is dropped before accepting, so a later change in the queue cannot redraw
        // or accept a second time.
        m_changes.cancel();
        accept(); // the picker follows
        return;
    }
    setObjectName(QStringLiteral("desktop-import-scan-empty"));
    m_progress->hide();
    QString message = error ? desktopImportErrorMessage(l10n, *error) : desktopScanNothingNewText(l10n, m_import.scanFoundOnlyHeldFor(id));
    // Videos that were left out are named on a line of their own, and just when the scan itself
    // succeeded; after an error the error message stands alone.
    if (const QString refused = desktopLeftOutVideosText(l10n, m_import.scanUnreadableFor(id), m_import.scanUnopenedFor(id));
        !error && !refused.isEmpty())
        message += u'\n' + refused;
    m_message->setText(message);
    m_message->show();
    m_close->setText(l10n.closeAction());
}

QCoro::Task<std::optional<DesktopVideoImportChoice>> chooseDesktopScannedFootage(QWidget *parent,
    DesktopSessionFootageImport &import, LocalizationService &localization, SessionRecordingSummary session,
    DesktopImportSource source)
{
    // The same test as the one that makes redraw() accept. It has to come first: a chooser built
    // with matches already there would accept inside its constructor, before the finished handler
    // below is connected, and that result would be missed.
    const bool found = !import.isScanningFor(session.id) && !import.scanErrorFor(session.id)
        && (!import.matchesFor(session.id).isEmpty() || !import.audioMatchesFor(session.id).isEmpty());
    if (!found) {
        auto *chooser = new DesktopFolderScanChooser(import, localization, session, source, parent);
        auto ready = std::make_shared<bool>(false);
        QObject::connect(chooser, &QDialog::finished, chooser, [ready](int result) { *ready = result == QDialog::Accepted; });
        co_await openDialogUntilClosed(chooser);
        // Closing the chooser by hand ends here without a choice; only its own accept() leads on
        // to the picker.
        if (!*ready)
            co_return std::nullopt;
    }
    // One confident camera match and no other: it is linked without asking.
    if (source == DesktopImportSource::goProUsb) {
        // A null match means no such clear case, and the picker opens as it does for a folder.
        if (VideoImportMatchPtr only = DesktopSessionFootageImport::autoLinkMatch(import.matchesFor(session.id)))
            co_return DesktopVideoImportChoice {{only}, DesktopVideoImportMode::copyToQuintrel, {}};
    }
    DesktopMatchPickerDialog::Inputs inputs;
    inputs.matches = import.matchesFor(session.id);
    inputs.audioMatches = import.audioMatchesFor(session.id);
    inputs.session = session;
    // Camera footage gets no choice of location; for a folder the user can decide between copying
    // and using the files where they lie.
    inputs.offersLocationChoice = source == DesktopImportSource::folder;
    inputs.unreadableFiles = import.scanUnreadableFor(session.id);
    inputs.unopenedFiles = import.scanUnopenedFor(session.id);
    // The poster callback keeps this pointer and its own copy of the id, so the import object has
    // to outlive the picker.
    DesktopSessionFootageImport *footage = &import;
    const QString id = session.id;
    inputs.loadPosterFrame = [footage, id](VideoImportMatchPtr match) { return footage->posterFrameFor(id, std::move(match)); };
    auto *picker = new DesktopMatchPickerDialog(std::move(inputs), localization, parent);
    auto choice = std::make_shared<std::optional<DesktopVideoImportChoice>>();
    QObject::connect(picker, &QDialog::finished, picker, [picker, choice] { *choice = picker->choice(); });
    co_await openDialogUntilClosed(picker);
    co_return copyOf(*choice);
}

QCoro::Task<> addDesktopSessionFootage(QWidget *parent, DesktopSessionFootageImport &import,
    LocalizationService &localization, TimerService &timers, SessionRecordingSummary session,
    std::function<void(QWidget *, SessionRecordingSummary)> pickFiles, DesktopImportedFootageHandOn onImported)
{
    // The parent can be destroyed during any of the waits below. Testing parent && !owner tells
    // that apart from a caller that passed no parent, for whom the flow goes on.
    QPointer<QWidget> owner(parent);
    // The files option is offered only when pickFiles can be called, so the files branch below
    // needs no check of its own.
    const std::optional<DesktopAddMediaChoice> source =
        co_await showDesktopAddMediaDialog(parent, import, localization, timers, static_cast<bool>(pickFiles));
    if (!source || (parent && !owner))
        co_return;
    if (*source == DesktopAddMediaChoice::files) {
        pickFiles(parent, session);
        co_return;
    }
    DesktopImportSource from = DesktopImportSource::goProUsb;
    if (*source == DesktopAddMediaChoice::folder) {
        from = DesktopImportSource::folder;
        auto granting = import.queue().chooseFolder(localization.l10n().desktopImportFolderPrompt());
        // Without a granted folder the flow ends before any scan starts.
        if (!co_await std::move(granting))
            co_return;
        // Not awaited: the scan goes on while the chooser shows its progress, and its outcome is
        // read from the import object, not from this call.
        startDetached(import.scan(session));
    } else {
        startDetached(import.scanGoPro(session));
    }
    if (parent && !owner)
        co_return;
    const std::optional<DesktopVideoImportChoice> choice =
        co_await chooseDesktopScannedFootage(parent, import, localization, session, from);
    if (!choice || (parent && !owner))
        co_return;
    bool replace = false;
    // The question is put only when the review of the chosen videos answers replace; otherwise the
    // import adds them without replacing.
    if (import.reviewFootageRecovery(session.id, choice->matches) == DesktopFootageRecovery::Kind::replace) {
        const std::optional<bool> answer = co_await confirmReplaceMissingFootage(parent, localization);
        // Dismissing the question gives no value and cancels the whole import, while an explicit
        // no carries on with replace false.
        if (!answer)
            co_return;
        replace = *answer;
    }
    // Asked after the last dialog, so clips that were added to the session while the dialogs were
    // open are counted too.
    auto holding = import.holdsClips(session);
    const bool append = co_await std::move(holding);
    auto importing
        = import.import(append, choice->audioMatches, choice->matches, choice->mode, replace, session, std::move(onImported));
    co_await std::move(importing);
}

} // namespace quintrel
