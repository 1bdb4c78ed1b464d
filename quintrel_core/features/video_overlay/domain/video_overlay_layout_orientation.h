/*
 * Lists the two layout orientations and, in the same order, the text name that belongs to each.
 */
#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"

namespace quintrel {

enum class VideoOverlayLayoutOrientation { landscape, portrait };

template <>
struct OverlayWireNames<VideoOverlayLayoutOrientation> {
    static constexpr std::array<QStringView, 2> names{u"landscape", u"portrait"};
};

} // namespace quintrel
