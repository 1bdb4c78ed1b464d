/*
 * Settles in a factory whether a layout index names a visible camera and what its slot should say,
 * then keeps a copy of the element and label. Painting and repaint checks read that copy alone, so
 * a later change to the layout shows only after the factory is called again.
 */
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_camera_placeholder.h"

#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"
#include "quintrel_overlay/features/video_overlay/presentation/painter/camera_watermark_overlay_painters.h"

namespace quintrel {

VideoOverlayCameraPlaceholder::VideoOverlayCameraPlaceholder(SessionVideoLayoutWidget element, QString label)
    : m_element(std::move(element))
    , m_label(std::move(label))
{
}

std::optional<VideoOverlayCameraPlaceholder> VideoOverlayCameraPlaceholder::of(
    const SessionVideoLayoutDocument &layout, int index, const AppLocalizations *l10n)
{
    if (index < 0 || index >= layout.widgets.size())
        return std::nullopt;
    const SessionVideoLayoutWidget &element = layout.widgets[index];
    if (element.type != OverlayWidgetType::camera || !element.visible)
        return std::nullopt;
    const QString &sourceId = element.cameraConfig.sourceId;
    if (l10n)
        return VideoOverlayCameraPlaceholder(element, cameraTileKindLabel(sourceId, *l10n));
    // A source id of "rear" reads "rear · No recording" here.
    return VideoOverlayCameraPlaceholder(
        element, sourceId + QStringLiteral(" \u00B7 ") + QLatin1String(kNoRecordingText));
}

void VideoOverlayCameraPlaceholder::paint(QPainter &painter, QSizeF size) const
{
    // An empty size leaves no area to place the element in, so nothing is drawn.
    if (size.isEmpty())
        return;
    const OverlayPaintContext context(painter, size);
    CameraOverlayPainter().drawChrome(context, m_element, m_label);
}

bool VideoOverlayCameraPlaceholder::shouldRepaint(const VideoOverlayCameraPlaceholder &previous) const
{
    // Any difference in the element counts, not just its rectangle.
    return !(m_element == previous.m_element && m_label == previous.m_label);
}

} // namespace quintrel
