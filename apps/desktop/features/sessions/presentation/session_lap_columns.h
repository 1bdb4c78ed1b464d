#pragma once

#include "apps/desktop/features/sessions/session_review_model.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"

#include <vector>

namespace quintrel {

// The sortable columns of the session lap table.
enum class SessionLapColumn { lap, time, gap, topSpeed };
using SessionLapSort = DesktopGridSort<SessionLapColumn>;

// By start for `lap`; the best lap's gap counts as 0; rows without a gap or top speed go last
// in either direction, and equal values are broken by start, reversed when descending.
std::vector<SessionReviewLapRow> sortedSessionLapRows(const std::vector<SessionReviewLapRow> &rows, const SessionLapSort &sort);
// A heading click: top speed starts with the fastest lap, every other column ascending.
SessionLapSort toggledSessionLapSort(const SessionLapSort &sort, SessionLapColumn column);

// The columns of the session lap table that fit its width. The lap label, the marks and the
// lap time always stay; the rest drop as the width shrinks.
struct SessionLapColumns {
    int sectorCount = 0;
    bool showGap = true;
    bool showTopSpeed = false;
    bool showFootage = false;
    double lapTimeWidth = 0;
    double topSpeedWidth = 88;
    double lapLabelWidth = 80;

    // Room for the rows: the table's width less its side space and, when the rows scroll
    // inside it, the scroll bar's gutter.
    static double availableWidth(double tableWidth, bool scrollable);
    // Wide enough for "0:00.00" at 16 px text scaled to `scaledSixteen`.
    static double lapTimeWidthFor(double scaledSixteen);
    // The top-speed column: 88 px, or wider where its heading with the unit and the sort arrow
    // needs more (a longer word in another language), so the heading is never cut.
    static double topSpeedWidthFor(double headingAdvance);
    // The lap label column: 80 px, or wider where a label ("Out lap" in a longer word) or its
    // heading with the sort arrow needs more, so that neither is cut.
    static double lapLabelWidthFor(double labelAdvance, double headingAdvance);
    // Drops all sectors, then top speed, then footage, then the gap until the rest fits. The lap
    // label keeps its width while the lap time keeps its least one.
    static SessionLapColumns fit(bool hasFootage, int sectorCount, bool hasReport, double lapTimeWidth, double availableWidth,
        double topSpeedWidth = 88, double lapLabelWidth = 80);

    bool operator==(const SessionLapColumns &) const = default;
};

} // namespace quintrel
