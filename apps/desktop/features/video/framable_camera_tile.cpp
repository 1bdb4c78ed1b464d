/*
 * Lets a user click a camera picture to select it and drag its footage inside the tile. The
 * picture announces its footage size by an event that climbs the parent chain until a tile accepts
 * it; the tile measures its fit from that and reports it to the editor. refresh brings geometry,
 * framing, border and cursor in line with the tile's state. A drag works on m_pending, which is
 * shown in place of the stored framing and stays after the release until a placement with a new
 * framing replaces it or a refused save drops it.
 */
#include "apps/desktop/features/video/framable_camera_tile.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/platform/start_detached.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

namespace quintrel {

namespace {

// Footage that exactly fills its box: the fit of the stage's background and of framed pictures.
const CameraTileFootageFit kFillingFit {1.0, 1.0, CameraOverlayFit::cover};

} // namespace

// --- footage size notification ---

CameraTileFootageSizeNotification::CameraTileFootageSizeNotification(std::optional<QSize> size)
    : QEvent(eventType())
    , m_size(std::move(size))
{
}

QEvent::Type CameraTileFootageSizeNotification::eventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void CameraTileFootageSizeNotification::dispatch(QWidget *from, std::optional<QSize> size)
{
    CameraTileFootageSizeNotification notification(std::move(size));
    for (QWidget *up = from ? from->parentWidget() : nullptr; up; up = up->parentWidget()) {
        // Events start out accepted, so without this an ancestor that leaves the event alone would
        // seem to have taken it and end the climb. The event can live on the stack because
        // sendEvent returns only after delivery.
        notification.setAccepted(false);
        QCoreApplication::sendEvent(up, &notification);
        if (notification.isAccepted())
            return;
    }
}

// --- framed picture ---

SessionVideoFramedPicture::SessionVideoFramedPicture(CameraTileFraming framing, QWidget *child, QWidget *parent)
    : CameraTileFramedView(parent)
    , m_framing(framing)
    , m_child(child)
{
    if (m_child)
        m_child->setParent(this);
    place();
}

void SessionVideoFramedPicture::setFraming(const CameraTileFraming &framing)
{
    if (framing == m_framing)
        return;
    m_framing = framing;
    place();
}

QRectF SessionVideoFramedPicture::pictureRect(const QSizeF &box, const CameraTileFraming &framing)
{
    const CameraTileFraming clamped = kFillingFit.clamp(framing);
    const CameraTileExtent extent = kFillingFit.extentAt(clamped.zoomScale);
    // Pan is a fraction of the box, measured from its centre. In a 200 by 100 box, an extent of 2
    // by 2 and a clamped pan of (0.25, 0) give a 400 by 200 picture centred at (150, 50), so its
    // top left corner is at (-50, -50).
    const QSizeF picture(box.width() * extent.width, box.height() * extent.height);
    const QPointF centre(box.width() * (0.5 + clamped.panX), box.height() * (0.5 + clamped.panY));
    return QRectF(centre - QPointF(picture.width() / 2, picture.height() / 2), picture);
}

void SessionVideoFramedPicture::place()
{
    // A child widget is clipped to its parent: a picture larger than the box shows its middle.
    if (m_child)
        m_child->setGeometry(pictureRect(QSizeF(size()), m_framing).toRect());
}

void SessionVideoFramedPicture::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// --- framable tile ---

// The selection or hover mark over the picture; it takes no input.
class FramableCameraTile::Border final : public QWidget {
public:
    explicit Border(QWidget *parent)
        : QWidget(parent)
    {
        // The border covers the whole picture, so without this it would catch the presses meant
        // for the tile.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void setMark(bool selected, bool hovered)
    {
        if (selected == m_selected && hovered == m_hovered)
            return;
        m_selected = selected;
        m_hovered = hovered;
        setObjectName(selected ? QStringLiteral("camera-tile-framing-selected") : QString());
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_selected && !m_hovered)
            return;
        QPainter painter(this);
        const double width = m_selected ? 2.0 : 1.0;
        QColor colour = m_selected ? DesktopColors::of(DesktopColors::primary) : QColor(Qt::white);
        if (!m_selected)
            colour.setAlphaF(0.6);
        painter.setPen(QPen(colour, width));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the rectangle moves in by half the width: at width 2
        // the inset is 1, and the stroke is not cut at the widget's edge.
        painter.drawRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2));
    }

