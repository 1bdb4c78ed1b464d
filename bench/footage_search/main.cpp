// Moved-footage search, poster frames and the match picker, each against a reference measured
// in the same run where there is one:
//  index_ratio   the relocator's index of 6 roots x (1 + 7 + 56) folders x 50 files, a tree it
//                walks whole within its caps, over `find <roots> -maxdepth 3 -type f` of it;
//  poster_ratio  20 posters through the cache (two decodes at once) over the same 20 ffmpeg
//                commands run one after another;
//  picker_ms     opening the match picker with 200 matches and their coverage strips.
#include "apps/desktop/features/media_import/desktop_video_poster_frames.h"
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_dialog.h"
#include "quintrel_core/features/media_import/data/linked_footage_relocator.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

using namespace quintrel;

namespace {

// Times three pieces of work, each repeated kRuns times, and prints the fastest run of each. The
// index and poster parts alternate with their reference inside one loop, so both sides of a ratio
// meet similar machine load. Coroutine work is driven from plain code by wait(), which turns the
// event loop, while reference commands run as blocking child processes through timeProcess(). Wall
// times give the ratios; CPU times from cpuNs() are printed beside them. All the files live in one
// temporary folder that goes away when main ends.
constexpr int kRuns = 3;

// The minimum is the run least disturbed by other load; -1 stands for no runs at all.
qint64 best(std::vector<qint64> values) { return values.empty() ? -1 : *std::min_element(values.begin(), values.end()); }

// CPU time (user and system) in nanoseconds of this process or of its ended children: backs the
// wall-clock figures, which a loaded machine stretches.
qint64 cpuNs(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    // Both parts are widened to 64 bits before scaling: 2 s and 500 µs become 2,000,500,000 ns.
    const auto ns = [](const timeval &t) { return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Runs a task to its end from code that is not a coroutine. The first loop turns events until the
// future is ready; a second small coroutine then moves the result out into a local optional, so T
// needs no default constructor.
template <typename T>
T wait(QCoro::Task<T> task)
{
    auto future = SharedFuture<T>::fromTask(std::move(task));
    // Sleeps until an event arrives instead of spinning, which would add to the CPU time measured
    // around the call.
    while (!future.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::optional<T> value;
    // The lambda captures nothing and takes the future by value, so the coroutine frame holds its
    // own copy. The optional is taken by reference and must outlive the coroutine, which the loop
    // below ensures.
    auto take = [](SharedFuture<T> f, std::optional<T> &out) -> QCoro::Task<> { out = co_await f; };
    auto done = SharedFuture<>::fromTask(take(future, value));
    while (!done.isReady())
        QCoreApplication::processEvents();
    return *value;
}

// Wall time of one command in nanoseconds, process start included. Gives -1 when the command does
// not start or is still running after ten minutes.
qint64 timeProcess(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // The output goes to the null device, so reading thousands of lines through a pipe is not part
    // of the time.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(600'000))
        return -1;
    return timer.nsecsElapsed();
}

// Writes 19,200 empty files. Every folder holds the same 50 names, so a name stands for 6 x 64 =
// 384 paths, and an index by name has to keep long lists.
QStringList makeTree(const QString &base)
{
    QStringList roots;
    for (int r = 0; r < 6; ++r) {
        const QString root = QStringLiteral("%1/root%2").arg(base).arg(r);
        QStringList folders {root};
        for (int a = 0; a < 7; ++a) {
            const QString first = QStringLiteral("%1/a%2").arg(root).arg(a);
            folders.append(first);
            for (int b = 0; b < 8; ++b)
                folders.append(QStringLiteral("%1/b%2").arg(first).arg(b));
        }
        for (const QString &folder : std::as_const(folders)) {
            QDir().mkpath(folder);
            for (int f = 0; f < 50; ++f) {
                // The number is padded to six digits: f = 7 gives GX000007.MP4.
                QFile file(QStringLiteral("%1/GX%2.MP4").arg(folder).arg(f, 6, 10, QLatin1Char('0')));
                file.open(QIODevice::WriteOnly);
            }
        }
        roots.append(root);
    }
    return roots;
}

// A made-up match of one 530 s clip, starting 10 s after the previous one. Match 187 ends exactly
// at the 2,400 s session's stop (1,870 + 530) and later ones run past it. The overlap is set by
// hand, not worked out from these times: 500 s for the first 150 matches, none for the rest. Only
// match 0 has a high confidence.
VideoImportMatchPtr pickerMatch(int i, const QDateTime &start)
{
    auto match = std::make_shared<VideoImportMatch>();
    VideoImportSegment segment;
    segment.file.folder = QStringLiteral("100GOPRO");
    segment.file.name = QStringLiteral("GX%1.MP4").arg(i, 6, 10, QLatin1Char('0'));
    segment.file.sizeBytes = 4'000'000'000;
    segment.captureStartedAt = start.addSecs(i * 10);
    segment.captureEndedAt = start.addSecs(i * 10 + 530);
    match->segments = {segment};
    match->confidence = i == 0 ? 0.9 : 0.3;
    match->overlapMs = i < 150 ? 500'000 : 0;
    return match;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is constructed, and whatever the environment says, so the dialog
    // never needs a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QtTimerService timers;

    // Index against find.
    const QStringList roots = makeTree(dir.filePath(QStringLiteral("tree")));
    const LinkedFootageRelocator relocator(timers, LinkedFootageRelocator::Settings {});
    std::vector<qint64> indexNs;
    std::vector<qint64> findNs;
    std::vector<qint64> indexCpuNs;
    std::vector<qint64> findCpuNs;
    qsizetype indexed = 0;
    int folders = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        const qint64 cpuBefore = cpuNs(RUSAGE_SELF);
        timer.start();
        const auto index = wait(relocator.index(roots));
        indexNs.push_back(timer.nsecsElapsed());
        indexCpuNs.push_back(cpuNs(RUSAGE_SELF) - cpuBefore);
        // Counted afresh each run, so the printed figure is one index's paths and not the sum of
        // three.
        indexed = 0;
        for (const QStringList &paths : index->byName)
            indexed += paths.size();
        folders = index->foldersSearched;
        // The roots come first because find takes its starting points before its tests. With a
        // root at depth 0, the aN folders are at 1, the bN folders at 2 and their files at 3.
        QStringList arguments = roots;
        arguments << QStringLiteral("-maxdepth") << QStringLiteral("3") << QStringLiteral("-type") << QStringLiteral("f");
        // The children's usage only grows over the life of this process, so a run's share is the
        // difference of two readings.
        const qint64 childrenBefore = cpuNs(RUSAGE_CHILDREN);
        findNs.push_back(timeProcess(QStringLiteral("find"), arguments));
        findCpuNs.push_back(cpuNs(RUSAGE_CHILDREN) - childrenBefore);
    }

    // Posters through the cache against the same commands one after another.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess make;
    // One synthetic three-second clip is encoded once, outside the timings, and then copied so
    // that each poster has its own path.
    make.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30",
                           "-t", "3", "-pix_fmt", "yuv420p", clip});
    make.waitForFinished(120'000);
    QStringList clips;
    for (int i = 0; i < 20; ++i) {
        const QString copy = dir.filePath(QStringLiteral("clip%1.mp4").arg(i));
        QFile::copy(clip, copy);
        clips.append(copy);
    }
    std::vector<qint64> cacheNs;
    std::vector<qint64> serialNs;
    std::vector<qint64> cacheCpuNs; // of the ffmpeg children
    std::vector<qint64> serialCpuNs;
    int posters = 0;
    for (int run = 0; run < kRuns; ++run) {
        // A new cache object each run, built before the timer starts, so no run finds the posters
        // of the one before.
        DesktopVideoPosterFrames frames(std::make_shared<FfmpegPosterFrameDecoder>(ffmpeg, timers));
        QElapsedTimer timer;
        const qint64 childrenBefore = cpuNs(RUSAGE_CHILDREN);
        timer.start();
        // Every request is made before the first is waited for; waiting on each in turn would
        // leave the cache nothing to run side by side.
        std::vector<SharedFuture<std::optional<QByteArray>>> pending;
        for (const QString &path : std::as_const(clips))
            pending.push_back(frames.frameFor(path, std::nullopt, run)); // a new key each run
        // Waiting in list order costs nothing extra: the loop ends when the slowest poster is
        // ready, whichever finishes first.
        for (const auto &future : pending) {
            while (!future.isReady())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        cacheNs.push_back(timer.nsecsElapsed());
        cacheCpuNs.push_back(cpuNs(RUSAGE_CHILDREN) - childrenBefore);
        posters = 0;
        // Counts the posters that really came back; a figure under 20 in the output means some
        // decodes gave nothing.
        for (const auto &future : pending)
            posters += wait(future.toTask()).has_value() ? 1 : 0;
        // Sum of the single command times, so the loop's own work between commands is left out.
        qint64 serial = 0;
        const qint64 serialChildrenBefore = cpuNs(RUSAGE_CHILDREN);
        for (const QString &path : std::as_const(clips))
            serial += timeProcess(ffmpeg, FfmpegPosterFrameDecoder::argumentsFor(path, 1, 240));
        serialNs.push_back(serial);
        serialCpuNs.push_back(cpuNs(RUSAGE_CHILDREN) - serialChildrenBefore);
    }

    // The picker with 200 matches.
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'780'000'000'000, Qt::UTC);
    DesktopMatchPickerDialog::Inputs inputs;
    for (int i = 0; i < 200; ++i)
        inputs.matches.append(pickerMatch(i, start));
    inputs.session.id = QStringLiteral("bench");
    inputs.session.startedAt = start;
    inputs.session.stoppedAt = start.addSecs(2400);
    inputs.offersLocationChoice = true;
    // Answers at once without a picture, so no decoding enters the picker's time.
    inputs.loadPosterFrame = [](VideoImportMatchPtr) -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
    std::vector<qint64> pickerNs;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        DesktopMatchPickerDialog dialog(inputs, localization);
        dialog.show();
        QCoreApplication::processEvents();
        // Grabbing renders the whole dialog into a pixmap, so the figure includes painting and not
        // just construction. The dialog is destroyed after the time is taken.
        dialog.grab();
        pickerNs.push_back(timer.nsecsElapsed());
    }

    // Fastest run over fastest run: 120 ms against find's 100 ms prints 1.20.
    const double indexRatio = double(best(indexNs)) / double(best(findNs));
    const double posterRatio = double(best(cacheNs)) / double(best(serialNs));
    std::printf("index: relocator_ms=%.1f find_ms=%.1f relocator_cpu_ms=%.1f find_cpu_ms=%.1f files=%lld folders=%d\n",
        best(indexNs) / 1e6, best(findNs) / 1e6, best(indexCpuNs) / 1e6, best(findCpuNs) / 1e6,
        static_cast<long long>(indexed), folders);
    std::printf("posters: cache_ms=%.1f serial_ms=%.1f cache_cpu_ms=%.1f serial_cpu_ms=%.1f posters=%d\n",
        best(cacheNs) / 1e6, best(serialNs) / 1e6, best(cacheCpuNs) / 1e6, best(serialCpuNs) / 1e6, posters);
    std::printf("index_ratio=%.2f poster_ratio=%.2f picker_ms=%.1f\n", indexRatio, posterRatio, best(pickerNs) / 1e6);
    return 0;
}
