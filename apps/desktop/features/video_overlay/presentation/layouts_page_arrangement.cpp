/*
 * Pure size and scroll rules for the layouts page: numbers go in and numbers come out, with no
 * widget touched and no state kept.
 */
#include "apps/desktop/features/video_overlay/presentation/layouts_page_arrangement.h"

#include <algorithm>

namespace quintrel {

LayoutsPageArrangement layoutsPageArrangement(double availableWidth, double textScale)
{
    // Only enlarged text shrinks the width: 1000 at scale 1.5 counts as about 667, which is
    // narrow, while a scale below 1 changes nothing.
    const double effective = textScale > 1 ? availableWidth / textScale : availableWidth;
    return {effective < 680, effective >= 840 ? 320 : 288};
}

int compactLayoutPreviewHeight(VideoOverlayLayoutOrientation orientation)
{
    return orientation == VideoOverlayLayoutOrientation::portrait ? 240 : 180;
}

int compactLayoutEditorHeight(int windowHeight) { return std::clamp(windowHeight - 140, 360, 520); }

std::optional<int> layoutRowRevealScroll(int rowTop, int rowBottom, int viewTop, int viewHeight, LayoutRowReveal reveal)
{
    if (reveal == LayoutRowReveal::movedDown)
        return rowBottom > viewTop + viewHeight ? std::optional<int>(rowBottom - viewHeight) : std::nullopt;
    return rowTop < viewTop ? std::optional<int>(rowTop) : std::nullopt;
}

} // namespace quintrel
