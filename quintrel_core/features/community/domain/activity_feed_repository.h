#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/cloud/cloud_query.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace quintrel {

// Where each chunk of authors continues; callers pass it back unchanged.
struct ActivityFeedPageToken {
    std::vector<std::optional<CloudQueryCursor>> cursors;
    bool operator==(const ActivityFeedPageToken &) const = default;
};

struct ActivityFeedPage {
    std::vector<ActivityEvent> events; // newest first
    std::optional<ActivityFeedPageToken> nextPageToken; // none only for no authors
    bool hasMore = false;
    bool operator==(const ActivityFeedPage &) const = default;
};

class ActivityFeedRepository {
public:
    virtual ~ActivityFeedRepository() = default;
    // A token is meaningful only for the same authors in the same order.
    virtual QCoro::Task<ActivityFeedPage> loadFeed(QStringList authorUids, std::optional<ActivityFeedPageToken> pageToken = std::nullopt) = 0;
};

} // namespace quintrel
