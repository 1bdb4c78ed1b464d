/*
 * Drives the live preview state with a fake clock over a made-up two-minute drive and checks when
 * it publishes frames and when it rebuilds its painters. LivePreview keeps a config that tests
 * edit and hand back whole; the state answers through its frame holder, which carries the frames,
 * and through its own listeners, which hear of rebuilds. Moving the clock stands for ticks while
 * playing. Corner detection and catalogue changes arrive later, so those tests wait or drain
 * posted events before they count.
 */
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_preview.h"

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// A straight north-bound run of two minutes, one fix every 100 ms.
std::shared_ptr<SessionVideoOverlayFrameSource> livePreviewSource(const RuntimeTrackCatalog *catalog = nullptr)
{
    std::vector<GpsSampleRecord> gps;
    // Both ends are included, which makes 1201 fixes covering 0.024 degrees of latitude. The route
    // test relies on there being more than 1000.
    for (qint64 t = 0; t <= 120'000; t += 100) {
        gps.push_back(testing::playbackFix(t, 48.0 + double(t) * 2e-7, 11.0, 100.0));
        gps.back().altitudeMetres = 400;
    }
    const auto playback = SessionPlaybackData::make({.gpsSamples = testing::playbackGpsRows(gps),
        .obdSamples = testing::playbackObdRows({}),
        .heartRateSamples = testing::playbackHeartRateRows({}),
        .speedUnit = SpeedUnit::kmh});
    auto summary = std::make_shared<SessionRecordingSummary>();
    summary->id = u"live"_qs;
    summary->carMaxRpm = 7000;
    // The same id as the track in the catalogue test; the two must stay equal for that track's
    // corners to belong to this session.
    summary->trackId = u"live-track"_qs;
    SessionVideoOverlayLabels labels;
    labels.speed = u"Speed"_qs;
    SessionVideoOverlayFrameSourceOptions options;
    options.trackCatalog.live = catalog;
    return std::make_shared<SessionVideoOverlayFrameSource>(
        labels, playback, summary, SessionVideoExportTarget {}, std::move(options));
}

SessionVideoLayoutWidget liveWidget(OverlayWidgetType type, qint64 z, std::optional<QString> channel = std::nullopt)
{
    SessionVideoLayoutWidget widget(type, OverlayBoundsPlacement {0.1, 0.1, 0.3, 0.3});
    widget.zIndex = z;
    widget.channelId = std::move(channel);
    return widget;
}

std::shared_ptr<const SessionVideoLayoutDocument> liveLayout(QList<SessionVideoLayoutWidget> widgets)
{
    auto layout = std::make_shared<SessionVideoLayoutDocument>(u"live"_qs);
    layout->widgets = std::move(widgets);
    return layout;
}

// Member order matters: members are destroyed in reverse, so the counting subscription goes first,
// then the state, and the clock it was given by reference after that.
struct LivePreview {
    FakeTime time;
    SessionVideoOverlayPreviewConfig config;
    std::unique_ptr<SessionVideoOverlayPreviewState> state;
    int published = 0;
    Subscription counting;

    explicit LivePreview(
        qint64 positionMs, bool playing = false, double rate = 1, RuntimeTrackCatalog *catalog = nullptr)
    {
        config.frameSource = livePreviewSource(catalog);
        config.layout = liveLayout({liveWidget(OverlayWidgetType::speedGauge, 0)});
        config.positionUs = positionMs * 1000;
        config.isPlaying = playing;
        config.playbackRate = rate;
        state = std::make_unique<SessionVideoOverlayPreviewState>(config, time, time, catalog);
        // Subscribed after the state is built, so the first frame is not counted and published
        // starts at 0.
        counting = state->frameHolder()->addListener([this] { ++published; });
    }

