/*
 * Shows the laps of a session review as a sortable grid, or a line of text when there are none. A
 * change in the model, the widget's size or the text scale runs refit, which measures the texts
 * and chooses the columns, and then rebuild, which fills the grid from that choice; a new sort
 * order needs rebuild alone. Rows are identified by lap key throughout, so grid signals are turned
 * back into laps by looking the key up in the model's current rows. Selection lives in the model
 * and is read back at each fill of the grid.
 */
#include "apps/desktop/features/sessions/presentation/session_lap_table.h"

#include "apps/desktop/features/sessions/presentation/session_review_inspector.h"

#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStackedLayout>

namespace quintrel {
namespace {

constexpr int kLapTableRowHeight = 30;
constexpr int kLapTableHeaderHeight = 28;
// These widths repeat the ones SessionLapColumns::fit adds up. Change them in both places, or the
// columns drawn no longer take the room that was reckoned for them.
constexpr int kGapColumnWidth = 84;
constexpr int kSectorColumnWidth = 76;
constexpr int kFootageColumnWidth = 28;
constexpr int kLapTimeFloor = 96;
constexpr int kMarksReserve = 24;

DesktopGridColumn lapTableColumn(QString name, QString title, std::optional<int> width, bool alignEnd, bool sortable = true)
{
    DesktopGridColumn column;
    column.name = std::move(name);
    column.title = std::move(title);
    column.width = width;
    // A column without a width takes the room the fixed ones leave; in this table that is the
    // marks column.
    column.flex = width ? 0 : 1;
    column.alignEnd = alignEnd;
    column.sortable = sortable;
    return column;
}

// "Top · mph" once the samples say the unit; each part keeps its own direction.
QString topSpeedTitle(const AppLocalizations &l10n, const SessionPlaybackDataPtr &data)
{
    // The unit comes with the samples, so until they are there the heading is the bare word. The
    // column is measured with this same text in refit.
    if (!data)
        return l10n.desktopSessionLapTableTopSpeed();
    return joinedIsolated({l10n.desktopSessionLapTableTopSpeed(), SpeedUnitFormatting::displaySuffix(data->speedUnit())},
        QStringLiteral(" · "));
}

// These names tie the sort order to the grid: rebuild gives them to the sortable columns, the grid
// reports a heading click by name, and lapColumnNamed leads back to the enum. A name changed here
// must change in rebuild too.
QString lapColumnName(SessionLapColumn column)
{
    switch (column) {
    case SessionLapColumn::lap: return QStringLiteral("lap");
    case SessionLapColumn::time: return QStringLiteral("time");
    case SessionLapColumn::gap: return QStringLiteral("gap");
    case SessionLapColumn::topSpeed: return QStringLiteral("top");
    }
    return {};
}

std::optional<SessionLapColumn> lapColumnNamed(const QString &name)
{
    for (SessionLapColumn column : {SessionLapColumn::lap, SessionLapColumn::time, SessionLapColumn::gap, SessionLapColumn::topSpeed}) {
        if (lapColumnName(column) == name)
            return column;
    }
    // Reached for columns that have no sort order, such as "marks" or "sector-0".
    return std::nullopt;
}

// In the language's decimals and rounded as the inspector writes the same sector.
QString sectorText(const SessionReviewLapRow &row, int index)
{
    // A lap without any sector times leaves the cell empty, while one with fewer times than the
    // table has sectors gets a dash: with two times and three columns, index 2 shows "—".
    if (!row.sectorTimesMicros)
        return {};
    if (index >= int(row.sectorTimesMicros->size()))
        return QStringLiteral("—");
    return sessionReviewSectorText((*row.sectorTimesMicros)[std::size_t(index)]);
}

} // namespace

QString sessionLapTrailLabel(const AppLocalizations &l10n, const SessionLapSummary &lap)
{
    switch (lap.type) {
    case SessionLapType::out: return l10n.outLap();
    case SessionLapType::inLap: return l10n.inLap();
    case SessionLapType::timed: break;
    }
    return l10n.liveLapNumber(lap.number);
}

// Builds one row. Cells and styles are matched to the columns by position, so both lists must grow
// together, in the order rebuild lists its columns and under the same show flags: lap, marks,
// time, gap, sectors, top speed, footage.
DesktopGridEntry sessionLapTableEntry(
    const SessionReviewLapRow &row, const SessionReviewModel &model, const SessionLapColumns &columns, const AppLocalizations &l10n)
{
    const SessionLapSummary &lap = row.lap;
    const bool timed = lap.type == SessionLapType::timed;
    // Out laps, in laps and outliers are muted, so that the normal timed laps stand out.
    const bool clean = timed && !row.isOutlier;
    const QRgb bestColour = model.ownsAllTimeBestLap() ? kTimingAllTimeBest : kTimingSessionBest;
    const QRgb muted = DesktopColors::onSurfaceVariant;
    DesktopGridCellStyle base;
    base.monospace = true;
    base.colour = clean ? DesktopColors::onSurface : muted;

    QStringList cells;
    std::vector<DesktopGridCellStyle> styles;
    DesktopGridCellStyle label;
    label.monospace = timed;
    label.colour = muted;
    // widestLapLabel measures these same texts in the same faces; a change to the label here
    // belongs there as well, or the column may be too narrow for it.
    cells << (timed ? QString::number(lap.number) : SessionLapSummaryLocalizations::localizedLabel(lap, l10n));
    styles.push_back(label);

    DesktopGridCellStyle marks;
    marks.colour = muted;
    const QString lapKey = sessionLapKey(lap);
    // There is room for one mark, and the outlier label wins: an outlier that also missed sectors
    // shows no warning icon.
    if (row.isOutlier) {
        cells << l10n.desktopSessionLapOutlierLabel();
        marks.tooltip = l10n.desktopSessionLapOutlierTooltip();
        marks.key = QStringLiteral("session-lap-outlier-") + lapKey;
    } else if (lap.hasMissedSectors()) {
        cells << QString();
        marks.icon = QStringLiteral("warning");
        marks.iconColour = DesktopColors::tertiary;
        marks.tooltip = l10n.analysisLapMissedSectorsTooltip();
        marks.key = QStringLiteral("session-lap-missed-sectors-") + lapKey;
    } else {
        cells << QString();
    }
    styles.push_back(marks);

    DesktopGridCellStyle time;
    time.monospace = true;
    // Being best comes before the clean test, so the best lap has its colour, weight and star
    // whatever its type.
    if (lap.isBest) {
        time.colour = bestColour;
        time.bold = true;
        time.icon = QStringLiteral("star");
    } else {
        time.colour = clean ? kTimingOtherLap : muted;
    }
    cells << formatLapDurationMs(lap.durationMs);
    styles.push_back(time);

    if (columns.showGap) {
        // Three cases: a known delta is written with its sign, the best lap without one gets a
        // dash, and another lap without one stays empty.
        if (row.deltaToBestMs)
            cells << formatSignedSeconds(std::chrono::milliseconds(*row.deltaToBestMs));
        else
            cells << (lap.isBest ? QStringLiteral("—") : QString());
        DesktopGridCellStyle gap = base;
        gap.colour = lap.isBest ? bestColour : muted;
        styles.push_back(gap);
    }
    // Out and in laps get no statuses, so their sector times keep the muted base colour.
    const std::optional<std::vector<SessionVideoSectorStatus>> statuses
        = timed ? model.sectorStatusesFor(lap) : std::nullopt;
    for (int i = 0; i < columns.sectorCount; ++i) {
        cells << sectorText(row, i);
        DesktopGridCellStyle sector = base;
        // Its own element, so that a screen reader reads the time under the sector's heading.
        sector.key = QStringLiteral("session-lap-sector-%1-").arg(i) + lapKey;
        // The order of the tests matters: the index is checked before the element is read, and the
        // element before its value. A time below 1 microsecond does not count and stays
        // uncoloured.
        const bool counted = row.sectorTimesMicros && i < int(row.sectorTimesMicros->size())
            && (*row.sectorTimesMicros)[std::size_t(i)] && *(*row.sectorTimesMicros)[std::size_t(i)] >= 1;
        // The statuses can be fewer than the sector columns, hence their own bound.
        if (counted && statuses && i < int(statuses->size())) {
            switch ((*statuses)[std::size_t(i)]) {
            case SessionVideoSectorStatus::offTarget: sector.colour = kTimingOtherLap; break;
            case SessionVideoSectorStatus::sessionBest: sector.colour = kTimingSessionBest; sector.bold = true; break;
            case SessionVideoSectorStatus::allTimeBest: sector.colour = kTimingAllTimeBest; sector.bold = true; break;
            // Not judged yet: the sector keeps the colour of the row.
            case SessionVideoSectorStatus::pending: break;
            }
        }
        styles.push_back(sector);
    }
    const SessionPlaybackDataPtr &data = model.analysedData();
    if (columns.showTopSpeed) {
        // A speed can be written only with the unit from the samples, so without them the cell
        // shows a dash even if the row has a value.
        cells << (data && row.topSpeedKph ? SpeedUnitFormatting::formatSpeed(data->speedUnit(), row.topSpeedKph) : QStringLiteral("—"));
        styles.push_back(base);
    }
    if (columns.showFootage) {
        cells << QString();
        DesktopGridCellStyle footage;
        const bool covered
            = row.footageCoverage == SessionLapFootageCoverage::full || row.footageCoverage == SessionLapFootageCoverage::partial;
        footage.icon = covered ? QStringLiteral("videocam") : QStringLiteral("videocam_off");
        footage.tooltip = covered ? l10n.desktopSessionLapFootageCovered() : l10n.desktopSessionLapFootageMissing();
        QColor colour = DesktopColors::of(covered ? DesktopColors::primary : DesktopColors::outlineVariant);
        // Partial footage shares the icon and tooltip of full footage; the fainter icon is what
        // tells them apart.
        if (row.footageCoverage == SessionLapFootageCoverage::partial)
            colour.setAlphaF(0.55);
        footage.iconColour = colour.rgba();
        styles.push_back(footage);
    }
    // The lap key becomes the row's id, the one that lapOf and the selection work with.
    DesktopGridEntry entry = DesktopGridEntry::row(lapKey, std::move(cells));
    entry.styles = std::move(styles);
    entry.accessibleLabel = joinedIsolated({sessionLapTrailLabel(l10n, lap), formatLapDurationMs(lap.durationMs)}, QStringLiteral(", "));
    return entry;
}

// The model must not be null. m_model refers to the object that m_keep owns, so m_keep has to be
// initialised first. An empty onOpenLap is allowed and leaves out the context menu and the
// tooltip.
SessionLapTable::SessionLapTable(
    std::shared_ptr<SessionReviewModel> model, LocalizationService &localization, OpenLap onOpenLap, bool scrollable,
    QWidget *parent)
    : QWidget(parent)
    , m_keep(std::move(model))
    , m_model(*m_keep)
    , m_localization(localization)
    , m_onOpenLap(std::move(onOpenLap))
    , m_scrollable(scrollable)
{
    setObjectName(QStringLiteral("session-lap-table"));
    m_stack = new QStackedLayout(this);
    DesktopDataGrid::Options options;
    options.tableId = QStringLiteral("session-lap");
    options.headerKeyPrefix = QStringLiteral("session-lap-sort");
    options.rowKeyPrefix = QStringLiteral("lap-");
    options.rowHeight = kLapTableRowHeight;
    options.headerHeight = kLapTableHeaderHeight;
    options.cellPadding = 0;
    if (m_onOpenLap) {
        options.contextMenu = [this](QMenu &menu, const QString &lapKey) {
            // The key may belong to a lap the model no longer has; the menu then gets no entry.
            const auto lap = lapOf(lapKey);
            if (!lap)
                return;
            QAction *analyse = menu.addAction(m_localization.l10n().desktopSessionAnalyzeLapNumber(lap->number));
            analyse->setObjectName(QStringLiteral("session-lap-analyse-") + lapKey);
            // The lap is captured by value, as the model's rows can be replaced while the menu is
            // open.
            connect(analyse, &QAction::triggered, this, [this, lap = *lap] { m_onOpenLap(lap); });
        };
    }
    m_grid = new DesktopDataGrid(options);
    m_grid->body()->setObjectName(QStringLiteral("desktop-session-lap-rows"));
    // Without scrolling, rebuild makes the widget as tall as its rows, so a scroll bar would have
    // nothing to do.
    if (!m_scrollable)
        m_grid->body()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("session-lap-table-empty"));
    m_empty->setProperty("tone", QStringLiteral("muted"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_grid);
    m_stack->addWidget(m_empty);
    if (m_onOpenLap)
        setToolTip(m_localization.l10n().desktopSessionLapTableHint());

    // The grid only reports the click; the order is kept in m_sort and applied in rebuild. Sorting
    // changes no width, so no refit is needed.
    connect(m_grid, &DesktopDataGrid::sortRequested, this, [this](const QString &name) {
        if (const auto column = lapColumnNamed(name)) {
            m_sort = toggledSessionLapSort(m_sort, *column);
            rebuild();
        }
    });
    connect(m_grid, &DesktopDataGrid::selectRequested, this, [this](const QString &key) {
        if (const auto lap = lapOf(key))
            m_model.selectLap(*lap);
    });
    connect(m_grid, &DesktopDataGrid::openRequested, this, [this](const QString &key) {
        if (const auto lap = lapOf(key); lap && m_onOpenLap)
            m_onOpenLap(*lap);
    });
    m_listening = m_model.addListener([this] { refit(); });
    // The first fill; the listener above answers later changes only.
    refit();
}

// The listener holds a plain pointer to this table, and the model is shared and may live longer,
// so it must be cancelled here.
SessionLapTable::~SessionLapTable() { m_listening.cancel(); }

// Returns a copy, so the result stays valid when the model renews its rows. A key that matches no
// row gives nothing, and callers must expect that.
std::optional<SessionLapSummary> SessionLapTable::lapOf(const QString &lapKey) const
{
    for (const SessionReviewLapRow &row : m_model.rows()) {
        if (sessionLapKey(row.lap) == lapKey)
            return row.lap;
    }
    return std::nullopt;
}

// Without a value, refit falls back to the desktop's own text scale.
void SessionLapTable::setTextScale(std::optional<double> scale)
{
    m_textScale = scale;
    m_grid->setTextScale(scale);
    refit();
}

void SessionLapTable::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refit();
}

