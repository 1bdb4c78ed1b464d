/*
 * Runs the import of a whole day's videos and draws it. The entry coroutine at the end asks for a
 * source, starts the scan detached and opens a dialog that follows the day's import object until
 * it is closed. The dialog holds little state of its own: each draw method rebuilds its part from
 * the current batch, and clicks go back to the import object, whose change notices bring the next
 * drawing. Progress alone updates widgets in place; a change of batch, queue position, cancel
 * request or idleness rebuilds everything. Coroutines that wait on a nested dialog check that this
 * one still exists before they touch it again.
 */
#include "apps/desktop/features/media_import/presentation/desktop_day_import_dialog.h"

#include "apps/desktop/features/media_import/desktop_day_import.h"
#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/media_import/presentation/desktop_add_media_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_import_progress.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/own_direction_text.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QTextLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// Values inserted into a line keep their own direction (first strong isolates).
QString isolated(const QString &value) { return QChar(0x2068) + value + QChar(0x2069); }

// The colour a text role is drawn in; none keeps the palette's text colour.
std::optional<QRgb> textRoleColour(const char *role)
{
    // The role is compared by content, not by pointer. A null role or one without a colour here,
    // such as "title", falls through to no colour, so the label keeps its palette.
    const QByteArray name(role ? role : "");
    if (name == "primary")
        return DesktopColors::primary;
    if (name == "error")
        return DesktopColors::error;
    if (name == "muted")
        return DesktopColors::onSurfaceVariant;
    if (name == "tertiary")
        return DesktopColors::tertiary;
    return std::nullopt;
}

// A label reads in its page's direction, not in that of its first letter: a file name, a size
// or an isolated count would otherwise put a line of a right-to-left page at the left.
void showPlainText(QLabel *label, const QString &text)
{
    // The comparison uses the text after the direction treatment, because that is what the label
    // holds. Unchanged text skips setText, which matters since progress notices call this again
    // and again.
    const QString shown = inPageDirection(text, label->layoutDirection());
    if (label->text() != shown)
        label->setText(shown);
}

// Plain text format keeps file names and error texts that contain angle brackets or ampersands
// from being read as markup. Wrapping is on by default, so callers that need a single line switch
// it off afterwards.
QLabel *plainLabel(const QString &text, QWidget *parent, const char *role = nullptr)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    showPlainText(label, text);
    label->setWordWrap(true);
    if (role) {
        label->setProperty("textRole", role);
        // The theme's style sheet colours by tone; the palette serves without it.
        label->setProperty("tone", role);
        // Only roles with a colour touch the palette; "title" still sets both properties above but
        // leaves the palette as it is.
        if (const std::optional<QRgb> colour = textRoleColour(role)) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, DesktopColors::of(*colour));
            label->setPalette(palette);
        }
    }
    return label;
}

// Declared ahead because progressLine fills its new line through the same function that later
// updates it.
void presentProgressLine(QWidget *line, const QString &text, std::optional<double> fraction);

// "Session n" in bold, its start as the sessions page gives it in bold monospace, and the car
// semi-bold; the time and the car keep their own direction.
QWidget *rowHeading(const SessionRecordingSummary &session, int number, const AppLocalizations &l10n, QWidget *parent)
{
    // The session id in the object names makes each heading, time and car label findable on its
    // own. With a car name, that label takes the spare width; without one a stretch does, so the
    // number and time stay at the leading edge in both cases.
    auto *heading = new QWidget(parent);
    heading->setObjectName(QStringLiteral("desktop-day-import-heading-") + session.id);
    auto *line = new QHBoxLayout(heading);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel *label = plainLabel(l10n.dayCoachSessionLabel(number), heading);
    label->setWordWrap(false);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    line->addWidget(label);
    QLabel *time = plainLabel(isolated(formatSessionHistoryTime(session.startedAt)), heading);
    time->setObjectName(QStringLiteral("desktop-day-import-time-") + session.id);
    time->setWordWrap(false);
    time->setFont(DesktopTheme::monospaceFont(DesktopTheme::textStyle(DesktopTextRole::bodyMedium).size, QFont::Bold));
    line->addWidget(time);
    if (!session.carName.isEmpty()) {
        QLabel *car = plainLabel(isolated(sessionCarDisplayName(session.carName, l10n)), heading);
        car->setObjectName(QStringLiteral("desktop-day-import-car-") + session.id);
        QFont semiBold = car->font();
        semiBold.setWeight(QFont::DemiBold);
        car->setFont(semiBold);
        line->addWidget(car, 1);
    } else {
        line->addStretch(1);
    }
    return heading;
}

// Gives no value when the day is not queued, so leaving the queue differs from every position in
// it and counts as a change in drawnFromNow.
std::optional<int> queuePositionOf(const DesktopDayImport &day)
{
    return day.dayQueued() ? std::optional(day.dayQueuePosition()) : std::nullopt;
}

// A small progress indicator before a line of text: the fraction when known, else turning.
QWidget *progressLine(const QString &text, std::optional<double> fraction, QWidget *parent, const QString &key)
{
    // The key becomes the line's object name and, with "-indicator" added, the bar's name.
    // presentProgressLine finds the bar through that pair, so both names and both children must be
    // in place before it is called below.
    auto *line = new QWidget(parent);
    line->setObjectName(key);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *indicator = new QProgressBar(line);
    indicator->setObjectName(key + QStringLiteral("-indicator"));
    indicator->setTextVisible(false);
    indicator->setFixedSize(96, 6);
    layout->addWidget(indicator, 0, Qt::AlignVCenter);
    layout->addWidget(plainLabel(text, line, "muted"), 1);
    presentProgressLine(line, text, fraction);
    return line;
}

