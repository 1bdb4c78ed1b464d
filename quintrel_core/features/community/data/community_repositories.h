#pragma once

#include <memory>

namespace quintrel {

class ActivityFeedRepository;
class AuthRepository;
class CloudDocuments;
class CloudSessionRecordingStore;
class Clock;
class CommunityProfileRepository;
class DataShareRepository;
class FriendsRepository;
class LeaderboardRepository;

// The community's repositories for one run, over the backend's documents.
struct CommunityRepositories {
    AuthRepository *authRepository = nullptr;
    std::shared_ptr<CommunityProfileRepository> profileRepository;
    std::shared_ptr<FriendsRepository> friendsRepository;
    std::shared_ptr<LeaderboardRepository> leaderboardRepository;
    std::shared_ptr<DataShareRepository> dataShareRepository;
    std::shared_ptr<ActivityFeedRepository> activityFeedRepository;

    // The store, the session store and the clock must outlive the repositories.
    static CommunityRepositories create(AuthRepository &auth, CloudDocuments &documents, CloudSessionRecordingStore &sessions, const Clock &clock);
};

} // namespace quintrel
