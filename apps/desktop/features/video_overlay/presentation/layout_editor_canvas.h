#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class LocalizationService;
class VideoLayoutEditorViewModel;

// The editor's frame: the working layout over the sample frame, with an outline per element
// and the resize handle of the selection. Clicks select, drags past the drag distance move or
// resize through the model; the page's continuous-mutation callbacks make a whole drag one history entry.
// While a drag runs, the elements that stay put are painted once, by one painter, and only the
// dragged element is painted afresh each frame (it shows above the others until released).
class LayoutEditorCanvas final : public QWidget {
    Q_OBJECT
public:
    struct Mutations {
        std::function<void()> begin;
        std::function<void(const std::function<void()> &)> update;
        std::function<void()> end;
    };

    LayoutEditorCanvas(std::shared_ptr<VideoLayoutEditorViewModel> model, const LocalizationService &localization,
        Mutations mutations, QWidget *parent = nullptr);
    ~LayoutEditorCanvas() override;

    // The element rectangle in the frame's pixels; empty for an index outside the layout.
    QRectF elementRect(int index) const;
    QRectF resizeHandleRect() const;
    static constexpr double kHandleSize = 20;

    // The paint path of one frame, for tests and the bench.
    void paintFrame(QPainter &painter);
    // The painter of the last still frame painted; none before the first paint.
    const SessionVideoOverlayPainter *painterForTesting() const { return m_painter.get(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Gesture { none, move, resize };

    std::optional<int> elementAt(QPointF point) const;
    void pressElement(int index, QPointF at);
    void updateCursor(QPointF at);
    void startGesture(Gesture gesture, int index, QPointF at);
    void finishGesture(bool snap);
    void buildDragPainters(int index);
    void onModelChanged();
    void onCatalogueChanged();
    void paintOutline(QPainter &painter, int index) const;
    // Places the named, pointer-transparent elements that stand for the deselect surface, each
    // element's handle and the resize handle, so that automation and assistive tools find them.
    void placeKeyElements();

    std::shared_ptr<VideoLayoutEditorViewModel> m_model;
    const LocalizationService &m_localization;
    HeldCatalogue m_l10n;
    Mutations m_mutations;
    Subscription m_listening;
    std::shared_ptr<const SessionVideoLayoutDocument> m_paintedVersion;
    std::unique_ptr<SessionVideoOverlayPainter> m_painter;
    // During a drag: the layout without the dragged element, painted under it.
    std::unique_ptr<SessionVideoOverlayPainter> m_stillPainter;
    SessionVideoOverlayPainterInputs m_dragInputs;
    QImage m_stillLayer;
    // What lies outside the frame's rounded corners, for the frame's size.
    QPainterPath m_corners;
    QSize m_cornersSize;
    Gesture m_gesture = Gesture::none;
    int m_dragIndex = -1;
    // A press on an element or the resize handle that has not yet travelled the drag distance,
    // and the gesture it starts once it has.
    int m_pressedIndex = -1;
    Gesture m_pressedGesture = Gesture::move;
    QPointF m_pressPoint;
    QPointF m_lastPoint;
    QWidget *m_deselect = nullptr;
    QList<QWidget *> m_handles; // by element index
    QList<int> m_handleOrder;   // the draw order they are stacked in
    QWidget *m_resize = nullptr;
};

} // namespace quintrel
