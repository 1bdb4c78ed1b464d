/*
 * Maps a sync status to the name, localised label and theme colour that stand for it, and derives
 * such a status from the source string stored with an audio track. The functions keep no state of
 * their own, so a caller can chain them: source string to status, then status to label and colour.
 * Offsets are handled apart from that, going from microseconds to signed seconds inside a
 * localised text.
 */
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <cstdlib>

namespace quintrel {

QString sessionVideoSyncStatusText(SessionVideoSyncStatus status)
{
    // Indexed by the enum's integer value, so the names must stay in the enumerators' order:
    // manual is 5 and picks the sixth entry. A new status needs its name at the same position, or
    // the index picks a wrong one or runs past the array.
    static const char *const names[] = {"native", "autoChirp", "autoGps", "autoRpm",
                                        "estimated", "manual", "unverified", "unsynced"};
    return QStringLiteral("SessionVideoSyncStatus.") + QString::fromLatin1(names[int(status)]);
}

QString sessionVideoSyncStatusLabel(SessionVideoSyncStatus status, const AppLocalizations &l10n)
{
    switch (status) {
    case SessionVideoSyncStatus::native:
        return l10n.videoSyncStatusInSync();
    case SessionVideoSyncStatus::autoChirp:
        return l10n.videoSyncStatusAuto();
    case SessionVideoSyncStatus::autoGps:
        return l10n.videoSyncStatusAutoGps();
    case SessionVideoSyncStatus::autoRpm:
        return l10n.videoSyncStatusAutoRpm();
    case SessionVideoSyncStatus::estimated:
        return l10n.videoSyncStatusEstimated();
    case SessionVideoSyncStatus::manual:
        return l10n.videoSyncStatusManual();
    case SessionVideoSyncStatus::unverified:
        return l10n.videoSyncStatusUnverified();
    case SessionVideoSyncStatus::unsynced:
        return l10n.videoSyncStatusUnsynced();
    }
    // Reached only by a value outside the enumerators; with no default case above, a compiler can
    // warn about a status left out.
    return {};
}

QColor sessionVideoSyncStatusColor(SessionVideoSyncStatus status)
{
    switch (status) {
    case SessionVideoSyncStatus::native:
    case SessionVideoSyncStatus::autoChirp:
    case SessionVideoSyncStatus::autoGps:
    case SessionVideoSyncStatus::autoRpm:
        return DesktopColors::of(DesktopColors::primary);
    case SessionVideoSyncStatus::estimated:
        return DesktopColors::of(DesktopColors::tertiary);
    case SessionVideoSyncStatus::manual:
    case SessionVideoSyncStatus::unverified:
        return DesktopColors::of(DesktopColors::onSurfaceVariant);
    case SessionVideoSyncStatus::unsynced:
        return DesktopColors::of(DesktopColors::error);
    }
    return {};
}

SessionVideoSyncStatus sessionAudioSyncStatus(const std::optional<QString> &syncSource)
{
    if (!syncSource)
        return SessionVideoSyncStatus::unsynced;
    const QString &s = *syncSource;
    if (s == u"chirp" || s == u"soundMatch")
        return SessionVideoSyncStatus::autoChirp;
    if (s == u"rpm")
        return SessionVideoSyncStatus::autoRpm;
    if (s == u"goproGps")
        return SessionVideoSyncStatus::autoGps;
    if (s == u"captureWindow" || s == u"recordingClock" || s == u"loudness")
        return SessionVideoSyncStatus::estimated;
    if (s == u"manual")
        return SessionVideoSyncStatus::manual;
    // Sources match by exact, case-sensitive spelling, and an unknown one counts as not synced.
    return SessionVideoSyncStatus::unsynced;
}

QString formatSessionVideoSyncOffset(qint64 offsetUs, const AppLocalizations &l10n)
{
    // The division truncates towards zero and the sign is taken afterwards: -1250000 gives -1250
    // ms and "-1.25s", while -999 gives 0 and reads "+0s".
    const qint64 ms = offsetUs / 1000;
    const qint64 a = std::llabs(ms);
    const QString sign = ms < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const QString seconds = a % 1000 == 0 ? QString::number(a / 1000) : fixedDouble(double(a) / 1000.0, 2);
    return l10n.telemetryOffset(sign + seconds + QLatin1Char('s'));
}

} // namespace quintrel
