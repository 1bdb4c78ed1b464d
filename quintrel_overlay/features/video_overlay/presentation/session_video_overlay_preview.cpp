/*
 * Keeps the state behind a live preview of a video overlay: one frame in a shared holder, and the
 * painters that draw the layout from that holder. A position is rounded to the frame grid, asked
 * of the frame source and put into the holder, either by a config change or, during playback, by a
 * periodic ticker. Since painters read the holder, a new frame does not rebuild them; a change of
 * source, layout, localizations or catalogue does. No painter exists until setLocalizations has
 * been called and a layout is set. Chase maps are described separately by chaseMapPlacement, with
 * a cached stretch of route and corner markers that load in the background.
 */
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_preview.h"

#include "quintrel_core/features/chase_map/domain/chase_camera_zoom.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/track_text_formats.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// Copies the items into an immutable list that many painters can hold at once without copying it
// again.
template <typename T> OverlaySharedList<T> previewSharedList(const std::vector<T> &items)
{
    return std::make_shared<const QList<T>>(items.begin(), items.end());
}

} // namespace

// The frame source's traces as the painters take them, converted once per source.
struct SessionVideoOverlayPreviewState::SourceLists {
    // Compared with the configured source to tell whether the lists still belong to it; it does
    // not keep the source alive.
    const SessionVideoOverlayFrameSource *source = nullptr;
    OverlaySharedList<SessionVideoHeartRateTracePoint> heartRateTrace;
    OverlaySharedList<SessionVideoOutlinePoint> outline;
    OverlaySharedList<SessionVideoRoutePoint> route;
    OverlaySharedList<SessionVideoInputTracePoint> inputTrace;
};

// The timers and the clock are kept as pointers, so both must outlive this state. The catalogue
// may be null, and then catalogue changes are not followed.
SessionVideoOverlayPreviewState::SessionVideoOverlayPreviewState(
    SessionVideoOverlayPreviewConfig config, TimerService &timers, const Clock &clock, RuntimeTrackCatalog *catalog)
    : m_config(std::move(config))
    , m_timers(&timers)
    , m_clock(&clock)
{
    if (catalog)
        m_catalogSubscription = catalog->changes().subscribe([this](const std::monostate &) { onCatalogChanged(); });
    // The channel ids must be set before the first frame is built below, because frameForPosition
    // puts them into its request.
    if (m_config.layout)
        m_channelIds = overlayChannelIdsOf(m_config.layout->widgets);
    m_basePositionUs = m_config.positionUs;
    m_frame = std::make_shared<OverlayFrameHolder>(m_config.frameSource
            ? std::optional<SessionVideoOverlayFrame>(frameForPosition(m_config.positionUs))
            : std::nullopt);
    dropRouteWindower();
    syncPlaybackTicker();
}

// A marker load that is still waiting shares this flag, and finds out through it that the state is
// gone.
SessionVideoOverlayPreviewState::~SessionVideoOverlayPreviewState() { *m_alive = false; }

// The sources of later callbacks are shut off before the notifier itself is disposed: the marker
// load by the flag, then the catalogue subscription and the ticker.
void SessionVideoOverlayPreviewState::dispose()
{
    *m_alive = false;
    m_catalogSubscription.cancel();
    m_ticker.reset();
    ChangeNotifier::dispose();
}

// Gives the start of the frame that holds the position, in milliseconds. With a step of 40000 us,
// 99999 us falls in frame 2 and gives 80 ms. The step has to be a whole number of milliseconds, or
// the second division would drop a part of it for every frame.
qint64 SessionVideoOverlayPreviewState::frameTimeMs(qint64 positionUs)
{
    // Truncation towards zero, as the export's frame grid does.
    return positionUs / kFrameStepUs * (kFrameStepUs / 1000);
}

