/*
 * Exercises the import queue from enqueue to published outcome, then what reads from it: the
 * picked-file copy, the video page's footage watch, the background task list, the progress widget
 * and the match texts. Queue tests park each job on a Gate and collect what outcomes() publishes,
 * so opening a gate is what moves the queue on. Many assertions follow setValue() directly, with
 * no event loop between, and so rely on the waiting job resuming inside that call. The picked-file
 * tests work on temporary folders with a real link store, so the stored files and links can be
 * inspected.
 */
#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"
#include "apps/desktop/features/background_tasks/presentation/background_tasks_page.h"
#include "apps/desktop/features/media_import/desktop_import_task_source.h"
#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/desktop_footage_services.h"
#include "apps/desktop/features/media_import/presentation/desktop_import_progress.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_import_activity.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_video_footage_access.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/tests/features/background_tasks/background_task_fakes.h"

#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quintrel {
namespace {

using testing::runTask;

// The times are fixed, so repeated calls with one id describe the same recording: a session of
// 1200 seconds, or 20 minutes.
SessionRecordingSummary importSession(const QString &id)
{
    SessionRecordingSummary s;
    s.id = id;
    s.trackName = QStringLiteral("Ring");
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'780'000'000'000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(1200);
    return s;
}

// Turns a job's shared future into a task that runTask can drive. The future is taken by value so
// that it lives in the coroutine frame across the suspension.
QCoro::Task<bool> awaited(SharedFuture<bool> future) { co_return co_await future; }

// A job whose work waits until the test lets it finish, or fails with the given failure.
struct Gate {
    SharedPromise<> open;
    // Read after the gate opens, so a test must set it before open.setValue(). Null means the job
    // returns result.
    std::exception_ptr failure;
    DesktopImportJobResult result {0, 1, DesktopImportOutcomeKind::completed};

    std::function<QCoro::Task<DesktopImportJobResult>(DesktopSessionImport::JobPtr)> run()
    {
        // Captures this, so the Gate must stay in place until its job has ended or has left the
        // queue without starting.
        return [this](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> {
            co_await open.future();
            if (failure)
                std::rethrow_exception(failure);
            co_return result;
        };
    }
};

// Records what the queue publishes and counts its change notifications. Both subscriptions are
// declared after the queue and the members their callbacks write to, so they are destroyed first.
struct QueueFixture {
    FakeTime time;
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time}};
    std::vector<DesktopImportOutcome> outcomes;
    Subscription heard = queue.outcomes().subscribe([this](const DesktopImportOutcome &o) { outcomes.push_back(o); });
    int notified = 0;
    Subscription changes = queue.addListener([this] { ++notified; });

    DesktopSessionImport::JobPtr queueJob(Gate &gate, const QString &sessionId,
        DesktopImportActivityKind kind = DesktopImportActivityKind::session)
    {
        return queue.enqueue(kind, gate.run(), nullptr, {importSession(sessionId)}, DesktopImportSource::folder);
    }
};

TEST(DesktopSessionImport, JobsRunOneAtATimeInQueueOrder)
{
    QueueFixture f;
    Gate first, second, other;
    const auto a = f.queueJob(first, "s1");
    const auto b = f.queueJob(second, "s1");
    const auto c = f.queueJob(other, "s2");
    // The first job starts within enqueue itself, since nothing is running and it needs no
    // transport.
    EXPECT_TRUE(a->started);
    EXPECT_FALSE(b->started);
    EXPECT_TRUE(a->activity.taskId.endsWith("-1"));
    EXPECT_NE(a->activity.taskId, b->activity.taskId);
    // The id's second dash-separated field is the clock's microseconds and the last is a running
    // number. The clock reads the same after three enqueues, so the number is what tells a and b
    // apart.
    EXPECT_EQ(a->activity.taskId.section('-', 1, 1), QString::number(f.time.nowUtcUs()));
    // A session whose job is running has no queue position, though its second job still counts as
    // one waiting behind. For s2 the position is 2, because a and b are both ahead of it.
    EXPECT_EQ(f.queue.queuePositionFor("s1"), std::nullopt);
    EXPECT_EQ(f.queue.waitingBehindFor("s1"), 1);
    EXPECT_EQ(f.queue.queuePositionFor("s2"), 2);
    EXPECT_TRUE(f.queue.isBusyFor("s2"));
    EXPECT_FALSE(f.queue.isBusyFor("s3"));
    EXPECT_TRUE(f.queue.canCancel());

    // This one call finishes a, publishes its outcome and starts b; c must stay where it is.
    first.open.setValue();
    ASSERT_EQ(f.outcomes.size(), 1u);
    EXPECT_EQ(f.outcomes[0].activity.taskId, a->activity.taskId);
    EXPECT_FALSE(f.outcomes[0].activity.queued);
    EXPECT_EQ(f.outcomes[0].importedCount, 1);
    EXPECT_TRUE(b->started);
    EXPECT_FALSE(c->started);
    second.open.setValue();
    other.open.setValue();
    EXPECT_EQ(f.outcomes.size(), 3u);
    EXPECT_TRUE(f.queue.activities().empty());
    // done resolves to true for a completed job and to false for a failed, cancelled or dropped
    // one, as the tests below show.
    EXPECT_TRUE(runTask(awaited(c->done.future())));
}

