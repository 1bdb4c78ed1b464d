/*
 * Checks which camera elements of a layout get a video tile, which get a placeholder, and what a
 * tile shows over its video. The fixture stores three segments and loads a real view model; each
 * test then hands that model a set of found clips and a canvas size, and compares the computed
 * slots, pixel rectangles and framing. The second test builds the layer widget on the same model
 * and follows it through a rebuild, new inputs and a resize. The overlay test at the end stands
 * apart and needs neither session nor model.
 */
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/session_video_camera_tile_layer.h"
#include "apps/desktop/features/video/camera_tile_preview_video.h"
#include "apps/desktop/features/video/camera_tile_status_overlay.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

namespace quintrel::testing {
namespace {

// A session with a stage clip and two camera clips, and a layout whose camera elements are:
// 0 and 1 visible, 2 hidden, 3 visible (more cameras than clips).
class SessionVideoCameraTileLayerTest : public SessionVideoStoresTest {
protected:
    // The order matters here: the segments must be in the link store before the model is built and
    // loaded, because resolve() works from the segments that the model has loaded. The layout is
    // finished before the model asks for it through resolveLayout.
    void SetUp() override
    {
        // Clearing the built-in widgets makes a camera's position in the list equal to its slot
        // number, so the slots 0 to 3 in the tests can be read straight from the loop below.
        layout = std::make_shared<SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
        layout->widgets.clear();
        // Left, top, width and height are fractions of the canvas. On a 1000 by 500 canvas the
        // first entry becomes x 600, y 25, width 350 and height 150.
        const OverlayBoundsPlacement bounds[] = {
            {0.6, 0.05, 0.35, 0.3}, {0.05, 0.6, 0.3, 0.35}, {0.4, 0.4, 0.2, 0.2}, {0.4, 0.05, 0.1, 0.1}};
        for (int i = 0; i < 4; ++i) {
            SessionVideoLayoutWidget camera(OverlayWidgetType::camera, bounds[i]);
            camera.cameraConfig.sourceId = "gopro";
            // Slot 1 alone uses contain, so a tile that took its fit from the wrong element would
            // be noticed.
            camera.cameraConfig.fit = i == 1 ? CameraOverlayFit::contain : CameraOverlayFit::cover;
            camera.visible = i != 2;
            layout->widgets.append(camera);
        }
        QList<SessionVideoSegment> segments;
        for (const char *group : {"stage", "cam-b", "cam-c"}) {
            const QString path = m_root.path() + QStringLiteral("/footage/%1.mp4").arg(group);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
            SessionVideoSegment segment;
            segment.localPath = path;
            segment.groupId = group;
            segment.sessionEndMs = 1000;
            // One clip gets a transform and the others keep the defaults, which shows whether
            // values leak between tiles. The turns and the zoom lie outside the expected output
            // range on purpose: 5 quarter turns should come out as 1, and zoom 12 as 8.
            if (QLatin1String(group) == "cam-b") {
                segment.mirrorImage = true;
                segment.rotationQuarterTurns = 5;
                segment.zoomScale = 12;
                segment.panX = 0.1;
            }
            segments.append(segment);
        }
        runTask(links.saveSegmentsUnchecked(session, segments));
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        // The lambda shares the very document held by the fixture, so the model and the tests look
        // at one layout object.
        SessionVideoLayoutPtr shown = layout;
        services.resolveLayout = [shown](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
            co_return shown;
        };
        model = std::make_unique<DesktopSessionVideoViewModel>(services, session);
        runTask(model->load());
        resolve({"stage", "cam-b", "cam-c"});
    }
    void TearDown() override { model->dispose(); }

    // Only these groups' files were found.
    void resolve(const QStringList &groups)
    {
        // Clips are built from the model's own segments, so this works only after load(). A group
        // left out of the list keeps its segment but has no clip, which is how a lost file is
        // simulated.
        QList<SessionVideoClip> clips;
        for (const SessionVideoSegment &segment : model->segments()) {
            if (!groups.contains(segment.groupId))
                continue;
            SessionVideoClip clip;
            clip.path = segment.localPath;
            clip.groupId = segment.groupId;
            clips.append(clip);
        }
        model->updateResolvedVideoClips(clips, true);
    }

