/*
 * Fits footage into a box of any shape without distorting it, centred, with bands left where the
 * shapes differ. Two free functions turn a size and quarter turns into an aspect ratio and a
 * rectangle, and both widgets place their contents with them. DesktopFootageFrame also reports its
 * shape to a callback, while DesktopStageFootage has its view turn the picture and lays out a
 * SessionVideoBackgroundFrame that applies the framing. Both read the size again when their
 * ChangeNotifier fires, but the frame keeps the last good size where the stage takes over a
 * missing one.
 */
#include "apps/desktop/features/video/desktop_stage_footage.h"

#include "apps/desktop/features/video/desktop_video_view.h"

#include <QtCore/QTimer>

namespace quintrel {

namespace {

bool oddTurns(int quarterTurns)
{
    // The remainder keeps the sign in C++: -1 % 2 is -1, and adding 2 before the second remainder
    // makes it 1, so turns to the left count as odd too.
    return ((quarterTurns % 2) + 2) % 2 == 1;
}

// A size with a zero or negative side counts as unknown, which also keeps the aspect ratio from
// dividing by zero.
std::optional<QSize> positive(const std::optional<QSize> &size)
{
    if (size && size->width() > 0 && size->height() > 0)
        return size;
    return std::nullopt;
}

} // namespace

// 1920x1080 turned once gives 1080 / 1920 = 0.5625. The fallback is returned as it is, without
// applying the turns.
double desktopFootageAspect(const std::optional<QSize> &footage, int quarterTurns, double fallback)
{
    const auto size = positive(footage);
    if (!size)
        return fallback;
    const QSize shown = oddTurns(quarterTurns) ? size->transposed() : *size;
    return double(shown.width()) / double(shown.height());
}

// 1920x1080 in a 1000x1000 box gives 1000x562.5 at (0, 218.75); turned once, 562.5x1000 at
// (218.75, 0). With an unknown size the footage gets the whole box.
QRectF desktopStageFootageRect(const QSizeF &box, const std::optional<QSize> &footage, int quarterTurns)
{
    const auto size = positive(footage);
    if (!size || box.isEmpty())
        return QRectF(QPointF(0, 0), box);
    const QSizeF shown = oddTurns(quarterTurns) ? QSizeF(size->transposed()) : QSizeF(*size);
    const QSizeF fitted = shown.scaled(box, Qt::KeepAspectRatio);
    return QRectF(QPointF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
}

// --- footage frame ---

DesktopFootageFrame::DesktopFootageFrame(double fallbackAspectRatio, int quarterTurns, DesktopFootageSize footageSize,
                                         ChangeNotifier *changes, OnShape onShape, QWidget *child, QWidget *parent)
    : QWidget(parent), m_fallback(fallbackAspectRatio), m_quarterTurns(quarterTurns),
      m_footageSize(std::move(footageSize)), m_onShape(std::move(onShape)), m_child(child)
{
    if (m_child)
        m_child->setParent(this);
    // Measured before setChanges, which then normally finds no difference and leaves the first
    // layout to the rebuild below.
    m_measured = positive(m_footageSize ? m_footageSize() : std::nullopt);
    setChanges(changes);
    rebuild();
}

void DesktopFootageFrame::setFootage(
    double fallbackAspectRatio, int quarterTurns, DesktopFootageSize footageSize, ChangeNotifier *changes)
{
    m_fallback = fallbackAspectRatio;
    m_quarterTurns = quarterTurns;
    m_footageSize = std::move(footageSize);
    // Without a size reader the frame keeps the fallback's shape, not a size read before.
    if (!m_footageSize)
        m_measured.reset();
    setChanges(changes);
    // Needed even if the size stayed the same, since the fallback or the turns may have changed
    // the shape.
    rebuild();
}

void DesktopFootageFrame::setChanges(ChangeNotifier *changes)
{
    m_listening = changes ? changes->addListener([this] { measure(); }) : Subscription();
    // A new source that knows no size yet keeps the last good one.
    if (const auto size = positive(m_footageSize ? m_footageSize() : std::nullopt); size && size != m_measured) {
        m_measured = size;
        rebuild();
    }
}

double DesktopFootageFrame::aspectRatio() const
{
    return desktopFootageAspect(m_measured, m_quarterTurns, m_fallback);
}

// A missing size is ignored, so the frame does not jump back to the fallback shape while its
// source reports none.
void DesktopFootageFrame::measure()
{
    const auto size = positive(m_footageSize ? m_footageSize() : std::nullopt);
    if (!size || size == m_measured)
        return;
    m_measured = size;
    rebuild();
}

void DesktopFootageFrame::rebuild()
{
    if (m_child) {
        // The ratio is passed as a whole-number size 10,000 high: 16:9 becomes 17,778x10,000. The
        // turns are 0 because aspectRatio() already includes them.
        const QRectF box = desktopStageFootageRect(QSizeF(size()), QSize(qRound(aspectRatio() * 10'000), 10'000), 0);
        m_child->setGeometry(box.toRect());
    }
    // The flag is part of the comparison, so a measured shape is reported even when it equals the
    // fallback, while a plain resize reports nothing new.
    const std::pair<double, bool> shape{aspectRatio(), measured()};
    if (!m_onShape || m_reported == shape)
        return;
    m_reported = shape;
    const quint64 report = ++m_reports;
    // After the frame that shows the shape; a removed frame or a newer shape tells nothing.
    QTimer::singleShot(0, this, [this, report, shape] {
        // After two shape changes before the event loop runs, the timers hold 1 and 2 while
        // m_reports is 2, so only the second calls back.
        if (report == m_reports && m_onShape)
            m_onShape(shape.first, shape.second);
    });
}

void DesktopFootageFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    rebuild();
}

// --- background frame ---

SessionVideoBackgroundFrame::SessionVideoBackgroundFrame(QString clipGroupId, CameraTileFraming framing,
                                                         std::shared_ptr<SessionVideoTileFramingEditor> framingEditor,
                                                         QWidget *child, QWidget *parent)
    : QWidget(parent)
{
    SessionVideoCameraTilePlacement placement;
    placement.slot = -1;
    placement.clipGroupId = std::move(clipGroupId);
    placement.framing = framing;
    // The frame already has the footage's shape: footage that exactly fills its tile.
    m_tile = new FramableCameraTile(std::move(placement), std::move(framingEditor),
        [child, framing](QWidget *parent) { return new SessionVideoFramedPicture(framing, child, parent); },
        CameraTileFootageFit {1.0, 1.0, CameraOverlayFit::cover}, this);
}

void SessionVideoBackgroundFrame::setFraming(CameraTileFraming framing)
{
    // The placement is copied and put back whole, so changing one field keeps the slot and the
    // clip group.
    SessionVideoCameraTilePlacement placement = m_tile->placement();
    placement.framing = framing;
    m_tile->setPlacement(std::move(placement));
}

void SessionVideoBackgroundFrame::setClipGroupId(QString clipGroupId)
{
    SessionVideoCameraTilePlacement placement = m_tile->placement();
    placement.clipGroupId = std::move(clipGroupId);
    m_tile->setPlacement(std::move(placement));
}

void SessionVideoBackgroundFrame::setFramingEditor(std::shared_ptr<SessionVideoTileFramingEditor> framingEditor)
{
    m_tile->setEditor(std::move(framingEditor));
}

QRectF SessionVideoBackgroundFrame::pictureRect(const QSizeF &frame, const CameraTileFraming &framing)
{
    return SessionVideoFramedPicture::pictureRect(frame, framing);
}

void SessionVideoBackgroundFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the tile, so it has to follow the frame's size here.
    m_tile->setGeometry(rect());
}

// --- stage footage ---

DesktopStageFootage::DesktopStageFootage(QString clipGroupId, DesktopFootageSize footageSize, ChangeNotifier *changes,
                                         DesktopFootageTransform transform, CameraTileFraming framing,
                                         std::shared_ptr<SessionVideoTileFramingEditor> framingEditor,
                                         DesktopVideoView *child, QWidget *parent)
    : QWidget(parent), m_footageSize(std::move(footageSize)), m_transform(transform), m_child(child)
{
    if (child)
        child->setFootageTransform(transform.mirror, transform.quarterTurns);
    // Must exist before setChanges, which ends in place() and uses m_background without a check.
    m_background = new SessionVideoBackgroundFrame(std::move(clipGroupId), framing, std::move(framingEditor), child, this);
    setChanges(changes);
}

void DesktopStageFootage::setChanges(ChangeNotifier *changes)
{
    m_listening = changes ? changes->addListener([this] { read(); }) : Subscription();
    // The size of the previous source is dropped, so new footage is never laid out in the old
    // one's shape.
    m_size.reset();
    m_size = m_footageSize ? m_footageSize() : std::nullopt;
    place();
}

void DesktopStageFootage::setFootage(DesktopFootageSize footageSize, ChangeNotifier *changes)
{
    m_footageSize = std::move(footageSize);
    setChanges(changes);
}

void DesktopStageFootage::setClip(QString clipGroupId, DesktopFootageTransform transform, CameraTileFraming framing,
                                  std::shared_ptr<SessionVideoTileFramingEditor> framingEditor)
{
    if (m_child)
        m_child->setFootageTransform(transform.mirror, transform.quarterTurns);
    // Compared before m_transform is overwritten. Only the turns can alter the rectangle;
    // mirroring and framing act inside it, so they need no new placement.
    const bool turned = transform.quarterTurns != m_transform.quarterTurns;
    m_transform = transform;
    m_background->setClipGroupId(std::move(clipGroupId));
    m_background->setFraming(framing);
    m_background->setFramingEditor(std::move(framingEditor));
    if (turned)
        place();
}

void DesktopStageFootage::read()
{
    const auto size = m_footageSize ? m_footageSize() : std::nullopt;
    if (size == m_size)
        return;
    // A size that went missing is stored too, and place() then gives the background the whole
    // widget.
    m_size = size;
    place();
}

void DesktopStageFootage::place()
{
    m_background->setGeometry(desktopStageFootageRect(QSizeF(size()), m_size, m_transform.quarterTurns).toRect());
}

void DesktopStageFootage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

} // namespace quintrel