// The widest lap label of the rows, as a cell draws it: lap numbers in the monospaced face, the
// words of an out or in lap in the body face.
double SessionLapTable::widestLapLabel() const
{
    const QFont body = DesktopTheme::font(DesktopTextRole::bodyMedium);
    const QFontMetricsF words(body);
    // pixelSize() is -1 for a font set in points; 13 stands in then.
    const QFontMetricsF numbers(DesktopTheme::monospaceFont(body.pixelSize() > 0 ? body.pixelSize() : 13));
    const AppLocalizations &l10n = m_localization.l10n();
    double widest = 0;
    for (const SessionReviewLapRow &row : m_model.rows()) {
        const SessionLapSummary &lap = row.lap;
        widest = std::max(widest, lap.type == SessionLapType::timed
                ? numbers.horizontalAdvance(QString::number(lap.number))
                : words.horizontalAdvance(SessionLapSummaryLocalizations::localizedLabel(lap, l10n)));
    }
    return widest;
}

// Chooses the columns for the current width, texts and scale, and stores them in m_columns. It
// must run before rebuild whenever one of these changes, since rebuild takes the choice as it
// stands.
void SessionLapTable::refit()
{
    const double scale = m_textScale.value_or(desktopTextScale(this));
    // At a scale of 1.5 this passes 24 and gets a width of 192.
    const double lapTimeWidth = SessionLapColumns::lapTimeWidthFor(16 * scale);
    // A session without sector timing has no sector columns.
    const int sectorCount = m_model.sectorTiming() ? int(m_model.sectorTiming()->sectorCount()) : 0;
    const AppLocalizations &l10n = m_localization.l10n();
    // Measured as the header cell draws it: upper case in the small label face.
    const QString heading = topSpeedTitle(l10n, m_model.analysedData()).toUpper();
    const QFontMetricsF headingMetrics(DesktopTheme::font(DesktopTextRole::labelSmall));
    const double headingAdvance = headingMetrics.horizontalAdvance(heading);
    m_columns = SessionLapColumns::fit(m_model.hasFootage(), sectorCount, m_model.report().has_value(), lapTimeWidth,
        SessionLapColumns::availableWidth(width(), m_scrollable), SessionLapColumns::topSpeedWidthFor(headingAdvance),
        SessionLapColumns::lapLabelWidthFor(widestLapLabel(), headingMetrics.horizontalAdvance(l10n.lapLabel().toUpper())));
    rebuild();
}

