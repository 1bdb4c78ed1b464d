/*
 * Draws a table of equally high rows itself and lays unpainted widgets over the rows and cells in
 * view, which carry their names, tooltips and accessible texts. Columns and entries enter through
 * the model, whose reset makes the grid measure the cells, rebuild its titles and set the scroll
 * range. Titles, painting, overlaid elements and hit tests take their column positions from
 * columnSlots, so they agree. Positions are worked out left to right and mirrored last. Presses
 * and keys only emit requests; the selection and sort marks change when setSelectedRowId and
 * setSort are called.
 */
#include "apps/desktop/widgets/desktop_data_grid.h"

#include "apps/desktop/widgets/desktop_dense_region.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_table_keys.h"
#include "apps/desktop/widgets/desktop_text_scale.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>

#include <algorithm>
#include <utility>
#include <cmath>

namespace quintrel {

namespace {
// Two presses on one row within this time open it.
constexpr int gridDoubleClickMs = 300;
// Both the size of the sort arrow and the room a title keeps for it; sizeHint, wholeWidth and
// paintEvent have to agree on it, or a title is cut or its arrow runs out of the cell.
constexpr int gridArrowSlot = 14;
constexpr int kGridCellIconSize = 14;
constexpr int kGridCellIconGap = 6;

// Where a cell's marks stand (left to right, before mirroring) and how much of it is left for
// its text: the painter and the marks' keyed elements place them alike.
struct GridCellMarks {
    // Empty when the cell has no such mark to show, so callers test before placing one.
    std::optional<QRect> first, second;
    QRect text;
};

// Takes the cell's box already reduced by its padding. At a start-aligned cell the first mark
// follows the text but stops at the cell's end: with the box from 100 to 179, a 30 wide text puts
// the mark at 136, and a 90 wide text puts it at 166, where its 14 pixels end on 179. In an
// end-aligned cell the mark takes the end and the text's box loses 20 pixels.
GridCellMarks gridCellMarks(QRect r, int top, int rowH, const QString &cell, bool alignEnd, const QFontMetrics &fm,
    const DesktopGridCellStyle &style)
{
    GridCellMarks marks;
    if (!style.icon.isEmpty()) {
        // After the text at the cell's end, or where the text would stand when there is none.
        QRect box(0, top + (rowH - kGridCellIconSize) / 2, kGridCellIconSize, kGridCellIconSize);
        if (cell.isEmpty())
            box.moveLeft(alignEnd ? r.right() - kGridCellIconSize + 1 : r.left());
        else if (alignEnd)
            box.moveLeft(r.right() - kGridCellIconSize + 1);
        if (!cell.isEmpty()) {
            if (alignEnd)
                r.setRight(r.right() - kGridCellIconSize - kGridCellIconGap);
            else
                box.moveLeft(std::min(r.left() + fm.horizontalAdvance(cell) + kGridCellIconGap, r.right() - kGridCellIconSize + 1));
        }
        marks.first = box;
        if (!style.secondIcon.isEmpty())
            marks.second = box.translated(kGridCellIconSize + kGridCellIconGap, 0);
    } else if (!style.secondIcon.isEmpty() && !cell.isEmpty() && !alignEnd) {
        // A second mark without a first one follows the text in the first one's place; an empty or
        // end-aligned cell gets none.
        marks.second = QRect(std::min(r.left() + fm.horizontalAdvance(cell) + kGridCellIconGap, r.right() - kGridCellIconSize + 1),
            top + (rowH - kGridCellIconSize) / 2, kGridCellIconSize, kGridCellIconSize);
    }
    marks.text = r;
    return marks;
}
} // namespace

// Compares the width in unscaled terms, as larger text needs more room: 900 pixels at a scale of
// 1.5 count as 600. A scale of zero or less counts as 1, which also keeps the division valid.
bool isDesktopGridCompact(double availableWidth, double textScale, double compactWidth)
{
    return availableWidth / (textScale > 0 ? textScale : 1.0) < compactWidth;
}

namespace {
// What the shown columns ask for: the fixed widths, the flex columns' minimums and their shares.
struct GridColumnDemand {
    int fixed = 0;
    int minimums = 0;
    int flex = 0;
};

// Skips the same columns and picks the same flex values as layoutDesktopGridColumns. The two must
// stay in step, since the layout shares out the room left after these sums.
GridColumnDemand demandOf(const std::vector<DesktopGridColumn> &columns, bool compact)
{
    GridColumnDemand demand;
    for (const DesktopGridColumn &c : columns) {
        if (compact && c.hideWhenCompact)
            continue;
        if (c.width) {
            demand.fixed += *c.width;
        } else {
            demand.minimums += c.minimumWidth;
            demand.flex += compact && c.compactFlex ? *c.compactFlex : c.flex;
        }
    }
    return demand;
}
} // namespace

// Tells whether the flex columns can all have their minimum width in what the insets, the trailing
// area and the fixed columns leave. columnSlots uses it to try generous widths before it lays any
// out.
bool desktopGridMinimumsFit(const std::vector<DesktopGridColumn> &columns, int availableWidth, bool compact, int trailingWidth)
{
    const GridColumnDemand demand = demandOf(columns, compact);
    return demand.minimums <= std::max(0, availableWidth - 2 * desktopGridInset - trailingWidth - demand.fixed);
}

// Gives each shown column its left edge and width. A slot's column is its index in the full list,
// hidden columns counted, so it can index cells, styles and header cells directly.
std::vector<DesktopGridSlot> layoutDesktopGridColumns(
    const std::vector<DesktopGridColumn> &columns, int availableWidth, bool compact, int trailingWidth)
{
    std::vector<DesktopGridSlot> slotList;
    const GridColumnDemand demand = demandOf(columns, compact);
    const int free = std::max(0, availableWidth - 2 * desktopGridInset - trailingWidth - demand.fixed);
    const auto flexOf = [compact](const DesktopGridColumn &c) { return compact && c.compactFlex ? *c.compactFlex : c.flex; };
    // Flex columns whose share would fall below their minimum take the minimum, until the
    // shares of the others hold; minimums that cannot all fit leave the plain shares.
    std::vector<bool> pinned(columns.size(), false);
    int room = free;
    int flexLeft = demand.flex;
    // Each pass that changes something pins at least one more column, so the loop ends. With 300
    // free and three columns of flex 1 whose minimums are 150, 50 and 50, the first share of 100
    // is too small: that column takes 150, and the other two share the remaining 150 as 75 each.
    // Pinning shrinks the others' shares, hence the repeated passes.
    for (bool changed = demand.minimums <= free; changed;) {
        changed = false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const DesktopGridColumn &c = columns[i];
            // The test on flexLeft keeps the division below from dividing by zero once the flex is
            // used up.
            if ((compact && c.hideWhenCompact) || c.width || pinned[i] || flexLeft <= 0)
                continue;
            if (double(room) * flexOf(c) / flexLeft < c.minimumWidth) {
                pinned[i] = true;
                room -= c.minimumWidth;
                flexLeft -= flexOf(c);
                changed = true;
            }
        }
    }
    int x = desktopGridInset;
    int flexUsed = 0;
    int flexWidthUsed = 0;
    for (int i = 0; i < int(columns.size()); ++i) {
        const DesktopGridColumn &c = columns[i];
        if (compact && c.hideWhenCompact)
            continue;
        int w;
        if (c.width) {
            w = *c.width;
        } else if (pinned[std::size_t(i)]) {
            w = c.minimumWidth;
        } else {
            // Cumulative rounding so the shares fill the free width exactly.
            flexUsed += flexOf(c);
            // Rounds the running total and not each share: 100 pixels over three equal columns end
            // at 33, 67 and 100, giving widths of 33, 34 and 33. Rounding each share to 33 would
            // leave a pixel over.
            const int end = flexLeft > 0 ? int(std::lround(double(room) * flexUsed / flexLeft)) : 0;
            w = end - flexWidthUsed;
            flexWidthUsed = end;
        }
        slotList.push_back({i, x, w});
        x += w;
    }
    return slotList;
}

