/*
 * Presents a SyncingSessionRecordingRepository as the SessionLibraryEngine the library works with,
 * and connects it to whatever cloud stores are available. The factory at the end returns a
 * callable that builds one wrapper per call: first the repository, then a video offset reconciler
 * if the cloud store is account-backed, then a sync pass if there is a store to run it over.
 * Library calls are forwarded to the repository. The repository knows the reconciler and the pass
 * only as raw pointers, so the wrapper owns both and the order of its members matters.
 */
#include "apps/desktop/features/sessions/syncing_session_library_engine.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_operations.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"
#include "quintrel_core/features/session_sync/data/cloud_video_offset_reconciler.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"

namespace quintrel {

namespace {

class SyncingSessionLibraryEngine final : public SessionLibraryEngine {
public:
    // The arguments go straight to the repository's constructor, so the repository is built in
    // place inside the wrapper and their order must match that constructor.
    template <typename... Args>
    explicit SyncingSessionLibraryEngine(Args &&...args) : m_engine(std::forward<Args>(args)...)
    {
    }
    // m_pass is declared last and therefore destroyed first, while m_engine still exists. Taking
    // the pointer back here keeps the repository from holding a pass that is already gone.
    ~SyncingSessionLibraryEngine() override { m_engine.setSyncPassBody(nullptr); }

    SyncingSessionRecordingRepository &engine() { return m_engine; }
    // The cloud half; it lives as long as the engine that calls it.
    void adoptPass(std::unique_ptr<CloudSessionSyncPass> pass)
    {
        m_pass = std::move(pass);
        m_engine.setSyncPassBody(m_pass.get());
    }
    // The pass's cloud calls over the account's session store, when none was given.
    SessionCloudSyncStore &ownSyncStore(CloudSessionRecordingStore &cloud)
    {
        // The reference returned stays valid until the wrapper dies or this is called again. The
        // store is declared before m_pass, so a pass working over it is destroyed first.
        m_ownedSyncStore = std::make_unique<CloudSessionSyncOperations>(cloud);
        return *m_ownedSyncStore;
    }

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override { return m_engine.loadSessions(); }
    bool isVisibleToCurrentAccount(const SessionRecordingSummary &session) const override
    {
        return m_engine.isVisibleToCurrentAccount(session);
    }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionCopy(const SessionRecordingSummary &session) override
    {
        return m_engine.loadSessionCopy(session);
    }
    QCoro::Task<> saveVideoSyncOffset(const SessionRecordingSummary &session, const SessionVideoMutationToken &token) override
    {
        return m_engine.saveVideoSyncOffset(session, token);
    }
    QCoro::Task<> saveSessionNotes(const SessionRecordingSummary &session, const std::optional<QString> &notes) override
    {
        return m_engine.saveSessionNotes(session, notes);
    }
    QCoro::Task<> saveImportedSession(const SessionRecordingSummary &session) override
    {
        return m_engine.saveImportedSession(session);
    }
    QCoro::Task<> deleteSession(const SessionRecordingSummary &session) override { return m_engine.deleteSession(session); }
    QCoro::Task<SessionRecordingSummary> ensureTelemetryDownloaded(const SessionRecordingSummary &session) override
    {
        return m_engine.ensureTelemetryDownloaded(session);
    }

