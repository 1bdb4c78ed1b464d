#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Decoders of the community's documents. A document that lacks a required field, or holds
// one of another type, decodes to none. An optional field of another type is read as absent
// with a warning: one bad document must not block a list for everyone who can see it.
std::optional<CommunityProfile> decodeCommunityProfile(const Json &data);
std::optional<Friendship> decodeFriendship(const QString &pairId, const Json &data);
std::optional<LeaderboardEntry> decodeLeaderboardEntry(const Json &data);
std::optional<ActivityEvent> decodeActivityEvent(const Json &data);

// A timestamp field as ms, none when absent, not yet set or of another type.
std::optional<qint64> communityTimeMs(const Json &data, std::string_view key);

} // namespace quintrel
