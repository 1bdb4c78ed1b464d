/*
 * Renders one map image per requested frame time and keeps a finished set for reuse. render()
 * first looks for a stored sequence under the request's fingerprint; on a miss it plans each
 * frame, waits for its map tiles, paints batches of frames side by side into one atlas and hands
 * the atlas to background PNG writing. The lambdas share counters, result slots and the pending
 * queue by reference into render()'s own state, so that queue has to be empty before render()
 * ends. The manifest comes last, after a run without gaps.
 */
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"

#include "quintrel_core/features/chase_map/data/chase_png_writer.h"
#include "quintrel_core/features/chase_map/domain/chase_map_scene.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"
#include "quintrel_overlay/features/chase_map/presentation/chase_corner_labels.h"
#include "quintrel_overlay/features/chase_map/presentation/chase_map_frame_painter.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <deque>
#include <map>

namespace quintrel {

namespace {

constexpr int kChaseLookAheadFrames = 30;

AppLogger &chasePrerenderLog() { return AppLog::of("desktop.chase_map"); }

struct ChaseFramePlan {
    ChaseMapFrame frame;
    std::vector<ChaseTileKey> tiles;
};

// index is the frame's position in frameTimesMs; it picks both the result slot and the file name,
// so it must survive batching unchanged. incomplete records that the tile wait ended with tiles
// still unavailable.
struct ChaseBatchEntry {
    ChaseMapFrame frame;
    int index = 0;
    bool incomplete = false;
    std::vector<ChaseTileKey> tiles;
};

} // namespace

ChaseAtlasLayout chaseAtlasLayoutFor(int cellWidth, int cellHeight)
{
    // 1200x1200 cells give 3 columns and 3 rows, and the 9 places are capped to 8 frames. 480x270
    // cells give 8 columns, and the rounded-up division then allows 1 row. A 5000 pixel wide cell
    // divides to 0 and is clamped to 1 column.
    const int columns = std::clamp(4096 / std::max(cellWidth, 1), 1, 8);
    const int rows = std::clamp(4096 / std::max(cellHeight, 1), 1, (8 + columns - 1) / columns);
    return {columns, rows, std::min(columns * rows, 8)};
}

QString desktopChaseStyleSignature()
{
    // Changes whenever the look of a painted frame changes, so old sequences are not reused.
    static const QString signature = [] {
        // The digest depends on the values and on their order, and it is computed once per
        // process. A changed painting constant has to be changed here as well, or frames painted
        // the old way keep matching.
        ChaseFingerprintHash hash;
        hash.addString(QStringLiteral("desktop-tile-renderer"));
        hash.addInt(0xFF2DD4BF);
        for (const double d : {3.0, 0.95})
            hash.addDouble(d);
        for (const qint64 colour : {0xFF2DD4BFll, 0xFFE8EDF2ll})
            hash.addInt(colour);
        for (const double d : {9.0, 2.0})
            hash.addDouble(d);
        for (const qint64 colour : {0xFFE5484Dll, 0xFF30D158ll, 0xFFE8EDF2ll})
            hash.addInt(colour);
        for (const double d : {0.8, 3.0, 1.5, 35.0, 13.0, 4.0})
            hash.addDouble(d);
        hash.addInt(static_cast<qint64>(chaseCornerLabelBackgroundColor().rgba()));
        for (const qint64 colour : {0xFF232C34ll, 0xFF9AA7B2ll, 0xFFE8EDF2ll, 0xFFE8EDF2ll, 0xFF11161Bll, 0xFF2DD4BFll})
            hash.addInt(colour);
        hash.addDouble(3);
        hash.addInt(0xFF0A0D10);
        hash.addInt(1);
        hash.addInt(3);
        for (const double d : {60.0, 0.0, 0.4, 3.0, 17.0, 162.0, 1.0})
            hash.addDouble(d);
        hash.addInt(3);
        hash.addDouble(1.5);
        return hash.digest();
    }();
    return signature;
}

int chaseEncodeQueueLimit()
{
    // With 4 threads the limit is 2, with 8 it is 6, and from 10 upwards it stays at 8. The lower
    // bound also covers an unknown thread count, which Qt reports as 1.
    static const int limit = std::clamp(QThread::idealThreadCount() - 2, 2, 8);
    return limit;
}

DesktopChaseFramePrerenderer::DesktopChaseFramePrerenderer(std::shared_ptr<ChaseMapTileCache> tiles)
    : m_tiles(std::move(tiles))
{
}

QCoro::Task<MapboxChaseFramePrerenderResult> DesktopChaseFramePrerenderer::render(ChaseFramePrerenderJob job)
{
    auto &request = job.request;
    const int requested = static_cast<int>(request.frameTimesMs.size());
    const auto report = [&](int done) {
        if (job.progress)
            job.progress(done, requested);
    };
    const QString source = m_tiles->imagery().source();
    // This exit comes before any folder is touched and before any progress is reported.
    if (request.frameTimesMs.empty() || request.route.empty()) {
        chasePrerenderLog().info(QStringLiteral("Chase pre-pass skipped: nothing to draw."),
            Json {{"reason", request.route.empty() ? "noRoute" : "noFrames"}, {"frames", requested},
                {"routeSamples", request.route.size()}});
        co_return MapboxChaseFramePrerenderResult {};
    }
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Both fields must be set before the fingerprint is taken, because the fingerprint names the
    // folder and decides whether stored frames match.
    request.styleSignature = desktopChaseStyleSignature();
    request.imagerySourceId = source;
    const QString fingerprint = chaseFrameRequestFingerprint(request);
    const QString sequence = chaseFrameSequenceDirectory(job.outputDirectory, fingerprint);

    auto cachedTask = loadCachedChaseFrames(sequence, fingerprint, QDateTime::currentMSecsSinceEpoch());
    auto cached = co_await cachedTask;
    if (cached) {
        const qint64 ms = stopwatch.elapsed();
        chasePrerenderLog().info(QStringLiteral("Chase pre-pass reused cached frames."),
            Json {{"frames", cached->size()}, {"ms", ms}, {"source", source.toStdString()}});
        // A cache hit paints nothing, so progress jumps straight to its end value.
        report(requested);
        co_return MapboxChaseFramePrerenderResult {std::move(*cached), ms};
    }
    chasePrerenderLog().debug(QStringLiteral("Chase pre-pass cache miss; rendering afresh."),
        Json {{"frames", requested}, {"source", source.toStdString()}});
    // Files left by an unfinished or unusable run are cleared, so the folder holds nothing but
    // this run's output.
    QDir(sequence).removeRecursively();
    if (!QDir().mkpath(sequence))
        throw std::runtime_error("The chase frame sequence folder cannot be created.");
    report(0);

    // Cells need whole pixels, so 479.6 becomes 480, while the scene below still receives the
    // unrounded map size.
    const int cellW = static_cast<int>(std::lround(request.mapWidth));
    const int cellH = static_cast<int>(std::lround(request.mapHeight));
    if (cellW <= 0 || cellH <= 0)
        co_return MapboxChaseFramePrerenderResult {};
    const ChaseAtlasLayout layout = chaseAtlasLayoutFor(cellW, cellH);

    // Counts frames that could not be planned or written. Together with missingImagery it decides
    // whether the manifest may be written.
    int failures = 0;
    // Counts frames that are finished, failed ones included, so progress still reaches the
    // requested total when some frames drop out.
    int rendered = 0;
    int renderedAtLastProgressLog = 0;
    int missingImagery = 0;
    bool loggedWriteFailure = false;
    ChaseMapPaintStats stats;
    // One slot per requested frame. Atlases may finish in any order, yet the result keeps the
    // request's order, and a failed frame leaves its slot empty.
    std::vector<std::optional<SessionVideoMapboxChaseFrame>> slots(static_cast<std::size_t>(requested));
    std::deque<SharedFuture<>> pending;
    // Copied as a baseline: the tile counters belong to the shared cache, so the summary reports
    // differences from this point.
    const auto countersBefore = m_tiles->counters();
    qint64 tileWaitUs = 0;
    ChaseCornerLabelBake baked;
    try {
        auto baking = bakeChaseCornerLabels(request.cornerMarkers, request.minimumSpeedLabel, request.speedUnit,
            request.textDirection, request.labelScale);
        baked = co_await baking;
    } catch (const std::exception &error) {
        chasePrerenderLog().warning(QStringLiteral("Chase corner labels failed to bake; rendering without them."),
            Json {{"error", typeNameOf(typeid(error)).toStdString()}});
        // Empty images and icon ids go together, so the scene does not refer to labels that were
        // not baked.
        baked = {};
    }
    // Only the images are moved out; baked.iconIds is still read by the scene and by the final
    // summary.
    const ChaseLabelImages labels = std::move(baked.images);

    const ChaseMapScene scene(request.cornerMarkers, baked.iconIds, request.route, request.vehicleType,
        request.mapWidth, request.mapHeight);
    const std::vector<double> bearings = chaseBearingsForFrames(request.route, request.frameTimesMs);
    const int maxZoom = m_tiles->imagery().maxZoom();
    // Plans made ahead of their turn, keyed by frame index. An empty plan is stored too, so a
    // frame that cannot be planned is not computed a second time.
    std::map<int, std::optional<ChaseFramePlan>> lookAhead;
    const auto planOf = [&](int index) -> std::optional<ChaseFramePlan> {
        auto frame = scene.frameAt(
            request.frameTimesMs[static_cast<std::size_t>(index)], bearings[static_cast<std::size_t>(index)]);
        if (!frame)
            return std::nullopt;
        auto tiles = frame->camera.coveringTiles(maxZoom);
        return ChaseFramePlan {std::move(*frame), std::move(tiles)};
    };

    // Completion of one atlas: fills the slots of the cells that were written.
    const auto complete = [&](const std::vector<ChaseBatchEntry> &entries, const std::vector<ChasePngAtlasCell> &cells,
                              const std::vector<std::optional<QString>> &errors) {
        // entries[k], cells[k] and errors[k] describe the same cell, so the three lists must keep
        // the same order.
        for (std::size_t k = 0; k < cells.size(); ++k) {
            // A result list shorter than the cell list counts as failure for the remaining cells
            // instead of being read past its end.
            const auto &error
                = k < errors.size() ? errors[k] : std::optional<QString>(QStringLiteral("missing result"));
            if (!error) {
                slots[static_cast<std::size_t>(entries[k].index)]
                    = SessionVideoMapboxChaseFrame {entries[k].frame.timeMs, cells[k].path};
                continue;
            }
            ++failures;
            // Only the first failed write is logged, while every one is counted, so a full disk
            // does not flood the log.
            if (!loggedWriteFailure) {
                loggedWriteFailure = true;
                chasePrerenderLog().warning(QStringLiteral("Chase frame could not be written; dropping it."),
                    Json {{"error", error->toStdString()}});
            }
        }
        rendered += static_cast<int>(entries.size());
        report(rendered);
        // With 8 frames an atlas this logs at 200, 400 and so on; with 7 it first logs at 203 and
        // counts on from there.
        if (rendered - renderedAtLastProgressLog >= 200) {
            renderedAtLastProgressLog = rendered;
            chasePrerenderLog().trace(QStringLiteral("Chase pre-pass progress."),
                Json {{"rendered", rendered}, {"total", requested}, {"elapsedMs", stopwatch.elapsed()}});
        }
    };

    // Write errors travel to done as one optional text per cell rather than as an exception, so a
    // bad atlas costs its own frames and not the whole run.
    const auto encodeAtlas
        = [this](QImage atlas, int w, int h, std::vector<ChasePngAtlasCell> cells,
              std::function<void(const std::vector<std::optional<QString>> &)> done) -> QCoro::Task<> {
        std::vector<std::optional<QString>> errors;
        try {
            // Both accepted formats use four bytes a pixel in the same channel order, so the
            // buffer can be handed on as it is.
            if (atlas.format() != QImage::Format_RGBA8888 && atlas.format() != QImage::Format_RGBX8888)
                atlas.convertTo(QImage::Format_RGBA8888);
            const int width = atlas.width();
            auto bytes = std::make_shared<QByteArray>(QByteArray(
                reinterpret_cast<const char *>(atlas.constBits()), static_cast<qsizetype>(atlas.sizeInBytes())));
            // The writer is given the width but no stride, so padded rows would shift the pixels
            // of every row after the first.
            if (atlas.bytesPerLine() != width * 4)
                throw std::runtime_error("unexpected atlas row stride");
            // The pixels now live in bytes; dropping the image keeps a queued atlas from holding
            // them twice.
            atlas = QImage();
            // An atlas that could not be allocated is a null image with zero width and zero
            // stride, so it passes the check above and is reported here, once for each cell.
            if (bytes->isEmpty()) {
                errors.assign(cells.size(), QStringLiteral("frame readback produced no pixels"));
            } else {
                auto writing = writeOpaquePngCellsInBackground(std::move(bytes), width, w, h, cells);
                errors = co_await writing;
            }
        } catch (const std::exception &error) {
            errors.assign(cells.size(), typeNameOf(typeid(error)));
        }
        done(errors);
    };

    const auto submit = [&](std::vector<ChaseBatchEntry> batch) -> QCoro::Task<> {
        // Waits for the oldest atlases until there is room, which bounds the memory held by
        // atlases in flight when painting outruns encoding.
        while (static_cast<int>(pending.size()) >= chaseEncodeQueueLimit()) {
            auto first = pending.front();
            pending.pop_front();
            co_await first;
        }
        // Rounded up, so 5 frames in 4 columns take 2 rows. A short last batch gets a lower atlas
        // instead of a full-size one.
        const int atlasRows = (static_cast<int>(batch.size()) + layout.columns - 1) / layout.columns;
        QImage atlas(layout.columns * cellW, atlasRows * cellH, QImage::Format_RGBX8888);
        atlas.fill(Qt::black);
        std::vector<ChasePngAtlasCell> cells;
        {
            // The inner scope ends the painter before the atlas is moved away; an image must not
            // be handed on while a painter is active on it.
            QPainter painter(&atlas);
            for (std::size_t k = 0; k < batch.size(); ++k) {
                auto &entry = batch[k];
                const int column = static_cast<int>(k) % layout.columns;
                const int row = static_cast<int>(k) / layout.columns;
                // stats runs over the whole pre-render, so this snapshot is what isolates the gaps
                // of a single frame.
                const qint64 gapsBefore = stats.tilesMissing + stats.tilesDrawnFromAncestor;
                painter.save();
                // The frame is painted from (0, 0) in its own coordinates, and the clip stops wide
                // strokes or tiles from spilling into the neighbouring cells.
                painter.translate(cellW * column, cellH * row);
                painter.setClipRect(0, 0, cellW, cellH);
                paintChaseMapFrame(painter, entry.frame, entry.tiles, labels, false, *m_tiles, &stats);
                painter.restore();
                // A frame counts once however many tiles it lacks, whether they were reported by
                // the wait or found while painting.
                if (entry.incomplete || stats.tilesMissing + stats.tilesDrawnFromAncestor > gapsBefore)
                    ++missingImagery;
                cells.push_back(
                    {sequence + QLatin1Char('/') + chaseFrameFileName(entry.index), cellW * column, cellH * row});
            }
        }
        // The write finishes after this coroutine has returned, so the callback shares ownership
        // of the entries and of its own cell list; the other list moves into encodeAtlas.
        auto entries = std::make_shared<std::vector<ChaseBatchEntry>>(std::move(batch));
        auto cellsShared = std::make_shared<std::vector<ChasePngAtlasCell>>(cells);
        auto done = [&complete, entries, cellsShared](const std::vector<std::optional<QString>> &errors) {
            complete(*entries, *cellsShared, errors);
        };
        pending.push_back(
            SharedFuture<>::fromTask(encodeAtlas(std::move(atlas), cellW, cellH, std::move(cells), std::move(done))));
    };

    // co_await is not allowed inside a catch handler, so the exception is stored, the queue is
    // drained, and only then is it rethrown.
    std::exception_ptr failure;
    try {
        std::vector<ChaseBatchEntry> batch;
        for (int i = 0; i < requested; ++i) {
            if (job.isCancelled && job.isCancelled()) {
                chasePrerenderLog().info(
                    QStringLiteral("Chase pre-pass cancelled."), Json {{"rendered", rendered}, {"total", requested}});
                throw MapboxChaseFramePrerenderCancelled();
            }
            std::optional<ChaseFramePlan> plan;
            // Taking the plan out of the map keeps it at no more than kChaseLookAheadFrames
            // entries.
            if (auto it = lookAhead.find(i); it != lookAhead.end()) {
                plan = std::move(it->second);
                lookAhead.erase(it);
            } else {
                plan = planOf(i);
            }
            if (!plan) {
                // A frame without a plan is a gap in the result, but it still advances progress.
                ++failures;
                ++rendered;
                report(rendered);
                continue;
            }
            // Frame 0 plans frames 1 to 30; after that each step normally adds one, so frame 1
            // adds just frame 31. Prefetching those tiles early shortens the wait in ensure().
            for (int j = i + 1; j <= i + kChaseLookAheadFrames && j < requested; ++j) {
                if (!lookAhead.contains(j)) {
                    auto ahead = planOf(j);
                    if (ahead)
                        m_tiles->prefetch(ahead->tiles, false);
                    lookAhead.emplace(j, std::move(ahead));
                }
            }
            QElapsedTimer wait;
            wait.start();
            auto ensuring = m_tiles->ensure(plan->tiles, false);
            const int unavailable = co_await ensuring;
            tileWaitUs += wait.nsecsElapsed() / 1000;
            // The plan's parts are moved only here, after ensure() has finished with the tile
            // list.
            batch.push_back({std::move(plan->frame), i, unavailable > 0, std::move(plan->tiles)});
            if (static_cast<int>(batch.size()) == layout.framesPerAtlas) {
                auto submitting = submit(std::move(batch));
                co_await submitting;
                // Gives the moved-from vector a defined empty state before it is filled again.
                batch = {};
            }
        }
        // 20 frames at 8 an atlas leave a last batch of 4.
        if (!batch.empty()) {
            auto submitting = submit(std::move(batch));
            co_await submitting;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success, failure and cancellation alike: the queued callbacks refer to complete
    // and slots, which die with this coroutine.
    while (!pending.empty()) {
        auto first = pending.front();
        pending.pop_front();
        co_await first;
    }
    if (failure)
        std::rethrow_exception(failure);

    MapboxChaseFramePrerenderResult result;
    for (auto &slot : slots)
        if (slot)
            result.frames.push_back(std::move(*slot));
    // A manifest marks the sequence as reusable, so one missing file or tile withholds it and the
    // next run renders again.
    if (failures == 0 && missingImagery == 0 && !result.frames.empty())
        writeChaseFrameManifest(sequence, fingerprint, result.frames);
    result.elapsedMs = stopwatch.elapsed();
    const auto &counters = m_tiles->counters();
    const Json fields {{"frames", result.frames.size()}, {"requested", requested}, {"failures", failures},
        {"msPerFrame", std::round(result.millisPerFrame() * 10) / 10},
        {"size", QStringLiteral("%1x%2").arg(cellW).arg(cellH).toStdString()},
        {"framesPerAtlas", layout.framesPerAtlas}, {"zoom", std::round(scene.zoom() * 100) / 100},
        {"vehicle", enumName(request.vehicleType).toStdString()}, {"source", source.toStdString()}, {"corners", baked.iconIds.size()},
        {"tileWaitMs", tileWaitUs / 1000}, {"tilesFetched", counters.tilesFetched - countersBefore.tilesFetched},
        {"tilesFromDisk", counters.tilesFromDisk - countersBefore.tilesFromDisk},
        {"tileFetchFailures", counters.tileFetchFailures - countersBefore.tileFetchFailures},
        {"framesMissingImagery", missingImagery}, {"tilesDrawnFromAncestor", stats.tilesDrawnFromAncestor}};
    if (failures > 0 || missingImagery > 0)
        chasePrerenderLog().warning(QStringLiteral("Chase pre-pass finished with gaps."), fields);
    else
        chasePrerenderLog().info(QStringLiteral("Chase pre-pass finished."), fields);
    co_return result;
}

} // namespace quintrel