void presentProgressLine(QWidget *line, const QString &text, std::optional<double> fraction)
{
    auto *indicator = line->findChild<QProgressBar *>(line->objectName() + QStringLiteral("-indicator"));
    if (fraction) {
        // The range is set each time because an earlier call without a fraction may have left it
        // at 0 to 0.
        indicator->setRange(0, 1000);
        indicator->setValue(int(std::lround(*fraction * 1000)));
    } else {
        indicator->setRange(0, 0);
    }
    if (auto *label = line->findChild<QLabel *>())
        showPlainText(label, text);
}

void clearLayout(QLayout *layout)
{
    // Redraws run inside the handlers of the widgets they replace: those leave the tree now
    // and are deleted once their signal has returned.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // takeAt hands over the item, so it is deleted here, while the widget goes later. A
        // stretch has no widget and only its item goes. Detaching the widget at once also means
        // that a lookup by object name under the parent finds the new widget and not the one being
        // replaced. Widgets inside a directly nested layout would not be reached, so callers add
        // widgets and stretches only.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

// A tool button draws only the line breaks its text has: the description is broken to the
// tile's width here, or the two tiles side by side grow wider than a small screen.
QString tileDescriptionLines(const QString &text, const QFont &font, int width)
{
    // Each line must get its width before its start and length are read, since that call decides
    // how much text fits; the next createLine goes on from there. Trimming drops the space left at
    // a break. A single word wider than the width is not split, because wrapping is at word
    // boundaries only.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines.join(u'\n');
}

// The width of the description text alone, in pixels. Two tiles need 480 for text, which leaves
// 160 of the dialog's largest starting width of 640 for margins and borders.
constexpr int kLocationTileTextWidth = 240;

// True for an imported video as well as for footage found to be linked before. drawStatus uses it
// to tell "everything is linked" from "nothing matches", and drawRows uses it for the line of a
// row without details.
bool alreadyLinked(const SessionVideoBatchEntry &entry)
{
    return entry.linkedVideo == SessionLinkedVideo::imported || entry.hasAlreadyLinkedFootage;
}

} // namespace

// Two exclusive tiles, of which the one for the given value starts checked. The callback may be
// empty and hears only of later changes, as the tiles are checked before their signals are
// connected.
DesktopVideoLocationChoice::DesktopVideoLocationChoice(DesktopVideoImportMode value, LocalizationService &localization,
    std::function<void(DesktopVideoImportMode)> onChanged, QWidget *parent)
    : QWidget(parent)
{
    const AppLocalizations &l10n = localization.l10n();
    setStyleSheet(desktopLocationChoiceStyleSheet());
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    struct Tile {
        DesktopVideoImportMode mode;
        QString title;
        QString description;
        const char *icon;
        const char *key;
    };
    const Tile tiles[] = {
        {DesktopVideoImportMode::useInPlace, l10n.desktopVideoUseInPlace(), l10n.desktopVideoUseInPlaceDescription(), "link",
            "desktop-video-location-use-in-place"},
        {DesktopVideoImportMode::copyToQuintrel, l10n.desktopVideoCopyToQuintrel(), l10n.desktopVideoCopyToQuintrelDescription(),
            "download_for_offline", "desktop-video-location-copy"},
    };
    for (const Tile &tile : tiles) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(tile.key));
        button->setCheckable(true);
        button->setChecked(tile.mode == value);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(desktopIcon(QString::fromLatin1(tile.icon), palette().color(QPalette::ButtonText), 24));
        // The description goes with the title; a tool button draws its text as plain text.
        button->setText(tile.title + u'\n' + tileDescriptionLines(tile.description, button->font(), kLocationTileTextWidth));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setDesktopButtonVariant(button, "outlined");
        group->addButton(button);
        line->addWidget(button, 1);
        // Copied out of the tile because the array ends with the constructor while the handler
        // lives as long as the button.
        const DesktopVideoImportMode mode = tile.mode;
        // In an exclusive group one click toggles two buttons, the old one off and the new one on.
        // Reacting only to the one turned on gives a single report with the new mode.
        connect(button, &QToolButton::toggled, this, [onChanged, mode](bool on) {
            if (on && onChanged)
                onChanged(mode);
        });
    }
}

// Turns the add-media dialog's answer into a day source. Closing without a choice and a choice of
// files both give no value, which the caller takes as "do not start".
QCoro::Task<std::optional<DesktopImportSource>> askDesktopDaySource(
    QWidget *parent, DesktopSessionFootageImport *sources, LocalizationService &localization, TimerService *timers)
{
    // The false withholds the picked-files option, because a day is scanned from a folder or the
    // camera; the last value replaces the dialog's title.
    auto *dialog = new DesktopAddMediaDialog(
        {sources, timers, false, localization.l10n().sessionImportVideosAction()}, localization, parent);
    auto answer = std::make_shared<std::optional<DesktopAddMediaChoice>>();
    // The choice is copied into shared storage as the dialog finishes, so nothing below has to
    // read the dialog once the wait is over.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer] { *answer = dialog->choice(); });
    co_await openDialogUntilClosed(dialog);
    if (!*answer)
        co_return std::nullopt;
    switch (**answer) {
    case DesktopAddMediaChoice::folder:
        co_return DesktopImportSource::folder;
    case DesktopAddMediaChoice::goProUsb:
        co_return DesktopImportSource::goProUsb;
    case DesktopAddMediaChoice::files:
        break;
    }
    // Picked files are not a day's source.
    co_return std::nullopt;
}

