/*
 * Builds the leaderboard pane: a row with the track selector and scope switch above a stack that
 * holds either the painted table or a progress, failure or message page. Clicks call the view
 * model through detached coroutines; its listener then runs refresh(), which picks the page and,
 * for the table, has rebuildRows() sort the entries into m_rows. The list widget calls back by row
 * index for painting, tooltips, clicks and accessible elements, so m_rows and the list's row count
 * have to change together. These callbacks share the geometry from slotsFor() and driverParts(),
 * worked out left to right and mirrored at the point of use. Coroutines that resume after a wait
 * check m_alive before touching the pane.
 */
#include "apps/desktop/features/community/presentation/leaderboards_pane.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"

#include "quintrel_core/features/community/presentation/friends_view_model.h"
#include "quintrel_core/features/community/presentation/leaderboard_view_model.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace leaderboards_pane_parts {

constexpr int kRowHeight = 36;
constexpr int kHeaderHeight = 26;
// Shared by the header's side margins and slotsFor(), which keeps the column titles above the
// painted cells.
constexpr int kInset = 12;

// Three-way comparison that ignores case by lowering both sides. The order is by character code
// and not by locale, so "Éric" sorts after "zoe".
int compareText(const QString &a, const QString &b)
{
    const QString x = a.toLower(), y = b.toLower();
    return x < y ? -1 : (y < x ? 1 : 0);
}

QLabel *centredMessage(QWidget *parent)
{
    // Starts empty; the caller sets the text. The width cap with word wrap breaks long messages
    // into lines of readable length on a wide pane.
    auto *label = communityPlainLabel(QString(), parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMaximumWidth(420);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    label->setPalette(p);
    return label;
}

// Column slots across the row: rank fixed, the rest by flex 5 : 3 : 2.
struct Slots {
    // Left-to-right positions, whatever the layout direction. Callers mirror them with
    // QStyle::visualRect before painting or hit testing.
    QRect rank, driver, car, time;
};

// Splits what is left after the insets and the rank column. For a row 800 wide and a rank width of
// 64, inner is 800 - 24 - 64 = 712, giving driver 356, car 213 and time 143. A row too narrow for
// the fixed parts gives inner 0 and three columns of no width.
Slots slotsFor(const QRect &row, int rankWidth)
{
    const int inner = std::max(0, row.width() - 2 * kInset - rankWidth);
    const int driver = inner * 5 / 10, car = inner * 3 / 10;
    const int x = row.left() + kInset;
    Slots s;
    s.rank = QRect(x, row.top(), rankWidth, row.height());
    // QRect::right() is the last pixel inside the rectangle, so the next column starts one
    // further.
    s.driver = QRect(s.rank.right() + 1, row.top(), driver, row.height());
    s.car = QRect(s.driver.right() + 1, row.top(), car, row.height());
    // Takes the remainder instead of two tenths, so the pixels lost to integer division do not
    // leave a gap at the end of the row.
    s.time = QRect(s.car.right() + 1, row.top(), inner - driver - car, row.height());
    return s;
}

} // namespace leaderboards_pane_parts

using namespace leaderboards_pane_parts;

// Stable, untranslated names for the header cells' object names. Rank leaves the switch and shares
// the final return, which also covers a value outside the enum.
QString nameOf(LeaderboardColumn column)
{
    switch (column) {
    case LeaderboardColumn::rank: break;
    case LeaderboardColumn::driver: return QStringLiteral("driver");
    case LeaderboardColumn::car: return QStringLiteral("car");
    case LeaderboardColumn::time: return QStringLiteral("time");
    }
    return QStringLiteral("rank");
}

// Numbers the entries by their incoming position before sorting, so a rank stays with its driver.
// If the third entry comes first when sorted by car, its row still shows 3. The caller must
// therefore pass the entries in ranking order.
std::vector<RankedLeaderboardEntry> sortLeaderboardEntries(const std::vector<LeaderboardEntry> &entries,
    const DesktopGridSort<LeaderboardColumn> &sort)
{
    std::vector<RankedLeaderboardEntry> ranked;
    ranked.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        ranked.push_back({int(i) + 1, entries[i]});
    return sortDesktopGridRows<RankedLeaderboardEntry, LeaderboardColumn>(ranked, sort,
        [](LeaderboardColumn column, const RankedLeaderboardEntry &a, const RankedLeaderboardEntry &b) {
            // Negative, zero or positive for the ascending order. Time leaves the switch and is
            // compared in whole milliseconds below.
            switch (column) {
            case LeaderboardColumn::rank: return a.rank < b.rank ? -1 : (a.rank > b.rank ? 1 : 0);
            case LeaderboardColumn::driver: return compareText(a.entry.displayName, b.entry.displayName);
            case LeaderboardColumn::car: return compareText(a.entry.carName.value_or(QString()), b.entry.carName.value_or(QString()));
            case LeaderboardColumn::time: break;
            }
            return a.entry.bestLapMs < b.entry.bestLapMs ? -1 : (a.entry.bestLapMs > b.entry.bestLapMs ? 1 : 0);
        },
        [](LeaderboardColumn column, const RankedLeaderboardEntry &row) {
            // Marks a row as having no value to sort by. This applies to the car column alone,
            // where a missing name and an empty one count the same.
            return column == LeaderboardColumn::car && row.entry.carName.value_or(QString()).isEmpty();
        });
}

