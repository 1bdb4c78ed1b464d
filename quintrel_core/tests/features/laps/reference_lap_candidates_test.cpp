/*
 * Checks which laps may serve as a reference for an analysed lap, from the user's own sessions and
 * from those friends share. A session passes through a layout match and a lap filter, and is
 * offered only if a selectable lap remains; the fastest pick and the friend order build on that
 * same filter. The fixture holds a catalogue with two layouts of one track, the analysed session
 * and a log capture. Friend loads run against scripted shares and profiles, so that one sharer can
 * fail while others succeed.
 */
#include "quintrel_core/features/laps/presentation/reference_lap_candidates.h"

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/community/community_fakes.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::CommunityScriptedFailure;
using testing::ScriptedProfiles;

// The end is derived from start and duration, so a zero or negative duration gives a lap that ends
// at or before its start.
SessionLapSummary lap(int number, qint64 startMs, qint64 durationMs, SessionLapType type = SessionLapType::timed)
{
    SessionLapSummary l;
    l.number = number;
    l.startedAtMs = startMs;
    l.durationMs = durationMs;
    l.endedAtMs = startMs + durationMs;
    l.type = type;
    return l;
}

// Half an hour on the ring's GP layout.
SessionRecordingSummary session(const char *id, int startMinute, QList<SessionLapSummary> laps, std::optional<QString> layoutId = QStringLiteral("gp"))
{
    SessionRecordingSummary s;
    s.id = QString::fromUtf8(id);
    s.trackId = QStringLiteral("ring");
    s.layoutId = std::move(layoutId);
    // A fixed UTC base makes the order of sessions depend on startMinute alone; a negative value
    // means an earlier session.
    s.startedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC).addSecs(startMinute * 60);
    s.stoppedAt = s.startedAt.addSecs(30 * 60);
    s.laps = std::move(laps);
    return s;
}

QList<int> numbers(const QList<SessionLapSummary> &laps)
{
    QList<int> n;
    for (const auto &l : laps)
        n.append(l.number);
    return n;
}

class ReferenceLapCandidatesTest : public ::testing::Test {
protected:
    ReferenceLapCandidatesTest()
    {
        TestTrack gp {QStringLiteral("ring"), QStringLiteral("Ring"), QStringLiteral("gp")};
        // Decides where a session without a layout id belongs: it is treated as driven on "gp",
        // not on "short".
        gp.isDefault = true;
        TestTrack shortLayout {QStringLiteral("ring"), QStringLiteral("Ring"), QStringLiteral("short")};
        m_catalog.replaceTracks({gp, shortLayout});
    }
    int logged(const QString &message)
    {
        int n = 0;
        // The comparison adds 1 for each entry whose whole message matches, so repeated log lines
        // are noticed too.
        for (const auto &entry : m_logs.entries())
            n += entry.message == message;
        return n;
    }

