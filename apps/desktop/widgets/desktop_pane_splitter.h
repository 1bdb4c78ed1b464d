#pragma once

#include <QtWidgets/QWidget>

#include <functional>

namespace quintrel {

// Where the seam sits on the resized pane: trailing when the pane lies before the seam (left
// of it or above it), leading when it lies after it.
enum class DesktopPaneEdge { leading, trailing };

QString nameOf(DesktopPaneEdge edge); // "DesktopPaneEdge.leading"

// The proposed pane size for a drag that moved `delta` along the axis (right or down
// positive): away from the pane grows it in both text directions.
double desktopPaneProposedSize(double startSize, double travelled, double delta, Qt::Orientation axis,
    DesktopPaneEdge edge, bool rightToLeft, double *travelledOut);

// The draggable seam between two panes: a 7-wide band with a 1-pixel line. Reports the
// proposed size on every movement and once more at the end; the owner clamps and stores.
class DesktopPaneSplitter final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThickness = 7;

    DesktopPaneSplitter(Qt::Orientation axis, DesktopPaneEdge edge, QWidget *parent = nullptr);

    void setSize(double size) { m_size = size; }
    double size() const { return m_size; }
    void setShowIdleLine(bool show);
    void setOnChanged(std::function<void(double)> fn) { m_onChanged = std::move(fn); }
    void setOnChangeEnd(std::function<void(double)> fn) { m_onChangeEnd = std::move(fn); }
    bool isHovering() const { return m_hovering; }
    bool isDragging() const { return m_dragging; }
    QColor lineColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Qt::Orientation m_axis;
    DesktopPaneEdge m_edge;
    double m_size = 0;
    bool m_showIdleLine = false;
    std::function<void(double)> m_onChanged;
    std::function<void(double)> m_onChangeEnd;
    bool m_hovering = false;
    bool m_dragging = false;
    double m_dragStartSize = 0;
    double m_travelled = 0;
    QPointF m_lastPos;
};

} // namespace quintrel