// Has three results: true to replace, false to keep both, and no value when the dialog is closed
// without pressing a button. Callers must keep the last apart from false, since it means that
// nothing was decided.
QCoro::Task<std::optional<bool>> askDesktopReplaceMissingFootage(QWidget *parent, LocalizationService &localization)
{
    const AppLocalizations &l10n = localization.l10n();
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("desktop-replace-missing-footage"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n.desktopReplaceMissingFootageTitle());
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(plainLabel(l10n.desktopReplaceMissingFootageBody(), dialog));
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Shared between the button handlers and this coroutine, because the dialog deletes itself on
    // closing and could not hold the answer for the read after the wait.
    auto answer = std::make_shared<std::optional<bool>>();
    auto option = [&](const QString &text, const char *key, bool replace) {
        auto *button = new QPushButton(text, dialog);
        button->setObjectName(QString::fromLatin1(key));
        buttons->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, answer, replace] {
            *answer = replace;
            // The answer is stored before this call, since accepting closes the dialog and lets
            // the waiting coroutine read it.
            dialog->accept();
        });
    };
    option(l10n.desktopReplaceMissingFootageKeepBoth(), "desktop-replace-missing-footage-keep", false);
    option(l10n.desktopReplaceMissingFootageReplace(), "desktop-replace-missing-footage-replace", true);
    co_await openDialogUntilClosed(dialog);
    co_return copyOf(*answer);
}

// Builds the fixed frame once: the status, error and progress widgets, and empty containers for
// the location tiles, rows and buttons. The draw methods refill those containers. The import
// object is listened to and not owned, and autoSync may be null, in which case rows show no sync
// state.
DesktopDayImportDialog::DesktopDayImportDialog(DesktopDayImport &day, LocalizationService &localization,
    DesktopImportedVideoAutoSync *autoSync, QWidget *parent, DesktopDayImportPrompts prompts)
    : QDialog(parent)
    , m_day(day)
    , m_localization(localization)
    , m_autoSync(autoSync)
    , m_prompts(std::move(prompts))
{
    setObjectName(QStringLiteral("desktop-day-import-dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(localization.l10n().sessionImportVideosAction());
    auto *column = new QVBoxLayout(this);
    m_status = plainLabel(QString(), this, "title");
    m_status->setObjectName(QStringLiteral("desktop-day-import-status"));
    QFont strong = m_status->font();
    strong.setWeight(QFont::DemiBold);
    m_status->setFont(strong);
    column->addWidget(m_status);
    m_error = plainLabel(QString(), this, "error");
    m_error->setObjectName(QStringLiteral("desktop-day-import-error"));
    m_error->setVisible(false);
    column->addWidget(m_error);
    m_unreadable = plainLabel(QString(), this, "muted");
    m_unreadable->setObjectName(QStringLiteral("desktop-day-import-unreadable-videos"));
    m_unreadable->setWordWrap(true);
    column->addWidget(m_unreadable);
    m_progress = new DesktopImportProgress(this);
    column->addWidget(m_progress);
    // The range 0 to 0 makes this a busy bar with no end. drawStatus hides it on every pass and
    // shows it only while a cancelled scan or run is still winding down.
    auto *stopping = new QProgressBar(this);
    stopping->setObjectName(QStringLiteral("desktop-day-import-stopping"));
    stopping->setRange(0, 0);
    stopping->setTextVisible(false);
    m_stopping = stopping;
    column->addWidget(m_stopping);
    m_location = new QWidget(this);
    m_locationLayout = new QVBoxLayout(m_location);
    m_locationLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_location);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFrameShape(QFrame::NoFrame);
    m_rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_rows);
    column->addWidget(scroll, 1);
    m_buttons = new QWidget(this);
    // Constructing the layout with the widget installs it there. drawButtons fetches it back and
    // casts it to this type, so the two must change together.
    new QHBoxLayout(m_buttons);
    column->addWidget(m_buttons);
    // Takes 70 percent of the available height, but at most 560, and at most 640 of the width.
    // With 1366 by 768 available the dialog opens at 640 by 537; without a parent screen, 1280 by
    // 800 is assumed.
    const QSize available = parent && parent->screen() ? parent->screen()->availableSize() : QSize(1280, 800);
    resize(std::min(640, available.width()), std::min(int(available.height() * 0.7), 560));
    m_dayChanges = m_day.addListener([this] { dayChanged(); });
    // Sync notices always lead to a full redraw. The sync state shown in the rows is not part of
    // what drawnFromNow compares, so the lighter path would miss it.
    if (m_autoSync)
        m_syncChanges = m_autoSync->addListener([this] { redraw(); });
    // Comes last because it needs every container above, and it records the first snapshot that
    // later notices are compared with.
    redraw();
}

// startDay and pick hold weak pointers to this flag and test after each wait whether it has
// expired. That works as long as this member is its only lasting owner, so no strong copy should
// be kept elsewhere.
DesktopDayImportDialog::~DesktopDayImportDialog() { *m_alive = false; }

// QDialog would reject itself on Escape. Swallowing the key means that a stray press does not
// dismiss the dialog during a scan or a run; every other key keeps its usual effect.
void DesktopDayImportDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Compares the day with the snapshot taken by redraw. A session's progress is left out on purpose
// of the comparison, so it reaches followProgress instead. Any further day state that shapes the
// rows or buttons has to be added both here and in redraw, or its changes will not be drawn.
bool DesktopDayImportDialog::drawnFromNow() const
{
    return m_drawn.batch == m_day.dayBatch() && m_drawn.cancelRequested == m_day.dayCancelRequested()
        && m_drawn.idle == m_day.canStartDay() && m_drawn.queuePosition == queuePositionOf(m_day);
}

