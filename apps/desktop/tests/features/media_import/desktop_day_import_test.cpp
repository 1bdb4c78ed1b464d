#include "apps/desktop/features/media_import/desktop_day_import.h"
#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/media_import/desktop_session_footage_import.h"
#include "apps/desktop/features/media_import/desktop_video_poster_frames.h"
#include "apps/desktop/features/media_import/presentation/desktop_add_media_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_day_import_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_dialog.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "apps/desktop/tests/support/label_ink.h"
#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/tests/support/folder_storage_usage.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/fixed_time_zone.h"
#include "quintrel_core/tests/support/gopro_stand_in_camera.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDebug>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quintrel {
namespace {

using testing::runOnIdleVirtualTime;
using testing::runTask;

// Session times, recording times and the clip's creation time are counted from this instant, 09:00
// UTC, so the sums in the tests can be done by hand and do not depend on the machine's time zone.
const QDateTime kDayStart(QDate(2026, 5, 1), QTime(9, 0), QTimeZone::utc());

// Makes a session of 20 minutes that starts the given minutes into the day: dayOf("s2", 60) runs
// from 10:00 to 10:20 UTC. The id also ends up in the car name, which lets a dialog test tell
// whose row it is looking at.
SessionRecordingSummary dayOf(const QString &id, int fromDayMinutes)
{
    SessionRecordingSummary s;
    s.id = id;
    s.carName = QStringLiteral("Kart ") + id;
    s.startedAt = kDayStart.addSecs(fromDayMinutes * 60);
    s.stoppedAt = s.startedAt.addSecs(20 * 60);
    return s;
}

// The support folder's free space, or a full disk once freeBytes is set.
class DayStorage final : public PhoneStorageUsageProvider {
public:
    // The folder is measured by a real usage provider until a test takes over, so a normal run
    // sees real free space.
    explicit DayStorage(QString folder) : m_folder(std::move(folder)) {}
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override
    {
        // The test is whether a number is set, not whether it is above zero: freeBytes = 0 counts
        // as set and reports a full disk.
        if (freeBytes)
            co_return PhoneStorageUsage {*freeBytes};
        co_return co_await m_folder.loadPhoneStorageUsage();
    }
    // May be changed in the middle of a run: the answer is worked out at each call, so the next
    // request for the usage sees the new value. Resetting it gives the real disk back.
    std::optional<qint64> freeBytes;

private:
    testing::FolderStorageUsage m_folder;
};

struct DayFixture {
    DayFixture()
    {
        EXPECT_TRUE(camera.listen());
        // One recording covering most of each session, each in two chapters.
        for (int i = 0; i < 3; ++i) {
            // The recording begins 30 s after its session. For i = 1 that is 10:00:30, in the
            // session from 10:00 to 10:20 and 40 minutes clear of the next one, so a recording
            // fits one session and no other.
            const QDateTime at = kDayStart.addSecs(i * 3600 + 30);
            // Pads the number to four digits, as GoPro file names have it: i = 0 gives 0001, and
            // with the chapter prefix GX010001.MP4 and GX020001.MP4. The shared number is what
            // ties two chapters to one recording.
            const QString recording = QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0'));
            // The size grows with i, so files of different recordings differ in length: the second
            // recording has chapters of 3001 and 2001 bytes, which the session import test checks
            // on disk.
            camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX01") + recording + QStringLiteral(".MP4"), 3000 + i,
                Json(at.toSecsSinceEpoch()), 570, Json(at.toSecsSinceEpoch()));
            // Chapter two is stamped 570 s after chapter one, where that one ends: 09:00:30 plus
            // 570 s is 09:10:00 for the first recording.
            camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX02") + recording + QStringLiteral(".MP4"), 2000 + i,
                Json(at.addSecs(570).toSecsSinceEpoch()), 600);
        }
    }
    QList<SessionRecordingSummary> sessions() const
    {
        // The ids follow the order of the day, and tests rely on it: entries[0] is s1, entries[1]
        // is s2 and entries[2] is s3.
        return {dayOf(QStringLiteral("s1"), 0), dayOf(QStringLiteral("s2"), 60), dayOf(QStringLiteral("s3"), 120)};
    }
    // Scans the camera to the end, so the plan is there when this returns. Tests that need to look
    // into a running scan start scanDay themselves.
    void scan()
    {
        // A QCoro task starts running as soon as it is called, so the scan has already sent its
        // first work when the fake clock begins to move.
        auto running = day.scanDay(sessions(), DesktopImportSource::goProUsb);
        runOnIdleVirtualTime(std::move(running), time);
    }

    // Shared by the camera, the camera service, the volumes and the queue, so one clock drives
    // their waits together.
    FakeTime time;
    QTemporaryDir root;
    FakePreferencesStore preferences;
    FileSessionVideoLinkStore links {root.path()};
    DayStorage storage {root.path()};
    // The folder picker answers nothing, as if the user had dismissed it, since these tests take
    // their footage from the camera.
    DesktopFolderVolumeStorage volumes {
        preferences, time, [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
    testing::StandInGoProCamera camera {&time};
    ConfiguredGoProCameraScanner scanner {camera.baseUri()};
    GoProMediaImportService service {{&scanner, &links, &storage, &time, &time, {}}};
    // Built without the folder service builder that the folder fixture passes, so this queue
    // serves camera footage.
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {&links, &volumes, &storage,
        std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), &time}};
    // Shares the queue and the link store with the tests, which can therefore watch the queue's
    // progress and read what was saved while the day runs.
    DesktopDayImport day {queue, &service, &links};
};

// Follows one day through from scan to import with one session unticked, and checks the plan, the
// camera's request count, the callback, the outcome and the saved links against each other.
TEST(DesktopDayImport, ScansTheCameraOnceAndImportsEveryTickedSessionInOneJob)
{
    DayFixture f;
    // The queue reports the scan's progress while it runs.
    int progressSeen = 0;
    // The listener also fires during the import further down. The dayScanning check keeps the
    // count to the scan, where day and queue must report the very same progress.
    auto watching = f.day.addListener([&] {
        if (f.day.dayScanning() && f.day.progress()) {
            ++progressSeen;
            EXPECT_EQ(f.queue.progress(), f.day.progress());
        }
    });
    f.scan();
    EXPECT_GT(progressSeen, 0);
    // Progress belongs to a running job: once the scan is over the queue must have none left, or
    // the interface would go on showing a bar.
    EXPECT_FALSE(f.queue.progress());
    ASSERT_TRUE(f.day.dayBatch());
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::ready);
    EXPECT_EQ(f.day.dayBatch()->checkedCount(), 3);
    // The count shows that the sessions share one listing. Listing the card for each of the three
    // sessions would make it four with the probe.
    EXPECT_EQ(f.camera.countOf("/gopro/media/list"), 2); // the probe and one listing

    // Leaves two of three sessions ticked; the rest of the test checks that s3 is untouched
    // everywhere: callback, outcome and disk.
    f.day.setDaySessionChecked(QStringLiteral("s3"), false);
    std::vector<DesktopImportOutcome> outcomes;
    auto listening = f.queue.outcomes().subscribe([&](const DesktopImportOutcome &o) { outcomes.push_back(o); });
    QStringList handedOn;
    // Called for a session once its footage is in. The set is empty here because neither session
    // had a video linked before the run.
    auto importing = f.day.importDay([&](const SessionRecordingSummary &s, const QSet<QString> &before) {
        EXPECT_TRUE(before.isEmpty());
        handedOn.append(s.id);
    });
    runOnIdleVirtualTime(std::move(importing), f.time);
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::complete);
    // The sessions are handed on in the order of the plan, and the unticked s3 is not among them.
    EXPECT_EQ(handedOn, QStringList({QStringLiteral("s1"), QStringLiteral("s2")}));
    // The whole day makes one job and therefore one outcome, not one per session. It counts 2
    // although four files were fetched, since a recording's two chapters do not count separately.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].activity.kind, DesktopImportActivityKind::day);
    EXPECT_EQ(outcomes[0].importedCount, 2);
    for (const char *id : {"s1", "s2"}) {
        // Reads the saved manifest straight from disk, so the check does not lean on the store
        // that wrote it. A file that cannot be opened gives an empty array, and both checks below
        // then fail with the session's id.
        const QByteArray links = [&] {
            QFile file(f.root.path() + QStringLiteral("/sessions/%1/video_links.json").arg(QString::fromLatin1(id)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        EXPECT_TRUE(links.contains("GX01")) << id;
        EXPECT_TRUE(links.contains("GX02")) << id;
    }
    // No manifest at all is stricter than an empty one: the unticked session's folder was not
    // written to.
    EXPECT_FALSE(QFile::exists(f.root.path() + QStringLiteral("/sessions/s3/video_links.json")));
    // A finished run must release the day, so another can be started from the same plan.
    EXPECT_TRUE(f.day.canStartDay());
}

// Cancelled while its second session downloads: the first stays imported, the rest are left
// to a later run, which imports exactly those.
TEST(DesktopDayImport, ACancelInTheMiddleOfARunLeavesTheRestPendingForTheNextRun)
{
    // Uses the day's own notifications to cancel at an exact point, when s1 is in and s2 has
    // begun, instead of guessing a moment by time.
    DayFixture f;
    f.scan();
    bool asked = false;
    auto watching = f.day.addListener([&] {
        const auto &batch = f.day.dayBatch();
        // Filters out notifications from before the download and those after the cancel. Status
        // must be checked before the entries, as an entry's result is of interest only while the
        // run is on.
        if (asked || !batch || batch->status != SessionVideoBatchStatus::downloading)
            return;
        for (const SessionVideoBatchEntry &entry : batch->entries) {
            if (entry.session.id == u"s2" && entry.result == SessionVideoBatchEntryResult::importing) {
                // Set before cancelDay is called, so if that call notifies the listeners again the
                // nested call returns at once and does not cancel twice.
                asked = true;
                f.day.cancelDay();
            }
        }
    });
    // Returns when the cancelled run has wound down, not when the cancel was asked for, so the
    // results read below are final.
    runOnIdleVirtualTime(f.day.importDay({}), f.time);
    // Without this, a run in which s2 was not seen importing would make the checks below fail for
    // a misleading reason.
    ASSERT_TRUE(asked);
    // Looks the entry up in the current plan at each call, so it can be used again after the
    // second run. An unknown id yields skipped, a value no check here expects, so a missing entry
    // fails the test.
    const auto resultOf = [&](const char *id) {
        for (const SessionVideoBatchEntry &entry : f.day.dayBatch()->entries)
            if (entry.session.id == QLatin1String(id))
                return entry.result;
        return SessionVideoBatchEntryResult::skipped;
    };
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::cancelled);
    EXPECT_EQ(resultOf("s1"), SessionVideoBatchEntryResult::imported);
    // The interrupted session goes back to pending rather than to failed, which means a cancel
    // leaves no error behind and the session is chosen again next time.
    EXPECT_EQ(resultOf("s2"), SessionVideoBatchEntryResult::pending);
    EXPECT_EQ(resultOf("s3"), SessionVideoBatchEntryResult::pending);
    // pendingImports is what the next run will take. The imported s1 must be gone from it, or it
    // would be fetched twice.
    QStringList left;
    for (const SessionVideoBatchEntry &entry : f.day.dayBatch()->pendingImports())
        left.append(entry.session.id);
    EXPECT_EQ(left, (QStringList {"s2", "s3"}));

    watching.cancel();
    // The second run uses the same plan with no new scan. The callback list shows it took up s2
    // and s3 and did not hand on s1 again.
    QStringList handedOn;
    runOnIdleVirtualTime(
        f.day.importDay([&](const SessionRecordingSummary &s, const QSet<QString> &) { handedOn.append(s.id); }), f.time);
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::complete);
    EXPECT_EQ(handedOn, (QStringList {"s2", "s3"}));
    EXPECT_EQ(resultOf("s2"), SessionVideoBatchEntryResult::imported);
    EXPECT_EQ(resultOf("s3"), SessionVideoBatchEntryResult::imported);
}

