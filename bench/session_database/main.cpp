// Saves sessions of 30 laps and 4 streams through the SQL repository, then loads them all.
// The main figure keeps several saves in flight (they share commits); further lines give
// saving stored sessions again unchanged, and saves awaited one at a time. Baselines of the same
// run: the stored rows read with bare sqlite3_step into plain structs, and written again by one
// raw INSERT transaction into an empty copy of the schema. The ratios set the CPU time of the
// whole process (the database thread included) against the baselines', which the neighbours'
// load on a shared machine disturbs far less than the wall clock; the wall-clock ratios are
// printed beside them. A shared machine also runs quick and slow for seconds at a time, so
// the save and its raw baseline take turns a tenth of the sessions at a time (the raw
// transaction stays open across its turns), and each of nine rounds, into fresh files, sets
// the two sides' sums against each other (opening and closing the files included); the median
// round decides. Goals:
// load_all_ratio <= 2, save_ratio <= 1.1.
// Tasks run through serveTask, which ends with a task's error (a full disk, say) where
// QCoro::waitFor would wait on forever; the work measured is the same.
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/timer_service.h"
#include "bench/support/median.h"
#include "quintrel_core/tests/support/run_task.h"
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using namespace quintrel;

namespace {

// CPU time of every thread of this process.
qint64 processCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// User and system CPU time of every thread of this process, and its minor page faults.
struct Usage {
    double userUs = 0;
    double systemUs = 0;
    double minorFaults = 0;
};

Usage processUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec, usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec,
            double(usage.ru_minflt)};
}

Usage usageSince(const Usage &start)
{
    const Usage now = processUsage();
    return {now.userUs - start.userUs, now.systemUs - start.systemUs, now.minorFaults - start.minorFaults};
}

void removeDatabase(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

void mustSucceed(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void mustSucceedOrExit(int rc, sqlite3 *db) { mustSucceed(rc, db, "schema"); }

// The indexes and triggers of the file, so the raw copy keeps the same upkeep per row.
std::vector<std::string> readSchemaExtras(const QString &path)
{
    sqlite3 *db = nullptr;
    mustSucceedOrExit(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    std::vector<std::string> extras;
    sqlite3_stmt *rows = nullptr;
    mustSucceedOrExit(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND sql IS NOT NULL",
                                         -1, &rows, nullptr), db);
    while (sqlite3_step(rows) == SQLITE_ROW)
        extras.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return extras;
}

// One table's cells, row after row, in flat arrays: a type, a number (an integer, a double's
// bits, or where a text starts in the arena) and a text length per cell.
struct PlainTable {
    std::string name;
    std::string createSql;
    int columns = 0;
    std::vector<unsigned char> types;
    std::vector<std::int64_t> numbers;
    std::vector<std::uint32_t> lengths;
    std::string texts;
    size_t rows() const { return columns == 0 ? 0 : types.size() / size_t(columns); }
};

// Every row of every table of the file, read with bare sqlite3_step into plain values.
std::vector<PlainTable> readPlainTables(const QString &path)
{
    sqlite3 *db = nullptr;
    mustSucceed(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    std::vector<PlainTable> tables;
    sqlite3_stmt *names = nullptr;
    mustSucceed(sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                                   -1, &names, nullptr), db, "list tables");
    while (sqlite3_step(names) == SQLITE_ROW)
        tables.push_back({reinterpret_cast<const char *>(sqlite3_column_text(names, 0)),
                          reinterpret_cast<const char *>(sqlite3_column_text(names, 1)), 0, {}});
    sqlite3_finalize(names);
    for (PlainTable &table : tables) {
        sqlite3_stmt *select = nullptr;
        mustSucceed(sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table.name + "\"").c_str(), -1, &select, nullptr), db,
                    "select");
        table.columns = sqlite3_column_count(select);
        sqlite3_stmt *count = nullptr;
        mustSucceed(sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table.name + "\"").c_str(), -1, &count, nullptr),
                    db, "count");
        if (sqlite3_step(count) == SQLITE_ROW) {
            const size_t cells = size_t(sqlite3_column_int64(count, 0)) * size_t(table.columns);
            table.types.reserve(cells);
            table.numbers.reserve(cells);
            table.lengths.reserve(cells);
        }
        sqlite3_finalize(count);
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < table.columns; ++c) {
                const int type = sqlite3_column_type(select, c);
                std::int64_t number = 0;
                std::uint32_t length = 0;
                if (type == SQLITE_INTEGER) {
                    number = sqlite3_column_int64(select, c);
                } else if (type == SQLITE_FLOAT) {
                    const double d = sqlite3_column_double(select, c);
                    std::memcpy(&number, &d, sizeof d);
                } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(select, c));
                    length = std::uint32_t(sqlite3_column_bytes(select, c));
                    number = std::int64_t(table.texts.size());
                    if (length > 0)
                        table.texts.append(bytes, length);
                }
                table.types.push_back(static_cast<unsigned char>(type));
                table.numbers.push_back(number);
                table.lengths.push_back(length);
            }
        }
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return tables;
}

