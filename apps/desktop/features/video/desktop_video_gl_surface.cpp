/*
 * Paints a renderer's texture into an OpenGL widget and reports after a paint whether a picture
 * was shown. paintGL clears to black, tells the renderer the surface size to draw for, then blits
 * the current texture with the turn and mirror applied. The renderer is held weakly, so a paint
 * locks it for its own duration and stays black when it is gone.
 */
#include "apps/desktop/features/video/desktop_video_gl_surface.h"

#include "apps/desktop/features/video/desktop_video_texture_size.h"
#include "apps/desktop/features/video/desktop_video_view.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtOpenGL/QOpenGLTextureBlitter>

namespace quintrel {

DesktopVideoGlSurface::DesktopVideoGlSurface(std::function<void(bool)> painted, QWidget *parent)
    : QOpenGLWidget(parent), m_painted(std::move(painted))
{
    // The view under it takes the pointer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

DesktopVideoGlSurface::~DesktopVideoGlSurface()
{
    // The blitter's GL objects can only be freed with this widget's context current; if
    // initializeGL did not run there is no blitter and nothing to free.
    if (m_blitter) {
        makeCurrent();
        m_blitter->destroy();
        m_blitter.reset();
        doneCurrent();
    }
}

void DesktopVideoGlSurface::setFootageTransform(bool mirror, int quarterTurns)
{
    m_mirror = mirror;
    m_quarterTurns = quarterTurns;
}

void DesktopVideoGlSurface::initializeGL()
{
    m_blitter = std::make_unique<QOpenGLTextureBlitter>();
    m_blitter->create();
}

void DesktopVideoGlSurface::resizeEvent(QResizeEvent *event)
{
    if (failedToStart())
        QWidget::resizeEvent(event);
    else
        QOpenGLWidget::resizeEvent(event);
}

void DesktopVideoGlSurface::paintEvent(QPaintEvent *event)
{
    if (!failedToStart())
        QOpenGLWidget::paintEvent(event);
}

void DesktopVideoGlSurface::paintGL()
{
    // Whatever the paint shows, the frame is over once it returns.
    bool pictured = false;
    // Its destructor runs on each return path, so the early returns report false without a call of
    // their own. It refers to pictured rather than copying it, so the value set last counts.
    struct Presented {
        const std::function<void(bool)> &painted;
        const bool &pictured;
        ~Presented()
        {
            if (painted)
                painted(pictured);
        }
    } presented{m_painted, pictured};
    auto *gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    auto renderer = m_renderer.lock();
    if (!renderer)
        return;
    const double ratio = devicePixelRatioF();
    const int turns = DesktopVideoView::shownQuarterTurns(m_mirror, m_quarterTurns, renderer->storedQuarterTurns());
    // Widgets only move their children; the translation to the window does not scale.
    renderer->surfaceMeasured(
        DesktopVideoView::drawnSurface(desktopSurfacePhysicalSize(QSizeF(size()), QTransform(), ratio), turns));
    const unsigned texture = renderer->texture();
    // Without a texture or a working blitter the black clear stands and the paint counts as
    // unpictured.
    if (texture == 0 || !m_blitter || !m_blitter->isCreated())
        return;
    const QSize pixels(int(width() * ratio), int(height() * ratio));
    gl->glViewport(0, 0, pixels.width(), pixels.height());
    m_blitter->bind();
    // libmpv draws into its framebuffer without a flip: the picture's top row comes first.
    m_blitter->blit(texture,
                    DesktopVideoView::frameTransform(renderer->textureSize(), pixels, m_mirror, turns),
                    QOpenGLTextureBlitter::OriginTopLeft);
    m_blitter->release();
    pictured = true;
}

} // namespace quintrel