// A full disk would hit the sessions after it too, so it ends the run, unlike a bad file, which
// costs one session. The plan then tells the session that failed from the one not tried.
TEST(DesktopDayImport, AFullDiskStopsTheRunAndTheNextRunImportsTheFailedAndTheUnattemptedSessions)
{
    // The disk fills while s2 is being imported, so s1 shows what was done before, s2 what was
    // under way and s3 what was still to come.
    DayFixture f;
    f.scan();
    auto watching = f.day.addListener([&] {
        const auto &batch = f.day.dayBatch();
        // The set freeBytes doubles as the sign that the disk was filled already, so no separate
        // flag is kept.
        if (f.storage.freeBytes || !batch || batch->status != SessionVideoBatchStatus::downloading)
            return;
        for (const SessionVideoBatchEntry &entry : batch->entries) {
            if (entry.session.id == u"s2" && entry.result == SessionVideoBatchEntryResult::importing)
                f.storage.freeBytes = 0;
        }
    });
    runOnIdleVirtualTime(f.day.importDay({}), f.time);
    // Makes sure the disk was really filled during the run before its consequences are checked.
    ASSERT_TRUE(f.storage.freeBytes);
    // Refers into the day's current plan and is used just until the second run begins; the checks
    // after that ask the day for its plan again.
    const auto &batch = *f.day.dayBatch();
    EXPECT_EQ(batch.status, SessionVideoBatchStatus::failed);
    // The same error is kept twice: for the day, since it ended the run, and for s2, whose row has
    // to explain itself.
    EXPECT_EQ(f.day.dayError(), DesktopImportError::diskFull);
    EXPECT_EQ(f.day.dayErrorFor(QStringLiteral("s2")), DesktopImportError::diskFull);
    EXPECT_EQ(batch.entries[0].result, SessionVideoBatchEntryResult::imported);
    EXPECT_EQ(batch.entries[1].result, SessionVideoBatchEntryResult::failed);
    // Pending, not failed: the run stopped before this session was tried.
    EXPECT_EQ(batch.entries[2].result, SessionVideoBatchEntryResult::pending);

    // Must come before the reset on the next line. The listener takes an unset freeBytes as a disk
    // not yet filled, so it would fill it again as soon as the second run reached s2.
    watching.cancel();
    f.storage.freeBytes.reset();
    QStringList handedOn;
    runOnIdleVirtualTime(
        f.day.importDay([&](const SessionRecordingSummary &s, const QSet<QString> &) { handedOn.append(s.id); }), f.time);
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::complete);
    // Both kinds of leftover are taken up, the failed s2 first and then the untried s3, in the
    // plan's order.
    EXPECT_EQ(handedOn, (QStringList {"s2", "s3"}));
    // Errors of an earlier run must not outlive a successful one, either for the day or for the
    // session.
    EXPECT_FALSE(f.day.dayError());
    EXPECT_FALSE(f.day.dayErrorFor(QStringLiteral("s2")));
}

// Sets a fault in one file against the full disk: the run goes on to s3, the day ends as complete,
// and the loss is told by the counts and by the session's own error.
TEST(DesktopDayImport, AFailedSessionLetsTheRunGoOnAndTheOutcomeKeepsItsFailedCount)
{
    DayFixture f;
    f.scan();
    // The second chapter of the second recording. Its first chapter is still served, so the test
    // also shows that one bad chapter fails the whole session rather than leaving half a recording
    // linked as a success.
    f.camera.faults.faultyName = QStringLiteral("GX020002.MP4");
    f.camera.faults.downloadStatus = 404;
    std::vector<DesktopImportOutcome> outcomes;
    auto listening = f.queue.outcomes().subscribe([&](const DesktopImportOutcome &o) { outcomes.push_back(o); });
    auto importing = f.day.importDay({});
    runOnIdleVirtualTime(std::move(importing), f.time);
    const auto &batch = *f.day.dayBatch();
    EXPECT_EQ(batch.status, SessionVideoBatchStatus::complete);
    EXPECT_EQ(batch.entries[0].result, SessionVideoBatchEntryResult::imported);
    EXPECT_EQ(batch.entries[1].result, SessionVideoBatchEntryResult::failed);
    EXPECT_EQ(batch.entries[2].result, SessionVideoBatchEntryResult::imported);
    EXPECT_EQ(f.day.dayErrorFor(QStringLiteral("s2")), DesktopImportError::unexpected);
    ASSERT_EQ(outcomes.size(), 1u);
    // The outcome is completed even with a failure in it. The counts tell the rest: 2 imported and
    // 1 failed make up the three ticked sessions.
    EXPECT_EQ(outcomes[0].kind, DesktopImportOutcomeKind::completed);
    EXPECT_EQ(outcomes[0].importedCount, 2);
    EXPECT_EQ(outcomes[0].failedCount, 1);
    // The failed session keeps its choice, so a second run imports what is left.
    EXPECT_EQ(batch.pendingImports().size(), 1);
    // The dialog is built after the run has ended, so what it shows comes from the day's kept
    // state and not from notifications it might have missed.
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"de"));
    DesktopDayImportDialog dialog(f.day, localization, nullptr);
    // The dialog lives on the stack, so Qt must not delete it when it closes.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *retry = dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-start"));
    ASSERT_NE(retry, nullptr);
    // The start button turns into a retry while failed work is left. The text is compared through
    // the localization rather than spelled out, so rewording a translation does not break the
    // test.
    EXPECT_EQ(retry->text(), localization.l10n().desktopDayImportRetry());
    EXPECT_TRUE(retry->isEnabled());
    auto *close = dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), localization.l10n().closeAction());
}

