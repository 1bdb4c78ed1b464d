// The comparison rows of the lap analysis page: the delta row, time gained and lost by
// corner or sector, and the rotation by corner, each against the base lap.

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/lap_charts/lap_corner_rotation_views.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_analysis_layout_rules.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_map_panel.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_text_scale.h"

#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/features/laps/domain/lap_comparison_axis.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtCore/QPointer>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quintrel {

namespace {

using std::chrono::milliseconds;

constexpr double kLapRowsNeutral = 0.05;

LapChartTextStyle lapRowsLabelStyle()
{
    // 10 px, as the values beside it; the theme's fonts carry their sizes in points.
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    // Ten pixels at 96 dpi is 10 * 72 / 96 = 7.5 points, the unit this setter takes.
    font.setPointSizeF(10 * 72.0 / 96.0);
    font.setWeight(QFont::DemiBold);
    return {font, DesktopColors::of(DesktopColors::onSurfaceVariant)};
}

LapChartTextStyle lapRowsValueStyle() { return {DesktopTheme::monospaceFont(10), DesktopColors::of(DesktopColors::onSurface)}; }

QColor lapRowsCursorColor() { return DesktopColors::tint(DesktopColors::onSurface, 0.65); }

// The legend is created without a parent, so the caller has to place it: deltaRow hands it over
// inside its LapChartRow, and the segment readout calls setParent on it.
LapChartLegend *lapRowsLegend(const QString &key)
{
    auto *legend = new LapChartLegend();
    legend->setObjectName(key);
    return legend;
}

// Wraps the text in a first strong isolate and its closing mark, so a name or date in one writing
// direction cannot reorder the separators and text around it. Wrap each part on its own before
// joining parts.
QString lapRowsIsolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

} // namespace

// Stores the wanted cut, which is a preference and not a promise: timeBySegmentRow resolves it
// against what the laps can show. An unchanged value returns early, so the bench is not rebuilt
// for nothing.
void DesktopLapAnalysisPage::setSegmentation(LapDeltaSegmentation segmentation)
{
    if (segmentation == m_segmentation)
        return;
    m_segmentation = segmentation;
    rebuildBench();
}

// Each colour starts from a theme colour and is replaced only when the view model has a drawn
// colour for that lap. The bars therefore match the lap's trace when it is drawn, and stay
// readable when it is not.
std::pair<QColor, QColor> DesktopLapAnalysisPage::rotationColors() const
{
    QColor subject = DesktopColors::of(DesktopColors::primary);
    if (const auto color = m_viewModel->drawnColorOf(subjectLap()))
        subject = colorOf(*color);
    QColor base = DesktopColors::of(DesktopColors::tertiary);
    if (const auto &lap = m_viewModel->baseLap())
        if (const auto color = m_viewModel->drawnColorOf(*lap))
            base = colorOf(*color);
    return {subject, base};
}

// Tells where a lap comes from, for use beside its name. A lap of this session gives nothing, the
// three optimal kinds give a fixed label, and own or friend sessions fall out of the switch to the
// dated label below.
std::optional<QString> DesktopLapAnalysisPage::sourceLabelFor(const ComparisonLap &lap) const
{
    switch (lap.origin()) {
    case ComparisonLapOrigin::thisSession:
        return std::nullopt;
    case ComparisonLapOrigin::optimalLap:
        return l10n().analysisOptimalLap();
    case ComparisonLapOrigin::optimalLapToday:
        return l10n().analysisOptimalLapToday();
    case ComparisonLapOrigin::videoOptimalToday:
        return l10n().videoOptimalUnitTitle();
    case ComparisonLapOrigin::ownSession:
    case ComparisonLapOrigin::friendSession:
        break;
    }
    QString date = formatLocaleWallClockSkeleton(lap.session().startedAt.toLocalTime(), QStringLiteral("yMMMd"), l10n().localeName());
    // An owner name made only of spaces counts as no name. Owner and date are isolated separately,
    // so a right-to-left name cannot pull the date or the dot across.
    if (lap.ownerDisplayName() && !lap.ownerDisplayName()->trimmed().isEmpty())
        date = lapRowsIsolated(*lap.ownerDisplayName()) + QStringLiteral(" · ") + lapRowsIsolated(date);
    return date;
}