    // Needs a published frame; an empty holder would be dereferenced.
    qint64 frameMs() const { return state->frameHolder()->frame()->emittedTelemetryMs; }
    // Edits the kept config and passes all of it on, so changes add up from one call to the next.
    void move(auto &&change)
    {
        change(config);
        state->setConfig(config);
    }
};

TEST(SessionVideoOverlayPreview, PositionsSnapDownToTheExportFrameGrid)
{
    // Times become whole multiples of 33 ms, cut towards zero: 1022 / 33 gives 30 and so 990,
    // while 1023 is exactly 31 steps. Below zero the same cut takes -32 to 0, not to -33.
    for (const auto &[positionMs, frameMs] :
        {std::pair<qint64, qint64> {1000, 990}, {1022, 990}, {1023, 1023}, {0, 0}, {32, 0}, {-32, 0}, {-33, -33}})
        EXPECT_EQ(SessionVideoOverlayPreviewState::frameTimeMs(positionMs * 1000), frameMs) << positionMs;

    LivePreview preview(1000);
    EXPECT_EQ(preview.frameMs(), 990);
    EXPECT_EQ(preview.state->frameHolder()->frame()->videoMs, 990);
}

TEST(SessionVideoOverlayPreview, PausedPositionChangesRepublishAtOnceAndOnlyOnANewStep)
{
    LivePreview preview(1000);
    EXPECT_FALSE(preview.state->isTickerRunning());
    preview.move([](auto &c) { c.positionUs = 1'010'000; });
    EXPECT_EQ(preview.published, 0); // same 33 ms step
    preview.move([](auto &c) { c.positionUs = 5'000'000; });
    EXPECT_EQ(preview.published, 1);
    // 5000 / 33 gives 151 whole steps, and 151 * 33 is 4983.
    EXPECT_EQ(preview.frameMs(), 4983);
    // While paused, the passing of time must not move the frame.
    preview.time.advance(1000);
    EXPECT_EQ(preview.frameMs(), 4983);
}

