/*
 * Turns the community's JSON documents into profile, friendship, leaderboard and activity records.
 * Each decoder follows one path: it refuses anything but an object, reads the required fields into
 * optionals, gives up if one is missing, and only then moves the values into the record. Optional
 * fields go through helpers that fall back instead of failing the document. The decoders share no
 * state, so they can be called in any order.
 */
#include "quintrel_core/features/community/data/community_documents.h"

#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

namespace {

// A field that must be there as text.
std::optional<QString> cdocRequiredText(const Json &data, std::string_view key)
{
    const Json *value = jsonField(data, key);
    // Only the type is checked, so an empty string passes as present.
    if (!value || !value->is_string())
        return std::nullopt;
    return fromStd(value->get<std::string>());
}

// Absent and null both mean "not set" and stay silent; a warning is logged only when a value of
// another type is found. The kind goes into that warning to tell which sort of document held the
// field.
std::optional<QString> cdocOptionalText(const Json &data, std::string_view key, const char *kind)
{
    const Json *value = jsonField(data, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string())
        return fromStd(value->get<std::string>());
    AppLog::of("community").warning(QStringLiteral("A community document field has another type; reading it as absent."),
        Json {{"document", kind}, {"field", std::string(key)}});
    return std::nullopt;
}

std::optional<qint64> cdocOptionalNumber(const Json &data, std::string_view key)
{
    const Json *value = jsonField(data, key);
    if (!value)
        return std::nullopt;
    return jsonIntTruncated(*value);
}

// Used for the opt-ins: a missing field, the number 1 or the text "true" all read as false, so a
// malformed value can't opt a member in.
bool cdocExactlyTrue(const Json &data, std::string_view key)
{
    const Json *value = jsonField(data, key);
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace

std::optional<qint64> communityTimeMs(const Json &data, std::string_view key)
{
    const Json *value = jsonField(data, key);
    if (!value)
        return std::nullopt;
    if (const auto time = cloudTimestampFromJson(*value))
        return time->ms();
    return std::nullopt;
}

std::optional<CommunityProfile> decodeCommunityProfile(const Json &data)
{
    if (!data.is_object())
        return std::nullopt;
    auto uid = cdocRequiredText(data, "uid");
    auto displayName = cdocRequiredText(data, "displayName");
    auto handle = cdocRequiredText(data, "handle");
    if (!uid || !displayName || !handle)
        return std::nullopt;
    CommunityProfile profile;
    profile.uid = std::move(*uid);
    profile.displayName = std::move(*displayName);
    profile.handle = std::move(*handle);
    // Falls back to the handle already stored in the record, because the local optional has been
    // moved from by now. This line must stay below the assignment of profile.handle.
    profile.handleDisplay = cdocOptionalText(data, "handleDisplay", "profile").value_or(profile.handle);
    profile.bio = cdocOptionalText(data, "bio", "profile");
    profile.photoUrl = cdocOptionalText(data, "photoUrl", "profile");
    profile.leaderboardOptIn = cdocExactlyTrue(data, "leaderboardOptIn");
    profile.activityFeedOptIn = cdocExactlyTrue(data, "activityFeedOptIn");
    profile.createdAtMs = communityTimeMs(data, "createdAt");
    profile.updatedAtMs = communityTimeMs(data, "updatedAt");
    return profile;
}

std::optional<Friendship> decodeFriendship(const QString &pairId, const Json &data)
{
    if (!data.is_object())
        return std::nullopt;
    // Membership decides who sees the friendship: anything but a list leaves it out.
    const Json *members = jsonField(data, "members");
    if (!members || !members->is_array())
        return std::nullopt;
    // A friendship has exactly two members, so a list of one or three drops the whole document.
    // The pair id comes from the caller and is not compared with the members.
    auto uids = jsonStringList(*members);
    auto requestedBy = cdocRequiredText(data, "requestedBy");
    auto status = cdocRequiredText(data, "status");
    if (!uids || uids->size() != 2 || !requestedBy || !status)
        return std::nullopt;
    return Friendship {pairId, std::move(*uids), std::move(*requestedBy), friendStatusFromName(*status)};
}

std::optional<LeaderboardEntry> decodeLeaderboardEntry(const Json &data)
{
    if (!data.is_object())
        return std::nullopt;
    auto uid = cdocRequiredText(data, "uid");
    auto displayName = cdocRequiredText(data, "displayName");
    auto trackId = cdocRequiredText(data, "trackId");
    auto layoutId = cdocRequiredText(data, "layoutId");
    auto sessionId = cdocRequiredText(data, "sessionId");
    // The lap time must be a JSON integer: 83500 is accepted, while 83500.0 or "83500" drops the
    // entry. The session id is required too, although the record doesn't carry it.
    const Json *best = jsonField(data, "bestLapMs");
    if (!uid || !displayName || !trackId || !layoutId || !sessionId || !best || !best->is_number_integer())
        return std::nullopt;
    // The results of these three calls are dropped on purpose: they run only so that a value of
    // another type is logged, and the entry has no use for the text.
    cdocOptionalText(data, "handle", "leaderboard entry");
    cdocOptionalText(data, "trackName", "leaderboard entry");
    cdocOptionalText(data, "layoutName", "leaderboard entry");
    LeaderboardEntry entry;
    entry.uid = std::move(*uid);
    entry.displayName = std::move(*displayName);
    entry.trackId = std::move(*trackId);
    entry.layoutId = std::move(*layoutId);
    entry.bestLapMs = best->get<qint64>();
    entry.carName = cdocOptionalText(data, "carName", "leaderboard entry");
    entry.gpsNominalSampleRateHz = cdocOptionalNumber(data, "gpsNominalSampleRateHz");
    return entry;
}

std::optional<ActivityEvent> decodeActivityEvent(const Json &data)
{
    if (!data.is_object())
        return std::nullopt;
    auto authorUid = cdocRequiredText(data, "authorUid");
    auto displayName = cdocRequiredText(data, "displayName");
    auto sessionId = cdocRequiredText(data, "sessionId");
    auto trackId = cdocRequiredText(data, "trackId");
    // An event needs a time that can be read, so one whose occurredAt is absent or of another type
    // is left out like one without an author.
    const auto occurredAt = communityTimeMs(data, "occurredAt");
    if (!authorUid || !displayName || !sessionId || !trackId || !occurredAt)
        return std::nullopt;
    ActivityEvent event;
    event.authorUid = std::move(*authorUid);
    event.displayName = std::move(*displayName);
    event.handle = cdocOptionalText(data, "handle", "activity event");
    event.photoUrl = cdocOptionalText(data, "photoUrl", "activity event");
    event.sessionId = std::move(*sessionId);
    event.trackId = std::move(*trackId);
    event.trackName = cdocOptionalText(data, "trackName", "activity event");
    // Read only for the warning; the event keeps the layout's name, not its id.
    cdocOptionalText(data, "layoutId", "activity event");
    event.layoutName = cdocOptionalText(data, "layoutName", "activity event");
    event.carName = cdocOptionalText(data, "carName", "activity event");
    // A missing lap count becomes 0, while a missing best lap stays absent, so the two can't be
    // told apart from real values in the same way.
    event.lapCount = cdocOptionalNumber(data, "lapCount").value_or(0);
    event.bestLapMs = cdocOptionalNumber(data, "bestLapMs");
    event.gpsNominalSampleRateHz = cdocOptionalNumber(data, "gpsNominalSampleRateHz");
    event.occurredAtMs = *occurredAt;
    return event;
}

} // namespace quintrel