SessionVideoOverlayFrame SessionVideoOverlayPreviewState::frameForPosition(qint64 positionUs)
{
    SessionVideoOverlayFrameSource &source = *m_config.frameSource;
    const auto &corners = source.curatedCorners();
    // Remembers which corners the latest frame was built with, so that onCatalogChanged can tell
    // whether that frame is out of date.
    if (corners != m_curatedCornersSeen)
        m_curatedCornersSeen = corners;
    const qint64 t = frameTimeMs(positionUs);
    SessionVideoOverlayFrameRequest request;
    request.channelIds = m_channelIds;
    request.emittedTelemetryMs = t;
    request.videoMs = t;
    // The first test asks whether an override is held, the second whether it can be called.
    if (m_config.lapTimeOverride && *m_config.lapTimeOverride)
        request.lapElapsedMsOverride = (*m_config.lapTimeOverride)(t);
    SessionVideoOverlayFrame frame = source.frameAt(t, request);
    // The frame must carry exactly the time it was asked for: publishFrame compares that time to
    // decide whether the frame can stay.
    frame.videoMs = t;
    frame.emittedTelemetryMs = t;
    return frame;
}

// Without force, a position within the frame already held changes nothing, so several ticks in one
// frame build it once. Force is for when the time is the same but the content may differ, as after
// a change of channels, source or corners.
void SessionVideoOverlayPreviewState::publishFrame(qint64 positionUs, bool force)
{
    if (!m_config.frameSource) {
        m_frame->setFrame(std::nullopt);
        return;
    }
    const qint64 t = frameTimeMs(positionUs);
    if (!force && m_frame->frame() && m_frame->frame()->emittedTelemetryMs == t)
        return;
    m_frame->setFrame(frameForPosition(positionUs));
}

// Makes the configured position the new base of playback. A running ticker is kept and only its
// origin moves: if the last tick was at 500000 us and the position is now 2000000, a tick at
// 516000 at rate 2 shows 2000000 + 16000 * 2 = 2032000 us.
void SessionVideoOverlayPreviewState::syncPlaybackTicker()
{
    // Any change that leads here restarts from the configured position, even one of rate alone, so
    // during playback the config has to bring an up-to-date position.
    m_basePositionUs = m_config.positionUs;
    m_tickOriginUs = m_ticker ? m_lastTickUs : 0;
    if (!m_config.isPlaying) {
        m_ticker.reset();
        m_tickOriginUs = 0;
        m_lastTickUs = 0;
        return;
    }
    if (!m_ticker) {
        m_tickOriginUs = 0;
        m_lastTickUs = 0;
        m_tickerStartMs = m_clock->monotonicMs();
        // Elapsed time is read from the monotonic clock rather than counted in ticks, so late or
        // skipped ticks do not slow the preview down.
        m_ticker = m_timers->periodic(
            kTickIntervalMs, [this] { handlePlaybackTick((m_clock->monotonicMs() - m_tickerStartMs) * 1000); });
    }
}

void SessionVideoOverlayPreviewState::handlePlaybackTick(qint64 elapsedUs)
{
    m_lastTickUs = elapsedUs;
    if (!m_config.isPlaying)
        return;
    const double advancedUs = double(std::max<qint64>(elapsedUs - m_tickOriginUs, 0)) * m_config.playbackRate;
    publishFrame(m_basePositionUs + qint64(std::llround(advancedUs)), false);
}

void SessionVideoOverlayPreviewState::onCatalogChanged()
{
    if (isDisposed())
        return;
    // Track texts are read from the catalogue when painters are made.
    createPainters();
    notifyListeners();
    if (!m_config.frameSource)
        return;
    // The time has not changed, so the frame has to be forced to pick up the new corners.
    if (m_config.frameSource->curatedCorners() != m_curatedCornersSeen)
        publishFrame(m_config.positionUs, true);
}

// The cached windows were cut from the windower's route, so the two are dropped together.
void SessionVideoOverlayPreviewState::dropRouteWindower()
{
    m_chaseRouteCache.clear();
    m_routeWindower.reset();
}

// Null when there is no source or the source has no playback data.
RouteWindower *SessionVideoOverlayPreviewState::routeWindower()
{
    // Only chase maps window the route: an overlay without one never indexes the session's fixes.
    if (!m_routeWindower && m_config.frameSource && m_config.frameSource->playback())
        m_routeWindower = std::make_unique<RouteWindower>(m_config.frameSource->playback()->positionedGpsSamples());
    return m_routeWindower.get();
}

