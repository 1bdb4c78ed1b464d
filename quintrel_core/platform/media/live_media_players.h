#pragma once

#include <QtCore/QString>

#include <map>

namespace quintrel {

// Open media players by role, for diagnostics. A role is listed only while one is open.
class LiveMediaPlayers {
public:
    static void opened(const QString &role);
    static void closed(const QString &role);
    static std::map<QString, int> byRole();
};

} // namespace quintrel
