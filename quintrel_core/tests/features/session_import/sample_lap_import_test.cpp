#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session/domain/imported_session_sink.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"
#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/features/session_import/import_test_support.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quintrel {
namespace {

// The library a desktop import writes into, in a temporary folder: the session database, the
// session folders and the sample writers of the SQL store.
class TemporaryLibrarySink final : public ImportedSessionSink {
public:
    explicit TemporaryLibrarySink(SqliteSessionRecordingRepository &store) : m_store(store) {}

    QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &key) override
    {
        return m_store.openGpsSampleWriter(key);
    }
    QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &key) override
    {
        return m_store.openObdSampleWriter(key);
    }
    QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &key) override
    {
        return m_store.openHeartRateSampleWriter(key);
    }
    QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &key,
                                                                            const QStringList &channels) override
    {
        return m_store.openCanBusSampleWriter(key, channels);
    }
    QCoro::Task<> saveImportedSession(const SessionRecordingSummary &session) override
    {
        return m_store.saveSession(session);
    }
    QCoro::Task<> discardImportedStreams(const QString &) override { co_return; }
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override { return m_store.loadSessions(); }

private:
    SqliteSessionRecordingRepository &m_store;
};

// A log imported as the desktop program imports it, into a library of its own: what the review
// showed and the laps stored.
struct LibraryImport {
    SessionImportItemPtr item;
    QList<ImportWarning> warnings;
    QList<SessionLapSummary> laps;
};

void importIntoLibrary(const QString &path, const char *layout, const std::vector<TestTrack> &catalog, LibraryImport &out)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SystemClock clock;
    QtTimerService timers;
    auto database = SessionDatabase::open(dir.filePath(QStringLiteral("sessions.db")), clock, timers);
    FileSessionRecordingRepository folders(dir.path());
    SqliteSessionRecordingRepository store(*database, folders);
    auto sink = std::make_shared<TemporaryLibrarySink>(store);
    const auto picked = readPickedImportPaths({path});
    ASSERT_TRUE(picked);
    FakeTime importClock {QDateTime(QDate(2025, 6, 2), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch()};
    SessionImportController controller(
        []() -> QCoro::Task<QList<TrackCar>> { co_return QList<TrackCar>{}; },
        [&catalog]() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>(catalog); }, sink,
        [&picked]() -> QCoro::Task<std::optional<QList<PickedImportBytes>>> { co_return picked; },
        importClock);

    testing::runTask(controller.pickAndAnalyze());
    ASSERT_EQ(controller.items().size(), 1);
    out.item = controller.items().first();
    out.warnings = controller.warnings();
    ASSERT_TRUE(out.item->track);
    EXPECT_EQ(out.item->track->selectionId(), layout);
    if (!out.item->startedAt())
        controller.setStartedAt(out.item, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    testing::runTask(controller.importAll());
    ASSERT_EQ(controller.phase(), SessionImportPhase::complete);

    const QList<SessionRecordingSummary> stored = testing::runTask(store.loadSessions());
    ASSERT_EQ(stored.size(), 1);
    out.laps = stored.first().laps;
    testing::runTask(database->close());
}

struct LoggerLap {
    qint64 startMs;
    qint64 endMs;
};

// The logger's laps that lie between two of its crossings, in time order.
std::vector<LoggerLap> loggerLaps(QList<qint64> boundaries)
{
    std::sort(boundaries.begin(), boundaries.end());
    std::vector<LoggerLap> laps;
    for (qsizetype i = 1; i < boundaries.size(); ++i) {
        if (boundaries[i] - boundaries[i - 1] >= 20000)
            laps.push_back({boundaries[i - 1], boundaries[i]});
    }
    return laps;
}

struct SampleLapsCase {
    const char *log;
    const char *layout;        // the track the import preselects
    std::vector<int> pitLaps;  // the logger's laps (from 1) with a pit visit, timed apart by design
};

const SampleLapsCase kSampleLaps[] = {
    {"racechrono/rc_v3_taupo_race2_lap6_can.csv", "bruce-mclaren-motorsport-park/bruce-full", {}},
    {"racechrono/rc_session_taupo_race2_lap6.rcz", "bruce-mclaren-motorsport-park/bruce-full", {}},
    {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "shanghai-tianma-circuit/tianma", {}},
    {"aim/aim_mychron_kart_sskc_20hz.csv", "south-sask-kart-club/southsask-reverse", {}},
    // Its laps of 7:24 and 5:57 hold the logger's own pit lane markers and a stop; the lap into
    // the pits and the one out of them are ours to time. Its route passes the start area through
    // the pit lane too, where the logger took no crossing.
    {"trackaddict/trackaddict_435_android_spreewaldring.csv", "stc-motodrom/spreewaldrin", {1, 4}},
};

