#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/tests/support/gopro_stand_in_camera.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

namespace quintrel {
namespace {

using testing::runOnIdleVirtualTime;
using testing::StandInCameraFile;
using testing::StandInGoProCamera;

constexpr qint64 kMiB = 1024 * 1024;
// Sessions and camera files are placed as offsets from this instant, held in UTC so that the
// machine's time zone has no effect.
const QDateTime kStart(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());

// Free space that shrinks with every byte written below the folder.
class FolderBudgetStorage final : public PhoneStorageUsageProvider {
public:
    // The budget is the total number of bytes that the folder may hold, not the free space at this
    // moment.
    FolderBudgetStorage(QString folder, qint64 budget)
        : m_folder(std::move(folder))
        , m_budget(budget)
    {
    }
    // Walks the folder again on every call, so a download in progress sees its own partial file
    // reduce the space. With a budget of 24 MiB and 10 MiB written, the answer is 14 MiB.
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override
    {
        qint64 used = 0;
        // Hidden files are counted as well, or bytes written under a dot name would look like free
        // space.
        QDirIterator it(m_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            used += it.fileInfo().size();
        }
        // Clamped at zero, so a folder that outgrew its budget reports a full disk and not a
        // negative amount.
        co_return PhoneStorageUsage {std::max<qint64>(0, m_budget - used)};
    }

private:
    QString m_folder;
    qint64 m_budget;
};

// Each session lasts 20 minutes. With an offset of 60 it runs from 11:00 to 11:20, well clear of
// the default one from 10:00 to 10:20.
SessionRecordingSummary daySession(const QString &id, qint64 fromStartMinutes = 0)
{
    SessionRecordingSummary s;
    s.id = id;
    s.startedAt = kStart.addSecs(fromStartMinutes * 60);
    s.stoppedAt = s.startedAt.addSecs(20 * 60);
    return s;
}

Json epochSeconds(const QDateTime &at) { return Json(at.toSecsSinceEpoch()); }

// Holds one camera, one service and one storage folder per test case. The default budget of 2 to
// the power of 50 bytes is far beyond anything written here, so space runs short only where a test
// passes a smaller one.
struct CameraFixture {
    explicit CameraFixture(qint64 budget = 1LL << 50, GoProDownloadSettings download = {})
        : storage(root.path(), budget)
        , service({scanner.get(), &store, &storage, &time, &time, std::move(download)})
    {
        EXPECT_TRUE(camera.listen());
    }

