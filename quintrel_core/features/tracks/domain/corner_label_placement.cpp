/*
 * Finds a spot for each label by trying eight positions around its anchor at three growing gaps
 * and keeping the one that hides the fewest outline points. Labels are handled in request order
 * and each accepted box blocks the later ones, so earlier requests have priority. The result has
 * one entry per request, at the same index.
 */
#include "quintrel_core/features/tracks/domain/corner_label_placement.h"

#include <array>

namespace quintrel {

namespace {

constexpr std::array<double, 3> kGaps{4, 10, 18};
// Outline points up to 2 px outside a box still count as covered.
constexpr double kCoverageMargin = 2;

bool overlaps(const LabelBox &a, const LabelBox &b)
{
    // Strict comparisons let boxes share an edge: one ending at x = 10 does not clash with one
    // starting there.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool inside(const LabelBox &box, const LabelBox &bounds)
{
    return box.x >= bounds.x && box.y >= bounds.y && box.x + box.width <= bounds.x + bounds.width && box.y + box.height <= bounds.y + bounds.height;
}

int covered(const LabelBox &box, const std::vector<OutlinePixel> &outline)
{
    int count = 0;
    for (const auto &p : outline) {
        if (p.x >= box.x - kCoverageMargin && p.x <= box.x + box.width + kCoverageMargin && p.y >= box.y - kCoverageMargin
            && p.y <= box.y + box.height + kCoverageMargin)
            ++count;
    }
    return count;
}

} // namespace

std::vector<std::optional<LabelBox>> placeCornerLabels(const LabelBox &bounds, const std::vector<CornerLabelRequest> &labels,
                                                       const std::vector<OutlinePixel> &outline)
{
    std::vector<LabelBox> placed;
    std::vector<std::optional<LabelBox>> result;
    for (const auto &label : labels) {
        const double w = label.width, h = label.height;
        std::optional<LabelBox> winner;
        int winnerCoverage = 0;
        for (const double g : kGaps) {
            const std::array<std::pair<double, double>, 8> offsets{{{g, -h / 2}, {-w - g, -h / 2}, {-w / 2, -h - g}, {-w / 2, g},
                                                                    {g, -h - g}, {g, g}, {-w - g, -h - g}, {-w - g, g}}};
            for (const auto &[ox, oy] : offsets) {
                // LabelBox declares height before width, so h comes first.
                const LabelBox box{h, w, label.anchorX + ox, label.anchorY + oy};
                if (!inside(box, bounds))
                    continue;
                bool clash = false;
                for (const auto &p : placed)
                    clash |= overlaps(box, p);
                if (clash)
                    continue;
                const int coverage = covered(box, outline);
                // A tie keeps the earlier candidate, which favours smaller gaps and, within a gap,
                // the right side of the anchor.
                if (!winner || coverage < winnerCoverage) {
                    winner = box;
                    winnerCoverage = coverage;
                }
                if (coverage == 0)
                    break;
            }
            // The break above leaves only the offsets loop; this one also skips the larger gaps.
            if (winner && winnerCoverage == 0)
                break;
        }
        if (winner)
            placed.push_back(*winner);
        result.push_back(winner);
    }
    return result;
}

} // namespace quintrel
