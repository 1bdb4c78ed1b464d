#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/features/video_overlay/presentation/layout_editor_geometry.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace quintrel::editor_model_test {
namespace {

using testing::runTask;
using Geometry = LayoutEditorGeometry;

// Answers loads at once or when released, so a save can be caught halfway.
class HeldLayoutRepository final : public VideoLayoutLibraryRepository {
public:
    QCoro::Task<SessionVideoLayoutLibrary> loadLibrary() override
    {
        if (holdLoads)
            co_await released.next();
        if (failLoads)
            throw std::runtime_error("load refused");
        co_return SessionVideoLayoutLibrary(stored); // a bare member would be moved out
    }
    QCoro::Task<void> saveLibrary(SessionVideoLayoutLibrary library) override
    {
        ++saves;
        stored = library;
        co_return;
    }
    BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() override { return changes; }

    SessionVideoLayoutLibrary stored = SessionVideoLayoutLibrary::empty();
    bool holdLoads = false;
    bool failLoads = false;
    int saves = 0;
    BroadcastStream<int> released;
    BroadcastStream<SessionVideoLayoutLibrary> changes;
};

SessionVideoLayoutWidget element(OverlayWidgetType type, OverlayBoundsPlacement placement, qint64 zIndex = 0)
{
    SessionVideoLayoutWidget widget(type, placement);
    widget.zIndex = zIndex;
    return widget;
}

SessionVideoLayoutDocument layoutOf(QList<SessionVideoLayoutWidget> widgets, const QString &id = QStringLiteral("layout-1"))
{
    SessionVideoLayoutDocument layout(id);
    layout.name = QStringLiteral("Club day");
    layout.widgets = std::move(widgets);
    return layout;
}

OverlayBoundsPlacement boundsAt(const VideoLayoutEditorViewModel &model, int index)
{
    const OverlayBoundsPlacement *bounds = boundsOf(model.document()->widgets[index].placement);
    return bounds ? *bounds : OverlayBoundsPlacement {-1, -1, -1, -1};
}

void expectNear(const OverlayBoundsPlacement &actual, const OverlayBoundsPlacement &expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

const SessionVideoLayoutWidget kWatermark
    = element(OverlayWidgetType::watermark, {0.86, 0.03, 0.14, 0.06}, 3);

class VideoLayoutEditorViewModelTest : public ::testing::Test {
protected:
    std::shared_ptr<VideoLayoutEditorViewModel> open(const SessionVideoLayoutDocument &layout)
    {
        repository.stored.presets = {layout};
        return VideoLayoutEditorViewModel::preset(layout, repository, scope.time);
    }

    testing::LoggingTestScope scope;
    HeldLayoutRepository repository;
};

TEST_F(VideoLayoutEditorViewModelTest, OpeningAddsTheMissingWatermarkAboveEverything)
{
    const auto model = open(layoutOf({element(OverlayWidgetType::routeMap, {0.1, 0.1, 0.2, 0.2}, 4)}));
    const SessionVideoLayoutDocument &copy = *model->document();
    EXPECT_EQ(copy.id, QStringLiteral("session-") + QString::number(scope.time.nowUtcUs()));
    ASSERT_EQ(copy.widgets.size(), 2);
    const SessionVideoLayoutWidget &watermark = copy.widgets[1];
    EXPECT_EQ(watermark.type, OverlayWidgetType::watermark);
    EXPECT_EQ(watermark.placement, OverlayWidgetPlacement(OverlayBoundsPlacement {0.86, 0.03, 0.14, 0.06}));
    EXPECT_EQ(watermark.background, (OverlayWidgetBackground {true, 0.58, 0.16}));
    EXPECT_EQ(watermark.zIndex, 5);

    SessionVideoLayoutWidget hidden = kWatermark;
    hidden.visible = false;
    const auto kept = open(layoutOf({hidden}));
    ASSERT_EQ(kept->document()->widgets.size(), 1);
    EXPECT_FALSE(kept->document()->widgets[0].visible);
}

TEST_F(VideoLayoutEditorViewModelTest, SelectionAndRestoringVersions)
{
    QList<SessionVideoLayoutWidget> five;
    for (int i = 0; i < 4; ++i)
        five.append(element(OverlayWidgetType::metricValue, {0.1 * i, 0.1, 0.05, 0.05}));
    five.append(kWatermark);
    const auto model = open(layoutOf(five));
    int notified = 0;
    Subscription listening = model->addListener([&] { ++notified; });

    model->selectWidgetAt(4);
    model->selectWidgetAt(4);
    EXPECT_EQ(notified, 1);
    model->selectWidgetAt(9); // stored as given, but selects nothing
    EXPECT_EQ(model->selectedWidget(), nullptr);

    auto three = std::make_shared<const SessionVideoLayoutDocument>(layoutOf(five.mid(0, 3)));
    model->selectWidgetAt(4);
    model->restoreWorkingDocument(three);
    EXPECT_EQ(model->document(), three);
    EXPECT_EQ(model->selectedIndex(), std::nullopt);
    model->selectWidgetAt(1);
    model->restoreWorkingDocument(std::make_shared<const SessionVideoLayoutDocument>(layoutOf(five)));
    EXPECT_EQ(model->selectedIndex(), 1);
}

TEST_F(VideoLayoutEditorViewModelTest, SavingWritesThePresetInPlaceAndKeepsChangesSyncedIn)
{
    SessionVideoLayoutDocument first = layoutOf({element(OverlayWidgetType::routeMap, {0.1, 0.1, 0.2, 0.2}), kWatermark});
    const auto model = open(first);
    repository.stored.presets.prepend(layoutOf({kWatermark}, QStringLiteral("layout-0")));
    // Another computer renamed the layout and framed the main camera while the editor was open.
    SessionVideoLayoutDocument::Changes remote;
    remote.name = QStringLiteral("Renamed elsewhere");
    remote.mainCameraZoomScale = 2.0;
    repository.stored.presets[1] = repository.stored.presets[1].copyWith(remote);

    model->beginInteractionAt(0, {1920, 1080});
    model->moveSelected(0.2, 0);
    const auto edited = model->document();
    scope.time.advance(5000);
    EXPECT_EQ(runTask(model->savePresetChanges(QStringLiteral("Club day"), QStringLiteral("layout-1"))),
        VideoLayoutEditorSaveResult::saved);

    const SessionVideoLayoutLibrary &library = repository.stored;
    ASSERT_EQ(library.presets.size(), 2);
    EXPECT_EQ(library.presets[0].id, QStringLiteral("layout-0"));
    const SessionVideoLayoutDocument &saved = library.presets[1];
    EXPECT_EQ(saved.id, QStringLiteral("layout-1"));
    EXPECT_EQ(saved.name, QStringLiteral("Renamed elsewhere")); // changed there, not here
    EXPECT_EQ(saved.mainCameraZoomScale, 2.0);
    EXPECT_EQ(saved.widgets, edited->widgets);
    EXPECT_EQ(library.updatedAtUs, scope.time.nowUtcUs());
    EXPECT_EQ(model->document(), edited); // the editor keeps its own version
    EXPECT_FALSE(model->isSaving());
}

TEST_F(VideoLayoutEditorViewModelTest, SaveFailuresAnswerFailedAndLeaveTheLibraryAlone)
{
    const auto model = open(layoutOf({kWatermark}));
    repository.stored.presets.clear();
    EXPECT_EQ(runTask(model->savePresetChanges(QStringLiteral("x"), QStringLiteral("layout-1"))),
        VideoLayoutEditorSaveResult::failed);
    EXPECT_EQ(repository.saves, 0);

    repository.failLoads = true;
    EXPECT_EQ(runTask(model->savePresetChanges(QStringLiteral("x"), QStringLiteral("layout-1"))),
        VideoLayoutEditorSaveResult::failed);
    scope.time.flush();
    bool recorded = false;
    for (const auto &[name, parameters] : scope.backend->events)
        recorded = recorded || name == QStringLiteral("video_layout_editor_save_failed");
    EXPECT_TRUE(recorded);
    EXPECT_FALSE(model->isSaving());
}

TEST_F(VideoLayoutEditorViewModelTest, ASecondSaveFailsAtOnceAndDisposalSilencesTheFirst)
{
    const auto model = open(layoutOf({kWatermark}));
    int notified = 0;
    Subscription listening = model->addListener([&] { ++notified; });
    repository.holdLoads = true;
    std::optional<VideoLayoutEditorSaveResult> first;
    auto running = [](std::shared_ptr<VideoLayoutEditorViewModel> m, std::optional<VideoLayoutEditorSaveResult> &out)
        -> QCoro::Task<> { out = co_await m->savePresetChanges(QStringLiteral("x"), QStringLiteral("layout-1")); }(
        model, first);
    EXPECT_TRUE(model->isSaving());
    EXPECT_EQ(runTask(model->savePresetChanges(QStringLiteral("y"), QStringLiteral("layout-1"))),
        VideoLayoutEditorSaveResult::failed);

    model->dispose();
    const int before = notified;
    repository.released.publish(1);
    scope.time.flush();
    EXPECT_EQ(first, VideoLayoutEditorSaveResult::saved);
    EXPECT_EQ(notified, before);
    EXPECT_EQ(repository.saves, 1);
}

TEST_F(VideoLayoutEditorViewModelTest, MovingClampsIntoTheFrameAndSnappingRoundsThePosition)
{
    const auto model = open(layoutOf({element(OverlayWidgetType::routeMap, {0.5, 0.5, 0.2, 0.2}),
        element(OverlayWidgetType::metricValue, {0.5, 0.5, 0.02, 0.02}), kWatermark}));
    struct Case {
        int index;
        double dx, dy;
        OverlayBoundsPlacement expected;
    };
    const Case cases[] = {
        {0, 0.45, 0, {0.8, 0.5, 0.2, 0.2}},
        {0, -0.9, -0.6, {0, 0, 0.2, 0.2}},
        {1, 0.1, 0.1, {0.6, 0.6, 0.02, 0.02}},
    };
    for (const Case &c : cases) {
        model->beginInteractionAt(c.index, {1920, 1080});
        model->moveSelected(c.dx, c.dy);
        expectNear(boundsAt(*model, c.index), c.expected);
    }
    model->beginInteractionAt(0, {1920, 1080});
    model->moveSelected(0.333, 0.111);
    const auto before = model->document();
    model->snapSelected();
    EXPECT_NE(model->document(), before);
    expectNear(boundsAt(*model, 0), {0.34, 0.12, 0.2, 0.2});
}

TEST_F(VideoLayoutEditorViewModelTest, ResizingKeepsMinimumsWidthOnlyKindsAndSnapsTheSize)
{
    auto readout = element(OverlayWidgetType::metricValue, {0.1, 0.1, 0.1, 0.1});
    readout.metricReadoutSizing = MetricReadoutSizing::fitted;
    const auto model = open(layoutOf({element(OverlayWidgetType::routeMap, {0.1, 0.1, 0.2, 0.2}), readout,
        element(OverlayWidgetType::revLights, {0.3, 0.03, 0.4, 0.05}), kWatermark}));
    struct Case {
        int index;
        double dw, dh;
        OverlayBoundsPlacement afterResize;
        OverlayBoundsPlacement afterSnap;
    };
    const Case cases[] = {
        {0, -0.5, -0.5, {0.1, 0.1, 0.04, 0.04}, {0.1, 0.1, 0.04, 0.04}},
        {1, -0.5, -0.5, {0.1, 0.1, 0.01, 0.01}, {0.1, 0.1, 0.01, 0.01}},
        {1, 0.1134, 0.0, {0.1, 0.1, 0.1234, 0.01}, {0.1, 0.1, 0.125, 0.01}},
        {2, 0.1, 0.3, {0.3, 0.03, 0.5, 0.05}, {0.3, 0.04, 0.5, 0.05}},
        {0, 0.013, 0.013, {0.1, 0.1, 0.053, 0.053}, {0.1, 0.1, 0.06, 0.06}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        model->beginInteractionAt(c.index, {1920, 1080});
        model->resizeSelected(c.dw, c.dh);
        expectNear(boundsAt(*model, c.index), c.afterResize);
        model->snapSelected();
        expectNear(boundsAt(*model, c.index), c.afterSnap);
    }
    model->selectWidgetAt(2);
    EXPECT_TRUE(model->selectedResizesWidthOnly());
}

TEST_F(VideoLayoutEditorViewModelTest, ALockedCameraTileKeepsItsRatio)
{
    auto tile = element(OverlayWidgetType::camera, {0.1, 0.1, 0.3, 0.3});
    tile.cameraConfig.aspectMode = CameraBoxAspect::landscape;
    const auto model = open(layoutOf({tile, kWatermark}));
    model->beginInteractionAt(0, {1920, 1080});
    model->resizeSelected(0.1, 0.02);
    expectNear(boundsAt(*model, 0), {0.1, 0.1, 0.4, 0.4});
    model->resizeSelected(0.01, -0.05);
    expectNear(boundsAt(*model, 0), {0.1, 0.1, 0.35, 0.35});
    model->setSelectedSize(0.95, std::nullopt); // as far as the right edge allows
    expectNear(boundsAt(*model, 0), {0.1, 0.1, 0.9, 0.9});
}

TEST_F(VideoLayoutEditorViewModelTest, AFormulaPlacementBecomesBoundsWhenAnInteractionBegins)
{
    const auto model = open(layoutOf({SessionVideoLayoutWidget(OverlayWidgetType::routeMap, OverlayFormulaPlacement {}),
        kWatermark}));
    model->moveSelected(0.1, 0.1); // nothing selected yet
    model->selectWidgetAt(0);
    const auto before = model->document();
    model->moveSelected(0.1, 0.1); // a formula is not moved
    EXPECT_EQ(model->document(), before);
    model->beginInteractionAt(0, {1920, 1080});
    expectNear(boundsAt(*model, 0), materializeFormulaPlacement(OverlayWidgetType::routeMap, 1920, 1080));
}

TEST_F(VideoLayoutEditorViewModelTest, StackingStaysWithinTheElementsGroup)
{
    const auto model = open(layoutOf({element(OverlayWidgetType::camera, {0.66, 0.66, 0.31, 0.31}, 0),
        element(OverlayWidgetType::routeMap, {0.1, 0.1, 0.2, 0.2}, 2), kWatermark}));
    model->selectWidgetAt(0);
    EXPECT_FALSE(model->selectedCanChangeZOrder()); // the only camera tile
    model->bringSelectedForward();
    EXPECT_EQ(model->document()->widgets[0].zIndex, 0);

    model->selectWidgetAt(1);
    model->sendSelectedBackward();
    EXPECT_EQ(model->document()->widgets[1].zIndex, 1);
    model->bringSelectedForward();
    EXPECT_EQ(model->document()->widgets[1].zIndex, 4);
    model->bringSelectedForward();
    EXPECT_EQ(model->document()->widgets[1].zIndex, 5);
    EXPECT_EQ(model->document()->widgets[2].zIndex, 3);
}

TEST(LayoutEditorGeometry, FittingToALock)
{
    struct Case {
        double x, y, width, k;
        OverlayBoundsPlacement expected;
    };
    const Case cases[] = {
        {0.1, 0.1, 0.3, 1.0, {0.1, 0.1, 0.3, 0.3}},
        {0.1, 0.5, 0.8, 1.0, {0.1, 0.5, 0.5, 0.5}},      // limited by the bottom edge
        {0.7, 0.1, 0.5, 1.0, {0.7, 0.1, 0.3, 0.3}},      // by the right edge
        {0.1, 0.1, 0.01, 2.0, {0.1, 0.1, 0.04, 0.08}},   // raised to the minimum width
        {0.1, 0.1, 0.01, 0.5, {0.1, 0.1, 0.08, 0.04}},   // then the height
    };
    for (const Case &c : cases)
        expectNear(Geometry::fitToAspect(c.x, c.y, c.width, c.k), c.expected);
}

TEST(LayoutEditorGeometry, SnappingAndOverlapEdges)
{
    EXPECT_NEAR(Geometry::snapped(0.333, 0.02), 0.34, 1e-12);
    EXPECT_NEAR(Geometry::snapped(0.1234, 0.005), 0.125, 1e-12);
    EXPECT_NEAR(Geometry::snapped(-0.03, 0.02), -0.04, 1e-12); // halves away from zero
    EXPECT_FALSE(Geometry::overlaps({0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5})); // touching
    EXPECT_TRUE(Geometry::overlaps({0, 0, 0.5, 0.5}, {0.49, 0.49, 0.5, 0.5}));
}

TEST(LayoutEditorGeometry, NewReadoutsFindFreeSpace)
{
    const QSizeF slot(0.1, 0.05);
    expectNear(Geometry::freeReadoutPlacement({}, slot), {0.45, 0.475, 0.1, 0.05});
    const OverlayBoundsPlacement placed = Geometry::freeReadoutPlacement({{0.45, 0.475, 0.1, 0.05}}, slot);
    EXPECT_FALSE(Geometry::overlaps(placed, {0.45, 0.475, 0.1, 0.05}));
    EXPECT_NEAR(placed.x - 0.45, placed.y - 0.475, 1e-12); // one diagonal
    EXPECT_NEAR(std::fmod(placed.x - 0.45 + 1e-12, 0.03), 0.0, 1e-9);

    const OverlayBoundsPlacement panel {0.2, 0.2, 0.5, 0.3};
    expectNear(Geometry::placementInsidePanel(panel, {}, slot), {0.22, 0.22, 0.1, 0.05});
    expectNear(Geometry::placementInsidePanel(panel, {{0.22, 0.22, 0.1, 0.05}}, slot), {0.34, 0.22, 0.1, 0.05});
    // A panel smaller than the slot gives the panel's size less 0.04.
    expectNear(Geometry::placementInsidePanel({0.2, 0.2, 0.08, 0.06}, {}, slot), {0.22, 0.22, 0.04, 0.02});
}

TEST(LayoutEditorGeometry, PictureInPictureCorners)
{
    using Corner = Geometry::Corner;
    SessionVideoLayoutDocument layout(QStringLiteral("layout-1"));
    EXPECT_EQ(Geometry::freePictureInPictureCorner(layout), Corner::bottomRight);
    auto tile = element(OverlayWidgetType::camera, Geometry::cornerPlacement(Corner::bottomRight));
    tile.visible = false; // a hidden tile still takes its corner
    layout.widgets = {tile};
    EXPECT_EQ(Geometry::freePictureInPictureCorner(layout), Corner::bottomLeft);

    const Corner cycle[] = {Corner::bottomRight, Corner::bottomLeft, Corner::topLeft, Corner::topRight, Corner::bottomRight};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Geometry::nextPictureInPictureCorner(Geometry::cornerPlacement(cycle[i])), cycle[i + 1]);
    EXPECT_EQ(Geometry::nextPictureInPictureCorner(OverlayBoundsPlacement {0.03, 0.03, 0.3, 0.31}), Corner::bottomRight);
}

} // namespace
} // namespace quintrel::editor_model_test
