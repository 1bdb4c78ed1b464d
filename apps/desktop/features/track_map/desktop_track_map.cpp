/*
 * Draws a pannable, zoomable map under a lap. The camera is a plain value: its functions turn
 * latitude and longitude into world pixels at zoom 0 and on into view pixels, and return changed
 * copies. The widget holds the current camera and copies it into a shared live camera, through
 * which the overlay's projection reads it, so the overlay follows the map without being rebuilt.
 * New inputs arrive through setInputs, which settles the bounds, the tile source and the overlay
 * in that order. Pans, zooms and car moves go through moveTo, which ends automatic framing;
 * fitToLap turns it on again.
 */
#include "apps/desktop/features/track_map/desktop_track_map.h"

#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QGesture>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// World coordinates at zoom 0 span exactly one tile, so this is both the world's width there and
// the pixel size of a tile at its own zoom.
constexpr double kTileSize = 256;
// In zoom levels: 0.3 is a scale of about 1.23, so the map must be about a quarter closer than the
// whole lap before it follows the car.
constexpr double kFollowSlack = 0.3;
constexpr int kButtonMargin = 4;

AppLogger &mapLog()
{
    return AppLog::of(QStringLiteral("desktop.lap_analysis.map"));
}

// With y pointing down, a positive angle turns clockwise on screen: (1, 0) turned by 90 degrees
// becomes (0, 1), from right to down. This matches QPainter::rotate, which paintTiles relies on to
// line the tiles up with projected points.
QPointF rotated(const QPointF &point, double degrees)
{
    const double radians = degrees * M_PI / 180.0;
    return {point.x() * std::cos(radians) - point.y() * std::sin(radians),
        point.x() * std::sin(radians) + point.y() * std::cos(radians)};
}

} // namespace

// Edges count as inside, so a box contains itself and a new outline with the same extent does not
// make setInputs fit the map again.
bool TrackMapBounds::contains(const TrackMapBounds &other) const
{
    return other.south >= south && other.north <= north && other.west >= west && other.east <= east;
}

std::optional<TrackMapBounds> desktopTrackMapBoundsOf(const std::vector<TrackOutlinePoint> &outline)
{
    if (outline.size() < 2)
        return std::nullopt;
    TrackMapBounds bounds {outline.front().latitude, outline.front().longitude, outline.front().latitude,
        outline.front().longitude};
    for (const TrackOutlinePoint &point : outline) {
        bounds.south = std::min(bounds.south, point.latitude);
        bounds.north = std::max(bounds.north, point.latitude);
        bounds.west = std::min(bounds.west, point.longitude);
        bounds.east = std::max(bounds.east, point.longitude);
    }
    return bounds;
}

QPointF DesktopTrackMapCamera::worldAtZoomZero(const TrackMapPosition &position)
{
    // The clamp keeps the tangent and 1 / cos finite near the poles. This latitude is where the
    // Mercator square ends, so y stays within 0 to 256. Latitude 0, longitude 0 gives (128, 128).
    const double latitude = std::clamp(position.latitude, -85.05112878, 85.05112878) * M_PI / 180.0;
    const double x = (position.longitude + 180.0) / 360.0 * kTileSize;
    const double y = (1.0 - std::log(std::tan(latitude) + 1.0 / std::cos(latitude)) / M_PI) / 2.0 * kTileSize;
    return {x, y};
}

TrackMapPosition DesktopTrackMapCamera::positionOfWorldAtZoomZero(const QPointF &world)
{
    const double longitude = world.x() / kTileSize * 360.0 - 180.0;
    // The Mercator formula backwards: the bracket in the next line is twice sinh(n). A y of 128
    // gives n = 0 and latitude 0; a y of 0 gives n = pi and about 85.05 degrees north.
    const double n = M_PI - 2.0 * M_PI * world.y() / kTileSize;
    const double latitude = 180.0 / M_PI * std::atan(0.5 * (std::exp(n) - std::exp(-n)));
    return {latitude, longitude};
}

