/*
 * Counts open players per role in one map shared by the whole process.
 */
#include "quintrel_core/platform/media/live_media_players.h"

namespace quintrel {

namespace {
std::map<QString, int> &counts()
{
    static std::map<QString, int> map;
    return map;
}
} // namespace

void LiveMediaPlayers::opened(const QString &role)
{
    ++counts()[role];
}

void LiveMediaPlayers::closed(const QString &role)
{
    // A count of 1 is erased, not lowered to 0, and closing an unknown role changes nothing.
    auto it = counts().find(role);
    if (it != counts().end() && it->second > 1)
        --it->second;
    else if (it != counts().end())
        counts().erase(it);
}

std::map<QString, int> LiveMediaPlayers::byRole()
{
    return counts();
}

} // namespace quintrel
