#pragma once

#include "apps/desktop/features/video/desktop_video_texture_size.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"

#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtGui/QImage>

#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_render_context;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

namespace quintrel {

// Draws a player's frames into a texture of the sized resolution. It lives on a GL context of
// its own over an offscreen surface, shared with every widget's context, so the player can
// open a file with video before any view of it is shown (libmpv needs the render context
// before such a file loads) and a view can come, go or be hidden without touching the player.
class MpvVideoRenderer {
public:
    // None when this platform gives no OpenGL context: the player then shows no picture.
    static std::unique_ptr<MpvVideoRenderer> create(mpv_handle *mpv, TimerService &timers);
    // Frees the render context with its own GL context current; before the player is destroyed.
    ~MpvVideoRenderer();
    MpvVideoRenderer(const MpvVideoRenderer &) = delete;
    MpvVideoRenderer &operator=(const MpvVideoRenderer &) = delete;

    // The drawn size in physical pixels, from the view's paint.
    void surfaceMeasured(const QSizeF &physical) { m_sizer.surfaceMeasured(physical); }
    void nativeSize(std::optional<QSize> native);
    // A new media: sized again once its native size is known.
    void reset()
    {
        m_native.reset();
        m_sizer.reset();
    }

    // The last frame's texture in the shared contexts; 0 before the first frame.
    unsigned texture() const;
    QSize textureSize() const;
    quint64 framesRendered() const { return m_frames; }
    // Notifies after every frame drawn.
    ChangeNotifier &frames() { return m_frameSignal; }
    // The last frame as an image (its own context made current).
    QImage grabFrame();

private:
    struct Update;
    MpvVideoRenderer(TimerService &timers);
    void onUpdate(quint64 epoch);
    void render();
    void resizeTo(QSize size);

    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    mpv_render_context *m_render = nullptr;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    std::unique_ptr<QObject> m_receiver;
    Update *m_update = nullptr;
    DesktopVideoTextureSizer m_sizer;
    std::optional<QSize> m_native;
    std::optional<QSize> m_sized;
    ChangeSignal m_frameSignal;
    quint64 m_frames = 0;
};

} // namespace quintrel