// The reset signal drives the grid's measuring, header and scroll range, so columns and entries
// must be replaced through these two setters. Each setter causes a full reset of its own.
void DesktopGridModel::setColumns(std::vector<DesktopGridColumn> columns)
{
    beginResetModel();
    m_columns = std::move(columns);
    endResetModel();
}

void DesktopGridModel::setEntries(std::vector<DesktopGridEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

// Gives a position among all entries, headings included, as the pixel arithmetic needs. Headings
// are passed over even when their key equals the row's, the first of two equal keys wins, and an
// unknown key gives -1. It searches from the start each time.
int DesktopGridModel::entryIndexOfRow(const QString &rowId) const
{
    for (int i = 0; i < int(m_entries.size()); ++i)
        if (!m_entries[i].isHeading() && m_entries[i].key == rowId)
            return i;
    return -1;
}

// Lists the rows in order without the headings, so positions here differ from entry indexes: with
// a heading, A and B, A is 0 here and 1 among the entries. The keyboard handling steps through
// this list.
QStringList DesktopGridModel::rowIds() const
{
    QStringList ids;
    for (const DesktopGridEntry &e : m_entries)
        if (!e.isHeading())
            ids.push_back(e.key);
    return ids;
}

int DesktopGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int DesktopGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

// A row may have fewer cells than there are columns; the missing ones give no value. A heading
// gives its label in the first column and nothing in the others.
QVariant DesktopGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()) || index.column() >= int(m_columns.size()))
        return {};
    const DesktopGridEntry &e = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        if (e.isHeading())
            return index.column() == 0 ? QVariant(e.label) : QVariant();
        return index.column() < e.cells.size() ? QVariant(e.cells[index.column()]) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | (m_columns[index.column()].alignEnd ? Qt::AlignTrailing : Qt::AlignLeading));
    // The label describes the whole row, so it is the same in each column; the row's key stands in
    // when there is none.
    case Qt::AccessibleTextRole:
        return e.accessibleLabel.isEmpty() ? e.key : e.accessibleLabel;
    default:
        return {};
    }
}

QVariant DesktopGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(m_columns.size()))
        return m_columns[section].title;
    return {};
}

DesktopGridHeaderCell::DesktopGridHeaderCell(const QString &label, QWidget *parent)
    : QWidget(parent), m_label(label)
{
    setFont(DesktopTheme::font(DesktopTextRole::labelSmall));
    updateTexts();
}

void DesktopGridHeaderCell::setLabel(const QString &label)
{
    m_label = label;
    updateTexts();
    update();
}

void DesktopGridHeaderCell::setActive(bool active, bool ascending)
{
    m_active = active;
    m_ascending = ascending;
    updateTexts();
    update();
}

void DesktopGridHeaderCell::setSortable(bool sortable)
{
    m_sortable = sortable;
    updateTexts();
}

void DesktopGridHeaderCell::setAlignEnd(bool alignEnd)
{
    m_alignEnd = alignEnd;
    update();
}

void DesktopGridHeaderCell::setPadding(int padding)
{
    m_padding = padding;
    update();
}

// Passes the placeholder itself as the column's name, which yields a pattern that updateTexts
// fills with the label. A later setLabel then needs no catalogue.
void DesktopGridHeaderCell::retranslate(const AppLocalizations &l10n)
{
    m_sortByFormat = l10n.desktopSortBy(QStringLiteral("%1"));
    m_ascendingText = l10n.desktopSortAscending();
    m_descendingText = l10n.desktopSortDescending();
    updateTexts();
}

// Brings the cursor, tooltip, accessible name and description in line with the cell's state. The
// setters of the label, the sort state, sortability and language all end here, so their order does
// not matter.
void DesktopGridHeaderCell::updateTexts()
{
    setCursor(m_sortable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!m_sortable) {
        setToolTip({});
        setAccessibleName(m_label);
        setAccessibleDescription({});
        return;
    }
    // The sort text keeps the label's own letter case.
    const QString sortBy = m_sortByFormat.arg(m_label);
    setToolTip(sortBy);
    setAccessibleName(sortBy);
    // The direction is told for the sorted column alone; the others get an empty description,
    // which also clears the one from an earlier sort.
    setAccessibleDescription(m_active ? (m_ascending ? m_ascendingText : m_descendingText) : QString());
}

// Measures the text in capitals, as paintEvent draws it, and counts the arrow's room whether or
// not the arrow shows. isCompact relies on that steady width.
QSize DesktopGridHeaderCell::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_label.toUpper()) + gridArrowSlot + 2 * m_padding, fm.height() + 2 * m_padding};
}

// The width the title needs as it stands now: a 50 wide text with a padding of 8 needs 66, or 80
// when sorted. It changes with the sort, so setSort has to lay the columns out again.
int DesktopGridHeaderCell::wholeWidth() const
{
    // Only the sorted column shows its arrow, so only it needs the room.
    return sizeHint().width() - (m_active ? 0 : gridArrowSlot);
}

void DesktopGridHeaderCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect inner = rect().adjusted(m_padding, 0, -m_padding, 0);
    // The arrow's room is taken from the text before eliding, so a long sorted title is cut and
    // its arrow still fits beside it.
    const int arrowSlot = m_active ? gridArrowSlot : 0;
    const QRect textRect = inner.adjusted(m_alignEnd ? arrowSlot : 0, 0, m_alignEnd ? 0 : -arrowSlot, 0);
    const QFontMetrics fm(font());
    // Eliding at exactly the natural width may cut the last glyph on rounding.
    const QString upper = m_label.toUpper();
    const QString text = fm.horizontalAdvance(upper) <= textRect.width() ? upper : fm.elidedText(upper, Qt::ElideRight, textRect.width());
    p.setPen(DesktopColors::of(m_active ? DesktopColors::onSurface : DesktopColors::onSurfaceVariant));
    const Qt::Alignment align = Qt::AlignVCenter | (m_alignEnd ? Qt::AlignRight : Qt::AlignLeft);
    const QRect drawn = QStyle::visualRect(layoutDirection(), rect(), textRect);
    p.drawText(drawn, int(QStyle::visualAlignment(layoutDirection(), align)), text);
    if (!m_active)
        return;
    // The arrow follows a start-aligned label and precedes an end-aligned one.
    const int used = fm.horizontalAdvance(text);
    QRect arrow = m_alignEnd ? QRect(textRect.right() - used - gridArrowSlot, 0, gridArrowSlot, height())
                             : QRect(textRect.left() + used, 0, gridArrowSlot, height());
    arrow = QStyle::visualRect(layoutDirection(), rect(), arrow);
    const QIcon icon = desktopIcon(m_ascending ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward"),
        DesktopColors::of(DesktopColors::primary), gridArrowSlot);
    // Trims the full-height box to the arrow's own height, centred in the cell.
    icon.paint(&p, arrow.adjusted(0, (height() - gridArrowSlot) / 2, 0, -(height() - gridArrowSlot) / 2));
}

void DesktopGridHeaderCell::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the cell sorts nothing, so a press can be taken back by moving away before
    // letting go.
    if (m_sortable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

DesktopDataGrid::DesktopDataGrid(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(m_options.tableId + QStringLiteral("-grid"));
    // The grid is drawn at the compact density wherever it stands.
    auto *area = new QWidget;
    m_dense = new DesktopDenseRegion(area, this);
    m_header = new QWidget(area);
    m_header->setObjectName(m_options.tableId + QStringLiteral("-header"));
    QPalette headerPalette = m_header->palette();
    headerPalette.setColor(QPalette::Window, DesktopColors::of(DesktopColors::surfaceContainer));
    m_header->setPalette(headerPalette);
    m_header->setAutoFillBackground(true);
    m_body = new DesktopGridBody(this, area);
    m_body->setObjectName(m_options.tableId + QStringLiteral("-table-scrollable"));
    // The order matters. Cell widths come first because rebuildHeader may lay out the columns from
    // them, and the scroll range is set before the overlaid widgets are placed because a shorter
    // list can move the scroll offset they are placed by.
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        measureCells();
        rebuildHeader();
        m_body->updateRange();
        layoutDisclosures();
        m_body->viewport()->update();
    });
    // The overlaid widgets cover only the rows in view and stand at viewport positions, so each
    // scroll step hands them to other rows.
    connect(m_body->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        layoutDisclosures();
    });
}

namespace {

// A row's or a cell's keyed element: drawn by the body, so it paints nothing, and the pointer
// passes through to the body; a press sent to it goes on to the body as well.
QWidget *gridElement(QWidget *viewport)
{
    auto *element = new QWidget(viewport);
    element->setAttribute(Qt::WA_TransparentForMouseEvents);
    element->setAttribute(Qt::WA_NoSystemBackground);
    element->setFocusPolicy(Qt::NoFocus);
    return element;
}

} // namespace

// Reuses three pools of widgets, for rows, cells and marks, that grow to what the view needs and
// do not shrink. A pooled widget may have served another row before, so each pass sets its name,
// texts, properties and place anew.
void DesktopDataGrid::layoutRowElements()
{
    const auto &entries = m_model.entries();
    const auto &columns = m_model.columns();
    const QString &table = m_options.tableId;
    const int rowH = m_options.rowHeight;
    const int offset = m_body->verticalScrollBar()->value();
    QWidget *viewport = m_body->viewport();
    const int w = viewport->width();
    const QRect full(0, 0, w, viewport->height());
    // With rows of 20, an offset of 50 and a view 100 high, this covers entries 2 to 7, those
    // partly in view included. The row height must be above zero, as it divides here and wherever
    // a position is turned into an entry.
    const int first = std::max(0, offset / rowH);
    const int last = std::min(int(entries.size()) - 1, (offset + viewport->height()) / rowH);
    const std::vector<DesktopGridSlot> slotList = columnSlots();
    std::size_t rows = 0;
    std::size_t cells = 0;
    std::size_t marks = 0;
    // Must be the body font that paintEvent hands to gridCellMarks, or the marks' widgets would
    // stand beside the painted marks.
    const QFontMetrics markMetrics(DesktopTheme::font(DesktopTextRole::bodyMedium));
    // Hands out the pool's widgets from the front and adds one when they run out; the count it
    // leaves in used tells which ones are spare at the end.
    auto nextElement = [viewport](std::vector<QWidget *> &pool, std::size_t &used) {
        if (used == pool.size())
            pool.push_back(gridElement(viewport));
        return pool[used++];
    };
    for (int i = first; i <= last; ++i) {
        const DesktopGridEntry &e = entries[std::size_t(i)];
        const int top = i * rowH - offset;
        QWidget *row = nextElement(m_rowElements, rows);
        row->setGeometry(0, top, w, rowH);
        row->show();
        if (e.isHeading()) {
            row->setObjectName(table + QStringLiteral("-group-") + e.key);
            row->setAccessibleName(e.label);
            row->setProperty("heading", true);
            row->setProperty("selected", false);
            // A heading spans the row and has no cells, so it takes none from the cell pool.
            continue;
        }
        row->setObjectName(rowElementName(e.key));
        row->setAccessibleName(e.accessibleLabel.isEmpty() ? e.key : e.accessibleLabel);
        row->setProperty("heading", false);
        row->setProperty("selected", m_selected && *m_selected == e.key);
        for (const DesktopGridSlot &s : slotList) {
            if (std::size_t(s.column) >= columns.size())
                continue;
            const DesktopGridColumn &column = columns[std::size_t(s.column)];
            // A blank column keeps its cell widget, but its text is neither painted nor given as
            // the accessible name.
            const bool blank = m_options.blankColumn && *m_options.blankColumn == column.name;
            const DesktopGridCellStyle *style
                = std::size_t(s.column) < e.styles.size() ? &e.styles[std::size_t(s.column)] : nullptr;
            QWidget *cell = nextElement(m_cellElements, cells);
            // The style's own key goes first, then the name for a column that opens the row, then
            // the plain one. For table t, column name and row 7 the last two read t-name-open-7
            // and t-cell-7-name.
            if (style && !style->key.isEmpty())
                cell->setObjectName(style->key);
            else if (column.opensRow)
                cell->setObjectName(table + QLatin1Char('-') + column.name + QStringLiteral("-open-") + e.key);
            else
                cell->setObjectName(table + QStringLiteral("-cell-") + e.key + QLatin1Char('-') + column.name);
            const QString tooltip = style ? style->tooltip : QString();
            cell->setToolTip(tooltip);
            const QString text = !blank && s.column < e.cells.size() ? e.cells[s.column] : QString();
            cell->setAccessibleName(text.isEmpty() ? tooltip : text);
            // Mirrors the slot within the viewport when the page reads right to left: in a view
            // 400 wide, a slot at 10 that is 100 wide moves to 290.
            cell->setGeometry(QStyle::visualRect(layoutDirection(), full, QRect(s.x, top, s.width, rowH)));
            cell->show();
            // Rows and cells are siblings made at different times, so the stacking is set on each
            // pass; otherwise a row's full-width widget could lie over its cells.
            cell->raise();
            if (!style || (style->iconKey.isEmpty() && style->secondIconKey.isEmpty()))
                continue;
            const QRect padded(s.x + m_options.cellPadding, top, s.width - 2 * m_options.cellPadding, rowH);
            const GridCellMarks boxes = gridCellMarks(padded, top, rowH, text, column.alignEnd, markMetrics, *style);
            // A mark without a key is painted by the body but gets no widget of its own.
            const auto placeMark = [&](const std::optional<QRect> &box, const QString &key, const QString &label) {
                if (!box || key.isEmpty())
                    return;
                QWidget *mark = nextElement(m_markElements, marks);
                mark->setObjectName(key);
                mark->setToolTip(label);
                mark->setAccessibleName(label);
                mark->setGeometry(QStyle::visualRect(layoutDirection(), full, *box));
                mark->show();
                mark->raise();
            };
            placeMark(boxes.first, style->iconKey, style->iconLabel);
            placeMark(boxes.second, style->secondIconKey, style->secondIconLabel);
        }
    }
    // Spare elements lose their keys, so no search finds an entry that is out of view.
    for (std::size_t k = rows; k < m_rowElements.size(); ++k) {
        m_rowElements[k]->hide();
        m_rowElements[k]->setObjectName({});
    }
    for (std::size_t k = cells; k < m_cellElements.size(); ++k) {
        m_cellElements[k]->hide();
        m_cellElements[k]->setObjectName({});
    }
    for (std::size_t k = marks; k < m_markElements.size(); ++k) {
        m_markElements[k]->hide();
        m_markElements[k]->setObjectName({});
    }
}

