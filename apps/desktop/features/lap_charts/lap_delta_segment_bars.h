#pragma once

#include "apps/desktop/widgets/desktop_chart_paint_memo.h"
#include "apps/desktop/features/lap_charts/lap_trace_painters.h"

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

enum class LapDeltaSegmentation { corners, sectors };

QString nameOf(LapDeltaSegmentation segmentation); // "LapDeltaSegmentation.sectors"

// The preferred cut when available, else the first available of corners and sectors.
std::optional<LapDeltaSegmentation> resolveLapDeltaSegmentation(bool cornersAvailable, LapDeltaSegmentation preferred,
                                                                bool sectorsAvailable);

// A font and colour for chart texts; the text scale multiplies the font's size.
struct LapChartTextStyle {
    QFont font;
    QColor color;
    bool operator==(const LapChartTextStyle &) const = default;
};
QFont lapChartScaledFont(const LapChartTextStyle &style, double textScale);

// Start, end and seek point are fractions of the chart width (already projected through the window).
struct LapDeltaSegmentBar {
    QString label;
    double start = 0;
    double end = 0;
    double seconds = 0;
    std::optional<double> seekFraction;
    bool operator==(const LapDeltaSegmentBar &) const = default;
};

struct LapDeltaSegmentLapValue {
    QString name;
    QColor color;
    std::optional<double> seconds;
    bool operator==(const LapDeltaSegmentLapValue &) const = default;
};

struct LapDeltaSegmentGroup {
    QString label;
    std::optional<QString> shortLabel;
    double start = 0;
    double end = 0;
    std::vector<LapDeltaSegmentLapValue> values; // in the laps' order
    std::optional<double> seekFraction;
    bool operator==(const LapDeltaSegmentGroup &) const = default;
};

using LapDeltaSegmentBarsList = std::shared_ptr<const std::vector<LapDeltaSegmentBar>>;
using LapDeltaSegmentGroupsList = std::shared_ptr<const std::vector<LapDeltaSegmentGroup>>;

// Under this many seconds a segment is neither gained nor lost.
inline constexpr double kLapDeltaNeutralSeconds = 0.05;

// Plot bands of the segment row: the bars' half lie above and below zero, the names under bottom.
struct LapChartPlotBands {
    double top = 0;
    double zero = 0;
    double bottom = 0;
    bool operator==(const LapChartPlotBands &) const = default;
};

QColor lapDeltaSegmentBarColor(const QColor &gain, const QColor &loss, const QColor &neutral, double seconds);
// "+0.46", "-1.20", "0.00" ("+0,46" in German): two decimals in the language's own form, signed
// unless zero.
QString lapDeltaFormatSeconds(double seconds);
LapChartPlotBands lapDeltaPlotBands(const LapChartTextStyle &labelStyle, double textScale, double height, double top, bool hasLabels = true);
// Per group, the index of the value with the largest magnitude, even one under the neutral
// threshold, the first on a tie; none for a group without a value.
std::vector<std::optional<int>> lapDeltaLargestInEachGroup(const std::vector<LapDeltaSegmentGroup> &groups);

struct LapDeltaFigure {
    QRectF bar;
    double seconds = 0;
    QSizeF size;
};
// A box for each figure that fits without covering another bar or figure; larger figures first.
std::vector<std::optional<QRectF>> placeLapDeltaFigures(const std::vector<QRectF> &bars, const std::vector<LapDeltaFigure> &figures,
                                                       double width);
// The first span holding the fraction; past the last span's start up to 1 counts as the last.
std::optional<int> lapStretchIndexAt(const std::vector<std::pair<double, double>> &spans, double fraction);

// The shared painter of both segment charts.
class LapDeltaSegmentBarsPainter final : public LapChartPainter {
public:
    struct Value {
        std::optional<QColor> color;
        std::optional<double> seconds;
    };
    struct Segment {
        double start = 0;
        double end = 0;
        QString label;
        std::optional<QString> shortLabel;
        std::vector<Value> values;
    };
    struct Inputs {
        std::shared_ptr<const void> source; // compared by identity only
        std::vector<Segment> segments;
        std::optional<int> hovered;
        QColor gainColor, lossColor, neutralColor, zeroLineColor;
        LapChartTextStyle valueStyle, labelStyle;
        std::optional<double> cursorFraction;
        QColor cursorColor;
        double textScale = 1;
        double plotTop = 0;
        bool verdictFigures = true;
        std::shared_ptr<const std::vector<std::optional<int>>> largest;
        // The row's memo of outlines and texts; without one the painter keeps its own.
        std::shared_ptr<DesktopChartPaintMemo> memo;
        // The row's picture of what lies under the cursor; without one every paint draws it all.
        std::shared_ptr<struct LapDeltaSegmentBarsLayer> layer;
    };

    explicit LapDeltaSegmentBarsPainter(Inputs inputs);
    static LapDeltaSegmentBarsPainter single(const LapDeltaSegmentBarsList &bars, Inputs common);
    static LapDeltaSegmentBarsPainter grouped(const LapDeltaSegmentGroupsList &groups, std::optional<int> hovered, Inputs common);

    void paint(QPainter &painter, const QSizeF &size) const override;
    bool shouldRepaint(const LapChartPainter &previous) const override;

private:
    // Everything but the cursor; the bottom of the plot band, or none where nothing was drawn.
    std::optional<double> paintUnderCursor(QPainter &painter, const QSizeF &size) const;

