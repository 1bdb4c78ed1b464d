// Telemetry transfers of the engine: holds while a session records live, and the preparing
// and upload of one stream for a pass.

#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"

#include "quintrel_core/features/session/data/session_telemetry_payload_store.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository_support.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_coordinator.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

namespace quintrel {

// The message is built in the base class initializer, which runs before the members, so streamId
// is still intact there and is moved afterwards. The cause is kept as an exception_ptr, so its
// original type survives.
TelemetryUploadFailureError::TelemetryUploadFailureError(
    std::exception_ptr cause, QString causeStackTrace, QString streamId, qint64 byteCount, qint64 elapsedMs)
    : std::runtime_error("Telemetry upload failed for stream " + streamId.toStdString() + ".")
    , m_cause(std::move(cause))
    , m_causeStackTrace(std::move(causeStackTrace))
    , m_streamId(std::move(streamId))
    , m_byteCount(byteCount)
    , m_elapsedMs(elapsedMs)
{
}

// ---- telemetry holds and upload -------------------------------------------------------------

void SyncingSessionRecordingRepository::requireNoRecordingForTelemetryTransfer()
{
    // Preparing and uploading both call this first, so neither begins while a session is
    // recording.
    if (LiveRecordingSessionRegistry::hasLive())
        throw TelemetryTransferHeldError();
}

void SyncingSessionRecordingRepository::noteTelemetryHeld(
    TelemetryTransferHolds::Kind kind, std::optional<QString> uploadKey)
{
    // The live state is passed along because noting a hold can itself yield a release, which is
    // then applied here without waiting for the next change of the live state.
    if (auto release = m_holds.noteHeld(kind, uploadKey, LiveRecordingSessionRegistry::hasLive()))
        applyHoldRelease(*release);
}

void SyncingSessionRecordingRepository::handleRecordingLiveChanged(bool live)
{
    if (auto release = m_holds.recordingLiveChanged(live))
        applyHoldRelease(*release);
}

void SyncingSessionRecordingRepository::applyHoldRelease(const TelemetryHoldRelease &release)
{
    // Sign-in gates only the sync pass; the delete repairs below are woken without it.
    if (signedInUserId())
        scheduleSync(release.downloads);
    // The wake is started here and not awaited, so this function returns without its result.
    if (release.deleteRepairs && m_recovery)
        SharedFuture<>::fromTask(m_recovery->wake());
}

QCoro::Task<std::optional<SessionTelemetryUpload>> SyncingSessionRecordingRepository::prepareTelemetryUpload(
    const SessionRecordingSummary &session, const SessionTelemetryStreamSummary &stream, TelemetryPrepareStats &stats)
{
    // Runs before the clock and the try block, so a refusal for a live recording leaves the stats
    // untouched.
    requireNoRecordingForTelemetryTransfer();
    const qint64 started = m_clock.monotonicMs();
    std::optional<SessionTelemetryUpload> upload;
    std::exception_ptr failure;
    try {
        upload = co_await m_payloads.prepareTelemetryUpload(session, stream);
    } catch (...) {
        // Kept for later so that the time of a failed preparation is still added to the stats
        // before the error goes on to the caller.
        failure = std::current_exception();
    }
    stats.elapsedMs += m_clock.monotonicMs() - started;
    if (failure)
        std::rethrow_exception(failure);
    // Without a payload only the elapsed time has been counted. For a payload of 1000 bytes
    // compressed to 300, the lines below add one stream, 1000 and 300.
    if (!upload)
        co_return std::nullopt;
    ++stats.streamCount;
    stats.payloadBytes += upload->length;
    stats.compressedBytes += upload->compressed.size();
    co_return upload;
}

void SyncingSessionRecordingRepository::logTelemetryPrepared(
    const SessionRecordingSummary &session, const TelemetryPrepareStats &stats) const
{
    // Skipped when no stream produced a payload, even if time was spent trying.
    if (stats.streamCount == 0)
        return;
    syncEngineLog().debug("Telemetry upload prepared off the main isolate",
        {{"session_id", toStd(session.id)}, {"stream_count", stats.streamCount}, {"payload_bytes", stats.payloadBytes},
            {"compressed_bytes", stats.compressedBytes}, {"prepare_ms", stats.elapsedMs}});
}

QCoro::Task<SessionTelemetryStreamSummary> SyncingSessionRecordingRepository::uploadTelemetryStream(
    QString localKey, QString sessionId, SessionTelemetryUpload upload, QDateTime updatedAt, QString userId)
{
    requireNoRecordingForTelemetryTransfer();
    const qint64 started = m_clock.monotonicMs();
    // The user must still be active and still be the recorded owner of the session, since either
    // can change between preparing and uploading. Thrown outside the try block, this error reaches
    // the caller unwrapped.
    if (!isActiveUserFor(userId) || m_syncState.sessionOwnerUserId(localKey) != userId)
        throw SessionOwnershipChangedError();
    const QString streamId = upload.stream.streamId;
    const qint64 byteCount = upload.length;
    TraceAttributes attributes;
    const auto attributeMap = telemetryStreamTraceAttributes(upload.stream);
    for (auto it = attributeMap.cbegin(); it != attributeMap.cend(); ++it)
        attributes.emplace_back(it.key(), it.value());
    TraceMetrics metrics;
    const auto metricMap = telemetryStreamTraceMetrics(upload.stream, byteCount);
    for (auto it = metricMap.cbegin(); it != metricMap.cend(); ++it)
        metrics.emplace_back(it.key(), it.value());
    std::optional<SessionTelemetryStreamSummary> stored;
    std::exception_ptr failure;
    try {
        // Thrown inside the try block, so a missing cloud store is reported as a
        // TelemetryUploadFailureError like other upload failures.
        if (!m_cloud)
            throw std::logic_error("No cloud session store on this install.");
        // Capturing by reference works because the parameters are taken by value and live in this
        // coroutine's frame, which outlasts the awaited trace.
        auto body = [this, &sessionId, &upload, &updatedAt, &userId] {
            return m_cloud->saveTelemetryStream(sessionId, upload, updatedAt, userId);
        };
        auto tracing = PerformanceMonitor::trace(
            QStringLiteral("session_sync_telemetry_upload"), std::move(body), attributes, metrics);
        stored = co_await std::move(tracing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Wraps the cause with the stream id, its size and the time since the hold check, leaving the
    // stack trace text empty.
    if (failure)
        throw TelemetryUploadFailureError(failure, QString(), streamId, byteCount, m_clock.monotonicMs() - started);
    // Without a failure the await has completed and filled stored, so it can be dereferenced.
    co_return std::move(*stored);
}

QCoro::Task<SessionRecordingSummary> SyncingSessionRecordingRepository::ensureTelemetryDownloaded(
    const SessionRecordingSummary &session)
{
    // With no pass body the session goes back unchanged and nothing is downloaded.
    if (!m_passBody)
        co_return session;
    co_return co_await m_passBody->ensureTelemetryDownloaded(session);
}

} // namespace quintrel