// The one place to call after scrolling, resizing, a new sort column or a change of direction: it
// places the row and cell widgets first, also in a grid without labelled open buttons, and then
// those buttons.
void DesktopDataGrid::layoutDisclosures()
{
    layoutRowElements();
    if (m_options.disclosureLabel.isEmpty())
        return;
    const auto &entries = m_model.entries();
    const int rowH = m_options.rowHeight;
    const int offset = m_body->verticalScrollBar()->value();
    const int w = m_body->viewport()->width();
    const int first = std::max(0, offset / rowH);
    const int last = std::min(int(entries.size()) - 1, (offset + m_body->viewport()->height()) / rowH);
    std::size_t used = 0;
    for (int i = first; i <= last; ++i) {
        const DesktopGridEntry &e = entries[std::size_t(i)];
        if (e.isHeading())
            continue;
        // Buttons are pooled too, and a new one is made only when more rows are in view than ever
        // before.
        if (used == m_disclosures.size()) {
            auto *button = new QToolButton(m_body->viewport());
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setLayoutDirection(Qt::RightToLeft); // the chevron after the label
            button->setProperty("variant", QStringLiteral("text"));
            button->setCursor(Qt::PointingHandCursor);
            button->setAutoRaise(true);
            // Reads the row's id from the button at the click. Capturing an id here would open the
            // wrong row, since the same button serves other rows after scrolling.
            connect(button, &QToolButton::clicked, this, [this, button] {
                Q_EMIT openRequested(button->property("rowId").toString());
            });
            m_disclosures.push_back(button);
        }
        auto *button = static_cast<QToolButton *>(m_disclosures[used++]);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The button's direction is the reverse of the page's, which is what puts the chevron
        // after the label both ways.
        button->setLayoutDirection(rtl ? Qt::LeftToRight : Qt::RightToLeft);
        // The chevron points the way the page reads, as the painted one of a row without a label.
        button->setIcon(desktopIcon(QStringLiteral("chevron_right"), DesktopColors::of(DesktopColors::primary), 18, rtl));
        button->setText(m_options.disclosureLabel);
        button->setToolTip(m_options.disclosureTooltip);
        button->setObjectName(m_options.tableId + QStringLiteral("-disclosure-") + e.key);
        button->setProperty("rowId", e.key);
        // At most 34 high and centred in its row: a row of 48 leaves 7 pixels above and below,
        // while a row of 30 is filled.
        const int height = std::min(rowH, 34);
        const QRect box(w - desktopGridInset - m_options.trailingWidth, i * rowH - offset + (rowH - height) / 2,
            m_options.trailingWidth, height);
        button->setGeometry(QStyle::visualRect(layoutDirection(), QRect(0, 0, w, m_body->viewport()->height()), box));
        button->show();
    }
    for (std::size_t k = used; k < m_disclosures.size(); ++k)
        m_disclosures[k]->hide();
}

// Moves the sort mark without sorting any entries. Turning the same column's direction changes no
// widths, so the layout runs again only when another column became active. m_sortColumn is kept
// for rebuildHeader, which marks the new cells from it.
void DesktopDataGrid::setSort(const QString &column, bool ascending)
{
    m_sortColumn = column;
    m_sortAscending = ascending;
    const auto &columns = m_model.columns();
    bool moved = false;
    for (std::size_t i = 0; i < m_headerCells.size() && i < columns.size(); ++i) {
        const bool active = columns[i].name == column;
        moved = moved || active != m_headerCells[i]->isActive();
        m_headerCells[i]->setActive(active, ascending);
    }
    // The sorted title takes its arrow's room from the column that gives way.
    if (moved) {
        layoutHeader();
        layoutDisclosures();
        m_body->viewport()->update();
    }
}

QString DesktopDataGrid::rowElementName(const QString &rowId) const
{
    return m_options.rowKeyPrefix.isEmpty() ? m_options.tableId + QStringLiteral("-row-") + rowId
                                            : m_options.rowKeyPrefix + rowId;
}

// Shows a selection but emits nothing, so a page may call it in answer to selectRequested without
// causing a loop. Passing no value clears the mark.
void DesktopDataGrid::setSelectedRowId(const std::optional<QString> &rowId)
{
    m_selected = rowId;
    // Matching by name suffices, because layoutRowElements cleared the names of the spare widgets
    // and names headings differently. Rows that scroll into view later take the property from
    // m_selected.
    for (QWidget *row : m_rowElements)
        row->setProperty("selected", rowId && row->objectName() == rowElementName(*rowId));
    // A screen reader hears the selected row by its label.
    const int index = rowId ? m_model.entryIndexOfRow(*rowId) : -1;
    m_body->setAccessibleDescription(index >= 0 ? m_model.data(m_model.index(index, 0), Qt::AccessibleTextRole).toString() : QString());
    m_body->viewport()->update();
}