TEST(DesktopSessionImport, CancelsRemoveWaitingJobsAndNeverStopAStartedPickedFilesJob)
{
    QueueFixture f;
    Gate running, waiting, dropped;
    const auto picked = f.queueJob(running, "s1", DesktopImportActivityKind::pickedFiles);
    const auto later = f.queueJob(waiting, "s2");
    // Taken after both jobs are queued, so that the comparison covers just the two refused
    // cancels: an unknown id and a picked-files job that has started.
    const int before = f.notified;
    f.queue.cancelActivity("import-unknown");
    f.queue.cancelActivity(picked->activity.taskId);
    EXPECT_EQ(f.notified, before);
    // canCancel() speaks for the running job: it is false here although the waiting s2 job can
    // still be cancelled by its id.
    EXPECT_FALSE(f.queue.canCancel());
    EXPECT_FALSE(picked->cancelRequested);

    f.queue.cancelActivity(later->activity.taskId);
    ASSERT_EQ(f.outcomes.size(), 1u);
    EXPECT_EQ(f.outcomes[0].kind, DesktopImportOutcomeKind::cancelled);
    EXPECT_EQ(f.outcomes[0].importedCount + f.outcomes[0].failedCount, 0);
    // The waiting job's gate was never opened, so its future is settled by the cancel.
    EXPECT_FALSE(runTask(awaited(later->done.future())));
    EXPECT_GT(f.notified, before);

    const int quiet = f.notified;
    f.queue.dropWaiting(); // only the running job: nothing changes
    EXPECT_EQ(f.notified, quiet);
    const auto third = f.queueJob(dropped, "s3");
    // Dropping settles the future with false, like a cancel, but publishes no outcome: the count
    // below stays at the 1 left by the cancelled job.
    f.queue.dropWaiting();
    EXPECT_FALSE(runTask(awaited(third->done.future())));
    EXPECT_EQ(f.outcomes.size(), 1u);
    EXPECT_EQ(f.queue.activities().size(), 1u);

    // After dispose the job still leaves the queue, silently.
    f.queue.dispose();
    // The work still completes and done still says true, so callers awaiting the job are not left
    // hanging; just the outcome goes unpublished.
    running.open.setValue();
    EXPECT_TRUE(runTask(awaited(picked->done.future())));
    EXPECT_EQ(f.outcomes.size(), 1u);
}

