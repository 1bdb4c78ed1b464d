#pragma once

#include "quintrel_core/features/updater/domain/desktop_update_track.h"

#include <QCoro/QCoroTask>

namespace quintrel {

class PreferencesStore;

// The selected release track under "desktop.update.track", by name.
class DesktopUpdateTrackStore {
public:
    static constexpr const char *kKey = "desktop.update.track";

    explicit DesktopUpdateTrackStore(PreferencesStore &preferences)
        : m_preferences(preferences)
    {
    }

    // Stable when nothing, or nothing this build knows, is stored.
    DesktopUpdateTrack read() const;
    // True when stored; a refusal or failure is logged and gives false.
    QCoro::Task<bool> write(DesktopUpdateTrack track);

private:
    PreferencesStore &m_preferences;
};

} // namespace quintrel
