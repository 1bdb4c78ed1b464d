#pragma once

// The one wording of import failures, stages and candidates, shared by the import screens and
// the background-task list.

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

class AppLocalizations;

QString desktopImportErrorMessage(const AppLocalizations &l10n, DesktopImportError error);
// A scan of one session that brought nothing new: footage it found that the session holds
// already is said to be linked, not to match nothing.
QString desktopScanNothingNewText(const AppLocalizations &l10n, bool foundOnlyHeld);
// The files an import left out as no readable video, each name isolated; none without any.
QString desktopUnreadableVideosText(const AppLocalizations &l10n, const QStringList &names);
// The files a scan left out, a line for those that are no readable video and one for those
// that could not be opened; none without any.
QString desktopLeftOutVideosText(const AppLocalizations &l10n, const QStringList &unreadable, const QStringList &unopened);
// A session's import failure as its page says it: picked files that were all refused as no
// readable video are named, not said to be gone.
QString desktopImportFailureText(const AppLocalizations &l10n, DesktopImportError error, const QStringList &unreadable);
// The folder wording only for the folder source; the camera wording otherwise.
QString desktopImportStageLabel(
    const AppLocalizations &l10n, VideoImportStage stage, std::optional<DesktopImportSource> source);
// Segments, confidence (or the day's session number) and the size when known, each kept together
// by no-break spaces, so a wrapped line breaks only between them.
QStringList desktopMatchFacts(const VideoImportMatch &match, const AppLocalizations &l10n, const QString &localeName,
    std::optional<int> sessionOrder = std::nullopt);
// Those facts joined by " · ", each isolated once.
QString desktopMatchSummary(const VideoImportMatch &match, const AppLocalizations &l10n, const QString &localeName,
    std::optional<int> sessionOrder = std::nullopt);
// "HH:mm–HH:mm" in local time, the start alone without a known end, none without a start.
std::optional<QString> desktopMatchTimeRange(const VideoImportMatch &match, const QString &localeName);

// The queue's progress as the background-task list reads it.
BackgroundImportProgress backgroundImportProgressOf(const VideoImportProgress &progress);

} // namespace quintrel
