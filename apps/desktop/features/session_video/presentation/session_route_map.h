#pragma once

#include "apps/desktop/features/track_map/desktop_track_map.h"
#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QPainter;
class QStackedLayout;

namespace quintrel {

class LocalizationService;
class SessionVideoNoRouteNotice;

// The route's line through the map's projection: a casing under the line. Lists and
// projections are compared by identity, colours by value.
class SessionRouteLinePainter {
public:
    SessionRouteLinePainter(TrackOutlinePoints outline, LapTrackMapProjection project, QColor line, QColor casing);

    void paint(QPainter &painter) const;
    bool shouldRepaint(const SessionRouteLinePainter &old) const;

private:
    TrackOutlinePoints m_outline;
    LapTrackMapProjection m_project;
    QColor m_line;
    QColor m_casing;
};

// The car's dot at its sample, ringed. Any other sample object repaints.
class SessionRouteCarDotPainter {
public:
    SessionRouteCarDotPainter(SharedGpsFix car, LapTrackMapProjection project, QColor fill, QColor ring);

    void paint(QPainter &painter) const;
    bool shouldRepaint(const SessionRouteCarDotPainter &old) const;

private:
    SharedGpsFix m_car;
    LapTrackMapProjection m_project;
    QColor m_fill;
    QColor m_ring;
};

// The sync tab's map of the session's driven route, with a dot for the car at the playhead. It
// builds the outline again only for another sample list or lap, and moves its car listener when
// given another notifier. A session whose samples hold no position shows a notice instead.
class SessionRouteMap final : public QWidget {
public:
    struct Inputs {
        GpsSampleList samples;
        // None draws the whole session's route.
        std::optional<SessionLapSummary> lap;
        ValueNotifier<std::optional<SessionGpsSample>> *car = nullptr;
        bool satellite = true;
        std::function<void(bool)> satelliteChanged;
        // The notice's text; none gives the catalogue's.
        std::optional<QString> message;
    };

    SessionRouteMap(
        DesktopTrackMap::TileSourceFactory tiles, LocalizationService &localization, QWidget *parent = nullptr);
    ~SessionRouteMap() override;

    void setInputs(Inputs inputs);
    const TrackOutlinePoints &outline() const { return m_outline; }
    // How often the outline was built, for the checks of its reuse.
    int outlineBuilds() const { return m_outlineBuilds; }
    const ValueNotifier<std::optional<TrackMapPosition>> &carPosition() const { return m_carPosition; }
    const SharedGpsFix &carFix() const { return m_carFix; }
    bool showsNoRouteForTesting() const;
    DesktopTrackMap &map() const { return *m_map; }

private:
    void rebuildOutline();
    void listenToCar();
    void carMoved();
    void refreshMap();
    void retranslate();

    LocalizationService &m_localization;
    Inputs m_inputs;
    bool m_hasInputs = false;
    // What the outline was built from.
    const void *m_builtSamples = nullptr;
    std::optional<SessionLapSummary> m_builtLap;
    TrackOutlinePoints m_outline;
    int m_outlineBuilds = 0;
    Subscription m_carListening;
    SharedGpsFix m_carFix;
    ValueNotifier<std::optional<TrackMapPosition>> m_carPosition;
    QStackedLayout *m_stack = nullptr;
    DesktopTrackMap *m_map = nullptr;
    SessionVideoNoRouteNotice *m_noRoute = nullptr;
    // The layer over the map that draws the line and the dot; made by the map with each rebuild.
    std::function<void()> m_carChanged;
};

} // namespace quintrel
