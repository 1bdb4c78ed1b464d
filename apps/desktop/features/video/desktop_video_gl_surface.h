#pragma once

#include "apps/desktop/features/video/mpv_video_renderer.h"

#include <QtOpenGLWidgets/QOpenGLWidget>

#include <functional>
#include <memory>

class QOpenGLTextureBlitter;

namespace quintrel {

// Shows the texture of a renderer that draws with OpenGL, letterboxed on black, turned and
// mirrored; a video view lays it over itself for such a renderer.
class DesktopVideoGlSurface final : public QOpenGLWidget {
public:
    // painted(true) after a paint that drew a picture, painted(false) after one that drew black.
    explicit DesktopVideoGlSurface(std::function<void(bool pictured)> painted, QWidget *parent = nullptr);
    ~DesktopVideoGlSurface() override;

    void setRenderer(std::weak_ptr<MpvVideoRenderer> renderer) { m_renderer = std::move(renderer); }
    void setFootageTransform(bool mirror, int quarterTurns);

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // OpenGL did not start here. Qt would try again on every resize and paint, each time
    // with a new context and dropping the failed one unfreed.
    bool failedToStart() const { return context() && !isValid(); }

    std::function<void(bool)> m_painted;
    std::weak_ptr<MpvVideoRenderer> m_renderer;
    std::unique_ptr<QOpenGLTextureBlitter> m_blitter;
    bool m_mirror = false;
    int m_quarterTurns = 0;
};

} // namespace quintrel
