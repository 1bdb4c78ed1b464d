// The lap analysis page's chart stack: the channel rows with their traces and legends, the
// row order, zoom and the cursor, and seeking the lap clock from a place on the charts.

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"
#include "apps/desktop/features/lap_charts/lap_chart_stack.h"
#include "apps/desktop/features/lap_charts/lap_sector_strip.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_map_panel.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtWidgets/QLabel>

#include <algorithm>
#include <chrono>

namespace quintrel {

namespace {

using std::chrono::milliseconds;

} // namespace

// The clock counts in microseconds and the laps in milliseconds, hence the division: 83,456,789
// becomes 83,456. The result lies on the session's time scale, so callers subtract the subject
// lap's start to get time within the lap.
std::optional<qint64> DesktopLapAnalysisPage::cursorMs() const { return m_clock->telemetryElapsed().count() / 1000; }

// Places an instant of the session on the charts' axis, 0 to 1 over the whole subject lap and not
// over the zoom window. Distance decides where the axis can answer; otherwise the share of the
// lap's time does. With a start at 60,000, a duration of 90,000 and a cursor at 82,500, the time
// share is 22,500 / 90,000 = 0.25.
std::optional<double> DesktopLapAnalysisPage::cursorFraction(std::optional<qint64> cursor) const
{
    if (!cursor)
        return std::nullopt;
    const auto subject = subjectLap();
    const qint64 elapsed = *cursor - subject.lap().startedAtMs;
    std::optional<double> fraction;
    if (const auto axis = m_viewModel->distanceAxis())
        fraction = axis->analyzedFraction(milliseconds(elapsed));
    if (!fraction) {
        // A lap without duration has no time share; leaving here also keeps the division below
        // from dividing by zero.
        if (subject.lap().durationMs < 1)
            return std::nullopt;
        fraction = double(elapsed) / double(subject.lap().durationMs);
    }
    // The clock can stand before or after the subject lap; the cursor then rests on the nearer
    // edge.
    return std::clamp(*fraction, 0.0, 1.0);
}

// The inverse of cursorFraction, except that it takes a fraction of the visible window. In a
// window from 0.2 to 0.6, the middle (0.5) becomes axis fraction 0.4; on a 5,000 m axis that is
// 2,000 m, and the subject's profile tells when the lap got there.
void DesktopLapAnalysisPage::seekToChartFraction(double windowFraction)
{
    const double x = std::clamp(windowFraction, 0.0, 1.0);
    const double f = m_chartWindow.start + x * m_chartWindow.span();
    const auto profile = m_viewModel->distanceProfileFor(subjectLap());
    const auto axis = m_viewModel->distanceAxis();
    if (profile && axis && axis->analyzedLengthMetres > 0) {
        if (const auto elapsed = profile->elapsedAtDistance(std::clamp(f, 0.0, 1.0) * axis->analyzedLengthMetres)) {
            m_clock->seekTo(*elapsed);
            return;
        }
    }
    // Reached without a profile, without a usable axis length, or when the profile has no time for
    // that distance. The fraction then counts as a share of time, matching the fallback in
    // cursorFraction.
    m_clock->seekFraction(f);
}

// Stored keys that are present come first, then the others in their incoming order: a stored order
// of b, x, a with keys a, b, c gives b, a, c. A stored key that isn't present is passed over, and
// none is ever added to the rows.
QStringList DesktopLapAnalysisPage::inMemberOrder(const QStringList &keys) const
{
    if (m_state.chartOrder.isEmpty())
        return keys;
    QStringList out;
    for (const auto &key : m_state.chartOrder)
        if (keys.contains(key) && !out.contains(key))
            out.append(key);
    for (const auto &key : keys)
        if (!out.contains(key))
            out.append(key);
    return out;
}

QStringList DesktopLapAnalysisPage::chartRowKeysForTesting() const { return m_shownRowKeys; }

// Both indices refer to the rows as shown, comparison rows included. The target counts after the
// removal: moving 0 to 2 in a, b, c, d gives b, c, a, d.
void DesktopLapAnalysisPage::reorderCharts(int from, int to)
{
    QStringList keys = m_shownRowKeys;
    if (from < 0 || from >= keys.size() || to < 0 || to >= keys.size())
        return;
    const QString moved = keys.takeAt(from);
    keys.insert(to, moved);
    // Must be set before the rebuild, because buildChartStack reads the order through
    // inMemberOrder. Only shown rows are in it, so a row hidden now joins at the end when it is
    // shown again.
    m_state.chartOrder = keys;
    runLapPageTask(m_inputs.layoutStore->writeLapChartOrder(keys));
    rebuildBench();
}

void DesktopLapAnalysisPage::zoomCharts(double factor, double axisFocus)
{
    m_chartWindow = m_chartWindow.zoomed(factor, axisFocus);
    // The stack and the sector strip receive the window when they are built, so a new window needs
    // new widgets; updateCursor alone would reach just the painters and legends.
    rebuildBench();
}

void DesktopLapAnalysisPage::resetZoom()
{
    m_chartWindow = {};
    rebuildBench();
}

// Keeps a zoomed window on the running cursor. It works by distance alone: without an axis or a
// fraction the window stays put, even though cursorFraction would still place the cursor by time.
void DesktopLapAnalysisPage::followCursorWithWindow()
{
    if (m_chartWindow.isFull())
        return;
    const auto axis = m_viewModel->distanceAxis();
    if (!axis)
        return;
    const qint64 elapsed = m_clock->telemetryElapsed().count() / 1000 - subjectLap().lap().startedAtMs;
    const auto fraction = axis->analyzedFraction(milliseconds(elapsed));
    // While the window holds the cursor nothing is rebuilt, so the charts stand still and the
    // cursor moves across them until it leaves.
    if (!fraction || m_chartWindow.holds(*fraction))
        return;
    const auto centred = m_chartWindow.centredOn(*fraction);
    // When centring gives the window already shown, stopping here avoids a full bench rebuild on
    // each call.
    if (centred == m_chartWindow)
        return;
    m_chartWindow = centred;
    rebuildBench();
}

// The cheap path while the clock runs: widgets stay and only what depends on the cursor is
// replaced. Instant and fraction are worked out once, so charts, legends, comparison rows and
// strip agree on the same moment.
void DesktopLapAnalysisPage::updateCursor()
{
    const auto cursor = cursorMs();
    const auto fraction = cursorFraction(cursor);
    const QColor grid = DesktopColors::tint(DesktopColors::outlineVariant, 0.5);
    const QColor cursorColor = DesktopColors::tint(DesktopColors::onSurface, 0.65);
    for (auto &row : m_channelRows) {
        // The new painter takes over the row's layer cache, so what is cached there outlives the
        // painter it replaces.
        row.view->setPainter(std::make_shared<LapLineTracePainter>(row.traces, fraction, grid, cursorColor, m_chartWindow, row.layer));
        if (row.legend)
            row.legend->setInputs(legendFor(row, cursor));
    }
    for (const auto &update : m_cursorRows)
        update(fraction, cursor);
    if (m_strip)
        m_strip->setCursorFraction(fraction);
}

// One trace for each lap that recorded the channel; a lap without it is skipped, so there can be
// fewer traces than laps.
std::vector<LapChartTrace> DesktopLapAnalysisPage::tracesFor(const QString &channelId,
                                                             const std::vector<std::pair<QColor, ComparisonLap>> &laps) const
{
    std::vector<LapChartTrace> out;
    const auto subject = subjectLap();
    const auto axis = m_viewModel->distanceAxis();
    const double length = axis ? axis->analyzedLengthMetres : 0;
    for (const auto &[color, lap] : laps) {
        const auto series = m_viewModel->seriesForLap(lap);
        const auto found = std::find_if(series->begin(), series->end(), [&](const auto &s) { return s.id == channelId; });
        if (found == series->end())
            continue;
        // Every lap is laid on the subject's time scale but keeps its own duration: with the
        // subject starting at 60,000, a compared lap of 92,000 ms runs to 152,000. The subject's
        // line is thicker.
        LapChartTrace trace{*found, color, subject.lap().startedAtMs, subject.lap().startedAtMs + lap.lap().durationMs, nullptr,
                            lap.key() == subject.key() ? 1.6 : 1.0};
        if (const auto profile = m_viewModel->distanceProfileFor(lap); profile && length > 0) {
            // The projected profile is preferred, the lap's own serves otherwise. Dividing by the
            // subject axis's length, not the lap's own, puts equal distances at the same x for all
            // laps.
            LapProfilePtr placed = m_viewModel->projectedProfileFor(lap);
            if (!placed)
                placed = profile;
            const qint64 start = subject.lap().startedAtMs;
            // Captures by value, since the painters call it long after this method has returned.
            trace.fractionAt = std::make_shared<const LapFractionMapper>([placed, start, length](qint64 t) -> std::optional<double> {
                const auto d = placed->distanceAtElapsed(milliseconds(t - start));
                if (!d)
                    return std::nullopt;
                return *d / length;
            });
        }
        out.push_back(std::move(trace));
    }
    return out;
}

// Values at the cursor, read for each lap at its own aligned instant. A single lap or a missing
// cursor gives an empty legend.
LapChartLegend::Inputs DesktopLapAnalysisPage::legendFor(const ChannelRow &row, std::optional<qint64> cursor) const
{
    LapChartLegend::Inputs legend;
    if (row.laps.size() < 2 || !cursor)
        return legend;
    for (const auto &[color, lap] : row.laps) {
        std::optional<double> value;
        if (const auto aligned = m_viewModel->alignedInstantFor(lap, *cursor)) {
            const auto series = m_viewModel->seriesForLap(lap);
            const auto found = std::find_if(series->begin(), series->end(), [&](const auto &s) { return s.id == row.descriptor.id; });
            if (found != series->end()) {
                if (const auto point = found->pointAt(*aligned)) {
                    // A sample counts only as long as its hold window: with 500 ms, a sample at
                    // 10,000 still shows at 10,500 but not at 10,600. Without a hold window it
                    // never expires.
                    const bool stale = found->holdWindow && *aligned - point->elapsedMs > found->holdWindow->count();
                    if (!stale)
                        value = point->value;
                }
            }
        }
        // A lap without a value still gets its entry, so the legend keeps one per drawn lap, in
        // the same order.
        legend.entries.push_back({color, inOwnDirection(row.descriptor.formatValue(value))});
    }
    return legend;
}

QWidget *DesktopLapAnalysisPage::buildChartStack(QWidget *parent, bool scrollRows)
{
    const auto laps = drawnLapsInDisplayOrder();
    std::vector<LapChartRow> rows;
    QStringList keys;
    const QColor grid = DesktopColors::tint(DesktopColors::outlineVariant, 0.5);
    const QColor cursorColor = DesktopColors::tint(DesktopColors::onSurface, 0.65);
    const auto fraction = cursorFraction(cursorMs());
    std::vector<ChannelRow> channelRows;
    // The comparison rows come first, each when shown and built.
    std::vector<LapChartRow> comparisonRows;
    // Computed once, as both the delta row and the time-by-segment row are built from it.
    const auto deltaEntries = deltaTraces();
    if (comparisonShown(QStringLiteral("delta")))
        if (auto row = deltaRow(deltaEntries))
            comparisonRows.push_back(std::move(*row));
    if (comparisonShown(QStringLiteral("timeGainedLost")))
        if (auto row = timeBySegmentRow(deltaEntries))
            comparisonRows.push_back(std::move(*row));
    if (comparisonShown(QStringLiteral("rotationByCorner")))
        if (auto row = rotationRow())
            comparisonRows.push_back(std::move(*row));
    for (auto &row : comparisonRows) {
        // The key has to be read before the row is moved away.
        keys.append(row.key);
        rows.push_back(std::move(row));
    }
    for (const auto &descriptor : channels()) {
        if (!m_state.visibleChannelIds.contains(descriptor.id))
            continue;
        ChannelRow state;
        state.traces = tracesFor(descriptor.id, laps);
        state.descriptor = descriptor;
        state.laps = laps;
        state.view = new LapChartView(std::make_shared<LapLineTracePainter>(state.traces, fraction, grid, cursorColor, m_chartWindow, state.layer));
        state.legend = new LapChartLegend();
        state.legend->setObjectName(QStringLiteral("lap-analysis-legend-") + descriptor.id);
        // The prefix keeps channel keys apart from comparison row keys, which share one stored
        // order.
        const QString key = LapAnalysisViewState::kChartKeyPrefix + descriptor.id;
        rows.push_back({descriptor.title(), kChartRowHeight, state.view, descriptor.formatValue(descriptor.series.maxValue),
                        descriptor.formatValue(descriptor.series.minValue), state.legend, nullptr, key});
        keys.append(key);
        channelRows.push_back(std::move(state));
    }
    // Member order: the stored order first, then the rest as they came.
    const QStringList ordered = inMemberOrder(keys);
    std::vector<LapChartRow> orderedRows;
    std::vector<ChannelRow> orderedStates;
    // Channel rows form the tail of rows and keys. With two comparison rows and three channels
    // this is 2, so key index 3 belongs to channelRows[1]. Keys must be unique, since indexOf
    // finds the first match.
    const qsizetype firstChannel = keys.size() - qsizetype(channelRows.size());
    for (const auto &key : ordered) {
        const auto index = keys.indexOf(key);
        orderedRows.push_back(rows[size_t(index)]);
        if (index >= firstChannel)
            orderedStates.push_back(channelRows[size_t(index - firstChannel)]);
    }
    m_channelRows = std::move(orderedStates);
    m_shownRowKeys = ordered;

    LapChartStack::Inputs inputs;
    inputs.rows = std::move(orderedRows);
    const auto &bands = m_viewModel->sectorBands();
    if (!bands.empty()) {
        LapSectorStrip::Actions actions;
        // The strip reports a fraction of the axis while seeking expects one of the window: in a
        // window from 0.2 to 0.6, axis 0.3 projects to 0.25. If there is no projection, the seek
        // goes to the window's start.
        actions.onSelect = [this](double axisFraction) { seekToChartFraction(m_chartWindow.project(axisFraction).value_or(0)); };
        actions.onOpen = [this](const LapSectorBand &band) {
            m_chartWindow = {band.start, band.end};
            rebuildBench();
        };
        actions.onHover = [this](std::optional<LapSectorBand> band) {
            if (band == m_hoveredSector)
                return;
            m_hoveredSector = band;
            // Only the map's layer: the strip under the pointer stays.
            if (m_mapCanvas && *m_mapCanvas)
                (*m_mapCanvas)->refresh();
        };
        m_strip = new LapSectorStrip(bands, QStringLiteral("S"), QStringLiteral("sector"), fraction, m_chartWindow, std::move(actions),
                                     m_inputs.timers);
        inputs.header = m_strip;
        inputs.headerHeight = LapSectorStrip::kHeight;
    }
    if (const auto axis = m_viewModel->distanceAxis())
        inputs.axisMetres = axis->analyzedLengthMetres;
    inputs.window = m_chartWindow;
    inputs.scrollRows = scrollRows;
    inputs.zoomResetTooltip = l10n().desktopLapAnalysisZoomReset();
    if (m_viewModel->sectorsAreEstimated()) {
        auto *badge = lapPagePlainLabel(QStringLiteral("auto_awesome"), nullptr, DesktopTheme::iconFont(12), lapPageMuted());
        badge->setObjectName(QStringLiteral("lap-analysis-sectors-estimated"));
        badge->setToolTip(l10n().desktopLapAnalysisSectorsEstimated());
        inputs.badge = badge;
    }
    LapChartStack::Actions actions;
    actions.scrub = [this](double x) { seekToChartFraction(x); };
    actions.zoom = [this](double factor, double focus) { zoomCharts(factor, focus); };
    actions.zoomReset = [this] { resetZoom(); };
    actions.reorder = [this](int from, int to) { reorderCharts(from, to); };
    auto *stack = new LapChartStack(std::move(inputs), std::move(actions), parent);
    m_chartStack = stack;
    return stack;
}

} // namespace quintrel
