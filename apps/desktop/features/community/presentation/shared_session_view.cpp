/*
 * Shows one friend's session or one of its laps by switching a stack between two slots. show() is
 * the entry point: a session with a new id clears the route, rebuilds the session page and starts
 * loading the route, while the lap argument decides which slot is visible. The session page and
 * the lap workbench read through one data source that source() creates on first use. The route
 * arrives asynchronously, so m_alive and m_routeGeneration decide whether a finished load may
 * still touch the view.
 */
#include "apps/desktop/features/community/presentation/shared_session_view.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page.h"
#include "apps/desktop/features/sessions/session_review_model.h"

#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace shared_session_view_parts {

AppLogger &desktopCommunityLog() { return AppLog::of(QStringLiteral("desktop.community")); }

} // namespace shared_session_view_parts

using namespace shared_session_view_parts;

SharedSessionView::SharedSessionView(QString ownerUid, SharedSessionAccess access, CommunityScreenContext context,
    std::function<void(const SessionLapSummary &)> onOpenLap, QWidget *parent)
    : QWidget(parent)
    , m_ownerUid(std::move(ownerUid))
    , m_access(std::move(access))
    , m_context(std::move(context))
    , m_onOpenLap(std::move(onOpenLap))
{
    setObjectName(QStringLiteral("community-shared-session"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);
    // Each slot starts as an empty widget with its own layout; the pages are added later, so a
    // page can be replaced without disturbing the order of the stack.
    m_sessionSlot = new QWidget(m_stack);
    (new QVBoxLayout(m_sessionSlot))->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_sessionSlot);
    m_lapSlot = new QWidget(m_stack);
    auto *lapColumn = new QVBoxLayout(m_lapSlot);
    lapColumn->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_lapSlot);
}

SharedSessionView::~SharedSessionView()
{
    // Expires the weak copies held by the route load and the lap callback before anything they use
    // is torn down.
    m_alive.reset();
    // The page listens to the review: it goes first.
    delete m_sessionPage;
    if (m_review)
        m_review->dispose();
}

bool SharedSessionView::showsLapForTesting() const { return m_stack->currentWidget() == m_lapSlot; }

// Returns null when there is no share repository. The view keeps ownership through m_source, so
// callers get a plain pointer that is valid only while the view holds it.
SessionPlaybackDataSource *SharedSessionView::source()
{
    // One source per view: its host gives every owner a view of its own.
    if (!m_source && m_access.dataShareRepository)
        m_source = m_access.dataShareRepository->playbackDataSourceFor(m_ownerUid);
    return m_source.get();
}

void SharedSessionView::show(const SessionRecordingSummary &session, const std::optional<SessionLapSummary> &lap)
{
    // Compared by id alone: the same session with changed details replaces m_session but keeps the
    // page and the route.
    const bool newSession = !m_session || m_session->id != session.id;
    m_session = session;
    m_lap = lap;
    if (newSession) {
        // Cleared at once so that route() does not return the previous session's samples while the
        // new ones load. The page is built before the load starts because the load may finish
        // without suspending and then needs a page to hand the route to.
        m_route = GpsSampleList();
        buildSessionPage();
        startDetached(loadRoute());
    }
    if (!lap) {
        m_stack->setCurrentWidget(m_sessionSlot);
        return;
    }
    const bool samePage = m_lapPage && !newSession;
    if (samePage) {
        m_lapPage->selectLap(*lap);
    } else if (SessionPlaybackDataSource *data = source(); data && m_access.units && m_context.clock && m_context.timers) {
        delete m_lapPage;
        DesktopLapAnalysisPageInputs inputs;
        inputs.session = session;
        inputs.lap = *lap;
        inputs.sessionOwnerUid = m_ownerUid;
        UnitPreferences *units = m_access.units;
        const QString owner = m_ownerUid;
        inputs.createViewModel = [data, units, owner](const SessionRecordingSummary &shown) {
            DesktopLapAnalysisOptions options;
            options.sessionOwnerUid = owner;
            return std::make_unique<DesktopLapAnalysisViewModel>(*data, shown, *units, std::move(options));
        };
        if (m_context.comparisonSources)
            inputs.addSources = *m_context.comparisonSources;
        inputs.layoutStore = m_access.layoutStore;
        inputs.localization = m_context.localization;
        inputs.clock = m_context.clock;
        inputs.timers = m_context.timers;
        if (m_context.lapVideoBand) {
            // A friend's footage never reaches this computer: the band says so and offers none.
            LapVideoPairServices band = *m_context.lapVideoBand;
            // band is a copy, so the context's own services keep their clip lookup. The lambda
            // owns the empty resolver and keeps it alive as long as the band can ask for clips.
            band.clipsFor = [none = std::make_shared<NoSessionVideoClips>()](SessionRecordingSummary shown) {
                return none->clipsFor(std::move(shown));
            };
            band.createVideoViewModel = nullptr;
            inputs.videoBand = std::move(band);
        }
        m_lapPage = new DesktopLapAnalysisPage(std::move(inputs), m_lapSlot);
        m_lapSlot->layout()->addWidget(m_lapPage);
    }
    m_stack->setCurrentWidget(m_lapSlot);
}

