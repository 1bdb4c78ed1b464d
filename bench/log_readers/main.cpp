// Parse speed and peak memory of the log readers on a generated 25 Hz log per format (one hour,
// or the hours given after the format), read through the registry as an import would. Prints one
// line per format and the slowest rate last. The peak is the resident high-water mark of a child
// process that decodes and parses the file's bytes, counted with those bytes, per input byte.
//
// "rss" and sizes in MB (100 by default): a RaceChrono CSV and a VBO log of each size are
// generated into a file and imported from it as the import page does (read, then parsed), in a
// child process each;
// rss_ratio is that child's peak memory growth per input byte, beside a child that only reads
// the file. Goal: peak <= 4 x the input + 100 MB at >= 50 MB/s.

#include "bench/log_readers/generated_logs.h"
#include "quintrel_core/features/session_import/data/import_file_reader.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quintrel::bench_logs;

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
long long statusBytes(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size())) * 1024;
    }
    return -1;
}

// Parses the bytes in a child process so that each format's high-water mark is its own.
double peakBytesPerInputByte(const QString &fileName, const QString &text)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        close(channel[0]);
        QByteArray bytes = text.toUtf8();
        const double input = double(bytes.size());
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5"; // resets the high-water mark to the current resident size
        }
        const long long before = statusBytes("VmRSS");
        qsizetype samples = 0;
        {
            quintrel::ImportCandidate candidate{{{fileName, quintrel::ImportFileReader::decodeText(bytes)}}};
            bytes = QByteArray(); // an import keeps the decoded text only
            // and hands it over to the reader, which lets it go once the rows are read
            const auto session = quintrel::SessionImportParserRegistry::standard().parseBest(std::move(candidate));
            samples = session ? session->samples.size() : 0;
        }
        const long long peak = statusBytes("VmHWM");
        const double ratio = samples > 0 && before > 0 ? (double(peak - before) + input) / input : -1;
        const ssize_t written = write(channel[1], &ratio, sizeof ratio);
        _exit(written == sizeof ratio ? 0 : 1);
    }
    close(channel[1]);
    double ratio = -1;
    if (read(channel[0], &ratio, sizeof ratio) != sizeof ratio)
        ratio = -1;
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return ratio;
}

struct ChildRun {
    double peakBytes = -1; // resident high-water mark above the child's start
    double seconds = 0;
    double samples = -1;
};

// Runs `work` (which answers its sample count) in a child process and reports its peak.
ChildRun inChild(const std::function<qsizetype()> &work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        close(channel[0]);
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const long long before = statusBytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        qsizetype samples = -1;
        try {
            samples = work();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        ChildRun run;
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.peakBytes = before > 0 ? double(statusBytes("VmHWM") - before) : -1;
        run.samples = double(samples);
        const ssize_t written = write(channel[1], &run, sizeof run);
        _exit(written == sizeof run ? 0 : 1);
    }
    close(channel[1]);
    ChildRun run;
    if (read(channel[0], &run, sizeof run) != sizeof run)
        run = {};
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return run;
}

// Writes a RaceChrono CSV of at least `bytes` bytes, row block by row block.
qint64 writeRaceChronoCsv(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    qint64 written = file.write(raceChronoCsvHead().toUtf8());
    for (int i = 0; written < bytes;) {
        QString block;
        for (int end = i + 4096; i < end; ++i)
            block += raceChronoCsvRow(i);
        written += file.write(block.toUtf8());
    }
    return file.error() == QFileDevice::NoError ? written : -1;
}

// Writes a VBO log of at least `bytes` bytes.
qint64 writeVbo(const QString &path, qint64 bytes)
{
    kRows = 1000;
    const double perRow = double(vbo().toUtf8().size()) / kRows;
    kRows = int(double(bytes) / perRow) + 1000;
    const QByteArray text = vbo().toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return -1;
    return text.size();
}