// Without a value the scale is read from the widget itself. The header is laid out again because
// the scale can tip the grid into or out of its compact form.
void DesktopDataGrid::setTextScale(std::optional<double> scale)
{
    m_textScale = scale;
    layoutHeader();
}

// Reaches the header cells that exist now. rebuildHeader makes new ones when the columns change,
// and those need this call again.
void DesktopDataGrid::retranslate(const AppLocalizations &l10n)
{
    for (DesktopGridHeaderCell *cell : m_headerCells)
        cell->retranslate(l10n);
}

bool DesktopDataGrid::isCompact() const
{
    if (isDesktopGridCompact(width(), m_textScale.value_or(desktopTextScale(this)), m_options.compactWidth))
        return true;
    // Also when the full set of columns cannot give each its heading's width: a longer language
    // then drops the columns a narrow table drops, before it cuts a heading. Each heading counts
    // its sort arrow here, so that sorting by another column never drops one.
    const std::vector<DesktopGridColumn> &columns = m_model.columns();
    // Going compact helps only if some column is dropped by it, so a grid without such columns is
    // not judged compact for its headings.
    bool drops = false;
    int needed = 2 * desktopGridInset
        + (!m_options.disclosureTooltip.isEmpty() || m_options.trailingWidth > 0 ? m_options.trailingWidth : 0);
    for (std::size_t i = 0; i < columns.size() && i < m_headerCells.size(); ++i) {
        drops = drops || columns[i].hideWhenCompact;
        const int heading = m_headerCells[i]->sizeHint().width();
        // Uses headings and column minimums but no cell contents, so new entries alone do not make
        // columns come and go.
        needed += columns[i].width ? std::max(*columns[i].width, heading) : std::max(columns[i].minimumWidth, heading);
    }
    // The viewport is narrower than the grid while the scroll bar shows. Before it has a width,
    // the grid's own width stands in.
    const int available = m_body->viewport()->width() > 0 ? m_body->viewport()->width() : width();
    return drops && needed > available;
}

// Works on a copy of the columns, whose widths it raises before the layout, so the model keeps
// what the page asked for. It is computed afresh at each call and depends on the header cells, the
// measured cell widths and the viewport's width.
std::vector<DesktopGridSlot> DesktopDataGrid::columnSlots() const
{
    const bool trailing = !m_options.disclosureTooltip.isEmpty() || m_options.trailingWidth > 0;
    // No column is narrower than its heading, whose text would be cut in another language: a
    // fixed one widens, a flex one takes its heading's width before the others share the rest.
    std::vector<DesktopGridColumn> columns = m_model.columns();
    for (std::size_t i = 0; i < columns.size() && i < m_headerCells.size(); ++i) {
        const int heading = m_headerCells[i]->wholeWidth();
        if (columns[i].width)
            columns[i].width = std::max(*columns[i].width, heading);
        else
            columns[i].minimumWidth = std::max(columns[i].minimumWidth, heading);
    }
    const int available = m_body->viewport()->width() > 0 ? m_body->viewport()->width() : width();
    const bool compact = isCompact();
    const int trailingWidth = trailing ? m_options.trailingWidth : 0;
    // Cells are cut only where the row has no room for them: first every column takes its widest
    // cell, else every column but those that give way, else the headings alone hold. Once a name
    // gives way the others keep no more than their widest cell: all that is left goes to the name.
    for (const bool all : {true, false}) {
        std::vector<DesktopGridColumn> whole = columns;
        for (std::size_t i = 0; i < whole.size() && i < m_cellWidths.size(); ++i) {
            // Columns with a fixed width are not widened for their contents; long cells there are
            // elided.
            if (whole[i].width || (!all && whole[i].givesWay))
                continue;
            // The minimum already includes the heading's width from the loop above, so a column of
            // short cells still shows its title whole.
            const int widest = std::max(whole[i].minimumWidth, m_cellWidths[i]);
            if (all)
                whole[i].minimumWidth = widest;
            else
                whole[i].width = widest;
        }
        if (desktopGridMinimumsFit(whole, available, compact, trailingWidth))
            return layoutDesktopGridColumns(whole, available, compact, trailingWidth);
    }
    return layoutDesktopGridColumns(columns, available, compact, trailingWidth);
}

// Finds each column's widest cell. It goes through all entries, not just those in view, so it runs
// on a model reset and not while painting; the widths therefore stay the same while scrolling.
void DesktopDataGrid::measureCells()
{
    const QFont body = DesktopTheme::font(DesktopTextRole::bodyMedium);
    const QFontMetrics fm(body);
    m_cellWidths.assign(m_model.columns().size(), 0);
    for (const DesktopGridEntry &e : m_model.entries()) {
        if (e.isHeading())
            continue;
        for (std::size_t c = 0; c < m_cellWidths.size() && c < std::size_t(e.cells.size()); ++c) {
            const QString &cell = e.cells[qsizetype(c)];
            int w = 0;
            if (c < e.styles.size()) {
                const DesktopGridCellStyle &style = e.styles[c];
                // The same choice of font as in paintEvent. If one changes without the other,
                // columns come out too narrow for bold or monospaced text.
                QFont font = style.monospace ? DesktopTheme::monospaceFont(body.pixelSize() > 0 ? body.pixelSize() : 13) : body;
                font.setBold(style.bold);
                w = cell.isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(cell);
                const int marks = (style.icon.isEmpty() ? 0 : 1) + (style.secondIcon.isEmpty() ? 0 : 1);
                // Each mark brings a gap when there is text before it; without text only the gap
                // between two marks counts. Two marks add 28 + 12 pixels to a text and take 28 + 6
                // alone.
                w += marks * kGridCellIconSize + (marks > 0 && !cell.isEmpty() ? marks : std::max(0, marks - 1)) * kGridCellIconGap;
            } else {
                w = fm.horizontalAdvance(cell);
            }
            // The extra pixel keeps rounding from eliding the widest cell. A cell with nothing to
            // show counts as 0 and not as bare padding, so an empty column falls back to its
            // heading's width.
            m_cellWidths[c] = std::max(m_cellWidths[c], w > 0 ? w + 2 * m_options.cellPadding + 1 : 0);
        }
    }
}

QAbstractScrollArea *DesktopDataGrid::body() const
{
    return m_body;
}

