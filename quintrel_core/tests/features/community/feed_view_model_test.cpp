/*
 * Drives FeedViewModel through refreshes, single-page loads and full drains against scripted feed,
 * friends and shares. The page number travels inside the page token: the fake feed writes it into
 * its answer, the model hands it back with the next call, and the fake reads it to choose a page.
 * The recorded page numbers therefore show which token the model had stored. Holding an answer
 * gate freezes a call half-way, so a test can refresh, drain or dispose while it is in flight.
 */
#include "quintrel_core/features/community/presentation/feed_view_model.h"

#include "quintrel_core/tests/features/community/community_fakes.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

using testing::AnswerGate;
using testing::CommunityScriptedFailure;

// A higher session number gives an older event, so ascending numbers in a page read newest first.
// Tests compare ids made of author and session: event("ann", 1) has the id ann__s1.
ActivityEvent event(const char *author, int session)
{
    ActivityEvent e;
    e.authorUid = QString::fromUtf8(author);
    e.displayName = e.authorUid;
    e.sessionId = QStringLiteral("s%1").arg(session);
    e.trackId = QStringLiteral("ring");
    e.occurredAtMs = 1'700'000'000'000 - session;
    return e;
}

// The page number is the first value of the first cursor, exactly where loadFeed reads it back, so
// the two must change together.
ActivityFeedPageToken tokenFor(int page)
{
    return ActivityFeedPageToken {{CloudQueryCursor {{Json(page)}, QStringLiteral("activityEvents/p%1").arg(page)}}};
}

// Page n of a script answers the call that carries token n (no token: page 0).
struct ScriptedPage {
    std::vector<ActivityEvent> events;
    bool hasMore = false;
    int next = -1; // the page the answer's token points to
};

// Answers from script if one is set, otherwise from pages. Asking past the end of pages throws
// from at() instead of passing for an empty last page.
class ScriptedFeed final : public ActivityFeedRepository {
public:
    QCoro::Task<ActivityFeedPage> loadFeed(QStringList authors, std::optional<ActivityFeedPageToken> token) override
    {
        const int index = token ? int(token->cursors.at(0)->values.at(0).get<int>()) : 0;
        // Recorded before the gate, so a call that is still held or fails afterwards counts as
        // asked.
        asked.push_back(index);
        askedAuthors = authors;
        co_await gate.pass();
        if (failAt.contains(index))
            throw CommunityScriptedFailure();
        const ScriptedPage page = script ? script(index) : pages.at(size_t(index));
        // The token is filled in even when hasMore is false. Without an explicit next, page 0
        // answers with token 1, page 1 with token 2.
        co_return ActivityFeedPage {page.events, tokenFor(page.next < 0 ? index + 1 : page.next), page.hasMore};
    }

    std::vector<ScriptedPage> pages;
    std::function<ScriptedPage(int)> script;
    QSet<int> failAt;
    std::vector<int> asked;
    QStringList askedAuthors;
    AnswerGate gate;
};

class FeedViewModelTest : public ::testing::Test {
protected:
    FeedViewModelTest()
    {
        m_friends.accepted = {QStringLiteral("ann"), QStringLiteral("ben")};
        m_listening = m_model.addListener([this] { ++notifications; });
    }
    QStringList loadedIds() const
    {
        QStringList ids;
        for (const auto &e : *m_model.events())
            ids.append(e.id());
        return ids;
    }
    int logged(const QString &message)
    {
        int n = 0;
        for (const auto &entry : m_logs.entries())
            n += entry.scope == QLatin1String("community_feed") && entry.message == message;
        return n;
    }

    testing::LoggingTestScope m_logs;
    // The fakes are declared before m_model, which takes them at construction, and m_listening
    // after it, so destruction runs from subscription to model to fakes.
    ScriptedFeed m_feed;
    testing::ScriptedShares m_shares;
    testing::ScriptedFriends m_friends;
    FeedViewModel m_model {m_feed, m_shares, m_friends};
    int notifications = 0;
    Subscription m_listening;
};

TEST_F(FeedViewModelTest, WithoutFriendsTheFeedIsEmptyAndNeverQueried)
{
    m_friends.accepted.clear();
    testing::runTask(m_model.refresh());
    EXPECT_TRUE(m_model.events()->empty());
    EXPECT_FALSE(m_model.hasMore());
    EXPECT_FALSE(m_model.isLoading());
    EXPECT_TRUE(m_feed.asked.empty());
    EXPECT_EQ(m_shares.sharerLoads, 0);
    EXPECT_EQ(testing::runTask(m_model.loadAllRemaining()), FeedPaginationDrainResult::complete);
}

