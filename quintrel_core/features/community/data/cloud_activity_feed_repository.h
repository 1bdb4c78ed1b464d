#pragma once

#include "quintrel_core/features/community/domain/activity_feed_repository.h"

namespace quintrel {

class CloudDocuments;

// Pages of activityEvents by author, one query per chunk of 30 authors. UI loop only.
class CloudActivityFeedRepository final : public ActivityFeedRepository {
public:
    static constexpr int kPageSize = 20;
    static constexpr int kChunkSize = 30;

    explicit CloudActivityFeedRepository(CloudDocuments &documents);

    QCoro::Task<ActivityFeedPage> loadFeed(QStringList authorUids, std::optional<ActivityFeedPageToken> pageToken = std::nullopt) override;

private:
    CloudDocuments &m_documents;
};

} // namespace quintrel
