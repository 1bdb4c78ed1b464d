/*
 * Shows the community feed as a list of painted rows and opens a shared session on top of it.
 * refresh is the centre: it reads the view model, picks the loading, message or table layer, sorts
 * positions into m_order and hands the list its row count. Rows are worded by textsOf and laid out
 * by layOut when first painted, then drawn from that stored result until the list, language or
 * widths change. Scrolling near the end asks for the next page, while a sort other than newest
 * first loads the remaining pages beforehand. Work that finishes later checks a weak copy of
 * m_alive before it touches the pane.
 */
#include "apps/desktop/features/community/presentation/feed_pane.h"

#include "apps/desktop/features/community/presentation/shared_session_view.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "quintrel_core/features/community/presentation/feed_view_model.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDateTime>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace quintrel {

namespace feed_pane_parts {

// Two text lines of 18 with 8 above and below, as layOut places them: 8 + 18 + 18 + 8 = 52.
constexpr int kWideRowHeight = 52;
// A card: name, handle, two lines of track, car, one line of figures over their labels.
constexpr int kCompactRowBase = 8 + 20 + 18 + 40 + 18 + 8;
// The value's line of 22, then its label's line of 16.
constexpr int kFigureHeight = 22 + 16;
constexpr int kFigureGap = 20;
constexpr int kFigureLineGap = 6;
constexpr int kFeedHeaderHeight = 26;
// Kept free at the row's end for the chevron, or the arc while the session loads.
constexpr int kOpenSlot = 20;
// How near the end of the scroll range, in pixels, the next page is asked for.
constexpr int kLoadAheadPx = 400;
constexpr int kFeedInset = 12;

// alignEnd is for the header cell; layOut chooses the alignment of the values itself, so the two
// must be changed together. firstAscending is the direction a first click on the column gives.
struct FeedColumnLayout {
    FeedColumn column;
    int width; // 0: the rest
    int gapAfter;
    bool alignEnd;
    bool firstAscending;
};

// The order must follow the values of FeedColumn: an index into this table also picks the header
// cell, the width and the column's rectangle in layOut, and refresh compares it with the sorted
// column. Exactly one entry has width 0 and takes what the others leave.
constexpr FeedColumnLayout kColumns[] = {
    {FeedColumn::driver, 190, 16, false, true},
    {FeedColumn::track, 0, 16, false, true},
    {FeedColumn::laps, 54, 8, true, false},
    {FeedColumn::bestLap, 92, 8, true, true},
    {FeedColumn::gps, 94, 8, false, true},
    {FeedColumn::date, 128, 8, true, false},
};
// Checks the count alone; a swapped pair of entries would still compile.
static_assert(std::size(kColumns) == std::tuple_size_v<FeedColumnWidths>);

// The widest values a row can show in the figure columns.
const QString kWidestLaps = QStringLiteral("999");
// Measured in the monospaced font, so any other digits in the same pattern take the same room.
const QString kWidestBestLap = QStringLiteral("9:59.999");

// Below this the pane switches to cards. With the table's own widths the row needs 666 + 40 = 706,
// less than the 748 of isFeedWide, so at normal text scale this floor decides only once texts have
// widened the columns by more than 42.
constexpr int kMinTrackWidth = 40;

// The row's width outside the track column.
int fixedRowWidth(const FeedColumnWidths &widths)
{
    // The track's entry in widths is 0, so it adds just its gap. With the table's own widths: 24
    // for the insets, 20 for the slot, 558 for the columns and 64 for the gaps make 666.
    int fixed = 2 * kFeedInset + kOpenSlot;
    for (size_t i = 0; i < std::size(kColumns); ++i)
        fixed += widths[i] + kColumns[i].gapAfter;
    return fixed;
}

// Left-to-right rectangles in the order of kColumns, with the open slot last; callers mirror them
// for right-to-left. In a row 800 wide with the table's own widths the track gets 800 - 666 = 134,
// the driver starts at 12, the track at 218, the laps at 368 and the slot at 768, which leaves the
// inset of 12 after it.
std::vector<QRect> columnRects(const QRect &row, const FeedColumnWidths &widths)
{
    const int rest = std::max(kMinTrackWidth, row.width() - fixedRowWidth(widths));
    std::vector<QRect> rects;
    int x = row.left() + kFeedInset;
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        const int w = kColumns[i].width ? widths[i] : rest;
        rects.emplace_back(x, row.top(), w, row.height());
        x += w + kColumns[i].gapAfter;
    }
    rects.emplace_back(x, row.top(), kOpenSlot, row.height());
    return rects;
}

// The open slot at the row's end, the last of columnRects, without building the others.
QRect openSlotRect(const QRect &row, const FeedColumnWidths &widths)
{
    // Repeats the sums of columnRects, so a change to the widths or gaps there has to be made here
    // as well.
    int x = row.left() + kFeedInset;
    const int rest = std::max(kMinTrackWidth, row.width() - fixedRowWidth(widths));
    for (size_t i = 0; i < std::size(kColumns); ++i)
        x += (kColumns[i].width ? widths[i] : rest) + kColumns[i].gapAfter;
    return QRect(x, row.top(), kOpenSlot, row.height());
}

// The wide row's absolute time: the date, then the 24-hour time.
QString feedAbsoluteTime(const QDateTime &local, const QString &localeName)
{
    return formatLocaleDateSkeleton(local.date(), QStringLiteral("yMMMd"), localeName) + QStringLiteral(" ")
        + formatLocaleWallClockSkeleton(local, QStringLiteral("Hm"), localeName);
}

