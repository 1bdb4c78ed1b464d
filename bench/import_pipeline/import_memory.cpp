// Peak memory of importing a long real-width CSV through analysis, confirm and write, as the
// desktop program does it (lap previews included). Each import runs alone in a child process
// (this program, "file" mode), whose peak resident size is the figure: import_peak_mb beside the
// budget, four times the file and 100 MB, and import_peak_ratio, the worse of the files' ratios
// (goal <= 1.0). The logs are made here from a real logger sample's rows, repeated as one long
// session, at about 100 MB and 265 MB.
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

} // namespace

int runImportMemoryBench(const QString &program)
{
    const QString sample = QDir(samplesFolder()).filePath(QStringLiteral("logs/racechrono/rc_v3_taupo_race2_lap6_can.csv"));
    if (!QFileInfo::exists(sample)) {
        std::fprintf(stderr, "sample not found: %s (set QUINTREL_SAMPLES_DIR)\n", qPrintable(sample));
        return 1;
    }
    QTemporaryDir dir;
    double worstRatio = 0;
    for (const qint64 megabytes : {100, 265}) {
        const QString path = dir.filePath(QStringLiteral("long_%1mb.csv").arg(megabytes));
        qint64 rows = 0;
        if (!writeLongLog(sample, megabytes * 1'000'000, path, &rows)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        const qint64 fileBytes = QFileInfo(path).size();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, {QStringLiteral("file"), path});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "the import of %s failed:\n%s\n", qPrintable(path), child.readAllStandardOutput().constData());
            return 1;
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
        std::printf("file_mb=%.1f rows=%lld import_peak_mb=%.1f budget_mb=%.1f ratio=%.2f\n", double(fileBytes) / 1e6,
                    static_cast<long long>(rows), peakMb, budgetMb, ratio);
        std::fflush(stdout);
    }
    std::printf("import_peak_ratio=%.2f\n", worstRatio);
    return 0;
}

} // namespace quintrel::bench_import
