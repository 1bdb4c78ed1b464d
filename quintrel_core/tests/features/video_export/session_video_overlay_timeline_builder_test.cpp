/*
 * Checks how a session's recording, clips and layout become the spec that a video export runs
 * from. Some tests call the pure steps directly, joinTransitionsForCuts and composeSpec, with
 * hand-made cuts whose times can be followed on paper. Others run buildAsync on a small session
 * with GPS fixes and footage, or labelExportCornerMarkers on its own. Track catalogue and text
 * formats are passed in as callbacks, so the tests can count loads, make them fail or leave them
 * out.
 */
#include "quintrel_core/features/video_export/data/session_video_overlay_timeline_builder.h"

#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/domain/video_export_timeline_rules.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// A cut maps a stretch of a source file to a place in the output and in the telemetry. The three
// clocks are independent: source 500 to 2500 can sit at output 0 and telemetry 1000.
SessionVideoStitchedCut timelineCutOf(const QString &path, qint64 sourceStart, qint64 sourceEnd, qint64 outputStart,
                              qint64 telemetryStart, bool mirror = false)
{
    SessionVideoStitchedCut cut;
    cut.sourcePath = path;
    cut.sourceStartMs = sourceStart;
    cut.sourceEndMs = sourceEnd;
    cut.outputStartMs = outputStart;
    cut.telemetryStartMs = telemetryStart;
    cut.picture.mirror = mirror;
    return cut;
}

// A join gets a dissolve when the source key changes or the telemetry time jumps. The file name
// does not matter: the first cut ends at telemetry 5000 + 1000 = 6000, exactly where "a2.mp4"
// starts, so with equal keys or no keys the two run on without one.
TEST(SessionVideoOverlayTimelineBuilderTest, JoinsDissolveWhereTheSourceOrTheTimeJumps)
{
    const auto a = timelineCutOf(QStringLiteral("a.mp4"), 0, 1000, 0, 5000, true);
    const auto aContinued = timelineCutOf(QStringLiteral("a2.mp4"), 0, 800, 1000, 6000);
    const auto jump = timelineCutOf(QStringLiteral("b.mp4"), 200, 900, 1000, 9000);
    const auto shortCut = timelineCutOf(QStringLiteral("s.mp4"), 0, 50, 0, 100);
    const QStringList sameKey{QStringLiteral("g"), QStringLiteral("g")};
    const QStringList otherKey{QStringLiteral("g"), QStringLiteral("h")};

    EXPECT_TRUE(joinTransitionsForCuts({a, aContinued}, sameKey, false).isEmpty());
    EXPECT_TRUE(joinTransitionsForCuts({a, aContinued}, std::nullopt, false).isEmpty());
    const auto keyed = joinTransitionsForCuts({a, aContinued}, otherKey, false);
    ASSERT_EQ(keyed.size(), 1);
    // The dissolve starts at output 1000 and lasts 120 ms. It goes on showing the outgoing file
    // from source 1000, the point where its cut ended.
    EXPECT_EQ(keyed[0], (SessionVideoExportJoinTransition{1000, 120, QStringLiteral("a.mp4"), 1000, {true, 0}}));
    // the layout's own mirror flips the outgoing picture
    EXPECT_EQ(joinTransitionsForCuts({a, jump}, std::nullopt, true)[0].picture.mirror, false);
    const auto fromShort = joinTransitionsForCuts({shortCut, jump}, std::nullopt, false);
    ASSERT_EQ(fromShort.size(), 1);
    // The dissolve is never longer than the outgoing cut, here 50 ms instead of 120.
    EXPECT_EQ(fromShort[0].durationMs, 50);
    // An outgoing cut of zero length has no picture to dissolve from, so the jump gets no
    // transition.
    EXPECT_TRUE(joinTransitionsForCuts({timelineCutOf(QStringLiteral("z"), 10, 10, 0, 0), jump}, std::nullopt, false).isEmpty());
}

