#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"

#include <optional>

namespace quintrel {

class AppLocalizations;

// The overlay's texts in the catalogue's language. The 24-hour flag is the screen's setting;
// none leaves the choice to the locale.
SessionVideoOverlayLabels buildVideoOverlayLabels(
    const AppLocalizations &l10n, std::optional<bool> alwaysUse24HourFormat = std::nullopt);

} // namespace quintrel
