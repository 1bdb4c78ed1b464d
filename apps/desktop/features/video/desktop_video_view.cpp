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

void DesktopVideoView::initializeGL()
{
    m_blitter = std::make_unique<QOpenGLTextureBlitter>();
    m_blitter->create();
}

void DesktopVideoView::paintGL()
{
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
    const QRect target = letterboxed(renderer->textureSize(), pixels);
    gl->glViewport(0, 0, pixels.width(), pixels.height());
    m_blitter->bind();
    m_blitter->blit(texture, QOpenGLTextureBlitter::targetTransform(QRectF(target), QRect(QPoint(), pixels)),
                    QOpenGLTextureBlitter::OriginBottomLeft);
    m_blitter->release();
}

} // namespace quintrel