// Positions ordered by a key taken once per row, so the sort compares plain values. Rows without a
// value come last in both directions; equal rows keep their order in both directions.
template <typename Key, typename KeyOf, typename IsMissing>
std::vector<int> orderByKey(const std::vector<ActivityEvent> &events, bool ascending, KeyOf keyOf, IsMissing isMissing)
{
    // Best laps of 92000, none, 90500 and 92000 give the positions 2, 0, 3, 1 ascending and 0, 3,
    // 2, 1 descending: the two equal laps stay in feed order and the missing one stays last.
    std::vector<std::pair<Key, int>> keyed;
    keyed.reserve(events.size());
    std::vector<int> missing;
    for (size_t i = 0; i < events.size(); ++i) {
        if (isMissing(events[i]))
            missing.push_back(int(i));
        else
            keyed.emplace_back(keyOf(events[i]), int(i));
    }
    // std::sort does not keep equal elements in order, so the position decides between equal keys.
    // It also makes the result the same for each run over the same list.
    std::sort(keyed.begin(), keyed.end(), [ascending](const std::pair<Key, int> &a, const std::pair<Key, int> &b) {
        if (a.first < b.first)
            return ascending;
        if (b.first < a.first)
            return !ascending;
        return a.second < b.second;
    });
    std::vector<int> order;
    order.reserve(events.size());
    for (const auto &k : keyed)
        order.push_back(k.second);
    // Appended after the sort, and so untouched by the direction.
    order.insert(order.end(), missing.begin(), missing.end());
    return order;
}

// Reflects a rectangle within its row. QRect::right() is the last pixel inside, which makes the
// sum come out without a correction: in a row from 0 to 799, a box at 12 of width 34 ends at 45
// and moves to 799 - 45 = 754, again 12 from the edge.
QRect mirrored(const QRect &r, const QRect &row, bool rtl)
{
    if (!rtl)
        return r;
    return QRect(row.left() + row.right() - r.right(), r.top(), r.width(), r.height());
}

} // namespace feed_pane_parts

using namespace feed_pane_parts;

// Fixed names for the header cells' object names, independent of the language, so automation can
// find them.
QString nameOf(FeedColumn column)
{
    switch (column) {
    case FeedColumn::driver: return QStringLiteral("driver");
    case FeedColumn::track: return QStringLiteral("track");
    case FeedColumn::laps: return QStringLiteral("laps");
    case FeedColumn::bestLap: return QStringLiteral("bestLap");
    case FeedColumn::gps: return QStringLiteral("gps");
    case FeedColumn::date: break;
    }
    return QStringLiteral("date");
}

// Serves both the row's text and the sort by track, so the order agrees with what is read. A
// missing or empty name falls back to the track's id, and an empty layout name adds no dash.
QString feedTrackLabel(const ActivityEvent &event)
{
    QString label = event.trackName && !event.trackName->isEmpty() ? *event.trackName : event.trackId;
    if (event.layoutName && !event.layoutName->isEmpty())
        label += QStringLiteral(" — ") + *event.layoutName;
    return label;
}

namespace feed_pane_parts {

// Positions in the feed's own list, in the sorted order.
std::vector<int> sortedFeedOrder(const std::vector<ActivityEvent> &events, const DesktopGridSort<FeedColumn> &sort)
{
    // The result indexes the events as given; the events themselves are not moved, which lets
    // m_texts stay in feed order under any sort.
    const bool up = sort.ascending;
    const auto never = [](const ActivityEvent &) { return false; };
    switch (sort.column) {
    case FeedColumn::driver:
        // Lower-casing makes the order ignore case; the strings then compare by character code,
        // not by the rules of the reader's language.
        return orderByKey<QString>(events, up, [](const ActivityEvent &e) { return e.displayName.toLower(); }, never);
    case FeedColumn::track:
        return orderByKey<QString>(events, up, [](const ActivityEvent &e) { return feedTrackLabel(e).toLower(); }, never);
    case FeedColumn::laps: return orderByKey<qint64>(events, up, [](const ActivityEvent &e) { return qint64(e.lapCount); }, never);
    case FeedColumn::bestLap:
        // orderByKey asks for the key only after isMissing has said no, so the optional has a
        // value here.
        return orderByKey<qint64>(events, up, [](const ActivityEvent &e) { return *e.bestLapMs; },
            [](const ActivityEvent &e) { return !e.bestLapMs; });
    case FeedColumn::gps:
        return orderByKey<qint64>(events, up, [](const ActivityEvent &e) { return qint64(e.gpsQualityTier()); }, never);
    case FeedColumn::date: break;
    }
    return orderByKey<qint64>(events, up, [](const ActivityEvent &e) { return e.occurredAtMs; }, never);
}

} // namespace feed_pane_parts

// A text scale above 1 raises the limit, for example to 1122 at 1.5; a scale below 1 leaves it at
// 748.
bool isFeedWide(double width, double textScale) { return width >= 748 * std::max(1.0, textScale); }

