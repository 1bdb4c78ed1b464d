#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

#include <QtCore/QString>

namespace quintrel {

class OverlayPaintContext;

// The placeholder of a camera tile: panel, teal border, camera glyph and the camera's name.
class CameraOverlayPainter {
public:
    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const QString &label) const;
};

// The product wordmark on a small rounded panel.
class WatermarkOverlayPainter {
public:
    static inline const QString kWordmark = QStringLiteral("QUINTREL");

    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget) const;
    // The background actually drawn: the layout default becomes the wordmark's own.
    static OverlayWidgetBackground effectiveBackground(const OverlayWidgetBackground &background);
};

} // namespace quintrel
