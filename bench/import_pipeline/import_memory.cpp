// Peak memory of importing long logs through analysis, confirm and write, as the desktop program
// does it (lap previews included). Each import runs alone in a child process (this program,
// "file" mode), whose peak resident size is the figure: import_peak_mb beside the budget, four
// times the file and 100 MB, and import_peak_ratio, the worse of the files' ratios (goal <= 1.0).
// The logs are made here from a real logger sample's rows, repeated as one long session: at its
// own width at about 100 MB and 265 MB; narrow, three million rows of four columns; a 9.5-hour
// 25 Hz log of six columns; and a short log a million columns wide.
#include "bench/import_pipeline/import_memory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quintrel::bench_import {

namespace {

QString samplesFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("QUINTREL_SAMPLES_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // build/bench/ of a work tree, beside which the shared samples stand
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../../shared/samples"));
}

double cellNumber(const QByteArray &cell)
{
    double value = 0;
    std::from_chars(cell.constData(), cell.constData() + cell.size(), value);
    return value;
}

QByteArray numberText(double value, int decimals)
{
    return QByteArray::number(value, 'f', decimals);
}

// The sample's head as it stands, then its rows again and again as one session: the time, lap,
// elapsed time and distance go on from where the previous pass ended.
bool writeLongLog(const QString &samplePath, qint64 targetBytes, const QString &outPath, qint64 *rowsWritten)
{
    QFile sample(samplePath);
    if (!sample.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = sample.readAll().split('\n');
    qsizetype firstData = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith("timestamp,")) {
            firstData = i + 3; // names, units, sources
            break;
        }
    }
    if (firstData < 0 || firstData >= lines.size())
        return false;
    std::vector<QList<QByteArray>> rows;
    for (qsizetype i = firstData; i < lines.size(); ++i) {
        if (!lines[i].trimmed().isEmpty())
            rows.push_back(lines[i].trimmed().split(','));
    }
    if (rows.size() < 2)
        return false;
    const double firstTime = cellNumber(rows.front()[0]);
    const double passSeconds = cellNumber(rows.back()[0]) - firstTime + 0.04;
    const double passDistance = cellNumber(rows.back()[4]);
    int passLaps = 0;
    for (const auto &row : rows)
        passLaps = std::max(passLaps, int(cellNumber(row[2])));

    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray text;
    for (qsizetype i = 0; i < firstData; ++i)
        text += lines[i] + '\n';
    qint64 written = 0;
    qint64 count = 0;
    for (int pass = 0; written + text.size() < targetBytes; ++pass) {
        for (const auto &row : rows) {
            QList<QByteArray> cells = row;
            cells[0] = numberText(cellNumber(row[0]) + pass * passSeconds, 3);
            if (!row[2].isEmpty())
                cells[2] = QByteArray::number(int(cellNumber(row[2])) + pass * passLaps);
            cells[3] = numberText(cellNumber(row[3]) + pass * passSeconds, 3);
            cells[4] = numberText(cellNumber(row[4]) + pass * passDistance, 1);
            text += cells.join(',') + '\n';
            ++count;
        }
        if (text.size() > (8 << 20)) {
            if (out.write(text) != text.size())
                return false;
            written += text.size();
            text.clear();
        }
    }
    if (out.write(text) != text.size())
        return false;
    *rowsWritten = count;
    return true;
}

// One row of the sample: the cells the narrow logs keep.
struct SampleRow {
    double time = 0;
    int lap = 0;
    double elapsed = 0;
    QByteArray latitude;
    QByteArray longitude;
    QByteArray speed;
};

std::vector<SampleRow> sampleRows(const QString &samplePath)
{
    QFile sample(samplePath);
    if (!sample.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = sample.readAll().split('\n');
    std::vector<SampleRow> rows;
    bool data = false;
    int skip = 0;
    for (const QByteArray &line : lines) {
        if (line.startsWith("timestamp,")) {
            data = true;
            skip = 2; // units, sources
            continue;
        }
        if (!data || line.trimmed().isEmpty())
            continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        const QList<QByteArray> cells = line.trimmed().split(',');
        if (cells.size() < 14)
            continue;
        rows.push_back({cellNumber(cells[0]), int(cellNumber(cells[2])), cellNumber(cells[3]), cells[10], cells[11], cells[13]});
    }
    return rows;
}

// The sample's rows, every `stride`-th, again and again as one session of `rowCount` rows, each
// written by `row` (pass, its time and elapsed time from the session start, the sample row).
bool writeRepeatedLog(const std::vector<SampleRow> &rows, int stride, qint64 rowCount, const QByteArray &head,
                      const std::function<QByteArray(int, double, double, const SampleRow &)> &row, const QString &outPath)
{
    if (rows.size() < 2)
        return false;
    const double passSeconds = rows.back().time - rows.front().time + 0.04;
    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(head) != head.size())
        return false;
    QByteArray text;
    qint64 written = 0;
    for (int pass = 0; written < rowCount; ++pass) {
        for (std::size_t i = 0; i < rows.size() && written < rowCount; i += std::size_t(stride)) {
            const double t = rows[i].time - rows.front().time + pass * passSeconds;
            text += row(pass, t, rows[i].elapsed + pass * passSeconds, rows[i]);
            ++written;
        }
        if (text.size() > (8 << 20)) {
            if (out.write(text) != text.size())
                return false;
            text.clear();
        }
    }
    return out.write(text) == text.size();
}

