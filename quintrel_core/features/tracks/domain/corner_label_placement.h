#pragma once

#include <optional>
#include <vector>

namespace quintrel {

// A box in viewport pixels; x, y is its top-left corner and y grows downwards.
struct LabelBox {
    double height = 0;
    double width = 0;
    double x = 0;
    double y = 0;
    bool operator==(const LabelBox &) const = default;
};

struct CornerLabelRequest {
    double width = 0;
    double height = 0;
    double anchorX = 0;
    double anchorY = 0;
};

struct OutlinePixel {
    double x = 0;
    double y = 0;
};

// Places each label near its anchor inside the bounds, never over an earlier label, covering
// as few outline points as it can; none where it fits nowhere.
std::vector<std::optional<LabelBox>> placeCornerLabels(const LabelBox &bounds, const std::vector<CornerLabelRequest> &labels,
                                                       const std::vector<OutlinePixel> &outline);

} // namespace quintrel
