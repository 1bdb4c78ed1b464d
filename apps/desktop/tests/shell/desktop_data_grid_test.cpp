/*
 * Tests a desktop data grid at two levels: the pure functions that sort rows, handle table keys
 * and lay out columns, and the live widget driven by sent mouse and key events. The grid holds no
 * page logic: it signals what was asked (select, open, sort), and the test stands in for the page
 * by recording the request or by setting the selection back on the grid. Most widget tests share
 * one fixture of 3000 rows under a heading per hundred, so row numbers and entry numbers differ,
 * and scroll checks are worked out from entry numbers. Widgets are found by object names built
 * from the table id, so those names are part of what is checked.
 */
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"
#include "apps/desktop/widgets/desktop_reading_order.h"
#include "apps/desktop/widgets/desktop_table_keys.h"

#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "apps/desktop/tests/support/icon_font.h"

#include <QtCore/QDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <gtest/gtest.h>

#include <optional>

namespace quintrel {
namespace {


// Sends one left-button event straight to the widget. The held-buttons argument names the left
// button on a press and none on a release, since Qt reports the state after the event. sendEvent
// delivers before it returns, so callers can check the outcome on the next line.
void gridPress(QWidget *w, QEvent::Type type, QPoint at)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton,
        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A full click, press then release, at one point. A null point stands for the centre, so a click
// at exactly (0, 0) cannot be asked for.
void gridClick(QWidget *w, QPoint at = {})
{
    if (at.isNull())
        at = w->rect().center();
    gridPress(w, QEvent::MouseButtonPress, at);
    gridPress(w, QEvent::MouseButtonRelease, at);
}

// Sends the press alone, with no modifiers and no release. It goes to the given widget whether or
// not that widget has the focus.
void gridKey(QWidget *w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Collects what a grid asks of its page.
struct GridRequests {
    QStringList opened;
    QStringList sorted;
    // The lambdas write through this object's address while the connections last as long as the
    // grid. It must therefore stay where it was built, and the grid must not emit once it is gone;
    // declaring it after the grid in a test meets the second rule short of signals sent during the
    // grid's own destruction.
    explicit GridRequests(DesktopDataGrid &grid)
    {
        QObject::connect(&grid, &DesktopDataGrid::openRequested, &grid, [this](const QString &id) { opened << id; });
        QObject::connect(&grid, &DesktopDataGrid::sortRequested, &grid, [this](const QString &c) { sorted << c; });
    }
};

enum class GridCol { name, time };

struct GridRow {
    int id;
    // An empty time is a missing value, which the sort test treats apart from any number.
    std::optional<int> time;
};

// Reduces rows to their ids in order, so an expected order reads as a plain list and equal times
// can still be told apart.
std::vector<int> idsOf(const std::vector<GridRow> &rows)
{
    std::vector<int> ids;
    for (const GridRow &r : rows)
        ids.push_back(r.id);
    return ids;
}

// Rows 1 and 4 both have time 30, and rows 2 and 5 have none. Descending is not ascending
// reversed: 1 stays before 4 and 2 before 5 both ways, and the two without a time stay at the end.
TEST(DesktopGridSorting, StableWithMissingValuesLastInBothDirections)
{
    const std::vector<GridRow> rows = {{1, 30}, {2, std::nullopt}, {3, 10}, {4, 30}, {5, std::nullopt}, {6, 20}};
    const std::function<int(GridCol, const GridRow &, const GridRow &)> compare = [](GridCol, const GridRow &a,
                                                                                     const GridRow &b) {
        // Reads both times unchecked, which is undefined for an empty optional. The sort must
        // therefore set missing rows aside through the other callback before it compares.
        return *a.time - *b.time;
    };
    const std::function<bool(GridCol, const GridRow &)> missing = [](GridCol, const GridRow &r) { return !r.time; };
    EXPECT_EQ(idsOf(sortDesktopGridRows(rows, DesktopGridSort<GridCol> {GridCol::time, true}, compare, missing)),
        (std::vector<int> {3, 6, 1, 4, 2, 5}));
    EXPECT_EQ(idsOf(sortDesktopGridRows(rows, DesktopGridSort<GridCol> {GridCol::time, false}, compare, missing)),
        (std::vector<int> {1, 4, 6, 3, 2, 5}));

    const DesktopGridSort<GridCol> sort {GridCol::time, true};
    // Clicking the column already sorted flips its direction and disregards the second argument:
    // ascending time, clicked with true, becomes descending. A new column starts in the direction
    // the argument gives, as name does with false.
    EXPECT_EQ(sort.clicked(GridCol::time, true), (DesktopGridSort<GridCol> {GridCol::time, false}));
    EXPECT_EQ(sort.clicked(GridCol::name, false), (DesktopGridSort<GridCol> {GridCol::name, false}));
}

TEST(DesktopTableKeys, MovesClampsOpensAndIgnores)
{
    // One key press against a table: the state before it, and what the handler should return and
    // call. A selected value of -1 means that no row is selected.
    struct Case {
        int key;
        int selected;
        int rows;
        bool handled;
        int selectedAfter; // -2: select not called
        bool opened;
    };
    // With nothing selected, Down and Up both land on row 0. At either end the selection is
    // clamped, and select is still called with the same row: Down on row 4 of 5 selects 4 again.
    // Enter and Return open without selecting. An empty table, the page keys and letters are left
    // unhandled, so the event can go on elsewhere.
    const Case cases[] = {
        {Qt::Key_Down, -1, 5, true, 0, false},
        {Qt::Key_Up, -1, 5, true, 0, false},
        {Qt::Key_Down, 4, 5, true, 4, false}, // last row stays, still handled
        {Qt::Key_Up, 0, 5, true, 0, false},
        {Qt::Key_Up, 3, 5, true, 2, false},
        {Qt::Key_Home, 3, 5, true, 0, false},
        {Qt::Key_End, 1, 5, true, 4, false},
        {Qt::Key_Enter, 1, 5, true, -2, true},
        {Qt::Key_Return, 1, 5, true, -2, true},
        {Qt::Key_Down, -1, 0, false, -2, false}, // empty table
        {Qt::Key_PageDown, 1, 5, false, -2, false},
        {Qt::Key_PageUp, 1, 5, false, -2, false},
        {Qt::Key_A, 1, 5, false, -2, false},
    };
    for (const Case &c : cases) {
        // Starts at -2, which is neither a row nor the -1 of no selection, so a select call that
        // never came shows up as such.
        int selected = -2;
        bool opened = false;
        const QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        EXPECT_EQ(handleDesktopTableKey(press, c.selected, [&](int i) { selected = i; }, [&] { opened = true; }, c.rows),
            c.handled)
            << c.key;
        EXPECT_EQ(selected, c.selectedAfter) << c.key;
        EXPECT_EQ(opened, c.opened) << c.key;
    }
    EXPECT_TRUE(isDesktopTableKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier)));
    // The same key counts on its press and not on its release, so one stroke cannot act twice.
    EXPECT_FALSE(isDesktopTableKey(QKeyEvent(QEvent::KeyRelease, Qt::Key_Home, Qt::NoModifier)));
    EXPECT_FALSE(isDesktopTableKey(QKeyEvent(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier)));
}

TEST(DesktopGridLayout, CompactHidesColumnsAndFollowsTextScale)
{
    // The limit is the compact width times the text scale, and it is exclusive: 599 is compact at
    // 600, while 600 itself is not.
    EXPECT_TRUE(isDesktopGridCompact(599, 1, 600));
    EXPECT_FALSE(isDesktopGridCompact(600, 1, 600));
    EXPECT_TRUE(isDesktopGridCompact(1199, 2, 600)); // doubling the scale doubles the threshold
    EXPECT_FALSE(isDesktopGridCompact(1200, 2, 600));

    // The third value is the flex share, the fourth a fixed width that takes the column out of the
    // sharing, and the sixth drops the column when the grid is compact.
    const std::vector<DesktopGridColumn> columns = {
        {"name", "Name", 2, {}, 1},
        {"notes", "Notes", 1, {}, {}, true},
        {"time", "Time", 1, 100},
    };
    // The fixed column's share of 1 is not counted, so 860 is split by 3. The rounded widths 573
    // and 287 still add up to 860, so each slot starts where the one before ends: 12 + 573 = 585,
    // 585 + 287 = 872.
    const auto wide = layoutDesktopGridColumns(columns, 1024, false, 40);
    // 1024 - 24 inset - 40 trailing - 100 fixed = 860 free: 2/3 and 1/3.
    EXPECT_EQ(wide, (std::vector<DesktopGridSlot> {{0, 12, 573}, {1, 585, 287}, {2, 872, 100}}));
    // With notes dropped and no trailing space, name takes all that is free: 500 - 24 - 100 = 376.
    // The slots keep the index in the full column list, hence 0 and 2, so callers must look
    // columns up by that index and not by slot position.
    const auto compact = layoutDesktopGridColumns(columns, 500, true, 0);
    EXPECT_EQ(compact, (std::vector<DesktopGridSlot> {{0, 12, 376}, {2, 388, 100}}));
}

TEST(DesktopGridLayout, AFlexColumnGetsItsTitlesWidthBeforeTheOthersShare)
{
    std::vector<DesktopGridColumn> columns = {
        {"track", "Track", 8},
        {"sessions", "Sessions", 1},
        {"laps", "Laps", 1},
    };
    // At 424 wide the minimums take 76 + 60 = 136 of the 400 free, and track gets the other 264
    // instead of its share of 320. At 1024 the shares of 1000 are 800, 100 and 100, above both
    // minimums. At 124 just 100 is free, less than 136, so the minimums are dropped altogether.
    columns[1].minimumWidth = 76;
    columns[2].minimumWidth = 60;
    // 400 free: 8/10, 1/10 and 1/10 would give the two short ones 40 each.
    EXPECT_EQ(layoutDesktopGridColumns(columns, 424, false, 0),
        (std::vector<DesktopGridSlot> {{0, 12, 264}, {1, 276, 76}, {2, 352, 60}}));
    // Shares above the minimums stay shares.
    EXPECT_EQ(layoutDesktopGridColumns(columns, 1024, false, 0),
        (std::vector<DesktopGridSlot> {{0, 12, 800}, {1, 812, 100}, {2, 912, 100}}));
    // Minimums that cannot all fit leave the plain shares.
    EXPECT_EQ(layoutDesktopGridColumns(columns, 124, false, 0),
        (std::vector<DesktopGridSlot> {{0, 12, 80}, {1, 92, 10}, {2, 102, 10}}));
}

// Cells are cut only where the row has no room: with room every column takes its widest cell;
// with less only the column that gives way is cut; with less still the titles alone hold.
TEST(DesktopDataGridView, ACellIsCutOnlyWhereTheRowHasNoRoomForIt)
{
    DesktopDataGrid grid(DesktopDataGrid::Options {.tableId = "days"});
    // Pins the text scale, so the widths measured below do not depend on the machine's setting.
    grid.setTextScale(1.0);
    std::vector<DesktopGridColumn> columns = {{"track", "Track", 34}, {"date", "Date", 20}, {"count", "N", 12}};
    // Marks the column that is narrowed first when the row runs short.
    columns[0].givesWay = true;
    columns[2].alignEnd = true;
    grid.model().setColumns(columns);
    DesktopGridEntry entry = DesktopGridEntry::row("d", {"South Sask Kart Club · SouthSask reverse", "30 septembre 2025", "12"});
    DesktopGridCellStyle figure;
    figure.monospace = true;
    // The styles line up with the cells by position. Date and count are drawn in monospace, so the
    // date has to be measured with that font below.
    entry.styles = {DesktopGridCellStyle {}, figure, figure};
    grid.model().setEntries({entry});
    grid.show();
    const QFont body = DesktopTheme::font(DesktopTextRole::bodyMedium);
    const QFontMetrics plain(body);
    // pixelSize() is -1 for a font whose size was set in points, so 13 stands in for it then.
    const QFontMetrics mono(DesktopTheme::monospaceFont(body.pixelSize() > 0 ? body.pixelSize() : 13));
    const int padding = grid.options().cellPadding;
    // A cell is whole when its slot holds the text's advance plus the padding on both sides.
    const int name = plain.horizontalAdvance(entry.cells[0]) + 2 * padding;
    const int date = mono.horizontalAdvance(entry.cells[1]) + 2 * padding;
    // The 24 is the inset at both ends of the row. The first width leaves 200 for the count beyond
    // both whole cells; the second holds the date but not the long name; the third has about half
    // the date's width and 60 more to share among three columns, so both are cut.
    const struct {
        int width;
        bool nameWhole, dateWhole;
    } cases[] = {
        {24 + name + date + 200, true, true},
        {24 + date + 150, false, true},
        {24 + date / 2 + 60, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        grid.resize(c.width, 200);
        const auto slots = grid.columnSlots();
        ASSERT_EQ(slots.size(), 3u);
        EXPECT_EQ(slots[0].width >= name, c.nameWhole) << slots[0].width;
        EXPECT_EQ(slots[1].width >= date, c.dateWhole) << slots[1].width;
        // Whatever is cut, the last slot ends one inset before the right edge: the columns fill
        // the row and never run past it.
        EXPECT_EQ(slots[2].x + slots[2].width, c.width - desktopGridInset);
    }
}

// Only the sorted column's title keeps room for its arrow, which moves with the sort; every
// title stays whole and the name that gives way takes the rest.
TEST(DesktopDataGridView, OnlyTheSortedTitleKeepsRoomForItsArrow)
{
    DesktopDataGrid grid(DesktopDataGrid::Options {.tableId = "days"});
    grid.setTextScale(1.0);
    std::vector<DesktopGridColumn> columns = {{"track", "Track", 34}, {"laps", "Laps", 10}, {"best", "Best lap", 16}};
    columns[0].givesWay = true;
    columns[1].alignEnd = columns[2].alignEnd = true;
    grid.model().setColumns(columns);
    grid.model().setEntries({DesktopGridEntry::row("d", {"South Sask Kart Club · SouthSask reverse", "1", "0:58.51"})});
    grid.setSort("best", false);
    grid.show();
    grid.resize(300, 200);
    auto *laps = grid.findChild<DesktopGridHeaderCell *>("days-header-laps");
    auto *best = grid.findChild<DesktopGridHeaderCell *>("days-header-best");
    ASSERT_TRUE(laps && best);
    // Taken while best is the sorted column, so this is the width of the Laps title without an
    // arrow. Measured after laps became active, it could not serve as the plain width below.
    const int lapsPlain = laps->wholeWidth();
    for (const char *sorted : {"best", "laps"}) {
        SCOPED_TRACE(sorted);
        // Moving the sort has to lay the columns out again, because the room for the arrow moves
        // from one title to the other. The slots are read afresh after it.
        grid.setSort(QString::fromLatin1(sorted), true);
        const auto slots = grid.columnSlots();
        ASSERT_EQ(slots.size(), 3u);
        for (const DesktopGridSlot &slot : slots) {
            auto *cell = grid.findChild<DesktopGridHeaderCell *>(QStringLiteral("days-header-") + columns[slot.column].name);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->width(), slot.width) << cell->label().toStdString();
            EXPECT_GE(cell->width(), cell->wholeWidth()) << cell->label().toStdString();
        }
        // The laps slot is exactly as wide as its title needs: with the arrow's room while it is
        // sorted, without it otherwise. The name column gives way, so nothing spare goes to laps.
        EXPECT_EQ(slots[1].width, laps->isActive() ? laps->sizeHint().width() : lapsPlain);
        // The size hint includes the arrow whether or not the column is active, so it is wider
        // than the plain title in both rounds.
        EXPECT_LT(lapsPlain, laps->sizeHint().width());
        EXPECT_EQ(slots[2].x + slots[2].width, 300 - desktopGridInset);
    }
}

// Puts a heading before every hundredth row, starting with r0. Row i is therefore entry i + i /
// 100 + 1: r0 is entry 1, r999 entry 1009, r1000 entry 1011. The scroll positions in the keyboard
// test depend on this, so a change of group size changes them too.
std::vector<DesktopGridEntry> groupedEntries(int count)
{
    std::vector<DesktopGridEntry> entries;
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0)
            entries.push_back(DesktopGridEntry::heading(QString::number(i / 100), QStringLiteral("Day %1").arg(i / 100)));
        // The first cell repeats the heading's text; the fixture names that column as the blank
        // one, so it is not shown in the row. The last cell runs from 60 to 96 and starts over, so
        // the rows are not in order of it.
        entries.push_back(DesktopGridEntry::row(QStringLiteral("r%1").arg(i),
            {QStringLiteral("Day %1").arg(i / 100), QStringLiteral("Session %1").arg(i), QString::number(60 + i % 37)}));
    }
    return entries;
}

