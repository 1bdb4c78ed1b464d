/*
 * Keeps the open routes in push order and, after every change, passes the label of the last one on
 * as the overlay.
 */
#include "apps/desktop/shell/desktop_modal_route_observer.h"

#include "apps/desktop/shell/desktop_current_route.h"

#include <QtCore/QRegularExpression>

namespace quintrel {

QString DesktopModalRouteObserver::routeLabel(const DesktopRouteEntry &route)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (route.name && identifier.match(*route.name).hasMatch())
        return *route.name;
    // A type name such as "Page<int>" becomes "Page".
    const qsizetype angle = route.typeName.indexOf(QLatin1Char('<'));
    return angle < 0 ? route.typeName : route.typeName.left(angle);
}

void DesktopModalRouteObserver::didPush(const DesktopRouteEntry &route)
{
    m_routes.append(route);
    report();
}

void DesktopModalRouteObserver::didPop(const DesktopRouteEntry &route)
{
    // Equality includes the id, so the matching entry goes even when it is not on top.
    m_routes.removeOne(route);
    report();
}

void DesktopModalRouteObserver::didRemove(const DesktopRouteEntry &route)
{
    m_routes.removeOne(route);
    report();
}

void DesktopModalRouteObserver::report()
{
    // With only the first entry left, nullopt clears the overlay.
    m_route.showOverlay(m_routes.size() > 1 ? std::optional<QString>(routeLabel(m_routes.last())) : std::nullopt);
}

} // namespace quintrel