    std::shared_ptr<SessionVideoLayoutDocument> layout;
    std::unique_ptr<DesktopSessionVideoViewModel> model;
};

TEST_F(SessionVideoCameraTileLayerTest, TilesStandOnTheVisibleCameraElementsWithTheirClipsTransformAndFraming)
{
    // These are preconditions for the cases below. With the stage clip in the background, cam-b
    // and cam-c fill slots 0 and 1, and the visible slot 3 is left with no clip.
    ASSERT_EQ(model->backgroundGroup(), "stage");
    const QMap<int, QString> slots = model->cameraSlotClips();
    ASSERT_EQ(slots.value(0), "cam-b");
    ASSERT_EQ(slots.value(1), "cam-c");
    struct Case {
        const char *name;
        // The group already shown on the stage, or nullopt when no group is to be left out.
        std::optional<QString> excluded;
        QStringList found;
        QList<int> tileSlots;
        QList<int> placeholderSlots;
    };
    const Case cases[] = {
        {"all found", std::nullopt, {"stage", "cam-b", "cam-c"}, {0, 1}, {3}},
        // The stage's own clip on a camera element is neither a tile nor a placeholder.
        {"cam-c on the stage", QString("cam-c"), {"stage", "cam-b", "cam-c"}, {0}, {3}},
        // A clip whose file was not found leaves a placeholder.
        {"cam-b missing", std::nullopt, {"stage", "cam-c"}, {1}, {0, 3}},
    };
    for (const Case &c : cases) {
        resolve(c.found);
        const auto placements = sessionVideoCameraTilePlacements({1000, 500}, *layout, c.excluded, *model);
        QList<int> tileSlots;
        for (const auto &placement : placements)
            tileSlots.append(placement.slot);
        EXPECT_EQ(tileSlots, c.tileSlots) << c.name;
        EXPECT_EQ(sessionVideoCameraPlaceholderSlots(*layout, c.excluded, *model), c.placeholderSlots) << c.name;
    }
    // The last case left cam-b unresolved, so all the clips are restored before the details of
    // both tiles are checked.
    resolve({"stage", "cam-b", "cam-c"});
    const auto placements = sessionVideoCameraTilePlacements({1000, 500}, *layout, std::nullopt, *model);
    ASSERT_EQ(placements.size(), 2);
    const SessionVideoCameraTilePlacement &b = placements[0];
    EXPECT_EQ(b.clipGroupId, "cam-b");
    EXPECT_EQ(b.rect, QRectF(600, 25, 350, 150));
    EXPECT_EQ(b.fit, CameraOverlayFit::cover);
    EXPECT_TRUE(b.mirror);
    // Turns wrap at four: 5 quarter turns equal one full turn plus 1.
    EXPECT_EQ(b.rotation, 1);
    // The stored zoom of 12 is limited to 8. The horizontal pan of 0.1 passes through, and the
    // vertical pan, which was not set, stays 0.
    EXPECT_EQ(b.framing, (CameraTileFraming {0.1, 0.0, 8.0}));
    EXPECT_FALSE(b.source.isEmpty());
    const SessionVideoCameraTilePlacement &c = placements[1];
    EXPECT_EQ(c.fit, CameraOverlayFit::contain);
    EXPECT_FALSE(c.mirror);
    EXPECT_EQ(c.framing, CameraTileFraming {});
}

TEST_F(SessionVideoCameraTileLayerTest, TheLayerPlacesKeyedTilesAndPlaceholdersAndTakesInputOnlyWithAnEditor)
{
    // Both reading directions run against the same expected rectangles, because a mirrored layout
    // would move a tile that starts at x 600 to x 50.
    for (const char *language : {"en", "ar"}) {
        LocalizationService localization;
        localization.setLocale(AppLocale {language, {}, {}});
        QWidget host;
        host.setLayoutDirection(QLatin1String(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        // Lets show() activate the widgets and their layout without a window appearing on the
        // desktop.
        host.setAttribute(Qt::WA_DontShowOnScreen);
        host.resize(1000, 500);
        SessionVideoCameraTileLayer::Inputs inputs;
        inputs.model = model.get();
        inputs.layout = layout;
        inputs.excludedClipGroupId = QString("stage");
        // Counts calls to the placeholder factory, so that a rebuild which creates widgets anew
        // can be told from one that reuses them.
        int made = 0;
        inputs.placeholder = [&made](int, QWidget *parent) {
            ++made;
            return new QWidget(parent);
        };
        auto *layer = new SessionVideoCameraTileLayer(inputs, localization.l10n(), &host);
        layer->setGeometry(host.rect());
        host.show();
        QCoreApplication::processEvents();

        // Tiles stand on their elements' rectangles whatever the reading direction.
        auto *tile = layer->findChild<QWidget *>("watch-tile-0-cam-b");
        ASSERT_TRUE(tile) << language;
        // The position is checked on the tile's parent, which carries the element's rectangle
        // within the layer.
        EXPECT_EQ(tile->parentWidget()->geometry(), QRect(600, 25, 350, 150));
        EXPECT_TRUE(layer->findChild<QWidget *>("watch-tile-1-cam-c"));
        EXPECT_TRUE(layer->findChild<QWidget *>("watch-placeholder-3"));
        EXPECT_FALSE(layer->findChild<QWidget *>("watch-placeholder-2"));
        EXPECT_FALSE(layer->findChild<QWidget *>("watch-frame-0-cam-b"));
        // With no framing editor the layer lets mouse events pass to whatever lies beneath it.
        EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Without a player the tile is plain, with nothing over it.
        EXPECT_FALSE(layer->findChild<QWidget *>("camera-tile-no-footage"));

        // A rebuild keeps the same tiles and placeholders.
        layer->rebuild();
        // Comparing pointers proves that the same widget survived; a name lookup alone would also
        // succeed for a replacement.
        EXPECT_EQ(layer->findChild<QWidget *>("watch-tile-0-cam-b"), tile);
        // Slot 3 is the only visible element without a clip, so one call covers both the first
        // build and the rebuild.
        EXPECT_EQ(made, 1);

        // The manage tab's editor makes them framable and lets input through.
        inputs.framingEditor = std::make_shared<SessionVideoTileFramingEditor>();
        inputs.framingEditor->selectedClipGroupId = "cam-c";
        // The layer is given a changed copy of its inputs in place, and afterwards the tiles are
        // found inside frames that accept framing input.
        layer->setInputs(inputs);
        auto *frame = layer->findChild<FramableCameraTile *>("watch-frame-0-cam-b");
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->geometry(), QRect(600, 25, 350, 150));
        EXPECT_FALSE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
        auto *selected = layer->findChild<FramableCameraTile *>("watch-frame-1-cam-c");
        ASSERT_TRUE(selected);
        EXPECT_TRUE(selected->findChild<QWidget *>("camera-tile-framing-selected"));
        EXPECT_FALSE(frame->findChild<QWidget *>("camera-tile-framing-selected"));

        // Another layer size moves the tiles with it.
        layer->setGeometry(0, 0, 500, 250);
        // Half the size halves the rectangle: 0.05 of 250 is 12.5, which rounds to 13, while the
        // width is 0.35 of 500, or 175.
        EXPECT_EQ(frame->geometry(), QRect(300, 13, 175, 75));
    }
}

// Each status is checked for its text and for the object name of the veil it produces. The third
// case sets the no-footage and memory flags together and expects the no-footage text.
TEST(CameraTileStatusOverlay, NoFootageWinsOverMemoryAndTellsWhenTheFootageComes)
{
    LocalizationService localization;
    for (const char *language : {"en", "ar"}) {
        localization.setLocale(AppLocale {language, {}, {}});
        const AppLocalizations &l10n = localization.l10n();
        // The literal wording is pinned for English only; the cases below compare with the
        // localized strings themselves and so hold for both languages.
        if (QLatin1String(language) == "en") {
            EXPECT_EQ(l10n.videoCameraTileNoFootageUntil("1:02"), "No footage until 1:02");
        }
        struct Case {
            CameraTileStatusOverlay::Status status;
            QString text;
            const char *key;
        };
        // 65,000 ms reads as 01:05. The characters U+2068 and U+2069 isolate the time from the
        // surrounding text, so its digits keep their order inside a right-to-left sentence.
        const Case cases[] = {
            {{}, QString(), nullptr},
            {{true, std::nullopt, false}, l10n.videoCameraTileNoFootage(), "camera-tile-no-footage"},
            {{true, 65'000, true}, l10n.videoCameraTileNoFootageUntil(QStringLiteral("\u206801:05\u2069")),
                "camera-tile-no-footage"},
            {{false, std::nullopt, true}, l10n.videoCameraTileHeldForMemory(), "camera-tile-memory"},
        };
        for (const Case &c : cases) {
            CameraTileStatusOverlay overlay(new QWidget, c.status, l10n);
            overlay.resize(400, 200);
            EXPECT_EQ(overlay.text(), c.text) << language;
            QWidget *veil = c.key ? overlay.findChild<QWidget *>(c.key) : nullptr;
            EXPECT_EQ(veil != nullptr, c.key != nullptr);
            if (veil) {
                // The overlay is not shown in this test, so isVisible() would be false for any
                // child. isHidden() still tells whether the veil itself was hidden explicitly.
                EXPECT_FALSE(veil->isHidden());
            }
        }
    }
}

} // namespace
} // namespace quintrel::testing