// An optimal lap is named by its source label alone, without a lap label. Other laps get their
// localized label, followed by the source only when sourceLabelFor returns one, so laps of this
// session stay short.
QString DesktopLapAnalysisPage::barsLapName(const ComparisonLap &lap) const
{
    const auto source = sourceLabelFor(lap);
    if (isOptimalOrigin(lap.origin()) && source)
        return *source;
    QString name = SessionLapSummaryLocalizations::localizedLabel(lap.lap(), l10n());
    if (source)
        name = lapRowsIsolated(name) + QStringLiteral(" · ") + lapRowsIsolated(*source);
    return name;
}

// Builds one entry per drawn lap that has a delta series, in display order. Laps without a series
// are left out, so indexes into the result do not match indexes into the drawn laps.
std::vector<DesktopLapAnalysisPage::DeltaTraceEntry> DesktopLapAnalysisPage::deltaTraces() const
{
    std::vector<DeltaTraceEntry> out;
    const auto subject = subjectLap();
    const auto axis = m_viewModel->distanceAxis();
    const double length = axis ? axis->analyzedLengthMetres : 0;
    for (const auto &[color, lap] : drawnLapsInDisplayOrder()) {
        const auto series = m_viewModel->deltaSeriesForLap(lap);
        if (!series)
            continue;
        // Every trace is laid on the subject lap's clock, but runs for the lap's own duration.
        // With a subject starting at 600000 ms and a lap of 92000 ms, the trace spans 600000 to
        // 692000.
        LapChartTrace trace{*series, color, subject.lap().startedAtMs, subject.lap().startedAtMs + lap.lap().durationMs, nullptr, 1.0};
        if (const LapProfilePtr placed = m_viewModel->placedProfileFor(lap); placed && length > 0) {
            const qint64 start = subject.lap().startedAtMs;
            // Maps a time on the subject's clock to a share of the analyzed length: the elapsed
            // part is looked up in this lap's own profile and divided by the length. The captures
            // are values, because the mapper is used after this loop has ended. Without a placed
            // profile or a positive length it stays unset.
            trace.fractionAt = std::make_shared<const LapFractionMapper>([placed, start, length](qint64 t) -> std::optional<double> {
                const auto d = placed->distanceAtElapsed(milliseconds(t - start));
                if (!d)
                    return std::nullopt;
                return *d / length;
            });
        }
        out.push_back({lap, std::move(trace), series});
    }
    return out;
}

// Picks the entry drawn as the filled area: the subject lap if present, else the first entry that
// is not the base, else index 0. For entries base, A, B without the subject, the result is 1. Only
// an empty list gives no index, which deltaRow relies on when it dereferences the result.
std::optional<size_t> DesktopLapAnalysisPage::filledDelta(const std::vector<DeltaTraceEntry> &entries) const
{
    if (entries.empty())
        return std::nullopt;
    const QString subject = subjectLap().key();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].lap.key() == subject)
            return i;
    const auto &base = m_viewModel->baseLap();
    if (!base)
        return 0;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].lap.key() != base->key())
            return i;
    return 0;
}

// Reads each lap's delta at the cursor. The cursor is first converted to an instant aligned for
// that lap, since laps reach the same place at different times. A lap without a value still gets a
// line, so the legend keeps the same laps in the same order while the cursor moves.
std::vector<LapChartLegendEntry> DesktopLapAnalysisPage::deltaLegend(const std::vector<DeltaTraceEntry> &entries,
                                                                    std::optional<qint64> cursor) const
{
    std::vector<LapChartLegendEntry> lines;
    if (entries.empty() || !cursor)
        return lines;
    for (const auto &entry : entries) {
        std::optional<double> value;
        if (const auto aligned = m_viewModel->alignedInstantFor(entry.lap, *cursor)) {
            if (const auto point = entry.series->pointAt(*aligned)) {
                // A point older than the series' hold window is not carried forward. With a window
                // of 500, an aligned instant of 12000 and a last point at 11300, the gap of 700 is
                // too long and the value stays empty.
                const bool stale = entry.series->holdWindow && *aligned - point->elapsedMs > entry.series->holdWindow->count();
                if (!stale)
                    value = point->value;
            }
        }
        const QString text = formatLapDeltaSeconds(value, true);
        lines.push_back({entry.trace.color, inOwnDirection(text)});
    }
    return lines;
}

