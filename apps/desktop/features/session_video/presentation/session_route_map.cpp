/*
 * Shows a session's driven route and the car's dot on a track map, with a notice in the map's
 * place while the outline is empty. New inputs take the long path: setInputs builds the outline if
 * needed, refreshMap hands it to the map, and the map calls the overlay builder with its
 * projection to get the layer that paints. Car changes take a short path: the notifier calls
 * carMoved, which updates the position the map follows and, through m_carChanged, the layer that
 * exists at that time. The two paths share m_outline and m_carFix, so the outline has to be set
 * before the map is refreshed.
 */
#include "apps/desktop/features/session_video/presentation/session_route_map.h"

#include "apps/desktop/features/session_video/presentation/session_video_no_route_notice.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/track_outline.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QStackedLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quintrel {

namespace {

bool finitePoint(const QPointF &point) { return std::isfinite(point.x()) && std::isfinite(point.y()); }

// The line and the dot over the map, through the projection the map gave with this layer.
class SessionRouteLayer final : public QWidget {
public:
    // Both painters copy m_project, so it has to stay declared before them: members are
    // initialised in declaration order. The dot starts without a fix and paints nothing until
    // setCar.
    SessionRouteLayer(TrackOutlinePoints outline, LapTrackMapProjection project, QWidget *parent)
        : QWidget(parent)
        , m_project(std::move(project))
        , m_line(std::move(outline), m_project, palette().color(QPalette::Highlight), palette().color(QPalette::Window))
        , m_car(nullptr, m_project, palette().color(QPalette::Highlight), palette().color(QPalette::HighlightedText))
    {
        setObjectName(QStringLiteral("session-route-map-layer"));
    }

    void setCar(SharedGpsFix car)
    {
        SessionRouteCarDotPainter next(std::move(car), m_project, palette().color(QPalette::Highlight),
            palette().color(QPalette::HighlightedText));
        // Compared before the move below, which overwrites the dot that was last shown.
        const bool repaint = next.shouldRepaint(m_car);
        m_car = std::move(next);
        if (repaint)
            update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The line goes first so that the dot lies on top of it.
        m_line.paint(painter);
        m_car.paint(painter);
    }

private:
    LapTrackMapProjection m_project;
    SessionRouteLinePainter m_line;
    SessionRouteCarDotPainter m_car;
};

} // namespace

SessionRouteLinePainter::SessionRouteLinePainter(
    TrackOutlinePoints outline, LapTrackMapProjection project, QColor line, QColor casing)
    : m_outline(std::move(outline))
    , m_project(std::move(project))
    , m_line(line)
    , m_casing(casing)
{
}