    QCoro::Task<> refreshSessionsFromCloud() override { return m_engine.refreshSessionsFromCloud(); }

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override
    {
        return m_engine.loadGpsSamples(session);
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override
    {
        return m_engine.loadObdSamples(session);
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override
    {
        return m_engine.loadHeartRateSamples(session);
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override
    {
        return m_engine.loadCanBusChannels(session);
    }
    QCoro::Task<std::any> computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                         ErasedSessionComputation compute,
                                                         LoadedSessionOptions options) override
    {
        return m_engine.computeOverLoadedSessionErased(session, std::move(compute), options);
    }

    // The change stream carries no data, only the fact of a change, so the adapter drops the
    // monostate. The second callback is left unnamed and is not called.
    Subscription subscribeSessionChanges(std::function<void()> onChange, std::function<void(std::exception_ptr)>) override
    {
        return m_engine.sessionChanges().subscribe([onChange = std::move(onChange)](const std::monostate &) { onChange(); });
    }
    std::optional<QDateTime> lastFullPullAt() const override { return m_engine.lastFullPullAt(); }
    bool isSyncingSessions() const override { return m_engine.isSyncing(); }
    BroadcastStream<bool> &sessionSyncingChanges() override { return m_engine.sessionSyncingChanges(); }

    void attachVideoExportActivity(const SessionVideoExportActivity &activity) override
    {
        // Without an event stream there is nothing to listen to, and the running export ids are
        // not passed on either.
        if (activity.events)
            m_engine.attachVideoExportActivity(*activity.events, activity.runningExportSessionIds);
    }
    void beginShutdown() override { m_engine.beginShutdown(); }
    QCoro::Task<> dispose() override { return m_engine.dispose(); }

    // Cleared cloud video offsets are recorded through the account-backed store.
    void reconcileVideoOffsetsThrough(CloudSessionRecordingStore &cloud, AuthRepository &auth,
        DesktopSessionMirrorRepository &mirror, SqlDurableOperationOutbox &outbox, const Clock &clock, TimerService &timers)
    {
        // Asked anew on each call, so the answer follows sign-in and sign-out; no value means
        // nobody is signed in. auth and mirror are held by reference and must outlive the
        // reconciler.
        auto signedIn = [&auth]() -> std::optional<QString> {
            const AuthState state = auth.currentSession();
            return state ? std::optional<QString>(state->uid) : std::nullopt;
        };
        auto local = [&mirror] { return mirror.loadSessions(); };
        // Sends the reconciler's errors through the repository's own reporting. It captures this,
        // which holds because the factory keeps the wrapper behind a unique_ptr and its address
        // does not change.
        auto report = [this](std::exception_ptr error, const Json &fields, const QString &message, const QString &reason) {
            m_engine.reportable(std::move(error), QString(), fields, message, reason);
        };
        m_offsetReconciler = std::make_unique<CloudVideoOffsetReconciler>(
            cloud, outbox, std::move(signedIn), std::move(local), std::move(report), clock, timers);
        // The repository gets a raw pointer only after m_offsetReconciler has taken ownership.
        m_engine.setVideoOffsetReconciler(m_offsetReconciler.get());
    }

private:
    // Declared first and so destroyed last: the reconciler's report callback and the pass both
    // refer to it.
    SyncingSessionRecordingRepository m_engine;
    std::unique_ptr<CloudVideoOffsetReconciler> m_offsetReconciler;
    std::unique_ptr<CloudSessionSyncOperations> m_ownedSyncStore;
    std::unique_ptr<CloudSessionSyncPass> m_pass;
};

} // namespace

SessionLibraryEngineFactory syncingSessionLibraryEngineFactory(AuthRepository &auth, SessionRecordingCloudStore *cloudStore,
                                                               CloudAttestationWait attestation,
                                                               SessionVideoCleanupExportGuard &cleanupGuard,
                                                               SessionVideoOperationGate &videoGate, const Clock &clock,
                                                               TimerService &timers, SessionCloudSyncStore *syncStore)
{
    // The stores, guards, clock and timers are captured by reference or plain pointer, so they
    // must outlive the factory and the engines it makes. attestation is moved into the closure and
    // then copied into each engine, which lets the factory be called more than once.
    return [&auth, cloudStore, attestation = std::move(attestation), &cleanupGuard, &videoGate, &clock, &timers,
            syncStore](const SessionLibraryEngineParts &parts) -> std::unique_ptr<SessionLibraryEngine> {
        // parts is const, so the callback is copied here to have something that can be moved into
        // the engine.
        SyncingSessionRecordingRepository::CloudPullOutcome outcome = parts.recordCloudPullOutcome;
        auto engine = std::make_unique<SyncingSessionLibraryEngine>(auth, cloudStore, parts.mirror, std::move(outcome),
                                                                    parts.outbox, attestation, parts.syncState,
                                                                    parts.payloads, cleanupGuard, videoGate, clock, timers);
        // Gives null both when there is no cloud store and when the store is of another kind; in
        // either case no reconciler is set up.
        auto *cloud = dynamic_cast<CloudSessionRecordingStore *>(cloudStore);
        if (cloud)
            engine->reconcileVideoOffsetsThrough(*cloud, auth, parts.mirror, parts.outbox, clock, timers);
        // A syncStore that was given wins, even beside an account-backed cloud. With none given,
        // the cloud's own operations are created on demand. With neither, passStore is null and
        // the engine is returned without a sync pass.
        SessionCloudSyncStore *passStore = syncStore ? syncStore : cloud ? &engine->ownSyncStore(*cloud) : nullptr;
        if (passStore)
            engine->adoptPass(std::make_unique<CloudSessionSyncPass>(engine->engine(), *passStore, parts.mirror,
                                                                     parts.syncState, parts.payloads, cleanupGuard,
                                                                     videoGate, auth, clock));
        return engine;
    };
}

} // namespace quintrel
