/*
 * Turns an export spec into painted overlay pictures, one video frame at a time, from several
 * worker threads at once. The spec's frames, route and traces are gathered once into const data
 * that the painters share, so reading them needs no lock. To paint, a thread fetches the chase
 * image nearest the frame's telemetry time, takes a painter slot of its own, puts the frame and
 * image into it, paints and gives the slot back. What changes between frames is the list of free
 * slots and the chase image cache, guarded by separate mutexes that are not held while painting or
 * decoding.
 */
#include "quintrel_overlay/features/video_export/data/overlay_frame_renderer.h"

#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_overlay/features/chase_map/data/chase_image_decoding.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_frame_holder.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/gauge_overlay_painters.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtCore/QFile>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quintrel {

namespace {

// Takes the list by value, so the caller's order is untouched. Points with equal times keep their
// given order.
template <typename Point>
QList<Point> sortedByVideoMs(QList<Point> points)
{
    std::stable_sort(points.begin(), points.end(), [](const Point &a, const Point &b) { return a.videoMs < b.videoMs; });
    return points;
}

// Puts the sorted pre-roll first, then the frames in the order they come; the two parts are not
// merged by time. Frames without a heart rate add no point: frames at 0 ms (none) and 40 ms (120
// bpm) add only the one at 40.
QList<SessionVideoHeartRateTracePoint> overlayHeartRateTraceOf(const QList<SessionVideoOverlayFrame> &frames,
                                                                const QList<SessionVideoHeartRatePreRollPoint> &preRoll)
{
    QList<SessionVideoHeartRateTracePoint> trace;
    for (const SessionVideoHeartRatePreRollPoint &point : sortedByVideoMs(preRoll))
        trace.append({point.videoMs, point.bpm});
    for (const SessionVideoOverlayFrame &frame : frames) {
        if (frame.heartRateBpm)
            trace.append({frame.videoMs, frame.heartRateBpm});
    }
    return trace;
}

// Unlike the heart rate trace, frames without a value are kept here as points with empty
// percentages, so a gap in the data stays visible in the trace.
QList<SessionVideoInputTracePoint> overlayInputTraceOf(const QList<SessionVideoOverlayFrame> &frames,
                                                       const QList<SessionVideoInputPreRollPoint> &preRoll)
{
    const bool anyFrame = std::any_of(frames.begin(), frames.end(), [](const SessionVideoOverlayFrame &f) {
        return f.throttlePercent || f.brakePercent;
    });
    const bool anyPreRoll = std::any_of(preRoll.begin(), preRoll.end(), [](const SessionVideoInputPreRollPoint &p) {
        return p.throttlePercent || p.brakePercent;
    });
    // One throttle or brake value anywhere is enough to build the full trace; with none, the
    // result is empty rather than a list of blank points.
    if (!anyFrame && !anyPreRoll)
        return {};
    QList<SessionVideoInputTracePoint> trace;
    for (const SessionVideoInputPreRollPoint &point : sortedByVideoMs(preRoll))
        trace.append({point.videoMs, point.throttlePercent, point.brakePercent});
    for (const SessionVideoOverlayFrame &frame : frames)
        trace.append({frame.videoMs, frame.throttlePercent, frame.brakePercent});
    return trace;
}

// A file that can't be opened and an empty file both give no image instead of an error, so the
// frame is painted without one.
std::optional<QImage> decodeChaseFrameFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    return decodeImageBytesNow(bytes);
}

} // namespace

// More free painters than a pool has threads belong mostly to threads that have ended.
constexpr std::size_t kMostFreeSlots = 64;

// A painter together with the mutable inputs it reads. The painter shares the holder and the chase
// image, so writing to them before a paint switches it to another frame without building a new
// painter.
struct OverlayFrameRenderer::PainterSlot {
    // Text shaped by a painter holds the font engine of the thread that shaped it, which is not
    // safe to use from another thread, so a slot only ever paints on the thread that made it.
    quint64 thread = OverlayTextCache::threadToken();
    std::shared_ptr<OverlayFrameHolder> holder;
    // The pointer is set for the slot's whole life; the empty state is the inner optional, meaning
    // the current frame has no chase image.
    std::shared_ptr<std::optional<QImage>> chaseImage;
    std::unique_ptr<SessionVideoOverlayPainter> painter;
};

