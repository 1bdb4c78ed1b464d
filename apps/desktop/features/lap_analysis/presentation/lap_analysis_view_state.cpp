/*
 * Turns the layout store's raw values into a view state the page can use without further checks on
 * its id lists. Each stored list passes through one filter, with a test that fits its kind of id.
 * An optional list absent from the store leaves the default from the struct in place.
 */
#include "apps/desktop/features/lap_analysis/presentation/lap_analysis_view_state.h"

#include "apps/desktop/shell/desktop_shell_layout_store.h"

namespace quintrel {

namespace {

// Keeps the first of each id in stored order and drops blank, unknown and repeated ones: laps,
// foo, laps, settings read as section ids gives laps, settings.
QStringList distinctLapIds(const QStringList &ids, const std::function<bool(const QString &)> &known)
{
    QStringList out;
    for (const auto &id : ids)
        if (!id.trimmed().isEmpty() && known(id) && !out.contains(id))
            out.append(id);
    return out;
}

} // namespace

const QStringList LapAnalysisViewState::kComparisonGraphIds{QStringLiteral("delta"), QStringLiteral("timeGainedLost"),
                                                            QStringLiteral("rotationByCorner"), QStringLiteral("rotationByCornerDial")};
const QStringList LapAnalysisViewState::kSectionIds{QStringLiteral("laps"), QStringLiteral("channels"), QStringLiteral("settings")};
const QString LapAnalysisViewState::kChartKeyPrefix = QStringLiteral("lap-analysis-chart-");

LapAnalysisViewState LapAnalysisViewState::read(const DesktopShellLayoutStore &store)
{
    LapAnalysisViewState state;
    state.videoBandHeight = store.readLapVideoBandHeight();
    state.mapWidth = store.readLapMapWidth();
    state.showOverlays = store.readLapVideoOverlays();
    // Channel ids depend on what a session recorded, so any non-empty id is kept.
    if (const auto channels = store.readLapChannels())
        state.visibleChannelIds = distinctLapIds(*channels, [](const QString &) { return true; });
    if (const auto hidden = store.readHiddenComparisonGraphs())
        state.hiddenComparisonIds = distinctLapIds(*hidden, [](const QString &id) { return kComparisonGraphIds.contains(id); });
    // A stored empty list is not the same as an absent one: it replaces the default, so no section
    // is collapsed.
    if (const auto collapsed = store.readCollapsedLapSections())
        state.collapsedSections = distinctLapIds(*collapsed, [](const QString &id) { return kSectionIds.contains(id); });
    // The size test drops a bare prefix with no chart id after it.
    state.chartOrder = distinctLapIds(store.readLapChartOrder(), [](const QString &key) {
        return key.startsWith(kChartKeyPrefix) && key.size() > kChartKeyPrefix.size();
    });
    return state;
}

} // namespace quintrel