// Runs make and returns what it threw as a pointer that can be stored in a table and thrown again
// later. If nothing is thrown the result is null, which a Gate takes as no failure.
std::exception_ptr failureOf(auto make)
{
    try {
        make();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A full disk wrapped in `depth` lost-volume failures.
std::exception_ptr wrappedDiskFull(int depth)
{
    // Builds from the inside out: depth 0 is the bare ENOSPC error, and each further level catches
    // the one below and wraps it once. Depth 3 is therefore three lost-volume errors around one
    // full disk.
    return failureOf([depth] {
        if (depth == 0)
            throw std::system_error(ENOSPC, std::generic_category(), "write");
        try {
            std::rethrow_exception(wrappedDiskFull(depth - 1));
        } catch (...) {
            // Has to be called inside the catch block, because it nests the exception currently
            // being handled.
            std::throw_with_nested(UsbVolumeDisconnectedException(QStringLiteral("copy failed")));
        }
    });
}

TEST(DesktopSessionImport, FailuresBecomeTheErrorTheUserSees)
{
    using E = DesktopImportError;
    const auto systemError = [](int code) {
        return failureOf([code] { throw std::system_error(code, std::generic_category(), "io"); });
    };
    // The depth cases bracket the search for a nested cause: under three wrappers the full disk is
    // still found, under four the outer lost volume decides and gives folderUnavailable. A case
    // with nullopt still ends as a failed outcome, but without an error to show, as when the
    // folder prompt is cancelled.
    const struct {
        const char *what;
        std::exception_ptr failure;
        std::optional<E> error;
    } cases[] = {
        {"no space", systemError(ENOSPC), E::diskFull},
        {"quota", systemError(EDQUOT), E::diskFull},
        // The other platform's disk-full numbers mean something else here.
        {"39 (not empty)", systemError(ENOTEMPTY), E::unexpected},
        {"112 (host down)", systemError(EHOSTDOWN), E::unexpected},
        {"preflight", failureOf([] { throw InsufficientVideoImportStorageError(10, 1); }), E::diskFull},
        {"full disk inside a lost volume", wrappedDiskFull(1), E::diskFull},
        {"three wrappers deep", wrappedDiskFull(3), E::diskFull},
        {"four wrappers deep", wrappedDiskFull(4), E::folderUnavailable},
        {"folder prompt cancelled", failureOf([] { throw UsbCameraNotFoundException(); }), std::nullopt},
        {"nothing picked could be read",
            failureOf([] { throw ManualVideoImportException(QStringLiteral("None of the selected videos could be imported.")); }),
            E::pickedFileUnavailable},
        {"relink folder", failureOf([] { throw FolderLinkedVideoNotFoundException(); }), E::linkedFootageNotFound},
        {"anything else", failureOf([] { throw std::runtime_error("odd"); }), E::unexpected},
    };
    // Each case gets a new queue, so an error remembered for s1 from one case cannot satisfy the
    // next.
    for (const auto &c : cases) {
        QueueFixture f;
        Gate gate;
        gate.failure = c.failure;
        const auto job = f.queueJob(gate, "s1");
        gate.open.setValue();
        ASSERT_EQ(f.outcomes.size(), 1u) << c.what;
        EXPECT_EQ(f.outcomes[0].kind, DesktopImportOutcomeKind::failed) << c.what;
        EXPECT_EQ(f.outcomes[0].error, c.error) << c.what;
        EXPECT_EQ(f.queue.errorFor("s1"), c.error) << c.what;
        EXPECT_FALSE(runTask(awaited(job->done.future()))) << c.what;
    }
}

// Reports no figures at all. The picked-file tests thereby also show that an import goes ahead
// when the free space is unknown.
class UnknownStorageUsage final : public PhoneStorageUsageProvider {
public:
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override { co_return std::nullopt; }
};

// Keeps two folders apart: picks holds the files a user would choose, root receives the sessions'
// copies and links. The queue is given the addresses of the link store, volume storage, usage
// provider and clock, so those are declared before it.
struct PickedFilesFixture {
    QTemporaryDir root;
    QTemporaryDir picks;
    FakeTime time;
    FakePreferencesStore preferences;
    QtTimerService timers;
    FileSessionVideoLinkStore links {root.path()};
    // The folder prompt answers with no folder, so a picked-file import that succeeds here did so
    // without a folder grant.
    DesktopFolderVolumeStorage files {
        preferences, timers, [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
    UnknownStorageUsage usage;
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {&links, &files, &usage,
        std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), &time}};
    std::vector<DesktopImportOutcome> outcomes;
    Subscription heard = queue.outcomes().subscribe([this](const DesktopImportOutcome &o) { outcomes.push_back(o); });

    // The smallest file that reads as a whole MP4, or the bytes given.
    QString pick(const QString &name, std::optional<QByteArray> bytes = std::nullopt)
    {
        const QString path = picks.filePath(name);
        // Closed by its destructor when pick() returns, so the bytes are written out before an
        // import opens the path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray media(1000, 'v');
        // The lengths 20 and 8 are passed because the literals contain zero bytes, at which a
        // plain C string would end. The literals are split after \x0c because the f of ftyp is a
        // hex digit and would join the escape. The mdat size must match the media: 0x3f0 is 1008,
        // an 8-byte header plus the 1000 bytes, so change both together.
        file.write(bytes ? *bytes
                         : QByteArray("\0\0\0\x0c" "ftypisom" "\0\0\0\x08" "moov", 20) + QByteArray("\0\0\x03\xf0" "mdat", 8) + media);
        return path;
    }
};

TEST(DesktopSessionImport, PickedFilesAreCopiedIntoTheSessionAndLinked)
{
    PickedFilesFixture f;
    // No picks at all is not a failure: the call answers false and publishes no outcome.
    EXPECT_FALSE(runTask(awaited(f.queue.importPickedFiles({}, importSession("s1")))));
    EXPECT_TRUE(f.outcomes.empty());

    // A note named like a clip goes with them and is refused by name; the clips are linked.
    const QStringList picked {f.pick("lap one.mp4"), f.pick("notes.mp4", "lap times"), f.pick("lap two.mp4")};
    EXPECT_TRUE(runTask(awaited(f.queue.importPickedFiles(picked, importSession("s1")))));
    ASSERT_EQ(f.outcomes.size(), 1u);
    EXPECT_EQ(f.outcomes[0].activity.kind, DesktopImportActivityKind::pickedFiles);
    // Two clips are linked below and still this is 1, so importedCount is not a number of files.
    EXPECT_EQ(f.outcomes[0].importedCount, 1);
    EXPECT_EQ(f.outcomes[0].unreadableFiles, QStringList {"notes.mp4"});
    // Read straight from disk rather than through the link store, which proves the links were
    // saved and pins the file's place and format.
    QFile sidecar(QDir(f.root.path()).filePath("sessions/s1/video_links.json"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const Json links = parseJson(sidecar.readAll());
    QStringList stored;
    for (const auto &segment : links.at("segments"))
        stored.append(QString::fromStdString(segment.at("localPath").get<std::string>()));
    // Stored paths are relative to the root, keep the order of the picks and have spaces replaced:
    // lap one.mp4 becomes lap_one.mp4. The refused file leaves no entry.
    EXPECT_EQ(stored, (QStringList {"sessions/s1/video/imported/lap_one.mp4", "sessions/s1/video/imported/lap_two.mp4"}));
    // A lease still held would mean the import did not give up its hold on the session's links;
    // the same check follows the failed import below.
    EXPECT_EQ(f.links.heldMutationLeaseCount(), 0);

    // Picks that went away in the meantime: nothing changes, and the importSession says why.
    EXPECT_FALSE(runTask(awaited(f.queue.importPickedFiles({f.picks.filePath("gone.mp4")}, importSession("s1")))));
    ASSERT_EQ(f.outcomes.size(), 2u);
    EXPECT_EQ(f.outcomes[1].kind, DesktopImportOutcomeKind::failed);
    EXPECT_EQ(f.outcomes[1].failedCount, 1);
    EXPECT_EQ(f.queue.errorFor("s1"), DesktopImportError::pickedFileUnavailable);
    EXPECT_EQ(runTask(f.links.loadSegments(importSession("s1"))).size(), 2);
    EXPECT_EQ(f.links.heldMutationLeaseCount(), 0);

    // Only broken clips: the failure names them and the session keeps what it had.
    EXPECT_FALSE(runTask(awaited(f.queue.importPickedFiles({f.pick("cut.mp4", QByteArray()) }, importSession("s1")))));
    ASSERT_EQ(f.outcomes.size(), 3u);
    EXPECT_EQ(f.outcomes[2].kind, DesktopImportOutcomeKind::failed);
    EXPECT_EQ(f.outcomes[2].unreadableFiles, QStringList {"cut.mp4"});
    EXPECT_EQ(runTask(f.links.loadSegments(importSession("s1"))).size(), 2);
    // The session's page names the refused file rather than saying the picks went away, under
    // the no-video message and, where footage plays, under the player where it was picked.
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    // Holds the names from the latest import alone: notes.mp4, refused by the first one, is gone
    // from the list.
    EXPECT_EQ(f.queue.unreadableFor("s1"), QStringList {"cut.mp4"});
    for (const auto placement :
        {DesktopSessionImportActivity::Placement::underNoVideoMessage, DesktopSessionImportActivity::Placement::underPlayer}) {
        DesktopSessionImportActivity activity(f.queue, "s1", localization, nullptr, placement);
        auto *line = activity.findChild<QLabel *>("desktop-import-error");
        ASSERT_NE(line, nullptr) << int(placement);
        EXPECT_EQ(line->text(), l10n.desktopImportUnreadableVideos(joinedIsolated({"cut.mp4"}, localeListSeparator(l10n))));
    }
    // A pick that is gone still says so.
    EXPECT_EQ(desktopImportFailureText(l10n, DesktopImportError::pickedFileUnavailable, {}),
        l10n.desktopImportPickedFileUnavailable());
}

// Saved picks hand the session on to be synced with the groups it held before; a failed pick
// hands nothing on.
TEST(DesktopSessionImport, SavedPicksHandTheSessionOnWithTheClipGroupsItHeldBefore)
{
    PickedFilesFixture f;
    // One entry per hand-on: the session's id and the set of group ids passed with it.
    std::vector<std::pair<QString, QSet<QString>>> handedOn;
    const DesktopImportedFootageHandOn onImported = [&handedOn](const SessionRecordingSummary &session,
                                                        const QSet<QString> &before) { handedOn.emplace_back(session.id, before); };
    // Reads the groups from the link store at the moment of the call, so it has to be called
    // before the next import to serve as the earlier state.
    const auto groups = [&f] {
        QSet<QString> ids;
        for (const SessionVideoSegment &clip : runTask(f.links.loadSegments(importSession("s1"))))
            ids.insert(clip.groupId);
        return ids;
    };

    EXPECT_TRUE(runTask(awaited(f.queue.importPickedFiles({f.pick("first.mp4")}, importSession("s1"), onImported))));
    ASSERT_EQ(handedOn.size(), 1u);
    EXPECT_EQ(handedOn[0].first, "s1");
    EXPECT_TRUE(handedOn[0].second.isEmpty());
    const QSet<QString> first = groups();
    ASSERT_EQ(first.size(), 1);

    EXPECT_TRUE(runTask(awaited(f.queue.importPickedFiles({f.pick("second.mp4")}, importSession("s1"), onImported))));
    ASSERT_EQ(handedOn.size(), 2u);
    // The set is the state before the second import, so it holds the first clip's group and not
    // the new one. Each import adds a group of its own, which makes 2 afterwards.
    EXPECT_EQ(handedOn[1].second, first);
    EXPECT_EQ(groups().size(), 2);

    EXPECT_FALSE(runTask(awaited(
        f.queue.importPickedFiles({f.picks.filePath("gone.mp4")}, importSession("s1"), onImported))));
    EXPECT_EQ(handedOn.size(), 2u);

    // A hand-on that fails is reported and leaves the saved import a success.
    testing::LoggingTestScope logging;
    const DesktopImportedFootageHandOn broken = [](const SessionRecordingSummary &, const QSet<QString> &) {
        throw std::runtime_error("queue gone");
    };
    EXPECT_TRUE(runTask(awaited(f.queue.importPickedFiles({f.pick("third.mp4")}, importSession("s1"), broken))));
    EXPECT_EQ(f.outcomes.back().kind, DesktopImportOutcomeKind::completed);
    ASSERT_EQ(logging.backend->errors.size(), 1u);
    EXPECT_EQ(logging.backend->errors.front().reason, QStringLiteral("picked_file_import_sync_handoff_failed"));
}

TEST(DesktopSessionImport, AFirstJobWaitsWhileAScanHoldsItsTransportAndNothingOvertakesIt)
{
    QueueFixture f;
    // The values of these two are never used. Their addresses serve as the identities of two
    // different transports.
    int camera = 0;
    int folder = 0;
    DesktopSessionImport::Review scanning;
    scanning.scanning = true;
    scanning.transport = &camera;
    scanning.source = DesktopImportSource::goProUsb;
    scanning.progress = VideoImportProgress {VideoImportStage::loadingMedia};
    // Puts the queue in the state of a running camera scan for s9, without a job: the session
    // already counts as busy and answers for source and progress.
    f.queue.setReviewForTesting("s9", scanning);
    EXPECT_TRUE(f.queue.isBusyFor("s9"));
    EXPECT_EQ(f.queue.sourceFor("s9"), DesktopImportSource::goProUsb);
    EXPECT_EQ(f.queue.progressFor("s9")->stage, VideoImportStage::loadingMedia);

    Gate cameraJob, folderJob;
    const auto a = f.queue.enqueue(DesktopImportActivityKind::session, cameraJob.run(), &camera, {importSession("s1")},
        DesktopImportSource::goProUsb);
    // The folder is free, but a is first in line and waits for the camera, so b has to wait as
    // well. Starting it would break the queue order.
    const auto b = f.queue.enqueue(DesktopImportActivityKind::session, folderJob.run(), &folder, {importSession("s2")},
        DesktopImportSource::folder);
    EXPECT_FALSE(a->started);
    EXPECT_FALSE(b->started);
    EXPECT_TRUE(f.queue.transportBusy(&camera));
    // A waiting job does not hold its transport: b wants the folder, yet the folder is not busy.
    EXPECT_FALSE(f.queue.transportBusy(&folder));

    // Another scan's end wakes the drain, which waits on while this scan goes on.
    f.queue.holdTransportForScan(&folder);
    // Releasing the folder makes the queue look again at its first job, which must still find the
    // camera taken by the s9 scan.
    f.queue.releaseTransportFromScan(&folder);
    EXPECT_FALSE(a->started);

    scanning.scanning = false;
    scanning.error = DesktopImportError::cameraDisconnected;
    // The review has to stop scanning before noteScanEnded() is called, so that the queue finds
    // the camera free when it looks again.
    f.queue.setReviewForTesting("s9", scanning);
    f.queue.noteScanEnded();
    EXPECT_TRUE(a->started);
    EXPECT_FALSE(b->started);
    // Still busy, but now because of job a instead of the scan.
    EXPECT_TRUE(f.queue.transportBusy(&camera));
    // The ended scan's review is kept, so its error can still be shown after another session's job
    // has started.
    EXPECT_EQ(f.queue.errorFor("s9"), DesktopImportError::cameraDisconnected);
    cameraJob.open.setValue();
    // Ending a started b, so by now b is parked on its own gate and finishes within this call.
    folderJob.open.setValue();
    EXPECT_EQ(f.outcomes.size(), 2u);

    // A session job queued for the session clears a review that no longer scans.
    Gate later;
    f.queueJob(later, "s9");
    EXPECT_EQ(f.queue.reviewFor("s9"), nullptr);
    later.open.setValue();
}

TEST(DesktopSessionImport, AGrantedFolderGoesToTheNextFolderScanOnly)
{
    QTemporaryDir root;
    FakeTime time;
    FakePreferencesStore preferences;
    QtTimerService timers;
    // What the folder prompt will answer. The callback reads it by reference, so the test can
    // change the answer between two prompts.
    std::optional<QString> answer = root.path();
    QStringList titles;
    DesktopFolderVolumeStorage volumes {preferences, timers, [&](QString title, QString) -> QCoro::Task<std::optional<QString>> {
        titles.append(title);
        co_return copyOf(answer);
    }};
    FileSessionVideoLinkStore links {root.path()};
    UnknownStorageUsage usage;
    auto builder = desktopFolderServiceBuilder(volumes, links, usage);
    int built = 0;
    // Counts how many folder services are built, to tell a reused service from a new one.
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time,
        .folderServices = [&] { ++built; return builder(); }, .volumes = &volumes}};

    EXPECT_TRUE(runTask(queue.chooseFolder("Choose the folder that contains your clips")));
    EXPECT_EQ(titles, QStringList {"Choose the folder that contains your clips"});
    // The next prompt is declined. That must not lose the folder granted before it, which the
    // first takeFolderService() still returns.
    answer.reset();
    EXPECT_FALSE(runTask(queue.chooseFolder("again")));
    const auto granted = queue.takeFolderService();
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->volume()->rootPath, root.path());
    const auto fresh = queue.takeFolderService();
    EXPECT_NE(fresh, granted);
    // Taking the granted service used up the grant, so the next one comes without a volume and its
    // scan would not reuse the folder unasked.
    EXPECT_FALSE(fresh->volume());
    // Two choices and two takes make four calls but three builds, which fits the granted service
    // being handed over instead of built again.
    EXPECT_EQ(built, 3);
}

// The video page hears of its own session's finished imports and of folder grants only: a
// cancelled import moved nothing, and another session's import is not its business.
TEST(DesktopSessionImport, TheVideoPageHearsItsSessionsFinishedImportsAndFolderGrants)
{
    QTemporaryDir root;
    FakeTime time;
    FakePreferencesStore preferences;
    QtTimerService timers;
    DesktopFolderVolumeStorage volumes {preferences, timers,
        [&](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return root.path(); }};
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time, .volumes = &volumes}};
    DesktopFootageServices footage;
    DesktopSessionVideoFootageAccess access {queue, footage, &volumes};
    QList<SessionVideoFootageChange> heard;
    // Watches s1 alone; the callback records each change so that its kind can be compared as well
    // as its arrival.
    Subscription watching = access.watchFootage("s1", [&](SessionVideoFootageChange change) { heard.append(change); });

    // Makes an outcome with just the fields this test varies. It is published straight to the
    // stream, so no job has to run.
    const auto outcome = [](QStringList ids, DesktopImportOutcomeKind kind) {
        DesktopImportOutcome made;
        made.kind = kind;
        for (const QString &id : ids) {
            SessionRecordingSummary session;
            session.id = id;
            made.activity.sessions.push_back(session);
        }
        return made;
    };
    // A failed import counts as finished, since it may have saved clips before it stopped. With
    // several sessions it is enough that s1 is among them; an outcome with no session reaches
    // nobody.
    const struct {
        const char *name;
        QStringList sessions;
        DesktopImportOutcomeKind kind;
        bool heard;
    } cases[] = {
        {"its own, completed", {"s1"}, DesktopImportOutcomeKind::completed, true},
        {"its own, failed part way", {"s1"}, DesktopImportOutcomeKind::failed, true},
        {"one of several", {"s0", "s1"}, DesktopImportOutcomeKind::completed, true},
        {"its own, cancelled", {"s1"}, DesktopImportOutcomeKind::cancelled, false},
        {"another session", {"s2"}, DesktopImportOutcomeKind::completed, false},
        {"no session", {}, DesktopImportOutcomeKind::completed, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        queue.outcomes().publish(outcome(c.sessions, c.kind));
        // Nothing heard is asked as emptiness: Qt 6.4 compares two empty lists with a memcmp of
        // null, which the undefined-behaviour sanitizer reports.
        if (c.heard)
            EXPECT_EQ(heard, QList {SessionVideoFootageChange::importFinished});
        else
            EXPECT_TRUE(heard.isEmpty()) << heard.size();
    }

    heard.clear();
    // Asks the volume storage directly, not through the queue, so the grant has to be heard from
    // the storage itself.
    EXPECT_TRUE(runTask(volumes.requestVolumeAccess()));
    EXPECT_EQ(heard, QList {SessionVideoFootageChange::folderGranted});

    // One cancel must end both kinds of news, so an import outcome and a folder grant are each
    // tried again afterwards.
    watching.cancel();
    heard.clear();
    queue.outcomes().publish(outcome({"s1"}, DesktopImportOutcomeKind::completed));
    EXPECT_TRUE(runTask(volumes.requestVolumeAccess()));
    EXPECT_TRUE(heard.isEmpty());
}