// Binary search, so the frames must be in ascending telemetryMs. It finds the first frame at or
// after the time, then compares it with the one before. Frames at 0, 100 and 200 with time 150: lo
// ends at 2, both neighbours are 50 away, and the earlier one, index 1, is returned.
std::optional<int> nearestChaseFrameIndex(const QList<SessionVideoMapboxChaseFrame> &frames, qint64 telemetryMs)
{
    if (frames.isEmpty())
        return std::nullopt;
    // hi starts at the last index, not at the size, so lo is a valid index even for a time past
    // the last frame.
    qsizetype lo = 0, hi = frames.size() - 1;
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (frames[mid].telemetryMs < telemetryMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0 && std::llabs(telemetryMs - frames[lo - 1].telemetryMs) <= std::llabs(frames[lo].telemetryMs - telemetryMs))
        return int(lo - 1);
    return int(lo);
}

// A payload that doesn't decode falls back to the built-in layout, so the export still has an
// overlay.
SessionVideoLayoutDocument videoExportLayoutFor(const SessionVideoExportSpec &spec)
{
    std::optional<SessionVideoLayoutDocument> decoded = decodeVideoLayoutDocument(spec.layoutPayload);
    if (decoded)
        return std::move(*decoded);
    return DefaultVideoOverlayLayouts::builtInDefault();
}

std::shared_ptr<OverlayFrameRenderer> OverlayFrameRenderer::overlayRendererFor(const SessionVideoExportSpec &spec,
                                                                               const SessionVideoLayoutDocument &layout)
{
    QList<SessionVideoLayoutWidget> widgets = layout.widgets;
    // Works on a copy of the widget list; the caller's layout keeps its camera widgets as they
    // were.
    for (SessionVideoLayoutWidget &widget : widgets) {
        if (widget.type == OverlayWidgetType::camera)
            widget.visible = false;
    }
    SessionVideoLayoutDocument prepared = layout.copyWith({.widgets = widgets});
    auto renderer = forSpec(spec, std::move(prepared));
    AppLog::of("desktop.export.ffmpeg")
        .info(QStringLiteral("Export overlay traces built."),
              {{"frames", int(spec.frames.size())},
               {"inputTracePoints", int(renderer->inputTrace().size())},
               {"inputPreRoll", int(spec.inputPreRoll.size())},
               {"heartRateTracePoints", int(renderer->heartRateTrace().size())},
               {"heartRatePreRoll", int(spec.heartRatePreRoll.size())},
               {"hasMaxDisplaySpeed", renderer->highestDisplaySpeed().has_value()}});
    return renderer;
}

std::shared_ptr<OverlayFrameRenderer> OverlayFrameRenderer::forSpec(const SessionVideoExportSpec &spec,
                                                                    SessionVideoLayoutDocument layout)
{
    std::shared_ptr<OverlayFrameRenderer> renderer(new OverlayFrameRenderer());
    // Has to be read before the layout is moved into the renderer below.
    const QList<SessionVideoLayoutWidget> visible = layout.visibleWidgetsInZOrder();
    const bool wantsInput = std::any_of(visible.begin(), visible.end(), [](const SessionVideoLayoutWidget &w) {
        return w.type == OverlayWidgetType::inputTelemetry;
    });
    // A heart rate graph in mini mode doesn't count, so a layout with only that one gets an empty
    // trace.
    const bool wantsHeartRate = std::any_of(visible.begin(), visible.end(), [](const SessionVideoLayoutWidget &w) {
        return w.type == OverlayWidgetType::heartRateGraph && w.heartRateConfig.mode != HeartRateOverlayMode::mini;
    });
    renderer->m_layout = std::make_shared<const SessionVideoLayoutDocument>(std::move(layout));
    renderer->m_frames = std::make_shared<const QList<SessionVideoOverlayFrame>>(spec.frames);
    renderer->m_route = std::make_shared<const QList<SessionVideoRoutePoint>>(spec.route);
    renderer->m_outline = std::make_shared<const QList<SessionVideoOutlinePoint>>(spec.outline);
    // Computed once over the whole frame list, so each painter gets the same maximum whichever
    // frame it paints.
    renderer->m_highestDisplaySpeed = SpeedGaugeOverlayPainter::maxDisplaySpeedOf(spec.frames);
    renderer->m_revLightMaximum = double(spec.carMaxRpm);
    renderer->m_inputTrace = std::make_shared<const QList<SessionVideoInputTracePoint>>(
        wantsInput ? overlayInputTraceOf(spec.frames, spec.inputPreRoll) : QList<SessionVideoInputTracePoint>{});
    renderer->m_heartRateTrace = std::make_shared<const QList<SessionVideoHeartRateTracePoint>>(
        wantsHeartRate ? overlayHeartRateTraceOf(spec.frames, spec.heartRatePreRoll)
                       : QList<SessionVideoHeartRateTracePoint>{});
    renderer->m_inputTelemetryLabel = spec.inputTelemetryLabel;
    renderer->m_heartRateShortLabel = spec.heartRateShortLabel;
    renderer->m_peakHeartRateLabel = spec.peakHeartRateLabel;
    renderer->m_lapTimeLogLabel = spec.lapTimeLogLabel;
    // Stays null when the spec has no track text.
    if (spec.trackText)
        renderer->m_trackText = std::make_shared<const SessionVideoTrackOverlayText>(*spec.trackText);
    renderer->m_chaseFrames = spec.mapboxChaseFrames;
    return renderer;
}