struct MemoryLog {
    QString name;
    std::function<bool(const QString &path, qint64 *rows)> write;
};

} // namespace

int runImportMemoryBench(const QString &program)
{
    const QString sample = QDir(samplesFolder()).filePath(QStringLiteral("logs/racechrono/rc_v3_taupo_race2_lap6_can.csv"));
    if (!QFileInfo::exists(sample)) {
        std::fprintf(stderr, "sample not found: %s (set QUINTREL_SAMPLES_DIR)\n", qPrintable(sample));
        return 1;
    }
    const std::vector<SampleRow> rows = sampleRows(sample);
    std::vector<MemoryLog> logs;
    for (const qint64 megabytes : {100, 265}) {
        logs.push_back({QStringLiteral("long_%1mb.csv").arg(megabytes), [&sample, megabytes](const QString &path, qint64 *count) {
                            return writeLongLog(sample, megabytes * 1'000'000, path, count);
                        }});
    }
    // Three million rows of time, position and speed, a row each 10 ms.
    logs.push_back({QStringLiteral("narrow_3m_rows.csv"), [&rows](const QString &path, qint64 *count) {
                        *count = 3'000'000;
                        const QByteArray head = "This file is created using RaceChrono v9.1.3\ntimestamp,latitude,longitude,speed\n";
                        return writeRepeatedLog(rows, 10, *count, head, [](int, double t, double, const SampleRow &r) {
                            return numberText(t, 2) + ',' + r.latitude.left(r.latitude.indexOf('.') + 6) + ','
                                + r.longitude.left(r.longitude.indexOf('.') + 6) + ',' + r.speed + '\n';
                        }, path);
                    }});
    // 9.5 hours at 25 Hz of six columns, as the logger writes them.
    logs.push_back({QStringLiteral("long_9h30_25hz.csv"), [&rows](const QString &path, qint64 *count) {
                        *count = qint64(9.5 * 3600 * 25);
                        const QByteArray head = "This file is created using RaceChrono v9.1.3\nFormat,3\n\n"
                                                "timestamp,lap_number,elapsed_time,latitude,longitude,speed\n"
                                                "unix time,,s,deg,deg,m/s\n,,,100: gps,100: gps,100: gps\n";
                        int passLaps = 0;
                        for (const SampleRow &r : rows)
                            passLaps = std::max(passLaps, r.lap);
                        const double start = rows.empty() ? 0 : rows.front().time;
                        return writeRepeatedLog(rows, 40, *count, head, [passLaps, start](int pass, double t, double elapsed, const SampleRow &r) {
                            return numberText(start + t, 3) + ',' + QByteArray::number(r.lap + pass * passLaps) + ','
                                + numberText(elapsed, 3) + ',' + r.latitude + ',' + r.longitude + ',' + r.speed + '\n';
                        }, path);
                    }});
    // A million channels beside time and position, a row each 40 ms for a few seconds.
    logs.push_back({QStringLiteral("million_columns.csv"), [&rows](const QString &path, qint64 *count) {
                        constexpr int kColumns = 1'000'000;
                        *count = 20;
                        QByteArray head = "# RaceRender Data: TrackAddict 4.3.5\nTime,Latitude,Longitude,Speed (Km/h)";
                        for (int k = 0; k < kColumns; ++k)
                            head += ",c" + QByteArray::number(k);
                        head += '\n';
                        QByteArray cells;
                        cells.reserve(2 * kColumns);
                        for (int k = 0; k < kColumns; ++k)
                            cells += k % 10 == 0 ? ",1" : ",0";
                        return writeRepeatedLog(rows, 40, *count, head, [&cells](int, double t, double, const SampleRow &r) {
                            return numberText(t, 3) + ',' + r.latitude + ',' + r.longitude + ','
                                + numberText(cellNumber(r.speed) * 3.6, 1) + cells + '\n';
                        }, path);
                    }});

    QTemporaryDir dir;
    double worstRatio = 0;
    bool failed = false;
    for (const MemoryLog &log : logs) {
        const QString path = dir.filePath(log.name);
        qint64 rows = 0;
        if (!log.write(path, &rows)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        const qint64 fileBytes = QFileInfo(path).size();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, {QStringLiteral("file"), path});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::printf("log=%s import failed:\n%s\n", qPrintable(log.name), child.readAllStandardOutput().constData());
            std::fflush(stdout);
            failed = true;
            QFile::remove(path);
            continue;
        }
        double peakMb = -1;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("peak_rss_mb="))
                peakMb = line.mid(12).toDouble();
        }
        if (peakMb < 0) {
            std::fprintf(stderr, "the import of %s told no peak\n", qPrintable(path));
            return 1;
        }
        const double budgetMb = 4.0 * double(fileBytes) / 1e6 + 100.0;
        const double ratio = peakMb / budgetMb;
        worstRatio = std::max(worstRatio, ratio);
        std::printf("log=%s file_mb=%.1f rows=%lld import_peak_mb=%.1f budget_mb=%.1f ratio=%.2f\n", qPrintable(log.name),
                    double(fileBytes) / 1e6, static_cast<long long>(rows), peakMb, budgetMb, ratio);
        std::fflush(stdout);
        QFile::remove(path);
    }
    std::printf("import_peak_ratio=%.2f\n", worstRatio);
    return failed ? 1 : 0;
}

} // namespace quintrel::bench_import
