// Folder and picked-file import, each against a reference measured in the same run:
//  copy_ratio  a 1 GiB file through copyLocalFile inside a queued job whose progress reaches the
//              queue's listeners and an import progress control, over `cp` of the same file
//              (both with the source warm in the page cache); the copy ends with a flush of its
//              data, so durable_copy_ratio sets it against `cp` followed by `sync --data` of the
//              copied file, and the copy's time until its last byte is in (copy_file_range with
//              early writeback) is printed apart from its flush. The flush stays (a crash must not
//              leave a linked clip empty), so the goal is durable_copy_ratio <= 1.2, with
//              copy_ratio printed beside it;
//  list_ratio  listEntries of a 20,000-file tree over `find -type f -printf '%s %T@\n'` of it;
//  match_ms    the folder match search of 300 clips against 10 sessions: one listing with its
//              header reads and the ranking for each session (no reference); the folder is
//              served from memory so that the search itself is timed, not the disk.
// Run with "--keep" to leave the working folder.
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_import_progress.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quintrel;

namespace {

// 2^30 is 1,073,741,824 bytes, a whole number of the 1 MiB blocks writeBigFile writes, so its loop
// ends on exactly this size. The progress sink and the size check after each queued copy compare
// with the same constant.
constexpr qint64 kCopyBytes = qint64(1) << 30;
constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
// Each measurement is repeated this many times and the fastest run counts.
constexpr int kRuns = 3;

bool writeBigFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The block is allocated uninitialised, so every byte has to be set before the first write.
    // The values step by 131 modulo 256 (7, 138, 13, ...) and, as 131 is odd, go through all 256
    // byte values before they repeat.
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + 7);
    for (qint64 written = 0; written < kCopyBytes; written += block.size()) {
        // A short write ends the function with false, so a full disk is reported as a failed
        // source file and not measured as a smaller one.
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// Returns the wall time of one command in nanoseconds, or -1 if it did not start, did not end
// within ten minutes or left a non-zero exit code. The clock starts before the process is created,
// so the figure includes launching the program.
qint64 timeProcess(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // The output goes to the null device, so the time spent printing 20,000 lines from find does
    // not include a pipe that this process has to drain.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(600'000) || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed();
}

// The minimum is the run least disturbed by other work on the machine. An empty list gives -1,
// since min_element would return the end iterator there, which must not be dereferenced.
qint64 best(std::vector<qint64> values)
{
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

struct CopyTimes {
    qint64 totalNs = 0;
    // Stays 0 until a progress report reaches kCopyBytes.
    qint64 lastByteNs = 0; // when the last byte was copied, before the flush
};

// Times one copy from before it is enqueued until its job is done, so the queue's own overhead is
// in totalNs. The strings are taken by value because the coroutine outlives the call expression;
// queue and files are references and must live until the task finishes.
QCoro::Task<CopyTimes> queuedCopy(DesktopSessionImport &queue, DesktopFolderVolumeStorage &files, QString source,
    QString destination)
{
    QElapsedTimer timer;
    timer.start();
    CopyTimes times;
    // The job captures timer and times by reference. Both live in this coroutine's frame, which
    // stays alive because the coroutine waits for the job's done future before it returns.
    auto run = [&files, &queue, &timer, &times, source, destination](
                   DesktopSessionImport::JobPtr job) -> QCoro::Task<DesktopImportJobResult> {
        auto copying = files.copyLocalFile(source, destination, [] { return false; }, [&queue, &timer, &times, job](UsbCopyProgress p) {
            queue.reportProgress(job,
                VideoImportProgress {VideoImportStage::downloading, 1, 1, p.bytesCopied, kCopyBytes, VideoImportTransport::usb});
            // Only the first report at full size sets the time. Later reports of the same total,
            // for example during the flush, leave it alone.
            if (p.bytesCopied >= kCopyBytes && times.lastByteNs == 0)
                times.lastByteNs = timer.nsecsElapsed();
        });
        co_await std::move(copying);
        co_return DesktopImportJobResult {};
    };
    SessionRecordingSummary session;
    session.id = QStringLiteral("bench");
    const auto job = queue.enqueue(DesktopImportActivityKind::pickedFiles, std::move(run), nullptr, {session},
        DesktopImportSource::folder);
    // The result of the job is not read here; main checks the size of the destination file
    // instead.
    co_await job->done.future();
    times.totalNs = timer.nsecsElapsed();
    co_return times;
}

// Builds 300 clips that start 170 s apart and last 530 s, so each overlaps the next three. Clip 6
// runs from 1020 s to 1550 s and so touches both the session of 0 to 1200 s and the one from 1500
// s. The last session ends at 14,700 s, so clips 87 (14,790 s) to 299 begin after all of them and
// can only be ruled out.
QList<ImportMediaFile> folderClips(const QDateTime &dayStart)
{
    QList<ImportMediaFile> clips;
    for (int i = 0; i < 300; ++i) {
        ImportMediaFile clip;
        clip.folder = QStringLiteral("100GOPRO");
        // The first number cycles through 01 to 03 and the second grows every three clips: clip 0
        // is GX010001.MP4, clip 4 is GX020002.MP4 and clip 299 is GX030100.MP4. No pair repeats,
        // which readEntryMedia needs, as it finds a clip by name alone.
        clip.name = QStringLiteral("GX%1%2.MP4").arg(1 + i % 3, 2, 10, QLatin1Char('0')).arg(i / 3 + 1, 4, 10, QLatin1Char('0'));
        clip.sizeBytes = 4'000'000'000;
        clip.durationMs = 530'000;
        clip.createdAt = dayStart.addSecs(qint64(i) * 170);
        // The file's modification time is the end of the recording: clip 0 is created at 09:00:00
        // and modified at 09:08:50.
        clip.modifiedAt = clip.createdAt->addMSecs(*clip.durationMs);
        clips.append(clip);
    }
    return clips;
}

// A card held in memory: its listing, and header facts from the clips' own records.
class MemoryCard final : public UsbVolumeStorage {
public:
    explicit MemoryCard(QList<ImportMediaFile> clips) : m_clips(std::move(clips)) {}

    QCoro::Task<std::optional<UsbVolume>> resolveGrantedVolume() override
    {
        co_return DesktopFolderVolumeStorage::volumeFor(QStringLiteral("/media/bench/CARD"));
    }
    QCoro::Task<std::optional<UsbVolume>> requestVolumeAccess() override { co_return std::nullopt; }
    QCoro::Task<> releaseVolumeAccess() override { co_return; }
    // Lists every clip whatever subfolder is asked for. Size and modification time are optionals
    // read without a check, so each clip given to the card must have both, as those of folderClips
    // do.
    QCoro::Task<QList<UsbDocumentEntry>> listEntries(UsbVolume volume, QString) override
    {
        QList<UsbDocumentEntry> entries;
        for (const ImportMediaFile &clip : m_clips) {
            const QString relative = QStringLiteral("DCIM/") + clip.folder + u'/' + clip.name;
            entries.append(UsbDocumentEntry {volume.rootPath + u'/' + relative, clip.name, relative, *clip.sizeBytes,
                *clip.modifiedAt});
        }
        co_return entries;
    }
    QCoro::Task<std::optional<QByteArray>> readEntryHead(UsbDocumentEntry, qint64) override { co_return std::nullopt; }
    // A linear scan, up to 300 name comparisons for an entry, and part of the measured match time.
    // An unknown name gives an empty record, not an error.
    QCoro::Task<UsbEntryMedia> readEntryMedia(UsbDocumentEntry entry) override
    {
        for (const ImportMediaFile &clip : m_clips) {
            if (clip.name == entry.name)
                co_return UsbEntryMedia {clip.durationMs, clip.createdAt, std::nullopt, std::nullopt};
        }
        co_return UsbEntryMedia {};
    }
    // The match search is the only user of this card, so both copy methods finish at once without
    // writing anything.
    QCoro::Task<> copyEntry(UsbDocumentEntry, QString, ImportIsCancelled, UsbCopyProgressSink) override { co_return; }
    QCoro::Task<> copyLocalFile(QString, QString, ImportIsCancelled, UsbCopyProgressSink) override { co_return; }
    std::optional<QString> localPathForEntry(const UsbDocumentEntry &entry) const override { return entry.path; }
    QCoro::Task<std::optional<QString>> resolveLinkedFilePath(QString path) override { co_return path; }

private:
    QList<ImportMediaFile> m_clips;
};

class UnmeasuredStorage final : public PhoneStorageUsageProvider {
public:
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override { co_return std::nullopt; }
};

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin; with it the bench runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Only the first argument is looked at. The 1 GiB files are removed one by one below in either
    // case, so a kept folder does not hold them.
    dir.setAutoRemove(!(argc > 1 && QByteArray(argv[1]) == "--keep"));
    SystemClock clock;
    QtTimerService timers;
    FakePreferencesStore preferences;
    DesktopFolderVolumeStorage files(
        preferences, timers, [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    DesktopSessionImport queue(DesktopSessionImport::Collaborators {.clock = &clock});
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(QStringLiteral("en")));
    DesktopImportProgress control;
    // Qt does not paint a hidden widget, so the control is shown to make its repaints part of the
    // queued copy's cost.
    control.show();
    int repaintsAsked = 0;
    // Counts every call of the queue's listener over all runs, not the reports of one copy. The
    // subscription is declared after the queue and the control and is therefore destroyed before
    // them.
    Subscription presenting = queue.addListener([&] {
        ++repaintsAsked;
        control.present(localization.l10n(), queue.progress(), DesktopImportSource::folder);
    });

    // copy_ratio
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    if (!writeBigFile(source)) {
        std::fprintf(stderr, "could not write the source file\n");
        return 1;
    }
    std::vector<qint64> cpNs;
    std::vector<qint64> cpSyncNs;
    std::vector<qint64> queueNs;
    std::vector<qint64> lastByteNs;
    // An unrecorded copy that reads the whole source once, so that the first timed cp does not pay
    // for reading it from the disk.
    timeProcess(QStringLiteral("cp"), {source, dir.filePath(QStringLiteral("warm.bin"))});
    QFile::remove(dir.filePath(QStringLiteral("warm.bin")));
    // Each round measures cp, cp with sync, and the queued copy in turn, so a slow spell of the
    // machine tends to hit all three. Every copy is deleted before the next starts, which keeps at
    // most one beside the source.
    for (int run = 0; run < kRuns; ++run) {
        const QString copied = dir.filePath(QStringLiteral("cp-%1.bin").arg(run));
        cpNs.push_back(timeProcess(QStringLiteral("cp"), {source, copied}));
        QFile::remove(copied);
        // The durable reference: cp, then the copied file's data flushed to the disk.
        const QString durable = dir.filePath(QStringLiteral("cp-sync-%1.bin").arg(run));
        const qint64 copiedNs = timeProcess(QStringLiteral("cp"), {source, durable});
        const qint64 syncedNs = timeProcess(QStringLiteral("sync"), {QStringLiteral("--data"), durable});
        // If either command failed the sum is marked -1 as a whole, as adding -1 to a real time
        // would look like a valid figure.
        cpSyncNs.push_back(copiedNs < 0 || syncedNs < 0 ? -1 : copiedNs + syncedNs);
        QFile::remove(durable);
        const QString imported = dir.filePath(QStringLiteral("import-%1.bin").arg(run));
        // waitFor spins an event loop until the task ends, so queue, timers and progress control
        // keep running during the copy.
        const CopyTimes times = QCoro::waitFor(queuedCopy(queue, files, source, imported));
        queueNs.push_back(times.totalNs);
        lastByteNs.push_back(times.lastByteNs);
        // An incomplete copy would be a fast one, so it ends the bench before its time can be
        // reported.
        if (QFile(imported).size() != kCopyBytes) {
            std::fprintf(stderr, "the queued copy is incomplete\n");
            return 1;
        }
        QFile::remove(imported);
    }
    QFile::remove(source);

    // list_ratio
    const QString tree = dir.filePath(QStringLiteral("card"));
    // 200 folders, 100GOPRO to 299GOPRO, each with 100 empty files, give the 20,000 entries. Empty
    // files are enough, as only the listing is timed.
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString sub = QStringLiteral("%1/DCIM/%2GOPRO").arg(tree).arg(100 + folder);
        QDir().mkpath(sub);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QFile clip(QStringLiteral("%1/GX%2.MP4").arg(sub).arg(file, 6, 10, QLatin1Char('0')));
            clip.open(QIODevice::WriteOnly);
        }
    }
    const UsbVolume volume = DesktopFolderVolumeStorage::volumeFor(tree);
    std::vector<qint64> findNs;
    std::vector<qint64> listNs;
    qsizetype listed = 0;
    // Walks the tree once untimed, so that the first timed find does not meet colder directory
    // caches than the listing after it.
    timeProcess(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f")});
    for (int run = 0; run < kRuns; ++run) {
        // No shell is involved: find receives the backslash and the n as two characters and turns
        // them into a line break itself.
        findNs.push_back(timeProcess(QStringLiteral("find"),
            {tree, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"), QStringLiteral("%s %T@\\n")}));
        QElapsedTimer timer;
        timer.start();
        listed = QCoro::waitFor(files.listEntries(volume)).size();
        listNs.push_back(timer.nsecsElapsed());
    }
    // A listing that missed files would make list_ratio look better than it is, so a wrong count
    // stops the bench.
    if (listed != kFolders * kFilesPerFolder) {
        std::fprintf(stderr, "listed %lld files\n", static_cast<long long>(listed));
        return 1;
    }

    // match_ms
    const QDateTime dayStart(QDate(2026, 5, 1), QTime(9, 0), QTimeZone::utc());
    const QList<ImportMediaFile> clips = folderClips(dayStart);
    QList<SessionRecordingSummary> sessions;
    // Ten sessions of 20 minutes start 25 minutes apart, from 09:00 to 12:45, leaving a
    // five-minute gap after each.
    for (int i = 0; i < 10; ++i) {
        SessionRecordingSummary s;
        s.id = QStringLiteral("s%1").arg(i);
        s.startedAt = dayStart.addSecs(qint64(i) * 1500);
        s.stoppedAt = s.startedAt.addSecs(1200);
        sessions.append(s);
    }
    MemoryCard card(clips);
    FileSessionVideoLinkStore links(dir.filePath(QStringLiteral("library")));
    UnmeasuredStorage unmeasured;
    auto probe = std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>());
    FolderMediaImportService search(probe, card, links, unmeasured, [](SessionRecordingSummary) -> QCoro::Task<QList<SessionAudioTrack>> {
        co_return QList<SessionAudioTrack> {};
    });
    std::vector<qint64> matchNs;
    qsizetype candidates = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Reset for every run, so the printed figure is that of the last search and not a sum of
        // three. A clip matched to two sessions counts twice.
        candidates = 0;
        const QList<SessionVideoMatchSet> sets = QCoro::waitFor(search.loadBatchMatches(
            CameraDevice::folderSource(), [] { return false; }, {}, VideoImportTransport::usb, sessions));
        for (const SessionVideoMatchSet &set : sets)
            candidates += set.matches.size();
        matchNs.push_back(timer.nsecsElapsed());
        // Releases the search's resources after the time is taken, so the release is not part of
        // match_ms.
        QCoro::waitFor(search.releaseImportResources());
    }

    // Each ratio divides the best time by the best reference time, and the two may come from
    // different rounds: 900 ms against 600 ms gives 1.50.
    const double copyRatio = double(best(queueNs)) / double(best(cpNs));
    const double durableCopyRatio = double(best(queueNs)) / double(best(cpSyncNs));
    const double listRatio = double(best(listNs)) / double(best(findNs));
    const double matchMs = double(best(matchNs)) / 1e6;
    // Times are divided by 1e6 to turn nanoseconds into milliseconds. The best total and the best
    // last-byte time are chosen separately, so their difference need not be the flush of any
    // single run.
    std::printf("copy: queued_ms=%.1f last_byte_ms=%.1f cp_ms=%.1f cp_sync_ms=%.1f progress_reports=%d bytes=%lld\n",
        best(queueNs) / 1e6, best(lastByteNs) / 1e6, best(cpNs) / 1e6, best(cpSyncNs) / 1e6, repaintsAsked,
        static_cast<long long>(kCopyBytes));
    std::printf("list: list_entries_ms=%.1f find_ms=%.1f files=%lld\n", best(listNs) / 1e6, best(findNs) / 1e6,
        static_cast<long long>(listed));
    std::printf("match: clips=%lld sessions=%lld candidates=%lld\n", static_cast<long long>(clips.size()),
        static_cast<long long>(sessions.size()), static_cast<long long>(candidates));
    std::printf("copy_ratio=%.2f durable_copy_ratio=%.2f list_ratio=%.2f match_ms=%.1f\n", copyRatio, durableCopyRatio,
        listRatio, matchMs);
    // The goals are not checked here; exit code 0 means only that the measurements ran to the end.
    return 0;
}
