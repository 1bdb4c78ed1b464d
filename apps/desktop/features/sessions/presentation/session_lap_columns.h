#pragma once

namespace quintrel {

// The columns of the session lap table that fit its width. The lap label, the marks and the
// lap time always stay; the rest drop as the width shrinks.
struct SessionLapColumns {
    int sectorCount = 0;
    bool showGap = true;
    bool showTopSpeed = false;
    bool showFootage = false;
    double lapTimeWidth = 0;

    // Room for the rows: the table's width less its side space and, when the rows scroll
    // inside it, the scroll bar's gutter.
    static double availableWidth(double tableWidth, bool scrollable);
    // Wide enough for "0:00.00" at 16 px text scaled to `scaledSixteen`.
    static double lapTimeWidthFor(double scaledSixteen);
    // Drops all sectors, then top speed, then footage, then the gap until the rest fits.
    static SessionLapColumns fit(bool hasFootage, int sectorCount, bool hasReport, double lapTimeWidth, double availableWidth);

    bool operator==(const SessionLapColumns &) const = default;
};

} // namespace quintrel
