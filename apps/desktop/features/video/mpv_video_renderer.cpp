#include "apps/desktop/features/video/mpv_video_renderer.h"

#include "apps/desktop/features/video/mpv_library.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QtGlobal>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtOpenGL/QOpenGLFramebufferObject>

#include <mpv/render_gl.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <utility>

QT_BEGIN_NAMESPACE
// Exported by Qt GUI, declared only in its private headers.
void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace quintrel {

namespace {

// The handler that was in place while the late attribute below is set.
std::atomic<QtMessageHandler> g_handlerBeforeAttribute{nullptr};

// Qt warns that the shared-context attribute belongs before the application object; it comes
// later here on purpose, so that one warning is kept out and every other message goes on.
void withoutLateShareAttributeWarning(QtMsgType type, const QMessageLogContext &where, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("AA_ShareOpenGLContexts")))
        return;
    if (const QtMessageHandler before = g_handlerBeforeAttribute.load())
        before(type, where, message);
}

// The context every video context and video view shares with. It is made for the first player
// that draws with OpenGL rather than by the application object at start-up, so the first window
// does not wait for the graphics driver to load; every OpenGL widget comes after a player and
// shares with it, as with Qt::AA_ShareOpenGLContexts. It goes with the application object.
QOpenGLContext *sharedVideoContext()
{
    if (QOpenGLContext *shared = QOpenGLContext::globalShareContext())
        return shared;
    auto context = std::make_unique<QOpenGLContext>();
    if (!context->create())
        return nullptr;
    context->setParent(QCoreApplication::instance());
    qt_gl_set_global_share_context(context.get());
    g_handlerBeforeAttribute.store(qInstallMessageHandler(withoutLateShareAttributeWarning));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(g_handlerBeforeAttribute.load());
    return context.release();
}

AppLogger &renderLog()
{
    return AppLog::of("desktop.video.render");
}

void *procAddress(void *, const char *name)
{
    auto *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

// Takes libmpv's next frame without drawing it, so its video output goes on; false on failure.
bool skipFrame(mpv_render_context *render)
{
    int skip = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    return MpvLibrary::get().renderContextRender(render, params) >= 0;
}

quint64 nextRenderEpoch()
{
    static std::atomic<quint64> epochs{0};
    return ++epochs;
}

// Just under one refresh of a 60 Hz display, so 60 fps footage keeps every frame.
constexpr qint64 kSoftwareRefreshMs = 15;

} // namespace

const char *memoryScaler(const std::optional<QSize> &native, const QSize &drawn)
{
    // Shrunk to half or less, bicubic's wider taps cost a third more than bilinear for no
    // difference that shows at that size: both filter over the whole shrunk footprint.
    const bool shrunk = native && !drawn.isEmpty() && drawn.width() * 2 <= native->width() &&
                        drawn.height() * 2 <= native->height();
    return shrunk ? "bilinear" : "bicubic";
}

const char *memoryScalingThreads(const QSize &drawn)
{
    // Each scaling thread builds its own filter graph on the drawing thread whenever a new size
    // is first drawn: one per core held a first picture back 25-35 ms on twelve cores. Two build
    // it in about 10 ms and still draw a picture up to 1080p in under 5 ms; larger ones keep one
    // per core, which a 4K picture needs to be drawn 60 times a second.
    return drawn.width() * qint64(drawn.height()) <= 1920 * 1080 ? "2" : "auto";
}

bool isSoftwareGlRenderer(const QString &renderer)
{
    static const char *const rasterisers[] = {"llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader"};
    return std::any_of(std::begin(rasterisers), std::end(rasterisers), [&](const char *name) {
        return renderer.contains(QLatin1String(name), Qt::CaseInsensitive);
    });
}

// libmpv calls it from its own threads; it only posts to the UI loop.
struct MpvVideoRenderer::Update {
    QObject *receiver = nullptr;
    MpvVideoRenderer *renderer = nullptr;
    quint64 epoch = 0;
};