// Has three outcomes: no row when the lap outline is empty, a placeholder row when there is no
// base lap or nothing to compare, and otherwise the chart with its legend. The placeholder carries
// the same row key as the chart, so the row keeps its identity between the two.
std::optional<LapChartRow> DesktopLapAnalysisPage::deltaRow(const std::vector<DeltaTraceEntry> &entries)
{
    if (m_viewModel->lapOutline()->empty())
        return std::nullopt;
    const QString key = QStringLiteral("lap-analysis-chart-delta");
    const auto &base = m_viewModel->baseLap();
    const auto series = m_viewModel->deltaSeries();
    if (!base || !series || entries.empty()) {
        auto *box = new QWidget();
        auto *layout = new QVBoxLayout(box);
        QFont font = DesktopTheme::font(DesktopTextRole::bodySmall);
        font.setPointSizeF(12 * 72.0 / 96.0);
        // With a base lap chosen, the missing piece is the position data. Without one, the text
        // says that there is no reference.
        auto *text = new QLabel(base ? l10n().analysisLapNoGps() : l10n().desktopLapAnalysisNoReference(), box);
        text->setObjectName(QStringLiteral("lap-analysis-delta-placeholder"));
        // A longer language's sentence wraps inside the row instead of running past both ends.
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        text->setFont(font);
        text->setAlignment(Qt::AlignCenter);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
        text->setPalette(palette);
        layout->addWidget(text);
        return LapChartRow{l10n().delta(), 96, box, std::nullopt, std::nullopt, nullptr, nullptr, key};
    }
    QString title;
    const auto source = sourceLabelFor(*base);
    if (isOptimalOrigin(base->origin()) && source) {
        title = l10n().analysisMapDeltaReferenceNamed(lapRowsIsolated(*source));
    } else {
        title = l10n().analysisMapDeltaReference(base->lap().number);
        if (source)
            title = lapRowsIsolated(title) + QStringLiteral(" · ") + lapRowsIsolated(*source);
    }
    // Takes the largest distance from zero over all traces, so one figure serves both the upper
    // and the lower label. A minimum of -0.40 and a maximum of 1.25 give 1.25, then 1.25 * 1.08 =
    // 1.35, shown as +1.35 and -1.35.
    double extent = 0;
    for (const auto &entry : entries)
        extent = std::max({extent, std::abs(entry.series->minValue), std::abs(entry.series->maxValue)});
    extent *= 1.08;
    const QString figure = fixedDouble(extent, 2);
    // The dereference holds because the placeholder branch has already returned for an empty list,
    // the one case in which filledDelta has no answer.
    const size_t filled = *filledDelta(entries);
    std::vector<LapChartTrace> others;
    for (size_t i = 0; i < entries.size(); ++i)
        if (i != filled)
            others.push_back(entries[i].trace);
    const LapChartTrace filledTrace = entries[filled].trace;
    const QColor zero = DesktopColors::of(DesktopColors::outlineVariant);
    // the traces and areas stay while the cursor moves
    const auto layer = std::make_shared<LapTraceLayerCache>();
    auto *view = new LapChartView(std::make_shared<LapDeltaTracePainter>(filledTrace, others, cursorFraction(cursorMs()), zero,
                                                                         lapRowsCursorColor(), m_chartWindow, layer));
    view->setObjectName(QStringLiteral("lap-analysis-delta-chart"));
    LapChartLegend *legend = lapRowsLegend(QStringLiteral("lap-analysis-legend-delta"));
    const ComparisonLap subject = subjectLap();
    // Runs on cursor changes without rebuilding the row: it swaps in a painter with the new cursor
    // position and refreshes the legend. Traces, entries and subject are captured by value because
    // the locals and the entries argument are gone by then. The view and legend are raw pointers,
    // so this callback must not outlive them.
    m_cursorRows.push_back([this, view, legend, filledTrace, others, zero, entries, subject, layer](std::optional<double> fraction,
                                                                                                    std::optional<qint64> cursor) {
        view->setPainter(
            std::make_shared<LapDeltaTracePainter>(filledTrace, others, fraction, zero, lapRowsCursorColor(), m_chartWindow, layer));
        LapChartLegend::Inputs shown;
        shown.entries = deltaLegend(entries, cursor);
        // The corner title is asked for only when the legend has lines to head; without a cursor
        // the legend is cleared, title included.
        if (cursor && !shown.entries.empty())
            shown.title = m_viewModel->cursorCornerAt(subject, *cursor);
        legend->setInputs(std::move(shown));
    });
    // Left-to-right isolates keep the sign before the figure in right-to-left languages.
    const QChar ltr(0x2066), pop(0x2069);
    return LapChartRow{title, 132, view, ltr + QStringLiteral("+") + figure + pop, ltr + QStringLiteral("-") + figure + pop, legend, nullptr, key};
}

