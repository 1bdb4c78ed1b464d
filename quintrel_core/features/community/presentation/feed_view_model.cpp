/*
 * Loads the friends' activity feed page by page and tracks which friends share their sessions.
 * refresh asks for the accepted friends and the first page and starts the grants load beside it;
 * loadMore and loadAllRemaining continue from the token it left. A refresh that starts raises
 * m_generation, and together with the m_alive token this lets a resumed coroutine see that its
 * result is no longer wanted. m_loading and m_loadingMore turn away paging calls while a load
 * runs. m_stalled, set by a drain, blocks further paging until a refresh succeeds.
 */
#include "quintrel_core/features/community/presentation/feed_view_model.h"

#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &feedLog() { return AppLog::of(QStringLiteral("community_feed")); }

// The failure being handled; call inside a catch block.
QString feedFailureType() { return ErrorInfo::current().typeName; }

} // namespace

QString nameOf(FeedPaginationDrainResult result)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when one is added.
    switch (result) {
    case FeedPaginationDrainResult::complete: return QStringLiteral("complete");
    case FeedPaginationDrainResult::busy: return QStringLiteral("busy");
    case FeedPaginationDrainResult::stalled: return QStringLiteral("stalled");
    case FeedPaginationDrainResult::pageLimitReached: return QStringLiteral("pageLimitReached");
    case FeedPaginationDrainResult::failed: return QStringLiteral("failed");
    case FeedPaginationDrainResult::superseded: break;
    }
    return QStringLiteral("superseded");
}

FeedViewModel::FeedViewModel(ActivityFeedRepository &feed, DataShareRepository &shares, FriendsRepository &friends)
    : m_feed(feed)
    , m_shares(shares)
    , m_friendsRepository(friends)
{
}

FeedViewModel::~FeedViewModel() = default;

bool FeedViewModel::current(const std::weak_ptr<bool> &alive, qint64 generation) const
{
    // The token is tested first, since m_generation may only be read while the object exists.
    return !gone(alive) && generation == m_generation;
}