    // Tied to session s1, the one that download() imports into.
    QString managed(const QString &relative) const { return root.path() + QStringLiteral("/sessions/s1/video/") + relative; }
    QStringList partials() const
    {
        QStringList found;
        QDirIterator it(root.path(), {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    }
    // The marker tells an absent link file from an empty one, so before and after comparisons
    // notice a file that was created or removed.
    QByteArray links() const
    {
        QFile file(root.path() + QStringLiteral("/sessions/s1/video_links.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    // Chapter 2 covers 60'000 to 120'000 ms of the session. The size is what the card listing
    // would claim, and it may differ from what the camera sends.
    VideoImportSegment segment(const QString &name, std::optional<qint64> size, qint64 chapter = 1)
    {
        VideoImportSegment s;
        s.file.folder = QStringLiteral("100GOPRO");
        s.file.name = name;
        s.file.sizeBytes = size;
        s.groupId = QStringLiteral("gopro");
        s.chapterIndex = chapter;
        // Chapters end to end, as the matcher lays them and the store keeps them.
        s.sessionStartMs = (chapter - 1) * 60'000;
        s.sessionEndMs = chapter * 60'000;
        return s;
    }
    VideoImportMatchPtr matchOf(QList<VideoImportSegment> segments)
    {
        auto match = std::make_shared<VideoImportMatch>();
        match->segments = std::move(segments);
        return match;
    }
    // Runs a whole import for s1 and returns the resulting clips, or lets the service's exception
    // through. Progress reports pile up across calls, so a test that looks at a later import
    // clears them first.
    QList<SessionVideoSegment> download(VideoImportMatchPtr match, bool append = false, VideoImportCancelCheck cancel = {})
    {
        auto task = service.downloadMatch(
            append, CameraDevice::usbCamera(), std::move(cancel), false, false, std::move(match),
            [this](const VideoImportProgress &p) { progress.append(p); }, VideoImportTransport::usb,
            daySession(QStringLiteral("s1")));
        return runOnIdleVirtualTime(std::move(task), time).segments;
    }
    // One chapter through a match of its own, which brings the camera up around it.
    qint64 downloadOne(const QString &name, std::optional<qint64> size, VideoImportCancelCheck cancel = {})
    {
        // The result is the size recorded on the last clip, with -1 for no clip or no recorded
        // size. It is not measured on disk, so contents need a check of their own.
        const auto clips = download(matchOf({segment(name, size)}), false, std::move(cancel));
        return clips.isEmpty() ? -1 : clips.last().fileSizeBytes.value_or(-1);
    }

    // The order of these members matters, since they are built from top to bottom and destroyed in
    // reverse. Storage and store need the root path, the scanner needs the camera's address, and
    // the service holds pointers to the clock, scanner, store and storage, which must therefore
    // outlive it.
    FakeTime time;
    QTemporaryDir root;
    FileSessionVideoLinkStore store {root.path()};
    FolderBudgetStorage storage;
    StandInGoProCamera camera {&time};
    std::unique_ptr<GoProCameraScanner> scanner = std::make_unique<ConfiguredGoProCameraScanner>(camera.baseUri());
    GoProMediaImportService service;
    QList<VideoImportProgress> progress;
};

// The network layer may ask once more, on its own and with the same head, for an answer whose
// connection closed before it read it: those copies of the first request are no attempts of
// the download, which resumes with a range after them.
QList<QByteArray> downloadAttempts(QList<QByteArray> ranges)
{
    // Counts the leading requests without a range, which are the first attempt and its copies.
    qsizetype fresh = 0;
    while (fresh < ranges.size() && ranges[fresh].isEmpty())
        ++fresh;
    // Keeps one of them: an empty, empty, "bytes=100-" list becomes empty, "bytes=100-". A list
    // with no range at all is left alone, since nothing there shows that the download went on to
    // resume.
    if (fresh > 1 && fresh < ranges.size())
        ranges.remove(1, fresh - 1);
    return ranges;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(GoProCameraDiscovery, PollsProbeOnceAndOnlyACameraListingCounts)
{
    CameraFixture f;
    f.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), 100);
    // The five polls cost one listing and one control request, so the outcome of the first probe
    // is reused by the later ones.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(runOnIdleVirtualTime(f.service.isUsbCameraDetected(), f.time));
    EXPECT_EQ(f.camera.countOf("/gopro/media/list"), 1);
    EXPECT_EQ(f.camera.countOf("/gopro/camera/control/wired_usb"), 1);

    // An HTTP server that is not a camera, or that does not know the list path.
    for (const bool notFound : {false, true}) {
        CameraFixture other;
        // The two rounds differ in kind: first a successful answer that is no camera listing, then
        // a 404.
        other.camera.faults.anyNonCameraListing = !notFound;
        if (notFound)
            other.camera.faults.listStatus = 404;
        EXPECT_FALSE(runOnIdleVirtualTime(other.service.isUsbCameraDetected(), other.time));
        EXPECT_THROW(runOnIdleVirtualTime(other.service.loadMatches(CameraDevice::usbCamera(), {},
                                              VideoImportTransport::usb, daySession(QStringLiteral("s1"))),
                         other.time),
            UsbCameraNotFoundException);
        // Over USB the service must not fall back to the legacy list path when the current one
        // fails.
        EXPECT_EQ(other.camera.countOf("/gp/gpMediaList"), 0);
    }
}

TEST(GoProCameraDiscovery, ACameraThatNeedsAMomentIsFoundAfterThePauseAndCancellationEndsThePause)
{
    CameraFixture f;
    f.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), 100, epochSeconds(kStart), 60);
    f.camera.faults.listStatus = 503;
    // A single 503 makes the first probe fail and the next succeed, so finding the file proves
    // that there was a second try.
    f.camera.faults.listStatusTimes = 1;
    const qint64 before = f.time.monotonicMs();
    const auto matches = runOnIdleVirtualTime(f.service.loadMatches(CameraDevice::usbCamera(), {},
                                                  VideoImportTransport::usb, daySession(QStringLiteral("s1"))),
        f.time, 250);
    EXPECT_EQ(matches.size(), 1);
    // Measured on the virtual clock: the pause before the second try accounts for at least 2.5
    // seconds.
    EXPECT_GE(f.time.monotonicMs() - before, 2'500);
    // The USB address is in force during the operation only; afterwards the service is back on its
    // Wi-Fi defaults.
    EXPECT_EQ(f.service.transport(), VideoImportTransport::wifi);
    EXPECT_EQ(f.service.activeBaseUri(), GoProMediaImportService::defaultBaseUri());

    CameraFixture cancelled;
    cancelled.camera.faults.listStatus = 503;
    qint64 cancelAt = 0;
    // Starts to say yes once the camera has seen a listing request, so cancellation falls after
    // the first probe went out. It notes the virtual time of its first yes, from which the delay
    // is measured.
    auto check = [&] {
        if (cancelled.camera.countOf("/gopro/media/list") >= 1 && cancelAt == 0)
            cancelAt = cancelled.time.monotonicMs();
        return cancelAt != 0;
    };
    EXPECT_THROW(runOnIdleVirtualTime(cancelled.service.loadBatchMatches(CameraDevice::usbCamera(), check, {},
                                          VideoImportTransport::usb, {daySession(QStringLiteral("s1"))}),
                     cancelled.time, 50),
        VideoImportCancelled);
    // The pause has to be cut into short waits that ask the check again; one unbroken wait of 2.5
    // seconds would overshoot this bound.
    EXPECT_LE(cancelled.time.monotonicMs() - cancelAt, 250);

    NullGoProCameraScanner nothing;
    // A second service over the same store, storage and clock, but with a scanner that offers no
    // address, so no request can lead to a camera.
    GoProMediaImportService blind {{&nothing, &f.store, &f.storage, &f.time, &f.time, {}}};
    EXPECT_FALSE(runOnIdleVirtualTime(blind.isUsbCameraDetected(), f.time));
    EXPECT_THROW(runOnIdleVirtualTime(blind.loadMatches(CameraDevice::usbCamera(), {}, VideoImportTransport::usb,
                                          daySession(QStringLiteral("s1"))),
                     f.time),
        UsbCameraNotFoundException);
}

TEST(GoProCardLoading, ReadsFactsForTheVideosOnlyAndKeepsAFileWhoseInfoFails)
{
    CameraFixture f;
    // The listed times run from 12:01 to 12:12, outside both sessions, while the info times run
    // from 10:01 to 10:12, inside the first. A match in s1 therefore depends on the info taking
    // precedence over the listing.
    for (int i = 1; i <= 12; ++i) {
        const QString stem = QStringLiteral("GX01%1").arg(i, 4, 10, QLatin1Char('0'));
        // Listed on camera time two hours ahead; the info gives the true instant.
        f.camera.addPatternFile(QStringLiteral("100GOPRO"), stem + QStringLiteral(".MP4"), 1000,
            epochSeconds(kStart.addSecs(2 * 3600 + i * 60)), 30, Json(toStd(kStart.addSecs(i * 60).toString(Qt::ISODate))));
        // These companions and the photos share the folder with the videos. The counts of 12 below
        // show that none of them costs an info or thumbnail request.
        f.camera.addPatternFile(QStringLiteral("100GOPRO"), stem + QStringLiteral(".THM"), 10);
        f.camera.addPatternFile(QStringLiteral("100GOPRO"), stem + QStringLiteral(".LRV"), 10);
        if (i <= 4)
            f.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GOPR%1.JPG").arg(i), 10);
    }
    // Two sessions are matched in one call to show that they share a listing and that facts are
    // read once per video, not once per session.
    const auto sets
        = runOnIdleVirtualTime(f.service.loadBatchMatches(CameraDevice::usbCamera(), {}, {}, VideoImportTransport::usb,
                                   {daySession(QStringLiteral("s1")), daySession(QStringLiteral("s2"), 60)}),
            f.time);
    EXPECT_EQ(f.camera.countOf("/gopro/media/list"), 2); // the probe and the one listing
    EXPECT_EQ(f.camera.countOf("/gopro/media/info"), 12);
    EXPECT_EQ(f.camera.countOf("/gopro/media/thumbnail"), 12);
    ASSERT_EQ(sets.size(), 2);
    ASSERT_FALSE(sets[0].matches.isEmpty());
    const VideoImportSegment &first = sets[0].matches.first()->segments.first();
    EXPECT_EQ(first.file.createdAt, kStart.addSecs(60));
    EXPECT_EQ(first.file.thumbnailBytes, QByteArray("THUMB:100GOPRO/") + first.file.name.toUtf8());

    CameraFixture failing;
    failing.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), 1000, epochSeconds(kStart.addSecs(60)), 30);
    // Every info request fails, so the service has to work with the listed time. That time is
    // correct here, one minute after the start, which gives the 60'000 ms below.
    failing.camera.faults.infoStatus = 500;
    const auto matches = runOnIdleVirtualTime(failing.service.loadMatches(CameraDevice::usbCamera(), {},
                                                  VideoImportTransport::usb, daySession(QStringLiteral("s1"))),
        failing.time);
    ASSERT_FALSE(matches.isEmpty());
    EXPECT_EQ(matches.first()->segments.first().sessionStartMs, 60'000);
    // One video accounts for all five requests: the info is tried five times before the listing's
    // facts are used.
    EXPECT_EQ(failing.camera.countOf("/gopro/media/info"), 5);
}

TEST(GoProCardLoading, ListFailuresAreRetriedUnlessFinalAndNoBodyIsTrustedBlindly)
{
    // A 404 is final and costs one request, while other bad answers are tried five times. Valid
    // JSON without media, even a bare list, counts as an empty card and is no error.
    const struct {
        const char *what;
        std::function<void(StandInGoProCamera::Faults &)> fault;
        int listRequests; // after the probe
        bool fails;
    } cases[] = {
        {"503", [](auto &x) { x.listStatus = 503; }, 5, true},
        {"404", [](auto &x) { x.listStatus = 404; }, 1, true},
        {"not JSON", [](auto &x) { x.listBody = QByteArray("<html>"); }, 5, true},
        {"oversized", [](auto &x) { x.oversizedList = true; }, 5, true},
        {"redirect", [](auto &x) { x.redirectList = true; }, 5, true},
        {"bare list", [](auto &x) { x.listBody = QByteArray("[]"); }, 1, false},
        {"empty", [](auto &x) { x.listBody = QByteArray("{}"); }, 1, false},
    };
    for (const auto &c : cases) {
        CameraFixture f;
        // Lets the probe through untouched, so that the fault meets the listing and not the
        // detection of the camera.
        f.camera.faults.listServedBeforeFault = 1;
        c.fault(f.camera.faults);
        const qint64 before = f.time.monotonicMs();
        bool failed = false;
        // Only a runtime_error counts as the expected failure. Its text must name the path that
        // was asked for.
        try {
            const auto matches = runOnIdleVirtualTime(f.service.loadMatches(CameraDevice::usbCamera(), {},
                                                          VideoImportTransport::usb, daySession(QStringLiteral("s1"))),
                f.time);
            EXPECT_TRUE(matches.isEmpty()) << c.what;
        } catch (const std::runtime_error &error) {
            failed = true;
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("GoPro HTTP request failed for /gopro/media/list: ")))
                << error.what();
        }
        EXPECT_EQ(failed, c.fails) << c.what;
        EXPECT_EQ(f.camera.countOf("/gopro/media/list") - 1, c.listRequests) << c.what;
        if (c.listRequests == 5) {
            // Five tries have four pauses between them, each of at least two seconds, which makes
            // 8'000 ms of virtual time.
            EXPECT_GE(f.time.monotonicMs() - before, 4 * 2'000) << c.what;
        }
        // Checked after successes and failures alike, since leaving the USB transport must not
        // depend on how the loading ended.
        EXPECT_EQ(f.service.transport(), VideoImportTransport::wifi) << c.what;
    }
}

TEST(GoProChapterDownload, ReplacesTheTargetWithTheServedBytesAndResumesDrops)
{
    CameraFixture f;
    QFile sample(QString(QUINTREL_SAMPLES_DIR) + QStringLiteral("/gopro/karma.mp4"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray real = sample.readAll();
    f.camera.addBytesFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), real, epochSeconds(kStart), 60);
    QDir().mkpath(f.managed(QStringLiteral("100GOPRO")));
    // Leftovers of an earlier run: a finished target and a partial file. The target must be
    // replaced and the partial one not resumed, which is why the single request below carries no
    // range.
    for (const QString &stale : {f.managed(QStringLiteral("100GOPRO/GX010001.MP4")), f.managed(QStringLiteral("100GOPRO/GX010001.MP4.part"))}) {
        QFile file(stale);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stale");
    }
    EXPECT_EQ(f.downloadOne(QStringLiteral("GX010001.MP4"), real.size()), real.size());
    EXPECT_EQ(readAll(f.managed(QStringLiteral("100GOPRO/GX010001.MP4"))), real);
    EXPECT_EQ(f.camera.rangeHeaders, QList<QByteArray>({QByteArray()}));
    EXPECT_TRUE(f.partials().isEmpty());

    CameraFixture dropping;
    // Every answer breaks off after 9 MiB, so the file arrives as 9 MiB, 9 MiB and the last 2 MiB
    // plus 123 bytes. That takes three requests, with resumes at 9 and 18 MiB.
    const qint64 size = 20 * kMiB + 123;
    dropping.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010002.MP4"), size, epochSeconds(kStart), 60);
    dropping.camera.faults.dropAfterBytes = 9 * kMiB;
    EXPECT_EQ(dropping.downloadOne(QStringLiteral("GX010002.MP4"), size), size);
    EXPECT_EQ(downloadAttempts(dropping.camera.rangeHeaders),
        QList<QByteArray>({QByteArray(), "bytes=" + QByteArray::number(9 * kMiB) + '-', "bytes=" + QByteArray::number(18 * kMiB) + '-'}));
    // Comparing the bytes, not just the size, shows that the pieces join without a gap or an
    // overlap.
    EXPECT_EQ(readAll(dropping.managed(QStringLiteral("100GOPRO/GX010002.MP4"))), StandInGoProCamera::patternBytes(0, size));

    // Blocks far smaller than the body, and drops that cut them anywhere: the two blocks take
    // turns many times and each attempt starts on emptied ones.
    GoProDownloadSettings smallBlocks;
    smallBlocks.blockBytes = 100'003;
    CameraFixture turns(1LL << 50, smallBlocks);
    const qint64 odd = kMiB + 7;
    turns.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010003.MP4"), odd, epochSeconds(kStart), 60);
    // Two full blocks and 99'995 bytes of a third arrive before the drop. Those last bytes must
    // reach the file too, or the resume would ask for 200006 and not 300001.
    turns.camera.faults.dropAfterBytes = 300'001;
    EXPECT_EQ(turns.downloadOne(QStringLiteral("GX010003.MP4"), odd), odd);
    // Repeated heads are the network layer's own copies of a request (see downloadAttempts).
    QList<QByteArray> asked = turns.camera.rangeHeaders;
    // Removing equal neighbours is enough, because a real resume here starts further on than the
    // request before it.
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, QList<QByteArray>({QByteArray(), "bytes=300001-", "bytes=600002-", "bytes=900003-"}));
    EXPECT_EQ(readAll(turns.managed(QStringLiteral("100GOPRO/GX010003.MP4"))), StandInGoProCamera::patternBytes(0, odd));
}

TEST(GoProChapterDownload, FailsForGoodAfterItsRetriesAndLeavesNoPartialFile)
{
    // Twice the 1 MiB after which the drop cases break off, so the first attempt gets half of the
    // file and a resume is needed.
    const qint64 size = 2 * kMiB;
    const QByteArray resumeAtTheDrop = "bytes=" + QByteArray::number(kMiB) + '-';
    const struct {
        const char *what;
        std::function<void(StandInGoProCamera::Faults &)> fault;
        int requests;
        // A 404 brings no body and leaves this list empty, although its five requests are still
        // counted.
        QList<QByteArray> ranges; // of the attempts that got a body
        const char *message;
    } cases[] = {
        {"404 every time", [](auto &x) { x.downloadStatus = 404; }, 5, {}, "GoPro returned HTTP 404 while downloading GX010001.MP4."},
        // Every answer drops after 1 MiB: the first attempt keeps that much and each resume asks for the rest.
        {"resumed at the wrong place",
            [](auto &x) {
                x.dropAfterBytes = kMiB;
                // Claims a start at 0 when 1048576 was asked for. Appending such a body would
                // corrupt the file, so its bytes are dropped and the next attempt asks for the
                // same offset again.
                x.contentRange = QByteArray("bytes 0-2097151/2097152");
            },
            5, {QByteArray(), resumeAtTheDrop, resumeAtTheDrop, resumeAtTheDrop, resumeAtTheDrop},
            "GoPro resumed GX010001.MP4 at 0 rather than 1048576."},
        {"unreadable resume start",
            [](auto &x) {
                x.dropAfterBytes = kMiB;
                // The start is too large for a 64-bit integer and must be reported as unknown, not
                // as some wrapped number.
                x.contentRange = QByteArray("bytes 99999999999999999999999-1/2");
            },
            5, {QByteArray(), resumeAtTheDrop, resumeAtTheDrop, resumeAtTheDrop, resumeAtTheDrop},
            "GoPro resumed GX010001.MP4 at an unknown offset rather than 1048576."},
        {"stalled", [](auto &x) { x.stallAfterBytes = 1024; }, 5, {QByteArray(), "bytes=1024-", "bytes=2048-", "bytes=3072-", "bytes=4096-"},
            "No GoPro media data received for 30 second(s) while downloading 100GOPRO/GX010001.MP4."},
    };
    // Virtual time runs while the loop looks idle, which a loaded machine's slow turns also
    // do: limits far beyond what the run can reach keep every failure but the stall's.
    GoProDownloadSettings patient;
    patient.openMs = patient.headMs = 24LL * 3600 * 1000;
    for (const auto &c : cases) {
        CameraFixture f(1LL << 50, patient);
        f.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), size, epochSeconds(kStart), 60);
        c.fault(f.camera.faults);
        try {
            f.downloadOne(QStringLiteral("GX010001.MP4"), size);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const std::exception &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QString::fromUtf8(c.message))) << c.what << ": " << error.what();
        }
        const QList<QByteArray> ranges = downloadAttempts(f.camera.rangeHeaders);
        // The copies dropped from the range list were also counted as requests, so they are taken
        // off before comparing with the number of attempts.
        const qsizetype copies = f.camera.rangeHeaders.size() - ranges.size();
        EXPECT_EQ(ranges, c.ranges) << c.what;
        EXPECT_EQ(f.camera.countOf("/videos/DCIM/") - copies, c.requests) << c.what;
        EXPECT_TRUE(f.partials().isEmpty()) << c.what;
        EXPECT_FALSE(QFile::exists(f.managed(QStringLiteral("100GOPRO/GX010001.MP4")))) << c.what;
    }
}

