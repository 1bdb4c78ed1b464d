/*
 * Adapts an overlay layout to a composite of several sessions. It first checks whether anything
 * has to change, and only then builds a new document with the affected widgets hidden and the
 * camera framing back at neutral. The given document is shared and const, so it is never edited in
 * place.
 */
#include "quintrel_core/features/video_export/domain/day_optimal_export_layout.h"

#include <algorithm>

namespace quintrel {

namespace {

bool isSingleSessionElementType(OverlayWidgetType type)
{
    return type == OverlayWidgetType::mapboxChaseMap || type == OverlayWidgetType::sectorStatus;
}

} // namespace

std::shared_ptr<const SessionVideoLayoutDocument>
dayOptimalLayoutFor(const std::shared_ptr<const SessionVideoLayoutDocument> &layout)
{
    if (!layout)
        return layout;
    // Only visible widgets count here: a layout whose chase map is already hidden needs no copy on
    // that account.
    const bool singleSession = std::any_of(layout->widgets.begin(), layout->widgets.end(), [](const auto &widget) {
        return widget.visible && isSingleSessionElementType(widget.type);
    });
    // Exact comparison is enough, because the neutral values are the very literals assigned below.
    // A zoom of 1.5 alone already forces a copy.
    const bool framed = layout->mainCameraPanX != 0.0 || layout->mainCameraPanY != 0.0 ||
                        layout->mainCameraZoomScale != 1.0;
    if (!singleSession && !framed)
        return layout;

    QList<SessionVideoLayoutWidget> widgets;
    widgets.reserve(layout->widgets.size());
    for (const auto &widget : layout->widgets) {
        if (!isSingleSessionElementType(widget.type)) {
            widgets.append(widget);
            continue;
        }
        // The widget keeps its place in the list and is only switched off, with its sector
        // settings back at their defaults.
        auto hidden = widget;
        hidden.visible = false;
        hidden.sectorStatusConfig = SectorStatusOverlayConfig{};
        widgets.append(hidden);
    }
    SessionVideoLayoutDocument::Changes changes;
    changes.widgets = std::move(widgets);
    changes.mainCameraZoomScale = 1.0;
    changes.mainCameraPanX = 0.0;
    changes.mainCameraPanY = 0.0;
    return std::make_shared<const SessionVideoLayoutDocument>(layout->copyWith(changes));
}

} // namespace quintrel
