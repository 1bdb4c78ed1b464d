#pragma once

#include "apps/desktop/features/track_map/lap_track_map.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMargins>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QToolButton;
class QVariantAnimation;

namespace quintrel {

class ChaseMapTileCache;
class LocalizationService;

using TrackMapPosition = GeoPoint;

struct TrackMapBounds {
    double south = 0;
    double west = 0;
    double north = 0;
    double east = 0;

    bool contains(const TrackMapBounds &other) const;
    bool operator==(const TrackMapBounds &) const = default;
};

// None below two points; else the smallest latitude and longitude box around them.
std::optional<TrackMapBounds> desktopTrackMapBoundsOf(const std::vector<TrackOutlinePoint> &outline);

// A Web Mercator camera over 256-pixel tiles: a centre, a fractional zoom and a rotation in
// degrees (clockwise on screen).
struct DesktopTrackMapCamera {
    static constexpr double kMinZoom = 10;
    static constexpr double kMaxZoom = 19;
    static constexpr double kPadding = 18;

    TrackMapPosition centre;
    double zoom = kMinZoom;
    double rotationDegrees = 0;

    // World pixels at zoom 0 (0 .. 256 on each axis).
    static QPointF worldAtZoomZero(const TrackMapPosition &position);
    static TrackMapPosition positionOfWorldAtZoomZero(const QPointF &world);
    // The outline as it lies on screen at this rotation, centred in the view less the reserved
    // room (the map's buttons), with the padding on every side (zoom 0 .. 19).
    static DesktopTrackMapCamera fit(const std::vector<TrackOutlinePoint> &outline, const QSizeF &view, double rotationDegrees,
                                     const QMarginsF &reserved = {});

    QPointF project(const TrackMapPosition &position, const QSizeF &view) const;
    TrackMapPosition unproject(const QPointF &point, const QSizeF &view) const;
    // About the given position (else the centre), the zoom kept within 10 .. 19.
    DesktopTrackMapCamera zoomedBy(double change, const std::optional<TrackMapPosition> &about) const;
    // The car centred at the current zoom when it is more than 0.3 closer than the whole lap.
    std::optional<DesktopTrackMapCamera> following(const TrackMapPosition &car, const std::vector<TrackOutlinePoint> &outline,
                                                   const QSizeF &view, const QMarginsF &reserved = {}) const;
    DesktopTrackMapCamera pannedBy(const QPointF &screenDelta) const;

    bool operator==(const DesktopTrackMapCamera &) const = default;
};

// The interactive map under a lap drawing: satellite imagery on request, the user's overlay
// drawn through the camera's projection, and satellite, zoom and fit buttons.
class DesktopTrackMap final : public QWidget {
public:
    struct Inputs {
        TrackOutlinePoints outline;
        bool satellite = false;
        std::function<void(bool)> satelliteChanged;
        std::function<QWidget *(LapTrackMapProjection projection, QWidget *parent)> overlayBuilder;
        ValueNotifier<std::optional<TrackMapPosition>> *follow = nullptr;
    };
    // Makes the tile source the first time imagery is wanted.
    using TileSourceFactory = std::function<std::shared_ptr<ChaseMapTileCache>()>;

    DesktopTrackMap(Inputs inputs, TileSourceFactory tiles, const LocalizationService &localization,
        QWidget *parent = nullptr);
    ~DesktopTrackMap() override;

    void setInputs(Inputs inputs);
    const DesktopTrackMapCamera &camera() const { return m_camera; }
    const std::optional<TrackMapBounds> &bounds() const { return m_bounds; }
    bool hasTileSource() const { return m_tiles != nullptr; }
    void fitToLap(const QString &reason);
    void zoomBy(double change);

    // The User-Agent of the map's imagery requests: its name and the application's identifier.
    static constexpr char kTileUserAgent[] = "DesktopTrackMap (com.quintrel.quintrelDesktop)";
    static constexpr int kTileFadeMs = 100;
    // A tile's opacity some time after it was first drawn.
    static double tileFadeOpacity(qint64 sinceShownMs) { return std::clamp(double(sinceShownMs) / kTileFadeMs, 0.0, 1.0); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void followCar();
    void frame();
    void moveTo(const DesktopTrackMapCamera &camera);
    void rebuild();
    void placeButtons();
    // The column of zoom and fit buttons along the right edge, which the fitted lap keeps clear of.
    QMarginsF buttonRoom() const;
    void paintTiles(QPainter &painter);
    void retranslate();

    Inputs m_inputs;
    TileSourceFactory m_makeTiles;
    const LocalizationService &m_localization;
    std::shared_ptr<ChaseMapTileCache> m_tiles;
    Subscription m_tileChanges;
    Subscription m_following;
    std::optional<TrackMapBounds> m_bounds;
    std::optional<double> m_initialRotation;
    DesktopTrackMapCamera m_camera;
    bool m_ready = false;
    // The camera still frames the whole lap as fitted: a new size fits it again until the
    // driver pans, zooms or the car is followed.
    bool m_framed = true;
    bool m_tileFailureLogged = false;
    int m_tileFailuresAtStart = 0;
    QPointF m_dragFrom;
    // When each tile was first drawn, on the fade clock; a ticker repaints while one fades in.
    std::unordered_map<ChaseTileId, qint64, ChaseTileIdHash> m_tileShownAtMs;
    QElapsedTimer m_fadeClock;
    QVariantAnimation *m_fadeTicker = nullptr;
    QWidget *m_overlay = nullptr;
    std::shared_ptr<DesktopTrackMapCamera> m_liveCamera = std::make_shared<DesktopTrackMapCamera>();
    QToolButton *m_satellite = nullptr;
    QToolButton *m_zoomIn = nullptr;
    QToolButton *m_zoomOut = nullptr;
    QToolButton *m_fit = nullptr;
};

} // namespace quintrel