// Scrolls the grid's own body first and then, if the grid stands on a scrolled page, the page. The
// second step reads the body's offset after the first has changed it.
void DesktopDataGrid::revealRow(const QString &rowId)
{
    const int index = m_model.entryIndexOfRow(rowId);
    revealDesktopTableRow(m_body->verticalScrollBar(), index, m_options.rowHeight);
    // A grid laid out whole on a scrolled page: the page brings the row into view.
    if (index < 0)
        return;
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        auto *page = qobject_cast<QScrollArea *>(up);
        if (!page || !page->widget() || !page->widget()->isAncestorOf(this))
            continue;
        const int top = index * m_options.rowHeight - m_body->verticalScrollBar()->value();
        // Aims at the middle of the row and asks for half a row of margin above and below, which
        // together bring the whole row into view. The nearest scroll area that holds the grid is
        // moved, and the search ends there.
        const QPoint at = m_body->viewport()->mapTo(page->widget(), QPoint(0, top + m_options.rowHeight / 2));
        page->ensureVisible(at.x(), at.y(), 0, m_options.rowHeight / 2);
        return;
    }
}

void DesktopDataGrid::revealRowWithHeading(const QString &rowId)
{
    revealRow(rowId);
    // A group's first row comes with its heading, so the reader sees which group it opens.
    const int index = m_model.entryIndexOfRow(rowId);
    // The heading of a group is the entry directly before its first row, so for the other rows the
    // entry before is a row and nothing more happens.
    if (index > 0 && m_model.entries()[index - 1].isHeading())
        revealDesktopTableRow(m_body->verticalScrollBar(), index - 1, m_options.rowHeight);
}

QRect DesktopDataGrid::entryRectForTesting(int entryIndex) const
{
    // In viewport coordinates, so the rectangle of an entry that is scrolled away lies outside the
    // viewport.
    return {0, entryIndex * m_options.rowHeight - m_body->verticalScrollBar()->value(), m_body->viewport()->width(),
        m_options.rowHeight};
}

const std::optional<QString> &DesktopDataGrid::hoveredRowId() const
{
    return m_body->hoveredRowId();
}

void DesktopDataGrid::rebuildHeader()
{
    // New entries under the same columns keep the header cells, their sort mark and language.
    if (!m_headerCells.empty() && m_headerColumns == m_model.columns())
        return;
    m_headerColumns = m_model.columns();
    // Deleted at once, together with their connections, so the list must be emptied before
    // anything lays out the header.
    qDeleteAll(m_headerCells);
    m_headerCells.clear();
    for (const DesktopGridColumn &c : m_model.columns()) {
        auto *cell = new DesktopGridHeaderCell(c.title, m_header);
        if (!c.headerKey.isEmpty())
            cell->setObjectName(c.headerKey);
        else if (m_options.headerKeyPrefix.isEmpty())
            cell->setObjectName(m_options.tableId + QStringLiteral("-header-") + c.name);
        else
            cell->setObjectName(m_options.headerKeyPrefix + QLatin1Char('-') + c.name);
        cell->setAlignEnd(c.alignEnd);
        cell->setPadding(m_options.cellPadding);
        // Marks the sorted column from the stored sort, so the mark survives a change of columns
        // as long as the column's name is still there.
        cell->setActive(c.name == m_sortColumn, m_sortAscending);
        cell->setSortable(c.sortable);
        // Copied for the connection, because c refers into the model's columns, which a later
        // setColumns replaces.
        const QString name = c.name;
        connect(cell, &DesktopGridHeaderCell::tapped, this, [this, name] { Q_EMIT sortRequested(name); });
        m_headerCells.push_back(cell);
    }
    layoutHeader();
}

// Places the header, the body and the title cells. Resizing the body can run its resizeEvent,
// which calls back here; that inner pass sets the same sizes, so the calls do not go on.
void DesktopDataGrid::layoutHeader()
{
    m_dense->setGeometry(rect());
    m_header->setGeometry(0, 0, width(), m_options.headerHeight);
    m_body->setGeometry(0, m_options.headerHeight, width(), std::max(0, height() - m_options.headerHeight));
    // All are hidden first, so a column without a slot, dropped in the compact form, stays hidden.
    for (DesktopGridHeaderCell *cell : m_headerCells)
        cell->hide();
    // Read after the body got its size. The viewport's width leaves out the scroll bar, so the
    // titles mirror within the same width as the cells below them.
    const int w = m_body->viewport()->width();
    for (const DesktopGridSlot &s : columnSlots()) {
        DesktopGridHeaderCell *cell = m_headerCells[s.column];
        cell->setGeometry(QStyle::visualRect(layoutDirection(), QRect(0, 0, w, m_options.headerHeight),
            QRect(s.x, 0, s.width, m_options.headerHeight)));
        cell->show();
    }
    m_lastCompact = isCompact();
}

void DesktopDataGrid::resizeEvent(QResizeEvent *)
{
    // In this order: the header layout sizes the body, the range follows from the body's height,
    // and the overlaid widgets are placed by the resulting offset.
    layoutHeader();
    m_body->updateRange();
    layoutDisclosures();
}

void DesktopDataGrid::changeEvent(QEvent *event)
{
    // Title cells and overlaid widgets hold mirrored positions from their last layout, so they
    // have to be placed again; the body works its own out at each paint.
    if (event->type() == QEvent::LayoutDirectionChange) {
        layoutHeader();
        layoutDisclosures();
    }
    QWidget::changeEvent(event);
}

DesktopGridBody::DesktopGridBody(DesktopDataGrid *grid, QWidget *parent)
    : QAbstractScrollArea(parent), m_grid(grid)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tracking makes moves arrive with no button held, which the hover tint depends on.
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    // Kept pointing right; paintEvent mirrors it for a page that reads right to left.
    m_chevron = desktopIcon(QStringLiteral("chevron_right"), DesktopColors::of(DesktopColors::onSurfaceVariant), 18)
                    .pixmap(18, 18);
}

void DesktopGridBody::updateRange()
{
    const int total = int(m_grid->m_model.entries().size()) * m_grid->m_options.rowHeight;
    const int visible = viewport()->height();
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(m_grid->m_options.rowHeight);
    // The range ends where the last row meets the bottom edge: 30 rows of 20 in a view 250 high
    // scroll from 0 to 350. Rows that all fit give 0, so there is nothing to scroll.
    verticalScrollBar()->setRange(0, std::max(0, total - visible));
}

void DesktopGridBody::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    // The header and the open buttons follow the viewport, which is sized only now.
    m_grid->layoutHeader();
    m_grid->layoutDisclosures();
}

// Turns a viewport position into an entry index, headings included, so callers check for a heading
// themselves. The test on y is needed because division rounds towards zero: at offset 0, a pointer
// 5 pixels above the view would otherwise hit entry 0.
int DesktopGridBody::entryAt(int y) const
{
    const int index = (y + verticalScrollBar()->value()) / m_grid->m_options.rowHeight;
    return y >= 0 && index < int(m_grid->m_model.entries().size()) ? index : -1;
}

