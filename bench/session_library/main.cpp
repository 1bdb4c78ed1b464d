// The session library screens over a library of 10,000 stored sessions of 30 laps each, in the
// real database through the desktop library. Baseline: loadSessions alone (load_ms). Goals:
// building the track-days rows, the fastest-lap records and their grid entries at most
// 0.5 x load_ms (build_ratio), a filter keystroke <= 16 ms, and a change event's debounced
// reload <= 1.2 x load_ms, timed from the debounce timer firing to the model's notification;
// the review of a one-hour 25 Hz session within 1.2 x its report computed directly.
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/session_day_rows.h"
#include "apps/desktop/features/sessions/session_library_view_model.h"
#include "apps/desktop/features/sessions/session_review_model.h"
#include "apps/desktop/features/sessions/syncing_session_library_engine.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session/domain/track_layout_records_cache.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

using namespace quintrel;

namespace {

// Laps start a minute apart, so 30 of them fill the 1800 seconds that librarySession gives each
// session. Changing this count means changing that length too.
constexpr int kLaps = 30;
const char *const kTracks[] = {"Circuit", "Ring", "Raceway", "Kartbahn", "Autodrome"};

// Builds a session purely from its index, so every run stores the same library. Index 7 gives day
// 2, car-1, track-2 (Raceway) and a start one hour after that day's first session.
SessionRecordingSummary librarySession(int index)
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("stored-%1").arg(index);
    s.carId = QStringLiteral("car-%1").arg(index % 3);
    s.carName = QStringLiteral("Car %1").arg(index % 3);
    // The division runs before the remainder: sessions 6, 7 and 8 all give 2, so a day's three
    // sessions share one track, and the five tracks repeat every 15 sessions.
    s.trackId = QStringLiteral("track-%1").arg(index / 3 % 5);
    s.trackName = QString::fromLatin1(kTracks[index / 3 % 5]);
    // Three sessions a day, one venue a day.
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000 + qint64(index / 3) * 86'400'000 + (index % 3) * 3'600'000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(1800);
    for (int lap = 0; lap < kLaps; ++lap) {
        SessionLapSummary l;
        l.number = lap + 1;
        l.startedAtMs = qint64(lap) * 60'000;
        // Spreads lap times over 58,000 to 61,999 ms so that sessions and laps differ. For index 7
        // and lap 2, 259 + 22 = 281 gives 58,281 ms.
        l.durationMs = 58'000 + (index * 37 + lap * 11) % 4000;
        l.endedAtMs = l.startedAtMs + l.durationMs;
        l.type = lap == 0 ? SessionLapType::out : SessionLapType::timed;
        s.laps << l;
    }
    return s;
}

// Saves through a sliding window, because QCoro tasks start when they are created, not when they
// are awaited. The repository must stay alive until this task finishes.
QCoro::Task<> fill(SqliteSessionRecordingRepository &repository, int count)
{
    std::deque<QCoro::Task<>> inFlight;
    for (int i = 0; i < count; ++i) {
        inFlight.push_back(repository.saveSession(librarySession(i)));
        // On reaching 32 pending saves the oldest is awaited and dropped, leaving 31, so the
        // number of saves in flight stays bounded however large the count is.
        if (inFlight.size() >= 32) {
            co_await std::move(inFlight.front());
            inFlight.pop_front();
        }
    }
    // Awaits what the window still holds: 31 saves for a count of 10,000, or all of them when the
    // count is below 32.
    for (auto &task : inFlight)
        co_await std::move(task);
}

// Answers every session query with "nobody signed in", and signing in through it does not change
// that.
class SignedOut final : public AuthRepository {
public:
    AuthState currentSession() const override { return std::nullopt; }
    AuthStateStream authStateChanges() override { return AuthStateStream::single(std::nullopt); }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<AuthSession> signInWithCustomToken(QString) override { co_return AuthSession{}; }
};

// Qt timers that note when a callback starts.
class StampingTimers final : public TimerService {
public:
    // Wraps the callback so that the moment of firing is recorded. The wrapper captures this, so
    // the object has to outlive its pending timers.
    TimerHandle singleShot(qint64 delayMs, std::function<void()> callback) override
    {
        return m_inner.singleShot(delayMs, [this, callback = std::move(callback)] {
            // Stamped before the callback runs, so the callback's own work counts in the measured
            // time. Each later single shot overwrites the stamp.
            m_fired.start();
            callback();
        });
    }
    // Passed through without a stamp, so a repeating timer cannot move the start of a reload
    // measurement.
    TimerHandle periodic(qint64 intervalMs, std::function<void()> callback) override
    {
        return m_inner.periodic(intervalMs, std::move(callback));
    }
    // Meaningful only once a single shot has fired; until then the elapsed timer has not been
    // started and its result is undefined.
    qint64 sinceFiredNs() const { return m_fired.nsecsElapsed(); }

private:
    QtTimerService m_inner;
    QElapsedTimer m_fired;
};

struct PageTables {
    std::vector<SessionDayRow> rows;
    std::vector<DesktopGridEntry> entries;
    std::shared_ptr<const std::vector<SessionTrackRecord>> records;
};

