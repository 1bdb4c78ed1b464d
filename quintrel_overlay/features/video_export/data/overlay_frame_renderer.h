#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtGui/QImage>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quintrel {

class OverlayFrameHolder;
struct OverlayDamage;
class SessionVideoOverlayPainter;

// Index of the chase-map frame nearest to telemetryMs (a tie goes to the earlier one); none for
// an empty list. The frames are ordered by telemetry time.
std::optional<int> nearestChaseFrameIndex(const QList<SessionVideoMapboxChaseFrame> &frames, qint64 telemetryMs);

// The export's layout: its layout document, or the landscape default when that does not decode.
SessionVideoLayoutDocument videoExportLayoutFor(const SessionVideoExportSpec &spec);

// Paints the overlay frames of one export run at the export size. Traces, the highest speed and
// the prepared layout are computed once; frames are painted on worker threads, each worker with
// a painter and a canvas of its own, all sharing one cache of decoded chase-map images.
class OverlayFrameRenderer {
public:
    static constexpr int kChaseImageCacheSize = 8;

    // layout: as the export uses it; its camera elements are hidden here (ffmpeg draws the
    // tiles). Logs the traces it built.
    static std::shared_ptr<OverlayFrameRenderer> overlayRendererFor(const SessionVideoExportSpec &spec,
                                                                    const SessionVideoLayoutDocument &layout);
    // layout: already without visible camera elements.
    static std::shared_ptr<OverlayFrameRenderer> forSpec(const SessionVideoExportSpec &spec,
                                                         SessionVideoLayoutDocument layout);
    ~OverlayFrameRenderer();

    // Straight (not premultiplied) RGBA, exactly width × height × 4 bytes. Paints on a worker.
    QCoro::Task<QByteArray> renderFrameForTesting(SessionVideoOverlayFrame frame, int height, int width);
    // The painted frame, premultiplied RGBA8888, owned by the caller. Paints on a worker.
    QCoro::Task<QImage> renderFrameImage(SessionVideoOverlayFrame frame, int height, int width);

    // Paints one frame into a premultiplied canvas that is clear wherever its pixels are read
    // afterwards (the static chrome is copied in, not blended); safe on any thread.
    void paintFrameInto(const SessionVideoOverlayFrame &frame, QImage &canvas);
    // The same frame in two steps: holdBase gets the base picture every frame of its speed unit
    // starts from (the chrome, at the canvas's size and format); once it returns, the canvas holds
    // that picture wherever its pixels are read, and the rest of the frame is painted over it.
    // Where given, damage is set to where the painting over the base can have changed the canvas.
    void paintFrameOverBase(const SessionVideoOverlayFrame &frame, QImage &canvas,
                            const std::function<void(const QImage &base)> &holdBase, OverlayDamage *damage = nullptr);
    // The overlay frame shown at a time of the export timeline: the last frame at or before it,
    // else the first. None when the export has no frames.
    const SessionVideoOverlayFrame *frameAt(qint64 timeMs) const;
    // Where the layout can put pixels at that size: its elements' boxes with a margin.
    QList<QRect> overlayRegions(int width, int height) const;

    // The decoded chase-map image nearest to a telemetry time; none without chase frames or for
    // a missing or undecodable PNG (cached like an image). Blocks while another thread decodes it.
    std::optional<QImage> chaseImageFor(qint64 telemetryMs);

    const SessionVideoLayoutDocument &layout() const { return *m_layout; }
    const QList<SessionVideoInputTracePoint> &inputTrace() const { return *m_inputTrace; }
    const QList<SessionVideoHeartRateTracePoint> &heartRateTrace() const { return *m_heartRateTrace; }
    const std::optional<double> &highestDisplaySpeed() const { return m_highestDisplaySpeed; }
    // Paths decoded so far, oldest first, for the cache's tests.
    QStringList cachedChasePathsForTesting() const;

private:
    struct PainterSlot;
    using PendingChaseImage = std::shared_future<std::optional<QImage>>;

    OverlayFrameRenderer() = default;
    std::unique_ptr<PainterSlot> takeSlot();
    void giveBack(std::unique_ptr<PainterSlot> slot);

    std::shared_ptr<const SessionVideoLayoutDocument> m_layout;
    std::shared_ptr<const QList<SessionVideoOverlayFrame>> m_frames;
    std::shared_ptr<const QList<SessionVideoRoutePoint>> m_route;
    std::shared_ptr<const QList<SessionVideoOutlinePoint>> m_outline;
    std::optional<double> m_highestDisplaySpeed;
    double m_revLightMaximum = 0;
    std::shared_ptr<const QList<SessionVideoInputTracePoint>> m_inputTrace;
    std::shared_ptr<const QList<SessionVideoHeartRateTracePoint>> m_heartRateTrace;
    QString m_inputTelemetryLabel;
    QString m_heartRateShortLabel;
    QString m_peakHeartRateLabel;
    QString m_lapTimeLogLabel;
    std::shared_ptr<const SessionVideoTrackOverlayText> m_trackText;
    QList<SessionVideoMapboxChaseFrame> m_chaseFrames;

    std::mutex m_slotsMutex;
    std::vector<std::unique_ptr<PainterSlot>> m_freeSlots;

    mutable std::mutex m_chaseMutex;
    // insertion order is recency: a hit moves to the back, the front is evicted
    std::vector<std::pair<QString, PendingChaseImage>> m_chaseImages;
};

} // namespace quintrel
