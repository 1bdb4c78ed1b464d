#pragma once

#include <QtCore/QList>

namespace quintrel {

// The rows the scope list keeps in view, however small the screen, as long as the first option
// still shows whole under them.
inline constexpr int kExportLeastScopeRows = 3;

// One of the two scrolled parts of the video export dialog's body: where each of its rows ends
// down its content, in order, and the height it asks for (its whole content, or less where it is
// capped).
struct DesktopExportScrolledPart {
    QList<int> rowEnds;
    int height = 0;
};

// How the body shares its height between the scope list and the options.
struct DesktopExportBodyHeights {
    int scope = 0;
    int choices = 0;

    bool operator==(const DesktopExportBodyHeights &) const = default;
};

// `room` is the height the two parts have together. Both take what they ask for when it fits.
// Otherwise each ends on one of its rows' ends, never across a row: the list keeps its first
// `kExportLeastScopeRows` rows (all of fewer) as far as the first option still fits whole under
// them, the options take the whole options that fit in what is left, and the list takes back
// the rows that fit in what the options leave. Each scrolls through the rest. A list already
// `scopeHeld` high keeps that, to the end of the row it cuts, so that the options under it stay
// where they are, as far as the first option still fits whole.
DesktopExportBodyHeights fitDesktopExportBody(int room, const DesktopExportScrolledPart &scope,
                                              const DesktopExportScrolledPart &choices, int scopeHeld = 0);

} // namespace quintrel
