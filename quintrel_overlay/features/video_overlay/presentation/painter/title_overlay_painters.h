#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

namespace quintrel {

class OverlayPaintContext;

// The centred title card of an export's opening seconds; fades as one picture.
class IntroTitleOverlayPainter {
public:
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoIntroTitleText *texts, double opacity) const;
};

// The permanent track, layout, car, date and time caption, as a card or a pill.
class TrackDateOverlayPainter {
public:
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame, const SessionVideoTrackDateText *texts) const;
};

} // namespace quintrel
