/*
 * Checks that overlay frames built in layers, with changing values painted over a held base
 * picture, are byte for byte what a whole repaint and conversion would give. Each test makes a
 * frame through FfmpegLayeredOverlayFrames and compares it with a reference painted on a new
 * canvas and converted with the same stack. Earlier frames are kept alive for a while and then
 * released, so that reused canvases and buffers hold old content that must not show through. The
 * cases cover simple shapes, several threads and the default layout.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_layered_overlay_frames.h"
#include "quintrel_overlay/features/video_export/data/overlay_frame_renderer.h"

#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"

#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <vector>

namespace quintrel {
namespace {

constexpr int kWidth = 212;
constexpr int kHeight = 122;

// One of two chrome pictures, drawn afresh into an image of its own on every call, as each
// worker's painter draws its own.
QImage basePicture(int which)
{
    QImage base(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    base.fill(Qt::transparent);
    QPainter painter(&base);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(10, 13, 16, 200));
    painter.drawRoundedRect(QRectF(6.5, 8.25, 90, 50), 9, 9);
    painter.setBrush(which == 0 ? QColor(45, 212, 191, 255) : QColor(229, 72, 77, 160));
    painter.drawEllipse(QRectF(120.3, 20.7, 70, 70));
    painter.fillRect(QRect(0, 100, kWidth, 22), QColor(35, 44, 52, 255));
    return base;
}

// What changes from frame to frame: a needle, a moving dot and a bar, partly over the chrome.
void paintValues(QPainter &painter, qint64 timeMs)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The motion repeats every 900 ms, with t running from 0 up to but not including 1.
    const double t = double(timeMs % 900) / 900.0;
    painter.setPen(QPen(QColor(232, 237, 242), 2.5));
    painter.drawLine(QPointF(155, 55), QPointF(155 + 30 * std::cos(6.28 * t), 55 + 30 * std::sin(6.28 * t)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(245, 166, 35, 220));
    painter.drawEllipse(QPointF(10 + 180 * t, 30 + 60 * t), 4.5, 4.5);
    painter.fillRect(QRectF(8, 104, 190 * t + 1, 12), QColor(48, 209, 88, 255));
}

// The base switches at 1500 ms, as a speed unit would.
int baseAt(qint64 timeMs) { return timeMs < 1500 ? 0 : 1; }

// The reference result: base and values go onto a new canvas that has no history, so nothing from
// an earlier frame can be left in it.
QByteArray wholeFrameConverted(const FfmpegOverlayStack &stack, qint64 timeMs)
{
    QImage canvas = basePicture(baseAt(timeMs));
    {
        QPainter painter(&canvas);
        paintValues(painter, timeMs);
    }
    QByteArray out;
    rgbaToYuva420pCoveredInto(canvas.constBits(), canvas.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, stack, out);
    return out;
}

// holdBase must run before the painter starts, because the values are drawn over the base it
// places on the canvas. The damage argument is left untouched here, whereas the default layout
// test passes it on to the renderer.
void paintOverBase(qint64 timeMs, QImage &canvas, const std::function<void(const QImage &)> &holdBase, OverlayDamage &)
{
    holdBase(basePicture(baseAt(timeMs)));
    QPainter painter(&canvas);
    paintValues(painter, timeMs);
}

TEST(FfmpegLayeredOverlayFrames, FramesEqualTheWholeFrameConvertedWhateverTheirCanvasAndBufferLastHeld)
{
    // The regions leave gaps, for instance between x = 103 and x = 110, which the moving dot
    // crosses. The stacks treat such paint differently, so the reference is converted with the
    // same stack as the frame under test.
    const QList<QRect> regions{QRect(3, 5, 100, 60), QRect(110, 12, 90, 84), QRect(0, 98, 212, 24)};
    const struct {
        const char *name;
        FfmpegOverlayStack stack;
    } stacks[] = {
        {"bounding box", FfmpegOverlayStack::boundingBox(kWidth, kHeight, regions)},
        {"shelved regions", FfmpegOverlayStack(kWidth, kHeight, regions)},
        {"whole frame", FfmpegOverlayStack(kWidth, kHeight)},
    };
    for (const auto &c : stacks) {
        auto stack = std::make_shared<const FfmpegOverlayStack>(c.stack);
        FfmpegLayeredOverlayFrames frames(kWidth, kHeight, stack, paintOverBase);
        // the pipe holds a few frames at a time and lets go of them in turn, so buffers come back
        // holding frames some way back, and across the change of base
        std::deque<QByteArray> inFlight;
        int mismatches = 0;
        // At 33 ms a step, the base changes between frame 45 (1485 ms) and frame 46 (1518 ms),
        // about halfway through the run.
        for (int i = 0; i < 90; ++i) {
            const qint64 timeMs = qint64(i) * 33;
            const QByteArray frame = frames.frameAt(timeMs);
            // Counting mismatches keeps a failure readable: one number instead of two dumped frame
            // buffers.
            mismatches += frame == wholeFrameConverted(*stack, timeMs) ? 0 : 1;
            inFlight.push_back(frame);
            // The number of frames held cycles from 1 to 5, so buffers are released at varying
            // ages and not in one steady rhythm.
            while (inFlight.size() > std::size_t(1 + i % 5))
                inFlight.pop_front();
        }
        EXPECT_EQ(mismatches, 0) << c.name;
    }
}

TEST(FfmpegLayeredOverlayFrames, FramesMadeOnSeveralThreadsAtOnceEqualTheWholeFrameConverted)
{
    auto stack = std::make_shared<const FfmpegOverlayStack>(
        FfmpegOverlayStack::boundingBox(kWidth, kHeight, {QRect(3, 5, 100, 60), QRect(110, 12, 90, 84)}));
    FfmpegLayeredOverlayFrames frames(kWidth, kHeight, stack, paintOverBase);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                // Each thread covers its own 30 time steps. The base changes at step 52 (1508 ms),
                // within the second thread's range, so threads ask for different bases at the same
                // time.
                const qint64 timeMs = qint64(t * 30 + i) * 29;
                // Each thread writes only its own slot, so no lock is needed, and the counts are
                // read after all threads have been joined.
                mismatches[std::size_t(t)] += frames.frameAt(timeMs) == wholeFrameConverted(*stack, timeMs) ? 0 : 1;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(FfmpegLayeredOverlayFrames, TheDefaultLayoutPaintedOverItsChromeGivesTheFramesOfAWholePaint)
{
    // readouts, needles, traces and a change of speed unit, painted over the chrome the canvas
    // holds, against each frame painted whole on a clear canvas
    SessionVideoExportSpec spec;
    for (int i = 0; i < 24; ++i) {
        SessionVideoOverlayFrame frame;
        frame.videoMs = i * 33;
        frame.emittedTelemetryMs = frame.videoMs;
        // The unit changes between frame 15, "145 km/h", and frame 16, "76 mph". This alters the
        // chrome as well as the value.
        frame.speedMetric = i < 16 ? QStringLiteral("%1 km/h").arg(100 + 3 * i) : QStringLiteral("%1 mph").arg(60 + i);
        frame.speedKph = 100 + 3 * i;
        frame.revsMetric = QString::number(5000 + 97 * i);
        // Integer division holds each gear for eight frames: 2, then 3, then 4.
        frame.gearMetric = QString::number(2 + i / 8);
        frame.lapMetric = QStringLiteral("Lap 2");
        frame.lapTimeMetric = QStringLiteral("1:02.%1").arg(100 + 33 * i);
        frame.deltaMetric = i % 2 ? QStringLiteral("-0.42") : QStringLiteral("+0.07");
        frame.heartRateBpm = 140 + i;
        frame.throttlePercent = 4.0 * i;
        frame.brakePercent = 100 - 4.0 * i;
        frame.longitudinalG = 0.05 * i;
        frame.lateralG = -0.8 + 0.07 * i;
        spec.frames.append(frame);
    }
    spec.carMaxRpm = 8000;
    spec.heartRateShortLabel = QStringLiteral("HR");
    spec.lapTimeLogLabel = QStringLiteral("Lap times");
    auto renderer = OverlayFrameRenderer::overlayRendererFor(spec, DefaultVideoOverlayLayouts::builtInDefault());
    auto stack = std::make_shared<const FfmpegOverlayStack>(
        FfmpegOverlayStack::boundingBox(640, 360, renderer->overlayRegions(640, 360)));
    // The callback refers to the renderer by reference, so the renderer must outlive frames. Its
    // lookup result is dereferenced unchecked, which works because the loop below asks only for
    // times taken from spec.frames.
    FfmpegLayeredOverlayFrames frames(640, 360, stack,
        [&renderer](qint64 timeMs, QImage &canvas, const std::function<void(const QImage &)> &holdBase,
            OverlayDamage &damage) { renderer->paintFrameOverBase(*renderer->frameAt(timeMs), canvas, holdBase, &damage);
        });
    std::deque<QByteArray> inFlight;
    int mismatches = 0;
    for (const SessionVideoOverlayFrame &frame : spec.frames) {
        QImage whole(640, 360, QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::transparent);
        renderer->paintFrameInto(frame, whole);
        QByteArray expected;
        rgbaToYuva420pCoveredInto(
            whole.constBits(), whole.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, *stack, expected);
        const QByteArray made = frames.frameAt(frame.videoMs);
        mismatches += made == expected ? 0 : 1;
        inFlight.push_back(made);
        // Up to three frames stay referenced, so a buffer can be reused only after its frame has
        // left this queue.
        if (inFlight.size() > 3)
            inFlight.pop_front();
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace quintrel
