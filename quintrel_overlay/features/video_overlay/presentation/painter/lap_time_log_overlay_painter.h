#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

#include <QtCore/QString>

#include <functional>

namespace quintrel {

class OverlayPaintContext;

// The session-best label as drawn in its room: the whole label at its size, shrunk as far as
// kSessionBestLabelMinShrink of it; then broken between two words onto two lines, at a size no
// larger than twoLineSize (what two lines may be for the band's height) and no smaller than that
// limit; only below that cut with an ellipsis at the smallest size.
struct SessionBestLabelFit {
    QString text;
    double fontSize = 0;
    QString secondLine; // empty on one line
    bool operator==(const SessionBestLabelFit &) const = default;
};
inline constexpr double kSessionBestLabelMinShrink = 0.7;
SessionBestLabelFit fitSessionBestLabel(const QString &label, double fontSize, double room,
                                       const std::function<double(const QString &, double)> &widthOf, double twoLineSize = 0);

// A timing-screen table: title, session best, column header, the current lap and recent laps.
class LapTimeLogOverlayPainter {
public:
    explicit LapTimeLogOverlayPainter(QString title) : m_title(std::move(title)) {}

    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;

    // The taller design box of which the element shows the header bands and its rows.
    static OverlayRect referenceRectOf(const OverlayRect &rect, const LapTimeLogOverlayConfig &config);

private:
    QString m_title;
};

} // namespace quintrel