TEST_F(FeedViewModelTest, ARefreshLoadsTheFirstPageAndOpensOnlySharersSessions)
{
    m_feed.pages = {{{event("ann", 1), event("ben", 2)}, true}};
    SessionRecordingSummary annsSession;
    annsSession.id = QStringLiteral("s1");
    m_shares.sessionsByOwner[QStringLiteral("ann")] = {annsSession};
    m_shares.sharers = {QStringLiteral("ann")};

    // QCoro tasks run at once up to their first suspension, so with the friends lookup held the
    // refresh is already under way before anything awaits it.
    m_friends.gate.hold();
    auto refreshing = m_model.refresh();
    EXPECT_TRUE(m_model.isLoading());
    testing::runTask(m_model.refresh()); // a second refresh while one runs does nothing
    EXPECT_EQ(m_friends.calls, 1);
    m_friends.gate.release();
    testing::runTask(std::move(refreshing));

    EXPECT_EQ(loadedIds(), (QStringList {QStringLiteral("ann__s1"), QStringLiteral("ben__s2")}));
    EXPECT_EQ(m_model.friendUids(), m_friends.accepted);
    EXPECT_TRUE(m_model.hasMore());
    EXPECT_FALSE(m_model.isLoading());
    EXPECT_TRUE(testing::waitUntil([&] { return m_model.inboundSharerUids().size() == 1; }));
    EXPECT_TRUE(m_model.canOpenSession(event("ann", 1)));
    EXPECT_FALSE(m_model.canOpenSession(event("ben", 2)));

    EXPECT_EQ(testing::runTask(m_model.loadSharedSession(event("ann", 1))), annsSession);
    // Ben is a friend but no sharer, so he gets nullopt without a read. Ann's failing read below
    // also gives nullopt, and only the log entry tells the two apart.
    EXPECT_EQ(testing::runTask(m_model.loadSharedSession(event("ben", 2))), std::nullopt);
    EXPECT_EQ(m_shares.sessionReads, QStringList {QStringLiteral("ann/s1")});
    m_shares.failingOwners = {QStringLiteral("ann")};
    EXPECT_EQ(testing::runTask(m_model.loadSharedSession(event("ann", 1))), std::nullopt);
    EXPECT_EQ(logged(QStringLiteral("Loading a feed session failed.")), 1);
}

TEST_F(FeedViewModelTest, LoadMoreAppendsPagesAsTheyComeAndADrainDropsRepeats)
{
    m_feed.pages = {
        {{event("ann", 1), event("ann", 2)}, true},
        {{event("ann", 2), event("ben", 3)}, true},
        {{event("ben", 3), event("ben", 4), event("ben", 4)}, false},
    };
    testing::runTask(m_model.refresh());
    testing::runTask(m_model.loadMore());
    EXPECT_EQ(loadedIds().size(), 4); // the repeated event is appended again
    const auto handedOut = m_model.events();
    EXPECT_EQ(testing::runTask(m_model.loadAllRemaining()), FeedPaginationDrainResult::complete);
    EXPECT_EQ(handedOut->size(), 4u); // a list once handed out never changes
    // Before the drain the list is s1, s2, s2, s3. From the last page the drain skips s3, already
    // listed, and the second s4, so one entry is added at index 4.
    EXPECT_EQ(loadedIds().mid(4), QStringList {QStringLiteral("ben__s4")});
    EXPECT_FALSE(m_model.hasMore());
    EXPECT_FALSE(m_model.isLoadingMore());
    testing::runTask(m_model.loadMore());
    EXPECT_EQ(m_feed.asked, (std::vector<int> {0, 1, 2}));
}

