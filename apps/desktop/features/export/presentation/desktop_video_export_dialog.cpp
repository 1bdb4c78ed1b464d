#include "apps/desktop/features/export/presentation/desktop_video_export_dialog.h"

#include "apps/desktop/widgets/desktop_fast_export_badge.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/features/export/presentation/desktop_export_note.h"
#include "apps/desktop/features/export/presentation/desktop_video_export_notes.h"
#include "apps/desktop/widgets/video_export_labels.h"

#include "apps/desktop/features/export/presentation/desktop_day_export_scope_section.h"
#include "apps/desktop/features/export/presentation/desktop_export_body_heights.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dialog_size.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_ui/features/session/presentation/day_optimal_info_dialog.h"
#include "quintrel_ui/features/session/presentation/include_in_and_out_laps_checkbox.h"
#include "quintrel_ui/features/session/presentation/start_with_intro_title_checkbox.h"
#include "quintrel_ui/platform/dialog_until_closed.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QShowEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

constexpr int kExportDialogMaxWidth = 560;
constexpr int kExportDialogMinWidth = 440;
constexpr int kExportDialogSideMargin = 24;
constexpr double kExportChoicesMaxHeightShare = 0.4;
// A lap row's id is its number; these stand for the other rows. -1 is not among them: the
// button group takes it as "pick an id of your own" and gives out -2, -3 and on.
constexpr int kScopeWhole = -10;
constexpr int kScopeSessionOptimal = -11;
constexpr int kScopeDayOptimal = -12;
constexpr int kScopeLapRange = -13;

// The width a scrolled content is laid out at in an area `width` wide, beside its scroll bar.
int exportScrolledContentWidth(const QScrollArea &scroll, int width)
{
    return width - 2 * scroll.frameWidth() - scroll.verticalScrollBar()->sizeHint().width();
}

// Asks for its content's whole height, where a plain scroll area asks for a few lines, so that
// the dialog opens as tall as its rows and options; the layout and the screen bound it.
class ExportDialogScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        QSize hint = QScrollArea::sizeHint();
        const QWidget *content = widget();
        if (!content)
            return hint;
        // Measured as wrapped beside a scroll bar: measured without one, a text that wraps once
        // more beside it would bring the bar and keep it. Before the first layout the area has no
        // width yet: the narrowest dialog wraps most.
        const int width = exportScrolledContentWidth(*this, std::max(this->width(), kExportDialogMinWidth));
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        hint.setHeight(height + 2 * frameWidth());
        return hint;
    }
};

// A vertically scrolling area with the dialog's side margins around its content.
QScrollArea *exportDialogScrollView(QWidget *content, QWidget *parent, const QString &key = {})
{
    auto *scroll = new ExportDialogScrollArea(parent);
    if (!key.isEmpty())
        scroll->setObjectName(key);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to its rows and options, which it scrolls into view, not to the area round them.
    scroll->setFocusPolicy(Qt::NoFocus);
    content->setContentsMargins(kExportDialogSideMargin, 0, kExportDialogSideMargin, 0);
    scroll->setWidget(content);
    return scroll;
}

// Where each row of a scrolled part ends down its content laid out `width` wide: the range
// pickers, in a layout of their own, belong to the row above them, a divider to the row below it.
QList<int> exportRowEnds(const QWidget &content, int width)
{
    QList<int> ends;
    const auto *layout = qobject_cast<const QBoxLayout *>(content.layout());
    if (!layout)
        return ends;
    const QMargins margins = content.contentsMargins() + layout->contentsMargins();
    const int inner = width - margins.left() - margins.right();
    int y = margins.top();
    bool first = true;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->spacerItem() || item->isEmpty())
            continue;
        y += first ? 0 : layout->spacing();
        first = false;
        y += item->hasHeightForWidth() ? item->heightForWidth(inner) : item->sizeHint().height();
        const auto *line = qobject_cast<const QFrame *>(item->widget());
        QLayoutItem *next = i + 1 < layout->count() ? layout->itemAt(i + 1) : nullptr;
        if ((!next || !next->layout()) && !(line && line->frameShape() == QFrame::HLine))
            ends << y;
    }
    return ends;
}

// A scrolled part as the body's fit sees it, laid out `width` wide: its rows and the height it asks.
DesktopExportScrolledPart exportScrolledPart(const QScrollArea &scroll, int width, int asked)
{
    DesktopExportScrolledPart part;
    part.height = asked;
    if (const QWidget *content = scroll.widget()) {
        const int frame = scroll.frameWidth();
        for (const int end : exportRowEnds(*content, exportScrolledContentWidth(scroll, width)))
            part.rowEnds << end + frame;
    }
    return part;
}

