/*
 * A thin adapter that answers the BackgroundImportQueue interface from a DesktopSessionImport,
 * with no state besides its reference to it.
 */
#pragma once

#include "apps/desktop/features/background_tasks/background_task_sources.h"

namespace quintrel {

class DesktopSessionImport;

// The import queue as the background-task list observes it.
class DesktopImportTaskSource final : public BackgroundImportQueue {
public:
    explicit DesktopImportTaskSource(DesktopSessionImport &queue) : m_queue(queue) {}

    std::vector<BackgroundImportActivity> activities() const override;
    std::optional<BackgroundImportProgress> runningProgress() const override;
    bool runningIsPickedFiles() const override;
    bool runningCancelRequested() const override;
    Subscription watchChanges(std::function<void()> onChange) override;
    Subscription watchOutcomes(std::function<void(const BackgroundImportOutcome &)> onOutcome) override;
    void cancelActivity(const QString &taskId) override;
    void dropWaiting() override;

private:
    // Not owned: the queue must outlive this object, since the calls reach through the reference.
    DesktopSessionImport &m_queue;
};

} // namespace quintrel
