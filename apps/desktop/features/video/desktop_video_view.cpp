/*
 * Shows a player's frames letterboxed on black, either painted here from images or through a child
 * OpenGL surface, depending on whether the renderer draws in memory. setRenderer makes that choice
 * and subscribes to new frames, each of which requests a repaint. On the memory path a paint first
 * tells the renderer the size it needs, then takes the newest frame and draws it. Paints on both
 * paths are reported to painted().
 */
#include "apps/desktop/features/video/desktop_video_view.h"

#include "apps/desktop/features/video/desktop_video_gl_surface.h"
#include "apps/desktop/features/video/desktop_video_texture_size.h"

#include <QtGui/QPainter>
#include <QtGui/QRegion>

#include <cstdlib>

namespace quintrel {

DesktopVideoView::DesktopVideoView(QWidget *parent) : QWidget(parent)
{
    // Every pixel is painted here: a frame repaints nothing under the view.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

DesktopVideoView::~DesktopVideoView() = default;

void DesktopVideoView::setRenderer(std::weak_ptr<MpvVideoRenderer> renderer)
{
    // Neither pointer ordering before the other means they share an owner, a test that also works
    // on expired pointers. An expired current renderer never counts as unchanged, so the view
    // still repaints.
    if (!m_renderer.owner_before(renderer) && !renderer.owner_before(m_renderer) && !m_renderer.expired())
        return;
    m_renderer = std::move(renderer);
    // The listener captures a raw widget pointer, so the old subscription goes before the surface
    // it may point to is deleted below. Without a current renderer, an existing surface stays and
    // is handed the empty pointer.
    m_frames = {};
    const auto current = m_renderer.lock();
    if (current && !current->drawsInMemory() && !m_surface) {
        m_surface = new DesktopVideoGlSurface([this](bool pictured) { painted(pictured); }, this);
        // A transform or size set while there was no surface reached only this view, so a new
        // surface is given both here.
        m_surface->setFootageTransform(m_mirror, m_quarterTurns);
        m_surface->setGeometry(rect());
        m_surface->show();
    } else if (current && current->drawsInMemory() && m_surface) {
        delete m_surface;
        m_surface = nullptr;
    }
    if (m_surface)
        m_surface->setRenderer(m_renderer);
    QWidget *const shows = m_surface ? static_cast<QWidget *>(m_surface) : this;
    if (current)
        m_frames = current->frames().addListener([shows] { shows->update(); });
    shows->update();
}

QRect DesktopVideoView::letterboxed(const QSize &frame, const QSize &view)
{
    if (frame.isEmpty() || view.isEmpty())
        return {};
    // A 1920x1080 frame in an 800x600 view becomes 800x450, placed at y 75. An empty result means
    // there is nothing to show.
    const QSize fitted = frame.scaled(view, Qt::KeepAspectRatio);
    return QRect(QPoint((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2), fitted);
}

void DesktopVideoView::setFootageTransform(bool mirror, int quarterTurns)
{
    // The remainder of a negative number is negative in C++; adding 4 brings it into 0 to 3, so -1
    // becomes 3.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (mirror == m_mirror && turns == m_quarterTurns)
        return;
    m_mirror = mirror;
    m_quarterTurns = turns;
    if (m_surface) {
        m_surface->setFootageTransform(mirror, turns);
        m_surface->update();
    } else {
        update();
    }
}

int DesktopVideoView::shownQuarterTurns(bool mirror, int quarterTurns, int storedQuarterTurns)
{
    // Mirroring a turned picture is mirroring the stored one and turning it the other way.
    const int turns = mirror ? quarterTurns - storedQuarterTurns : quarterTurns + storedQuarterTurns;
    // With a stored turn of 1 and no turn asked for, the plain picture gets 1 and the mirrored one
    // -1, which wraps to 3.
    return ((turns % 4) + 4) % 4;
}

QSizeF DesktopVideoView::drawnSurface(const QSizeF &physical, int shownQuarterTurns)
{
    // At an odd turn the frame's width runs along the surface's height. Swapping the sides lets
    // the surface be compared with the unturned frame.
    return shownQuarterTurns % 2 == 1 ? physical.transposed() : physical;
}

QMatrix4x4 DesktopVideoView::frameTransform(const QSize &frame, const QSize &viewport, bool mirror, int quarterTurns)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const bool odd = turns % 2 == 1;
    const QRect shown = letterboxed(odd ? frame.transposed() : frame, viewport);
    if (shown.isEmpty() || viewport.isEmpty())
        return QMatrix4x4();
    // The quad is scaled before it is turned, so an odd turn needs the shown sides swapped back. A
    // 1920x1080 frame turned once in 800x600 is shown at 337x600 but scaled as 600x337.
    const double width = odd ? shown.height() : shown.width();
    const double height = odd ? shown.width() : shown.height();
    // In pixels (y down): the unit quad (top of the picture at +1) scaled to the frame, mirrored,
    // turned clockwise and moved to the shown place; then to normalised device coordinates.
    QMatrix4x4 m;
    // Each call multiplies on the right, so the last one acts on the quad first. The mirror must
    // stay below the rotation in the code, or a mirrored picture would turn the other way.
    m.translate(-1.0f, 1.0f);
    m.scale(2.0f / viewport.width(), -2.0f / viewport.height());
    const QPointF centre = QRectF(shown).center();
    m.translate(float(centre.x()), float(centre.y()));
    m.rotate(90.0f * turns, 0, 0, 1);
    if (mirror)
        m.scale(-1.0f, 1.0f);
    m.scale(float(width / 2.0), float(-height / 2.0));
    return m;
}

void DesktopVideoView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_surface)
        m_surface->setGeometry(rect());
}

