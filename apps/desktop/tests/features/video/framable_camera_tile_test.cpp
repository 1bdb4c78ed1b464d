#include "apps/desktop/features/video/camera_tile_preview_video.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/features/video/framable_camera_tile.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

namespace quintrel::testing {
namespace {

// The picture a tile frames: remembers the framing it was last given.
class RecordingPicture final : public CameraTileFramedView {
public:
    using CameraTileFramedView::CameraTileFramedView;
    void setFraming(const CameraTileFraming &framing) override { shown = framing; }
    CameraTileFraming shown;
};

void drag(QWidget *widget, QPoint from, QPoint to)
{
    const auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Past the drag distance first, then the rest of the way.
    const QPoint step = from + QPoint(from.x() < to.x() ? 20 : from.x() > to.x() ? -20 : 0, 0);
    send(QEvent::MouseMove, step, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

struct EditorLog {
    QStringList selected;
    QList<CameraTileFraming> saved;
    QList<std::optional<CameraTileFootageFit>> fits;
    bool answer = true;
};

std::shared_ptr<SessionVideoTileFramingEditor> editorFor(EditorLog &log)
{
    auto editor = std::make_shared<SessionVideoTileFramingEditor>();
    editor->select = [&log](const QString &group) { log.selected.append(group); };
    editor->saveFraming = [&log](QString, CameraTileFraming framing) -> QCoro::Task<bool> {
        log.saved.append(framing);
        co_return log.answer;
    };
    editor->recordFit = [&log](const QString &, std::optional<CameraTileFootageFit> fit) { log.fits.append(fit); };
    return editor;
}

SessionVideoCameraTilePlacement placementOf(CameraTileFraming framing, int rotation = 0)
{
    SessionVideoCameraTilePlacement placement;
    placement.slot = 0;
    placement.clipGroupId = "cam-b";
    placement.rect = {0, 0, 400, 200};
    placement.rotation = rotation;
    placement.framing = framing;
    return placement;
}

struct Tile {
    explicit Tile(SessionVideoCameraTilePlacement placement, std::shared_ptr<SessionVideoTileFramingEditor> editor)
        : tile(std::move(placement), std::move(editor), [this](QWidget *parent) { return picture = new RecordingPicture(parent); })
    {
        tile.resize(400, 200);
    }
    // The footage size, as the tile's picture announces it.
    void footage(QSize size)
    {
        CameraTileFootageSizeNotification::dispatch(new QWidget(picture), size);
        QCoreApplication::processEvents();
    }
    RecordingPicture *picture = nullptr;
    FramableCameraTile tile;
};

TEST(FramableCameraTile, ADragMovesTheFootageWithinItsPanLimitsOnceTheFootageSizeIsKnown)
{
    EditorLog log;
    Tile t(placementOf({0, 0, 2}), editorFor(log));
    // No footage size yet: a drag only selects, under a pointing hand.
    EXPECT_EQ(t.tile.cursor().shape(), Qt::PointingHandCursor);
    drag(&t.tile, {200, 100}, {300, 100});
    EXPECT_EQ(log.selected, QStringList {"cam-b"});
    EXPECT_TRUE(log.saved.isEmpty());
    EXPECT_EQ(t.picture->shown, (CameraTileFraming {0, 0, 2}));

    // Footage of the tile's own shape at zoom 2: the picture may move half a tile each way.
    t.footage(QSize(1920, 960));
    ASSERT_TRUE(t.tile.fit());
    EXPECT_EQ(t.tile.cursor().shape(), Qt::OpenHandCursor);
    ASSERT_FALSE(log.fits.isEmpty());
    EXPECT_EQ(log.fits.back(), t.tile.fit());
    drag(&t.tile, {200, 100}, {300, 150});
    ASSERT_EQ(log.saved.size(), 1);
    EXPECT_DOUBLE_EQ(log.saved[0].panX, 0.25);
    EXPECT_DOUBLE_EQ(log.saved[0].panY, 0.25);
    // A saved framing stays shown until the stored one arrives.
    EXPECT_EQ(t.tile.shownFraming(), log.saved[0]);
    t.tile.setPlacement(placementOf(log.saved[0]));
    EXPECT_EQ(t.tile.shownFraming(), log.saved[0]);

    // A full tile width more is held at the limit.
    drag(&t.tile, {0, 100}, {400, 100});
    ASSERT_EQ(log.saved.size(), 2);
    EXPECT_DOUBLE_EQ(log.saved[1].panX, 0.5);

    // A refused save returns to the stored framing.
    log.answer = false;
    drag(&t.tile, {300, 100}, {100, 100});
    ASSERT_EQ(log.saved.size(), 3);
    EXPECT_EQ(t.tile.shownFraming(), placementOf(log.saved[0]).framing);
    EXPECT_EQ(t.picture->shown, log.saved[0]);
}

TEST(FramableCameraTile, UnmovableFootageOnlySelectsAndWithoutAnEditorNothingReacts)
{
    struct Case {
        const char *name;
        QSize footage;
        int rotation;
        bool moves;
    };
    const Case cases[] = {
        // Zoom 1, cover, the tile's own aspect: nothing to move.
        {"same aspect", {800, 400}, 0, false},
        // A quarter turn stands the footage up: it overflows the tile's height.
        {"turned", {800, 400}, 1, true},
        {"wider", {1600, 400}, 0, true},
    };
    for (const Case &c : cases) {
        EditorLog log;
        Tile t(placementOf({}, c.rotation), editorFor(log));
        t.footage(c.footage);
        drag(&t.tile, {200, 100}, {260, 160});
        EXPECT_EQ(log.selected.size(), 1) << c.name;
        EXPECT_EQ(log.saved.size(), c.moves ? 1 : 0) << c.name;
    }
    EditorLog log;
    Tile bare(placementOf({0.1, 0, 2}), nullptr);
    bare.footage({1920, 960});
    drag(&bare.tile, {200, 100}, {300, 100});
    EXPECT_TRUE(log.selected.isEmpty());
    EXPECT_EQ(bare.picture->shown, (CameraTileFraming {0.1, 0, 2}));
    EXPECT_FALSE(bare.tile.fit());
    EXPECT_FALSE(bare.tile.testAttribute(Qt::WA_SetCursor));
}

// Stands in for a companion player: a size it reports and a notifier for its changes.
struct FakeSurface final : SessionVideoRenderSurface {
    std::optional<QSize> size;
    ChangeSignal changed;
    std::optional<QSize> rawSize() const override { return size; }
    ChangeNotifier &changes() override { return changed; }
};

TEST(CameraTilePreviewVideo, TheTurnedFootageFillsItsTileAndItsSizeReachesTheFramingTile)
{
    struct Case {
        QSize footage;
        CameraOverlayFit fit;
        int turns;
        CameraTileFraming framing;
        QRectF drawn;
    };
    const Case cases[] = {
        {{1920, 1080}, CameraOverlayFit::contain, 0, {}, {22.2222, 0, 355.556, 200}},
        {{1920, 1080}, CameraOverlayFit::cover, 0, {}, {0, -12.5, 400, 225}},
        // A quarter turn swaps the footage's sides before it is fitted.
        {{1920, 1080}, CameraOverlayFit::contain, 1, {}, {143.75, 0, 112.5, 200}},
        // Zoom about the centre; a pan past the limit is held at it.
        {{800, 400}, CameraOverlayFit::cover, 0, {2.0, 0, 2}, {0, -100, 800, 400}},
        {{800, 400}, CameraOverlayFit::cover, 0, {0, 0, 20}, {-1400, -700, 3200, 1600}},
    };
    for (const Case &c : cases) {
        const QRectF drawn = CameraTilePreviewVideo::pictureRect({400, 200}, c.footage, c.fit, c.turns, c.framing);
        EXPECT_NEAR(drawn.x(), c.drawn.x(), 0.01) << c.turns;
        EXPECT_NEAR(drawn.y(), c.drawn.y(), 0.01) << c.turns;
        EXPECT_NEAR(drawn.width(), c.drawn.width(), 0.01) << c.turns;
        EXPECT_NEAR(drawn.height(), c.drawn.height(), 0.01) << c.turns;
    }

    auto surface = std::make_shared<FakeSurface>();
    EditorLog log;
    CameraTilePreviewVideo *preview = nullptr;
    SessionVideoCameraTilePlacement placement = placementOf({}, 1);
    FramableCameraTile tile(placement, editorFor(log), [&](QWidget *parent) {
        return preview = new CameraTilePreviewVideo({surface, 1, "cam-b.mp4", CameraOverlayFit::cover, true, 1, {}}, parent);
    });
    tile.resize(400, 200);
    tile.setAttribute(Qt::WA_DontShowOnScreen);
    tile.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(tile.fit());
    ASSERT_TRUE(preview->picture());
    EXPECT_TRUE(preview->picture()->isHidden());
    surface->size = QSize(1920, 1080);
    surface->changed.notify();
    // The size is announced after the frame, and the fit reported after the next.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(tile.fit());
    EXPECT_NEAR(tile.fit()->footageAspect, 1080.0 / 1920.0, 1e-9);
    EXPECT_EQ(preview->picture()->geometry(), QRect(0, -256, 400, 712));
    ASSERT_FALSE(log.fits.isEmpty());
    EXPECT_EQ(log.fits.back(), tile.fit());
}

} // namespace
} // namespace quintrel::testing