TEST(GoProChapterDownload, ACameraSendingMoreThanItDeclaredStopsAtTheStorageMargin)
{
    // About 24 MiB can be written before the free space falls to the margin, far less than the 200
    // MiB that the camera will send.
    CameraFixture f(VideoImportStorageGuard::kSafetyMarginBytes + 24 * kMiB);
    // Listed as 1 MiB, sent without a length and far longer.
    StandInCameraFile big;
    big.folder = QStringLiteral("100GOPRO");
    big.name = QStringLiteral("GX010001.MP4");
    big.size = 200 * kMiB;
    // The small listed size lets the import begin, so the stop has to come from checks made while
    // the body is being written.
    big.listedSize = kMiB;
    f.camera.addFile(big);
    f.camera.faults.closeDelimited = true;
    EXPECT_THROW(f.downloadOne(QStringLiteral("GX010001.MP4"), kMiB), InsufficientVideoImportStorageError);
    EXPECT_TRUE(f.partials().isEmpty());
    // Running out of space is final: another attempt would meet the same limit.
    EXPECT_LT(f.camera.countOf("/videos/DCIM/"), 2);

    CameraFixture cancelling;
    cancelling.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), 64 * kMiB, epochSeconds(kStart), 60);
    // Asked for every chunk: the answer turns once the body has started to arrive.
    auto arriving = [&] { return !cancelling.progress.isEmpty() && cancelling.progress.last().stage == VideoImportStage::downloading; };
    EXPECT_THROW(cancelling.downloadOne(QStringLiteral("GX010001.MP4"), 64 * kMiB, arriving), VideoImportCancelled);
    // A cancelled download must not be taken for a dropped connection and resumed.
    EXPECT_EQ(cancelling.camera.countOf("/videos/DCIM/"), 1);
    EXPECT_TRUE(cancelling.partials().isEmpty());
}