// Orders the laps for the segment bars with the filled lap first, then the rest in their given
// order. That order matters later: cornerCut takes its corners from the first lap that has them,
// and segmentGroups takes its seek point from the first lap with a value.
std::vector<DesktopLapAnalysisPage::BarsLap> DesktopLapAnalysisPage::barsLaps(const std::vector<DeltaTraceEntry> &entries) const
{
    std::vector<BarsLap> out;
    const auto filled = filledDelta(entries);
    if (!filled)
        return out;
    std::vector<const DeltaTraceEntry *> ordered{&entries[*filled]};
    for (size_t i = 0; i < entries.size(); ++i)
        if (i != *filled)
            ordered.push_back(&entries[i]);
    const auto &base = m_viewModel->baseLap();
    for (const auto *entry : ordered) {
        // The base lap is skipped because all bars are measured against it, so its own bars would
        // say nothing.
        if (base && entry->lap.key() == base->key())
            continue;
        if (const auto trace = m_viewModel->displayDeltaTraceForLap(entry->lap))
            out.push_back({entry->trace.color, entry->lap, trace});
    }
    return out;
}

// Turns n bands into n + 1 cut positions and n labels. Only the first band's start is read and
// each later position is a band's end: bands 0 to 0.31, 0.31 to 0.68 and 0.68 to 1 give 0, 0.31,
// 0.68, 1. No anchor lap is set, so every lap's boundaries come from its distance profile.
std::optional<DesktopLapAnalysisPage::SegmentCut> DesktopLapAnalysisPage::sectorCut() const
{
    const auto &bands = m_viewModel->sectorBands();
    if (bands.empty())
        return std::nullopt;
    SegmentCut cut;
    cut.positions.push_back(bands.front().start);
    for (const auto &band : bands) {
        cut.positions.push_back(band.end);
        cut.labels.append(l10n().sectorLabel(band.index));
    }
    return cut;
}

// Uses the first lap whose apexes give at least one segment, and remembers it as the anchor with
// its exact boundary times. The positions derived from those times let cutBoundariesFor find the
// same places on the other laps.
std::optional<DesktopLapAnalysisPage::SegmentCut> DesktopLapAnalysisPage::cornerCut(const std::vector<BarsLap> &laps) const
{
    for (const auto &bars : laps) {
        const auto &lap = bars.lap;
        const auto apexes = m_viewModel->cornerApexElapsedMsFor(lap);
        if (!apexes)
            continue;
        const qint64 start = lap.lap().startedAtMs;
        const qint64 end = lap.lap().endedAtMs;
        std::vector<qint64> inside;
        // Apexes on or beyond the lap's own start or end are dropped, and the rest sorted, so that
        // the boundaries are built from ordered times within the lap.
        for (const qint64 apex : *apexes)
            if (apex > start && apex < end)
                inside.push_back(apex);
        std::sort(inside.begin(), inside.end());
        const auto boundaries = cornerSegmentBoundariesMs(inside, end, start);
        // Fewer than two boundaries enclose no segment, so the next lap is tried.
        if (boundaries.size() < 2)
            continue;
        SegmentCut cut;
        cut.anchor = lap;
        cut.anchorBoundariesMs = boundaries;
        for (const qint64 boundary : boundaries)
            cut.positions.push_back(lapFraction(lap, boundary));
        const auto names = m_viewModel->cornerStretchNamesFor(lap);
        const auto turns = m_viewModel->cornerStretchTurnsFor(lap);
        const auto straights = m_viewModel->cornerStretchStraightNamesFor(lap);
        QStringList shortLabels;
        // Names, turns and straights may be shorter than the segment list or hold gaps, so each
        // index is checked first. Segment j falls back to number j + 1: the third segment without
        // a name is labelled as corner 3, in both the full and the short label.
        for (size_t j = 0; j + 1 < boundaries.size(); ++j) {
            const QString numbered = l10n().analysisTimeLostCorner(qint64(j + 1));
            QString label = j < names.size() && names[j] ? trackCornerDisplayName(*names[j], l10n()) : numbered;
            if (j < straights.size() && straights[j])
                label = l10n().analysisTimeLostThenStraight(label, *straights[j]);
            cut.labels.append(label);
            shortLabels.append(j < turns.size() && turns[j] ? *turns[j] : numbered);
        }
        cut.shortLabels = shortLabels;
        return cut;
    }
    return std::nullopt;
}