void DesktopVideoView::paintEvent(QPaintEvent *)
{
    // The OpenGL surface covers the view and tells of its own paints.
    if (m_surface)
        return;
    bool pictured = false;
    {
        // The inner block ends the painter before painted() runs the callback.
        QPainter painter(this);
        if (auto renderer = m_renderer.lock()) {
            const int turns = shownQuarterTurns(m_mirror, m_quarterTurns, renderer->storedQuarterTurns());
            // Widgets only move their children; the translation to the window does not scale.
            renderer->surfaceMeasured(
                drawnSurface(desktopSurfacePhysicalSize(QSizeF(size()), QTransform(), devicePixelRatioF()), turns));
            // The size is measured before the frame is taken, also when there is no frame yet. The
            // locked renderer is held until the frame has been drawn.
            const QImage &frame = renderer->takeNewestFrame();
            if (!frame.isNull()) {
                paintFrame(painter, frame, turns);
                pictured = true;
            }
        }
        if (!pictured)
            painter.fillRect(rect(), Qt::black);
    }
    painted(pictured);
}

void DesktopVideoView::paintFrame(QPainter &painter, const QImage &frame, int quarterTurns)
{
    const double ratio = devicePixelRatioF();
    const QSize pixels(int(width() * ratio), int(height() * ratio));
    const bool odd = quarterTurns % 2 == 1;
    const QSize upright = odd ? frame.size().transposed() : frame.size();
    QRect shown = letterboxed(upright, pixels);
    // The frame was drawn at the drawn size: it is shown pixel for pixel unless it is off by
    // more than rounding (a resize not yet applied).
    const bool asDrawn = upright.width() <= pixels.width() && upright.height() <= pixels.height() &&
                         std::abs(shown.width() - upright.width()) <= 1 &&
                         std::abs(shown.height() - upright.height()) <= 1;
    // Keeping the frame's own size avoids resampling over one pixel: a 1000x562 frame in 1001x563
    // pixels would fit at 1001x563, but is drawn unscaled and leaves a black column and row.
    if (asDrawn)
        shown = QRect(QPoint((pixels.width() - upright.width()) / 2, (pixels.height() - upright.height()) / 2), upright);
    // In physical pixels from here.
    painter.scale(1.0 / ratio, 1.0 / ratio);
    // The view is opaque to Qt, so nothing clears the area around the picture; these bars must
    // cover all of it.
    for (const QRect &bar : QRegion(QRect(QPoint(0, 0), pixels)).subtracted(shown))
        painter.fillRect(bar, Qt::black);
    if (!asDrawn)
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (quarterTurns == 0 && !m_mirror) {
        if (asDrawn)
            painter.drawImage(shown.topLeft(), frame);
        else
            painter.drawImage(QRectF(shown), frame);
        return;
    }
    // With the origin at the picture's centre, turning and mirroring leave it in place. The
    // painter applies the mirror first and then the turn, the same order as frameTransform.
    painter.translate(QRectF(shown).center());
    painter.rotate(90.0 * quarterTurns);
    if (m_mirror)
        painter.scale(-1.0, 1.0);
    // The rectangle is given in the unturned frame's axes, so an odd turn swaps the sides.
    const QSizeF drawn = odd ? QSizeF(shown.height(), shown.width()) : QSizeF(shown.size());
    painter.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), frame);
}

void DesktopVideoView::painted(bool pictured)
{
    // Black paints also reach the callback, but only those with a picture raise the count.
    if (pictured)
        ++m_picturesShown;
    if (m_presented)
        m_presented();
}

} // namespace quintrel
