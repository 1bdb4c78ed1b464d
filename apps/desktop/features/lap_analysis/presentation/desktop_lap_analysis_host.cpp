#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_host.h"

#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "quintrel_l10n/l10n/localization_service.h"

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
    inputs.createVideoViewModel = m_services.createVideoViewModel;
    inputs.trackMapTiles = m_services.trackMapTiles;
    inputs.onBack = [this] { closeLap(); };
    if (auto addFootage = m_services.addFootage) {
        inputs.onAddFootage = [this, addFootage, session] {
            closeLap();
            addFootage(session);
        };
    }
    if (m_services.addSources) {
        inputs.addSources = m_services.addSources;
        inputs.openAddLapPicker = [this](DesktopLapAnalysisViewModel &model, ComparisonLap subject) -> QCoro::Task<> {
            openAddLapDialog(model, subject);
            co_return;
        };
    }
    m_page = new DesktopLapAnalysisPage(std::move(inputs), this);
    addWidget(m_page);
    setCurrentWidget(m_page);
    AppLog::of(QStringLiteral("desktop.lap_analysis"))
        .info(QStringLiteral("Lap analysis opened."), Json{{"session", session.id}, {"lap", lap.number}});
}

void DesktopLapAnalysisHost::openAddLapDialog(DesktopLapAnalysisViewModel &model, const ComparisonLap &subject)
{
    if (!m_page)
        return;
    AddComparisonLapDialog::Inputs in;
    in.session = model.session();
    in.sessionOwnerUid = model.sessionOwnerUid();
    in.currentLap = subject.lap();
    in.sources = *m_services.addSources;
    // The dialog is the page's child, so the model outlives it.
    DesktopLapAnalysisViewModel *vm = &model;
    in.offers.thisSessionOptimal = [vm] { return vm->optimalLap(false); };
    in.offers.todayOptimal = [vm] { return vm->optimalLap(true); };
    in.offers.todayVideoOptimal = [vm] { return vm->videoOptimalLapToday(); };
    in.onAdd = [vm](ComparisonLap lap, SessionPlaybackDataSource &source) { return vm->addComparisonLap(std::move(lap), source); };
    in.isAdded = [vm](const ComparisonLap &lap) {
        const auto &added = vm->addedLaps();
        return std::any_of(added.begin(), added.end(), [&](const ComparisonLap &a) { return a.key() == lap.key(); });
    };
    auto *dialog = new AddComparisonLapDialog(std::move(in), m_services.localization->l10n(), m_page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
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
