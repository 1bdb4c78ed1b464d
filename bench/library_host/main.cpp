// Opens a library of 10,000 stored sessions through the desktop library host and lists them,
// then saves one imported one-hour 25 Hz session through its import sink (GPS and vehicle
// files through the writers, then its rows); the first line also gives the same save with GPS only.
// Goals: open_ms + load_sessions_ms <= 600, save_imported_ms <= 150. The list is also set against
// the session database's own list of the same sessions in the same run: load_sessions_ratio <= 1.5.
// The save is set beside the same rows written as bare text just before it (save_imported_ratio).
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/syncing_session_library_engine.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/timer_service.h"
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

using namespace quintrel;

namespace {

// Both constants set the size of an imported session: 25 rows a second for 3600 seconds is 90,000
// rows. saveImported, bareWriteNs and the check near the end of main all multiply them, so a
// change here reaches the save, its baseline and the check together.
constexpr int kImportedHz = 25;
constexpr int kImportedSeconds = 3600;

// Builds the summary from its two arguments alone, so equal arguments give equal sessions. The
// index moves only the start time, one hour a step; as a session lasts 1800 seconds, neighbours
// never overlap.
SessionRecordingSummary benchSession(const QString &key, int index)
{
    SessionRecordingSummary s;
    s.id = key;
    s.carId = "car-1";
    s.carName = "Track car";
    s.trackId = "track-1";
    s.trackName = "Circuit";
    s.weatherCondition = "dry";
    // The cast makes the product 64-bit. As a plain int it would overflow from index 597 on, where
    // 597 * 3,600,000 is 2,149,200,000.
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(index) * 3'600'000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(1800);
    s.recordedUtcOffsetMinutes = 60;
    for (int lap = 0; lap < 20; ++lap) {
        SessionLapSummary l;
        l.number = lap + 1;
        l.startedAtMs = qint64(lap) * 60'000;
        // Each lap is one millisecond longer than the one before: lap index 3 runs from 180,000 to
        // 239,003, a duration of 59,003.
        l.endedAtMs = l.startedAtMs + 59'000 + lap;
        l.durationMs = l.endedAtMs - l.startedAtMs;
        l.type = lap == 0 ? SessionLapType::out : SessionLapType::timed;
        s.laps << l;
    }
    // The order matters: saveImported overwrites stream 0 with the GPS result and stream 1 with
    // the vehicle result, and main reads the GPS count through front().
    for (const char *id : {"gps", "obd"}) {
        SessionTelemetryStreamSummary t;
        t.streamId = id;
        t.deviceType = id;
        t.format = "csv";
        t.localPath = QStringLiteral("sessions/%1/%2.csv").arg(key, QLatin1String(id));
        t.sampleCount = 45'000;
        s.telemetryStreams << t;
    }
    return s;
}

// A QCoro task starts running when it is created, so push_back already launches the save. The
// deque is a sliding window: once it holds 32 saves the oldest is awaited before another starts,
// which bounds the unfinished work. The repository must outlive the whole call, so main waits for
// it before closing the database.
QCoro::Task<> fillLibrary(SqliteSessionRecordingRepository &repository, int count)
{
    std::deque<QCoro::Task<>> inFlight;
    for (int i = 0; i < count; ++i) {
        inFlight.push_back(repository.saveSession(benchSession(QStringLiteral("stored-%1").arg(i), i)));
        if (inFlight.size() >= 32) {
            co_await std::move(inFlight.front());
            inFlight.pop_front();
        }
    }
    // Up to 31 saves are still in the window when the loop ends; without this drain the coroutine
    // could finish before they do.
    for (auto &task : inFlight)
        co_await std::move(task);
}

// The import sink's work: sample files through the writers, then the session's rows.
QCoro::Task<> saveImported(ImportedSessionSink &store, const QString &key, bool withVehicle)
{
    const int rows = kImportedHz * kImportedSeconds;
    // Both writers are opened and later closed even when withVehicle is false, so the GPS-only
    // figure still includes the cost of an empty vehicle stream.
    auto gps = co_await store.openGpsSampleWriter(key);
    auto obd = co_await store.openObdSampleWriter(key);
    for (int i = 0; i < rows; ++i) {
        const qint64 elapsed = qint64(i) * 1000 / kImportedHz;
        GpsSampleRecord g;
        g.elapsedMs = elapsed;
        // Elapsed milliseconds become microseconds here. Row 89,999 adds 3,599,960,000, more than
        // a 32-bit int holds, so elapsed has to stay a qint64.
        g.timestamp = SampleInstant{1714550400000000 + elapsed * 1000, true};
        g.latitude = 47.0 + i * 1e-6;
        g.longitude = 8.0 + i * 1e-6;
        g.speedKph = 100.0 + (i % 50);
        g.satelliteCount = 14;
        // Each append is awaited before the next row is built, so rows reach the writer in time
        // order, one at a time.
        co_await gps->append(SessionGpsSample(g));
        if (!withVehicle)
            continue;
        TelemetrySampleRecord v;
        v.elapsedMs = elapsed;
        v.timestamp = g.timestamp;
        v.rpm = 4000 + i % 3000;
        v.speedKph = 100 + i % 50;
        v.throttlePositionPercent = (i % 100) * 1.0;
        co_await obd->append(SessionTelemetrySample(v));
    }
    // The path and sample count come from close(), so both writers have to be closed before the
    // summary can be completed and saved.
    const auto gpsResult = co_await gps->close();
    const auto obdResult = co_await obd->close();
    // Index 20,000 starts this session later than all of the stored ones, whose indexes end at
    // 9,999 by default. Both imports share that start time and differ by key.
    SessionRecordingSummary s = benchSession(key, 20'000);
    s.gpsDataPath = gpsResult.path;
    s.obdDataPath = obdResult.path;
    // Replaces the made-up path and the 45,000 samples that benchSession filled in with what the
    // writers report.
    s.telemetryStreams[0].localPath = gpsResult.path;
    s.telemetryStreams[0].sampleCount = gpsResult.sampleCount;
    s.telemetryStreams[1].localPath = obdResult.path;
    s.telemetryStreams[1].sampleCount = obdResult.sampleCount;
    co_await store.saveImportedSession(s);
}

// The same rows as bare text: the GPS and vehicle files' cells formatted with std::to_chars and
// written through QFile, flushed every 20 rows as the writers are. The save's floor on this
// machine in this run.
qint64 bareWriteNs(const QString &folder)
{
    QFile gps(folder + QStringLiteral("/bare_gps.csv"));
    QFile obd(folder + QStringLiteral("/bare_obd.csv"));
    if (!gps.open(QIODevice::WriteOnly) || !obd.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot open the bare baseline's files\n");
        std::exit(1);
    }
    // Started after both files are open, so opening them is left out of the baseline while
    // formatting, writing, flushing and closing are in it.
    QElapsedTimer timer;
    timer.start();
    // One string serves every row: clear() normally keeps its capacity, so the loop soon stops
    // allocating.
    std::string line;
    char buf[32];
    // to_chars returns the end of the text it wrote, and buf up to that point is appended. A
    // number formatted here must fit in the 32 characters of buf.
    const auto integer = [&](long long v) { line.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr); };
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 47.0 comes out as 47; fixed3 would give 47.000.
    const auto shortest = [&](double v) {
        line.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
    };
    const auto fixed3 = [&](double v) {
        line.append(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3).ptr);
    };
    const int rows = kImportedHz * kImportedSeconds;
    for (int i = 0; i < rows; ++i) {
        const qint64 elapsed = qint64(i) * 1000 / kImportedHz;
        const qint64 micros = 1714550400000000 + elapsed * 1000;
        line.clear();
        integer(elapsed);
        line += ',';
        integer(micros);
        line += ',';
        shortest(47.0 + i * 1e-6);
        line += ',';
        shortest(8.0 + i * 1e-6);
        // Runs of commas stand for cells without a value, so that later values keep their column
        // and the row its width.
        line += ",,";
        fixed3(100.0 + (i % 50));
        line += ",,,,,,,,,,,,,";
        integer(14);
        line += ",,,,,,,,,,,\n";
        gps.write(line.data(), qint64(line.size()));
        line.clear();
        integer(elapsed);
        line += ',';
        integer(micros);
        line += ',';
        integer(100 + i % 50);
        line += ',';
        integer(4000 + i % 3000);
        line += ',';
        fixed3((i % 100) * 1.0);
        line += ",,,,,,,,,,,,,,,,,,,,,,,,,,,\n";
        obd.write(line.data(), qint64(line.size()));
        // Counting from i + 1 flushes after rows 20, 40 and so on. 90,000 is a multiple of 20, so
        // the last row is flushed too, after 4,500 flushes per file.
        if ((i + 1) % 20 == 0) {
            gps.flush();
            obd.flush();
        }
    }
    gps.close();
    obd.close();
    // main divides by this figure, so it is kept at 1 or more.
    return std::max<qint64>(1, timer.nsecsElapsed());
}