TEST(SessionVideoOverlayPreview, PlayingRunsOnAtThePlaybackRateAndRebasesOnNewPositions)
{
    LivePreview preview(0, true, 2);
    EXPECT_TRUE(preview.state->isTickerRunning());
    preview.time.advance(48); // three ticks: 96 ms of session time
    // 96 ms hold two whole steps, 66 ms; the third would need 99.
    EXPECT_EQ(preview.frameMs(), 66);

    preview.move([](auto &c) {
        c.playbackRate = 1;
        c.positionUs = 10'000'000;
    });
    EXPECT_EQ(preview.frameMs(), 9999);
    preview.time.advance(32); // rebased on the latest tick: 32 ms on from 10 s
    // 10 032 is exactly step 304, so losing a single millisecond when rebasing would still show
    // 9999.
    EXPECT_EQ(preview.frameMs(), 10'032);

    preview.move([](auto &c) { c.isPlaying = false; });
    EXPECT_FALSE(preview.state->isTickerRunning());
    const int published = preview.published;
    preview.time.advance(500);
    EXPECT_EQ(preview.published, published);
}

TEST(SessionVideoOverlayPreview, ChannelChangesRecomputeTheFrame)
{
    // Despite its name, oil holds the id of the recorded altitude channel; the fixes of the sample
    // run carry an altitude of 400.
    const QString oil = u"recorded.altitude"_qs;
    const auto hasOil = [&](const LivePreview &p) {
        const auto &metrics = p.state->frameHolder()->frame()->channelMetrics;
        return std::any_of(metrics.begin(), metrics.end(), [&](const auto &m) { return m.first == oil; });
    };

    LivePreview paused(2000);
    paused.move([&](auto &c) { c.layout = liveLayout({liveWidget(OverlayWidgetType::metricValue, 0, oil)}); });
    // Paused, no tick will come to refresh the frame, so the layout change itself must recompute
    // it.
    EXPECT_TRUE(hasOil(paused));

    LivePreview playing(2000, true);
    playing.move([&](auto &c) { c.layout = liveLayout({liveWidget(OverlayWidgetType::metricValue, 0, oil)}); });
    // While playing, the old frame stays up until a tick. The 48 ms that follow take the position
    // from step 1980 to step 2046.
    EXPECT_FALSE(hasOil(playing));
    playing.time.advance(48);
    EXPECT_TRUE(hasOil(playing));
}

TEST(SessionVideoOverlayPreview, PaintersWordACameraTheSessionDidNotRecordFromTheCatalogue)
{
    LivePreview preview(0);
    const AppLocalizationsEn en;
    preview.state->setLocalizations(std::make_shared<const AppLocalizationsEn>());
    ASSERT_EQ(preview.state->painters().size(), 1u);
    const auto &builder = preview.state->painters()[0]->inputs().cameraUnavailableLabelBuilder;
    // Two checks: the builder must be present, and the function it leads to must be callable.
    ASSERT_TRUE(builder && *builder);
    EXPECT_EQ((*builder)(u"GoPro"_qs), en.videoLayoutCameraSourceUnavailable(u"GoPro"_qs));
    EXPECT_FALSE(preview.state->painters()[0]->inputs().recordedCameraSourceIds);

    const auto recorded = std::make_shared<const QSet<QString>>(QSet<QString> {u"gopro"_qs});
    preview.move([&](auto &c) { c.recordedCameraSourceIds = recorded; });
    ASSERT_EQ(preview.state->painters().size(), 1u);
    // Shared pointers compare by address, so this asks for the very set from the config, not an
    // equal copy.
    EXPECT_EQ(preview.state->painters()[0]->inputs().recordedCameraSourceIds, recorded);

    // Without a catalogue the painters get no camera wording at all.
    preview.state->setLocalizations(nullptr);
    for (const auto &painter : preview.state->painters()) {
        EXPECT_FALSE(painter->inputs().cameraSourceLabelResolver);
        EXPECT_FALSE(painter->inputs().cameraUnavailableLabelBuilder);
    }
}

TEST(SessionVideoOverlayPreview, ChaseMapElementsSplitThePaintersIntoBands)
{
    LivePreview preview(0);
    EXPECT_TRUE(preview.state->painters().empty()); // until the localisations are known
    const AppLocalizationsEn en;
    preview.state->setLocalizations(std::make_shared<const AppLocalizationsEn>());
    ASSERT_EQ(preview.state->painters().size(), 1u);
    // A lone painter has no band at all, which is different from band 0: it paints the whole
    // layout.
    EXPECT_FALSE(preview.state->painters()[0]->inputs().chaseMapBand);
    EXPECT_EQ(preview.state->painters()[0]->inputs().lapTimeLogTitle, en.videoOverlayLapTimeLog());

    const auto twoMaps
        = liveLayout({liveWidget(OverlayWidgetType::speedGauge, 0), liveWidget(OverlayWidgetType::mapboxChaseMap, 5),
            liveWidget(OverlayWidgetType::mapboxChaseMap, 1), liveWidget(OverlayWidgetType::routeMap, 9)});
    preview.move([&](auto &c) { c.layout = twoMaps; });
    EXPECT_EQ(preview.state->painters().size(), 1u); // no chase map scope on this screen
    EXPECT_TRUE(preview.state->chaseMapLayers().empty());

    int rebuilds = 0;
    const Subscription watching = preview.state->addListener([&] { ++rebuilds; });
    preview.move([&](auto &c) { c.hasChaseMapLayerBuilder = true; });
    // The corner markers below may already have landed here: their detection runs on a worker.
    EXPECT_GE(rebuilds, 1);
    // Layers come in z order and name the widget by its place in the layout's list: the map at
    // index 2 has z 1 and precedes the one at index 1 with z 5. Two maps cut the layout into three
    // bands: below, between and above.
    const auto layers = preview.state->chaseMapLayers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].first, 2);
    EXPECT_EQ(layers[1].first, 1);
    ASSERT_EQ(preview.state->painters().size(), 3u);
    for (int band = 0; band < 3; ++band)
        EXPECT_EQ(preview.state->painters()[band]->inputs().chaseMapBand, band);

    // The corner markers of the maps load once per source and rebuild the layers when they come.
    ASSERT_TRUE(testing::waitUntil([&] { return preview.state->loadedCornerMarkers() != nullptr; }));
    // One rebuild for the config change and one for the markers, whichever moment the worker
    // finished.
    EXPECT_EQ(rebuilds, 2);

    // A position change alone keeps the painters.
    const auto *first = preview.state->painters()[0].get();
    preview.move([](auto &c) { c.positionUs = 3'000'000; });
    EXPECT_EQ(preview.state->painters()[0].get(), first);
}

