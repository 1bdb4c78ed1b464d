#include "apps/desktop/features/sessions/presentation/session_detail_page_state.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/tests/features/session_video/session_video_test_rig.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace quintrel::testing {
namespace {

// Three sessions of a day: the first two with a recording each, the third without footage.
class SessionDetailStateTest : public SessionVideoStoresTest {
protected:
    void SetUp() override
    {
        QHash<QString, QList<SessionVideoClip>> clips;
        for (const char *id : {"session-1", "session-2", "session-3"}) {
            SessionRecordingSummary s = session;
            s.id = QString::fromLatin1(id);
            sessions.append(s);
        }
        for (int i = 0; i < 2; ++i) {
            const QString path = m_outside.filePath(QStringLiteral("clip-%1.mp4").arg(i));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
            SessionVideoSegment segment;
            segment.localPath = path;
            segment.groupId = QStringLiteral("camera-%1").arg(i);
            segment.sessionEndMs = 1000;
            runTask(links.saveSegmentsUnchecked(sessions[i], {segment}));
            SessionVideoClip clip;
            clip.path = path;
            clip.groupId = segment.groupId;
            clips.insert(sessions[i].id, {clip});
        }
        resolver = std::make_unique<FixedClips>(clips, true);
        modelServices.links = &links;
        modelServices.compositions = &compositions;
        services = rig.services(*resolver);
        services.createViewModel = [this](const SessionRecordingSummary &s, const SessionVideoOverlayLabels &) {
            return std::make_unique<DesktopSessionVideoViewModel>(modelServices, s);
        };
    }

    SessionDetailPageState::SectionFactory sections()
    {
        return [this](const SessionRecordingSummary &s, DesktopSessionVideoSectionController &controller) {
            return new DesktopSessionVideoSection(services, s, controller);
        };
    }

    // The page as the sessions page builds it for the shown session.
    std::unique_ptr<SessionDetailPage> page(SessionDetailPageState &state, const SessionRecordingSummary &shown)
    {
        SessionDetailPage::Inputs in;
        review = std::make_shared<SessionReviewModel>(std::nullopt, false, shown);
        in.review = review;
        in.localization = &rig.localization;
        in.layoutStore = &layoutStore;
        in.state = &state;
        return std::make_unique<SessionDetailPage>(std::move(in));
    }

    static bool loaded(const SessionDetailPageState &state)
    {
        const DesktopSessionVideoViewModel *model = state.videoViewModel();
        return model && !model->loading() && model->clipsResolved() && model->selectedVideoPath();
    }

    // Lets the sections go and waits for their players to close.
    void finish(std::unique_ptr<SessionDetailPageState> &state)
    {
        state.reset();
        drainPostedEvents();
        EXPECT_TRUE(waitUntil([&] { return rig.players.live().count() == 0; }));
        if (review)
            review->dispose();
    }

