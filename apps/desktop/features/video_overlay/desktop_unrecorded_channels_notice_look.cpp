/*
 * Fills the notice's look from the desktop theme and draws the warning icon at the notice's own
 * kIconSize, so glyph and notice agree on size.
 */
#include "apps/desktop/features/video_overlay/desktop_unrecorded_channels_notice_look.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"

namespace quintrel {

UnrecordedOverlayChannelsNoticeLook desktopUnrecordedChannelsNoticeLook()
{
    const int size = UnrecordedOverlayChannelsNotice::kIconSize;
    return {desktopIcon(QStringLiteral("warning"), DesktopColors::of(DesktopColors::tertiary), size),
        DesktopTheme::font(DesktopTextRole::bodySmall)};
}

} // namespace quintrel