// A crossing of ours and the logger's are one when they lie this close: the lines are the same
// but for where along itself each is drawn.
constexpr qint64 kSameCrossingMs = 5000;
constexpr qint64 kLapAgreementMs = 50;

TEST(SampleLapImportTest, EverySampleWithLapsOfItsOwnIsListed)
{
    QStringList withLaps;
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    const QDir root(QDir(testing::sampleLogPath(QString())).absolutePath());
    QDirIterator files(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const auto picked = readPickedImportPaths({path});
        if (!picked)
            continue;
        const ParsedImportSessionPtr session = source.parseFiles(*picked);
        if (session && loggerLaps(session->lapBoundariesMs).size() >= 1)
            withLaps.append(root.relativeFilePath(path));
    }
    QStringList listed;
    for (const auto &c : kSampleLaps)
        listed.append(QString::fromLatin1(c.log));
    withLaps.sort();
    listed.sort();
    EXPECT_EQ(withLaps, listed);
}

TEST(SampleLapImportTest, StoredTimedLapsMatchTheLoggersOwnLaps)
{
    const std::vector<TestTrack> catalog =
        TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
    for (const SampleLapsCase &c : kSampleLaps) {
        SCOPED_TRACE(c.log);
        LibraryImport imported;
        importIntoLibrary(testing::sampleLogPath(QString::fromLatin1(c.log)), c.layout, catalog, imported);
        if (::testing::Test::HasFatalFailure())
            return;
        const SessionImportItemPtr item = imported.item;
        std::vector<SessionLapSummary> timed;
        for (const SessionLapSummary &lap : imported.laps) {
            if (lap.type == SessionLapType::timed)
                timed.push_back(lap);
        }
        const std::vector<LoggerLap> logger = loggerLaps(item->session->lapBoundariesMs);
        ASSERT_FALSE(logger.empty());
        const auto isPitLap = [&](size_t index) {
            return std::find(c.pitLaps.begin(), c.pitLaps.end(), static_cast<int>(index) + 1) != c.pitLaps.end();
        };

        // Each of the logger's laps is a timed lap of ours between the same two crossings.
        std::vector<bool> matched(timed.size(), false);
        for (size_t i = 0; i < logger.size(); ++i) {
            if (isPitLap(i))
                continue;
            const LoggerLap &lap = logger[i];
            const auto ours = std::find_if(timed.begin(), timed.end(), [&](const SessionLapSummary &t) {
                return std::abs(t.startedAtMs - lap.startMs) <= kSameCrossingMs && std::abs(t.endedAtMs - lap.endMs) <= kSameCrossingMs;
            });
            ASSERT_NE(ours, timed.end()) << "logger lap " << i + 1 << " from " << lap.startMs << " ms";
            EXPECT_LE(std::abs(ours->durationMs - (lap.endMs - lap.startMs)), kLapAgreementMs)
                << "logger lap " << i + 1 << ": " << lap.endMs - lap.startMs << " ms, ours " << ours->durationMs;
            matched[size_t(ours - timed.begin())] = true;
        }
        // A timed lap of ours that is none of those lies within a lap the logger spent in the pits.
        for (size_t k = 0; k < timed.size(); ++k) {
            if (matched[k])
                continue;
            bool inPitLap = false;
            for (const int pit : c.pitLaps) {
                const LoggerLap &lap = logger[size_t(pit - 1)];
                inPitLap = inPitLap || (timed[k].startedAtMs >= lap.startMs - kSameCrossingMs
                                        && timed[k].endedAtMs <= lap.endMs + kSameCrossingMs);
            }
            EXPECT_TRUE(inPitLap) << "our lap " << timed[k].number << " from " << timed[k].startedAtMs << " ms";
        }
        // Nor does it cross the line where the logger did not: a pass of the pit lane beside the
        // start would time a lap the driver never drove, faster than any the logger timed.
        const QList<SessionLapSummary> &all = imported.laps;
        for (qsizetype k = 1; k < all.size(); ++k) {
            const qint64 at = all[k].startedAtMs;
            EXPECT_TRUE(std::any_of(logger.begin(), logger.end(), [&](const LoggerLap &lap) {
                return std::abs(at - lap.startMs) <= kSameCrossingMs || std::abs(at - lap.endMs) <= kSameCrossingMs;
            })) << "our crossing at " << at << " ms";
        }
        const auto loggerBest = std::min_element(logger.begin(), logger.end(), [](const LoggerLap &a, const LoggerLap &b) {
            return a.endMs - a.startMs < b.endMs - b.startMs;
        });
        for (const SessionLapSummary &lap : timed)
            EXPECT_GE(lap.durationMs, loggerBest->endMs - loggerBest->startMs - kLapAgreementMs) << "our lap " << lap.number;
    }
}

