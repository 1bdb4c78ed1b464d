/*
 * Checks the state of a video batch as a value: its text forms, copies with some fields changed,
 * and results recorded for an entry. Each change returns a new state, and the tests chain them
 * from start to running to importing.
 */
#include "quintrel_core/features/session/domain/session_video_batch_state.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(SessionVideoBatchState, TextFormsNameTheValues)
{
    EXPECT_EQ(sessionVideoBatchEntryResultText(SessionVideoBatchEntryResult::pending),
        u"SessionVideoBatchEntryResult.pending");
    EXPECT_EQ(
        sessionVideoBatchEntryResultText(SessionVideoBatchEntryResult::failed), u"SessionVideoBatchEntryResult.failed");
    EXPECT_EQ(sessionVideoBatchStatusText(SessionVideoBatchStatus::loadingMatches),
        u"SessionVideoBatchStatus.loadingMatches");
    EXPECT_EQ(sessionVideoBatchStatusText(SessionVideoBatchStatus::failed), u"SessionVideoBatchStatus.failed");
    // The order of the enumerators matters: code may compare statuses, so ready has to stay before
    // downloading.
    EXPECT_LT(SessionVideoBatchStatus::ready, SessionVideoBatchStatus::downloading);
}

TEST(SessionVideoBatchState, CopyWithAndEntryResults)
{
    // The id "a" appears twice, which the result update below depends on.
    const SessionVideoBatchState start {{{"a", true, 1}, {"b", false, 0}, {"a", false, 2}}};
    const auto running = start.copyWith({.status = SessionVideoBatchStatus::downloading,
        .currentSessionId = QStringLiteral("a"),
        .currentIndex = 1,
        .selectedTotal = 2,
        .completedCount = 0});
    // Entries were not given, so the copy keeps them.
    EXPECT_EQ(running.entries, start.entries);
    EXPECT_EQ(running.currentSessionId, QStringLiteral("a"));
    EXPECT_EQ(running.selectedTotal, 2);
    EXPECT_EQ(running.copyWith({}).currentSessionId, QStringLiteral("a"));
    // Clearing wins over a new id.
    EXPECT_EQ(
        running.copyWith({.currentSessionId = QStringLiteral("b"), .clearCurrentSessionId = true}).currentSessionId,
        std::nullopt);

    // The update goes by session id and reaches every matching entry, so rows 0 and 2 change while
    // "b" stays pending. Status and current index carry over untouched.
    const auto importing = running.withEntryResult(QStringLiteral("a"), SessionVideoBatchEntryResult::importing);
    EXPECT_EQ(importing.entries[0].result, SessionVideoBatchEntryResult::importing);
    EXPECT_EQ(importing.entries[1].result, SessionVideoBatchEntryResult::pending);
    EXPECT_EQ(importing.entries[2].result, SessionVideoBatchEntryResult::importing);
    EXPECT_EQ(importing.status, SessionVideoBatchStatus::downloading);
    EXPECT_EQ(importing.currentIndex, 1);
}

} // namespace
} // namespace quintrel
