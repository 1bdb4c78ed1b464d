/*
 * Checks the texts shown for background tasks by calling the label functions directly, with no
 * page, queue or stored history behind them. Each test builds small records or active tasks with
 * the helpers here, picks the catalogue of a language, and compares the returned string with a
 * literal or with an entry of that same catalogue. Literals pin the exact English wording, while
 * catalogue entries pin only which message is chosen, so a translation can change without breaking
 * a test. The tests share no state and can run in any order.
 */
#include "apps/desktop/features/background_tasks/background_task_labels.h"
#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"

#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Names the language explicitly and leaves the other two locale parts empty, so the expected texts
// do not follow the language of the machine. The caller owns the catalogue and must keep it alive
// while it dereferences it.
std::unique_ptr<AppLocalizations> taskCatalogue(const char *language)
{
    return lookupAppLocalizations(AppLocale {language, {}, {}});
}

// Both ends of a comparison are built in local time, so expected clock texts such as 23:59 hold in
// whatever zone the test runs.
QDateTime localAt(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

// Grouping goes by calendar date and not by hours passed, which is why the cases sit close to
// midnight.
TEST(BackgroundTaskLabels, DayGroupsAndRowTimes)
{
    using G = BackgroundHistoryGroup;
    struct Case {
        QDateTime finished, now;
        G group;
    };
    // The first pair is only two minutes apart, yet midnight lies between them, so it is
    // yesterday. The second is about 36 hours back and two dates away, so it is earlier. The third
    // finished after now and must still land in today. The last crosses a month end: 2026 is no
    // leap year, so February 28 is the day before March 1.
    const Case cases[] = {
        {localAt(2026, 5, 9, 23, 59), localAt(2026, 5, 10, 0, 1), G::yesterday},
        {localAt(2026, 5, 8, 12, 0), localAt(2026, 5, 10, 0, 1), G::earlier},
        {localAt(2026, 5, 10, 0, 2), localAt(2026, 5, 10, 0, 1), G::today}, // a minute ahead
        {localAt(2026, 2, 28, 9, 0), localAt(2026, 3, 1, 9, 0), G::yesterday},
    };
    for (const Case &c : cases)
        EXPECT_EQ(backgroundHistoryGroup(c.finished, c.now), c.group) << c.finished.toString().toStdString();

    const auto en = taskCatalogue("en");
    EXPECT_EQ(backgroundHistoryGroupLabel(*en, G::yesterday), "Yesterday");
    // A row from yesterday shows the clock time alone. One from an earlier day also needs its
    // date, because that group mixes many days.
    EXPECT_EQ(backgroundHistoryTime(*en, localAt(2026, 5, 9, 23, 59), localAt(2026, 5, 10, 0, 1)), "23:59");
    EXPECT_EQ(backgroundHistoryTime(*en, localAt(2026, 5, 8, 14, 5), localAt(2026, 5, 10, 0, 1)), "May 8, 2026 14:05");
    const auto de = taskCatalogue("de");
    // The date order comes from the language too: the same moment that reads "May 8, 2026" in
    // English puts the day first in German.
    EXPECT_EQ(backgroundHistoryTime(*de, localAt(2026, 5, 8, 14, 5), localAt(2026, 5, 10, 0, 1)), "8. Mai 2026 14:05");
    EXPECT_EQ(backgroundHistoryGroupLabel(*de, G::today), de->desktopBackgroundTasksHistoryToday());
}

// Fills in only what every status needs. Tests then set the one or two fields that should change
// the wording, and the rest stay at their defaults.
BackgroundTaskHistoryRecord labelRecord(BackgroundTaskKind kind, BackgroundTaskOutcome outcome)
{
    BackgroundTaskHistoryRecord r;
    r.id = "t";
    r.kind = kind;
    r.outcome = outcome;
    r.finishedAt = localAt(2026, 5, 10, 9, 0);
    return r;
}

TEST(BackgroundTaskLabels, HistoryStatusesInEnglishAndArabic)
{
    using K = BackgroundTaskKind;
    using O = BackgroundTaskOutcome;
    const auto en = taskCatalogue("en");
    const auto ar = taskCatalogue("ar");
    // The outcome alone does not settle the status: this export completed, but its delivery
    // failed, and the text has to say so.
    auto deliveryFailed = labelRecord(K::videoExport, O::completed);
    deliveryFailed.delivery = BackgroundTaskDelivery::failed;
    auto retriedFailure = labelRecord(K::videoExport, O::failed);
    retriedFailure.errorCode = "video-export-storage-full";
    retriedFailure.retried = true;
    // The total is not stored but added up: 3 imported and 1 failed must read as "3 of 4".
    auto dayImport = labelRecord(K::videoImport, O::completed);
    dayImport.importedCount = 3;
    dayImport.failedCount = 1;
    // An error name the labels do not know must fall back to the general failure text and never
    // show up raw.
    auto unknownError = labelRecord(K::videoImport, O::failed);
    unknownError.importError = "gremlins";
    auto diskFull = labelRecord(K::videoImport, O::failed);
    diskFull.importError = "diskFull";
    auto estimated = labelRecord(K::videoAutoSync, O::completed);
    estimated.syncResult = "estimated";
    // A sync can complete as a task without having synced anything, so the result field has to
    // override the completed outcome.
    auto notRun = labelRecord(K::videoAutoSync, O::completed);
    notRun.syncResult = "notRun";
    // Whether the file is missing is passed beside the record, because it describes the disk now
    // and not how the task ended.
    struct Case {
        BackgroundTaskHistoryRecord record;
        bool missing;
        QString english;
        QString arabic;
    };
    // The first two rows use the same record and show precedence: a missing file hides the
    // delivery failure. An interrupted export reads like a failed one, and a failed sync reads
    // like a completed one whose result is "notRun".
    const Case cases[] = {
        {deliveryFailed, true, "File moved or deleted", ar->desktopBackgroundTasksFileMissing()},
        {deliveryFailed, false, "Saved, but not where you chose", ar->desktopBackgroundTasksDeliveryFailed()},
        {retriedFailure, false, joinedIsolated({en->desktopVideoExportStorageFull(), "Retried"}, " · "),
            joinedIsolated({ar->desktopVideoExportStorageFull(), ar->desktopBackgroundTasksRetried()}, " · ")},
        {labelRecord(K::videoExport, O::interrupted), false, "Video export failed.", ar->videoExportFailed()},
        {dayImport, false, "3 of 4 sessions imported", ar->desktopBackgroundTasksDayImported(3, 4)},
        {labelRecord(K::videoImport, O::completed), false, "Video import complete.", ar->goProVideoImportComplete()},
        {unknownError, false, "Video import failed.", ar->goProVideoImportFailed()},
        {diskFull, false, en->desktopImportDiskFull(), ar->desktopImportDiskFull()},
        {estimated, false, "Auto-sync found and applied.", ar->videoSyncAutoDetected()},
        {notRun, false, "Could not sync", ar->desktopBackgroundTasksSyncNotRun()},
        {labelRecord(K::videoAutoSync, O::failed), false, "Could not sync", ar->desktopBackgroundTasksSyncNotRun()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(backgroundHistoryStatus(*en, c.record, c.missing), c.english);
        EXPECT_EQ(backgroundHistoryStatus(*ar, c.record, c.missing), c.arabic);
    }
    // Guards the Arabic column above: if the Arabic lookup returned the English catalogue, the
    // comparisons against it would still pass.
    EXPECT_NE(ar->goProVideoImportComplete(), en->goProVideoImportComplete());
}

TEST(BackgroundTaskLabels, AFailedExportSaysWhyAndARefusedClipIsNamed)
{
    using K = BackgroundTaskKind;
    using O = BackgroundTaskOutcome;
    const auto en = taskCatalogue("en");
    const auto de = taskCatalogue("de");
    // The service's reason names and the queue's codes read alike.
    const struct {
        // The first five codes each have their own message, in either spelling. The last is
        // unknown and must give the general failure text.
        const char *code;
        QString english;
    } failures[] = {
        {"sourceVideoMissing", en->videoExportSourceMissing()},
        {"video-export-source-missing", en->videoExportSourceMissing()},
        {"lapVideoUnavailable", en->videoExportLapUnavailable()},
        {"storageFull", en->desktopVideoExportStorageFull()},
        {"video-export-source-unreadable", en->videoExportSourceUnreadable()},
        {"render_failed", "Video export failed."},
    };
    for (const auto &f : failures) {
        auto record = labelRecord(K::videoExport, O::failed);
        record.errorCode = QString::fromLatin1(f.code);
        EXPECT_EQ(backgroundHistoryStatus(*en, record, false), f.english) << f.code;
    }

    // Picked files refused at the door are named, beside what was imported or alone.
    auto partly = labelRecord(K::videoImport, O::completed);
    // This import completed, so its status has two parts: the success text first, then the
    // sentence naming the refused files.
    partly.importKind = "pickedFiles";
    partly.unreadableFiles = {"GX010002.MP4", "notes.MP4"};
    // Each name keeps its own direction inside the sentence.
    const QString names = joinedIsolated({"GX010002.MP4", "notes.MP4"}, ", ");
    EXPECT_EQ(backgroundHistoryStatus(*en, partly, false),
        joinedIsolated({"Video import complete.", en->desktopImportUnreadableVideos(names)}, " · "));
    EXPECT_EQ(backgroundHistoryStatus(*de, partly, false),
        joinedIsolated({de->goProVideoImportComplete(), de->desktopImportUnreadableVideos(names)}, " · "));
    const auto ar = taskCatalogue("ar");
    // Arabic joins the names with its own comma, so the separator must come from the language.
    // Only that part of the status is checked here.
    EXPECT_TRUE(backgroundHistoryStatus(*ar, partly, false).contains(joinedIsolated({"GX010002.MP4", "notes.MP4"}, "، ")));
    // With nothing imported, the refusal sentence stands alone, without a general failure text in
    // front of it.
    auto refused = labelRecord(K::videoImport, O::failed);
    refused.importError = "pickedFileUnavailable";
    refused.unreadableFiles = {"GX010003.MP4"};
    EXPECT_EQ(backgroundHistoryStatus(*en, refused, false),
        "Not added, Quintrel can’t read these as video: " + joinedIsolated({"GX010003.MP4"}, ", "));
    // Kept with the record across restarts.
    const auto stored = BackgroundTaskHistoryRecord::fromJson(partly.toJson());
    // Stops here on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->unreadableFiles, partly.unreadableFiles);
}

// Titles are built from whichever parts are present, in a fixed order, and parts that are absent
// leave no stray separator behind.
TEST(BackgroundTaskLabels, TitlesAndKinds)
{
    const auto en = taskCatalogue("en");
    // Given in UTC on purpose: the title must print 09:30 as it stands, whatever the local zone
    // is.
    const QDateTime start(QDate(2026, 5, 10), QTime(9, 30), Qt::UTC);
    // Each part keeps its own direction, so an Arabic count does not carry a Latin name or date along.
    EXPECT_EQ(backgroundSessionTitle(*en, start, QString("Ring"), 3), QStringLiteral(u"\u2068Ring\u2069 · \u20683 sessions\u2069"));
    EXPECT_EQ(backgroundSessionTitle(*en, start, std::nullopt, 1), "May 10 09:30"); // no zone conversion
    // With neither a start nor a name the title is empty. A count of 1 adds no part of its own, as
    // the line before shows too.
    EXPECT_EQ(backgroundSessionTitle(*en, std::nullopt, QString(), 1), "");
    EXPECT_EQ(backgroundExportTitle(*en, std::nullopt), "Whole video");
    Json lap = Json::object();
    lap["sessionTrackName"] = "Ring";
    lap["targetType"] = "lap";
    lap["lapNumber"] = 4;
    EXPECT_EQ(backgroundExportTitle(*en, lap), joinedIsolated({"Ring", en->backgroundTaskLap(4)}, " · "));
    // With a session start a lap export is dated with its time of day, a day's optimal lap with the day alone.
    const QDateTime local(QDate(2026, 5, 10), QTime(9, 30));
    lap["sessionStartedAtMillis"] = local.toMSecsSinceEpoch();
    // Copied after the start was added, so it differs from the lap only in its target type and
    // assignment key. It still carries lap number 4, which must not appear in its title.
    Json day = lap;
    day["targetType"] = "optimalLap";
    day["sourceAssignmentKey"] = "day-optimal|bg:a";
    EXPECT_EQ(backgroundExportTitle(*en, lap), joinedIsolated({"Ring", "May 10 09:30", en->backgroundTaskLap(4)}, " · "));
    EXPECT_EQ(backgroundExportTitle(*en, day), joinedIsolated({"Ring", "May 10", backgroundExportTarget(*en, day)}, " · "));
    // The list reads the queue's stored metadata with the export's own target label.
    Json dayOptimal{{"targetType", "optimalLap"}, {"sourceAssignmentKey", "day-optimal|intro|bg:a"}};
    EXPECT_EQ(backgroundExportTarget(*en, dayOptimal), "Day Optimal Lap · intro title");
    // The key decides here, not the target type: a whole video export whose key begins with
    // "laps-3-5" is labelled as that range, joined by an en dash.
    Json range{{"targetType", "wholeVideo"}, {"sourceAssignmentKey", "laps-3-5@1000-4000|bg:a"}};
    EXPECT_EQ(backgroundExportTarget(*en, range), QString::fromUtf8("Laps 3\u20135"));
    // A lap number of the wrong type must not throw. The label falls back to the whole video text.
    EXPECT_EQ(backgroundExportTarget(*en, Json{{"targetType", "lap"}, {"lapNumber", "four"}}), "Whole video");

    using K = BackgroundTaskKind;
    struct Case {
        K kind;
        std::optional<QString> importKind;
        QString english;
    };
    // The import kind matters only for video imports. "session" and no kind at all both give the
    // general text.
    const Case kinds[] = {
        {K::videoAutoSync, std::nullopt, "Automatic sync"},
        {K::videoExport, std::nullopt, en->videoExport()},
        {K::videoImport, QString("day"), "Day video import"},
        {K::videoImport, QString("pickedFiles"), "Added video files"},
        {K::videoImport, QString("offlineCopy"), "Copy for offline use"},
        {K::videoImport, QString("session"), "Video import"},
        {K::videoImport, std::nullopt, "Video import"},
    };
    for (const Case &c : kinds)
        EXPECT_EQ(backgroundTaskKindLabel(*en, c.kind, c.importKind), c.english);
}

// Despite its name it builds an export in whatever state is passed, and the progress may be
// absent, as for a queued one.
BackgroundActiveTask runningExport(BackgroundExportState state, std::optional<BackgroundExportProgress> progress)
{
    BackgroundExportJob job;
    job.id = "e";
    job.state = state;
    job.progress = progress;
    return BackgroundActiveTask(BackgroundActiveExport{job});
}

// The defaults describe a plain session import that nobody has asked to stop, so a case spells out
// only what it changes.
BackgroundActiveTask activeImportTask(bool queued, int position, std::optional<BackgroundImportProgress> progress,
    BackgroundImportKind kind = BackgroundImportKind::session, int currentSession = 0, bool stopping = false)
{
    BackgroundActiveImport task;
    task.id = "i";
    task.activity.queued = queued;
    task.activity.kind = kind;
    task.activity.source = BackgroundImportSource::folder;
    task.activity.currentSessionNumber = currentSession;
    // Three sessions give the total in the batch text: with current session 2 it reads as 2 of 3.
    task.activity.sessions.resize(3);
    task.position = position;
    task.progress = progress;
    task.cancelRequested = stopping;
    return BackgroundActiveTask(task);
}

TEST(BackgroundTaskLabels, RunningTaskStatusesAndFractions)
{
    using S = BackgroundExportState;
    using P = BackgroundExportPhase;
    const auto en = taskCatalogue("en");
    const auto ar = taskCatalogue("ar");
    // 25 of 100 gives the fraction 0.25 and the "(25%)" used in the cases below.
    const BackgroundImportProgress copying{BackgroundImportStage::downloading, 1, 2, 25, 100};
    struct Case {
        BackgroundActiveTask task;
        QString english;
        std::optional<double> fraction;
    };
    // Text and fraction are separate results. 0.456 is rounded to 46% in the text but returned
    // unrounded. A single part shows no part text, a paused export drops its 0.3, and a stopping
    // import changes its text yet keeps 0.25.
    const Case cases[] = {
        {runningExport(S::running, BackgroundExportProgress{P::rendering, 0.456, 2, 5}),
            QStringLiteral(u"\u2068Exporting video. (46%)\u2069 · \u2068Part 2 of 5\u2069"), 0.456},
        {runningExport(S::running, BackgroundExportProgress{P::rendering, 0.5, 1, 1}), "Exporting video. (50%)", 0.5},
        {runningExport(S::running, BackgroundExportProgress{P::generatingOverlay, std::nullopt, {}, {}}),
            en->videoExportGeneratingMapStatus(), std::nullopt},
        {runningExport(S::queued, std::nullopt), "Video export queued.", std::nullopt},
        {runningExport(S::paused, BackgroundExportProgress{P::paused, 0.3, {}, {}}), "Video export paused.", std::nullopt},
        {activeImportTask(true, 0, std::nullopt), "Waiting to start.", std::nullopt},
        {activeImportTask(true, 2, std::nullopt), "Waiting for 2 imports to finish first.", std::nullopt},
        {activeImportTask(false, 0, copying, BackgroundImportKind::session, 0, true), en->desktopBackgroundTasksStopping(), 0.25},
        {activeImportTask(false, 0, copying), en->folderVideoImportDownloading() + " (25%)", 0.25},
        {activeImportTask(false, 0, copying, BackgroundImportKind::day, 2),
            joinedIsolated({en->goProVideoImportBatchProgress(2, 3), en->folderVideoImportDownloading() + " (25%)"}, " · "), 0.25},
        {activeImportTask(false, 0, std::nullopt), en->videoImportPreparing(), std::nullopt},
        {BackgroundActiveTask(BackgroundActiveSync{"s", {}, BackgroundSyncPhase::queued}), "Waiting to sync", std::nullopt},
    };
    // In this loop Arabic is only checked for being non-empty. Two of the cases are compared
    // exactly below.
    for (const Case &c : cases) {
        EXPECT_EQ(backgroundActiveStatus(*en, c.task), c.english);
        EXPECT_EQ(backgroundActiveFraction(c.task), c.fraction) << c.english.toStdString();
        EXPECT_FALSE(backgroundActiveStatus(*ar, c.task).isEmpty());
    }
    // The indices follow the order of the table: 3 is the queued export and 0 the rendering one in
    // parts. A row inserted before them shifts both.
    EXPECT_EQ(backgroundActiveStatus(*ar, cases[3].task), ar->videoExportQueued());
    EXPECT_EQ(backgroundActiveStatus(*ar, cases[0].task),
        joinedIsolated({ar->backgroundTaskProgressStatus(ar->videoExportRenderingStatus(), 46), ar->videoExportChunkProgress(2, 5)},
            " · "));
}

// The same stage is worded differently by source: a folder copies, while a camera on USB
// downloads. Without a source the GoPro wording is the fallback.
TEST(BackgroundTaskLabels, ImportStagesAreWordedForTheSource)
{
    const auto en = taskCatalogue("en");
    EXPECT_EQ(backgroundImportStageLabel(*en, BackgroundImportStage::downloading, BackgroundImportSource::folder), "Copying video.");
    EXPECT_EQ(backgroundImportStageLabel(*en, BackgroundImportStage::downloading, BackgroundImportSource::goProUsb),
        "Downloading GoPro video.");
    EXPECT_EQ(backgroundImportStageLabel(*en, BackgroundImportStage::idle, std::nullopt), "Preparing GoPro video import.");
    EXPECT_EQ(backgroundImportStageLabel(*en, BackgroundImportStage::matching, BackgroundImportSource::folder), "Matching videos.");
}

} // namespace
} // namespace quintrel