    testing::LoggingTestScope m_logs;
    RuntimeTrackCatalog m_catalog;
    // Must stay declared before m_analysed, whose initialiser copies it: members are initialised
    // in the order of declaration.
    const SessionLapSummary m_analysedLap = lap(2, 100'000, 90'000);
    const SessionRecordingSummary m_analysed = session("mine", 0, {lap(1, 0, 100'000), m_analysedLap, lap(3, 190'000, 95'000)});
};

TEST_F(ReferenceLapCandidatesTest, OnlyTimedLapsOfPositiveDurationWithinTheSessionOtherThanTheAnalysedOneAreSelectable)
{
    // Laps 3 and 4 have no positive duration, and 1 and 6 are not timed laps. Lap 7 ends at
    // 1,810,000 ms, past the session's 1,800,000, while lap 8 ends exactly there and still counts.
    const QList<SessionLapSummary> laps {lap(1, 0, 80'000, SessionLapType::out), lap(2, 100'000, 90'000), lap(3, 190'000, 0),
        lap(4, 190'000, -5), lap(5, 200'000, 91'000), lap(6, 300'000, 92'000, SessionLapType::inLap),
        // Ends after the half hour the session lasted.
        lap(7, 1'790'000, 20'000), lap(8, 1'700'000, 100'000)};
    struct Case {
        const char *name;
        const char *candidateId;
        QList<int> selectable;
    };
    // The analysed lap is recognised by session id and lap number together, so lap 2 drops out of
    // "mine" but stays in "other".
    const Case cases[] = {
        {"the analysed session leaves its analysed lap out", "mine", {5, 8}},
        {"another session keeps its lap of the same number", "other", {2, 5, 8}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(numbers(selectableReferenceLaps(session(c.candidateId, 0, laps), m_analysed, m_analysedLap)), c.selectable) << c.name;

    // A session whose only timed lap is the analysed lap offers nothing.
    EXPECT_TRUE(selectableReferenceLaps(session("mine", 0, {m_analysedLap}), m_analysed, m_analysedLap).isEmpty());
}

TEST_F(ReferenceLapCandidatesTest, FastestPicksKeepTheFirstOfEqualTimes)
{
    EXPECT_EQ(fastestReferenceLap({}), std::nullopt);
    // Laps 2 and 3 tie at 90,000 ms, and the one that comes first in the list is kept.
    EXPECT_EQ(fastestReferenceLap({lap(1, 0, 91'000), lap(2, 0, 90'000), lap(3, 0, 90'000)})->number, 2);

    // Both sessions hold a lap of 89,000 ms. "early" precedes "late" in the list and in time, and
    // the slower session ahead of them must not win by position.
    const auto early = session("early", 0, {lap(1, 0, 95'000), lap(2, 95'000, 89'000)});
    const auto late = session("late", 60, {lap(1, 0, 89'000)});
    const auto slow = session("slow", 120, {lap(1, 0, 99'000)});
    const auto pick = fastestSelectableReferenceLap({slow, early, late}, m_analysed, m_analysedLap);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->session.id, QStringLiteral("early"));
    EXPECT_EQ(pick->lap.number, 2);
    EXPECT_EQ(fastestSelectableReferenceLap({session("none", 0, {lap(1, 0, 0)})}, m_analysed, m_analysedLap), std::nullopt);
}

TEST_F(ReferenceLapCandidatesTest, OwnSessionsOnTheLayoutAreOfferedNewestFirst)
{
    // The analysed session is not in this list. "short" fails on its layout and "out laps only"
    // has no selectable lap, which leaves two sessions.
    const QList<SessionRecordingSummary> library {
        session("older", -60, {lap(1, 0, 91'000)}),
        session("no layout", 30, {lap(1, 0, 92'000)}, std::nullopt), // the catalogue's default layout
        session("short", 40, {lap(1, 0, 60'000)}, QStringLiteral("short")),
        session("out laps only", 50, {lap(1, 0, 60'000, SessionLapType::out)}),
    };
    // The captured list lives in the lambda object, not in the coroutine, so that object must
    // outlive the task it returns.
    auto loader = [library]() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary>(library); };
    QStringList ids;
    // With true the analysed session is offered as well and takes its place by start time, between
    // minute 30 and minute -60. With false only the two library sessions remain.
    for (const auto &s : testing::runTask(loadOwnedReferenceSessions(m_analysed, true, m_analysedLap, loader, m_catalog)))
        ids.append(s.id);
    EXPECT_EQ(ids, (QStringList {QStringLiteral("no layout"), QStringLiteral("mine"), QStringLiteral("older")}));
    EXPECT_EQ(testing::runTask(loadOwnedReferenceSessions(m_analysed, false, m_analysedLap, loader, m_catalog)).size(), 2);
}

TEST_F(ReferenceLapCandidatesTest, FriendsAreReadEachOnTheirOwnAndTheFastestFriendComesFirst)
{
    testing::ScriptedShares shares;
    ScriptedProfiles profiles;
    // Names are trimmed, and one that is blank after trimming falls back to the uid, so Ben shows
    // as "ben".
    profiles.names = {{QStringLiteral("ann"), QStringLiteral("  Ann  ")}, {QStringLiteral("ben"), QStringLiteral(" ")}};
    // Four outcomes: Ann and Ben have something to offer, Cat has only the other layout, and Dan
    // cannot be read.
    shares.sharers = {QStringLiteral("ann"), QStringLiteral("ben"), QStringLiteral("cat"), QStringLiteral("dan")};
    // Ann owns the analysed session; it is not offered back to her.
    shares.sessionsByOwner[QStringLiteral("ann")] = {session("mine", 0, {lap(1, 0, 80'000), lap(2, 100'000, 90'000)}),
        session("a1", 10, {lap(1, 0, 93'000)}), session("a2", 20, {lap(1, 0, 94'000)})};
    shares.sessionsByOwner[QStringLiteral("ben")] = {session("b1", 10, {lap(1, 0, 88'000)})};
    shares.sessionsByOwner[QStringLiteral("cat")] = {session("c1", 10, {lap(1, 0, 70'000)}, QStringLiteral("short"))};
    shares.failingOwners = {QStringLiteral("dan")};

    const auto friends = testing::runTask(
        loadFriendReferenceSessions(m_analysed, shares, QStringLiteral("ann"), m_analysedLap, profiles, m_catalog));
    ASSERT_EQ(friends.size(), 2u);
    // Ben's 88,000 ms beats Ann's 93,000. Had "mine" been kept for Ann, its 80,000 ms lap would
    // have put her first.
    EXPECT_EQ(friends[0].uid, QStringLiteral("ben"));
    EXPECT_EQ(friends[0].displayName(), QStringLiteral("ben"));
    EXPECT_EQ(friends[1].displayName(), QStringLiteral("Ann"));
    QStringList annsSessions;
    for (const auto &s : friends[1].sessions)
        annsSessions.append(s.id);
    // Sessions within a friend run newest first, whatever their lap times: a2 leads although a1
    // holds the faster lap.
    EXPECT_EQ(annsSessions, (QStringList {QStringLiteral("a2"), QStringLiteral("a1")}));
    EXPECT_EQ(friends[1].fastestSession.id, QStringLiteral("a1"));
    EXPECT_EQ(friends[1].fastestLap.durationMs, 93'000);
    // A source is made only for friends who are offered. The names stand in the order of the
    // sharers, not in the fastest-first order of the result.
    EXPECT_EQ(shares.sourcesMade, (QStringList {QStringLiteral("ann"), QStringLiteral("ben")}));
    EXPECT_EQ(logged(QStringLiteral("Loading a friend's compatible shared sessions failed.")), 1);
    bool counted = false;
    // Cat appears in neither number: having no compatible session is not a failure.
    for (const auto &entry : m_logs.entries())
        if (entry.message == QLatin1String("Loaded compatible reference laps from friends."))
            counted = entry.fields == Json {{"friends", 2}, {"failed", 1}};
    EXPECT_TRUE(counted);
}

TEST_F(ReferenceLapCandidatesTest, TheFriendsLoadFailsOnlyWhenEverySharerFails)
{
    testing::ScriptedShares shares;
    ScriptedProfiles profiles;
    // Having no sharers is an ordinary empty result, unlike having sharers who all fail.
    EXPECT_TRUE(testing::runTask(loadFriendReferenceSessions(m_analysed, shares, std::nullopt, m_analysedLap, profiles, m_catalog)).empty());

    shares.sharers = {QStringLiteral("ann"), QStringLiteral("ben")};
    shares.failingOwners = {QStringLiteral("ann"), QStringLiteral("ben")};
    // Caught by hand because the message is checked as well as the type. ADD_FAILURE runs only if
    // nothing was thrown.
    try {
        testing::runTask(loadFriendReferenceSessions(m_analysed, shares, std::nullopt, m_analysedLap, profiles, m_catalog));
        ADD_FAILURE() << "loaded";
    } catch (const FriendReferenceSessionsError &e) {
        EXPECT_STREQ(e.what(), "None of the 2 inbound sharers could be read.");
    }
    EXPECT_EQ(logged(QStringLiteral("Every inbound sharer failed to read.")), 1);

    // When the list of sharers itself cannot be read, the underlying exception passes through
    // without being turned into FriendReferenceSessionsError.
    shares.failSharers = true;
    EXPECT_THROW(testing::runTask(loadFriendReferenceSessions(m_analysed, shares, std::nullopt, m_analysedLap, profiles, m_catalog)),
        CommunityScriptedFailure);
}

} // namespace
} // namespace quintrel