TEST(SessionVideoOverlayPreview, ChaseRouteWindowIsComputedOncePerBucket)
{
    LivePreview preview(30'000);
    const auto first = preview.state->windowedChaseRoute(30'010, 100, 300);
    EXPECT_FALSE(first.empty());
    // 30 010 and 30 099 fall into the same 100 ms bucket, so the second call is answered without
    // computing again.
    EXPECT_EQ(preview.state->windowedChaseRoute(30'099, 100, 300), first);
    EXPECT_EQ(preview.state->routeWindowComputations(), 1);
    preview.state->windowedChaseRoute(30'100, 100, 300);
    preview.state->windowedChaseRoute(30'100, 50, 300);
    // The next bucket costs one computation, and so does another window length in the same bucket:
    // 1 + 2 = 3.
    EXPECT_EQ(preview.state->routeWindowComputations(), 3);

    SessionVideoLayoutWidget map = liveWidget(OverlayWidgetType::mapboxChaseMap, 0);
    map.background.cornerRadius = 0.1;
    const auto placement = preview.state->chaseMapPlacement(0, map, QSizeF(1920, 1080));
    EXPECT_GE(placement.spec.windowRoute.size(), 2u);
    // The full route keeps each positioned fix, with no thinning.
    EXPECT_EQ(int(placement.spec.fullRoute.size()),
        int(preview.config.frameSource->playback()->positionedGpsSamples().size()));
    EXPECT_GT(int(placement.spec.fullRoute.size()), 1000);
    EXPECT_EQ(placement.spec.frameHolder, preview.state->frameHolder());
    // The widget's corner radius is a fraction of the shorter side of the placed rectangle.
    EXPECT_DOUBLE_EQ(placement.cornerRadius, 0.1 * std::min(placement.rect.width, placement.rect.height));
}

TEST(SessionVideoOverlayPreview, CatalogueChangesRebuildAndRepublishWhenTheCornersChanged)
{
    // Declared before preview, so the catalogue outlives the state that holds its address.
    RuntimeTrackCatalog catalog;
    LivePreview preview(5000, false, 1, &catalog);
    int rebuilds = 0;
    const Subscription watching = preview.state->addListener([&] { ++rebuilds; });
    TestTrack track {.id = u"live-track"_qs, .name = u"Live"_qs};
    track.namedCorners.push_back({.name = u"Hairpin"_qs, .latitude = 48.001, .longitude = 11.0});

    catalog.replaceTracks({track});
    // What the catalogue change has posted must run before the counts are read.
    drainPostedEvents();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(preview.published, 1); // forced: the corner text may have changed

    catalog.replaceTracks({track});
    drainPostedEvents();
    // The same track again still rebuilds the painters, but with unchanged corners no frame is
    // published.
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(preview.published, 1);

    // After dispose the state object still exists, but a catalogue change no longer reaches its
    // listeners.
    preview.state->dispose();
    catalog.replaceTracks({});
    drainPostedEvents();
    EXPECT_EQ(rebuilds, 2);
}

} // namespace
} // namespace quintrel
