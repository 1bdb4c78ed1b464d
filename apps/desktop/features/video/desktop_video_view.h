#pragma once

#include "apps/desktop/features/video/mpv_video_renderer.h"
#include "quintrel_core/platform/subscription.h"

#include <QtOpenGLWidgets/QOpenGLWidget>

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
    // Where the frame is drawn inside a view of the given size, keeping the frame's shape.
    static QRect letterboxed(const QSize &frame, const QSize &view);

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    std::weak_ptr<MpvVideoRenderer> m_renderer;
    Subscription m_frames;
    std::unique_ptr<QOpenGLTextureBlitter> m_blitter;
};

} // namespace quintrel
