#pragma once

#include "apps/desktop/features/video/framable_camera_tile.h"
#include "quintrel_core/platform/subscription.h"

#include <memory>
#include <optional>

namespace quintrel {

class DesktopVideoView;
class SessionVideoRenderSurface;

// A camera tile's live footage from its companion player: fitted into the tile (cover or
// contain), mirrored, then turned, then zoomed about the tile's centre and panned; a plain
// tile with a camera icon while no picture size is known. It loads nothing itself.
class CameraTilePreviewVideo final : public CameraTileFramedView {
public:
    struct Inputs {
        std::shared_ptr<SessionVideoRenderSurface> surface;
        qint64 epoch = 0;
        QString source;
        CameraOverlayFit fit = CameraOverlayFit::cover;
        bool mirror = false;
        int rotation = 0;
        CameraTileFraming framing;
    };

    explicit CameraTilePreviewVideo(Inputs inputs, QWidget *parent = nullptr);
    ~CameraTilePreviewVideo() override;

    void setInputs(Inputs inputs);
    void setFraming(const CameraTileFraming &framing) override;
    // The picture's size as last read from the surface; none without one.
    const std::optional<QSize> &footageSize() const { return m_size; }
    DesktopVideoView *picture() const { return m_view; }

    // Where the (turned) footage is drawn inside a tile with a framing; the framing is clamped
    // by the footage's fit.
    static QRectF pictureRect(const QSizeF &tile, const QSize &footage, CameraOverlayFit fit, int quarterTurns,
        const CameraTileFraming &framing);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    void read();
    void place();
    void announce();

    Inputs m_inputs;
    DesktopVideoView *m_view = nullptr;
    Subscription m_changes;
    std::optional<QSize> m_size;
    std::optional<std::optional<QSize>> m_announced;
    std::optional<qint64> m_viewEpoch;
    // Held weakly: a new player's surface is never taken for a gone one's.
    std::weak_ptr<SessionVideoRenderSurface> m_followed;
};

} // namespace quintrel