// The rows written into an empty copy of the schema by one transaction of prepared INSERTs,
// a slice of every table's rows at a time.
class PlainInserter {
public:
    PlainInserter(const QString &path, const std::vector<PlainTable> &tables, const std::vector<std::string> &extras)
        : m_tables(tables)
    {
        mustSucceed(sqlite3_open(path.toUtf8().constData(), &m_db), m_db, "open");
        for (const PlainTable &table : tables)
            mustSucceed(sqlite3_exec(m_db, table.createSql.c_str(), nullptr, nullptr, nullptr), m_db, "create");
        for (const std::string &extra : extras)
            mustSucceed(sqlite3_exec(m_db, extra.c_str(), nullptr, nullptr, nullptr), m_db, "create index");
        mustSucceed(sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr), m_db, "begin");
        for (const PlainTable &table : tables) {
            std::string sql = "INSERT INTO \"" + table.name + "\" VALUES (";
            for (int c = 0; c < table.columns; ++c)
                sql += c == 0 ? "?" : ", ?";
            sqlite3_stmt *insert = nullptr;
            mustSucceed(sqlite3_prepare_v2(m_db, (sql + ")").c_str(), -1, &insert, nullptr), m_db, "prepare insert");
            m_inserts.push_back(insert);
        }
    }

    PlainInserter(const PlainInserter &) = delete;
    PlainInserter &operator=(const PlainInserter &) = delete;

    ~PlainInserter()
    {
        for (sqlite3_stmt *insert : m_inserts)
            sqlite3_finalize(insert);
        if (m_db)
            sqlite3_close_v2(m_db);
    }

    // Slice `part` of `parts` of every table's rows.
    void insertSlice(size_t part, size_t parts)
    {
        for (size_t t = 0; t < m_tables.size(); ++t) {
            const size_t rows = m_tables[t].rows();
            insertRows(t, rows * part / parts, rows * (part + 1) / parts);
        }
    }

    void commitAndClose()
    {
        for (sqlite3_stmt *insert : m_inserts)
            sqlite3_finalize(insert);
        m_inserts.clear();
        mustSucceed(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), m_db, "commit");
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    void insertRows(size_t t, size_t first, size_t end)
    {
        const PlainTable &table = m_tables[t];
        sqlite3_stmt *insert = m_inserts[t];
        for (size_t row = first; row < end; ++row) {
            for (int c = 0; c < table.columns; ++c) {
                const size_t cell = row * size_t(table.columns) + size_t(c);
                const std::int64_t number = table.numbers[cell];
                const char *text = table.texts.data() + (table.lengths[cell] > 0 ? number : 0);
                switch (table.types[cell]) {
                case SQLITE_INTEGER: sqlite3_bind_int64(insert, c + 1, number); break;
                case SQLITE_FLOAT: {
                    double d = 0;
                    std::memcpy(&d, &number, sizeof d);
                    sqlite3_bind_double(insert, c + 1, d);
                    break;
                }
                case SQLITE_TEXT: sqlite3_bind_text(insert, c + 1, text, int(table.lengths[cell]), SQLITE_STATIC); break;
                case SQLITE_BLOB: sqlite3_bind_blob(insert, c + 1, text, int(table.lengths[cell]), SQLITE_STATIC); break;
                default: sqlite3_bind_null(insert, c + 1); break;
                }
            }
            mustSucceed(sqlite3_step(insert), m_db, "insert");
            sqlite3_reset(insert);
        }
    }

    const std::vector<PlainTable> &m_tables;
    sqlite3 *m_db = nullptr;
    std::vector<sqlite3_stmt *> m_inserts;
};

} // namespace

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

// One save of each session of [first, end), several in flight as when a library syncs down;
// each is awaited until committed.
static QCoro::Task<> saveAll(SqliteSessionRecordingRepository &repository, const std::vector<SessionRecordingSummary> &sessions,
                             size_t first, size_t end)
{
    std::deque<QCoro::Task<>> inFlight;
    for (size_t i = first; i < end; ++i) {
        inFlight.push_back(repository.saveSession(sessions[i]));
        if (inFlight.size() >= kSavesInFlight) {
            co_await std::move(inFlight.front());
            inFlight.pop_front();
        }
    }
    for (auto &task : inFlight)
        co_await std::move(task);
}

