/*
 * Pins down the pure parts of the community feature: how handles and document ids are formed, and
 * how stored JSON becomes typed records. Decoding sorts fields into two kinds: a bad required
 * field rejects the whole document, while a bad optional one is read as absent or given a default.
 * No store, clock or event loop takes part, so each check is a direct call.
 */
#include "quintrel_core/features/community/data/community_documents.h"
#include "quintrel_core/features/community/domain/community_exceptions.h"
#include "quintrel_core/features/community/domain/community_handle.h"
#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(CommunityRecords, HandlesNormaliseAndValidate)
{
    // Outer spaces go, one leading @ goes, and capitals become small. Just one @ is dropped, so
    // "@@bob" keeps its second and is refused as a handle below.
    EXPECT_EQ(CommunityHandle::normalize(QStringLiteral("  @Fast_Driver ")), QStringLiteral("fast_driver"));
    EXPECT_EQ(CommunityHandle::normalize(QStringLiteral("@@bob")), QStringLiteral("@bob"));
    // "Bob" passes, so capitals do not make a handle invalid. The length runs from 3 to 20: the
    // letters a to t are 20 and pass, a to u are 21 and fail.
    const std::pair<const char *, bool> cases[] = {
        {"abc", true}, {"a_1", true}, {"abcdefghijklmnopqrst", true}, {"Bob", true}, {"@@bob", false}, {"ab", false},
        {"abcdefghijklmnopqrstu", false}, {"bob!", false}, {"bÖb", false}, {"", false},
    };
    for (const auto &[handle, valid] : cases)
        EXPECT_EQ(CommunityHandle::isValid(QString::fromUtf8(handle)), valid) << handle;
    EXPECT_EQ(FriendCode::encode(QStringLiteral("u1")), QStringLiteral("quintrel://friend?uid=u1"));
    EXPECT_STREQ(HandleUnavailableException(QStringLiteral("fast")).what(), "HandleUnavailableException(fast)");
    EXPECT_STREQ(CommunityNotSignedInException().what(), "CommunityNotSignedInException");
}

