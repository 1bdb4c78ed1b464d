#pragma once

#include "quintrel_core/features/samples/domain/lower_bound_index.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_frame_holder.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_timeline.h"

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QSet>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QPaintDevice;

namespace quintrel {

class OverlayPaintContext;
class OverlayTextCache;
struct OverlayDamage;
struct OverlayTextBox;
struct SessionVideoLayoutWidget;

using OverlayCameraLabelResolver = std::function<std::optional<QString>(const QString &sourceId)>;
// The text of a camera element whose source the session did not record, given its label.
using OverlayCameraUnavailableLabelBuilder = std::function<QString(const QString &cameraLabel)>;
// A decoded chase-map frame for a telemetry time; the painter never decodes or waits.
using OverlayChaseFrameImage = std::function<std::optional<QImage>(qint64 telemetryMs)>;

template <typename T>
using OverlaySharedList = std::shared_ptr<const QList<T>>;

// The positional inputs of an overlay painter; lists and functions are compared by identity.
struct SessionVideoOverlayPainterInputs {
    std::shared_ptr<OverlayFrameHolder> frameHolder;
    QString heartRateShortLabel;
    OverlaySharedList<SessionVideoHeartRateTracePoint> heartRateTrace;
    QString lapTimeLogTitle;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
    double fullScaleEngineRpm = 0;
    std::optional<double> highestDisplaySpeed;
    OverlaySharedList<SessionVideoOutlinePoint> trackOutline;
    OverlaySharedList<SessionVideoRoutePoint> route;
    std::shared_ptr<const SessionVideoTrackOverlayText> trackTexts;

    std::shared_ptr<const OverlayCameraLabelResolver> cameraSourceLabelResolver;
    std::shared_ptr<const OverlayCameraUnavailableLabelBuilder> cameraUnavailableLabelBuilder;
    // The camera sources the session recorded; none when unknown (every camera counts as recorded).
    std::shared_ptr<const QSet<QString>> recordedCameraSourceIds;
    std::optional<int> chaseMapBand;
    std::shared_ptr<const OverlayChaseFrameImage> chaseMapFrameImage;
    QString inputTelemetryLabel;
    OverlaySharedList<SessionVideoInputTracePoint> inputTrace;
    QString peakHeartRateLabel;
    OverlayTimelineMode timelineMode = OverlayTimelineMode::exportTimeline;
    OverlayTraceClock traceClock = OverlayTraceClock::telemetry;
    // paint() starts on a canvas that is transparent wherever its pixels are read (an export
    // worker's): the static chrome is then copied in rather than blended, which gives the same pixels.
    bool clearCanvas = false;
    // The fonts and shaped texts to draw with, when painters on one thread share them (previews
    // of many layouts repeat their fonts); none gives the painter its own.
    std::shared_ptr<OverlayTextCache> textCache;
};

// Paints one whole layout for the holder's frame: a chrome pass, then a value pass in which
// elements that overlap one below them draw their chrome just before their values.
class SessionVideoOverlayPainter {
public:
    explicit SessionVideoOverlayPainter(SessionVideoOverlayPainterInputs inputs);
    ~SessionVideoOverlayPainter();
    SessionVideoOverlayPainter(const SessionVideoOverlayPainter &) = delete;
    SessionVideoOverlayPainter &operator=(const SessionVideoOverlayPainter &) = delete;

    const SessionVideoOverlayPainterInputs &inputs() const { return m_inputs; }
    void paint(QPainter &painter, QSize size);
    // The unchanging chrome that paint() starts each frame of the held frame's speed unit from,
    // at that size (the device gives its resolution); clear where it has no pixel.
    const QImage &chrome(QSize size, const QPaintDevice *device);
    // paint() on a canvas that holds chrome(size) already wherever it is read, untransformed:
    // only what changes from frame to frame is painted. Where given, damage is set to where
    // that painting can have changed the canvas.
    void paintOverChrome(QPainter &painter, QSize size, OverlayDamage *damage = nullptr);
    bool shouldRepaint(const SessionVideoOverlayPainter &previous) const;
    // Where given, each later paint adds the box of every text it draws (the chrome's only
    // while its cache is filled).
    void recordTextBoxes(std::vector<OverlayTextBox> *boxes) { m_textBoxes = boxes; }

    // The intro title's opacity for a frame.
    static double introTitleOpacity(
        OverlayTimelineMode mode, const SessionVideoLayoutWidget &widget, std::optional<qint64> exportElapsedMs);

private:
    struct ElementPainters;

    void paintFrame(QPainter &painter, QSize size, bool chromeHeld, OverlayDamage *damage);
    void ensureChrome(QSize size, const QPaintDevice *device);
    const SessionVideoOverlayFrame *heldFrame() const;

    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame *frame) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;
    void drawChaseMapFrame(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;
    const QList<SessionVideoLayoutWidget> &widgetsInZOrder();
    // The resolved label, worded as not recorded when the session lacks that source.
    QString cameraLabelOf(const QString &sourceId) const;

    SessionVideoOverlayPainterInputs m_inputs;
    std::unique_ptr<ElementPainters> m_elementPainters;
    std::optional<QList<SessionVideoLayoutWidget>> m_widgetsInZOrder;
    std::optional<QSize> m_liftedForSize;
    QSet<int> m_lifted;
    QImage m_chromeCache;
    QList<QRect> m_chromeParts; // where the cache is not clear
    std::optional<QString> m_chromeCacheUnit;
    bool m_chromeCacheValid = false;
    std::shared_ptr<OverlayTextCache> m_textCache;
    std::vector<OverlayTextBox> *m_textBoxes = nullptr;
};

// Index of the first element whose time is after the given time; the length when none is.
// The list must be ordered by non-decreasing time.
template <typename List, typename TimeOf>
int firstIndexAfter(const List &list, qint64 timeMs, TimeOf &&timeOf)
{
    return lowerBoundIndex(int(list.size()), [&](int i) { return timeOf(list[i]) <= timeMs; });
}

// Index of the first element whose time is at or after the given time; the length when none is.
template <typename List, typename TimeOf>
int firstIndexAtOrAfter(const List &list, qint64 timeMs, TimeOf &&timeOf)
{
    return lowerBoundIndex(int(list.size()), [&](int i) { return timeOf(list[i]) < timeMs; });
}

} // namespace quintrel
