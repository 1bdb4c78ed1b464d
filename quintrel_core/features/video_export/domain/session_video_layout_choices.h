#pragma once

#include "quintrel_core/features/session_video/domain/session_video_composition.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"

#include <QtCore/QList>

namespace quintrel {

// The built-in layouts of the default layout's orientation (catalogue order), then the library
// presets of that orientation.
QList<SessionVideoLayoutDocument> sessionVideoLayoutChoices(const QList<BuiltInVideoOverlayLayout> &catalog,
    const SessionVideoLayoutDocument &defaultLayout, const SessionVideoLayoutLibrary &library);

// The layout a session's video uses: the composition's chosen layout (built-in or preset) when
// it still exists, else the default layout.
SessionVideoLayoutDocument sessionEffectiveVideoLayout(const QList<BuiltInVideoOverlayLayout> &catalog,
    const SessionVideoComposition &composition, const SessionVideoLayoutDocument &defaultLayout,
    const SessionVideoLayoutLibrary &library);

// The orientation a session's export layout starts in, from its clips' cameras and the
// composition's background clip.
VideoOverlayLayoutOrientation desktopVideoLayoutOrientationFor(
    const SessionVideoComposition &composition, const QList<SessionVideoSegment> &clips);

} // namespace quintrel