TEST(CommunityRecords, IdentifiersAndFriendshipRoles)
{
    // The pair id is sorted, so both members arrive at the same friendship whoever asks. The share
    // id keeps the order given, because a sharing with b and b sharing with a are separate grants.
    EXPECT_EQ(Friendship::pairIdFor(QStringLiteral("b"), QStringLiteral("a")), QStringLiteral("a__b"));
    EXPECT_EQ(Friendship::pairIdFor(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a__b"));
    EXPECT_EQ(DataShare::shareIdFor(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a__b"));
    EXPECT_EQ(DataShare::shareIdFor(QStringLiteral("b"), QStringLiteral("a")), QStringLiteral("b__a"));
    EXPECT_EQ(leaderboardTrackKey(QStringLiteral("spa"), QStringLiteral("gp")), QStringLiteral("spa__gp"));
    // A pair of one uid twice has no other member to find, and the answer falls back to that uid.
    const Friendship self {QStringLiteral("a__a"), {QStringLiteral("a"), QStringLiteral("a")}, QStringLiteral("a"), FriendStatus::pending};
    EXPECT_EQ(self.otherMember(QStringLiteral("a")), QStringLiteral("a"));
    const Friendship asked {QStringLiteral("a__b"), {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("a"), FriendStatus::pending};
    // Direction follows from requestedBy: a asked, so the request is outgoing for a and incoming
    // for b.
    EXPECT_TRUE(asked.isOutgoingFor(QStringLiteral("a")));
    EXPECT_TRUE(asked.isIncomingFor(QStringLiteral("b")));
    EXPECT_EQ(asked.otherMember(QStringLiteral("a")), QStringLiteral("b"));
}

TEST(CommunityRecords, DocumentsDecodeLenientlyAndHostileOnesAreLeftOut)
{
    const Json time = toJson(CloudTimestamp::fromMs(5000));
    const auto friendship = [](Json members, const char *status = "pending") {
        return decodeFriendship(QStringLiteral("p"), Json {{"members", std::move(members)}, {"requestedBy", "a"}, {"status", status}});
    };
    // A friendship needs exactly two text members, in an array.
    EXPECT_FALSE(friendship(Json::array({"a"})));
    EXPECT_FALSE(friendship(Json::array({"a", "b", "c"})));
    EXPECT_FALSE(friendship(Json("a,b")));
    // The number is dropped before the members are counted, which leaves a and b, a valid pair.
    ASSERT_TRUE(friendship(Json::array({"a", "b", 3})));
    // A status the decoder does not know becomes pending, so it never counts as an accepted
    // friendship.
    EXPECT_EQ(friendship(Json::array({"a", "b"}), "removed")->status, FriendStatus::pending);

    const auto profile = decodeCommunityProfile({{"uid", "u"}, {"displayName", "U"}, {"handle", "uu"}, {"bio", 7},
        {"leaderboardOptIn", "yes"}, {"activityFeedOptIn", true}, {"createdAt", time}});
    ASSERT_TRUE(profile);
    // handleDisplay is missing from the document and falls back to the handle.
    EXPECT_EQ(profile->handleDisplay, QStringLiteral("uu"));
    EXPECT_FALSE(profile->bio); // of another type: read as absent, the profile kept
    // The text "yes" is not a boolean and must not opt anyone in.
    EXPECT_FALSE(profile->leaderboardOptIn);
    EXPECT_TRUE(profile->activityFeedOptIn);
    EXPECT_EQ(profile->createdAtMs, 5000);
    // A name of the wrong type rejects the whole profile, unlike the bio above.
    EXPECT_FALSE(decodeCommunityProfile({{"uid", "u"}, {"displayName", 1}, {"handle", "uu"}}));

    const Json entry = {{"uid", "u"}, {"displayName", "U"}, {"trackId", "t"}, {"layoutId", "l"}, {"bestLapMs", 61234},
        {"sessionId", "s"}, {"gpsNominalSampleRateHz", 9.9}, {"carName", Json::array()}};
    const auto decoded = decodeLeaderboardEntry(entry);
    ASSERT_TRUE(decoded);
    // The rate is cut, not rounded: 9.9 becomes 9, which still lies in the high tier that begins
    // at 5.
    EXPECT_EQ(decoded->gpsNominalSampleRateHz, 9);
    EXPECT_EQ(decoded->gpsQualityTier(), GpsQualityTier::high);
    EXPECT_FALSE(decoded->carName);
    Json real = entry;
    real["bestLapMs"] = 61234.0;
    // A lap stored as a real number is refused on the board even when it is whole. The activity
    // event below is more lenient and cuts 61000.7 to 61000.
    EXPECT_FALSE(decodeLeaderboardEntry(real));
    EXPECT_EQ(gpsQualityTierFor(0), GpsQualityTier::unknown);
    EXPECT_EQ(gpsQualityTierFor(4), GpsQualityTier::basic);
    EXPECT_EQ(gpsQualityTierFor(5), GpsQualityTier::high);

    Json event = {{"authorUid", "a"}, {"displayName", "A"}, {"sessionId", "s"}, {"trackId", "t"}, {"occurredAt", time},
        {"layoutId", 4}, {"bestLapMs", 61000.7}};
    const auto decodedEvent = decodeActivityEvent(event);
    ASSERT_TRUE(decodedEvent);
    // Neither the missing lap count nor the numeric layoutId rejects the event.
    EXPECT_EQ(decodedEvent->lapCount, 0);
    EXPECT_EQ(decodedEvent->bestLapMs, 61000);
    // Author and session joined, the same form as the ids under activityEvents.
    EXPECT_EQ(decodedEvent->id(), QStringLiteral("a__s"));
    event.erase("occurredAt");
    // An event without a time is refused, for there is no default to put in its place.
    EXPECT_FALSE(decodeActivityEvent(event));
}

} // namespace
} // namespace quintrel