// The library's session page over the friend's session: no sibling sessions, footage, notes,
// exports or all-time best, and the route from the friend's telemetry once it has loaded.
void SharedSessionView::buildSessionPage()
{
    // The page goes before its review, as in the destructor. The pointer is cleared because the
    // return below can leave without a new page.
    delete m_sessionPage;
    m_sessionPage = nullptr;
    if (m_review)
        m_review->dispose();
    m_review = std::make_shared<SessionReviewModel>(std::nullopt, false, *m_session);
    // Without a layout store there is a review but no page; loadRoute() still runs and fills
    // m_route.
    if (!m_access.layoutStore)
        return;
    SessionDetailPage::Inputs in;
    in.review = m_review;
    in.localization = m_context.localization;
    in.layoutStore = m_access.layoutStore;
    in.showMessage = m_context.showMessage;
    std::weak_ptr<bool> alive = m_alive;
    // Opening a lap does not switch the stack here. The lap goes to the host, and a later show()
    // with that lap brings up the lap slot.
    in.onOpenLap = [this, alive](const SessionLapSummary &lap) {
        if (!alive.expired() && m_onOpenLap)
            m_onOpenLap(lap);
    };
    m_sessionPage = new SessionDetailPage(std::move(in), m_sessionSlot);
    m_sessionSlot->layout()->addWidget(m_sessionPage);
}

QCoro::Task<> SharedSessionView::loadRoute()
{
    SessionPlaybackDataSource *data = source();
    if (!data || !m_session)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    // Numbers this load. If session A starts load 1 and session B starts load 2 before A has
    // finished, A's samples arrive with 1 against a current 2 and are dropped.
    const qint64 generation = ++m_routeGeneration;
    // Counts loads that were started, including those that later fail or are dropped.
    ++m_routeLoads;
    try {
        auto loading = data->loadGpsSamples(*m_session);
        GpsSampleList samples = co_await std::move(loading);
        // The alive test has to come first, since reading m_routeGeneration needs a view that
        // still exists.
        if (alive.expired() || generation != m_routeGeneration)
            co_return;
        m_route = std::move(samples);
        if (m_sessionPage)
            m_sessionPage->setRoute(m_route);
        desktopCommunityLog().info(QStringLiteral("Loaded a shared session route."), Json {{"rows", m_route.size()}});
    } catch (...) {
        const QString type = ErrorInfo::current().typeName;
        if (alive.expired())
            co_return;
        desktopCommunityLog().warning(QStringLiteral("Loading a shared session route failed."), Json {{"errorType", toStd(type)}});
    }
}

} // namespace quintrel