// Answers as a signed-out user throughout: no current session, a stream holding one empty state,
// and an anonymous sign-in that reports false without trying anything.
class BenchAuth final : public AuthRepository {
public:
    AuthState currentSession() const override { return std::nullopt; }
    AuthStateStream authStateChanges() override { return AuthStateStream::single(std::nullopt); }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<AuthSession> signInWithCustomToken(QString) override { co_return AuthSession{}; }
};

} // namespace

// Runs in a fixed order: fill the database, list it directly, then list and save through the
// library. The baselines have to exist before the ratios are printed. An optional first argument
// replaces the 10,000 sessions, and a wrong count ends the run with exit code 1 before any figures
// appear.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logbridge::setVerbosityForTesting(LogLevel::warning);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    // Declared ahead of the databases and the library, so it is destroyed after them and the
    // folder is removed only once they are gone.
    QTemporaryDir dir;
    const QString dbPath = dir.filePath("sessions.db");
    SystemClock clock;
    QtTimerService timers;
    {
        // This block closes the database and drops its objects before the next one opens the same
        // file, so the timed list does not reuse the connection that wrote the rows.
        auto db = SessionDatabase::open(dbPath, clock, timers);
        FileSessionRecordingRepository folders(dir.path());
        SqliteSessionRecordingRepository repository(*db, folders);
        QCoro::waitFor(fillLibrary(repository, count));
        QCoro::waitFor(db->close());
    }
    // the same sessions listed by the session database itself, from a freshly opened file as the host does
    qint64 databaseListNs = 0;
    {
        auto db = SessionDatabase::open(dbPath, clock, timers);
        FileSessionRecordingRepository folders(dir.path());
        SqliteSessionRecordingRepository repository(*db, folders);
        QCoro::waitFor(repository.loadStorageKeysOwingSessionNotes()); // opens the file
        QElapsedTimer listTimer;
        listTimer.start();
        const auto listed = QCoro::waitFor(repository.loadSessions());
        // Kept at 1 or more because it is the divisor of load_sessions_ratio.
        databaseListNs = std::max<qint64>(1, listTimer.nsecsElapsed());
        if (listed.size() != count) {
            std::fprintf(stderr, "the database listed %lld sessions, expected %d\n", static_cast<long long>(listed.size()), count);
            return 1;
        }
        QCoro::waitFor(db->close());
    }

    FakePreferencesStore preferences;
    BenchAuth auth;
    // The real engine, signed out and with no cloud store: passes, pulls and uploads stay out of
    // these figures, every local step is in them.
    SessionVideoCleanupExportGuard cleanupGuard;
    SessionVideoOperationGate videoGate;
    SessionLibraryEngineFactory factory =
        syncingSessionLibraryEngineFactory(auth, nullptr, {}, cleanupGuard, videoGate, clock, timers);
    // The objects handed to the library and its factory are declared above it; locals are
    // destroyed in reverse order, so they are still alive while the library is torn down.
    DesktopCloudSessionLibrary library(auth, factory, dbPath, preferences, dir.path(), clock, timers);
    QElapsedTimer openTimer;
    openTimer.start();
    QCoro::waitFor(library.openRepository());
    const qint64 openMs = openTimer.elapsed();

    QElapsedTimer loadTimer;
    loadTimer.start();
    const auto sessions = QCoro::waitFor(library.loadSessions());
    // Nanoseconds are kept for the ratio, while the printed milliseconds are cut to whole ones:
    // 2,900,000 ns prints as 2 but counts in full in the ratio.
    const qint64 loadNs = loadTimer.nsecsElapsed();
    const qint64 loadMs = loadNs / 1'000'000;
    if (sessions.size() != count) {
        std::fprintf(stderr, "listed %lld sessions, expected %d\n", static_cast<long long>(sessions.size()), count);
        return 1;
    }

    // The bare files go into the same temporary folder as the library's data, so both sides write
    // to the same file system.
    const qint64 bareNs = bareWriteNs(dir.path());
    QElapsedTimer saveTimer;
    saveTimer.start();
    QCoro::waitFor(saveImported(library.importSink(), QStringLiteral("imported-1"), true));
    const qint64 saveNs = saveTimer.nsecsElapsed();
    const qint64 saveMs = saveNs / 1'000'000;
    QElapsedTimer gpsOnlyTimer;
    gpsOnlyTimer.start();
    // A second key keeps this save apart from imported-1, which is read back below.
    QCoro::waitFor(saveImported(library.importSink(), QStringLiteral("imported-2"), false));
    const qint64 gpsOnlyMs = gpsOnlyTimer.elapsed();
    const auto imported = QCoro::waitFor(library.loadSessionByStorageKey(QStringLiteral("imported-1")));
    // The lookup may come back empty, so that is tested first. front() is the GPS stream, and its
    // count must be 90,000.
    if (!imported || imported->telemetryStreams.front().sampleCount != kImportedHz * kImportedSeconds) {
        std::fprintf(stderr, "the imported session was not stored whole\n");
        return 1;
    }
    // The library is closed before anything is printed, and while the folder and the services it
    // uses still exist.
    QCoro::waitFor(library.closeForQuit());
    std::printf("through=library_host sessions=%d imported_rows_per_stream=%d save_imported_gps_only_ms=%lld\n", count,
                kImportedHz * kImportedSeconds, static_cast<long long>(gpsOnlyMs));
    std::printf("save_imported_baseline_ms=%.1f save_imported_ratio=%.2f\n", bareNs / 1e6,
                double(saveNs) / double(bareNs));
    std::printf("open_ms=%lld load_sessions_ms=%lld save_imported_ms=%lld load_sessions_baseline_ms=%.1f "
                "load_sessions_ratio=%.2f\n",
                static_cast<long long>(openMs), static_cast<long long>(loadMs), static_cast<long long>(saveMs),
                databaseListNs / 1e6, double(loadNs) / double(databaseListNs));
    return 0;
}
