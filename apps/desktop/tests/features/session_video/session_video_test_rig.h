#pragma once

#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QHash>

namespace quintrel::testing {

// What a video page needs to run its players off-screen, in one language.
struct StageRig {
    explicit StageRig(const char *language) { localization.setLocale(AppLocale {language, {}, {}}); }
    DesktopSessionVideoServices services(SessionVideoClipResolver &resolver)
    {
        return {&players, &arbiter, &timers, &clock, &localization, &resolver};
    }

    QtTimerService timers;
    SystemClock clock;
    DesktopVideoPlayers players {timers, QStringLiteral("null"), QStringLiteral("null")};
    FifoVideoMediaResourceArbiter arbiter;
    LocalizationService localization;
};

// Gives fixed clips, as a resolver other than the link store's does; per session id when given so.
class FixedClips final : public SessionVideoClipResolver {
public:
    explicit FixedClips(QList<SessionVideoClip> clips) : m_clips(std::move(clips)) {}
    // Deferred, the clips arrive at the next turn of the event loop, as a real resolver's would.
    FixedClips(QHash<QString, QList<SessionVideoClip>> bySession, bool deferred)
        : m_bySession(std::move(bySession))
        , m_deferred(deferred)
    {
    }
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary session) override
    {
        if (m_deferred)
            co_await nextLoopTurn();
        // co_return of a member would move it out
        QList<SessionVideoClip> clips = m_bySession.isEmpty() ? m_clips : m_bySession.value(session.id);
        co_return clips;
    }

private:
    QList<SessionVideoClip> m_clips;
    QHash<QString, QList<SessionVideoClip>> m_bySession;
    bool m_deferred = false;
};

} // namespace quintrel::testing
