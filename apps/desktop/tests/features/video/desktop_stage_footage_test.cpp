/*
 * Checks the geometry that puts footage on the stage: plain functions that fit a turned picture
 * into a box, widgets that lay out a child or a clipped background, and the matrix that places a
 * frame in a view. The widgets read the footage size through a callback, so the tests change the
 * captured size first and then call notify() to have it read again.
 */
#include "apps/desktop/features/video/desktop_stage_footage.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {

TEST(DesktopStageFootage, FitsTheTurnedFootageInsideItsBoxOrFillsItWithoutASize)
{
    struct Case {
        std::optional<QSize> footage;
        int quarterTurns;
        QRectF drawn;
    };
    // At 1000 wide, 16:9 footage is 1000 * 1080 / 1920 = 562.5 high, which leaves (1000 - 562.5) /
    // 2 = 218.75 above it. An odd turn swaps the sides, so the same margin moves to the left.
    const Case cases[] = {
        {QSize(1920, 1080), 0, {0, 218.75, 1000, 562.5}},
        {QSize(1920, 1080), 1, {218.75, 0, 562.5, 1000}},
        {QSize(1920, 1080), 2, {0, 218.75, 1000, 562.5}},
        {std::nullopt, 0, {0, 0, 1000, 1000}},
        {QSize(0, 0), 1, {0, 0, 1000, 1000}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desktopStageFootageRect(QSizeF(1000, 1000), c.footage, c.quarterTurns), c.drawn) << c.quarterTurns;
    // One turn gives 1080 / 1920. An empty size has no shape, so the third argument comes back
    // instead.
    EXPECT_DOUBLE_EQ(desktopFootageAspect(QSize(1920, 1080), 1, 1.5), 0.5625);
    EXPECT_DOUBLE_EQ(desktopFootageAspect(QSize(0, 0), 0, 1.5), 1.5);
}

TEST(DesktopStageFootage, AFootageFrameKeepsItsLastGoodShapeAndReportsEachShapeOnce)
{
    std::optional<QSize> footage = QSize(0, 0);
    ChangeSignal changes;
    QList<std::pair<double, bool>> shapes;
    auto *child = new QWidget;
    DesktopFootageFrame frame(
        16.0 / 9.0, 0, [&] { return footage; }, &changes, [&](double aspect, bool measured) { shapes.append({aspect, measured}); },
        child);
    frame.resize(800, 800);
    frame.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(shapes, (QList<std::pair<double, bool>>{{16.0 / 9.0, false}}));

    footage = QSize(1080, 1920);
    changes.notify();
    // One more pixel of height brings a resize on top of the notified change, yet the new shape
    // may be reported only once.
    frame.resize(800, 801);
    QCoreApplication::processEvents();
    EXPECT_EQ(shapes.size(), 2);
    EXPECT_EQ(shapes.back(), std::make_pair(0.5625, true));
    // 801 * 0.5625 = 450.56 gives 450 whole pixels, centred at (800 - 450) / 2 = 175.
    EXPECT_EQ(child->geometry(), QRect(175, 0, 450, 801));

    // The size stops being known: the last measured shape stays, nothing new is reported.
    footage.reset();
    changes.notify();
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(frame.aspectRatio(), 0.5625);
    EXPECT_EQ(shapes.size(), 2);
}

TEST(DesktopStageFootage, TheBackgroundFramePansAndZoomsThePictureItClips)
{
    EXPECT_EQ(SessionVideoBackgroundFrame::pictureRect({400, 200}, {}), QRectF(0, 0, 400, 200));
    // Zoom 2 doubles the picture about the centre; a pan beyond the edge is held at it.
    EXPECT_EQ(SessionVideoBackgroundFrame::pictureRect({400, 200}, {0.0, 0.0, 2.0}), QRectF(-200, -100, 800, 400));
    // The pan counts in widths of the box: 0.25 * 400 moves the left edge from -200 to -100. At
    // zoom 2 the limit is 0.5, where the left edge reaches 0.
    EXPECT_EQ(SessionVideoBackgroundFrame::pictureRect({400, 200}, {0.25, 0.0, 2.0}), QRectF(-100, -100, 800, 400));
    EXPECT_EQ(SessionVideoBackgroundFrame::pictureRect({400, 200}, {3.0, 0.0, 2.0}),
              SessionVideoBackgroundFrame::pictureRect({400, 200}, {0.5, 0.0, 2.0}));

    std::optional<QSize> footage = QSize(1920, 1080);
    ChangeSignal changes;
    auto *view = new DesktopVideoView;
    DesktopStageFootage stage("cam-a", [&] { return footage; }, &changes, {true, 0}, {0.0, 0.0, 1.0}, nullptr, view);
    stage.resize(1000, 1000);
    stage.show();
    // The edges at 218.75 and 781.25 round to 219 and 781, so 562 rows remain.
    EXPECT_EQ(stage.background()->geometry(), QRect(0, 219, 1000, 562));
    EXPECT_EQ(stage.background()->placement().slot, -1);
    EXPECT_EQ(stage.background()->placement().clipGroupId, "cam-a");
    EXPECT_TRUE(stage.background()->isAncestorOf(view));
    footage.reset();
    changes.notify();
    // No events are processed after the change, so the layout has to follow within notify()
    // itself.
    EXPECT_EQ(stage.background()->geometry(), QRect(0, 0, 1000, 1000));
}

TEST(DesktopVideoView, FrameTransformTurnsAndMirrorsThePictureInItsPlace)
{
    // Where the picture's top-left corner lands, in pixels of a 400 x 400 view.
    const auto topLeftOf = [](QSize frame, bool mirror, int turns) {
        const QMatrix4x4 m = DesktopVideoView::frameTransform(frame, {400, 400}, mirror, turns);
        // Clip space runs from -1 to 1 with y upwards, so the top-left corner is (-1, 1) and y is
        // flipped on the way to pixels.
        const QPointF ndc = m.map(QPointF(-1, 1));
        return QPointF((ndc.x() + 1) * 200, (1 - ndc.y()) * 200);
    };
    const auto near = [](QPointF a, QPointF b) { return (a - b).manhattanLength() < 0.01; };
    EXPECT_TRUE(near(topLeftOf({400, 200}, false, 0), {0, 100}));
    EXPECT_TRUE(near(topLeftOf({400, 200}, true, 0), {400, 100}));
    // A clockwise quarter turn stands the picture up: its top-left goes to the top right.
    EXPECT_TRUE(near(topLeftOf({400, 200}, false, 1), {300, 0}));
    EXPECT_TRUE(near(topLeftOf({400, 200}, false, 2), {400, 300}));
    EXPECT_TRUE(near(topLeftOf({400, 200}, false, 3), {100, 400}));
}

} // namespace quintrel::testing