// Turns each point first and boxes the result, then picks the zoom at which the tighter axis just
// fits. An empty outline gives the default centre and zoom with only the rotation set.
DesktopTrackMapCamera DesktopTrackMapCamera::fit(
    const std::vector<TrackOutlinePoint> &outline, const QSizeF &view, double rotationDegrees, const QMarginsF &reserved)
{
    DesktopTrackMapCamera camera;
    camera.rotationDegrees = rotationDegrees;
    if (outline.empty())
        return camera;
    // The box of the turned outline, not the turned box of the outline: a lap running across
    // the map's axes would otherwise be framed too small, or cut once turned.
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const TrackOutlinePoint &point : outline) {
        const QPointF at = rotated(worldAtZoomZero({point.latitude, point.longitude}), rotationDegrees);
        left = std::min(left, at.x());
        right = std::max(right, at.x());
        top = std::min(top, at.y());
        bottom = std::max(bottom, at.y());
    }
    // The tiny minimum avoids dividing by zero when all points share an x or a y. The huge ratio
    // it gives is held down by the other axis or by the clamp to kMaxZoom.
    const double width = std::max(right - left, 1e-12);
    const double height = std::max(bottom - top, 1e-12);
    // Reserved room and padding can exceed a small or not yet sized view; at least one pixel keeps
    // the logarithm below finite. A 400 by 300 view with 30 reserved on the right leaves 334 by
    // 264.
    const double availableWidth = std::max(view.width() - reserved.left() - reserved.right() - 2 * kPadding, 1.0);
    const double availableHeight = std::max(view.height() - reserved.top() - reserved.bottom() - 2 * kPadding, 1.0);
    // One world pixel covers 2^zoom screen pixels, hence the base 2 logarithm. An outline 0.01 by
    // 0.005 in a 334 by 264 space allows scales of 33400 and 52800; the smaller wins, a zoom of
    // about 15.03.
    camera.zoom = std::clamp(std::log2(std::min(availableWidth / width, availableHeight / height)), 0.0, kMaxZoom);
    // The outline's middle lands in the middle of the room left, off the view's centre by this much.
    const QPointF shift((reserved.left() - reserved.right()) / 2, (reserved.top() - reserved.bottom()) / 2);
    // The shift is in screen pixels and the middle in turned world pixels, so it is divided by the
    // scale first. With 30 pixels reserved on the right the shift is -15, which moves the camera
    // centre right and so the lap left.
    const QPointF middle = QPointF((left + right) / 2, (top + bottom) / 2) - shift / std::exp2(camera.zoom);
    // The box was measured in turned coordinates, so its middle is turned back before it becomes a
    // position.
    camera.centre = positionOfWorldAtZoomZero(rotated(middle, -rotationDegrees));
    return camera;
}

// Scales the distance from the centre, turns it, then moves it to the middle of the view.
// paintTiles builds the same chain as a painter transform, and unproject undoes it in reverse
// order; the three must change together.
QPointF DesktopTrackMapCamera::project(const TrackMapPosition &position, const QSizeF &view) const
{
    const double scale = std::exp2(zoom);
    const QPointF offset = (worldAtZoomZero(position) - worldAtZoomZero(centre)) * scale;
    return rotated(offset, rotationDegrees) + QPointF(view.width() / 2, view.height() / 2);
}

TrackMapPosition DesktopTrackMapCamera::unproject(const QPointF &point, const QSizeF &view) const
{
    const QPointF offset = rotated(point - QPointF(view.width() / 2, view.height() / 2), -rotationDegrees);
    return positionOfWorldAtZoomZero(worldAtZoomZero(centre) + offset / std::exp2(zoom));
}

