/*
 * Drives the leaderboard view model against an in-memory board repository, scripted friends and
 * fixed units, and checks which queries it sends and what state it shows afterwards. The models of
 * one test share the same fakes, so calls made by an earlier model stay in the recorded lists for
 * a later one. Gates in the fakes hold an answer back until the test releases it. That lets a test
 * start work, change the selection or dispose the model, and only then let the answer arrive.
 */
#include "quintrel_core/features/community/presentation/leaderboard_view_model.h"

#include "quintrel_core/features/community/domain/leaderboard_repository.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/community/community_fakes.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::AnswerGate;
using testing::CommunityScriptedFailure;

struct BoardCall {
    QString kind; // "global" or "friends"
    QString trackId;
    QString layoutId;
    QStringList uids;
    bool operator==(const BoardCall &) const = default;
};

// Answers a board query with one made-up row. Board and key requests are noted before the fake
// waits or throws, so a held or failed query still counts.
class ScriptedBoards final : public LeaderboardRepository {
public:
    QCoro::Task<std::vector<LeaderboardEntry>> loadGlobalLeaderboard(QString trackId, QString layoutId) override
    {
        BoardCall call {QStringLiteral("global"), trackId, layoutId, {}};
        co_return co_await board(std::move(call));
    }
    QCoro::Task<std::vector<LeaderboardEntry>> loadFriendsLeaderboard(QString trackId, QString layoutId, QStringList uids) override
    {
        BoardCall call {QStringLiteral("friends"), trackId, layoutId, uids};
        co_return co_await board(std::move(call));
    }
    QCoro::Task<std::vector<LeaderboardEntry>> loadMyEntries(QString) override { co_return std::vector<LeaderboardEntry> {}; }
    QCoro::Task<QSet<QString>> loadMyTrackKeys(QString uid) override
    {
        keyLoads.append(uid);
        if (failKeys)
            throw CommunityScriptedFailure();
        co_return QSet<QString>(keys);
    }
    QCoro::Task<void> requestBackfill(QString uid) override
    {
        backfillRequests.append(uid);
        co_return;
    }
    QCoro::Task<bool> hasAttemptedBackfill(QString) override
    {
        co_await backfillGate.pass();
        co_return backfillComplete;
    }
    Subscription watchBackfillSettled(QString, SettledListener onSettled, ErrorListener) override
    {
        ++watches;
        // Only the latest listener is kept, and ending the subscription clears it, so a null
        // settled tells a test that the watch was ended.
        settled = onSettled;
        return Subscription([this] { settled = nullptr; });
    }
    void invalidateCachedBoards() override { ++invalidations; }

    QCoro::Task<std::vector<LeaderboardEntry>> board(BoardCall call)
    {
        calls.push_back(call);
        co_await gate.pass();
        if (failBoards)
            throw CommunityScriptedFailure();
        LeaderboardEntry row;
        row.uid = call.uids.value(0, QStringLiteral("someone"));
        row.displayName = call.kind;
        // The row echoes the track and layout of its own query, which is how a test tells whose
        // answer the model kept.
        row.trackId = call.trackId;
        row.layoutId = call.layoutId;
        // The size is read after the gate opens: if the first two queries are held together, both
        // rows get 60'002.
        row.bestLapMs = 60'000 + qint64(calls.size());
        co_return std::vector<LeaderboardEntry> {row};
    }

    std::vector<BoardCall> calls;
    AnswerGate gate;
    bool failBoards = false;
    QSet<QString> keys;
    bool failKeys = false;
    QStringList keyLoads;
    QStringList backfillRequests;
    bool backfillComplete = false;
    AnswerGate backfillGate;
    int watches = 0;
    int invalidations = 0;
    LeaderboardRepository::SettledListener settled;
};

