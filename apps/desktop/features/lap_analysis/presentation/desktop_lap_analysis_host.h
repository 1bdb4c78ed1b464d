#pragma once

#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"
#include "apps/desktop/features/track_map/desktop_track_map.h"

#include <QtWidgets/QStackedWidget>

#include <functional>
#include <memory>

namespace quintrel {

class Clock;
class DesktopLapAnalysisPage;
class DesktopSessionVideoViewModel;
class DesktopShellLayoutStore;
class LocalizationService;
class TimerService;
struct SessionVideoOverlayLabels;

// Shows a lap analysis page in place of the page it was opened from; its back button returns.
class DesktopLapAnalysisHost final : public QStackedWidget {
    Q_OBJECT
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
        // The lap page's add-footage action, after the lap page closed; none offers no action.
        std::function<void(const SessionRecordingSummary &)> addFootage;
    };

    DesktopLapAnalysisHost(QWidget *root, Services services, QWidget *parent = nullptr);
    // Takes the page laps are opened from (set once).
    void setRootPage(QWidget *root);

    void openLap(const SessionRecordingSummary &session, const SessionLapSummary &lap);
    void closeLap();
    DesktopLapAnalysisPage *page() const { return m_page; }
    void openAddLapDialog(DesktopLapAnalysisViewModel &model, const ComparisonLap &subject);

private:
    QWidget *m_root;
    Services m_services;
    DesktopLapAnalysisPage *m_page = nullptr;
};

} // namespace quintrel
