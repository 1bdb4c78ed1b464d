/*
 * Checks that a video clip reaches the screen letterboxed, upright and in the right colours, and
 * that the view turns black once its player is gone. The rendering tests share one path: a clip
 * made with ffmpeg is opened in an MpvVideoPlayback, whose renderer is handed to a
 * DesktopVideoView as a weak pointer, and pixels are then read back from the view or from the
 * renderer. Frames arrive asynchronously, so their effects are polled with waitUntil and a time
 * limit. Tests that need a display skip when the platform is not xcb; the tables for plain
 * functions run without that check.
 */
#include "apps/desktop/features/video/desktop_video_gl_surface.h"
#include "apps/desktop/features/video/desktop_video_playback.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/features/video/mpv_library.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include <set>
#include <utility>

using namespace quintrel;

namespace quintrel::testing {
namespace {

// Tells a real picture from a blank one: a plain fill gives 1, while the test pattern is expected
// to give more than 8. The area must lie inside the image, because its pixels are read without a
// bounds check here.
int distinctColours(const QImage &image, const QRect &area)
{
    std::set<QRgb> colours;
    // QRect's bottom() and right() are the last pixels inside the area, hence <=. Every fourth
    // pixel both ways is enough: a 320x240 frame costs 80 x 60 = 4800 reads.
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// A stage player without sound that draws its frames the given way.
std::unique_ptr<MpvVideoPlayback> stagePlayback(TimerService &timers, MpvVideoDrawing drawing)
{
    MpvVideoPlayback::Options options{DesktopPlaybackRole::stage, std::nullopt, QStringLiteral("libmpv"),
                                      QStringLiteral("null")};
    // Set by name after the four leading fields, so the initialiser above need not spell out
    // whatever lies between them and the drawing.
    options.drawing = drawing;
    return std::make_unique<MpvVideoPlayback>(options, timers, std::make_shared<MpvAudioFilterRefusals>());
}

// Plays the clip as fast as frames can be decoded, drawn in memory into the view shown at
// 160x120; none when this display gives no renderer.
std::unique_ptr<MpvVideoPlayback> playUntimedInMemory(TimerService &timers, DesktopVideoView &view, const QString &path)
{
    // The caller gets a player that is already running and must dispose or free it. The view is
    // only borrowed and has to outlive the playback's use of it.
    auto playback = stagePlayback(timers, MpvVideoDrawing::memory);
    if (playback->renderer().expired())
        return nullptr;
    // The view has its size, renderer and window before the clip opens, so frames can be drawn at
    // the view's size from the start.
    view.resize(160, 120);
    view.setRenderer(playback->renderer());
    view.show();
    runTask(playback->open(path));
    // The player is told to ignore frame times after opening and before playing, so no part of the
    // clip runs at normal speed.
    MpvLibrary::get().setPropertyString(playback->handle(), "untimed", "yes");
    runTask(playback->play());
    return playback;
}

} // namespace

TEST(DesktopVideoView, LetterboxesTheFrameInsideTheView)
{
    // The frame keeps its shape, takes the largest size that fits and is centred. For 320x240 in
    // 480x180 the height limits: the width is 180 * 320 / 240 = 240, and (480 - 240) / 2 = 120 is
    // left on either side. For 1920x1080 in 400x400 the height is 225 and the top (400 - 225) / 2
    // = 87.5, cut to 87. An empty frame or view gives an empty rectangle.
    struct Case {
        QSize frame, view;
        QRect drawn;
    };
    const Case cases[] = {
        {{320, 240}, {480, 180}, {{120, 0}, QSize(240, 180)}},
        {{1920, 1080}, {480, 270}, {{0, 0}, QSize(480, 270)}},
        {{1920, 1080}, {400, 400}, {{0, 87}, QSize(400, 225)}},
        {{0, 0}, {400, 400}, {}},
        {{320, 240}, {0, 0}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DesktopVideoView::letterboxed(c.frame, c.view), c.drawn) << c.frame.width() << "x" << c.view.width();
}

TEST(DesktopVideoView, DrawsARealClipsFramesLetterboxedOnBlackAndFreesItsRendererOnDispose)
{
    // OpenGL widgets need a windowing platform: run with QT_QPA_PLATFORM=xcb on a display (scripts/with-display).
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "Render tests run on a display.";
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    makeTestPatternClip(path);
    QtTimerService timers;
    auto playback = std::make_unique<MpvVideoPlayback>(
        MpvVideoPlayback::Options{DesktopPlaybackRole::stage, std::nullopt, QStringLiteral("libmpv"), QStringLiteral("null")},
        timers, std::make_shared<MpvAudioFilterRefusals>());
    auto renderer = playback->renderer().lock();
    if (!renderer)
        GTEST_SKIP() << "No OpenGL on this display.";
    // The strong reference was taken only to see whether a renderer exists. Kept any longer, it
    // would hold the renderer alive and the expiry check after dispose would fail.
    renderer.reset();

    // Opened before any view exists: the frames are drawn at the native size.
    runTask(playback->open(path));
    ASSERT_TRUE(playback->state().isReady);
    // The clip is never played in this test; the seek on the paused player is what brings a frame
    // to draw.
    runTask(playback->seek(500));
    ASSERT_TRUE(waitUntil([&] { return playback->renderer().lock()->framesRenderedForTesting() > 0; }, 5000));
    EXPECT_EQ(playback->renderer().lock()->textureSize(), QSize(320, 240));
    const QImage frame = playback->renderer().lock()->grabFrameForTesting();
    ASSERT_EQ(frame.size(), QSize(320, 240));
    EXPECT_GT(distinctColours(frame, frame.rect()), 8);

    DesktopVideoView view;
    // A 4:3 frame in 240x90 is drawn 120x90, from x = 60 to 180, with black bars 60 wide at the
    // left and right. The texture is then 240 or 120 wide, below the native 320 either way, which
    // is what the next wait looks for.
    view.resize(240, 90);
    view.setRenderer(playback->renderer());
    view.show();
    // The view's paint sizes the texture (twice the drawn size, or the drawn size in memory),
    // never above the native one.
    ASSERT_TRUE(waitUntil([&] { return playback->renderer().lock()->textureSize().width() < 320; }, 5000));
    EXPECT_TRUE(waitUntil(
        [&] {
            // The grab is in device pixels and the positions are logical, so they are multiplied
            // by the ratio. At ratio 1, (1, 1) and (238, 88) fall in the two bars, and the sampled
            // 100x80 area covers x 70 to 169 and y 5 to 84, wholly inside the picture, so the bars
            // add no colour to the count.
            const QImage shown = view.grab().toImage();
            const qreal ratio = shown.devicePixelRatio();
            const QPoint centre(int(120 * ratio), int(45 * ratio));
            return shown.pixel(1, 1) == qRgb(0, 0, 0) && shown.pixel(int(238 * ratio), int(88 * ratio)) == qRgb(0, 0, 0) &&
                   distinctColours(shown, QRect(centre - QPoint(50, 40), QSize(100, 80))) > 8;
        },
        5000));

    // Only a weak reference is kept, so the test sees whether dispose itself lets the renderer go
    // while the playback object still exists.
    const std::weak_ptr<MpvVideoRenderer> held = playback->renderer();
    runTask(playback->dispose());
    EXPECT_TRUE(held.expired());
    // A view whose player went shows black.
    const QImage after = view.grab().toImage();
    EXPECT_EQ(after.pixel(after.width() / 2, after.height() / 2), qRgb(0, 0, 0));
}

TEST(DesktopVideoView, APlayerDrawingFramesInMemoryIsDisposedOrFreedMidPlay)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "Render tests run on a display.";
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    makeTestPatternClip(path, 4.0);
    QtTimerService timers;
    // Both ways of ending a player are tried: an explicit dispose, and destruction without one.
    // Each pass has its own view, declared before the playback so that it is destroyed after it.
    for (const bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "freed" : "disposed");
        DesktopVideoView view;
        // The drawing thread is busy when the player goes.
        auto playback = playUntimedInMemory(timers, view, path);
        if (!playback)
            GTEST_SKIP() << "No OpenGL on this display.";
        // More than two pictures on the view prove that drawing is under way, and the clip must
        // not have completed yet; otherwise the player would go while idle and the test would
        // prove nothing.
        ASSERT_TRUE(waitUntil([&] { return view.picturesShown() > 2; }, 5000));
        const std::weak_ptr<MpvVideoRenderer> held = playback->renderer();
        EXPECT_FALSE(playback->state().isCompleted);
        if (freed)
            playback.reset();
        else
            runTask(playback->dispose());
        // Checked before any event is processed: the renderer has to be gone when the reset or
        // dispose returns, not at some later turn of the event loop.
        EXPECT_TRUE(held.expired());
        // Tells of frames queued before it went are dropped.
        QCoreApplication::processEvents();
        const QImage after = view.grab().toImage();
        EXPECT_EQ(after.pixel(after.width() / 2, after.height() / 2), qRgb(0, 0, 0));
    }
}

TEST(DesktopVideoView, AClipPlayedUntimedInMemoryEndsOnItsLastFrame)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "Render tests run on a display.";
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    // Red throughout but for the last of its 50 frames, which is blue. Untimed, frames come
    // faster than a refresh: most are never drawn, the last always.
    makeTestPatternClip(path, 2.0,
                        {"-f", "lavfi", "-i", "color=c=red:size=160x120:rate=25:duration=2", "-vf",
                         "drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='gte(n,49)'"});
    QtTimerService timers;
    DesktopVideoView view;
    auto playback = playUntimedInMemory(timers, view, path);
    if (!playback)
        GTEST_SKIP() << "No OpenGL on this display.";
    ASSERT_TRUE(waitUntil([&] { return playback->state().isCompleted; }, 10000));
    // Loose limits, since encoding to video and back does not keep pure blue exactly. Red footage
    // fails both halves of the condition.
    const auto blue = [](QRgb pixel) { return qBlue(pixel) > 200 && qRed(pixel) < 60; };
    // Completion can be reported before the last frame is drawn, so the blue is waited for, first
    // in the renderer's own frame and then in what the view shows. The point (80, 60) is the
    // centre of the 160x120 picture.
    EXPECT_TRUE(waitUntil([&] { return blue(playback->renderer().lock()->grabFrameForTesting().pixel(80, 60)); }, 2000));
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shown = view.grab().toImage();
            return blue(shown.pixel(shown.width() / 2, shown.height() / 2));
        },
        2000));
    // Fewer drawings than the clip's 50 frames shows that frames were skipped, so the blue picture
    // was not reached merely by drawing them all.
    EXPECT_LT(playback->renderer().lock()->framesRenderedForTesting(), 50u);
    runTask(playback->dispose());
}

