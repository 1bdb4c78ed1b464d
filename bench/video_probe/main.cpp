// Probes a 4 GiB MP4 whose moov follows its media data, and compares the time with ffprobe's
// for the same file. The media box is a 64-bit one over a sparse hole, so the file takes no
// disk; the moov is the one ffmpeg wrote for the small clip the file is made from, and its
// chunk offsets stay valid because the 64-bit header fills the room of ffmpeg's "free" box.

#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quintrel;

namespace {

quint32 benchU32(const QByteArray &b, qsizetype at)
{
    const auto *u = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

QByteArray benchU64(quint64 v)
{
    QByteArray out;
    for (int i = 7; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

bool benchRun(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    return process.waitForFinished(120'000) && process.exitCode() == 0;
}

double benchMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ftyp, free, mdat, moov as ffmpeg writes them, rewritten as ftyp, 64-bit mdat of 4 GiB, moov.
bool benchBuildLargeFile(const QString &small, const QString &large)
{
    QFile in(small);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    qsizetype at = 0;
    QByteArray ftyp, mdatPayload, moov;
    while (at + 8 <= bytes.size()) {
        const quint32 size = benchU32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (size < 8 || at + size > bytes.size())
            return false;
        if (type == "ftyp")
            ftyp = bytes.mid(at, size);
        else if (type == "mdat")
            mdatPayload = bytes.mid(at + 8, size - 8);
        else if (type == "moov")
            moov = bytes.mid(at, size);
        at += size;
    }
    if (ftyp.isEmpty() || mdatPayload.isEmpty() || moov.isEmpty())
        return false;
    const qint64 mdatSize = 4LL << 30;
    QFile out(large);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    out.write(ftyp);
    out.write(QByteArray("\0\0\0\x01mdat", 8) + benchU64(quint64(mdatSize)));
    out.write(mdatPayload);
    const qint64 moovAt = ftyp.size() + mdatSize;
    if (!out.resize(moovAt) || !out.seek(moovAt))
        return false;
    return out.write(moov) == moov.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString small = dir.filePath("small.mp4");
    const QString large = dir.filePath("large.mp4");
    if (!benchRun("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30",
                             "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-metadata",
                             "creation_time=2024-05-06T07:08:09Z", small})
        || !benchBuildLargeFile(small, large)) {
        std::fprintf(stderr, "could not build the test file (is ffmpeg installed?)\n");
        return 1;
    }

    auto frames = std::make_shared<const Mp4DisplayFrameProbe>();
    const Mp4VideoMetadataProbe probe(frames);
    const VideoFileMetadata first = testing::runTask(probe.probe(large));
    if (!first.displayWidth || !first.durationUs) {
        std::fprintf(stderr, "the probe did not read the file\n");
        return 1;
    }
    std::printf("file_bytes=%lld frame=%dx%d duration_ms=%lld\n", static_cast<long long>(*first.sizeBytes),
                *first.displayWidth, *first.displayHeight, static_cast<long long>(*first.durationUs / 1000));

    std::vector<double> probeMs, ffprobeMs;
    for (int i = 0; i < 31; ++i) {
        QElapsedTimer timer;
        timer.start();
        (void)testing::runTask(probe.probe(large));
        probeMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!benchRun("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", large})) {
            std::fprintf(stderr, "ffprobe failed\n");
            return 1;
        }
        ffprobeMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double p = benchMedian(probeMs);
    const double f = benchMedian(ffprobeMs);
    std::printf("probe_ms=%.3f ffprobe_ms=%.3f ratio=%.4f\n", p, f, p / f);
    return 0;
}