class FixedUnits final : public UnitPreferences {
public:
    QCoro::Task<SpeedUnit> loadSpeedUnit() override
    {
        if (fail)
            throw CommunityScriptedFailure();
        co_return SpeedUnit::kmh;
    }
    QCoro::Task<PressureUnit> loadPressureUnit() override { co_return PressureUnit {}; }
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override { co_return TemperatureUnit {}; }
    bool fail = false;
};

// A null layoutId makes a track whose layout the model must find in the catalogue or leave
// unqueried.
TestTrack layout(const char *trackId, std::optional<QString> layoutId)
{
    TestTrack track;
    track.id = QString::fromUtf8(trackId);
    track.name = track.id;
    track.layoutId = std::move(layoutId);
    return track;
}

class LeaderboardViewModelTest : public ::testing::Test {
protected:
    // Replaces the model of the test. The assignment destroys the earlier one, so a reference from
    // an earlier call must not be used after this. The notification count and the fakes carry
    // over.
    LeaderboardViewModel &model(const QString &uid)
    {
        m_model = std::make_unique<LeaderboardViewModel>(m_friends, m_boards, uid, m_units, m_catalog, [this]() -> QCoro::Task<std::vector<TestTrack>> {
            ++catalogueLoads;
            co_return std::vector<TestTrack>(catalogueTracks);
        });
        m_listening = m_model->addListener([this] { ++notifications; });
        return *m_model;
    }
    int warnings(const QString &message)
    {
        int n = 0;
        for (const auto &entry : m_logs.entries())
            n += entry.scope == QLatin1String("community_leaderboard") && entry.message == message;
        return n;
    }

    // Declaration order matters: members are destroyed in reverse, so the listener ends first,
    // then the model, and the fakes and catalogue it was given outlive it.
    testing::LoggingTestScope m_logs;
    testing::ScriptedFriends m_friends;
    ScriptedBoards m_boards;
    FixedUnits m_units;
    RuntimeTrackCatalog m_catalog;
    // Two layouts of one track, a track whose id begins with custom-, and one without a layout.
    // Only the first two are expected to be selectable.
    std::vector<TestTrack> catalogueTracks {layout("ring", QStringLiteral("gp")), layout("ring", QStringLiteral("short")),
        layout("custom-yard", QStringLiteral("a")), layout("oval", std::nullopt)};
    int catalogueLoads = 0;
    int notifications = 0;
    std::unique_ptr<LeaderboardViewModel> m_model;
    Subscription m_listening;
};

TEST_F(LeaderboardViewModelTest, InitializeFillsTheCatalogueResolvesTheSeededTrackAndLoadsItsBoard)
{
    // A key joins track id and layout id with two underscores, unlike the slash in selectionId.
    m_boards.keys = {QStringLiteral("ring__gp")};
    auto &board = model(QStringLiteral("me"));
    // Seeded from a session that stored no layout: the catalogue's first layout of the venue.
    testing::runTask(board.selectTrack(layout("ring", std::nullopt)));
    // The catalogue is still empty, so no layout can be found and the query has to wait for
    // initialize.
    EXPECT_TRUE(m_boards.calls.empty());
    testing::runTask(board.initialize());

    EXPECT_EQ(catalogueLoads, 1);
    ASSERT_TRUE(board.selectedTrack());
    EXPECT_EQ(board.selectedTrack()->selectionId(), QStringLiteral("ring/gp"));
    EXPECT_EQ(m_boards.calls, (std::vector<BoardCall> {{QStringLiteral("global"), QStringLiteral("ring"), QStringLiteral("gp"), {}}}));
    ASSERT_EQ(board.entries().size(), 1u);
    EXPECT_FALSE(board.isLoading());
    EXPECT_EQ(board.myTrackKeys(), QSet<QString> {QStringLiteral("ring__gp")});
    EXPECT_EQ(board.speedUnit(), SpeedUnit::kmh);
    // ring/short is offered although myTrackKeys holds only the gp key, so the keys do not limit
    // the selection.
    QStringList selectable;
    for (const auto &track : board.selectableTracks())
        selectable.append(track.selectionId());
    EXPECT_EQ(selectable, (QStringList {QStringLiteral("ring/gp"), QStringLiteral("ring/short")}));

    // A filled catalogue is not loaded again.
    testing::runTask(board.ensureTrackCatalog());
    EXPECT_EQ(catalogueLoads, 1);
}

