// A one-hour 25 Hz log of each text format, from the picked file to the session saved in the
// desktop library: reading, grouping, parsing on the worker, track match, fingerprint and
// duplicate check, then the writer's streams and the save. Lap previews are left out: they run
// beside the review and are not on the way to the save. Goal: import_ms <= 500 for each format.
// Each import is also set against reading the same file and splitting its lines in the same run;
// the last line gives the highest of those ratios (import_ratio). The goal is set against the same
// work done the plainest way, measured in the same run: the same file read, every number in it
// parsed with std::from_chars into columns, and the cells the import stored written with
// std::to_chars into files of the same names (no conditioning, no database): floor_ms, and
// import_floor_ratio <= 1.5 for each format. After a first import the floor and the import
// alternate five times and the medians are compared; every import must store the same bytes.
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/syncing_session_library_engine.h"
#include "bench/import_pipeline/import_memory.h"
#include "bench/log_readers/generated_logs.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/heap_retention.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <functional>
#include <vector>

using namespace quintrel;

namespace {

class ImportBenchAuth final : public AuthRepository {
public:
    AuthState currentSession() const override { return std::nullopt; }
    AuthStateStream authStateChanges() override { return AuthStateStream::single(std::nullopt); }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<AuthSession> signInWithCustomToken(QString) override { co_return AuthSession{}; }
};

// Sample files under the folder, by path.
QStringList sampleFiles(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.csv")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// One digest of the sample files an import added, taken in file-name order, so that a faster
// writer can be checked to store the same bytes.
QByteArray digestOfNewFiles(const QStringList &before, const QStringList &after)
{
    QStringList added;
    for (const QString &path : after) {
        if (!before.contains(path))
            added.append(path);
    }
    std::sort(added.begin(), added.end(),
              [](const QString &a, const QString &b) { return QFileInfo(a).fileName() < QFileInfo(b).fileName(); });
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &path : added) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            hash.addData(QFileInfo(path).fileName().toUtf8());
            hash.addData(file.readAll());
        }
    }
    return hash.result().toHex().left(12);
}

// A stored sample file: its header line and its cells, numbers or empty.
struct StoredFile {
    QString name;
    QByteArray header;
    std::vector<std::vector<double>> rows; // NaN for an empty cell
};

std::vector<StoredFile> readStoredFiles(const QStringList &before, const QStringList &after)
{
    std::vector<StoredFile> files;
    for (const QString &path : after) {
        if (before.contains(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        StoredFile stored;
        stored.name = QFileInfo(path).fileName();
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i == 0) {
                stored.header = lines[i];
                continue;
            }
            if (lines[i].isEmpty())
                continue;
            std::vector<double> row;
            for (const QByteArray &cell : lines[i].split(',')) {
                double value = std::nan("");
                std::from_chars(cell.constData(), cell.constData() + cell.size(), value);
                row.push_back(value);
            }
            stored.rows.push_back(std::move(row));
        }
        files.push_back(std::move(stored));
    }
    return files;
}

// The plainest import: read the log, parse every number of each line into its column, and
// write the stored cells back out.
qint64 floorNs(const QString &path, const std::vector<StoredFile> &stored, const QString &outFolder)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    std::vector<std::vector<double>> columns;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    std::size_t column = 0;
    while (p < end) {
        const char c = *p;
        if (c == '\n') {
            column = 0;
            ++p;
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
            double value = 0;
            const auto [next, error] = std::from_chars(p, end, value);
            if (error != std::errc() || next == p) {
                ++p;
                continue;
            }
            if (columns.size() <= column)
                columns.resize(column + 1);
            columns[column++].push_back(value);
            p = next;
        } else {
            ++p;
        }
    }
    std::string out;
    for (const StoredFile &one : stored) {
        out.clear();
        out.append(one.header.constData(), std::size_t(one.header.size()));
        out += '\n';
        char cell[32];
        for (const std::vector<double> &row : one.rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0)
                    out += ',';
                if (!std::isnan(row[i])) {
                    const auto [last, error] = std::to_chars(cell, cell + sizeof cell, row[i]);
                    if (error == std::errc())
                        out.append(cell, last);
                }
            }
            out += '\n';
        }
        QFile written(outFolder + QLatin1Char('/') + one.name);
        if (!written.open(QIODevice::WriteOnly) || written.write(out.data(), qint64(out.size())) != qint64(out.size()))
            return 1;
    }
    volatile std::size_t kept = columns.size();
    (void)kept;
    return std::max<qint64>(1, timer.nsecsElapsed());
}