// Without a query the result is a header row, the member's tracks, a gap row and then the rest:
// two own tracks and three others give 1 + 2 + 1 + 3 = 7 rows. With none of the member's tracks,
// header and gap are left out. A query gives one flat list of matches without grouping.
std::vector<LeaderboardPickerRow> leaderboardTrackPickerRows(
    const std::vector<TestTrack> &tracks, const QSet<QString> &myTrackKeys, const QString &query)
{
    // A query of spaces alone trims to empty and so shows the grouped list.
    const QString needle = query.trimmed().toLower();
    std::vector<TestTrack> matches;
    for (const TestTrack &track : tracks)
        if (needle.isEmpty() || track.displayName().toLower().contains(needle))
            matches.push_back(track);
    // This order is case sensitive, unlike the search, so "Zolder" comes before "assen". Tracks
    // with the same name keep their incoming order.
    std::stable_sort(matches.begin(), matches.end(), [](const TestTrack &a, const TestTrack &b) { return a.displayName() < b.displayName(); });
    std::vector<LeaderboardPickerRow> rows;
    if (!needle.isEmpty()) {
        for (const TestTrack &track : matches)
            rows.push_back({track, false});
        return rows;
    }
    std::vector<TestTrack> mine, others;
    for (const TestTrack &track : matches) {
        // The key needs a layout, so a track with a missing or empty layout id goes to the others.
        // The checks come first because the optional is dereferenced in the key.
        const bool isMine = track.layoutId && !track.layoutId->isEmpty()
            && myTrackKeys.contains(leaderboardTrackKey(track.id, *track.layoutId));
        (isMine ? mine : others).push_back(track);
    }
    if (!mine.empty()) {
        // A row without a track is not selectable; the flag tells the titled header from the blank
        // gap pushed after the member's tracks.
        rows.push_back({std::nullopt, true});
        for (const TestTrack &track : mine)
            rows.push_back({track, false});
        rows.push_back({std::nullopt, false});
    }
    for (const TestTrack &track : others)
        rows.push_back({track, false});
    return rows;
}

// Runs a modal dialog and returns the clicked track, or nothing when it is dismissed. The handlers
// capture locals by reference, which holds because exec() does not return until the dialog is
// finished and the dialog is destroyed with this scope.
std::optional<TestTrack> showLeaderboardTrackPicker(QWidget *parent, const LocalizationService &localization,
    const QSet<QString> &myTrackKeys, const std::optional<QString> &selectedId, const std::vector<TestTrack> &tracks)
{
    const AppLocalizations &l10n = localization.l10n();
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("leaderboard-track-picker"));
    dialog.setWindowTitle(l10n.selectTrack());
    dialog.resize(520, 520);
    auto *column = new QVBoxLayout(&dialog);
    auto *search = new QLineEdit(&dialog);
    search->setObjectName(QStringLiteral("leaderboard-track-picker-search"));
    search->setPlaceholderText(l10n.searchTracks());
    search->setAccessibleName(l10n.searchTracks());
    search->addAction(desktopIcon(QStringLiteral("search"), DesktopColors::of(DesktopColors::onSurfaceVariant), 18),
        QLineEdit::LeadingPosition);
    column->addWidget(search);
    column->addSpacing(12);
    auto *list = new QListWidget(&dialog);
    list->viewport()->setCursor(Qt::PointingHandCursor);
    QFont headerFont = DesktopTheme::font(DesktopTextRole::labelSmall);
    headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    column->addWidget(list, 1);
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(l10n.cancel(), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Parallel to the list widget: item i shows rows[i]. The fill step rebuilds both, and the
    // click handler relies on the match to get from an item back to its track.
    std::vector<LeaderboardPickerRow> rows;
    auto fill = [&] {
        rows = leaderboardTrackPickerRows(tracks, myTrackKeys, search->text());
        list->clear();
        for (const LeaderboardPickerRow &row : rows) {
            auto *item = new QListWidgetItem(list);
            if (!row.track) {
                // Without flags the header and gap rows are disabled and cannot be selected.
                item->setFlags(Qt::NoItemFlags);
                item->setText(row.header ? l10n.communityLeaderboardYourTracksHeader().toUpper() : QString());
                item->setFont(headerFont);
                item->setForeground(DesktopColors::of(DesktopColors::onSurfaceVariant));
                continue;
            }
            const bool selected = selectedId && row.track->selectionId() == *selectedId;
            // Isolated, so a Latin name that starts or ends with digits keeps its order right to left.
            item->setText(firstStrongIsolated(row.track->displayName()) + (selected ? QStringLiteral("  ✓") : QString()));
        }
    };
    fill();
    std::optional<TestTrack> picked;
    QObject::connect(search, &QLineEdit::textChanged, &dialog, fill);
    QObject::connect(list, &QListWidget::itemClicked, &dialog, [&](QListWidgetItem *item) {
        const int index = list->row(item);
        // Header and gap rows hold no track, so a click on one leaves the dialog open.
        if (index >= 0 && size_t(index) < rows.size() && rows[size_t(index)].track) {
            picked = rows[size_t(index)].track;
            dialog.accept();
        }
    });
    search->setFocus();
    dialog.exec();
    return picked;
}

LeaderboardTrackSelector::LeaderboardTrackSelector(QWidget *parent) : QPushButton(parent) {}

// Keeps the unshortened text, because a later resize has to elide from the original and not from
// what is already cut. The flag marks a track name, which is isolated for direction and painted in
// the field's text colour, as opposed to the hint.
void LeaderboardTrackSelector::setFullText(const QString &text, bool isName)
{
    m_fullText = text;
    m_isName = isName;
    elide();
}

void LeaderboardTrackSelector::setFloatingLabel(const QString &label)
{
    m_label = label;
    update();
}

QSize LeaderboardTrackSelector::sizeHint() const
{
    // Room above the frame for the part of the label above its top border.
    return QSize(kMaxWidth, QPushButton::sizeHint().height() + frameRect().top());
}