// A grid with its columns, 3000 grouped rows and a page's selection handling, already shown. The
// connection captures this, so a fixture must not be moved or copied.
struct GridFixture {
    DesktopDataGrid grid;
    explicit GridFixture(bool selectable = true, Qt::LayoutDirection dir = Qt::LeftToRight)
        : grid(DesktopDataGrid::Options {.tableId = "laps",
            .selectable = selectable,
            .disclosureTooltip = "Open",
            .trailingWidth = 40,
            .compactWidth = 600,
            .blankColumn = QString("day")})
    {
        grid.setLayoutDirection(dir);
        grid.setTextScale(1.0);
        grid.model().setColumns({{"day", "Day", 1}, {"session", "Session", 2, {}, {}, true}, {"best", "Best", 1, 90, {}, false, true}});
        grid.model().setEntries(groupedEntries(3000));
        // This marks the header and does not reorder the entries: r0 stays first and r2999 last,
        // though their best values are not ascending. Sorting the rows is left to whoever receives
        // sortRequested.
        grid.setSort("best", true);
        // 800 is above the compact width of 600 at scale 1, so the grid starts with all its
        // columns.
        grid.resize(800, 400);
        // Pages keep the selection; the fixture does what a page does.
        QObject::connect(&grid, &DesktopDataGrid::selectRequested, &grid, [this](const QString &id) { grid.setSelectedRowId(id); });
        grid.show();
    }
};

