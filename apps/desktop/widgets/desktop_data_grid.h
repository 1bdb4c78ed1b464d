#pragma once

// The one table control of the desktop pages: a fixed header of sortable titles over a list of
// equally tall rows, optionally broken into groups by heading rows. The page owns sort,
// selection and entries (already sorted and grouped) and rebuilds them after each change.

#include <QtCore/QAbstractTableModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtGui/QPixmap>
#include <QtCore/QStringList>
#include <QtGui/QRgb>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace quintrel {

class AppLocalizations;

struct DesktopGridColumn {
    QString name; // used in object names
    QString title;
    int flex = 1;
    std::optional<int> width; // fixed width when given
    std::optional<int> compactFlex;
    bool hideWhenCompact = false;
    bool alignEnd = false; // numbers
    bool opensRow = false; // a click on the cell opens the row at once
    bool sortable = true;
    QString headerKey; // the header cell's own key, in place of the grid's naming
    int minimumWidth = 0; // a flex column's least share (its title's width), while all fit
    // Where not every column's cells fit whole, this one's are cut first (a name beside dates
    // and figures).
    bool givesWay = false;

    bool operator==(const DesktopGridColumn &) const = default;
};

// How a cell reads beyond its text. An icon stands after a cell's text, or alone where the
// cell has none; the tooltip shows over the cell.
struct DesktopGridCellStyle {
    std::optional<QRgb> colour;
    bool bold = false;
    bool monospace = false;
    QString icon;
    std::optional<QRgb> iconColour;
    QString secondIcon; // after the first, in the same colour
    QString tooltip;
    // A keyed element over the cell (the tooltip and the text as its name), for marks that
    // tests and assistive tools must find by key.
    QString key;
    // Keyed elements over the first and the second mark, each named by its own label, for marks
    // that must be found apart; none without a key.
    QString iconKey, iconLabel, secondIconKey, secondIconLabel;

    bool operator==(const DesktopGridCellStyle &) const = default;
};

struct DesktopGridEntry {
    enum class Kind { row, heading };
    Kind kind = Kind::row;
    QString key; // row id, or heading key
    QString label; // heading label
    QStringList cells; // one text per column of the model
    std::vector<DesktopGridCellStyle> styles; // by column; cells past its end keep the plain look
    QString accessibleLabel; // what a screen reader says for the row; the key when empty

    static DesktopGridEntry row(QString id, QStringList cells) { return {Kind::row, std::move(id), {}, std::move(cells)}; }
    static DesktopGridEntry heading(QString key, QString label) { return {Kind::heading, std::move(key), std::move(label), {}}; }
    bool isHeading() const { return kind == Kind::heading; }
    bool operator==(const DesktopGridEntry &) const = default;
};

// One column slot of the laid out grid: which column, where and how wide.
struct DesktopGridSlot {
    int column = 0;
    int x = 0;
    int width = 0;
    bool operator==(const DesktopGridSlot &) const = default;
};

inline constexpr int desktopGridInset = 12;

bool isDesktopGridCompact(double availableWidth, double textScale, double compactWidth);
// Slots of the visible columns across the available width, less the insets and trailing width.
// Flex columns share what the fixed ones leave; one whose share falls below its minimum width
// takes its minimum and the others share the rest, unless the minimums do not fit together.
std::vector<DesktopGridSlot> layoutDesktopGridColumns(
    const std::vector<DesktopGridColumn> &columns, int availableWidth, bool compact, int trailingWidth);
// Whether the shown flex columns' minimum widths fit together in the available width.
bool desktopGridMinimumsFit(const std::vector<DesktopGridColumn> &columns, int availableWidth, bool compact, int trailingWidth);

class DesktopGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setColumns(std::vector<DesktopGridColumn> columns);
    void setEntries(std::vector<DesktopGridEntry> entries);
    const std::vector<DesktopGridColumn> &columns() const { return m_columns; }
    const std::vector<DesktopGridEntry> &entries() const { return m_entries; }
    // Position among the entries, -1 when absent.
    int entryIndexOfRow(const QString &rowId) const;
    // Row ids in display order, headings left out.
    QStringList rowIds() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<DesktopGridColumn> m_columns;
    std::vector<DesktopGridEntry> m_entries;
};