MpvVideoRenderer::MpvVideoRenderer(TimerService &timers, bool inMemory)
    : m_inMemory(inMemory), m_receiver(std::make_unique<QObject>()),
      m_sizer(
          timers, [this](QSize texture) { resizeTo(texture); },
          inMemory ? DesktopVideoTextureFit::drawn : DesktopVideoTextureFit::twiceDrawn)
{
    // A software rasteriser composes the whole window on the CPU at each paint, and nothing
    // shows more often than the display refreshes: views hear of frames at most once a refresh.
    if (inMemory)
        m_pacer = std::make_unique<DesktopVideoFramePacer>(
            timers, kSoftwareRefreshMs, [this] { m_frameSignal.notify(); }, [this] { return drawHeld(); });
}

std::unique_ptr<MpvVideoRenderer> MpvVideoRenderer::create(mpv_handle *mpv, TimerService &timers,
                                                          MpvVideoDrawing drawing)
{
    std::unique_ptr<MpvVideoRenderer> renderer;
    bool inMemory = true;
    if (drawing == MpvVideoDrawing::memory) {
        // Drawn on the CPU: no OpenGL context is asked for.
        renderer.reset(new MpvVideoRenderer(timers, true));
    } else {
        auto context = std::make_unique<QOpenGLContext>();
        // Widgets draw the texture from their own contexts, all shared with this one.
        if (auto *shared = sharedVideoContext())
            context->setShareContext(shared);
        else
            renderLog().warning(QStringLiteral("No shared OpenGL context: video views cannot show this player."));
        if (!context->create()) {
            renderLog().warning(QStringLiteral("No OpenGL context for video; the player shows no picture."));
            return nullptr;
        }
        auto surface = std::make_unique<QOffscreenSurface>();
        surface->setFormat(context->format());
        surface->create();
        if (!context->makeCurrent(surface.get())) {
            renderLog().warning(QStringLiteral("The video OpenGL context could not be made current."));
            return nullptr;
        }
        const auto *name = reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
        const QString glRenderer = name ? QString::fromLatin1(name) : QString();
        inMemory = drawing == MpvVideoDrawing::automatic && isSoftwareGlRenderer(glRenderer);
        renderer.reset(new MpvVideoRenderer(timers, inMemory));
        renderer->m_context = std::move(context);
        renderer->m_surface = std::move(surface);
        renderLog().debug(QStringLiteral("Video frames drawn."), {{"renderer", glRenderer}, {"inMemory", inMemory}});
    }
    if (inMemory) {
        // Bicubic at the drawn size comes closer to a carefully scaled picture than the default
        // (lanczos) at twice that size drawn down by the view, for less work; chroma is filtered
        // alike rather than bilinearly. Changed with the drawn size (drawSizeChanged).
        const char *scaler = memoryScaler(std::nullopt, QSize());
        MpvLibrary::get().setPropertyString(mpv, "zimg-scaler", scaler);
        MpvLibrary::get().setPropertyString(mpv, "zimg-scaler-chroma", scaler);
        const char *threads = memoryScalingThreads(QSize());
        MpvLibrary::get().setPropertyString(mpv, "zimg-threads", threads);
        renderer->m_mpv = mpv;
        renderer->m_scaler = scaler;
        renderer->m_threads = threads;
    }
    mpv_opengl_init_params gl{&procAddress, nullptr};
    int advanced = 0;
    mpv_render_param openGl[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_param memory[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int result =
        MpvLibrary::get().renderContextCreate(&renderer->m_render, mpv, inMemory ? memory : openGl);
    if (result < 0) {
        renderer->m_render = nullptr;
        if (renderer->m_context)
            renderer->m_context->doneCurrent();
        renderLog().warning(QStringLiteral("libmpv could not create its render context."),
                            {{"error", QString::fromUtf8(MpvLibrary::get().errorString(result))}});
        return nullptr;
    }
    if (renderer->m_context)
        renderer->m_context->doneCurrent();
    if (inMemory) {
        // Nothing draws with OpenGL any more.
        renderer->m_context.reset();
        renderer->m_surface.reset();
        renderer->m_drawer = std::make_unique<Drawer>();
        // Called on libmpv's threads: it only wakes the drawing thread. Set before that thread
        // starts, which from then on is the only caller of the render functions.
        MpvLibrary::get().renderContextSetUpdateCallback(
            renderer->m_render,
            [](void *context) {
                auto *drawer = static_cast<Drawer *>(context);
                {
                    const std::lock_guard held(drawer->lock);
                    drawer->update = true;
                }
                drawer->wake.notify_one();
            },
            renderer->m_drawer.get());
        renderer->m_drawer->thread = std::thread([raw = renderer.get()] { raw->drawLoop(); });
        return renderer;
    }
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
    if (m_drawer && m_drawer->thread.joinable()) {
        // The drawing thread is the only caller of libmpv's render functions until it is
        // joined: only then may this thread call them.
        {
            const std::lock_guard held(m_drawer->lock);
            m_drawer->stop = true;
        }
        m_drawer->wake.notify_one();
        m_drawer->thread.join();
    }
    // The drawing thread asks it which frames to hold.
    m_pacer.reset();
    if (m_render) {
        // No further calls or posts once this returns; then free (OpenGL: on the context the
        // render context was made on).
        MpvLibrary::get().renderContextSetUpdateCallback(m_render, nullptr, nullptr);
        if (m_context) {
            m_context->makeCurrent(m_surface.get());
            m_fbo.reset();
        }
        MpvLibrary::get().renderContextFree(m_render);
        m_render = nullptr;
        if (m_context)
            m_context->doneCurrent();
    }
    // Deleting the receiver drops updates and tells still queued for it.
    m_receiver.reset();
    delete m_update;
}

void MpvVideoRenderer::nativeSize(std::optional<QSize> native, int storedQuarterTurns)
{
    const bool turned = std::exchange(m_storedQuarterTurns, storedQuarterTurns) != storedQuarterTurns;
    if (native == m_native) {
        // The views show the last frame turned anew.
        if (turned)
            m_frameSignal.notify();
        return;
    }
    m_native = native;
    m_sizer.nativeSize(native ? std::optional<int>(native->width()) : std::nullopt,
                       native ? std::optional<int>(native->height()) : std::nullopt);
    drawSizeChanged();
    // Unless the sizer already drew it at the view's size.
    if (m_undrawn)
        render();
}

void MpvVideoRenderer::reset()
{
    m_native.reset();
    m_storedQuarterTurns = 0;
    m_sizer.reset();
    drawSizeChanged();
}

unsigned MpvVideoRenderer::texture() const
{
    if (m_frames == 0 || m_inMemory)
        return 0;
    return m_fbo ? m_fbo->texture() : 0;
}

QSize MpvVideoRenderer::textureSize() const
{
    if (m_drawer)
        return m_drawer->frames.newestSize();
    return m_fbo ? m_fbo->size() : QSize();
}

quint64 MpvVideoRenderer::framesRenderedForTesting() const
{
    return m_frames;
}

const QImage &MpvVideoRenderer::takeNewestFrame()
{
    static const QImage none;
    return m_drawer ? m_drawer->frames.takeNewest() : none;
}

void MpvVideoRenderer::resizeTo(QSize size)
{
    if (m_sized == size)
        return;
    m_sized = size;
    // A paused frame is drawn again at the new size: libmpv redraws its last frame.
    if (m_drawer)
        drawSizeChanged();
    else
        render();
}

// Until a view measured its surface the frame is drawn at the native size.
void MpvVideoRenderer::drawSizeChanged()
{
    if (!m_drawer)
        return;
    const QSize size = m_sized ? *m_sized : m_native.value_or(QSize());
    // Also for a new media drawn at the same size.
    chooseScaling(size);
    {
        const std::lock_guard held(m_drawer->lock);
        if (size == m_drawer->size)
            return;
        m_drawer->size = size;
        m_drawer->redraw = !size.isEmpty();
    }
    m_drawer->wake.notify_one();
}

void MpvVideoRenderer::chooseScaling(QSize drawn)
{
    // Asynchronous: the drawing thread may be inside libmpv. The reply, unasked for, is dropped.
    const char *scaler = memoryScaler(m_native, drawn);
    if (scaler != m_scaler) {
        m_scaler = scaler;
        for (const char *name : {"zimg-scaler", "zimg-scaler-chroma"})
            MpvLibrary::get().setPropertyAsync(m_mpv, 0, name, MPV_FORMAT_STRING, &scaler);
    }
    const char *threads = memoryScalingThreads(drawn);
    if (threads != m_threads) {
        m_threads = threads;
        MpvLibrary::get().setPropertyAsync(m_mpv, 0, "zimg-threads", MPV_FORMAT_STRING, &threads);
    }
}

void MpvVideoRenderer::onUpdate(quint64 epoch)
{
    if (!m_render || !m_update || epoch != m_update->epoch)
        return;
    if (!(MpvLibrary::get().renderContextUpdate(m_render) & MPV_RENDER_UPDATE_FRAME))
        return;
    if (m_sized || m_native)
        render();
    else
        takeUndrawn();
}

// libmpv's video output waits for each frame to be taken, up to 0.2 s, and only then reports
// the video's size that the frame is drawn at: a frame before that size is taken undrawn and
// drawn once the size is known (libmpv draws its last frame again).
void MpvVideoRenderer::takeUndrawn()
{
    if (!m_context->makeCurrent(m_surface.get()))
        return;
    skipFrame(m_render);
    m_context->doneCurrent();
    m_undrawn = true;
}

void MpvVideoRenderer::render()
{
    if (!m_render)
        return;
    // Until a view measured its surface the frame is drawn at the native size.
    const std::optional<QSize> size = m_sized ? m_sized : m_native;
    if (!size || size->isEmpty())
        return;
    drawWithOpenGl(*size);
}

void MpvVideoRenderer::drawWithOpenGl(QSize size)
{
    if (!m_context->makeCurrent(m_surface.get()))
        return;
    if (!m_fbo || m_fbo->size() != size)
        m_fbo = std::make_unique<QOpenGLFramebufferObject>(size);
    mpv_opengl_fbo target{int(m_fbo->handle()), size.width(), size.height(), 0};
    int flip = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    MpvLibrary::get().renderContextRender(m_render, params);
    m_undrawn = false;
    // The views sample the texture from other contexts on this thread.
    m_context->functions()->glFlush();
    m_context->doneCurrent();
    ++m_frames;
    frameDrawn();
}

void MpvVideoRenderer::drawLoop()
{
    Drawer &drawer = *m_drawer;
    // libmpv told of a frame that had no size to be drawn at yet.
    bool owed = false;
    // A redraw draws the last frame again: before the first there is only black.
    bool drawnOnce = false;
    // A frame was taken from libmpv before there was a size to draw it at (takeUndrawn).
    bool taken = false;
    // When libmpv means to show its last frame (the one a redraw draws), and the last drawn one.
    qint64 lastDueUs = 0;
    qint64 lastDrawnDueUs = 0;
    for (;;) {
        QSize size;
        bool redraw = false;
        {
            std::unique_lock held(drawer.lock);
            drawer.wake.wait(held, [&] { return drawer.update || drawer.redraw || drawer.drawHeld || drawer.stop; });
            if (drawer.stop)
                return;
            drawer.update = false;
            redraw = std::exchange(drawer.redraw, false) || std::exchange(drawer.drawHeld, false);
            size = drawer.size;
        }
        if (MpvLibrary::get().renderContextUpdate(m_render) & MPV_RENDER_UPDATE_FRAME)
            owed = true;
        if (size.isEmpty() && owed) {
            // As takeUndrawn: drawn by the redraw that the size brings.
            owed = false;
            if (skipFrame(m_render))
                taken = true;
            continue;
        }
        if (size.isEmpty() || !(owed || (redraw && (drawnOnce || taken))))
            continue;
        if (owed) {
            mpv_render_frame_info next{};
            mpv_render_param info{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &next};
            const bool fresh = MpvLibrary::get().renderContextGetInfo(m_render, info) >= 0 &&
                               (next.flags & MPV_RENDER_FRAME_INFO_PRESENT) && !(next.flags & MPV_RENDER_FRAME_INFO_REDRAW);
            lastDueUs = fresh ? next.target_time : 0;
            if (!redraw && drawnOnce && holdFrame(lastDueUs, lastDrawnDueUs)) {
                // Taken from libmpv's queue undrawn, so decoding goes on; drawn later as its
                // last frame unless a newer one comes first.
                owed = false;
                skipFrame(m_render);
                continue;
            }
        }
        const DesktopVideoFrameExchange::Target target = drawer.frames.beginFrame(size);
        int surface[2] = {size.width(), size.height()};
        // Byte order of QImage::Format_RGB32 on this little-endian machine: painted as it is.
        char format[] = "bgr0";
        size_t bytesPerLine = size_t(target.stride);
        mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, surface},
                                     {MPV_RENDER_PARAM_SW_FORMAT, format},
                                     {MPV_RENDER_PARAM_SW_STRIDE, &bytesPerLine},
                                     {MPV_RENDER_PARAM_SW_POINTER, target.pixels},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        owed = false;
        if (MpvLibrary::get().renderContextRender(m_render, params) < 0)
            continue;
        drawnOnce = true;
        lastDrawnDueUs = lastDueUs;
        {
            const std::lock_guard held(drawer.lock);
            drawer.held = false;
            drawer.drawHeld = false;
        }
        drawer.frames.frameDrawn();
        ++m_frames;
        // One tell queued at a time: a busy loop takes the newest frame when it gets to it.
        // The receiver outlives this thread, and deleting it drops a queued tell.
        if (!drawer.telling.exchange(true))
            QMetaObject::invokeMethod(
                m_receiver.get(),
                [this] {
                    m_drawer->telling = false;
                    frameDrawn();
                },
                Qt::QueuedConnection);
    }
}

// Drawing thread.
bool MpvVideoRenderer::holdFrame(qint64 dueUs, qint64 lastDrawnDueUs)
{
    if (!m_pacer->holds(dueUs, lastDrawnDueUs))
        return false;
    {
        const std::lock_guard held(m_drawer->lock);
        if (std::exchange(m_drawer->held, true))
            return true;
    }
    // The receiver outlives this thread, and deleting it drops a queued call.
    QMetaObject::invokeMethod(m_receiver.get(), [this] { m_pacer->frameHeld(); }, Qt::QueuedConnection);
    return true;
}

bool MpvVideoRenderer::drawHeld()
{
    {
        const std::lock_guard held(m_drawer->lock);
        if (!m_drawer->held)
            return false;
        m_drawer->drawHeld = true;
    }
    m_drawer->wake.notify_one();
    return true;
}

void MpvVideoRenderer::frameDrawn()
{
    if (m_pacer)
        m_pacer->frameDrawn();
    else
        m_frameSignal.notify();
}

QImage MpvVideoRenderer::grabFrameForTesting()
{
    if (m_drawer) {
        QImage image = m_drawer->frames.takeNewest().copy();
        // libmpv leaves the fourth byte undefined: the copy is opaque.
        for (int y = 0; y < image.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] |= 0xff000000u;
        }
        return image;
    }
    if (!m_fbo || m_frames == 0 || !m_context->makeCurrent(m_surface.get()))
        return {};
    QImage image = m_fbo->toImage();
    m_context->doneCurrent();
    return image;
}

} // namespace quintrel