// A lap named as the lap table names it: the out and in laps by their kind, a timed lap by number.
QString exportLapName(const AppLocalizations &l10n, const SessionLapSummary &lap)
{
    return lap.type == SessionLapType::timed ? l10n.backgroundTaskLap(lap.number)
                                             : SessionLapTypeLocalizations::localizedLabel(lap.type, l10n);
}

QString exportScopeWithTime(const AppLocalizations &l10n, const QString &label, std::optional<qint64> ms)
{
    return ms ? l10n.videoExportScopeWithDuration(label, formatLapDurationMs(*ms)) : label;
}

} // namespace

DesktopVideoExportDialog::DesktopVideoExportDialog(const AppLocalizations &l10n, DesktopVideoExportDialogServices services,
                                                   std::shared_ptr<DesktopSessionExportViewModel> model, QWidget *parent)
    : QDialog(parent)
    , m_l10n(l10n)
    , m_services(std::move(services))
    , m_model(std::move(model))
{
    buildFrame();
    m_listening = m_model->addListener([this] { refresh(); });
    rebuild();
    if (m_services.fastExportAvailable)
        startDetached(askFastExport());
    startDetached(m_model->refreshPreflight());
    startDetached(m_model->resolveOptimalLaps());
    startDetached(m_model->findLapsNotCovered());
}

DesktopVideoExportDialog::DesktopVideoExportDialog(const AppLocalizations &l10n, DesktopVideoExportDialogServices services,
                                                   std::shared_ptr<DesktopDayExportViewModel> dayModel, QWidget *parent)
    : QDialog(parent)
    , m_l10n(l10n)
    , m_services(std::move(services))
    , m_dayModel(std::move(dayModel))
{
    buildFrame();
    m_listening = m_dayModel->addListener([this] { rebuild(); });
    rebuild();
    if (m_services.fastExportAvailable)
        startDetached(askFastExport());
    startDetached(m_dayModel->load());
}

