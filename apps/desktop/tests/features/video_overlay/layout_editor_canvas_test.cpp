/*
 * Drives a LayoutEditorCanvas of 1000 by 500 pixels with hand-made mouse events and checks what it
 * does to the view model, what it paints and which child widgets it offers. The fixture fills the
 * model with three elements and hands the canvas callbacks that log each mutation; the tests read
 * the results from the model, the log or a painted image. Positions are fractions of the frame, so
 * 0.1 means 100 pixels across but 50 down. Canvas and model share one document, so a test may
 * change the model directly and then ask the canvas for rectangles.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_editor_canvas.h"

#include "apps/desktop/tests/features/video_overlay/idle_layout_repository.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel::layout_canvas_test {
namespace {

// The tests address an element by its place in layout.widgets, not by its zIndex. The fixture
// numbers zIndex in list order, so both agree on what lies on top.
SessionVideoLayoutWidget element(OverlayWidgetType type, OverlayBoundsPlacement placement, qint64 zIndex)
{
    SessionVideoLayoutWidget widget(type, placement);
    widget.zIndex = zIndex;
    return widget;
}

// Members are destroyed in reverse order of declaration, so the canvas goes first, then the log
// its callbacks write to, then the model and the objects the model was made with. Keep the canvas
// last when adding members.
class LayoutEditorCanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        SessionVideoLayoutDocument layout(QStringLiteral("layout-1"));
        // The route map lies on top of the gauge where they overlap.
        layout.widgets = {element(OverlayWidgetType::speedGauge, {0.1, 0.1, 0.3, 0.3}, 1),
            element(OverlayWidgetType::routeMap, {0.3, 0.3, 0.2, 0.2}, 2),
            element(OverlayWidgetType::watermark, {0.86, 0.03, 0.14, 0.06}, 3)};
        // The layout brings its own watermark, so the model holds just these three elements and
        // the handle test can expect none with index 3.
        model = VideoLayoutEditorViewModel::preset(layout, repository, time);
        LayoutEditorCanvas::Mutations mutations;
        mutations.begin = [this] { calls << QStringLiteral("begin"); };
        // The edit arrives as a function, so the callback has to run it; logging alone would leave
        // the model unchanged.
        mutations.update = [this](const std::function<void()> &change) {
            calls << QStringLiteral("update");
            change();
        };
        mutations.end = [this] { calls << QStringLiteral("end"); };
        canvas = std::make_unique<LayoutEditorCanvas>(model, localization, mutations);
        canvas->resize(1000, 500);
    }

    // Sends the event straight to the canvas and returns when it is handled, so results can be
    // checked on the next line. A release carries no held button, as Qt reports it, while a move
    // keeps the left one held and so counts as a drag.
    void mouse(QEvent::Type type, QPointF at)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }

    // The image starts with undefined pixels, so comparing two of them works because paintFrame
    // covers the whole area, the corners included.
    QImage paint()
    {
        QImage image(canvas->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        canvas->paintFrame(painter);
        return image;
    }

    FakeTime time;
    LocalizationService localization;
    testing::IdleLayoutRepository repository;
    std::shared_ptr<VideoLayoutEditorViewModel> model;
    QStringList calls;
    std::unique_ptr<LayoutEditorCanvas> canvas;
};

// Needs an element with a bounds placement, since the result of boundsOf is dereferenced
// unchecked. The reference points into the model's document, so read it at once and do not keep it
// across an edit.
const OverlayBoundsPlacement &boundsAt(const VideoLayoutEditorViewModel &model, int index)
{
    return *boundsOf(model.document()->widgets[index].placement);
}

TEST_F(LayoutEditorCanvasTest, ADragMovesTheTopmostElementAsOneMutationAndSnapsWhereItEnds)
{
    mouse(QEvent::MouseButtonPress, {350, 160}); // inside both: the route map is drawn last
    EXPECT_EQ(model->selectedIndex(), 1);
    // The moves add up to 103 by 41 pixels, that is 0.103 of the width and 0.082 of the height,
    // taking the route map from (0.3, 0.3) to (0.403, 0.382). The last one ends where the release
    // comes, so the release adds the snap and no distance.
    for (int i = 1; i <= 10; ++i)
        mouse(QEvent::MouseMove, {350.0 + 10.3 * i, 160.0 + 4.1 * i});
    const QImage midDrag = paint();
    // Clear of the gauge, so the layered drag frame must match a full paint of the same version.
    const QImage full = [&] {
        // A second canvas on the same model has no drag in progress, so it has no layers of an
        // earlier frame to draw from.
        LayoutEditorCanvas still(model, localization, {});
        still.resize(canvas->size());
        QImage image(still.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        still.paintFrame(painter);
        return image;
    }();
    EXPECT_EQ(midDrag, full);
    mouse(QEvent::MouseButtonRelease, {453, 201});
    EXPECT_NEAR(boundsAt(*model, 1).x, 0.40, 1e-9); // 0.403 snapped to the grid
    EXPECT_NEAR(boundsAt(*model, 1).y, 0.38, 1e-9); // 0.382
    EXPECT_EQ(calls.count(QStringLiteral("begin")), 1);
    EXPECT_EQ(calls.count(QStringLiteral("update")), 12); // begin, ten moves, snap
    EXPECT_EQ(calls.last(), QStringLiteral("end"));

    mouse(QEvent::MouseButtonPress, {900, 450}); // empty frame
    EXPECT_EQ(model->selectedIndex(), std::nullopt);
    // Pressing on nothing changes the selection but opens no mutation, so the count stays at that
    // of the drag.
    EXPECT_EQ(calls.count(QStringLiteral("begin")), 1);
}

// Automation and assistive tools find the deselect surface, every element's handle and the
// resize handle as named elements over their rectangles; the pointer still goes to the canvas.
TEST_F(LayoutEditorCanvasTest, TheSurfaceAndHandlesAreNamedElementsThatFollowTheLayout)
{
    canvas->show();
    QCoreApplication::processEvents();
    auto named = [&](const QString &key) { return canvas->findChild<QWidget *>(key, Qt::FindDirectChildrenOnly); };
    QWidget *deselect = named(QStringLiteral("desktop-layout-editor-deselect"));
    ASSERT_NE(deselect, nullptr);
    EXPECT_EQ(deselect->geometry(), canvas->rect());
    for (int index = 0; index < 3; ++index) {
        QWidget *handle = named(QStringLiteral("desktop-layout-editor-widget-%1").arg(index));
        ASSERT_NE(handle, nullptr) << index;
        EXPECT_EQ(handle->geometry(), canvas->elementRect(index).toAlignedRect()) << index;
        // childAt passes over hidden children and those transparent for the mouse. The mouse
        // helper bypasses this lookup, so it has to be checked here, with the canvas shown.
        EXPECT_EQ(canvas->childAt(handle->geometry().center()), nullptr) << "presses reach the canvas";
    }
    // Stacked as drawn: the route map's handle lies above the gauge's.
    const QObjectList children = canvas->children();
    // Qt stacks siblings in the order of the child list, the later ones above.
    EXPECT_GT(children.indexOf(named(QStringLiteral("desktop-layout-editor-widget-1"))),
        children.indexOf(named(QStringLiteral("desktop-layout-editor-widget-0"))));
    EXPECT_EQ(named(QStringLiteral("desktop-layout-editor-widget-3")), nullptr);

    auto visibleResize = [&] {
        QList<QWidget *> found;
        for (QWidget *child : canvas->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->objectName().startsWith(QLatin1String("desktop-layout-editor-resize-")) && !child->isHidden())
                found << child;
        }
        return found;
    };
    EXPECT_TRUE(visibleResize().isEmpty()) << "no resize handle without a selection";
    mouse(QEvent::MouseButtonPress, {350, 160});
    mouse(QEvent::MouseMove, {400, 180});
    mouse(QEvent::MouseButtonRelease, {400, 180});
    ASSERT_EQ(visibleResize().size(), 1);
    EXPECT_EQ(visibleResize()[0]->objectName(), QStringLiteral("desktop-layout-editor-resize-1"));
    EXPECT_EQ(visibleResize()[0]->geometry(), canvas->resizeHandleRect().toAlignedRect());
    EXPECT_EQ(named(QStringLiteral("desktop-layout-editor-widget-1"))->geometry(), canvas->elementRect(1).toAlignedRect())
        << "the handle follows its element";

    // No element is edited here, so the rectangles must be worked out anew from the fractions: the
    // gauge goes from 300 by 150 pixels at (100, 50) to 180 by 90 at (60, 30).
    canvas->resize(600, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(deselect->geometry(), canvas->rect());
    EXPECT_EQ(named(QStringLiteral("desktop-layout-editor-widget-0"))->geometry(), canvas->elementRect(0).toAlignedRect());

    mouse(QEvent::MouseButtonPress, {590, 290}); // the empty corner
    mouse(QEvent::MouseButtonRelease, {590, 290});
    EXPECT_TRUE(visibleResize().isEmpty());
}

// The handle is centred on the bottom right corner of the selected gauge, (400, 200). Dragging it
// by 100 by 50 pixels adds 0.1 of the frame both ways, so 0.3 becomes 0.4.
TEST_F(LayoutEditorCanvasTest, TheResizeHandleGrowsTheSelectionAndStaysInsideTheFrame)
{
    model->selectWidgetAt(0);
    const QRectF handle = canvas->resizeHandleRect();
    EXPECT_EQ(handle, QRectF(390, 190, 20, 20));
    mouse(QEvent::MouseButtonPress, handle.center());
    mouse(QEvent::MouseMove, handle.center() + QPointF(100, 50));
    mouse(QEvent::MouseButtonRelease, handle.center() + QPointF(100, 50));
    EXPECT_NEAR(boundsAt(*model, 0).width, 0.4, 1e-9);
    EXPECT_NEAR(boundsAt(*model, 0).height, 0.4, 1e-9);
    EXPECT_EQ(model->selectedIndex(), 0);

    model->selectWidgetAt(2); // the watermark touches the top right corner
    model->beginInteractionAt(2, QSizeF(1000, 500));
    model->moveSelected(1, 1);
    const QRectF corner = canvas->resizeHandleRect();
    // Centred on the element's corner, the handle would reach 10 pixels past the frame on both
    // sides; it is pushed back to end flush at (1000, 500), where it can still be grabbed.
    EXPECT_EQ(corner, QRectF(980, 480, 20, 20));
    EXPECT_EQ(canvas->layoutDirection(), Qt::LeftToRight);
}

// The pointer tells what a press would do: move over an element, resize on the handle, nothing elsewhere.
// The black frame has corners rounded by 8: their very tips show the page's colour, the edges
// between them the frame's black.
TEST_F(LayoutEditorCanvasTest, TheFramesCornersAreRounded)
{
    const QImage image = paint();
    const QColor page = canvas->palette().color(QPalette::Window);
    const int w = image.width() - 1;
    const int h = image.height() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
        EXPECT_EQ(image.pixelColor(corner), page) << corner.x() << "," << corner.y();
    // With a radius of 8, the pixels at 8 from the left and at h - 8 are the first ones on the
    // straight edge next to the arc.
    for (const QPoint edge : {QPoint(w / 2, h), QPoint(0, h / 2), QPoint(8, h), QPoint(0, h - 8)})
        EXPECT_EQ(image.pixelColor(edge), QColor(Qt::black)) << edge.x() << "," << edge.y();
}

// The centre of the gauge's handle also lies inside the route map, which is drawn above the gauge,
// so the resize cursor there shows that the handle wins over an element. The last hover checks
// that the arrow comes back.
TEST_F(LayoutEditorCanvasTest, TheCursorFollowsWhatLiesUnderThePointer)
{
    model->selectWidgetAt(0);
    // QApplication drops moves without a held button for a widget that has no mouse tracking, so
    // this relies on the canvas having it switched on.
    const auto hover = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.get(), &event);
        return canvas->cursor().shape();
    };
    EXPECT_EQ(hover({900, 450}), Qt::ArrowCursor);
    EXPECT_EQ(hover(canvas->elementRect(1).topLeft() + QPointF(10, 10)), Qt::SizeAllCursor);
    EXPECT_EQ(hover(canvas->resizeHandleRect().center()), Qt::SizeFDiagCursor);
    EXPECT_EQ(hover({900, 450}), Qt::ArrowCursor);
    EXPECT_TRUE(calls.isEmpty()) << "hovering edits nothing";
}

TEST_F(LayoutEditorCanvasTest, TheSampleCaptionsFollowALiveLanguageChange)
{
    // The captions the last paint drew from: the gauge's metric and the lap log's title.
    const auto paintedCaptions = [this] {
        // The painter's inputs are those of the last paint, so paint first. An empty list stands
        // for a painter without a frame and stops the test at the size check instead of at a null
        // pointer.
        paint();
        const SessionVideoOverlayPainter *painter = canvas->painterForTesting();
        if (!painter || !painter->inputs().frameHolder || !painter->inputs().frameHolder->frame())
            return QStringList();
        return QStringList {painter->inputs().frameHolder->frame()->speedMetric, painter->inputs().lapTimeLogTitle};
    };
    const auto arabic = lookupAppLocalizations(AppLocale::fromString(u"ar"));
    const auto german = lookupAppLocalizations(AppLocale::fromString(u"de"));
    localization.setLocale(AppLocale::fromString(u"ar"));
    QStringList captions = paintedCaptions();
    ASSERT_EQ(captions.size(), 2);
    EXPECT_TRUE(captions[0].contains(arabic->speed())) << captions[0].toStdString();

    localization.setLocale(AppLocale::fromString(u"de"));
    captions = paintedCaptions();
    ASSERT_EQ(captions.size(), 2);
    EXPECT_TRUE(captions[0].contains(german->speed())) << captions[0].toStdString();
    EXPECT_FALSE(captions[0].contains(arabic->speed()));
    EXPECT_EQ(captions[1], german->videoOverlayLapTimeLog());
}

} // namespace
} // namespace quintrel::layout_canvas_test
