#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_host.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

DesktopLapAnalysisHost::DesktopLapAnalysisHost(QWidget *root, Services services, QWidget *parent)
    : QStackedWidget(parent)
    , m_root(root)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("desktop-lap-analysis-host"));
    if (m_root)
        addWidget(m_root);
}

void DesktopLapAnalysisHost::setRootPage(QWidget *root)
{
    m_root = root;
    insertWidget(0, m_root);
    setCurrentWidget(m_root);
}

void DesktopLapAnalysisHost::openLap(const SessionRecordingSummary &session, const SessionLapSummary &lap)
{
    closeLap();
    DesktopLapAnalysisPageInputs inputs;
    inputs.session = session;
    inputs.lap = lap;
    inputs.createViewModel = m_services.createViewModel;
    inputs.layoutStore = m_services.layoutStore;
    inputs.localization = m_services.localization;
    inputs.clock = m_services.clock;
    inputs.timers = m_services.timers;
    inputs.videoBand = m_services.videoBand;
    inputs.onBack = [this] { closeLap(); };
    m_page = new DesktopLapAnalysisPage(std::move(inputs), this);
    addWidget(m_page);
    setCurrentWidget(m_page);
    AppLog::of(QStringLiteral("desktop.lap_analysis"))
        .info(QStringLiteral("Lap analysis opened."), Json{{"session", session.id}, {"lap", lap.number}});
}

void DesktopLapAnalysisHost::closeLap()
{
    if (!m_page)
        return;
    setCurrentWidget(m_root);
    removeWidget(m_page);
    m_page->deleteLater();
    m_page = nullptr;
}

} // namespace quintrel
