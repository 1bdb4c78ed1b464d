// The cost of painting the built-in default layout at 1920×1080 for successive overlay frames
// of the one-hour session, into one reused image on one thread. The last line carries the figures.
#include "bench/sample_tables/one_hour_session.h"
#include "bench/sample_tables/overlay_session_inputs.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <chrono>
#include <cstdio>

namespace {

using namespace quintrel;
using namespace quintrel::bench;

} // namespace

// Builds the whole session, its laps and all the frames before any timing starts, then paints the
// frames one after another into a single image and adds up only the time spent painting. Table
// building, frame derivation and clearing the image therefore stay out of the printed figure.
int main(int argc, char **argv)
{
    // Must come before QGuiApplication is constructed, because Qt picks its platform plugin there;
    // offscreen lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    using Clock = std::chrono::steady_clock;
    const auto gpsRecords = bench::oneHourGpsRecords();
    const auto gps = bench::buildGpsTable(gpsRecords);
    const auto vehicle = bench::buildVehicleTable(bench::oneHourVehicleRecords());
    const auto heartRateTable = bench::oneHourHeartRateTable();
    auto summary = std::make_shared<SessionRecordingSummary>();
    summary->id = QStringLiteral("bench");
    summary->trackId = QStringLiteral("bench-track");
    summary->laps = benchLaps(gpsRecords);
    summary->carMaxRpm = 8000;
    // The sector times are computed from the lap durations, so the laps have to be filled in
    // first.
    const auto snapshot = benchSectors(summary->laps);
    const SessionRecordingSummaryPtr summaryPtr = summary;
    const auto playback = SessionPlaybackData::make({.gpsSamples = gps->rows(),
                                                     .obdSamples = vehicle->rows(),
                                                     .heartRateSamples = heartRateTable->rows(),
                                                     .speedUnit = SpeedUnit::kmh});
    SessionVideoOverlayFrameSource source(benchLabels(), playback, summaryPtr, {}, {.sectorTimingSnapshot = snapshot});

    SessionVideoOverlayPainterInputs inputs;
    // paint() receives no frame, so this shared holder is how each new frame reaches the painter;
    // the other inputs are set once, before the painter is made.
    inputs.frameHolder = std::make_shared<OverlayFrameHolder>();
    inputs.layout = std::make_shared<const SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
    inputs.fullScaleEngineRpm = source.maxDisplayRevs();
    inputs.highestDisplaySpeed = source.maxDisplaySpeed();
    inputs.route = std::make_shared<const QList<SessionVideoRoutePoint>>(source.route().begin(), source.route().end());
    inputs.trackOutline = std::make_shared<const QList<SessionVideoOutlinePoint>>(source.outline().begin(), source.outline().end());
    inputs.heartRateTrace = std::make_shared<const QList<SessionVideoHeartRateTracePoint>>(
        source.heartRateTrace().begin(), source.heartRateTrace().end());
    inputs.inputTrace =
        std::make_shared<const QList<SessionVideoInputTracePoint>>(source.inputTrace().begin(), source.inputTrace().end());
    inputs.heartRateShortLabel = QStringLiteral("HR");
    inputs.lapTimeLogTitle = QStringLiteral("Lap times");
    SessionVideoOverlayPainter painter(inputs);

    // Frames lie 33 ms apart from ten minutes into the session: the first is at 600,000 ms and the
    // last at 600,000 + 2,999 × 33 = 698,967 ms.
    constexpr int kFrames = 3000;
    std::vector<SessionVideoOverlayFrame> frames;
    frames.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(source.frameAt(600'000 + qint64(i) * 33));

    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    double paintMs = 0;
    for (const SessionVideoOverlayFrame &frame : frames) {
        inputs.frameHolder->setFrame(frame);
        // Without clearing, pixels of the previous frame would show through wherever the next one
        // is transparent. The clock starts after this step.
        image.fill(Qt::transparent);
        const auto start = Clock::now();
        {
            // The inner scope destroys the QPainter before the clock is read again, so setting it
            // up and finishing it both count as paint time.
            QPainter surface(&image);
            painter.paint(surface, image.size());
        }
        paintMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    // The image still holds the last frame here; a path as first argument saves it for a look,
    // outside the timed part.
    if (argc > 1)
        image.save(QString::fromLocal8Bit(argv[1]));
    // The figure is a plain mean over the run: 4,500 ms in total would print 1.500.
    std::printf("paint_ms_per_frame=%.3f frames=%d width=1920 height=1080\n", paintMs / kFrames, kFrames);
    return 0;
}