// A full redraw replaces every check box and button, so it is kept for changes that alter them. A
// notice that brings only progress leaves the rows standing.
void DesktopDayImportDialog::dayChanged()
{
    if (drawnFromNow())
        followProgress();
    else
        redraw();
}

// Updates the status and the running session's line without rebuilding rows. It returns early when
// no session is current or when its row has no progress line, for instance because the row was
// drawn with another result.
void DesktopDayImportDialog::followProgress()
{
    drawStatus();
    const auto &batch = m_day.dayBatch();
    if (!batch || !batch->currentSessionId)
        return;
    const QString id = *batch->currentSessionId;
    // The name must match the key that drawRows gives to progressLine for a session being
    // imported; if they differ, the row's bar stands still until the next full redraw.
    auto *line = m_rows->findChild<QWidget *>(QStringLiteral("desktop-day-import-progress-") + id);
    if (!line)
        return;
    const auto progress = m_day.progressFor(id);
    // With no progress reported yet, the line shows the idle stage's text and a busy bar.
    presentProgressLine(line,
        desktopImportStageLabel(m_localization.l10n(), progress ? progress->stage : VideoImportStage::idle, m_day.daySource()),
        progress ? progress->fraction() : std::nullopt);
}

void DesktopDayImportDialog::redraw()
{
    // The values stand in the order of the snapshot's members, and the queue position goes through
    // the same helper that drawnFromNow uses, so equal states compare equal.
    m_drawn = {m_day.dayBatch(), m_day.dayCancelRequested(), m_day.canStartDay(),
        queuePositionOf(m_day)};
    drawStatus();
    drawLocation();
    drawRows();
    drawButtons();
}

// The tiles appear only for a folder source with something left to import, and neither during the
// scan nor during the run. startDay reads m_mode under the same source condition, so a camera
// import is not affected by a mode picked earlier.
void DesktopDayImportDialog::drawLocation()
{
    clearLayout(m_locationLayout);
    const auto &batch = m_day.dayBatch();
    const bool shown = batch && batch->status != SessionVideoBatchStatus::loadingMatches
        && batch->status != SessionVideoBatchStatus::downloading && !batch->pendingImports().isEmpty()
        && m_day.daySource() == DesktopImportSource::folder;
    m_location->setVisible(shown);
    if (!shown)
        return;
    QLabel *title = plainLabel(m_localization.l10n().desktopDayImportLocationTitle(), m_location, "title");
    title->setObjectName(QStringLiteral("desktop-day-import-location-title"));
    m_locationLayout->addWidget(title);
    m_locationLayout->addWidget(new DesktopVideoLocationChoice(m_mode, m_localization, [this](DesktopVideoImportMode mode) {
        if (mode == m_mode)
            return;
        m_mode = mode;
        // The tile that was clicked is still in its handler: redraw once it has returned.
        QMetaObject::invokeMethod(this, [this] { redraw(); }, Qt::QueuedConnection);
    }, m_location));
}

// Both indicators start hidden and only the branch that needs one shows it, so none is left over
// from an earlier state. It runs on every notice, light or full, and must therefore not create
// widgets.
void DesktopDayImportDialog::drawStatus()
{
    const AppLocalizations &l10n = m_localization.l10n();
    const auto &batch = m_day.dayBatch();
    m_progress->setVisible(false);
    m_stopping->setVisible(false);
    QString error;
    // The scan's refusals stand beside the plan and the run that follows it.
    const QString refused = batch && batch->status != SessionVideoBatchStatus::loadingMatches
        ? desktopLeftOutVideosText(l10n, m_day.dayUnreadableFiles(), m_day.dayUnopenedFiles())
        : QString();
    showPlainText(m_unreadable, refused);
    m_unreadable->setVisible(!refused.isEmpty());
    if (!batch) {
        m_status->clear();
        m_error->setVisible(false);
        return;
    }
    const DesktopImportSource source = m_day.daySource();
    QString text;
    if (m_day.dayQueued()) {
        // A queue position below zero is shown as 0, so -1 reads the same as the head of the
        // queue.
        text = l10n.desktopImportQueued(std::max(0, m_day.dayQueuePosition()));
        // The label's object name tells a queued day from any other state, and the other branch
        // sets it back. Look the label up through m_status, not by one fixed name.
        m_status->setObjectName(QStringLiteral("desktop-day-import-queued"));
    } else {
        m_status->setObjectName(QStringLiteral("desktop-day-import-status"));
        // A batch that is still idle is shown like a running scan, so there is no blank moment
        // between opening the dialog and the first scan progress.
        switch (batch->status) {
        case SessionVideoBatchStatus::idle:
        case SessionVideoBatchStatus::loadingMatches:
            m_progress->setObjectName(QStringLiteral("desktop-day-import-scanning"));
            m_progress->setVisible(true);
            m_progress->present(l10n, m_day.progress(), source);
            break;
        case SessionVideoBatchStatus::ready: {
            // std::all_of is true for an empty list, which is why the branch using it also asks
            // for entries. A day with no entries gets the "no eligible matches" text and not
            // "already linked".
            const bool allLinked = std::all_of(batch->entries.begin(), batch->entries.end(), alreadyLinked);
            if (batch->hasImportableSessions()) {
                text = localizedVideoBatchSelection(*batch, l10n);
            } else if (allLinked && !batch->entries.isEmpty()) {
                text = l10n.goProVideoImportAlreadyLinked();
            } else {
                text = source == DesktopImportSource::folder ? l10n.folderVideoImportNoEligibleMatches()
                                                             : l10n.goProVideoImportNoEligibleMatches();
            }
            break;
        }
        case SessionVideoBatchStatus::downloading:
            text = l10n.goProVideoImportBatchProgress(batch->currentIndex, batch->selectedTotal);
            m_progress->setObjectName(QStringLiteral("desktop-day-import-progress"));
            m_progress->setVisible(true);
            // Between two sessions there may be no current one; the bar is then given no progress
            // rather than that of the session before.
            m_progress->present(l10n, batch->currentSessionId ? m_day.progressFor(*batch->currentSessionId) : std::nullopt, source);
            break;
        case SessionVideoBatchStatus::complete:
            text = l10n.goProVideoImportComplete();
            break;
        case SessionVideoBatchStatus::cancelled:
            text = l10n.goProVideoImportCancelled();
            // A cancelled scan or run takes until its next check to stop.
            m_stopping->setVisible(!m_day.canStartDay());
            break;
        case SessionVideoBatchStatus::failed:
            text = l10n.goProVideoImportFailed();
            if (const auto failure = m_day.dayError())
                error = desktopImportErrorMessage(l10n, *failure);
            break;
        }
    }
    showPlainText(m_status, text);
    m_status->setVisible(!text.isEmpty());
    showPlainText(m_error, error);
    m_error->setVisible(!error.isEmpty());
}