TEST(DesktopDataGridView, ClicksSelectOpenAndSortThroughTheHeader)
{
    GridFixture f;
    GridRequests asked(f.grid);
    // Mouse events go to the viewport, the part of a scroll area that receives them and the one
    // entry rectangles are measured in.
    QWidget *viewport = f.grid.body()->viewport();
    // Entry 0 is the first heading; entry 1 the first row.
    const QPoint rowPoint = f.grid.entryRectForTesting(1).center() - QPoint(200, 0);
    // A heading takes up an entry but cannot be selected.
    gridClick(viewport, f.grid.entryRectForTesting(0).center());
    EXPECT_FALSE(f.grid.selectedRowIdForTesting());
    gridClick(viewport, rowPoint);
    EXPECT_EQ(f.grid.selectedRowIdForTesting(), QString("r0"));
    EXPECT_EQ(asked.opened.size(), 0);
    // A second press within 300 ms selects the row again and opens it on its release.
    f.grid.setSelectedRowId(QStringLiteral("r1"));
    // The click above was the first of the pair. Selecting r1 in between proves that this press
    // selects r0 anew and does not merely leave it selected.
    gridPress(viewport, QEvent::MouseButtonPress, rowPoint);
    EXPECT_EQ(f.grid.selectedRowIdForTesting(), QString("r0"));
    EXPECT_EQ(asked.opened.size(), 0);
    // Opening waits for the release, so the user can still back out by moving off the row, as the
    // next steps do.
    gridPress(viewport, QEvent::MouseButtonRelease, rowPoint);
    ASSERT_EQ(asked.opened.size(), 1);
    EXPECT_EQ(asked.opened[0], "r0");
    // Let go over another row, the second press opens nothing.
    gridClick(viewport, rowPoint);
    gridPress(viewport, QEvent::MouseButtonPress, rowPoint);
    gridPress(viewport, QEvent::MouseButtonRelease, f.grid.entryRectForTesting(2).center() - QPoint(200, 0));
    // Still the one request from before: the press was on r0 and the release on r1, entry 2.
    EXPECT_EQ(asked.opened.size(), 1);
    asked.opened.clear();
    // The open button at the row's end opens at once.
    gridClick(viewport, QPoint(viewport->width() - 12 - 20, f.grid.entryRectForTesting(2).center().y()));
    // The point clicked is the middle of the trailing area: 12 of inset plus half of its 40 in
    // from the right edge. One click is enough here, where the row itself takes two.
    EXPECT_EQ(asked.opened, QStringList {"r1"});

    auto *bestHeader = f.grid.findChild<DesktopGridHeaderCell *>("laps-header-best");
    ASSERT_TRUE(bestHeader);
    EXPECT_TRUE(bestHeader->isActive());
    EXPECT_EQ(bestHeader->toolTip(), "Sort by Best");
    EXPECT_EQ(bestHeader->accessibleDescription(), "Ascending");
    // The click only asks for the sort; the grid passes on the column's name and leaves the
    // direction to the page.
    gridClick(f.grid.findChild<DesktopGridHeaderCell *>("laps-header-day"));
    ASSERT_EQ(asked.sorted.size(), 1);
    EXPECT_EQ(asked.sorted[0], "day");

    // Without selection a row has nothing to do on a first click but open, so a single click does
    // it. The same point serves because both fixtures have the same size and entries.
    GridFixture plain(false);
    GridRequests plainAsked(plain.grid);
    gridClick(plain.grid.body()->viewport(), rowPoint);
    EXPECT_EQ(plainAsked.opened.size(), 1);
    EXPECT_FALSE(plain.grid.selectedRowIdForTesting());
}

