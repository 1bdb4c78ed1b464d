/*
 * Shows one day as a scrolling page: an optional header, a summary with four figures and an
 * optional track card, and a row for each session. The constructor builds it all; update() then
 * swaps in new inputs and remakes just the parts whose key text changed, so unchanged rows keep
 * their widgets. buildSummary makes the summary's widgets without laying them out, and
 * arrangeSummary places them in a wide or a narrow form, again whenever the width or text scale
 * crosses between the two. Keys and builders read m_inputs, which must be current before they run.
 * Whatever a builder newly shows has to enter its key as well, or the page keeps the old picture.
 */
#include "apps/desktop/features/sessions/presentation/session_day_page.h"

#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_reading_order.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
namespace {

constexpr int kPageMargin = 24;
// In the wide form the overview card and the track card share this height, so they line up as one
// band.
constexpr int kWideSummaryHeight = 84;
constexpr int kWideTrackCardWidth = 224;
constexpr int kNarrowTrackCardHeight = 96;
constexpr int kIndicatorSlot = 18;
constexpr int kOpenButtonWidth = 104;

QLabel *plainLabel(const QString &text, const QFont &font, QRgb colour)
{
    auto *label = new QLabel(text);
    // Names come from session data. A QLabel left to guess the format would render a name that
    // looks like HTML as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(colour));
    label->setPalette(palette);
    return label;
}

// An 18 x 18 slot that holds a 16 px icon, or stays empty.
QLabel *indicatorSlot(const QString &key, const QString &icon, const QString &tip)
{
    auto *slot = new QLabel;
    slot->setFixedSize(kIndicatorSlot, kIndicatorSlot);
    slot->setAlignment(Qt::AlignCenter);
    // An empty slot still takes its width, so car names start at the same place in every row. It
    // gets no object name either, so a search by name finds an indicator just when its icon shows.
    if (!icon.isEmpty()) {
        slot->setObjectName(key);
        slot->setPixmap(desktopIcon(icon, DesktopColors::of(DesktopColors::onSurfaceVariant), 16).pixmap(16, 16));
        slot->setToolTip(tip);
        slot->setAccessibleName(tip);
    }
    return slot;
}

// A session's row: a click anywhere on it opens the session.
class SessionDayListRow final : public QWidget {
public:
    explicit SessionDayListRow(std::function<void()> open) : m_open(std::move(open)) { setCursor(Qt::PointingHandCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Opening waits for the release inside the row, so pressing and then dragging off it
        // cancels. The row's Open button takes its own clicks, so one click does not open the
        // session twice.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_open)
            m_open();
    }

private:
    std::function<void()> m_open;
};

} // namespace

// Builds the title block with the back button, and below it the commands. Without commands both
// the action row and the gap above it are left out.
QWidget *sessionDayPageHeader(const QString &title, const QString &date, std::function<void()> onBack,
    const QString &backTooltip, const QList<QWidget *> &commands)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("session-day-header"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new DesktopPageBackButton(std::move(onBack), backTooltip), 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    QFont titleFont = DesktopTheme::font(DesktopTextRole::headlineSmall);
    titleFont.setWeight(QFont::Bold);
    // One line, cut with an ellipsis where the window is narrower than the venue's name; the
    // whole name shows as its tooltip.
    auto *titleLabel = new DesktopElidedLabel(title);
    titleLabel->setObjectName(QStringLiteral("session-day-header-title"));
    titleLabel->setFont(titleFont);
    titleLabel->setToolTip(title);
    QPalette titlePalette = titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurface));
    titleLabel->setPalette(titlePalette);
    titles->addWidget(titleLabel);
    auto *dateLabel = plainLabel(date, DesktopTheme::monospaceFont(13), DesktopColors::onSurfaceVariant);
    dateLabel->setObjectName(QStringLiteral("session-day-header-date"));
    titles->addWidget(dateLabel);
    row->addLayout(titles, 1);
    column->addLayout(row);
    if (!commands.isEmpty()) {
        column->addSpacing(12);
        auto *actions = new DesktopWrapRow(Qt::AlignTrailing, 12, 8);
        actions->setObjectName(QStringLiteral("session-day-header-actions"));
        for (QWidget *command : commands)
            actions->addItem(command);
        column->addWidget(actions);
    }
    return header;
}

