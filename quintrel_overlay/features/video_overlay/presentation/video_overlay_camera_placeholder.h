#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

#include <QtCore/QSizeF>
#include <QtCore/QString>

#include <optional>

class QPainter;

namespace quintrel {

class AppLocalizations;

// What a camera slot of a layout shows while it has no footage.
class VideoOverlayCameraPlaceholder {
public:
    // What the placeholder says of the missing footage where no catalogue is at hand.
    static constexpr const char *kNoRecordingText = "No recording";

    // None when the index names no element, or one that is not a visible camera. Without a
    // catalogue the label is the camera's source id followed by the fixed "No recording".
    static std::optional<VideoOverlayCameraPlaceholder> of(
        const SessionVideoLayoutDocument &layout, int index, const AppLocalizations *l10n);

    const SessionVideoLayoutWidget &element() const { return m_element; }
    const QString &label() const { return m_label; }

    // Draws the placeholder at the element's rectangle within the given size.
    void paint(QPainter &painter, QSizeF size) const;
    bool shouldRepaint(const VideoOverlayCameraPlaceholder &previous) const;

private:
    VideoOverlayCameraPlaceholder(SessionVideoLayoutWidget element, QString label);

    SessionVideoLayoutWidget m_element;
    QString m_label;
};

} // namespace quintrel
