#pragma once

#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"
#include "apps/desktop/features/track_map/desktop_track_map.h"

#include <functional>
#include <memory>

class QWidget;

namespace quintrel {

class Clock;
class DesktopLapAnalysisPage;
class DesktopReducedMotion;
class DesktopSessionVideoViewModel;
class DesktopShellLayoutStore;
class LocalizationService;
class TimerService;
struct SessionVideoOverlayLabels;

// Makes the lap analysis page of one of the user's laps, for the page that shows the lap level
// in place of the session, with the services every lap page shares.
class DesktopLapAnalysisHost final {
public:
    struct Services {
        LocalizationService *localization = nullptr;
        DesktopShellLayoutStore *layoutStore = nullptr;
        const Clock *clock = nullptr;
        TimerService *timers = nullptr;
        std::function<std::unique_ptr<DesktopLapAnalysisViewModel>(const SessionRecordingSummary &)> createViewModel;
        // With them the lap list offers laps of other sessions and the optimal laps.
        std::optional<AddComparisonLapSources> addSources;
        std::optional<LapVideoPairServices> videoBand;
        std::function<std::unique_ptr<DesktopSessionVideoViewModel>(const SessionRecordingSummary &, const SessionVideoOverlayLabels &)>
            createVideoViewModel;
        DesktopTrackMap::TileSourceFactory trackMapTiles;
        const DesktopReducedMotion *reducedMotion = nullptr;
    };
    // What the showing page decides for one lap.
    struct Opening {
        std::function<void()> onBack;
        // The lap page's add-footage action; none offers no action.
        std::function<void()> onAddFootage;
        bool ownsAllTimeBestLap = false;
        qint64 footageRevision = 0;
    };

    explicit DesktopLapAnalysisHost(Services services);

    DesktopLapAnalysisPage *openLap(const SessionRecordingSummary &session, const SessionLapSummary &lap, Opening opening,
                                    QWidget *parent);

private:
    Services m_services;
};

} // namespace quintrel
