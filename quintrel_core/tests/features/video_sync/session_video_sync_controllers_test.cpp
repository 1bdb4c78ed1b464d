/*
 * Drives two controllers: one keeps a working and a persisted reference offset with a
 * begin/complete save protocol, the other picks a clip group and edits that group's offset. The
 * reference controller is tested with plain calls on a local object. The selection controller
 * lives in a fixture whose save callback records the request and then suspends on a promise. A
 * test therefore starts a selection, looks at the state while the save hangs, and then answers the
 * save to let the selection go on. Expected offsets come from a small alignment class that shifts
 * stored offsets along with the reference.
 */
#include "quintrel_core/features/video_sync/presentation/session_video_sync_controller.h"
#include "quintrel_core/features/video_sync/presentation/session_video_sync_selection_controller.h"

#include "quintrel_core/tests/features/video_sync/started_task.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;
using namespace std::chrono_literals;

namespace {

TEST(SessionVideoSyncControllerTest, SaveProtocolKeepsEditsMadeWhileSaving)
{
    // The constructor value counts as already persisted, so a save can't begin until the working
    // offset differs from 100 ms.
    SessionVideoSyncController sync(100ms);
    int notified = 0;
    auto subscription = sync.addListener([&] { ++notified; });

    EXPECT_FALSE(sync.beginReferenceOffsetSave()); // nothing unsaved
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
    // and checks its type.
    EXPECT_THROW(
        {
            try {
                (void)sync.referenceSaveTarget();
            } catch (const std::logic_error &error) {
                EXPECT_STREQ(error.what(), "No reference-offset save is active.");
                throw;
            }
        },
        std::logic_error);

    EXPECT_TRUE(sync.setReferenceOffset(250ms));
    // The return value tells whether the offset changed, so setting 250 ms a second time gives
    // false.
    EXPECT_FALSE(sync.setReferenceOffset(250ms));
    ASSERT_TRUE(sync.beginReferenceOffsetSave());
    // One save at a time: a second begin is refused until the first is completed.
    EXPECT_FALSE(sync.beginReferenceOffsetSave());
    EXPECT_EQ(sync.referenceSaveTarget(), 250ms);

    sync.setReferenceOffset(300ms); // edited while the save runs
    // Completing persists the value captured at begin, 250 ms, and not the newer 300 ms. The state
    // therefore reads working 300, persisted 250, not saving, and the later edit still counts as
    // unsaved.
    EXPECT_TRUE(sync.completeReferenceOffsetSave(true));
    EXPECT_EQ(sync.state(), (SessionVideoSyncState {300ms, 250ms, false}));
    EXPECT_TRUE(sync.hasUnsavedReferenceOffset());
    // With no save active there is nothing to complete, which is reported as false rather than
    // thrown.
    EXPECT_FALSE(sync.completeReferenceOffsetSave(true));

    ASSERT_TRUE(sync.beginReferenceOffsetSave());
    // True here means that an active save was ended, not that it succeeded. The failed save leaves
    // 250 ms persisted and 300 ms as the unsaved edit.
    EXPECT_TRUE(sync.completeReferenceOffsetSave(false));
    EXPECT_EQ(sync.state(), (SessionVideoSyncState {300ms, 250ms, false}));

    sync.discardReferenceOffset();
    EXPECT_EQ(sync.state().referenceOffset, 250ms);
    // Seven calls above change the state: two edits, two begins, two completions and the discard.
    // The loose bound avoids fixing an exact number of notifications.
    EXPECT_GT(notified, 5);
}

TEST(SessionVideoSyncControllerTest, PersistedOffsetsMoveTheWorkingOffsetOnlyWithoutAnEdit)
{
    SessionVideoSyncController sync(0ms);
    // Working and persisted offsets are equal at this point, so the working offset follows the
    // refresh from 0 to 40 ms.
    sync.refreshPersistedReferenceOffset(40ms);
    EXPECT_EQ(sync.state(), (SessionVideoSyncState {40ms, 40ms, false}));

    sync.setReferenceOffset(90ms);
    ASSERT_TRUE(sync.beginReferenceOffsetSave());
    sync.refreshPersistedReferenceOffset(60ms); // an edit is pending: it stays, so does the save
    EXPECT_EQ(sync.state(), (SessionVideoSyncState {90ms, 60ms, true}));
    EXPECT_EQ(sync.referenceSaveTarget(), 90ms);

    // Unlike the refresh above, this call overrides the edit of 90 ms and ends the active save, so
    // asking for the save target throws again.
    sync.setPersistedReferenceOffset(70ms);
    EXPECT_EQ(sync.state(), (SessionVideoSyncState {70ms, 70ms, false}));
    EXPECT_THROW((void)sync.referenceSaveTarget(), std::logic_error);
}

// The reference group sits at the reference offset; every other group keeps its own stored
// offset, shifted by how far the reference moved from 1000 ms.
class ShiftingAlignment final : public SessionVideoSyncAlignment {
public:
    explicit ShiftingAlignment(qint64 referenceOffsetMs) : m_reference(referenceOffsetMs) {}
    qint64 clipOffsetMs(const SessionVideoSegment &segment) const override
    {
        if (segment.groupId == QStringLiteral("ref"))
            return m_reference;
        // With the reference at 1200, a stored 2000 becomes 2000 + (1200 - 1000) = 2200. A clip
        // without a stored offset counts as 0 before the shift.
        return segment.syncOffsetMs.value_or(0) + (m_reference - 1000);
    }
    std::shared_ptr<const SessionVideoSyncAlignment> withReferenceOffset(qint64 referenceOffsetMs) const override
    {
        // Builds a new object and leaves this one as it is, so a holder of the old alignment keeps
        // reading the old offsets.
        return std::make_shared<ShiftingAlignment>(referenceOffsetMs);
    }
    qint64 anchorStartMsOf(const QString &, qint64 fallbackMs) const override { return fallbackMs; }
    QStringList placementFingerprint() const override { return {QString::number(m_reference)}; }

private:
    qint64 m_reference;
};

SessionVideoSegment clip(const QString &group, qint64 chapter, std::optional<qint64> offset = std::nullopt)
{
    SessionVideoSegment segment;
    segment.groupId = group;
    segment.chapterIndex = chapter;
    // Group and chapter both go into the path, for example /clips/b_2.mp4, so clips of one group
    // stay distinct.
    segment.localPath = QStringLiteral("/clips/%1_%2.mp4").arg(group).arg(chapter);
    segment.syncOffsetMs = offset;
    return segment;
}

// A save the controller has asked for and is still waiting on; setting the promise lets the
// waiting coroutine go on.
struct SaveCall {
    QString groupId;
    qint64 offsetMs;
    SharedPromise<bool> answer;
};

struct SelectionFixture : ::testing::Test {
    SelectionFixture()
    {
        runTask(logs.log.setVerbosity(DiagnosticLogVerbosity::trace));
        selection.configure(std::make_shared<ShiftingAlignment>(1000), QStringLiteral("ref"), 1000, segments);
    }

