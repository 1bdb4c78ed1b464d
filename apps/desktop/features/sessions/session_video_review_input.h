#pragma once

// The review's input once the session's video is open: the video view model's playback data,
// its footage and its sector timing.

#include "apps/desktop/features/sessions/session_review_model.h"

#include <functional>
#include <optional>

namespace quintrel {

class DesktopSessionVideoViewModel;

// The segments' spans on the session's timeline as the player places them: each clip group at
// its saved sync offset (groupOffsetMs), a group without one at the span its files give, each
// shifted by the phone clock lag (sessionFootageClockLagMs).
std::vector<SessionVideoSegment> sessionVideoSegmentsAsPlayed(const QList<SessionVideoSegment> &segments,
    const std::function<std::optional<qint64>(const QString &groupId)> &groupOffsetMs, qint64 phoneClockLagMs);

class SessionVideoReviewInput final : public SessionReviewVideoInput {
public:
    // The view model must outlive this input.
    explicit SessionVideoReviewInput(DesktopSessionVideoViewModel &viewModel) : m_viewModel(viewModel) {}

    DesktopSessionVideoViewModel &viewModel() const { return m_viewModel; }
    SessionPlaybackDataPtr playbackData() const override;
    std::vector<SessionVideoSegment> playableSegments() const override;
    Subscription listen(std::function<void()> onChange) override;
    void requestSectorTiming() override;
    std::optional<SessionVideoSectorTimingSnapshot> sectorTiming() const override;

private:
    DesktopSessionVideoViewModel &m_viewModel;
};

} // namespace quintrel
