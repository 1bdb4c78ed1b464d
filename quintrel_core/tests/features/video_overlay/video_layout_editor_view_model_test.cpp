/*
 * Drives the layout editor's view model through opening, selecting, editing and saving, with a
 * repository held in memory and a clock the fixture controls. Edits follow one path: select an
 * element or begin an interaction, then call an operation on the selection and read the result
 * from the current document. That document is shared and immutable, and an edit that changes
 * something puts a new one in its place, so comparing pointers tells whether an edit took effect.
 * The geometry helpers behind placement and snapping are checked directly at the end.
 */
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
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
    // The hold comes before the failure check and before the stored library is copied, so a held
    // load answers with the state at the time of release, not at the time of the call.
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
        // Counting saves lets a caller prove that nothing was written, which comparing the stored
        // library could not show if the same content were saved again.
        ++saves;
        stored = library;
        co_return;
    }
    BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() override { return changes; }

    SessionVideoLayoutLibrary stored = SessionVideoLayoutLibrary::empty();
    bool holdLoads = false;
    bool failLoads = false;
    int saves = 0;
    // A held load waits for the next value, so publishing before the load has started would not
    // release it.
    BroadcastStream<int> released;
    BroadcastStream<SessionVideoLayoutLibrary> changes;
};

SessionVideoLayoutWidget element(OverlayWidgetType type, OverlayBoundsPlacement placement, qint64 zIndex = 0)
{
    SessionVideoLayoutWidget widget(type, placement);
    widget.zIndex = zIndex;
    return widget;
}

// The default id is the one the saving cases pass as the preset to overwrite; changing it on one
// side alone would make those saves fail.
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
    // A formula placement has no bounds, so it yields -1 throughout. That lies outside the frame
    // and makes a comparison with real bounds fail instead of crashing on a null pointer.
    return bounds ? *bounds : OverlayBoundsPlacement {-1, -1, -1, -1};
}