// The given position becomes the new centre, so it moves to the middle of the view rather than
// staying where it was on screen.
DesktopTrackMapCamera DesktopTrackMapCamera::zoomedBy(double change, const std::optional<TrackMapPosition> &about) const
{
    DesktopTrackMapCamera moved = *this;
    if (about)
        moved.centre = *about;
    moved.zoom = std::clamp(zoom + change, kMinZoom, kMaxZoom);
    return moved;
}

// Empty means the camera should stay: near the fitted zoom the whole lap is already in view. The
// comparison fits the outline afresh at this camera's own rotation, so it holds for the current
// view size.
std::optional<DesktopTrackMapCamera> DesktopTrackMapCamera::following(
    const TrackMapPosition &car, const std::vector<TrackOutlinePoint> &outline, const QSizeF &view, const QMarginsF &reserved) const
{
    if (zoom <= fit(outline, view, rotationDegrees, reserved).zoom + kFollowSlack)
        return std::nullopt;
    DesktopTrackMapCamera moved = *this;
    moved.centre = car;
    return moved;
}

DesktopTrackMapCamera DesktopTrackMapCamera::pannedBy(const QPointF &screenDelta) const
{
    DesktopTrackMapCamera moved = *this;
    // The drag is turned back and scaled down to world pixels, then subtracted from the centre so
    // that the ground moves with the pointer. At zoom 10, a drag of 1024 pixels is one world
    // pixel.
    const QPointF world = rotated(screenDelta, -rotationDegrees) / std::exp2(zoom);
    moved.centre = positionOfWorldAtZoomZero(worldAtZoomZero(centre) - world);
    return moved;
}

DesktopTrackMap::DesktopTrackMap(
    Inputs inputs, TileSourceFactory tiles, const LocalizationService &localization, QWidget *parent)
    : QWidget(parent)
    , m_makeTiles(std::move(tiles))
    , m_localization(localization)
{
    setObjectName(QStringLiteral("desktop-track-map"));
    setMouseTracking(false);
    grabGesture(Qt::PinchGesture);
    // Started before the first paint, because paintTiles takes tile ages from this clock.
    m_fadeClock.start();
    m_fadeTicker = new QVariantAnimation(this);
    m_fadeTicker->setStartValue(0.0);
    m_fadeTicker->setEndValue(1.0);
    m_fadeTicker->setDuration(kTileFadeMs);
    // The animated value is not used; each tick only asks for a repaint, and opacity comes from
    // the clock. The repaint on finishing lets paintTiles start another run for a tile that
    // appeared midway through this one.
    connect(m_fadeTicker, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_fadeTicker, &QVariantAnimation::finished, this, [this] { update(); });
    m_satellite = makeDesktopIconButton(QStringLiteral("desktop-track-map-satellite"), QStringLiteral("layers"), {}, this, 16);
    m_zoomIn = makeDesktopIconButton(QStringLiteral("desktop-track-map-zoom-in"), QStringLiteral("add"), {}, this, 16);
    m_zoomOut = makeDesktopIconButton(QStringLiteral("desktop-track-map-zoom-out"), QStringLiteral("remove"), {}, this, 16);
    m_fit = makeDesktopIconButton(
        QStringLiteral("desktop-track-map-fit"), QStringLiteral("center_focus_strong"), {}, this, 16);
    // The click does not change the map's own state. It reports the wanted value, and the imagery
    // changes when the owner passes it back through setInputs.
    connect(m_satellite, &QToolButton::clicked, this, [this] {
        if (m_inputs.satelliteChanged)
            m_inputs.satelliteChanged(!m_inputs.satellite);
    });
    connect(m_zoomIn, &QToolButton::clicked, this, [this] { zoomBy(0.5); });
    connect(m_zoomOut, &QToolButton::clicked, this, [this] { zoomBy(-0.5); });
    connect(m_fit, &QToolButton::clicked, this, [this] { fitToLap(QStringLiteral("member asked")); });
    connect(&m_localization, &LocalizationService::catalogueChanged, this, [this] { retranslate(); });
    // Must come after the buttons exist, since it ends in rebuild, which shows, places and labels
    // them.
    setInputs(std::move(inputs));
}