SessionDayPage::SessionDayPage(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("session-day-page"));
    // The parameter was moved from in the initialiser list; from here on m_inputs is what counts.
    const AppLocalizations &l10n = *m_inputs.l10n;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus); // its controls take the focus
    scroll->setObjectName(QStringLiteral("session-day-page-scrollable"));
    // The content follows the viewport's width and scrolls vertically, which is why the horizontal
    // bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    m_column = column;
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    column->setSpacing(0);
    // The header is item 0 of the column and its gap item 1. update() inserts a first header at
    // those same places.
    if (m_inputs.header) {
        column->addWidget(m_inputs.header);
        column->addSpacing(20);
    }
    column->addWidget(buildSummary());
    m_summaryKey = summaryKey();
    column->addSpacing(20);
    QFont headingFont = DesktopTheme::font(DesktopTextRole::titleSmall);
    headingFont.setWeight(QFont::DemiBold);
    auto *heading = plainLabel(l10n.navSessions(), headingFont, DesktopColors::onSurfaceVariant);
    heading->setObjectName(QStringLiteral("session-day-sessions-heading"));
    column->addWidget(heading);
    column->addSpacing(8);
    m_rowsColumn = new QVBoxLayout;
    m_rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_rowsColumn->setSpacing(0);
    column->addLayout(m_rowsColumn);
    std::vector<std::pair<QString, QWidget *>> rows;
    for (std::size_t i = 0; i < m_inputs.day.sessions.size(); ++i)
        rows.emplace_back(rowKey(m_inputs.day.sessions[i], i), buildRow(m_inputs.day.sessions[i], i));
    placeRows(std::move(rows));
    // Takes up the spare height, so a short day stays at the top of the page.
    column->addStretch(1);
    auto *dense = new DesktopDenseRegion(content);
    dense->setObjectName(QStringLiteral("session-day-dense"));
    scroll->setWidget(dense);
    // The summary's widgets have no layout until this call. It settles on a form by the width the
    // page has now, and resizeEvent checks again once the real width is known.
    arrangeSummary();
}

// Brings the shown page up to the new inputs. A missing header or track card means keep the one
// shown, not remove it. A header that is given must be a new widget, because the shown one is
// deleted; the track card may be the same pointer as before.
void SessionDayPage::update(Inputs inputs)
{
    if (inputs.header && m_inputs.header) {
        // The layout hands back the item that held the old widget: it is ours to delete.
        delete m_column->replaceWidget(m_inputs.header, inputs.header);
        delete m_inputs.header;
    } else if (inputs.header) {
        m_column->insertWidget(0, inputs.header);
        m_column->insertSpacing(1, 20);
    } else {
        // Carries the shown header over, or the assignment below would lose track of the widget
        // that is still on the page.
        inputs.header = m_inputs.header;
    }
    QWidget *shownCard = m_inputs.trackCard;
    // With card A shown, passing none or A again keeps A; passing B counts as new and A is deleted
    // below.
    const bool newCard = inputs.trackCard && inputs.trackCard != shownCard;
    if (!inputs.trackCard)
        inputs.trackCard = shownCard;
    // The shown card was read before this line and the keys are compared after it, since
    // summaryKey() and buildSummary() must see the new day.
    m_inputs = std::move(inputs);
    if (newCard || summaryKey() != m_summaryKey) {
        // The summary holds the card: a kept card moves to the new summary before the old goes.
        QWidget *old = m_summary;
        // The old figures and dividers go with the old summary. buildSummary() appends to these
        // lists, so leftovers would stay in front as dangling pointers.
        m_metrics.clear();
        m_metricDividers.clear();
        delete m_column->replaceWidget(old, buildSummary());
        m_summaryKey = summaryKey();
        // The replaced card is still a child of the old summary. It has to go first: deleting the
        // summary deletes its children, and this pointer would then be deleted a second time.
        if (newCard)
            delete shownCard;
        delete old;
        // arrangeSummary() returns early when the form is unchanged. Forgetting the form makes it
        // lay out the new widgets even at the same width.
        m_wide.reset();
        arrangeSummary();
    }
    std::vector<std::pair<QString, QWidget *>> kept = std::move(m_rows);
    std::vector<std::pair<QString, QWidget *>> rows;
    for (std::size_t i = 0; i < m_inputs.day.sessions.size(); ++i) {
        const SessionRecordingSummary &session = m_inputs.day.sessions[i];
        const QString key = rowKey(session, i);
        // Rows are matched by key, not position. With A, B and C shown and C, A and a changed B to
        // come, C and A are moved, B is built anew and the old B is deleted.
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const auto &row) { return row.second && row.first == key; });
        if (same != kept.end()) {
            rows.emplace_back(key, same->second);
            // A row taken over is blanked here, so a second session with the same key cannot claim
            // the same widget and the clean-up below passes over it.
            same->second = nullptr;
        } else {
            rows.emplace_back(key, buildRow(session, i));
        }
    }
    for (auto &row : kept)
        delete row.second;
    placeRows(std::move(rows));
    // What was made anew (the outline card once it loaded, a new row) joined the window's Tab
    // order at its end, past the toolbar: once shown it takes its place on the page again.
    QTimer::singleShot(0, this, [this] { desktopOrderTabStops(this); });
}

