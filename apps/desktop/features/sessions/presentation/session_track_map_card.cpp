/*
 * Draws a card with a track name above a map of the driven line, or a short text when there is no
 * line to draw. The route is first cut to the lap and thinned into a shared list of points. The
 * map and the layer laid over it both use that same list, so they show the same line. The layer
 * places its drawing through the projection the map hands to the overlay builder, and repaints
 * when the car's position notifier reports a change.
 */
#include "apps/desktop/features/sessions/presentation/session_track_map_card.h"

#include "apps/desktop/features/track_map/lap_track_map.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

// Returns a list that is never null but may be empty, so callers check its size. Without a lap the
// whole route is used.
TrackOutlinePoints sessionTrackMapOutline(const GpsSampleList &route, const std::optional<SessionLapSummary> &lap, int maxPoints)
{
    int first = 0;
    int end = route.size();
    if (lap) {
        // Both scans stop at the first sample past their bound, so the route must be in ascending
        // time order. The window includes both ends: for a lap from 60000 to 150000 ms, samples at
        // exactly 60000 and 150000 are kept.
        while (first < end && route[first].elapsedMs() < lap->startedAtMs)
            ++first;
        int last = first;
        while (last < end && route[last].elapsedMs() <= lap->endedAtMs)
            ++last;
        end = last;
    }
    // Rounds up so that the result stays within maxPoints: 2500 samples with a limit of 1000 give
    // (2500 + 999) / 1000 = 3, hence at most 834 points. An empty range would give 0, and the
    // outer max keeps the step at 1.
    const int stride = std::max(1, (end - first + maxPoints - 1) / std::max(1, maxPoints));
    auto points = std::make_shared<std::vector<TrackOutlinePoint>>();
    for (int i = first; i < end; i += stride) {
        const SessionGpsSample sample = route[i];
        // A sample without a full position is skipped after the stride has picked it, with no
        // neighbour taken instead, so the outline can hold fewer points than the stride suggests.
        if (sample.latitude() && sample.longitude())
            points->push_back({*sample.latitude(), *sample.longitude()});
    }
    return points;
}

namespace {

// The lap's outline and the car, drawn through the map's projection.
class SessionTrackMapLayer final : public QWidget {
public:
    SessionTrackMapLayer(TrackOutlinePoints outline, LapTrackMapProjection project,
        ValueNotifier<std::optional<TrackMapPosition>> *car, QWidget *parent)
        : QWidget(parent)
        , m_outline(std::move(outline))
        , m_project(std::move(project))
        , m_car(car)
    {
        // Lets drags and clicks reach the map under this layer.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The notifier is optional; without it the outline is drawn with no car. It is held as a
        // plain pointer and read on each paint, so it must outlive this layer.
        if (m_car)
            m_listening = m_car->addListener([this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        LapTrackMapScene scene;
        scene.outline = m_outline;
        scene.project = m_project;
        scene.outlineColour = DesktopColors::of(DesktopColors::primary);
        scene.markerColour = DesktopColors::of(DesktopColors::onSurface);
        scene.ringColour = DesktopColors::of(DesktopColors::surface);
        if (m_car && m_car->value()) {
            // The scene takes cars as GPS samples, so the position is wrapped in a record with
            // only its coordinates set.
            GpsSampleRecord record;
            record.latitude = m_car->value()->latitude;
            record.longitude = m_car->value()->longitude;
            scene.cars.push_back({std::make_shared<const SessionGpsSample>(SessionGpsSample(record)),
                DesktopColors::of(DesktopColors::primary), false, m_outline});
        }
        QPainter painter(this);
        LapTrackMapPainter(std::move(scene)).paint(painter, size());
    }

private:
    TrackOutlinePoints m_outline;
    LapTrackMapProjection m_project;
    ValueNotifier<std::optional<TrackMapPosition>> *m_car;
    Subscription m_listening;
};

} // namespace

SessionTrackMapCard::SessionTrackMapCard(
    Inputs inputs, DesktopTrackMap::TileSourceFactory tiles, const LocalizationService &localization, QWidget *parent)
    : QFrame(parent)
    , m_outline(sessionTrackMapOutline(inputs.route, inputs.lap))
{
    setObjectName(QStringLiteral("session-track-map-card"));
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    // Track names come from files and the cloud: plain text.
    auto *title = new DesktopElidedLabel;
    title->setObjectName(QStringLiteral("session-track-map-title"));
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    title->setFont(font);
    title->setProperty("tone", QStringLiteral("muted"));
    // The ignored width hint keeps a long track name from widening the card.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setFullText(inputs.trackName.toUpper());
    column->addWidget(title);

    auto *body = new QWidget;
    auto *stack = new QStackedLayout(body);
    // One point makes no line, so fewer than two show the text instead of a map.
    if (m_outline->size() < 2) {
        auto *empty = new QLabel(localization.l10n().noGpsRoutePoints());
        empty->setObjectName(QStringLiteral("session-track-map-empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setProperty("tone", QStringLiteral("muted"));
        stack->addWidget(empty);
    } else {
        DesktopTrackMap::Inputs map;
        map.outline = m_outline;
        map.satellite = inputs.satellite;
        map.satelliteChanged = inputs.onSatelliteChanged;
        map.follow = inputs.carPosition;
        ValueNotifier<std::optional<TrackMapPosition>> *car = inputs.carPosition;
        TrackOutlinePoints outline = m_outline;
        // The outline and the notifier pointer are captured by value, so the builder doesn't
        // depend on the constructor's parameters or on this card when the map calls it.
        map.overlayBuilder = [outline, car](LapTrackMapProjection projection, QWidget *parent) -> QWidget * {
            return new SessionTrackMapLayer(outline, std::move(projection), car, parent);
        };
        auto *view = new DesktopTrackMap(std::move(map), std::move(tiles), localization);
        view->setObjectName(QStringLiteral("session-track-map"));
        stack->addWidget(view);
    }
    column->addWidget(body, 1);
}

} // namespace quintrel