QRect LeaderboardTrackSelector::frameRect() const
{
    // The border runs through the middle of the label's capitals.
    const QFontMetrics label(DesktopTheme::font(DesktopTextRole::labelSmall));
    // The lift is the distance from the label's top to the middle of its capitals. With height 15,
    // ascent 12, descent 3 and capital height 8 it is 0 + 12 - 4 = 8, so the frame starts 8 pixels
    // down. Without a label the frame fills the widget.
    const int lift = m_label.isEmpty() ? 0 : (label.height() - label.ascent() - label.descent()) / 2 + label.ascent() - int(label.capHeight() / 2);
    return rect().adjusted(0, lift, 0, 0);
}

// Centred on the frame and not on the widget, since the frame is lower than the widget's top when
// there is a label. The side is swapped by hand for right-to-left layouts.
QRect LeaderboardTrackSelector::arrowRect() const
{
    const QRect frame = frameRect();
    const int y = frame.top() + (frame.height() - kArrowSize) / 2;
    const int x = layoutDirection() == Qt::RightToLeft ? kArrowInset : width() - kArrowInset - kArrowSize;
    return QRect(x, y, kArrowSize, kArrowSize);
}

// Without an icon the rectangle has no size, and textRect() then reserves no room for one either.
QRect LeaderboardTrackSelector::iconRect() const
{
    const QSize size = icon().isNull() ? QSize(0, 0) : iconSize();
    const int x = layoutDirection() == Qt::RightToLeft ? width() - kIconInset - size.width() : kIconInset;
    const QRect frame = frameRect();
    return QRect(QPoint(x, frame.top() + (frame.height() - size.height()) / 2), size);
}

// The space between icon and arrow. It is worked out left to right and mirrored as a whole, so the
// wider reserve moves to the correct side. A very narrow field gives width 0 and not a negative
// one.
QRect LeaderboardTrackSelector::textRect() const
{
    const int start = kIconInset + (icon().isNull() ? 0 : iconSize().width() + kGap);
    const int end = kArrowInset + kArrowSize + kGap;
    const QRect frame = frameRect();
    const QRect logical(start, frame.top(), std::max(width() - start - end, 0), frame.height());
    return QStyle::visualRect(layoutDirection(), rect(), logical);
}

// The field's frame from the style; icon, text and arrow laid out here, at the start, in the
// middle and at the end in either direction (the style sheet's own push button layout puts a
// right-to-left text over the arrow).
void LeaderboardTrackSelector::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QPalette colours = option.palette;
    // With text and icon removed from the option the style draws the bare frame, and both are
    // painted afterwards at this class's own positions.
    option.text.clear();
    option.icon = QIcon();
    option.rect = frameRect();
    painter.drawControl(QStyle::CE_PushButton, option);
    if (!icon().isNull())
        painter.drawPixmap(iconRect(), icon().pixmap(iconSize()));
    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    // The hint reads muted; a chosen track in the field's text colour.
    painter.setPen(m_isName ? colours.color(QPalette::ButtonText) : muted);
    painter.drawText(textRect(), int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), text());
    painter.drawPixmap(arrowRect(), desktopIcon(QStringLiteral("expand_more"), muted, kArrowSize).pixmap(kArrowSize, kArrowSize));
    if (m_label.isEmpty())
        return;
    const QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    const QFontMetrics metrics(font);
    // Four pixels of padding on each side of the label, limited to leave 16 at either end of the
    // field. A label of 60 gives a box of 68; a field 90 wide would cap it at 58 and the label is
    // elided.
    const int width = std::min(metrics.horizontalAdvance(m_label) + 8, std::max(this->width() - 32, 0));
    const int x = layoutDirection() == Qt::RightToLeft ? this->width() - 12 - width : 12;
    // On the top border line, which it interrupts, as on an outlined input field.
    const QRect box(x, 0, width, metrics.height());
    // Covers the border behind the label with the window colour. It has to come after the frame is
    // drawn, or the line would run through the text.
    painter.fillRect(box, palette().color(QPalette::Window));
    painter.setFont(font);
    painter.setPen(muted);
    painter.drawText(box, Qt::AlignCenter, metrics.elidedText(m_label, Qt::ElideRight, width));
}

// The room for the text follows the width, so the shown text is cut afresh from the full one.
void LeaderboardTrackSelector::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    elide();
}

void LeaderboardTrackSelector::elide()
{
    // Cut first and isolated afterwards: the direction marks then enclose the finished text, and
    // eliding cannot remove the closing one.
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, textRect().width());
    // Isolated, so a Latin name that starts or ends with digits keeps its order right to left.
    setText(m_isName ? firstStrongIsolated(shown) : shown);
}

