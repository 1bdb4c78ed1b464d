/*
 * Turns the updater's enum values into stable text names and builds the address of a track's feed.
 * desktopUpdateFeedUrl joins the configured base with the file name that desktopAppcastFileName
 * derives from the platform and track.
 */
#include "quintrel_core/features/updater/domain/desktop_update_track.h"

namespace quintrel {

QString nameOf(DesktopUpdateTrack track)
{
    return track == DesktopUpdateTrack::beta ? QStringLiteral("beta") : QStringLiteral("stable");
}

QString nameOf(UpdateTrackChange change)
{
    switch (change) {
    case UpdateTrackChange::applied:
        return QStringLiteral("applied");
    case UpdateTrackChange::appliedAfterRestart:
        return QStringLiteral("appliedAfterRestart");
    case UpdateTrackChange::refused:
        break;
    }
    return QStringLiteral("refused");
}

QString nameOf(UpdaterDisabledReason reason)
{
    return reason == UpdaterDisabledReason::unsupportedPlatform ? QStringLiteral("unsupportedPlatform")
                                                                : QStringLiteral("noFeedConfigured");
}

// Searches by comparing with nameOf, so the two directions cannot drift apart. The match is exact
// and case-sensitive: "beta" is found, "Beta" gives none.
std::optional<DesktopUpdateTrack> desktopUpdateTrackFromName(const QString &name)
{
    for (const auto track : {DesktopUpdateTrack::stable, DesktopUpdateTrack::beta})
        if (name == nameOf(track))
            return track;
    return std::nullopt;
}

std::optional<QString> desktopAppcastFileName(DesktopUpdateTrack track)
{
    return QStringLiteral("appcast-%1%2.xml")
        .arg(QLatin1String(kDesktopUpdatePlatform),
            track == DesktopUpdateTrack::beta ? QStringLiteral("-beta") : QString());
}

std::optional<QString> desktopUpdateFeedUrl(const QString &feedBase, DesktopUpdateTrack track)
{
    QString base = feedBase.trimmed();
    if (base.isEmpty())
        return std::nullopt;
    const auto file = desktopAppcastFileName(track);
    if (!file)
        return std::nullopt;
    // Dropping one slash keeps the join from doubling it: "feeds/" on the beta track becomes
    // "feeds/appcast-linux-beta.xml".
    if (base.endsWith(u'/'))
        base.chop(1);
    return base + u'/' + *file;
}

} // namespace quintrel
