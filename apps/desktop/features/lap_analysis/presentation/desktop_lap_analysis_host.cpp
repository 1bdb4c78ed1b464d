#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_host.h"

#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "quintrel_l10n/l10n/localization_service.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QPointer>

namespace quintrel {

DesktopLapAnalysisHost::DesktopLapAnalysisHost(Services services)
    : m_services(std::move(services))
{
}

DesktopLapAnalysisPage *DesktopLapAnalysisHost::openLap(const SessionRecordingSummary &session, const SessionLapSummary &lap,
                                                        Opening opening, QWidget *parent)
{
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
    inputs.onBack = std::move(opening.onBack);
    inputs.onAddFootage = std::move(opening.onAddFootage);
    inputs.ownsAllTimeBestLap = opening.ownsAllTimeBestLap;
    inputs.footageRevision = opening.footageRevision;
    // The picker opens over the page it was asked from, which is made just below.
    auto page = std::make_shared<QPointer<DesktopLapAnalysisPage>>();
    if (m_services.addSources) {
        inputs.addSources = m_services.addSources;
        inputs.openAddLapPicker = [this, page](DesktopLapAnalysisViewModel &model, ComparisonLap subject) -> QCoro::Task<> {
            if (*page)
                openAddLapDialog(**page, model, subject);
            co_return;
        };
    }
    *page = new DesktopLapAnalysisPage(std::move(inputs), parent);
    AppLog::of(QStringLiteral("desktop.lap_analysis"))
        .info(QStringLiteral("Lap analysis opened."), Json{{"session", session.id}, {"lap", lap.number}});
    return *page;
}

void DesktopLapAnalysisHost::openAddLapDialog(DesktopLapAnalysisPage &page, DesktopLapAnalysisViewModel &model,
                                              const ComparisonLap &subject)
{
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
    in.offers.todayUnavailable = [vm] { return vm->todayOptimalUnavailable(); };
    in.offers.todayAlone = [vm] { return vm->todayIsThisSessionAlone(); };
    in.onAdd = [vm](ComparisonLap lap, SessionPlaybackDataSource &source) { return vm->addComparisonLap(std::move(lap), source); };
    in.isAdded = [vm](const ComparisonLap &lap) {
        const auto &added = vm->addedLaps();
        return std::any_of(added.begin(), added.end(), [&](const ComparisonLap &a) { return a.key() == lap.key(); });
    };
    auto *dialog = new AddComparisonLapDialog(std::move(in), m_services.localization->l10n(), &page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace quintrel
