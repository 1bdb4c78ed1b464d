#pragma once

#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_camera_placeholder.h"

#include <QtWidgets/QWidget>

#include <optional>

namespace quintrel {

class AppLocalizations;

// The placeholder of one camera slot of a layout, drawn over the whole area it is given; an
// element that is gone, hidden or not a camera draws nothing. It only draws.
class VideoOverlayCameraPlaceholderWidget final : public QWidget {
    Q_OBJECT
public:
    VideoOverlayCameraPlaceholderWidget(
        const SessionVideoLayoutDocument &layout, int index, const AppLocalizations *l10n, QWidget *parent = nullptr);

    const std::optional<VideoOverlayCameraPlaceholder> &placeholder() const { return m_placeholder; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<VideoOverlayCameraPlaceholder> m_placeholder;
};

} // namespace quintrel