OverlayFrameRenderer::~OverlayFrameRenderer() = default;

// Reuses a free slot made by the calling thread, or builds one. The slot leaves the list while in
// use, so no two calls share a painter. The limit counts free slots only, not those out for
// painting.
std::unique_ptr<OverlayFrameRenderer::PainterSlot> OverlayFrameRenderer::takeSlot()
{
    {
        const std::lock_guard lock(m_slotsMutex);
        const auto own = std::find_if(m_freeSlots.begin(), m_freeSlots.end(),
                                      [here = OverlayTextCache::threadToken()](const auto &slot) { return slot->thread == here; });
        if (own != m_freeSlots.end()) {
            std::unique_ptr<PainterSlot> slot = std::move(*own);
            m_freeSlots.erase(own);
            return slot;
        }
        // Slots of pool threads that have ended are never taken again; the oldest go.
        if (m_freeSlots.size() >= kMostFreeSlots)
            m_freeSlots.erase(m_freeSlots.begin());
    }
    // Built after the lock is released, so other threads can take and return slots meanwhile.
    auto slot = std::make_unique<PainterSlot>();
    slot->holder = std::make_shared<OverlayFrameHolder>();
    slot->chaseImage = std::make_shared<std::optional<QImage>>();
    SessionVideoOverlayPainterInputs inputs;
    inputs.frameHolder = slot->holder;
    inputs.heartRateShortLabel = m_heartRateShortLabel;
    inputs.heartRateTrace = m_heartRateTrace;
    inputs.lapTimeLogTitle = m_lapTimeLogLabel;
    inputs.layout = m_layout;
    inputs.fullScaleEngineRpm = m_revLightMaximum;
    inputs.highestDisplaySpeed = m_highestDisplaySpeed;
    inputs.trackOutline = m_outline;
    inputs.route = m_route;
    inputs.trackTexts = m_trackText;
    inputs.inputTrace = m_inputTrace;
    inputs.inputTelemetryLabel = m_inputTelemetryLabel;
    inputs.peakHeartRateLabel = m_peakHeartRateLabel;
    inputs.traceClock = OverlayTraceClock::video;
    inputs.clearCanvas = true;
    // The callback ignores the time it is given, because the image was already chosen for the
    // frame. It captures the shared image pointer and not the slot, so moving the slot about
    // doesn't affect it.
    if (!m_chaseFrames.isEmpty()) {
        // the image set for the frame being painted by this slot
        inputs.chaseMapFrameImage = std::make_shared<const OverlayChaseFrameImage>(
            [image = slot->chaseImage](qint64) { return *image; });
    }
    slot->painter = std::make_unique<SessionVideoOverlayPainter>(std::move(inputs));
    return slot;
}

