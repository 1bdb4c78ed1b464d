#pragma once

#include "apps/desktop/features/background_tasks/background_task_sources.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class DesktopVideoExport;
struct SessionVideoExportJobSnapshot;

// The video export root as the background task model reads it: the coordinator's display jobs,
// the recorded destinations, the delivery outcomes, retry and the reveal of a finished export.
class DesktopVideoExportTasks final : public BackgroundExportFacade {
public:
    using OpenSavedExport = std::function<QCoro::Task<bool>(std::optional<QString> fileName)>;

    // The root must outlive the adapter; without openSaved nothing is revealed.
    DesktopVideoExportTasks(DesktopVideoExport &root, OpenSavedExport openSaved = {});
    ~DesktopVideoExportTasks() override;

    BackgroundExportQueue &queue() override;
    QCoro::Task<std::map<QString, BackgroundExportDestination>> loadDestinations() override;
    std::optional<BackgroundDeliveryOutcome> deliveryOutcomeFor(const QString &jobId) const override;
    [[nodiscard]] Subscription watchDeliveries(
        std::function<void(const QString &jobId, BackgroundDeliveryOutcome)> onOutcome) override;
    QCoro::Task<bool> fastExportAvailable() override;
    QCoro::Task<std::optional<QString>> retry(Json descriptor, std::optional<QString> destinationPath) override;
    QCoro::Task<bool> openSavedExport(std::optional<QString> fileName) override;

private:
    class Queue;
    DesktopVideoExport &m_root;
    OpenSavedExport m_openSaved;
    std::unique_ptr<Queue> m_queue;
};

// One display job of the export queue as the background task list shows it.
BackgroundExportJob backgroundExportJobOf(const SessionVideoExportJobSnapshot &job);

} // namespace quintrel