    // Answers the oldest save that is still waiting.
    void answer(bool saved)
    {
        ASSERT_FALSE(calls.empty());
        // The entry is taken out of the queue before it is answered, because the resumed
        // controller may ask for another save at once, and that one is pushed onto the same queue.
        auto call = std::move(calls.front());
        calls.pop_front();
        call.answer.setValue(saved);
        // Runs the posted continuations now, so a test can check the controller's new state right
        // after answer() returns.
        drainPostedEvents();
    }

    QStringList warnings()
    {
        QStringList messages;
        for (const auto &entry : logs.entries()) {
            if (entry.level == DiagnosticLogLevel::warning)
                messages.append(entry.message);
        }
        return messages;
    }

    // Members are destroyed in reverse order. The selection controller comes last because its
    // callback writes to saved and calls, which must outlive it.
    LoggingTestScope logs;
    std::deque<SaveCall> calls;
    std::vector<std::pair<QString, qint64>> saved;
    // The reference clip is deliberately not first and "b" has two chapters, so both reordering
    // and grouping show in the representatives.
    QList<SessionVideoSegment> segments {clip("b", 1, 500), clip("ref", 1), clip("b", 2, 900), clip("c", 1, 2000)};
    SessionVideoSyncSelectionController selection {[this](QString groupId, qint64 offsetMs) -> QCoro::Task<bool> {
        saved.emplace_back(groupId, offsetMs);
        calls.push_back({groupId, offsetMs, {}});
        // The future is held in the coroutine itself, since answer() removes the queue entry while
        // this coroutine is still suspended.
        auto future = calls.back().answer.future();
        co_return co_await future;
    }};
};

TEST_F(SelectionFixture, RepresentativesPutTheReferenceFirstAndUnknownReferencesFallBack)
{
    // Four clips in three groups give three representatives.
    ASSERT_EQ(selection.representatives().size(), 3);
    EXPECT_EQ(selection.representatives()[0].groupId, "ref");
    EXPECT_EQ(selection.representatives()[1].chapterIndex, 1); // first chapter of "b" represents it
    EXPECT_TRUE(selection.isReferenceSelected());
    EXPECT_EQ(selection.selectedOffsetMs(), 1000);

    // No clip belongs to "gone", so the reference falls back to "b", the group of the first clip
    // in the list.
    selection.configure(nullptr, QStringLiteral("gone"), 0, segments);
    EXPECT_EQ(selection.referenceGroupId(), "b");
    EXPECT_EQ(selection.selectedGroupId(), "ref"); // kept, now as a secondary group
    EXPECT_FALSE(selection.isReferenceSelected());

    selection.configure(nullptr, std::nullopt, 0, {});
    EXPECT_FALSE(selection.selectedSegment());
    EXPECT_FALSE(selection.setSelectedOffsetMs(5));
}

TEST_F(SelectionFixture, ConfigureKeepsAnEditOnTheSameGroupAndRebasesAnother)
{
    EXPECT_EQ(runTask(selection.selectGroup("b")), SessionVideoSyncSelectionResult::selected);
    EXPECT_EQ(selection.selectedOffsetMs(), 500);
    EXPECT_TRUE(selection.setSelectedOffsetMs(650));

    // The reference moves to 1200, which would put "b" at 500 + 200 = 700, but the unsaved 650
    // wins because the same group stays selected.
    selection.configure(std::make_shared<ShiftingAlignment>(1000), QStringLiteral("ref"), 1200, segments);
    EXPECT_EQ(selection.selectedOffsetMs(), 650);
    EXPECT_TRUE(selection.hasUnsavedSecondaryOffset());

    // Naming "c" moves the selection, so the edit on "b" is dropped and "c" shows 2000 + 200 =
    // 2200.
    selection.configure(std::make_shared<ShiftingAlignment>(1000), QStringLiteral("ref"), 1200, segments, false,
        QStringLiteral("c"));
    EXPECT_EQ(selection.selectedOffsetMs(), 2200); // rebased onto the new reference offset
    EXPECT_FALSE(selection.hasUnsavedSecondaryOffset());

    // The true flag puts the selection back on the reference although "c" was selected. Without an
    // alignment the reference still shows the offset passed in.
    selection.configure(nullptr, QStringLiteral("ref"), 1200, segments, true);
    EXPECT_TRUE(selection.isReferenceSelected());
    EXPECT_EQ(selection.selectedOffsetMs(), 1200);
    // Configuring never asked for a save, even when it dropped the edit on "b".
    EXPECT_TRUE(calls.empty());
}

TEST_F(SelectionFixture, ReferenceOffsetShowsAtOnceButSecondariesRebaseOnlyOnSelection)
{
    selection.setReferenceOffsetMs(1300);
    EXPECT_EQ(selection.selectedOffsetMs(), 1300);
    EXPECT_FALSE(selection.setSelectedOffsetMs(1400)); // the reference is edited elsewhere

    EXPECT_EQ(runTask(selection.selectGroup("c")), SessionVideoSyncSelectionResult::selected);
    // "c" is shifted when it is selected: 2000 + (1300 - 1000) = 2300. Moving the reference back
    // to 1000 afterwards leaves 2300 in place instead of recomputing 2000.
    EXPECT_EQ(selection.selectedOffsetMs(), 2300);
    selection.setReferenceOffsetMs(1000);
    EXPECT_EQ(selection.selectedOffsetMs(), 2300);
}

TEST_F(SelectionFixture, MovingAwaySavesThePendingEditAndAnEditMadeDuringTheSave)
{
    runTask(selection.selectGroup("b"));
    selection.setSelectedOffsetMs(600);
    // The selection suspends in the save of "b", so it has to be kept running while the test edits
    // and answers.
    Started select(selection.selectGroup("c"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(selection.isSaving());

    selection.setSelectedOffsetMs(610); // edited while saving
    // This answer covers 600 only. The offset is now 610, so the controller asks for a second save
    // before it leaves "b".
    answer(true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().offsetMs, 610);
    EXPECT_FALSE(select.done());
    answer(true);

    EXPECT_EQ(select.value(), SessionVideoSyncSelectionResult::selected);
    EXPECT_EQ(saved, (std::vector<std::pair<QString, qint64>> {{"b", 600}, {"b", 610}}));
    EXPECT_EQ(selection.selectedGroupId(), "c");
    EXPECT_FALSE(selection.isSaving());
}

TEST_F(SelectionFixture, AFailedSaveKeepsTheSelectionAndWarnsOnlyWhenTheSaveThrew)
{
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        // In the second round "b" is still selected with its unsaved 800. Selecting it again
        // starts no save, as the single queued call checked below shows.
        runTask(selection.selectGroup("b"));
        selection.setSelectedOffsetMs(throws ? 700 : 800);
        Started select(selection.selectGroup("c"));
        ASSERT_EQ(calls.size(), 1u);
        auto call = std::move(calls.front());
        calls.pop_front();
        // The promise is set directly here because answer() can pass on a value but not an
        // exception.
        if (throws)
            call.answer.setError(std::make_exception_ptr(std::runtime_error("disk gone")));
        else
            call.answer.setValue(false);
        EXPECT_EQ(select.value(), SessionVideoSyncSelectionResult::saveFailed);
        EXPECT_EQ(selection.selectedGroupId(), "b");
        EXPECT_TRUE(selection.hasUnsavedSecondaryOffset());
        // The log is shared by both rounds, so the count is cumulative: 0 after the refused save,
        // 1 after the one that threw.
        EXPECT_EQ(warnings().size(), throws ? 1 : 0);
    }
    EXPECT_EQ(warnings(), QStringList {"Pending video sync group offset save failed."});
}

TEST_F(SelectionFixture, SelectingTheCurrentGroupWaitsForThePendingSave)
{
    runTask(selection.selectGroup("b"));
    selection.setSelectedOffsetMs(600);
    Started save(selection.saveSelectedSecondaryOffset());
    // Selecting the group that is already selected joins the running save instead of starting
    // another, so one answer finishes both tasks.
    Started again(selection.selectGroup("b"));
    EXPECT_FALSE(again.done());
    answer(true);
    EXPECT_TRUE(save.value());
    EXPECT_EQ(again.value(), SessionVideoSyncSelectionResult::unchanged);
    EXPECT_FALSE(selection.hasUnsavedSecondaryOffset());

    selection.setSelectedOffsetMs(620);
    Started failing(selection.saveSelectedSecondaryOffset());
    Started retry(selection.selectGroup("b"));
    // The same single answer fails both: the save returns false and the selection that waited on
    // it reports saveFailed.
    answer(false);
    EXPECT_FALSE(failing.value());
    EXPECT_EQ(retry.value(), SessionVideoSyncSelectionResult::saveFailed);
}

TEST_F(SelectionFixture, OvertakenSelectionsAnswerSupersededWithoutTouchingTheSelection)
{
    runTask(selection.selectGroup("b"));
    selection.setSelectedOffsetMs(600);
    Started first(selection.selectGroup("c"));
    // The newer selection overtakes the one waiting on the save of 600. Once that save is
    // answered, the older one gives up and the newer one takes effect.
    Started second(selection.selectGroup("ref"));
    answer(true);
    EXPECT_EQ(first.value(), SessionVideoSyncSelectionResult::superseded);
    EXPECT_EQ(second.value(), SessionVideoSyncSelectionResult::selected);
    EXPECT_TRUE(selection.isReferenceSelected());
    // An unknown group gets the same answer as an overtaken selection.
    EXPECT_EQ(runTask(selection.selectGroup("nowhere")), SessionVideoSyncSelectionResult::superseded);

    runTask(selection.selectGroup("b"));
    selection.setSelectedOffsetMs(610);
    Started disposed(selection.selectGroup("c"));
    // Disposing does not cancel the save in flight. Its answer still arrives, but the selection no
    // longer moves on to "c".
    selection.dispose();
    answer(true);
    EXPECT_EQ(disposed.value(), SessionVideoSyncSelectionResult::superseded);
    EXPECT_EQ(selection.selectedGroupId(), "b");
}

} // namespace
