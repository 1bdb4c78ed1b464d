#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_memo.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_round_stroke.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_timeline.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtGui/QPainterPath>

#include <memory>
#include <optional>

namespace quintrel {

class OverlayPaintContext;

// One channel's samples as a smoothed path over a four-second window, broken where the data
// paused for more than 600 ms.
class InputTracePathBuilder {
public:
    static constexpr qint64 kWindowMs = 4000;
    static constexpr qint64 kMaxBridgedGapMs = 600;

    InputTracePathBuilder(qint64 windowStartMs, QRectF traceRect) : m_windowStartMs(windowStartMs), m_rect(traceRect) {}

    void addSample(qint64 timeMs, std::optional<double> value, std::optional<qint64> readAtMs = std::nullopt);
    QPainterPath build();

private:
    void flushRun();

    qint64 m_windowStartMs;
    QRectF m_rect;
    QPainterPath m_path;
    QList<QPointF> m_run;
    std::optional<qint64> m_lastReadMs;
    bool m_gap = false;
};

// Brake and throttle traces with their bars, and a dial with gear and speed.
class InputTelemetryOverlayPainter {
public:
    InputTelemetryOverlayPainter(std::shared_ptr<const QList<SessionVideoInputTracePoint>> inputTrace,
        OverlayTraceClock traceClock, QString label);

    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;

private:
    std::shared_ptr<const QList<SessionVideoInputTracePoint>> m_trace;
    OverlayTraceClock m_traceClock;
    QString m_label;
    // the dial's ring is the same every frame and lies over the same pixels
    mutable OverlayPaintMemo m_dialMemo;
    // the traces' long lines of short curves
    mutable OverlayRoundStroke m_traceStroke;
};

} // namespace quintrel
