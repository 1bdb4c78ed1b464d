#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_memo.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_timeline.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class OverlayPaintContext;

struct OverlayBpmRange {
    int low = 0;
    int high = 0;
    bool operator==(const OverlayBpmRange &) const = default;
};

// The heart-rate element: a header over a four-minute scrolling graph, or a mini pill.
class HeartRateGraphOverlayPainter {
public:
    static constexpr qint64 kWindowMs = 240'000;

    HeartRateGraphOverlayPainter(std::shared_ptr<const QList<SessionVideoHeartRateTracePoint>> trace,
        QString heartRateShort, QString peakHeartRateLabel, OverlayTraceClock traceClock);

    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;

    // Bpm changes within the window ending at t.
    QList<SessionVideoHeartRateTracePoint> visiblePoints(qint64 t) const;
    std::optional<int> peakBpm(qint64 t, std::optional<int> current) const;
    static OverlayBpmRange bpmRange(const QList<SessionVideoHeartRateTracePoint> &points, std::optional<int> current,
        std::optional<int> peak);
    // The peak label without the heart-rate abbreviations.
    QString compactPeakLabel() const;

private:
    std::shared_ptr<const QList<SessionVideoHeartRateTracePoint>> m_trace;
    std::vector<std::optional<int>> m_runningPeaks;
    QString m_heartRateShort;
    QString m_peakHeartRateLabel;
    OverlayTraceClock m_traceClock;
    // the heart beside the readout is the same every frame
    mutable OverlayPaintMemo m_heartMemo;
};

} // namespace quintrel