// Model and friends are held by reference and must outlive the pane. The context's localization
// must be set, as it is dereferenced in the initializer list; m_wording reads it from m_context
// because the parameter has already been moved from.
LeaderboardsPane::LeaderboardsPane(
    LeaderboardViewModel &model, FriendsViewModel &friends, CommunityScreenContext context, TrackPicker picker, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_friends(friends)
    , m_context(std::move(context))
    , m_wording(*m_context.localization, this)
    , m_picker(std::move(picker))
{
    setObjectName(QStringLiteral("community-leaderboards"));
    if (!m_picker) {
        LocalizationService *localization = m_context.localization;
        // Holds the localization pointer and not the pane; the parent widget arrives as an
        // argument on each call.
        m_picker = [localization](QWidget *parent, const QSet<QString> &keys, const std::optional<QString> &selected,
                       const std::vector<TestTrack> &tracks) {
            return showLeaderboardTrackPicker(parent, *localization, keys, selected, tracks);
        };
    }
    m_bodyFont = DesktopTheme::font(DesktopTextRole::bodyMedium);
    m_boldFont = m_bodyFont;
    m_boldFont.setBold(true);
    m_smallFont = DesktopTheme::font(DesktopTextRole::labelSmall);
    // pixelSize() is -1 for a font set in points, in which case 14 is used.
    m_monoFont = DesktopTheme::monospaceFont(m_bodyFont.pixelSize() > 0 ? m_bodyFont.pixelSize() : 14);
    // Badge widths depend on the language alone, so they are measured here and reused by
    // driverParts() instead of being measured for each painted row. m_smallFont has to be assigned
    // before this.
    m_wording.add([this](const AppLocalizations &l10n) {
        const QFontMetrics small(m_smallFont);
        m_youWidth = small.horizontalAdvance(l10n.communityLeaderboardYouBadge());
        m_gpsBasicWidth = small.horizontalAdvance(l10n.communityLeaderboardGpsBasicBadge());
    });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_controls = new DesktopWrapRow(Qt::AlignHCenter, 16, 12, this);
    // The selector shrinks with the pane, so the row's widths set no minimum.
    QSizePolicy controlsPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Wrapping makes the row taller as it gets narrower, so its height has to be asked for by
    // width.
    controlsPolicy.setHeightForWidth(true);
    m_controls->setSizePolicy(controlsPolicy);
    m_trackSelector = new LeaderboardTrackSelector(m_controls);
    m_trackSelector->setObjectName(QStringLiteral("leaderboard-track-selector"));
    m_trackSelector->setIcon(desktopIcon(QStringLiteral("route"), DesktopColors::of(DesktopColors::onSurfaceVariant), 18));
    m_trackSelector->setCursor(Qt::PointingHandCursor);
    m_wording.add([this](const AppLocalizations &l10n) {
        m_trackSelector->setToolTip(l10n.communityTrackLabel());
        m_trackSelector->setFloatingLabel(l10n.communityTrackLabel());
    });
    setDesktopButtonVariant(m_trackSelector, "outlined");
    m_controls->addItem(m_trackSelector);
    // The order of the add() calls sets the segment numbers: 0 is global and 1 is friends. The
    // labels below and setCurrent() in refresh() use the same numbers.
    m_scope = new CommunitySegments(m_controls);
    m_scope->add(QStringLiteral("leaderboard-scope-global"), QStringLiteral("public"), QString(),
        [this] { startDetached(m_model.setScope(LeaderboardScope::global)); });
    m_scope->add(QStringLiteral("leaderboard-scope-friends"), QStringLiteral("group"), QString(),
        [this] { startDetached(m_model.setScope(LeaderboardScope::friends)); });
    m_wording.add([this](const AppLocalizations &l10n) {
        m_scope->setLabel(0, l10n.communityLeaderboardScopeGlobal());
        m_scope->setLabel(1, l10n.communityLeaderboardScopeFriends());
    });
    // The member's uid never changes, and a hidden item would still take its place in the row.
    if (m_model.myUid().isEmpty())
        m_scope->hide();
    else
        m_controls->addItem(m_scope);
    column->addWidget(m_controls);
    column->addSpacing(20);

    // The table is built at once, since the list's callbacks and refresh() use it from the start;
    // the other pages join the stack on demand.
    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);
    m_table = new QWidget(m_body);
    auto *table = new QVBoxLayout(m_table);
    table->setContentsMargins(0, 0, 0, 0);
    table->setSpacing(0);
    auto *header = new QWidget(m_table);
    header->setFixedHeight(kHeaderHeight);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kInset, 0, kInset, 0);
    headerRow->setSpacing(0);
    // The order must follow the enum's values: flex is indexed by the column, and rebuildRows()
    // compares a header's position with the sorted column's value.
    const std::pair<LeaderboardColumn, CommunityWording::Words> titles[] = {
        {LeaderboardColumn::rank, &AppLocalizations::communityLeaderboardRankColumn},
        {LeaderboardColumn::driver, &AppLocalizations::communityDisplayNameLabel}, {LeaderboardColumn::car, &AppLocalizations::analysisCar},
        {LeaderboardColumn::time, &AppLocalizations::analysisLapTableTime}};
    // The same 5 : 3 : 2 proportions as slotsFor(). Rank gets no stretch because its cell has a
    // fixed width.
    const int flex[] = {0, 5, 3, 2};
    for (const auto &[col, title] : titles) {
        auto *cell = new DesktopGridHeaderCell(QString(), header);
        cell->setObjectName(QStringLiteral("community-leaderboard-header-") + nameOf(col));
        m_wording.add([cell, words = title](const AppLocalizations &l10n) {
            cell->setLabel(words(l10n));
            cell->retranslate(l10n);
        });
        cell->setAlignEnd(col == LeaderboardColumn::time);
        if (col == LeaderboardColumn::rank)
            cell->setFixedWidth(rankWidth());
        headerRow->addWidget(cell, flex[int(col)]);
        m_headers.push_back(cell);
        // The click comes long after the loop and its titles array are gone, so the handler holds
        // its own copy of the column.
        const LeaderboardColumn c = col;
        connect(cell, &DesktopGridHeaderCell::tapped, this, [this, c] { clickHeader(c); });
    }
    table->addWidget(header);
    auto *divider = new QFrame(m_table);
    divider->setFrameShape(QFrame::HLine);
    table->addWidget(divider);
    // The painter and the click handlers index m_rows without a bounds check, so the row count
    // given to the list must not exceed its size.
    m_list = new CommunityRowList(
        kRowHeight, [this](QPainter &p, const QRect &r, int row, bool hovered) { paintRow(p, r, row, hovered); }, m_table);
    m_list->setObjectName(QStringLiteral("community-leaderboard-rows"));
    m_list->setToolTips([this](int row, QPoint at) { return toolTipAt(row, at); });
    m_list->setClickable([this](int row) { return hasDriverMenu(m_rows[size_t(row)].entry); });
    m_list->setRowElements([this](int row) { return rowElements(row); });
    // Only the name opens the menu.
    connect(m_list, &CommunityRowList::rowClicked, this, [this](int row, QPoint at) {
        // The click position is relative to the row, so the layout is rebuilt on a row rectangle
        // at the origin. The name is mirrored before the test, since the position is where it was
        // seen on screen.
        const QRect rowRect(0, 0, m_list->viewport()->width(), m_list->rowHeight());
        if (QStyle::visualRect(layoutDirection(), rowRect, driverParts(m_rows[size_t(row)], rowRect).nameRect).contains(at))
            openDriverMenu(row);
    });
    table->addWidget(m_list, 1);
    m_body->addWidget(m_table);

    connect(m_trackSelector, &QPushButton::clicked, this, [this] { startDetached(pickTrack()); });
    // The subscription is kept in a member so that the destructor can cancel it before the
    // captured pane is gone.
    m_listening = m_model.addListener([this] { refresh(); });
    // The rows are painted from the catalogue each time: the badges and tooltips need a repaint.
    m_wording.onChange([this] {
        refresh();
        m_list->refreshRowElements();
        m_list->viewport()->update();
    });
    // A change in friendships alters the underlines and the menu elements but not the entries or
    // their order, so the rows are repainted without sorting again.
    m_friendsListening = m_friends.addListener([this] {
        m_list->refreshRowElements();
        m_list->viewport()->update();
    });
    // The listener runs on later changes, so the state the model already has must be shown once
    // here.
    refresh();
}