// Covers two ways a scan can yield no footage: no sessions to look for, which must leave no plan
// behind, and no camera, which must leave a failed plan that can be shown.
TEST(DesktopDayImport, ACameraScanWithoutACameraFailsWithItsErrorAndNoSessionsLeaveTheDayUntouched)
{
    DayFixture f;
    NullGoProCameraScanner nothing;
    // Same stores and clock as the fixture's service, with a scanner that finds nothing, so the
    // missing camera is the one difference.
    GoProMediaImportService blind {{&nothing, &f.links, &f.storage, &f.time, &f.time, {}}};
    DesktopDayImport day {f.queue, &blind, &f.links};
    // An empty list of sessions ends before a plan is made. It runs first because the next scan
    // leaves a plan in the day.
    runOnIdleVirtualTime(day.scanDay({}, DesktopImportSource::goProUsb), f.time);
    EXPECT_FALSE(day.dayBatch());
    runOnIdleVirtualTime(day.scanDay(f.sessions(), DesktopImportSource::goProUsb), f.time);
    // A plan exists even though the scan failed: it carries the failed status, and the dialog
    // below is drawn from it.
    ASSERT_TRUE(day.dayBatch());
    EXPECT_EQ(day.dayBatch()->status, SessionVideoBatchStatus::failed);
    EXPECT_EQ(day.dayError(), DesktopImportError::cameraNotFound);
    // This day was given the queue, a camera service and the links, and nothing to read a folder
    // with, so the folder source is refused.
    EXPECT_FALSE(day.canScanDay(DesktopImportSource::folder));

    // The dialog says the day failed, and under it, in the error colour, why.
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    DesktopDayImportDialog dialog(day, localization, nullptr);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-status"));
    auto *error = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-error"));
    ASSERT_NE(status, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Video import failed."));
    // isVisibleTo asks whether the label would show if the dialog did. The dialog is not shown in
    // this test, so isVisible would be false in any case.
    EXPECT_TRUE(error->isVisibleTo(&dialog));
    EXPECT_EQ(error->text(), desktopImportErrorMessage(localization.l10n(), DesktopImportError::cameraNotFound));
    // A label paints its text in the palette's WindowText role, so this is the colour the reader
    // sees.
    EXPECT_EQ(error->palette().color(QPalette::WindowText), DesktopColors::of(DesktopColors::error));
}

// A 2 s clip made once for the suite, created 1 min into the first session of the day.
const QString &dayClip()
{
    // Static, so the clip outlives the test that made it and serves the ones after it; the folder
    // is removed when the program ends.
    static QTemporaryDir dir;
    static QString clip;
    // An empty string means there is no clip yet. It stays empty when ffmpeg is missing or fails,
    // so a later call tries again, and callers must be ready for an empty path.
    if (!clip.isEmpty() || !testing::programsInstalled({"ffmpeg"}))
        return clip;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    // Draws a test pattern of 160x120 at 10 frames a second for 2 s, 20 frames in all, which is
    // quick to encode and to copy. The creation time written into the file, 09:01:00, lets a scan
    // place the clip in the day; -nostdin keeps ffmpeg from waiting for console input.
    ffmpeg.start(QStringLiteral("ffmpeg"),
        {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2", "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-metadata",
            "creation_time=" + kDayStart.addSecs(60).toString(Qt::ISODate), path});
    // waitForFinished is false when ffmpeg could not start or ran over a minute, and the exit code
    // catches an encoding that failed. The path is published after both checks, so a half-written
    // clip is not handed out.
    if (ffmpeg.waitForFinished(60'000) && ffmpeg.exitCode() == 0)
        clip = path;
    return clip;
}

// A session of 3 s around the clip (or, later in the day, without it): the clip covers most of it.
SessionRecordingSummary clipSession(const QString &id, int fromDayMinutes = 0)
{
    // Takes the id and car name from dayOf and replaces the 20 minutes, of which a 2 s clip would
    // cover far too little to be taken for the session's video.
    SessionRecordingSummary s = dayOf(id, fromDayMinutes);
    // With 0 minutes the session starts at 09:01:00, the very second the clip was created. With 60
    // it starts at 10:01:00, almost an hour after the clip has ended.
    s.startedAt = kDayStart.addSecs(60 + fromDayMinutes * 60);
    // Three seconds against a clip of two: it covers two thirds of the session.
    s.stoppedAt = s.startedAt.addSecs(3);
    return s;
}

// A folder day: a card folder the picker answers with, the queue's fresh folder services, and
// the footage recovery over resolutions the test sets per session.
struct FolderDayFixture {
    // Folder tests cannot do without the clip, so a machine without ffmpeg fails here, by name,
    // and not just in a later check.
    FolderDayFixture() { EXPECT_FALSE(dayClip().isEmpty()); }
    // Puts a copy of the clip on the card under the given name and returns its path. Its bytes are
    // the same under whatever name, so tests tell footage apart by file name, size and place.
    QString put(const QString &relative)
    {
        const QString path = card.filePath(relative);
        // QFile::copy does not make missing folders, and DCIM/100GOPRO is not there on a fresh
        // card.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::copy(dayClip(), path);
        // As a camera leaves it: modified when the recording ended.
        QFile file(path);
        // setFileTime works on an open file. The copy would otherwise carry a time that has
        // nothing to do with the day.
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        // 09:01:02, the creation time plus the clip's 2 s, so both times a scan could read from
        // the file agree with each other.
        EXPECT_TRUE(file.setFileTime(kDayStart.addSecs(62), QFileDevice::FileModificationTime));
        return path;
    }
    // Chooses the folder first, because a folder scan reads the folder chosen last. The fixture's
    // picker answers with the card, so no dialog opens, and the plan is ready on return.
    void scan(const QList<SessionRecordingSummary> &sessions)
    {
        EXPECT_TRUE(runTask(day.chooseFolder(QStringLiteral("Pick"))));
        runTask(day.scanDay(sessions, DesktopImportSource::folder));
    }
    // Reads the links back from the store, so tests judge what was saved and not what the plan
    // claims. It works for links to files that are gone, too.
    QList<SessionVideoSegment> stored(const SessionRecordingSummary &session)
    {
        return runTask(links.loadManifestSegmentsUncheckedForTesting(session));
    }
    // Describes a clip linked in an earlier import whose file has vanished. Name and size are
    // parameters because they decide whether a file on the card passes for the same one.
    static SessionVideoSegment deadClip(const QString &path, const QString &name, qint64 size)
    {
        SessionVideoSegment clip;
        clip.localPath = path;
        clip.sourceFolder = QStringLiteral("100GOPRO");
        clip.sourceFileName = name;
        clip.fileSizeBytes = size;
        // A mark to recognise the saved clip by: if it is still there after an import, the old
        // link was mended and not replaced by a new one.
        clip.groupId = QStringLiteral("old");
        clip.chapterIndex = 1;
        // The clip is saved at the very start of the session, covering its first 2 s.
        clip.sessionStartMs = 0;
        clip.sessionEndMs = 2000;
        clip.durationMs = 2000;
        return clip;
    }
    // The session links one clip whose file is gone.
    void linkDead(const SessionRecordingSummary &session, const SessionVideoSegment &clip)
    {
        // Missing footage has two sides that must agree: the link saved here and the resolution
        // below, which says the linked file cannot be found. With one of them absent the session
        // would not look like one that lost its footage.
        runTask(links.saveSegmentsUnchecked(session, {clip}));
        SessionVideoResolution resolution;
        // One external clip, with its group, its path and the reason all named as missing, so
        // nothing of the session's footage counts as available.
        resolution.externalCount = 1;
        resolution.missingGroups = {clip.groupId};
        resolution.missingExternalPaths = {clip.localPath};
        resolution.pathReasons.insert(clip.localPath, LinkedFootageUnavailableReason::fileMissing);
        // Kept by session id and looked up by the footage service when it asks, so it has to be in
        // place before the scan.
        resolutions.insert(session.id, resolution);
    }

    // Comes first so that the zone is fixed before the other members are built.
    FixedTimeZone zone {"UTC"};
    FakeTime time;
    // Two separate folders: the app's own storage here and the card below. A test can tell a copy
    // from a link by which of them the saved path lies in.
    QTemporaryDir support;
    QTemporaryDir card;
    FakePreferencesStore preferences;
    // Stored as given: the dead links of the tests have no file to probe.
    FileSessionVideoLinkStore links {support.path(),
        [](QList<SessionVideoSegment> segments) -> QCoro::Task<QList<SessionVideoSegment>> { co_return segments; }};
    testing::FolderStorageUsage storage {support.path()};
    // Folder work reads real files, so real timers go with it, and the tests wait with runTask or
    // waitUntil instead of moving the fake clock.
    QtTimerService timers;
    // Answers for the user with the card's folder. The lambda holds the fixture's address, so the
    // fixture must not be copied or moved.
    DesktopFolderVolumeStorage volumes {preferences, timers, [this](QString, QString) -> QCoro::Task<std::optional<QString>> {
        co_return card.path();
    }};
    // Unlike the camera fixture's queue, this one gets a builder for folder services and the
    // volumes, which it needs to read and import from a folder.
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {&links, &volumes, &storage,
        std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), &time,
        desktopFolderServiceBuilder(volumes, links, storage), nullptr, &volumes}};
    // Filled by linkDead and read by the footage service below.
    QHash<QString, SessionVideoResolution> resolutions;
    FolderFootageRecovery recovery {links, volumes, storage};
    DesktopSessionFootageService footage {{&queue, &links, &volumes, &recovery,
        [this](SessionRecordingSummary session) -> QCoro::Task<SessionVideoResolution> {
            // A session without an entry gets an empty resolution, which says that it misses
            // nothing.
            co_return resolutions.value(session.id);
        }}};
    // The camera service is null: this day knows folders alone. Links, footage and recovery are
    // the same objects the tests use, so changes made by either side are seen by the other.
    DesktopDayImport day {{&queue, nullptr, &links, &footage, &recovery,
        [](QString path) -> QCoro::Task<std::optional<QString>> { co_return path; }, {}}};
};

// Two sessions share one clip, which lies in the first and far from the second, so the plan must
// take it for s1 and leave s2 to the user. Importing in place must then save the card's own path.
TEST(DesktopDayImport, AFolderDayLinksItsFootageInPlaceOrCopiesIt)
{
    FolderDayFixture f;
    const QString clip = f.put(QStringLiteral("DCIM/100GOPRO/GX010001.MP4"));
    // s1 starts at 09:01:00 with the clip, s2 at 10:01:00.
    const QList<SessionRecordingSummary> sessions {clipSession(QStringLiteral("s1"), 0), clipSession(QStringLiteral("s2"), 60)};
    EXPECT_TRUE(f.day.canScanDay(DesktopImportSource::folder));
    f.scan(sessions);
    ASSERT_TRUE(f.day.dayBatch());
    const SessionVideoBatchState &plan = *f.day.dayBatch();
    ASSERT_EQ(plan.status, SessionVideoBatchStatus::ready);
    EXPECT_EQ(f.day.daySource(), DesktopImportSource::folder);
    // One of two sessions will be imported. The plan still has an entry for the other, so the user
    // can choose for it by hand.
    ASSERT_EQ(plan.pendingImports().size(), 1);
    EXPECT_EQ(plan.pendingImports()[0].session.id, u"s1");
    EXPECT_FALSE(plan.entries[1].willImport()); // offered the clip, but not sure enough to take it

    // The empty first argument means that nobody is told about imported sessions; the mode is what
    // this test is about.
    runTask(f.day.importDay({}, DesktopVideoImportMode::useInPlace));
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::complete);
    const QList<SessionVideoSegment> linked = f.stored(sessions[0]);
    ASSERT_EQ(linked.size(), 1);
    // The saved path is the file on the card itself. A copy would lie in the support folder.
    EXPECT_EQ(linked[0].localPath, clip);

    // The same day again, copying: the clip is held already, so nothing new is offered.
    f.scan(sessions);
    // The import saved the link, so the new scan finds the session supplied and proposes nothing.
    // Otherwise the same clip would be linked twice.
    EXPECT_TRUE(f.day.dayBatch()->pendingImports().isEmpty());
}