// Sums up what buildRow() shows, so an equal key means the old widget can stay. The index serves
// to find the mark and is not part of the key itself: a session that moves but keeps its mark
// keeps its row.
QString SessionDayPage::rowKey(const SessionRecordingSummary &session, std::size_t index) const
{
    const std::optional<bool> video = m_inputs.hasLocalVideo ? m_inputs.hasLocalVideo(session) : std::nullopt;
    const auto best = bestCountingLap(session);
    // The marks may be fewer than the sessions; a session past their end counts as unmarked, here
    // as in buildRow().
    const SessionDayBestMark mark = index < m_inputs.marks.size() ? m_inputs.marks[index] : SessionDayBestMark::none;
    return QStringList{session.id, QString::number(session.startedAt.toMSecsSinceEpoch()), session.carName, session.weatherCondition,
        session.notes && !session.notes->trimmed().isEmpty() ? QStringLiteral("notes") : QString(),
        best ? QString::number(best->durationMs) : QString(), QString::number(int(mark)),
        video ? (*video ? QStringLiteral("video") : QStringLiteral("-")) : QStringLiteral("?")}
        .join(QLatin1Char('|'));
}

// Covers the four figures and what colours the best lap. The track card is not part of it, so
// update() checks for a new card separately.
QString SessionDayPage::summaryKey() const
{
    const DaySessionSummary summary = DaySessionSummary::fromSessions(m_inputs.day.sessions);
    const std::optional<SessionLapSummary> best = m_inputs.day.bestLap();
    return QStringList{QString::number(summary.timedLapCount), QString::number(summary.timeOnTrack.count()),
        QString::number(summary.carCount), best ? QString::number(best->durationMs) : QString(),
        m_inputs.dayOwnsAllTimeBest ? QStringLiteral("all-time-best") : QString()}
        .join(QLatin1Char('|'));
}

void SessionDayPage::placeRows(std::vector<std::pair<QString, QWidget *>> rows)
{
    // This deletes the layout's items, not the widgets in them: rows and dividers stay children of
    // the page and are added again below in the new order.
    while (m_rowsColumn->count() > 0)
        delete m_rowsColumn->takeAt(0);
    // One divider between two rows: those that are there stay.
    const std::size_t dividers = rows.empty() ? 0 : rows.size() - 1;
    // The dividers are out of the layout by now, so surplus ones can simply be deleted. Going from
    // five rows to three leaves two of the four; no rows leaves none, without taking 1 from an
    // unsigned 0.
    while (m_rowDividers.size() > dividers) {
        delete m_rowDividers.back();
        m_rowDividers.pop_back();
    }
    while (m_rowDividers.size() < dividers)
        m_rowDividers.push_back(new DesktopInspectorRule);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            m_rowsColumn->addWidget(m_rowDividers[i - 1]);
        m_rowsColumn->addWidget(rows[i].second);
    }
    m_rows = std::move(rows);
}

// An empty scale goes back to the one desktopTextScale() reports for this page.
void SessionDayPage::setTextScale(std::optional<double> scale)
{
    m_textScale = scale;
    arrangeSummary();
}

void SessionDayPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeSummary();
}

