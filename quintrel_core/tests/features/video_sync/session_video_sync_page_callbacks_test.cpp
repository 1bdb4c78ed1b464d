/*
 * Checks the callbacks that connect the auto-sync controller and the secondary-offset save to a
 * page. A run asks the fake page for a breakdown, hands an applied result to the apply callback,
 * and that one saves the offset and rebuilds the configuration. The fake counts and records these
 * calls, and its hooks change the page in the middle of a call, as when the user moves on while
 * work is running. Failures are read from the return values and from the non-fatal errors in the
 * log backend.
 */
#include "quintrel_core/features/video_sync/presentation/session_video_sync_page_callbacks.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

class FakeSyncPage final : public SessionVideoSyncPage {
public:
    bool isDisposed() const override { return disposed; }
    std::optional<QString> selectedGroupId() const override { return selected; }
    bool canDetect(const QString &) const override { return playable; }
    QCoro::Task<VideoAutoSyncBreakdown> resolveSelectedClip(QString groupId, SessionVideoAutoSyncProgress progress,
        VideoAutoSyncMode, std::optional<VideoAutoSyncMethod>) override
    {
        // Counting the calls tells a result dropped before detection (0) from one dropped after it
        // (1).
        ++resolves;
        // Two progress reports for one method: the first has no outcome yet, the second carries
        // the finished one.
        progress(VideoAutoSyncMethod::chirp, std::nullopt);
        progress(VideoAutoSyncMethod::chirp, breakdown.outcomes.front());
        // Runs before the result is returned, so the caller finds the page already changed when it
        // gets the breakdown.
        if (whileResolving)
            whileResolving();
        VideoAutoSyncBreakdown answer = breakdown; // co_return of a member would move it out
        co_return answer;
    }
    bool importedAutoSyncOvertaken(const QString &) const override { return importOvertaken; }
    QCoro::Task<> saveAutoSyncOffset(QString groupId, qint64 offsetMs, QString source) override
    {
        // Throws before anything is recorded, so saves lists just the offsets that were really
        // stored.
        if (saveFails)
            throw std::runtime_error("links unwritable");
        saves.push_back(QStringLiteral("%1:%2:%3").arg(groupId).arg(offsetMs).arg(source));
        co_return;
    }
    QCoro::Task<> saveGroupOffset(QString groupId, qint64 syncOffsetMs) override
    {
        // The hook runs first and the save still completes after it, which lets a test dispose the
        // page while a save is under way.
        if (whileSaving)
            whileSaving();
        if (saveFails)
            throw std::runtime_error("links unwritable");
        saves.push_back(QStringLiteral("%1:%2").arg(groupId).arg(syncOffsetMs));
        co_return;
    }
    void rebuildSyncConfiguration() override { ++rebuilds; }

    bool disposed = false;
    std::optional<QString> selected = QStringLiteral("g1");
    bool playable = true;
    bool importOvertaken = false;
    bool saveFails = false;
    std::function<void()> whileResolving;
    std::function<void()> whileSaving;
    // One successful chirp outcome plus an applied result with the same 420 ms. The applied result
    // is what a full run saves, as "g1:420:chirp".
    VideoAutoSyncBreakdown breakdown {std::vector {VideoAutoSyncMethodOutcome {VideoAutoSyncMethod::chirp, true,
                                          std::nullopt, true, true, 420, VideoAutoSyncConfidence::high}},
        VideoAutoSyncAppliedResult {420, QStringLiteral("chirp")}};
    int resolves = 0;
    int rebuilds = 0;
    QStringList saves;
};

struct PageCallbacksFixture : ::testing::Test {
    PageCallbacksFixture()
    {
        // The same group the fake page has selected by default, so results are accepted until a
        // test moves the selection.
        controller.configureSelection({.availableMethods = {VideoAutoSyncMethod::chirp, VideoAutoSyncMethod::rpm},
            .groupId = QStringLiteral("g1")});
    }
    QStringList nonFatalReasons() const
    {
        QStringList reasons;
        for (const auto &error : logs.backend->errors)
            reasons.append(error.reason);
        return reasons;
    }

    LoggingTestScope logs;
    FakeSyncPage page;
    // Both callbacks are built from page, so page has to be declared before the controller.
    SessionVideoAutoSyncController controller {
        sessionVideoAutoSyncApply(page), sessionVideoAutoSyncDetect(page, sessionVideoAutoSyncApply(page))};
};