// Places an instant of the lap on the 0 to 1 chart axis. By distance, 1500 m of an analyzed 5000 m
// gives 0.3. Without a profile or length it uses time: 45000 ms into a 90000 ms lap gives 0.5. If
// a placed profile has no distance for the instant, the result is empty and time is not used, so
// one lap never mixes the two scales.
std::optional<double> DesktopLapAnalysisPage::lapFraction(const ComparisonLap &lap, qint64 ms) const
{
    const auto axis = m_viewModel->distanceAxis();
    if (const auto placed = m_viewModel->placedProfileFor(lap); placed && axis && axis->analyzedLengthMetres > 0) {
        const auto d = placed->distanceAtElapsed(milliseconds(ms - lap.lap().startedAtMs));
        if (!d)
            return std::nullopt;
        return *d / axis->analyzedLengthMetres;
    }
    if (lap.lap().durationMs > 0)
        return double(ms - lap.lap().startedAtMs) / double(lap.lap().durationMs);
    return std::nullopt;
}

// Finds the times at which a lap crosses the cut's positions. The anchor lap returns its stored
// times unchanged, which avoids a round trip through distance. Other laps need a profile and a
// positive length, and a single unresolved inner position fails the whole lap, since a gap would
// shift every later segment index.
std::optional<std::vector<qint64>> DesktopLapAnalysisPage::cutBoundariesFor(const ComparisonLap &lap, const SegmentCut &cut) const
{
    if (cut.anchor && lap.isSameAs(cut.anchor))
        return cut.anchorBoundariesMs;
    const auto placed = m_viewModel->placedProfileFor(lap);
    const auto axis = m_viewModel->distanceAxis();
    if (!placed || !axis || !(axis->analyzedLengthMetres > 0) || cut.positions.size() < 2)
        return std::nullopt;
    // The outer boundaries are the lap's own start and end, not looked-up positions, so the first
    // and last segments cover the lap to its edges. Only the inner positions go through the
    // profile.
    std::vector<qint64> out{lap.lap().startedAtMs};
    for (size_t i = 1; i + 1 < cut.positions.size(); ++i) {
        if (!cut.positions[i])
            return std::nullopt;
        const auto elapsed = placed->elapsedAtDistance(std::clamp(*cut.positions[i], 0.0, 1.0) * axis->analyzedLengthMetres);
        if (!elapsed)
            return std::nullopt;
        // The profile answers in microseconds.
        out.push_back(lap.lap().startedAtMs + std::chrono::duration_cast<milliseconds>(*elapsed).count());
    }
    out.push_back(lap.lap().endedAtMs);
    return out;
}