// Makes the summary and its figures and stores them in the members, still without layouts, so
// arrangeSummary() has to follow. The previous summary is not deleted here; update() holds on to
// it before calling.
QWidget *SessionDayPage::buildSummary()
{
    const AppLocalizations &l10n = *m_inputs.l10n;
    const DaySessionSummary summary = DaySessionSummary::fromSessions(m_inputs.day.sessions);
    const std::optional<SessionLapSummary> best = m_inputs.day.bestLap();
    struct Figure {
        QString label;
        QString value;
        QRgb colour;
        QString key;
    };
    // The order is the reading order in both forms: in the narrow one the laps and time on track
    // share the first line, the best lap and cars the second. A day without a best lap shows a
    // dash in the plain text colour, since neither timing colour would apply.
    const std::vector<Figure> figures{
        {l10n.dayInsightsTotalLaps(), QString::number(summary.timedLapCount), DesktopColors::onSurface,
            QStringLiteral("session-day-total-laps")},
        {l10n.dayInsightsTimeOnTrack(),
            formatSessionDuration(std::chrono::duration_cast<std::chrono::microseconds>(summary.timeOnTrack)),
            DesktopColors::onSurface, QStringLiteral("session-day-time-on-track")},
        {l10n.analysisBestLap(), best ? formatLapDurationMs(best->durationMs) : QStringLiteral("—"),
            best ? (m_inputs.dayOwnsAllTimeBest ? kTimingAllTimeBest : kTimingSessionBest) : DesktopColors::onSurface,
            QStringLiteral("session-day-best-lap")},
        {l10n.analysisCar(), l10n.dayInsightsCars(summary.carCount), DesktopColors::onSurface, QStringLiteral("session-day-cars")},
    };
    m_summary = new QWidget;
    m_summary->setObjectName(QStringLiteral("session-day-summary"));
    m_overview = new QFrame;
    m_overview->setObjectName(QStringLiteral("session-day-overview-card"));
    m_overview->setProperty("card", true);
    m_overview->setParent(m_summary);
    QFont valueFont = DesktopTheme::monospaceFont(15, QFont::DemiBold);
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure &figure = figures[i];
        // Divider i - 1 stands before figure i, so four figures have three dividers.
        // arrangeSummary() relies on this pairing.
        if (i > 0) {
            auto *divider = new QFrame(m_overview);
            divider->setFrameShape(QFrame::VLine);
            divider->setFixedSize(1, 36);
            m_metricDividers.push_back(divider);
        }
        auto *metric = new QWidget(m_overview);
        auto *stack = new QVBoxLayout(metric);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto *label = plainLabel(figure.label, DesktopTheme::font(DesktopTextRole::labelSmall), DesktopColors::onSurfaceVariant);
        // A long translation may wrap, but to two lines at most, to keep the figures within the
        // card's fixed height in the wide form.
        label->setWordWrap(true);
        label->setMaximumHeight(2 * label->fontMetrics().lineSpacing());
        auto *value = new DesktopElidedLabel(figure.value);
        value->setObjectName(figure.key);
        value->setFont(valueFont);
        QPalette palette = value->palette();
        palette.setColor(QPalette::WindowText, DesktopColors::of(figure.colour));
        value->setPalette(palette);
        stack->addWidget(label);
        stack->addWidget(value);
        m_metrics.push_back(metric);
    }
    // Becoming a child of the new summary takes a kept card out of the old one, which update() is
    // about to delete.
    if (m_inputs.trackCard) {
        m_inputs.trackCard->setObjectName(QStringLiteral("session-day-track-card"));
        m_inputs.trackCard->setParent(m_summary);
    }
    return m_summary;
}

void SessionDayPage::arrangeSummary()
{
    // A scale set through setTextScale() wins over the page's own. The width tested is the one
    // inside the margins: a page of 900 px counts as 852.
    const double scale = m_textScale.value_or(desktopTextScale(this));
    // The panel's width against the same 760 as the day's two forms.
    const bool wide = sessionDayUsesWorkspace(width() - 2 * kPageMargin, scale);
    // Runs on each resize, so it stops here unless the form changes or none has been chosen yet.
    if (m_wide == wide)
        return;
    m_wide = wide;
    // A widget takes a new layout only once the old one is gone. Deleting a layout leaves its
    // widgets alive as children, ready to be placed again; on the first call there is none and
    // this does nothing.
    delete m_summary->layout();
    delete m_overview->layout();
    if (wide) {
        auto *row = new QHBoxLayout(m_overview);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(16);
        for (std::size_t i = 0; i < m_metrics.size(); ++i) {
            if (i > 0) {
                row->addWidget(m_metricDividers[i - 1], 0, Qt::AlignVCenter);
                // The narrow form hides the dividers explicitly, so adding them to a layout would
                // not bring them back.
                m_metricDividers[i - 1]->show();
            }
            row->addWidget(m_metrics[i], 1);
        }
        m_overview->setFixedHeight(kWideSummaryHeight);
        auto *line = new QHBoxLayout(m_summary);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(16);
        line->addWidget(m_overview, 1);
        if (m_inputs.trackCard) {
            m_inputs.trackCard->setFixedSize(kWideTrackCardWidth, kWideSummaryHeight);
            line->addWidget(m_inputs.trackCard);
        }
        return;
    }
    // Two figures to a line, each half of the card less the gap between them.
    auto *grid = new QGridLayout(m_overview);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // No layout holds the dividers in this form; left visible, they would stand at stale positions
    // over the figures.
    for (QWidget *divider : m_metricDividers)
        divider->hide();
    // Figures 0 to 3 land at row and column 0,0, then 0,1, then 1,0 and 1,1.
    for (std::size_t i = 0; i < m_metrics.size(); ++i)
        grid->addWidget(m_metrics[i], int(i / 2), int(i % 2));
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Undoes the fixed height of the wide form, which had set both the minimum and the maximum, so
    // the card can grow to two lines of figures.
    m_overview->setMinimumHeight(0);
    m_overview->setMaximumHeight(QWIDGETSIZE_MAX);
    auto *stack = new QVBoxLayout(m_summary);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(m_overview);
    if (m_inputs.trackCard) {
        // The same for the card's fixed width; its height is fixed again, at the narrow value.
        m_inputs.trackCard->setMinimumWidth(0);
        m_inputs.trackCard->setMaximumWidth(QWIDGETSIZE_MAX);
        m_inputs.trackCard->setFixedHeight(kNarrowTrackCardHeight);
        stack->addWidget(m_inputs.trackCard);
    }
}

