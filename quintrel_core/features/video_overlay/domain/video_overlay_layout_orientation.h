#pragma once

namespace quintrel {

enum class VideoOverlayLayoutOrientation { landscape, portrait };

} // namespace quintrel
