/*
 * Checks how the export renderer picks frames and chase images, builds its traces and paints
 * overlays. Small helpers make a frame, a layout and an element; a spec and a layout then go into
 * forSpec or overlayRendererFor, and the tests read back traces, damage rectangles, cached paths
 * or raw pixels. No reference pictures are stored: painted pixels are compared with the base under
 * them, with the regions the renderer reports, or with another painting of the same frame.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_pixels.h"
#include "quintrel_overlay/features/video_export/data/overlay_frame_renderer.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quintrel {
namespace {

using testing::runTask;

// The brake mirrors the throttle, so 60 gives 40, and without a throttle both stay empty. Such a
// frame carries no input values, which the trace tests rely on; likewise a frame without bpm has
// no heart rate.
SessionVideoOverlayFrame overlayFrame(qint64 videoMs, std::optional<int> bpm = std::nullopt,
                                      std::optional<double> throttle = std::nullopt)
{
    SessionVideoOverlayFrame frame;
    frame.videoMs = videoMs;
    frame.emittedTelemetryMs = videoMs;
    frame.speedMetric = QStringLiteral("123");
    frame.speedKph = 123;
    frame.revsMetric = QStringLiteral("6500");
    frame.gearMetric = QStringLiteral("3");
    frame.lapMetric = QStringLiteral("Lap 2");
    frame.lapTimeMetric = QStringLiteral("1:02.345");
    frame.deltaMetric = QStringLiteral("-0.42");
    frame.heartRateBpm = bpm;
    frame.throttlePercent = throttle;
    frame.brakePercent = throttle ? std::optional<double>(100 - *throttle) : std::nullopt;
    frame.longitudinalG = 0.4;
    frame.lateralG = -0.8;
    return frame;
}

// Only the elements are replaced; the rest of the document stays as in the built-in default, so
// tests differ in nothing but what they draw.
SessionVideoLayoutDocument layoutOf(QList<SessionVideoLayoutWidget> widgets)
{
    SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault();
    layout.widgets = std::move(widgets);
    return layout;
}

// Takes the first element of this type from the built-in layout, with its real placement and
// config. A type the default layout lacks gets a bare element with an empty placement, so a caller
// needs no null check.
SessionVideoLayoutWidget defaultElement(OverlayWidgetType type)
{
    for (const SessionVideoLayoutWidget &widget : DefaultVideoOverlayLayouts::builtInDefault().widgets) {
        if (widget.type == type)
            return widget;
    }
    return SessionVideoLayoutWidget(type, OverlayFormulaPlacement{});
}

TEST(NearestChaseFrameIndex, TiesGoToTheEarlierFrameAndTheEndsClamp)
{
    const QList<SessionVideoMapboxChaseFrame> frames{{100, QStringLiteral("a.png")}, {200, QStringLiteral("b.png")}};
    // 150 lies 50 ms from both frames and goes to index 0; 151 is 49 ms from the second and goes
    // to 1. Times 0 and 900 lie outside the frames and take the nearest end.
    const struct {
        qint64 t;
        std::optional<int> index;
    } cases[] = {{150, 0}, {151, 1}, {0, 0}, {900, 1}, {100, 0}, {200, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(nearestChaseFrameIndex(frames, c.t), c.index) << c.t;
    // With no frames there is no index at all, so callers must handle nullopt rather than assume
    // 0.
    EXPECT_EQ(nearestChaseFrameIndex({}, 5), std::nullopt);
}

TEST(OverlayFrameRenderer, TracesFollowTheLayoutsElementsAndThePreRoll)
{
    SessionVideoExportSpec spec;
    // The middle frame has no heart rate, to show that it leaves a gap in the heart rate trace but
    // not in the input trace.
    spec.frames = {overlayFrame(0, 120), overlayFrame(33), overlayFrame(66, 125)};
    // Deliberately out of time order: the trace is expected sorted, with -1000 before -500.
    spec.heartRatePreRoll = {{-500, 110}, {-1000, 100}};
    // This throttle is the only input value in the whole spec, as the frames carry none.
    spec.inputPreRoll = {{-200, 10.0, std::nullopt}};

    SessionVideoLayoutWidget mini = defaultElement(OverlayWidgetType::heartRateGraph);
    // The mini mode needs no history, so no heart rate trace is gathered although the spec has the
    // data.
    mini.heartRateConfig.mode = HeartRateOverlayMode::mini;
    auto miniOnly = OverlayFrameRenderer::forSpec(spec, layoutOf({mini}));
    EXPECT_TRUE(miniOnly->heartRateTrace().isEmpty());
    // throttle data exists (pre-roll), but no element draws it
    EXPECT_TRUE(miniOnly->inputTrace().isEmpty());

    auto full = OverlayFrameRenderer::forSpec(
        spec, layoutOf({defaultElement(OverlayWidgetType::heartRateGraph), defaultElement(OverlayWidgetType::inputTelemetry)}));
    // Two pre-roll points come first, then the frames at 0 and 66; the frame at 33 is left out
    // because it has no bpm.
    EXPECT_EQ(full->heartRateTrace(), (QList<SessionVideoHeartRateTracePoint>{{-1000, 100}, {-500, 110}, {0, 120}, {66, 125}}));
    // one value anywhere: every frame contributes, with or without values
    ASSERT_EQ(full->inputTrace().size(), 4);
    // One pre-roll point and three frames make four, so index 2 is the frame at 33, kept with both
    // values empty.
    EXPECT_EQ(full->inputTrace()[0], (SessionVideoInputTracePoint{-200, 10.0, std::nullopt}));
    EXPECT_EQ(full->inputTrace()[2], (SessionVideoInputTracePoint{33, std::nullopt, std::nullopt}));

    // With the last value gone, neither the pre-roll point nor the frames count, and the trace is
    // empty instead of a row of empty points.
    spec.inputPreRoll = {{-200, std::nullopt, std::nullopt}};
    EXPECT_TRUE(OverlayFrameRenderer::forSpec(spec, layoutOf({defaultElement(OverlayWidgetType::inputTelemetry)}))
                    ->inputTrace()
                    .isEmpty());
}

// Painted over its base, a frame changes pixels only inside the damage it tells: the export
// compares no tile outside it. Elements that cannot tell say so.
TEST(OverlayFrameRenderer, PaintingOverTheBaseChangesPixelsOnlyInsideItsDamage)
{
    SessionVideoExportSpec spec;
    // Each step changes texts, bars and gauges so that damage has to follow moving and resizing
    // content. The throttle formula runs from -10 to 107 and is clamped, so both the empty and the
    // full bar occur.
    for (int i = 0; i < 14; ++i) {
        SessionVideoOverlayFrame frame = overlayFrame(i * 250, 90 + 7 * i, std::clamp(i * 9.0 - 10, 0.0, 100.0));
        // Goes from 0 to 299, so the text grows from one digit to three and its damage must cover
        // the widest form drawn.
        frame.speedMetric = QString::number(i * 23) + u" km/h"_qs;
        // Ends at 8260, above the carMaxRpm of 8000 set below, so the last frame also covers revs
        // beyond the scale.
        frame.revsMetric = QString::number(1500 + i * 520);
        frame.lapTimeMetric = u"1:0"_qs + QString::number(i % 10) + u".345"_qs;
        frame.lapIsTimed = i % 3 != 0;
        frame.lateralG = -2 + 0.3 * i;
        frame.longitudinalG = 2 - 0.31 * i;
        frame.gForceMetric = QString::number(0.1 * i, 'f', 2) + u" g"_qs;
        frame.lapLog = {{u"Lap 1"_qs, u"1:04.210"_qs, u"+1.02"_qs}, {u"Lap 2"_qs, u"1:03.0"_qs + QString::number(i), u"-0.40"_qs}};
        spec.frames.append(frame);
    }
    // The route reaches 3900 ms and the last frame is at 3250 ms, so each frame time falls within
    // it. The angle ends at 6.5 radians, a little over one full turn.
    for (int i = 0; i < 40; ++i)
        spec.route.append({i * 100, std::cos(i / 6.0), std::sin(i / 6.0)});
    for (int i = 0; i < 40; ++i)
        spec.outline.append({std::cos(i / 6.0), std::sin(i / 6.0)});
    spec.carMaxRpm = 8000;
    spec.heartRateShortLabel = u"HR"_qs;
    spec.lapTimeLogLabel = u"Lap times"_qs;
    SessionVideoLayoutWidget bare = defaultElement(OverlayWidgetType::gForceGauge);
    bare.background.visible = false;
    SessionVideoLayoutWidget mini = defaultElement(OverlayWidgetType::heartRateGraph);
    mini.heartRateConfig.mode = HeartRateOverlayMode::mini;
    SessionVideoLayoutWidget untitled = defaultElement(OverlayWidgetType::lapTimeLog);
    untitled.lapTimeLogConfig = {5, true};
    const struct {
        const char *name;
        QList<SessionVideoLayoutWidget> widgets;
        // True when the painter must list its damage as rectangles, false when it must declare the
        // whole canvas damaged.
        bool told;
    } cases[] = {
        {"default layout", DefaultVideoOverlayLayouts::builtInDefault().widgets, true},
        {"speed gauge", {defaultElement(OverlayWidgetType::speedGauge)}, true},
        {"g-force", {defaultElement(OverlayWidgetType::gForceGauge)}, true},
        {"rev lights", {defaultElement(OverlayWidgetType::revLights)}, true},
        {"lap log", {untitled}, true},
        {"route map", {defaultElement(OverlayWidgetType::routeMap)}, true},
        {"heart rate", {defaultElement(OverlayWidgetType::heartRateGraph)}, true},
        {"inputs", {defaultElement(OverlayWidgetType::inputTelemetry)}, true},
        // outlined texts and the small heart draw where they do not tell
        {"bare g-force", {bare}, false},
        {"mini heart rate", {mini}, false},
        {"timing pill", {defaultElement(OverlayWidgetType::topTimingPill)}, false},
    };
    constexpr int kWidth = 960;
    constexpr int kHeight = 540;
    for (const auto &c : cases) {
        auto renderer = OverlayFrameRenderer::forSpec(spec, layoutOf(c.widgets));
        // The canvas starts with undefined pixels and base as a null image. The comparison below
        // therefore depends on the callback having run by the end of the first paint.
        QImage canvas(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        QImage base;
        OverlayDamage damage;
        for (const SessionVideoOverlayFrame &frame : spec.frames) {
            renderer->paintFrameOverBase(frame, canvas, [&](const QImage &picture) {
                base = picture;
                // A raw copy of all bytes: it needs the base to have the same size, format and
                // line stride as the canvas.
                std::memcpy(canvas.bits(), base.constBits(), size_t(base.sizeInBytes()));
            }, &damage);
            EXPECT_EQ(damage.whole, !c.told) << c.name << " at " << frame.videoMs;
            // Whole damage gives no rectangles to hold the pixels against, so only the flag is
            // checked.
            if (damage.whole)
                continue;
            int outside = 0;
            for (int y = 0; y < kHeight; ++y) {
                const auto *painted = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
                const auto *held = reinterpret_cast<const QRgb *>(base.constScanLine(y));
                for (int x = 0; x < kWidth; ++x) {
                    // The rectangles are searched only for pixels that differ from the base. A
                    // pixel inside the damage that did not change is fine: damage may be too
                    // large, never too small.
                    if (painted[x] != held[x]
                        && std::none_of(damage.rects.begin(), damage.rects.end(),
                            [&](const QRect &r) { return r.contains(x, y); }))
                        ++outside;
                }
            }
            EXPECT_EQ(outside, 0) << c.name << " at " << frame.videoMs;
        }
    }
}

TEST(OverlayFrameRenderer, FramesAtTimesRepeatTheLastOneAtOrBefore)
{
    SessionVideoExportSpec spec;
    spec.frames = {overlayFrame(1000), overlayFrame(1033), overlayFrame(1066)};
    auto renderer = OverlayFrameRenderer::forSpec(spec, DefaultVideoOverlayLayouts::builtInDefault());
    // A time before the first frame still gets the first one, so a non-empty spec yields a frame
    // at either end.
    EXPECT_EQ(renderer->frameAt(0)->videoMs, 1000);
    EXPECT_EQ(renderer->frameAt(1033)->videoMs, 1033);
    // 1066 is only 1 ms away, yet 1033 is returned: a frame is never shown before its time, unlike
    // the chase images, which go by the nearest.
    EXPECT_EQ(renderer->frameAt(1065)->videoMs, 1033);
    EXPECT_EQ(renderer->frameAt(99'999)->videoMs, 1066);
    // An empty spec has nothing to repeat and gives a null pointer.
    EXPECT_EQ(OverlayFrameRenderer::forSpec({}, DefaultVideoOverlayLayouts::builtInDefault())->frameAt(0), nullptr);
}

TEST(OverlayFrameRenderer, LayoutFallsBackToTheDefaultAndCamerasAreHidden)
{
    SessionVideoExportSpec spec;
    // A payload that holds an id but no layout must not fail the export; the default layout takes
    // its place.
    spec.layoutPayload = Json{{"id", 5}};
    EXPECT_EQ(videoExportLayoutFor(spec), DefaultVideoOverlayLayouts::builtInDefault());

    SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayFormulaPlacement{});
    SessionVideoLayoutDocument layout = layoutOf({camera, defaultElement(OverlayWidgetType::speedGauge)});
    spec.layoutPayload = encodeVideoLayoutDocument(layout);
    spec.frames = {overlayFrame(0)};
    auto renderer = OverlayFrameRenderer::overlayRendererFor(spec, videoExportLayoutFor(spec));
    // The camera stays in the list and is only made invisible, so the indexes of the other
    // elements do not shift. The assertion stops the test before the lookups below could run past
    // the end.
    ASSERT_EQ(renderer->layout().widgets.size(), 2);
    EXPECT_FALSE(renderer->layout().widgets[0].visible);
    EXPECT_TRUE(renderer->layout().widgets[1].visible);
}

TEST(OverlayFrameRenderer, ChaseImagesAreCachedByRecencyAndABadPngPaintsWithoutTheMap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SessionVideoExportSpec spec;
    for (int i = 0; i < 10; ++i) {
        const QString path = dir.filePath(QStringLiteral("chase-%1.png").arg(i));
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(path));
        // Image i sits at exactly i * 100 ms, so each lookup below hits its own file.
        spec.mapboxChaseFrames.append({qint64(i) * 100, path});
    }
    auto renderer = OverlayFrameRenderer::forSpec(spec, DefaultVideoOverlayLayouts::builtInDefault());
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(renderer->chaseImageFor(i * 100).has_value());
    // Ten images went through a cache of eight, which leaves 2 to 9, listed from the least to the
    // most recently used.
    QStringList recent;
    for (int i = 2; i < 10; ++i)
        recent << spec.mapboxChaseFrames[i].path;
    EXPECT_EQ(renderer->cachedChasePathsForTesting(), recent);
    // a hit becomes the most recent; an evicted one is decoded anew
    renderer->chaseImageFor(200);
    // Image 2 was the oldest entry, next to be evicted; the hit moves it to the end.
    EXPECT_EQ(renderer->cachedChasePathsForTesting().last(), spec.mapboxChaseFrames[2].path);
    // Image 0 was evicted in the first loop, so this has to read the file again, and the cache
    // must drop another entry to keep its size.
    EXPECT_TRUE(renderer->chaseImageFor(0).has_value());
    EXPECT_EQ(renderer->cachedChasePathsForTesting().last(), spec.mapboxChaseFrames[0].path);
    EXPECT_EQ(renderer->cachedChasePathsForTesting().size(), OverlayFrameRenderer::kChaseImageCacheSize);

    // a corrupt and a missing PNG give no image and the frame still paints
    QFile corrupt(dir.filePath(QStringLiteral("corrupt.png")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("\x89PNG not really");
    // Closing flushes the buffered bytes, so the renderer finds them on disk.
    corrupt.close();
    SessionVideoExportSpec bad;
    bad.frames = {overlayFrame(0)};
    bad.mapboxChaseFrames = {{0, corrupt.fileName()}, {1000, dir.filePath(QStringLiteral("missing.png"))}};
    SessionVideoLayoutWidget map = defaultElement(OverlayWidgetType::mapboxChaseMap);
    auto painter = OverlayFrameRenderer::forSpec(bad, layoutOf({map}));
    EXPECT_FALSE(painter->chaseImageFor(0).has_value());
    EXPECT_FALSE(painter->chaseImageFor(1000).has_value());
    // The full 57,600 bytes show that a failed image costs only the map and not the frame.
    const QByteArray pixels = runTask(painter->renderFrameForTesting(bad.frames.first(), 90, 160));
    EXPECT_EQ(pixels.size(), 160 * 90 * 4);
}

TEST(OverlayFrameRenderer, DefaultLayoutFramesAreStraightRgbaAndStayInsideTheirRegions)
{
    SessionVideoExportSpec spec;
    spec.frames = {overlayFrame(0, 150, 60.0)};
    spec.carMaxRpm = 8000;
    spec.heartRateShortLabel = QStringLiteral("HR");
    spec.lapTimeLogLabel = QStringLiteral("Lap times");
    auto renderer = OverlayFrameRenderer::overlayRendererFor(spec, DefaultVideoOverlayLayouts::builtInDefault());
    // The height comes before the width here, while FfmpegOverlayStack and overlayRegions take the
    // width first. The buffer has four bytes per pixel and no line padding: 1920 * 1080 * 4 =
    // 8,294,400.
    const QByteArray rgba = runTask(renderer->renderFrameForTesting(spec.frames.first(), 1080, 1920));
    ASSERT_EQ(rgba.size(), 8'294'400);

    const FfmpegOverlayStack stack(1920, 1080, renderer->overlayRegions(1920, 1080));
    // Stacking the regions is only worth it when they are clearly smaller than the frame, here
    // below three quarters of its pixels.
    EXPECT_LT(qint64(stack.width()) * stack.height(), qint64(1920) * 1080 * 3 / 4);
    qint64 painted = 0, outside = 0;
    bool straight = false;
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            // Read as unsigned bytes, since a plain char may be signed and would turn an alpha of
            // 200 negative.
            const uchar *px = reinterpret_cast<const uchar *>(rgba.constData()) + (qsizetype(y) * 1920 + x) * 4;
            if (px[3] == 0)
                continue;
            ++painted;
            // a half-clear pixel whose colour exceeds its alpha cannot be premultiplied
            straight = straight || std::max({px[0], px[1], px[2]}) > px[3];
            const bool inside = std::any_of(stack.regions().begin(), stack.regions().end(),
                                            [x, y](const QRect &r) { return r.contains(x, y); });
            outside += inside ? 0 : 1;
        }
    }
    // Guards the next check, which a blank frame would pass too.
    EXPECT_GT(painted, 10'000);
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(straight);
}

TEST(OverlayFrameRenderer, FramesPaintedOnManyThreadsAtOnceAndOnThreadsThatEndMatchTheCallersOwn)
{
    // Text shaped on one thread must not be drawn on another: each thread paints with painters
    // of its own, also when the threads that painted before have ended.
    SessionVideoExportSpec spec;
    for (int i = 0; i < 8; ++i)
        spec.frames.append(overlayFrame(i * 33, 140 + i, 10.0 * i));
    spec.carMaxRpm = 8000;
    spec.heartRateShortLabel = QStringLiteral("HR");
    spec.lapTimeLogLabel = QStringLiteral("Lap times");
    auto renderer = OverlayFrameRenderer::overlayRendererFor(spec, DefaultVideoOverlayLayouts::builtInDefault());
    // Each call paints on a canvas of its own, so threads share the renderer but no pixels. The
    // index wraps, so callers may pass numbers beyond the last frame.
    const auto paint = [&renderer, &spec](int i) {
        QImage canvas(1280, 720, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        renderer->paintFrameInto(spec.frames[i % spec.frames.size()], canvas);
        return canvas;
    };
    // Painted on the calling thread before any other starts, as the reference for both waves.
    std::vector<QImage> expected;
    for (int i = 0; i < spec.frames.size(); ++i)
        expected.push_back(paint(i));
    // The second wave starts after the threads of the first have been joined, which covers
    // painters left by ended threads.
    for (int wave = 0; wave < 2; ++wave) {
        std::vector<std::thread> threads;
        // One slot per thread, so counting needs no lock; the slots are read only after the joins.
        std::vector<int> mismatches(6, 0);
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                // Twelve rounds over eight frames let each thread paint every frame at least once.
                // Starting at t spreads the threads over different frames: thread 5 begins with 5,
                // 6, 7, 0.
                for (int i = 0; i < 12; ++i)
                    mismatches[std::size_t(t)] += paint(t + i) == expected[std::size_t((t + i) % spec.frames.size())] ? 0 : 1;
            });
        }
        for (auto &thread : threads)
            thread.join();
        EXPECT_EQ(std::count(mismatches.begin(), mismatches.end(), 0), 6) << "wave " << wave;
    }
}

} // namespace
} // namespace quintrel