// m_wording is built from m_context, so m_context has to be declared before it in the class, and
// its localization must be set. The constructor builds all layers first, then subscribes, then
// calls refresh, which uses every widget made here.
FeedPane::FeedPane(Inputs inputs, CommunityScreenContext context, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_context(std::move(context))
    , m_wording(*m_context.localization, this)
{
    setObjectName(QStringLiteral("community-feed"));
    m_body = DesktopTheme::font(DesktopTextRole::bodyMedium);
    m_small = DesktopTheme::font(DesktopTextRole::bodySmall);
    m_title = DesktopTheme::font(DesktopTextRole::titleSmall);
    m_mono = DesktopTheme::monospaceFont(14);
    m_figure = DesktopTheme::monospaceFont(DesktopTheme::textStyle(DesktopTextRole::titleMedium).size, 500);
    m_label = DesktopTheme::font(DesktopTextRole::labelSmall);
    m_gpsBasic = desktopIconPixmap(QStringLiteral("gps_not_fixed"), DesktopColors::of(DesktopColors::onSurfaceVariant), 14);
    // Points towards the end of the row in reading direction, so left in a right-to-left layout.
    m_chevron = desktopIconPixmap(layoutDirection() == Qt::RightToLeft ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"),
        DesktopColors::of(DesktopColors::onSurfaceVariant), 18);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The outer stack switches between the feed and an open session, the inner one between
    // spinner, message and table. Opening a session therefore leaves the list and its scroll
    // position in place.
    m_layers = new QStackedWidget(this);
    column->addWidget(m_layers);
    m_listLayer = new QStackedWidget(m_layers);
    m_layers->addWidget(m_listLayer);

    m_loading = new QWidget(m_listLayer);
    (new QVBoxLayout(m_loading))->addWidget(new DesktopSpinner(32, 3, m_loading), 0, Qt::AlignCenter);
    m_listLayer->addWidget(m_loading);
    m_message = new QWidget(m_listLayer);
    {
        auto *box = new QVBoxLayout(m_message);
        box->addStretch(1);
        m_messageIcon = new QLabel(m_message);
        m_messageIcon->setObjectName(QStringLiteral("community-feed-message-icon"));
        box->addWidget(m_messageIcon, 0, Qt::AlignHCenter);
        // Its words are not registered with m_wording because they depend on whether loading
        // failed; refresh sets them, and also runs after a language change.
        m_messageText = communityPlainLabel(QString(), m_message);
        m_messageText->setObjectName(QStringLiteral("community-feed-message"));
        m_messageText->setAlignment(Qt::AlignCenter);
        m_messageText->setMaximumWidth(420);
        addCommunityCentredText(box, m_messageText);
        m_retry = new QPushButton(m_message);
        m_wording.text(m_retry, &AppLocalizations::communityFeedRetry);
        m_retry->setObjectName(QStringLiteral("community-feed-retry"));
        setDesktopButtonVariant(m_retry, "tonal");
        box->addWidget(m_retry, 0, Qt::AlignHCenter);
        box->addStretch(1);
        connect(m_retry, &QPushButton::clicked, this, [this] { startDetached(m_inputs.viewModel->refresh()); });
    }
    m_listLayer->addWidget(m_message);

    m_table = new QWidget(m_listLayer);
    auto *table = new QVBoxLayout(m_table);
    table->setContentsMargins(0, 0, 0, 0);
    table->setSpacing(0);
    m_header = new QWidget(m_table);
    m_header->setFixedHeight(kFeedHeaderHeight);
    auto *headerRow = new QHBoxLayout(m_header);
    // The end margin includes the open slot, so the cells stand over the columns that columnRects
    // computes.
    headerRow->setContentsMargins(kFeedInset, 0, kFeedInset + kOpenSlot, 0);
    headerRow->setSpacing(0);
    // Indexed by the value of FeedColumn, so these follow the enum's order.
    const CommunityWording::Words titles[] = {&AppLocalizations::communityDisplayNameLabel, &AppLocalizations::desktopColumnTrack,
        &AppLocalizations::communityFeedLaps, &AppLocalizations::communityFeedBestLapLabel,
        [](const AppLocalizations &) { return QStringLiteral("GPS"); }, &AppLocalizations::desktopColumnDate};
    for (const FeedColumnLayout &layout : kColumns) {
        auto *cell = new DesktopGridHeaderCell(QString(), m_header);
        cell->setObjectName(QStringLiteral("community-feed-header-") + nameOf(layout.column));
        // The words are copied into the callback because it runs again after each language change,
        // when the local array is gone.
        m_wording.add([cell, words = titles[int(layout.column)]](const AppLocalizations &l10n) {
            cell->setLabel(words(l10n));
            cell->retranslate(l10n);
        });
        cell->setAlignEnd(layout.alignEnd);
        cell->setPadding(0);
        if (layout.width)
            cell->setFixedWidth(layout.width); // widened to the language's texts by applyLayout
        // The track's cell alone stretches, like its column in the rows.
        headerRow->addWidget(cell, layout.width ? 0 : 1);
        headerRow->addSpacing(layout.gapAfter);
        m_headers.push_back(cell);
        const FeedColumn c = layout.column;
        connect(cell, &DesktopGridHeaderCell::tapped, this, [this, c] { startDetached(changeSort(c)); });
    }
    table->addWidget(m_header);
    m_sortStrip = new QProgressBar(m_table);
    m_sortStrip->setObjectName(QStringLiteral("community-feed-sort-loading"));
    // A range of 0 to 0 makes the bar run without a percentage, since the number of pages to come
    // is unknown.
    m_sortStrip->setRange(0, 0);
    m_sortStrip->setTextVisible(false);
    m_sortStrip->setFixedHeight(2);
    table->addWidget(m_sortStrip);
    m_list = new CommunityRowList(
        kWideRowHeight, [this](QPainter &p, const QRect &r, int row, bool hovered) { paintRow(p, r, row, hovered); }, m_table);
    m_list->setObjectName(QStringLiteral("community-feed-rows"));
    // The list can hold one row more than m_order, the placeholder for the next page. The size
    // test keeps it from being clickable and must come before eventAt.
    m_list->setClickable([this](int row) {
        return size_t(row) < m_order.size() && m_inputs.viewModel->canOpenSession(eventAt(row));
    });
    // Every row is one element read by its texts; only the rows that open are keyed.
    m_list->setRowElements([this](int row) -> std::vector<CommunityRowElement> {
        // The placeholder row has no texts and gets no element.
        if (size_t(row) >= m_order.size())
            return {};
        const RowTexts &texts = textsOf(row);
        // Builds one sentence: name, handle, track, car, figures and time, with empty parts left
        // out. A badge has no value, so its label is spoken alone.
        QStringList spoken {eventAt(row).displayName};
        for (const QString *text : {&texts.handle, &texts.track, &texts.car})
            if (!text->isEmpty())
                spoken << *text;
        // Each figure with its label, as the card shows them.
        for (const Figure &figure : figuresOf(texts))
            spoken << (figure.value.isEmpty() ? figure.label : figure.label + QLatin1Char(' ') + figure.value);
        if (!texts.when.isEmpty())
            spoken << texts.when;
        const bool openable = m_inputs.viewModel->canOpenSession(eventAt(row));
        // The empty rectangle stands for the whole row. No press is set, so the element only names
        // the row, and opening goes through rowClicked.
        return {{openable ? QStringLiteral("community-feed-row-") + eventAt(row).id() : QString(), spoken.join(QStringLiteral(", ")), {}, {}}};
    });
    connect(m_list, &CommunityRowList::rowClicked, this, [this](int row, QPoint) {
        if (size_t(row) < m_order.size())
            startDetached(open(eventAt(row)));
    });
    connect(m_list, &CommunityRowList::scrolled, this, [this] { scheduleLoadMoreIfNeeded(); });
    table->addWidget(m_list, 1);
    m_listLayer->addWidget(m_table);

    // Starting value for onViewModelChanged, which looks for the step from loading to loaded.
    m_lastLoading = m_inputs.viewModel->isLoading();
    m_listening = m_inputs.viewModel->addListener([this] { onViewModelChanged(); });
    // The rows' texts are worded when first painted: forget them, and the card height with them.
    m_wording.onChange([this] {
        // The event list is unchanged here, so refresh alone would keep the old wording. The slots
        // are emptied but their number stays, since m_order still leads into them.
        m_texts.assign(m_texts.size(), std::nullopt);
        refresh();
        m_list->refreshRowElements();
        m_list->viewport()->update();
    });
    refresh();
    // The first load waits for the event loop instead of starting inside the constructor. By the
    // time it runs the pane may be gone or someone else may have started a load, hence the second
    // test.
    if (m_inputs.viewModel->events()->empty() && !m_inputs.viewModel->isLoading()) {
        std::weak_ptr<bool> alive = m_alive;
        postToLoop([this, alive] {
            if (!alive.expired() && m_inputs.viewModel->events()->empty() && !m_inputs.viewModel->isLoading())
                startDetached(m_inputs.viewModel->refresh());
        });
    }
}

FeedPane::~FeedPane()
{
    // Expires the weak copies held by posted callbacks and waiting coroutines, so they return
    // without using the pane. Cancelling the listener then stops calls from the view model.
    m_alive.reset();
    m_listening.cancel();
}

void FeedPane::onViewModelChanged()
{
    FeedViewModel &model = *m_inputs.viewModel;
    const bool loading = model.isLoading();
    // After a refresh only the first page is there, shown newest first.
    if (m_lastLoading && !loading && model.hasMore() && !model.paginationStalled()
        && !(m_sort.column == FeedColumn::date && !m_sort.ascending)) {
        // Other orders rest on changeSort having loaded all pages. A finished reload with pages
        // left no longer meets that, so the sort goes back to newest first.
        m_sort = {FeedColumn::date, false};
        m_sorting = false;
    }
    // Stored after the comparison above; storing it earlier would hide the end of a load.
    m_lastLoading = loading;
    refresh();
}

// Runs on each change of the view model, the sort or the language, so it sorts again only when the
// list or the sort differs from what m_order was built from.
void FeedPane::refresh()
{
    FeedViewModel &model = *m_inputs.viewModel;
    const AppLocalizations &l10n = m_context.localization->l10n();
    const auto events = model.events();
    if (events->empty()) {
        if (model.isLoading()) {
            m_listLayer->setCurrentWidget(m_loading);
        } else {
            m_messageText->setText(model.loadFailed() ? l10n.communityFeedLoadError() : l10n.communityFeedEmpty());
            m_messageIcon->setPixmap(desktopIconPixmap(model.loadFailed() ? QStringLiteral("error") : QStringLiteral("group"),
                DesktopColors::of(DesktopColors::onSurfaceVariant), 48));
            m_retry->setVisible(model.loadFailed());
            m_listLayer->setCurrentWidget(m_message);
        }
        // The order, the texts and the remembered list are dropped together: the order leads into
        // the other two, and forgetting the list makes the next one sort anew.
        m_order.clear();
        m_texts.clear();
        m_sortedFrom.reset();
        m_list->setRowCount(0);
        return;
    }
    // The texts follow the feed's own positions, so a new sort of the same list keeps them.
    if (events != m_sortedFrom)
        m_texts.assign(events->size(), std::nullopt);
    if (events != m_sortedFrom || !(m_sortedBy == m_sort)) {
        m_order = sortedFeedOrder(*events, m_sort);
        m_sortedFrom = events;
        m_sortedBy = m_sort;
    }
    // While a page or a sort is loading the headers take no clicks, because a new order would
    // compete with the running load.
    const bool headerActive = !m_sorting && !model.isLoading() && !model.isLoadingMore();
    for (size_t i = 0; i < m_headers.size(); ++i) {
        m_headers[i]->setActive(int(m_sort.column) == int(i), m_sort.ascending);
        m_headers[i]->setSortable(headerActive);
    }
    m_sortStrip->setVisible(m_sorting);
    const bool more = model.hasMore() && !model.paginationStalled();
    // One extra row stands for the pages to come; paintRow draws it as an ellipsis. It goes away
    // when the feed is complete or paging has stalled.
    m_list->setRowCount(int(m_order.size()) + (more ? 1 : 0));
    m_listLayer->setCurrentWidget(m_table);
    applyLayout();
    // Comes after the row count and height are set, since it reads the scroll range that follows
    // from them.
    scheduleLoadMoreIfNeeded();
}

int FeedPane::dateColumnWidth() const
{
    // Wide enough for the absolute time in the widest month of this language, time of day and all.
    // Formatting twelve dates costs more than a sort, so each language's width is measured once.
    const QString localeName = m_context.localization->l10n().localeName();
    if (m_dateWidth && m_dateWidth->first == localeName)
        return m_dateWidth->second;
    const QFontMetrics metrics(m_small);
    int widest = 0;
    // Day 28 exists in each month, and 23:58 has two digits in both parts, so only the month's
    // name changes the width.
    for (int month = 1; month <= 12; ++month)
        widest = std::max(widest, metrics.horizontalAdvance(feedAbsoluteTime(QDateTime(QDate(2028, month, 28), QTime(23, 58)), localeName)));
    m_dateWidth = {localeName, widest + 4};
    return widest + 4;
}

// The track's entry stays 0, which fixedRowWidth relies on.
FeedColumnWidths FeedPane::columnWidths() const
{
    // Each fixed column takes at least its own width, and more when this language's header or the
    // widest value it shows needs it.
    FeedColumnWidths widths {};
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        const FeedColumnLayout &c = kColumns[i];
        if (!c.width)
            continue;
        int values = 0;
        if (c.column == FeedColumn::laps)
            values = communityTextWidth(m_mono, kWidestLaps);
        else if (c.column == FeedColumn::bestLap)
            values = communityTextWidth(m_mono, kWidestBestLap);
        else if (c.column == FeedColumn::gps)
            values = 18 + communityTextWidth(m_small, m_context.localization->l10n().communityLeaderboardGpsBasicBadge());
        else if (c.column == FeedColumn::date)
            values = dateColumnWidth();
        // The laps column, for example, is the largest of 54, its header's hint and the width of
        // three digits. The 18 added for the GPS text is the room layOut leaves for its 14-pixel
        // icon and a gap of 4.
        widths[i] = std::max({c.width, m_headers[i]->sizeHint().width(), values});
    }
    return widths;
}

