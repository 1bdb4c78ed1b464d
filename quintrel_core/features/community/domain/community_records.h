/*
 * Declares the plain value records of the community and the small functions that derive ids,
 * statuses and quality tiers from them. Records are compared field by field, and optional fields
 * mark what may be absent. Leaderboard entries and activity events store the nominal GPS rate and
 * work out the tier from it on request, so both follow the same thresholds.
 */
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

// Times are ms since the epoch (UTC); none when the store has not set them.

struct CommunityProfile {
    QString uid;
    QString displayName;
    QString handle;        // normalised
    QString handleDisplay; // as typed, else the handle
    std::optional<QString> bio;
    std::optional<QString> photoUrl;
    bool leaderboardOptIn = false;
    bool activityFeedOptIn = false;
    std::optional<qint64> createdAtMs;
    std::optional<qint64> updatedAtMs;

    // Returns a changed copy and leaves this one alone; an argument of none keeps the current
    // value, so passing false is what turns an opt-in off.
    CommunityProfile copyWith(std::optional<bool> leaderboard, std::optional<bool> activityFeed) const;
    // Compares the timestamps too, so profiles that differ only in updatedAtMs are unequal.
    bool operator==(const CommunityProfile &) const = default;
};

enum class FriendStatus { pending, accepted, blocked };

QString nameOf(FriendStatus status);
// A text naming no status reads as pending.
FriendStatus friendStatusFromName(const QString &name);

struct Friendship {
    QString pairId;
    QStringList members;
    // The uid of the member who asked; a pending friendship is outgoing for this uid and incoming
    // for others.
    QString requestedBy;
    FriendStatus status = FriendStatus::pending;

    // The smaller uid, "__", the larger.
    static QString pairIdFor(const QString &a, const QString &b);
    QString otherMember(const QString &uid) const;
    bool isOutgoingFor(const QString &uid) const;
    bool isIncomingFor(const QString &uid) const;
    bool operator==(const Friendship &) const = default;
};

struct DataShare {
    // Each member of a pair has a grant of their own.
    static QString shareIdFor(const QString &ownerUid, const QString &viewerUid);
};

// The tier is unknown when the rate is none, zero or negative.
enum class GpsQualityTier { unknown, basic, high };

GpsQualityTier gpsQualityTierFor(std::optional<qint64> nominalRateHz);

QString leaderboardTrackKey(const QString &trackId, const QString &layoutId);

struct LeaderboardEntry {
    QString uid;
    QString displayName;
    QString trackId;
    QString layoutId;
    qint64 bestLapMs = 0;
    std::optional<QString> carName;
    std::optional<qint64> gpsNominalSampleRateHz;

    GpsQualityTier gpsQualityTier() const { return gpsQualityTierFor(gpsNominalSampleRateHz); }
    bool operator==(const LeaderboardEntry &) const = default;
};

struct ActivityEvent {
    QString authorUid;
    QString displayName;
    std::optional<QString> handle;
    std::optional<QString> photoUrl;
    QString sessionId;
    QString trackId;
    std::optional<QString> trackName;
    std::optional<QString> layoutName;
    std::optional<QString> carName;
    qint64 lapCount = 0;
    std::optional<qint64> bestLapMs;
    std::optional<qint64> gpsNominalSampleRateHz;
    qint64 occurredAtMs = 0;

    // Built from author and session alone, so two events for the same session by one author share
    // an id.
    QString id() const { return authorUid + QStringLiteral("__") + sessionId; }
    GpsQualityTier gpsQualityTier() const { return gpsQualityTierFor(gpsNominalSampleRateHz); }
    bool operator==(const ActivityEvent &) const = default;
};

} // namespace quintrel