// The progress, failure and message pages are made the first time they show: most boards never
// need them.
QWidget *LeaderboardsPane::loadingPage()
{
    // Made once and then kept by the stack, so repeated loads reuse the same spinner.
    if (!m_loading) {
        m_loading = new QWidget(m_body);
        (new QVBoxLayout(m_loading))->addWidget(new DesktopSpinner(32, 3, m_loading), 0, Qt::AlignCenter);
        m_body->addWidget(m_loading);
    }
    return m_loading;
}

// One page serves the select-a-track hint and both empty texts, with the text replaced on each
// call. The text is not registered with m_wording, so a language change reaches it through
// refresh().
QWidget *LeaderboardsPane::messagePage(const QString &text)
{
    if (!m_message) {
        // The label keeps its reading width, centred across the pane.
        m_messagePage = new QWidget(m_body);
        auto *column = new QVBoxLayout(m_messagePage);
        column->addStretch(1);
        m_message = centredMessage(m_messagePage);
        m_message->setObjectName(QStringLiteral("leaderboard-message"));
        addCommunityCentredText(column, m_message);
        column->addStretch(1);
        m_body->addWidget(m_messagePage);
    }
    m_message->setText(text);
    return m_messagePage;
}

// Draws each icon on first use and hands out the cached member for later rows. A tier other than
// high gets the basic icon, so the caller has to check first that there is a badge. The sizes 15
// and 13 match the widths driverParts() reserves.
const QPixmap &LeaderboardsPane::gpsIcon(GpsQualityTier tier) const
{
    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    if (tier == GpsQualityTier::high) {
        if (m_gpsHigh.isNull())
            m_gpsHigh = desktopIconPixmap(QStringLiteral("satellite_alt"), muted, 15);
        return m_gpsHigh;
    }
    if (m_gpsBasic.isNull())
        m_gpsBasic = desktopIconPixmap(QStringLiteral("gps_not_fixed"), muted, 13);
    return m_gpsBasic;
}

QWidget *LeaderboardsPane::failurePage()
{
    if (m_failure)
        return m_failure;
    m_failure = new QWidget(m_body);
    auto *failure = new QVBoxLayout(m_failure);
    failure->addStretch(1);
    auto *text = centredMessage(m_failure);
    // Registered with m_wording, so the page follows a language change by itself and refresh()
    // only has to show it.
    m_wording.text(text, &AppLocalizations::communityLeaderboardLoadError);
    addCommunityCentredText(failure, text);
    failure->addSpacing(12);
    auto *retry = new QPushButton(m_failure);
    m_wording.text(retry, &AppLocalizations::communityRetry);
    retry->setObjectName(QStringLiteral("leaderboard-retry"));
    setDesktopButtonVariant(retry, "outlined");
    failure->addWidget(retry, 0, Qt::AlignHCenter);
    failure->addStretch(1);
    // The retry reports back through the model's listener, which moves the stack away from this
    // page.
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(m_model.load()); });
    m_body->addWidget(m_failure);
    return m_failure;
}

LeaderboardsPane::~LeaderboardsPane()
{
    // Expires the weak pointers held by waiting coroutines, so they stop when they resume instead
    // of using the destroyed pane. The listeners are cancelled because the models can live on and
    // would call into it.
    m_alive.reset();
    m_listening.cancel();
    m_friendsListening.cancel();
}

// Grows with the text scale but not below 64: scale 1 gives 40 and so 64, scale 2 gives 80. Header
// and rows must both use this value to stay aligned.
int LeaderboardsPane::rankWidth() const { return std::max(64, int(std::lround(40 * m_context.textScaleOf(this)))); }

// Reorders the entries already loaded; the model is not asked again. m_sort belongs to the pane,
// so the chosen order survives a change of track or scope.
void LeaderboardsPane::clickHeader(LeaderboardColumn column)
{
    m_sort = m_sort.clicked(column, true);
    rebuildRows();
}

void LeaderboardsPane::rebuildRows()
{
    // The new rows are in place before the list learns their number, because the list reaches into
    // m_rows by index.
    m_rows = sortLeaderboardEntries(m_model.entries(), m_sort);
    for (size_t i = 0; i < m_headers.size(); ++i)
        m_headers[i]->setActive(int(m_sort.column) == int(i), m_sort.ascending);
    m_list->setRowCount(int(m_rows.size()));
}