TEST(DesktopVideoGlSurface, ASurfaceWhoseOpenGlFailedToStartKeepsItsOneFailedContext)
{
    DesktopVideoGlSurface surface([](bool) {});
    surface.resize(320, 180);
    surface.show();
    QOpenGLContext *const first = surface.context();
    // The test only means something where a context object exists but OpenGL did not start.
    // Without a context there is no pointer to compare, and with a valid one there is no failure
    // to keep.
    if (!first || surface.isValid())
        GTEST_SKIP() << "OpenGL started on this platform.";
    // A resize and an immediate repaint are the moments at which a widget could try OpenGL again.
    // The same pointer after each shows that no second context took the first one's place.
    for (const QSize size : {QSize(640, 360), QSize(200, 100)}) {
        surface.resize(size);
        surface.repaint();
        EXPECT_EQ(surface.context(), first) << size.width();
    }
}

TEST(DesktopVideoView, TellsSoftwareRasterisersFromGraphicsCards)
{
    // The AMD name contains "LLVM" although it is a graphics card, so that word alone must not
    // count as software. An empty name is taken as not software.
    const std::pair<const char *, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"", false},
    };
    for (const auto &[name, software] : cases)
        EXPECT_EQ(isSoftwareGlRenderer(QString::fromLatin1(name)), software) << name;
}

