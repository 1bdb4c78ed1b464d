// The embedded backend's community producers: rows and events follow session documents.

#include "quintrel_core/features/community/data/community_producers.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Alice writes through her own client, as an app would, and the tests read through the backend
// client, so what the producers left is visible whatever alice herself may read.
class CommunityProducersTest : public ::testing::Test {
protected:
    CommunityProducersTest()
    {
        m_store = LocalCloudDocumentStore::open(m_dir.path() + QStringLiteral("/documents.sqlite"), CloudAccessRules::standard(), m_time);
        // Comes before the profile write below, so that this first document already passes through
        // the producers.
        m_store->installHooks(communityDocumentHooks());
        m_docs = m_store->documentsFor([] { return CloudCaller::user(QStringLiteral("alice")); });
        m_backend = m_store->documentsFor([] { return CloudCaller::backend(); });
        // Both opt-ins are on, so each test starts from a member whose rows are public and whose
        // events are posted.
        write("profiles/alice", {{"uid", "alice"}, {"displayName", "Alice"}, {"handle", "fast"}, {"leaderboardOptIn", true},
                                    {"activityFeedOptIn", true}});
    }

    void write(const QString &path, Json data, CloudSetMode mode = CloudSetMode::Overwrite)
    {
        // Overwrite replaces the whole document. The opt-in tests pass Merge so that the name and
        // handle survive a change of one flag.
        testing::runTask(m_docs->set(DocumentRef::at(path), std::move(data), mode));
    }
    void session(const QString &id, Json lap, const char *layout = "gp")
    {
        // bestLapMs is fixed at 59000, faster than the eligible laps the tests give layout "gp",
        // so a row that shows 61000 can only have come from bestEligibleLapMs. A null lap stands
        // for a session with no eligible lap.
        write(QStringLiteral("users/alice/sessions/") + id,
            {{"id", toStd(id)}, {"trackId", "spa"}, {"layoutId", layout}, {"trackName", "Spa"}, {"bestEligibleLapMs", lap},
                {"bestLapMs", 59000}, {"lapCount", 7}, {"gpsNominalSampleRateHz", 10}, {"startedAtEpochMs", 1'700'000'000'000}});
    }
    std::optional<Json> read(const QString &path)
    {
        return testing::runTask(m_backend->get(DocumentRef::at(path))).data;
    }
    Json row(const char *layout = "gp")
    {
        // Rows are keyed by member, track and layout, as in "alice__spa__gp". A missing row comes
        // back as a null Json, which the tests check with is_null().
        const auto data = read(QStringLiteral("leaderboardEntries/alice__spa__") + QString::fromUtf8(layout));
        return data ? *data : Json();
    }

    // Declared before the store, so the folder is removed only after the database in it has
    // closed. The clients come last and go first.
    QTemporaryDir m_dir;
    FakeTime m_time;
    std::unique_ptr<LocalCloudDocumentStore> m_store;
    std::unique_ptr<CloudDocuments> m_docs;
    std::unique_ptr<CloudDocuments> m_backend;
};

TEST_F(CommunityProducersTest, TheBoardKeepsTheBestEligibleLapPerTrackLayout)
{
    session(QStringLiteral("s1"), 61000);
    EXPECT_EQ(row().value("bestLapMs", 0), 61000);
    EXPECT_EQ(row().value("sessionId", ""), "s1");
    EXPECT_EQ(row().value("displayName", ""), "Alice");
    EXPECT_EQ(row().value("isPublic", false), true);

    // Of the three later "gp" sessions only s2 improves on 61000: s3 is slower at 62000, and
    // "imported" has no eligible lap even though its bestLapMs is 59000. The 50000 belongs to
    // "short" and must not reach the "gp" row.
    session(QStringLiteral("s2"), 60000);
    session(QStringLiteral("s3"), 62000);
    session(QStringLiteral("imported"), nullptr);
    session(QStringLiteral("other"), 50000, "short");
    EXPECT_EQ(row().value("sessionId", ""), "s2");
    EXPECT_EQ(row("short").value("bestLapMs", 0), 50000);

    // A deleted session takes its row; the next best replaces it.
    testing::runTask(m_docs->remove(DocumentRef::at(QStringLiteral("users/alice/sessions/s2"))));
    // With s2 gone, 61000 from s1 and 62000 from s3 remain, so the row falls back to s1.
    EXPECT_EQ(row().value("sessionId", ""), "s1");
    testing::runTask(m_docs->remove(DocumentRef::at(QStringLiteral("users/alice/sessions/other"))));
    // This layout had a single session, so there is no next best and the row itself goes.
    EXPECT_TRUE(row("short").is_null());
}

