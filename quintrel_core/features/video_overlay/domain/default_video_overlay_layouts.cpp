/*
 * Supplies one default overlay layout per orientation, starting from a hard-coded landscape layout
 * that applied documents can replace. A lookup tries the applied documents first, then the
 * built-in layout itself, then a turned copy of it that is made once and kept. Applying a document
 * stores it under the fixed id, and a landscape one also refreshes the widget list used by the
 * equivalence test.
 */
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"

namespace quintrel {

namespace {

SessionVideoLayoutWidget builtInDefaultElement(
    OverlayWidgetType type, double x, double y, double width, double height, qint64 zIndex)
{
    SessionVideoLayoutWidget widget(type, OverlayBoundsPlacement {x, y, width, height});
    widget.zIndex = zIndex;
    return widget;
}

SessionVideoLayoutDocument makeBuiltInDefaultLayout()
{
    SessionVideoLayoutDocument layout(QStringLiteral("default"));
    layout.name = QStringLiteral("Default");
    SessionVideoLayoutWidget lapLog = builtInDefaultElement(OverlayWidgetType::lapTimeLog, 0.00, 0.02, 0.28, 0.28, 3);
    lapLog.lapTimeLogConfig = {3, false};
    SessionVideoLayoutWidget watermark = builtInDefaultElement(OverlayWidgetType::watermark, 0.86, 0.03, 0.14, 0.06, 4);
    watermark.background = {true, 0.58, 0.16};
    // The three elements at zIndex 0 do not overlap, so sharing a level leaves no doubt about
    // which covers which; the others have levels of their own.
    layout.widgets = {
        builtInDefaultElement(OverlayWidgetType::routeMap, 0.84, 0.10, 0.15, 0.28, 0),
        builtInDefaultElement(OverlayWidgetType::speedGauge, 0.00, 0.70, 0.18, 0.30, 0),
        builtInDefaultElement(OverlayWidgetType::gForceGauge, 0.18, 0.76, 0.12, 0.22, 0),
        builtInDefaultElement(OverlayWidgetType::inputTelemetry, 0.38, 0.84, 0.34, 0.16, 1),
        builtInDefaultElement(OverlayWidgetType::heartRateGraph, 0.76, 0.80, 0.24, 0.20, 2),
        lapLog,
        watermark,
        builtInDefaultElement(OverlayWidgetType::revLights, 0.30, 0.03, 0.40, 0.05, 5),
    };
    return layout;
}

} // namespace

const SessionVideoLayoutDocument &DefaultVideoOverlayLayouts::builtInDefault()
{
    // Built on the first call, so the m_resolvedWidgets initialiser can rely on it whenever an
    // object is made.
    static const SessionVideoLayoutDocument layout = makeBuiltInDefaultLayout();
    return layout;
}

SessionVideoLayoutDocument withDefaultLayoutId(const SessionVideoLayoutDocument &document)
{
    if (document.id == u"default")
        return document;
    return document.copyWith({.id = QStringLiteral("default")});
}

SessionVideoLayoutDocument DefaultVideoOverlayLayouts::defaultFor(VideoOverlayLayoutOrientation orientation) const
{
    if (const auto it = m_resolved.find(orientation); it != m_resolved.end())
        return it->second;
    const SessionVideoLayoutDocument &builtIn = builtInDefault();
    if (builtIn.orientation == orientation)
        return builtIn;
    // The built-in layout is copied in just when the orientation has no entry yet, then replaced
    // by a turned one. These entries do not depend on applied documents, so applying one need not
    // clear them.
    auto [it, inserted] = m_reoriented.try_emplace(orientation, builtIn);
    if (inserted)
        it->second = builtIn.copyWith({.orientation = orientation});
    return it->second;
}

void DefaultVideoOverlayLayouts::applyResolvedDefaultFor(
    VideoOverlayLayoutOrientation orientation, const SessionVideoLayoutDocument &document)
{
    SessionVideoLayoutDocument resolved = withDefaultLayoutId(document);
    if (resolved.orientation != orientation)
        resolved = resolved.copyWith({.orientation = orientation});
    m_resolved.insert_or_assign(orientation, resolved);
    // A document for another orientation leaves the reference widgets as they were.
    if (orientation == VideoOverlayLayoutOrientation::landscape)
        m_resolvedWidgets = resolved.widgets;
}

} // namespace quintrel
