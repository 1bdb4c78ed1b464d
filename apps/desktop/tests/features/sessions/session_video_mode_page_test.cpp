#include "apps/desktop/features/sessions/presentation/session_video_mode_page.h"

#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::waitUntil;

// The session's video page over players that open nothing: the section without footage.
struct ModePageFixture {
    ModePageFixture() { localization.setLocale(AppLocale::fromString(u"en")); }

    DesktopSessionVideoSection *section()
    {
        DesktopSessionVideoServices services{&players, &arbiter, &timers, &clock, &localization, &clips};
        SessionRecordingSummary session;
        session.id = "s1";
        return new DesktopSessionVideoSection(services, session, [this] { ++left; });
    }

    QtTimerService timers;
    SystemClock clock;
    DesktopVideoPlayers players{timers, QStringLiteral("null"), QStringLiteral("null")};
    FifoVideoMediaResourceArbiter arbiter;
    LocalizationService localization;
    NoSessionVideoClips clips;
    int left = 0;
};

TEST(SessionVideoModePage, OpensOnItsModeAndEscapeReturnsToViewThenLeavesAsTheBackButtonDoes)
{
    ModePageFixture f;
    DesktopWorkspaceController workspace(std::make_shared<DesktopBoolValue>(false));
    auto *page = new SessionVideoModePage(f.section(), SessionRecordingSummary{}, f.localization, SessionVideoWorkspaceTab::manage,
        std::nullopt);
    DesktopWorkspaceScope scope(workspace, page);
    // Shown without reaching the screen: the stage's OpenGL view has no context here.
    scope.setAttribute(Qt::WA_DontShowOnScreen);
    scope.resize(1200, 700);
    scope.show();
    DesktopSessionVideoSectionController &controller = page->section()->controller();
    EXPECT_EQ(controller.workspaceTab().value(), SessionVideoWorkspaceTab::manage);
    ASSERT_TRUE(workspace.hasEscapeInterceptor(page));

    // Escape through the window: manage goes back to view and is consumed.
    EXPECT_TRUE(workspace.goUp());
    EXPECT_EQ(controller.workspaceTab().value(), SessionVideoWorkspaceTab::view);
    EXPECT_EQ(f.left, 0);
    // In view it leaves once the players are closed.
    EXPECT_TRUE(workspace.goUp());
    ASSERT_TRUE(waitUntil([&] { return f.left == 1; }));
    EXPECT_EQ(f.players.live().count(), 0);

    // Hidden, the page lets Escape go by.
    page->hide();
    EXPECT_FALSE(workspace.hasEscapeInterceptor(page));
}

} // namespace
} // namespace quintrel