TEST_F(CommunityProducersTest, OptingOutMakesTheRowsPrivateAtOnce)
{
    session(QStringLiteral("s1"), 61000);
    session(QStringLiteral("s2"), 51000, "short");
    write(QStringLiteral("profiles/alice"), {{"leaderboardOptIn", false}}, CloudSetMode::Merge);
    // The default of true makes a row that lacks the field fail, so the flag has to be written as
    // false on both layouts. No session is written after the opt-out: the profile write alone must
    // reach the existing rows.
    EXPECT_EQ(row().value("isPublic", true), false);
    EXPECT_EQ(row("short").value("isPublic", true), false);
}

TEST_F(CommunityProducersTest, EventsFollowSessionsOfMembersWhoOptedIn)
{
    session(QStringLiteral("s1"), 61000);
    const auto event = read(QStringLiteral("activityEvents/alice__s1"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->value("authorUid", ""), "alice");
    EXPECT_EQ(event->value("lapCount", 0), 7);
    // The time is the start given in session(), not the clock at the moment of posting.
    EXPECT_EQ((*event)["occurredAt"], toJson(CloudTimestamp::fromMs(1'700'000'000'000)));

    // The event goes with its session while the member is still opted in, so this removal owes
    // nothing to the opt-out below.
    testing::runTask(m_docs->remove(DocumentRef::at(QStringLiteral("users/alice/sessions/s1"))));
    EXPECT_FALSE(read(QStringLiteral("activityEvents/alice__s1")));

    write(QStringLiteral("profiles/alice"), {{"activityFeedOptIn", false}}, CloudSetMode::Merge);
    session(QStringLiteral("s2"), 61000);
    EXPECT_FALSE(read(QStringLiteral("activityEvents/alice__s2")));
}

TEST_F(CommunityProducersTest, SessionsWrittenBeforeTheProfileOrTheOptInArePostedAndOptingOutTakesThemBack)
{
    // The constructor wrote a profile, so it is removed to get sessions that are older than any
    // profile.
    testing::runTask(m_docs->remove(DocumentRef::at(QStringLiteral("profiles/alice"))));
    session(QStringLiteral("old1"), 61000);
    // No eligible lap here, which keeps a session off the board but does not keep its event from
    // being posted.
    session(QStringLiteral("old2"), nullptr, "short");
    ASSERT_FALSE(read(QStringLiteral("activityEvents/alice__old1")));

    // leaderboardOptIn is left out: the activity opt-in alone is enough to post the older
    // sessions.
    write("profiles/alice", {{"uid", "alice"}, {"displayName", "Alice"}, {"handle", "fast"}, {"activityFeedOptIn", true}});
    for (const char *id : {"old1", "old2"}) {
        const auto event = read(QStringLiteral("activityEvents/alice__") + QString::fromUtf8(id));
        ASSERT_TRUE(event) << id;
        // Events posted late still carry the start of their session, so old sessions do not appear
        // as new ones.
        EXPECT_EQ((*event)["occurredAt"], toJson(CloudTimestamp::fromMs(1'700'000'000'000))) << id;
        EXPECT_EQ(event->value("displayName", ""), "Alice");
    }

    write(QStringLiteral("profiles/alice"), {{"displayName", "Alice B"}}, CloudSetMode::Merge);
    // The name is copied into each event, so a rename has to rewrite the events already posted.
    EXPECT_EQ(read(QStringLiteral("activityEvents/alice__old1"))->value("displayName", ""), "Alice B");

    write(QStringLiteral("profiles/alice"), {{"activityFeedOptIn", false}}, CloudSetMode::Merge);
    EXPECT_FALSE(read(QStringLiteral("activityEvents/alice__old1")));
    EXPECT_FALSE(read(QStringLiteral("activityEvents/alice__old2")));
    // The sessions were never removed, so opting in again can post their events once more.
    write(QStringLiteral("profiles/alice"), {{"activityFeedOptIn", true}}, CloudSetMode::Merge);
    EXPECT_TRUE(read(QStringLiteral("activityEvents/alice__old2")));
}

TEST_F(CommunityProducersTest, ALaterUnrelatedWriteOfASessionLeavesItsEventWhereItWas)
{
    // Without a start the event takes the time it was posted, and keeps it.
    const Json undated {{"id", "s1"}, {"trackId", "spa"}, {"layoutId", "gp"}, {"lapCount", 3}};
    write(QStringLiteral("users/alice/sessions/s1"), undated);
    const auto first = read(QStringLiteral("activityEvents/alice__s1"));
    ASSERT_TRUE(first);
    // One day in milliseconds. If the next write stamped the event afresh, its time would differ
    // from the first by that day and the comparison would fail.
    m_time.jumpWallClock(86'400'000);
    Json synced = undated;
    synced["videoTelemetryOffsetMs"] = 1200;
    write(QStringLiteral("users/alice/sessions/s1"), synced);
    // The whole event is compared, so a field such as videoTelemetryOffsetMs that leaked into it
    // would show as well.
    EXPECT_EQ(read(QStringLiteral("activityEvents/alice__s1")), first);

    // What a friend sees still follows the session.
    synced["lapCount"] = 9;
    write(QStringLiteral("users/alice/sessions/s1"), synced);
    const auto updated = read(QStringLiteral("activityEvents/alice__s1"));
    EXPECT_EQ(updated->value("lapCount", 0), 9);
    // The lap count went from 3 to 9, so the event was rewritten, yet the time has to be carried
    // over from the earlier event because the session still has no start.
    EXPECT_EQ((*updated)["occurredAt"], (*first)["occurredAt"]);
}

TEST_F(CommunityProducersTest, ABackfillRequestIsAnsweredWithTheRowsRebuilt)
{
    session(QStringLiteral("s1"), 61000);
    // The backend takes the row away and leaves the session alone. No session write follows, so
    // only the request can bring the row back.
    testing::runTask(m_backend->remove(DocumentRef::at(QStringLiteral("leaderboardEntries/alice__spa__gp"))));
    write(QStringLiteral("leaderboardBackfillRequests/alice"), {{"schemaVersion", 1}, {"requestedAt", cloudServerTimestamp()}});
    const auto request = read(QStringLiteral("leaderboardBackfillRequests/alice"));
    ASSERT_TRUE(request);
    // The answer is written into the request document itself. statusSchemaVersion is a field apart
    // from the schemaVersion of 1 that the member sent.
    EXPECT_EQ(request->value("status", ""), "complete");
    EXPECT_EQ(request->value("statusSchemaVersion", 0), 2);
    EXPECT_EQ(row().value("sessionId", ""), "s1");
}

TEST_F(CommunityProducersTest, AMemberWithoutAProfileGetsNoRowOrEvent)
{
    // The session that follows has an eligible lap and a start, so the missing profile is the one
    // reason left for no row and no event.
    testing::runTask(m_docs->remove(DocumentRef::at(QStringLiteral("profiles/alice"))));
    session(QStringLiteral("s1"), 61000);
    EXPECT_TRUE(row().is_null());
    EXPECT_FALSE(read(QStringLiteral("activityEvents/alice__s1")));
}

} // namespace
} // namespace quintrel
