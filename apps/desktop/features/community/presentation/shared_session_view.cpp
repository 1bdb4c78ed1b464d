#include "apps/desktop/features/community/presentation/shared_session_view.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"

#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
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
    auto *scroll = new QScrollArea(m_stack);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_summary = new QWidget;
    m_summary->setObjectName(QStringLiteral("community-shared-session-page"));
    m_summaryLayout = new QVBoxLayout(m_summary);
    scroll->setWidget(m_summary);
    m_stack->addWidget(scroll);
    m_lapSlot = new QWidget(m_stack);
    auto *lapColumn = new QVBoxLayout(m_lapSlot);
    lapColumn->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_lapSlot);
}

SharedSessionView::~SharedSessionView() { m_alive.reset(); }

bool SharedSessionView::showsLap() const { return m_stack->currentWidget() == m_lapSlot; }

SessionPlaybackDataSource *SharedSessionView::source()
{
    // One source per view: its host gives every owner a view of its own.
    if (!m_source && m_access.dataShareRepository)
        m_source = m_access.dataShareRepository->playbackDataSourceFor(m_ownerUid);
    return m_source.get();
}

void SharedSessionView::show(const SessionRecordingSummary &session, const std::optional<SessionLapSummary> &lap)
{
    const bool newSession = !m_session || m_session->id != session.id;
    m_session = session;
    m_lap = lap;
    if (newSession) {
        m_route = GpsSampleList();
        buildSummary();
        startDetached(loadRoute());
    }
    if (!lap) {
        m_stack->setCurrentWidget(m_stack->widget(0));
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
        if (m_access.comparisonLoadSessions && m_access.comparisonDataSource)
            inputs.addSources = AddComparisonLapSources {m_access.comparisonLoadSessions, m_access.comparisonDataSource};
        inputs.layoutStore = m_access.layoutStore;
        inputs.localization = m_context.localization;
        inputs.clock = m_context.clock;
        inputs.timers = m_context.timers;
        m_lapPage = new DesktopLapAnalysisPage(std::move(inputs), m_lapSlot);
        m_lapSlot->layout()->addWidget(m_lapPage);
    }
    m_stack->setCurrentWidget(m_lapSlot);
}

void SharedSessionView::buildSummary()
{
    clearLayoutForRebuild(m_summaryLayout);
    const AppLocalizations &l10n = m_context.localization->l10n();
    const SessionRecordingSummary &session = *m_session;
    auto *title = communityPlainLabel(session.trackName.isEmpty() ? session.trackId : session.trackName, m_summary);
    title->setObjectName(QStringLiteral("community-shared-session-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::headlineSmall));
    m_summaryLayout->addWidget(title);
    QStringList facts;
    if (!session.carName.isEmpty())
        facts.append(session.carName);
    facts.append(communityLtr(formatSessionHistoryTime(session.startedAtUtc())));
    if (const auto best = session.bestLapMs())
        facts.append(l10n.communityFeedBestLapLabel() + QStringLiteral(" ") + communityLtr(formatLapDurationMs(*best)));
    // A car name ending in a number stays beside its own part in a right-to-left row.
    auto *subtitle = communityPlainLabel(joinedIsolated(facts, QStringLiteral(" · ")), m_summary);
    subtitle->setObjectName(QStringLiteral("community-shared-session-facts"));
    m_summaryLayout->addWidget(subtitle);
    m_summaryLayout->addSpacing(12);
    for (const SessionLapSummary &lap : session.laps) {
        auto *row = new QPushButton(m_summary);
        row->setObjectName(QStringLiteral("community-shared-session-lap-%1").arg(lap.number));
        row->setText(QStringLiteral("%1  %2").arg(lap.number).arg(communityLtr(formatLapDurationMs(lap.durationMs))));
        row->setFont(DesktopTheme::monospaceFont(14));
        row->setCursor(Qt::PointingHandCursor);
        setDesktopButtonVariant(row, lap.isBest ? "tonal" : "");
        m_summaryLayout->addWidget(row, 0, Qt::AlignLeading);
        const SessionLapSummary opened = lap;
        connect(row, &QPushButton::clicked, this, [this, opened] {
            if (m_onOpenLap)
                m_onOpenLap(opened);
        });
    }
    m_summaryLayout->addStretch(1);
}

QCoro::Task<> SharedSessionView::loadRoute()
{
    SessionPlaybackDataSource *data = source();
    if (!data || !m_session)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    const qint64 generation = ++m_routeGeneration;
    ++m_routeLoads;
    try {
        auto loading = data->loadGpsSamples(*m_session);
        GpsSampleList samples = co_await std::move(loading);
        if (alive.expired() || generation != m_routeGeneration)
            co_return;
        m_route = std::move(samples);
        desktopCommunityLog().info(QStringLiteral("Loaded a shared session route."), Json {{"rows", m_route.size()}});
    } catch (...) {
        const QString type = ErrorInfo::current().typeName;
        if (alive.expired())
            co_return;
        desktopCommunityLog().warning(QStringLiteral("Loading a shared session route failed."), Json {{"errorType", toStd(type)}});
    }
}

} // namespace quintrel
