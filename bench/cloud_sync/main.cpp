// Two installs of one account over the embedded backend: the first pushes N sessions it
// authored (30 laps, one 1 MB GPS file each: object upload, document and index row), the second
// pulls them into its library in one pass (index, metadata sweep, local rows; telemetry stays
// in the cloud until a session is opened). A sample of sessions is then restored on demand.
// Goals: push_ms_per_session <= 20, pull_ms_per_session <= 20.
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_operations.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <deque>
#include <memory>

using namespace quintrel;

namespace {

// A lower bound, not an exact size: gpsCsv stops after the first row that reaches it.
constexpr qint64 kTelemetryBytes = 1'048'576;
constexpr int kLaps = 30;

// An account that is signed in from the start and stays so: the stream carries the same state that
// currentSession() returns, and signing out changes nothing. Both installs refer to one instance,
// which is what makes them two devices of one account.
class CloudSyncBenchAuth final : public AuthRepository {
public:
    explicit CloudSyncBenchAuth(QString uid) : m_state(AuthSession {std::move(uid), std::nullopt, std::nullopt, {}, true}) {}
    AuthState currentSession() const override { return m_state; }
    AuthStateStream authStateChanges() override { return AuthStateStream::single(m_state); }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<AuthSession> signInWithCustomToken(QString) override { co_return AuthSession {}; }

private:
    AuthState m_state;
};

// About 1 MB of GPS rows at 25 Hz, different for every session.
QByteArray gpsCsv(int index)
{
    QByteArray out;
    // The last row may run past the target, and the extra 128 bytes hold it without another
    // allocation.
    out.reserve(kTelemetryBytes + 128);
    out += "elapsed_ms,timestamp_us,latitude,longitude,speed_kph,satellites\n";
    for (int row = 0; out.size() < kTelemetryBytes; ++row) {
        // 40 ms a row is 25 Hz. Row 100 has elapsed 4,000 ms, and its timestamp lies 4,000,000
        // microseconds after the first.
        const qint64 elapsed = qint64(row) * 40;
        // The index shifts both coordinates by 1e-6 degrees, which seven decimals keep visible.
        // Row 0 has longitude 8.0000000 in session 0 and 8.0000010 in session 1, so no two files
        // hold the same bytes.
        out += QByteArray::number(elapsed) + ',' + QByteArray::number(1'714'550'400'000'000 + elapsed * 1000) + ','
            + QByteArray::number(47.0 + (row + index) * 1e-6, 'f', 7) + ','
            + QByteArray::number(8.0 + (row * 3 + index) * 1e-6, 'f', 7) + ','
            + QByteArray::number(80.0 + (row % 700) * 0.1, 'f', 1) + ",14\n";
    }
    return out;
}

SessionRecordingSummary benchCloudSession(const QString &id, int index)
{
    SessionRecordingSummary s;
    s.id = id;
    s.carId = "car-1";
    s.carName = "Track car";
    s.trackId = "track-1";
    s.trackName = "Circuit";
    s.weatherCondition = "dry";
    // Sessions start an hour apart and last 1800 s, so they never overlap, and each has its own
    // start time.
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(index) * 3'600'000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(1800);
    s.recordedUtcOffsetMinutes = 60;
    s.importSource = QStringLiteral("gpx");
    s.firebaseSaveState = SessionFirebaseSaveState::pending;
    for (int lap = 0; lap < kLaps; ++lap) {
        SessionLapSummary l;
        l.number = lap + 1;
        // Laps start every 60 s and last 59,000 ms plus their index, so they never overlap. The
        // last one ends at 29 * 60,000 + 59,029 = 1,799,029 ms, just inside the 1800 s session.
        l.startedAtMs = qint64(lap) * 60'000;
        l.endedAtMs = l.startedAtMs + 59'000 + lap;
        l.durationMs = l.endedAtMs - l.startedAtMs;
        l.type = lap == 0 ? SessionLapType::out : SessionLapType::timed;
        s.laps << l;
    }
    SessionTelemetryStreamSummary t;
    t.streamId = "gps";
    t.deviceType = "gps";
    t.format = "csv";
    // Relative to the install's folder. It has to name the place where authorSessions writes the
    // file, or the payload store would find nothing to upload.
    t.localPath = QStringLiteral("sessions/%1/gps.csv").arg(id);
    s.telemetryStreams << t;
    return s;
}

// One device: its own folder, database and local stores around a backend, account, clock and
// timers that it only refers to and that must outlive it. Construction sets up the local side
// alone; startEngine() adds the cloud side, and close() must follow it, since it uses the engine
// without a check.
struct CloudSyncBenchInstall {
    CloudSyncBenchInstall(const QString &support, CloudBackend &backend, CloudSyncBenchAuth &auth, const Clock &clock,
        TimerService &timers)
        : folder(support)
        , m_auth(auth)
        , m_clock(clock)
        , m_timers(timers)
        , m_backend(backend)
    {
        // The database file lives in this folder, and SQLite does not create missing directories.
        QDir().mkpath(folder);
        db = SessionDatabase::open(folder + "/sessions.db", clock, timers);
        folders = std::make_unique<FileSessionRecordingRepository>(folder);
        sql = std::make_unique<SqliteSessionRecordingRepository>(*db, *folders);
        reclaimable = std::make_unique<ReclaimableSessionMediaStore>(*db);
        payloads = std::make_unique<FileSessionTelemetryPayloadStore>(folder);
        syncState = QCoro::waitFor(SessionSyncStateStore::open(*db));
        // The lambda captures this and reads syncState when called, so an install has to stay
        // where it was constructed.
        mirror = std::make_unique<DesktopSessionMirrorRepository>(*sql, *reclaimable, clock, *payloads, folder,
            [this](const QString &key) { return syncState->sessionOwnerUserId(key); });
        outbox = std::make_unique<SqlDurableOperationOutbox>(*db);
    }
    void startEngine()
    {
        store = std::make_unique<CloudSessionRecordingStore>(
            m_backend.documents(), m_backend.storage(), m_clock, std::nullopt, std::nullopt, folder + "/downloads");
        operations = std::make_unique<CloudSessionSyncOperations>(*store);
        engine = std::make_unique<SyncingSessionRecordingRepository>(m_auth, store.get(), *mirror, nullptr, *outbox,
            CloudAttestationWait {}, *syncState, *payloads, guard, gate, m_clock, m_timers);
        // The pass refers to the engine and the engine points back to the pass, so the engine is
        // built first and the link back is set last.
        pass = std::make_unique<CloudSessionSyncPass>(
            *engine, *operations, *mirror, *syncState, *payloads, guard, gate, m_auth, m_clock);
        engine->setSyncPassBody(pass.get());
    }
    void close()
    {
        // Taken apart in reverse: the engine is disposed first, then lets go of its pointer to the
        // pass. The pass goes before the engine it refers to, and the database closes last, after
        // both.
        QCoro::waitFor(engine->dispose());
        engine->setSyncPassBody(nullptr);
        pass.reset();
        engine.reset();
        QCoro::waitFor(db->close());
    }

    QString folder;
    CloudSyncBenchAuth &m_auth;
    const Clock &m_clock;
    TimerService &m_timers;
    CloudBackend &m_backend;
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    // Members are destroyed in reverse order of declaration, so the database has to stay above the
    // stores that refer to it.
    std::unique_ptr<SessionDatabase> db;
    std::unique_ptr<FileSessionRecordingRepository> folders;
    std::unique_ptr<SqliteSessionRecordingRepository> sql;
    std::unique_ptr<ReclaimableSessionMediaStore> reclaimable;
    std::unique_ptr<FileSessionTelemetryPayloadStore> payloads;
    std::unique_ptr<SessionSyncStateStore> syncState;
    std::unique_ptr<DesktopSessionMirrorRepository> mirror;
    std::unique_ptr<SqlDurableOperationOutbox> outbox;
    std::unique_ptr<CloudSessionRecordingStore> store;
    std::unique_ptr<CloudSessionSyncOperations> operations;
    std::unique_ptr<SyncingSessionRecordingRepository> engine;
    std::unique_ptr<CloudSessionSyncPass> pass;
};

// Sessions authored on the first install, as its import sink leaves them: rows, files, owner,
// authored mark and a pending push.
QCoro::Task<> authorSessions(CloudSyncBenchInstall &install, const QString &uid, int count)
{
    std::deque<QCoro::Task<>> inFlight;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("bench-%1").arg(i);
        QDir().mkpath(install.folder + "/sessions/" + id);
        QFile file(install.folder + "/sessions/" + id + "/gps.csv");
        file.open(QIODevice::WriteOnly);
        file.write(gpsCsv(i));
        // The file is complete on disk before the row that names it is saved.
        file.close();
        co_await install.sql->saveSession(benchCloudSession(id, i));
        co_await install.syncState->rememberSessionOwner(id, uid, id);
        // main reads these marks back through hasAuthoredSessions(): one still set after the push
        // counts as a session that did not reach the cloud.
        co_await install.syncState->markAuthoredLocally(id, id);
        co_await install.syncState->markPending(id, uid, id);
    }
}

// CPU time of the whole process (every thread), which unlike wall time does not depend on how
// busy the rest of the machine is.
double processCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Joins seconds and microseconds: 2 s and 500,000 microseconds make 2500 ms. User and system
    // time are then added.
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logbridge::setVerbosityForTesting(LogLevel::warning);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1'000;
    // Restores are capped at 20, and a smaller count lowers the cap so that pulled[i] stays in
    // range.
    const int restores = std::min(count, 20);
    QTemporaryDir dir;
    SystemClock clock;
    QtTimerService timers;
    auto backend = LocalCloudBackend::start(dir.filePath("cloud"), CloudBackendConfig {}, clock);
    // The same uid goes into the fake account and into the owner recorded for each session, so the
    // engine pushes sessions that belong to its signed-in user.
    const QString uid = QCoro::waitFor(backend->signInLocalAccountForTesting()).uid;
    CloudSyncBenchAuth auth(uid);

