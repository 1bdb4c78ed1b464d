/*
 * Shows a companion player's live picture inside a camera tile, with a camera icon until a picture
 * size is known. New inputs go through follow, which picks the surface to listen to and the view
 * to draw with, and then through read, which takes the picture size and calls place and announce.
 * A change in the surface enters at read, while a resize or a new framing only runs place.
 */
#include "apps/desktop/features/video/camera_tile_preview_video.h"

#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>

namespace quintrel {

namespace {

constexpr int kCameraIconSize = 28;

// A desktop surface whose player is gone must not be read.
bool usable(const std::shared_ptr<SessionVideoRenderSurface> &surface)
{
    if (!surface)
        return false;
    if (const auto *desktop = dynamic_cast<const DesktopSessionVideoRenderSurface *>(surface.get()))
        return !desktop->player().renderer().expired();
    return true;
}

} // namespace

CameraTilePreviewVideo::CameraTilePreviewVideo(Inputs inputs, QWidget *parent)
    : CameraTileFramedView(parent)
    , m_inputs(std::move(inputs))
{
    // Qt no longer clears the widget first, so paintEvent has to fill the whole rect on both of
    // its branches.
    setAttribute(Qt::WA_OpaquePaintEvent);
    follow();
}

CameraTilePreviewVideo::~CameraTilePreviewVideo() = default;

void CameraTilePreviewVideo::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    follow();
}

void CameraTilePreviewVideo::setFraming(const CameraTileFraming &framing)
{
    if (framing == m_inputs.framing)
        return;
    m_inputs.framing = framing;
    place();
}

QRectF CameraTilePreviewVideo::pictureRect(const QSizeF &tile, const QSize &footage, CameraOverlayFit fit,
    int quarterTurns, const CameraTileFraming &framing)
{
    CameraTileFraming drawn = framing;
    drawn.zoomScale = clampCameraTileZoom(drawn.zoomScale);
    const auto measured = CameraTileFootageFit::measure(
        fit, quarterTurns, tile.width(), tile.height(), footage.width(), footage.height());
    if (!measured)
        return QRectF(QPointF(0, 0), tile);
    drawn = measured->clamp(drawn);
    const CameraTileExtent extent = measured->extentAt(drawn.zoomScale);
    // The extent is in fractions of the tile. A 200 x 100 tile with extent 1.5 x 1 and pan 0.1, 0
    // gives a 300 x 100 picture centred at 120, 50, so it starts at -30, 0 and the tile cuts off
    // its sides.
    const QSizeF picture(tile.width() * extent.width, tile.height() * extent.height);
    const QPointF centre(tile.width() * (0.5 + drawn.panX), tile.height() * (0.5 + drawn.panY));
    return QRectF(centre - QPointF(picture.width() / 2, picture.height() / 2), picture);
}

void CameraTilePreviewVideo::follow()
{
    const std::shared_ptr<SessionVideoRenderSurface> surface = usable(m_inputs.surface) ? m_inputs.surface : nullptr;
    // With no surface m_followed is empty and counts as expired, so this is false and the old
    // subscription is replaced by an empty one.
    const bool same = !m_followed.owner_before(surface) && !surface.owner_before(m_followed) && !m_followed.expired();
    if (!same) {
        m_followed = surface;
        // The player's state carries the picture's size; a new player gives a new view.
        m_changes = surface ? surface->changes().addListener([this] { read(); }) : Subscription();
    }
    if (!surface) {
        if (m_view) {
            m_view->setRenderer({});
            m_view->hide();
        }
        // Forgetting the epoch makes the next usable surface build a fresh view, even if it comes
        // with the same epoch.
        m_viewEpoch.reset();
    }
    else if (m_viewEpoch != m_inputs.epoch) {
        // A new player gets a new view.
        delete m_view;
        const auto *desktop = dynamic_cast<const DesktopSessionVideoRenderSurface *>(m_inputs.surface.get());
        m_view = desktop ? desktop->buildSurface(this) : new DesktopVideoView(this);
        m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_viewEpoch = m_inputs.epoch;
    }
    // C++ keeps the sign in a remainder, so 4 is added before the second one: -1 becomes 3 and 5
    // becomes 1. Mirror and rotation can change for the same player, so this stays outside the
    // epoch check.
    if (m_view)
        m_view->setFootageTransform(m_inputs.mirror, ((m_inputs.rotation % 4) + 4) % 4);
    read();
}

void CameraTilePreviewVideo::read()
{
    std::optional<QSize> size;
    // Asked again here, because a change can arrive long after follow ran.
    if (usable(m_inputs.surface) && m_inputs.surface == m_followed.lock()) {
        size = m_inputs.surface->rawSize();
        if (size && size->width() <= 0)
            size.reset();
    }
    if (size != m_size) {
        m_size = size;
        update();
    }
    place();
    announce();
}

void CameraTilePreviewVideo::place()
{
    if (!m_view)
        return;
    if (!m_size) {
        m_view->hide();
        return;
    }
    // toAlignedRect rounds outwards, so 10.3 to 50.6 becomes 10 to 51.
    m_view->setGeometry(
        pictureRect(QSizeF(size()), *m_size, m_inputs.fit, m_inputs.rotation, m_inputs.framing).toAlignedRect());
    m_view->show();
}

void CameraTilePreviewVideo::announce()
{
    // The outer optional is empty until the first call, so even "no size" is announced once.
    if (m_announced && *m_announced == m_size)
        return;
    m_announced = m_size;
    // The timer keeps its own copy to compare with. If 640 x 360 is followed by 1280 x 720 before
    // the timer runs, the first one finds a different size and stays silent.
    const std::optional<QSize> size = m_size;
    // After the frame, if nothing newer was announced meanwhile.
    QTimer::singleShot(0, this, [this, size] {
        if (m_announced && *m_announced == size)
            CameraTileFootageSizeNotification::dispatch(this, size);
    });
}

void CameraTilePreviewVideo::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void CameraTilePreviewVideo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_size) {
        // Contained footage leaves bars around the picture.
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.fillRect(rect(), DesktopColors::of(DesktopColors::surfaceContainer));
    const QPixmap icon = desktopIconPixmap(
        QStringLiteral("videocam"), DesktopColors::of(DesktopColors::onSurfaceVariant), kCameraIconSize);
    const QSizeF shown = QSizeF(icon.size()) / icon.devicePixelRatio();
    painter.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), icon);
}

} // namespace quintrel
