/*
 * Paints the whole video overlay by walking the layout's visible widgets in z-order and passing
 * each to the painter for its type. Chrome, the part that rarely changes, is painted once into a
 * cached image by ensureChrome; values are drawn for each frame on top of it. Widgets whose chrome
 * must lie above another widget's values are "lifted": they stay out of the cache and are drawn in
 * the value pass. Chase maps divide the list into bands, and paintFrame can paint a single band or
 * everything. The frame is read from a shared holder, and without one only the chrome appears.
 */
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include "quintrel_core/features/video_overlay/domain/intro_title_timeline.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/camera_watermark_overlay_painters.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/gauge_overlay_painters.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/heart_rate_graph_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/input_telemetry_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/lap_time_log_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/metric_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/route_map_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/timing_overlay_painters.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/title_overlay_painters.h"

#include <QtGui/QPainter>
#include <QtGui/QPaintDevice>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <vector>

namespace quintrel {

namespace {

// Stateless painters shared by every overlay painter.
const MetricOverlayPainter kSharedMetricOverlayPainter;
const CameraOverlayPainter kSharedCameraOverlayPainter;
const WatermarkOverlayPainter kSharedWatermarkOverlayPainter;
const SectorStatusOverlayPainter kSharedSectorStatusOverlayPainter;
const TimingPillOverlayPainter kSharedTimingPillOverlayPainter;
const CurrentCornerOverlayPainter kSharedCurrentCornerOverlayPainter;
const IntroTitleOverlayPainter kSharedIntroTitleOverlayPainter;
const TrackDateOverlayPainter kSharedTrackDateOverlayPainter;

// The parts of an image that hold any pixel that is not clear, as rectangles of whole bands of
// rows: stretches of clear columns wider than a few blocks split a band.
QList<QRect> chromePartsOf(const QImage &image)
{
    // Up to four clear blocks, 64 columns, are bridged inside one rectangle; a fifth ends it.
    // Larger numbers mean fewer draws but more clear pixels copied.
    constexpr int kBand = 16;
    constexpr int kBlock = 16;
    constexpr int kGapBlocks = 4;
    QList<QRect> parts;
    const int width = image.width();
    // Rounded up, so a partial block at the right edge counts: 1000 columns make 63 blocks, the
    // last only 8 wide. The scan and the rectangles below cut that block at the image's width.
    const int blocks = (width + kBlock - 1) / kBlock;
    std::vector<char> used(std::size_t(std::max(blocks, 0)));
    for (int top = 0; top < image.height(); top += kBand) {
        const int bottom = std::min(image.height(), top + kBand);
        std::fill(used.begin(), used.end(), 0);
        for (int y = top; y < bottom; ++y) {
            // Reading rows as QRgb relies on a 32-bit format with alpha in the top byte, which the
            // chrome cache has.
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            // A block at a time and without a branch per pixel: a dragged element's painter
            // scans a whole frame for its one element on every move.
            for (int b = 0; b < blocks; ++b) {
                // One visible pixel settles a block for the whole band, so its other rows are not
                // read.
                if (used[std::size_t(b)])
                    continue;
                const int to = std::min(width, (b + 1) * kBlock);
                QRgb alpha = 0;
                for (int x = b * kBlock; x < to; ++x)
                    alpha |= row[x] & 0xFF000000u;
                used[std::size_t(b)] = alpha != 0;
            }
        }
        for (int b = 0; b < blocks;) {
            if (!used[std::size_t(b)]) {
                ++b;
                continue;
            }
            int end = b + 1;
            int gap = 0;
            // The end moves only when a used block is found, so clear blocks at the tail of a run
            // stay outside the rectangle. With blocks 0, 1 and 4 used the run ends at 5; with 0
            // and 6 used it ends at 1, and 6 starts a new one.
            for (int next = end; next < blocks && gap <= kGapBlocks; ++next) {
                if (used[std::size_t(next)]) {
                    end = next + 1;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            const QRect part(b * kBlock, top, std::min(width, end * kBlock) - b * kBlock, bottom - top);
            // a band that repeats the one above it grows that rectangle
            auto above = std::find_if(parts.begin(), parts.end(), [&](const QRect &p) {
                // The match needs the same left edge and width and a bottom that touches this
                // band, so rectangles stay free of overlap and a tall panel becomes one rectangle
                // instead of a stack.
                return p.left() == part.left() && p.width() == part.width() && p.top() + p.height() == top;
            });
            if (above != parts.end())
                above->setHeight(above->height() + part.height());
            else
                parts << part;
            b = end;
        }
    }
    return parts;
}

} // namespace

// Painters that keep session data, built once per overlay painter.
struct SessionVideoOverlayPainter::ElementPainters {
    // Hands each painter its share of the inputs at construction. Later changes to the route,
    // traces or labels come with a new overlay painter, which shouldRepaint compares with the old
    // one.
    explicit ElementPainters(const SessionVideoOverlayPainterInputs &inputs)
        : speedGauge(inputs.highestDisplaySpeed), revLights(inputs.fullScaleEngineRpm), lapTimeLog(inputs.lapTimeLogTitle),
          routeMap(inputs.route, inputs.trackOutline),
          heartRateGraph(inputs.heartRateTrace, inputs.heartRateShortLabel, inputs.peakHeartRateLabel, inputs.traceClock),
          inputTelemetry(inputs.inputTrace, inputs.traceClock, inputs.inputTelemetryLabel)
    {
    }

    SpeedGaugeOverlayPainter speedGauge;
    GForceOverlayPainter gForce;
    RevLightsOverlayPainter revLights;
    LapTimeLogOverlayPainter lapTimeLog;
    RouteMapOverlayPainter routeMap;
    HeartRateGraphOverlayPainter heartRateGraph;
    InputTelemetryOverlayPainter inputTelemetry;
};

// The element painters and the text cache are set up from m_inputs, not from the parameter, which
// has been moved from by then. Members are initialised in the order of their declaration, so
// m_inputs has to be declared ahead of both. A cache passed in is shared; otherwise this painter
// makes its own.
SessionVideoOverlayPainter::SessionVideoOverlayPainter(SessionVideoOverlayPainterInputs inputs)
    : m_inputs(std::move(inputs)), m_elementPainters(std::make_unique<ElementPainters>(m_inputs)),
      m_textCache(m_inputs.textCache ? m_inputs.textCache : std::make_shared<OverlayTextCache>())
{
}

// Defined here, where ElementPainters is a complete type, because destroying it through the unique
// pointer needs that.
SessionVideoOverlayPainter::~SessionVideoOverlayPainter() = default;

// Sorted on the first call and kept. The positions in this list are also the indices stored in
// m_lifted, so both must come from the same list.
const QList<SessionVideoLayoutWidget> &SessionVideoOverlayPainter::widgetsInZOrder()
{
    if (!m_widgetsInZOrder)
        m_widgetsInZOrder = m_inputs.layout ? m_inputs.layout->visibleWidgetsInZOrder()
                                            : QList<SessionVideoLayoutWidget> {};
    return *m_widgetsInZOrder;
}

// Returns a pointer into the holder and not a copy, so it must not be kept beyond the current
// call. A missing holder and an empty one both give null.
const SessionVideoOverlayFrame *SessionVideoOverlayPainter::heldFrame() const
{
    const std::optional<SessionVideoOverlayFrame> *held = m_inputs.frameHolder ? &m_inputs.frameHolder->frame() : nullptr;
    return held && held->has_value() ? &**held : nullptr;
}

// Brings m_lifted, m_chromeCache and m_chromeParts up to date for this size. It must run before
// any of them is used, and it returns early when size and speed unit are unchanged.
void SessionVideoOverlayPainter::ensureChrome(QSize size, const QPaintDevice *device)
{
    const QList<SessionVideoLayoutWidget> &widgets = widgetsInZOrder();
    const SessionVideoOverlayFrame *frame = heldFrame();
    if (m_liftedForSize != size) {
        m_liftedForSize = size;
        m_lifted = chromeLiftedAboveValuePassWidgets(widgets, size.width(), size.height());
    }
    // The unlifted chrome is the same picture for every frame of one size and speed
    // unit (the dial follows the unit), so it is painted once and copied.
    std::optional<QString> unit;
    // Without a frame the unit stays unset, so the first frame that brings a unit causes one more
    // repaint of the cache.
    if (frame)
        unit = OverlayPaintContext::splitValueUnitOf(OverlayPaintContext::metricValueOf(frame->speedMetric)).second;
    if (m_chromeCache.size() == size && m_chromeCacheUnit == unit && m_chromeCacheValid)
        return;
    m_chromeCache = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // Gives the image the target's resolution, converted from dots per inch to dots per metre, so
    // fonts sized in points come out the same in both; 96 becomes 3780. The resolution isn't part
    // of the check above, so it is taken over only when the cache is rebuilt.
    if (device) {
        m_chromeCache.setDotsPerMeterX(qRound(device->logicalDpiX() / 0.0254));
        m_chromeCache.setDotsPerMeterY(qRound(device->logicalDpiY() / 0.0254));
    }
    // A new QImage has undefined contents, and the search for used parts relies on clear pixels
    // having zero alpha.
    m_chromeCache.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the finished image is scanned and drawn
        // elsewhere.
        QPainter cachePainter(&m_chromeCache);
        cachePainter.setLayoutDirection(Qt::LeftToRight);
        OverlayPaintContext cacheContext(cachePainter, QSizeF(size), m_textCache.get());
        cacheContext.recordTextBoxes(m_textBoxes);
        for (int i = 0; i < widgets.size(); ++i)
            if (!m_lifted.contains(i))
                drawChrome(cacheContext, widgets[i], frame);
    }
    // Unit, flag and parts are set only after painting; the parts in particular must be taken from
    // the finished image.
    m_chromeCacheUnit = unit;
    m_chromeCacheValid = true;
    m_chromeParts = chromePartsOf(m_chromeCache);
}

// The image lacks the chrome of lifted widgets, which paintOverChrome adds. The reference stays
// with this painter, and the picture behind it changes when another size or speed unit is asked
// for.
const QImage &SessionVideoOverlayPainter::chrome(QSize size, const QPaintDevice *device)
{
    ensureChrome(size, device);
    return m_chromeCache;
}

void SessionVideoOverlayPainter::paint(QPainter &painter, QSize size) { paintFrame(painter, size, false, nullptr); }

// For a canvas that already holds the image from chrome() at this size. Damage may be null;
// otherwise it is filled with where this call drew.
void SessionVideoOverlayPainter::paintOverChrome(QPainter &painter, QSize size, OverlayDamage *damage)
{
    paintFrame(painter, size, true, damage);
}

namespace {

// Elements whose value painting says where it draws (texts and the reach of everything else),
// or that paint no values at all.
bool valuesTellTheirReach(OverlayWidgetType type)
{
    switch (type) {
    case OverlayWidgetType::speedGauge:
    case OverlayWidgetType::gForceGauge:
    case OverlayWidgetType::revLights:
    case OverlayWidgetType::lapTimeLog:
    case OverlayWidgetType::routeMap:
    case OverlayWidgetType::heartRateGraph:
    case OverlayWidgetType::inputTelemetry:
    case OverlayWidgetType::watermark:
    case OverlayWidgetType::camera:
    case OverlayWidgetType::panel:
        return true;
    // A type not listed above makes the whole frame count as damaged. List one only if its value
    // painting reports its full reach.
    default:
        return false;
    }
}

} // namespace

// Shared by both public paint calls. It lays down the cached chrome unless it is held or belongs
// to another band, then walks the widgets for lifted chrome and values.
void SessionVideoOverlayPainter::paintFrame(QPainter &painter, QSize size, bool chromeHeld, OverlayDamage *damage)
{
    // Cleared ahead of the size check, so an empty size leaves no damage from an earlier frame
    // behind.
    if (damage)
        damage->clear();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    // The frame is the video's: readouts and their labels are laid out left to right in every
    // language, or a delta would read "0.18-" and a label would run into its value.
    struct LeftToRight {
        QPainter &painter;
        // Read while the members are initialised, before the constructor body changes the
        // direction; the destructor then puts the caller's setting back on any way out of the
        // function.
        Qt::LayoutDirection before = painter.layoutDirection();
        explicit LeftToRight(QPainter &p) : painter(p) { painter.setLayoutDirection(Qt::LeftToRight); }
        ~LeftToRight() { painter.setLayoutDirection(before); }
    } leftToRight(painter);
    OverlayPaintContext context(painter, QSizeF(size), m_textCache.get());
    context.recordTextBoxes(m_textBoxes);
    const QList<SessionVideoLayoutWidget> &widgets = widgetsInZOrder();
    const SessionVideoOverlayFrame *frame = heldFrame();
    // Counts the chase maps that lie below the part to paint. For A, map, B, map, C, band 0 paints
    // A, band 1 paints B and band 2 paints C. Unset means everything in one pass, maps included.
    const std::optional<int> band = m_inputs.chaseMapBand;
    if (damage && (!chromeHeld || band))
        damage->whole = true;

    if (!band || *band == 0) {
        // Needed even when the canvas holds the chrome, since it also works out which widgets are
        // lifted for this size.
        ensureChrome(size, painter.device());
        if (chromeHeld) {
            // the canvas holds it already
        } else if (painter.transform().isIdentity() && painter.compositionMode() == QPainter::CompositionMode_SourceOver) {
            // clear parts of the cache change nothing, and most of a frame is clear; a scaled
            // preview draws it whole, so no seam shows between the parts
            // over transparent pixels a blend leaves the cache's own pixels, so a copy is the same picture
            const bool copy = m_inputs.clearCanvas && painter.opacity() == 1.0;
            if (copy)
                painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect &part : m_chromeParts)
                painter.drawImage(part.topLeft(), m_chromeCache, part);
            // This branch is entered only in SourceOver mode, so that is the mode to return to;
            // values painted next have to blend with the chrome.
            if (copy)
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            painter.drawImage(QPointF(0, 0), m_chromeCache);
        }
    } else if (m_liftedForSize != size) {
        // Bands above 0 don't touch the chrome cache, so the lifted set is found here when the
        // size is new.
        m_liftedForSize = size;
        m_lifted = chromeLiftedAboveValuePassWidgets(widgets, size.width(), size.height());
    }