void FeedViewModel::append(std::vector<ActivityEvent> more)
{
    // The whole list is copied on each call, so the cost grows with what is already loaded; in
    // return, readers of events() keep a list that stays fixed.
    auto events = std::make_shared<std::vector<ActivityEvent>>(*m_events);
    events->insert(events->end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    m_events = std::move(events);
}

void FeedViewModel::followFriends(const QSet<QString> &friendUids)
{
    bool changed = false;
    for (auto it = m_sharers.begin(); it != m_sharers.end();) {
        if (friendUids.contains(*it)) {
            ++it;
        } else {
            it = m_sharers.erase(it);
            changed = true;
        }
    }
    const auto isFriend = [&friendUids](const ActivityEvent &event) { return friendUids.contains(event.authorUid); };
    // Copies only when some row has to go, so an unchanged feed keeps its pointer. Rows by A, B, A
    // with friends {A} become A, A; an empty list passes all_of and stays.
    if (!std::all_of(m_events->begin(), m_events->end(), isFriend)) {
        auto kept = std::make_shared<std::vector<ActivityEvent>>();
        std::copy_if(m_events->begin(), m_events->end(), std::back_inserter(*kept), isFriend);
        m_events = std::move(kept);
        changed = true;
    }
    if (changed)
        notifyListeners();
}

QCoro::Task<> FeedViewModel::refresh()
{
    if (m_loading)
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    // Overtakes a loadMore or drain that is still waiting. One that began at generation 4 finds 5
    // on return and drops its page; since it then leaves m_loadingMore alone, the flag is cleared
    // here.
    const qint64 generation = ++m_generation;
    m_loadingMore = false;
    m_loading = true;
    m_loadFailed = false;
    notifyListeners();

    ActivityFeedRepository &feed = m_feed;
    try {
        const QStringList friends = co_await m_friendsRepository.acceptedFriendUids();
        if (!current(alive, generation))
            co_return;
        // Without friends no page is requested and what was loaded before is cleared, so a later
        // loadMore returns at once.
        if (friends.isEmpty()) {
            m_events = std::make_shared<const std::vector<ActivityEvent>>();
            m_friendUids.clear();
            m_sharers.clear();
            m_token.reset();
            m_hasMore = false;
            m_stalled = false;
            feedLog().debug(QStringLiteral("Feed refresh: no accepted friends."));
        } else {
            // Not awaited, so the grants load beside the feed and a failure there does not fail
            // the refresh. The task may outlast this coroutine, which is why it gets its own token
            // and generation.
            refreshSharers(this, alive, generation);
            auto first = [&feed, friends] { return feed.loadFeed(friends); };
            ActivityFeedPage page = co_await PerformanceMonitor::trace(QStringLiteral("community_feed_load"), first);
            if (!current(alive, generation))
                co_return;
            // Uids, events and token are replaced together, and only after the page has arrived,
            // so later pages continue the query the token came from.
            m_friendUids = friends;
            m_events = std::make_shared<const std::vector<ActivityEvent>>(std::move(page.events));
            m_token = std::move(page.nextPageToken);
            m_hasMore = page.hasMore;
            m_stalled = false;
            feedLog().info(QStringLiteral("Feed refreshed."),
                Json {{"friends", friends.size()}, {"events", m_events->size()}, {"hasMore", m_hasMore}});
        }
    } catch (...) {
        const QString type = feedFailureType();
        if (!current(alive, generation))
            co_return;
        // What the previous refresh loaded stays.
        m_loadFailed = true;
        feedLog().warning(QStringLiteral("Feed refresh failed."), Json {{"errorType", toStd(type)}});
    }
    if (!current(alive, generation))
        co_return;
    m_loading = false;
    notifyListeners();
}

QCoro::Task<> FeedViewModel::refreshSharers(FeedViewModel *model, std::weak_ptr<bool> alive, qint64 generation)
{
    DataShareRepository &shares = model->m_shares;
    try {
        const QStringList sharers = co_await shares.loadInboundSharerUids();
        // A later refresh may already have its own grants load running, so an older answer must
        // not replace the newer one.
        if (!model->current(alive, generation))
            co_return;
        model->m_sharers = QSet<QString>(sharers.begin(), sharers.end());
        model->notifyListeners();
    } catch (...) {
        feedLog().warning(QStringLiteral("Loading feed data-share grants failed."), Json {{"errorType", toStd(feedFailureType())}});
    }
}

QCoro::Task<> FeedViewModel::loadMore()
{
    if (m_loadingMore || m_loading || !m_hasMore || m_stalled || m_friendUids.isEmpty())
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    const qint64 generation = m_generation;
    m_loadingMore = true;
    notifyListeners();
    try {
        ActivityFeedPage page = co_await m_feed.loadFeed(m_friendUids, m_token);
        if (!current(alive, generation))
            co_return;
        // Counted before the move, which leaves the vector's size unspecified.
        const qsizetype added = qsizetype(page.events.size());
        // No de-duplication here: a drain drops repeats.
        if (added > 0)
            append(std::move(page.events));
        m_token = std::move(page.nextPageToken);
        m_hasMore = page.hasMore;
        feedLog().debug(QStringLiteral("Feed page loaded."), Json {{"added", added}, {"total", m_events->size()}});
    } catch (...) {
        const QString type = feedFailureType();
        if (!current(alive, generation))
            co_return;
        // The token stays, so the same page can be asked for again.
        feedLog().warning(QStringLiteral("Feed pagination failed."), Json {{"errorType", toStd(type)}});
    }
    if (!current(alive, generation))
        co_return;
    m_loadingMore = false;
    notifyListeners();
}

QCoro::Task<FeedPaginationDrainResult> FeedViewModel::loadAllRemaining()
{
    if (m_loadingMore || m_loading)
        co_return FeedPaginationDrainResult::busy;
    if (m_stalled)
        co_return FeedPaginationDrainResult::stalled;
    if (!m_hasMore || m_friendUids.isEmpty())
        co_return FeedPaginationDrainResult::complete;

    const std::weak_ptr<bool> alive = m_alive;
    const qint64 generation = m_generation;
    const QStringList friends = m_friendUids;
    // Tokens compare by value: one asked for again would fetch the same page again.
    std::vector<std::optional<ActivityFeedPageToken>> asked;
    // Seeded with the ids already loaded, so repeats across pages and repeats within one page are
    // both dropped.
    QSet<QString> held;
    for (const ActivityEvent &event : *m_events)
        held.insert(event.id());
    m_loadingMore = true;
    notifyListeners();
    feedLog().debug(QStringLiteral("Feed pagination drain started."), Json {{"loadedEvents", m_events->size()}, {"maxPages", kMaxDrainPages}});

    int pages = 0;
    // Captures by reference, so each call reports the counts of that moment. It reads m_events and
    // may only be called while the model still exists.
    const auto fields = [&] { return Json {{"pagesLoaded", pages}, {"loadedEvents", m_events->size()}}; };
    FeedPaginationDrainResult result = FeedPaginationDrainResult::complete;
    try {
        for (;;) {
            // Tested before the page limit, so a feed that ends exactly on page 100 of the drain
            // is reported as complete, not as cut off.
            if (!m_hasMore) {
                feedLog().debug(QStringLiteral("Feed pagination drain completed."), fields());
                result = FeedPaginationDrainResult::complete;
                break;
            }
            if (pages >= kMaxDrainPages) {
                feedLog().warning(QStringLiteral("Feed pagination drain stopped at its page limit."), fields());
                result = FeedPaginationDrainResult::pageLimitReached;
                break;
            }
            // More pages are promised, but there is no token or only one used before. If token A
            // answers with A again, the next round finds A in asked and stops without another
            // request.
            if (!m_token || std::find(asked.begin(), asked.end(), m_token) != asked.end()) {
                m_stalled = true;
                feedLog().warning(QStringLiteral("Feed pagination drain stopped because its cursor did not advance."), fields());
                result = FeedPaginationDrainResult::stalled;
                break;
            }
            asked.push_back(m_token);
            ActivityFeedPage page = co_await m_feed.loadFeed(friends, m_token);
            if (!current(alive, generation))
                co_return FeedPaginationDrainResult::superseded;
            ++pages;
            // Taken from the raw page, before repeats are removed. A page of nothing but repeats
            // lets the drain go on as long as the token advances, while a page without events that
            // claims more to come stops it.
            const bool pageEmpty = page.events.empty();
            std::vector<ActivityEvent> fresh;
            for (ActivityEvent &event : page.events) {
                const QString key = event.id();
                if (held.contains(key))
                    continue;
                held.insert(key);
                fresh.push_back(std::move(event));
            }
            if (!fresh.empty())
                append(std::move(fresh));
            m_token = std::move(page.nextPageToken);
            m_hasMore = page.hasMore;
            if (m_hasMore && pageEmpty) {
                m_stalled = true;
                notifyListeners();
                feedLog().warning(QStringLiteral("Feed pagination drain stopped on an empty non-terminal page."), fields());
                result = FeedPaginationDrainResult::stalled;
                break;
            }
            notifyListeners();
        }
    } catch (...) {
        const QString type = feedFailureType();
        if (!current(alive, generation))
            co_return FeedPaginationDrainResult::superseded;
        Json failure = fields();
        failure["errorType"] = toStd(type);
        feedLog().warning(QStringLiteral("Feed pagination drain failed."), failure);
        // Pages appended so far stay, and the token still points at the page that failed.
        // m_stalled is not set and asked is local to this call, so another drain can request that
        // page again.
        result = FeedPaginationDrainResult::failed;
    }
    if (current(alive, generation)) {
        m_loadingMore = false;
        notifyListeners();
    }
    co_return result;
}

QCoro::Task<std::optional<SessionRecordingSummary>> FeedViewModel::loadSharedSession(ActivityEvent event)
{
    if (!canOpenSession(event))
        co_return std::nullopt;
    DataShareRepository &shares = m_shares;
    // Holds the repository and a copy of the event, not this. No member is read after the wait, so
    // there is no current() check, and a refresh in the meantime does not discard the result.
    auto read = [&shares, event] { return shares.loadSharedSession(event.authorUid, event.sessionId); };
    try {
        std::optional<SessionRecordingSummary> session
            = co_await PerformanceMonitor::trace(QStringLiteral("community_feed_session_load"), read);
        feedLog().info(QStringLiteral("Feed session resolved."), Json {{"found", session.has_value()}});
        co_return session;
    } catch (...) {
        feedLog().warning(QStringLiteral("Loading a feed session failed."), Json {{"errorType", toStd(feedFailureType())}});
    }
    co_return std::nullopt;
}

void FeedViewModel::dispose()
{
    // Page loads still waiting then fail their current() check, so they neither store their result
    // nor notify.
    m_alive.reset();
    ChangeNotifier::dispose();
}

} // namespace quintrel