void SessionLapTable::rebuild()
{
    const AppLocalizations &l10n = m_localization.l10n();
    if (m_model.rows().empty()) {
        // The grid keeps its earlier entries here; it is merely not the widget on show.
        m_empty->setText(l10n.desktopSessionNoLaps());
        m_stack->setCurrentWidget(m_empty);
        if (!m_scrollable)
            setFixedHeight(m_empty->sizeHint().height());
        return;
    }
    m_stack->setCurrentWidget(m_grid);
    // Twelve laps give 28 + 12 * 30 = 388. The height follows from the number of rows and not from
    // the width, so the resize it causes leads back to the same value and ends there.
    if (!m_scrollable)
        setFixedHeight(kLapTableHeaderHeight + int(m_model.rows().size()) * kLapTableRowHeight);
    const double available = SessionLapColumns::availableWidth(width(), m_scrollable);
    const int lapTimeWidth
        = int(std::min(m_columns.lapTimeWidth, std::max(available - m_columns.lapLabelWidth - kMarksReserve, double(kLapTimeFloor))));
    const SessionPlaybackDataPtr &data = m_model.analysedData();
    // Marks and footage have no title and cannot be sorted; their cells carry icons or a short
    // label.
    std::vector<DesktopGridColumn> columns{lapTableColumn(QStringLiteral("lap"), l10n.lapLabel(), int(m_columns.lapLabelWidth), false),
        lapTableColumn(QStringLiteral("marks"), QString(), std::nullopt, false, false),
        lapTableColumn(QStringLiteral("time"), l10n.analysisLapTableTime(), lapTimeWidth, true)};
    if (m_columns.showGap)
        columns.push_back(lapTableColumn(QStringLiteral("gap"), l10n.desktopLapAnalysisGap(), kGapColumnWidth, true));
    for (int i = 0; i < m_columns.sectorCount; ++i) {
        // Names and keys count sectors from 0, titles from 1: "sector-0" is headed as sector 1.
        columns.push_back(
            lapTableColumn(QStringLiteral("sector-%1").arg(i), l10n.desktopSessionSectorShort(i + 1), kSectorColumnWidth, true, false));
        columns.back().headerKey = QStringLiteral("session-lap-sector-%1").arg(i); // not sortable
    }
    if (m_columns.showTopSpeed)
        columns.push_back(lapTableColumn(QStringLiteral("top"), topSpeedTitle(l10n, data), int(m_columns.topSpeedWidth), true));
    if (m_columns.showFootage)
        columns.push_back(lapTableColumn(QStringLiteral("footage"), QString(), kFootageColumnWidth, false, false));

    std::vector<DesktopGridEntry> entries;
    // Sorts a copy, so the model's own order is untouched.
    const std::vector<SessionReviewLapRow> rows = sortedSessionLapRows(m_model.rows(), m_sort);
    entries.reserve(rows.size());
    for (const SessionReviewLapRow &row : rows)
        entries.push_back(sessionLapTableEntry(row, m_model, m_columns, l10n));
    // Columns go in before the entries, whose cells were built for them, and are left alone when
    // nothing about them changed.
    if (m_grid->model().columns() != columns)
        m_grid->model().setColumns(std::move(columns));
    m_grid->model().setEntries(std::move(entries));
    // The rows are already in order; this tells the grid which heading the sort belongs to.
    m_grid->setSort(lapColumnName(m_sort.column), m_sort.ascending);
    // Set by key rather than by position, so the selection stays with its lap when sorting moves
    // the row.
    m_grid->setSelectedRowId(m_model.selectedLapKey());
    m_grid->retranslate(l10n);
}

} // namespace quintrel