// Reusing the lists while the source stays the same spares the copying and keeps their identity,
// by which painters compare them. Without a source the lists are null.
const SessionVideoOverlayPreviewState::SourceLists &SessionVideoOverlayPreviewState::sourceLists()
{
    SessionVideoOverlayFrameSource *source = m_config.frameSource.get();
    if (!m_sourceLists || m_sourceLists->source != source) {
        m_sourceLists = std::make_unique<SourceLists>();
        m_sourceLists->source = source;
        if (source) {
            m_sourceLists->heartRateTrace = previewSharedList(source->heartRateTrace());
            m_sourceLists->outline = previewSharedList(source->outline());
            m_sourceLists->route = previewSharedList(source->route());
            m_sourceLists->inputTrace = previewSharedList(source->inputTrace());
        }
    }
    return *m_sourceLists;
}

// Null localizations are accepted: the painters then get default labels and no camera label
// functions. Listeners are not notified here, unlike in setConfig.
void SessionVideoOverlayPreviewState::setLocalizations(std::shared_ptr<const AppLocalizations> l10n)
{
    m_l10n = std::move(l10n);
    m_dependenciesKnown = true;
    createPainters();
}

// Pairs each visible chase map with its index in the layout's widget list, in z order. Empty when
// the config has no layer builder, so such maps then add no painter bands and start no marker
// load.
std::vector<std::pair<int, SessionVideoLayoutWidget>> SessionVideoOverlayPreviewState::chaseMapLayers() const
{
    std::vector<std::pair<int, SessionVideoLayoutWidget>> layers;
    if (!m_config.hasChaseMapLayerBuilder || !m_config.layout)
        return layers;
    for (int index : m_config.layout->visibleWidgetIndexesInZOrder()) {
        const SessionVideoLayoutWidget &widget = m_config.layout->widgets[index];
        if (widget.type == OverlayWidgetType::mapboxChaseMap)
            layers.emplace_back(index, widget);
    }
    return layers;
}

void SessionVideoOverlayPreviewState::loadCornerMarkersIfShown()
{
    if (!m_config.frameSource || m_markersRequestedFor == m_config.frameSource.get() || chaseMapLayers().empty())
        return;
    // Both fields are set before the load starts, as the coroutine runs at once up to its first
    // real wait. Clearing the markers afterwards could discard a result that was ready
    // immediately, and the mark keeps later calls from loading the same source again.
    m_markersRequestedFor = m_config.frameSource.get();
    m_loadedMarkers.reset();
    m_markerLoad.emplace(loadCornerMarkers(m_alive, this, m_config.frameSource));
}

// The flag and the source are taken by value so that the coroutine owns them across the wait; the
// state is a bare pointer that may be gone by then.
QCoro::Task<> SessionVideoOverlayPreviewState::loadCornerMarkers(std::shared_ptr<bool> alive,
    SessionVideoOverlayPreviewState *state, std::shared_ptr<SessionVideoOverlayFrameSource> source)
{
    std::vector<CornerSpeedMarker> markers = co_await source->loadChaseMapCornerMarkers();
    // The flag must be tested first, since reading the state is only allowed while it is alive. A
    // result for a source that has since been replaced is dropped.
    if (!*alive || state->m_config.frameSource != source)
        co_return;
    state->m_loadedMarkers = std::make_shared<const std::vector<CornerSpeedMarker>>(std::move(markers));
    state->notifyListeners();
}

