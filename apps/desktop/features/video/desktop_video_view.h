#pragma once

#include "apps/desktop/features/video/mpv_video_renderer.h"
#include "quintrel_core/platform/subscription.h"

#include <QtGui/QMatrix4x4>
#include <QtOpenGLWidgets/QOpenGLWidget>

#include <functional>
#include <memory>

class QOpenGLTextureBlitter;

namespace quintrel {

// Shows a player's frames letterboxed on black. Each paint measures the drawn size in
// physical pixels, so the player decodes into a texture no larger than the view needs.
class DesktopVideoView final : public QOpenGLWidget {
public:
    explicit DesktopVideoView(QWidget *parent = nullptr);
    ~DesktopVideoView() override;

    // None shows black.
    void setRenderer(std::weak_ptr<MpvVideoRenderer> renderer);
    // Called after every paint (a frame barrier's signal; hidden views never paint).
    void setFramePresented(std::function<void()> presented) { m_presented = std::move(presented); }
    // Paints that drew a picture, not just black.
    quint64 picturesShown() const { return m_picturesShown; }
    // The footage mirrored left to right, then turned clockwise by quarter turns.
    void setFootageTransform(bool mirror, int quarterTurns);
    // Where the frame is drawn inside a view of the given size, keeping the frame's shape.
    static QRect letterboxed(const QSize &frame, const QSize &view);
    // Maps the blitter's unit quad onto the drawn place of a frame inside a viewport, turned and mirrored.
    static QMatrix4x4 frameTransform(const QSize &frame, const QSize &viewport, bool mirror, int quarterTurns);

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // OpenGL did not start here. Qt would try again on every resize and paint, each time
    // with a new context and dropping the failed one unfreed.
    bool failedToStart() const { return context() && !isValid(); }

    std::weak_ptr<MpvVideoRenderer> m_renderer;
    Subscription m_frames;
    std::unique_ptr<QOpenGLTextureBlitter> m_blitter;
    std::function<void()> m_presented;
    bool m_mirror = false;
    int m_quarterTurns = 0;
    quint64 m_picturesShown = 0;
};

} // namespace quintrel
