/*
 * Creates the process-wide guard and gives it a probe that reports the live media players by role.
 */
#include "quintrel_core/platform/native_file_panel_hang_guard.h"

#include "quintrel_core/platform/media/live_media_players.h"

namespace quintrel {

NativeFilePanelHangGuard &NativeFilePanelHangGuard::instance()
{
    static NativeFilePanelHangGuard guard = [] {
        NativeFilePanelHangGuard made;
        // The other probes stay empty, and setProbes() replaces the whole set, this one included.
        made.m_probes.livePlayersByRole = [] {
            QHash<QString, int> counts;
            for (const auto &[role, count] : LiveMediaPlayers::byRole())
                counts.insert(role, count);
            return counts;
        };
        return made;
    }();
    return guard;
}

} // namespace quintrel
