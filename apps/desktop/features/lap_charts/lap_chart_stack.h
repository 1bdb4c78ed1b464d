#pragma once

#include "apps/desktop/features/lap_charts/lap_chart_window.h"
#include "apps/desktop/features/lap_charts/lap_delta_segment_bars.h"
#include "apps/desktop/features/lap_charts/lap_trace_painters.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quintrel {

// A view of a chart painter; a new painter repaints only when its test says it differs.
class LapChartView final : public QWidget {
    Q_OBJECT
public:
    explicit LapChartView(std::shared_ptr<const LapChartPainter> painter = nullptr, QWidget *parent = nullptr);
    void setPainter(std::shared_ptr<const LapChartPainter> painter);
    const LapChartPainter *painter() const { return m_painter.get(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<const LapChartPainter> m_painter;
};

// One row of the stack. The stack takes the widgets.
struct LapChartRow {
    QString title;
    double height = 132; // the plot's; the row adds its title band above it
    QWidget *chart = nullptr;
    std::optional<QString> upperLabel;
    std::optional<QString> lowerLabel;
    QWidget *readout = nullptr; // top right, takes no pointer input
    QWidget *headerControl = nullptr; // top right, interactive
    QString key;
    // Where the chart's plot lies inside the row; the gutter sets its labels against it.
    std::optional<LapChartPlotBands> plotBands;
};

// Chart rows on one shared axis under an optional header, with the distance ruler below on a
// distance axis. It reports, never acts: a scrub as a fraction of the visible window, a zoom
// as a factor and an axis focus, a zoom reset and a row moved by its gutter. With scrollRows it
// pins the header and ruler while the rows scroll, when there is room for one row.
class LapChartStack final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGutterWidth = 38;
    // The title and control sit this far inside a row's top corners, the readout as far inside
    // the plot's top end corner.
    static constexpr int kCornerInset = 4;
    static constexpr int kTitleBandGap = 2;
    static constexpr int kRulerHeight = 18;
    static constexpr double kWheelZoom = 1.2;

    struct Actions {
        std::function<void(double windowFraction)> scrub;
        std::function<void(double factor, double axisFocus)> zoom;
        std::function<void()> zoomReset;
        std::function<void(int from, int to)> reorder;
    };
    struct Inputs {
        std::vector<LapChartRow> rows;
        QWidget *header = nullptr;
        double headerHeight = 0;
        std::optional<double> axisMetres;
        LapChartWindow window;
        QWidget *badge = nullptr;
        bool scrollRows = false;
        QString zoomResetTooltip;
    };

    LapChartStack(Inputs inputs, Actions actions, QWidget *parent = nullptr);

    // 2 for the frame, the header and its divider, the ruler and its divider, and the first row.
    static double minimumPinnedHeight(const std::vector<double> &rowHeights, std::optional<double> headerHeight, bool hasAxis);
    // "1250–2500 m": the visible range in whole metres.
    static QString zoomLabel(const LapChartWindow &window, std::optional<double> axisMetres);
    // A pinch update: the factor to report, or none below a change of 0.02 (the last scale kept).
    static std::optional<double> pinchFactor(double &lastScale, double scale);
    // The band at the top of a row that holds its title and control, above the plot: the inset,
    // the taller of the two, and a small gap, so that neither stands over the traces or bars.
    static int titleBandHeight(int titleHeight, int headerControlHeight);
    // Wheel towards the user widens the span.
    static double wheelFactor(double verticalDelta) { return verticalDelta > 0 ? kWheelZoom : 1 / kWheelZoom; }

    // The direction the page around the stack reads in; the stack itself runs left to right
    // along the lap, and its rows set their titles and readouts by this one.
    Qt::LayoutDirection readingDirection() const;
    bool isPinned() const { return m_pinned; }
    // The height below which the stack pins its header and first row.
    double minimumPinned() const { return m_minimumPinned; }
    const Actions &actions() const { return m_actions; }
    const LapChartWindow &window() const { return m_inputs.window; }
    QStringList rowKeysForTesting() const;
    // How far the rows are scrolled; a stack built in place of another starts where it was, once
    // its rows are laid out.
    int scrollOffset() const;
    void startAtScrollOffset(int offset);
    // Where a row dragged to the content y would land, counted without it.
    int dropIndexFor(int from, int contentY) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyPinned(bool pinned);
    void placeCorner();

    Inputs m_inputs;
    Actions m_actions;
    double m_minimumPinned = 0;
    bool m_pinned = false;
    bool m_arranged = false;
    QVBoxLayout *m_outer = nullptr;
    QWidget *m_headerBox = nullptr;
    QWidget *m_rowsBox = nullptr;
    QWidget *m_rulerBox = nullptr;
    QWidget *m_column = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_corner = nullptr;
    QToolButton *m_zoomChip = nullptr;
    std::vector<QWidget *> m_rowWidgets;
    int m_pendingScroll = 0;
};

} // namespace quintrel
