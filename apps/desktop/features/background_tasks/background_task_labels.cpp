#include "apps/desktop/features/background_tasks/background_task_labels.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

namespace quintrel {

namespace {

const QString taskLabelSeparator = QStringLiteral(" · ");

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

QString taskJoined(const QStringList &parts)
{
    QStringList present;
    for (const QString &p : parts)
        if (!p.isEmpty())
            present << p;
    return present.join(taskLabelSeparator);
}

QString taskExportTarget(const AppLocalizations &l10n, const Json &metadata)
{
    const auto type = jsonString(metadata, "targetType");
    if (type == QStringLiteral("lap")) {
        if (const auto lap = jsonInt(metadata, "lapNumber"))
            return l10n.backgroundTaskLap(*lap);
    }
    if (type == QStringLiteral("optimalLap"))
        return l10n.videoOptimalUnitTitle();
    return l10n.backgroundTaskWholeVideo();
}

} // namespace

BackgroundHistoryGroup backgroundHistoryGroup(const QDateTime &finishedAt, const QDateTime &now)
{
    const QDate finished = finishedAt.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (finished >= today)
        return BackgroundHistoryGroup::today;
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

QString backgroundHistoryTime(const AppLocalizations &l10n, const QDateTime &finishedAt, const QDateTime &now)
{
    const QDateTime local = finishedAt.toLocalTime();
    if (backgroundHistoryGroup(finishedAt, now) == BackgroundHistoryGroup::earlier)
        return taskDateTime(l10n, local, QStringLiteral("yMMMd"));
    return formatLocaleWallClockSkeleton(local, QStringLiteral("Hm"), l10n.localeName());
}

QString backgroundHistoryTimestamp(const AppLocalizations &l10n, const QDateTime &time)
{
    return taskDateTime(l10n, time.toLocalTime(), QStringLiteral("yMMMd"));
}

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

QString backgroundExportTitle(const AppLocalizations &l10n, const std::optional<Json> &metadata)
{
    if (!metadata || !metadata->is_object())
        return l10n.backgroundTaskWholeVideo();
    QString date;
    if (const auto started = jsonInt(*metadata, "sessionStartedAtMillis"))
        date = taskDateTime(l10n, taskSessionClock(QDateTime::fromMSecsSinceEpoch(*started, Qt::UTC)),
            QStringLiteral("MMMd"));
    return taskJoined({jsonString(*metadata, "sessionTrackName").value_or(QString()), date, taskExportTarget(l10n, *metadata)});
}

QString backgroundHistoryTitle(const AppLocalizations &l10n, const BackgroundTaskHistoryRecord &record)
{
    if (record.kind == BackgroundTaskKind::videoExport)
        return backgroundExportTitle(l10n, record.exportMetadata);
    return backgroundSessionTitle(l10n, record.sessionStartedAt, record.trackName, record.sessionCount);
}

QString backgroundExportFailureReason(const AppLocalizations &l10n, const std::optional<QString> &errorCode)
{
    if (errorCode == QStringLiteral("video-export-source-range-unavailable"))
        return l10n.videoExportLapUnavailable();
    if (errorCode == QStringLiteral("video-export-source-missing"))
        return l10n.videoExportSourceMissing();
    if (errorCode == QStringLiteral("video-export-storage-full"))
        return l10n.desktopVideoExportStorageFull();
    return l10n.videoExportFailed();
}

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
        return record.retried ? text + taskLabelSeparator + l10n.desktopBackgroundTasksRetried() : text;
    }
    case BackgroundTaskKind::videoImport:
        switch (record.outcome) {
        case O::interrupted:
            return l10n.desktopBackgroundTasksImportInterrupted();
        case O::cancelled:
            return l10n.goProVideoImportCancelled();
        case O::failed:
            return l10n.goProVideoImportFailed();
        case O::completed:
            if (record.failedCount <= 0)
                return l10n.goProVideoImportComplete();
            return l10n.desktopBackgroundTasksDayImported(record.importedCount, record.importedCount + record.failedCount);
        }
        break;
    case BackgroundTaskKind::videoAutoSync:
        if (record.syncResult == QStringLiteral("found") || record.syncResult == QStringLiteral("estimated"))
            return l10n.videoSyncAutoDetected();
        if (record.syncResult == QStringLiteral("notFound"))
            return l10n.videoSyncAutoNotFound();
        return l10n.desktopBackgroundTasksSyncNotRun();
    }
    return {};
}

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

} // namespace quintrel
