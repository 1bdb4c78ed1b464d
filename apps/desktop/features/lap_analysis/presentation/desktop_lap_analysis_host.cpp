/*
 * Builds a lap page by merging services kept for the host's lifetime with the choices made for one
 * opening, so the same host can open lap after lap.
 */
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_host.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

DesktopLapAnalysisHost::DesktopLapAnalysisHost(Services services)
    : m_services(std::move(services))
{
}

DesktopLapAnalysisPage *DesktopLapAnalysisHost::openLap(const SessionRecordingSummary &session, const SessionLapSummary &lap,
                                                        Opening opening, QWidget *parent)
{
    // Shared services are copied because the next opening needs them again; only the callbacks in
    // the by-value opening are moved out. sessionOwnerUid is not set here, and the page creates
    // its video models only when it is empty.
    DesktopLapAnalysisPageInputs inputs;
    inputs.session = session;
    inputs.lap = lap;
    inputs.createViewModel = m_services.createViewModel;
    inputs.layoutStore = m_services.layoutStore;
    inputs.localization = m_services.localization;
    inputs.clock = m_services.clock;
    inputs.timers = m_services.timers;
    inputs.videoBand = m_services.videoBand;
    inputs.createVideoViewModel = m_services.createVideoViewModel;
    inputs.trackMapTiles = m_services.trackMapTiles;
    inputs.reducedMotion = m_services.reducedMotion;
    inputs.onBack = std::move(opening.onBack);
    inputs.onAddFootage = std::move(opening.onAddFootage);
    inputs.ownsAllTimeBestLap = opening.ownsAllTimeBestLap;
    // A starting value: the page's setFootageRevision ignores an equal revision and otherwise
    // refreshes the video band's inputs.
    inputs.footageRevision = opening.footageRevision;
    inputs.addSources = m_services.addSources;
    // The constructor dereferences layoutStore, clock, timers and localization and calls
    // createViewModel, so these must be set by now. It also starts the telemetry load. A null
    // parent leaves deletion to the caller.
    auto *page = new DesktopLapAnalysisPage(std::move(inputs), parent);
    AppLog::of(QStringLiteral("desktop.lap_analysis"))
        .info(QStringLiteral("Lap analysis opened."), Json{{"session", session.id}, {"lap", lap.number}});
    return page;
}

} // namespace quintrel
