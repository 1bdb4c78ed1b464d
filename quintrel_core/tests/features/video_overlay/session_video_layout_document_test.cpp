/*
 * Checks the rules a layout document keeps on its own: drawing order, what counts as an untouched
 * default, which fields equality looks at, and which channels its readouts need. Results about
 * order are index lists into the widgets, so they depend on the position of elements as well as on
 * their zIndex.
 */
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QtCore/QHash>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

SessionVideoLayoutWidget layoutElement(OverlayWidgetType type, qint64 zIndex, bool visible = true)
{
    SessionVideoLayoutWidget widget(type, OverlayFormulaPlacement {});
    widget.zIndex = zIndex;
    widget.visible = visible;
    return widget;
}

TEST(SessionVideoLayoutDocumentTest, CamerasDrawBelowDataThenZIndexThenListOrder)
{
    SessionVideoLayoutDocument document(QStringLiteral("a"));
    document.widgets = {layoutElement(OverlayWidgetType::panel, 0), layoutElement(OverlayWidgetType::camera, 100),
        layoutElement(OverlayWidgetType::routeMap, -5), layoutElement(OverlayWidgetType::panel, 0, false),
        layoutElement(OverlayWidgetType::speedGauge, 0)};
    // The camera comes first despite its zIndex of 100, since cameras are sorted as a group below
    // the rest. Then -5 precedes the zeros, and ties keep list order: 0, 3, 4. The visible order
    // is the same list without hidden index 3.
    EXPECT_EQ(document.widgetIndexesInDrawOrder(), (QList<int> {1, 2, 0, 3, 4}));
    EXPECT_EQ(document.visibleWidgetIndexesInZOrder(), (QList<int> {1, 2, 0, 4}));
    EXPECT_EQ(document.visibleWidgetsInZOrder().front().type, OverlayWidgetType::camera);
}

TEST(SessionVideoLayoutDocumentTest, DefaultEquivalenceIgnoresOnlyIdentity)
{
    const QList<SessionVideoLayoutWidget> defaults {layoutElement(OverlayWidgetType::routeMap, 0)};
    SessionVideoLayoutDocument document(QStringLiteral("mine"));
    document.widgets = defaults;
    document.name = QStringLiteral("Renamed");
    document.orientation = VideoOverlayLayoutOrientation::portrait;
    EXPECT_TRUE(document.isDefaultEquivalent(defaults));
    // Four quarter turns are a full circle and count as no rotation. Zoom has no such leeway:
    // 1.0001 already makes the layout differ.
    EXPECT_TRUE(document.copyWith({.mainCameraRotationQuarterTurns = 4}).isDefaultEquivalent(defaults));
    EXPECT_FALSE(document.copyWith({.mainCameraZoomScale = 1.0001}).isDefaultEquivalent(defaults));
    SessionVideoLayoutDocument preserving = document;
    preserving.preservedWidgetEntries.append(Json {{"type", "hologram"}});
    // Default equivalence is stricter than equality here. A document carrying preserved entries
    // equals its twin without them, so an equality check alone cannot tell that such entries would
    // be lost.
    EXPECT_FALSE(preserving.isDefaultEquivalent(defaults));
    EXPECT_EQ(preserving, document); // preserved entries take no part in equality
}

TEST(SessionVideoLayoutDocumentTest, ExtraConfigTakesNoPartInEqualityOrHash)
{
    SessionVideoLayoutWidget a = layoutElement(OverlayWidgetType::panel, 0);
    SessionVideoLayoutWidget b = a;
    b.extraConfig["glow"] = true;
    EXPECT_EQ(a, b);
    // Equal widgets must hash alike or hashed containers would break, so the hash has to leave out
    // the same field that equality ignores.
    EXPECT_EQ(qHash(a), qHash(b));
    b.showLabel = false;
    EXPECT_NE(a, b);
}

TEST(SessionVideoLayoutDocumentTest, ChannelIdsComeFromVisibleReadoutsOnce)
{
    auto readout = [](std::optional<QString> channel, bool visible = true) {
        SessionVideoLayoutWidget widget = layoutElement(OverlayWidgetType::metricValue, 0, visible);
        widget.channelId = std::move(channel);
        return widget;
    };
    const QList<SessionVideoLayoutWidget> widgets {readout(QStringLiteral("oil")),
        readout(QStringLiteral("hidden"), false), readout(QString()), readout(std::nullopt),
        readout(QStringLiteral("boost")), readout(QStringLiteral("oil"))};
    // Hidden readouts and empty or absent ids are skipped, and a repeated id keeps its first
    // position.
    EXPECT_EQ(overlayChannelIdsOf(widgets), (QStringList {QStringLiteral("oil"), QStringLiteral("boost")}));
}

TEST(SessionVideoLayoutDocumentTest, CameraZoomBelowOneHasNoFraming)
{
    CameraOverlayConfig camera;
    camera.zoomScale = 0.5;
    // A zoom under 1 is read as 1, so it does not count as framing; a pan alone does.
    EXPECT_EQ(camera.effectiveZoomScale(), 1.0);
    EXPECT_FALSE(camera.hasFraming());
    EXPECT_TRUE(camera.copyWith({.panY = 0.1}).hasFraming());
}

} // namespace
} // namespace quintrel
