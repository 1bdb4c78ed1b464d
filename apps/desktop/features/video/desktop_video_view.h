#pragma once

#include "apps/desktop/features/video/mpv_video_renderer.h"
#include "quintrel_core/platform/subscription.h"

#include <QtGui/QMatrix4x4>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace quintrel {

class DesktopVideoGlSurface;

// Shows a player's frames letterboxed on black. Each paint measures the drawn size in
// physical pixels, so the player decodes into a texture no larger than the view needs. Frames
// drawn in memory are painted by the view itself, an opaque widget whose paint leaves the rest
// of the window alone; frames drawn with OpenGL by an OpenGL surface laid over it.
class DesktopVideoView final : public QWidget {
public:
    explicit DesktopVideoView(QWidget *parent = nullptr);
    ~DesktopVideoView() override;

    // None shows black.
    void setRenderer(std::weak_ptr<MpvVideoRenderer> renderer);
    // Called after every paint (a frame barrier's signal; hidden views never paint).
    void setFramePresented(std::function<void()> presented) { m_presented = std::move(presented); }
    // Paints that drew a picture, not just black.
    quint64 picturesShown() const { return m_picturesShown; }
    // The footage mirrored left to right, then turned clockwise by quarter turns; both on top
    // of the file's own rotation.
    void setFootageTransform(bool mirror, int quarterTurns);
    // The clockwise quarter turns that show a stored frame, which the file turns by
    // storedQuarterTurns, mirrored and then turned by quarterTurns.
    static int shownQuarterTurns(bool mirror, int quarterTurns, int storedQuarterTurns);
    // The drawn size asked of the renderer: the surface as the turned frame fills it.
    static QSizeF drawnSurface(const QSizeF &physical, int shownQuarterTurns);
    // Where the frame is drawn inside a view of the given size, keeping the frame's shape.
    static QRect letterboxed(const QSize &frame, const QSize &view);
    // Maps the blitter's unit quad onto the drawn place of a frame inside a viewport, turned and mirrored.
    static QMatrix4x4 frameTransform(const QSize &frame, const QSize &viewport, bool mirror, int quarterTurns);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void painted(bool pictured);
    void paintFrame(QPainter &painter, const QImage &frame, int quarterTurns);

    std::weak_ptr<MpvVideoRenderer> m_renderer;
    Subscription m_frames;
    DesktopVideoGlSurface *m_surface = nullptr;
    std::function<void()> m_presented;
    bool m_mirror = false;
    int m_quarterTurns = 0;
    quint64 m_picturesShown = 0;
};

} // namespace quintrel