struct Measured {
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
    Usage usage;

    Measured &operator+=(const Measured &other)
    {
        wallNs += other.wallNs;
        cpuNs += other.cpuNs;
        usage.userUs += other.usage.userUs;
        usage.systemUs += other.usage.systemUs;
        usage.minorFaults += other.usage.minorFaults;
        return *this;
    }
};

// One round's save and raw baseline, each summed over its turns.
struct Round {
    Measured save;
    Measured raw;
};

template <typename Fn>
static Measured measure(Fn fn)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = processCpuNs();
    const Usage usageStart = processUsage();
    fn();
    return {timer.nsecsElapsed(), processCpuNs() - cpuStart, usageSince(usageStart)};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logbridge::setVerbosityForTesting(LogLevel::warning);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    constexpr int kRounds = 9;
    constexpr size_t kTurns = 10;
    QTemporaryDir dir;
    SystemClock clock;
    QtTimerService timers;
    FileSessionRecordingRepository folders(dir.path());

    std::vector<SessionRecordingSummary> sessions;
    sessions.reserve(count);
    for (int i = 0; i < count; ++i)
        sessions.push_back(sampleSession(i));

    // A database file and its repository, opened; every session saved into the first one stays
    // for the loads and gives the baselines their rows.
    std::unique_ptr<SessionDatabase> db;
    std::unique_ptr<SqliteSessionRecordingRepository> repository;
    auto openDatabase = [&](const QString &path) {
        db = SessionDatabase::open(path, clock, timers);
        repository = std::make_unique<SqliteSessionRecordingRepository>(*db, folders);
        testing::serveTask(repository->loadStorageKeysOwingSessionNotes()); // opens the file
    };
    auto closeDatabase = [&] {
        testing::serveTask(db->close());
        repository.reset();
        db.reset();
    };
    openDatabase(dir.filePath("sessions.db"));
    testing::serveTask(saveAll(*repository, sessions, 0, sessions.size()));

    QElapsedTimer loadTimer;
    loadTimer.start();
    const qint64 loadCpuStart = processCpuNs();
    const QList<SessionRecordingSummary> loaded = testing::serveTask(repository->loadSessions());
    const qint64 loadNs = loadTimer.nsecsElapsed();
    const qint64 loadCpuNs = processCpuNs() - loadCpuStart;
    const qint64 loadMs = loadNs / 1'000'000;
    if (loaded.size() != count || loaded.front().laps.size() != 30 || loaded.front().telemetryStreams.size() != 4) {
        std::fprintf(stderr, "loaded %lld sessions, expected %d\n", static_cast<long long>(loaded.size()), count);
        return 1;
    }
    // Saving stored sessions again unchanged, as edits of a session's own row do.
    const int resaveCount = std::min(count, 1000);
    QElapsedTimer resaveTimer;
    resaveTimer.start();
    testing::serveTask(saveAll(*repository, sessions, 0, static_cast<size_t>(resaveCount)));
    const qint64 resaveNs = resaveTimer.nsecsElapsed();
    closeDatabase();

    // the same rows by bare sqlite3_step, then written again by one raw transaction
    QElapsedTimer plainLoadTimer;
    plainLoadTimer.start();
    const qint64 plainLoadCpuStart = processCpuNs();
    const std::vector<PlainTable> plain = readPlainTables(dir.filePath("sessions.db"));
    const qint64 plainLoadNs = plainLoadTimer.nsecsElapsed();
    const qint64 plainLoadCpuNs = processCpuNs() - plainLoadCpuStart;
    size_t plainRows = 0;
    for (const PlainTable &table : plain)
        plainRows += table.rows();
    const std::vector<std::string> extras = readSchemaExtras(dir.filePath("sessions.db"));
    // Each round saves every session into a fresh file while the raw transaction writes the
    // same rows into another, the two taking turns.
    std::vector<Round> rounds;
    for (int round = 0; round < kRounds; ++round) {
        const QString path = dir.filePath(QStringLiteral("sessions_%1.db").arg(round));
        const QString rawPath = dir.filePath(QStringLiteral("raw_insert_%1.db").arg(round));
        Round measured;
        std::optional<PlainInserter> inserter;
        measured.raw += measure([&] { inserter.emplace(rawPath, plain, extras); });
        measured.save += measure([&] { openDatabase(path); });
        for (size_t turn = 0; turn < kTurns; ++turn) {
            measured.save += measure([&] {
                testing::serveTask(saveAll(*repository, sessions, sessions.size() * turn / kTurns,
                                       sessions.size() * (turn + 1) / kTurns));
            });
            measured.raw += measure([&] { inserter->insertSlice(turn, kTurns); });
        }
        measured.raw += measure([&] { inserter->commitAndClose(); });
        measured.save += measure(closeDatabase);
        removeDatabase(path);
        removeDatabase(rawPath);
        rounds.push_back(measured);
    }
    auto medianOf = [&rounds](auto field) {
        std::vector<double> values;
        for (const Round &round : rounds)
            values.push_back(double(field(round)));
        return quintrel::bench::median(std::move(values));
    };
    const double saveNs = medianOf([](const Round &r) { return r.save.wallNs; });
    const double saveCpuNs = medianOf([](const Round &r) { return r.save.cpuNs; });
    const double rawSaveNs = medianOf([](const Round &r) { return r.raw.wallNs; });
    const double rawSaveCpuNs = medianOf([](const Round &r) { return r.raw.cpuNs; });
    const double saveRatio = medianOf([](const Round &r) { return double(r.save.cpuNs) / double(r.raw.cpuNs); });
    const double saveWallRatio = medianOf([](const Round &r) { return double(r.save.wallNs) / double(r.raw.wallNs); });
    std::printf("plain_rows=%zu plain_tables=%zu\n", plainRows, plain.size());

    std::printf("resaved_sessions=%d resave_us_per_session=%lld\n", resaveCount, static_cast<long long>(resaveNs / 1000 / resaveCount));

    // For comparison: saves awaited one at a time, each its own commit, into a second file.
    const int oneByOneCount = std::min(count, 1000);
    auto oneByOneDb = SessionDatabase::open(dir.filePath("one_by_one.db"), clock, timers);
    SqliteSessionRecordingRepository oneByOne(*oneByOneDb, folders);
    testing::serveTask(oneByOne.loadStorageKeysOwingSessionNotes());
    QElapsedTimer oneByOneTimer;
    oneByOneTimer.start();
    auto saveOneByOne = [&]() -> QCoro::Task<> {
        for (int i = 0; i < oneByOneCount; ++i)
            co_await oneByOne.saveSession(sessions[static_cast<size_t>(i)]);
    };
    testing::serveTask(saveOneByOne());
    const qint64 oneByOneNs = oneByOneTimer.nsecsElapsed();
    testing::serveTask(oneByOneDb->close());
    std::printf("one_by_one_sessions=%d one_by_one_save_us_per_session=%lld saves_in_flight=%zu\n", oneByOneCount,
                static_cast<long long>(oneByOneNs / 1000 / oneByOneCount), kSavesInFlight);
    // Each side's CPU time split into user and system time, with its minor page faults (medians).
    std::printf("save_cpu_split: save_user_us_per_session=%.1f save_system_us_per_session=%.1f save_minor_faults=%.0f "
                "baseline_user_us_per_session=%.1f baseline_system_us_per_session=%.1f baseline_minor_faults=%.0f\n",
                medianOf([](const Round &r) { return r.save.usage.userUs; }) / count,
                medianOf([](const Round &r) { return r.save.usage.systemUs; }) / count,
                medianOf([](const Round &r) { return r.save.usage.minorFaults; }),
                medianOf([](const Round &r) { return r.raw.usage.userUs; }) / count,
                medianOf([](const Round &r) { return r.raw.usage.systemUs; }) / count,
                medianOf([](const Round &r) { return r.raw.usage.minorFaults; }));
    std::printf("save_rounds_cpu_us_per_session(save/baseline):");
    for (const Round &round : rounds)
        std::printf(" %lld/%lld", static_cast<long long>(round.save.cpuNs / 1000 / count),
                    static_cast<long long>(round.raw.cpuNs / 1000 / count));
    std::printf("\n");
    std::printf("wall: save_us_per_session=%lld load_all_ms=%lld load_all_baseline_ms=%.1f load_all_wall_ratio=%.2f "
                "save_baseline_us_per_session=%.1f save_wall_ratio=%.2f\n",
                static_cast<long long>(saveNs / 1000 / count), static_cast<long long>(loadMs), plainLoadNs / 1e6,
                double(loadNs) / double(plainLoadNs), rawSaveNs / 1e3 / count, saveWallRatio);
    std::printf("sessions=%d save_us_per_session=%lld load_all_ms=%lld load_all_baseline_ms=%.1f load_all_ratio=%.2f "
                "save_baseline_us_per_session=%.1f save_ratio=%.2f\n",
                count, static_cast<long long>(saveCpuNs / 1000 / count), static_cast<long long>(loadCpuNs / 1'000'000),
                plainLoadCpuNs / 1e6, double(loadCpuNs) / double(plainLoadCpuNs), rawSaveCpuNs / 1e3 / count, saveRatio);
    return 0;
}
