#pragma once

#include "apps/desktop/features/video/desktop_video_frame_exchange.h"
#include "apps/desktop/features/video/desktop_video_frame_pacer.h"
#include "apps/desktop/features/video/desktop_video_texture_size.h"
#include "quintrel_core/features/video_playback/presentation/session_video_player_adapter.h"

#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtGui/QImage>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct mpv_handle;
struct mpv_render_context;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

namespace quintrel {

// How frames reach the texture. A software rasteriser shades each pixel on the CPU, several
// times slower than libmpv's own CPU conversion and scaling into memory, which is then only
// copied into the texture; with a graphics card libmpv draws into the texture directly.
enum class MpvVideoDrawing { automatic, openGl, memory };

// The filter libmpv's memory renderer scales footage of that native size (none before it is
// known) to the drawn size with, luma and chroma alike.
const char *memoryScaler(const std::optional<QSize> &native, const QSize &drawn);

// How many threads libmpv's memory renderer scales with at that drawn size (empty before it is known).
const char *memoryScalingThreads(const QSize &drawn);

// Whether an OpenGL renderer name (GL_RENDERER) is a software rasteriser.
bool isSoftwareGlRenderer(const QString &renderer);

// Draws a player's frames at the sized resolution, so the player can open a file with video
// before any view of it is shown (libmpv needs the render context before such a file loads) and
// a view can come, go or be hidden without touching the player. With OpenGL it draws on the UI
// thread into a texture of a GL context of its own over an offscreen surface, shared with every
// widget's context. In memory it draws on a thread of its own, so decoding never waits for a
// window's paint, and views paint the newest frame as an image; of frames due faster than a
// display refresh (untimed playback) only the newest of each refresh is drawn.
class MpvVideoRenderer {
public:
    // None when this platform gives no OpenGL context: the player then shows no picture.
    static std::unique_ptr<MpvVideoRenderer> create(mpv_handle *mpv, TimerService &timers,
                                                    MpvVideoDrawing drawing = MpvVideoDrawing::automatic);
    // Frees the render context with its own GL context current; before the player is destroyed.
    ~MpvVideoRenderer();
    MpvVideoRenderer(const MpvVideoRenderer &) = delete;
    MpvVideoRenderer &operator=(const MpvVideoRenderer &) = delete;

    // The drawn size in physical pixels, from the view's paint.
    void surfaceMeasured(const QSizeF &physical) { m_sizer.surfaceMeasured(physical); }
    // The stored frame's size, and the clockwise quarter turns that show it as the file means.
    void nativeSize(std::optional<QSize> native, int storedQuarterTurns = 0);
    // A new media: sized again once its native size is known.
    void reset();
    // Frames are drawn as stored, never turned: views turn them by this many quarter turns.
    int storedQuarterTurns() const { return m_storedQuarterTurns; }

    // The last frame's texture in the shared contexts; 0 before the first frame and in memory.
    unsigned texture() const;
    // The size of the frame a view shows next.
    QSize textureSize() const;
    // Drawing in memory: the newest frame, null before the first; valid until the next call
    // (UI thread).
    const QImage &takeNewestFrame();
    quint64 framesRenderedForTesting() const;
    // Notifies after a frame is drawn; drawing in memory, at most once a display refresh (the
    // newest frame).
    ChangeNotifier &frames() { return m_frameSignal; }
    // A copy of the last frame (OpenGL: its own context made current).
    QImage grabFrameForTesting();
    bool drawsInMemory() const { return m_inMemory; }

private:
    struct Update;
    // What the UI thread asks of the memory drawing thread, and the frames it hands back.
    struct Drawer {
        std::mutex lock;
        std::condition_variable wake;
        bool update = false;
        bool redraw = false;
        bool stop = false;
        // A frame was taken from libmpv undrawn (DesktopVideoFramePacer::holds), and the pacer
        // asked for the newest such one to be drawn.
        bool held = false;
        bool drawHeld = false;
        QSize size;
        // A tell of drawn frames is queued on the UI loop.
        std::atomic<bool> telling{false};
        DesktopVideoFrameExchange frames;
        std::thread thread;
    };
    MpvVideoRenderer(TimerService &timers, bool inMemory);
    void onUpdate(quint64 epoch);
    void render();
    void drawWithOpenGl(QSize size);
    void takeUndrawn();
    void drawLoop();
    void drawSizeChanged();
    void chooseScaling(QSize drawn);
    void resizeTo(QSize size);
    void frameDrawn();
    bool drawHeld();
    bool holdFrame(qint64 dueUs, qint64 lastDrawnDueUs);

    bool m_inMemory = false;
    // Drawing in memory: the player, and the filter and thread count last asked of it.
    mpv_handle *m_mpv = nullptr;
    const char *m_scaler = nullptr;
    const char *m_threads = nullptr;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    mpv_render_context *m_render = nullptr;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    std::unique_ptr<Drawer> m_drawer;
    std::unique_ptr<QObject> m_receiver;
    Update *m_update = nullptr;
    DesktopVideoTextureSizer m_sizer;
    std::optional<QSize> m_native;
    int m_storedQuarterTurns = 0;
    std::optional<QSize> m_sized;
    // OpenGL: a frame was taken from libmpv before there was a size to draw it at.
    bool m_undrawn = false;
    ChangeSignal m_frameSignal;
    std::atomic<quint64> m_frames{0};
    std::unique_ptr<DesktopVideoFramePacer> m_pacer;
};

} // namespace quintrel