void SessionVideoOverlayPreviewState::createPainters()
{
    // Cleared before the checks, so a missing layout leaves no painters of the previous one.
    m_painters.clear();
    if (!m_dependenciesKnown || !m_config.layout)
        return;
    const SessionVideoOverlayLabels labels = m_l10n ? buildVideoOverlayLabels(*m_l10n) : SessionVideoOverlayLabels {};
    SessionVideoOverlayPainterInputs inputs;
    inputs.frameHolder = m_frame;
    inputs.heartRateShortLabel = labels.heartRateShort;
    inputs.lapTimeLogTitle = labels.lapTimeLog;
    inputs.layout = m_config.layout;
    inputs.inputTelemetryLabel = labels.telemetry;
    inputs.timelineMode = m_config.timelineMode;
    if (SessionVideoOverlayFrameSource *source = m_config.frameSource.get()) {
        const SourceLists &lists = sourceLists();
        inputs.heartRateTrace = lists.heartRateTrace;
        inputs.trackOutline = lists.outline;
        inputs.route = lists.route;
        inputs.inputTrace = lists.inputTrace;
        inputs.fullScaleEngineRpm = source->maxDisplayRevs();
        inputs.highestDisplaySpeed = source->maxDisplaySpeed();
        if (const auto &texts = source->trackOverlayTextFor(m_config.layout, TrackTextFormatsCache::process().of(labels)))
            inputs.trackTexts = std::make_shared<const SessionVideoTrackOverlayText>(*texts);
    }
    if (m_l10n) {
        // The functions hold the localizations themselves, so painters can go on using them after
        // setLocalizations has replaced the member.
        inputs.cameraSourceLabelResolver
            = std::make_shared<const OverlayCameraLabelResolver>([l10n = m_l10n](const QString &sourceId) {
                  return std::optional<QString>(cameraTileKindLabel(sourceId, *l10n));
              });
        inputs.cameraUnavailableLabelBuilder = std::make_shared<const OverlayCameraUnavailableLabelBuilder>(
            [l10n = m_l10n](const QString &camera) { return l10n->videoLayoutCameraSourceUnavailable(camera); });
        // Passed on only together with the function that words the unavailable label; when it is
        // left null, every camera counts as recorded.
        inputs.recordedCameraSourceIds = m_config.recordedCameraSourceIds;
    }
    const size_t chaseLayers = chaseMapLayers().size();
    loadCornerMarkersIfShown();
    if (chaseLayers == 0) {
        m_painters.push_back(std::make_unique<SessionVideoOverlayPainter>(inputs));
        return;
    }
    // There is one band more than there are chase maps: two maps give painters for bands 0, 1 and
    // 2. Each painter gets its own copy of the inputs, so changing the band does not affect those
    // already made, while the lists and the frame holder stay shared.
    for (size_t band = 0; band <= chaseLayers; ++band) {
        inputs.chaseMapBand = int(band);
        m_painters.push_back(std::make_unique<SessionVideoOverlayPainter>(inputs));
    }
}

// Sources and layouts are compared by pointer, so a new layout object counts as a change even with
// equal content. The channel ids are updated before a frame is published, because building the
// frame reads them.
void SessionVideoOverlayPreviewState::setConfig(SessionVideoOverlayPreviewConfig config)
{
    const SessionVideoOverlayPreviewConfig old = std::exchange(m_config, std::move(config));
    const bool sourceChanged = m_config.frameSource != old.frameSource;
    const bool layoutChanged = m_config.layout != old.layout;
    // Windows are keyed by distances that follow from the map's size in the layout, so entries for
    // the old sizes would otherwise pile up.
    if (layoutChanged)
        m_chaseRouteCache.clear();
    if (sourceChanged) {
        dropRouteWindower();
        // Forgetting the earlier request lets a source that is set again later load its markers
        // anew.
        m_markersRequestedFor = nullptr;
        m_loadedMarkers.reset();
    }
    const bool clockChanged = sourceChanged || m_config.positionUs != old.positionUs
        || m_config.isPlaying != old.isPlaying || m_config.playbackRate != old.playbackRate;
    bool channelsChanged = false;
    if (layoutChanged) {
        QStringList ids = m_config.layout ? overlayChannelIdsOf(m_config.layout->widgets) : QStringList {};
        channelsChanged = ids != m_channelIds;
        m_channelIds = std::move(ids);
    }
    if (clockChanged) {
        publishFrame(m_config.positionUs, channelsChanged || sourceChanged);
        syncPlaybackTicker();
    } else if (channelsChanged && !m_config.isPlaying) {
        // Not done during playback, where the held frame has moved past the configured position
        // and would jump back; the next frame the ticker builds uses the new channels anyway.
        publishFrame(m_config.positionUs, true);
    }
    if (sourceChanged || layoutChanged || m_config.hasChaseMapLayerBuilder != old.hasChaseMapLayerBuilder
        || m_config.timelineMode != old.timelineMode || m_config.recordedCameraSourceIds != old.recordedCameraSourceIds) {
        createPainters();
        notifyListeners();
    }
}