// Brings the controls and the visible page in line with the model. The tests run in order of
// precedence: no track to query, loading, failed, entries, empty. A board that is loading again
// therefore shows the spinner even if older entries are still there.
void LeaderboardsPane::refresh()
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    const auto &track = m_model.selectedTrack();
    if (track)
        m_trackSelector->setFullText(track->displayName(), true);
    else
        m_trackSelector->setFullText(l10n.communityLeaderboardSelectTrackHint());
    m_scope->setCurrent(m_model.scope() == LeaderboardScope::global ? 0 : 1);
    if (!m_model.canQuery()) {
        m_body->setCurrentWidget(messagePage(l10n.communityLeaderboardSelectTrackHint()));
    } else if (m_model.isLoading()) {
        m_body->setCurrentWidget(loadingPage());
    } else if (m_model.loadFailed()) {
        m_body->setCurrentWidget(failurePage());
    } else if (!m_model.entries().empty()) {
        rebuildRows();
        m_body->setCurrentWidget(m_table);
        // Returns early to keep the rows just built; the code at the end clears them for the other
        // pages.
        return;
    } else {
        m_body->setCurrentWidget(messagePage(m_model.scope() == LeaderboardScope::friends ? l10n.communityLeaderboardEmptyFriends()
                                                                                          : l10n.communityLeaderboardEmptyGlobal()));
    }
    // Rows and count are emptied together, so a hidden table keeps no rows from the previous
    // board.
    m_rows.clear();
    m_list->setRowCount(0);
}

// Already mirrored, unlike the rectangles in driverParts(). openDriverMenu() uses it to line the
// menu up with the column.
QRect LeaderboardsPane::driverRect(const QRect &rowRect) const
{
    return QStyle::visualRect(layoutDirection(), rowRect, slotsFor(rowRect, rankWidth()).driver);
}

bool LeaderboardsPane::hasDriverMenu(const LeaderboardEntry &entry) const
{
    // Without a signed-in uid no row counts as the member's own, not even an entry whose uid is
    // empty. The same two conditions are tested again in openDriverMenu() and must agree, or a
    // name would look clickable and do nothing.
    const bool own = !m_model.myUid().isEmpty() && entry.uid == m_model.myUid();
    return !own && m_friends.relationshipWith(entry.uid) != FriendRelationship::unavailable;
}

// Where the name and the badges of a row go, from the start of the driver column (left to right;
// the painter mirrors them).
LeaderboardsPane::DriverParts LeaderboardsPane::driverParts(const RankedLeaderboardEntry &ranked, const QRect &rowRect) const
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    const LeaderboardEntry &entry = ranked.entry;
    const bool own = !m_model.myUid().isEmpty() && entry.uid == m_model.myUid();
    DriverParts parts;
    // Leaves 8 pixels free before the car column, so a long name or badge does not touch it.
    const QRect driver = slotsFor(rowRect, rankWidth()).driver.adjusted(0, 0, -8, 0);
    parts.you = own ? l10n.communityLeaderboardYouBadge() : QString();
    parts.tier = entry.gpsQualityTier();
    if (parts.tier == GpsQualityTier::basic)
        parts.gps = l10n.communityLeaderboardGpsBasicBadge();
    const int youWidth = parts.you.isEmpty() ? 0 : m_youWidth;
    int badgeWidth = 0;
    if (parts.tier == GpsQualityTier::high)
        badgeWidth = 15;
    else if (parts.tier == GpsQualityTier::basic)
        badgeWidth = 13 + 4 + m_gpsBasicWidth;
    // What the badges need, each with a gap of 8. With a "you" text of 24 and a basic label of 50,
    // the badge is 13 + 4 + 50 = 67 and extra is 32 + 75 = 107. In a driver area of 348 the name
    // then gets 241.
    const int extra = (youWidth ? youWidth + 8 : 0) + (badgeWidth ? badgeWidth + 8 : 0);
    const QFontMetrics names(own ? m_boldFont : m_bodyFont);
    // Most names fit: measure once and elide only those that do not.
    const int room = std::max(0, driver.width() - extra);
    parts.name = entry.displayName;
    int nameWidth = names.horizontalAdvance(parts.name);
    if (nameWidth > room) {
        parts.name = names.elidedText(entry.displayName, Qt::ElideRight, room);
        nameWidth = std::min(room, names.horizontalAdvance(parts.name));
    }
    // Only as wide as the shown name, not the whole column, because this rectangle is also the
    // click, tooltip and underline area.
    parts.nameRect = QRect(driver.left(), driver.top(), nameWidth, driver.height());
    int x = parts.nameRect.right() + 1 + 8;
    if (youWidth) {
        parts.youRect = QRect(x, driver.top(), youWidth, driver.height());
        x += youWidth + 8;
    }
    // Cut off at the end of the column. With no room left the width is 0, the rectangle counts as
    // empty, and painting, tooltip and element all skip the badge.
    if (badgeWidth)
        parts.badgeRect = QRect(x, driver.top(), std::min(badgeWidth, std::max(0, driver.right() - x)), driver.height());
    return parts;
}

// Works from the same driverParts() as the painter, so the tips appear exactly where badge and
// name are drawn. The position is relative to the row; a row out of range or a spot outside both
// gives no text.
QString LeaderboardsPane::toolTipAt(int row, QPoint inRow) const
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return {};
    const AppLocalizations &l10n = m_context.localization->l10n();
    const QRect rowRect(0, 0, m_list->viewport()->width(), m_list->rowHeight());
    const DriverParts parts = driverParts(m_rows[size_t(row)], rowRect);
    const Qt::LayoutDirection direction = layoutDirection();
    if (!parts.badgeRect.isEmpty() && QStyle::visualRect(direction, rowRect, parts.badgeRect).contains(inRow)) {
        if (parts.tier == GpsQualityTier::high)
            return l10n.communityLeaderboardGpsHighTooltip(5);
        return l10n.communityLeaderboardGpsBasicTooltip(5);
    }
    if (hasDriverMenu(m_rows[size_t(row)].entry) && QStyle::visualRect(direction, rowRect, parts.nameRect).contains(inRow))
        return l10n.leaderboardDriverOptionsTooltip();
    return {};
}