    CloudSyncBenchInstall first(dir.filePath("first"), *backend, auth, clock, timers);
    CloudSyncBenchInstall second(dir.filePath("second"), *backend, auth, clock, timers);
    // Authoring ends before either engine exists and before the timer starts, so writing the files
    // is not part of the push figure.
    QCoro::waitFor(authorSessions(first, uid, count));
    first.startEngine();
    second.startEngine();

    QElapsedTimer pushTimer;
    const double pushCpuStart = processCpuMs();
    pushTimer.start();
    QCoro::waitFor(first.engine->synchronize(false));
    const qint64 pushMs = pushTimer.elapsed();
    const double pushCpuMs = processCpuMs() - pushCpuStart;
    if (first.syncState->hasAuthoredSessions()) {
        std::fprintf(stderr, "not every session landed in the cloud\n");
        return 1;
    }

    QElapsedTimer pullTimer;
    pullTimer.start();
    QCoro::waitFor(second.engine->synchronize(true));
    const qint64 pullMs = pullTimer.elapsed();
    // Read after the timer has stopped. The count is checked because a pull that missed sessions
    // would look faster than it is.
    const auto pulled = QCoro::waitFor(second.mirror->loadSessions());
    if (pulled.size() != count) {
        std::fprintf(stderr, "pulled %lld sessions, expected %d\n", static_cast<long long>(pulled.size()), count);
        return 1;
    }

    QElapsedTimer restoreTimer;
    restoreTimer.start();
    for (int i = 0; i < restores; ++i) {
        // Restores run one after another, so the figure is the time of a single restore and not of
        // a parallel batch.
        const auto restored = QCoro::waitFor(second.engine->ensureTelemetryDownloaded(pulled[i]));
        if (restored.cloudTelemetryPendingDownload) {
            std::fprintf(stderr, "a restore left its session pending\n");
            return 1;
        }
    }
    const qint64 restoreMs = restoreTimer.elapsed();

    // Both installs close while the backend, account, timers and temporary folder they use still
    // exist.
    first.close();
    second.close();
    // With no restores the figure is printed as 0.00 instead of dividing by zero.
    std::printf("through=local_backend sessions=%d laps=%d telemetry_bytes=%lld restore_ms_per_session=%.2f "
                "push_cpu_ms_per_session=%.2f\n",
        count, kLaps, static_cast<long long>(kTelemetryBytes), restores ? double(restoreMs) / restores : 0.0,
        pushCpuMs / count);
    std::printf("push_ms_per_session=%.2f pull_ms_per_session=%.2f\n", double(pushMs) / count, double(pullMs) / count);
    return 0;
}
