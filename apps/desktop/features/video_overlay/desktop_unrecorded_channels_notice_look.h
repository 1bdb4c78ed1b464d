#pragma once

#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

namespace quintrel {

// The theme's warning glyph in its tertiary accent and the small body text, as both video pages
// show the notice of channels a session did not record.
UnrecordedOverlayChannelsNoticeLook desktopUnrecordedChannelsNoticeLook();

} // namespace quintrel