// The Taupo log with its clock set back thirty seconds from data row 4,000 on (its `timestamp`
// and `elapsed_time` both): sorted by time, the two stretches would be dealt in among each other,
// the track would jump back and forth and the lap would read thirty seconds short. The stretch
// after the step follows the one before it, the lap keeps its length and the import names the step.
TEST(SampleLapImportTest, ALogWhoseClockIsSetBackKeepsItsTrackAndItsLap)
{
    const std::vector<TestTrack> catalog =
        TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
    const char *layout = "bruce-mclaren-motorsport-park/bruce-full";
    const QString original = testing::sampleLogPath(QStringLiteral("racechrono/rc_v3_taupo_race2_lap6_can.csv"));
    QList<QByteArray> lines = testing::readBytes(original).split('\n');
    const auto header = std::find_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.startsWith("timestamp,"); });
    ASSERT_NE(header, lines.end());
    const qsizetype setBackFrom = (header - lines.begin()) + 3 + 3999; // names, units and sources, then the rows
    ASSERT_LT(setBackFrom, lines.size());
    const QByteArray firstElapsed = lines[(header - lines.begin()) + 3].split(',')[3];
    const QByteArray stepFrom = lines[setBackFrom - 1].split(',')[3];
    for (qsizetype i = setBackFrom; i < lines.size(); ++i) {
        QList<QByteArray> cells = lines[i].split(',');
        if (cells.size() < 4)
            continue;
        for (const int column : {0, 3}) {
            const qsizetype decimals = cells[column].size() - cells[column].indexOf('.') - 1;
            cells[column] = QByteArray::number(cells[column].toDouble() - 30.0, 'f', int(decimals));
        }
        lines[i] = cells.join(',');
    }
    QTemporaryDir dir;
    const QString setBack = dir.filePath(QStringLiteral("rc_v3_taupo_race2_lap6_can.csv"));
    {
        QFile file(setBack);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.join('\n'));
    }

    LibraryImport asLogged;
    importIntoLibrary(original, layout, catalog, asLogged);
    LibraryImport stepped;
    importIntoLibrary(setBack, layout, catalog, stepped);
    if (HasFatalFailure())
        return;
    const auto timedLaps = [](const LibraryImport &imported) {
        std::vector<qint64> durations;
        for (const SessionLapSummary &lap : imported.laps) {
            if (lap.type == SessionLapType::timed)
                durations.push_back(lap.durationMs);
        }
        return durations;
    };
    const std::vector<qint64> logged = timedLaps(asLogged);
    const std::vector<qint64> kept = timedLaps(stepped);
    ASSERT_EQ(logged.size(), 1);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_NEAR(double(kept.front()), double(logged.front()), 5.0);

    // The track runs on: no sample lies further from the one before than the car goes in 100 ms.
    const ImportSampleColumns &samples = stepped.item->session->samples;
    ASSERT_EQ(samples.size(), asLogged.item->session->samples.size());
    for (qsizetype i = 1; i < samples.size(); ++i) {
        ASSERT_LT(haversineMetres(*samples[i - 1].latitude, *samples[i - 1].longitude, *samples[i].latitude,
                                  *samples[i].longitude),
                  10.0)
            << "sample " << i;
    }
    const auto step = std::find_if(stepped.warnings.begin(), stepped.warnings.end(),
                                   [](const ImportWarning &w) { return w.kind == ImportWarningKind::clockSteppedBack; });
    ASSERT_NE(step, stepped.warnings.end());
    ASSERT_TRUE(step->clockStepMs);
    // Named as the log's clock read: its last time before the step, into the log, and thirty
    // seconds back from the row after it.
    const auto [before, after] = *step->clockStepMs;
    EXPECT_NEAR(double(before), (stepFrom.toDouble() - firstElapsed.toDouble()) * 1000.0, 1.0);
    EXPECT_NEAR(double(before - after), 30000.0, 50.0);
    // Beside it, the warnings of the log as it was logged, and no others.
    QList<ImportWarning> others = stepped.warnings;
    others.removeIf([](const ImportWarning &w) { return w.kind == ImportWarningKind::clockSteppedBack; });
    EXPECT_EQ(others, asLogged.warnings);
}

} // namespace
} // namespace quintrel