// Decides between table and cards and sets the row height. It runs from refresh and on each
// resize, and does little when the widths are unchanged.
void FeedPane::applyLayout()
{
    if (const FeedColumnWidths widths = columnWidths(); widths != m_widths) {
        m_widths = widths;
        for (size_t i = 0; i < std::size(kColumns); ++i)
            if (kColumns[i].width)
                m_headers[i]->setFixedWidth(m_widths[i]);
        // The key in paintRow covers the row's width and mode but not the column widths, so
        // changed columns have to void the layouts here. No real key is negative, so -1 always
        // leads to a new layout.
        for (std::optional<RowTexts> &texts : m_texts)
            if (texts)
                texts->layoutKey = -1;
        m_list->viewport()->update();
    }
    // Where this language's columns leave the track no room, the cards show everything whole.
    m_wide = isFeedWide(width(), m_context.textScaleOf(this)) && width() >= fixedRowWidth(m_widths) + kMinTrackWidth;
    m_header->setVisible(m_wide);
    // refresh sets the strip's visibility before calling this; cards have no header for it to sit
    // under.
    if (!m_wide)
        m_sortStrip->setVisible(false);
    m_list->setRowHeight(m_wide ? kWideRowHeight : compactRowHeight());
}

// The one list of figures for the spoken text, the card's layout and the card's height. Laps are
// always present; best lap and GPS badge appear when they have a text. The badge carries its text
// as the label and leaves the value empty.
QList<FeedPane::Figure> FeedPane::figuresOf(const RowTexts &texts) const
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    QList<Figure> figures {{texts.laps, l10n.communityFeedLaps(), false}};
    if (!texts.best.isEmpty())
        figures.append({texts.best, l10n.communityFeedBestLapLabel(), false});
    if (!texts.gps.isEmpty())
        figures.append({QString(), texts.gps, true});
    return figures;
}