// Builds one row per batch entry. An eligible entry that is pending or failed gets the full row
// with check box, chosen files, hints and pick button; any other gets its heading and one outcome.
// During the scan only a stretch is left, as there is nothing to choose yet.
void DesktopDayImportDialog::drawRows()
{
    clearLayout(m_rowsLayout);
    const auto &batch = m_day.dayBatch();
    if (!batch || batch->status == SessionVideoBatchStatus::loadingMatches) {
        m_rowsLayout->addStretch(1);
        return;
    }
    const AppLocalizations &l10n = m_localization.l10n();
    const DesktopImportSource source = m_day.daySource();
    // Choices are locked during the run and also while the import object is not free to start, for
    // example when a cancelled scan has yet to stop.
    const bool enabled = batch->status != SessionVideoBatchStatus::downloading && m_day.canStartDay();
    for (qsizetype i = 0; i < batch->entries.size(); ++i) {
        const SessionVideoBatchEntry &entry = batch->entries[i];
        const QString id = entry.session.id;
        // Counted from the entry's place in the batch, so the first is session 1. The same number
        // goes into the match summaries below, which keeps heading and summary in step.
        const int number = int(i) + 1;
        auto *row = new QWidget(m_rows);
        row->setObjectName(QStringLiteral("desktop-day-import-row-") + id);
        auto *line = new QHBoxLayout(row);
        // A failed entry keeps its details so that its files can be changed before another try.
        const bool details = entry.isEligible()
            && (entry.result == SessionVideoBatchEntryResult::pending || entry.result == SessionVideoBatchEntryResult::failed);
        auto *check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("desktop-day-import-check-") + id);
        // Set before the signal is connected below. In the other order every redraw would report
        // the tick as a user's change to the day, and the notice from that could start another
        // redraw.
        check->setChecked(entry.willImport());
        check->setEnabled(enabled);
        check->setVisible(details && (entry.hasMatch() || entry.hasAudioMatch()));
        // The id is captured by value: the entry belongs to a batch that may be replaced while the
        // check box exists.
        connect(check, &QCheckBox::toggled, this, [this, id](bool on) { m_day.setDaySessionChecked(id, on); });
        line->addWidget(check, 0, Qt::AlignTop);
        auto *text = new QVBoxLayout();
        line->addLayout(text, 1);
        text->addWidget(rowHeading(entry.session, number, l10n, row));
        // Builds widgets, so it is a function called only where its result is placed: below the
        // details of a failed row, or as the whole text of a row without details. Each row calls
        // it at most once.
        auto outcome = [&]() -> QWidget * {
            switch (entry.result) {
            case SessionVideoBatchEntryResult::imported: {
                auto *column = new QWidget(row);
                auto *lines = new QVBoxLayout(column);
                lines->setContentsMargins(0, 0, 0, 0);
                lines->addWidget(plainLabel(l10n.goProVideoImportComplete(), column, "primary"));
                const auto status = m_autoSync ? m_autoSync->statusFor(id) : std::nullopt;
                if (status) {
                    // Where the session's automatic sync stands, for automated runs to read.
                    row->setProperty(
                        "autoSync", status->phase == DesktopImportedVideoSyncPhase::done ? "done" : "pending");
                    const QString key = QStringLiteral("desktop-day-import-sync-") + id;
                    // A sync that is not done shows a spinner. One that is done shows a line only
                    // if it searched; otherwise the row stays at "complete". The line is muted
                    // when nothing was applied, tertiary for an estimated result and primary for
                    // any other. Spinner and line share one object name, as only one exists at a
                    // time.
                    if (status->phase != DesktopImportedVideoSyncPhase::done) {
                        auto *syncing = new QWidget(column);
                        syncing->setObjectName(key);
                        auto *line = new QHBoxLayout(syncing);
                        line->setContentsMargins(0, 0, 0, 0);
                        line->addWidget(new DesktopSpinner(14, 2, syncing), 0, Qt::AlignVCenter);
                        line->addWidget(plainLabel(l10n.videoImportAutoSyncing(), syncing, "muted"), 1);
                        lines->addWidget(syncing);
                    } else if (status->result && status->result->searched) {
                        const bool applied = status->result->appliedSource.has_value();
                        QLabel *found
                            = plainLabel(applied ? l10n.videoSyncAutoDetected() : l10n.videoSyncAutoNotFound(), column,
                                !applied                                 ? "muted"
                                    : status->result->appliedIsEstimated ? "tertiary"
                                                                         : "primary");
                        found->setObjectName(key);
                        lines->addWidget(found);
                    }
                }
                return column;
            }
            case SessionVideoBatchEntryResult::failed: {
                const auto error = m_day.dayErrorFor(id);
                return plainLabel(error ? desktopImportErrorMessage(l10n, *error) : l10n.goProVideoImportFailed(), row, "error");
            }
            case SessionVideoBatchEntryResult::importing: {
                const auto progress = m_day.progressFor(id);
                return progressLine(
                    desktopImportStageLabel(l10n, progress ? progress->stage : VideoImportStage::idle, source),
                    progress ? progress->fraction() : std::nullopt, row,
                    QStringLiteral("desktop-day-import-progress-") + id);
            }
            // Reached by entries without details whose result is none of the above, such as one
            // that is not eligible. Existing footage is named first, and "no match" is used only
            // when there is none.
            default:
                if (alreadyLinked(entry))
                    return plainLabel(l10n.goProVideoImportAlreadyLinked(), row, "muted");
                return plainLabel(source == DesktopImportSource::folder ? l10n.videoImportNoMatch() : l10n.goProVideoImportNoMatch(), row, "muted");
            }
        };
        if (details) {
            for (const VideoImportMatchPtr &match : entry.selectedMatches) {
                // A long file name gives way to the row; the summary below wraps whole.
                auto *name = new DesktopElidedLabel(match->segments.isEmpty() ? QString() : match->segments.first().file.name, row);
                name->setTextFormat(Qt::PlainText);
                name->setFont(QFont(QStringLiteral("monospace")));
                text->addWidget(name);
                text->addWidget(plainLabel(desktopMatchSummary(*match, l10n, l10n.localeName(), number), row, "muted"));
            }
            // Says that videos were found but none was picked automatically. It is left out when
            // the session already has a video, since the hints further down cover that.
            if (entry.selectedMatches.isEmpty() && entry.linkedVideo == SessionLinkedVideo::none && !entry.matches.isEmpty())
                text->addWidget(plainLabel(l10n.goProVideoImportNoAutoMatch(), row, "muted"));
            for (qsizetype a = 0; a < entry.selectedAudioMatches.size(); ++a) {
                const AudioImportMatch &audio = *entry.selectedAudioMatches[a];
                // A recording in several chunks is shown by its first file and the number of
                // others: three chunks give the first name and 2. A single chunk shows just its
                // name.
                const QString first = audio.firstFile().name;
                const QString name = audio.chunks.size() > 1
                    ? l10n.folderAudioImportChunkSummary(isolated(first), int(audio.chunks.size()) - 1)
                    : isolated(first);
                QLabel *audioLine
                    = plainLabel(joinedIsolated({name, localizedAudioImportCoverage(audio, l10n)}, QStringLiteral(" · ")), row, "muted");
                audioLine->setObjectName(QStringLiteral("desktop-day-import-audio-%1-%2").arg(id).arg(a));
                text->addWidget(audioLine);
            }
            // Asks what the chosen videos would do for linked footage that is unavailable.
            // Relinking and replacing have their own hints; with neither, a session that already
            // has a video gets the hint on adding to it. At most one of the three appears.
            const auto recovery = m_day.dayFootageRecovery(id, entry.selectedMatches);
            if (recovery) {
                const bool relink = *recovery == DesktopFootageRecovery::Kind::relink;
                QLabel *hint = plainLabel(relink ? l10n.desktopDayImportRelinksUnavailableHint()
                                                 : l10n.desktopDayImportReplacesUnavailableHint(),
                    row, "muted");
                hint->setObjectName(QStringLiteral("desktop-day-import-%1-%2").arg(relink ? QStringLiteral("relink") : QStringLiteral("replace"), id));
                text->addWidget(hint);
            } else if (entry.linkedVideo != SessionLinkedVideo::none) {
                text->addWidget(plainLabel(l10n.videoImportAlreadyLinkedAddHint(), row, "muted"));
            }
            // The reason for the failure stands below the files it concerns, above the stretch of
            // the row and beside the pick button for another choice.
            if (entry.result == SessionVideoBatchEntryResult::failed)
                text->addWidget(outcome());
            // Three cases: something is chosen, so it can be changed; no video matched, so only
            // audio can be chosen; or videos matched but none is chosen. The pick dialog's confirm
            // label makes the same split between the last two.
            const QString label = (entry.hasMatch() || entry.hasAudioMatch()) ? l10n.goProVideoImportChange()
                : entry.matches.isEmpty()                                      ? l10n.folderAudioImportChoose()
                                                                               : l10n.goProVideoImportChooseVideo();
            auto *pickButton = new QPushButton(label, row);
            pickButton->setObjectName(QStringLiteral("desktop-day-import-pick-") + id);
            pickButton->setEnabled(enabled);
            connect(pickButton, &QPushButton::clicked, this, [this, id] { startDetached(pick(id)); });
            line->addWidget(pickButton, 0, Qt::AlignTop);
        } else {
            text->addWidget(outcome());
        }
        m_rowsLayout->addWidget(row);
        if (i + 1 < batch->entries.size()) {
            auto *divider = new QFrame(m_rows);
            divider->setFrameShape(QFrame::HLine);
            m_rowsLayout->addWidget(divider);
        }
    }
    m_rowsLayout->addStretch(1);
}