// The tile source is shared and can outlive the widget, so both the listener that captures this
// and the viewer registered under this pointer are removed here.
DesktopTrackMap::~DesktopTrackMap()
{
    m_following.cancel();
    m_tileChanges.cancel();
    if (m_tiles)
        m_tiles->releaseViewer(this);
}

void DesktopTrackMap::setInputs(Inputs inputs)
{
    // These comparisons need the old inputs and the old bounds, so they are taken before m_inputs
    // is overwritten.
    const bool followChanged = inputs.follow != m_inputs.follow;
    const bool imageryOff = m_inputs.satellite && !inputs.satellite;
    const bool outlineChanged = inputs.outline != m_inputs.outline;
    const std::optional<TrackMapBounds> oldBounds = m_bounds;
    m_inputs = std::move(inputs);
    if (followChanged) {
        m_following.cancel();
        if (m_inputs.follow)
            m_following = m_inputs.follow->addListener([this] { followCar(); });
    }
    // Letting go of the source when imagery is switched off means that switching it on again asks
    // the factory anew.
    if (imageryOff && m_tiles) {
        m_tileChanges.cancel();
        m_tiles->releaseViewer(this);
        m_tiles.reset();
    }
    if (outlineChanged) {
        m_bounds = m_inputs.outline ? desktopTrackMapBoundsOf(*m_inputs.outline) : std::nullopt;
        // The rotation is taken once, from the first outline with at least two points, and kept
        // for later ones, so changing laps does not turn the map.
        if (!m_initialRotation && m_inputs.outline && m_inputs.outline->size() > 1) {
            const TrackOutlineBestFit fit = TrackOutlineBestFit::fromOutline(*m_inputs.outline);
            m_initialRotation = std::atan2(fit.sinRotation, fit.cosRotation) * 180.0 / M_PI;
        }
        // The first usable outline is framed quietly. A later one moves the camera only if it
        // reaches outside the old box; otherwise the user's pan and zoom are kept.
        if (!oldBounds && m_bounds)
            frame();
        else if (oldBounds && m_bounds && !oldBounds->contains(*m_bounds))
            fitToLap(QStringLiteral("lap changed shape"));
    }
    // With no lap there is nothing to draw tiles under, so the source goes even if satellite is
    // still on; the next block makes it again once bounds return.
    if (!m_bounds && m_tiles) {
        m_tileChanges.cancel();
        m_tiles->releaseViewer(this);
        m_tiles.reset();
    }
    // The factory may return null; m_tiles then stays empty and the next setInputs tries again.
    if (m_inputs.satellite && m_bounds && !m_tiles && m_makeTiles) {
        m_tiles = m_makeTiles();
        if (m_tiles) {
            // The failure count may already be above zero, so paintTiles compares against this
            // starting value and reports only later failures.
            m_tileFailuresAtStart = m_tiles->counters().tileFetchFailures;
            m_tileChanges = m_tiles->addListener([this] { update(); });
        }
    }
    rebuild();
}