QWidget *SessionDayPage::buildRow(const SessionRecordingSummary &session, std::size_t index)
{
    const AppLocalizations &l10n = *m_inputs.l10n;
    // The session is copied because the row can outlive the list it was built from, which update()
    // replaces. The callback is looked up at click time instead, so a kept row calls the current
    // one.
    const auto open = [this, session] {
        if (m_inputs.onOpenSession)
            m_inputs.onOpenSession(session);
    };
    auto *row = new SessionDayListRow(open);
    row->setObjectName(QStringLiteral("session-day-list-row-") + session.id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(4);
    auto *time = plainLabel(formatSessionHistoryTime(session.startedAt), DesktopTheme::monospaceFont(14, QFont::Bold),
        DesktopColors::onSurface);
    line->addWidget(time);
    const std::optional<bool> video = m_inputs.hasLocalVideo ? m_inputs.hasLocalVideo(session) : std::nullopt;
    // Not knowing whether there is footage looks the same as having none: an empty slot.
    line->addWidget(indicatorSlot(QStringLiteral("session-video-indicator-") + session.id,
        video.value_or(false) ? QStringLiteral("videocam") : QString(), l10n.videoLabel()));
    // Notes of nothing but spaces count as none. rowKey() applies the same test, and the two have
    // to agree.
    const bool notes = session.notes && !session.notes->trimmed().isEmpty();
    line->addWidget(indicatorSlot(QStringLiteral("session-notes-indicator-") + session.id,
        notes ? QStringLiteral("sticky_note_2") : QString(), l10n.sessionNotesLabel()));
    line->addSpacing(12);

    auto *middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto *car = new DesktopElidedLabel(sessionCarDisplayName(session.carName, l10n));
    car->setTextFormat(Qt::PlainText);
    car->setObjectName(QStringLiteral("session-day-list-car-") + session.id);
    middle->addWidget(car);
    if (!session.weatherCondition.isEmpty()) {
        middle->addWidget(plainLabel(localizedWeatherConditionLabel(session.weatherCondition, l10n),
            DesktopTheme::font(DesktopTextRole::bodySmall), DesktopColors::onSurfaceVariant));
    }
    line->addLayout(middle, 1);

    // Without a counting lap the time is left out; the stretch on the car column still keeps the
    // button at the row's end.
    if (const auto best = bestCountingLap(session)) {
        const SessionDayBestMark mark = index < m_inputs.marks.size() ? m_inputs.marks[index] : SessionDayBestMark::none;
        auto *bestTime = plainLabel(formatLapDurationMs(best->durationMs), DesktopTheme::monospaceFont(16), sessionDayBestColour(mark));
        bestTime->setObjectName(QStringLiteral("session-day-list-best-") + session.id);
        line->addWidget(bestTime);
    }
    line->addSpacing(8);
    auto *button = new QPushButton(l10n.desktopOpen());
    button->setObjectName(QStringLiteral("session-day-list-disclosure-") + session.id);
    // The chevron points the way the page reads and ends the button.
    button->setIcon(desktopIcon(isRightToLeft() ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"),
        DesktopColors::of(DesktopColors::primary), 16));
    // A button puts its icon before its text, so it is given the opposite direction to the page to
    // move the chevron behind the text.
    button->setLayoutDirection(isRightToLeft() ? Qt::LeftToRight : Qt::RightToLeft);
    button->setMinimumWidth(kOpenButtonWidth);
    button->setFixedHeight(34);
    button->setProperty("variant", QStringLiteral("text"));
    // The row itself answers the mouse alone; this button runs the same function and is the way to
    // open a session from the keyboard.
    connect(button, &QPushButton::clicked, this, open);
    line->addWidget(button);
    return row;
}

} // namespace quintrel
