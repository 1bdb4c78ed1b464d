#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/platform/change_notifier.h"

#include <optional>

namespace quintrel {

// The frame on screen, or none; painters and live map layers repaint when it changes.
class OverlayFrameHolder : public ChangeNotifier {
public:
    explicit OverlayFrameHolder(std::optional<SessionVideoOverlayFrame> frame = std::nullopt)
        : m_frame(std::move(frame))
    {
    }

    const std::optional<SessionVideoOverlayFrame> &frame() const { return m_frame; }
    // Notifies only when the value differs.
    void setFrame(std::optional<SessionVideoOverlayFrame> frame)
    {
        if (frame == m_frame)
            return;
        m_frame = std::move(frame);
        notifyListeners();
    }

private:
    std::optional<SessionVideoOverlayFrame> m_frame;
};

} // namespace quintrel