void DesktopGridBody::paintEvent(QPaintEvent *event)
{
    const auto &opt = m_grid->m_options;
    const auto &entries = m_grid->m_model.entries();
    const auto &columns = m_grid->m_model.columns();
    QPainter p(viewport());
    const int rowH = opt.rowHeight;
    const int offset = verticalScrollBar()->value();
    const QRect area = event->rect();
    // Only the rows touched by the area to repaint are drawn: with rows of 20 and an offset of 30,
    // an area from 40 to 59 takes entries 3 and 4.
    const int first = std::max(0, (area.top() + offset) / rowH);
    const int last = std::min(int(entries.size()) - 1, (area.bottom() + offset) / rowH);
    const int w = viewport()->width();
    const Qt::LayoutDirection dir = layoutDirection();
    const QRect full(0, 0, w, viewport()->height());
    const auto slotList = m_grid->columnSlots();
    const QFont body = DesktopTheme::font(DesktopTextRole::bodyMedium);
    QFont bold = body;
    bold.setBold(true);
    const QFontMetrics fm(body);
    const QFontMetrics boldFm(bold);
    const QColor text = DesktopColors::of(DesktopColors::onSurface);
    const QColor rule = DesktopColors::of(DesktopColors::outlineVariant);
    const QColor selectedTint = DesktopColors::tint(DesktopColors::primary, 0.15);
    const QColor hoverTint = DesktopColors::tint(DesktopColors::onSurface, 0.04);
    // Stays at -1 without a blank column, which matches no slot.
    int blank = -1;
    if (opt.blankColumn)
        for (int i = 0; i < int(columns.size()); ++i)
            if (columns[i].name == *opt.blankColumn)
                blank = i;
    const bool disclosure = !opt.disclosureTooltip.isEmpty();
    p.fillRect(area, DesktopColors::of(DesktopColors::surface));
    for (int i = first; i <= last; ++i) {
        const DesktopGridEntry &e = entries[i];
        const int top = i * rowH - offset;
        if (e.isHeading()) {
            p.setPen(rule);
            p.drawLine(desktopGridInset, top, w - desktopGridInset, top);
            p.setFont(bold);
            p.setPen(text);
            // A heading runs across all columns and is elided at the full width of the row.
            const QRect r(desktopGridInset + opt.cellPadding, top, w - 2 * (desktopGridInset + opt.cellPadding), rowH);
            p.drawText(QStyle::visualRect(dir, full, r), int(QStyle::visualAlignment(dir, Qt::AlignLeft | Qt::AlignVCenter)),
                inOwnDirection(boldFm.elidedText(e.label, Qt::ElideRight, r.width())));
            continue;
        }
        // The selection's tint wins over the hover's, so the two are not laid over each other.
        if (m_grid->m_selected && *m_grid->m_selected == e.key)
            p.fillRect(0, top, w, rowH, selectedTint);
        else if (m_hovered && *m_hovered == e.key)
            p.fillRect(0, top, w, rowH, hoverTint);
        p.setFont(body);
        p.setPen(text);
        for (const DesktopGridSlot &s : slotList) {
            if (s.column == blank || s.column >= e.cells.size())
                continue;
            QRect r(s.x + opt.cellPadding, top, s.width - 2 * opt.cellPadding, rowH);
            const Qt::Alignment a = Qt::AlignVCenter | (columns[s.column].alignEnd ? Qt::AlignRight : Qt::AlignLeft);
            const QString &cell = e.cells[s.column];
            // A cell without a style takes the short way with the body font and text colour
            // already set on the painter.
            if (std::size_t(s.column) >= e.styles.size()) {
                p.drawText(QStyle::visualRect(dir, full, r), int(QStyle::visualAlignment(dir, a)),
                    inOwnDirection(fm.elidedText(cell, Qt::ElideRight, r.width())));
                continue;
            }
            const DesktopGridCellStyle &style = e.styles[std::size_t(s.column)];
            const GridCellMarks marks = gridCellMarks(r, top, rowH, cell, columns[s.column].alignEnd, fm, style);
            // From here on the text has only the room the marks leave it.
            r = marks.text;
            // The icon's own colour goes first, then the cell's text colour, then the normal one.
            const QColor iconColour = DesktopColors::of(style.iconColour.value_or(style.colour.value_or(DesktopColors::onSurface)));
            if (marks.first)
                p.drawPixmap(QStyle::visualRect(dir, full, *marks.first), cellIcon(style.icon, iconColour));
            if (marks.second)
                p.drawPixmap(QStyle::visualRect(dir, full, *marks.second), cellIcon(style.secondIcon, iconColour));
            // Tested after the marks are drawn, because a cell may consist of marks alone.
            if (cell.isEmpty())
                continue;
            QFont font = style.monospace ? DesktopTheme::monospaceFont(body.pixelSize() > 0 ? body.pixelSize() : 13) : body;
            font.setBold(style.bold);
            p.setFont(font);
            p.setPen(style.colour ? DesktopColors::of(*style.colour) : text);
            p.drawText(QStyle::visualRect(dir, full, r), int(QStyle::visualAlignment(dir, a)),
                inOwnDirection(QFontMetrics(font).elidedText(cell, Qt::ElideRight, r.width())));
            // Put back for the next cell, which may have no style and draws with whatever is set.
            p.setFont(body);
            p.setPen(text);
        }
        // With a label the row has a real button there from layoutDisclosures, so nothing is
        // painted under it.
        if (disclosure && opt.disclosureLabel.isEmpty()) {
            const QRect box(w - desktopGridInset - opt.trailingWidth, top, opt.trailingWidth, rowH);
            const QRect icon(box.center().x() - 9, box.center().y() - 9, 18, 18);
            p.drawPixmap(QStyle::visualRect(dir, full, icon),
                dir == Qt::RightToLeft ? m_chevron.transformed(QTransform().scale(-1, 1)) : m_chevron);
        }
    }
}

QPixmap DesktopGridBody::cellIcon(const QString &name, const QColor &colour)
{
    // The colour is part of the key with its alpha, so the same icon in two tints is kept twice.
    // Rendering happens once per pair and not for each cell and paint.
    const QString key = name + QLatin1Char('/') + colour.name(QColor::HexArgb);
    auto found = m_icons.constFind(key);
    if (found == m_icons.constEnd())
        found = m_icons.insert(key, desktopIcon(name, colour, kGridCellIconSize).pixmap(kGridCellIconSize, kGridCellIconSize));
    return *found;
}