// Merges the laps' deltas into one group per segment. The boundaries list must be as long as the
// laps list, with an empty entry for a lap that could not be cut; such a lap stays in the group
// without a figure.
std::vector<LapDeltaSegmentGroup> DesktopLapAnalysisPage::segmentGroups(const std::vector<BarsLap> &laps,
                                                                        const std::vector<std::optional<std::vector<qint64>>> &boundaries,
                                                                        const SegmentCut &cut) const
{
    // Deltas are stored by segment index rather than by place in the result, so a segment absent
    // from one lap's result cannot shift that lap's later values.
    std::vector<QHash<int, LapSegmentDelta>> deltas(laps.size());
    for (size_t i = 0; i < laps.size(); ++i)
        if (boundaries[i])
            for (const auto &delta : lapDeltaBySegment(*laps[i].trace, *boundaries[i]))
                deltas[i].insert(delta.segmentIndex, delta);
    std::vector<LapDeltaSegmentGroup> out;
    const double width = m_chartWindow.span();
    // Written as a negated comparison so that a NaN width is refused along with zero and negative
    // ones, before it is used as a divisor.
    if (!(width > 0))
        return out;
    for (size_t j = 0; j + 1 < cut.positions.size(); ++j) {
        if (!cut.positions[j] || !cut.positions[j + 1])
            continue;
        LapDeltaSegmentGroup group;
        group.label = j < size_t(cut.labels.size()) ? cut.labels[qsizetype(j)] : QString();
        if (cut.shortLabels && j < size_t(cut.shortLabels->size()))
            group.shortLabel = (*cut.shortLabels)[qsizetype(j)];
        // Rescales from the whole lap to the visible window. With a window starting at 0.25 and
        // 0.5 wide, position 0.5 becomes 0.5 and position 0.1 becomes -0.3, so a segment can begin
        // or end outside the 0 to 1 range.
        group.start = (*cut.positions[j] - m_chartWindow.start) / width;
        group.end = (*cut.positions[j + 1] - m_chartWindow.start) / width;
        bool any = false;
        for (size_t i = 0; i < laps.size(); ++i) {
            std::optional<double> seconds;
            if (const auto it = deltas[i].constFind(int(j)); it != deltas[i].constEnd())
                seconds = it->seconds;
            any = any || seconds.has_value();
            group.values.push_back({barsLapName(laps[i].lap), laps[i].color, seconds});
        }
        // A segment for which no lap has a figure is dropped, so the groups can be fewer than the
        // cut's segments.
        if (!any)
            continue;
        // The seek point is the peak of the first lap that has a delta here and can be placed on
        // the axis. The peak time is on that lap's own clock, so it is converted with that same
        // lap.
        for (size_t i = 0; i < laps.size() && !group.seekFraction; ++i)
            if (const auto it = deltas[i].constFind(int(j)); it != deltas[i].constEnd())
                if (const auto fraction = lapFraction(laps[i].lap, it->peakMs))
                    group.seekFraction = (*fraction - m_chartWindow.start) / width;
        out.push_back(std::move(group));
    }
    return out;
}

