#pragma once

#include "apps/desktop/features/track_map/lap_track_map.h"

#include "quintrel_core/features/laps/domain/lap_comparison_axis.h"

#include <QtWidgets/QFrame>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QLabel;

namespace quintrel {

// The drawn laps over the subject lap's outline, drawn through the map's projection. The
// projection follows the map's camera, so the painter's identity test holds while the cursor
// moves and the map repaints this layer itself when it pans or zooms.
class LapMapCanvas final : public QWidget {
    Q_OBJECT
public:
    using SceneBuilder = std::function<LapTrackMapScene(const LapTrackMapProjection &)>;

    LapMapCanvas(SceneBuilder builder, LapTrackMapProjection projection, QWidget *parent = nullptr);
    // Builds the layer again; repaints when it differs.
    void refresh();
    const LapTrackMapPainter *painter() const { return m_painter.get(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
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

// The map with its layers: the corner pill 8 px below the top edge, centred, and the rotation
// dial's layer at the top start corner. The pill keeps clear of the dial: beside it when the
// space left over holds it, else under it.
class LapMapStage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPillTop = 8;
    static constexpr int kPillGap = 8;

    explicit LapMapStage(QWidget *parent = nullptr);
    void setMap(QWidget *map);
    void setPill(QWidget *pill) { m_pill = pill; }
    // The layer sizes itself to the dial; the stage keeps it at the start corner and the pill clear of it.
    void setDialLayer(QWidget *layer);
    // Places the pill for the stage's size and the dial's place; call after either changes.
    void placePill();
    // Where a pill of that size goes on a stage of that size beside a dial occupying that rectangle
    // (empty without a dial), the dial at the start corner.
    static QPoint pillPlace(QSize stage, QSize pill, QRect dial, Qt::LayoutDirection direction);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeDialLayer();

    QPointer<QWidget> m_map; // the map may move to a stage made again
    QWidget *m_pill = nullptr;
    QWidget *m_dialLayer = nullptr;
};

// A framed panel: the title in capitals with a trailing control, then the content. When the
// two do not fit on one line the control goes under the title, at the line's end.
class LapTraceChartPanel final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHeaderSpacing = 6;

    LapTraceChartPanel(const QString &title, QWidget *content, QWidget *trailing, std::optional<double> height, QWidget *parent = nullptr);
    // Whether a title and a control of these widths need two lines in that width.
    static bool headerStacks(int available, int titleWidth, int trailingWidth);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeHeader();

    QLabel *m_title = nullptr;
    QWidget *m_trailing = nullptr;
    QBoxLayout *m_header = nullptr;
};

} // namespace quintrel
