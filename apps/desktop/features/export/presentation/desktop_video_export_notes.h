#pragma once

#include "apps/desktop/features/export/desktop_session_export_view_model.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

class AppLocalizations;

// What the export was set to, where the blocker's text depends on it; tested in this order.
struct DesktopVideoExportBlockerFlags {
    bool lapSelected = false;
    bool lapRangeSelected = false;
    bool timedLapsOnly = false;
};

// Why an export cannot start, as the export dialogs' error note says it. Never fails.
QString desktopVideoExportBlockerText(const AppLocalizations &l10n, DesktopExportCheckBlocker blocker,
    const std::optional<DesktopExportFootageUnavailability> &unavailability,
    std::optional<DesktopOptimalExportScope> optimalScope = std::nullopt, DesktopVideoExportBlockerFlags flags = {});

} // namespace quintrel
