/*
 * Feeds key presses straight into a layout editor key map and checks which it consumes, which it
 * passes on and what they do to the layout. The fixture joins a view model holding one gauge to
 * callbacks that write their names into a shared log. Tests compare three things after a press:
 * the filter's return value, that log and the model's document or selection. The saving flag is
 * read through a callback, so a test can flip it between two presses.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_editor_key_map.h"

#include "apps/desktop/tests/features/video_overlay/idle_layout_repository.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_core/platform/fake_time.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace quintrel::layout_key_map_test {
namespace {

class LayoutEditorKeyMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SessionVideoLayoutDocument layout(QStringLiteral("layout-1"));
        SessionVideoLayoutWidget gauge(OverlayWidgetType::speedGauge, OverlayBoundsPlacement {0.1, 0.1, 0.3, 0.3});
        layout.widgets = {gauge};
        // The gauge starts at x 0.1, y 0.1, and the positions expected after the arrow keys build
        // on that.
        model = VideoLayoutEditorViewModel::preset(layout, repository, time);
        LayoutEditorKeyMap::Actions actions;
        actions.isSaving = [this] { return saving; };
        actions.undo = [this] { calls << QStringLiteral("undo"); };
        actions.redo = [this] { calls << QStringLiteral("redo"); };
        // The change has to run here. With the log entry alone, an arrow press would be recorded
        // but the selection would stay where it was.
        actions.mutate = [this](const std::function<void()> &change) {
            calls << QStringLiteral("mutate");
            change();
        };
        keys = std::make_unique<LayoutEditorKeyMap>(model, actions);
        page.installEventFilter(keys.get());
        field.installEventFilter(keys.get());
    }

    // Calls the filter directly, so the result is exactly whether it consumed the key, and neither
    // focus nor a shown window is needed.
    bool press(QObject &target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        event.ignore();
        return keys->eventFilter(&target, &event);
    }

    FakeTime time;
    testing::IdleLayoutRepository repository;
    std::shared_ptr<VideoLayoutEditorViewModel> model;
    bool saving = false;
    QStringList calls;
    // Members are destroyed in reverse order: the widgets go before the filter installed on them,
    // and the filter before the model, flag and log its callbacks use.
    std::unique_ptr<LayoutEditorKeyMap> keys;
    QWidget page;
    QLineEdit field;
};

TEST_F(LayoutEditorKeyMapTest, ArrowsNudgeAndSnapTheSelectionEachPressOneEntry)
{
    EXPECT_FALSE(press(page, Qt::Key_Right)); // nothing selected: passed on
    model->selectWidgetAt(0);
    // Each row starts where the last one ended: x runs 0.1, 0.12, 0.22, then back to 0.2, and y
    // runs 0.1, 0.12, 0.02. The moves are 0.02, or 0.1 with Shift.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        double x;
        double y;
    } rows[] = {{Qt::Key_Right, Qt::NoModifier, 0.12, 0.1}, {Qt::Key_Right, Qt::ShiftModifier, 0.22, 0.1},
        {Qt::Key_Down, Qt::ControlModifier, 0.22, 0.12}, {Qt::Key_Up, Qt::ShiftModifier, 0.22, 0.02},
        {Qt::Key_Left, Qt::NoModifier, 0.2, 0.02}};
    for (const auto &row : rows) {
        EXPECT_TRUE(press(page, row.key, row.modifiers));
        const OverlayBoundsPlacement &bounds = *boundsOf(model->selectedWidget()->placement);
        EXPECT_NEAR(bounds.x, row.x, 1e-9) << row.key;
        EXPECT_NEAR(bounds.y, row.y, 1e-9) << row.key;
    }
    // Five handled presses, five entries: the press made before anything was selected logged
    // nothing.
    EXPECT_EQ(calls.size(), 5);
    EXPECT_FALSE(press(field, Qt::Key_Left)); // text fields keep their keys
    EXPECT_FALSE(press(page, Qt::Key_A));
}

TEST_F(LayoutEditorKeyMapTest, UndoRedoDeleteAndTheKeysASaveSwallows)
{
    EXPECT_TRUE(press(page, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_TRUE(press(page, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(press(page, Qt::Key_Y, Qt::MetaModifier));
    EXPECT_EQ(calls, (QStringList {QStringLiteral("undo"), QStringLiteral("redo"), QStringLiteral("redo")}));
    calls.clear();

    model->selectWidgetAt(1); // the watermark the editor added
    EXPECT_TRUE(press(page, Qt::Key_Delete)); // consumed, kept
    EXPECT_EQ(model->document()->widgets.size(), 2);
    model->selectWidgetAt(0);
    // From here on a press can be consumed without acting, so the return value alone proves
    // nothing and the log must stay empty as well.
    saving = true;
    for (int key : {int(Qt::Key_Delete), int(Qt::Key_Backspace), int(Qt::Key_Left)})
        EXPECT_TRUE(press(page, key));
    EXPECT_TRUE(press(page, Qt::Key_Z, Qt::ControlModifier));
    // Without a modifier Z is no shortcut, so it is passed on even during a save.
    EXPECT_FALSE(press(page, Qt::Key_Z));
    // The log was cleared before the Delete on the watermark, so this also shows that press
    // started no change.
    EXPECT_TRUE(calls.isEmpty());
    saving = false;
    EXPECT_TRUE(press(page, Qt::Key_Backspace));
    EXPECT_EQ(model->document()->widgets.size(), 1);
    EXPECT_EQ(calls, QStringList {QStringLiteral("mutate")});
}

} // namespace
} // namespace quintrel::layout_key_map_test
