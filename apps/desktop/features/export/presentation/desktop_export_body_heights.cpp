/*
 * Divides a limited height between two scrolled lists in passes: the scope list gets a first
 * share, the options fill what is left, and the scope list then reclaims unused space. Cuts are
 * looked up by binary search, so rowEnds must be ascending.
 */
#include "apps/desktop/features/export/presentation/desktop_export_body_heights.h"

#include <algorithm>

namespace quintrel {
namespace {

// The last row end within `room`; the room itself where even the first row is taller.
int lastWholeRowIn(int room, const QList<int> &ends)
{
    // upper_bound counts a row ending exactly at `room` as whole.
    const auto past = std::upper_bound(ends.begin(), ends.end(), room);
    return past == ends.begin() ? room : *std::prev(past);
}

} // namespace

DesktopExportBodyHeights fitDesktopExportBody(int room, const DesktopExportScrolledPart &scope,
                                              const DesktopExportScrolledPart &choices, int scopeHeld)
{
    room = std::max(room, 0);
    const int choicesAsked = std::max(choices.height, 0);
    if (scope.height + choicesAsked <= room)
        return {scope.height, choicesAsked};
    const QList<int> &rows = scope.rowEnds;
    const int firstRow = rows.isEmpty() ? 0 : rows.first();
    const int leastRows = rows.isEmpty() ? 0 : rows[std::min<qsizetype>(kExportLeastScopeRows, rows.size()) - 1];
    const int firstOption = choices.rowEnds.isEmpty() ? 0 : std::min(choices.rowEnds.first(), choicesAsked);
    // With room 100, scope rows ending at 30, 60, 90, 120 and options at 25, 50, least is min(90,
    // 75) = 75; the scope gets 60 and the options 25.
    const int least = std::min(leastRows, std::max(room - firstOption, firstRow));
    int scopeHeight = std::min(lastWholeRowIn(std::max(room - choicesAsked, std::min(least, room)), rows), room);
    if (scopeHeld > scopeHeight) {
        // To the end of the row the held height cuts, as far as the first option stays whole.
        const auto cut = std::lower_bound(rows.begin(), rows.end(), scopeHeld);
        const int heldRows = std::min(cut != rows.end() ? *cut : scopeHeld, room);
        scopeHeight = std::max(scopeHeight, std::min(heldRows, lastWholeRowIn(room - firstOption, rows)));
    }
    const int left = std::max(room - scopeHeight, 0);
    const int choicesHeight = choicesAsked <= left ? choicesAsked : std::min(lastWholeRowIn(left, choices.rowEnds), left);
    const int leftOver = room - choicesHeight;
    // Taking the maximum means this pass can only enlarge the scope list.
    scopeHeight = std::max(scopeHeight, std::min(lastWholeRowIn(leftOver, rows), leftOver));
    return {scopeHeight, choicesHeight};
}

} // namespace quintrel
