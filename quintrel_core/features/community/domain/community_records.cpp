/*
 * Holds the rules shared by the community records: how ids are joined from their parts, how a
 * friendship looks from one member's side, and how a GPS rate maps to a tier.
 */
#include "quintrel_core/features/community/domain/community_records.h"

namespace quintrel {

CommunityProfile CommunityProfile::copyWith(std::optional<bool> leaderboard, std::optional<bool> activityFeed) const
{
    CommunityProfile copy = *this;
    if (leaderboard)
        copy.leaderboardOptIn = *leaderboard;
    if (activityFeed)
        copy.activityFeedOptIn = *activityFeed;
    return copy;
}

QString nameOf(FriendStatus status)
{
    switch (status) {
    case FriendStatus::pending:
        return QStringLiteral("pending");
    case FriendStatus::accepted:
        return QStringLiteral("accepted");
    case FriendStatus::blocked:
        return QStringLiteral("blocked");
    }
    // Reached only by a value outside the enum; it gives the same fallback as
    // friendStatusFromName.
    return QStringLiteral("pending");
}

FriendStatus friendStatusFromName(const QString &name)
{
    if (name == QLatin1String("accepted"))
        return FriendStatus::accepted;
    if (name == QLatin1String("blocked"))
        return FriendStatus::blocked;
    return FriendStatus::pending;
}

QString Friendship::pairIdFor(const QString &a, const QString &b)
{
    // Ordering the two makes the id the same from either side: ("u2", "u1") and ("u1", "u2") both
    // give "u1__u2".
    return a < b ? a + QStringLiteral("__") + b : b + QStringLiteral("__") + a;
}

QString Friendship::otherMember(const QString &uid) const
{
    for (const QString &member : members) {
        if (member != uid)
            return member;
    }
    // With no other member in the list, the caller gets its own uid back, not an empty text.
    return uid;
}

bool Friendship::isOutgoingFor(const QString &uid) const
{
    return status == FriendStatus::pending && requestedBy == uid;
}

bool Friendship::isIncomingFor(const QString &uid) const
{
    // True for any uid but the requester's; membership is not checked.
    return status == FriendStatus::pending && requestedBy != uid;
}

QString DataShare::shareIdFor(const QString &ownerUid, const QString &viewerUid)
{
    return ownerUid + QStringLiteral("__") + viewerUid;
}

GpsQualityTier gpsQualityTierFor(std::optional<qint64> nominalRateHz)
{
    if (!nominalRateHz || *nominalRateHz <= 0)
        return GpsQualityTier::unknown;
    // 4 Hz gives basic and 5 Hz gives high.
    return *nominalRateHz >= 5 ? GpsQualityTier::high : GpsQualityTier::basic;
}

QString leaderboardTrackKey(const QString &trackId, const QString &layoutId)
{
    return trackId + QStringLiteral("__") + layoutId;
}

} // namespace quintrel