std::optional<LapChartRow> DesktopLapAnalysisPage::timeBySegmentRow(const std::vector<DeltaTraceEntry> &entries)
{
    // Cleared before any early return, so that a row which is not shown leaves no cut recorded as
    // shown. It is set again once the row is certain.
    m_shownSegmentation.reset();
    const auto laps = barsLaps(entries);
    const auto &base = m_viewModel->baseLap();
    if (laps.empty() || !base)
        return std::nullopt;
    const auto corners = cornerCut(laps);
    auto sectors = sectorCut();
    std::vector<std::optional<std::vector<qint64>>> sectorBoundaries;
    if (sectors) {
        for (const auto &lap : laps)
            sectorBoundaries.push_back(cutBoundariesFor(lap.lap, *sectors));
        // Sector bands alone are not enough. If no lap can be cut at them, sectors are withdrawn
        // here, before the choice is made, which also disables their side of the toggle.
        if (std::none_of(sectorBoundaries.begin(), sectorBoundaries.end(), [](const auto &b) { return b.has_value(); }))
            sectors.reset();
    }
    const auto chosen = resolveLapDeltaSegmentation(corners.has_value(), m_segmentation, sectors.has_value());
    if (!chosen)
        return std::nullopt;
    const SegmentCut &cut = *chosen == LapDeltaSegmentation::sectors ? *sectors : *corners;
    std::vector<std::optional<std::vector<qint64>>> boundaries;
    if (*chosen == LapDeltaSegmentation::sectors) {
        boundaries = sectorBoundaries;
    } else {
        for (const auto &lap : laps)
            boundaries.push_back(cutBoundariesFor(lap.lap, cut));
    }
    const auto groups = segmentGroups(laps, boundaries, cut);
    const bool single = laps.size() == 1;
    // A single lap that could not be cut has no bars at all. With several laps the row continues,
    // because the others may still have values.
    if (single && !boundaries.front())
        return std::nullopt;
    m_shownSegmentation = chosen;
    LapDeltaSegmentToggle::Inputs toggle;
    // Shows the resolved cut rather than the stored preference, which can differ when the
    // preferred one is unavailable.
    toggle.selected = *chosen;
    toggle.cornersEnabled = corners.has_value();
    toggle.sectorsEnabled = sectors.has_value();
    toggle.cornersLabel = l10n().analysisCorners();
    toggle.sectorsLabel = l10n().analysisSectors();
    auto *toggleWidget = new LapDeltaSegmentToggle(toggle);
    // The Corners/Sectors toggle stands in the row's title band: the plot keeps only its label band.
    const double plotTop = lapRowsLabelBand(desktopTextScale(this));
    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    const QColor grid = DesktopColors::of(DesktopColors::outlineVariant);
    // A tap goes to the peak when one was found, and otherwise to the segment's start. Both are
    // already relative to the visible window.
    const auto seekTo = [this](std::optional<double> marker, double start) { seekToChartFraction(marker.value_or(start)); };
    QWidget *chart = nullptr;
    int barCount = 0;
    if (single) {
        auto bars = std::make_shared<std::vector<LapDeltaSegmentBar>>();
        // Here each group holds exactly one value, so it is flattened into a plain bar; a group
        // without a figure gives no bar.
        for (const auto &group : groups)
            if (group.values.front().seconds)
                bars->push_back({group.label, group.start, group.end, *group.values.front().seconds, group.seekFraction});
        barCount = int(bars->size());
        LapDeltaSegmentBars::Inputs in;
        in.bars = bars;
        in.neutralColor = muted;
        in.zeroLineColor = grid;
        in.valueStyle = lapRowsValueStyle();
        in.labelStyle = lapRowsLabelStyle();
        in.cursorFraction = m_chartWindow.project(cursorFraction(cursorMs()));
        in.cursorColor = lapRowsCursorColor();
        in.plotTop = plotTop;
        in.onTap = [seekTo](const LapDeltaSegmentBar &bar) { seekTo(bar.seekFraction, bar.start); };
        auto *widget = new LapDeltaSegmentBars(in);
        widget->setObjectName(QStringLiteral("lap-analysis-segment-bars"));
        // Keeps its own copy of the inputs and changes only the cursor before passing them back,
        // which is why the lambda is mutable. The bars are behind a shared pointer, so repeated
        // cursor moves do not copy them.
        m_cursorRows.push_back([this, widget, in](std::optional<double> fraction, std::optional<qint64>) mutable {
            in.cursorFraction = m_chartWindow.project(fraction);
            widget->setInputs(in);
        });
        chart = widget;
    } else {
        barCount = int(groups.size());
        LapDeltaSegmentGroupBars::Inputs in;
        in.groups = std::make_shared<const std::vector<LapDeltaSegmentGroup>>(groups);
        in.neutralColor = muted;
        in.zeroLineColor = grid;
        in.valueStyle = lapRowsValueStyle();
        in.labelStyle = lapRowsLabelStyle();
        in.cursorFraction = m_chartWindow.project(cursorFraction(cursorMs()));
        in.cursorColor = lapRowsCursorColor();
        in.plotTop = plotTop;
        in.onTap = [seekTo](const LapDeltaSegmentGroup &group) { seekTo(group.seekFraction, group.start); };
        // Builds the card on request, with one line per lap. A lap without a figure shows two
        // dashes, so all compared laps stay listed.
        in.readoutBuilder = [](const LapDeltaSegmentGroup &group, QWidget *parent) -> QWidget * {
            auto *card = lapRowsLegend(QStringLiteral("lap-analysis-segment-readout"));
            card->setParent(parent);
            LapChartLegend::Inputs readout;
            readout.title = group.label;
            for (const auto &value : group.values) {
                readout.names.append(value.name);
                readout.entries.push_back(
                    {value.color, inOwnDirection(value.seconds ? LapDeltaSegmentBars::formatSeconds(*value.seconds) : QStringLiteral("--"))});
            }
            card->setInputs(std::move(readout));
            return card;
        };
        auto *widget = new LapDeltaSegmentGroupBars(in);
        widget->setObjectName(QStringLiteral("lap-analysis-segment-groups"));
        m_cursorRows.push_back([this, widget, in](std::optional<double> fraction, std::optional<qint64>) mutable {
            in.cursorFraction = m_chartWindow.project(fraction);
            widget->setInputs(in);
        });
        chart = widget;
    }
    const int lapCount = int(laps.size());
    toggleWidget->setOnChanged([this, lapCount, barCount](LapDeltaSegmentation by) {
        AppLog::of(QStringLiteral("lap_analysis"))
            .debug(QStringLiteral("Delta segment chart recut"),
                   Json{{"by", by == LapDeltaSegmentation::corners ? "corners" : "sectors"}, {"laps", lapCount}, {"bars", barCount}});
        // Called last, after the log line, because it rebuilds the bench when the cut changes.
        setSegmentation(by);
    });
    return LapChartRow{l10n().analysisTimeGainedLostVersus(lapRowsIsolated(barsLapName(*base))),
                       132 + plotTop,
                       chart,
                       l10n().analysisTimeGainedLostSlower(),
                       l10n().analysisTimeGainedLostFaster(),
                       nullptr,
                       toggleWidget,
                       QStringLiteral("lap-analysis-chart-time-by-segment"),
                       LapDeltaSegmentBars::plotBands(lapRowsLabelStyle(), 1, 132 + plotTop, plotTop)};
}

