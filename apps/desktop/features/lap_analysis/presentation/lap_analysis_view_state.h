#pragma once

#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

class DesktopShellLayoutStore;

// The page's stored view options, read once and leniently: a malformed value reads as absent,
// ids the page does not know are dropped, and sizes come back clamped by the store.
struct LapAnalysisViewState {
    static const QStringList kComparisonGraphIds; // delta, timeGainedLost, rotationByCorner, rotationByCornerDial
    static const QStringList kSectionIds; // laps, channels, settings
    static const QString kChartKeyPrefix; // "lap-analysis-chart-"

    std::optional<double> videoBandHeight;
    double mapWidth = 280;
    bool showOverlays = true;
    QStringList visibleChannelIds{QStringLiteral("speed"), QStringLiteral("throttle"), QStringLiteral("brake")};
    QStringList hiddenComparisonIds;
    QStringList collapsedSections{QStringLiteral("channels")};
    QStringList chartOrder;

    static LapAnalysisViewState read(const DesktopShellLayoutStore &store);
    bool operator==(const LapAnalysisViewState &) const = default;
};

} // namespace quintrel