// The painted name with a menu and the GPS badge as elements of their own, so the name is found
// by its key and both are read by assistive tools; the name is a button that opens its menu.
std::vector<CommunityRowElement> LeaderboardsPane::rowElements(int row)
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return {};
    const AppLocalizations &l10n = m_context.localization->l10n();
    const RankedLeaderboardEntry &ranked = m_rows[size_t(row)];
    const QRect rowRect(0, 0, m_list->viewport()->width(), m_list->rowHeight());
    const DriverParts parts = driverParts(ranked, rowRect);
    const Qt::LayoutDirection direction = layoutDirection();
    std::vector<CommunityRowElement> elements;
    // The member's own name and those without a known relationship get no button. The action holds
    // a row index and not an entry; openDriverMenu() checks the range again when it runs.
    if (hasDriverMenu(ranked.entry) && !parts.nameRect.isEmpty())
        elements.push_back({QStringLiteral("leaderboard-driver-") + ranked.entry.uid, ranked.entry.displayName,
            l10n.leaderboardDriverOptionsTooltip(), QStyle::visualRect(direction, rowRect, parts.nameRect),
            [this, row] { openDriverMenu(row); }});
    if (!parts.badgeRect.isEmpty())
        elements.push_back({QString(),
            parts.tier == GpsQualityTier::high ? l10n.communityLeaderboardGpsHighTooltip(5)
                                               : l10n.communityLeaderboardGpsBasicTooltip(5),
            {}, QStyle::visualRect(direction, rowRect, parts.badgeRect)});
    return elements;
}

// Draws one row from the current catalogue, model and friendships, keeping nothing between calls
// apart from the cached icons. The row must be within m_rows.
void LeaderboardsPane::paintRow(QPainter &p, const QRect &rect, int row, bool hovered) const
{
    const RankedLeaderboardEntry &ranked = m_rows[size_t(row)];
    const LeaderboardEntry &entry = ranked.entry;
    const bool own = !m_model.myUid().isEmpty() && entry.uid == m_model.myUid();
    const Qt::LayoutDirection direction = layoutDirection();
    auto visual = [&](const QRect &r) { return QStyle::visualRect(direction, rect, r); };
    // Start and end of the line as real sides of the screen, to match the mirrored rectangles.
    const int start = int(QStyle::visualAlignment(direction, Qt::AlignLeft | Qt::AlignVCenter));
    const int end = int(QStyle::visualAlignment(direction, Qt::AlignRight | Qt::AlignVCenter));
    if (own || hovered) {
        // Saved and restored so that the brush and smoothing for the highlight do not carry over
        // to the text and the underline.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The member's own row keeps its stronger tint while hovered.
        p.setBrush(DesktopColors::tint(DesktopColors::primary, own ? 0.12 : DesktopColors::hoverOpacity));
        p.drawRoundedRect(rect.adjusted(2, 1, -2, -1), 6, 6);
        p.restore();
    }
    const Slots s = slotsFor(rect, rankWidth());
    const QColor text = DesktopColors::of(DesktopColors::onSurface), muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    p.setFont(m_bodyFont);
    p.setPen(text);
    // The rank stored with the entry and not the row index, so it stays right under another sort
    // order.
    p.drawText(visual(s.rank), start, QString::number(ranked.rank));

    const DriverParts parts = driverParts(ranked, rect);
    const bool menu = hasDriverMenu(entry);
    p.setFont(own ? m_boldFont : m_bodyFont);
    p.setPen(text);
    p.drawText(visual(parts.nameRect), start, parts.name);
    if (menu) {
        // Underlined in the muted colour: the name opens the driver's menu.
        const QRect name = visual(parts.nameRect);
        // A little below the baseline of the centred text. In a row 36 high with an ascent of 14
        // that is 17 + 7 + 2 = 26 pixels from the top.
        const int y = name.center().y() + QFontMetrics(m_bodyFont).ascent() / 2 + 2;
        p.setPen(muted);
        p.drawLine(name.left(), y, name.right(), y);
    }
    p.setFont(m_smallFont);
    if (!parts.youRect.isEmpty()) {
        p.setPen(DesktopColors::of(DesktopColors::primary));
        p.drawText(visual(parts.youRect), start, parts.you);
    }
    if (!parts.badgeRect.isEmpty()) {
        const QRect badge = visual(parts.badgeRect);
        const QPixmap &icon = gpsIcon(parts.tier);
        const int iconSize = parts.tier == GpsQualityTier::high ? 15 : 13;
        // The icon sits at the start of the badge. From right to left that is its right edge, and
        // right() needs the extra 1 because it is the last pixel inside.
        const int iconX = direction == Qt::RightToLeft ? badge.right() + 1 - iconSize : badge.left();
        p.drawPixmap(iconX, badge.center().y() - iconSize / 2, icon);
        if (parts.tier == GpsQualityTier::basic) {
            p.setPen(muted);
            // Icon and gap are taken off in left-to-right terms and the result mirrored; trimming
            // the mirrored rectangle would take them from the wrong side.
            const QRect label = visual(parts.badgeRect.adjusted(iconSize + 4, 0, 0, 0));
            p.drawText(label, start,
                label.width() >= m_gpsBasicWidth ? parts.gps : QFontMetrics(m_smallFont).elidedText(parts.gps, Qt::ElideRight, label.width()));
        }
    }
    p.setFont(m_bodyFont);
    p.setPen(muted);
    const QRect car = s.car.adjusted(0, 0, -8, 0);
    const QString carName = sessionCarDisplayName(entry.carName.value_or(QString()), m_context.localization->l10n());
    const QFontMetrics metrics(m_bodyFont);
    // Measured first, so that names that fit are drawn without the cost of eliding.
    p.drawText(visual(car), start, metrics.horizontalAdvance(carName) <= car.width() ? carName : metrics.elidedText(carName, Qt::ElideRight, car.width()));
    p.setFont(m_monoFont);
    p.setPen(text);
    // Figures read left to right in either direction; no isolates to lay out.
    p.drawText(visual(s.time), end | Qt::TextForceLeftToRight, formatLapDurationMs(entry.bestLapMs));
}