    // Recording starts after the cached chrome, so the damage covers just what the value pass
    // draws.
    context.recordDamage(damage);
    int chaseCount = 0;
    for (int i = 0; i < widgets.size(); ++i) {
        const SessionVideoLayoutWidget &widget = widgets[i];
        // Lifted chrome is painted in this pass without telling its reach, and some types don't
        // tell it for their values, so both fall back to the whole frame.
        if (damage && (m_lifted.contains(i) || !valuesTellTheirReach(widget.type)))
            damage->whole = true;
        if (widget.type == OverlayWidgetType::mapboxChaseMap) {
            if (!band && frame)
                drawChaseMapFrame(context, widget, *frame);
            ++chaseCount;
            // Once the count passes the band, later widgets belong to higher bands and the walk
            // can stop.
            if (band && chaseCount > *band)
                break;
            continue;
        }
        if (band && chaseCount != *band)
            continue;
        // Drawn right before the widget's own values, which puts this chrome above the values of
        // widgets lower in the list.
        if (m_lifted.contains(i))
            drawChrome(context, widget, frame);
        if (frame)
            drawValues(context, widget, *frame);
    }
}

// The current corner, track date and intro title have no case here because they paint their
// backgrounds along with their values. The speed gauge alone takes the frame, which may be null;
// its unit is what the cache check compares.
void SessionVideoOverlayPainter::drawChrome(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame *frame) const
{
    switch (widget.type) {
    case OverlayWidgetType::topTimingPill:
        kSharedTimingPillOverlayPainter.drawChrome(context, widget);
        break;
    case OverlayWidgetType::sectorStatus:
        kSharedSectorStatusOverlayPainter.drawChrome(context, widget);
        break;
    case OverlayWidgetType::speedGauge:
        m_elementPainters->speedGauge.drawChrome(context, widget, frame);
        break;
    case OverlayWidgetType::gForceGauge:
        m_elementPainters->gForce.drawChrome(context, widget);
        break;
    case OverlayWidgetType::revLights:
        m_elementPainters->revLights.drawChrome(context, widget);
        break;
    case OverlayWidgetType::lapTimeLog:
        m_elementPainters->lapTimeLog.drawChrome(context, widget);
        break;
    case OverlayWidgetType::routeMap:
        m_elementPainters->routeMap.drawChrome(context, widget);
        break;
    case OverlayWidgetType::heartRateGraph:
        m_elementPainters->heartRateGraph.drawChrome(context, widget);
        break;
    case OverlayWidgetType::inputTelemetry:
        m_elementPainters->inputTelemetry.drawChrome(context, widget);
        break;
    case OverlayWidgetType::metricStrip:
        kSharedMetricOverlayPainter.drawStripChrome(context, widget);
        break;
    case OverlayWidgetType::metricValue:
    // A panel shares the metric's chrome but has no case in drawValues, so it is just a
    // background.
    case OverlayWidgetType::panel:
        kSharedMetricOverlayPainter.drawMetricValueChrome(context, widget);
        break;
    case OverlayWidgetType::camera: {
        kSharedCameraOverlayPainter.drawChrome(context, widget, cameraLabelOf(widget.cameraConfig.sourceId));
        break;
    }
    case OverlayWidgetType::watermark: {
        kSharedWatermarkOverlayPainter.drawChrome(context, widget);
    }
    default:
        break;
    }
}

// Starts with the source id, replaces it with a resolved name if there is one, and lets the
// unavailable builder wrap the result if the source isn't among the recorded ones. Without a list
// of recorded sources each source counts as recorded. Both the pointer and the function behind it
// are tested before a call.
QString SessionVideoOverlayPainter::cameraLabelOf(const QString &sourceId) const
{
    QString label = sourceId;
    if (m_inputs.cameraSourceLabelResolver && *m_inputs.cameraSourceLabelResolver) {
        if (const std::optional<QString> resolved = (*m_inputs.cameraSourceLabelResolver)(sourceId))
            label = *resolved;
    }
    const bool unrecorded = m_inputs.recordedCameraSourceIds && !m_inputs.recordedCameraSourceIds->contains(sourceId);
    if (unrecorded && m_inputs.cameraUnavailableLabelBuilder && *m_inputs.cameraUnavailableLabelBuilder)
        label = (*m_inputs.cameraUnavailableLabelBuilder)(label);
    return label;
}

void SessionVideoOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    switch (widget.type) {
    case OverlayWidgetType::topTimingPill:
        kSharedTimingPillOverlayPainter.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::sectorStatus:
        kSharedSectorStatusOverlayPainter.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::currentCorner:
        kSharedCurrentCornerOverlayPainter.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::trackDate: {
        // Either the whole text object or just its trackDate may be missing; both end as a null
        // pointer, on which the painter draws nothing.
        const SessionVideoTrackOverlayText *texts = m_inputs.trackTexts.get();
        kSharedTrackDateOverlayPainter.drawValues(
            context, widget, frame, texts && texts->trackDate ? &*texts->trackDate : nullptr);
        break;
    }
    case OverlayWidgetType::introTitle: {
        const SessionVideoTrackOverlayText *texts = m_inputs.trackTexts.get();
        kSharedIntroTitleOverlayPainter.drawValues(context, widget, texts && texts->introTitle ? &*texts->introTitle : nullptr,
            introTitleOpacity(m_inputs.timelineMode, widget, frame.exportElapsedMs));
        break;
    }
    case OverlayWidgetType::speedGauge:
        m_elementPainters->speedGauge.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::gForceGauge:
        m_elementPainters->gForce.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::revLights:
        m_elementPainters->revLights.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::lapTimeLog:
        m_elementPainters->lapTimeLog.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::routeMap:
        m_elementPainters->routeMap.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::heartRateGraph:
        m_elementPainters->heartRateGraph.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::inputTelemetry:
        m_elementPainters->inputTelemetry.drawValues(context, widget, frame);
        break;
    case OverlayWidgetType::metricStrip:
        kSharedMetricOverlayPainter.drawStripValues(context, widget, frame);
        break;
    case OverlayWidgetType::metricValue:
        kSharedMetricOverlayPainter.drawMetricValueValues(context, widget, frame);
        break;
    default:
        break;
    }
}