// The wider of value and label, since they stand one above the other. A label of 8 letters spaced
// by 0.5 gets ceil(4) + 2 = 6 extra pixels, and a badge 18 for its icon.
int FeedPane::figureWidth(const Figure &figure) const
{
    // The label style's letter spacing is not all in the advance that eliding compares with.
    const int spacing = int(std::ceil(std::max(0.0, m_label.letterSpacing()) * double(figure.label.size()))) + 2;
    const int label = communityTextWidth(m_label, figure.label) + spacing + (figure.badge ? 18 : 0);
    return std::max(communityTextWidth(m_figure, figure.value), label);
}

int FeedPane::compactRowHeight() const
{
    // Every card has one height: enough for the widest figures a card can hold at this width.
    const AppLocalizations &l10n = m_context.localization->l10n();
    RowTexts widest;
    widest.laps = kWidestLaps;
    widest.best = kWidestBestLap;
    widest.gps = l10n.communityLeaderboardGpsBasicBadge();
    // Besides the insets, the slot and a margin of 8, this takes off 46 for the avatar of 34 and a
    // gap of 12. A viewport 400 wide leaves 302.
    const int width = m_list->viewport()->width() - 2 * kFeedInset - kOpenSlot - 8 - 46;
    int lines = 1, x = 0;
    for (const Figure &figure : figuresOf(widest)) {
        const int w = figureWidth(figure);
        // The first figure on a line never wraps, however wide it is, so no line stays empty.
        if (x > 0 && x + w > width) {
            ++lines;
            x = 0;
        }
        x += w + kFigureGap;
    }
    // One line of figures gives 112 + 38 = 150, two give 112 + 76 + 6 = 194.
    return kCompactRowBase + lines * kFigureHeight + (lines - 1) * kFigureLineGap;
}

void FeedPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void FeedPane::scheduleLoadMoreIfNeeded()
{
    FeedViewModel &model = *m_inputs.viewModel;
    if (m_checkQueued || model.isLoading() || model.isLoadingMore() || !model.hasMore() || model.paginationStalled())
        return;
    QScrollBar *bar = m_list->verticalScrollBar();
    // With a scroll maximum of 3000 loading starts from 2600. A list that fits the view has
    // maximum 0 and passes at once, so short pages are followed by more until the view is full.
    if (bar->value() < bar->maximum() - kLoadAheadPx)
        return;
    // One scroll movement can send many signals; the flag lets a single check wait in the loop.
    m_checkQueued = true;
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (alive.expired())
            return;
        // Cleared before the tests, so a check that loads nothing does not block later ones.
        m_checkQueued = false;
        // The range and the model's state may have changed while the check waited, so both are
        // read again.
        QScrollBar *bar = m_list->verticalScrollBar();
        if (bar->value() >= bar->maximum() - kLoadAheadPx && m_inputs.viewModel->hasMore() && !m_inputs.viewModel->isLoadingMore()
            && !m_inputs.viewModel->isLoading())
            startDetached(m_inputs.viewModel->loadMore());
    });
}

