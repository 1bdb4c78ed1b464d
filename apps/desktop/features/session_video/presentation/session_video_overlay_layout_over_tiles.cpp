/*
 * Returns a copy of the layout with its camera widgets switched off, or the very pointer it was
 * given when that is null or has no visible camera. The copy is cached against its input, so
 * asking again with the same document yields the same pointer.
 */
#include "apps/desktop/features/session_video/presentation/session_video_overlay_layout_over_tiles.h"

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <algorithm>

namespace quintrel {

std::shared_ptr<const SessionVideoLayoutDocument> SessionVideoOverlayLayoutOverTiles::operator()(
    const std::shared_ptr<const SessionVideoLayoutDocument> &layout)
{
    if (!layout)
        return layout;
    const bool hasCamera = std::any_of(layout->widgets.cbegin(), layout->widgets.cend(),
        [](const SessionVideoLayoutWidget &widget) { return widget.visible && widget.type == OverlayWidgetType::camera; });
    if (!hasCamera)
        return layout;
    // Compares pointers, not contents; an expired m_lastIn locks to null and cannot match.
    if (m_lastIn.lock() == layout && m_lastOut)
        return m_lastOut;
    auto over = std::make_shared<SessionVideoLayoutDocument>(*layout);
    for (SessionVideoLayoutWidget &widget : over->widgets) {
        if (widget.type == OverlayWidgetType::camera)
            widget.visible = false;
    }
    m_lastIn = layout;
    m_lastOut = over;
    return over;
}

} // namespace quintrel