TEST(DesktopDataGridView, KeyboardMovesAndRevealsAcrossThousandsOfRows)
{
    GridFixture f;
    QWidget *body = f.grid.body();
    QScrollBar *bar = f.grid.body()->verticalScrollBar();
    // With nothing selected, Up also starts at the first row, passing over the heading at entry 0.
    gridKey(body, Qt::Key_Up);
    EXPECT_EQ(f.grid.selectedRowIdForTesting(), QString("r0"));
    gridKey(body, Qt::Key_End);
    EXPECT_EQ(f.grid.selectedRowIdForTesting(), QString("r2999"));
    // Lets pending events run before the scroll bar is read, as the later key steps do too.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum()); // the last row is revealed at the bottom
    gridKey(body, Qt::Key_Down);
    EXPECT_EQ(f.grid.selectedRowIdForTesting(), QString("r2999"));
    gridKey(body, Qt::Key_Home);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0); // r0 opens the first group: its heading shows with it
    // Up onto a group's first row brings the group's heading into view with it.
    f.grid.setSelectedRowId(QString("r1001"));
    bar->setValue(1012 * 36); // r1001 (entry 1012) at the top
    gridKey(body, Qt::Key_Up);
    EXPECT_EQ(f.grid.selectedRowIdForTesting(), QString("r1000"));
    QCoreApplication::processEvents();
    // Rows and headings are both 36 high. r1000 is entry 1011 and its heading entry 1010, so the
    // view stops one entry higher than the row alone would need.
    EXPECT_EQ(bar->value(), 1010 * 36) << "the heading of r1000's group sits above it";
    // Puts the selection back on r0, which the Return and Page Down checks further down count on.
    gridKey(body, Qt::Key_Home);
    QCoreApplication::processEvents();

    // A row above the visible part comes to the top, one below to the bottom, a visible one stays.
    bar->setValue(3600);
    f.grid.revealRow("r50"); // entry 51
    // r50 is not the first of its group, so it comes to the top alone, without a heading.
    EXPECT_EQ(bar->value(), 51 * 36);
    const int visible = bar->pageStep();
    f.grid.revealRow("r1000"); // entry 1011 (eleven headings before it)
    // The bottom edge of entry 1011 is at 1012 * 36; taking off the visible height puts that edge
    // at the bottom of the view.
    EXPECT_EQ(bar->value(), 1012 * 36 - visible);
    f.grid.revealRow("r999");
    // r999 is entry 1009, two above r1000 and already in view, so the bar does not move.
    EXPECT_EQ(bar->value(), 1012 * 36 - visible);

    GridRequests asked(f.grid);
    gridKey(body, Qt::Key_Return);
    ASSERT_EQ(asked.opened.size(), 1);
    // The reveals above scrolled without touching the selection, so Return opens r0 and not the
    // row last revealed.
    EXPECT_EQ(asked.opened[0], "r0");

    // Other keys go on to the list: Page Down scrolls it and leaves the selection.
    bar->setValue(0);
    gridKey(body, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->pageStep());
    EXPECT_EQ(f.grid.selectedRowIdForTesting(), QString("r0"));
}