// A header title: upper case small label, an arrow when the table is sorted by it.
class DesktopGridHeaderCell : public QWidget {
    Q_OBJECT
public:
    explicit DesktopGridHeaderCell(const QString &label, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setActive(bool active, bool ascending);
    void setSortable(bool sortable);
    void setAlignEnd(bool alignEnd);
    void setPadding(int padding);
    void retranslate(const AppLocalizations &l10n);
    const QString &label() const { return m_label; }
    bool isActive() const { return m_active; }
    QSize sizeHint() const override; // with room for the sort arrow
    // The least width that shows the title whole, and the sort arrow where it shows.
    int wholeWidth() const;

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void updateTexts();

    QString m_label;
    QString m_sortByFormat = QStringLiteral("Sort by %1");
    QString m_ascendingText = QStringLiteral("Ascending");
    QString m_descendingText = QStringLiteral("Descending");
    bool m_active = false;
    bool m_ascending = true;
    bool m_sortable = true;
    bool m_alignEnd = false;
    int m_padding = 8;
};

class DesktopGridBody;

class DesktopDataGrid : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString tableId;
        bool selectable = true; // without selection a click opens the row
        QString disclosureTooltip; // an open button ends each row when given
        // With a label the open button is a text button of its own, keyed tableId + "-disclosure-"
        // + row id, rather than a drawn chevron.
        QString disclosureLabel;
        // Header cells are keyed prefix + "-" + column; without one tableId + "-header-" + column.
        QString headerKeyPrefix;
        // Each entry in view gets a keyed element carrying its spoken label (and a row its selected
        // state), tableId + "-row-" + row id or tableId + "-group-" + heading key, and each of its
        // cells one, tableId + "-cell-" + row id + "-" + column (tableId + "-" + column + "-open-" +
        // row id for an opening column); a prefix given here keys rows prefix + row id instead.
        // Clicks pass through them to the body.
        QString rowKeyPrefix;
        int trailingWidth = 0;
        int rowHeight = 36;
        int headerHeight = 32;
        int cellPadding = 8;
        double compactWidth = 0;
        std::optional<QString> blankColumn; // grouping column: its row cells stay empty
        std::function<void(QMenu &, const QString &rowId)> contextMenu;
    };

    explicit DesktopDataGrid(Options options, QWidget *parent = nullptr);

    DesktopGridModel &model() { return m_model; }
    const Options &options() const { return m_options; }
    void setSort(const QString &column, bool ascending);
    void setSelectedRowId(const std::optional<QString> &rowId);
    const std::optional<QString> &selectedRowIdForTesting() const { return m_selected; }
    // Tests and benchmarks fix the text scale; otherwise the screen's is used.
    void setTextScale(std::optional<double> scale);
    void retranslate(const AppLocalizations &l10n);

    bool isCompact() const;
    std::vector<DesktopGridSlot> columnSlots() const;
    QAbstractScrollArea *body() const;
    void revealRow(const QString &rowId);
    // The row, and the heading just above it when it opens a group.
    void revealRowWithHeading(const QString &rowId);
    QRect entryRectForTesting(int entryIndex) const; // in body viewport coordinates
    const std::optional<QString> &hoveredRowId() const;

Q_SIGNALS:
    void sortRequested(const QString &column);
    void selectRequested(const QString &rowId);
    void openRequested(const QString &rowId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The element key of a row in view.
    QString rowElementName(const QString &rowId) const;
    friend class DesktopGridBody;
    void rebuildHeader();
    void layoutHeader();
    void layoutDisclosures();
    void layoutRowElements();
    // The widest cell of each column with its padding and marks, as the body draws it.
    void measureCells();

    Options m_options;
    DesktopGridModel m_model;
    QWidget *m_dense = nullptr;
    QWidget *m_header = nullptr;
    std::vector<DesktopGridHeaderCell *> m_headerCells;
    std::vector<DesktopGridColumn> m_headerColumns; // as the header cells were made for
    std::vector<int> m_cellWidths; // by column, measured once per change of the entries
    DesktopGridBody *m_body = nullptr;
    QString m_sortColumn;
    bool m_sortAscending = true;
    std::optional<QString> m_selected;
    std::optional<double> m_textScale;
    bool m_lastCompact = false;
    std::vector<QWidget *> m_disclosures; // open buttons of the visible rows, reused
    std::vector<QWidget *> m_rowElements; // keyed elements of the visible rows, reused
    std::vector<QWidget *> m_cellElements; // keyed elements of the visible cells, reused
    std::vector<QWidget *> m_markElements; // keyed elements of the visible cells' marks, reused
};

class DesktopGridBody : public QAbstractScrollArea {
    Q_OBJECT
public:
    DesktopGridBody(DesktopDataGrid *grid, QWidget *parent);

    void updateRange();
    const std::optional<QString> &hoveredRowId() const { return m_hovered; }
    // Where the keyboard is in the grid: the chosen row, or the header and first row. A page
    // scrolling the grid into view on a Tab shows this part of it.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int entryAt(int y) const;
    // Cell icons are drawn once per name and colour.
    QPixmap cellIcon(const QString &name, const QColor &colour);

    DesktopDataGrid *m_grid;
    std::optional<QString> m_hovered;
    QString m_lastClickedRow;
    QElapsedTimer m_lastClick;
    QString m_openOnRelease; // the row a second press opens when it is let go
    QPixmap m_chevron;
    QHash<QString, QPixmap> m_icons;
};

} // namespace quintrel
