#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

namespace quintrel {

class AppLocalizations;

// The five places of the main window, in sidebar and body order.
enum class DesktopDestination { sessions, layouts, community, tasks, settings };

inline constexpr std::array<DesktopDestination, 5> kDesktopDestinations = {DesktopDestination::sessions,
    DesktopDestination::layouts, DesktopDestination::community, DesktopDestination::tasks,
    DesktopDestination::settings};

// "sessions", "layouts", ...: the value name the current route shows.
QString nameOf(DesktopDestination destination);
// The label the sidebar and the breadcrumb show.
QString desktopDestinationLabel(const AppLocalizations &l10n, DesktopDestination destination);

} // namespace quintrel
