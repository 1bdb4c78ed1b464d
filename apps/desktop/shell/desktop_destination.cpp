/*
 * Gives each destination two texts: a fixed name that is the same in every language, and a label
 * read from the localizations passed in.
 */
#include "apps/desktop/shell/desktop_destination.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

namespace quintrel {

QString nameOf(DesktopDestination destination)
{
    switch (destination) {
    case DesktopDestination::sessions:
        return QStringLiteral("sessions");
    case DesktopDestination::layouts:
        return QStringLiteral("layouts");
    case DesktopDestination::community:
        return QStringLiteral("community");
    case DesktopDestination::tasks:
        return QStringLiteral("tasks");
    case DesktopDestination::settings:
        return QStringLiteral("settings");
    }
    // Only a value outside the enumerators, such as a cast integer, gets here; it takes the first
    // destination's name.
    return QStringLiteral("sessions");
}

QString desktopDestinationLabel(const AppLocalizations &l10n, DesktopDestination destination)
{
    switch (destination) {
    case DesktopDestination::sessions:
        return l10n.navSessions();
    case DesktopDestination::layouts:
        return l10n.navLayouts();
    case DesktopDestination::community:
        return l10n.navCommunity();
    case DesktopDestination::tasks:
        return l10n.desktopNavBackgroundTasks();
    case DesktopDestination::settings:
        return l10n.navSettings();
    }
    // Unlike nameOf, a value outside the enumerators yields a null string here.
    return {};
}

} // namespace quintrel