// Sets the two ways of dealing with lost footage side by side. A file on the card with the saved
// name and size mends the old link; a different file can just take its place, which needs the
// user's consent.
TEST(DesktopDayImport, AFolderDayRelinksMissingFootageItFindsAndReplacesWhatItCannot)
{
    FolderDayFixture f;
    const QString clip = f.put(QStringLiteral("DCIM/100GOPRO/GX010001.MP4"));
    // The size of the card's file, used in the dead link below so that both name and size match.
    const qint64 size = QFileInfo(clip).size();
    const SessionRecordingSummary s1 = clipSession(QStringLiteral("s1"), 0);
    // The very file (name and size) once linked from a drive that is gone: relinked in place.
    f.linkDead(s1, FolderDayFixture::deadClip(QStringLiteral("/gone/GX010001.MP4"), QStringLiteral("GX010001.MP4"), size));
    f.scan({s1});
    // A copy, not a reference: the import further down changes the plan the entry comes from.
    const SessionVideoBatchEntry entry = f.day.dayBatch()->entries[0];
    ASSERT_EQ(entry.selectedMatches.size(), 1);
    EXPECT_EQ(entry.linkedVideo, SessionLinkedVideo::none); // missing footage does not count as held
    EXPECT_EQ(f.day.dayFootageRecovery(QStringLiteral("s1"), entry.selectedMatches), DesktopFootageRecovery::Kind::relink);
    // Nothing would be lost by relinking, so the user need not be asked.
    EXPECT_FALSE(f.day.dayOffersReplacement());
    runTask(f.day.importDay({}, DesktopVideoImportMode::useInPlace));
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::complete);
    QList<SessionVideoSegment> linked = f.stored(s1);
    ASSERT_EQ(linked.size(), 1);
    // The path now points at the card, while the clip around it is the one saved before.
    EXPECT_EQ(linked[0].localPath, clip);
    EXPECT_EQ(linked[0].groupId, u"old"); // the saved clip keeps its group (and its sync)

    // Another recording was linked: it can only be replaced, and only when the user says so.
    const SessionRecordingSummary s2 = clipSession(QStringLiteral("s2"), 0);
    // Neither the name nor the size of 77 bytes fits the clip on the card, so the saved link
    // cannot be mended with it.
    f.linkDead(s2, FolderDayFixture::deadClip(QStringLiteral("/gone/GX019999.MP4"), QStringLiteral("GX019999.MP4"), 77));
    f.scan({s2});
    const SessionVideoBatchEntry other = f.day.dayBatch()->entries[0];
    // s2 covers the same three seconds as s1, so the same clip is proposed; the saved link alone
    // turns relink into replace.
    EXPECT_EQ(f.day.dayFootageRecovery(QStringLiteral("s2"), other.selectedMatches), DesktopFootageRecovery::Kind::replace);
    EXPECT_TRUE(f.day.dayOffersReplacement());
    // The last argument is the consent to replace, which the dialog gets by asking. Mode and
    // consent are independent: here the new footage is copied as well.
    runTask(f.day.importDay({}, DesktopVideoImportMode::copyToQuintrel, true));
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::complete);
    linked = f.stored(s2);
    // Still one clip: the new one took the dead link's place and was not added next to it.
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(linked[0].sourceFileName, u"GX010001.MP4");
    // The path lies in the session's own folder under the app's storage, so the card may go away
    // afterwards.
    EXPECT_TRUE(linked[0].localPath.startsWith(f.support.path() + QStringLiteral("/sessions/s2/video/")));
}

// Closing the dialog forgets the day: its plan, the folder it read and what it could restore.
// Closed or cancelled while the scan runs, the log names the phase as the status does.
TEST(DesktopDayImport, ClosingTheDayForgetsItsFolderAndRecoveriesAndACancelledScanNamesItsPhase)
{
    // Started before the work it watches, so the log entries of both cancelled scans are caught.
    testing::LoggingTestScope logging;
    FolderDayFixture f;
    const QString clip = f.put(QStringLiteral("DCIM/100GOPRO/GX010001.MP4"));
    const SessionRecordingSummary s1 = clipSession(QStringLiteral("s1"), 0);
    f.linkDead(s1, FolderDayFixture::deadClip(QStringLiteral("/gone/GX010001.MP4"), QStringLiteral("GX010001.MP4"),
                       QFileInfo(clip).size()));
    f.scan({s1});
    // Keeps the matches alive on their own. After the day is closed the same question is put with
    // the same matches, so a different answer can come just from the day having forgotten.
    const QList<VideoImportMatchPtr> chosen = f.day.dayBatch()->entries[0].selectedMatches;
    ASSERT_EQ(f.day.dayFootageRecovery(QStringLiteral("s1"), chosen), DesktopFootageRecovery::Kind::relink);
    ASSERT_NE(f.day.dayScanFolder(), nullptr);
    // What a closed day must drop: the plan, the folder and the recoveries. A recovery left behind
    // could be applied to a later scan of another folder.
    f.day.clearDay();
    EXPECT_FALSE(f.day.dayBatch());
    EXPECT_EQ(f.day.dayScanFolder(), nullptr);
    EXPECT_EQ(f.day.dayFootageRecovery(QStringLiteral("s1"), chosen), std::nullopt);

    // Gathers the phase field from the entries that report a cancelled day. Message, scope and the
    // presence of fields are checked first, so unrelated entries are skipped and a missing field
    // set is not read.
    const auto cancelledPhases = [&] {
        QStringList phases;
        for (const DiagnosticLogEntry &entry : logging.entries()) {
            if (entry.message == "Day import cancelled." && entry.scope == "desktop.import" && entry.fields)
                phases.append(QString::fromStdString((*entry.fields)["phase"].get<std::string>()));
        }
        return phases;
    };
    // Runs the same steps for both ways to end a scan, each with a fresh camera fixture, and the
    // log collects one entry from each.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "cancelled");
        DayFixture camera;
        // The scan is left running on its own. It has gone as far as its first wait when this
        // returns, so the plan already stands at loadingMatches without the clock having moved.
        startDetached(camera.day.scanDay(camera.sessions(), DesktopImportSource::goProUsb));
        ASSERT_TRUE(camera.day.dayBatch());
        ASSERT_EQ(camera.day.dayBatch()->status, SessionVideoBatchStatus::loadingMatches);
        if (close)
            camera.day.clearDay();
        else
            camera.day.cancelDay();
        // Lets the ended scan finish before the fixture goes out of scope: it still refers to the
        // day, the queue and the camera. The loop steps the fake clock by 100 ms until the day no
        // longer reports a scan.
        runOnIdleVirtualTime([](FakeTime &time, DesktopDayImport &day) -> QCoro::Task<> {
            while (day.dayScanning())
                co_await time.delay(100);
        }(camera.time, camera.day), camera.time);
    }
    // Two entries with the same phase: closing and cancelling are logged alike, under the phase in
    // which the scan was stopped.
    EXPECT_EQ(cancelledPhases(), (QStringList {"loadingMatches", "loadingMatches"}));
}

