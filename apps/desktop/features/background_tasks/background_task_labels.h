#pragma once

// Texts of finished background work: titles, status lines, times and day groups. Pure: every
// text comes from the catalogue, and "now" is passed in.

#include "apps/desktop/features/background_tasks/background_task_history.h"
#include "apps/desktop/features/background_tasks/background_task_sources.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

class AppLocalizations;
class BackgroundActiveTask;

enum class BackgroundHistoryGroup { today, yesterday, earlier };

BackgroundHistoryGroup backgroundHistoryGroup(const QDateTime &finishedAt, const QDateTime &now);
QString backgroundHistoryGroupLabel(const AppLocalizations &l10n, BackgroundHistoryGroup group);
// Time of day, with the date for finished work before yesterday.
QString backgroundHistoryTime(const AppLocalizations &l10n, const QDateTime &finishedAt, const QDateTime &now);
QString backgroundHistoryTimestamp(const AppLocalizations &l10n, const QDateTime &time);
QString backgroundHistoryTitle(const AppLocalizations &l10n, const BackgroundTaskHistoryRecord &record);
QString backgroundHistoryStatus(const AppLocalizations &l10n, const BackgroundTaskHistoryRecord &record, bool outputMissing);
QString backgroundExportFailureReason(const AppLocalizations &l10n, const std::optional<QString> &errorCode);
QString backgroundSessionTitle(const AppLocalizations &l10n, const std::optional<QDateTime> &sessionStart,
    const std::optional<QString> &trackName, int sessionCount = 1);
// From the export metadata's map form; the whole-video label without metadata.
// The target of an export alone (a lap, the optimal lap, the whole video).
QString backgroundExportTarget(const AppLocalizations &l10n, const std::optional<Json> &metadata);
QString backgroundExportTitle(const AppLocalizations &l10n, const std::optional<Json> &metadata);
// Texts of work that runs now.
QString backgroundActiveTitle(const AppLocalizations &l10n, const BackgroundActiveTask &task);
QString backgroundActiveStatus(const AppLocalizations &l10n, const BackgroundActiveTask &task);
// None while the progress is indeterminate.
std::optional<double> backgroundActiveFraction(const BackgroundActiveTask &task);
QString backgroundExportStatus(const AppLocalizations &l10n, const BackgroundExportJob &job);
std::optional<QString> backgroundExportProgressDetail(const AppLocalizations &l10n, const BackgroundExportJob &job);
QString backgroundImportStageLabel(
    const AppLocalizations &l10n, BackgroundImportStage stage, std::optional<BackgroundImportSource> source);
QString backgroundImportErrorMessage(const AppLocalizations &l10n, BackgroundImportError error);
QString backgroundTaskKindLabel(
    const AppLocalizations &l10n, BackgroundTaskKind kind, const std::optional<QString> &importKind);

} // namespace quintrel
