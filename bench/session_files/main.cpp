// Writes the one-hour session through the streaming writers into a temporary session folder,
// reads gps.csv and obd.csv back through the folder store, and compares the read with a
// plain line-counting pass over the same files in the reader's chunk size (read_vs_scan, goal 2;
// the medians of five alternating runs), with the CPU time each took beside it.
// The two loads start together, as the program's do; the read with the vehicle file awaited only
// after the GPS file, and the whole-session read for a computation, are printed beside it. A line
// before the last one times the stages of the read on their own.

#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"
#include "quintrel_core/features/session/domain/session_gps_placement.h"
#include "quintrel_core/platform/heap_retention.h"
#include "quintrel_core/tests/support/run_task.h"

#include "bench/support/median.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#if __has_include("bench/sample_tables/one_hour_session.h")
#include "bench/sample_tables/one_hour_session.h"
#define QUINTREL_HAVE_ONE_HOUR_SESSION 1
#endif

using namespace quintrel;

#ifdef QUINTREL_HAVE_ONE_HOUR_SESSION
namespace {

QCoro::Task<double> writeSession(FileSessionRecordingRepository &repo, const SessionRecordingSummary &,
                                 const GpsSampleList &gps, const TelemetrySampleList &obd)
{
    QElapsedTimer timer;
    timer.start();
    auto gpsWriter = co_await repo.openGpsSampleWriter(QStringLiteral("bench"));
    for (int i = 0; i < gps.size(); ++i)
        co_await gpsWriter->append(gps[i]);
    co_await gpsWriter->close();
    auto obdWriter = co_await repo.openObdSampleWriter(QStringLiteral("bench"));
    for (int i = 0; i < obd.size(); ++i)
        co_await obdWriter->append(obd[i]);
    co_await obdWriter->close();
    co_return timer.nsecsElapsed() / 1e9;
}

// Both loads start before either is awaited, as the program's session loads do, so the two
// files decode on workers at the same time.
QCoro::Task<std::pair<double, int>> readSession(FileSessionRecordingRepository &repo, const SessionRecordingSummary &s)
{
    QElapsedTimer timer;
    timer.start();
    auto gpsLoad = repo.loadGpsSamples(s);
    auto obdLoad = repo.loadObdSamples(s);
    auto gps = co_await std::move(gpsLoad);
    auto obd = co_await std::move(obdLoad);
    co_return std::pair{timer.nsecsElapsed() / 1e9, gps.size() + obd.size()};
}

// The earlier measure: the vehicle file is read only once the GPS file is in.
QCoro::Task<double> readOneAfterOther(FileSessionRecordingRepository &repo, const SessionRecordingSummary &s)
{
    QElapsedTimer timer;
    timer.start();
    auto gps = co_await repo.loadGpsSamples(s);
    auto obd = co_await repo.loadObdSamples(s);
    co_return timer.nsecsElapsed() / 1e9;
}

// The whole session read for one computation over its rows, as the analysis screens load it.
QCoro::Task<double> readForComputation(FileSessionRecordingRepository &repo, const SessionRecordingSummary &s)
{
    QElapsedTimer timer;
    timer.start();
    const int rows = co_await computeOverLoadedSession<int>(
        repo, s, [](const LoadedSessionStreams &streams) { return streams.gpsSamples.size() + streams.obdSamples.size(); });
    volatile int kept = rows;
    (void)kept;
    co_return timer.nsecsElapsed() / 1e9;
}

// One plain pass: read in the reader's chunk size and count line ends.
qint64 countLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray chunk(kCsvFileChunkBytes, Qt::Uninitialized);
    qint64 lines = 0;
    for (qint64 n; (n = file.read(chunk.data(), chunk.size())) > 0;) {
        const char *p = chunk.constData();
        const char *end = p + n;
        while ((p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
    }
    return lines;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

using quintrel::bench::median;

template <typename F>
double bestOf(int runs, F f)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, f());
    return best;
}

} // namespace
#endif