// The offset is the session's start minus the audio's start, in microseconds. It is positive when
// the audio was running first and negative when it came later.
TEST(DesktopDayImport, FolderAudioIsPlacedByHowLongItRanBeforeOrAfterTheSessionStarted)
{
    const QDateTime session = QDateTime::fromString(QStringLiteral("2026-05-02T10:00:00Z"), Qt::ISODate);
    // Audio started 20 s before the session, so the session begins 20,000,000 µs into it.
    EXPECT_EQ(folderAudioOffsetUs(session, session.addSecs(-20)), 20'000'000);
    // Audio started 1.5 s after the session, which gives a negative offset and keeps the half
    // second.
    EXPECT_EQ(folderAudioOffsetUs(session, session.addMSecs(1'500)), -1'500'000);
    EXPECT_EQ(folderAudioOffsetUs(session, session), 0);
}

// Tells two states apart: a camera in use by the running job and one that a waiting job will need.
// A new scan must be refused in both, or it would compete with the job in line.
TEST(DesktopDayImport, TheCameraIsBusyWhileAJobUsesItOrWaitsForIt)
{
    DayFixture f;
    // The queue has to know which camera service to answer for before it can say whether it is
    // busy.
    f.queue.setCamera(&f.service);
    EXPECT_TRUE(f.day.canScanDay(DesktopImportSource::goProUsb));
    SharedPromise<bool> release;
    auto gate = release.future();
    // Occupies the queue until the gate opens, so the job queued after it is certain to be waiting
    // when the checks are made.
    auto blocker = [gate](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> {
        co_await gate;
        co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
    };
    // The first job comes from a folder and names no camera service, so it alone would leave the
    // camera free.
    f.queue.enqueue(DesktopImportActivityKind::pickedFiles, blocker, nullptr, {dayOf(QStringLiteral("x"), 0)},
        DesktopImportSource::folder);
    auto camera = [](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> { co_return DesktopImportJobResult {}; };
    // The camera job is kept in a variable because its done future is needed to wait for it.
    const auto cameraJob = f.queue.enqueue(DesktopImportActivityKind::session, camera, &f.service, {dayOf(QStringLiteral("y"), 0)},
        DesktopImportSource::goProUsb);
    // Not in use, as the camera job has not begun, and yet busy, as it is in line.
    EXPECT_FALSE(f.queue.cameraInUse());
    EXPECT_TRUE(f.queue.cameraBusy());
    EXPECT_FALSE(f.day.canScanDay(DesktopImportSource::goProUsb));
    release.setValue(true);
    // The camera job is the last in the queue, so once it is done the blocker is finished as well.
    const SharedFuture<bool> done = cameraJob->done.future();
    runTask([](SharedFuture<bool> finished) -> QCoro::Task<> { co_await finished; }(done));
    // Finished jobs must leave the queue; a leftover would keep the camera locked.
    EXPECT_TRUE(f.queue.activities().empty());
    EXPECT_TRUE(f.day.canScanDay(DesktopImportSource::goProUsb));
}

// One session's camera road: the add-media dialog offers the camera once its poll hears it,
// the session's camera scan ranks the recording, and its chapters are downloaded into the
// session's managed storage as the camera served them.
TEST(DesktopSessionCameraImport, TheAddMediaDialogOffersTheAnsweringCameraAndItsRecordingLandsInTheSession)
{
    // Joins the parts that a single session's camera import passes through: dialog, scan, choice,
    // download and saved links, with one fixture behind them all.
    DayFixture f;
    // The camera fixture brings no footage services, so they are built here on its stores.
    // Sessions are reported as missing nothing.
    FolderFootageRecovery recovery {f.links, f.volumes, f.storage};
    DesktopSessionFootageService footage {DesktopSessionFootageService::Collaborators {&f.queue, &f.links, &f.volumes,
        &recovery, [](SessionRecordingSummary) -> QCoro::Task<SessionVideoResolution> { co_return SessionVideoResolution {}; }}};
    DesktopSessionFootageImport import {
        DesktopSessionFootageImport::Collaborators {&f.queue, &footage, &recovery, &f.volumes, &f.service, nullptr, {}}};
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    DesktopAddMediaDialog dialog({&import, &f.time, true, std::nullopt}, localization);
    dialog.show();
    // Looks the button up anew at each use, so the test does not hold on to a pointer should the
    // dialog rebuild its options.
    const auto cameraOption = [&] { return dialog.findChild<QPushButton *>("desktop-add-media-gopro"); };
    ASSERT_TRUE(cameraOption());
    EXPECT_FALSE(cameraOption()->isEnabled()); // still looking
    // The dialog polls for the camera on the fake clock, so the clock must be stepped for an
    // answer to come. cameraPresent has no value until then, which is a third state besides
    // present and absent.
    runOnIdleVirtualTime(
        [](FakeTime &time, std::function<bool()> ready) -> QCoro::Task<> {
            while (!ready())
                co_await time.delay(100);
        }(f.time, [&] { return dialog.cameraPresent().has_value(); }),
        f.time);
    EXPECT_EQ(dialog.cameraPresent(), std::optional<bool>(true));
    ASSERT_TRUE(cameraOption() && cameraOption()->isEnabled());
    cameraOption()->click();
    EXPECT_EQ(dialog.choice(), DesktopAddMediaChoice::goProUsb);

    // The second session, 10:00 to 10:20. Taking one from the middle of the card shows that the
    // ranking goes by time and not by the order of the files.
    const SessionRecordingSummary session = f.sessions()[1];
    runOnIdleVirtualTime(import.scanGoPro(session), f.time);
    EXPECT_FALSE(import.scanErrorFor(session.id));
    // Every recording on the card is offered, the session's own first.
    const QList<VideoImportMatchPtr> matches = import.matchesFor(session.id);
    // Three recordings from six files: the two chapters of a recording form one match.
    ASSERT_EQ(matches.size(), 3);
    ASSERT_EQ(matches.first()->segments.size(), 2);
    // Recording 0002 starts at 10:00:30, inside the session, while the others are an hour away on
    // either side.
    EXPECT_EQ(matches.first()->segments.first().file.name, QStringLiteral("GX010002.MP4"));
    // Only the session's own recording passes for it: it is chosen at once, with no picker.
    std::optional<std::optional<DesktopVideoImportChoice>> answered;
    // The outer optional tells whether the question was answered at all, the inner one whether a
    // choice was made. References and the session go in as parameters, because a coroutine that
    // waits would outlive the captures of this temporary lambda.
    startDetached([](auto &out, DesktopSessionFootageImport &from, LocalizationService &l10n,
                      SessionRecordingSummary s) -> QCoro::Task<> {
        out = co_await chooseDesktopScannedFootage(nullptr, from, l10n, s, DesktopImportSource::goProUsb);
    }(answered, import, localization, session));
    // Should a picker open after all, it is closed here so that the coroutine waiting for it can
    // end and not stay behind with references to this test's variables.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *picker = dynamic_cast<DesktopMatchPickerDialog *>(widget); picker && picker->isVisible()) {
            ADD_FAILURE() << "the picker was opened";
            picker->reject();
        }
    }
    ASSERT_TRUE(answered && *answered);
    const DesktopVideoImportChoice &choice = **answered;
    ASSERT_EQ(choice.matches.size(), 1);
    EXPECT_EQ(choice.matches.first(), matches.first());
    // Footage on a camera cannot be linked in place, so the choice comes with copying set.
    EXPECT_EQ(choice.mode, DesktopVideoImportMode::copyToQuintrel);
    EXPECT_TRUE(choice.audioMatches.isEmpty());
    // The chosen matches and mode are handed on unchanged, so the import runs with exactly what
    // the choice gave.
    EXPECT_TRUE(runOnIdleVirtualTime(import.import(false, {}, choice.matches, choice.mode, false, session), f.time));
    const QList<SessionVideoSegment> stored = runTask(f.links.loadManifestSegmentsUncheckedForTesting(session));
    ASSERT_EQ(stored.size(), 2);
    // Sizes of the second recording's chapters as the fixture made them, 3000 + 1 and 2000 + 1
    // bytes.
    const qint64 sizes[] = {3001, 2001};
    for (int chapter = 0; chapter < 2; ++chapter) {
        EXPECT_TRUE(stored[chapter].localPath.startsWith(QDir(f.root.path()).filePath("sessions/" + session.storageKey() + "/video/")))
            << stored[chapter].localPath.toStdString();
        // QDir::filePath leaves an absolute path as it is and joins a relative one to the root, so
        // the file is found whichever way the path was saved.
        QFile file(QDir(f.root.path()).filePath(stored[chapter].localPath));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << stored[chapter].localPath.toStdString();
        // Compares content as well as length: a chapter with the right size but shifted or
        // mixed-up bytes would fail here.
        EXPECT_EQ(file.readAll(), testing::StandInGoProCamera::patternBytes(0, sizes[chapter]));
    }
    // After the download the camera must be free for the next job.
    EXPECT_FALSE(import.cameraBusy());
}

// Checks the dialog in a right-to-left language down to the painted pixels, together with a
// session recorded in another time zone, whose row must show the time of that place.
TEST(DesktopDayImportDialog, ListsTheDaysSessionsRightToLeftInArabic)
{
    // Nine hours ahead of UTC, far from both UTC and the recording's own zone. If the row
    // converted to the local zone it would show 20:00 for the third session, and with no
    // conversion 11:00, so 13:00 can come just from the recording's offset.
    FixedTimeZone zone {"Asia/Tokyo"};
    DayFixture f;
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"ar"));
    // Applies to the whole application and is set back at the end of the test.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    // The third session was recorded two hours east of UTC: its start is a wall-clock reading
    // of that place, 13:00, at the same instant as before. Its row says 13:00, as the sessions page does.
    QList<SessionRecordingSummary> sessions = f.sessions();
    SessionRecordingSummary &abroad = sessions[2];
    // The offset tells how to read the start below: 13:00 with 120 minutes is 11:00 UTC, the
    // instant the session had before.
    abroad.recordedUtcOffsetMinutes = 120;
    // Adds the two hours to the clock reading and keeps the date, which is right here because
    // 11:00 plus two hours stays within the day.
    abroad.startedAt = QDateTime(abroad.startedAt.date(), abroad.startedAt.time().addSecs(2 * 3600), Qt::LocalTime);
    abroad.stoppedAt = abroad.startedAt.addSecs(20 * 60);
    // Scans with the altered list, so matching has to take the offset into account as well.
    runOnIdleVirtualTime(f.day.scanDay(sessions, DesktopImportSource::goProUsb), f.time);
    DesktopDayImportDialog dialog(f.day, localization, nullptr);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("desktop-day-import-dialog"));
    for (const char *id : {"s1", "s2", "s3"}) {
        auto *row = dialog.findChild<QWidget *>(QStringLiteral("desktop-day-import-row-") + QString::fromLatin1(id));
        ASSERT_NE(row, nullptr) << id;
        auto *check = dialog.findChild<QCheckBox *>(QStringLiteral("desktop-day-import-check-") + QString::fromLatin1(id));
        ASSERT_NE(check, nullptr);
        // s3 is ticked like the others, which means its recording was found in spite of the
        // shifted clock reading.
        EXPECT_TRUE(check->isChecked());
        // A row spreads its words over several labels. Joining them lets the checks ask whether
        // the row says something without fixing which label says it.
        QStringList texts;
        for (QLabel *label : row->findChildren<QLabel *>())
            texts.append(label->text());
        EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("الجلسة"))) << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("GX01"))) << id;
    }
    // The heading: the session in bold, its start in bold monospace, the car semi-bold.
    auto *time = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-time-s3"));
    auto *car = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-car-s3"));
    ASSERT_NE(time, nullptr);
    ASSERT_NE(car, nullptr);
    // Checks the formatter by itself first, so a failure in the row can be told from a failure in
    // the format.
    EXPECT_EQ(formatSessionHistoryTime(abroad.startedAt), QStringLiteral("13:00"));
    EXPECT_TRUE(time->text().contains(QStringLiteral("13:00"))) << time->text().toStdString();
    EXPECT_EQ(time->font().family(), QString::fromLatin1(DesktopTheme::monospaceFamily));
    EXPECT_EQ(time->font().weight(), QFont::Bold);
    EXPECT_EQ(car->font().weight(), QFont::DemiBold);
    EXPECT_TRUE(car->text().contains(QStringLiteral("Kart s3")));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-status"));
    ASSERT_NE(status, nullptr);
    // The line opens with a right-to-left mark, so its direction is settled before any digit or
    // foreign word, and its parts are isolated from one another. The second 3 counts recordings:
    // two chapters make one video.
    EXPECT_EQ(status->text(), QChar(0x200F) + joinedIsolated({localization.l10n().goProVideoImportSessionsSelected(3),
                                  localization.l10n().videoImportVideosToImport(3)},
                                  QStringLiteral(" · ")));
    // The title, a session's heading and the lines under it (a file name, isolated facts) all
    // stand at the right, where the page starts reading.
    dialog.resize(900, 600);
    // The labels get their final places once the dialog is shown and the events are processed; ink
    // measured earlier would belong to another layout.
    dialog.show();
    QCoreApplication::processEvents();
    // Measures where the text is really painted. Alignment flags alone would not show a line that
    // ends up on the wrong side because of its direction.
    const auto [statusLeft, statusRight] = testing::labelInkColumns(*status);
    // The ink must reach within 8 pixels of the right edge and stay out of the left third, so a
    // line that merely fills the width does not pass.
    EXPECT_GT(statusRight, status->width() - 8);
    EXPECT_GT(statusLeft, status->width() / 3);
    auto *row = dialog.findChild<QWidget *>(QStringLiteral("desktop-day-import-row-s1"));
    // Collects where the painted text ends on the right, for the lines that begin at the row's
    // reading edge.
    QList<int> ends;
    for (QLabel *line : row->findChildren<QLabel *>()) {
        // The heading's time and car follow its first part along the line.
        if (line->text().isEmpty() || !line->isVisible() || line->objectName().startsWith(u"desktop-day-import-time-")
            || line->objectName().startsWith(u"desktop-day-import-car-"))
            continue;
        const auto [left, right] = testing::labelInkColumns(*line);
        ASSERT_GE(left, 0) << line->text().toStdString();
        // Turned into the row's coordinates, because the columns are counted from each label's own
        // left edge and the labels start at different places.
        ends.append(line->mapTo(row, QPoint(right, 0)).x());
    }
    // With one or two lines the comparison below would say little, so it must have found at least
    // three.
    ASSERT_GE(ends.size(), 3);
    // The outermost and innermost ends may lie 3 pixels apart, which leaves room for the different
    // shapes of first letters.
    EXPECT_LE(*std::max_element(ends.begin(), ends.end()) - *std::min_element(ends.begin(), ends.end()), 3)
        << QDebug::toString(ends).toStdString();
    // Unticking a session goes to the plan and the dialog draws it again.
    dialog.findChild<QCheckBox *>(QStringLiteral("desktop-day-import-check-s2"))->click();
    // The click reached the plan: three ticked sessions have become two.
    EXPECT_EQ(f.day.dayBatch()->checkedCount(), 2);
    // Looked up after the click, so the test reads the button as it was redrawn.
    auto *start = dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-start"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), localization.l10n().goProVideoImportImportAction(2));
    // Camera footage is always copied: no location question.
    EXPECT_EQ(dialog.findChild<QWidget *>(QStringLiteral("desktop-video-location-copy")), nullptr);
    // Gives the application back its usual direction, which other tests take for granted.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// A camera that answers but holds nothing is a successful scan with an empty result. It has to
