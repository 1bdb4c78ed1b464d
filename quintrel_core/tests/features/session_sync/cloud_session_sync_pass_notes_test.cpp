#include "quintrel_core/tests/features/session_sync/two_install_sync_test.h"

namespace quintrel::testing {
namespace {

TEST_F(TwoInstallSyncTest, NotesEditedOnBothInstallsMergeWithOwedEditsWinning)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));

    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("  brakes late in T3  ")));
    first->sync(false);
    EXPECT_FALSE(first->session("s1")->notesPendingPublish);
    EXPECT_EQ(logs.count("Session notes published."), 1);
    const auto note = cloudDocument("users/" + user + "/sessionNotes/s1");
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["notes"], "brakes late in T3");

    // The second install edits before it pulls: its owed edit wins and goes out after the apply.
    runTask(second->engine->saveSessionNotes(*second->session("s1"), QString("tyres cold")));
    second->sync(true);
    EXPECT_EQ(second->session("s1")->notes, QString("tyres cold"));
    EXPECT_FALSE(second->session("s1")->notesPendingPublish);
    time.advance(1000);
    first->sync(true);
    EXPECT_EQ(first->session("s1")->notes, QString("tyres cold"));
    EXPECT_EQ(logs.count("Applied session notes from the cloud."), 1);

    // Clearing to white space writes no notes key; clearing again is unchanged.
    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("   ")));
    first->sync(false);
    EXPECT_FALSE(cloudDocument("users/" + user + "/sessionNotes/s1")->contains("notes"));
    time.advance(1000);
    second->sync(true);
    EXPECT_FALSE(second->session("s1")->notes.has_value());
}

TEST_F(TwoInstallSyncTest, ANoteOfASessionNotYetPulledIsHeldAndAppliedWhenItArrives)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("wet line")));
    first->sync(false);
    // The second install reads the note before its session arrives: the note's session is
    // not local, so it is held (the pull of the same pass fails).
    second->cloud->loadFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "internal"));
    second->sync(true);
    EXPECT_FALSE(second->session("s1").has_value());
    EXPECT_EQ(logs.count("Held session notes whose sessions have not been pulled yet."), 1);
    second->cloud->loadFailure = nullptr;
    time.advance(3000); // past the first back-off
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));
    EXPECT_EQ(second->session("s1")->notes, QString("wet line"));
}

TEST_F(TwoInstallSyncTest, RefusedNotePushesBackOffOnTheirOwnLadder)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    first->cloud->noteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("late apex")));
    first->sync(false);
    EXPECT_TRUE(first->session("s1")->notesPendingPublish);
    first->sync(false); // still refused: the push is not tried
    EXPECT_EQ(logs.count("Session notes still refused; backing off."), 0);
    time.advance(31'000);
    first->sync(false);
    const LogRecord *again = logs.find("Session notes still refused; backing off.");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->fields["retryInSeconds"], 60);
    first->cloud->noteFailure = nullptr;
    time.advance(61'000);
    first->sync(false);
    EXPECT_FALSE(first->session("s1")->notesPendingPublish);
}

TEST_F(TwoInstallSyncTest, ANotesRetryArmedBeforeASignOutStartsNoPass)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    first->cloud->noteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    runTask(first->engine->saveSessionNotes(*first->session("s1"), QString("late apex")));
    first->sync(false); // refused: a retry is armed for 31 s
    runTask(first->auth.signOut());
    ASSERT_TRUE(waitUntil([&] { return !first->syncState->activeUserId() && !first->engine->isSyncing(); }));
    std::vector<bool> syncing;
    Subscription watching = first->engine->sessionSyncingChanges().subscribe([&](const bool &on) { syncing.push_back(on); });
    time.advance(31'000);
    drainPostedEvents();
    EXPECT_TRUE(syncing.empty());
    EXPECT_TRUE(first->session("s1")->notesPendingPublish);
}

TEST_F(TwoInstallSyncTest, ANoteWhoseSessionIsNowhereIsHeldForADayAndThenDropped)
{
    putNote("ghost", "orphan");
    const char *held = "Held session notes whose sessions have not been pulled yet.";
    second->sync(true);
    EXPECT_EQ(logs.count(held), 1);
    const auto heldCursor = second->syncState->sessionNotesCursor(user);
    ASSERT_TRUE(heldCursor); // just before the held note, so the next pass reads it again

    time.jumpWallClock(86'400'000 + 60'000);
    time.advance(3000);
    second->sync(true);
    EXPECT_EQ(logs.count(held), 1);
}

TEST_F(TwoInstallSyncTest, NotesReadPageByPageWithNoneLostOrRepeatedAtTheEdgeOfAPage)
{
    // One page and one more, all written in the same instant, so that only the document
    // path tells the page edge apart.
    constexpr int kNotes = CloudSessionSyncOperations::kNotesPageSize + 1;
    for (int i = 0; i < kNotes; ++i)
        putNote(QString("n%1").arg(i, 3, 10, QChar('0')), QString("note %1").arg(i));
    const auto all = runTask(first->operations->loadSessionNotesChangedSince(std::nullopt, user));
    QSet<QString> ids;
    for (const auto &note : all)
        ids.insert(note.sessionId);
    EXPECT_EQ(all.size(), kNotes);
    EXPECT_EQ(ids.size(), kNotes);

    time.advance(1000);
    putNote("n000", "later");
    const auto changed = runTask(first->operations->loadSessionNotesChangedSince(time.nowUtc().addMSecs(-500), user));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].notes, QString("later"));
}

} // namespace
} // namespace quintrel::testing
