/*
 * Keeps the chosen update track in the preferences as a name and turns it back into a value on
 * reading. Trouble with the stored value or with saving is logged, and the caller gets a usable
 * track or a plain false.
 */
#include "quintrel_core/features/updater/data/desktop_update_track_store.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"

#include <exception>

namespace quintrel {

DesktopUpdateTrack DesktopUpdateTrackStore::read() const
{
    const auto stored = m_preferences.getString(QString::fromLatin1(kKey));
    if (!stored)
        return DesktopUpdateTrack::stable;
    // An unknown name is only passed over, not overwritten, so a build that knows it can still
    // read it.
    if (const auto track = desktopUpdateTrackFromName(*stored))
        return *track;
    AppLog::of("updater").warning(QStringLiteral("Stored update track is not a track this build knows; using stable."),
        Json {{"stored", toStd(*stored)}});
    return DesktopUpdateTrack::stable;
}

QCoro::Task<bool> DesktopUpdateTrackStore::write(DesktopUpdateTrack track)
{
    try {
        if (m_preferences.setString(QString::fromLatin1(kKey), nameOf(track)))
            co_return true;
        // A refusal is logged as a warning, an exception below as an error; both end in the same
        // false.
        AppLog::of("updater").warning(
            QStringLiteral("Could not persist the update track; it will revert at the next launch."),
            Json {{"track", toStd(nameOf(track))}});
    } catch (const std::exception &e) {
        AppLog::of("updater").error(QStringLiteral("Failed to persist the update track."),
            Json {{"track", toStd(nameOf(track))}, {"error", e.what()}});
    }
    co_return false;
}

} // namespace quintrel