// Newest first can be shown with pages still to come, other orders need the whole feed. The new
// sort is stored only once the pages are in, so a failed load leaves the old order and its header
// mark.
QCoro::Task<> FeedPane::changeSort(FeedColumn column)
{
    if (m_sorting)
        co_return;
    FeedViewModel &model = *m_inputs.viewModel;
    bool firstAscending = true;
    for (const FeedColumnLayout &layout : kColumns)
        if (layout.column == column)
            firstAscending = layout.firstAscending;
    const DesktopGridSort<FeedColumn> next = m_sort.clicked(column, firstAscending);
    if (model.hasMore() && !model.paginationStalled() && !(next.column == FeedColumn::date && !next.ascending)) {
        std::weak_ptr<bool> alive = m_alive;
        // Set before refresh, which then shows the strip and locks the headers; the guard at the
        // top turns away a second sort meanwhile.
        m_sorting = true;
        refresh();
        auto draining = model.loadAllRemaining();
        const FeedPaginationDrainResult result = co_await std::move(draining);
        // Has to come first after the wait: the pane may have been destroyed, and then no member
        // may be read.
        if (alive.expired())
            co_return;
        // Cleared before the refresh calls below, or the headers would stay locked.
        m_sorting = false;
        switch (result) {
        case FeedPaginationDrainResult::complete: break;
        case FeedPaginationDrainResult::failed:
        case FeedPaginationDrainResult::stalled:
        case FeedPaginationDrainResult::pageLimitReached:
            // These three outcomes leave the feed incomplete and are reported to the user. A busy
            // or superseded load keeps the old order too, but without a message.
            m_context.say(m_context.localization->l10n().communityFeedLoadError());
            [[fallthrough]];
        case FeedPaginationDrainResult::busy:
        case FeedPaginationDrainResult::superseded:
            refresh();
            co_return;
        }
    }
    m_sort = next;
    refresh();
}

// The event is taken by value because the feed's list may be replaced while the session loads.
QCoro::Task<> FeedPane::open(ActivityEvent event)
{
    FeedViewModel &model = *m_inputs.viewModel;
    // A second click on the row that is loading does nothing; a click on another row goes on and
    // replaces the request.
    if (!model.canOpenSession(event) || m_opening == event.id())
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    // Marks the latest request. If A is clicked and then B, the counter stands at 2 when A's
    // answer arrives with 1, so A returns without clearing B's mark or opening anything.
    const qint64 generation = ++m_openGeneration;
    m_opening = event.id();
    m_list->viewport()->update();
    auto loading = model.loadSharedSession(event);
    const std::optional<SessionRecordingSummary> session = co_await std::move(loading);
    if (alive.expired() || generation != m_openGeneration)
        co_return;
    // Cleared before the tests that follow, so the arc disappears whether or not a session opens.
    m_opening.reset();
    m_list->viewport()->update();
    if (!m_active) {
        AppLog::of(QStringLiteral("desktop.community")).debug(QStringLiteral("Dropped a feed session that loaded after leaving Activity."));
        co_return;
    }
    if (!session) {
        m_context.say(m_context.localization->l10n().communityFeedSessionUnavailable());
        co_return;
    }
    if (m_inputs.onOpen)
        m_inputs.onOpen(OpenSharedSession {event.authorUid, event.displayName, *session, std::nullopt});
}

void FeedPane::setOpenSession(const std::optional<OpenSharedSession> &open)
{
    if (!open) {
        m_layers->setCurrentWidget(m_listLayer);
        return;
    }
    // A view belongs to one owner. Another session of the same owner reuses it; a different owner
    // gets a new view after the old one is deleted.
    if (!m_sessionView || m_sessionView->ownerUid() != open->ownerUid) {
        delete m_sessionView;
        // A copy, so the view's callback does not depend on the pane.
        auto onLap = m_inputs.onLap;
        m_sessionView = new SharedSessionView(open->ownerUid, m_inputs.access, m_context, [onLap](const SessionLapSummary &lap) {
            if (onLap)
                onLap(lap);
        });
        m_layers->addWidget(m_sessionView);
    }
    m_sessionView->show(open->session, open->lap);
    m_layers->setCurrentWidget(m_sessionView);
}

QString FeedPane::relativeTime(const ActivityEvent &event) const
{
    // The context's clock is optional; without it the system time is used. Both times are passed
    // in UTC, so the local zone does not affect the difference.
    const qint64 now = m_context.clock ? m_context.clock->nowUtcMs() : QDateTime::currentMSecsSinceEpoch();
    return activityFeedRelativeTime(QDateTime::fromMSecsSinceEpoch(event.occurredAtMs, QTimeZone::utc()), m_context.localization->l10n(),
        QDateTime::fromMSecsSinceEpoch(now, QTimeZone::utc()));
}

// Copies the loaded events in the order shown; the placeholder row is not among them.
std::vector<ActivityEvent> FeedPane::rows() const
{
    std::vector<ActivityEvent> shown;
    shown.reserve(m_order.size());
    for (int row = 0; row < int(m_order.size()); ++row)
        shown.push_back(eventAt(row));
    return shown;
}

// The row must be below m_order.size(), which callers check first.
FeedPane::RowTexts &FeedPane::textsOf(int row)
{
    // The slot belongs to the feed position, not the row: with the order 2, 0, 1, row 0 uses slot
    // 2. A new sort of the same list therefore finds its texts again.
    std::optional<RowTexts> &slot = m_texts[size_t(m_order[size_t(row)])];
    if (slot)
        return *slot;
    const AppLocalizations &l10n = m_context.localization->l10n();
    const ActivityEvent &event = eventAt(row);
    RowTexts t;
    t.initial = communityInitial(event.displayName);
    if (event.handle && !event.handle->isEmpty())
        t.handle = communityLtr(QStringLiteral("@") + *event.handle);
    t.track = feedTrackLabel(event);
    if (event.carName)
        t.car = sessionCarDisplayName(*event.carName, l10n);
    if (event.bestLapMs)
        t.best = communityLtr(formatLapDurationMs(*event.bestLapMs));
    if (event.gpsQualityTier() == GpsQualityTier::basic)
        t.gps = l10n.communityLeaderboardGpsBasicBadge();
    t.when = relativeTime(event);
    // Without a zone argument the date is in local time, as the absolute time should read.
    t.absolute = feedAbsoluteTime(QDateTime::fromMSecsSinceEpoch(event.occurredAtMs), l10n.localeName());
    t.laps = QString::number(event.lapCount);
    slot = std::move(t);
    return *slot;
}

