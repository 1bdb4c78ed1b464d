#pragma once

#include "apps/desktop/features/lap_charts/lap_chart_window.h"

#include "quintrel_core/features/laps/domain/telemetry_trace_series.h"

#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class QPainter;
class QPainterPath;

class QFontMetrics;

namespace quintrel {

// Session time (ms) to an axis fraction, or none where the lap has no place.
using LapFractionMapper = std::function<std::optional<double>(qint64)>;
using LapFractionMapperPtr = std::shared_ptr<const LapFractionMapper>;

// One lap's line in one chart. Without a mapper a point sits at (t − start) / (end − start).
struct LapChartTrace {
    TelemetryTraceSeries series;
    QColor color;
    qint64 startMs = 0;
    qint64 endMs = 0;
    LapFractionMapperPtr fractionAt;
    double strokeWidth = 1.0;
};

// Compared by the series' points object, the colour and the mapper object, never by contents.
bool sameLapChartTraces(const std::vector<LapChartTrace> &a, const std::vector<LapChartTrace> &b);
// About one point per two pixels: clamp(width / 2, 64, 2048).
int lapChartPointBudget(double width);

// The text in lines no wider than width, broken between words; a word too long is elided, and
// with a line limit the last line takes the rest, elided where it runs over.
QStringList lapChartTextLines(const QString &text, const QFontMetrics &metrics, int width, int maxLines = 0);

// What a chart row paints; the view repaints only when the test says the new one differs.
class LapChartPainter {
public:
    virtual ~LapChartPainter() = default;
    virtual void paint(QPainter &painter, const QSizeF &size) const = 0;
    virtual bool shouldRepaint(const LapChartPainter &previous) const = 0;
    // Where this picture differs from the previous one at that size; none for everywhere.
    virtual std::optional<QRectF> changedArea(const LapChartPainter &previous, const QSizeF &size) const { return std::nullopt; }
};

// The grid and traces of one chart row as last drawn. A row keeps one across the painters it is
// given, so a paint where only the cursor moved draws that picture instead of the traces again.
class LapTraceLayerCache {
public:
    struct Key {
        std::vector<std::tuple<const void *, QRgb, const void *, double, qint64, qint64>> traces;
        double windowStart = 0;
        double windowEnd = 1;
        QSize pixels;
        double pixelRatio = 1;
        QRgb grid = 0;
        // which painter drew it: a line chart's and a delta chart's pictures differ
        int kind = 0;
        bool operator==(const Key &) const = default;
    };
    std::optional<Key> key;
    // The objects the key names, held so that no other series can take their addresses.
    std::vector<std::shared_ptr<const void>> held;
    QImage layer;
};

// A channel of every drawn lap, all on the first lap's scale, the first drawn on top with the
// cursor dot. Values that are not finite break the line instead of reaching the path.
class LapLineTracePainter final : public LapChartPainter {
public:
    LapLineTracePainter(std::vector<LapChartTrace> traces, std::optional<double> cursorFraction, QColor gridColor, QColor cursorColor,
                        LapChartWindow window, std::shared_ptr<LapTraceLayerCache> layer = nullptr);

    void paint(QPainter &painter, const QSizeF &size) const override;
    bool shouldRepaint(const LapChartPainter &previous) const override;
    // Only the strips under the old and the new cursor when nothing but the cursor moved.
    std::optional<QRectF> changedArea(const LapChartPainter &previous, const QSizeF &size) const override;
    // The y of the first trace where the cursor crosses it; none in a gap or outside it.
    std::optional<double> crossingY(double cursorX, const QSizeF &size) const;

private:
    void paintGridAndTraces(QPainter &painter, const QSizeF &size) const;

    std::vector<LapChartTrace> m_traces;
    std::shared_ptr<LapTraceLayerCache> m_layer;
    std::optional<double> m_cursorFraction;
    QColor m_gridColor;
    QColor m_cursorColor;
    LapChartWindow m_window;
};

// Delta traces on one scale around a zero line at half height; the filled trace shows time lost
// above zero and time gained below it.
class LapDeltaTracePainter final : public LapChartPainter {
public:
    static constexpr QRgb kGainedColor = 0xFF30D158;
    static constexpr QRgb kLostColor = 0xFFE5484D;
    static constexpr double kAreaOpacity = 0.35;

    // With a layer, a paint where only the cursor moved draws the kept traces and areas.
    LapDeltaTracePainter(LapChartTrace filled, std::vector<LapChartTrace> others, std::optional<double> cursorFraction,
                         QColor zeroLineColor, QColor cursorColor, LapChartWindow window,
                         std::shared_ptr<LapTraceLayerCache> layer = nullptr);

    void paint(QPainter &painter, const QSizeF &size) const override;
    bool shouldRepaint(const LapChartPainter &previous) const override;
    double normalize(double value) const;

private:
    void paintTraces(QPainter &painter, const QSizeF &size) const;

    LapChartTrace m_filled;
    std::vector<LapChartTrace> m_others;
    std::shared_ptr<LapTraceLayerCache> m_layer;
    std::optional<double> m_cursorFraction;
    QColor m_zeroLineColor;
    QColor m_cursorColor;
    LapChartWindow m_window;
    double m_extent = 0;
};

// The ruler's tick spacing: the first of 100, 200, 250, 500, 1000, 2000 and 5000 m giving at
// most eight steps over the visible span.
double lapDistanceRulerStep(double visibleMetres);

// Ticks every step of metres inside the window, labelled with whole metres.
class LapDistanceRulerPainter final : public LapChartPainter {
public:
    LapDistanceRulerPainter(double axisMetres, LapChartWindow window, QColor tickColor, QColor labelColor);

    void paint(QPainter &painter, const QSizeF &size) const override;
    bool shouldRepaint(const LapChartPainter &previous) const override;
    double step() const { return m_step; }

private:
    double m_length;
    double m_step;
    LapChartWindow m_window;
    QColor m_tickColor;
    QColor m_labelColor;
};

} // namespace quintrel