// Asks the callback for the map picture at the frame's telemetry position and draws it with
// rounded corners. If the callback, the picture or the area is missing, nothing is drawn.
void SessionVideoOverlayPainter::drawChaseMapFrame(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    if (!m_inputs.chaseMapFrameImage || !*m_inputs.chaseMapFrameImage)
        return;
    const std::optional<QImage> image = (*m_inputs.chaseMapFrameImage)(frame.emittedTelemetryMs);
    if (!image || image->isNull())
        return;
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    const double radius = 0.04 * std::min(rect.width, rect.height);
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(toQRectF(rect), radius, radius);
    // Intersecting keeps a clip the caller has already set; replacing it would let the map paint
    // outside that area.
    painter.setClipPath(clip, Qt::IntersectClip);
    // The whole picture is stretched to the rectangle, so it keeps its proportions only if it was
    // made in the same ones.
    painter.drawImage(toQRectF(rect), *image, QRectF(0, 0, image->width(), image->height()));
    painter.restore();
}

// Full opacity until the last 500 ms, then a straight fade to zero. With a duration of 4000, 3500
// gives 1, 3750 gives 0.5 and 4000 gives 0. A title shorter than 500 ms begins partly faded: 300
// starts at 0.6.
double SessionVideoOverlayPainter::introTitleOpacity(
    OverlayTimelineMode mode, const SessionVideoLayoutWidget &widget, std::optional<qint64> exportElapsedMs)
{
    // Design mode has no running export, so the title stays fully visible for editing.
    if (mode == OverlayTimelineMode::design)
        return 1.0;
    const qint64 duration = introTitleDurationMs(widget.introTitleConfig);
    // No export time means no title; the end itself is excluded, so the division below stays above
    // zero.
    if (!exportElapsedMs || *exportElapsedMs < 0 || *exportElapsedMs >= duration)
        return 0.0;
    if (*exportElapsedMs < duration - 500)
        return 1.0;
    return double(duration - *exportElapsedMs) / 500.0;
}