TEST(SessionVideoOverlayTimelineBuilderTest, APlainClipWithoutAnEndHearsUpToTheTelemetryEndAndNoFramesMeanNoPreRoll)
{
    LoggingTestScope logs;
    VideoExportFrameInputs inputs;
    inputs.playback = exportPlayback({});
    inputs.summary = std::make_shared<const SessionRecordingSummary>(exportSummary(60'000));
    PreparedVideoExportTimeline prepared;
    // The clip's end is left unset on purpose; the sound's length must then come from the
    // telemetry end. Each offset has a different value, so one that is left out or applied with
    // the wrong sign changes the result.
    prepared.clip.telemetryStartMs = 2'000;
    prepared.clip.telemetryEndMs = 10'000;
    prepared.clip.clipOffsetMs = 500;
    prepared.clip.anchorStartMs = 300;
    prepared.clip.chosenSegmentStartMs = 100;
    prepared.clip.clipStartMs = 2'500;
    prepared.layout = std::make_shared<const SessionVideoLayoutDocument>(QStringLiteral("l"));

    const SessionVideoExportSpec spec
        = SessionVideoOverlayTimelineBuilder::composeSpec(inputs, prepared, {}, Json{{"id", "l"}});
    ASSERT_EQ(spec.audioWindows.size(), 1);
    // end at 10000 + 500 + 300 - 100 on the clip's timeline
    EXPECT_EQ(spec.audioWindows[0], (SessionVideoAudioWindow{QStringLiteral("session-1"), 2'000, 10'700 - 2'500}));
    EXPECT_TRUE(spec.heartRatePreRoll.isEmpty());
    EXPECT_TRUE(spec.inputPreRoll.isEmpty());
    EXPECT_EQ(spec.fileName, QStringLiteral("quintrel-session-1.mp4"));
    EXPECT_EQ(spec.layoutPayload, (Json{{"id", "l"}}));
    const auto built = findLogEntry(logs.entries(), QStringLiteral("overlay timeline built"));
    ASSERT_TRUE(built);
    // Without frames there is no first or last time, and the log says null, since 0 would read as
    // a real position.
    EXPECT_TRUE(logField(*built, "framesFirstVideoMs").is_null());
    EXPECT_TRUE(logField(*built, "framesLastVideoMs").is_null());
    EXPECT_EQ(logField(*built, "offsetMs"), 500);
}

// The mirror of a cut and that of the layout cancel out when both are set. Here the layout
// mirrors, so the mirrored first cut ends up plain and the plain second one mirrored.
TEST(SessionVideoOverlayTimelineBuilderTest, StitchedCutsBecomePrimarySourcesWithTheLayoutsMirrorAndOneSoundWindowEach)
{
    SessionVideoSegment front;
    front.sourceId = QStringLiteral("front");
    VideoExportFrameInputs inputs;
    inputs.playback = exportPlayback({front});
    inputs.summary = std::make_shared<const SessionRecordingSummary>(exportSummary(60'000));
    PreparedVideoExportTimeline prepared;
    // Telemetry stops at 3000 and goes on at 8000, while the output runs on at 2000 without a gap.
    // This jump causes the single join checked below.
    prepared.clip.stitchedSegments = {{1'000, 3'000, 0}, {8'000, 9'000, 2'000}};
    prepared.clip.stitchedCuts = {timelineCutOf(QStringLiteral("a.mp4"), 500, 2'500, 0, 1'000, true),
                                  timelineCutOf(QStringLiteral("b.mp4"), 0, 1'000, 2'000, 8'000)};
    auto layout = std::make_shared<SessionVideoLayoutDocument>(QStringLiteral("l"));
    layout->mainCameraSourceId = QStringLiteral("front");
    layout->mainCameraMirrorImage = true; // differs from the clip's own setting
    prepared.layout = layout;

    const SessionVideoExportSpec spec = SessionVideoOverlayTimelineBuilder::composeSpec(inputs, prepared, {}, Json::object());
    // Each source lists its output range first and its source range second: "a.mp4" fills output 0
    // to 2000 from source 500 to 2500.
    EXPECT_EQ(spec.primaryVideoSources,
              (QList<SessionVideoExportPrimarySource>{{QStringLiteral("a.mp4"), 0, 2'000, 500, 2'500, SessionVideoExportPicture{false, 0}},
                                                      {QStringLiteral("b.mp4"), 2'000, 3'000, 0, 1'000, SessionVideoExportPicture{true, 0}}}));
    // Each window pairs a telemetry start with a length, so the second cut sounds from 8000 for
    // 1000 ms.
    EXPECT_EQ(spec.audioWindows, (QList<SessionVideoAudioWindow>{{QStringLiteral("session-1"), 1'000, 2'000},
                                                                  {QStringLiteral("session-1"), 8'000, 1'000}}));
    ASSERT_EQ(spec.joinTransitions.size(), 1);
    EXPECT_EQ(spec.joinTransitions[0].sourceStartMs, 2'500);
    EXPECT_TRUE(spec.mainCameraPicture.mirror);
}

// Builds a four-second session with a fix every 100 ms, 41 in all, on a slow straight line north.
// An empty clip list gives a session that has telemetry but no footage.
VideoExportFrameInputs timelineSessionWithFootage(std::vector<SessionVideoSegment> clips, std::optional<QString> videoFile = {})
{
    std::vector<GpsSampleRecord> gps;
    for (qint64 t = 0; t <= 4'000; t += 100)
        gps.push_back(playbackFix(t, 48.0 + double(t) * 1e-7, 11.0, 100.0));
    VideoExportFrameInputs inputs;
    inputs.playback = SessionPlaybackData::make({.gpsSamples = playbackGpsRows(gps),
                                                 .videoSegments = std::move(clips),
                                                 .videoFilePath = std::move(videoFile),
                                                 .speedUnit = SpeedUnit::kmh});
    inputs.summary = std::make_shared<const SessionRecordingSummary>(exportSummary(4'000));
    return inputs;
}

TEST(SessionVideoOverlayTimelineBuilderTest, BuildsAWholeVideoSpecAndRefusesASessionWithoutFootage)
{
    LoggingTestScope logs;
    // Set by the loader itself, so it tells "not asked" apart from "asked and failed".
    bool catalogAsked = false;
    SessionVideoOverlayTimelineBuilder builder({.catalogLoader = [&]() -> QCoro::Task<std::vector<TestTrack>> {
        catalogAsked = true;
        throw std::runtime_error("offline");
        // Never reached, but the co_return is what makes this lambda a coroutine. Without it the
        // error would be thrown by the call itself and not by awaiting the task.
        co_return std::vector<TestTrack>{};
    }});
    auto layout = std::make_shared<SessionVideoLayoutDocument>(QStringLiteral("l"));
    layout->mainCameraSourceId = QStringLiteral("front");

    const auto inputs
        = timelineSessionWithFootage(exportRecording(QStringLiteral("g"), QStringLiteral("front"), {{QStringLiteral("/v/a.mp4"), 0, 4'000}}));
    const SessionVideoExportSpec spec = runTask(builder.buildAsync(inputs, Json::object(), layout));
    EXPECT_EQ(spec.sourcePath, QStringLiteral("/v/a.mp4"));
    EXPECT_FALSE(spec.frames.isEmpty());
    EXPECT_EQ(spec.frames.front().videoMs, 0);
    EXPECT_EQ(spec.audioWindows.size(), 1);
    EXPECT_FALSE(catalogAsked); // no current-corner element: no catalogue

    // a layout that names corners goes on without them when the catalogue fails
    auto cornered = std::make_shared<SessionVideoLayoutDocument>(*layout);
    cornered->widgets = {SessionVideoLayoutWidget(OverlayWidgetType::currentCorner, OverlayFormulaPlacement{})};
    EXPECT_NO_THROW(runTask(builder.buildAsync(inputs, Json::object(), cornered)));
    EXPECT_TRUE(catalogAsked);
    EXPECT_TRUE(findLogEntry(logs.entries(), QStringLiteral("Track catalogue unavailable; exporting without corner names.")));

    // A try block instead of EXPECT_THROW, because the failure's reason has to be read as well as
    // its type.
    try {
        runTask(builder.buildAsync(timelineSessionWithFootage({}), Json::object(), layout));
        ADD_FAILURE() << "a session without footage was exported";
    } catch (const SessionVideoExportFailure &failure) {
        EXPECT_EQ(failure.reason(), SessionVideoExportFailureReason::sourceVideoMissing);
    }
}

// Formats that name every car "CAR OF <locale>", to tell which labels they were made for.
class LocaleNamingFormats final : public SessionVideoTrackTextFormats {
public:
    explicit LocaleNamingFormats(QString locale) : m_locale(std::move(locale)) {}
    QString shortDate(const QDateTime &, bool) const override { return m_locale; }
    QString longDate(const QDateTime &, bool) const override { return m_locale; }
    QString time(const QDateTime &) const override { return m_locale; }
    QString clock(const QDateTime &) const override { return m_locale; }
    // Lower case on purpose: the card's text is expected as "CAR OF DE", so the capitals must come
    // from the code that builds the card.
    QString carName(const QString &) const override { return QStringLiteral("car of ") + m_locale; }

private:
    QString m_locale;
};

// The track and date card is drawn with the formats of the job's own labels; without any
// formats the export goes on without the card.
TEST(SessionVideoOverlayTimelineBuilderTest, TheTrackCardTakesTheFormatsOfTheJobsLabels)
{
    auto layout = std::make_shared<SessionVideoLayoutDocument>(QStringLiteral("l"));
    layout->mainCameraSourceId = QStringLiteral("front");
    SessionVideoLayoutWidget card(OverlayWidgetType::trackDate, OverlayBoundsPlacement {});
    // The car's name is part of this test, so the card has to be told to show it.
    card.trackDateConfig.showCar = true;
    layout->widgets = {card};
    auto inputs
        = timelineSessionWithFootage(exportRecording(QStringLiteral("g"), QStringLiteral("front"), {{QStringLiteral("/v/a.mp4"), 0, 4'000}}));
    inputs.labels.dateLocaleName = QStringLiteral("de");

    // The temporary builder lives until the end of the full expression, and runTask has finished
    // the build by then. Storing the task and running it later would leave it with a destroyed
    // builder.
    const SessionVideoExportSpec bare = runTask(SessionVideoOverlayTimelineBuilder().buildAsync(inputs, Json::object(), layout));
    EXPECT_FALSE(bare.trackText);

    // The callback gets the labels of the job being built, so the locale "de" can reach the texts
    // only through inputs.labels.
    SessionVideoOverlayTimelineBuilder builder({.trackTextFormats = [](const SessionVideoOverlayLabels &labels) {
        return std::make_shared<const LocaleNamingFormats>(labels.dateLocaleName);
    }});
    const SessionVideoExportSpec spec = runTask(builder.buildAsync(inputs, Json::object(), layout));
    // Has to be an ASSERT, since the next lines look through both optionals.
    ASSERT_TRUE(spec.trackText && spec.trackText->trackDate);
    EXPECT_EQ(spec.trackText->trackDate->date, QStringLiteral("DE"));
    EXPECT_EQ(spec.trackText->trackDate->carName, QStringLiteral("CAR OF DE"));
}

TEST(SessionVideoOverlayTimelineBuilderTest, CornerBoxesAreNamedOnlyWhenThereAreMarkers)
{
    LoggingTestScope logs;
    int loads = 0;
    const SessionVideoOverlayTimelineBuilder::CatalogLoader builderLoader = [&]() -> QCoro::Task<std::vector<TestTrack>> {
        ++loads;
        co_return std::vector<TestTrack>{};
    };
    const SessionVideoOverlayTimelineBuilder builder({.catalogLoader = builderLoader});
    const SessionRecordingSummary summary = exportSummary(60'000);
    EXPECT_TRUE(runTask(builder.labelExportCornerMarkers(summary, {})).empty());
    // With no markers there is nothing to name, so the catalogue, which may be slow or
    // unreachable, is not loaded.
    EXPECT_EQ(loads, 0);

    CornerSpeedMarker marker;
    marker.elapsedMs = 5'000;
    // Two markers share one load: the catalogue is fetched once per call, not once per marker.
    const auto named = runTask(builder.labelExportCornerMarkers(summary, {marker, marker}));
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(named.size(), 2u); // a track the catalogue lacks leaves the boxes unnamed
    EXPECT_FALSE(named[0].label);

    // the run's catalogue stands in for the loader while it holds tracks
    RuntimeTrackCatalog runtime;
    TestTrack track;
    // Any track will do: the catalogue only has to be non-empty to be preferred. The session's
    // track need not be in it, and its absence does not bring the loader back.
    track.id = QStringLiteral("elsewhere");
    runtime.replaceTracks({track});
    const SessionVideoOverlayTimelineBuilder live({.runtimeCatalog = &runtime, .catalogLoader = builderLoader});
    runTask(live.labelExportCornerMarkers(summary, {marker}));
    // Still 1 from the earlier call, so this run did not touch the loader.
    EXPECT_EQ(loads, 1);
}

} // namespace
} // namespace quintrel