// read differently from a camera that was not found, and there must be nothing to start.
TEST(DesktopDayImportDialog, ADayTheCameraHoldsNothingForSaysSoAndOffersNoImport)
{
    DayFixture f;
    // Has no files added, unlike the fixture's camera, and shares the fixture's clock so that the
    // scan can be driven by it.
    testing::StandInGoProCamera empty {&f.time};
    ASSERT_TRUE(empty.listen());
    ConfiguredGoProCameraScanner scanner {empty.baseUri()};
    GoProMediaImportService service {{&scanner, &f.links, &f.storage, &f.time, &f.time, {}}};
    DesktopDayImport day {f.queue, &service, &f.links};
    runOnIdleVirtualTime(day.scanDay(f.sessions(), DesktopImportSource::goProUsb), f.time);
    ASSERT_TRUE(day.dayBatch());
    // Ready, not failed: the camera was reached and listed.
    ASSERT_EQ(day.dayBatch()->status, SessionVideoBatchStatus::ready);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"de"));
    DesktopDayImportDialog dialog(day, localization, nullptr);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), localization.l10n().goProVideoImportNoEligibleMatches());
    auto *start = dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-start"));
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());
}

// Follows a folder day through the dialog with one session that has lost its footage and one
// offered just an unlikely clip. The user's answers about place and replacement must reach the
// import.
TEST(DesktopDayImportDialog, AFolderDayAsksWhereFootageGoesAndConfirmsReplacingMissingFootage)
{
    FolderDayFixture f;
    f.put(QStringLiteral("DCIM/100GOPRO/GX010001.MP4"));
    const SessionRecordingSummary s1 = clipSession(QStringLiteral("s1"), 0);
    // Name and size differ from the clip on the card, so the dialog has to speak of replacing and
    // not of relinking.
    f.linkDead(s1, FolderDayFixture::deadClip(QStringLiteral("/gone/GX019999.MP4"), QStringLiteral("GX019999.MP4"), 77));
    f.scan({s1, clipSession(QStringLiteral("s2"), 60)});
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    // The replies given in turn: the question is dismissed the first time and agreed to the second
    // time.
    std::vector<std::optional<bool>> answers {std::nullopt, true};
    int asked = 0;
    DesktopDayImportPrompts prompts;
    // Stands in for the confirmation dialog and counts the questions, so the test shows both that
    // it was asked and what the dialog did with the reply.
    prompts.confirmReplaceMissingFootage = [&](QWidget *) -> QCoro::Task<std::optional<bool>> {
        co_return answers[size_t(asked++)];
    };
    DesktopDayImportDialog dialog(f.day, localization, nullptr, nullptr, prompts);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *hint = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-replace-s1"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), l10n.desktopDayImportReplacesUnavailableHint());
    // s1 has a clip chosen by the plan, so its button offers to change it, while s2 below has none
    // and offers to choose one.
    auto *pick = dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-pick-s1"));
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->text(), l10n.goProVideoImportChange());
    // A session offered only an unlikely clip chooses by hand: no tick, a "Choose video" button.
    auto *choose = dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-pick-s2"));
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->text(), l10n.goProVideoImportChooseVideo());
    EXPECT_FALSE(dialog.findChild<QCheckBox *>(QStringLiteral("desktop-day-import-check-s2"))->isVisible());

    auto *inPlace = dialog.findChild<QToolButton *>(QStringLiteral("desktop-video-location-use-in-place"));
    auto *copy = dialog.findChild<QToolButton *>(QStringLiteral("desktop-video-location-copy"));
    ASSERT_TRUE(inPlace && copy);
    // Using the footage where it lies is the dialog's starting choice; the click on copy then has
    // to change it.
    EXPECT_TRUE(inPlace->isChecked());
    copy->click();
    EXPECT_EQ(dialog.locationMode(), DesktopVideoImportMode::copyToQuintrel);

    // Fetched again before each click, as the dialog redraws itself when its state changes.
    auto start = [&] { return dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-start")); };
    ASSERT_NE(start(), nullptr);
    start()->click(); // dismissed: nothing starts
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(f.day.canStartDay());
    // This time the answer is yes and the import starts: the day cannot be started again while it
    // runs.
    start()->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(f.day.canStartDay());
    // The import goes on in the event loop, so the test waits for the day to become free, for 30 s
    // at most.
    ASSERT_TRUE(testing::waitUntil([&] { return f.day.canStartDay(); }, 30'000));
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::complete);
    const QList<SessionVideoSegment> linked = f.stored(s1);
    ASSERT_EQ(linked.size(), 1); // replaced, and copied as the dialog was told
    EXPECT_TRUE(linked[0].localPath.startsWith(f.support.path() + QStringLiteral("/sessions/s1/video/")));
    // With everything imported the dialog has come to its end and offers to finish.
    ASSERT_NE(dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-done")), nullptr);
}

// A folder day leaves out the files that are no readable video and names them above the plan.
TEST(DesktopDayImportDialog, AFolderDayNamesTheFilesItLeftOutAsNoReadableVideo)
{
    // Lays a whole clip, a cut one and an empty one in the same folder, so the scan has to sort
    // them and still plan with the good one.
    FolderDayFixture f;
    const QString good = f.put(QStringLiteral("DCIM/100GOPRO/GX010001.MP4"));
    QFile whole(good);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray clip = whole.readAll();
    QFile cut(f.card.filePath(QStringLiteral("DCIM/100GOPRO/GX010002.MP4")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // ffmpeg puts an MP4's index after the media data unless told otherwise, so the first third of
    // the file has no index and cannot be read as a video.
    cut.write(clip.left(clip.size() / 3));
    // Closed before the scan so that the bytes are on disk and not in the file's buffer.
    cut.close();
    QFile empty(f.card.filePath(QStringLiteral("DCIM/100GOPRO/GX010003.MP4")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    f.scan({clipSession(QStringLiteral("s1"), 0)});
    // Both kinds of broken file are named, in the order of their names.
    const QStringList refused {QStringLiteral("GX010002.MP4"), QStringLiteral("GX010003.MP4")};
    EXPECT_EQ(f.day.dayUnreadableFiles(), refused);
    ASSERT_EQ(f.day.dayBatch()->pendingImports().size(), 1); // the good clip is still offered

    // English and Arabic differ in direction and in how a list is written, so the expected line is
    // put together with the language's own separator.
    for (const char *locale : {"en", "ar"}) {
        LocalizationService localization;
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
        const AppLocalizations &l10n = localization.l10n();
        DesktopDayImportDialog dialog(f.day, localization, nullptr);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        auto *line = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-unreadable-videos"));
        ASSERT_NE(line, nullptr) << locale;
        EXPECT_TRUE(line->isVisibleTo(&dialog)) << locale;
        // The names are isolated from the text around them, which keeps left-to-right file names
        // intact within an Arabic sentence.
        EXPECT_TRUE(line->text().contains(
            l10n.desktopImportUnreadableVideos(joinedIsolated(refused, localeListSeparator(l10n)))))
            << locale;
    }

    // A scan of a folder of whole clips names none.
    ASSERT_TRUE(cut.remove() && empty.remove());
    // The same folder without the two broken files: the list belongs to one scan and must not be
    // carried over to the next.
    f.scan({clipSession(QStringLiteral("s1"), 0)});
    EXPECT_TRUE(f.day.dayUnreadableFiles().isEmpty());
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    DesktopDayImportDialog dialog(f.day, localization, nullptr);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    // The label is part of the dialog in either case and is hidden when there is nothing to name.
    EXPECT_FALSE(dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-unreadable-videos"))->isVisibleTo(&dialog));
}

// The day dialog opens 640 wide; the footage location's two tiles must fit in it, whole.
TEST(DesktopDayImportDialog, TheFootageLocationTilesFitTheDialogInEveryLanguageWithEveryWordShown)
{
    // German tends to run longer than English, and Arabic runs the other way, so together they put
    // the tiles' width and wrapping to the test.
    for (const char16_t *code : {u"en", u"de", u"ar"}) {
        LocalizationService localization;
        localization.setLocale(AppLocale::fromString(code));
        const AppLocalizations &l10n = localization.l10n();
        // Built on its own, without a dialog to squeeze it, so the size hint is the width the
        // tiles ask for.
        DesktopVideoLocationChoice choice(DesktopVideoImportMode::useInPlace, localization, {});
        EXPECT_LE(choice.sizeHint().width(), 640) << QString::fromUtf16(code).toStdString();
        auto *inPlace = choice.findChild<QToolButton *>(QStringLiteral("desktop-video-location-use-in-place"));
        ASSERT_NE(inPlace, nullptr);
        // The tile wraps its text with line breaks of its own. With these turned back into spaces,
        // the text must equal title and description in full, so nothing was cut to make it fit.
        QString shown = inPlace->text();
        shown.replace(u'\n', u' ');
        EXPECT_EQ(shown, l10n.desktopVideoUseInPlace() + u' ' + l10n.desktopVideoUseInPlaceDescription());
    }
}

// The chosen place of the footage reads as chosen, before and after a click, in the day's tiles
// and in the picker's segments alike; the click is what the import then follows.
TEST(DesktopDayImportDialog, TheChosenFootageLocationShowsInTheThemesSelectionLook)
{
    // Palette and style sheet belong to the whole application, so they are kept here and put back
    // at the end.
    const QPalette palette = qApp->palette();
    const QString sheet = qApp->styleSheet();
    // The look under test comes from the theme; without it the tiles would be drawn in the
    // platform's style.
    applyDesktopTheme(*qApp);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    // The tile's fill beside its text, inside the border.
    const auto fill = [](QAbstractButton *button) { return button->grab().toImage().pixelColor(4, button->height() / 2); };
    // Compares the two buttons with each other instead of with fixed colours, so the check holds
    // when the theme's shades are adjusted. It is called with the roles swapped after a click.
    const auto chosenLooks = [&](QAbstractButton *chosen, QAbstractButton *other) {
        ASSERT_TRUE(chosen->isChecked());
        EXPECT_FALSE(other->isChecked());
        const QColor tinted = fill(chosen);
        const QColor plain = fill(other);
        EXPECT_NE(tinted, plain);
        // Toward the primary colour: its green and blue rise over the plain tile's.
        EXPECT_GT(tinted.green() + tinted.blue(), plain.green() + plain.blue());
    };
    {
        // Starts empty, so a value in it shows that the callback was called and with which mode.
        std::optional<DesktopVideoImportMode> told;
        DesktopVideoLocationChoice choice(DesktopVideoImportMode::useInPlace, localization,
            [&](DesktopVideoImportMode mode) { told = mode; });
        // The widget stands alone with no layout around it to give it a size.
        choice.resize(choice.sizeHint());
        choice.show();
        auto *inPlace = choice.findChild<QToolButton *>(QStringLiteral("desktop-video-location-use-in-place"));
        auto *copy = choice.findChild<QToolButton *>(QStringLiteral("desktop-video-location-copy"));
        ASSERT_TRUE(inPlace && copy);
        chosenLooks(inPlace, copy);
        copy->click();
        EXPECT_EQ(told, DesktopVideoImportMode::copyToQuintrel);
        // The roles have changed sides: the look must move with the choice and leave the first
        // tile plain.
        chosenLooks(copy, inPlace);
    }
    {
        // A match made by hand is enough here, since the picker shows what it is given and no scan
        // is needed.
        auto match = std::make_shared<VideoImportMatch>();
        VideoImportSegment segment;
        segment.file.name = QStringLiteral("GX010001.MP4");
        match->segments = {segment};
        match->confidence = 0.9;
        DesktopMatchPickerDialog::Inputs in;
        in.matches = {match};
        in.session = clipSession(QStringLiteral("s1"), 0);
        // Asks the picker for the location segments, which this part of the test is about.
        in.offersLocationChoice = true;
        DesktopMatchPickerDialog picker(std::move(in), localization);
        picker.show();
        // The picker uses the same object names as the day's tiles but makes them push buttons,
        // hence the different type in the search.
        const auto segmentNamed = [&](const char *key) { return picker.findChild<QPushButton *>(QString::fromLatin1(key)); };
        ASSERT_TRUE(segmentNamed("desktop-video-location-use-in-place") && segmentNamed("desktop-video-location-copy"));
        chosenLooks(segmentNamed("desktop-video-location-use-in-place"), segmentNamed("desktop-video-location-copy"));
        segmentNamed("desktop-video-location-copy")->click();
        chosenLooks(segmentNamed("desktop-video-location-copy"), segmentNamed("desktop-video-location-use-in-place"));
    }
    // Puts back what was saved at the start, so the theme does not leak into other tests.
    qApp->setStyleSheet(sheet);
    qApp->setPalette(palette);
}

// Answers every poster with the path it was asked for.
class PathPosterDecoder final : public DesktopPosterFrameDecoder {
public:
    // The result is no image, so it suits tests that compare bytes and do not draw them. It shows
    // which file the request arrived at.
    QCoro::Task<std::optional<QByteArray>> decode(QString path, int) override { co_return path.toUtf8(); }
};

// A clip in a folder can be opened for a still before it is imported; a recording that is still on
// the camera has no file to open, so it gets none.
TEST(DesktopDayImport, APickerRowOfAFolderDayGetsThePosterOfItsClipAndACameraDayNone)
{
    DesktopVideoPosterFrames posters {std::make_shared<PathPosterDecoder>()};
    FolderDayFixture f;
    const QString clip = f.put(QStringLiteral("DCIM/100GOPRO/GX010001.MP4"));
    // The folder is passed as a function and asked for when a poster is needed. That is why the
    // import can be set up before the scan that chooses the folder.
    DesktopSessionFootageImport import {DesktopSessionFootageImport::Collaborators {
        &f.queue, &f.footage, &f.recovery, &f.volumes, nullptr, &posters, {}, [&f] { return f.day.dayScanFolder(); }}};
    f.scan({clipSession(QStringLiteral("s1"), 0)});
    ASSERT_TRUE(f.day.dayBatch());
    ASSERT_FALSE(f.day.dayBatch()->entries.isEmpty());
    // Takes the candidates offered and not the chosen matches, since those are what a picker lists
    // in its rows.
    const QList<VideoImportMatchPtr> candidates = f.day.dayBatch()->entries[0].matches;
    ASSERT_FALSE(candidates.isEmpty());
    // The picker of a day asks without a session.
    EXPECT_EQ(
        runTask(import.posterFrameFor(std::nullopt, candidates.first())), std::optional<QByteArray>(clip.toUtf8()));

    DayFixture camera;
    camera.scan();
    ASSERT_TRUE(camera.day.dayBatch());
    const QList<VideoImportMatchPtr> recordings = camera.day.dayBatch()->entries[0].matches;
    ASSERT_FALSE(recordings.isEmpty());
    // Given the same poster loader as the folder case, so the missing poster comes from the source
    // of the footage and not from a missing decoder.
    DesktopSessionFootageImport cameraImport {DesktopSessionFootageImport::Collaborators {&camera.queue, nullptr,
        nullptr, &camera.volumes, &camera.service, &posters, {}, [&camera] { return camera.day.dayScanFolder(); }}};
    EXPECT_EQ(runTask(cameraImport.posterFrameFor(std::nullopt, recordings.first())), std::nullopt);
}

// A still of one colour, as JPEG, for every clip; the paths asked for are kept.
class OneColourPosterDecoder final : public DesktopPosterFrameDecoder {
public:
    QCoro::Task<std::optional<QByteArray>> decode(QString path, int longestEdge) override
    {
        // Recorded before the image is made, so the test can check both the paths and how often a
        // still was asked for.
        asked.append(path);
        // A wide picture fitted to the longest edge asked for: an edge of 320 gives 320 by 180.
        QImage image(longestEdge, longestEdge * 9 / 16, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // JPEG loses a little in encoding, so the colour comes back close to the original but not
        // exact; the test allows for that.
        image.save(&buffer, "JPEG");
        co_return bytes;
    }
    // A strong red, easy to tell from the placeholder that the tile shows before its still
    // arrives.
    const QColor colour {200, 40, 40};
    QStringList asked;
};

// The day dialog hands its poster loader to the picker it opens for a session: the folder clip's
// still stands in that session's candidate row.
TEST(DesktopDayImportDialog, ThePickerOfAFolderDayShowsTheClipsPosterInItsRow)
{
    // Held by the test as well as by the loader, so the list of paths can be read afterwards.
    auto decoder = std::make_shared<OneColourPosterDecoder>();
    DesktopVideoPosterFrames posters {decoder};
    FolderDayFixture f;
    const QString clip = f.put(QStringLiteral("DCIM/100GOPRO/GX010001.MP4"));
    DesktopSessionFootageImport import {DesktopSessionFootageImport::Collaborators {
        &f.queue, &f.footage, &f.recovery, &f.volumes, nullptr, &posters, {}, [&f] { return f.day.dayScanFolder(); }}};
    f.scan({clipSession(QStringLiteral("s1"), 0)});
    ASSERT_TRUE(f.day.dayBatch());
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    DesktopDayImportPrompts prompts;
    // The link between the two dialogs: the day dialog gets this function with its prompts and
    // passes it to the picker it opens. No session is named, as in the day's picker.
    prompts.posterFrames = [&import](VideoImportMatchPtr match) { return import.posterFrameFor(std::nullopt, std::move(match)); };
    DesktopDayImportDialog dialog(f.day, localization, nullptr, nullptr, prompts);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    auto *pick = dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-pick-s1"));
    ASSERT_NE(pick, nullptr);
    // Returns with the picker open, so the test can go on to look at it.
    pick->click();

    // A QPointer turns null when its dialog is deleted, which the end of the test waits for.
    QPointer<QDialog> picker;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *shown = dynamic_cast<DesktopMatchPickerDialog *>(widget); shown && shown->isVisible())
            picker = shown;
    }
    ASSERT_NE(picker, nullptr);
    auto *row = picker->findChild<QWidget *>(QStringLiteral("desktop-import-video-0"));
    ASSERT_NE(row, nullptr);
    auto *thumbnail = row->findChild<DesktopClipThumbnail *>(QStringLiteral("desktop-import-thumbnail-0"));
    ASSERT_NE(thumbnail, nullptr);
    // The still is loaded in the background. The thumbnail tells through its property when it has
    // put it up, so no fixed pause is needed.
    ASSERT_TRUE(testing::waitUntil([&] { return thumbnail->property("poster").toString() == u"shown"; }, 10'000));
    // One path in the list: the clip was asked for, and just once.
    EXPECT_EQ(decoder->asked, QStringList {clip});
    // The tile draws the still, not the placeholder's film frame.
    const QColor centre = thumbnail->grab().toImage().pixelColor(thumbnail->width() / 2, thumbnail->height() / 2);
    // Adds up the differences in red, green and blue and allows less than 40 in total, for what
    // JPEG encoding and scaling change.
    EXPECT_LT(std::abs(centre.red() - decoder->colour.red()) + std::abs(centre.green() - decoder->colour.green())
            + std::abs(centre.blue() - decoder->colour.blue()),
        40)
        << centre.name().toStdString();
    // Closes the picker while the objects behind it are still alive; the poster function refers to
    // an import on this stack.
    picker->reject();
    ASSERT_TRUE(testing::waitUntil([&] {
        // Deferred deletions are not carried out by ordinary event processing at this level, so
        // they are sent by hand until the picker is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return picker.isNull();
    }, 10'000));
}

// The question where a day's footage comes from reuses the single session's dialog without its
// option for picked files. A table runs the three ways to answer it.
TEST(DesktopDayImportDialog, TheDaySourceIsAskedByTheAddMediaDialogWithoutPickedFiles)
{
    DayFixture f;
    f.queue.setCamera(&f.service);
    // Footage and recovery are left null: asking for the source needs the volumes and the camera,
    // not the services that import.
    DesktopSessionFootageImport import {
        DesktopSessionFootageImport::Collaborators {&f.queue, nullptr, nullptr, &f.volumes, &f.service, nullptr, {}}};
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"de"));
    // One way to answer: a name for the trace, the object name of the button to press and the
    // source that must come back.
    struct Case {
        const char *name;
        const char *click;
        std::optional<DesktopImportSource> answer;
    };
    const Case cases[] = {
        {"the camera once it answers", "desktop-add-media-gopro", DesktopImportSource::goProUsb},
        {"a folder", "desktop-add-media-folder", DesktopImportSource::folder},
        {"dismissed", "desktop-add-media-cancel", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The outer optional stays empty until the question has been answered, so a dismissal,
        // which is an empty answer, can be told from no answer yet.
        std::optional<std::optional<DesktopImportSource>> answered;
        // What the coroutine uses is passed in as parameters. It goes on waiting for the dialog
        // after this statement has ended and the lambda's captures would be gone.
        startDetached([](auto &out, DesktopSessionFootageImport &sources, LocalizationService &l10n,
                          FakeTime &time) -> QCoro::Task<> {
            out = co_await askDesktopDaySource(nullptr, &sources, l10n, &time);
        }(answered, import, localization, f.time));
        DesktopAddMediaDialog *dialog = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // The name makes the cast below right, and the visibility check passes over a dialog
            // of an earlier round that is closed.
            if (widget->objectName() == u"desktop-add-media-dialog" && widget->isVisible())
                dialog = static_cast<DesktopAddMediaDialog *>(widget);
        }
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), localization.l10n().sessionImportVideosAction());
        // Files picked one by one belong to one session, so the option must be absent when a whole
        // day is asked about.
        EXPECT_EQ(dialog->findChild<QPushButton *>("desktop-add-media-files"), nullptr);
        // The camera option waits for the camera's answer, polled on the injected timers.
        runOnIdleVirtualTime(
            [](FakeTime &time, DesktopAddMediaDialog *shown) -> QCoro::Task<> {
                // The loop also runs for the folder and the dismissal, so the button is pressed in
                // the same settled state in each case.
                while (!shown->cameraPresent())
                    co_await time.delay(100);
            }(f.time, dialog),
            f.time);
        auto *option = dialog->findChild<QPushButton *>(c.click);
        // The camera button would be disabled if the camera had not answered, and a click on it
        // would do nothing.
        ASSERT_TRUE(option && option->isEnabled());
        option->click();
        // The answer comes once the closed dialog is deleted.
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return answered.has_value();
            },
            10'000));
        // Compares the inner optional, so the dismissed case has to give an answer without a
        // source.
        EXPECT_EQ(*answered, c.answer);
    }
}

// Watches a row change after its import: first a spinner while the sync is at work, then a line of
// text in the colour kept for estimates. A gate holds the sync for as long as the first state is
// checked.
TEST(DesktopDayImportDialog, AnImportedRowFollowsItsAutoSyncWithASpinnerAndColoursAnEstimatedResult)
{
    FolderDayFixture f;
    f.put(QStringLiteral("DCIM/100GOPRO/GX010001.MP4"));
    const SessionRecordingSummary s1 = clipSession(QStringLiteral("s1"), 0);
    f.scan({s1});
    SharedPromise<> release;
    // Replaces the real sync by one that waits for the gate and then reports a fixed result. The
    // future is copied into the lambda, which autoSync keeps beyond this statement.
    DesktopImportedVideoAutoSync autoSync([gate = release.future()](SessionRecordingSummary, QSet<QString>,
                                              std::function<bool()>) -> QCoro::Task<std::optional<BackgroundSyncResult>> {
        co_await gate;
        co_return BackgroundSyncResult {QStringLiteral("chirp"), true, true};
    });
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    DesktopDayImportDialog dialog(f.day, localization, &autoSync);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    // The import ends although the sync is still held at the gate: the sync is queued for the
    // session and the day does not wait for it.
    runTask(f.day.importDay([&](const SessionRecordingSummary &session, const QSet<QString> &before) {
        autoSync.enqueue(session, before);
    }));
    // Found as a plain widget, because in this phase it is a container with a spinner and a label
    // in it.
    auto *syncing = dialog.findChild<QWidget *>(QStringLiteral("desktop-day-import-sync-s1"));
    ASSERT_NE(syncing, nullptr);
    EXPECT_NE(syncing->findChild<DesktopSpinner *>(), nullptr);
    ASSERT_NE(syncing->findChild<QLabel *>(), nullptr);
    EXPECT_EQ(syncing->findChild<QLabel *>()->text(), l10n.videoImportAutoSyncing());

    release.setValue();
    // The status is kept by session id and changes in the event loop, so the test waits for the
    // done phase before it looks at the dialog.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return autoSync.statusFor(QStringLiteral("s1"))->phase == DesktopImportedVideoSyncPhase::done; },
        10'000));
    // The same object name now belongs to a label of its own, so it must be looked up again: the
    // container from before may be gone.
    auto *found = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-sync-s1"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->text(), l10n.videoSyncAutoDetected());
    // The tertiary colour sets an estimated result apart from a plain one, which the wording alone
    // would not show.
    EXPECT_EQ(found->palette().color(QPalette::WindowText), DesktopColors::of(DesktopColors::tertiary));
}

// Freezes a download part of the way, so the bar can be compared with the day's own progress while
// nothing moves.
TEST(DesktopDayImportDialog, OnlyTheRowBeingImportedShowsAProgressIndicatorAtItsFraction)
{
    DayFixture f;
    f.scan();
    ASSERT_TRUE(f.day.dayBatch());
    ASSERT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::ready);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    DesktopDayImportDialog dialog(f.day, localization, nullptr);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    // The camera goes silent a little way into the first session's recording.
    f.camera.faults.stallAfterBytes = 1000;
    // Keeps the running import in hand: the test looks at it while it is stuck and lets it finish
    // later. The camera stops after 1000 of the first chapter's 3000 bytes.
    auto importing = f.day.importDay({});
    runOnIdleVirtualTime(
        [](FakeTime &time,
            std::function<bool()> ready) -> QCoro::Task<> {
            while (!ready())
                co_await time.delay(100);
        }(f.time,
                                             [&] {
                                                 // Waits for the bytes and for a known fraction. The
                                                 // bar cannot be compared until both are there.
                                                 const auto progress = f.day.progressFor(QStringLiteral("s1"));
                                                 return progress && progress->bytesDone >= 1000 && progress->fraction();
                                             }),
        f.time);
    auto *line = dialog.findChild<QWidget *>(QStringLiteral("desktop-day-import-progress-s1"));
    ASSERT_NE(line, nullptr);
    auto *indicator = line->findChild<QProgressBar *>();
    ASSERT_NE(indicator, nullptr);
    const double fraction = *f.day.progressFor(QStringLiteral("s1"))->fraction();
    // The bar counts in thousandths, so a fraction of 0.25, for example, stands at 250.
    EXPECT_EQ(indicator->maximum(), 1000);
    EXPECT_EQ(indicator->value(), int(std::lround(fraction * 1000)));
    EXPECT_GT(indicator->value(), 0);
    // s2 is ticked as well but has not begun, so it must have no bar.
    EXPECT_EQ(dialog.findChild<QWidget *>(QStringLiteral("desktop-day-import-progress-s2")), nullptr);
    // Takes the stall away so that the import can go on and the task kept above can end within the
    // test.
    f.camera.faults = {};
    runOnIdleVirtualTime(std::move(importing), f.time);
    // The bar goes away with the work it measured.
    EXPECT_EQ(dialog.findChild<QWidget *>(QStringLiteral("desktop-day-import-progress-s1")), nullptr);
}

// Covers the two ways the opening can end before a scan: the user gives no source, which passes in
// silence, and the chosen source is taken, which is told in a notice.
TEST(DesktopDayImportDialog, OpeningStopsWhenTheSourceQuestionIsDismissedAndTellsWhenTheSourceIsBusy)
{
    DayFixture f;
    f.queue.setCamera(&f.service);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    DesktopDayImportPrompts prompts;
    std::optional<DesktopImportSource> answer;
    // Reads the variable when it is called, so the test can change the user's answer between the
    // two openings.
    prompts.chooseSource = [&](QWidget *) -> QCoro::Task<std::optional<DesktopImportSource>> { co_return answer; };
    QStringList notices;
    prompts.showNotice = [&](const QString &text) { notices.append(text); };
    // No source is set yet, which stands for a dismissed question. The call ends without a plan
    // and opens nothing.
    runTask(importDesktopDayVideos(nullptr, nullptr, f.day, localization, f.sessions(), prompts));
    EXPECT_FALSE(f.day.dayBatch());

    SharedPromise<bool> release;
    auto gate = release.future();
    // Holds the camera with a job that waits at the gate, so the source is certain to be busy at
    // the second opening.
    const auto job = f.queue.enqueue(DesktopImportActivityKind::session,
        [gate](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> {
            co_await gate;
            co_return DesktopImportJobResult {};
        },
        &f.service, {dayOf(QStringLiteral("x"), 0)}, DesktopImportSource::goProUsb);
    answer = DesktopImportSource::goProUsb;
    runTask(importDesktopDayVideos(nullptr, nullptr, f.day, localization, f.sessions(), prompts));
    EXPECT_FALSE(f.day.dayBatch());
    // The list has exactly one notice, so the dismissed opening before it said nothing.
    EXPECT_EQ(notices, QStringList {localization.l10n().desktopImportBusyElsewhere()});
    // Opens the gate and waits for the job, so nothing is left running when the fixture is taken
    // down.
    release.setValue(true);
    const SharedFuture<bool> done = job->done.future();
    runTask([](SharedFuture<bool> finished) -> QCoro::Task<> { co_await finished; }(done));
}

} // namespace
} // namespace quintrel