int rssRuns(const QStringList &sizes)
{
    using namespace quintrel;
    QTemporaryDir dir;
    bool withinGoal = true;
    const struct {
        const char *name;
        const char *extension;
        qint64 (*write)(const QString &, qint64);
    } formats[] = {{"racechrono_csv_file", "csv", writeRaceChronoCsv}, {"vbo_file", "vbo", writeVbo}};
    for (const auto &format : formats) {
        for (const QString &size : sizes) {
            const QString path = dir.filePath(QStringLiteral("bench_%1mb.%2").arg(size, QLatin1String(format.extension)));
            const qint64 input = format.write(path, qint64(size.toDouble() * 1e6));
            if (input <= 0) {
                std::printf("rss failed: could not write %s\n", qPrintable(path));
                return 1;
            }
            const ChildRun baseline = inChild([&] {
                const auto files = readPickedImportPaths({path});
                return files && !files->isEmpty() ? files->first().bytes.size() : -1;
            });
            const ChildRun import = inChild([&] {
                auto files = readPickedImportPaths({path});
                if (!files)
                    return qsizetype(-1);
                const SessionImportFileSource source(SessionImportParserRegistry::standard());
                const auto session = source.parseFiles(std::move(*files));
                return session ? session->samples.size() : qsizetype(-1);
            });
            if (import.samples <= 0 || baseline.samples <= 0) {
                std::printf("format=%s mb=%.1f failed\n", format.name, double(input) / 1e6);
                return 1;
            }
            const double goal = 4.0 * double(input) + 100e6;
            withinGoal = withinGoal && import.peakBytes <= goal;
            std::printf("format=%s mb=%.1f samples=%.0f rss_mb=%.0f rss_ratio=%.2f baseline_rss_mb=%.0f "
                        "baseline_rss_ratio=%.2f rss_vs_baseline=%.2f goal_mb=%.0f import_mb_per_s=%.1f "
                        "baseline_mb_per_s=%.1f\n",
                        format.name, double(input) / 1e6, import.samples, import.peakBytes / 1e6, import.peakBytes / double(input),
                        baseline.peakBytes / 1e6, baseline.peakBytes / double(input), import.peakBytes / baseline.peakBytes,
                        goal / 1e6, double(input) / 1e6 / import.seconds, double(input) / 1e6 / baseline.seconds);
        }
    }
    std::printf("rss_within_goal=%s\n", withinGoal ? "yes" : "no");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace quintrel;
    if (argc > 1 && QLatin1String(argv[1]) == QLatin1String("rss")) {
        QStringList sizes;
        for (int i = 2; i < argc; ++i)
            sizes.append(QString::fromLocal8Bit(argv[i]));
        return rssRuns(sizes.isEmpty() ? QStringList{QStringLiteral("100")} : sizes);
    }
    const auto registry = SessionImportParserRegistry::standard();
    struct Format {
        const char *name;
        const char *fileName;
        std::function<QString()> make;
    };
    const Format formats[] = {{"gpx", "bench.gpx", gpx},
                              {"nmea", "bench.nmea", nmea},
                              {"racechrono_csv", "bench.csv", raceChronoCsv},
                              {"vbo", "bench.vbo", vbo}};
    double slowest = 1e300;
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (argc > 2)
        kRows = int(25 * 3600 * std::max(0.01, std::atof(argv[2])));
    for (const auto &format : formats) {
        if (!only.isEmpty() && only != QLatin1String(format.name))
            continue;
        const QString text = format.make();
        const double mb = double(text.toUtf8().size()) / 1e6;
        const double peak = peakBytesPerInputByte(format.fileName, text);
        const ImportCandidate candidate{{{format.fileName, text}}};
        double best = 1e300;
        qsizetype samples = 0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const auto session = registry.parseBest(candidate);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, seconds);
            samples = session ? session->samples.size() : 0;
        }
        if (samples < kRows / 2) {
            std::printf("format=%s failed: %lld samples\n", format.name, (long long)samples);
            return 1;
        }
        const double rate = mb / best;
        slowest = std::min(slowest, rate);
        std::printf("format=%s mb=%.1f parse_mb_per_s=%.1f peak_bytes_per_input_byte=%.2f\n", format.name, mb, rate,
                    peak);
    }
    std::printf("min_parse_mb_per_s=%.1f\n", slowest);
    return 0;
}