// A grid laid out whole on a page that scrolls (a session's laps): Tab into it shows its column
// titles and first row, not its middle, and a row the keys choose comes into the page's view.
TEST(DesktopDataGridView, OnAScrolledPageTheKeyboardsRowIsInView)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *page = new QScrollArea(&window);
    page->setWidgetResizable(true);
    page->setFocusPolicy(Qt::NoFocus); // its controls take the focus, as on the pages
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    auto *spacer = new QWidget(content);
    // Pushes the grid down so far that in a window 360 high its first rows are not all in view
    // until the page scrolls.
    spacer->setFixedHeight(300);
    stack->addWidget(spacer);
    auto *grid = new DesktopDataGrid(DesktopDataGrid::Options {.tableId = "laps"}, content);
    grid->setTextScale(1.0);
    grid->model().setColumns({{"lap", "Lap", 1}, {"time", "Time", 1}});
    std::vector<DesktopGridEntry> entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back(DesktopGridEntry::row(QStringLiteral("l%1").arg(i), {QString::number(i), QStringLiteral("1:0%1").arg(i % 10)}));
    grid->model().setEntries(entries);
    // Tall enough for the header and all 20 rows, so the grid's own list has nothing to scroll and
    // only the page can bring a row into view.
    grid->setFixedHeight(grid->options().headerHeight + 20 * grid->options().rowHeight);
    QObject::connect(grid, &DesktopDataGrid::selectRequested, grid, [grid](const QString &id) { grid->setSelectedRowId(id); });
    stack->addWidget(grid);
    page->setWidget(content);
    column->addWidget(page);
    window.resize(600, 360);
    window.show();
    window.activateWindow();
    // The focus check below needs an active window, since focusWidget() is null without one.
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();

    // Maps a box from the widget's coordinates to the page's viewport and asks for all of it to be
    // inside; a box partly cut off does not count as shown.
    const auto shownInPage = [page](QWidget *w, QRect box) {
        return page->viewport()->rect().contains(QRect(w->mapTo(page->viewport(), box.topLeft()), box.size()));
    };
    // As a page's Tab reaches it.
    desktopFocusAndReveal(grid->body(), Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), grid->body());
    QWidget *header = grid->findChild<QWidget *>(QStringLiteral("laps-header"));
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(shownInPage(header, header->rect()));
    EXPECT_TRUE(shownInPage(grid->body()->viewport(), grid->entryRectForTesting(0)));

    // The first Down selects l0, so fifteen presses end on l14.
    for (int i = 0; i < 15; ++i)
        gridKey(grid->body(), Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(grid->selectedRowIdForTesting(), QString("l14"));
    EXPECT_TRUE(shownInPage(grid->body()->viewport(), grid->entryRectForTesting(14)));
}