TEST_F(LeaderboardViewModelTest, TheFriendsBoardAsksForTheMemberFirstAndAMemberWithoutUidSeesOnlyTheGlobalOne)
{
    m_catalog.replaceTracks(catalogueTracks);
    auto &board = model(QStringLiteral("me"));
    testing::runTask(board.selectTrack(layout("ring", QStringLiteral("gp"))));
    testing::runTask(board.setScope(LeaderboardScope::friends));
    // The list holds the member and names a twice. The member moves to the front and each uid is
    // asked for once, so a, me, b, a becomes me, a, b.
    m_friends.accepted = {QStringLiteral("a"), QStringLiteral("me"), QStringLiteral("b"), QStringLiteral("a")};
    testing::runTask(board.load());
    ASSERT_EQ(m_boards.calls.size(), 3u);
    EXPECT_EQ(m_boards.calls[1].uids, QStringList {QStringLiteral("me")});
    EXPECT_EQ(m_boards.calls[2].uids, (QStringList {QStringLiteral("me"), QStringLiteral("a"), QStringLiteral("b")}));
    // The same scope again loads nothing.
    testing::runTask(board.setScope(LeaderboardScope::friends));
    EXPECT_EQ(m_boards.calls.size(), 3u);

    auto &anonymous = model(QString());
    testing::runTask(anonymous.initialize());
    testing::runTask(anonymous.selectTrack(layout("ring", QStringLiteral("gp"))));
    testing::runTask(anonymous.setScope(LeaderboardScope::friends));
    EXPECT_EQ(anonymous.scope(), LeaderboardScope::global);
    EXPECT_FALSE(anonymous.canUseFriendsScope());
    EXPECT_EQ(m_boards.calls.back().kind, QStringLiteral("global"));
    EXPECT_TRUE(m_boards.backfillRequests.isEmpty());
    // Covers both models of the test, as they share the fake: the first was never initialized, and
    // selecting, changing scope and loading fetched no keys.
    EXPECT_TRUE(m_boards.keyLoads.isEmpty());
}

TEST_F(LeaderboardViewModelTest, ALaterTrackOvertakesARunningLoadAndFailuresShowAsAFlag)
{
    m_catalog.replaceTracks(catalogueTracks);
    auto &board = model(QStringLiteral("me"));
    m_boards.gate.hold();
    // A QCoro task runs up to its first suspension when called, so both selections have begun
    // before the gate opens.
    auto first = board.selectTrack(layout("ring", QStringLiteral("gp")));
    auto second = board.selectTrack(layout("ring", QStringLiteral("short")));
    EXPECT_TRUE(board.isLoading());
    m_boards.gate.release();
    testing::runTask(std::move(first));
    testing::runTask(std::move(second));
    // Checked after both tasks have ended, so the overtaken selection of gp had its chance to
    // write and must have left the rows alone.
    ASSERT_EQ(board.entries().size(), 1u);
    EXPECT_EQ(board.entries()[0].layoutId, QStringLiteral("short"));
    EXPECT_FALSE(board.isLoading());

    m_boards.failBoards = true;
    testing::runTask(board.load());
    EXPECT_TRUE(board.loadFailed());
    EXPECT_TRUE(board.entries().empty());
    EXPECT_EQ(warnings(QStringLiteral("Leaderboard load failed.")), 1);

    // A track without a layout clears the rows and shows no failure, without a query.
    const auto asked = m_boards.calls.size();
    testing::runTask(board.selectTrack(layout("oval", std::nullopt)));
    // The flag was still true from the failed load, so this shows that the selection resets it.
    EXPECT_FALSE(board.loadFailed());
    EXPECT_FALSE(board.canQuery());
    EXPECT_EQ(m_boards.calls.size(), asked);
}

