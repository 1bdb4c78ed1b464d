/*
 * Translates between the video export root and the types of the background task list, so that the
 * list needs none of the export classes. Job snapshots, progress phases and delivery outcomes are
 * converted on the way out; cancel, clear, pause, resume and retry are passed on the way in. Queue
 * serves the job side, and DesktopVideoExportTasks adds destinations, deliveries and the opening
 * of saved files. Both work on objects owned by the root, which must outlive them.
 */
#include "apps/desktop/features/export/desktop_video_export_tasks.h"

#include "apps/desktop/features/export/desktop_video_export.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/video_export_queue_entry.h"
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"

#include <QtCore/QTimeZone>

namespace quintrel {

namespace {

// The switch has no default, so a compiler can warn when a state is added. A value outside the
// enumerators reads as queued, which does not present the job as finished.
BackgroundExportState backgroundStateOfJob(SessionVideoExportJobState state)
{
    switch (state) {
    case SessionVideoExportJobState::queued:
        return BackgroundExportState::queued;
    case SessionVideoExportJobState::running:
        return BackgroundExportState::running;
    case SessionVideoExportJobState::paused:
        return BackgroundExportState::paused;
    case SessionVideoExportJobState::completed:
        return BackgroundExportState::completed;
    case SessionVideoExportJobState::failed:
        return BackgroundExportState::failed;
    case SessionVideoExportJobState::cancelled:
        return BackgroundExportState::cancelled;
    }
    return BackgroundExportState::queued;
}

BackgroundExportPhase backgroundPhaseOfProgress(SessionVideoExportProgressPhase phase)
{
    switch (phase) {
    case SessionVideoExportProgressPhase::preparing:
        return BackgroundExportPhase::preparing;
    case SessionVideoExportProgressPhase::generatingOverlay:
        return BackgroundExportPhase::generatingOverlay;
    case SessionVideoExportProgressPhase::rendering:
        return BackgroundExportPhase::rendering;
    case SessionVideoExportProgressPhase::concatenating:
        return BackgroundExportPhase::concatenating;
    case SessionVideoExportProgressPhase::savingToPhotos:
        return BackgroundExportPhase::savingToPhotos;
    case SessionVideoExportProgressPhase::paused:
        return BackgroundExportPhase::paused;
    }
    // Reached only by a value that matches no case; it is shown as rendering.
    return BackgroundExportPhase::rendering;
}

// Keeps the order of the job list and returns copies, so the result stays valid after the
// coordinator's list changes.
BackgroundExportJobs backgroundExportJobsOf(const SessionVideoExportJobList &jobs)
{
    BackgroundExportJobs out;
    out.reserve(jobs.size());
    for (const SessionVideoExportJobSnapshot &job : jobs)
        out.push_back(backgroundExportJobOf(job));
    return out;
}

} // namespace

// Optional parts of the snapshot stay at their defaults when absent: a job without progress gets
// no progress, and one without a result gets no path or file name. These parts are read
// independently of the state, so callers should not infer one from the other.
BackgroundExportJob backgroundExportJobOf(const SessionVideoExportJobSnapshot &job)
{
    BackgroundExportJob out;
    out.id = job.id;
    out.state = backgroundStateOfJob(job.state);
    if (job.progress) {
        out.progress = BackgroundExportProgress {backgroundPhaseOfProgress(job.progress->phase), job.progress->fraction,
            job.progress->chunk, job.progress->chunkCount};
    }
    if (job.result) {
        out.outputPath = job.result->path;
        out.fileName = job.result->fileName;
    }
    out.errorCode = job.errorCode;
    out.metadata = job.metadata.toPlatformMap();
    // Only the zone changes, not the instant: 14:00 at UTC+2 becomes 12:00 UTC.
    if (job.finishedAt)
        out.finishedAt = job.finishedAt->toTimeZone(QTimeZone::utc());
    return out;
}

namespace {

BackgroundDeliveryOutcome backgroundDeliveryOutcomeOf(DesktopExportDeliveryOutcome outcome)
{
    switch (outcome) {
    case DesktopExportDeliveryOutcome::delivered:
        return BackgroundDeliveryOutcome::delivered;
    case DesktopExportDeliveryOutcome::storageFull:
        return BackgroundDeliveryOutcome::storageFull;
    case DesktopExportDeliveryOutcome::failed:
        // Shares the final return with values outside the enumerators, so an unknown outcome is
        // never reported as delivered.
        break;
    }
    return BackgroundDeliveryOutcome::failed;
}

} // namespace

// The coordinator as the background task list drives it: its job actions, and the delivery a
// task removed from the list no longer owes.
class DesktopVideoExportTasks::Queue final : public BackgroundExportQueue {
public:
    // Job actions and direct reads go through the same coordinator. It and the delivery are held
    // by reference and must outlive this object.
    Queue(VideoExportQueueCoordinator &coordinator, DesktopExportDestinationDelivery &delivery)
        : m_coordinator(coordinator)
        , m_actions(coordinator)
        , m_delivery(delivery)
    {
    }