// Picks the tip by position: a cell's own tooltip wins, and the tip for opening the row covers the
// rest. The cell widgets let the pointer through, so help events reach the viewport.
bool DesktopGridBody::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const int index = entryAt(help->pos().y());
    QString tip = m_grid->m_options.disclosureTooltip;
    if (index >= 0) {
        const DesktopGridEntry &e = m_grid->m_model.entries()[index];
        int x = help->pos().x();
        // Undoes the mirroring so that x can be compared with the slots: in a view 400 wide, 290
        // becomes 109, the last pixel of a slot from 10 to 109.
        if (layoutDirection() == Qt::RightToLeft)
            x = viewport()->width() - 1 - x;
        for (const DesktopGridSlot &s : m_grid->columnSlots()) {
            if (x >= s.x && x < s.x + s.width && std::size_t(s.column) < e.styles.size()
                && !e.styles[std::size_t(s.column)].tooltip.isEmpty())
                tip = e.styles[std::size_t(s.column)].tooltip;
        }
    }
    // Without a tip of its own the event goes on, so an enclosing hint can show.
    if (tip.isEmpty())
        return QAbstractScrollArea::viewportEvent(event);
    QToolTip::showText(help->globalPos(), tip, viewport());
    return true;
}

// Decides in a fixed order: a right press selects and shows the menu; a left press opens the row
// from its trailing area, from a column that opens rows or anywhere in a grid without selection;
// any other left press selects. Headings and the space below the rows do nothing.
void DesktopGridBody::mousePressEvent(QMouseEvent *event)
{
    const int index = entryAt(int(event->position().y()));
    if (index < 0)
        return;
    const DesktopGridEntry &e = m_grid->m_model.entries()[index];
    if (e.isHeading())
        return;
    const auto &opt = m_grid->m_options;
    // Copied, since a handler of the signals below may replace the entries and leave e dangling.
    const QString id = e.key;
    const int w = viewport()->width();
    // Positions in left-to-right terms, so the column test reads the same in both directions.
    int x = int(event->position().x());
    if (layoutDirection() == Qt::RightToLeft)
        x = w - 1 - x;
    if (event->button() == Qt::RightButton) {
        // Selected before the menu is built, so the page can show which row the menu is about
        // while it is open.
        Q_EMIT m_grid->selectRequested(id);
        if (opt.contextMenu) {
            QMenu menu(this);
            opt.contextMenu(menu, id);
            if (!menu.isEmpty())
                menu.exec(event->globalPosition().toPoint());
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Drops an opening still pending from an earlier press, so its release cannot open that row
    // now.
    m_openOnRelease.clear();
    setFocus(Qt::MouseFocusReason);
    if (!opt.disclosureTooltip.isEmpty() && x >= w - desktopGridInset - opt.trailingWidth && x < w - desktopGridInset) {
        Q_EMIT m_grid->openRequested(id);
        return;
    }
    for (const DesktopGridSlot &s : m_grid->columnSlots())
        if (x >= s.x && x < s.x + s.width && m_grid->m_model.columns()[s.column].opensRow) {
            Q_EMIT m_grid->openRequested(id);
            return;
        }
    // Without selection there is no first press to tell from a second, so a single one opens the
    // row.
    if (!opt.selectable) {
        Q_EMIT m_grid->openRequested(id);
        return;
    }
    // A second press soon after the first selects again and opens the row when it is let go.
    if (m_lastClickedRow == id && m_lastClick.isValid() && m_lastClick.elapsed() <= gridDoubleClickMs) {
        // Ends the pair, so a third quick press starts a new one. Presses at 0, 200 and 350 ms
        // open the row once: the second is within 300 ms of the first, and the third counts as a
        // first press again.
        m_lastClick.invalidate();
        m_openOnRelease = id;
        Q_EMIT m_grid->selectRequested(id);
        return;
    }
    m_lastClickedRow = id;
    m_lastClick.start();
    Q_EMIT m_grid->selectRequested(id);
}

void DesktopGridBody::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_openOnRelease.isEmpty())
        return;
    // Taken and cleared before the signal goes out, so one pair of presses can open the row only
    // once.
    const QString id = std::exchange(m_openOnRelease, QString());
    const int index = entryAt(int(event->position().y()));
    // Let go over another row, the press opens nothing.
    if (index >= 0 && m_grid->m_model.entries()[index].key == id)
        Q_EMIT m_grid->openRequested(id);
}

void DesktopGridBody::mouseMoveEvent(QMouseEvent *event)
{
    const int index = entryAt(int(event->position().y()));
    // Stays empty over headings and below the last row, which takes the tint off the row the
    // pointer came from.
    std::optional<QString> hovered;
    if (index >= 0 && !m_grid->m_model.entries()[index].isHeading())
        hovered = m_grid->m_model.entries()[index].key;
    // Moves within one row change nothing, so the viewport is not repainted for each of them.
    if (hovered != m_hovered) {
        m_hovered = hovered;
        if (hovered) {
            const QString tip = m_grid->m_options.disclosureTooltip;
            viewport()->setToolTip(tip);
        }
        viewport()->update();
    }
}

void DesktopGridBody::leaveEvent(QEvent *event)
{
    m_hovered.reset();
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

// Reports the selected row as the cursor's rectangle, in this widget's coordinates.
// QScrollArea::ensureWidgetVisible reads it, so a page around the grid scrolls to that row and not
// to the grid as a whole.
QVariant DesktopGridBody::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query != Qt::ImCursorRectangle)
        return QAbstractScrollArea::inputMethodQuery(query);
    const int rowHeight = m_grid->m_options.rowHeight;
    const int index = m_grid->m_selected ? m_grid->m_model.entryIndexOfRow(*m_grid->m_selected) : -1;
    // Without a selected row the first one stands in. With rows of 40, a header of 36 and no
    // scrolling, the rectangle then starts at -36 and is 76 high.
    const int top = viewport()->y() + std::max(index, 0) * rowHeight - verticalScrollBar()->value();
    // With no row chosen, the column titles above the first row come with it.
    const int above = index < 0 && m_grid->m_header ? m_grid->m_header->height() : 0;
    return QRect(0, top - above, width(), rowHeight + above);
}

void DesktopGridBody::keyPressEvent(QKeyEvent *event)
{
    if (!isDesktopTableKey(*event)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Positions in this list leave the headings out, so the keys step from the last row of a group
    // to the first of the next. With no selection, or a selected row no longer listed, the
    // position is -1.
    const QStringList ids = m_grid->m_model.rowIds();
    const int selected = m_grid->m_selected ? int(ids.indexOf(*m_grid->m_selected)) : -1;
    const bool handled = handleDesktopTableKey(*event, selected,
        [this, &ids](int i) {
            // The timer runs after this method has returned, so it holds its own copy of the id.
            // With the grid as its context, the call is dropped if the grid is destroyed first.
            const QString id = ids[i];
            Q_EMIT m_grid->selectRequested(id);
            // Revealed once the page has shown the new selection.
            QTimer::singleShot(0, m_grid, [grid = m_grid, id] { grid->revealRowWithHeading(id); });
        },
        [this] {
            if (m_grid->m_selected)
                Q_EMIT m_grid->openRequested(*m_grid->m_selected);
        },
        int(ids.size()));
    // A table key that found nothing to do goes to the base class, as other keys do above.
    if (!handled)
        QAbstractScrollArea::keyPressEvent(event);
}

} // namespace quintrel
