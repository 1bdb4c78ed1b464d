#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtCore/QDateTime>

#include <memory>
#include <optional>

namespace quintrel {

class AppLocalizations;

// A layout filled with one invented frame that gives every element kind something to show,
// for the layout list and editor before any session is chosen. Holds no state: every painter
// it builds takes its frame and texts anew from the catalogue it is given.
class VideoOverlayStaticPreview {
public:
    explicit VideoOverlayStaticPreview(std::shared_ptr<const SessionVideoLayoutDocument> layout);

    const std::shared_ptr<const SessionVideoLayoutDocument> &layout() const { return m_layout; }

    // 14 June 2026, 10:42:07 as a wall-clock reading (zoneless, flagged UTC).
    static QDateTime sampleStartReading();
    static SessionVideoOverlayFrame sampleFrame(const SessionVideoLayoutDocument &layout, const AppLocalizations &l10n);
    static std::optional<SessionVideoTrackOverlayText> sampleTrackText(
        const SessionVideoLayoutDocument &layout, const AppLocalizations &l10n);
    // The value shown for a channel, chosen by its recorded unit.
    static QString sampleChannelReading(const QString &channelId);

    SessionVideoOverlayPainterInputs painterInputs(const AppLocalizations &l10n) const;
    std::unique_ptr<SessionVideoOverlayPainter> buildPainter(
        const AppLocalizations &l10n, std::shared_ptr<OverlayTextCache> textCache = {}) const;

    bool operator==(const VideoOverlayStaticPreview &) const = default;

private:
    std::shared_ptr<const SessionVideoLayoutDocument> m_layout;
};

} // namespace quintrel
