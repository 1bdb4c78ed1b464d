#include "apps/desktop/tests/features/session_video/desktop_session_video_view_model_test_fixture.h"

namespace quintrel::testing {
namespace {

// A clip reads as placed where it plays: its camera's tile, by hand or by its camera; the
// background; or nowhere.
TEST_F(VideoViewModelSyncTest, AClipsAssignmentIsTheTileThatShowsIt)
{
    DesktopSessionVideoViewModelServices s = services();
    const SessionVideoLayoutPtr layout = layoutWithCamera("dji");
    s.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return layout;
    };
    auto model = open(std::move(s));
    const int slot = int(layout->widgets.size()) - 1;
    using A = SessionVideoClipAssignment;
    EXPECT_EQ(model->assignmentFor("rear"), A::camera(slot)); // its own camera's tile takes it
    EXPECT_EQ(model->assignmentFor("front"), A::automaticBackground());
    EXPECT_TRUE(runTask(model->assignClipGroup("rear", A::off())));
    EXPECT_EQ(model->assignmentFor("rear"), A::off());
    EXPECT_TRUE(runTask(model->assignClipGroup("front", A::camera(slot))));
    EXPECT_EQ(model->assignmentFor("front"), A::camera(slot));
    EXPECT_EQ(model->assignmentFor("gone"), A::off());
    model->dispose();
}

} // namespace
} // namespace quintrel::testing
