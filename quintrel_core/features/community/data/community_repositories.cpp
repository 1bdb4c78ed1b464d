/*
 * Builds the set of community repositories over one CloudDocuments, so they all work on the same
 * store. The profile, friends and data share repositories also get the auth repository, while the
 * leaderboard and activity feed are built without it.
 */
#include "quintrel_core/features/community/data/community_repositories.h"

#include "quintrel_core/features/community/data/cloud_activity_feed_repository.h"
#include "quintrel_core/features/community/data/cloud_community_profile_repository.h"
#include "quintrel_core/features/community/data/cloud_data_share_repository.h"
#include "quintrel_core/features/community/data/cloud_friends_repository.h"
#include "quintrel_core/features/community/data/cloud_leaderboard_repository.h"

namespace quintrel {

CommunityRepositories CommunityRepositories::create(
    AuthRepository &auth, CloudDocuments &documents, CloudSessionRecordingStore &sessions, const Clock &clock)
{
    CommunityRepositories repositories;
    // A plain pointer, unlike the shared ones below: the caller keeps ownership of auth, which
    // must outlive this struct.
    repositories.authRepository = &auth;
    // Made before the friends repository, which is handed this same object rather than a second
    // one.
    auto profiles = std::make_shared<CloudCommunityProfileRepository>(documents, auth, clock);
    repositories.profileRepository = profiles;
    // The friends list resolves profiles through the profile repository's cache.
    repositories.friendsRepository = std::make_shared<CloudFriendsRepository>(documents, auth, *profiles);
    repositories.leaderboardRepository = std::make_shared<CloudLeaderboardRepository>(documents, clock);
    repositories.dataShareRepository = std::make_shared<CloudDataShareRepository>(documents, auth, sessions, clock);
    repositories.activityFeedRepository = std::make_shared<CloudActivityFeedRepository>(documents);
    return repositories;
}

} // namespace quintrel
