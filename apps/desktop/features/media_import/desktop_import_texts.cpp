/*
 * Builds the localized strings for left-out files, failures, stages and matched recordings, and
 * converts queue progress for the background-task list. Errors and stages are handed to the
 * background-task label functions, so both places word them alike. The functions keep no state;
 * the language comes in through l10n and localeName on each call.
 */
#include "apps/desktop/features/media_import/desktop_import_texts.h"

#include "apps/desktop/features/background_tasks/background_task_labels.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtCore/QStringList>

namespace quintrel {

namespace {

// The two stage lists name the same stages in the same order.
static_assert(int(VideoImportStage::complete) == int(BackgroundImportStage::complete));
static_assert(int(VideoImportStage::downloading) == int(BackgroundImportStage::downloading));

// Converts by number, so a stage added to one enum or moved in it needs the same change in the
// other; the asserts above stop the build if either stage they name shifts apart.
BackgroundImportStage backgroundStageOf(VideoImportStage stage) { return BackgroundImportStage(int(stage)); }

QString clockText(const QDateTime &instant, const QString &localeName)
{
    // The instant is turned to local time first: 08:05 UTC reads 10:05 on a machine at UTC+2.
    return formatLocaleWallClockSkeleton(instant.toLocalTime(), QStringLiteral("Hm"), localeName);
}

} // namespace

QString desktopScanNothingNewText(const AppLocalizations &l10n, bool foundOnlyHeld)
{
    return foundOnlyHeld ? l10n.goProVideoImportAlreadyLinked() : l10n.desktopImportNoMatches();
}

QString desktopUnreadableVideosText(const AppLocalizations &l10n, const QStringList &names)
{
    return names.isEmpty() ? QString() : l10n.desktopImportUnreadableVideos(joinedIsolated(names, localeListSeparator(l10n)));
}

QString desktopLeftOutVideosText(const AppLocalizations &l10n, const QStringList &unreadable, const QStringList &unopened)
{
    // Only a group that holds names adds a line, so one kind alone gives no stray line break and
    // neither gives an empty string.
    QStringList lines;
    if (!unreadable.isEmpty())
        lines.append(desktopUnreadableVideosText(l10n, unreadable));
    if (!unopened.isEmpty())
        lines.append(l10n.desktopImportUnopenedVideos(joinedIsolated(unopened, localeListSeparator(l10n))));
    return lines.join(u'\n');
}

QString desktopImportFailureText(const AppLocalizations &l10n, DesktopImportError error, const QStringList &unreadable)
{
    // Without names the same error falls through to the general message, as there is no file to
    // point at.
    if (error == DesktopImportError::pickedFileUnavailable && !unreadable.isEmpty())
        return desktopUnreadableVideosText(l10n, unreadable);
    return desktopImportErrorMessage(l10n, error);
}

QString desktopImportErrorMessage(const AppLocalizations &l10n, DesktopImportError error)
{
    return backgroundImportErrorMessage(l10n, error);
}

QString desktopImportStageLabel(
    const AppLocalizations &l10n, VideoImportStage stage, std::optional<DesktopImportSource> source)
{
    return backgroundImportStageLabel(l10n, backgroundStageOf(stage), source);
}

QStringList desktopMatchFacts(
    const VideoImportMatch &match, const AppLocalizations &l10n, const QString &localeName, std::optional<int> sessionOrder)
{
    // The percentage is shown either way: with a sessionOrder of 2 it shares its fact with that
    // session number, without one it stands alone as the confidence.
    const QString percent = formatLocalePercent(match.confidence, localeName);
    QStringList parts {l10n.goProVideoImportSegmentCount(int(match.segments.size())),
        sessionOrder ? l10n.desktopDayImportMatchWithSession(percent, *sessionOrder)
                     : l10n.goProVideoImportConfidence(percent)};
    // A total of 0 leaves the size out rather than showing zero bytes.
    if (match.totalBytes > 0)
        parts.append(formatStorageBytes(match.totalBytes, localeName));
    // A wrapping line breaks between the facts, never inside one ("3.5 MB" stays whole).
    for (QString &part : parts)
        part.replace(QLatin1Char(' '), QChar(0x00A0));
    return parts;
}

QString desktopMatchSummary(
    const VideoImportMatch &match, const AppLocalizations &l10n, const QString &localeName, std::optional<int> sessionOrder)
{
    // The separator is added after the facts got their no-break spaces and keeps its ordinary
    // ones, so a line can wrap there.
    return joinedIsolated(desktopMatchFacts(match, l10n, localeName, sessionOrder), QStringLiteral(" · "));
}

std::optional<QString> desktopMatchTimeRange(const VideoImportMatch &match, const QString &localeName)
{
    if (match.segments.isEmpty() || !match.segments.first().captureStartedAt)
        return std::nullopt;
    const QString start = clockText(*match.segments.first().captureStartedAt, localeName);
    // The range spans the whole recording, so segments must be in capture order: 10:05 to 10:17
    // and 10:17 to 10:22 give one range from 10:05 to 10:22.
    const auto &end = match.segments.last().captureEndedAt;
    if (!end)
        return start;
    return start + QChar(0x2013) + clockText(*end, localeName);
}

BackgroundImportProgress backgroundImportProgressOf(const VideoImportProgress &progress)
{
    return BackgroundImportProgress {backgroundStageOf(progress.stage), progress.fileIndex, progress.fileCount,
        progress.bytesDone, progress.totalBytes};
}

} // namespace quintrel
