#pragma once

// "session-track-map-card": the session's route under its track name, the outline of one lap
// (or the whole route) with the car at the playhead when one is given, and satellite imagery
// behind a switch whose setting the owner keeps.

#include "apps/desktop/features/track_map/desktop_track_map.h"
#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtWidgets/QFrame>

#include <functional>
#include <optional>

class QLabel;

namespace quintrel {

class LocalizationService;

// The route's points inside the lap (the whole route without one), at most maxPoints of them;
// samples without a position are left out.
TrackOutlinePoints sessionTrackMapOutline(const GpsSampleList &route, const std::optional<SessionLapSummary> &lap,
    int maxPoints = 1500);

class SessionTrackMapCard final : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        GpsSampleList route;
        std::optional<SessionLapSummary> lap;
        bool satellite = false;
        std::function<void(bool)> onSatelliteChanged;
        // Absent: no car dot.
        ValueNotifier<std::optional<TrackMapPosition>> *carPosition = nullptr;
        QString trackName;
    };

    SessionTrackMapCard(Inputs inputs, DesktopTrackMap::TileSourceFactory tiles, const LocalizationService &localization,
        QWidget *parent = nullptr);

    const TrackOutlinePoints &outline() const { return m_outline; }

private:
    TrackOutlinePoints m_outline;
};

} // namespace quintrel
