#pragma once

#include "quintrel_core/features/community/domain/activity_feed_repository.h"
#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class DataShareRepository;
class FriendsRepository;

enum class FeedPaginationDrainResult { complete, busy, stalled, pageLimitReached, failed, superseded };

QString nameOf(FeedPaginationDrainResult result);

// The accepted friends' recent sessions, newest first, in pages of the feed repository; opens
// a friend's session from a row when that friend shares with the member. UI thread only; logs
// to "community_feed"; no operation throws. The repositories must outlive it; operations
// still running when it goes finish without touching it.
class FeedViewModel final : public ChangeNotifier {
public:
    static constexpr int kMaxDrainPages = 100;

    FeedViewModel(ActivityFeedRepository &feed, DataShareRepository &shares, FriendsRepository &friends);
    ~FeedViewModel() override;

    // Reloads from the first page.
    QCoro::Task<> refresh();
    // Appends the next page.
    QCoro::Task<> loadMore();
    // Loads pages until none is left, dropping events already held.
    QCoro::Task<FeedPaginationDrainResult> loadAllRemaining();

    // Every change replaces the list; one handed out never changes.
    std::shared_ptr<const std::vector<ActivityEvent>> events() const { return m_events; }
    const QStringList &friendUids() const { return m_friendUids; }
    const QSet<QString> &inboundSharerUids() const { return m_sharers; }
    bool hasMore() const { return m_hasMore; }
    bool isLoading() const { return m_loading; }
    bool isLoadingMore() const { return m_loadingMore; }
    bool loadFailed() const { return m_loadFailed; }
    bool paginationStalled() const { return m_stalled; }

    bool canOpenSession(const ActivityEvent &event) const { return m_sharers.contains(event.authorUid); }
    // The member's accepted friends now: the rows and grants of anyone else go at once, since the
    // backend refuses an ex-friend's reads. New friends' rows come with the next refresh.
    void followFriends(const QSet<QString> &friendUids);
    // None when the author shares nothing with the member, or the session did not load.
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(ActivityEvent event);

    void dispose() override;

private:
    // Disposal drops the token too, so an expired one means disposed or destroyed.
    static bool gone(const std::weak_ptr<bool> &alive) { return alive.expired(); }
    bool current(const std::weak_ptr<bool> &alive, qint64 generation) const;
    static QCoro::Task<> refreshSharers(FeedViewModel *model, std::weak_ptr<bool> alive, qint64 generation);
    void append(std::vector<ActivityEvent> more);

    ActivityFeedRepository &m_feed;
    DataShareRepository &m_shares;
    FriendsRepository &m_friendsRepository;
    std::shared_ptr<const std::vector<ActivityEvent>> m_events = std::make_shared<const std::vector<ActivityEvent>>();
    QStringList m_friendUids;
    QSet<QString> m_sharers;
    std::optional<ActivityFeedPageToken> m_token;
    bool m_hasMore = false;
    bool m_loading = false;
    bool m_loadingMore = false;
    bool m_loadFailed = false;
    bool m_stalled = false;
    qint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