TEST(DesktopDataGridView, EntriesInViewCarryTheirKeysAndFollowTheScroll)
{
    GridFixture f;
    // Looks the element up by name each time. Elements appear and vanish as the grid scrolls, so a
    // pointer kept from before a scroll may no longer be valid.
    auto named = [&](const QString &key) { return f.grid.body()->viewport()->findChild<QWidget *>(key); };
    QWidget *heading = named("laps-group-0");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->accessibleName(), "Day 0");
    QWidget *row = named("laps-row-r0");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->geometry(), f.grid.entryRectForTesting(1));
    QWidget *best = named("laps-cell-r0-best");
    ASSERT_TRUE(best);
    EXPECT_EQ(best->accessibleName(), "60");
    // The grouping column's cells are empty, so their elements read nothing.
    ASSERT_TRUE(named("laps-cell-r0-day"));
    // The element exists though it reads nothing, so the column can still be found by its key.
    EXPECT_EQ(named("laps-cell-r0-day")->accessibleName(), "");
    f.grid.setSelectedRowId(QString("r0"));
    f.grid.body()->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(named("laps-row-r0")->property("selected").toBool());

    // Only what is in view is keyed: far rows come and go with the scroll.
    EXPECT_FALSE(named("laps-row-r1500"));
    f.grid.revealRow("r1500");
    ASSERT_TRUE(named("laps-row-r1500"));
    EXPECT_TRUE(named("laps-row-r1500")->isVisible());
    // r0 has left the view, and its element has gone with it, although it is still the selected
    // row.
    EXPECT_FALSE(named("laps-row-r0"));

    // An opening column's cells are keyed as click targets.
    DesktopDataGrid open(DesktopDataGrid::Options {.tableId = "days"});
    // The last value makes session an opening column. Its cell is then keyed by column, "open" and
    // row, while the plain day cell keeps the usual row and column key.
    open.model().setColumns({{"day", "Day", 1}, {"session", "Session", 1, {}, {}, false, false, true}});
    open.model().setEntries({DesktopGridEntry::row("d1", {"Mon", "Morning"})});
    open.resize(400, 200);
    open.show();
    EXPECT_TRUE(open.body()->viewport()->findChild<QWidget *>("days-session-open-d1"));
    EXPECT_TRUE(open.body()->viewport()->findChild<QWidget *>("days-cell-d1-day"));
}

