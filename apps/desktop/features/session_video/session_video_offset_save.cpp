/*
 * Builds a callable that writes a new video offset into a session while a mutation lease on its
 * storage key is held. Each call runs one coroutine: lease, store, release, then an optional
 * reload.
 */
#include "apps/desktop/features/session_video/session_video_offset_save.h"

#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"

#include <exception>

namespace quintrel {

namespace {

QCoro::Task<SessionRecordingSummary> saveOffset(FileSessionVideoLinkStore *links, SessionVideoOffsetStore store,
    SessionVideoOffsetReload reload, SessionRecordingSummary session, qint64 offsetMs)
{
    SessionRecordingSummary updated = session;
    updated.videoTelemetryOffsetMs = offsetMs;
    auto leasing = links->beginMutationLease(session.storageKey());
    const SessionVideoMutationLease lease = co_await std::move(leasing);
    // A catch block cannot co_await, so the failure is parked here, the lease is released, and
    // only then is it thrown again.
    std::exception_ptr failure;
    try {
        auto storing = store(updated, lease.token);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    auto releasing = links->releaseMutationLease(lease);
    co_await std::move(releasing);
    if (failure)
        std::rethrow_exception(failure);
    if (reload) {
        auto loading = reload(updated);
        // Without a reload, or when it finds nothing, the caller gets the copy with the new
        // offset.
        if (std::optional<SessionRecordingSummary> stored = co_await std::move(loading))
            co_return std::move(*stored);
    }
    co_return updated;
}

} // namespace

SessionVideoOffsetSave sessionVideoOffsetSave(
    FileSessionVideoLinkStore &links, SessionVideoOffsetStore store, SessionVideoOffsetReload reload)
{
    FileSessionVideoLinkStore *held = &links;
    return [held, store = std::move(store), reload = std::move(reload)](SessionRecordingSummary session, qint64 offsetMs) {
        // The callbacks are copied into the coroutine's own parameters, so a running save does not
        // need this lambda to live on.
        return saveOffset(held, store, reload, std::move(session), offsetMs);
    };
}

} // namespace quintrel
