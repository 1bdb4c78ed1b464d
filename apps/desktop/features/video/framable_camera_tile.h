#pragma once

#include "quintrel_core/features/video_overlay/domain/camera_tile_framing.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QPoint>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// What makes camera tiles framable: the page's selection, and how a new framing is stored and
// a measured fit remembered. Tiles without one show their stored framing and take no input.
struct SessionVideoTileFramingEditor {
    std::optional<QString> selectedClipGroupId;
    std::function<void(const QString &groupId)> select;
    // True when the framing was stored.
    std::function<QCoro::Task<bool>(QString groupId, CameraTileFraming framing)> saveFraming;
    // None while the tile knows no footage size.
    std::function<void(const QString &groupId, std::optional<CameraTileFootageFit> fit)> recordFit;
};

// Where one camera picture sits and what it shows: slot -1 is the stage's background.
struct SessionVideoCameraTilePlacement {
    int slot = -1;
    QString clipGroupId;
    QString source;
    QRectF rect {0, 0, 1, 1}; // in pixels of the layer; the whole frame for the background
    CameraOverlayFit fit = CameraOverlayFit::cover;
    bool mirror = false;
    int rotation = 0;
    CameraTileFraming framing;
    bool operator==(const SessionVideoCameraTilePlacement &) const = default;
};

// Travels up from a tile's picture to the tile that frames it: the footage's pixel size, or
// none while it is not known.
class CameraTileFootageSizeNotification final : public QEvent {
public:
    explicit CameraTileFootageSizeNotification(std::optional<QSize> size);
    static QEvent::Type eventType();
    const std::optional<QSize> &size() const { return m_size; }
    // Sends it to the widget's ancestors until one accepts it.
    static void dispatch(QWidget *from, std::optional<QSize> size);

private:
    std::optional<QSize> m_size;
};

// A picture that a framable tile moves and scales.
class CameraTileFramedView : public QWidget {
public:
    using QWidget::QWidget;
    virtual void setFraming(const CameraTileFraming &framing) = 0;
};

// Draws its child with a framing, clamped as for footage that exactly fills the box.
class SessionVideoFramedPicture final : public CameraTileFramedView {
public:
    SessionVideoFramedPicture(CameraTileFraming framing, QWidget *child, QWidget *parent = nullptr);
    void setFraming(const CameraTileFraming &framing) override;
    const CameraTileFraming &framing() const { return m_framing; }
    // The child's place in a box of this size.
    static QRectF pictureRect(const QSizeF &box, const CameraTileFraming &framing);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    CameraTileFraming m_framing;
    QWidget *m_child;
};

// One camera picture that, given an editor, is selected with a click and framed by dragging
// its footage within the pan limits of its fit; the framing is saved when the drag ends.
class FramableCameraTile final : public QWidget {
public:
    using Builder = std::function<CameraTileFramedView *(QWidget *parent)>;

    FramableCameraTile(SessionVideoCameraTilePlacement placement, std::shared_ptr<SessionVideoTileFramingEditor> editor,
        const Builder &builder, std::optional<CameraTileFootageFit> fixedFit = std::nullopt, QWidget *parent = nullptr);
    ~FramableCameraTile() override;

    void setPlacement(SessionVideoCameraTilePlacement placement);
    void setEditor(std::shared_ptr<SessionVideoTileFramingEditor> editor);
    const SessionVideoCameraTilePlacement &placement() const { return m_placement; }
    CameraTileFramedView *view() const { return m_view; }
    // The framing shown: the one being dragged (or just saved), else the stored one.
    CameraTileFraming shownFraming() const { return m_pending.value_or(m_placement.framing); }
    std::optional<CameraTileFootageFit> fit() const;
    bool dragging() const { return m_dragging; }
    bool selected() const;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    class Border;

    void refresh();
    void reportFit();
    void select();
    void panStart();
    void panUpdate(QPointF delta);
    void panEnd();
    QCoro::Task<> save(QString groupId, CameraTileFraming framing, quint64 drag);

    SessionVideoCameraTilePlacement m_placement;
    std::shared_ptr<SessionVideoTileFramingEditor> m_editor;
    std::optional<CameraTileFootageFit> m_fixedFit;
    CameraTileFramedView *m_view = nullptr;
    Border *m_border = nullptr;
    std::optional<CameraTileFraming> m_pending;
    bool m_dragging = false;
    bool m_hovered = false;
    std::optional<QSize> m_footageSize;
    std::optional<CameraTileFootageFit> m_reportedFit;
    bool m_fitReported = false;
    quint64 m_reports = 0;
    quint64 m_drags = 0;
    std::optional<QPointF> m_pressAt;
    QPointF m_lastAt;
    bool m_panning = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
