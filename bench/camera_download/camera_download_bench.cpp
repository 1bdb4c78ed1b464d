// Times a chapter download from the stand-in camera against a plain GET written to a file in
// the same run, the same download with a drop every interval against none, and a day scan of
// eight sessions against a 300-file card. Each download is measured in several interleaved
// rounds after one unmeasured pair (the first large write of a process on a busy machine waits
// for the kernel to free page-cache memory); the fastest of each is kept, with its CPU time
// (all threads, the stand-in's included) printed beside it.
//
//   bench_camera_download [size MiB, default 1024] [drop interval MiB, default 100]
//
// Everything it writes lives in a temporary folder that is removed at the end.

#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/folder_storage_usage.h"
#include "quintrel_core/tests/support/gopro_stand_in_camera.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace quintrel;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Fixed and in UTC, so the card's creation times and the sessions line up whatever the machine's
// date or time zone.
const QDateTime kDay(QDate(2026, 5, 1), QTime(9, 0), QTimeZone::utc());
constexpr int kRounds = 3;

double processCpuMs()
{
    // User and system time are added up: 2 s and 500,000 µs come out as 2000 + 500 = 2500 ms.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The fastest of several runs, by wall time and by CPU time.
struct Best {
    // Starts far above any real run, so the first measurement replaces it.
    double wallMs = 1e300;
    double cpuMs = 1e300;
    template <typename Run>
    void measure(Run run)
    {
        // CPU time covers the whole call, including set-up and file removal, while the wall time
        // is the figure the run returns for itself. The two minima are kept apart and may come
        // from different rounds.
        const double cpuFrom = processCpuMs();
        const double wall = run();
        wallMs = std::min(wallMs, wall);
        cpuMs = std::min(cpuMs, processCpuMs() - cpuFrom);
    }
};

double plainGetMs(const QUrl &url, const QString &path)
{
    QNetworkAccessManager manager;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    QElapsedTimer timer;
    timer.start();
    QNetworkRequest request(url);
    // Setting this header by hand keeps Qt from asking for compression and unpacking the answer,
    // so the bytes written are the bytes sent.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Takes whatever is still buffered once the loop has quit. The clock stops after the close, so
    // flushing the file is counted and deleting it is not.
    file.write(reply->readAll());
    file.close();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    reply->deleteLater();
    QFile::remove(path);
    return ms;
}

// The service holds pointers to the other members, so it is declared last: it is built after them
// and destroyed before them.
struct Rig {
    explicit Rig(const QString &root, const QUrl &camera, GoProDownloadSettings settings = {})
        : store(root)
        , storage(root)
        , scanner(camera)
        , service({&scanner, &store, &storage, &timers, &clock, settings})
    {
    }
    SystemClock clock;
    QtTimerService timers;
    FileSessionVideoLinkStore store;
    quintrel::testing::FolderStorageUsage storage;
    ConfiguredGoProCameraScanner scanner;
    GoProMediaImportService service;
};

// A 20-minute session starting the given number of minutes after kDay: 180 gives 12:00 to 12:20
// UTC.
SessionRecordingSummary session(const QString &id, int fromDayMinutes)
{
    SessionRecordingSummary s;
    s.id = id;
    s.startedAt = kDay.addSecs(fromDayMinutes * 60);
    s.stoppedAt = s.startedAt.addSecs(20 * 60);
    return s;
}

// Downloads one chapter through the import service and returns its wall time. The match is put
// together by hand, so no card scan is needed first; its folder, name and size must agree with the
// pattern file main() adds to the camera. The rig is built before the clock starts and is new for
// each call, so no service state carries over between rounds.
double chapterDownloadMs(const QString &root, const QUrl &camera, qint64 size, GoProDownloadSettings settings = {})
{
    Rig rig(root, camera, settings);
    auto match = std::make_shared<VideoImportMatch>();
    VideoImportSegment segment;
    segment.file.folder = QStringLiteral("100GOPRO");
    segment.file.name = QStringLiteral("GX010001.MP4");
    segment.file.sizeBytes = size;
    segment.groupId = QStringLiteral("gopro");
    segment.sessionEndMs = 60'000;
    match->segments.append(segment);
    QElapsedTimer timer;
    timer.start();
    const auto clips
        = testing::serveTask(rig.service.downloadMatch(false, CameraDevice::usbCamera(), {}, false, false, match, {},
                                 VideoImportTransport::usb, session(QStringLiteral("bench"), 0)))
              .segments;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // A short or missing clip ends the whole bench, since its time would otherwise pass for a fast
    // download.
    if (clips.size() != 1 || clips.first().fileSizeBytes != size) {
        std::fprintf(stderr, "download came out wrong\n");
        std::exit(1);
    }
    // Removed after the clock has been read, so each round writes its clip anew and the copies do
    // not pile up on the disk.
    QFile::remove(clips.first().localPath);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    const qint64 dropMiB = argc > 2 ? std::atoll(argv[2]) : 100;
    // atoll turns text that is not a number into 0, which is refused here along with sizes that
    // are too small.
    if (sizeMiB < 1 || dropMiB < 9) {
        std::fprintf(stderr, "usage: bench_camera_download [size MiB >= 1] [drop interval MiB >= 9]\n");
        return 2;
    }
    const qint64 size = sizeMiB * kMiB;
    QTemporaryDir root;
    if (!root.isValid())
        return 1;

    testing::StandInGoProCamera camera;
    if (!camera.listen())
        return 1;
    camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), size, Json(kDay.toSecsSinceEpoch()), 600);
    const QUrl fileUrl = QUrl(camera.baseUri().toString() + QStringLiteral("/videos/DCIM/100GOPRO/GX010001.MP4"));

    const QString plainPath = root.path() + QStringLiteral("/plain.bin");
    // Retry waits scaled to nothing: only the cost of resuming is measured.
    GoProDownloadSettings quick;
    quick.retryDelaysMs = {0, 0, 0};
    // High enough that the drops do not use up the attempts: 1024 MiB with a drop every 100 MiB
    // has about ten.
    quick.maxAttempts = 1'000;
    // The unmeasured pair; both results are discarded.
    plainGetMs(fileUrl, plainPath);
    chapterDownloadMs(root.path(), camera.baseUri(), size);
    Best plain;
    Best chapter;
    Best resumed;
    for (int round = 0; round < kRounds; ++round) {
        plain.measure([&] { return plainGetMs(fileUrl, plainPath); });
        chapter.measure([&] { return chapterDownloadMs(root.path(), camera.baseUri(), size); });
        // Drops are switched on for the resumed download alone. Clearing the faults afterwards
        // keeps them out of the next round's plain GET and uninterrupted download.
        camera.faults.dropAfterBytes = dropMiB * kMiB;
        resumed.measure([&] { return chapterDownloadMs(root.path(), camera.baseUri(), size, quick); });
        camera.faults = {};
    }
    std::printf("plain_get_ms=%.0f chapter_download_ms=%.0f (%lld MiB)\n", plain.wallMs, chapter.wallMs,
        static_cast<long long>(sizeMiB));
    std::printf("resumed_download_ms=%.0f (a drop every %lld MiB)\n", resumed.wallMs, static_cast<long long>(dropMiB));
    // The resume ratio is taken against the uninterrupted chapter download, not the plain GET, so
    // it shows the cost of the drops alone.
    std::printf("cpu_ms plain_get=%.0f chapter_download=%.0f resumed_download=%.0f cpu_download_ratio=%.3f "
                "cpu_resume_ratio=%.3f\n",
        plain.cpuMs, chapter.cpuMs, resumed.cpuMs, chapter.cpuMs / plain.cpuMs, resumed.cpuMs / chapter.cpuMs);

    // A 300-file card: 100 recordings, each with its thumbnail and low-resolution copy.
    testing::StandInGoProCamera card;
    if (!card.listen())
        return 1;
    for (int i = 0; i < 100; ++i) {
        // Padded to four digits: i = 0 gives GX010001 and i = 99 gives GX010100.
        const QString stem = QStringLiteral("GX01%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        // Five minutes apart, so the 100 recordings start between 09:00 and 17:15 and span all the
        // sessions below.
        const Json created(kDay.addSecs(i * 300).toSecsSinceEpoch());
        card.addPatternFile(QStringLiteral("100GOPRO"), stem + QStringLiteral(".MP4"), 4096, created, 290, created);
        card.addPatternFile(QStringLiteral("100GOPRO"), stem + QStringLiteral(".THM"), 64);
        card.addPatternFile(QStringLiteral("100GOPRO"), stem + QStringLiteral(".LRV"), 64);
    }
    QList<SessionRecordingSummary> sessions;
    // One session an hour, the first at 09:00 and the last from 16:00 to 16:20.
    for (int i = 0; i < 8; ++i)
        sessions.append(session(QStringLiteral("day-%1").arg(i), i * 60));
    // Built before the clock starts, so the scan time holds only the service's work.
    Rig dayRig(root.path(), card.baseUri());
    QElapsedTimer scan;
    scan.start();
    const auto sets = testing::serveTask(
        dayRig.service.loadBatchMatches(CameraDevice::usbCamera(), {}, {}, VideoImportTransport::usb, sessions));
    const double dayScanMs = double(scan.nsecsElapsed()) / 1e6;
    // One set is expected for each session; any other count fails the bench before the ratios are
    // printed.
    if (sets.size() != 8)
        return 1;

    // A ratio of 1 means no added cost: 1100 ms against a plain GET of 1000 ms prints 1.100.
    std::printf("download_ratio=%.3f resume_ratio=%.3f day_scan_ms=%.0f\n", chapter.wallMs / plain.wallMs,
        resumed.wallMs / chapter.wallMs, dayScanMs);
    return 0;
}