TEST(GoProMatchDownload, SavesEachFileAndRollsTheSessionBackWhenOneFails)
{
    CameraFixture f;
    for (const char *name : {"GX010001.MP4", "GX020001.MP4", "GX030001.MP4", "GX040001.MP4"})
        f.camera.addPatternFile(QStringLiteral("100GOPRO"), QString::fromLatin1(name), kMiB + 7, epochSeconds(kStart), 60);
    // One clip linked before: the failed import must leave it and its sidecar as they were.
    const auto first = f.download(f.matchOf({f.segment(QStringLiteral("GX010001.MP4"), kMiB + 7)}));
    ASSERT_EQ(first.size(), 1);
    const QByteArray before = f.links();

    // The fault applies to the fourth file alone, so three files are already saved when the import
    // fails and have to be taken back.
    f.camera.faults.faultyName = QStringLiteral("GX040001.MP4");
    f.camera.faults.downloadStatus = 404;
    f.progress.clear();
    // Appends, with the clip that is already linked as its first chapter. That chapter would land
    // on GX010001-2.MP4, so the rollback must delete the copy and spare the original.
    EXPECT_THROW(f.download(f.matchOf({f.segment(QStringLiteral("GX010001.MP4"), kMiB + 7, 1), f.segment(QStringLiteral("GX020001.MP4"), kMiB + 7, 2),
                                 f.segment(QStringLiteral("GX030001.MP4"), kMiB + 7, 3), f.segment(QStringLiteral("GX040001.MP4"), kMiB + 7, 4)}),
                     true),
        std::exception);
    EXPECT_EQ(f.links(), before);
    EXPECT_TRUE(QFile::exists(f.managed(QStringLiteral("100GOPRO/GX010001.MP4"))));
    for (const char *gone : {"100GOPRO/GX010001-2.MP4", "100GOPRO/GX020001.MP4", "100GOPRO/GX030001.MP4", "100GOPRO/GX040001.MP4"})
        EXPECT_FALSE(QFile::exists(f.managed(QString::fromLatin1(gone)))) << gone;
    EXPECT_TRUE(f.partials().isEmpty());
    // A lease still held here would mean that the failed import kept its claim on the session's
    // links.
    EXPECT_EQ(f.store.heldMutationLeaseCount(), 0);
    EXPECT_EQ(f.service.transport(), VideoImportTransport::wifi);

    // Appending a file whose managed name is taken gives it the next free name.
    f.camera.faults = {};
    f.progress.clear();
    const auto appended = f.download(f.matchOf({f.segment(QStringLiteral("GX010001.MP4"), kMiB + 7)}), true);
    // The result lists the session's clips as a whole: the one linked at the start and the one
    // just added.
    ASSERT_EQ(appended.size(), 2);
    EXPECT_EQ(appended[1].localPath, f.managed(QStringLiteral("100GOPRO/GX010001-2.MP4")));
    EXPECT_EQ(f.progress.last().stage, VideoImportStage::complete);
    EXPECT_EQ(f.progress.last().fileIndex, 1);
}