    QTemporaryDir m_outside;
    StageRig rig {"en"};
    std::unique_ptr<FixedClips> resolver;
    DesktopSessionVideoServices services;
    DesktopSessionVideoViewModelServices modelServices;
    FakePreferencesStore prefs;
    DesktopShellLayoutStore layoutStore {prefs};
    QList<SessionRecordingSummary> sessions;
    std::shared_ptr<SessionReviewModel> review;
};

QStringList tabsOf(QWidget &page)
{
    QStringList shown;
    if (auto *bar = page.findChild<QWidget *>("desktop-session-mode")) {
        for (auto *tab : bar->findChildren<QToolButton *>())
            shown << tab->objectName().mid(QStringLiteral("session-video-tab-").size()) + (tab->isChecked() ? "*" : "");
    }
    return shown;
}

TEST_F(SessionDetailStateTest, ARebuiltPageGetsTheSameSectionWithItsUnsavedSyncEdit)
{
    int rebuilds = 0;
    auto state = std::make_unique<SessionDetailPageState>(sections(), [&] { ++rebuilds; });
    state->show(sessions[0]);
    DesktopSessionVideoSection *section = state->section();
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    state->videoViewModel()->nudgeVideoLater();
    ASSERT_TRUE(state->videoViewModel()->hasUnsavedSyncOffset());

    QWidget keeper;
    for (int build = 0; build < 2; ++build) {
        auto shown = page(*state, sessions[0]);
        auto *review = shown->findChild<QScrollArea *>("desktop-session-review-scroll");
        ASSERT_NE(review, nullptr);
        // Beside the laps: in the review pane, above the lap table.
        EXPECT_TRUE(review->widget()->isAncestorOf(section));
        EXPECT_TRUE(review->widget()->isAncestorOf(shown->findChild<QWidget *>("desktop-session-lap-table")));
        state->park(&keeper);
        shown.reset();
        drainPostedEvents();
        state->show(sessions[0]);
    }
    EXPECT_EQ(state->section(), section);
    EXPECT_EQ(section->parentWidget(), &keeper);
    EXPECT_TRUE(state->videoViewModel()->hasUnsavedSyncOffset());
    finish(state);
}

TEST_F(SessionDetailStateTest, SyncIsOfferedWithASelectedVideoAndCarriesToTheNextSessionOnceItHasOne)
{
    int rebuilds = 0;
    std::vector<SessionVideoWorkspaceTab> reported;
    auto state = std::make_unique<SessionDetailPageState>(
        sections(), [&] { ++rebuilds; }, [&](SessionVideoWorkspaceTab mode) { reported.push_back(mode); });
    state->show(sessions[0]);
    // Loading: footage is linked, but no video is selected yet.
    EXPECT_EQ(state->modes(), (std::vector {SessionVideoWorkspaceTab::view, SessionVideoWorkspaceTab::manage}));
    state->chooseMode(SessionVideoWorkspaceTab::sync);
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::view);
    ASSERT_TRUE(waitUntil([&] { return loaded(*state); }));
    EXPECT_GE(rebuilds, 1);
    {
        auto shown = page(*state, sessions[0]);
        EXPECT_EQ(tabsOf(*shown), (QStringList {"view*", "sync", "manage"}));
        shown->findChild<QToolButton *>("session-video-tab-sync")->click();
    }
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::sync);

    // The next session opens in view and switches to sync by itself once its video is selected.
    QWidget keeper;
    state->park(&keeper);
    state->show(sessions[1]);
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::view);
    EXPECT_EQ(state->pendingSyncKey(), sessions[1].storageKey());
    ASSERT_TRUE(waitUntil([&] { return state->mode() == SessionVideoWorkspaceTab::sync; }));
    EXPECT_FALSE(state->pendingSyncKey());
    {
        // The sync mode shows the section alone and the sync inspector beside it.
        auto shown = page(*state, sessions[1]);
        EXPECT_EQ(tabsOf(*shown), (QStringList {"view", "sync*", "manage"}));
        auto *pane = shown->findChild<QScrollArea *>("desktop-session-mode-pane");
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->widget()->isAncestorOf(state->section()));
        EXPECT_EQ(shown->findChild<QWidget *>("desktop-session-lap-table"), nullptr);
        EXPECT_NE(shown->findChild<QWidget *>("desktop-session-video-inspector"), nullptr);
        // Escape goes back to view and is handled; in view it is not.
        DesktopWorkspaceController workspace(std::make_shared<DesktopBoolValue>(false));
        DesktopSessionVideoSectionController *controller = state->controller();
        SessionDetailPage *raw = shown.release();
        DesktopWorkspaceScope scope(workspace, raw);
        scope.setAttribute(Qt::WA_DontShowOnScreen);
        scope.show();
        EXPECT_TRUE(workspace.goUp());
        EXPECT_EQ(controller->workspaceTab().value(), SessionVideoWorkspaceTab::view);
        EXPECT_FALSE(workspace.goUp());
        controller->selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
        state->park(&keeper);
    }

    // Without a video to align the session stays in view; a mode chosen meanwhile cancels the switch.
    state->show(sessions[2]);
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::view);
    EXPECT_EQ(state->pendingSyncKey(), sessions[2].storageKey());
    state->chooseMode(SessionVideoWorkspaceTab::manage);
    EXPECT_FALSE(state->pendingSyncKey());

    // Back to the first session: its controller is the one it had, on the mode just left.
    DesktopSessionVideoSectionController *first = &state->controllerFor(sessions[0].storageKey());
    state->show(sessions[0]);
    EXPECT_EQ(state->controller(), first);
    EXPECT_EQ(state->mode(), SessionVideoWorkspaceTab::manage);
    EXPECT_EQ(reported.front(), SessionVideoWorkspaceTab::view);
    EXPECT_EQ(reported.back(), SessionVideoWorkspaceTab::manage);
    finish(state);
}

} // namespace
} // namespace quintrel::testing