// Needs a base lap and at least one corner rotation, otherwise there is no row. Unlike the segment
// row it does not depend on the delta entries, so it can appear without them.
std::optional<LapChartRow> DesktopLapAnalysisPage::rotationRow()
{
    const auto rotations = m_viewModel->cornerRotations();
    const auto &base = m_viewModel->baseLap();
    if (!rotations || rotations->empty() || !base)
        return std::nullopt;
    const double band = lapRowsLabelBand(desktopTextScale(this));
    const auto [subjectColor, baseColor] = rotationColors();
    const LapChartWindow window = m_chartWindow;
    // The bars are projected through a copy of the current chart window, so their positions are
    // fixed when the row is built. Later cursor moves only project the cursor.
    auto bars = std::make_shared<const std::vector<LapCornerRotationBar>>(lapCornerRotationBarsFor(
        *rotations, l10n(), [window](double x) { return window.project(x).value_or(0); }));
    LapCornerRotationBars::Inputs in;
    in.painter.bars = bars;
    in.painter.analyzedColor = subjectColor;
    in.painter.referenceColor = baseColor;
    in.painter.levelColor = DesktopColors::of(DesktopColors::onSurfaceVariant);
    in.painter.zeroLineColor = DesktopColors::of(DesktopColors::outlineVariant);
    in.painter.valueStyle = lapRowsValueStyle();
    in.painter.cursorX = m_chartWindow.project(cursorFraction(cursorMs()));
    in.painter.cursorColor = lapRowsCursorColor();
    in.painter.topInset = band;
    in.onTap = [this](const LapCornerRotationBar &bar) {
        AppLog::of(QStringLiteral("desktop.lap_analysis"))
            .debug(QStringLiteral("Rotation bar clicked."), Json{{"degrees", qint64(std::lround(bar.value))}});
        seekToChartFraction(bar.apexX);
    };
    auto *widget = new LapCornerRotationBars(in);
    widget->setObjectName(QStringLiteral("lap-analysis-rotation-bars"));
    m_cursorRows.push_back([this, widget, in](std::optional<double> fraction, std::optional<qint64>) mutable {
        in.painter.cursorX = m_chartWindow.project(fraction);
        widget->setInputs(in);
    });
    return LapChartRow{l10n().analysisRotationByCornerVersus(lapRowsIsolated(barsLapName(*base))),
                       band + 96,
                       widget,
                       l10n().analysisRotationTurnedMore(),
                       l10n().analysisRotationTurnedLess(),
                       nullptr,
                       nullptr,
                       QStringLiteral("lap-analysis-chart-rotation-by-corner")};
}

} // namespace quintrel
