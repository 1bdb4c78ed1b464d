/*
 * Answers session and sample reads by passing them to the local mirror, which it refers to but
 * does not own. Results and exceptions of the mirror reach the caller unchanged through co_await.
 * The save, delete, scheduling and shutdown calls finish at once without touching the mirror, and
 * the account and upload queries give fixed answers. The one state that changes after construction
 * is the record of the last full pull.
 */
#include "quintrel_core/features/session/data/syncing_session_recording_repository.h"

#include "quintrel_core/features/session/data/desktop_session_mirror_repository.h"

namespace quintrel {

// The message is built from streamId before the members are initialised, because the base class
// comes first; only then is streamId moved into its member. The original exception is kept as an
// exception_ptr, so it can be rethrown with its own type.
TelemetryUploadFailureError::TelemetryUploadFailureError(std::exception_ptr cause, QString causeStackTrace,
                                                         QString streamId, qint64 byteCount, qint64 elapsedMs)
    : std::runtime_error("Telemetry upload failed for stream " + streamId.toStdString() + ".")
    , m_cause(std::move(cause))
    , m_causeStackTrace(std::move(causeStackTrace))
    , m_streamId(std::move(streamId))
    , m_byteCount(byteCount)
    , m_elapsedMs(elapsedMs)
{
}

struct SyncingSessionRecordingRepository::Impl {
    // A reference, so the mirror must outlive the repository and any read still running on it.
    DesktopSessionMirrorRepository &local;
};

// Of the arguments, only the mirror is kept; the others are neither stored nor called here.
SyncingSessionRecordingRepository::SyncingSessionRecordingRepository(
    AuthRepository &, SessionRecordingCloudStore *, DesktopSessionMirrorRepository &local, CloudPullOutcome,
    SqlDurableOperationOutbox &, CloudAttestationWait, SessionSyncStateStore &, SessionTelemetryPayloadStore &,
    SessionVideoCleanupExportGuard &, SessionVideoOperationGate &, const Clock &, TimerService &)
    : m_impl(std::make_unique<Impl>(Impl{local}))
{
}

// Defined here, after Impl is complete, because destroying a std::unique_ptr to an incomplete type
// does not compile.
SyncingSessionRecordingRepository::~SyncingSessionRecordingRepository() = default;

QString sessionDeleteDeduplicationKey(const QString &, const QString &) { return {}; }
Json encodeSessionDeletePayload(const QString &, const SessionRecordingSummary &) { return Json::object(); }

// The list comes back as the mirror gives it, with no filtering by account; this agrees with
// isVisibleToCurrentAccount, which accepts any session.
QCoro::Task<QList<SessionRecordingSummary>> SyncingSessionRecordingRepository::loadSessions()
{
    co_return co_await m_impl->local.loadSessions();
}
bool SyncingSessionRecordingRepository::isVisibleToCurrentAccount(const SessionRecordingSummary &) const { return true; }
// The session is taken by reference and a coroutine does not copy what a reference points to. The
// caller has to keep the summary alive until the task has finished, and the same holds for the
// sample reads below.
QCoro::Task<std::optional<SessionRecordingSummary>>
SyncingSessionRecordingRepository::loadSessionCopy(const SessionRecordingSummary &session)
{
    co_return co_await m_impl->local.loadSessionCopy(session);
}
// Completes without suspending and leaves the stored offset as it was; a later loadSessions
// therefore shows no change from this call. The notes, import and delete calls below behave the
// same way.
QCoro::Task<> SyncingSessionRecordingRepository::saveVideoSyncOffset(const SessionRecordingSummary &,
                                                                     SessionVideoMutationToken)
{
    co_return;
}
QCoro::Task<> SyncingSessionRecordingRepository::saveSessionNotes(const SessionRecordingSummary &,
                                                                  std::optional<QString>)
{
    co_return;
}
QCoro::Task<> SyncingSessionRecordingRepository::saveImportedSession(const SessionRecordingSummary &) { co_return; }
QCoro::Task<> SyncingSessionRecordingRepository::deleteSession(const SessionRecordingSummary &) { co_return; }
// Starts no transfer: the task yields a copy of the summary it was given, with its stream
// descriptors unchanged.
QCoro::Task<SessionRecordingSummary>
SyncingSessionRecordingRepository::ensureTelemetryDownloaded(const SessionRecordingSummary &session)
{
    co_return session;
}
QCoro::Task<GpsSampleList> SyncingSessionRecordingRepository::loadGpsSamples(const SessionRecordingSummary &session)
{
    co_return co_await m_impl->local.loadGpsSamples(session);
}
QCoro::Task<TelemetrySampleList> SyncingSessionRecordingRepository::loadObdSamples(const SessionRecordingSummary &session)
{
    co_return co_await m_impl->local.loadObdSamples(session);
}
QCoro::Task<HeartRateSampleList>
SyncingSessionRecordingRepository::loadHeartRateSamples(const SessionRecordingSummary &session)
{
    co_return co_await m_impl->local.loadHeartRateSamples(session);
}
QCoro::Task<SessionCanBusChannelData>
SyncingSessionRecordingRepository::loadCanBusChannels(const SessionRecordingSummary &session)
{
    co_return co_await m_impl->local.loadCanBusChannels(session);
}
// The computation is a by-value parameter held in the coroutine frame, so it can be moved on to
// the mirror without a copy. The type-erased result passes back untouched.
QCoro::Task<std::any> SyncingSessionRecordingRepository::computeOverLoadedSessionErased(
    const SessionRecordingSummary &session, ErasedSessionComputation compute, LoadedSessionOptions options)
{
    co_return co_await m_impl->local.computeOverLoadedSessionErased(session, std::move(compute), options);
}
void SyncingSessionRecordingRepository::attachVideoExportActivity(BroadcastStream<std::monostate> &,
                                                                  ExportSnapshotLoader)
{
}
QCoro::Task<> SyncingSessionRecordingRepository::startDurableWork() { co_return; }
void SyncingSessionRecordingRepository::beginShutdown() {}
QCoro::Task<> SyncingSessionRecordingRepository::dispose() { co_return; }
// Sets the flag and the time together, so once the flag is true there is a time to go with it. A
// later call overwrites the time with its argument, even if that is earlier.
void SyncingSessionRecordingRepository::noteFullPullLanded(const QDateTime &at)
{
    m_firstFullPullLanded = true;
    m_lastFullPullAt = at;
}
void SyncingSessionRecordingRepository::reportCloudPullOutcome(std::exception_ptr, std::optional<QString>) {}
void SyncingSessionRecordingRepository::noteSyncPassFailure(std::exception_ptr) {}
void SyncingSessionRecordingRepository::scheduleSync(bool) {}
// No user is ever reported as active, and isActiveUserFor below matches this by returning false
// for any id.
std::optional<QString> SyncingSessionRecordingRepository::activeUserId() const { return std::nullopt; }
bool SyncingSessionRecordingRepository::isActiveUserFor(const QString &) const { return false; }
// An empty result means there is nothing to upload for the stream; the statistics argument is left
// as the caller passed it.
QCoro::Task<std::optional<SessionTelemetryUpload>> SyncingSessionRecordingRepository::prepareTelemetryUpload(
    const SessionRecordingSummary &, const SessionTelemetryStreamSummary &, TelemetryPrepareStats &)
{
    co_return std::nullopt;
}
void SyncingSessionRecordingRepository::logTelemetryPrepared(const SessionRecordingSummary &,
                                                             const TelemetryPrepareStats &) const
{
}
// Sends nothing and returns the descriptor carried by the upload. The upload is taken by value, so
// it lives in the coroutine frame and does not depend on the caller's copy.
QCoro::Task<SessionTelemetryStreamSummary>
SyncingSessionRecordingRepository::uploadTelemetryStream(QString, QString, SessionTelemetryUpload upload, QDateTime,
                                                         QString)
{
    co_return upload.stream;
}
void SyncingSessionRecordingRepository::noteTelemetryHeld(TelemetryTransferHolds::Kind, std::optional<QString>) {}
void SyncingSessionRecordingRepository::requireNoRecordingForTelemetryTransfer() {}

} // namespace quintrel
