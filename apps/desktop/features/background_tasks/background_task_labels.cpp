/*
 * Builds the localised texts for background tasks, both finished ones from the history and active
 * ones. Titles are put together from a track name, a date or session count and an export target,
 * while status texts come from switches over kind, outcome, state or stage. Most results with
 * several parts pass through taskJoined, which drops the empty ones, so callers hand in blanks
 * freely. Unknown stored names and unreadable metadata lead to a general text instead of an error.
 * The functions keep no state; the current time and whether an output file is missing come in as
 * arguments.
 */
#include "apps/desktop/features/background_tasks/background_task_labels.h"

#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"
#include "apps/desktop/widgets/video_export_labels.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <cmath>

namespace quintrel {

namespace {

const QString taskLabelSeparator = QStringLiteral(" · ");

// Formats the clock reading it is given and converts nothing, so a caller with a UTC time has to
// change it to local time first.
QString taskDateTime(const AppLocalizations &l10n, const QDateTime &wallClock, const QString &dateSkeleton)
{
    return formatLocaleWallClockSkeleton(wallClock, dateSkeleton, l10n.localeName()) + u' '
        + formatLocaleWallClockSkeleton(wallClock, QStringLiteral("Hm"), l10n.localeName());
}

// A UTC reading is shown in local time; a zoneless one as it reads.
QDateTime taskSessionClock(const QDateTime &time)
{
    return time.timeSpec() == Qt::UTC ? time.toLocalTime() : time;
}

// Track names, dates and counts keep their own direction in a right-to-left row.
QString taskJoined(const QStringList &parts)
{
    // Empty parts are left out so that no separator stands without text beside it. A title with no
    // track name, for example, becomes just its date.
    QStringList present;
    for (const QString &p : parts)
        if (!p.isEmpty())
            present << p;
    // A lone part has no neighbour to be kept apart from, so it is returned unchanged.
    return present.size() == 1 ? present.front() : joinedIsolated(present, taskLabelSeparator);
}

// A map the export metadata cannot read is labelled as no metadata.
QString taskExportTarget(const AppLocalizations &l10n, const Json &metadata)
{
    try {
        // Only the metadata error is turned into the general label; any other exception goes on to
        // the caller.
        return videoExportTargetLabel(l10n, SessionVideoExportJobMetadata::fromPlatformMap(metadata));
    } catch (const SessionVideoExportMetadataError &) {
        return videoExportTargetLabel(l10n, std::nullopt);
    }
}

// Halves away from zero.
qint64 taskPercent(double fraction)
{
    // A fraction of 0.125 is 12.5 percent and becomes 13. The value is not clamped, so 1.2 would
    // show as 120.
    return static_cast<qint64>(std::llround(fraction * 100.0));
}

// Tests whether a fraction is there, not its value: 0.0 still shows as 0 percent, while an unknown
// fraction shows the bare text.
QString taskWithPercent(const AppLocalizations &l10n, const QString &text, const std::optional<double> &fraction)
{
    return fraction ? l10n.backgroundTaskProgressStatus(text, taskPercent(*fraction)) : text;
}

// Missing progress and the rendering and paused phases share the rendering text, as does a phase
// added later without a case of its own.
QString taskExportPhaseText(const AppLocalizations &l10n, const std::optional<BackgroundExportProgress> &progress)
{
    if (progress) {
        switch (progress->phase) {
        case BackgroundExportPhase::preparing:
            return l10n.videoExportPreparingStatus();
        case BackgroundExportPhase::generatingOverlay:
            return l10n.videoExportGeneratingMapStatus();
        case BackgroundExportPhase::concatenating:
            return l10n.videoExportFinalizingStatus();
        case BackgroundExportPhase::savingToPhotos:
            return l10n.videoExportSavingToPhotosStatus();
        case BackgroundExportPhase::rendering:
        case BackgroundExportPhase::paused:
            break;
        }
    }
    return l10n.videoExportRenderingStatus();
}

// An invalid time becomes no time, so the title leaves the date out instead of formatting it.
std::optional<QDateTime> taskSessionStart(const SessionRecordingSummary &session)
{
    return session.startedAt.isValid() ? std::optional(session.startedAt) : std::nullopt;
}

} // namespace

// Compares local calendar days, not spans of 24 hours. A task finished at 23:50 and looked at
// 00:10 belongs to yesterday after just 20 minutes.
BackgroundHistoryGroup backgroundHistoryGroup(const QDateTime &finishedAt, const QDateTime &now)
{
    const QDate finished = finishedAt.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    // A finish date after today, possible when the computer's clock was set back, also counts as
    // today.
    if (finished >= today)
        return BackgroundHistoryGroup::today;
    // With today the 10th, the 9th is yesterday and the 8th or before is earlier.
    return finished < today.addDays(-1) ? BackgroundHistoryGroup::earlier : BackgroundHistoryGroup::yesterday;
}

QString backgroundHistoryGroupLabel(const AppLocalizations &l10n, BackgroundHistoryGroup group)
{
    switch (group) {
    case BackgroundHistoryGroup::today:
        return l10n.desktopBackgroundTasksHistoryToday();
    case BackgroundHistoryGroup::yesterday:
        return l10n.desktopBackgroundTasksHistoryYesterday();
    case BackgroundHistoryGroup::earlier:
        break;
    }
    return l10n.desktopBackgroundTasksHistoryEarlier();
}

// Rows of today and yesterday show the time alone, so their date has to come from the group they
// stand in. Use the same "now" here as for the grouping; otherwise a row near midnight could stand
// in one group and be formatted for another.
QString backgroundHistoryTime(const AppLocalizations &l10n, const QDateTime &finishedAt, const QDateTime &now)
{
    const QDateTime local = finishedAt.toLocalTime();
    if (backgroundHistoryGroup(finishedAt, now) == BackgroundHistoryGroup::earlier)
        return taskDateTime(l10n, local, QStringLiteral("yMMMd"));
    return formatLocaleWallClockSkeleton(local, QStringLiteral("Hm"), l10n.localeName());
}

// Unlike backgroundHistoryTime, gives date and time whatever the day, for places without a group.
QString backgroundHistoryTimestamp(const AppLocalizations &l10n, const QDateTime &time)
{
    return taskDateTime(l10n, time.toLocalTime(), QStringLiteral("yMMMd"));
}

// The second part is either a count or a date: from two sessions on, the count takes the place of
// the start time, since one start would not stand for all of them. With 0 or 1 the start is shown
// if it is known.
QString backgroundSessionTitle(const AppLocalizations &l10n, const std::optional<QDateTime> &sessionStart,
    const std::optional<QString> &trackName, int sessionCount)
{
    QString second;
    if (sessionCount >= 2)
        second = l10n.desktopBackgroundTasksSessionCount(sessionCount);
    else if (sessionStart)
        second = taskDateTime(l10n, *sessionStart, QStringLiteral("MMMd"));
    return taskJoined({trackName.value_or(QString()), second});
}

// Two fallbacks apply: missing or non-object metadata is the whole video, while an object that
// cannot be read gets the label for no metadata from taskExportTarget.
QString backgroundExportTarget(const AppLocalizations &l10n, const std::optional<Json> &metadata)
{
    if (!metadata || !metadata->is_object())
        return l10n.backgroundTaskWholeVideo();
    return taskExportTarget(l10n, *metadata);
}

QString backgroundExportTitle(const AppLocalizations &l10n, const std::optional<Json> &metadata)
{
    if (!metadata || !metadata->is_object())
        return l10n.backgroundTaskWholeVideo();
    QString date;
    // Without a stored start the date stays empty and taskJoined leaves it out.
    if (const auto started = jsonInt(*metadata, "sessionStartedAtMillis")) {
        const QDateTime start = taskSessionClock(QDateTime::fromMSecsSinceEpoch(*started, Qt::UTC));
        bool dayOptimal = false;
        // Metadata that cannot be read counts as not day-optimal, so the title keeps its date with
        // the time of day and does not fail.
        try {
            dayOptimal = SessionVideoExportJobMetadata::fromPlatformMap(*metadata).isDayOptimal();
        } catch (const SessionVideoExportMetadataError &) {
        }
        // A day's optimal lap is pieced from several sessions: no one time of day is its own.
        date = dayOptimal ? formatLocaleWallClockSkeleton(start, QStringLiteral("MMMd"), l10n.localeName())
                          : taskDateTime(l10n, start, QStringLiteral("MMMd"));
    }
    // The order is track name, date, target. A missing name goes in as an empty string and
    // disappears.
    return taskJoined({jsonString(*metadata, "sessionTrackName").value_or(QString()), date, taskExportTarget(l10n, *metadata)});
}

// An export describes its session inside its metadata, so the record's own session fields are used
// for imports and syncs alone.
QString backgroundHistoryTitle(const AppLocalizations &l10n, const BackgroundTaskHistoryRecord &record)
{
    if (record.kind == BackgroundTaskKind::videoExport)
        return backgroundExportTitle(l10n, record.exportMetadata);
    return backgroundSessionTitle(l10n, record.sessionStartedAt, record.trackName, record.sessionCount);
}

QString backgroundExportFailureReason(const AppLocalizations &l10n, const std::optional<QString> &errorCode)
{
    // The export service writes its failure reasons by name, the queue its own codes.
    if (errorCode == QStringLiteral("video-export-source-range-unavailable") || errorCode == QStringLiteral("lapVideoUnavailable"))
        return l10n.videoExportLapUnavailable();
    // Each reason is tested under both spellings, so a new reason needs its two names here if both
    // sides can report it.
    if (errorCode == QStringLiteral("video-export-source-missing") || errorCode == QStringLiteral("sourceVideoMissing"))
        return l10n.videoExportSourceMissing();
    if (errorCode == QStringLiteral("video-export-storage-full") || errorCode == QStringLiteral("storageFull"))
        return l10n.desktopVideoExportStorageFull();
    if (errorCode == QString::fromLatin1(kVideoExportSourceUnreadableCode))
        return l10n.videoExportSourceUnreadable();
    // A missing code equals none of the names above and ends here, together with unknown codes.
    return l10n.videoExportFailed();
}

// The caller has to find out whether the output file is missing; the answer matters just for a
// completed export and is ignored elsewhere.
QString backgroundHistoryStatus(const AppLocalizations &l10n, const BackgroundTaskHistoryRecord &record, bool outputMissing)
{
    using O = BackgroundTaskOutcome;
    switch (record.kind) {
    case BackgroundTaskKind::videoExport: {
        QString text;
        switch (record.outcome) {
        case O::interrupted:
            text = l10n.videoExportFailed();
            break;
        case O::cancelled:
            text = l10n.videoExportCancelled();
            break;
        case O::failed:
            text = backgroundExportFailureReason(l10n, record.errorCode);
            break;
        case O::completed:
            // A missing file outweighs a failed move.
            text = outputMissing ? l10n.desktopBackgroundTasksFileMissing()
                : record.delivery == BackgroundTaskDelivery::failed ? l10n.desktopBackgroundTasksDeliveryFailed()
                                                                    : l10n.videoExportComplete();
            break;
        }
        // The retried note is added whatever the outcome, so a failed export that was started
        // again still shows its reason first.
        return record.retried ? taskJoined({text, l10n.desktopBackgroundTasksRetried()}) : text;
    }
    case BackgroundTaskKind::videoImport: {
        // Refused files are named whatever else the import did; when they were all it had, the
        // names are the whole story.
        const QString refused = record.unreadableFiles.isEmpty()
            ? QString()
            : l10n.desktopImportUnreadableVideos(joinedIsolated(record.unreadableFiles, localeListSeparator(l10n)));
        switch (record.outcome) {
        case O::interrupted:
            return l10n.desktopBackgroundTasksImportInterrupted();
        case O::cancelled:
            return l10n.goProVideoImportCancelled();
        case O::failed:
            // With this error the refused names already explain the failure, so the general
            // message is left out. If no names were kept, the code goes on to the message below.
            if (!refused.isEmpty() && record.importError == backgroundImportErrorName(BackgroundImportError::pickedFileUnavailable))
                return refused;
            // A missing or unknown error name gives no enumerator and falls through to the general
            // import failure.
            if (const auto error = backgroundImportErrorFromName(record.importError.value_or(QString())))
                return taskJoined({backgroundImportErrorMessage(l10n, *error), refused});
            return taskJoined({l10n.goProVideoImportFailed(), refused});
        case O::completed:
            // Without failures the plain completion text is enough, and the imported count is not
            // mentioned.
            if (record.failedCount <= 0)
                return taskJoined({l10n.goProVideoImportComplete(), refused});
            // The second number is the total: 3 imported and 1 failed are passed as 3 and 4.
            return taskJoined({l10n.desktopBackgroundTasksDayImported(record.importedCount, record.importedCount + record.failedCount), refused});
        }
        break;
    }
    case BackgroundTaskKind::videoAutoSync:
        // An estimated result is reported as detected, the same as a found one.
        if (record.syncResult == QStringLiteral("found") || record.syncResult == QStringLiteral("estimated"))
            return l10n.videoSyncAutoDetected();
        if (record.syncResult == QStringLiteral("notFound"))
            return l10n.videoSyncAutoNotFound();
        // Covers a missing result as well as any other name, whatever the record's outcome.
        return l10n.desktopBackgroundTasksSyncNotRun();
    }
    return {};
}

// The import kind matters for video imports alone. It is compared as stored text, so a missing or
// unknown kind gets the general import label.
QString backgroundTaskKindLabel(const AppLocalizations &l10n, BackgroundTaskKind kind, const std::optional<QString> &importKind)
{
    switch (kind) {
    case BackgroundTaskKind::videoAutoSync:
        return l10n.desktopBackgroundTasksKindAutoSync();
    case BackgroundTaskKind::videoExport:
        return l10n.videoExport();
    case BackgroundTaskKind::videoImport:
        break;
    }
    if (importKind == QStringLiteral("day"))
        return l10n.desktopBackgroundTasksKindDayImport();
    if (importKind == QStringLiteral("pickedFiles"))
        return l10n.desktopBackgroundTasksKindPickedFiles();
    if (importKind == QStringLiteral("offlineCopy"))
        return l10n.desktopBackgroundTasksKindOfflineCopy();
    return l10n.desktopBackgroundTasksKindImport();
}

// An unexpected error leaves the switch and shares the general failure text at the end.
QString backgroundImportErrorMessage(const AppLocalizations &l10n, BackgroundImportError error)
{
    switch (error) {
    case BackgroundImportError::folderUnavailable:
        return l10n.desktopImportFolderUnavailable();
    case BackgroundImportError::cameraNotFound:
        return l10n.desktopImportCameraNotFound();
    case BackgroundImportError::cameraDisconnected:
        return l10n.desktopImportCameraDisconnected();
    case BackgroundImportError::linkedFootageNotFound:
        return l10n.desktopVideoLinkedFilesNotFound();
    case BackgroundImportError::pickedFileUnavailable:
        return l10n.desktopImportPickedFileUnavailable();
    case BackgroundImportError::diskFull:
        return l10n.desktopImportDiskFull();
    case BackgroundImportError::unexpected:
        break;
    }
    return l10n.desktopImportFailed();
}

QString backgroundImportStageLabel(
    const AppLocalizations &l10n, BackgroundImportStage stage, std::optional<BackgroundImportSource> source)
{
    // An unknown source is not equal to folder, so it gets the same wording as a camera import.
    const bool folder = source == BackgroundImportSource::folder;
    using S = BackgroundImportStage;
    // Stages that ask about the folder have two wordings; the others read the same for both
    // sources. A folder import at the USB stage, for instance, is shown as opening the folder.
    switch (stage) {
    case S::idle:
        return folder ? l10n.videoImportPreparing() : l10n.goProVideoImportPreparing();
    case S::detectingCamera:
        return l10n.videoImportDetectingCamera();
    case S::preparingBluetooth:
        return l10n.goProVideoImportPreparingBluetooth();
    case S::connectingUsb:
        return folder ? l10n.folderVideoImportOpeningFolder() : l10n.goProVideoImportConnectingUsb();
    case S::connectingWifi:
        return l10n.goProVideoImportConnectingWifi();
    case S::loadingMedia:
        return folder ? l10n.folderVideoImportLoadingMedia() : l10n.goProVideoImportLoadingMedia();
    case S::matching:
        return l10n.goProVideoImportMatching();
    case S::downloading:
        return folder ? l10n.folderVideoImportDownloading() : l10n.goProVideoImportDownloading();
    case S::saving:
        return l10n.goProVideoImportSaving();
    case S::syncing:
        return l10n.videoImportAutoSyncing();
    case S::complete:
        break;
    }
    return l10n.goProVideoImportComplete();
}

QString backgroundExportStatus(const AppLocalizations &l10n, const BackgroundExportJob &job)
{
    switch (job.state) {
    case BackgroundExportState::queued:
        return l10n.videoExportQueued();
    // Only a running job shows its phase and percentage. A paused one shows the bare paused text
    // even if its progress is known.
    case BackgroundExportState::running:
        return taskWithPercent(l10n, taskExportPhaseText(l10n, job.progress),
            job.progress ? job.progress->fraction : std::nullopt);
    case BackgroundExportState::paused:
        return l10n.videoExportPaused();
    case BackgroundExportState::completed:
        return l10n.videoExportComplete();
    case BackgroundExportState::failed:
        // Uses the same mapping as the history, so a failure reads alike before and after the job
        // is recorded.
        return backgroundExportFailureReason(l10n, job.errorCode);
    case BackgroundExportState::cancelled:
        break;
    }
    return l10n.videoExportCancelled();
}

// Both chunk numbers must be known and there must be at least two chunks, since "1 of 1" would
// tell the user nothing. Chunk 2 of 5 is shown; the presence checks stand before the values are
// read.
std::optional<QString> backgroundExportProgressDetail(const AppLocalizations &l10n, const BackgroundExportJob &job)
{
    if (job.state != BackgroundExportState::running || !job.progress || !job.progress->chunkNumber
        || !job.progress->chunkCount || *job.progress->chunkCount < 2)
        return std::nullopt;
    return l10n.videoExportChunkProgress(*job.progress->chunkNumber, *job.progress->chunkCount);
}

// A task must be an export, an import or a sync. The first two are tested for, and what remains is
// used as a sync without a null check, so a new sort of task needs its own branch before that.
QString backgroundActiveTitle(const AppLocalizations &l10n, const BackgroundActiveTask &task)
{
    if (const auto *e = task.asExport())
        return backgroundExportTitle(l10n, e->job.metadata);
    if (const auto *i = task.asImport()) {
        const auto &sessions = i->activity.sessions;
        // The list may be empty, and front() must not be called on it then. The title has no parts
        // in that case.
        if (sessions.empty())
            return backgroundSessionTitle(l10n, std::nullopt, std::nullopt, 0);
        // The first session gives the name and start. For three sessions the result is its track
        // name with the count 3, and the start is not shown.
        return backgroundSessionTitle(l10n, taskSessionStart(sessions.front()), sessions.front().trackName,
            static_cast<int>(sessions.size()));
    }
    const auto *s = task.asSync();
    return backgroundSessionTitle(l10n, taskSessionStart(s->session), s->session.trackName);
}

// Exports and syncs are handled first, so the rest may use the import pointer without a check.
QString backgroundActiveStatus(const AppLocalizations &l10n, const BackgroundActiveTask &task)
{
    if (const auto *e = task.asExport()) {
        const QString status = backgroundExportStatus(l10n, e->job);
        if (const auto detail = backgroundExportProgressDetail(l10n, e->job))
            return taskJoined({status, *detail});
        return status;
    }
    if (const auto *s = task.asSync())
        return s->phase == BackgroundSyncPhase::queued ? l10n.desktopBackgroundTasksSyncQueued()
                                                        : l10n.videoImportAutoSyncing();
    const auto *i = task.asImport();
    // The order decides what is shown: waiting in the queue comes before a requested stop, and a
    // requested stop before the stage and percentage.
    if (i->activity.queued)
        return l10n.desktopImportQueued(i->position);
    if (i->cancelRequested)
        return l10n.desktopBackgroundTasksStopping();
    // An import that has not reported progress yet is treated as idle, which reads as preparing,
    // and has no percentage.
    const auto stage = i->progress ? i->progress->stage : BackgroundImportStage::idle;
    QString text = taskWithPercent(l10n, backgroundImportStageLabel(l10n, stage, i->activity.source),
        i->progress ? i->progress->fraction() : std::nullopt);
    // For a day import the session counter goes in front once a session has begun, which a number
    // above 0 tells. In session 2 of 5 at 40 percent, the text is the counter for 2 and 5, then
    // the stage with 40 percent.
    if (i->activity.kind == BackgroundImportKind::day && i->activity.currentSessionNumber > 0)
        text = taskJoined({l10n.goProVideoImportBatchProgress(i->activity.currentSessionNumber,
                               static_cast<qint64>(i->activity.sessions.size())),
            text});
    return text;
}

// An empty result means the amount done is unknown, which is different from 0.0. Syncs give no
// fraction, and an export gives one just while it runs. An import passes on what its progress
// reports, even when its status text shows that it is stopping.
std::optional<double> backgroundActiveFraction(const BackgroundActiveTask &task)
{
    if (const auto *e = task.asExport()) {
        if (e->job.state != BackgroundExportState::running || !e->job.progress)
            return std::nullopt;
        return e->job.progress->fraction;
    }
    if (const auto *i = task.asImport())
        return i->progress ? i->progress->fraction() : std::nullopt;
    return std::nullopt;
}

} // namespace quintrel