// Clears the image first, so an idle slot doesn't keep a decoded picture alive after the cache
// drops it. If painting throws, this isn't reached: the slot is destroyed and a later call builds
// another.
void OverlayFrameRenderer::giveBack(std::unique_ptr<PainterSlot> slot)
{
    slot->chaseImage->reset();
    const std::lock_guard lock(m_slotsMutex);
    m_freeSlots.push_back(std::move(slot));
}

// Decodes a path once however many threads ask for it together: the first to miss puts a shared
// future in the cache and decodes, the others wait on that future. May block, on the file or on
// another thread's decoding.
std::optional<QImage> OverlayFrameRenderer::chaseImageFor(qint64 telemetryMs)
{
    const std::optional<int> index = nearestChaseFrameIndex(m_chaseFrames, telemetryMs);
    if (!index)
        return std::nullopt;
    const QString path = m_chaseFrames[*index].path;
    PendingChaseImage pending;
    std::optional<std::promise<std::optional<QImage>>> decoding;
    {
        const std::lock_guard lock(m_chaseMutex);
        const auto hit = std::find_if(m_chaseImages.begin(), m_chaseImages.end(),
                                      [&path](const auto &entry) { return entry.first == path; });
        if (hit != m_chaseImages.end()) {
            // Copied before the rotate, after which hit refers to a different entry: with A, B, C
            // and a hit on A, the order becomes B, C, A.
            pending = hit->second;
            // the most recently used goes to the back
            std::rotate(hit, hit + 1, m_chaseImages.end());
        } else {
            // The entry goes in under the lock but is decoded after it is released, so lookups of
            // other images aren't held up by this file.
            decoding.emplace();
            pending = decoding->get_future().share();
            m_chaseImages.emplace_back(path, pending);
            // an evicted image is freed when the last frame holding it is done with it
            while (m_chaseImages.size() > size_t(kChaseImageCacheSize))
                m_chaseImages.erase(m_chaseImages.begin());
        }
    }
    if (decoding) {
        std::optional<QImage> image;
        // The promise must be fulfilled even when decoding throws, or threads waiting on the
        // future would get an exception. The empty result is cached too, so a bad file isn't read
        // again until its entry is evicted.
        try {
            image = decodeChaseFrameFile(path);
        } catch (...) {
            image.reset();
        }
        // Must come before the get below, which would otherwise wait forever on this thread's own
        // promise.
        decoding->set_value(std::move(image));
    }
    return pending.get();
}

// Least recently used first, including entries still being decoded.
QStringList OverlayFrameRenderer::cachedChasePathsForTesting() const
{
    const std::lock_guard lock(m_chaseMutex);
    QStringList paths;
    for (const auto &entry : m_chaseImages)
        paths << entry.first;
    return paths;
}

// Null only when there are no frames. The clamp makes a time before the first frame show the first
// one. The pointer refers into the renderer's own list, so it must not outlive the renderer.
const SessionVideoOverlayFrame *OverlayFrameRenderer::frameAt(qint64 timeMs) const
{
    const QList<SessionVideoOverlayFrame> &frames = *m_frames;
    if (frames.isEmpty())
        return nullptr;
    const int after = firstIndexAfter(frames, timeMs, [](const SessionVideoOverlayFrame &f) { return f.videoMs; });
    return &frames[std::max(0, after - 1)];
}

void OverlayFrameRenderer::paintFrameInto(const SessionVideoOverlayFrame &frame, QImage &canvas)
{
    // Fetched before taking a slot, since this can block. From takeSlot to giveBack everything has
    // to stay on one thread, so no co_await may come between them.
    std::optional<QImage> chase = chaseImageFor(frame.emittedTelemetryMs);
    std::unique_ptr<PainterSlot> slot = takeSlot();
    *slot->chaseImage = std::move(chase);
    slot->holder->setFrame(frame);
    {
        // The scope ends the QPainter before the slot goes back and the caller uses the canvas.
        QPainter surface(&canvas);
        slot->painter->paint(surface, canvas.size());
    }
    giveBack(std::move(slot));
}

