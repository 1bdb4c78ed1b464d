/*
 * Loads leaderboards and the activity feed as the member "me", with a counting wrapper between the
 * repositories and that member's documents. Each test seeds friendships, rows or events directly
 * into the shared world, then loads through a repository and compares the result. The query count
 * shows what results alone cannot: that a long uid list is split into chunks of at most 30, and
 * that a repeated board load comes from the cache. Tests set the count back to 0 just before the
 * loads they measure.
 */
#include "quintrel_core/features/community/data/cloud_activity_feed_repository.h"
#include "quintrel_core/features/community/data/cloud_leaderboard_repository.h"

#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/tests/features/community/community_fixture.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Counts the queries it passes on.
class CountingDocuments final : public CloudDocuments {
public:
    explicit CountingDocuments(CloudDocuments &inner) : m_inner(inner) {}
    int queries = 0;

    QCoro::Task<CloudDocumentSnapshot> get(DocumentRef ref, CloudSource source) override { return m_inner.get(std::move(ref), source); }
    QCoro::Task<void> set(DocumentRef ref, Json data, CloudSetMode mode) override { return m_inner.set(std::move(ref), std::move(data), mode); }
    QCoro::Task<void> update(DocumentRef ref, std::vector<CloudFieldUpdate> fields) override { return m_inner.update(std::move(ref), std::move(fields)); }
    QCoro::Task<void> remove(DocumentRef ref) override { return m_inner.remove(std::move(ref)); }
    std::unique_ptr<CloudWriteBatch> batch() override { return m_inner.batch(); }
    QCoro::Task<void> runTransaction(TransactionBody body) override { return m_inner.runTransaction(std::move(body)); }
    QCoro::Task<CloudQuerySnapshot> query(CloudQuery query, CloudSource source) override
    {
        // Counts one-time queries only; listenQuery() and single document reads pass through
        // uncounted.
        ++queries;
        return m_inner.query(std::move(query), source);
    }
    Subscription listenDocument(DocumentRef ref, DocumentListener onSnapshot, ErrorListener onError) override
    {
        return m_inner.listenDocument(std::move(ref), std::move(onSnapshot), std::move(onError));
    }
    Subscription listenQuery(CloudQuery query, QueryListener onSnapshot, ErrorListener onError) override
    {
        return m_inner.listenQuery(std::move(query), std::move(onSnapshot), std::move(onError));
    }

private:
    CloudDocuments &m_inner;
};

// Pads to two digits, so 5 gives u05 and text order equals number order up to 99.
QString uidNumber(int i)
{
    return QStringLiteral("u%1").arg(i, 2, 10, QLatin1Char('0'));
}

// "me" is friends with u00..u(n-1).
class CommunityBoardsTest : public ::testing::Test {
protected:
    // The members are stored sorted. "me" comes before every "u..", so each pair is stored as me
    // and then the other uid.
    void befriend(int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString other = uidNumber(i);
            m_world.seed(QStringLiteral("friendships/") + Friendship::pairIdFor(QStringLiteral("me"), other),
                {{"members", {toStd(std::min(other, QStringLiteral("me"))), toStd(std::max(other, QStringLiteral("me")))}},
                    {"requestedBy", "me"}, {"status", "accepted"}});
        }
    }
    // The lap is passed as Json so that a test can store an integer or a real number and see how
    // each is read.
    void row(const QString &uid, Json lap, bool isPublic)
    {
        m_world.seed(QStringLiteral("leaderboardEntries/") + uid,
            {{"uid", toStd(uid)}, {"displayName", toStd(uid)}, {"trackId", "spa"}, {"layoutId", "gp"}, {"bestLapMs", lap},
                {"sessionId", "s"}, {"isPublic", isPublic}});
    }
    // With decodable false the event lacks its displayName, which is enough for the feed to leave
    // it out.
    void event(const QString &author, const QString &id, qint64 ms, bool decodable = true)
    {
        Json data = {{"authorUid", toStd(author)}, {"sessionId", toStd(id)}, {"trackId", "spa"}, {"occurredAt", toJson(CloudTimestamp::fromMs(ms))}};
        if (decodable)
            data["displayName"] = toStd(author);
        m_world.seed(QStringLiteral("activityEvents/") + author + QStringLiteral("__") + id, std::move(data));
    }

    // The order of these four matters: the wrapper refers to the world's documents and the
    // repositories are built on the wrapper, so each is created after what it uses and destroyed
    // before it.
    testing::CommunityStore m_world;
    CountingDocuments m_docs {*m_world.member(QStringLiteral("me")).documents};
    CloudLeaderboardRepository m_boards {m_docs, m_world.time};
    CloudActivityFeedRepository m_feed {m_docs};
};