TEST(DesktopDataGridView, CompactLayoutHidesColumnsInRightToLeftAndKeepsTheBlankTitle)
{
    GridFixture f(true, Qt::RightToLeft);
    auto l10n = lookupAppLocalizations(AppLocale {"ar", {}, {}});
    f.grid.retranslate(*l10n);
    f.grid.setSelectedRowId(QString("r3"));
    auto *session = f.grid.findChild<DesktopGridHeaderCell *>("laps-header-session");
    auto *day = f.grid.findChild<DesktopGridHeaderCell *>("laps-header-day");
    ASSERT_TRUE(session && day);
    EXPECT_TRUE(session->isVisible());
    EXPECT_TRUE(day->isVisible()); // the blank column keeps its title
    // Right to left: the first column starts at the right edge.
    EXPECT_GT(day->geometry().x(), session->geometry().x());
    // The phrase around the title follows the new language, while the title itself comes from the
    // model's columns and stays as it was set.
    EXPECT_NE(day->toolTip(), "Sort by Day");
    EXPECT_TRUE(day->toolTip().contains("Day"));
    const QString shot = QDir::current().filePath("desktop_data_grid_rtl.png");
    f.grid.grab().save(shot);

    f.grid.resize(500, 400);
    EXPECT_TRUE(f.grid.isCompact());
    EXPECT_FALSE(session->isVisible());
    // Halving the scale halves the limit to 300, so the same 500 pixels are wide again and the
    // session column returns without a resize.
    f.grid.setTextScale(0.5);
    EXPECT_FALSE(f.grid.isCompact());
    EXPECT_TRUE(session->isVisible());
}