private:
    bool m_selected = false;
    bool m_hovered = false;
};

FramableCameraTile::FramableCameraTile(SessionVideoCameraTilePlacement placement,
    std::shared_ptr<SessionVideoTileFramingEditor> editor, const Builder &builder,
    std::optional<CameraTileFootageFit> fixedFit, QWidget *parent)
    : QWidget(parent)
    , m_placement(std::move(placement))
    , m_editor(std::move(editor))
    , m_fixedFit(fixedFit)
{
    m_view = builder ? builder(this) : nullptr;
    if (m_view)
        m_view->setParent(this);
    m_border = new Border(this);
    setMouseTracking(true);
    refresh();
}

FramableCameraTile::~FramableCameraTile()
{
    *m_alive = false;
}

bool FramableCameraTile::selected() const
{
    return m_editor && m_editor->selectedClipGroupId == m_placement.clipGroupId;
}

std::optional<CameraTileFootageFit> FramableCameraTile::fit() const
{
    if (!m_editor)
        return std::nullopt;
    if (m_fixedFit)
        return m_fixedFit;
    if (!m_footageSize)
        return std::nullopt;
    return CameraTileFootageFit::measure(m_placement.fit, m_placement.rotation, width(), height(),
        m_footageSize->width(), m_footageSize->height());
}

void FramableCameraTile::setPlacement(SessionVideoCameraTilePlacement placement)
{
    if (placement == m_placement)
        return;
    if (placement.clipGroupId != m_placement.clipGroupId) {
        m_dragging = false;
        m_panning = false;
        m_pressAt.reset();
        m_pending.reset();
        // The tile now shows another group, whose fit must be reported even if it equals the last
        // one.
        m_fitReported = false;
    }
    else if (!m_dragging && placement.framing != m_placement.framing)
        m_pending.reset();
    // The comparisons above need the old placement, so it is replaced last. Outside a drag a
    // changed stored framing has cleared m_pending; during one the user's own framing stays in
    // front.
    m_placement = std::move(placement);
    refresh();
}

void FramableCameraTile::setEditor(std::shared_ptr<SessionVideoTileFramingEditor> editor)
{
    // Without an editor nothing can save the drag, so its framing is dropped and the stored one
    // returns.
    if (!editor && m_dragging) {
        m_dragging = false;
        m_pending.reset();
    }
    m_editor = std::move(editor);
    refresh();
}