int main(int argc, char **argv)
{
    retainFreedHeapForReuse(); // as the desktop program starts
    QCoreApplication app(argc, argv);
#ifndef QUINTREL_HAVE_ONE_HOUR_SESSION
    std::printf("the one-hour session generator of bench/sample_tables is missing\n");
    return 1;
#else
    const auto gpsTable = bench::buildGpsTable(bench::oneHourGpsRecords());
    const auto obdTable = bench::buildVehicleTable(bench::oneHourVehicleRecords());
    QTemporaryDir root;
    FileSessionRecordingRepository repo(root.path());

    SessionRecordingSummary session;
    session.id = QStringLiteral("bench");
    session.gpsDataPath = QStringLiteral("sessions/bench/gps.csv");
    session.obdDataPath = QStringLiteral("sessions/bench/obd.csv");

    const double writeSeconds = bestOf(3, [&] {
        return testing::runTask(writeSession(repo, session, gpsTable->rows(), obdTable->rows()));
    });
    const QString gpsPath = root.filePath(QStringLiteral("sessions/bench/gps.csv"));
    const QString obdPath = root.filePath(QStringLiteral("sessions/bench/obd.csv"));
    const double gpsMb = QFileInfo(gpsPath).size() / 1e6;
    const double totalMb = gpsMb + QFileInfo(obdPath).size() / 1e6;

    // The read and the scan alternate five times and their medians are compared, so that one
    // slow moment of a loaded machine decides neither.
    int rows = 0;
    qint64 lines = 0;
    std::vector<double> reads;
    std::vector<double> scans;
    // The process's CPU time of each beside it: on a loaded machine the read's threads wait for
    // cores the one scanning thread needs less of.
    std::vector<double> readCpus;
    std::vector<double> scanCpus;
    for (int round = 0; round < 5; ++round) {
        double cpu = processCpuSeconds();
        const auto [seconds, n] = testing::runTask(readSession(repo, session));
        readCpus.push_back(processCpuSeconds() - cpu);
        rows = n;
        reads.push_back(seconds);
        cpu = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        lines = countLines(gpsPath) + countLines(obdPath);
        scans.push_back(timer.nsecsElapsed() / 1e9);
        scanCpus.push_back(processCpuSeconds() - cpu);
    }
    const double readSeconds = median(reads);
    const double scanSeconds = median(scans);
    const double readCpuSeconds = median(readCpus);
    const double scanCpuSeconds = median(scanCpus);
    const double oneAfterOtherSeconds = bestOf(5, [&] { return testing::runTask(readOneAfterOther(repo, session)); });
    const double computationReadSeconds = bestOf(5, [&] { return testing::runTask(readForComputation(repo, session)); });

    // The stages of a read, each timed on its own on the calling thread.
    const auto placement = gpsTimePlacementInputFor(session);
    const auto speedLag = decodeJoinedGpsStream(decodeRecordedGpsStreamCsvFile(gpsPath), placement).speedAlignment.measurement;
    const double gpsDecodeSeconds = bestOf(5, [&] {
        QElapsedTimer timer;
        timer.start();
        const auto recorded = decodeRecordedGpsStreamCsvFile(gpsPath);
        return timer.nsecsElapsed() / 1e9;
    });
    const auto recorded = decodeRecordedGpsStreamCsvFile(gpsPath);
    const double conditionSeconds = bestOf(5, [&] {
        QElapsedTimer timer;
        timer.start();
        const auto joined = decodeJoinedGpsStream(recorded, placement, speedLag);
        return timer.nsecsElapsed() / 1e9;
    });
    const double measureSeconds = bestOf(3, [&] {
        QElapsedTimer timer;
        timer.start();
        const auto joined = decodeJoinedGpsStream(recorded, placement);
        return timer.nsecsElapsed() / 1e9;
    });
    const double obdDecodeSeconds = bestOf(5, [&] {
        QElapsedTimer timer;
        timer.start();
        const auto rows = decodeObdSamplesCsvFile(obdPath);
        return timer.nsecsElapsed() / 1e9;
    });
    std::printf("stages: gps_decode_s=%.4f gps_condition_s=%.4f gps_condition_with_speed_lag_measure_s=%.4f "
                "obd_decode_s=%.4f\n",
                gpsDecodeSeconds, conditionSeconds, measureSeconds, obdDecodeSeconds);
    std::printf("one_after_other_read_s=%.3f one_after_other_vs_scan=%.2f computation_read_s=%.3f "
                "computation_read_vs_scan=%.2f\n",
                oneAfterOtherSeconds, oneAfterOtherSeconds / scanSeconds, computationReadSeconds,
                computationReadSeconds / scanSeconds);
    std::printf("read_cpu_ms=%.1f scan_cpu_ms=%.1f read_cpu_vs_scan=%.2f\n", readCpuSeconds * 1e3, scanCpuSeconds * 1e3,
                readCpuSeconds / scanCpuSeconds);
    std::printf("rows_written=%d rows_read=%d lines_scanned=%lld total_mb=%.2f write_s=%.3f read_s=%.3f scan_s=%.4f\n",
                gpsTable->length() + obdTable->length(), rows, static_cast<long long>(lines), totalMb, writeSeconds,
                readSeconds, scanSeconds);
    std::printf("gps_csv_mb=%.2f read_mb_per_s=%.1f write_mb_per_s=%.1f line_scan_mb_per_s=%.1f read_vs_scan=%.2f\n",
                gpsMb, totalMb / readSeconds, totalMb / writeSeconds, totalMb / scanSeconds, readSeconds / scanSeconds);
    return 0;
#endif
}