TEST_F(CommunityBoardsTest, BoardsAreFastestFirstChunkedAndCached)
{
    befriend(31);
    // Laps run from 60000 for u00 to 60030 for u30, and only u05's row is public.
    for (int i = 0; i < 31; ++i)
        row(uidNumber(i), 60000 + i, i == 5);
    row(QStringLiteral("me"), 70000, false);
    row(QStringLiteral("stranger"), 50000, true);
    row(QStringLiteral("floaty"), 40000.0, true); // a real number is no lap time

    // Of the public rows, floaty would lead with 40000.0 but is dropped, which leaves stranger at
    // 50000 and u05 at 60005. Private rows stay off this board even when they belong to friends.
    const auto global = testing::runTask(m_boards.loadGlobalLeaderboard(QStringLiteral("spa"), QStringLiteral("gp")));
    ASSERT_EQ(global.size(), 2u);
    EXPECT_EQ(global[0].uid, QStringLiteral("stranger"));
    EXPECT_EQ(global[1].uid, QStringLiteral("u05"));

    // The list holds 63 entries, in reverse order and with each friend twice, but only 32
    // different uids. Without duplicates that makes chunks of 30 and 2, hence two queries; 63
    // entries would have needed three.
    QStringList uids {QStringLiteral("me")};
    for (int i = 30; i >= 0; --i)
        uids << uidNumber(i) << uidNumber(i);
    m_docs.queries = 0;
    const auto friends = testing::runTask(m_boards.loadFriendsLeaderboard(QStringLiteral("spa"), QStringLiteral("gp"), uids));
    EXPECT_EQ(m_docs.queries, 2);
    ASSERT_EQ(friends.size(), 32u);
    // The two chunks are merged and sorted as one board, from u00 at 60000 to me at 70000.
    EXPECT_EQ(friends.front().uid, QStringLiteral("u00"));
    EXPECT_EQ(friends.back().uid, QStringLiteral("me"));
    testing::runTask(m_boards.loadFriendsLeaderboard(QStringLiteral("spa"), QStringLiteral("gp"), uids));
    EXPECT_EQ(m_docs.queries, 2) << "cached";
    // One millisecond past the cache time, so the load queries both chunks again and the count
    // goes from 2 to 4.
    m_world.time.advance(CloudLeaderboardRepository::kBoardCacheTtlMs + 1);
    testing::runTask(m_boards.loadFriendsLeaderboard(QStringLiteral("spa"), QStringLiteral("gp"), uids));
    EXPECT_EQ(m_docs.queries, 4);
    EXPECT_TRUE(testing::runTask(m_boards.loadFriendsLeaderboard(QStringLiteral("spa"), QStringLiteral("gp"), {})).empty());
    // The uids are part of the cache key, so boards of the same track for different sets of
    // friends do not share an entry.
    EXPECT_EQ(CloudLeaderboardRepository::friendsBoardKey(QStringLiteral("t"), QStringLiteral("l"), {QStringLiteral("a"), QStringLiteral("b")}),
        QStringLiteral("friends|t|l|50|a,b"));
    // A member's own private row counts here too; its key joins track and layout.
    EXPECT_EQ(testing::runTask(m_boards.loadMyTrackKeys(QStringLiteral("me"))), QSet<QString> {QStringLiteral("spa__gp")});
}