TEST_F(FeedViewModelTest, ADrainStopsWhereCursorsDoNotAdvanceOrAtItsPageLimit)
{
    struct Case {
        const char *name;
        std::function<ScriptedPage(int)> script;
        FeedPaginationDrainResult result;
        bool stalled;
        int pagesAsked; // besides the first page
    };
    // In the first case page 2 is the first empty one, so pages 1 and 2 are asked. In the second,
    // page 1 answers with token 1, the one it was asked with, so the drain ends after one page. In
    // the third, events and tokens keep advancing and the limit alone ends it.
    const Case cases[] = {
        {"an empty page that promises more", [](int i) { return i < 2 ? ScriptedPage {{event("ann", i)}, true} : ScriptedPage {{}, true}; },
            FeedPaginationDrainResult::stalled, true, 2},
        {"a token handed out again", [](int i) { return ScriptedPage {{event("ann", i)}, true, i == 0 ? 1 : 1}; },
            FeedPaginationDrainResult::stalled, true, 1},
        {"more pages than one drain takes", [](int i) { return ScriptedPage {{event("ann", i)}, true}; },
            FeedPaginationDrainResult::pageLimitReached, false, FeedViewModel::kMaxDrainPages},
    };
    // The cases share one model, so the refresh must also clear the stall of the case before, or
    // the next drain would ask for no page.
    for (const Case &c : cases) {
        m_feed.script = c.script;
        m_feed.asked.clear();
        testing::runTask(m_model.refresh());
        EXPECT_EQ(testing::runTask(m_model.loadAllRemaining()), c.result) << c.name;
        EXPECT_EQ(m_model.paginationStalled(), c.stalled) << c.name;
        EXPECT_EQ(int(m_feed.asked.size()) - 1, c.pagesAsked) << c.name;
        EXPECT_FALSE(m_model.isLoadingMore()) << c.name;
        if (c.stalled) {
            const auto asked = m_feed.asked.size();
            testing::runTask(m_model.loadMore());
            EXPECT_EQ(testing::runTask(m_model.loadAllRemaining()), FeedPaginationDrainResult::stalled) << c.name;
            EXPECT_EQ(m_feed.asked.size(), asked) << c.name;
        }
    }
    // A refresh clears the stall.
    testing::runTask(m_model.refresh());
    EXPECT_FALSE(m_model.paginationStalled());
}

TEST_F(FeedViewModelTest, FailuresKeepWhatWasLoadedAndTheNextDrainResumesFromTheStoredToken)
{
    m_feed.pages = {{{event("ann", 1)}, true}, {{event("ann", 2)}, true}, {{event("ann", 3)}, false}};
    testing::runTask(m_model.refresh());
    m_feed.failAt = {2};
    EXPECT_EQ(testing::runTask(m_model.loadAllRemaining()), FeedPaginationDrainResult::failed);
    EXPECT_EQ(loadedIds().size(), 2);
    EXPECT_EQ(logged(QStringLiteral("Feed pagination drain failed.")), 1);
    m_feed.failAt.clear();
    EXPECT_EQ(testing::runTask(m_model.loadAllRemaining()), FeedPaginationDrainResult::complete);
    // Page 2 appears twice, once for the failed call and once for the retry. Pages 0 and 1 are not
    // fetched again.
    EXPECT_EQ(m_feed.asked, (std::vector<int> {0, 1, 2, 2}));
    EXPECT_EQ(loadedIds().size(), 3);

    // A failed refresh keeps the events and flags it; a failed page keeps the token.
    m_friends.fail = true;
    testing::runTask(m_model.refresh());
    EXPECT_TRUE(m_model.loadFailed());
    EXPECT_EQ(loadedIds().size(), 3);
    EXPECT_FALSE(m_model.isLoading());
}

TEST_F(FeedViewModelTest, AfterDisposeRunningLoadsChangeNothing)
{
    m_feed.pages = {{{event("ann", 1)}, true}, {{event("ann", 2)}, true}};
    testing::runTask(m_model.refresh());
    m_feed.gate.hold();
    // This call is held inside its page request, so the drain started next is turned away with
    // busy and asks for nothing.
    auto more = m_model.loadMore();
    auto drain = m_model.loadAllRemaining();
    EXPECT_EQ(testing::runTask(std::move(drain)), FeedPaginationDrainResult::busy);
    const int before = notifications;
    m_model.dispose();
    m_feed.gate.release();
    testing::runTask(std::move(more));
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(loadedIds().size(), 1);
    // The flag stays set because the late answer is dropped whole: no event is appended, no flag
    // reset, no listener told.
    EXPECT_TRUE(m_model.isLoadingMore());
}

TEST_F(FeedViewModelTest, ARefreshSupersedesARunningDrain)
{
    m_feed.pages = {{{event("ann", 1)}, true}, {{event("ann", 2)}, true}, {{event("ann", 3)}, false}};
    testing::runTask(m_model.refresh());
    m_feed.gate.hold();
    auto drain = m_model.loadAllRemaining();
    auto refreshing = m_model.refresh();
    m_feed.gate.release();
    // The answer for page 1 still arrives, but the drain discards it because a refresh has begun
    // since, so ann__s2 never shows. The flags must end up cleared all the same, or the model
    // would look busy with nothing running.
    EXPECT_EQ(testing::runTask(std::move(drain)), FeedPaginationDrainResult::superseded);
    testing::runTask(std::move(refreshing));
    EXPECT_EQ(loadedIds(), QStringList {QStringLiteral("ann__s1")});
    EXPECT_FALSE(m_model.isLoadingMore());
    EXPECT_FALSE(m_model.isLoading());
}

} // namespace
} // namespace quintrel