    Subscription watchDisplayJobs(
        std::function<void(const BackgroundExportJobs &)> onJobs, std::function<void()>) override
    {
        // The callback moves into the handler and gets a freshly converted list on each
        // notification. It must stay callable for as long as the returned subscription is active.
        return m_actions.watchJobs([onJobs = std::move(onJobs)](const SessionVideoExportJobList &jobs) {
            onJobs(backgroundExportJobsOf(jobs));
        });
    }
    BackgroundExportJobs currentDisplayJobs() override { return backgroundExportJobsOf(m_coordinator.displayJobs()); }
    std::vector<BackgroundExportQueueEntry> entries() const override
    {
        std::vector<BackgroundExportQueueEntry> out;
        // The descriptor travels as JSON, the form that retry decodes again, so an entry read here
        // can be handed back to queue the export anew.
        for (const VideoExportQueueEntry &entry : m_coordinator.entries())
            out.push_back({entry.id, entry.descriptor.toJson(), entry.nativeJobId});
        return out;
    }
    QCoro::Task<> cancelByDisplayJobId(QString id) override { return m_actions.cancel(std::move(id)); }
    QCoro::Task<> clearByDisplayJobId(QString id) override
    {
        // The delivery is forgotten and awaited before the job is cleared. If forgetting throws,
        // the job stays in the queue. The order also matters for id, which is moved away by the
        // clear and must not be read after it.
        auto forgetting = m_delivery.forget(id);
        co_await std::move(forgetting);
        co_await m_coordinator.clearByDisplayJobId(std::move(id));
    }
    // Acts on the whole queue, not on one job; resume is its counterpart.
    QCoro::Task<> pause() override { return m_actions.pauseAll(); }
    QCoro::Task<> resume() override { return m_actions.resumeAll(); }

private:
    VideoExportQueueCoordinator &m_coordinator;
    VideoExportJobActions m_actions;
    DesktopExportDestinationDelivery &m_delivery;
};

// Queue takes its references from the root here, so the root's coordinator and delivery must
// already exist.
DesktopVideoExportTasks::DesktopVideoExportTasks(DesktopVideoExport &root, OpenSavedExport openSaved)
    : m_root(root)
    , m_openSaved(std::move(openSaved))
    , m_queue(std::make_unique<Queue>(root.coordinator(), root.delivery()))
{
}

// Placed after the definition of Queue, because a unique_ptr can only destroy a complete type.
DesktopVideoExportTasks::~DesktopVideoExportTasks() = default;

BackgroundExportQueue &DesktopVideoExportTasks::queue() { return *m_queue; }

// Returns a copy keyed by queue entry id, as the destinations stand when the load completes; later
// changes in the store do not show in it.
QCoro::Task<std::map<QString, BackgroundExportDestination>> DesktopVideoExportTasks::loadDestinations()
{
    auto loading = m_root.destinationStore().load();
    const DesktopExportDestinations destinations = co_await std::move(loading);
    std::map<QString, BackgroundExportDestination> out;
    for (const auto &[entryId, destination] : destinations.entries())
        out[entryId] = {destination.path, destination.delivered};
    co_return out;
}

// None means that the delivery holds no outcome for the job, which callers must keep apart from
// failed.
std::optional<BackgroundDeliveryOutcome> DesktopVideoExportTasks::deliveryOutcomeFor(const QString &jobId) const
{
    const auto outcome = m_root.delivery().outcomeFor(jobId);
    if (!outcome)
        return std::nullopt;
    return backgroundDeliveryOutcomeOf(*outcome);
}

Subscription DesktopVideoExportTasks::watchDeliveries(
    std::function<void(const QString &jobId, BackgroundDeliveryOutcome)> onOutcome)
{
    // The handler captures the callback but not this object, so it does not depend on the
    // adapter's lifetime.
    return m_root.delivery().outcomes().subscribe(
        [onOutcome = std::move(onOutcome)](const DesktopExportDeliveryEvent &event) {
            onOutcome(event.jobId, backgroundDeliveryOutcomeOf(event.outcome));
        });
}

QCoro::Task<bool> DesktopVideoExportTasks::fastExportAvailable() { return m_root.fastExportAvailable(); }

QCoro::Task<std::optional<QString>> DesktopVideoExportTasks::retry(
    Json descriptor, std::optional<QString> destinationPath)
{
    // Decoding comes before the root is asked, so a descriptor that makes fromJson throw never
    // reaches the queue; the exception surfaces when the task is awaited.
    VideoExportRequestDescriptor decoded = VideoExportRequestDescriptor::fromJson(descriptor);
    auto retrying = m_root.retry(std::move(decoded), std::move(destinationPath));
    const std::optional<QString> entryId = co_await std::move(retrying);
    co_return entryId;
}

QCoro::Task<bool> DesktopVideoExportTasks::openSavedExport(std::optional<QString> fileName)
{
    // Without an opener the answer is false, the same as when an opener reports that it opened
    // nothing. An absent file name is still passed on, and the opener decides what to do with it.
    if (!m_openSaved)
        co_return false;
    auto opening = m_openSaved(std::move(fileName));
    const bool opened = co_await std::move(opening);
    co_return opened;
}

} // namespace quintrel