// Runs at the end of each setInputs and makes the overlay anew from the current builder. Camera
// moves do not come here; they reach the overlay through the live camera.
void DesktopTrackMap::rebuild()
{
    const bool shown = m_bounds.has_value();
    for (QToolButton *button : {m_satellite, m_zoomIn, m_zoomOut, m_fit})
        button->setVisible(shown);
    if (m_overlay) {
        // Deletion waits for the event loop, so an overlay whose own handler led to setInputs is
        // not destroyed in the middle of that call.
        m_overlay->deleteLater();
        m_overlay = nullptr;
    }
    if (shown && m_inputs.overlayBuilder) {
        std::shared_ptr<const DesktopTrackMapCamera> camera = m_liveCamera;
        QPointer<QWidget> self(this);
        // The projection holds the shared camera rather than a copy, so one function object gives
        // the right point after each move. The guarded pointer covers a projection kept longer
        // than the map: the size then counts as empty.
        auto projection = std::make_shared<const std::function<QPointF(double, double)>>(
            [camera, self](double latitude, double longitude) {
                return camera->project({latitude, longitude}, self ? QSizeF(self->size()) : QSizeF());
            });
        m_overlay = m_inputs.overlayBuilder(projection, this);
        if (m_overlay) {
            // The overlay fills the whole map, buttons included. Without this attribute it would
            // take the presses and drags meant for them.
            m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_overlay->setGeometry(rect());
            m_overlay->show();
        }
    }
    *m_liveCamera = m_camera;
    placeButtons();
    retranslate();
    update();
}

void DesktopTrackMap::retranslate()
{
    const AppLocalizations &l10n = m_localization.l10n();
    m_satellite->setToolTip(m_inputs.satellite ? l10n.analysisMapSatelliteHide() : l10n.analysisMapSatelliteShow());
    m_satellite->setChecked(m_inputs.satellite);
    m_satellite->setProperty("satellite", m_inputs.satellite);
    m_zoomIn->setToolTip(l10n.zoomIn());
    m_zoomOut->setToolTip(l10n.zoomOut());
    m_fit->setToolTip(l10n.analysisMapFitToLap());
}

void DesktopTrackMap::placeButtons()
{
    const int side = m_satellite->sizeHint().width();
    m_satellite->setGeometry(width() - kButtonMargin - side, kButtonMargin, side, side);
    // Stacks upwards from the bottom right corner: fit, zoom out, zoom in. With a side of 24 and a
    // height of 200 the tops lie at 172, 144 and 116.
    int y = height() - kButtonMargin - side;
    for (QToolButton *button : {m_fit, m_zoomOut, m_zoomIn}) {
        button->setGeometry(width() - kButtonMargin - side, y, side, side);
        y -= side + kButtonMargin;
    }
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

QMarginsF DesktopTrackMap::buttonRoom() const
{
    return QMarginsF(0, 0, m_satellite->sizeHint().width() + kButtonMargin, 0);
}

// Unlike frame, this also repaints and logs, for a fit that happens while the map is in use. The
// framed flag must be set after moveTo, which clears it; otherwise the next resize would not fit
// the lap again.
void DesktopTrackMap::fitToLap(const QString &reason)
{
    if (!m_bounds)
        return;
    moveTo(DesktopTrackMapCamera::fit(*m_inputs.outline, size(), m_initialRotation.value_or(m_camera.rotationDegrees), buttonRoom()));
    m_framed = true;
    mapLog().debug(QStringLiteral("Lap map re-framed."), Json {{"reason", reason}});
}

// While a car is followed and has a position, the buttons zoom onto the car; otherwise the current
// centre stays.
void DesktopTrackMap::zoomBy(double change)
{
    std::optional<TrackMapPosition> about;
    if (m_inputs.follow)
        about = m_inputs.follow->value();
    moveTo(m_camera.zoomedBy(change, about));
}

// Ignores positions until the map has been shown once, since the fit it compares with needs a real
// size. Bounds exist only for an outline of two or more points, so checking them also covers the
// outline.
void DesktopTrackMap::followCar()
{
    if (!m_inputs.follow || !m_inputs.follow->value() || !isVisible() || !m_ready || !m_bounds)
        return;
    if (const auto moved = m_camera.following(*m_inputs.follow->value(), *m_inputs.outline, size(), buttonRoom()))
        moveTo(*moved);
}

// Requires bounds. Requests no repaint itself: its callers are setInputs, which goes on to
// rebuild, and the show and resize handlers.
void DesktopTrackMap::frame()
{
    m_camera = DesktopTrackMapCamera::fit(*m_inputs.outline, size(), m_initialRotation.value_or(0), buttonRoom());
    *m_liveCamera = m_camera;
    m_framed = true;
}

void DesktopTrackMap::moveTo(const DesktopTrackMapCamera &camera)
{
    m_camera = camera;
    // From here a resize keeps the chosen view instead of fitting the lap again.
    m_framed = false;
    *m_liveCamera = camera;
    // The overlay is a separate widget with an unchanged projection object, so it has to be told
    // to repaint when the camera moves.
    if (m_overlay)
        m_overlay->update();
    update();
}

void DesktopTrackMap::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The size may have changed since the lap was framed in setInputs, so the fit is repeated, but
    // only if nobody has moved the camera.
    if (m_framed && m_bounds)
        frame();
    *m_liveCamera = m_camera;
    m_ready = true;
}