QList<QStaticText> FeedPane::placedTextsForTesting(int row) const
{
    QList<QStaticText> texts;
    if (row < 0 || size_t(row) >= m_order.size())
        return texts;
    // Reads the slot without filling it, so a row that has not been painted yet gives an empty
    // list.
    if (const std::optional<RowTexts> &slot = m_texts[size_t(m_order[size_t(row)])])
        for (const PlacedText &placed : slot->placed)
            texts.append(placed.text);
    return texts;
}

// Drawn once per initial and shared by all rows with that letter. The reference points into
// m_letters, so use it before the next insert.
const QPixmap &FeedPane::letterAvatar(const QString &initial)
{
    auto found = m_letters.find(initial);
    if (found != m_letters.end())
        return *found;
    const qreal ratio = devicePixelRatioF();
    // At a pixel ratio of 2 the pixmap has 68 physical pixels a side; setting its ratio keeps the
    // drawing below in the same 34 units.
    QPixmap pixmap(QSize(34, 34) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DesktopColors::tint(DesktopColors::primary, 0.2));
    p.drawEllipse(QRectF(0.5, 0.5, 33, 33));
    p.setPen(DesktopColors::of(DesktopColors::onSurface));
    p.setFont(m_title);
    p.drawText(QRect(0, 0, 34, 34), Qt::AlignCenter, initial);
    // Painting has to end before the pixmap is copied into the map.
    p.end();
    return *m_letters.insert(initial, pixmap);
}