void FramableCameraTile::refresh()
{
    if (m_view) {
        m_view->setGeometry(rect());
        m_view->setFraming(shownFraming());
    }
    m_border->setGeometry(rect());
    m_border->raise();
    m_border->setMark(selected(), m_editor && m_hovered && !selected());
    if (!m_editor)
        unsetCursor();
    else if (!fit())
        setCursor(Qt::PointingHandCursor);
    else
        setCursor(m_dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    reportFit();
}

void FramableCameraTile::reportFit()
{
    if (!m_editor || !m_editor->recordFit)
        return;
    const std::optional<CameraTileFootageFit> current = fit();
    // m_fitReported is needed because m_reportedFit starts as none: a first fit of none would
    // otherwise look already reported.
    if (m_fitReported && m_reportedFit == current)
        return;
    m_fitReported = true;
    m_reportedFit = current;
    // Three changes before the timers fire give reports 1, 2 and 3; m_reports is then 3, so only
    // the last one calls recordFit.
    const quint64 report = ++m_reports;
    const QString group = m_placement.clipGroupId;
    // After the frame; a tile that went meanwhile or a newer report tells nothing.
    QTimer::singleShot(0, this, [this, report, group, current] {
        if (report == m_reports && m_editor && m_editor->recordFit)
            m_editor->recordFit(group, current);
    });
}

bool FramableCameraTile::event(QEvent *event)
{
    if (event->type() == CameraTileFootageSizeNotification::eventType()) {
        event->accept();
        const auto &size = static_cast<CameraTileFootageSizeNotification *>(event)->size();
        if (size != m_footageSize) {
            m_footageSize = size;
            refresh();
        }
        return true;
    }
    return QWidget::event(event);
}

void FramableCameraTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void FramableCameraTile::select()
{
    if (m_editor && !selected() && m_editor->select)
        m_editor->select(m_placement.clipGroupId);
}

void FramableCameraTile::mousePressEvent(QMouseEvent *event)
{
    if (!m_editor || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    m_pressAt = event->position();
    m_lastAt = event->position();
    m_panning = false;
}

void FramableCameraTile::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_editor || !m_pressAt) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    if (!m_panning) {
        // Shorter moves still count as a click. m_lastAt stays at the press point meanwhile, so
        // the first panUpdate gets the whole distance and the footage does not trail the pointer.
        if ((event->position() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // m_panning only says that the gesture is no click; whether the footage can move is
        // m_dragging, which panStart decides.
        m_panning = true;
        panStart();
    }
    panUpdate(event->position() - m_lastAt);
    m_lastAt = event->position();
}

void FramableCameraTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_editor || !m_pressAt || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_pressAt.reset();
    if (std::exchange(m_panning, false))
        panEnd();
    else
        select();
}

void FramableCameraTile::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    refresh();
}

void FramableCameraTile::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    refresh();
}

void FramableCameraTile::panStart()
{
    select();
    const std::optional<CameraTileFootageFit> current = fit();
    if (!current)
        return;
    const CameraTileFraming base = shownFraming();
    const CameraTileExtent limit = current->panLimitAt(base.zoomScale);
    // With no room to move in either direction, the gesture has selected the tile but changes no
    // framing.
    if (limit.width == 0 && limit.height == 0)
        return;
    m_dragging = true;
    ++m_drags;
    m_pending = current->clamp(base);
    refresh();
}

void FramableCameraTile::panUpdate(QPointF delta)
{
    // A move of 20 pixels in a tile 200 wide adds 0.1 to panX. Each step starts from the clamped
    // value, so a pointer that ran past the limit moves the footage again as soon as it turns
    // back.
    const std::optional<CameraTileFootageFit> current = fit();
    if (!m_dragging || !current || !m_pending || width() <= 0 || height() <= 0)
        return;
    // The footage follows the pointer one to one.
    m_pending = current->clamp(
        {m_pending->panX + delta.x() / width(), m_pending->panY + delta.y() / height(), m_pending->zoomScale});
    if (m_view)
        m_view->setFraming(*m_pending);
}

void FramableCameraTile::panEnd()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    if (!m_pending || !m_editor || !m_editor->saveFraming || *m_pending == m_placement.framing) {
        m_pending.reset();
        refresh();
        return;
    }
    refresh();
    // m_pending stays set while the save runs, so the picture does not jump back to the stored
    // framing.
    startDetached(save(m_placement.clipGroupId, *m_pending, m_drags));
}

QCoro::Task<> FramableCameraTile::save(QString groupId, CameraTileFraming framing, quint64 drag)
{
    // The tile can be deleted while the save is suspended, so alive must be tested before any
    // member is read. The local editor pointer keeps the editor alive even if setEditor swaps it.
    std::weak_ptr<bool> alive = m_alive;
    std::shared_ptr<SessionVideoTileFramingEditor> editor = m_editor;
    const bool saved = co_await editor->saveFraming(std::move(groupId), framing);
    // A refused save shows the stored framing again, unless the user moved on meanwhile.
    if (saved || alive.expired() || m_dragging || drag != m_drags || m_pending != framing)
        co_return;
    // The drag number also tells apart two drags that ended at the same framing: a refusal of drag
    // 1 must not clear what drag 2 is saving.
    m_pending.reset();
    refresh();
}

} // namespace quintrel
