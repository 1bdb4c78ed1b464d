// Saves sessions of 30 laps and 4 streams through the SQL repository, then loads them all.
// The main figure keeps several saves in flight (they share commits); further lines give
// saving stored sessions again unchanged, and saves awaited one at a time.
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/timer_service.h"
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <deque>

using namespace quintrel;

static constexpr size_t kSavesInFlight = 32;

static SessionRecordingSummary sampleSession(int index)
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("session-%1").arg(index);
    s.carId = "car-1";
    s.carName = "Track car";
    s.trackId = "track-1";
    s.trackName = "Circuit";
    s.layoutId = QString("gp");
    s.weatherCondition = "dry";
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(index) * 3'600'000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(1800);
    s.recordedUtcOffsetMinutes = 60;
    s.telemetrySampleCount = 36'000;
    s.gpsRemoteId = QString("EXT-GPS");
    s.cameraName = QString("Camera");
    s.cameraRemoteId = QString("cam-1");
    for (int lap = 0; lap < 30; ++lap) {
        SessionLapSummary l;
        l.number = lap + 1;
        l.startedAtMs = qint64(lap) * 60'000;
        l.endedAtMs = l.startedAtMs + 59'000 + lap;
        l.durationMs = l.endedAtMs - l.startedAtMs;
        l.type = lap == 0 ? SessionLapType::out : SessionLapType::timed;
        if (lap % 5 == 0)
            l.missedSectorIndexes = QList<int>{1};
        s.laps << l;
    }
    for (const char *id : {"gps", "obd", "heart_rate", "can_bus"}) {
        SessionTelemetryStreamSummary t;
        t.streamId = id;
        t.deviceType = id;
        t.format = "csv";
        t.localPath = QStringLiteral("sessions/%1/%2.csv").arg(s.id, QLatin1String(id));
        t.contentType = QString("text/csv");
        t.sampleCount = 36'000;
        t.fileSizeBytes = 2'000'000;
        t.nominalSampleRateHz = 20;
        s.telemetryStreams << t;
    }
    return s;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logbridge::setVerbosityForTesting(LogLevel::warning);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    QTemporaryDir dir;
    SystemClock clock;
    QtTimerService timers;
    auto db = SessionDatabase::open(dir.filePath("sessions.db"), clock, timers);
    FileSessionRecordingRepository folders(dir.path());
    SqliteSessionRecordingRepository repository(*db, folders);

    std::vector<SessionRecordingSummary> sessions;
    sessions.reserve(count);
    for (int i = 0; i < count; ++i)
        sessions.push_back(sampleSession(i));
    QCoro::waitFor(repository.loadStorageKeysOwingSessionNotes()); // opens the file

    QElapsedTimer saveTimer;
    saveTimer.start();
    // Several saves in flight, as when a library syncs down; each is awaited until committed.
    auto saveAll = [&](size_t n) -> QCoro::Task<> {
        std::deque<QCoro::Task<>> inFlight;
        for (size_t i = 0; i < n; ++i) {
            inFlight.push_back(repository.saveSession(sessions[i]));
            if (inFlight.size() >= kSavesInFlight) {
                co_await std::move(inFlight.front());
                inFlight.pop_front();
            }
        }
        for (auto &task : inFlight)
            co_await std::move(task);
    };
    QCoro::waitFor(saveAll(sessions.size()));
    const qint64 saveNs = saveTimer.nsecsElapsed();

    QElapsedTimer loadTimer;
    loadTimer.start();
    const QList<SessionRecordingSummary> loaded = QCoro::waitFor(repository.loadSessions());
    const qint64 loadMs = loadTimer.elapsed();
    if (loaded.size() != count || loaded.front().laps.size() != 30 || loaded.front().telemetryStreams.size() != 4) {
        std::fprintf(stderr, "loaded %lld sessions, expected %d\n", static_cast<long long>(loaded.size()), count);
        return 1;
    }
    // Saving stored sessions again unchanged, as edits of a session's own row do.
    const int resaveCount = std::min(count, 1000);
    QElapsedTimer resaveTimer;
    resaveTimer.start();
    QCoro::waitFor(saveAll(static_cast<size_t>(resaveCount)));
    const qint64 resaveNs = resaveTimer.nsecsElapsed();
    QCoro::waitFor(db->close());
    std::printf("resaved_sessions=%d resave_us_per_session=%lld\n", resaveCount, static_cast<long long>(resaveNs / 1000 / resaveCount));

    // For comparison: saves awaited one at a time, each its own commit, into a second file.
    const int oneByOneCount = std::min(count, 1000);
    auto oneByOneDb = SessionDatabase::open(dir.filePath("one_by_one.db"), clock, timers);
    SqliteSessionRecordingRepository oneByOne(*oneByOneDb, folders);
    QCoro::waitFor(oneByOne.loadStorageKeysOwingSessionNotes());
    QElapsedTimer oneByOneTimer;
    oneByOneTimer.start();
    auto saveOneByOne = [&]() -> QCoro::Task<> {
        for (int i = 0; i < oneByOneCount; ++i)
            co_await oneByOne.saveSession(sessions[static_cast<size_t>(i)]);
    };
    QCoro::waitFor(saveOneByOne());
    const qint64 oneByOneNs = oneByOneTimer.nsecsElapsed();
    QCoro::waitFor(oneByOneDb->close());
    std::printf("one_by_one_sessions=%d one_by_one_save_us_per_session=%lld saves_in_flight=%zu\n", oneByOneCount,
                static_cast<long long>(oneByOneNs / 1000 / oneByOneCount), kSavesInFlight);
    std::printf("sessions=%d save_us_per_session=%lld load_all_ms=%lld\n", count, static_cast<long long>(saveNs / 1000 / count),
                static_cast<long long>(loadMs));
    return 0;
}