void DesktopVideoExportDialog::buildFrame()
{
    const AppLocalizations &l10n = m_l10n;
    setObjectName(QStringLiteral("desktop-video-export-dialog"));
    setModal(true);
    setWindowTitle(l10n.videoExport());
    setMaximumWidth(kExportDialogMaxWidth);
    setMinimumWidth(kExportDialogMinWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kExportDialogSideMargin, 0, kExportDialogSideMargin / 2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(kExportDialogSideMargin, 0, kExportDialogSideMargin, 0);
    auto *title = new QLabel(l10n.videoExport(), this);
    title->setObjectName(QStringLiteral("desktop-export-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    titleRow->addWidget(title);
    auto *badge = new DesktopFastExportBadge(QStringLiteral("export_dialog"), l10n, this);
    badge->setVisible(false);
    m_badge = badge;
    titleRow->addWidget(badge);
    titleRow->addStretch();
    layout->addLayout(titleRow);

    m_bodyHost = new QVBoxLayout;
    layout->addLayout(m_bodyHost, 1);

    // Why Export cannot run stands right over the buttons, never below the choices' fold, and
    // as wide as the dialog, so a longer language's sentence keeps to a line or two.
    m_footerNotesHost = new QWidget(this);
    m_footerNotesHost->setObjectName(QStringLiteral("desktop-export-footer-notes"));
    m_footerNotes = new QVBoxLayout(m_footerNotesHost);
    m_footerNotes->setContentsMargins(kExportDialogSideMargin, 8, kExportDialogSideMargin, 0);
    m_footerNotesHost->hide();
    layout->addWidget(m_footerNotesHost);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(kExportDialogSideMargin, 8, kExportDialogSideMargin, 0);
    footer->addStretch();
    auto *close = new QPushButton(l10n.dialogClose(), this);
    close->setObjectName(QStringLiteral("desktop-export-close"));
    close->setFlat(true);
    close->setAutoDefault(false);
    // The dialog opens on Export, or on its first choice while Export cannot run yet.
    close->setProperty(FocusKeeper::kDismissesProperty, true);
    m_exportButton = new QPushButton(
        desktopIcon(QStringLiteral("movie_creation"), DesktopColors::of(DesktopColors::onPrimary), 16),
        l10n.desktopVideoExportAction(), this);
    m_exportButton->setObjectName(QStringLiteral("desktop-export-enqueue"));
    m_exportButton->setProperty("variant", QStringLiteral("filled"));
    m_exportButton->setAutoDefault(false);
    footer->addWidget(close);
    footer->addWidget(m_exportButton);
    layout->addLayout(footer);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_exportButton, &QPushButton::clicked, this, [this] { startDetached(exportVideo()); });
}

void DesktopVideoExportDialog::disposeModel()
{
    m_listening.cancel();
    if (m_model)
        m_model->dispose();
    if (m_dayModel)
        m_dayModel->dispose();
}

DesktopVideoExportDialog::~DesktopVideoExportDialog()
{
    disposeModel();
}

void DesktopVideoExportDialog::done(int result)
{
    m_closed = true;
    disposeModel();
    QDialog::done(result);
}

QCoro::Task<> DesktopVideoExportDialog::askFastExport()
{
    QPointer<DesktopVideoExportDialog> self(this);
    bool available = false;
    try {
        const bool answered = co_await m_services.fastExportAvailable();
        available = answered;
    } catch (...) {
        available = false;
    }
    if (!self || self->m_closed || !available)
        co_return;
    self->m_fastExport = true;
    self->m_badge->setVisible(true);
}

void DesktopVideoExportDialog::rebuild()
{
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto *layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_dayModel) {
        auto *section = new DesktopDayExportScopeSection(
            m_l10n, m_dayModel,
            [this](std::optional<DesktopDayOptimalExportSummary> prepared) {
                if (m_services.showDayOptimalInfo)
                    startDetached(m_services.showDayOptimalInfo(this, m_l10n, prepared));
            },
            m_body);
        section->setObjectName(QStringLiteral("desktop-day-export-scope-section"));
        layout->addWidget(exportDialogScrollView(section, m_body, QStringLiteral("desktop-day-export-scroll")), 1);
        m_bodyHost->addWidget(m_body);
        m_body->show();
        m_exportButton->setEnabled(m_dayModel->canExport());
        fitToContent();
        return;
    }
    auto *heading = new QLabel(m_l10n->dayVideoExportWhatToExport(), m_body);
    heading->setObjectName(QStringLiteral("desktop-export-what-to-export"));
    heading->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
    heading->setContentsMargins(kExportDialogSideMargin, 8, kExportDialogSideMargin, 4);
    layout->addWidget(heading);
    QWidget *scopes = buildScopeList(m_body);
    m_scopeShape = scopeListShape(scopes);
    m_scopeScroll = exportDialogScrollView(scopes, m_body, QStringLiteral("desktop-export-scope-list"));
    layout->addWidget(m_scopeScroll, 1);
    m_choicesScroll = exportDialogScrollView(buildChoices(m_body), m_body, QStringLiteral("desktop-export-choices"));
    // A share of the window the dialog opens over; without one, of the screen.
    const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int tallest = window ? window->height() : screen ? screen->availableGeometry().height() : 0;
    m_choicesCap = tallest > 0 ? int(tallest * kExportChoicesMaxHeightShare) : QWIDGETSIZE_MAX;
    m_choicesScroll->setMaximumHeight(m_choicesCap);
    layout->addWidget(m_choicesScroll);
    layout->addStretch();
    m_bodyHost->addWidget(m_body);
    // a body rebuilt while the dialog is open is not shown by the layout on its own
    m_body->show();

    const auto &m = *m_model;
    m_exportButton->setEnabled(!m.checking() && !m.enqueueing() && !m.blocker());
    refreshFooterNotes();
    fitToContent();
}

void DesktopVideoExportDialog::fitToContent()
{
    // Asked for whole again; the room the screen leaves is shared out below.
    if (m_scopeScroll) {
        m_scopeScroll->setMinimumHeight(0);
        m_scopeScroll->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    if (m_choicesScroll)
        m_choicesScroll->setMaximumHeight(m_choicesCap);
    // The layouts keep the sizes they asked for last: a new row or note must be asked again.
    for (QWidget *changed : {static_cast<QWidget *>(m_scopeScroll), static_cast<QWidget *>(m_choicesScroll), m_body}) {
        if (changed)
            changed->updateGeometry();
    }
    // As wide as it may be, so that its hints and notes wrap on as few lines as they can.
    const QWidget *screenAnchor = parentWidget() ? parentWidget() : this;
    const int width = m_shown ? this->width()
                              : std::max(minimumWidth(), desktopDialogSize(screenAnchor, QSize(maximumWidth(), 1)).width());
    // The options keep their whole height, up to their share of the window; the lap rows take the rest.
    int grown = 0;
    if (m_choicesScroll)
        grown += holdRoom(m_choicesScroll,
            std::min(m_choicesScroll->sizeHint().height(), m_choicesScroll->maximumHeight()), m_choicesRoom);
    const int notes = m_footerNotes->isEmpty() ? 0
        : m_footerNotesHost->hasHeightForWidth() ? m_footerNotesHost->heightForWidth(width)
                                                 : m_footerNotesHost->sizeHint().height();
    QLayout *frame = layout();
    const bool hadNotes = m_footerNotesRoom > 0;
    grown += holdRoom(m_footerNotesHost, notes, m_footerNotesRoom);
    if (m_shown && !hadNotes && m_footerNotesRoom > 0)
        grown += std::max(frame->spacing(), 0);
    m_footerNotesHost->setVisible(m_footerNotesRoom > 0);
    if (m_body && m_body->layout())
        m_body->layout()->invalidate();
    m_bodyHost->invalidate();
    frame->invalidate();
    const int wanted = frame->hasHeightForWidth() ? frame->totalHeightForWidth(width) : frame->totalSizeHint().height();
    const QWidget *anchor = parentWidget() ? parentWidget() : this;
    const QSize fitted = desktopDialogSize(anchor, QSize(width, wanted));
    const bool shared = m_scopeScroll && m_choicesScroll && wanted > fitted.height();
    const int fittedHeight = shared ? shareBodyRoom(width, wanted, fitted.height()) : fitted.height();
    if (!m_shown) {
        resize(fitted.width(), fittedHeight);
        return;
    }
    // Once open it only grows, so no row moves up under the pointer, and it stays on its screen.
    // New room under the rows is added to the dialog: taken from the rows' share, it would move
    // the options up by as much. Where the screen's room is shared out, the share says it all.
    const int tallest = shared ? fittedHeight
                               : std::max(fittedHeight, desktopDialogSize(anchor, QSize(width, height() + grown)).height());
    if (tallest <= height())
        return;
    resize(width, tallest);
    if (const QScreen *screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        const int frameExtra = std::max(frameGeometry().height() - geometry().height(), 0);
        const int top = std::max(available.top(), std::min(pos().y(), available.bottom() + 1 - height() - frameExtra));
        if (top != pos().y())
            move(pos().x(), top);
    }
}

int DesktopVideoExportDialog::shareBodyRoom(int width, int wanted, int fittedHeight)
{
    // What the two scrolled parts add to the height the dialog asks for; the rest stays as it is.
    const auto asked = [](const QWidget *part) {
        return std::clamp(part->sizeHint().height(), part->minimumHeight(), part->maximumHeight());
    };
    const int scopeAsked = asked(m_scopeScroll);
    const int others = wanted - scopeAsked - asked(m_choicesScroll);
    const DesktopExportBodyHeights heights = fitDesktopExportBody(fittedHeight - others,
        exportScrolledPart(*m_scopeScroll, width, scopeAsked), exportScrolledPart(*m_choicesScroll, width, m_choicesRoom),
        m_shown ? m_scopeScroll->height() : 0);
    // Both held at that: room the dialog keeps beyond them (it only grows once open) stays empty
    // under the options rather than showing part of a row.
    m_scopeScroll->setFixedHeight(heights.scope);
    m_choicesRoom = heights.choices;
    m_choicesScroll->setFixedHeight(heights.choices);
    return others + heights.scope + heights.choices;
}

int DesktopVideoExportDialog::holdRoom(QWidget *part, int needed, int &room) const
{
    // Until the dialog shows, a part takes the room it needs now; once shown its room only grows,
    // so a note or hint that goes leaves its room empty instead of moving what is under it.
    const int grown = m_shown ? std::max(0, needed - room) : 0;
    room = m_shown ? std::max(room, needed) : needed;
    part->setMinimumHeight(room);
    return grown;
}

void DesktopVideoExportDialog::showEvent(QShowEvent *event)
{
    // Measured again now that the theme has polished every row; the dialog then centres itself
    // at that size.
    if (!event->spontaneous() && !m_shown) {
        fitToContent();
        m_shown = true;
    }
    QDialog::showEvent(event);
}

QString DesktopVideoExportDialog::scopeListShape(QWidget *list)
{
    // Everything a row shows except which one is marked, in the order the rows were made.
    QStringList parts;
    for (QWidget *widget : list->findChildren<QWidget *>()) {
        QString part = widget->objectName() + QLatin1Char('|') + QString::number(widget->isEnabledTo(list));
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            part += QLatin1Char('|') + button->text();
        else if (auto *label = qobject_cast<QLabel *>(widget))
            part += QLatin1Char('|') + label->text();
        else if (auto *picker = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < picker->count(); ++i)
                part += QLatin1Char('|') + picker->itemText(i);
            part += QLatin1Char('@') + QString::number(picker->currentIndex());
        } else
            part += QLatin1Char('|') + QString::fromLatin1(widget->metaObject()->className());
        parts << part;
    }
    return parts.join(QLatin1Char('\n'));
}

void DesktopVideoExportDialog::refresh()
{
    if (m_dayModel || !m_body || !m_scopeScroll) {
        rebuild();
        return;
    }
    // The rows hold still once shown: a change that leaves them as they were only moves the
    // mark, so a click never lands on a row that moved under it.
    QWidget *scopes = buildScopeList(m_body);
    const QString shape = scopeListShape(scopes);
    if (shape == m_scopeShape) {
        delete scopes;
        syncMarkedRow();
    } else {
        m_scopeShape = shape;
        replaceScrolled(m_scopeScroll, scopes);
    }
    QWidget *choices = buildChoices(m_body);
    if (m_shown)
        holdRoomsOf(m_choicesScroll->widget(), choices);
    replaceScrolled(m_choicesScroll, choices);
    const auto &m = *m_model;
    m_exportButton->setEnabled(!m.checking() && !m.enqueueing() && !m.blocker());
    refreshFooterNotes();
    fitToContent();
}

void DesktopVideoExportDialog::replaceScrolled(QScrollArea *scroll, QWidget *content)
{
    // The keyboard stays on the same row or option of the new content: were the old one taken
    // away with the focus in it, the focus would run on to whatever follows it in the dialog.
    QWidget *focus = scroll->window()->focusWidget();
    const QWidget *shown = scroll->widget();
    QWidget *same = focus && shown && shown->isAncestorOf(focus) ? samePartIn(*shown, *focus, *content) : nullptr;
    if (same)
        focus->clearFocus();
    // The old content may be the sender of the click being handled: it goes once that is done.
    if (QWidget *old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    content->setContentsMargins(kExportDialogSideMargin, 0, kExportDialogSideMargin, 0);
    scroll->setWidget(content);
    content->show();
    scroll->updateGeometry();
    if (same)
        same->setFocus(Qt::OtherFocusReason);
}

QWidget *DesktopVideoExportDialog::samePartIn(const QWidget &shown, const QWidget &part, const QWidget &next)
{
    // The part's way down from the shown content: each step a key, or for a part without one its
    // kind and place among its unnamed siblings of that kind.
    const auto unnamedOfKind = [](const QWidget &parent, const char *kind) {
        QList<QWidget *> found;
        for (QWidget *child : parent.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->objectName().isEmpty() && qstrcmp(child->metaObject()->className(), kind) == 0)
                found << child;
        }
        return found;
    };
    QList<const QWidget *> way;
    for (const QWidget *w = &part; w && w != &shown; w = w->parentWidget())
        way.prepend(w);
    const QWidget *at = &next;
    for (const QWidget *step : way) {
        const QWidget *parent = step->parentWidget();
        if (!step->objectName().isEmpty()) {
            at = at->findChild<QWidget *>(step->objectName(), Qt::FindDirectChildrenOnly);
        } else {
            const char *kind = step->metaObject()->className();
            const qsizetype index = unnamedOfKind(*parent, kind).indexOf(const_cast<QWidget *>(step));
            const QList<QWidget *> there = unnamedOfKind(*at, kind);
            at = index >= 0 && index < there.size() ? there[index] : nullptr;
        }
        if (!at)
            return nullptr;
    }
    auto *found = const_cast<QWidget *>(at);
    return found != &next && found->isEnabled() && (found->focusPolicy() & Qt::TabFocus) ? found : nullptr;
}

void DesktopVideoExportDialog::holdRoomsOf(const QWidget *shown, QWidget *next)
{
    // An option whose hint reads shorter for the new choice keeps the height it had, so the
    // options under it stay where they were.
    if (!shown)
        return;
    for (QWidget *part : next->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (part->objectName().isEmpty())
            continue;
        const auto *before = shown->findChild<const QWidget *>(part->objectName(), Qt::FindDirectChildrenOnly);
        if (!before || !before->isVisibleTo(shown) || before->height() <= part->minimumHeight())
            continue;
        part->setMinimumHeight(before->height());
        // The room left over stays under the option, not between its box and its hint.
        if (QLayout *layout = part->layout())
            layout->setAlignment(Qt::AlignTop);
    }
}

void DesktopVideoExportDialog::syncMarkedRow()
{
    auto *group = m_scopeScroll->widget()->findChild<QButtonGroup *>();
    if (!group)
        return;
    if (QAbstractButton *button = group->button(markedRow()))
        button->setChecked(true);
}

int DesktopVideoExportDialog::markedRow() const
{
    const auto &m = *m_model;
    if (m.optimalScope() == DesktopOptimalExportScope::sessionOptimal)
        return kScopeSessionOptimal;
    if (m.optimalScope() == DesktopOptimalExportScope::dayOptimal)
        return kScopeDayOptimal;
    if (m.lapRangeSelected())
        return kScopeLapRange;
    if (m.selectedLap())
        return m.selectedLap()->number;
    return kScopeWhole;
}

QWidget *DesktopVideoExportDialog::buildScopeList(QWidget *parent)
{
    const auto &m = *m_model;
    auto *list = new QWidget(parent);
    auto *layout = new QVBoxLayout(list);
    layout->setSpacing(2);
    auto *group = new QButtonGroup(list);

    const int marked = markedRow();

    auto addRow = [&](int value, const QString &key, const QString &title, const std::optional<QString> &subtitle,
                      bool selectable) -> QHBoxLayout * {
        auto *row = new QWidget(list);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *radio = new QRadioButton(title, row);
        radio->setObjectName(key);
        radio->setEnabled(selectable);
        texts->addWidget(radio);
        if (subtitle) {
            auto *sub = new QLabel(*subtitle, row);
            sub->setObjectName(key + QStringLiteral("-subtitle"));
            sub->setWordWrap(true);
            sub->setForegroundRole(QPalette::PlaceholderText);
            sub->setContentsMargins(24, 0, 0, 0);
            texts->addWidget(sub);
        }
        rowLayout->addLayout(texts, 1);
        if (selectable) {
            group->addButton(radio, value);
            radio->setChecked(value == marked);
        }
        layout->addWidget(row);
        return rowLayout;
    };

    addRow(kScopeWhole, QStringLiteral("desktop-export-scope-whole"), m_l10n->backgroundTaskWholeVideo(), std::nullopt, true);

    if (const auto &plan = m.sessionOptimalPlan()) {
        addRow(kScopeSessionOptimal, QStringLiteral("desktop-export-scope-optimal"),
               exportScopeWithTime(m_l10n, m_l10n->analysisOptimalLap(), plan->lapDurationMs()),
               plan->isSingleLap() ? std::nullopt : std::optional<QString>(m_l10n->videoOptimalLapNoCameraTiles()), true);
    }

    if (m.dayOptimalOffered()) {
        const auto &prepared = m.dayOptimalPreparation();
        const bool substituted = prepared && prepared->substitutedSectors > 0;
        const QString dayLabel = substituted ? m_l10n->videoOptimalUnitTitle() : m_l10n->dayVideoExportUnitDayOptimal();
        std::optional<QString> subtitle;
        if (substituted && prepared->dayOptimalLapMs)
            subtitle = m_l10n->videoOptimalDayOptimalUnexportable(formatLapDurationMs(*prepared->dayOptimalLapMs));
        QHBoxLayout *row = addRow(kScopeDayOptimal, QStringLiteral("desktop-export-scope-day-optimal"),
                                  exportScopeWithTime(m_l10n, dayLabel, m.dayOptimalLapMs()), subtitle, true);
        auto *info = new QToolButton(list);
        info->setObjectName(QStringLiteral("desktop-export-day-optimal-info"));
        info->setText(QStringLiteral("i"));
        info->setToolTip(dayLabel);
        info->setAutoRaise(true);
        row->addWidget(info, 0, Qt::AlignTop);
        connect(info, &QToolButton::clicked, this, [this] {
            if (m_services.showDayOptimalInfo)
                startDetached(m_services.showDayOptimalInfo(this, m_l10n, m_model->dayOptimalPreparation()));
        });
    }

    if (m.resolvingOptimalLaps() && !m.sessionOptimalPlan()) {
        QHBoxLayout *row = addRow(0, QStringLiteral("desktop-export-scope-optimal-resolving"), m_l10n->analysisOptimalLap(),
                                  m_l10n->referenceLapOptimalCalculating(), false);
        row->insertWidget(0, new DesktopSpinner(14, 2, list), 0, Qt::AlignTop);
    }

    const auto range = m.lapRange();
    const auto from = m.lapRangeFrom();
    const auto to = m.lapRangeTo();
    if (m.offersLapRange() && range && from && to) {
        addRow(kScopeLapRange, QStringLiteral("desktop-export-scope-lap-range"),
               exportScopeWithTime(m_l10n, m_l10n->backgroundTaskLapRange(range->firstLapNumber(), range->lastLapNumber()),
                                   range->endedAtMs() - range->startedAtMs()),
               std::nullopt, true);
        auto *pickers = new QHBoxLayout;
        pickers->setContentsMargins(24, 0, 0, 4);
        auto *fromPicker = new QComboBox(list);
        fromPicker->setObjectName(QStringLiteral("desktop-export-lap-range-from"));
        auto *toPicker = new QComboBox(list);
        toPicker->setObjectName(QStringLiteral("desktop-export-lap-range-to"));
        const QList<SessionLapSummary> candidates = m.lapRangeLaps();
        int fromIndex = 0;
        for (int i = 0; i + 1 < candidates.size(); ++i) {
            fromPicker->addItem(exportLapName(m_l10n, candidates[i]), i);
            if (candidates[i] == *from)
                fromIndex = fromPicker->count() - 1;
        }
        fromPicker->setCurrentIndex(fromIndex);
        int toIndex = 0;
        bool afterStart = false;
        for (int i = 0; i < candidates.size(); ++i) {
            if (afterStart) {
                toPicker->addItem(exportLapName(m_l10n, candidates[i]), i);
                if (candidates[i] == *to)
                    toIndex = toPicker->count() - 1;
            }
            afterStart = afterStart || candidates[i] == *from;
        }
        toPicker->setCurrentIndex(toIndex);
        fromPicker->setEnabled(!m.enqueueing());
        toPicker->setEnabled(!m.enqueueing());
        connect(fromPicker, &QComboBox::activated, this, [this, fromPicker, candidates](int index) {
            const int at = fromPicker->itemData(index).toInt();
            if (at >= 0 && at < candidates.size())
                m_model->setLapRangeFrom(candidates[at]);
        });
        connect(toPicker, &QComboBox::activated, this, [this, toPicker, candidates](int index) {
            const int at = toPicker->itemData(index).toInt();
            if (at >= 0 && at < candidates.size())
                m_model->setLapRangeTo(candidates[at]);
        });
        pickers->addWidget(fromPicker);
        // the arrow runs from the first lap to the last, which a right-to-left row puts on the left
        auto *arrow = new QLabel(list->isRightToLeft() ? QStringLiteral("←") : QStringLiteral("→"), list);
        arrow->setObjectName(QStringLiteral("desktop-export-lap-range-arrow"));
        pickers->addWidget(arrow);
        pickers->addWidget(toPicker);
        pickers->addStretch();
        layout->addLayout(pickers);
    }

    const DesktopRefusedLaps &refused = m.lapsNotCovered();
    for (const SessionLapSummary &lap : m.session().laps) {
        const QString key = QStringLiteral("desktop-export-scope-lap-%1").arg(lap.number);
        QHBoxLayout *row = addRow(lap.number, key, exportScopeWithTime(m_l10n, exportLapName(m_l10n, lap), lap.durationMs),
                                  std::nullopt, true);
        // On the row's own line, so that a mark arriving late moves no row under the pointer.
        // Named as the session inspector names the lap's coverage.
        if (refused.refused.contains(lap)) {
            const bool part = refused.partlyCovered.contains(lap);
            auto *mark = new QLabel(part ? m_l10n->desktopSessionVideoCoveragePartial() : m_l10n->desktopSessionVideoCoverageNone(), list);
            mark->setObjectName(key + QStringLiteral("-not-covered"));
            mark->setTextFormat(Qt::PlainText);
            mark->setToolTip(part ? m_l10n->videoExportLapUnavailable() : m_l10n->desktopSessionLapFootageMissing());
            mark->setForegroundRole(QPalette::PlaceholderText);
            row->addWidget(mark, 0, Qt::AlignVCenter);
        }
    }
    layout->addStretch();
    connect(group, &QButtonGroup::idClicked, this, [this](int value) { markRow(value); });
    return list;
}

void DesktopVideoExportDialog::markRow(int value)
{
    auto &m = *m_model;
    switch (value) {
    case kScopeSessionOptimal:
        m.selectOptimalLap();
        return;
    case kScopeDayOptimal:
        m.selectDayOptimal();
        return;
    case kScopeLapRange:
        m.selectLapRange();
        return;
    default:
        break;
    }
    for (const SessionLapSummary &lap : m.session().laps) {
        if (lap.number == value) {
            m.selectLap(lap);
            return;
        }
    }
    m.selectWholeVideo();
}

void DesktopVideoExportDialog::addNote(QVBoxLayout *layout, const QString &key, const QString &text, bool error, bool busy)
{
    auto *note = new DesktopExportNote(key, text, error, busy, this);
    layout->addWidget(note);
    // Shown now, not when the layout gets to it: a hidden note is not measured, and the room it
    // takes later would come out of the lap rows.
    note->show();
}

QWidget *DesktopVideoExportDialog::buildChoices(QWidget *parent)
{
    const auto &m = *m_model;
    auto *choices = new QWidget(parent);
    auto *layout = new QVBoxLayout(choices);
    layout->setSpacing(8);
    auto *divider = new QFrame(choices);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    if (m.hasTimedLaps()) {
        const bool whole = m.wholeVideoSelected();
        IncludeInAndOutLapsCheckbox::ChangeAction change;
        if (whole && !m.enqueueing())
            change = [this](bool value) { m_model->setIncludeInAndOutLaps(value); };
        auto *box = new IncludeInAndOutLapsCheckbox(
            m_l10n, m.includeInAndOutLaps(), change,
            whole ? std::nullopt : std::optional<QString>(m_l10n->videoExportIncludeInAndOutLapsWholeVideoOnlyHint()), choices);
        box->setObjectName(QStringLiteral("desktop-export-include-in-out-laps"));
        layout->addWidget(box);
    }

    StartWithIntroTitleCheckbox::ChangeAction introChange;
    if (!m.enqueueing())
        introChange = [this](std::optional<bool> value) { m_model->setStartWithIntroTitle(value); };
    auto *intro = new StartWithIntroTitleCheckbox(m_l10n, m.startWithIntroTitle(), introChange, m.layoutIntroSeconds(),
                                                  false, choices);
    intro->setObjectName(QStringLiteral("desktop-export-start-with-intro-title"));
    layout->addWidget(intro);

    const bool dayOptimal = m.optimalScope() == DesktopOptimalExportScope::dayOptimal;
    if (dayOptimal && m.checking()) {
        addNote(layout, QStringLiteral("desktop-export-day-optimal-preparing"), m_l10n->dayVideoExportDayOptimalPreparing(),
                false, true);
    }
    const auto &prepared = m.dayOptimalPreparation();
    if (dayOptimal && !m.checking() && prepared && !prepared->hasIssue && prepared->hasPlan
        && prepared->substitutedSectors > 0) {
        const QString text = prepared->lostTimeMs
            ? m_l10n->dayVideoExportDayOptimalPartlyFilmed(prepared->substitutedSectors,
                                                          formatDayOptimalLostTime(std::chrono::milliseconds(*prepared->lostTimeMs)))
            : m_l10n->dayVideoExportDayOptimalPartlyFilmedUnknown(prepared->substitutedSectors);
        addNote(layout, QStringLiteral("desktop-export-day-optimal-partly-filmed"), text, false, false);
    }
    layout->addStretch();
    return choices;
}

void DesktopVideoExportDialog::refreshFooterNotes()
{
    clearLayoutForRebuild(m_footerNotes);
    const auto &m = *m_model;
    if (const auto blocker = m.blocker()) {
        const auto unavailability = *blocker == DesktopExportCheckBlocker::sourceFileMissing
            ? m.footageUnavailability()
            : std::nullopt;
        addNote(m_footerNotes, QStringLiteral("desktop-export-blocked"),
                desktopVideoExportBlockerText(m_l10n, *blocker, unavailability, m.optimalScope(),
                                              {.lapSelected = m.selectedLap().has_value(),
                                               .lapRangeSelected = m.lapRangeSelected(),
                                               .timedLapsOnly = m.timedLapsUnfilmed()}),
                true, false);
    }
    if (m.enqueueFailed())
        addNote(m_footerNotes, QStringLiteral("desktop-export-enqueue-failed"), m_l10n->backgroundTaskActionFailed(), true,
                false);
    if (const auto &going = m.alreadyExportingTo())
        addNote(m_footerNotes, QStringLiteral("desktop-export-already-queued"),
                m_l10n->desktopVideoExportAlreadyQueued(QFileInfo(*going).fileName()), false, false);
}

QCoro::Task<> DesktopVideoExportDialog::exportVideo()
{
    QPointer<DesktopVideoExportDialog> self(this);
    auto model = m_model;
    auto chooseSave = m_services.chooseSaveDestination;
    const QString title = m_l10n->desktopVideoExportChooseDestination();
    DesktopExportFileChooser chooser = [chooseSave, title](QString suggested) -> QCoro::Task<std::optional<QString>> {
        if (!chooseSave)
            co_return std::nullopt;
        auto chosen = co_await chooseSave(title, std::move(suggested));
        co_return chosen;
    };
    SessionVideoOverlayLabels labels = buildVideoOverlayLabels(m_l10n);
    SessionVideoExportJobText texts = m_services.jobTexts ? m_services.jobTexts(m_l10n) : SessionVideoExportJobText {};
    std::optional<QString> queued;
    if (auto dayModel = m_dayModel) {
        auto chooseFolder = m_services.chooseSaveFolder;
        const QString folderTitle = m_l10n->desktopDayExportChooseFolder();
        DesktopExportFolderChooser folderChooser = [chooseFolder, folderTitle]() -> QCoro::Task<std::optional<QString>> {
            if (!chooseFolder)
                co_return std::nullopt;
            auto chosen = co_await chooseFolder(folderTitle);
            co_return chosen;
        };
        auto answer = co_await dayModel->enqueue(std::move(chooser), std::move(folderChooser), std::move(labels),
                                                 std::move(texts));
        queued = answer;
    } else {
        auto answer = co_await model->enqueue(std::move(chooser), std::move(labels), std::move(texts));
        queued = answer;
    }
    if (queued && self && !self->m_closed)
        self->accept();
}

QCoro::Task<> showDesktopVideoExportDialog(QWidget *parent, const AppLocalizations &l10n,
                                           DesktopVideoExportDialogServices services,
                                           std::shared_ptr<DesktopSessionExportViewModel> model)
{
    auto *dialog = new DesktopVideoExportDialog(l10n, std::move(services), std::move(model), parent);
    co_await openDialogUntilClosed(dialog);
}

QCoro::Task<> showDesktopDayVideoExportDialog(QWidget *parent, const AppLocalizations &l10n,
                                              DesktopVideoExportDialogServices services,
                                              std::shared_ptr<DesktopDayExportViewModel> model)
{
    auto *dialog = new DesktopVideoExportDialog(l10n, std::move(services), std::move(model), parent);
    co_await openDialogUntilClosed(dialog);
}

} // namespace quintrel
