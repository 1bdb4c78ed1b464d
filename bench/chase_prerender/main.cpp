// Pre-renders 600 chase-map frames of a 640x360 element from a tile cache that a loopback
// tile server filled, then repeats the identical request (which reuses the sequence).
// Goals: ms_per_frame at most 10, the repeat under 200 ms.

#include "quintrel_core/features/chase_map/data/chase_png_writer.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cmath>
#include <cstdio>

using namespace quintrel;

namespace {

// The picture follows from the path alone, so a tile asked for twice has the same pixels. The hash
// picks the hue (a hash of 725 gives 725 % 360 = 5), and the lines every 32 pixels give the
// encoder some detail.
QByteArray benchTile(const QString &path)
{
    QImage image(256, 256, QImage::Format_RGB32);
    const uint seed = qHash(path);
    image.fill(QColor::fromHsv(static_cast<int>(seed % 360), 120, 110));
    QPainter painter(&image);
    painter.setPen(QColor(255, 255, 255, 90));
    for (int i = 0; i < 256; i += 32)
        painter.drawLine(0, i, 256, i);
    // Ending the painter finishes the drawing before save() reads the image.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

GpsSampleList benchRoute()
{
    std::vector<SessionGpsSample> rows;
    for (int i = 0; i < 1200; ++i) {
        const double angle = i * 0.0105;
        rows.push_back(GpsSampleRecord {.elapsedMs = i * 100,
            .latitude = 47.0 + 0.004 * std::sin(angle),
            .longitude = 8.0 + 0.006 * std::cos(angle),
            .speedKph = 110.0});
    }
    return GpsSampleList(std::move(rows));
}

// A corner every 8 s, with braking and power points a second either side of the apex.
std::vector<CornerSpeedMarker> benchCorners(const GpsSampleList &route)
{
    std::vector<CornerSpeedMarker> corners;
    // i runs from 40 to 1160 in steps of 80, which gives 15 corners. Both neighbours exist for
    // each: the lowest brake row is 30 and the highest power row 1170, inside the 1200 rows.
    for (int i = 40; i + 10 < route.size(); i += 80) {
        const auto at = [&](int k) {
            return GeoPoint {route[k].latitude().value_or(0), route[k].longitude().value_or(0)};
        };
        const GeoPoint apex = at(i);
        const GeoPoint brake = at(i - 10);
        const GeoPoint power = at(i + 10);
        CornerSpeedMarker m;
        m.latitude = apex.latitude;
        m.longitude = apex.longitude;
        m.speedKph = 70 + (i % 7) * 5;
        m.gear = 2 + i % 3;
        m.elapsedMs = route[i].elapsedMs();
        // The direction from the apex to the row one second later serves as the heading; the brake
        // and power points reuse it.
        m.markerBearingDegrees = bearingDegrees(apex.latitude, apex.longitude, power.latitude, power.longitude);
        // The angle in benchRoute only grows, so the route bends the same way throughout and one
        // sign fits each corner.
        m.turnSign = -1;
        m.brakeLatitude = brake.latitude;
        m.brakeLongitude = brake.longitude;
        m.brakeBearingDegrees = m.markerBearingDegrees;
        m.powerLatitude = power.latitude;
        m.powerLongitude = power.longitude;
        m.powerBearingDegrees = m.markerBearingDegrees;
        // Integer division makes row 40 Turn 1, row 120 Turn 2 and row 1160 Turn 15.
        m.label = QStringLiteral("Turn %1").arg(i / 80 + 1);
        corners.push_back(m);
    }
    return corners;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // come first. The offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QtTimerService timers;
    SystemClock clock;
    LoopbackHttpServer server(
        [](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            co_return HttpServerResponse {200, "image/jpeg", benchTile(request.path), {}};
        },
        [](const QByteArray &, const QString &) { return qint64 {0}; });
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    QTemporaryDir work;
    // The tile address is built from origin() after listen() has succeeded, so it names the server
    // that is already listening.
    auto imagery = std::make_shared<const ChaseMapImagery>("loopback", 19, false, server.origin() + "/{z}/{x}/{y}");
    auto tiles = ChaseMapTileCache::create(work.filePath("tiles"), imagery, clock, timers);
    DesktopChaseFramePrerenderer prerenderer(tiles);

    // One job serves all three renders. Only outputDirectory changes between them, so route, frame
    // times and corners stay equal.
    ChaseFramePrerenderJob job;
    job.request.route = benchRoute();
    for (int i = 0; i < 600; ++i)
        job.request.frameTimesMs.push_back(i * 100);
    job.request.mapWidth = 640;
    job.request.mapHeight = 360;
    job.request.minimumSpeedLabel = QStringLiteral("Min speed");
    job.request.cornerMarkers = benchCorners(job.request.route);

    // Fill the tile cache through the loopback server.
    job.outputDirectory = work.filePath("warm");
    const auto warm = quintrel::testing::serveTask(prerenderer.render(job));
    std::printf("warm-up: %zu frames in %lld ms, tiles fetched %d\n", warm.frames.size(),
        static_cast<long long>(warm.elapsedMs), tiles->counters().tilesFetched);

    // The tiles are cached by now, while a new output directory keeps this request from being the
    // warm-up's repeat. The frames are rendered again without the cost of the first fetches.
    job.outputDirectory = work.filePath("timed");
    const auto timed = quintrel::testing::serveTask(prerenderer.render(job));

    QElapsedTimer repeat;
    repeat.start();
    const auto reused = quintrel::testing::serveTask(prerenderer.render(job));
    const qint64 repeatMs = repeat.elapsed();

    // The PNG step alone: one painted 640x360 frame encoded again from its pixels.
    QImage painted
        = timed.frames.empty() ? QImage(640, 360, QImage::Format_RGBA8888) : QImage(timed.frames.front().path);
    // The encoder call below passes a row stride of 640 * 4 = 2560 bytes, so the pixels have to be
    // four bytes each.
    painted = painted.convertToFormat(QImage::Format_RGBA8888);
    const QByteArray rgba(reinterpret_cast<const char *>(painted.constBits()), painted.sizeInBytes());
    QElapsedTimer png;
    png.start();
    const int pngRounds = 60;
    // Summing the sizes uses each result, and dividing by the rounds later gives the mean PNG
    // size.
    qsizetype sink = 0;
    for (int i = 0; i < pngRounds; ++i)
        sink += encodeOpaqueRgbaAsPng(rgba, 640, 360, 0, 640 * 4).size();
    const double pngMs = static_cast<double>(png.nsecsElapsed()) / 1e6 / pngRounds;

    // With a path argument, one painted frame is kept there for a look.
    if (argc > 1 && timed.frames.size() > 35)
        QFile::copy(timed.frames[35].path, QString::fromLocal8Bit(argv[1]));
    std::printf("reused %zu frames, png bytes %lld\n", reused.frames.size(), static_cast<long long>(sink / pngRounds));
    std::printf("frames=%zu ms_per_frame=%.2f png_ms_per_frame=%.2f cached_repeat_ms=%lld\n", timed.frames.size(),
        timed.millisPerFrame(), pngMs, static_cast<long long>(repeatMs));
    // The cache was created with the clock and timers, so it is disposed while both still exist.
    tiles->dispose();
    return 0;
}