void DesktopTrackMap::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The panel settles its size after the map is first shown (seams, the band, the inspector).
    if (m_framed && m_bounds)
        frame();
    *m_liveCamera = m_camera;
    placeButtons();
}

void DesktopTrackMap::paintTiles(QPainter &painter)
{
    // Tiles exist at whole zooms only, so the level below is used and enlarged: zoom 15.6 draws
    // level 15 at a scale of about 1.52. Beyond the imagery's deepest level the scale keeps
    // growing instead.
    const int tileZoom = int(std::clamp(std::floor(m_camera.zoom), 0.0, double(m_tiles->imagery().maxZoom())));
    const double scale = std::exp2(m_camera.zoom - tileZoom);
    const QPointF centre = DesktopTrackMapCamera::worldAtZoomZero(m_camera.centre) * std::exp2(tileZoom);
    // Half the view's diagonal, in pixels of the tile level, so the range covers the corners at
    // any rotation. A 400 by 300 view at scale 1 reaches 250 pixels from the centre.
    const double reach = std::hypot(width(), height()) / 2 / scale;
    const int tiles = 1 << tileZoom;
    const int firstX = std::max(0, int(std::floor((centre.x() - reach) / kTileSize)));
    const int lastX = std::min(tiles - 1, int(std::floor((centre.x() + reach) / kTileSize)));
    const int firstY = std::max(0, int(std::floor((centre.y() - reach) / kTileSize)));
    const int lastY = std::min(tiles - 1, int(std::floor((centre.y() + reach) / kTileSize)));
    std::vector<ChaseTileKey> wanted;
    const qint64 now = m_fadeClock.elapsed();
    bool fading = false;
    painter.save();
    // Painter transforms apply to points in reverse order: the centre moves to the origin, then
    // comes scaling, turning and the move to the middle of the view, as in project.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_camera.rotationDegrees);
    painter.scale(scale, scale);
    painter.translate(-centre);
    for (int y = firstY; y <= lastY; ++y) {
        for (int x = firstX; x <= lastX; ++x) {
            const ChaseTileKey key {tileZoom, x, y};
            wanted.push_back(key);
            const ChaseTileId id = m_tiles->tileIdFor(key, false);
            if (const auto image = m_tiles->tileImage(id)) {
                // Only the first paint of a tile stores a time; later paints find that entry, so
                // the fade does not restart. A new tile is drawn at opacity 0, after 50 ms at 0.5
                // and from 100 ms in full.
                const qint64 shownAt = m_tileShownAtMs.try_emplace(id, now).first->second;
                const double opacity = tileFadeOpacity(now - shownAt);
                fading = fading || opacity < 1;
                painter.setOpacity(opacity);
                painter.drawImage(QRectF(x * kTileSize, y * kTileSize, kTileSize, kTileSize), *image);
                painter.setOpacity(1);
            }
        }
    }
    painter.restore();
    // A running ticker is left alone; it already brings the repaints this fade needs.
    if (fading && m_fadeTicker->state() != QAbstractAnimation::Running)
        m_fadeTicker->start();
    // The whole visible range is requested, loaded tiles included, in this widget's name, the same
    // one releaseViewer uses. When the source reports a change, its listener repaints the map.
    m_tiles->request(wanted, false, this, QByteArray(kTileUserAgent));
    // Logged once in the widget's life, since a paint happens many times a second while the map
    // moves.
    if (!m_tileFailureLogged && m_tiles->counters().tileFetchFailures > m_tileFailuresAtStart) {
        m_tileFailureLogged = true;
        mapLog().debug(QStringLiteral("Satellite tiles unavailable; drawing the lap without imagery."),
            Json {{"error", "ChaseTileFetchException"}});
    }
}