void expectNear(const OverlayBoundsPlacement &actual, const OverlayBoundsPlacement &expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

// Layouts include this one so that opening them adds nothing and element indexes stay as written.
// Its zIndex of 3 also feeds the expected stacking numbers below.
const SessionVideoLayoutWidget kWatermark
    = element(OverlayWidgetType::watermark, {0.86, 0.03, 0.14, 0.06}, 3);

class VideoLayoutEditorViewModelTest : public ::testing::Test {
protected:
    // Replaces the stored presets with this single one, so changes to the stored library must be
    // made after opening. The model refers to the fixture's repository and clock and must not
    // outlive them.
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
    // The editor works on a copy with its own id taken from the clock, so the preset's id has to
    // be passed again when saving.
    EXPECT_EQ(copy.id, QStringLiteral("session-") + QString::number(scope.time.nowUtcUs()));
    ASSERT_EQ(copy.widgets.size(), 2);
    const SessionVideoLayoutWidget &watermark = copy.widgets[1];
    EXPECT_EQ(watermark.type, OverlayWidgetType::watermark);
    EXPECT_EQ(watermark.placement, OverlayWidgetPlacement(OverlayBoundsPlacement {0.86, 0.03, 0.14, 0.06}));
    EXPECT_EQ(watermark.background, (OverlayWidgetBackground {true, 0.58, 0.16}));
    // The added watermark goes one above the highest element: 4 + 1 = 5.
    EXPECT_EQ(watermark.zIndex, 5);

    SessionVideoLayoutWidget hidden = kWatermark;
    hidden.visible = false;
    // A hidden watermark still counts as present, so no second one is added and it is not made
    // visible.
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
    // The subscription is kept in a variable so that listening lasts for the whole body.
    Subscription listening = model->addListener([&] { ++notified; });

    model->selectWidgetAt(4);
    model->selectWidgetAt(4);
    // Selecting the same index again is not a change, so two calls notify once.
    EXPECT_EQ(notified, 1);
    model->selectWidgetAt(9); // stored as given, but selects nothing
    EXPECT_EQ(model->selectedWidget(), nullptr);

    auto three = std::make_shared<const SessionVideoLayoutDocument>(layoutOf(five.mid(0, 3)));
    model->selectWidgetAt(4);
    model->restoreWorkingDocument(three);
    // The restored version is adopted as the same object, not copied or completed: these three
    // readouts have no watermark and none is added.
    EXPECT_EQ(model->document(), three);
    // Index 4 does not exist among three elements, so the selection is dropped. Index 1 exists in
    // both versions and survives the next restore.
    EXPECT_EQ(model->selectedIndex(), std::nullopt);
    model->selectWidgetAt(1);
    model->restoreWorkingDocument(std::make_shared<const SessionVideoLayoutDocument>(layoutOf(five)));
    EXPECT_EQ(model->selectedIndex(), 1);
}

TEST_F(VideoLayoutEditorViewModelTest, SavingWritesThePresetInPlaceAndKeepsChangesSyncedIn)
{
    SessionVideoLayoutDocument first = layoutOf({element(OverlayWidgetType::routeMap, {0.1, 0.1, 0.2, 0.2}), kWatermark});
    const auto model = open(first);
    // Prepending moves the edited preset from index 0 to 1, so the save must find it by id;
    // writing to the old position would overwrite the other layout.
    repository.stored.presets.prepend(layoutOf({kWatermark}, QStringLiteral("layout-0")));
    // Another computer renamed the layout and framed the main camera while the editor was open.
    SessionVideoLayoutDocument::Changes remote;
    remote.name = QStringLiteral("Renamed elsewhere");
    remote.mainCameraZoomScale = 2.0;
    // Saving has three versions to reconcile: the one opened, the one edited here and the one now
    // stored. This changes the stored one in fields the editor leaves alone.
    repository.stored.presets[1] = repository.stored.presets[1].copyWith(remote);

    model->beginInteractionAt(0, {1920, 1080});
    model->moveSelected(0.2, 0);
    const auto edited = model->document();
    // The clock moves before the save so that the library's update time can be told from the time
    // of opening.
    scope.time.advance(5000);
    EXPECT_EQ(runTask(model->savePresetChanges(QStringLiteral("Club day"), QStringLiteral("layout-1"))),
        VideoLayoutEditorSaveResult::saved);

    const SessionVideoLayoutLibrary &library = repository.stored;
    ASSERT_EQ(library.presets.size(), 2);
    EXPECT_EQ(library.presets[0].id, QStringLiteral("layout-0"));
    const SessionVideoLayoutDocument &saved = library.presets[1];
    EXPECT_EQ(saved.id, QStringLiteral("layout-1"));
    // The name passed to the save equals the one the layout was opened with, so it does not count
    // as a local change and the stored name wins. The widgets were changed here, so the editor's
    // list wins.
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
    // With the preset gone there is nothing to replace. The save answers failed and does not bring
    // the layout back as a new entry.
    repository.stored.presets.clear();
    EXPECT_EQ(runTask(model->savePresetChanges(QStringLiteral("x"), QStringLiteral("layout-1"))),
        VideoLayoutEditorSaveResult::failed);
    EXPECT_EQ(repository.saves, 0);

    repository.failLoads = true;
    EXPECT_EQ(runTask(model->savePresetChanges(QStringLiteral("x"), QStringLiteral("layout-1"))),
        VideoLayoutEditorSaveResult::failed);
    // Pending work has to run before the recorded events are read.
    scope.time.flush();
    bool recorded = false;
    for (const auto &[name, parameters] : scope.backend->events)
        recorded = recorded || name == QStringLiteral("video_layout_editor_save_failed");
    EXPECT_TRUE(recorded);
    // The saving flag must be cleared on the failure path too, otherwise later saves would be
    // turned down as already running.
    EXPECT_FALSE(model->isSaving());
}

TEST_F(VideoLayoutEditorViewModelTest, ASecondSaveFailsAtOnceAndDisposalSilencesTheFirst)
{
    const auto model = open(layoutOf({kWatermark}));
    int notified = 0;
    Subscription listening = model->addListener([&] { ++notified; });
    repository.holdLoads = true;
    std::optional<VideoLayoutEditorSaveResult> first;
    // The lambda captures nothing and takes the model as a parameter, because parameters live in
    // the coroutine frame while captures would die with the temporary lambda. The result is
    // written through a reference, so it must outlive the coroutine.
    auto running = [](std::shared_ptr<VideoLayoutEditorViewModel> m, std::optional<VideoLayoutEditorSaveResult> &out)
        -> QCoro::Task<> { out = co_await m->savePresetChanges(QStringLiteral("x"), QStringLiteral("layout-1")); }(
        model, first);
    // The task runs at once up to its first suspension, the held load, so the flag is already set
    // here.
    EXPECT_TRUE(model->isSaving());
    // This would wait forever if it reached the held repository; it returns because a running save
    // turns it down first.
    EXPECT_EQ(runTask(model->savePresetChanges(QStringLiteral("y"), QStringLiteral("layout-1"))),
        VideoLayoutEditorSaveResult::failed);

    model->dispose();
    const int before = notified;
    // Disposal does not cancel the save already under way. Once released it finishes and reports
    // saved, but listeners hear nothing more.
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
    // Rows build on each other. The first stops at 1 - 0.2 = 0.8, so the second starts there and
    // 0.8 - 0.9 is held at 0.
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
    // The element was left at (0, 0), so the move puts it at (0.333, 0.111). On a 0.02 grid that
    // rounds to 0.34 and 0.12; the size is untouched.
    expectNear(boundsAt(*model, 0), {0.34, 0.12, 0.2, 0.2});
}

TEST_F(VideoLayoutEditorViewModelTest, ResizingKeepsMinimumsWidthOnlyKindsAndSnapsTheSize)
{
    auto readout = element(OverlayWidgetType::metricValue, {0.1, 0.1, 0.1, 0.1});
    // Fitted sizing gives this readout a smaller minimum, 0.01 instead of 0.04, and a finer size
    // grid.
    readout.metricReadoutSizing = MetricReadoutSizing::fitted;
    const auto model = open(layoutOf({element(OverlayWidgetType::routeMap, {0.1, 0.1, 0.2, 0.2}), readout,
        element(OverlayWidgetType::revLights, {0.3, 0.03, 0.4, 0.05}), kWatermark}));
    struct Case {
        int index;
        double dw, dh;
        OverlayBoundsPlacement afterResize;
        OverlayBoundsPlacement afterSnap;
    };
    // Rows continue from the bounds left by earlier ones. The readout grows from 0.01 to 0.1234
    // and snaps to 0.125, in steps of 0.005, while the map goes from 0.04 to 0.053 and snaps to
    // 0.06, in steps of 0.02. The rev lights ignore the height change, yet their y still snaps
    // from 0.03 to 0.04.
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
    // The frame is 16:9 as well, so the landscape lock means equal fractions for width and height.
    tile.cameraConfig.aspectMode = CameraBoxAspect::landscape;
    const auto model = open(layoutOf({tile, kWatermark}));
    model->beginInteractionAt(0, {1920, 1080});
    // The larger change decides and the other side follows: 0.1 beats 0.02 here, and -0.05 beats
    // 0.01 in the next call, giving 0.35.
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
    // Turning a formula into bounds needs the frame size, which arrives with the interaction.
    // Selecting alone does not convert it, so a move before this point has nothing to shift.
    model->beginInteractionAt(0, {1920, 1080});
    expectNear(boundsAt(*model, 0), materializeFormulaPlacement(OverlayWidgetType::routeMap, 1920, 1080));
}

TEST_F(VideoLayoutEditorViewModelTest, StackingStaysWithinTheElementsGroup)
{
    const auto model = open(layoutOf({element(OverlayWidgetType::camera, {0.66, 0.66, 0.31, 0.31}, 0),
        element(OverlayWidgetType::routeMap, {0.1, 0.1, 0.2, 0.2}, 2), kWatermark}));
    model->selectWidgetAt(0);
    // Cameras and data elements are stacked separately, so a lone camera has nothing to pass even
    // though other elements exist.
    EXPECT_FALSE(model->selectedCanChangeZOrder()); // the only camera tile
    model->bringSelectedForward();
    EXPECT_EQ(model->document()->widgets[0].zIndex, 0);

    model->selectWidgetAt(1);
    model->sendSelectedBackward();
    // The new value is one below the group's lowest, the element itself included: min(2, 3) - 1 =
    // 1. Moving forward mirrors this, so 3 + 1 = 4, and repeating it on the top element still
    // counts up to 5.
    EXPECT_EQ(model->document()->widgets[1].zIndex, 1);
    model->bringSelectedForward();
    EXPECT_EQ(model->document()->widgets[1].zIndex, 4);
    model->bringSelectedForward();
    EXPECT_EQ(model->document()->widgets[1].zIndex, 5);
    EXPECT_EQ(model->document()->widgets[2].zIndex, 3);
}

TEST_F(VideoLayoutEditorViewModelTest, SingleInstanceKindsAreAddedOnceAndShownAgainWhereTheyWere)
{
    const auto model = open(layoutOf({kWatermark}));
    int notified = 0;
    Subscription listening = model->addListener([&] { ++notified; });
    // Readouts, panels and cameras have their own add methods and are refused here. The watermark
    // is refused because it is already visible.
    for (OverlayWidgetType kind : {OverlayWidgetType::metricValue, OverlayWidgetType::panel, OverlayWidgetType::camera,
             OverlayWidgetType::watermark, OverlayWidgetType::topTimingPill, OverlayWidgetType::metricStrip}) {
        EXPECT_FALSE(model->canAddOrRestoreWidget(kind));
        model->addOrRestoreWidget(kind);
    }
    EXPECT_EQ(notified, 0);

    model->addOrRestoreWidget(OverlayWidgetType::routeMap);
    ASSERT_EQ(model->document()->widgets.size(), 2);
    const SessionVideoLayoutWidget &route = model->document()->widgets[1];
    EXPECT_EQ(route.placement, OverlayWidgetPlacement(OverlayBoundsPlacement {0.84, 0.1, 0.15, 0.28}));
    EXPECT_EQ(route.zIndex, 4);
    EXPECT_EQ(model->selectedIndex(), 1);
    EXPECT_FALSE(model->canAddOrRestoreWidget(OverlayWidgetType::routeMap));
    const auto version = model->document();
    model->addOrRestoreWidget(OverlayWidgetType::routeMap);
    EXPECT_EQ(model->document(), version);

    model->moveSelected(-0.5, 0.0);
    model->toggleSelectedVisibility();
    model->selectWidgetAt(std::nullopt);
    model->addOrRestoreWidget(OverlayWidgetType::mapboxChaseMap); // hidden plate by default
    EXPECT_FALSE(model->document()->widgets[2].background.visible);
    EXPECT_TRUE(model->canAddOrRestoreWidget(OverlayWidgetType::routeMap));
    model->addOrRestoreWidget(OverlayWidgetType::routeMap);
    // Showing a hidden element again keeps the place it was moved to, 0.84 - 0.5 = 0.34, but
    // raises it above the chase map added meanwhile, from 4 to 6.
    const SessionVideoLayoutWidget &shown = model->document()->widgets[1];
    EXPECT_TRUE(shown.visible);
    EXPECT_EQ(shown.zIndex, 6);
    expectNear(boundsAt(*model, 1), {0.34, 0.1, 0.15, 0.28});
    EXPECT_EQ(model->selectedIndex(), 1);
}

TEST_F(VideoLayoutEditorViewModelTest, ReadoutsGoToFreeSpaceOrInsideTheSelectedPanel)
{
    const QSizeF frame(1920, 1080);
    const auto model = open(layoutOf({element(OverlayWidgetType::routeMap, {0.05, 0.05, 0.1, 0.1}, 3), kWatermark}));
    model->addPanel();
    // This reference belongs to the current version of the document, so it is read before the next
    // edit replaces that version.
    const QList<SessionVideoLayoutWidget> &withPanel = model->document()->widgets;
    ASSERT_EQ(withPanel.size(), 3);
    EXPECT_EQ(withPanel[0].type, OverlayWidgetType::panel);
    // A panel is put at the front of the list and one below the lowest element, 3 - 1 = 2, so it
    // backs the others. This shifts existing indexes up by one.
    EXPECT_EQ(withPanel[0].zIndex, 2);
    EXPECT_EQ(withPanel[1].type, OverlayWidgetType::routeMap);
    EXPECT_EQ(model->selectedIndex(), 0);
    EXPECT_TRUE(model->hasPanel());

    model->addMetric(OverlayMetric::revs, frame);
    const SessionVideoLayoutWidget &inside = model->document()->widgets[3];
    EXPECT_EQ(inside.metric, OverlayMetric::revs);
    EXPECT_EQ(inside.metricReadoutSizing, MetricReadoutSizing::fitted);
    EXPECT_FALSE(inside.background.visible);
    EXPECT_EQ(inside.zIndex, 4);
    // The panel is still selected and starts at 0.25, so the readout lands inside it by the inset
    // instead of in the middle of the frame.
    EXPECT_EQ(boundsAt(*model, 3).x, 0.25 + Geometry::kPanelInset);
    EXPECT_EQ(boundsAt(*model, 3).y, 0.25 + Geometry::kPanelInset);
    EXPECT_EQ(model->selectedIndex(), 3);

    model->addChannelMetric(QStringLiteral("oil_temp"), frame); // the readout is selected, not the panel
    const SessionVideoLayoutWidget &channel = model->document()->widgets[4];
    EXPECT_EQ(channel.channelId, QStringLiteral("oil_temp"));
    EXPECT_EQ(channel.metric, OverlayMetric::speed);
    const QSizeF slot = Geometry::newReadoutSlotSize(frame, kOverlayDescendingValueInk);
    // The expected place is computed from the first four elements, leaving out the new readout,
    // which would otherwise block its own position.
    expectNear(boundsAt(*model, 4),
        Geometry::freeReadoutPlacement(Geometry::occupiedRects(model->document()->widgets.mid(0, 4), frame), slot));

    model->selectWidgetAt(0);
    model->removeSelected(); // the readouts inside stay
    EXPECT_EQ(model->document()->widgets.size(), 4);
    EXPECT_FALSE(model->hasPanel());
    EXPECT_EQ(model->selectedIndex(), std::nullopt);
}

TEST_F(VideoLayoutEditorViewModelTest, CameraTilesTakeFreeCornersUpToThree)
{
    const auto model = open(layoutOf({kWatermark}));
    for (int i = 0; i < 3; ++i)
        model->addCamera();
    ASSERT_EQ(model->document()->widgets.size(), 4);
    EXPECT_FALSE(model->canAddCamera());
    const auto full = model->document();
    model->addCamera();
    EXPECT_EQ(model->document(), full);
    expectNear(boundsAt(*model, 1), Geometry::cornerPlacement(Geometry::Corner::bottomRight));
    expectNear(boundsAt(*model, 2), Geometry::cornerPlacement(Geometry::Corner::bottomLeft));
    const SessionVideoLayoutWidget &tile = model->document()->widgets[1];
    EXPECT_EQ(tile.cameraConfig, CameraOverlayConfig {});
    EXPECT_FALSE(tile.background.visible);

    model->selectWidgetAt(1);
    model->removeSelected();
    model->addCamera();
    // Removing the first tile frees the bottom right corner and shifts the others down. The new
    // tile is appended at index 3 and takes the freed corner before trying an untouched one.
    expectNear(boundsAt(*model, 3), Geometry::cornerPlacement(Geometry::Corner::bottomRight));

    model->cyclePictureInPictureCorner();
    // Cycling goes by the tile's own corner and does not look for a free one: another tile is
    // already at the bottom left.
    expectNear(boundsAt(*model, 3), Geometry::cornerPlacement(Geometry::Corner::bottomLeft));
    model->applyRearviewMirrorPreset();
    expectNear(boundsAt(*model, 3), {0.25, 0.03, 0.5, 0.16});
    model->cyclePictureInPictureCorner(); // a tile in no corner goes to the first
    expectNear(boundsAt(*model, 3), Geometry::cornerPlacement(Geometry::Corner::bottomRight));

    model->updateCameraFit(CameraOverlayFit::contain);
    EXPECT_EQ(model->selectedWidget()->cameraConfig.fit, CameraOverlayFit::contain);
    const struct {
        const char *source;
        const char *stored;
        bool changes;
    } sources[] = {{"phoneFront", "phoneFront", true}, {"phoneFront", "phoneFront", false}, {"insta360", "gopro", true},
        {"gopro", "gopro", false}, {"", "gopro", false}};
    // Rows run in order on the same tile. A new document is expected only when the stored id
    // differs from the previous one, so repeating an id or passing an empty one leaves the version
    // alone, and the third row is stored under another id than the one given.
    for (const auto &row : sources) {
        const auto before = model->document();
        model->updateCameraSource(QString::fromLatin1(row.source));
        EXPECT_EQ(model->selectedWidget()->cameraConfig.sourceId, QString::fromLatin1(row.stored)) << row.source;
        EXPECT_EQ(model->document() != before, row.changes) << row.source;
    }

    model->updateMainCameraMirrorImage(true);
    EXPECT_TRUE(model->document()->mainCameraMirrorImage);
    const auto mirrored = model->document();
    model->updateMainCameraMirrorImage(true);
    EXPECT_EQ(model->document(), mirrored);
}

TEST_F(VideoLayoutEditorViewModelTest, SettingsResizeTheirElement)
{
    const auto model = open(layoutOf({kWatermark}));
    model->addOrRestoreWidget(OverlayWidgetType::heartRateGraph);
    model->setSelectedHeartRateConfig({HeartRateOverlayMode::mini});
    // Changing the mode replaces the size and keeps the top left corner, and going back to full
    // restores the larger size.
    expectNear(boundsAt(*model, 1), {0.02, 0.08, 0.1, 0.054});
    model->setSelectedHeartRateConfig({HeartRateOverlayMode::full});
    expectNear(boundsAt(*model, 1), {0.02, 0.08, 0.2, 0.18});

    model->addOrRestoreWidget(OverlayWidgetType::lapTimeLog);
    model->setSelectedLapTimeLogConfig({3, false});
    expectNear(boundsAt(*model, 2), {0.04, 0.1, 0.2, 0.42 * 0.696});
    EXPECT_EQ(model->selectedWidget()->lapTimeLogConfig, (LapTimeLogOverlayConfig {3, false}));

    model->addOrRestoreWidget(OverlayWidgetType::trackDate);
    // On a frame of 1 by 1 the pixel formula yields fractions, which can be compared with bounds
    // directly.
    const OverlayRect card = formulaTrackDateRect(TrackDateOverlayStyle::card, 1, 1);
    const OverlayRect pill = formulaTrackDateRect(TrackDateOverlayStyle::pill, 1, 1);
    expectNear(boundsAt(*model, 3), {card.left, card.top, card.width, card.height});
    model->setSelectedSize(card.width * 0.9, card.height);
    model->moveSelected(0.3 - card.left, 0.4 - card.top); // clear of the edges, so nothing is clamped
    const OverlayBoundsPlacement shrunk = boundsAt(*model, 3);
    TrackDateOverlayConfig pillConfig;
    pillConfig.style = TrackDateOverlayStyle::pill;
    model->setSelectedTrackDateConfig(pillConfig);
    const OverlayBoundsPlacement asPill = boundsAt(*model, 3);
    // The user's scaling survives the change of style: the card was narrowed to 0.9 of its
    // standard width, and both sides of the pill come out at 0.9 of theirs. The centre is held,
    // not the corner, since the two styles have different shapes.
    EXPECT_NEAR(asPill.width, pill.width * 0.9, 1e-9);
    EXPECT_NEAR(asPill.height, pill.height * 0.9, 1e-9);
    EXPECT_NEAR(asPill.x + asPill.width / 2, shrunk.x + shrunk.width / 2, 1e-9);
    EXPECT_NEAR(asPill.y + asPill.height / 2, shrunk.y + shrunk.height / 2, 1e-9);

    IntroTitleOverlayConfig intro;
    intro.durationSeconds = 8;
    model->setSelectedIntroTitleConfig(intro); // not an intro title: ignored
    EXPECT_EQ(model->selectedWidget()->introTitleConfig, IntroTitleOverlayConfig {});
    model->setSelectedBackground({false, 0.3, std::nullopt});
    EXPECT_EQ(model->selectedWidget()->background, (OverlayWidgetBackground {false, 0.3, std::nullopt}));
}

TEST_F(VideoLayoutEditorViewModelTest, ALabelToggledTwiceGivesBackTheScaledReadout)
{
    SessionVideoLayoutWidget scaled = element(OverlayWidgetType::metricValue, {0.4, 0.4, 0.1, 0.08}, 1);
    const auto model = open(layoutOf({scaled, kWatermark}));
    model->selectWidgetAt(0);
    model->toggleSelectedLabel(QSizeF(1920, 1080));
    EXPECT_EQ(model->selectedWidget()->metricReadoutSizing, MetricReadoutSizing::fitted);
    EXPECT_FALSE(model->selectedWidget()->showLabel);
    // An empty frame size is enough here, because the second toggle gives back the remembered
    // readout instead of computing a new box.
    model->toggleSelectedLabel(QSizeF());
    EXPECT_EQ(*model->selectedWidget(), scaled);

    model->toggleSelectedLabel(QSizeF(1920, 1080));
    // Any edit in between makes the remembered readout stale. The next toggle then just turns the
    // label on and keeps the fitted sizing, so the move is not undone.
    model->moveSelected(0.01, 0.0); // no longer the readout the toggle made
    model->toggleSelectedLabel(QSizeF());
    EXPECT_EQ(model->selectedWidget()->metricReadoutSizing, MetricReadoutSizing::fitted);
    EXPECT_TRUE(model->selectedWidget()->showLabel);

    model->selectWidgetAt(1);
    EXPECT_FALSE(model->selectedSupportsLabelToggle());
    EXPECT_FALSE(model->selectedIsRemovable());
    const auto kept = model->document();
    model->toggleSelectedLabel(QSizeF());
    model->removeSelected();
    EXPECT_EQ(model->document(), kept);
}

TEST(LayoutEditorGeometry, FittingToALock)
{
    // The factor k is height divided by width, both as fractions of the frame.
    struct Case {
        double x, y, width, k;
        OverlayBoundsPlacement expected;
    };
    // In the second row the space below 0.5 allows a height of 0.5, so the width drops from 0.8 to
    // 0.5. In the last, a width of 0.04 would give a height of 0.02, so the height is raised to
    // 0.04 and the width to 0.08.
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
    // The first choice is the centre of the frame: 0.5 - 0.1 / 2 = 0.45 and 0.5 - 0.05 / 2 =
    // 0.475.
    expectNear(Geometry::freeReadoutPlacement({}, slot), {0.45, 0.475, 0.1, 0.05});
    const OverlayBoundsPlacement placed = Geometry::freeReadoutPlacement({{0.45, 0.475, 0.1, 0.05}}, slot);
    EXPECT_FALSE(Geometry::overlaps(placed, {0.45, 0.475, 0.1, 0.05}));
    EXPECT_NEAR(placed.x - 0.45, placed.y - 0.475, 1e-12); // one diagonal
    // The search moves in steps of 0.03. The tiny addition keeps a distance that rounded just
    // below a multiple from leaving a remainder close to 0.03 instead of 0.
    EXPECT_NEAR(std::fmod(placed.x - 0.45 + 1e-12, 0.03), 0.0, 1e-9);

    const OverlayBoundsPlacement panel {0.2, 0.2, 0.5, 0.3};
    expectNear(Geometry::placementInsidePanel(panel, {}, slot), {0.22, 0.22, 0.1, 0.05});
    // The next place lies to the right after a gap of 0.02: 0.22 + 0.1 + 0.02 = 0.34.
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

    // The first corner is repeated at the end so that the last step of the loop also checks the
    // wrap from top right.
    const Corner cycle[] = {Corner::bottomRight, Corner::bottomLeft, Corner::topLeft, Corner::topRight, Corner::bottomRight};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Geometry::nextPictureInPictureCorner(Geometry::cornerPlacement(cycle[i])), cycle[i + 1]);
    EXPECT_EQ(Geometry::nextPictureInPictureCorner(OverlayBoundsPlacement {0.03, 0.03, 0.3, 0.31}), Corner::bottomRight);
}

} // namespace
} // namespace quintrel::editor_model_test