TEST(GoProMatchDownload, HostileCardNamesFetchTheirOwnFileAndLandOnSanitisedNames)
{
    CameraFixture f;
    const QString odd = QStringLiteral("a?b#1%.MP4");
    const QString accented = QStringLiteral("é.MP4");
    f.camera.addPatternFile(QStringLiteral("100GOPRO"), odd, 5000, epochSeconds(kStart), 60);
    f.camera.addPatternFile(QStringLiteral("100GOPRO"), accented, 6000, epochSeconds(kStart), 60);
    f.camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX010001.MP4"), 100, epochSeconds(kStart), 60);
    // The two sizes differ, so a request that reached the wrong file would show in the contents
    // compared below.
    const auto saved = f.download(f.matchOf({f.segment(odd, 5000, 1), f.segment(accented, 6000, 2)}));
    ASSERT_EQ(saved.size(), 2);
    // The "?", "#" and "%" each become an underscore in the local name, while the request must
    // still carry the original characters in escaped form.
    EXPECT_EQ(saved[0].localPath, f.managed(QStringLiteral("100GOPRO/a_b_1_.MP4")));
    // One underscore replaces the accented letter, although it takes two bytes in UTF-8.
    EXPECT_EQ(saved[1].localPath, f.managed(QStringLiteral("100GOPRO/_.MP4")));
    EXPECT_EQ(readAll(saved[0].localPath), StandInGoProCamera::patternBytes(0, 5000));
    EXPECT_EQ(readAll(saved[1].localPath), StandInGoProCamera::patternBytes(0, 6000));
    // The clip keeps the card's own name, which can't be recovered from the sanitised one.
    EXPECT_EQ(saved[0].sourceFileName, odd);

    const QByteArray before = f.links();
    // The first chapter is valid and the second climbs out of its folder. The whole import must
    // fail, leaving neither the valid file nor a change to the links.
    EXPECT_THROW(f.download(f.matchOf({f.segment(QStringLiteral("GX010001.MP4"), 100, 1), f.segment(QStringLiteral("../GX010001.MP4"), 100, 2)})),
        std::exception);
    EXPECT_EQ(f.links(), before);
    EXPECT_FALSE(QFile::exists(f.managed(QStringLiteral("100GOPRO/GX010001.MP4"))));
    EXPECT_TRUE(f.partials().isEmpty());
    // Covers every request this camera received: the bad name is turned down before anything is
    // sent for it.
    for (const QByteArray &path : f.camera.requestedPaths)
        EXPECT_FALSE(path.contains("..")) << path.constData();
}

} // namespace
} // namespace quintrel