// Keeps one window per pair of distances and computes it again only when the time enters another
// bucket, so maps with equal distances share it. Mind the order: this method takes behind before
// ahead, while the cache key and the windower take ahead first.
std::vector<SessionGpsSample> SessionVideoOverlayPreviewState::windowedChaseRoute(
    qint64 telemetryMs, double behindMetres, double aheadMetres)
{
    RouteWindower *windower = routeWindower();
    if (!windower)
        return {};
    // Rounds down to the bucket's start, also for negative times, where a plain remainder would
    // round up. With buckets of 500 ms, 1234 gives 1000 and -200 gives -500.
    const qint64 bucket = telemetryMs - ((telemetryMs % kRouteBucketMs) + kRouteBucketMs) % kRouteBucketMs;
    const std::pair<double, double> key {aheadMetres, behindMetres};
    const auto found = m_chaseRouteCache.find(key);
    if (found != m_chaseRouteCache.end() && found->second.telemetryBucketMs == bucket)
        return found->second.samples;
    std::vector<SessionGpsSample> samples = windower->sampleWindowAt(bucket, aheadMetres, behindMetres);
    ++m_routeWindowComputations;
    m_chaseRouteCache[key] = ChaseRouteWindow {samples, bucket};
    return samples;
}

// Without a source or playback data, the result still has its rectangle and corner radius, but no
// route or markers.
ChaseMapPreviewPlacement SessionVideoOverlayPreviewState::chaseMapPlacement(
    int layoutIndex, const SessionVideoLayoutWidget &element, QSizeF size)
{
    ChaseMapPreviewPlacement placement;
    placement.layoutIndex = layoutIndex;
    placement.rect = resolveWidgetRect(element, size.width(), size.height());
    const OverlayRect &rect = placement.rect;
    // A given radius is a fraction of the shorter side: 0.1 on a 320 by 180 rectangle gives 18.
    // Without one, a fixed 6 is used whatever the size.
    placement.cornerRadius
        = element.background.cornerRadius ? *element.background.cornerRadius * std::min(rect.width, rect.height) : 6.0;
    ChaseMapLayerSpec &spec = placement.spec;
    spec.frameHolder = m_frame;
    // This is the configured position, which stands still between config changes; frames published
    // during playback reach the map through the holder.
    spec.positionUs = m_config.positionUs;
    spec.cornerLabelScale = mapboxChaseCornerLabelScale(rect, size.width(), size.height());
    spec.minSpeedCaption = m_l10n ? m_l10n->flyoverMinSpeedLabel() : QString();
    SessionVideoOverlayFrameSource *source = m_config.frameSource.get();
    if (!source || !source->playback())
        return placement;
    const SessionPlaybackData &playback = *source->playback();
    spec.speedUnit = playback.speedUnit();
    spec.vehicleType = playback.vehicleType();
    spec.fullRoute = playback.positionedGpsSamples();
    const double zoom = chaseBaseZoomForVehicle(playback.vehicleType(), chaseFollowZoomForViewHeight(rect.height));
    const RouteWindower *windower = routeWindower();
    const double latitude = windower ? windower->firstLatitude().value_or(0.0) : 0.0;
    const ChaseRouteWindowExtent extent = chaseRouteWindowMetres(latitude, rect.height, zoom);
    spec.windowRoute = windowedChaseRoute(m_config.positionUs / 1000, extent.behindMetres, extent.aheadMetres);
    // Fewer than two points cannot form a line, so the whole route is used instead.
    if (spec.windowRoute.size() < 2)
        spec.windowRoute.assign(spec.fullRoute.begin(), spec.fullRoute.end());
    // Until this source's load has finished, the markers it already holds, or none.
    const auto &markers
        = m_loadedMarkers && m_markersRequestedFor == source ? m_loadedMarkers : source->cornerMarkers();
    if (markers)
        spec.cornerMarkers = source->labelChaseMapCornerMarkers(markers);
    return placement;
}

} // namespace quintrel