    Inputs m_in;
    std::shared_ptr<DesktopChartPaintMemo> m_memo;
    std::shared_ptr<LapDeltaSegmentBarsLayer> m_layer;
};

// Bars, labels and figures as last drawn, so that a paint where only the cursor moved draws
// that picture instead of every bar again.
struct LapDeltaSegmentBarsLayer {
    std::optional<LapDeltaSegmentBarsPainter::Inputs> drawnFor;
    QSize pixels;
    double pixelRatio = 1;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    std::optional<double> cursorBottom;
    QImage image;
};

// The chart of one compared lap: a gain, loss or neutral bar per segment; a tap reports the
// segment under it.
class LapDeltaSegmentBars final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        LapDeltaSegmentBarsList bars;
        QColor gainColor = QColor::fromRgba(LapDeltaTracePainter::kGainedColor);
        QColor lossColor = QColor::fromRgba(LapDeltaTracePainter::kLostColor);
        QColor neutralColor, zeroLineColor;
        LapChartTextStyle valueStyle, labelStyle;
        std::optional<double> cursorFraction;
        QColor cursorColor;
        double textScale = 1;
        double plotTop = 0;
        std::function<void(const LapDeltaSegmentBar &)> onTap;
    };
    explicit LapDeltaSegmentBars(Inputs inputs, QWidget *parent = nullptr);
    void setInputs(Inputs inputs);

    static QString formatSeconds(double seconds) { return lapDeltaFormatSeconds(seconds); }
    static LapChartPlotBands plotBands(const LapChartTextStyle &style, double textScale, double height, double top, bool hasLabels = true)
    {
        return lapDeltaPlotBands(style, textScale, height, top, hasLabels);
    }
    void handleTapAt(QPointF position, QSizeF size) const;
    const LapDeltaSegmentBarsPainter &painter() const { return *m_painter; }
    const LapDeltaSegmentBarsList &bars() const { return m_inputs.bars; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Inputs m_inputs;
    std::shared_ptr<DesktopChartPaintMemo> m_memo = std::make_shared<DesktopChartPaintMemo>();
    std::shared_ptr<LapDeltaSegmentBarsLayer> m_layer = std::make_shared<LapDeltaSegmentBarsLayer>();
    std::shared_ptr<const LapDeltaSegmentBarsPainter> m_painter;
};

// The chart of several compared laps: a cluster of bars in the laps' colours per segment, the
// hovered segment lit with a readout card beside it.
class LapDeltaSegmentGroupBars final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        LapDeltaSegmentGroupsList groups;
        QColor neutralColor, zeroLineColor;
        LapChartTextStyle valueStyle, labelStyle;
        std::optional<double> cursorFraction;
        QColor cursorColor;
        double textScale = 1;
        double plotTop = 0;
        std::function<void(const LapDeltaSegmentGroup &)> onTap;
        std::function<QWidget *(const LapDeltaSegmentGroup &, QWidget *parent)> readoutBuilder;
    };
    explicit LapDeltaSegmentGroupBars(Inputs inputs, QWidget *parent = nullptr);
    void setInputs(Inputs inputs);

    static std::vector<std::optional<int>> largestInEachGroup(const std::vector<LapDeltaSegmentGroup> &groups)
    {
        return lapDeltaLargestInEachGroup(groups);
    }
    // "Turn 1: Lap 3 +0.12, Lap 5 -0.08; Turn 2: Lap 3 --"
    static QString semanticsLabel(const std::vector<LapDeltaSegmentGroup> &groups);
    // Where the card goes in an area of the width: right of the group when it sits in the left
    // half and fits, else left of it, else right, else centred and kept inside.
    static double readoutLeft(double start, double end, double cardWidth, double areaWidth);

    std::optional<int> groupAt(double x, double width) const;
    std::optional<int> hovered() const { return m_hovered; }
    void setHovered(std::optional<int> index);
    QWidget *readout() const { return m_readout; }
    const LapDeltaSegmentBarsPainter &painter() const { return *m_painter; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void placeReadout();

    Inputs m_inputs;
    std::optional<int> m_hovered;
    std::shared_ptr<DesktopChartPaintMemo> m_memo = std::make_shared<DesktopChartPaintMemo>();
    std::shared_ptr<LapDeltaSegmentBarsLayer> m_layer = std::make_shared<LapDeltaSegmentBarsLayer>();
    std::shared_ptr<const LapDeltaSegmentBarsPainter> m_painter;
    QWidget *m_readout = nullptr;
};

// The Corners/Sectors choice in the time-by-segment row's header. Stateless: a tap on an
// enabled option that is not the chosen one reports it.
class LapDeltaSegmentToggle final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        LapDeltaSegmentation selected = LapDeltaSegmentation::sectors;
        bool cornersEnabled = true;
        bool sectorsEnabled = true;
        QString cornersLabel;
        QString sectorsLabel;
        std::function<void(LapDeltaSegmentation)> onChanged;
    };
    explicit LapDeltaSegmentToggle(Inputs inputs, QWidget *parent = nullptr);
    const Inputs &inputs() const { return m_inputs; }
    void setOnChanged(std::function<void(LapDeltaSegmentation)> onChanged) { m_inputs.onChanged = std::move(onChanged); }

private:
    Inputs m_inputs;
};

} // namespace quintrel