void DesktopTrackMap::paintEvent(QPaintEvent *)
{
    if (!m_bounds)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    painter.fillRect(rect(), palette().color(QPalette::AlternateBase));
    if (m_inputs.satellite && m_tiles) {
        paintTiles(painter);
        // A 32 percent layer of the window colour mutes the imagery beneath the overlay, which is
        // a child widget and paints afterwards.
        QColor veil = palette().color(QPalette::Window);
        veil.setAlphaF(0.32);
        painter.fillRect(rect(), veil);
        QFont font = painter.font();
        font.setPixelSize(9);
        painter.setFont(font);
        const QPointF at(4, height() - 2 - painter.fontMetrics().descent());
        painter.setPen(Qt::black);
        // Drawn twice, first in black half a pixel lower and to the right, so the text keeps an
        // edge against bright imagery.
        painter.drawText(at + QPointF(0.5, 0.5), QStringLiteral("Esri"));
        QColor text = palette().color(QPalette::WindowText);
        text.setAlphaF(0.8);
        painter.setPen(text);
        painter.drawText(at, QStringLiteral("Esri"));
    }
}

bool DesktopTrackMap::event(QEvent *event)
{
    // Pinching zooms about the pinch's centre, as the wheel does about the middle.
    if (event->type() == QEvent::Gesture && m_bounds) {
        auto *gestures = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            // A zoom level is a doubling, so the factor's base 2 logarithm is the change: 2 adds
            // one level, 0.5 takes one away. Zero has no logarithm, hence the check.
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged && pinch->scaleFactor() > 0) {
                const QPointF at = mapFromGlobal(pinch->centerPoint());
                moveTo(m_camera.zoomedBy(std::log2(pinch->scaleFactor()), m_camera.unproject(at, size())));
            }
            gestures->accept(pinch);
            return true;
        }
    }
    if (event->type() == QEvent::NativeGesture && m_bounds) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The native value is a relative change rather than a factor: 0.1 means 10 percent
            // larger, about 0.14 of a level.
            moveTo(m_camera.zoomedBy(std::log2(1 + gesture->value()), m_camera.unproject(gesture->position(), size())));
            return true;
        }
    }
    return QWidget::event(event);
}

void DesktopTrackMap::mousePressEvent(QMouseEvent *event)
{
    m_dragFrom = event->position();
    event->accept();
}

void DesktopTrackMap::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_bounds)
        return;
    const QPointF delta = event->position() - m_dragFrom;
    // Moving the start along makes each delta cover only the step since the last event; otherwise
    // earlier movement would be added again.
    m_dragFrom = event->position();
    moveTo(m_camera.pannedBy(delta));
}

void DesktopTrackMap::wheelEvent(QWheelEvent *event)
{
    if (!m_bounds)
        return;
    // One notch of a common wheel is 120, worth half a level like a button press; finer devices
    // send parts, so 30 gives an eighth. A purely sideways scroll gives 0 and leaves the camera
    // and its framing alone.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        moveTo(m_camera.zoomedBy(steps * 0.5, std::nullopt));
    event->accept();
}

void DesktopTrackMap::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_bounds)
        moveTo(m_camera.zoomedBy(1, m_camera.unproject(event->position(), size())));
    event->accept();
}

} // namespace quintrel