// Works through the states from the most to the least restrictive and returns at the first that
// fits. The queued test must come first, because a day waiting in the queue can still have a batch
// that looks ready, and would otherwise offer to start again.
void DesktopDayImportDialog::drawButtons()
{
    clearLayout(m_buttons->layout());
    auto *line = static_cast<QHBoxLayout *>(m_buttons->layout());
    line->addStretch(1);
    const AppLocalizations &l10n = m_localization.l10n();
    const auto &batch = m_day.dayBatch();
    // Captures by reference, which holds only because it is used within this method. The click
    // handlers connected to its buttons capture the dialog itself.
    auto button = [&](const QString &text, const char *key, const char *variant = nullptr) {
        auto *b = new QPushButton(text, m_buttons);
        b->setObjectName(QString::fromLatin1(key));
        if (variant)
            setDesktopButtonVariant(b, variant);
        line->addWidget(b);
        return b;
    };
    if (!batch)
        return;
    const bool pending = !batch->pendingImports().isEmpty();
    if (m_day.dayQueued() || batch->status == SessionVideoBatchStatus::downloading) {
        QPushButton *cancel = button(l10n.cancel(), "desktop-day-import-cancel");
        // One request is enough: the button stays visible but disabled once a cancel is pending,
        // and drawnFromNow watches that flag so the redraw happens.
        cancel->setEnabled(!m_day.dayCancelRequested());
        connect(cancel, &QPushButton::clicked, this, [this] { m_day.cancelDay(); });
        QPushButton *background = button(l10n.desktopBackgroundTasksRunInBackground(), "desktop-day-import-background", "tonal");
        connect(background, &QPushButton::clicked, this, [this] {
            // A day that is only queued has no current position, so nothing is logged for it.
            // Either way the dialog just closes here and no cancel is sent.
            if (const auto &b = m_day.dayBatch(); b && b->status == SessionVideoBatchStatus::downloading)
                AppLog::of("desktop.import").info(QStringLiteral("Day import sent to the background."),
                    Json {{"position", b->currentIndex}, {"of", b->selectedTotal}});
            close();
        });
        return;
    }
    if (batch->status == SessionVideoBatchStatus::loadingMatches) {
        QPushButton *cancel = button(l10n.cancel(), "desktop-day-import-cancel");
        connect(cancel, &QPushButton::clicked, this, [this] { m_day.cancelDay(); });
        return;
    }
    // A finished run that still has imports pending does not count as done; it falls through to
    // the close and retry buttons below.
    if (batch->status == SessionVideoBatchStatus::complete && !pending) {
        QPushButton *done = button(l10n.done(), "desktop-day-import-done", "filled");
        connect(done, &QPushButton::clicked, this, &QDialog::close);
        return;
    }
    QPushButton *close = button(batch->status == SessionVideoBatchStatus::ready ? l10n.cancel() : l10n.closeAction(), "desktop-day-import-close");
    // Disabled until the import object can start again, so after a cancel this button waits for
    // the scan or run to have stopped.
    close->setEnabled(m_day.canStartDay());
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // A ready batch shows the start button even with nothing ticked, but disabled; in a later
    // state it appears as a retry only when something is pending.
    if (batch->status == SessionVideoBatchStatus::ready || pending) {
        const int videos = batch->pendingVideoCount();
        // Falls back to the number of sessions when no video is pending, as with audio alone: 0
        // videos in 2 pending sessions gives 2, where the label would otherwise say 0.
        const int count = videos > 0 ? videos : int(batch->pendingImports().size());
        const QString label = batch->status == SessionVideoBatchStatus::ready ? l10n.goProVideoImportImportAction(count)
                                                                              : l10n.desktopDayImportRetry();
        QPushButton *start = button(label, "desktop-day-import-start", "filled");
        start->setEnabled(pending && m_day.canStartDay());
        connect(start, &QPushButton::clicked, this, [this] { startDetached(startDay()); });
    }
}

