#pragma once

#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"

#include <QtWidgets/QWidget>

#include <memory>

namespace quintrel {

class LocalizationService;
class OverlayTextCache;
class SessionVideoOverlayPainter;

// A layout painted with the sample frame, filling its parent; it only draws. The frame and
// texts are made anew at the first paint after the layout or the language changed.
class VideoOverlayStaticPreviewWidget final : public QWidget {
    Q_OBJECT
public:
    VideoOverlayStaticPreviewWidget(VideoOverlayStaticPreview preview, const LocalizationService &localization,
        QWidget *parent = nullptr, std::shared_ptr<OverlayTextCache> textCache = {});
    ~VideoOverlayStaticPreviewWidget() override;

    const VideoOverlayStaticPreview &preview() const { return m_preview; }
    void setPreview(VideoOverlayStaticPreview preview);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    VideoOverlayStaticPreview m_preview;
    const LocalizationService *m_localization;
    std::shared_ptr<OverlayTextCache> m_textCache;
    std::unique_ptr<SessionVideoOverlayPainter> m_painter;
};

} // namespace quintrel