// Paints in two steps: the chrome is made first and handed to holdBase, then the rest of the frame
// goes over it. The callback runs on the painting thread with the slot still taken, and should
// copy the image if it needs it after returning.
void OverlayFrameRenderer::paintFrameOverBase(const SessionVideoOverlayFrame &frame, QImage &canvas,
                                              const std::function<void(const QImage &base)> &holdBase,
                                              OverlayDamage *damage)
{
    std::optional<QImage> chase = chaseImageFor(frame.emittedTelemetryMs);
    std::unique_ptr<PainterSlot> slot = takeSlot();
    *slot->chaseImage = std::move(chase);
    slot->holder->setFrame(frame);
    holdBase(slot->painter->chrome(canvas.size(), &canvas));
    {
        QPainter surface(&canvas);
        slot->painter->paintOverChrome(surface, canvas.size(), damage);
    }
    giveBack(std::move(slot));
}

// Height comes before width here, the reverse of overlayRegions. The job captures this, so the
// renderer must stay alive until the task has finished.
QCoro::Task<QImage> OverlayFrameRenderer::renderFrameImage(SessionVideoOverlayFrame frame, int height, int width)
{
    auto job = [this, frame = std::move(frame), height, width] {
        // Qt paints into its native premultiplied format several times faster than into RGBA8888
        QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
        // QImage is null for a zero size or when its memory can't be had; the throw reaches
        // whoever awaits the task.
        if (canvas.isNull())
            throw std::runtime_error("Overlay frame produced no pixel data.");
        // A new QImage holds undefined pixels until it is filled.
        canvas.fill(Qt::transparent);
        paintFrameInto(frame, canvas);
        return canvas;
    };
    co_return co_await runOnWorker(std::move(job));
}

QCoro::Task<QByteArray> OverlayFrameRenderer::renderFrameForTesting(SessionVideoOverlayFrame frame, int height, int width)
{
    QImage painted = co_await renderFrameImage(std::move(frame), height, width);
    auto job = [painted = std::move(painted)]() mutable {
        // one pass unmultiplies the colours into the byte order ffmpeg reads
        const QImage straight = painted.convertToFormat(QImage::Format_RGBA8888);
        // Frees the premultiplied picture before the byte array is allocated, so three full-size
        // copies never exist together.
        painted = QImage();
        if (straight.isNull())
            throw std::runtime_error("Overlay frame produced no pixel data.");
        const qsizetype rowBytes = qsizetype(straight.width()) * 4;
        // May stay uninitialized because the loop writes each byte. At 1920x1080 a row is 7680
        // bytes and the whole array 8294400. Copying row by row packs the rows without gaps
        // whatever the image's stride.
        QByteArray bytes(rowBytes * straight.height(), Qt::Uninitialized);
        for (int y = 0; y < straight.height(); ++y)
            std::memcpy(bytes.data() + rowBytes * y, straight.constScanLine(y), size_t(rowBytes));
        return bytes;
    };
    co_return co_await runOnWorker(std::move(job));
}

// Returns one padded rectangle for each visible widget with an area. They may overlap and aren't
// clipped to the frame. The margin is 5% of the shorter side, at least 4 pixels: 36 at 1280x720.
QList<QRect> OverlayFrameRenderer::overlayRegions(int width, int height) const
{
    // labels above gauges, outlines and glows reach past an element's box
    const int margin = std::max(4, int(std::ceil(0.05 * std::min(width, height))));
    QList<QRect> rects;
    for (const SessionVideoLayoutWidget &widget : m_layout->visibleWidgetsInZOrder()) {
        const OverlayRect box = resolveWidgetRect(widget, width, height);
        QRectF area(box.left, box.top, box.width, box.height);
        // A dial's circle can reach outside the widget's box, so the region covers both.
        if (widget.type == OverlayWidgetType::speedGauge || widget.type == OverlayWidgetType::gForceGauge) {
            const OverlayGaugeGeometry gauge = resolveGaugeGeometry(widget, width, height);
            area = area.united(QRectF(gauge.centerX - gauge.radius, gauge.centerY - gauge.radius, 2 * gauge.radius,
                                      2 * gauge.radius));
        }
        // Written as a negation so that a NaN size is skipped as well as a zero or negative one.
        if (!(area.width() > 0) || !(area.height() > 0))
            continue;
        // Rounds outwards to whole pixels before padding: a left edge of 10.4 and width of 100.2
        // become 10 and 101, then with a margin of 36, -26 and 173.
        rects << area.toAlignedRect().adjusted(-margin, -margin, margin, margin);
    }
    return rects;
}

} // namespace quintrel
