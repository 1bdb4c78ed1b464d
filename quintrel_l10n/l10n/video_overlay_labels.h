#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

class AppLocalizations;

// The overlay's texts in the catalogue's language. The 24-hour flag is the screen's setting;
// none leaves the choice to the locale. The system locale name defaults to the one the
// environment gives (LANG and LC_* on Linux).
SessionVideoOverlayLabels buildVideoOverlayLabels(const AppLocalizations &l10n,
    std::optional<bool> alwaysUse24HourFormat = std::nullopt, std::optional<QString> systemLocaleName = std::nullopt);

// The locale dates are formatted in: the system's when it speaks the app's language (so an
// English app on a British system gets British dates), else the app's; in the date formatter's
// canonical form ("en_GB", "de", "zh_Hans_CN"). Deprecated language codes count as their
// replacements ("iw_IL" is "he_IL").
QString videoOverlayDateLocaleName(const QString &appLocaleName, const QString &systemLocaleName);

// The system locale as language, script and country joined by "_".
QString systemVideoOverlayLocaleName();

// Makes the date-formatting data of every locale ready; later calls do nothing. Call once at
// start-up so the first overlay drawn does not pay for it.
void ensureVideoOverlayDateSymbolsLoaded();

} // namespace quintrel