TEST_F(PageCallbacksFixture, AFullRunSavesItsAppliedResultBeforeReportingIt)
{
    EXPECT_EQ(runTask(controller.run()), SessionVideoAutoSyncRunResult::applied);
    EXPECT_EQ(page.saves, QStringList {"g1:420:chirp"});
    EXPECT_EQ(page.rebuilds, 1);
    EXPECT_EQ(controller.workingOffsetMs(), 420);

    // A single method's find is only offered: nothing is saved.
    EXPECT_EQ(runTask(controller.run(VideoAutoSyncMethod::chirp)), SessionVideoAutoSyncRunResult::confirmed);
    // The one entry is still the save from the full run above.
    EXPECT_EQ(page.saves.size(), 1);
}

TEST_F(PageCallbacksFixture, ResultsThePageCannotUseAreDropped)
{
    // arrange sets up the page just before the run, and resolves is how often detection is
    // expected to be reached.
    struct Case {
        const char *name;
        std::function<void(FakeSyncPage &)> arrange;
        VideoAutoSyncMode mode;
        int resolves;
    };
    // Where a hook is set, it captures the page it was given. That page is the loop's fresh one,
    // which outlives the run.
    const Case cases[] = {
        {"no playable file", [](FakeSyncPage &p) { p.playable = false; }, VideoAutoSyncMode::onDemand, 0},
        {"selection moved", [](FakeSyncPage &p) { p.whileResolving = [&p] { p.selected = "g2"; }; },
            VideoAutoSyncMode::onDemand, 1},
        {"page disposed", [](FakeSyncPage &p) { p.whileResolving = [&p] { p.disposed = true; }; },
            VideoAutoSyncMode::onDemand, 1},
        {"import overtaken", [](FakeSyncPage &p) { p.importOvertaken = true; }, VideoAutoSyncMode::automatic, 1},
        {"save failed", [](FakeSyncPage &p) { p.saveFails = true; }, VideoAutoSyncMode::onDemand, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new page and controller for each case, so flags, hooks and records don't carry over.
        // The log scope is shared by all the cases.
        FakeSyncPage fresh;
        fresh.resolves = 0;
        SessionVideoAutoSyncController isolated {
            sessionVideoAutoSyncApply(fresh), sessionVideoAutoSyncDetect(fresh, sessionVideoAutoSyncApply(fresh))};
        isolated.configureSelection({.availableMethods = {VideoAutoSyncMethod::chirp}, .groupId = QStringLiteral("g1")});
        c.arrange(fresh);
        EXPECT_EQ(runTask(isolated.run(std::nullopt, c.mode)), SessionVideoAutoSyncRunResult::failed);
        EXPECT_EQ(fresh.resolves, c.resolves);
        EXPECT_TRUE(fresh.saves.isEmpty());
        EXPECT_EQ(fresh.rebuilds, 0);
        EXPECT_EQ(isolated.workingOffsetMs(), 0);
    }
    // Five cases leave one reason: a failed save is reported, while the four other results are
    // dropped without a non-fatal error.
    EXPECT_EQ(nonFatalReasons(), QStringList {"desktop_video_auto_sync_apply_failed"});
}

TEST_F(PageCallbacksFixture, ApplyingNeedsTheGroupSelected)
{
    auto apply = sessionVideoAutoSyncApply(page);
    // The page has "g1" selected, so a result for "g2" is refused and nothing is saved.
    EXPECT_FALSE(runTask(apply("g2", 10, "rpm")));
    EXPECT_TRUE(runTask(apply("g1", 10, "rpm")));
    EXPECT_EQ(page.saves, QStringList {"g1:10:rpm"});
}

TEST_F(PageCallbacksFixture, SecondarySavesCountWhenThePageGoesDuringThem)
{
    auto save = sessionSecondaryVideoSyncSave(page);
    page.whileSaving = [this] { page.disposed = true; };
    // Secondary saves don't depend on the selection: "g2" is stored although "g1" is selected. The
    // page is disposed during the call, but the offset was written, so the answer is true.
    EXPECT_TRUE(runTask(save("g2", 300)));
    EXPECT_FALSE(runTask(save("g2", 310))); // gone before the save
    EXPECT_EQ(page.saves, QStringList {"g2:300"});

    page.disposed = false;
    page.whileSaving = nullptr;
    page.saveFails = true;
    // A save that throws becomes false plus a reported reason. The refusal on a disposed page
    // above left no such entry.
    EXPECT_FALSE(runTask(save("g2", 320)));
    EXPECT_EQ(nonFatalReasons(), QStringList {"session_secondary_video_sync_save_failed"});
}

} // namespace