// Compares the inputs of two painters, not their frames: a new frame placed in the same holder
// doesn't make this true. An input added later that affects the picture has to join this list, or
// its change goes unnoticed.
bool SessionVideoOverlayPainter::shouldRepaint(const SessionVideoOverlayPainter &previous) const
{
    const SessionVideoOverlayPainterInputs &a = m_inputs;
    const SessionVideoOverlayPainterInputs &b = previous.m_inputs;
    // The same layout object settles it at once; two different objects are compared by content, so
    // an equal copy causes no repaint.
    const bool sameLayout = a.layout == b.layout || (a.layout && b.layout && *a.layout == *b.layout);
    return a.frameHolder != b.frameHolder || !sameLayout || a.route != b.route || a.trackOutline != b.trackOutline ||
           a.inputTrace != b.inputTrace || a.heartRateTrace != b.heartRateTrace ||
           a.inputTelemetryLabel != b.inputTelemetryLabel || a.heartRateShortLabel != b.heartRateShortLabel ||
           a.peakHeartRateLabel != b.peakHeartRateLabel || a.lapTimeLogTitle != b.lapTimeLogTitle ||
           a.trackTexts != b.trackTexts || a.timelineMode != b.timelineMode || a.traceClock != b.traceClock ||
           a.cameraSourceLabelResolver != b.cameraSourceLabelResolver ||
           a.cameraUnavailableLabelBuilder != b.cameraUnavailableLabelBuilder ||
           a.recordedCameraSourceIds != b.recordedCameraSourceIds ||
           a.chaseMapFrameImage != b.chaseMapFrameImage || a.chaseMapBand != b.chaseMapBand ||
           a.highestDisplaySpeed != b.highestDisplaySpeed || a.fullScaleEngineRpm != b.fullScaleEngineRpm ||
           a.clearCanvas != b.clearCanvas;
}

} // namespace quintrel