// The process's peak resident size so far.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    retainFreedHeapForReuse(); // as the desktop program starts
    QCoreApplication app(argc, argv);
    logbridge::setVerbosityForTesting(LogLevel::warning);
    // "memory": the peak memory of long real-width, narrow and very wide logs, each imported by a
    // child in "file" mode.
    if (argc > 1 && QLatin1String(argv[1]) == QLatin1String("memory"))
        return bench_import::runImportMemoryBench(QCoreApplication::applicationFilePath());
    QTemporaryDir dir;
    SystemClock clock;
    QtTimerService timers;
    FakePreferencesStore preferences;
    ImportBenchAuth auth;
    SessionVideoCleanupExportGuard cleanupGuard;
    SessionVideoOperationGate videoGate;
    SessionLibraryEngineFactory factory =
        syncingSessionLibraryEngineFactory(auth, nullptr, {}, cleanupGuard, videoGate, clock, timers);
    DesktopCloudSessionLibrary library(auth, factory, dir.filePath("sessions.db"), preferences, dir.path(), clock, timers);
    QCoro::waitFor(library.openRepository());
    std::shared_ptr<ImportedSessionSink> sink(&library.importSink(), [](ImportedSessionSink *) {});
    const std::vector<TestTrack> catalog =
        TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;

    QString pickedPath;
    SessionImportController controller(
        []() -> QCoro::Task<QList<TrackCar>> { co_return QList<TrackCar>{}; },
        [&catalog]() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>(catalog); }, sink,
        [&pickedPath]() -> QCoro::Task<std::optional<QList<PickedImportBytes>>> {
            co_return readPickedImportPaths({pickedPath});
        },
        clock);
    // Arguments: a format name (or "all") and the hours of log to generate; or "file" and the path
    // of a log, imported alone and as the program does, lap previews included (for peak memory
    // under /usr/bin/time -v, and its peak_rss_mb); or "write", a format, the hours and a path,
    // to make such a log; or "memory" (above).
    const bool fromFile = argc > 2 && QLatin1String(argv[1]) == QLatin1String("file");
    const bool toFile = argc > 4 && QLatin1String(argv[1]) == QLatin1String("write");
    // Previews are not on the way to the save; keep them off the measured workers.
    if (!fromFile)
        controller.setLapPreviewRunner([](ImportLapPreviewInput) -> QCoro::Task<ImportLapPreview> { co_return ImportLapPreview{}; });

    struct Format {
        const char *name;
        const char *fileName;
        std::function<QString()> make;
        QString path; // an existing log, imported as it is
    };
    const Format formats[] = {{"gpx", "bench.gpx", bench_logs::gpx},
                              {"nmea", "bench.nmea", bench_logs::nmea},
                              {"racechrono_csv", "bench.csv", bench_logs::raceChronoCsv},
                              {"trackaddict_csv", "trackaddict.csv", bench_logs::trackAddictCsv},
                              {"aim_csv", "aim.csv", bench_logs::aimCsv},
                              {"vbo", "bench.vbo", bench_logs::vbo}};
    if (toFile) {
        bench_logs::kRows = int(25 * 3600 * std::max(0.001, std::atof(argv[3])));
        for (const auto &format : formats) {
            if (QLatin1String(argv[2]) != QLatin1String(format.name))
                continue;
            const QByteArray bytes = format.make().toUtf8();
            QFile file(QString::fromLocal8Bit(argv[4]));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return 1;
            std::printf("format=%s mb=%.1f path=%s\n", format.name, double(bytes.size()) / 1e6, argv[4]);
            return 0;
        }
        std::fprintf(stderr, "unknown format %s\n", argv[2]);
        return 1;
    }
    const QString only = argc > 1 && QLatin1String(argv[1]) != QLatin1String("all") ? QString::fromLocal8Bit(argv[1]) : QString();
    if (argc > 2 && !fromFile)
        bench_logs::kRows = int(25 * 3600 * std::max(0.001, std::atof(argv[2])));
    std::vector<Format> selected;
    if (fromFile)
        selected.push_back({"file", "", {}, QString::fromLocal8Bit(argv[2])});
    for (const auto &format : formats) {
        if (!fromFile && (only.isEmpty() || only == QLatin1String(format.name)))
            selected.push_back(format);
    }
    qint64 slowest = 0;
    double highestRatio = 0;
    double highestFloorRatio = 0;
    QTemporaryDir floorDir;
    // the first reference: the file read whole and cut into lines
    const auto readAndSplitNs = [](const QString &path) -> qint64 {
        QElapsedTimer timer;
        timer.start();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        const QList<QByteArray> lines = bytes.split('\n');
        volatile qsizetype kept = lines.size();
        (void)kept;
        return std::max<qint64>(1, timer.nsecsElapsed());
    };
    for (const auto &format : selected) {
        qint64 inputBytes = 0;
        if (!format.path.isEmpty()) {
            pickedPath = format.path;
            inputBytes = QFileInfo(pickedPath).size();
        } else {
            pickedPath = dir.filePath(QString::fromLatin1(format.fileName));
            const QByteArray bytes = format.make().toUtf8();
            inputBytes = bytes.size();
            QFile file(pickedPath);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                std::fprintf(stderr, "could not write %s\n", format.fileName);
                return 1;
            }
        }
        qint64 baselineNs = readAndSplitNs(pickedPath);
        for (int run = 0; run < 2; ++run)
            baselineNs = std::min(baselineNs, readAndSplitNs(pickedPath));
        // The split's million small line buffers, freed, stay in the heap; handed back, they do
        // not count towards the import's peak memory. Timed imports keep the heap as an earlier
        // import left it, as in the program.
        if (fromFile)
            malloc_trim(0);
        struct Imported {
            qint64 analyseMs = 0;
            qint64 writeMs = 0;
            qint64 importNs = 0;
            QByteArray digest;
            std::vector<StoredFile> stored;
        };
        // One import of the picked file, as a driver does it; a file already in the library is
        // imported again, as a driver may choose to.
        const auto importOnce = [&](bool keepStored) -> std::optional<Imported> {
            const QStringList filesBefore = sampleFiles(dir.path());
            QElapsedTimer timer;
            timer.start();
            QCoro::waitFor(controller.pickAndAnalyze());
            Imported done;
            done.analyseMs = timer.elapsed();
            if (controller.items().size() != 1) {
                std::printf("format=%s failed: phase %d, %lld items\n", format.name, int(controller.phase()),
                            static_cast<long long>(controller.items().size()));
                return std::nullopt;
            }
            controller.setIncluded(0, true);
            // A driver picks the nearest layout when the log matched none with confidence.
            if (!controller.items()[0]->hasStartFinishTrack()) {
                const auto &candidates = controller.items()[0]->trackMatch.candidates;
                if (candidates.isEmpty()) {
                    std::printf("format=%s failed: no track nearby\n", format.name);
                    return std::nullopt;
                }
                controller.selectTrack(0, candidates.first().track);
            }
            if (!controller.items()[0]->startedAt())
                controller.setStartedAt(controller.items()[0], QDateTime::currentDateTime());
            // A driver sees the laps before the import starts.
            while (fromFile && !controller.items()[0]->lapPreview && timer.elapsed() < 600'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QElapsedTimer writeTimer;
            writeTimer.start();
            QCoro::waitFor(controller.importAll());
            done.writeMs = writeTimer.elapsed();
            done.importNs = timer.nsecsElapsed();
            if (controller.phase() != SessionImportPhase::complete) {
                std::printf("format=%s failed: import did not complete\n", format.name);
                return std::nullopt;
            }
            const QStringList filesAfter = sampleFiles(dir.path());
            // Reading the stored files back would add to the peak a file import is measured for.
            if (!fromFile)
                done.digest = digestOfNewFiles(filesBefore, filesAfter);
            if (keepStored)
                done.stored = readStoredFiles(filesBefore, filesAfter);
            return done;
        };
        // A first import gives the cells the floor writes and warms both sides; then the floor
        // and the import alternate and their medians are compared, so that one slow moment of
        // a loaded machine decides neither.
        const std::optional<Imported> first = importOnce(!fromFile);
        if (!first)
            return 1;
        std::vector<Imported> imports;
        std::vector<qint64> floors;
        const int runs = fromFile ? 0 : 5;
        for (int run = 0; run < runs; ++run) {
            floors.push_back(floorNs(pickedPath, first->stored, floorDir.path()));
            std::optional<Imported> next = importOnce(false);
            if (!next)
                return 1;
            if (next->digest != first->digest) {
                std::printf("format=%s failed: a second import stored other bytes\n", format.name);
                return 1;
            }
            imports.push_back(std::move(*next));
        }
        if (fromFile)
            imports.push_back(*first);
        std::sort(imports.begin(), imports.end(), [](const Imported &a, const Imported &b) { return a.importNs < b.importNs; });
        std::sort(floors.begin(), floors.end());
        const Imported &median = imports[imports.size() / 2];
        const qint64 floorTime = floors.empty() ? 1 : floors[floors.size() / 2];
        const qint64 importNs = median.importNs;
        const qint64 importMs = importNs / 1'000'000;
        const double floorRatio = double(importNs) / double(floorTime);
        highestFloorRatio = std::max(highestFloorRatio, floorRatio);
        slowest = std::max(slowest, importMs);
        const double ratio = double(importNs) / double(baselineNs);
        highestRatio = std::max(highestRatio, ratio);
        const double mb = double(inputBytes) / 1e6;
        std::printf("format=%s samples=%lld mb=%.1f analyse_ms=%lld write_ms=%lld import_ms=%lld mb_per_s=%.1f "
                    "import_baseline_ms=%.1f import_ratio=%.2f floor_ms=%.1f import_floor_ratio=%.2f files_sha1=%s\n",
                    format.name, static_cast<long long>(controller.items()[0]->session->samples.size()), mb,
                    static_cast<long long>(median.analyseMs), static_cast<long long>(median.writeMs),
                    static_cast<long long>(importMs), mb / (double(importMs) / 1000.0), baselineNs / 1e6, ratio, floorTime / 1e6, floorRatio,
                    first->digest.constData());
        std::fflush(stdout);
    }
    QCoro::waitFor(library.closeForQuit());
    if (fromFile)
        std::printf("peak_rss_mb=%.1f\n", double(peakResidentBytes()) / 1e6);
    std::printf("max_import_ms=%lld import_ratio=%.2f import_floor_ratio=%.2f\n", static_cast<long long>(slowest),
                highestRatio, highestFloorRatio);
    return 0;
}
