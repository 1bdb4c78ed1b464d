#include "apps/desktop/tests/features/session_video/desktop_session_video_view_model_test_fixture.h"

#include <QtCore/QDirIterator>

namespace quintrel::testing {
namespace {

// A clip reads as placed where it plays: its camera's tile, by hand or by its camera; the
// background; or nowhere.
TEST_F(VideoViewModelSyncTest, AClipsAssignmentIsTheTileThatShowsIt)
{
    const SessionVideoLayoutPtr layout = layoutWithCamera("dji");
    auto model = openWithLayout(layout);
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

// Choosing the role a clip holds already, as its own camera's tile or as the background nothing
// else takes, writes no composition and logs no change.
TEST_F(VideoViewModelSyncTest, ChoosingTheRoleAClipHoldsWritesNothing)
{
    const SessionVideoLayoutPtr layout = layoutWithCamera("dji");
    auto model = openWithLayout(layout);
    const int slot = int(layout->widgets.size()) - 1;
    using A = SessionVideoClipAssignment;
    const auto compositionFiles = [this] {
        QStringList found;
        QDirIterator it(m_root.path(), {QStringLiteral("video_composition.json")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    };
    for (const auto &[group, held] : {std::pair {"rear", A::camera(slot)}, std::pair {"front", A::automaticBackground()}}) {
        ASSERT_EQ(model->assignmentFor(group), held) << group;
        EXPECT_TRUE(runTask(model->assignClipGroup(group, held))) << group;
        EXPECT_EQ(model->assignmentFor(group), held) << group;
    }
    EXPECT_TRUE(compositionFiles().isEmpty());
    EXPECT_FALSE(logged(QStringLiteral("Desktop video clip assignment changed.")));
    EXPECT_FALSE(model->hasPendingManageWork());

    // Another role is a change: it is written and logged.
    EXPECT_TRUE(runTask(model->assignClipGroup("front", A::background())));
    EXPECT_EQ(compositionFiles().size(), 1);
    EXPECT_TRUE(logged(QStringLiteral("Desktop video clip assignment changed.")));
    model->dispose();
}

} // namespace
} // namespace quintrel::testing