TEST_F(LeaderboardViewModelTest, TheBackfillIsAskedForOncePerModelAndItsSettlingReloads)
{
    m_catalog.replaceTracks(catalogueTracks);
    m_boards.backfillComplete = true;
    testing::runTask(model(QStringLiteral("me")).initialize());
    EXPECT_TRUE(m_boards.backfillRequests.isEmpty());
    EXPECT_EQ(m_boards.watches, 0);
    // Likewise a friends board whose friend list answers after disposal.
    auto &second = model(QStringLiteral("me"));
    testing::runTask(second.selectTrack(layout("ring", QStringLiteral("gp"))));
    const auto asked = m_boards.calls.size();
    // Holding the friend list keeps the scope change waiting while the model is disposed. Once
    // released, it must not go on to the board query.
    m_friends.gate.hold();
    auto friendsBoard = second.setScope(LeaderboardScope::friends);
    second.dispose();
    m_friends.gate.release();
    testing::runTask(std::move(friendsBoard));
    EXPECT_EQ(m_boards.calls.size(), asked);

    m_boards.backfillComplete = false;
    auto &board = model(QStringLiteral("me"));
    testing::runTask(board.selectTrack(layout("ring", QStringLiteral("gp"))));
    testing::runTask(board.initialize());
    testing::runTask(board.initialize());
    EXPECT_EQ(m_boards.backfillRequests, QStringList {QStringLiteral("me")});
    ASSERT_TRUE(m_boards.settled);
    // Baselines are needed because the shared fake already holds the calls of initialize and of
    // the earlier models.
    const auto boardsBefore = m_boards.calls.size();
    const auto keysBefore = m_boards.keyLoads.size();
    // Called through copies: the watch ends from inside its own callback.
    auto callback = m_boards.settled;
    // False leaves the cached boards alone; true drops them once and reloads the board and the
    // keys, one request each.
    callback(false);
    EXPECT_EQ(m_boards.invalidations, 0);
    callback(true);
    // The callback returns nothing to await, so the test waits until the new query is recorded and
    // loading has ended.
    EXPECT_TRUE(testing::waitUntil([&] { return m_boards.calls.size() == boardsBefore + 1 && !board.isLoading(); }));
    EXPECT_EQ(m_boards.invalidations, 1);
    EXPECT_EQ(m_boards.keyLoads.size(), keysBefore + 1);
    EXPECT_FALSE(m_boards.settled); // the watch ended
}

TEST_F(LeaderboardViewModelTest, AfterDisposeARunningLoadOrBackfillCheckChangesNothing)
{
    // The repository may go with the model: a check answered later asks it for nothing.
    m_catalog.replaceTracks(catalogueTracks);
    m_boards.backfillGate.hold();
    auto &first = model(QStringLiteral("me"));
    // This returns although the backfill check is held, so initialize must not wait for the check.
    testing::runTask(first.initialize());
    first.dispose();
    m_boards.backfillGate.release();
    // Lets the released check run on; without this the expectations below could pass before it had
    // resumed.
    drainPostedEvents();
    EXPECT_TRUE(m_boards.backfillRequests.isEmpty());
    EXPECT_EQ(m_boards.watches, 0);

    m_catalog.replaceTracks(catalogueTracks);
    auto &board = model(QStringLiteral("me"));
    m_boards.gate.hold();
    auto loading = board.selectTrack(layout("ring", QStringLiteral("gp")));
    // Taken after the load began, so notifications about its start are not counted.
    const int before = notifications;
    board.dispose();
    m_boards.gate.release();
    testing::runTask(std::move(loading));
    EXPECT_EQ(notifications, before);
    EXPECT_TRUE(board.entries().empty());
    // The abandoned load writes nothing, not even its own end, so the flag keeps the value it had
    // before dispose.
    EXPECT_TRUE(board.isLoading());
}

} // namespace
} // namespace quintrel
