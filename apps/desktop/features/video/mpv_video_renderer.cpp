#include "apps/desktop/features/video/mpv_video_renderer.h"

#include "apps/desktop/features/video/mpv_library.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QMetaObject>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtOpenGL/QOpenGLFramebufferObject>

#include <mpv/render_gl.h>

#include <atomic>

namespace quintrel {

namespace {

AppLogger &renderLog()
{
    return AppLog::of("desktop.video.render");
}

void *procAddress(void *, const char *name)
{
    auto *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

quint64 nextRenderEpoch()
{
    static std::atomic<quint64> epochs{0};
    return ++epochs;
}

} // namespace

// libmpv calls it from its own threads; it only posts to the UI loop.
struct MpvVideoRenderer::Update {
    QObject *receiver = nullptr;
    MpvVideoRenderer *renderer = nullptr;
    quint64 epoch = 0;
};

MpvVideoRenderer::MpvVideoRenderer(TimerService &timers)
    : m_receiver(std::make_unique<QObject>()), m_sizer(timers, [this](QSize texture) { resizeTo(texture); })
{
}

std::unique_ptr<MpvVideoRenderer> MpvVideoRenderer::create(mpv_handle *mpv, TimerService &timers)
{
    std::unique_ptr<MpvVideoRenderer> renderer(new MpvVideoRenderer(timers));
    renderer->m_context = std::make_unique<QOpenGLContext>();
    // Widgets draw the texture from their own contexts, all shared with this one.
    if (auto *shared = QOpenGLContext::globalShareContext())
        renderer->m_context->setShareContext(shared);
    else
        renderLog().warning(QStringLiteral("No shared OpenGL context: video views cannot show this player."));
    if (!renderer->m_context->create()) {
        renderLog().warning(QStringLiteral("No OpenGL context for video; the player shows no picture."));
        return nullptr;
    }
    renderer->m_surface = std::make_unique<QOffscreenSurface>();
    renderer->m_surface->setFormat(renderer->m_context->format());
    renderer->m_surface->create();
    if (!renderer->m_context->makeCurrent(renderer->m_surface.get())) {
        renderLog().warning(QStringLiteral("The video OpenGL context could not be made current."));
        return nullptr;
    }
    mpv_opengl_init_params gl{&procAddress, nullptr};
    int advanced = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int result = MpvLibrary::get().renderContextCreate(&renderer->m_render, mpv, params);
    if (result < 0) {
        renderer->m_render = nullptr;
        renderer->m_context->doneCurrent();
        renderLog().warning(QStringLiteral("libmpv could not create its render context."),
                            {{"error", QString::fromUtf8(MpvLibrary::get().errorString(result))}});
        return nullptr;
    }
    renderer->m_context->doneCurrent();
    renderer->m_update = new Update{renderer->m_receiver.get(), renderer.get(), nextRenderEpoch()};
    MpvLibrary::get().renderContextSetUpdateCallback(
        renderer->m_render,
        [](void *context) {
            auto *update = static_cast<Update *>(context);
            QMetaObject::invokeMethod(
                update->receiver, [update] { update->renderer->onUpdate(update->epoch); }, Qt::QueuedConnection);
        },
        renderer->m_update);
    return renderer;
}

MpvVideoRenderer::~MpvVideoRenderer()
{
    m_frameSignal.dispose();
    if (m_render) {
        // No further posts once this returns; then free on the context the render context was made on.
        MpvLibrary::get().renderContextSetUpdateCallback(m_render, nullptr, nullptr);
        m_context->makeCurrent(m_surface.get());
        m_fbo.reset();
        MpvLibrary::get().renderContextFree(m_render);
        m_render = nullptr;
        m_context->doneCurrent();
    }
    // Deleting the receiver drops updates still queued for it.
    m_receiver.reset();
    delete m_update;
}

void MpvVideoRenderer::nativeSize(std::optional<QSize> native)
{
    if (native == m_native)
        return;
    m_native = native;
    m_sizer.nativeSize(native ? std::optional<int>(native->width()) : std::nullopt,
                       native ? std::optional<int>(native->height()) : std::nullopt);
}

unsigned MpvVideoRenderer::texture() const
{
    return m_fbo && m_frames > 0 ? m_fbo->texture() : 0;
}

QSize MpvVideoRenderer::textureSize() const
{
    return m_fbo ? m_fbo->size() : QSize();
}

void MpvVideoRenderer::resizeTo(QSize size)
{
    if (m_sized == size)
        return;
    m_sized = size;
    // A paused frame is drawn again at the new size: libmpv redraws its last frame.
    render();
}

void MpvVideoRenderer::onUpdate(quint64 epoch)
{
    if (!m_render || !m_update || epoch != m_update->epoch)
        return;
    if (MpvLibrary::get().renderContextUpdate(m_render) & MPV_RENDER_UPDATE_FRAME)
        render();
}

void MpvVideoRenderer::render()
{
    if (!m_render)
        return;
    // Until a view measured its surface the frame is drawn at the native size.
    const std::optional<QSize> size = m_sized ? m_sized : m_native;
    if (!size || size->isEmpty())
        return;
    if (!m_context->makeCurrent(m_surface.get()))
        return;
    if (!m_fbo || m_fbo->size() != *size)
        m_fbo = std::make_unique<QOpenGLFramebufferObject>(*size);
    mpv_opengl_fbo target{int(m_fbo->handle()), size->width(), size->height(), 0};
    int flip = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    MpvLibrary::get().renderContextRender(m_render, params);
    // The views sample the texture from other contexts on this thread.
    m_context->functions()->glFlush();
    m_context->doneCurrent();
    ++m_frames;
    m_frameSignal.notify();
}

QImage MpvVideoRenderer::grabFrame()
{
    if (!m_fbo || m_frames == 0 || !m_context->makeCurrent(m_surface.get()))
        return {};
    QImage image = m_fbo->toImage();
    m_context->doneCurrent();
    return image;
}

} // namespace quintrel
