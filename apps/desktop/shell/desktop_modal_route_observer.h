#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

class DesktopCurrentRoute;

// One entry of the window's route stack: its name when it has one and its type's name.
struct DesktopRouteEntry {
    std::optional<QString> name;
    QString typeName;
    int id = 0; // tells entries with the same names apart
    bool operator==(const DesktopRouteEntry &) const = default;
};

// Reports the topmost dialog or pushed page of the root stack as the current route's overlay;
// the first entry, the window's home page, never shows.
class DesktopModalRouteObserver {
public:
    explicit DesktopModalRouteObserver(DesktopCurrentRoute &route) : m_route(route) {}

    void didPush(const DesktopRouteEntry &route);
    void didPop(const DesktopRouteEntry &route);
    void didRemove(const DesktopRouteEntry &route);

    // The name when it is an identifier, else the type name without its type arguments.
    static QString routeLabel(const DesktopRouteEntry &route);

private:
    void report();

    DesktopCurrentRoute &m_route;
    QList<DesktopRouteEntry> m_routes;
};

} // namespace quintrel
