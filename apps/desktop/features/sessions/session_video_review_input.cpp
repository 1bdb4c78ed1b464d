#include "apps/desktop/features/sessions/session_video_review_input.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"

namespace quintrel {

SessionPlaybackDataPtr SessionVideoReviewInput::playbackData() const
{
    return m_viewModel.playbackData();
}

std::vector<SessionVideoSegment> SessionVideoReviewInput::playableSegments() const
{
    const QList<SessionVideoSegment> segments = m_viewModel.playableSegments();
    return {segments.begin(), segments.end()};
}

Subscription SessionVideoReviewInput::listen(std::function<void()> onChange)
{
    return m_viewModel.addListener(std::move(onChange));
}

void SessionVideoReviewInput::requestSectorTiming()
{
    m_viewModel.requestSectorTiming();
}

std::optional<SessionVideoSectorTimingSnapshot> SessionVideoReviewInput::sectorTiming() const
{
    return m_viewModel.sectorTiming();
}

} // namespace quintrel
