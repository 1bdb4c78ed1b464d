#pragma once

#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"

#include <optional>

namespace quintrel {

// How the layouts page lays out at a width: the list alone with the detail under the selected
// row, or list and detail side by side. Larger text counts as less width.
struct LayoutsPageArrangement {
    bool narrow = false;
    int listWidth = 320; // of the wide arrangement's list column
    bool operator==(const LayoutsPageArrangement &) const = default;
};
LayoutsPageArrangement layoutsPageArrangement(double availableWidth, double textScale);
// The compact detail's preview stage and the inline editor's box, by orientation and window height.
int compactLayoutPreviewHeight(VideoOverlayLayoutOrientation orientation);
int compactLayoutEditorHeight(int windowHeight);

// Where the list scrolls to show a selected row: a click only brings back a row above the view
// (top to top); the keyboard moving down only scrolls forward (bottom to bottom), up only back.
enum class LayoutRowReveal { clicked, movedDown, movedUp };
std::optional<int> layoutRowRevealScroll(int rowTop, int rowBottom, int viewTop, int viewHeight, LayoutRowReveal reveal);

} // namespace quintrel
