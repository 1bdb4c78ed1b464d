/*
 * Reduces typed handles to one comparable form, checks that form, and builds friend links from a
 * uid.
 */
#include "quintrel_core/features/community/domain/community_handle.h"

namespace quintrel {

QString CommunityHandle::normalize(const QString &handle)
{
    QString text = handle.trimmed();
    // Drops one "@" only: " @Max_7 " becomes "max_7", but "@@max" keeps an "@" and so fails
    // isValid.
    if (text.startsWith(u'@'))
        text.remove(0, 1);
    return text.toLower();
}

bool CommunityHandle::isValid(const QString &handle)
{
    const QString text = normalize(handle);
    if (text.size() < 3 || text.size() > 20)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_'))
            return false;
    }
    return true;
}

QString FriendCode::encode(const QString &uid)
{
    return QStringLiteral("quintrel://friend?uid=") + uid;
}

} // namespace quintrel
