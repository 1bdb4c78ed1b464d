/*
 * Answers the background-task list from the import queue: state is read from the queue at each
 * call, and cancels go straight to it. Nothing is cached here, so a listener told of a change must
 * ask again for the new values.
 */
#include "apps/desktop/features/media_import/desktop_import_task_source.h"

#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"

namespace quintrel {

std::vector<BackgroundImportActivity> DesktopImportTaskSource::activities() const { return m_queue.activities(); }

std::optional<BackgroundImportProgress> DesktopImportTaskSource::runningProgress() const
{
    const auto progress = m_queue.progress();
    // With nothing to report the answer stays empty instead of becoming a progress of zero.
    return progress ? std::optional<BackgroundImportProgress>(backgroundImportProgressOf(*progress)) : std::nullopt;
}

bool DesktopImportTaskSource::runningIsPickedFiles() const
{
    // The pointer is null when no job runs, so an idle queue answers false.
    const auto *job = m_queue.running();
    return job && job->activity.kind == BackgroundImportKind::pickedFiles;
}

bool DesktopImportTaskSource::runningCancelRequested() const { return m_queue.cancelRequested(); }

Subscription DesktopImportTaskSource::watchChanges(std::function<void()> onChange)
{
    return m_queue.addListener(std::move(onChange));
}

Subscription DesktopImportTaskSource::watchOutcomes(std::function<void(const BackgroundImportOutcome &)> onOutcome)
{
    return m_queue.outcomes().subscribe(std::move(onOutcome));
}

void DesktopImportTaskSource::cancelActivity(const QString &taskId) { m_queue.cancelActivity(taskId); }

void DesktopImportTaskSource::dropWaiting() { m_queue.dropWaiting(); }

} // namespace quintrel