// Settles the replacement question and the mode, then hands the run over. The run is started
// detached and nothing here waits for it, so it goes on when the dialog is closed.
QCoro::Task<> DesktopDayImportDialog::startDay()
{
    // Taken before the first wait, because afterwards the dialog may be gone and reading a member
    // to find out would already be too late.
    std::weak_ptr<bool> alive = m_alive;
    bool replaceMissing = false;
    if (m_day.dayOffersReplacement()) {
        std::optional<bool> answer;
        if (m_prompts.confirmReplaceMissingFootage) {
            answer = co_await m_prompts.confirmReplaceMissingFootage(this);
        } else {
            answer = co_await askDesktopReplaceMissingFootage(this, m_localization);
        }
        // The liveness test comes first and ends the coroutine before any member is used. A
        // question closed without an answer stops the start altogether; it is not taken as "keep
        // both".
        if (alive.expired() || !answer)
            co_return;
        replaceMissing = *answer;
    }
    const DesktopVideoImportMode mode
        = m_day.daySource() == DesktopImportSource::folder ? m_mode : DesktopVideoImportMode::copyToQuintrel;
    // The handler captures this local pointer and not the dialog, because sessions may finish
    // importing long after the dialog is gone. The sync object itself has to outlive the run.
    DesktopImportedVideoAutoSync *sync = m_autoSync;
    DesktopDayImport::OnImported onImported;
    if (sync)
        onImported = [sync](const SessionRecordingSummary &session, const QSet<QString> &before) { sync->enqueue(session, before); };
    startDetached(m_day.importDay(std::move(onImported), mode, replaceMissing));
}