// Elides each text to its box once and lays it out, so scrolling only draws prepared glyphs.
void FeedPane::layOut(RowTexts &texts, const ActivityEvent &event, const QRect &rowRect)
{
    // Positions are relative to the row's own corner, so they stay right when the list scrolls;
    // paintRow adds the row's place.
    const QRect rect(0, 0, rowRect.width(), rowRect.height());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QColor text = DesktopColors::of(DesktopColors::onSurface), muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    // Same order as the enum below and the array in paintRow, because a placed text stores its
    // font as an index.
    const QFont *fonts[] = {&m_body, &m_small, &m_title, &m_mono, &m_figure, &m_label};
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    texts.placed.clear();
    texts.gpsIcon.reset();
    // Adds one line of text to the row, or nothing when the text is empty or the box has no width.
    // Boxes are given left to right; trailing puts the text at the box's far end.
    auto place = [&](const QRect &box, int font, const QColor &colour, const QString &s, bool trailing) {
        if (s.isEmpty() || box.width() <= 0)
            return;
        const QFontMetrics metrics(*fonts[font]);
        const QString shown = metrics.elidedText(s, Qt::ElideRight, box.width());
        // Each text in its own direction, so a Latin name cut in an Arabic row ends in its ellipsis.
        option.setTextDirection(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        const int width = std::min(box.width(), metrics.horizontalAdvance(shown));
        // right() is the last pixel inside, hence the 1: a box at 368 of width 54 and a text 30
        // wide give 421 + 1 - 30 = 392, which ends flush at 422. Mirroring follows, so in
        // right-to-left rows a trailing text lands on the left.
        const QRect logical(trailing ? box.right() + 1 - width : box.left(), box.top(), width, box.height());
        const QRect visual = mirrored(logical, rect, rtl);
        PlacedText placed;
        placed.text.setText(shown);
        placed.text.setTextFormat(Qt::PlainText);
        placed.text.setTextOption(option);
        placed.text.setPerformanceHint(QStaticText::AggressiveCaching);
        // Laid out with the font it will be drawn in; drawing with another one would lay it out
        // again.
        placed.text.prepare(QTransform(), *fonts[font]);
        placed.at = QPointF(visual.left(), visual.top() + (visual.height() - metrics.height()) / 2.0);
        placed.font = font;
        placed.colour = colour;
        texts.placed.push_back(std::move(placed));
    };
    enum { body, small, title, mono, figure, label };
    if (!m_wide) {
        const QRect content = rect.adjusted(kFeedInset, 8, -kFeedInset - kOpenSlot - 8, -8);
        const int x = content.left() + 46;
        const int w = content.right() - x;
        int y = content.top();
        // The time is measured first and keeps its whole width; the name is elided to what
        // remains.
        const int whenWidth = QFontMetrics(m_small).horizontalAdvance(texts.when) + 4;
        place(QRect(x, y, w - whenWidth, 18), title, text, event.displayName, false);
        place(QRect(x + w - whenWidth, y, whenWidth, 18), small, muted, texts.when, true);
        // Absent lines take no space, so the ones below move up, while the card keeps its common
        // height.
        y += 20;
        if (!texts.handle.isEmpty()) {
            place(QRect(x, y, w, 16), small, muted, texts.handle, false);
            y += 18;
        }
        // The track on up to two lines, broken between words where it can be.
        QTextLayout lines(texts.track, m_body);
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        wrap.setTextDirection(layoutDirection());
        lines.setTextOption(wrap);
        lines.beginLayout();
        QTextLine first = lines.createLine();
        // A line width of at least 1 lets the layout work even when the card has no room for text.
        if (first.isValid())
            first.setLineWidth(std::max(w, 1));
        lines.endLayout();
        // Only the first line is broken here. The rest goes to a second box as one text, where
        // place elides it if it is still too long.
        const int firstLength = first.isValid() ? first.textLength() : int(texts.track.size());
        place(QRect(x, y, w, 18), body, text, texts.track.left(firstLength).trimmed(), false);
        y += 20;
        if (const QString rest = texts.track.mid(firstLength).trimmed(); !rest.isEmpty()) {
            place(QRect(x, y, w, 18), body, text, rest, false);
            y += 20;
        }
        if (!texts.car.isEmpty()) {
            place(QRect(x, y, w, 16), small, muted, texts.car, false);
            y += 18;
        }
        // Figures over their labels, 20 apart, wrapping onto a further line when narrow.
        int fx = 0;
        for (const Figure &item : figuresOf(texts)) {
            const int itemWidth = figureWidth(item);
            // In a width of 200, figures of 60 and 110 fill 0 to 60 and 80 to 190. A third of 70
            // would start at 210, so it goes to the next line, 38 + 6 = 44 lower.
            if (fx > 0 && fx + itemWidth > w) {
                fx = 0;
                y += kFigureHeight + kFigureLineGap;
            }
            // The badge has nothing in the value's line. Its text shares the line of the other
            // labels, 22 down, with the icon in the 18 pixels before it.
            if (item.badge) {
                const QRect badge(x + fx + 18, y + 22, itemWidth - 18, 16);
                place(badge, label, muted, item.label, false);
                texts.gpsIcon = mirrored(QRect(x + fx, y + 23, 14, 14), rect, rtl).topLeft();
            } else {
                place(QRect(x + fx, y, itemWidth, 22), figure, text, item.value, false);
                place(QRect(x + fx, y + 22, itemWidth, 16), label, muted, item.label, false);
            }
            fx += itemWidth + kFigureGap;
        }
        return;
    }
    // From here the wide row: the indices into cols follow kColumns.
    const std::vector<QRect> cols = columnRects(rect, m_widths);
    const QRect driver = cols[0];
    // The 42 is the avatar's 34 and a gap of 8. The second line of each pair lies 18 lower.
    const QRect name(driver.left() + 42, driver.top() + 8, driver.width() - 42, 18);
    place(name, body, text, event.displayName, false);
    place(name.translated(0, 18), small, muted, texts.handle, false);
    const QRect track(cols[1].left(), cols[1].top() + 8, cols[1].width(), 18);
    place(track, body, text, texts.track, false);
    if (!texts.car.isEmpty())
        place(track.translated(0, 18), small, muted, texts.car, false);
    place(cols[2], mono, text, texts.laps, true);
    place(cols[3], mono, text, texts.best, true);
    place(cols[4].adjusted(18, 0, 0, 0), small, muted, texts.gps, false);
    if (!texts.gps.isEmpty())
        texts.gpsIcon = mirrored(QRect(cols[4].left(), cols[4].center().y() - 7, 14, 14), rect, rtl).topLeft();
    const QRect date(cols[5].left(), cols[5].top() + 8, cols[5].width(), 18);
    place(date, small, text, texts.when, true);
    place(date.translated(0, 18), small, muted, texts.absolute, true);
}

// Draws with prepared texts and pixmaps; wording and layout happen here only when they are missing
// or no longer fit the row.
void FeedPane::paintRow(QPainter &p, const QRect &rect, int row, bool hovered)
{
    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    // The placeholder has no event, so it must be dealt with before eventAt and textsOf.
    if (size_t(row) >= m_order.size()) {
        p.setPen(muted);
        p.drawText(rect, Qt::AlignCenter, QStringLiteral("…"));
        return;
    }
    const ActivityEvent &event = eventAt(row);
    RowTexts &texts = textsOf(row);
    // Width and mode in one number: 800 wide gives 1601 as a table row and 1600 as a card.
    const int key = (rect.width() << 1) | (m_wide ? 1 : 0);
    if (texts.layoutKey != key) {
        layOut(texts, event, rect);
        texts.layoutKey = key;
    }
    const bool openable = m_inputs.viewModel->canOpenSession(event);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (hovered && openable)
        p.fillRect(rect, DesktopColors::tint(DesktopColors::primary, DesktopColors::hoverOpacity));
    p.setPen(DesktopColors::of(DesktopColors::outlineVariant));
    p.drawLine(rect.bottomLeft(), rect.bottomRight());

    // The avatar: the photo once loaded, else the initial.
    const QRect avatar = m_wide ? QRect(rect.left() + kFeedInset, rect.center().y() - 17, 34, 34)
                                : QRect(rect.left() + kFeedInset, rect.top() + 8, 34, 34);
    const QRect circle = mirrored(avatar, rect, rtl);
    std::optional<QImage> photo;
    if (m_context.photos && event.photoUrl && !event.photoUrl->isEmpty()) {
        std::function<void()> ready;
        // The callback is handed over on the first painting alone, since the cache keeps a list of
        // waiting callbacks and each repaint would add one. Later paintings pass an empty function
        // and just ask for the image. The QPointer covers a viewport that is gone when the photo
        // arrives.
        if (!texts.photoAsked) {
            texts.photoAsked = true;
            QPointer<QWidget> viewport(m_list->viewport());
            ready = [viewport] {
                if (viewport)
                    viewport->update();
            };
        }
        photo = m_context.photos->photo(*event.photoUrl, std::move(ready));
    }
    if (photo) {
        QPainterPath clip;
        clip.addEllipse(QRectF(circle));
        // save and restore keep the round clip away from the texts drawn next.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(clip);
        p.drawImage(circle, *photo);
        p.restore();
    } else {
        p.drawPixmap(circle.topLeft(), letterAvatar(texts.initial));
    }

    // The low-rate GPS badge's icon, before its text.
    if (texts.gpsIcon)
        p.drawPixmap(rect.topLeft() + *texts.gpsIcon, m_gpsBasic);
    const QFont *fonts[] = {&m_body, &m_small, &m_title, &m_mono, &m_figure, &m_label};
    // No text has font -1, so the first one sets the painter's font; after that it changes only
    // when the next text needs another.
    int font = -1;
    for (const PlacedText &placed : texts.placed) {
        if (placed.font != font) {
            font = placed.font;
            p.setFont(*fonts[font]);
        }
        p.setPen(placed.colour);
        p.drawStaticText(rect.topLeft() + placed.at, placed.text);
    }

    const QRect slot = mirrored(openSlotRect(rect, m_widths), rect, rtl);
    if (m_opening == event.id()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(DesktopColors::of(DesktopColors::primary), 2));
        // Qt counts arc angles in sixteenths of a degree, so this draws three quarters of a
        // circle. In a row 52 high the insets are 3 + 16 = 19 above and below, which leaves a
        // square of 14.
        p.drawArc(slot.adjusted(3, 3 + (slot.height() - 20) / 2, -3, -3 - (slot.height() - 20) / 2), 0, 270 * 16);
        p.restore();
    } else if (openable) {
        // Half of the chevron's 18 pixels, to centre it in the slot.
        p.drawPixmap(slot.center() - QPoint(9, 9), m_chevron);
    }
}

} // namespace quintrel