void SessionRouteLinePainter::paint(QPainter &painter) const
{
    if (!m_outline || !m_project || m_outline->size() < 2)
        return;
    QPainterPath path;
    // Tells whether the previous point could be drawn. With points A, B, one that projects to NaN,
    // C and D, the path gets A-B and C-D, and no segment bridges the gap.
    bool open = false;
    for (const TrackOutlinePoint &point : *m_outline) {
        const QPointF at = (*m_project)(point.latitude, point.longitude);
        if (!finitePoint(at)) {
            open = false;
            continue;
        }
        if (open)
            path.lineTo(at);
        else
            path.moveTo(at);
        open = true;
    }
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // The 5 wide casing goes under the 3 wide line, which leaves a rim of 1 on each side.
    painter.setPen(QPen(m_casing, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setPen(QPen(m_line, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

bool SessionRouteLinePainter::shouldRepaint(const SessionRouteLinePainter &old) const
{
    return m_project != old.m_project || m_outline != old.m_outline || m_line != old.m_line || m_casing != old.m_casing;
}

SessionRouteCarDotPainter::SessionRouteCarDotPainter(
    SharedGpsFix car, LapTrackMapProjection project, QColor fill, QColor ring)
    : m_car(std::move(car))
    , m_project(std::move(project))
    , m_fill(fill)
    , m_ring(ring)
{
}

void SessionRouteCarDotPainter::paint(QPainter &painter) const
{
    // A fix can exist without coordinates, so both are checked before they are dereferenced.
    if (!m_car || !m_project || !m_car->latitude() || !m_car->longitude())
        return;
    const QPointF at = (*m_project)(*m_car->latitude(), *m_car->longitude());
    if (!finitePoint(at))
        return;
    painter.save();
    painter.setPen(QPen(m_ring, 2));
    painter.setBrush(m_fill);
    // The 6s are radii: the disc is 12 across, and the 2 wide ring, centred on its edge, brings it
    // to 14.
    painter.drawEllipse(at, 6, 6);
    painter.restore();
}

bool SessionRouteCarDotPainter::shouldRepaint(const SessionRouteCarDotPainter &old) const
{
    return m_car != old.m_car || m_project != old.m_project || m_fill != old.m_fill || m_ring != old.m_ring;
}

SessionRouteMap::SessionRouteMap(
    DesktopTrackMap::TileSourceFactory tiles, LocalizationService &localization, QWidget *parent)
    : QWidget(parent)
    , m_localization(localization)
{
    setObjectName(QStringLiteral("session-video-route-map"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_map = new DesktopTrackMap({}, std::move(tiles), localization, this);
    m_stack->addWidget(m_map);
    m_noRoute = new SessionVideoNoRouteNotice(localization.l10n().videoSyncMapUnavailable(), this);
    m_stack->addWidget(m_noRoute);
    m_stack->setCurrentWidget(m_map);
    connect(&localization, &LocalizationService::catalogueChanged, this, [this] { retranslate(); });
}

SessionRouteMap::~SessionRouteMap()
{
    // Ends the notifier's calls first, so that no car change reaches carMoved while the members go
    // away.
    m_carListening.cancel();
    m_carChanged = nullptr;
}

void SessionRouteMap::setInputs(Inputs inputs)
{
    // Read before m_inputs is replaced. The old notifier is only compared by address, never
    // called, so it may already be gone.
    ValueNotifier<std::optional<SessionGpsSample>> *previousCar = m_hasInputs ? m_inputs.car : nullptr;
    const bool satelliteChanged = !m_hasInputs || inputs.satellite != m_inputs.satellite;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    // The count serves as a change flag: 3 before and 3 after rebuildOutline means that the old
    // outline was kept and the map can be left alone.
    const int builds = m_outlineBuilds;
    rebuildOutline();
    // The map builds its layers anew with its inputs: only a new outline or imagery asks for it.
    if (m_outlineBuilds != builds || satelliteChanged)
        refreshMap();
    // Without a notifier no listening is active, so each call comes through here and clears the
    // dot again.
    if (m_inputs.car != previousCar || !m_carListening.isActive())
        listenToCar();
    retranslate();
}

void SessionRouteMap::rebuildOutline()
{
    // Samples are compared by identity, not by content. A null identity never counts as built, so
    // such a list is built again each time.
    if (m_builtSamples && m_builtSamples == m_inputs.samples.identity() && m_builtLap == m_inputs.lap)
        return;
    m_builtSamples = m_inputs.samples.identity();
    m_builtLap = m_inputs.lap;
    ++m_outlineBuilds;
    // Starts as an empty list, so m_outline is non-null after the first build even without a
    // sample table; refreshMap dereferences it unchecked.
    auto outline = std::make_shared<std::vector<TrackOutlinePoint>>();
    // Drawn as every other map draws a track: the lap's closed outline, else the open route.
    const GpsSampleList &rows = m_inputs.samples;
    if (const std::shared_ptr<const GpsSampleTable> &table = rows.sourceTable(); table && table->length() > 0) {
        const TrackOutlineBuilder builder;
        *outline = m_inputs.lap ? builder.build(*table, m_inputs.lap->startedAtMs, m_inputs.lap->endedAtMs)
                                : builder.buildOpenRouteTrace(*table, std::numeric_limits<qint64>::max());
    }
    m_outline = std::move(outline);
}

void SessionRouteMap::refreshMap()
{
    const bool noRoute = m_outline->empty();
    m_stack->setCurrentWidget(noRoute ? static_cast<QWidget *>(m_noRoute) : m_map);
    DesktopTrackMap::Inputs inputs;
    inputs.outline = m_outline;
    inputs.satellite = m_inputs.satellite;
    // Looks up the callback when the switch is used, so new inputs that change only the callback
    // work without a map refresh.
    inputs.satelliteChanged = [this](bool on) {
        if (m_inputs.satelliteChanged)
            m_inputs.satelliteChanged(on);
    };
    inputs.follow = &m_carPosition;
    TrackOutlinePoints outline = m_outline;
    // The layer the map builds now is the one the car's changes reach.
    inputs.overlayBuilder = [this, outline](LapTrackMapProjection projection, QWidget *parent) -> QWidget * {
        auto *layer = new SessionRouteLayer(outline, std::move(projection), parent);
        // Gives the new layer the last known fix at once; otherwise the dot would be missing until
        // the next car change.
        layer->setCar(m_carFix);
        // The map may delete the layer when it builds another. The guarded pointer then turns null
        // and m_carChanged does nothing.
        QPointer<SessionRouteLayer> guarded(layer);
        m_carChanged = [this, guarded] {
            if (guarded)
                guarded->setCar(m_carFix);
        };
        return layer;
    };
    m_map->setInputs(std::move(inputs));
}

void SessionRouteMap::listenToCar()
{
    m_carListening.cancel();
    if (m_inputs.car)
        m_carListening = m_inputs.car->addListener([this] { carMoved(); });
    // Takes the notifier's present value now instead of waiting for its next change.
    carMoved();
}

void SessionRouteMap::carMoved()
{
    const std::optional<SessionGpsSample> sample = m_inputs.car ? m_inputs.car->value() : std::nullopt;
    // Each call makes a new object, and the dot compares fixes by pointer, so a repaint follows
    // even for equal coordinates. The followed position below is set only when its value differs.
    m_carFix = sample ? std::make_shared<const SessionGpsSample>(*sample) : nullptr;
    std::optional<TrackMapPosition> position;
    if (sample && sample->latitude() && sample->longitude())
        position = TrackMapPosition {*sample->latitude(), *sample->longitude()};
    if (position != m_carPosition.value())
        m_carPosition.set(position);
    if (m_carChanged)
        m_carChanged();
}

bool SessionRouteMap::showsNoRouteForTesting() const { return m_stack->currentWidget() == m_noRoute; }

void SessionRouteMap::retranslate()
{
    // The catalogue's text is read anew on each call, so a language change shows unless the inputs
    // bring their own message.
    m_noRoute->setMessage(m_inputs.message.value_or(m_localization.l10n().videoSyncMapUnavailable()));
}

} // namespace quintrel