// A labelled "Open" ends its row with a chevron that points the way the page reads.
TEST(DesktopDataGridView, TheOpenButtonsChevronPointsTheWayThePageReads)
{
    // Stops here if the icon font is absent, since the image comparisons below rely on its
    // chevron.
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    for (const Qt::LayoutDirection dir : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(int(dir));
        DesktopDataGrid grid(
            DesktopDataGrid::Options {.tableId = "days", .disclosureTooltip = "Open", .disclosureLabel = "Open", .trailingWidth = 90});
        grid.setLayoutDirection(dir);
        grid.model().setColumns({{"day", "Day", 1}});
        grid.model().setEntries({DesktopGridEntry::row("d1", {"Day 1"})});
        grid.resize(600, 200);
        grid.show();
        QApplication::processEvents();
        auto *open = grid.findChild<QToolButton *>("days-disclosure-d1");
        ASSERT_NE(open, nullptr);
        const QImage shown = open->icon().pixmap(18, 18).toImage();
        const QColor primary = DesktopColors::of(DesktopColors::primary);
        EXPECT_EQ(shown, desktopIconPixmap("chevron_right", primary, 18, dir == Qt::RightToLeft).toImage());
        // Matching the right image is not enough: if mirroring had no effect, both directions
        // would look alike and the check above would pass in either.
        EXPECT_NE(shown, desktopIconPixmap("chevron_right", primary, 18, dir != Qt::RightToLeft).toImage());
    }
}

TEST(DesktopDataGridView, HeadingsLongerThanTheirColumnsDropTheCompactColumnsBeforeTheyAreCut)
{
    GridFixture f;
    auto *best = f.grid.findChild<DesktopGridHeaderCell *>("laps-header-best");
    auto *session = f.grid.findChild<DesktopGridHeaderCell *>("laps-header-session");
    ASSERT_TRUE(best && session);
    EXPECT_FALSE(f.grid.isCompact());
    // A language whose titles need more than the wide grid has: the droppable column goes and
    // every title left shows whole.
    f.grid.model().setColumns({{"day", QStringLiteral("Sitzungstag der Veranstaltung"), 1},
        {"session", QStringLiteral("Sitzung der Veranstaltung am Tag"), 2, {}, {}, true},
        {"best", QStringLiteral("Beste Runde aller Sitzungen des Tages"), 1, 90, {}, false, true}});
    // 700 is above the compact width of 600, so it is the long titles, not the width, that make
    // the grid compact here.
    f.grid.resize(700, 400);
    EXPECT_TRUE(f.grid.isCompact());
    for (const DesktopGridSlot &slot : f.grid.columnSlots()) {
        auto *cell = f.grid.findChild<DesktopGridHeaderCell *>(
            QStringLiteral("laps-header-") + f.grid.model().columns()[std::size_t(slot.column)].name);
        ASSERT_NE(cell, nullptr);
        // Holds for best too, whose fixed width is 90: a title that needs more widens its column
        // past that. The hint counts the arrow's room, so the title would stay whole if its column
        // were sorted.
        EXPECT_GE(slot.width, cell->sizeHint().width()) << cell->label().toStdString();
    }
    // Found again by name, because the pointer above was taken before the columns were replaced.
    EXPECT_FALSE(f.grid.findChild<DesktopGridHeaderCell *>("laps-header-session")->isVisible());
}

} // namespace
} // namespace quintrel
