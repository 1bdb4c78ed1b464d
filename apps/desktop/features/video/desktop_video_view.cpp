#include "apps/desktop/features/video/desktop_video_view.h"

#include "apps/desktop/features/video/desktop_video_texture_size.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtOpenGL/QOpenGLTextureBlitter>

namespace quintrel {

DesktopVideoView::DesktopVideoView(QWidget *parent) : QOpenGLWidget(parent) {}

DesktopVideoView::~DesktopVideoView()
{
    if (m_blitter) {
        makeCurrent();
        m_blitter->destroy();
        m_blitter.reset();
        doneCurrent();
    }
}

void DesktopVideoView::setRenderer(std::weak_ptr<MpvVideoRenderer> renderer)
{
    if (!m_renderer.owner_before(renderer) && !renderer.owner_before(m_renderer) && !m_renderer.expired())
        return;
    m_renderer = std::move(renderer);
    m_frames = {};
    if (auto current = m_renderer.lock())
        m_frames = current->frames().addListener([this] { update(); });
    update();
}

QRect DesktopVideoView::letterboxed(const QSize &frame, const QSize &view)
{
    if (frame.isEmpty() || view.isEmpty())
        return {};
    const QSize fitted = frame.scaled(view, Qt::KeepAspectRatio);
    return QRect(QPoint((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2), fitted);
}

void DesktopVideoView::setFootageTransform(bool mirror, int quarterTurns)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (mirror == m_mirror && turns == m_quarterTurns)
        return;
    m_mirror = mirror;
    m_quarterTurns = turns;
    update();
}

QMatrix4x4 DesktopVideoView::frameTransform(const QSize &frame, const QSize &viewport, bool mirror, int quarterTurns)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const bool odd = turns % 2 == 1;
    const QRect shown = letterboxed(odd ? frame.transposed() : frame, viewport);
    if (shown.isEmpty() || viewport.isEmpty())
        return QMatrix4x4();
    const double width = odd ? shown.height() : shown.width();
    const double height = odd ? shown.width() : shown.height();
    // In pixels (y down): the unit quad (top of the picture at +1) scaled to the frame, mirrored,
    // turned clockwise and moved to the shown place; then to normalised device coordinates.
    QMatrix4x4 m;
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

void DesktopVideoView::initializeGL()
{
    m_blitter = std::make_unique<QOpenGLTextureBlitter>();
    m_blitter->create();
}

void DesktopVideoView::resizeEvent(QResizeEvent *event)
{
    if (failedToStart())
        QWidget::resizeEvent(event);
    else
        QOpenGLWidget::resizeEvent(event);
}

void DesktopVideoView::paintEvent(QPaintEvent *event)
{
    if (!failedToStart())
        QOpenGLWidget::paintEvent(event);
}

void DesktopVideoView::paintGL()
{
    // Whatever the paint shows, the frame is over once it returns.
    struct Presented {
        const std::function<void()> &presented;
        ~Presented()
        {
            if (presented)
                presented();
        }
    } presented{m_presented};
    auto *gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    auto renderer = m_renderer.lock();
    if (!renderer)
        return;
    const double ratio = devicePixelRatioF();
    // Widgets only move their children; the translation to the window does not scale.
    renderer->surfaceMeasured(desktopSurfacePhysicalSize(QSizeF(size()), QTransform(), ratio));
    const unsigned texture = renderer->texture();
    if (texture == 0 || !m_blitter || !m_blitter->isCreated())
        return;
    const QSize pixels(int(width() * ratio), int(height() * ratio));
    gl->glViewport(0, 0, pixels.width(), pixels.height());
    m_blitter->bind();
    // libmpv draws into its framebuffer without a flip: the picture's top row comes first.
    m_blitter->blit(texture, frameTransform(renderer->textureSize(), pixels, m_mirror, m_quarterTurns),
                    QOpenGLTextureBlitter::OriginTopLeft);
    m_blitter->release();
    ++m_picturesShown;
}

} // namespace quintrel