TEST_F(CommunityBoardsTest, ABackfillCountsOnlyOnceTheBackendCompletesIt)
{
    EXPECT_FALSE(testing::runTask(m_boards.hasAttemptedBackfill(QStringLiteral("me"))));
    // A status of complete with statusSchemaVersion 1 is not taken as an attempt; the member still
    // has to ask.
    m_world.seed(QStringLiteral("leaderboardBackfillRequests/me"), {{"status", "complete"}, {"statusSchemaVersion", 1}});
    EXPECT_FALSE(testing::runTask(m_boards.hasAttemptedBackfill(QStringLiteral("me"))));
    testing::runTask(m_boards.requestBackfill(QStringLiteral("me")));
    EXPECT_TRUE(testing::runTask(m_boards.hasAttemptedBackfill(QStringLiteral("me"))));
}

TEST_F(CommunityBoardsTest, TheFeedPagesThroughChunksWithoutLosingOrRepeatingEvents)
{
    EXPECT_EQ(testing::runTask(m_feed.loadFeed({})), ActivityFeedPage {});
    befriend(45);
    // u00 (first chunk) has 25 events newer than all 5 of u40 (second chunk).
    for (int i = 0; i < 25; ++i)
        event(uidNumber(0), QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), 1'000'000 + i);
    for (int i = 0; i < 5; ++i)
        event(uidNumber(40), QStringLiteral("t%1").arg(i), 1000 + i);
    // These two events share the time 500, so the order between them cannot come from the time
    // alone and has to stay fixed across pages.
    event(uidNumber(41), QStringLiteral("a"), 500);
    event(uidNumber(42), QStringLiteral("b"), 500);
    QStringList authors;
    for (int i = 0; i < 45; ++i)
        authors << uidNumber(i);
    // u00 is named a second time. Left in, it would land in the second chunk as well and its
    // events would appear twice.
    authors << uidNumber(0);

    m_docs.queries = 0;
    const auto first = testing::runTask(m_feed.loadFeed(authors));
    EXPECT_EQ(m_docs.queries, 2);
    // The 20 newest events are s24 down to s05, all from the first chunk. The second chunk gave
    // nothing to this page, so its cursor stays unset and the next page reads it from its start.
    ASSERT_EQ(first.events.size(), 20u);
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(first.events.front().sessionId, QStringLiteral("s24"));
    ASSERT_TRUE(first.nextPageToken);
    EXPECT_FALSE(first.nextPageToken->cursors[1]);

    const auto second = testing::runTask(m_feed.loadFeed(authors, first.nextPageToken));
    QStringList ids;
    for (const auto &e : second.events)
        ids << e.sessionId;
    // What is left is 5 events of u00, 5 of u40 and the tied pair: 12 in all, fewer than a page,
    // so hasMore is false. With the first 20 that accounts for all 32 seeded events.
    EXPECT_EQ(ids, (QStringList {"s04", "s03", "s02", "s01", "s00", "t4", "t3", "t2", "t1", "t0", "b", "a"}));
    EXPECT_FALSE(second.hasMore);
}

TEST_F(CommunityBoardsTest, AChunkOfUndecodableEventsDoesNotHoldTheFeedInPlace)
{
    befriend(1);
    const QString author = uidNumber(0);
    // These 25 are newer than the good ones and outnumber a page of 20. The position has to move
    // on past events that were read but not decoded, or each page would start at the same place.
    for (int i = 0; i < 25; ++i)
        event(author, QStringLiteral("bad%1").arg(i, 2, 10, QLatin1Char('0')), 2'000'000 + i, false);
    for (int i = 0; i < 3; ++i)
        event(author, QStringLiteral("good%1").arg(i), 1'000'000 + i);

    std::vector<ActivityEvent> seen;
    std::optional<ActivityFeedPageToken> token;
    // The limit of four pages makes a feed that stands still fail the size check below instead of
    // looping without end.
    for (int page = 0; page < 4; ++page) {
        const auto loaded = testing::runTask(m_feed.loadFeed({author}, token));
        seen.insert(seen.end(), loaded.events.begin(), loaded.events.end());
        token = loaded.nextPageToken;
        if (!loaded.hasMore)
            break;
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].sessionId, QStringLiteral("good2"));
}

} // namespace
} // namespace quintrel
