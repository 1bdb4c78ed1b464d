#pragma once

#include "apps/desktop/features/track_map/lap_track_map.h"

#include "quintrel_core/features/laps/domain/lap_comparison_axis.h"

#include <QtWidgets/QFrame>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace quintrel {

// The drawn laps over the subject lap's outline, fitted into the view with north up. The
// projection changes only with the size or the outline, so the painter's identity test holds
// while the cursor moves.
class LapMapCanvas final : public QWidget {
    Q_OBJECT
public:
    using SceneBuilder = std::function<LapTrackMapScene(const LapTrackMapProjection &)>;

    LapMapCanvas(TrackOutlinePoints outline, SceneBuilder builder, QWidget *parent = nullptr);
    // Builds the layer again over the current projection; repaints when it differs.
    void refresh();
    const LapTrackMapProjection &projection() const { return m_projection; }
    const LapTrackMapPainter *painter() const { return m_painter.get(); }
    // North-up equirectangular fit of the points into the size, keeping a margin.
    static LapTrackMapProjection fit(const std::vector<TrackOutlinePoint> &points, QSizeF size, double margin);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    TrackOutlinePoints m_outline;
    SceneBuilder m_builder;
    LapTrackMapProjection m_projection;
    std::unique_ptr<LapTrackMapPainter> m_painter;
};

// By position or by time: the current option is in the primary colour and does not react.
class LapMapAlignmentToggle final : public QWidget {
    Q_OBJECT
public:
    LapMapAlignmentToggle(LapComparisonAlignment alignment, const QString &byPosition, const QString &byTime,
                          std::function<void(LapComparisonAlignment)> onChanged, QWidget *parent = nullptr);
};

// A framed panel: the title in capitals with a trailing control, then the content.
class LapTraceChartPanel final : public QFrame {
    Q_OBJECT
public:
    LapTraceChartPanel(const QString &title, QWidget *content, QWidget *trailing, std::optional<double> height, QWidget *parent = nullptr);
};

} // namespace quintrel