TEST(DesktopVideoView, ScalesFootageShrunkToHalfOrLessBilinearlyInMemory)
{
    // Bilinear needs both sides at half the native size or less. 960x540 of 1920x1080 is exactly
    // half and still qualifies; 962 is over 960 and does not. For 540x960 the width qualifies, but
    // the height of 960 is above 540. With no native size or no drawn size there is nothing to
    // compare and the answer is bicubic.
    const struct {
        std::optional<QSize> native;
        QSize drawn;
        const char *scaler;
    } cases[] = {
        {QSize(1920, 1080), QSize(480, 270), "bilinear"},
        {QSize(1920, 1080), QSize(960, 540), "bilinear"},
        {QSize(1920, 1080), QSize(962, 540), "bicubic"},
        {QSize(1920, 1080), QSize(1920, 1080), "bicubic"},
        {QSize(640, 360), QSize(1280, 720), "bicubic"},
        // Turned footage: shrunk in one direction only.
        {QSize(1920, 1080), QSize(540, 960), "bicubic"},
        {std::nullopt, QSize(480, 270), "bicubic"},
        {QSize(1920, 1080), QSize(), "bicubic"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(memoryScaler(c.native, c.drawn), c.scaler) << c.drawn.width() << "x" << c.drawn.height();
}

TEST(DesktopVideoView, ScalesWithTwoThreadsUpTo1080pAndOnePerCoreAbove)
{
    // The limit includes 1920x1080 and holds for the upright 1080x1920 as well, while a single
    // column more, 1921x1080, switches to "auto". An empty size stays at two threads.
    const struct {
        QSize drawn;
        const char *threads;
    } cases[] = {
        {QSize(), "2"},
        {QSize(480, 270), "2"},
        {QSize(1920, 1080), "2"},
        {QSize(1080, 1920), "2"},
        {QSize(1921, 1080), "auto"},
        {QSize(3840, 2160), "auto"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(memoryScalingThreads(c.drawn), c.threads) << c.drawn.width() << "x" << c.drawn.height();
}

TEST(DesktopVideoView, ShowsThePictureUprightAndOpaqueWhicheverWayItIsDrawn)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "Render tests run on a display.";
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString path = dir.filePath("halves.mp4");
    // Red above, blue below: a flip, swapped channels or a see-through picture all show.
    makeTestPatternClip(path, 1.0,
                        {"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=1,drawbox=y=120:w=320:h=120:color=blue:t=fill",
                         "-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
    QtTimerService timers;
    for (const MpvVideoDrawing drawing : {MpvVideoDrawing::openGl, MpvVideoDrawing::memory}) {
        SCOPED_TRACE(drawing == MpvVideoDrawing::memory ? "memory" : "openGl");
        auto playback = stagePlayback(timers, drawing);
        if (playback->renderer().expired())
            GTEST_SKIP() << "No OpenGL on this display.";
        EXPECT_EQ(playback->renderer().lock()->drawsInMemory(), drawing == MpvVideoDrawing::memory);
        runTask(playback->open(path));
        runTask(playback->seek(200));
        DesktopVideoView view;
        view.resize(160, 120);
        view.setRenderer(playback->renderer());
        view.show();
        // A tolerance of 40 per channel absorbs the colour loss of encoding and scaling. Alpha
        // must be exactly 255, which is what catches a see-through picture.
        const auto near = [](QRgb pixel, QRgb wanted) {
            return std::abs(qRed(pixel) - qRed(wanted)) < 40 && std::abs(qGreen(pixel) - qGreen(wanted)) < 40 &&
                   std::abs(qBlue(pixel) - qBlue(wanted)) < 40 && qAlpha(pixel) == 255;
        };
        // Where red and blue show (logical pixels) as the footage is turned and mirrored.
        struct Turn {
            bool mirror;
            int quarterTurns;
            QPoint red, blue;
        };
        // Unturned, the 4:3 picture fills the 160x120 view. Turned a quarter it is 90x120, from x
        // = 35 to 125, and its halves meet at x = 80, so the points at x = 60 and x = 100 lie one
        // in each half. The last case also fixes the order: mirroring after the three turns
        // instead of before them would put red at x = 100.
        const Turn turns[] = {
            {false, 0, {80, 20}, {80, 100}},
            // Clockwise, the picture's top goes right; a mirror leaves its halves above and below.
            {false, 1, {100, 60}, {60, 60}},
            {true, 3, {60, 60}, {100, 60}},
        };
        for (const Turn &turn : turns) {
            SCOPED_TRACE(turn.quarterTurns);
            view.setFootageTransform(turn.mirror, turn.quarterTurns);
            // Declared outside the wait so that the failure message can read the colours of the
            // last grab. The lambda below refers to it and therefore sees each new picture.
            QImage shown;
            const auto at = [&](QPoint point) {
                const qreal ratio = shown.devicePixelRatio();
                return shown.pixel(int(point.x() * ratio), int(point.y() * ratio));
            };
            EXPECT_TRUE(waitUntil(
                [&] {
                    shown = view.grab().toImage();
                    return near(at(turn.red), qRgb(255, 0, 0)) && near(at(turn.blue), qRgb(0, 0, 255));
                },
                5000))
                << std::hex << at(turn.red) << " " << at(turn.blue);
        }
        // The view was last left mirrored and turned, yet red is still above blue here: the turn
        // belongs to the view and does not alter the renderer's frame.
        if (drawing == MpvVideoDrawing::memory) {
            const QImage frame = playback->renderer().lock()->grabFrameForTesting();
            ASSERT_FALSE(frame.isNull());
            EXPECT_TRUE(near(frame.pixel(frame.width() / 2, frame.height() / 6), qRgb(255, 0, 0)));
            EXPECT_TRUE(near(frame.pixel(frame.width() / 2, frame.height() * 5 / 6), qRgb(0, 0, 255)));
        }
        runTask(playback->dispose());
    }
}

TEST(DesktopVideoView, ShowsAClipUprightByItsDisplayMatrixAndLivesThrough)
{
    // Drawn in memory, libmpv once cropped a stored frame by the turned frame's size and aborted
    // the process: this test's process is the one that must live. OpenGL needs a display.
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString stored = dir.filePath("stored.mp4");
    // Stored landscape: red above, blue below, a lime corner at the top left, so every turn and
    // mirror shows.
    makeTestPatternClip(stored, 1.0,
                        {"-f", "lavfi", "-i",
                         "color=c=red:s=320x180:r=25:d=1,drawbox=y=90:w=320:h=90:color=blue:t=fill,"
                         "drawbox=w=80:h=45:color=lime:t=fill"});
    // A fatal assertion inside a helper function leaves only that helper, so the test has to ask
    // for it and stop by itself.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Logical pixels of a 200x200 view: where lime, red and blue show, and two points of the
    // black bars beside or above and below the picture.
    struct Case {
        int degrees;
        bool mirror;
        int quarterTurns;
        QSize shown;
        QPoint lime, red, blue, barA, barB;
    };
    // Unturned, 320x180 fits the view as about 200x112, from y = 44 to 156, and the lime corner, a
    // quarter of each side, covers about 50x28 at its top left; (20, 55) lies in it. At 90 degrees
    // the picture is 112 wide, from x = 44, and lime sits at the top right, hence (145, 20). The
    // last case turns 270 + 90 = 360 degrees, so its points equal those of the first.
    const Case cases[] = {
        {0, false, 0, {320, 180}, {20, 55}, {140, 70}, {100, 130}, {100, 20}, {100, 180}},
        // A phone held upright: the top of the stored picture is the shown picture's right.
        {90, false, 0, {180, 320}, {145, 20}, {130, 120}, {70, 100}, {20, 100}, {180, 100}},
        {180, false, 0, {320, 180}, {180, 145}, {60, 130}, {100, 70}, {100, 20}, {100, 180}},
        {270, false, 0, {180, 320}, {55, 180}, {70, 80}, {130, 100}, {20, 100}, {180, 100}},
        // The user's mirror and turn apply to the upright picture.
        {90, true, 0, {180, 320}, {55, 20}, {70, 120}, {130, 100}, {20, 100}, {180, 100}},
        {270, false, 1, {180, 320}, {20, 55}, {140, 70}, {100, 130}, {100, 20}, {100, 180}},
    };
    // Drawing in memory is tested on whatever platform runs this; OpenGL joins only on xcb.
    std::vector<MpvVideoDrawing> drawings{MpvVideoDrawing::memory};
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        drawings.push_back(MpvVideoDrawing::openGl);
    const auto near = [](QRgb pixel, QRgb wanted) {
        return std::abs(qRed(pixel) - qRed(wanted)) < 60 && std::abs(qGreen(pixel) - qGreen(wanted)) < 60 &&
               std::abs(qBlue(pixel) - qBlue(wanted)) < 60;
    };
    QtTimerService timers;
    for (const MpvVideoDrawing drawing : drawings) {
        SCOPED_TRACE(drawing == MpvVideoDrawing::memory ? "memory" : "openGl");
        for (const Case &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 degrees, mirror %2, %3 turns").arg(c.degrees).arg(c.mirror).arg(c.quarterTurns).toStdString());
            const QString path = dir.filePath(QStringLiteral("turned-%1.mp4").arg(c.degrees));
            // The rotation is written into a copy, so the stored clip stays unturned for later
            // cases. The same degrees occur more than once, and QFile::copy does not overwrite, so
            // an earlier copy has to go first.
            QFile::remove(path);
            ASSERT_TRUE(QFile::copy(stored, path));
            setDisplayRotation(path, c.degrees);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            auto playback = stagePlayback(timers, drawing);
            if (playback->renderer().expired())
                GTEST_SKIP() << "No OpenGL on this display.";
            DesktopVideoView view;
            view.resize(200, 200);
            view.setFootageTransform(c.mirror, c.quarterTurns);
            view.setRenderer(playback->renderer());
            view.show();
            runTask(playback->open(path));
            ASSERT_TRUE(playback->state().isReady);
            // The picture as the file shows it, before the user's turn.
            EXPECT_TRUE(waitUntil([&] { return playback->state().size.has_value(); }, 5000));
            EXPECT_EQ(playback->state().size, std::optional<QSize>(c.shown));
            // Played through to its end as fast as it decodes, every frame drawn as stored.
            MpvLibrary::get().setPropertyString(playback->handle(), "untimed", "yes");
            runTask(playback->play());
            ASSERT_TRUE(waitUntil([&] { return playback->state().isCompleted; }, 10000));
            EXPECT_FALSE(playback->state().hasError);
            QImage shown;
            const auto at = [&](QPoint point) {
                const qreal ratio = shown.devicePixelRatio();
                return shown.pixel(int(point.x() * ratio), int(point.y() * ratio));
            };
            // The three colours get a tolerance, while the bars must be exactly black: the view
            // paints them, and no video encoding touches them.
            EXPECT_TRUE(waitUntil(
                [&] {
                    shown = view.grab().toImage();
                    return near(at(c.lime), qRgb(0, 255, 0)) && near(at(c.red), qRgb(255, 0, 0)) &&
                           near(at(c.blue), qRgb(0, 0, 255)) && at(c.barA) == qRgb(0, 0, 0) &&
                           at(c.barB) == qRgb(0, 0, 0);
                },
                5000))
                << std::hex << at(c.lime) << " " << at(c.red) << " " << at(c.blue) << " " << at(c.barA) << " "
                << at(c.barB);
            // The frame keeps the stored shape (to a pixel of rounding).
            const QSize drawn = playback->renderer().lock()->textureSize();
            // Cross-multiplied to avoid division: an exact 320:180 shape gives 0, and one pixel of
            // height changes the result by 320. A frame of 200x112 gives 36000 - 35840 = 160 and
            // passes; a turned one of 112x200 gives 20160 - 64000 and fails by far.
            EXPECT_LE(std::abs(drawn.width() * 180 - drawn.height() * 320), 320) << drawn.width() << "x" << drawn.height();
            runTask(playback->dispose());
        }
    }
}

TEST(DesktopVideoView, DrawsAFrameThatCameBeforeTheVideosSizeOnceTheSizeIsKnown)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "Render tests run on a display.";
    ASSERT_TRUE(programsInstalled({"ffmpeg"}));
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    makeTestPatternClip(path);
    // Kept in a named variable because the command array below holds a pointer into its bytes.
    const QByteArray file = path.toUtf8();
    QtTimerService timers;
    for (const MpvVideoDrawing drawing : {MpvVideoDrawing::openGl, MpvVideoDrawing::memory}) {
        SCOPED_TRACE(drawing == MpvVideoDrawing::memory ? "memory" : "openGl");
        auto playback = stagePlayback(timers, drawing);
        if (playback->renderer().expired())
            GTEST_SKIP() << "No OpenGL on this display.";
        // Loaded while this thread serves no event until libmpv has gone past its first frame:
        // the video's size, told through the event loop, reaches the renderer after the frame.
        const char *load[] = {"loadfile", file.constData(), nullptr};
        ASSERT_GE(MpvLibrary::get().commandAsync(playback->handle(), 0, load), 0);
        QElapsedTimer waited;
        waited.start();
        int seeking = 1;
        // A negative result means the property cannot be read yet, which counts as still waiting.
        // The loop sleeps instead of using waitUntil, since handling events here would let the
        // size arrive before the frame and undo the order under test.
        while (MpvLibrary::get().getProperty(playback->handle(), "seeking", MPV_FORMAT_FLAG, &seeking) < 0 || seeking) {
            ASSERT_LT(waited.elapsed(), 10'000) << "libmpv never showed its first frame";
            QThread::msleep(1);
        }
        ASSERT_TRUE(waitUntil([&] { return playback->renderer().lock()->framesRenderedForTesting() > 0; }, 5000));
        // No view is attached, so the frame has to come out at the clip's native size.
        EXPECT_EQ(playback->renderer().lock()->textureSize(), QSize(320, 240));
        const QImage frame = playback->renderer().lock()->grabFrameForTesting();
        ASSERT_EQ(frame.size(), QSize(320, 240));
        EXPECT_GT(distinctColours(frame, frame.rect()), 8);
        runTask(playback->dispose());
    }
}

} // namespace quintrel::testing
