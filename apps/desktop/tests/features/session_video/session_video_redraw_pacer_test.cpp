#include "apps/desktop/features/session_video/presentation/session_video_redraw_pacer.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace quintrel::testing {
namespace {

class CountingWidget final : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

class SessionVideoRedrawPacerTest : public ::testing::Test {
protected:
    SessionVideoRedrawPacerTest()
    {
        window.resize(200, 100);
        tile->setGeometry(0, 0, 100, 100);
        window.show();
        waitUntil([this] { return tile->paints > 0; }, 5000);
        pacer.setWindow(&window);
    }
    // Delivers what is posted (redraws included) without moving time.
    int paintsAfterEvents()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return tile->paints;
    }

    FakeTime time;
    QWidget window;
    CountingWidget *tile = new CountingWidget(&window);
    SessionVideoRedrawPacer pacer {time, time};
};

TEST_F(SessionVideoRedrawPacerTest, ARedrawWaitsForTheDueFrameOrItsDeadline)
{
    // Nothing due: a tile's update is drawn at once.
    int painted = paintsAfterEvents();
    tile->update();
    EXPECT_EQ(paintsAfterEvents(), painted + 1);

    // Due: the update waits for the frame and goes with it.
    pacer.expectFrame(100);
    tile->update();
    EXPECT_EQ(paintsAfterEvents(), painted + 1);
    EXPECT_TRUE(pacer.holding());
    tile->update(); // more changes join the held redraw
    pacer.frameArrived();
    EXPECT_EQ(paintsAfterEvents(), painted + 2);
    EXPECT_FALSE(pacer.holding());

    // A frame that does not come: the redraw goes out when it was due.
    pacer.expectFrame(100);
    tile->update();
    EXPECT_EQ(paintsAfterEvents(), painted + 2);
    time.advance(99);
    EXPECT_EQ(paintsAfterEvents(), painted + 2);
    time.advance(1);
    EXPECT_EQ(paintsAfterEvents(), painted + 3);
}

TEST_F(SessionVideoRedrawPacerTest, TheFramesOwnRedrawPassesAndStoppingOrLeavingTheWindowLetsAHeldOneGo)
{
    int painted = paintsAfterEvents();
    // While playing the next frame is expected as soon as one arrives: the arrived frame's
    // own redraw still goes through.
    pacer.frameArrived();
    pacer.expectFrame(50);
    tile->update();
    EXPECT_EQ(paintsAfterEvents(), ++painted);

    pacer.expectFrame(50);
    tile->update();
    EXPECT_EQ(paintsAfterEvents(), painted);
    pacer.stopExpecting();
    EXPECT_EQ(paintsAfterEvents(), ++painted);

    pacer.expectFrame(50);
    tile->update();
    EXPECT_EQ(paintsAfterEvents(), painted);
    pacer.setWindow(nullptr);
    EXPECT_EQ(paintsAfterEvents(), ++painted);
    // Unpaced: nothing waits any more.
    pacer.expectFrame(50);
    tile->update();
    EXPECT_EQ(paintsAfterEvents(), ++painted);
}

} // namespace
} // namespace quintrel::testing