// Opens the menu without blocking and returns it. The result is null for a row out of range, the
// member's own entry, an unavailable relationship, or a click that closed the menu already open.
QMenu *LeaderboardsPane::openDriverMenu(int row)
{
    if (row < 0 || size_t(row) >= m_rows.size())
        return nullptr;
    // A copy, because the model may refresh and replace m_rows while the menu is open or the
    // request is running.
    const LeaderboardEntry entry = m_rows[size_t(row)].entry;
    if (!m_model.myUid().isEmpty() && entry.uid == m_model.myUid())
        return nullptr;
    const FriendRelationship relationship = m_friends.relationshipWith(entry.uid);
    if (relationship == FriendRelationship::unavailable)
        return nullptr;
    // A second click on a name closes its open menu; a closed one may linger until deleted.
    if (m_menu && m_menu->isVisible()) {
        m_menu->close();
        return nullptr;
    }
    const AppLocalizations &l10n = m_context.localization->l10n();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("leaderboard-driver-menu-") + entry.uid);
    // Stays null when there is nothing to do, that is for a sent request or an existing friend.
    // The menu then shows a disabled line with the state and gets no handler.
    QAction *action = nullptr;
    switch (relationship) {
    case FriendRelationship::none:
        action = menu->addAction(desktopIcon(QStringLiteral("person_add"), DesktopColors::of(DesktopColors::onSurface), 18),
            l10n.leaderboardActionAddFriend());
        break;
    case FriendRelationship::requestReceived:
        action = menu->addAction(desktopIcon(QStringLiteral("check_circle"), DesktopColors::of(DesktopColors::onSurface), 18),
            l10n.leaderboardActionAcceptFriend());
        break;
    case FriendRelationship::requestSent:
        menu->addAction(desktopIcon(QStringLiteral("schedule_send"), DesktopColors::of(DesktopColors::onSurface), 18),
                l10n.communityFriendRequestSent())
            ->setEnabled(false);
        break;
    case FriendRelationship::friends:
    // Handled by the early return above; listed here so that the switch names each relationship.
    case FriendRelationship::unavailable:
        menu->addAction(desktopIcon(QStringLiteral("people"), DesktopColors::of(DesktopColors::onSurface), 18),
                l10n.leaderboardActionAlreadyFriends())
            ->setEnabled(false);
        break;
    }
    if (action) {
        action->setObjectName(QStringLiteral("leaderboard-add-friend"));
        // Disabled while a request is still being sent. Adding and accepting lead to the same
        // handler, which passes the driver's uid to befriend().
        action->setEnabled(!m_friends.isSending());
        std::weak_ptr<bool> alive = m_alive;
        connect(action, &QAction::triggered, this, [this, alive, entry] {
            // Pane, flag and entry are passed as parameters because a coroutine copies those into
            // its own frame. Captures would live in the lambda object, which is gone at the end of
            // this statement while the coroutine may still be waiting.
            startDetached([](LeaderboardsPane *pane, std::weak_ptr<bool> alive, LeaderboardEntry entry) -> QCoro::Task<> {
                auto befriending = pane->m_friends.befriend(entry.uid);
                const BefriendOutcome outcome = co_await std::move(befriending);
                // The pane can be closed during the wait, so this test comes before its first use
                // afterwards.
                if (alive.expired())
                    co_return;
                // An outcome without a text is passed over silently.
                if (const auto text = befriendOutcomeMessage(pane->m_context.localization->l10n(), outcome, communityIsolated(entry.displayName)))
                    pane->m_context.say(*text);
            }(this, alive, entry));
        });
    }
    m_menu = menu;
    const QRect rowRect = m_list->rowRect(row);
    // Placed 6 pixels below the row at the left edge of the driver column. rowRect() is in
    // viewport coordinates, so the point is mapped from the viewport and not from the pane.
    menu->popup(m_list->viewport()->mapToGlobal(QPoint(driverRect(rowRect).left(), rowRect.bottom() + 6)));
    return menu;
}

void LeaderboardsPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Lets the selector shrink below its preferred width on a narrow pane and stops it growing
    // beyond that width on a wide one.
    m_trackSelector->setMaximumWidth(std::min(LeaderboardTrackSelector::kMaxWidth, width()));
}

// Loads the catalogue, asks for a track and selects it. The new board arrives through the model's
// listener, so nothing is refreshed here.
QCoro::Task<> LeaderboardsPane::pickTrack()
{
    std::weak_ptr<bool> alive = m_alive;
    auto ensuring = m_model.ensureTrackCatalog();
    co_await std::move(ensuring);
    // The flag is tested first, since isVisible() may not be called on a destroyed pane. If the
    // member has moved to another page during the load, no dialog opens over it.
    if (alive.expired() || !isVisible())
        co_return;
    std::optional<QString> selected;
    if (const auto &track = m_model.selectedTrack())
        selected = track->selectionId();
    // The default picker runs its own event loop, so the pane can be destroyed while the dialog is
    // open. That is why the flag is tested again before m_model is used.
    const std::optional<TestTrack> picked = m_picker(this, m_model.myTrackKeys(), selected, m_model.selectableTracks());
    if (alive.expired() || !picked)
        co_return;
    auto selecting = m_model.selectTrack(*picked);
    // Nothing after this wait touches the pane, so no further test is needed.
    co_await std::move(selecting);
}

} // namespace quintrel