// Connects the queue to the background task list: source presents the queue's imports, store keeps
// the history, and model joins the two. model is declared last because it is built from the
// members above it, and is thus destroyed first.
struct TasksFixture {
    explicit TasksFixture(const char *language)
    {
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
    }
    // A history write the test set off ends here, not parked on the loop past the test.
    ~TasksFixture() { EXPECT_TRUE(testing::waitUntil([this] { return !store.isWriting(); })); }
    QTemporaryDir dir;
    FakeTime time {QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()};
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time}};
    DesktopImportTaskSource source {queue};
    BackgroundTaskHistoryStore store {dir.path()};
    testing::FakeRevealer revealer;
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layout {preferences};
    LocalizationService localization;
    DesktopBackgroundTasks model {source, store, nullptr, time, revealer};
};

// Lets posted layout, show and paint events run. Handling one may post another, hence ten rounds;
// each is limited to 5 ms, so a steady stream of events cannot hold the test.
void settleImportWidgets()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(DesktopSessionImport, TheTaskListShowsARunningImportWithItsProgressThenTheFinishedOne)
{
    TasksFixture f("en");
    runTask(f.model.start());
    Gate gate;
    const auto job = f.queue.enqueue(
        DesktopImportActivityKind::pickedFiles, gate.run(), nullptr, {importSession("s1")}, DesktopImportSource::folder);
    // The fraction comes from the bytes, not from the file counts: 256 of 1024 is 0.25, whatever 1
    // and 2 say.
    f.queue.reportProgress(job, VideoImportProgress {VideoImportStage::downloading, 1, 2, 256, 1024, std::nullopt});
    const auto active = f.model.activeImport();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, job->activity.taskId);
    ASSERT_TRUE(active->progress);
    EXPECT_EQ(active->progress->stage, BackgroundImportStage::downloading);
    EXPECT_EQ(active->progress->fraction(), 0.25);
    // Follows the queue's rule that a picked-files job cannot be stopped once started.
    EXPECT_FALSE(active->canCancel);

    // The import moves from active to history inside this call; the assertions below run without
    // turning the event loop.
    gate.open.setValue();
    EXPECT_FALSE(f.model.activeImport());
    ASSERT_EQ(f.model.history().size(), 1u);
    EXPECT_EQ(f.model.history().front().kind, BackgroundTaskKind::videoImport);
    EXPECT_EQ(f.model.history().front().outcome, BackgroundTaskOutcome::completed);
}