// What the library level builds for a list and a filter text: rows, their grid entries and records.
PageTables buildTables(TrackLayoutRecordsCache &records, SessionDayRowsCache &days,
    const SessionLibraryViewModel::SessionList &sessions, const QString &query)
{
    PageTables tables;
    // The best laps come from the records cache and feed the day rows. Calling again with the same
    // caches and another query is how main times a keystroke.
    tables.rows = days.rows(sessions, records.bestLaps(sessions), query, {SessionTableColumn::date, false});
    tables.entries.reserve(tables.rows.size());
    for (const SessionDayRow &row : tables.rows)
        tables.entries.push_back(sessionDayEntry(row, QStringLiteral("en")));
    tables.records = records.records(sessions);
    return tables;
}

// One hour at 25 Hz: 90,000 fixes and a lap a minute.
struct HourSession {
    SessionRecordingSummary summary;
    SessionPlaybackDataPtr data;
    GpsSampleTablePtr gps;
};

HourSession hourSession()
{
    HourSession h;
    h.summary.id = QStringLiteral("hour");
    for (int lap = 0; lap < 60; ++lap) {
        SessionLapSummary l;
        // Numbering starts at 0 here, so the out lap is lap 0 and the timed laps are 1 to 59.
        l.number = lap;
        l.startedAtMs = qint64(lap) * 60'000;
        // Durations run from 58,000 to 58,767 ms, so each lap ends before the next minute starts.
        // The last one ends at 3,598,767 ms, inside the hour.
        l.durationMs = 58'000 + (lap * 13) % 3000;
        l.endedAtMs = l.startedAtMs + l.durationMs;
        l.type = lap == 0 ? SessionLapType::out : SessionLapType::timed;
        h.summary.laps << l;
    }
    GpsSampleTableBuilder b;
    for (int i = 0; i < 90'000; ++i) {
        GpsSampleRecord r;
        // 40 ms between fixes is 25 Hz; the last fix lies at 3,599,960 ms.
        r.elapsedMs = qint64(i) * 40;
        // Timestamps are in microseconds, hence the factor of 1000 on the elapsed milliseconds.
        r.timestamp = {1'700'000'000'000'000LL + r.elapsedMs * 1000, true};
        // 1500 fixes make one minute, so speed climbs from 80 to 229.9 and drops back exactly
        // where a new lap starts. Latitude repeats with the same period.
        r.speedKph = 80 + (i % 1500) / 10.0;
        r.latitude = 52 + (i % 1500) * 1e-6;
        r.longitude = -1;
        b.add(r);
    }
    h.gps = b.build();
    SessionPlaybackData::Inputs in;
    // The playback data is built from the same table that the direct report reads, so both reports
    // can be compared row by row.
    in.gpsSamples = GpsSampleList::ofTable(h.gps);
    h.data = SessionPlaybackData::make(std::move(in));
    return h;
}

// Hands the review model fixed playback data and no video segments. The data has to be set before
// attach, since nothing here notifies listeners of a later change.
struct HourInput final : SessionReviewVideoInput, ChangeNotifier {
    SessionPlaybackDataPtr data;
    SessionPlaybackDataPtr playbackData() const override { return data; }
    std::vector<SessionVideoSegment> playableSegments() const override { return {}; }
    Subscription listen(std::function<void()> onChange) override { return addListener(std::move(onChange)); }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logbridge::setVerbosityForTesting(LogLevel::warning);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    // Declared before the library, so the folder is removed only after everything that uses it has
    // been destroyed.
    QTemporaryDir dir;
    const QString dbPath = dir.filePath("sessions.db");
    SystemClock clock;
    StampingTimers timers;
    {
        // The filling connection lives only in this block and its close is awaited, so the library
        // below opens a database that is completely written.
        auto db = SessionDatabase::open(dbPath, clock, timers);
        FileSessionRecordingRepository folders(dir.path());
        SqliteSessionRecordingRepository repository(*db, folders);
        QCoro::waitFor(fill(repository, count));
        QCoro::waitFor(db->close());
    }
    FakePreferencesStore preferences;
    SignedOut auth;
    SessionVideoCleanupExportGuard cleanupGuard;
    SessionVideoOperationGate videoGate;
    DesktopCloudSessionLibrary library(auth,
        syncingSessionLibraryEngineFactory(auth, nullptr, {}, cleanupGuard, videoGate, clock, timers), dbPath, preferences,
        dir.path(), clock, timers);
    QCoro::waitFor(library.openRepository());
    RuntimeTrackCatalog catalog;

    // Each figure is the median of interleaved rounds, so a burst of load elsewhere on the
    // machine moves the baseline and the measured step alike.
    constexpr int kRounds = 5;
    // Takes its values by copy, so sorting leaves the caller's list alone. With five rounds it
    // picks index 2, and the floor of 1 ns keeps the ratios from dividing by zero.
    const auto median = [](std::vector<qint64> values) {
        std::sort(values.begin(), values.end());
        return std::max<qint64>(1, values[values.size() / 2]);
    };
    std::vector<qint64> loads, builds, filters, reloads;
    QElapsedTimer timer;
    SessionLibraryViewModel model(SessionLibraryViewModel::Library::of(library), timers);
    // Awaited before the rounds, because the first build already reads the model's session list.
    QCoro::waitFor(model.load());
    PageTables tables;
    PageTables filtered;
    for (int round = 0; round < kRounds; ++round) {
        timer.restart();
        const auto listed = QCoro::waitFor(library.loadSessions());
        loads.push_back(timer.nsecsElapsed());
        if (listed.size() != count) {
            std::fprintf(stderr, "listed %lld sessions, expected %d\n", static_cast<long long>(listed.size()), count);
            return 1;
        }
        // The page's caches start empty for every new list.
        TrackLayoutRecordsCache records(catalog);
        SessionDayRowsCache days(catalog);
        timer.restart();
        tables = buildTables(records, days, model.sessions(), {});
        builds.push_back(timer.nsecsElapsed());
        // Rounds up to whole days: 10,000 sessions give 3334 rows, the last day holding a single
        // session. A wrong count ends the run rather than reporting a time for incomplete work.
        if (tables.rows.size() != std::size_t((count + 2) / 3) || tables.records->empty()) {
            std::fprintf(stderr, "built %zu day rows and %zu records\n", tables.rows.size(), tables.records->size());
            return 1;
        }
        // A keystroke in the filter: the same list, another text.
        timer.restart();
        filtered = buildTables(records, days, model.sessions(), round % 2 ? QStringLiteral("rin") : QStringLiteral("ring"));
        filters.push_back(timer.nsecsElapsed());

        // A change on the store: the debounced reload, from its timer firing to the notification.
        qint64 reloadNs = 0;
        QEventLoop loop;
        // Registered before the change is published, so the notification cannot be missed. The
        // elapsed time is read first, which keeps leaving the event loop out of the figure.
        Subscription listening = model.addListener([&] {
            reloadNs = timers.sinceFiredNs();
            loop.quit();
        });
        library.changes().publish({});
        loop.exec();
        // The listener refers to this round's loop and reloadNs, so it must be gone before they
        // leave scope.
        listening.cancel();
        reloads.push_back(reloadNs);
    }
    // The model goes before the library it reads from is closed.
    model.dispose();
    QCoro::waitFor(library.closeForQuit());

    // The review of a one-hour session against its report computed directly.
    const HourSession hour = hourSession();
    std::vector<SessionLapSummary> hourLaps(hour.summary.laps.begin(), hour.summary.laps.end());
    std::vector<qint64> reports, reviews;
    for (int round = 0; round < kRounds; ++round) {
        timer.restart();
        const SessionAnalysisReport direct = SessionAnalysisReport::build(hourLaps, hour.gps.get(), nullptr, nullptr);
        reports.push_back(timer.nsecsElapsed());
        HourInput hourInput;
        hourInput.data = hour.data;
        SessionReviewModel review(std::nullopt, false, hour.summary);
        QEventLoop reviewLoop;
        Subscription reviewed = review.addListener([&] {
            // Notifications that arrive before the report exists are ignored, and the wait goes
            // on.
            if (review.report())
                reviewLoop.quit();
        });
        // Started after the model and its listener are set up, so only attaching and computing are
        // timed.
        timer.restart();
        review.attach(&hourInput);
        // The report may already be there when attach returns. A quit sent before exec has no
        // effect, so entering the loop then could wait forever.
        if (!review.report())
            reviewLoop.exec();
        reviews.push_back(timer.nsecsElapsed());
        reviewed.cancel();
        // The times are comparable only if both paths produced the same rows, so a difference ends
        // the run with an error.
        if (!review.report() || review.report()->rows != direct.rows) {
            std::fprintf(stderr, "the review's report differs from the direct one\n");
            return 1;
        }
        review.dispose();
    }
    const qint64 loadNs = median(loads);
    const qint64 buildNs = median(builds);
    const qint64 filterNs = median(filters);
    const qint64 reloadNs = median(reloads);
    const qint64 reportNs = median(reports);
    const qint64 reviewNs = median(reviews);

    std::printf("through=session_library sessions=%d laps=%d day_rows=%zu records=%zu filtered_rows=%zu\n", count, kLaps,
        tables.rows.size(), tables.records->size(), filtered.rows.size());
    // The goals' other ratios before the last line, which keeps its fixed keys.
    std::printf("reload_ratio=%.2f review_ratio=%.2f\n", double(reloadNs) / double(loadNs), double(reviewNs) / double(reportNs));
    std::printf("load_ms=%.1f page_build_ms=%.1f build_ratio=%.2f filter_ms=%.1f reload_ms=%.1f review_ms=%.1f report_ms=%.1f\n",
        loadNs / 1e6, buildNs / 1e6, double(buildNs) / double(loadNs), filterNs / 1e6, reloadNs / 1e6, reviewNs / 1e6,
        reportNs / 1e6);
    // The goals are printed as ratios, not enforced: a slow run still returns 0, and only failed
    // checks on the results return 1.
    return 0;
}