// Takes the id by value so that it stays in the coroutine's frame while the picker is open. An id
// that is no longer in the batch ends it quietly.
QCoro::Task<> DesktopDayImportDialog::pick(QString sessionId)
{
    const auto &batch = m_day.dayBatch();
    if (!batch)
        co_return;
    const auto found = std::find_if(batch->entries.begin(), batch->entries.end(),
        [&](const SessionVideoBatchEntry &entry) { return entry.session.id == sessionId; });
    if (found == batch->entries.end())
        co_return;
    // A copy, not a reference: the batch can change or be cleared while the picker is open, and
    // the entry is needed again afterwards.
    const SessionVideoBatchEntry entry = *found;
    DesktopMatchPickerDialog::Inputs inputs;
    inputs.matches = entry.matches;
    inputs.loadPosterFrame = m_prompts.posterFrames;
    inputs.session = entry.session;
    inputs.audioMatches = entry.audioMatches;
    inputs.initialAudioMatches = entry.selectedAudioMatches;
    // Where videos are kept is decided once for the whole day by the tiles in this dialog, so the
    // picker does not ask for it per session.
    inputs.offersLocationChoice = false;
    inputs.initialMatches = entry.selectedMatches;
    const AppLocalizations &l10n = m_localization.l10n();
    inputs.confirmLabel = entry.matches.isEmpty() ? l10n.folderAudioImportChoose() : l10n.goProVideoImportChooseVideo();
    std::weak_ptr<bool> alive = m_alive;
    auto *picker = new DesktopMatchPickerDialog(std::move(inputs), m_localization, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    auto choice = std::make_shared<std::optional<DesktopVideoImportChoice>>();
    // The picker deletes itself on closing, so its choice is copied out while the finished signal
    // is still being handled.
    connect(picker, &QDialog::finished, this, [picker, choice] { *choice = picker->choice(); });
    co_await openDialogUntilClosed(picker);
    if (alive.expired() || !*choice)
        co_return;
    const DesktopVideoImportChoice &chosen = **choice;
    // An empty video selection clears the session's match only if it had one when the picker
    // opened. Audio is passed on even when empty, which lets a user take it away, but only for a
    // session that had audio to choose from.
    if (!chosen.matches.isEmpty())
        m_day.chooseDayMatches(sessionId, chosen.matches);
    else if (entry.hasMatch())
        m_day.clearDayMatch(sessionId);
    if (!entry.audioMatches.isEmpty())
        m_day.chooseDayAudio(sessionId, chosen.audioMatches);
}

// The order matters: source, folder, sorting, a last check that the source is free, the scan, and
// then the dialog. It returns only once the dialog has closed, and gives up without a message if
// the user backs out of a prompt.
QCoro::Task<> importDesktopDayVideos(DesktopImportedVideoAutoSync *autoSync, QWidget *parent, DesktopDayImport &day,
    LocalizationService &localization, QList<SessionRecordingSummary> sessions, DesktopDayImportPrompts prompts)
{
    if (sessions.isEmpty() || !day.canStartDay())
        co_return;
    // Becomes null when the widget is destroyed. Together with the raw pointer it tells a parent
    // that has gone from one that was never given, and a call without a parent is allowed to go
    // on.
    QPointer<QWidget> screen = parent;
    std::optional<DesktopImportSource> source;
    if (prompts.chooseSource) {
        source = co_await prompts.chooseSource(parent);
    } else {
        source = co_await askDesktopDaySource(parent, prompts.sources, localization, prompts.timers);
    }
    if (!source || (parent && !screen))
        co_return;
    if (*source == DesktopImportSource::folder) {
        auto asking = day.chooseFolder(localization.l10n().desktopImportFolderPrompt());
        const bool granted = co_await std::move(asking);
        if (!granted)
            co_return;
    }
    // Asked again because the folder prompt was another wait during which the page may have
    // closed.
    if (parent && !screen)
        co_return;
    // Sorts by the moment each session began, as instantOf gives it, and not by the stored start
    // as it stands. Sessions that began at the same moment keep the caller's order.
    std::stable_sort(sessions.begin(), sessions.end(), [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) {
        return a.instantOf(a.startedAt) < b.instantOf(b.startedAt);
    });
    // The check at the top is out of date by now: another import may have taken the source while
    // the prompts were open. Without a notice function, only the log tells of it.
    if (!day.canScanDay(*source)) {
        AppLog::of("desktop.import").info(QStringLiteral("Day import not started; its source is busy."),
            Json {{"source", *source == DesktopImportSource::goProUsb ? "goProUsb" : "folder"}});
        if (prompts.showNotice)
            prompts.showNotice(localization.l10n().desktopImportBusyElsewhere());
        co_return;
    }
    // Started before the dialog is built, so that its first drawing meets the day's state and
    // later notices bring the rest. The prompts are moved into the dialog on the next line and
    // must not be used after it.
    startDetached(day.scanDay(sessions, *source));
    auto *dialog = new DesktopDayImportDialog(day, localization, autoSync, parent, std::move(prompts));
    co_await openDialogUntilClosed(dialog);
    // The day is cleared only after the dialog has closed, since its draw methods read the batch
    // until then.
    day.clearDay();
    if (autoSync)
        autoSync->forgetFinished();
}

} // namespace quintrel