TEST(DesktopImportProgress, ShowsStageBarAndBytesAndReadsRightToLeftInArabic)
{
    TasksFixture f("ar");
    // Applies to the whole application, not just this test's widgets, so the last line of the test
    // sets it back.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    const AppLocalizations &l10n = f.localization.l10n();
    DesktopImportProgress control;
    control.resize(500, 80);
    control.present(l10n, std::nullopt, DesktopImportSource::folder);
    control.show();
    settleImportWidgets();
    auto *stage = control.findChild<QLabel *>("desktop-import-progress-stage");
    auto *bar = control.findChild<QProgressBar *>("desktop-import-progress-bar");
    auto *bytes = control.findChild<QLabel *>("desktop-import-progress-bytes");
    EXPECT_EQ(stage->text(), l10n.videoImportPreparing());
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator.
    EXPECT_EQ(bar->maximum(), 0); // indeterminate
    EXPECT_FALSE(bytes->isVisible());

    // Bytes are counted but the total is unknown, so there is no fraction to show: the bar stays
    // busy and the byte line stays hidden.
    VideoImportProgress copying {VideoImportStage::downloading, 1, 2, 777, std::nullopt, std::nullopt};
    control.present(l10n, copying, DesktopImportSource::folder);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bytes->isVisible());

    // 512 MiB of 2 GiB is a quarter, so the bar's value times 4 must equal its maximum.
    copying.bytesDone = 512LL << 20;
    copying.totalBytes = 2LL << 30;
    control.present(l10n, copying, DesktopImportSource::folder);
    settleImportWidgets();
    EXPECT_EQ(stage->text(), l10n.folderVideoImportDownloading());
    EXPECT_EQ(bar->value() * 4, bar->maximum());
    EXPECT_TRUE(bytes->isVisible());
    // The expected text is formatted with the same locale as the control, so the check does not
    // depend on how Arabic writes digits and units.
    EXPECT_TRUE(bytes->text().contains(formatStorageBytes(512LL << 20, l10n.localeName())));
    EXPECT_TRUE(bytes->text().contains(formatStorageBytes(2LL << 30, l10n.localeName())));
    EXPECT_EQ(control.layoutDirection(), Qt::RightToLeft);
    // The column starts at the right edge.
    EXPECT_GT(bar->geometry().left(), control.width() - DesktopImportProgress::kBarWidth - 20);
    // Same stage and same bytes, but another source: the wording has to follow where the clips
    // come from.
    control.present(l10n, copying, DesktopImportSource::goProUsb);
    EXPECT_EQ(stage->text(), l10n.goProVideoImportDownloading());

    // The running import's row in the task list.
    runTask(f.model.start());
    Gate gate;
    const auto job = f.queue.enqueue(
        DesktopImportActivityKind::pickedFiles, gate.run(), nullptr, {importSession("s1")}, DesktopImportSource::folder);
    f.queue.reportProgress(job, copying);
    BackgroundTasksPage page(BackgroundTasksPage::Services {&f.model, &f.layout, &f.localization, {}, {}});
    page.resize(1200, 700);
    page.show();
    settleImportWidgets();
    // Row and status label carry the task id in their object names, so the lookup finds this
    // import's row and no other.
    QWidget *row = page.findChild<QWidget *>("background-task-row-" + job->activity.taskId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->layoutDirection(), Qt::RightToLeft);
    auto *status = page.findChild<QLabel *>("background-task-status-" + job->activity.taskId);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().contains(l10n.folderVideoImportDownloading()));
    // The pictures go to the working directory for viewing by eye; the result of save() is not
    // checked.
    control.grab().save(QDir::current().filePath("desktop_import_progress_ar.png"));
    page.grab().save(QDir::current().filePath("desktop_import_task_row_ar.png"));
    // Ends the job while the gate still exists, since the job's work points into it.
    gate.open.setValue();
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(DesktopImportTexts, MatchLinesCountSegmentsConfidenceAndSize)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    VideoImportMatch match;
    match.segments.resize(3);
    match.confidence = 0.87;
    // 3 times 2^29 bytes is one and a half times 2^30, shown as 1.5 GB.
    match.totalBytes = 3LL << 29;
    // Each part sits between the isolate marks U+2068 and U+2069, so mixed text directions cannot
    // reorder the line. Spaces inside a part are non-breaking, which leaves the separators as the
    // places to wrap.
    EXPECT_EQ(desktopMatchSummary(match, l10n, "en"), QStringLiteral(u"\u20683\u00A0video\u00A0segments\u2069 · \u2068Confidence\u00A087%\u2069 · \u20681.5\u00A0GB\u2069"));
    match.segments.resize(1);
    match.totalBytes = 0;
    // One segment takes the singular, a total of 0 bytes leaves the size out, and the session
    // number 2 turns the confidence into a match with that session.
    EXPECT_EQ(desktopMatchSummary(match, l10n, "en", 2), QStringLiteral(u"\u20681\u00A0video\u00A0segment\u2069 · \u206887%\u00A0match\u00A0with\u00A0Session\u00A02\u2069"));

    // A first segment without a capture start gives no range at all, rather than an empty string.
    EXPECT_EQ(desktopMatchTimeRange(match, "en"), std::nullopt);
    // Built without a time zone, so it is local time and reads 23:50 on any machine.
    const QDateTime start(QDate(2026, 5, 1), QTime(23, 50));
    match.segments.first().captureStartedAt = start;
    EXPECT_EQ(desktopMatchTimeRange(match, "en"), "23:50");
    // Twenty minutes after 23:50 is 00:10 on the next day. The range shows the two clock times and
    // does not mark the change of date.
    match.segments.first().captureEndedAt = start.addSecs(20 * 60);
    EXPECT_EQ(desktopMatchTimeRange(match, "en"), QString::fromUtf8("23:50–00:10"));
}

} // namespace
} // namespace quintrel
