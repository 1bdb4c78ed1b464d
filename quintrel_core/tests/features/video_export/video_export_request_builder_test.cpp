/*
 * Checks how a saved overlay layout, session playback and an export target turn into a finished
 * export request. The usual path is resolveExportLayout, which adds, binds or hides elements,
 * followed by buildRequest on the resolved layout, and the outcome is read mainly from the source
 * assignment key, a string made of ordered parts. The later tests cover camera defaults,
 * orientation and the request for a lap composed from several sessions. Helpers in the unnamed
 * namespace supply small layouts, clips and preparations. Log capture and the installed audio
 * runtime are scoped objects and must be alive before the calls they observe or serve.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/video_export/domain/video_export_defaults.h"
#include "quintrel_core/features/video_export/presentation/day_optimal_video_export_request.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_core/tests/features/video_export/day_optimal_fixtures.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// Places elements in one shared box, so tests using it vary just the type, the visibility and the
// stacking order.
SessionVideoLayoutWidget builderElement(OverlayWidgetType type, bool visible = true, qint64 zIndex = 0)
{
    SessionVideoLayoutWidget widget(type, OverlayBoundsPlacement{0.1, 0.1, 0.3, 0.3});
    widget.visible = visible;
    widget.zIndex = zIndex;
    return widget;
}

SessionVideoLayoutWidget builderCamera(const QString &sourceId, OverlayBoundsPlacement placement, qint64 zIndex = 0)
{
    SessionVideoLayoutWidget widget(OverlayWidgetType::camera, placement);
    widget.cameraConfig.sourceId = sourceId;
    widget.zIndex = zIndex;
    return widget;
}

// The layout id given here comes back in the expected log texts as "id=mine", so changing it
// breaks those message comparisons.
SessionVideoLayoutDocument builderLayout(QList<SessionVideoLayoutWidget> widgets)
{
    SessionVideoLayoutDocument layout(QStringLiteral("mine"));
    layout.widgets = std::move(widgets);
    return layout;
}

// The group doubles as the clip's identity: resolved layouts are expected to name a clip by its
// group, such as "bg" or "tile", and not by its camera. The default size gives a 16:9 picture.
SessionVideoSegment builderClip(const QString &group, const QString &camera, qint64 width = 1920, qint64 height = 1080)
{
    SessionVideoSegment clip;
    clip.localPath = QStringLiteral("/v/") + group + QStringLiteral(".mp4");
    clip.groupId = group;
    clip.sourceId = camera;
    // Matches the 600,000 ms session that builderRequest uses by default, so the clip reaches to
    // the session's end.
    clip.sessionEndMs = 600'000;
    clip.format = VideoMediaFormat{.displayWidth = width, .displayHeight = height};
    return clip;
}

int countOfType(const SessionVideoLayoutDocument &layout, OverlayWidgetType type)
{
    return int(std::count_if(layout.widgets.begin(), layout.widgets.end(),
                             [type](const SessionVideoLayoutWidget &w) { return w.type == type; }));
}

// The layout must contain an element of this type, because the search result is dereferenced
// directly. The returned reference points into the layout, so the layout has to be a named object
// that outlives its use.
const SessionVideoLayoutWidget &firstOfType(const SessionVideoLayoutDocument &layout, OverlayWidgetType type)
{
    return *std::find_if(layout.widgets.begin(), layout.widgets.end(),
                         [type](const SessionVideoLayoutWidget &w) { return w.type == type; });
}

// Matches on the beginning of the message, so entries with different ids or counts in their tail
// are counted together.
int builderLogCount(const std::vector<DiagnosticLogEntry> &entries, const QString &start)
{
    return int(std::count_if(entries.begin(), entries.end(), [&](const auto &e) { return e.message.startsWith(start); }));
}

// A request for the resolved layout with the usual fixed inputs; the key is what most tests read.
VideoExportPrepareRequest builderRequest(const VideoExportRequestBuilder &builder, const SessionVideoLayoutDocument &layout,
    const SessionPlaybackDataPtr &playback, const SessionVideoExportTarget &target = {},
    const SessionRecordingSummary &session = exportSummary(600'000),
    VideoExportRequestBuilder::CornerMarkerProvider markers = {})
{
    // The layout is copied into a shared constant, so whatever the builder changes shows up in
    // request.layout while the caller's layout stays as it was and can be reused for the next
    // case.
    return builder.buildRequest(markers, std::make_shared<const SessionVideoLayoutDocument>(layout), {}, playback,
                                std::nullopt, session, target, {});
}

QString builderKey(const VideoExportPrepareRequest &request)
{
    // A request without a key yields a readable marker, so a comparison fails with a clear message
    // where dereferencing an empty optional would not.
    return request.metadata.sourceAssignmentKey.value_or(QStringLiteral("<none>"));
}

// Installs a session audio runtime over a temporary folder for one test.
struct InstalledAudioRuntime {
    // The instance is a plain pointer to a member of this object. The destructor body runs before
    // the members are destroyed, so the global pointer is cleared while the runtime still exists.
    // Declare this object before building requests that should see its audio.
    InstalledAudioRuntime() { SessionAudioRuntime::setInstance(&runtime); }
    ~InstalledAudioRuntime() { SessionAudioRuntime::setInstance(nullptr); }

    // Writes the smallest audio document that binds one track to a path. Calling it again for the
    // same session replaces the earlier document, which is how a test changes a binding between
    // two requests.
    void writeAudio(const SessionRecordingSummary &session, const QString &boundPath)
    {
        const QString folder = runtime.directoryFor(session, runtime.ownerKey());
        QDir().mkpath(folder);
        const Json root{{"version", 1}, {"owner", "local"}, {"explicit", true},
                        {"document", Json{{"tracks", Json::object()}}},
                        {"bindings", Json{{"t1", Json{{"path", toStd(boundPath)}}}}}};
        QFile file(folder + QStringLiteral("/audio.json"));
        // A failed assertion here leaves this helper but not the calling test, which continues and
        // reports its own failures.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is closed when the QFile goes out of scope at the end of the helper, so the
        // data is on disk before the next request is built.
        file.write(toJsonBytes(root));
    }

    // Must stay declared ahead of the runtime, whose initializer reads its path. Members are
    // destroyed in reverse order, so the folder is removed after the runtime that works in it.
    QTemporaryDir dir;
    SessionAudioRuntime runtime{[] { return std::optional<QString>(); }, nullptr, dir.path()};
};

// Two filmed contributors and a day-best lap driven in a third session.
DayOptimalVideoExportPreparation dayPreparation()
{
    DayOptimalVideoExportPreparation preparation;
    preparation.sessions = dayOptimalSessions(
        {{"s1", 120'000, {{"/v/s1.mp4", 0, 120'000}}}, {"s2", 120'000, {{"/v/s2.mp4", 0, 120'000}}}});
    // Both windows lie inside the footage declared above: 20,000 to 50,000 ms in s1 and 70,000 to
    // 90,000 ms in s2, each against a clip of 0 to 120,000 ms. The sections can therefore be
    // filmed completely.
    preparation.plan = OptimalLapVideoPlan::fromSections(
        {dayOptimalSection(1, "s1", 3, 20'000, 50'000), dayOptimalSection(2, "s2", 4, 70'000, 90'000)});
    DayOptimalLapAnalysis analysis;
    // Session s3 is absent from both the filmed sessions and the plan, so a test can tell the
    // day-best session apart from the contributors.
    analysis.referenceSessionKey = QStringLiteral("s3");
    analysis.optimal.bestLapNumber = 7;
    analysis.optimal.bestLapDuration = std::chrono::milliseconds(88'000);
    preparation.analysis = analysis;
    auto dayBest = exportSummary(300'000);
    dayBest.id = QStringLiteral("s3");
    preparation.dayBestSession = DayOptimalExportSession{dayBest, exportPlayback({})};
    return preparation;
}

// Takes the preparation by value and moves from that copy, so a test can still compare its own
// preparation with the finished request.
std::optional<VideoExportPrepareRequest> dayRequest(
    const SessionVideoLayoutDocument &layout, DayOptimalVideoExportPreparation preparation)
{
    const VideoExportRequestBuilder builder(true);
    // The anchor comes from a fresh, complete preparation because the one under test may hold no
    // sessions at all. It is copied by value, since the temporary it is found in ends with this
    // statement.
    const DayOptimalExportSession anchor = *dayPreparation().sessions.find(QStringLiteral("s1"));
    return runTask(buildDayOptimalVideoExportRequest(anchor.summary, anchor.playbackData,
        std::make_shared<const SessionVideoLayoutDocument>(layout), {}, std::move(preparation), builder, {}));
}

} // namespace

// The stacking follows the highest element present: an empty layout puts the watermark at 1, while
// a gauge at 5 puts the watermark at 6 and the intro title at 7.
TEST(VideoExportRequestBuilder, WatermarkIsAddedOnceAndAnInsertedIntroTitleLiesAboveIt)
{
    LoggingTestScope logs;
    const VideoExportRequestBuilder builder(true);
    const auto playback = exportPlayback({});

    // With no intro choice passed in, the watermark is the sole addition, hence the single widget
    // expected next.
    const auto empty = builder.resolveExportLayout({}, builderLayout({}), *playback, std::nullopt);
    ASSERT_EQ(empty.widgets.size(), 1);
    const SessionVideoLayoutWidget &mark = empty.widgets.front();
    EXPECT_EQ(mark.type, OverlayWidgetType::watermark);
    EXPECT_EQ(mark.zIndex, 1);
    EXPECT_TRUE(mark.visible);
    EXPECT_EQ(mark.placement, OverlayWidgetPlacement(OverlayBoundsPlacement{0.86, 0.03, 0.14, 0.06}));
    EXPECT_EQ(mark.background, (OverlayWidgetBackground{.visible = true, .opacity = 0.58, .cornerRadius = 0.16}));
    EXPECT_TRUE(findLogEntry(logs.entries(),
                             "Mandatory watermark added to export layout missing branding: id=mine widgets=0."));

    // Visible or hidden, a watermark the layout has is the only one.
    for (const bool visible : {true, false}) {
        const auto kept = builder.resolveExportLayout(
            {}, builderLayout({builderElement(OverlayWidgetType::watermark, visible, 4)}), *playback, std::nullopt);
        EXPECT_EQ(countOfType(kept, OverlayWidgetType::watermark), 1) << visible;
        EXPECT_EQ(kept.widgets.front().visible, visible);
    }
    // Three layouts have been resolved by now and just the empty one lacked a watermark, so the
    // count stays at one. A hidden watermark counts as present and is not switched on.
    EXPECT_EQ(builderLogCount(logs.entries(), "Mandatory watermark added"), 1);

    // Passing true asks for an intro title, and one is inserted because the layout has none.
    const auto withIntro = builder.resolveExportLayout(
        {}, builderLayout({builderElement(OverlayWidgetType::speedGauge, true, 5)}), *playback, true);
    EXPECT_EQ(firstOfType(withIntro, OverlayWidgetType::watermark).zIndex, 6);
    EXPECT_EQ(firstOfType(withIntro, OverlayWidgetType::introTitle).zIndex, 7);
    EXPECT_TRUE(findLogEntry(logs.entries(), "Intro title added to export: the layout has none (id=mine)."));
}

TEST(VideoExportRequestBuilder, UndrawableElementsAreHiddenAndLoggedOnlyWhenTheyWereVisible)
{
    const auto noHeartRate = exportPlayback({});
    // A new log scope is opened on each pass, so the message from the visible pass cannot satisfy
    // the check in the hidden one.
    for (const bool visible : {true, false}) {
        LoggingTestScope logs;
        // False stands for a host that cannot draw the chase map; the playback above lacks
        // heart-rate samples, so both elements are undrawable for separate reasons.
        const VideoExportRequestBuilder builder(false);
        const auto layout = builderLayout({builderElement(OverlayWidgetType::heartRateGraph, visible),
                                           builderElement(OverlayWidgetType::mapboxChaseMap, visible)});
        const auto resolved = builder.resolveExportLayout({}, layout, *noHeartRate, std::nullopt);
        EXPECT_FALSE(firstOfType(resolved, OverlayWidgetType::heartRateGraph).visible) << visible;
        EXPECT_FALSE(firstOfType(resolved, OverlayWidgetType::mapboxChaseMap).visible) << visible;
        const auto entries = logs.entries();
        // Compares the presence of the message with the visibility before resolving: hiding
        // something the user already hid is no news and must not be logged.
        EXPECT_EQ(bool(findLogEntry(entries, "Heart-rate overlay hidden from export: session has no heart-rate "
                                             "samples (id=mine).")),
                  visible);
        EXPECT_EQ(bool(findLogEntry(entries, "Chase-map overlay hidden from export: this host cannot render the "
                                             "chase map (id=mine).")),
                  visible);

        // No visible chase map is left, so the marker source is never asked.
        int asked = 0;
        // The request is built from the resolved layout, where the map is already hidden, and the
        // provider counts its calls to show that marker work is skipped and not merely discarded.
        const auto request = builderRequest(builder, resolved, noHeartRate, {}, exportSummary(600'000), [&] {
            ++asked;
            return std::vector<CornerSpeedMarker>{CornerSpeedMarker{}};
        });
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(request.cornerMarkers.empty());
        EXPECT_FALSE(request.hasMapOverlay);
    }

    // With heart-rate samples and a chase-frame renderer both stay, and the markers are asked once.
    const auto withHeartRate = SessionPlaybackData::make({.heartRateSamples = playbackHeartRateRows({{0, 120}})});
    const VideoExportRequestBuilder capable(true);
    const auto resolved = capable.resolveExportLayout({},
        builderLayout({builderElement(OverlayWidgetType::heartRateGraph),
                       builderElement(OverlayWidgetType::mapboxChaseMap)}),
        *withHeartRate, std::nullopt);
    EXPECT_TRUE(firstOfType(resolved, OverlayWidgetType::heartRateGraph).visible);
    EXPECT_TRUE(firstOfType(resolved, OverlayWidgetType::mapboxChaseMap).visible);
    int asked = 0;
    const auto request = builderRequest(capable, resolved, withHeartRate, {}, exportSummary(600'000), [&] {
        ++asked;
        return std::vector<CornerSpeedMarker>{CornerSpeedMarker{}};
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(request.cornerMarkers.size(), 1u);
    EXPECT_TRUE(request.hasMapOverlay);
}

// The layout asks for cameras, yet the exported elements must name clips. With two clips from one
// camera, the first becomes the background and the second fills the camera element.
TEST(VideoExportRequestBuilder, CameraElementsAreBoundToTheirSlotClipOrHidden)
{
    const VideoExportRequestBuilder builder(true);
    SessionVideoSegment tile = builderClip(QStringLiteral("tile"), QStringLiteral("gopro"));
    // Out of range on purpose: five quarter turns wrap to one (5 mod 4), and a zoom of 10 is
    // limited to 8 in the bound element.
    tile.rotationQuarterTurns = 5;
    tile.zoomScale = 10.0;
    tile.panX = 0.1;
    tile.mirrorImage = true;
    // Portrait within a square fractional box makes the fit visible. On a 16:9 frame a 9:16
    // picture needs a width fraction of (9/16) / (16/9), about 0.316 of its height fraction, so a
    // height of 0.4 goes with a width near 0.127.
    tile.boxAspect = QStringLiteral("portrait");
    tile.boxX = 0.5;
    tile.boxY = 0.1;
    tile.boxWidth = 0.4;
    tile.boxHeight = 0.4;
    const auto playback = exportPlayback({builderClip(QStringLiteral("bg"), QStringLiteral("gopro")), tile});
    const OverlayBoundsPlacement phoneBox{0.7, 0.6, 0.2, 0.3};
    const auto layout = builderLayout({builderElement(OverlayWidgetType::speedGauge),
                                       builderCamera(QStringLiteral("gopro"), {0.0, 0.0, 0.2, 0.2}, 2),
                                       builderCamera(QStringLiteral("phoneRear"), phoneBox, 3)});

    const auto resolved = builder.resolveExportLayout({}, layout, *playback, std::nullopt);
    EXPECT_EQ(resolved.mainCameraSourceId, "bg");
    // Resolving keeps the element order, so the tests can address the two cameras by index. This
    // one started in a box at the top left, and the clip's own box replaces it.
    const SessionVideoLayoutWidget &bound = resolved.widgets[1];
    EXPECT_TRUE(bound.visible);
    EXPECT_EQ(bound.cameraConfig.sourceId, "tile");
    EXPECT_EQ(bound.cameraConfig.rotationQuarterTurns, 1);
    EXPECT_EQ(bound.cameraConfig.zoomScale, 8.0);
    EXPECT_EQ(bound.cameraConfig.panX, 0.1);
    EXPECT_TRUE(bound.cameraConfig.mirrorImage);
    // The clip's own box, fitted to its portrait aspect on the background's 16:9 frame.
    EXPECT_EQ(bound.placement,
              OverlayWidgetPlacement(fitBoundsInsideToAspect({0.5, 0.1, 0.4, 0.4}, 9.0 / 16.0, 1920.0 / 1080.0)));

    // No phone footage: the phone tile is switched off and keeps everything else.
    const SessionVideoLayoutWidget &off = resolved.widgets[2];
    EXPECT_FALSE(off.visible);
    EXPECT_EQ(off.cameraConfig.sourceId, "phoneRear");
    EXPECT_EQ(off.placement, OverlayWidgetPlacement(phoneBox));
    EXPECT_EQ(off.zIndex, 3);
}

// Calls the per-element function directly for slot 1. The order of precedence is a slot pinned by
// the composition, then an export assignment, then the clip resolved for the slot.
TEST(VideoExportRequestBuilder, AnAssignedSourceFillsOnlyASlotTheCompositionLeavesOpen)
{
    const QList<SessionVideoSegment> clips = {builderClip(QStringLiteral("tile"), QStringLiteral("gopro")),
                                              builderClip(QStringLiteral("other"), QStringLiteral("dji"))};
    const SessionVideoLayoutWidget camera = builderCamera(QStringLiteral("gopro"), {0.1, 0.1, 0.2, 0.2});
    const QMap<int, QString> resolved = {{1, QStringLiteral("tile")}};
    SessionVideoCompositionFields pinned;
    pinned.slotAssignments = {SessionVideoSlotAssignment{1, QStringLiteral("tile")}};
    // An entry without a source differs from no entry: the first switches the slot off, while the
    // second leaves the resolved clip in place. The optional keeps these two apart.
    const auto assigning = [](std::optional<QString> source) {
        SessionVideoExportSourceAssignments assignments;
        assignments.cameraSources = {{1, std::move(source)}};
        return assignments;
    };
    struct Case {
        const char *name;
        SessionVideoComposition composition;
        SessionVideoExportSourceAssignments assignments;
        QMap<int, QString> slotClips;
        std::optional<QString> shows; // none: switched off
    };
    const std::vector<Case> cases = {
        {"the builder's empty assignments", {}, {}, resolved, QStringLiteral("tile")},
        {"an open slot takes the assigned source", {}, assigning(QStringLiteral("other")), resolved, QStringLiteral("other")},
        {"an assignment brings a clip to a slot that resolved none", {}, assigning(QStringLiteral("other")), {},
         QStringLiteral("other")},
        {"an assignment switches an open slot off", {}, assigning(std::nullopt), resolved, std::nullopt},
        {"a slot the composition fills keeps its clip", SessionVideoComposition(pinned), assigning(QStringLiteral("other")),
         resolved, QStringLiteral("tile")},
    };
    for (const Case &c : cases) {
        const SessionVideoLayoutWidget exported
            = cameraWidgetForVideoExport(camera, 1, c.slotClips, c.composition, clips, 16.0 / 9.0, c.assignments);
        EXPECT_EQ(exported.visible, c.shows.has_value()) << c.name;
        // A switched-off element has no expected source, so its id is left unchecked.
        if (c.shows) {
            EXPECT_EQ(exported.cameraConfig.sourceId, *c.shows) << c.name;
        }
    }
}

// The background clip's own picture settings are merged into the layout's main camera, and
// settings that change the picture add parts to the key. Framing comes first, then the picture
// part, then the background and camera parts.
TEST(VideoExportRequestBuilder, BackgroundClipGivesTheMainCameraItsPictureAndTheKeyItsParts)
{
    const VideoExportRequestBuilder builder(true);
    // Rebuilds the expected part from its plain text, quarter turns and mirror flag joined by an
    // underscore, hashed with SHA-256 and written as hex. For one turn without mirroring the text
    // is "1_false".
    const auto picturePart = [](const char *entries) {
        return QStringLiteral("picture-")
               + QString::fromLatin1(QCryptographicHash::hash(entries, QCryptographicHash::Sha256).toHex())
               + QLatin1Char(':');
    };
    struct Case {
        const char *name;
        bool clipMirror;
        qint64 clipTurns;
        double clipZoom;
        bool layoutMirror;
        bool mainMirror;
        QString key;
    };
    // Two mirrorings cancel, so the first case leaves the picture unchanged and its key has no
    // picture part. In the last case five turns become one, and the zoom of 2 adds a framing part
    // as well.
    const std::vector<Case> cases{
        {"mirrored twice", true, 0, 1.0, true, false, QStringLiteral("bg:|cam:")},
        {"clip mirrored", true, 0, 1.0, false, true, picturePart("0_true") + "bg:|cam:"},
        {"turned and zoomed", false, 5, 2.0, false, false,
         QStringLiteral("framing-2.0_0.0_0.0:") + picturePart("1_false") + "bg:|cam:"},
    };
    for (const auto &c : cases) {
        SessionVideoSegment clip = builderClip(QStringLiteral("bg"), QStringLiteral("gopro"));
        clip.mirrorImage = c.clipMirror;
        clip.rotationQuarterTurns = c.clipTurns;
        clip.zoomScale = c.clipZoom;
        const auto playback = exportPlayback({clip});
        auto layout = builderLayout({});
        layout.mainCameraMirrorImage = c.layoutMirror;
        const auto resolved = builder.resolveExportLayout({}, layout, *playback, std::nullopt);
        // The result is true when exactly one of the two mirror flags is set.
        EXPECT_EQ(resolved.mainCameraMirrorImage, c.mainMirror) << c.name;
        EXPECT_EQ(resolved.mainCameraRotationQuarterTurns, c.clipTurns % 4) << c.name;
        EXPECT_EQ(resolved.mainCameraZoomScale, c.clipZoom) << c.name;
        EXPECT_EQ(builderKey(builderRequest(builder, resolved, playback)), c.key) << c.name;
    }
}

// A whole video adds no marker, while timed laps, an intro title and a lap range each add a marker
// ahead of the background and camera parts, with the target ahead of the intro.
TEST(VideoExportRequestBuilder, TargetMarkersAndPrefixFrameTheAssignmentKey)
{
    const VideoExportRequestBuilder builder(true);
    const auto playback = exportPlayback({});
    const auto laps = QList<SessionLapSummary>{exportTimedLap(1, 10'000, 70'000), exportTimedLap(2, 70'000, 130'000)};
    const auto session = exportSummary(600'000, laps);
    // The range runs from the first lap's start to the last lap's end, 10,000 to 130,000 ms, and
    // both the lap numbers and these times appear in the key.
    const auto range = SessionVideoExportLapRange::spanning(laps);
    ASSERT_TRUE(range);
    auto withIntro = builderLayout({builderElement(OverlayWidgetType::introTitle)});

    struct Case {
        const char *name;
        SessionVideoExportTarget target;
        SessionVideoLayoutDocument layout;
        QString key;
    };
    const std::vector<Case> cases{
        {"whole video", SessionVideoExportTarget::wholeSession(true, laps), builderLayout({}), "bg:|cam:"},
        {"timed laps with intro", SessionVideoExportTarget::wholeSession(false, laps), withIntro,
         "timed-laps|intro|bg:|cam:"},
        {"lap range", SessionVideoExportTarget::lapRangeOf(*range), builderLayout({}),
         "laps-1-2@10000-130000|bg:|cam:"},
    };
    for (const auto &c : cases) {
        const auto request = builderRequest(builder, c.layout, playback, c.target, session);
        EXPECT_EQ(builderKey(request), c.key) << c.name;
        EXPECT_EQ(request.metadata.sessionId, "session-1") << c.name;
        EXPECT_EQ(request.metadata.sessionStartedAt, session.startedAt) << c.name;
        EXPECT_EQ(request.metadata.targetType, c.target.type) << c.name;
        EXPECT_TRUE(request.metadata.rendersSameScopeAs(request.metadata)) << c.name;
    }
    EXPECT_TRUE(builder.buildMetadata(session, "", true, SessionVideoExportTarget::wholeSession(false, laps))
                    .startsWithIntroTitle());

    // The prefix is the sole day-optimal trait of this request, which carries no plan, and it is
    // enough for the metadata to report itself as day-optimal.
    VideoExportRequestOptions options;
    options.sourceAssignmentKeyPrefix = QStringLiteral("day-optimal|");
    const auto prefixed = builder.buildRequest({}, std::make_shared<const SessionVideoLayoutDocument>(builderLayout({})),
                                               {}, playback, std::nullopt, session, {}, {}, options);
    EXPECT_EQ(builderKey(prefixed), "day-optimal|bg:|cam:");
    EXPECT_TRUE(prefixed.metadata.isDayOptimal());
}

// Zoom belongs to one particular clip. When a cut shows a different clip the zoom must return to
// 1, and the key has to lose its framing part with it.
TEST(VideoExportRequestBuilder, StitchedCutsKeepTheFramingOnlyWhenEveryCutShowsTheFramedClip)
{
    LoggingTestScope logs;
    const VideoExportRequestBuilder builder(true);
    auto framed = builderLayout({});
    framed.mainCameraSourceId = QStringLiteral("g1");
    framed.mainCameraZoomScale = 2.0;
    const auto oneRecording = exportPlayback(exportRecording("g1", "gopro", {{"/v/g1.mp4", 0, 600'000}}));
    // The recordings leave a gap between 200,000 and 380,000 ms. The cut at 100,000 falls in g1
    // and the one at 400,000 in g2, while the window from 250,000 to 300,000 used below lies
    // wholly in the gap.
    const auto twoRecordings = exportPlayback(joinedClips(exportRecording("g1", "gopro", {{"/v/g1.mp4", 0, 200'000}}),
                                                          exportRecording("g2", "gopro", {{"/v/g2.mp4", 380'000, 600'000}})));
    const auto target
        = SessionVideoExportTarget::optimalLap({{100'000, 150'000, 1}, {400'000, 450'000, 2}}, 0, 0);

    struct Case {
        const char *name;
        SessionPlaybackDataPtr playback;
        SessionVideoExportTarget target;
        double zoom;
        QString key;
    };
    const std::vector<Case> cases{
        {"every cut from the framed clip", oneRecording, target, 2.0, "framing-2.0_0.0_0.0:bg:|cam:"},
        {"one cut from another clip", twoRecordings, target, 1.0, "bg:|cam:"},
        // A window no footage covers leaves the request without cuts, so nothing is reset.
        {"cuts unresolved", twoRecordings, SessionVideoExportTarget::optimalLap({{250'000, 300'000, 1}}, 0, 0), 2.0,
         "framing-2.0_0.0_0.0:bg:|cam:"},
    };
    for (const auto &c : cases) {
        // The key is read from the finished request, so it describes the layout after any reset
        // and not the framed layout passed in.
        const auto request = builderRequest(builder, framed, c.playback, c.target);
        EXPECT_EQ(request.layout->mainCameraZoomScale, c.zoom) << c.name;
        EXPECT_EQ(builderKey(request), c.key) << c.name;
    }
    // Only the uncovered window failed to cut; the others were judged on real cuts.
    EXPECT_EQ(builderLogCount(logs.entries(), "Spliced export cuts unresolved"), 1);
    const auto unresolved = findLogEntry(logs.entries(), "Spliced export cuts unresolved while building its request");
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(logField(*unresolved, "reason"), "lapVideoUnavailable");
}

// Two exports with different sound must not share a key, while repeating the same export must give
// the same one.
TEST(VideoExportRequestBuilder, EqualRequestsShareAKeyAndAnAudioBindingChangesIt)
{
    InstalledAudioRuntime audio;
    const VideoExportRequestBuilder builder(true);
    const auto playback = exportPlayback({});
    const auto session = exportSummary(600'000);
    const auto layout = builderLayout({});

    // Built before any audio document exists, so an installed runtime alone adds nothing to the
    // key.
    EXPECT_EQ(builderKey(builderRequest(builder, layout, playback, {}, session)), "bg:|cam:");

    audio.writeAudio(session, audio.dir.path() + QStringLiteral("/a.wav"));
    const auto first = builderRequest(builder, layout, playback, {}, session);
    const auto again = builderRequest(builder, layout, playback, {}, session);
    EXPECT_TRUE(builderKey(first).startsWith("audio-"));
    EXPECT_EQ(builderKey(first), builderKey(again));
    EXPECT_TRUE(first.audioSnapshots.contains("session-1"));

    // Neither sound file is ever created; the bound path is what differs between the two
    // documents, and that alone has to change the key.
    audio.writeAudio(session, audio.dir.path() + QStringLiteral("/b.wav"));
    EXPECT_NE(builderKey(builderRequest(builder, layout, playback, {}, session)), builderKey(first));
}

// Known cameras are sorted into a fixed order whatever order the clips have, so the rear phone
// precedes the front one. Unknown cameras follow, duplicates and unnamed clips are dropped, and an
// empty result becomes "gopro".
TEST(VideoExportDefaults, RecordedCamerasComeInTheFixedOrderThenAsFirstSeen)
{
    const auto clip = [](const char *camera) { return builderClip(QStringLiteral("g"), QString::fromLatin1(camera)); };
    struct Case {
        const char *name;
        QList<SessionVideoSegment> clips;
        QStringList ids;
    };
    const std::vector<Case> cases{
        {"no camera named", {clip("")}, {"gopro"}},
        {"no clips", {}, {"gopro"}},
        {"known then others", {clip("dji"), clip("action-x"), clip("gopro"), clip("dji"), clip("")},
         {"gopro", "dji", "action-x"}},
        {"phones", {clip("phoneFront"), clip("phoneRear")}, {"phoneRear", "phoneFront"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(recordedCameraSourceIds(c.clips), c.ids) << c.name;
}

// An odd number of quarter turns swaps width and height: 1920 by 1080 turned once counts as 1080
// by 1920 and is portrait. A square or unmeasured clip gives no orientation, so the camera rule
// has to decide.
TEST(VideoExportDefaults, OrientationFollowsTheBackgroundClipElseThePhoneRule)
{
    using O = VideoOverlayLayoutOrientation;
    const auto sized = [](const char *camera, qint64 w, qint64 h, qint64 turns = 0) {
        SessionVideoSegment clip = builderClip(QStringLiteral("g"), QString::fromLatin1(camera), w, h);
        clip.rotationQuarterTurns = turns;
        return clip;
    };
    SessionVideoSegment unmeasured = sized("phoneRear", 0, 0);
    // Removes the format altogether, which is a separate case from a format with a width and
    // height of zero.
    unmeasured.format.reset();

    struct Case {
        const char *name;
        SessionVideoSegment clip;
        std::optional<O> own;
    };
    const std::vector<Case> clips{
        {"wide", sized("gopro", 1920, 1080), O::landscape},
        {"tall", sized("gopro", 1080, 1920), O::portrait},
        {"wide turned", sized("gopro", 1920, 1080, 1), O::portrait},
        {"tall turned", sized("gopro", 1080, 1920, 3), O::landscape},
        {"square", sized("phoneRear", 1080, 1080), std::nullopt},
        {"unmeasured", unmeasured, std::nullopt},
    };
    for (const auto &c : clips)
        EXPECT_EQ(videoLayoutOrientationOfClip(c.clip), c.own) << c.name;

    const QStringList phones{"phoneRear", "phoneFront"};
    // Portrait needs phones alone; one other camera in the list, or no camera at all, gives
    // landscape.
    EXPECT_EQ(defaultVideoLayoutOrientationFor(phones, std::nullopt), O::portrait);
    EXPECT_EQ(defaultVideoLayoutOrientationFor({"phoneRear", "gopro"}, std::nullopt), O::landscape);
    EXPECT_EQ(defaultVideoLayoutOrientationFor({}, std::nullopt), O::landscape);
    // A measured background clip decides; a square one falls back to the rule for its own camera.
    EXPECT_EQ(defaultVideoLayoutOrientationFor(phones, sized("phoneRear", 1920, 1080)), O::landscape);
    // Here the list and the clip disagree on purpose. The clip's own camera wins, so a square
    // phone clip gives portrait although the list names just a gopro, and the next line shows the
    // reverse.
    EXPECT_EQ(defaultVideoLayoutOrientationFor({"gopro"}, sized("phoneFront", 1080, 1080)), O::portrait);
    EXPECT_EQ(defaultVideoLayoutOrientationFor(phones, sized("gopro", 1080, 1080)), O::landscape);
}

// The second preparation still carries its plan and sessions, so it shows that a recorded issue
// alone is enough to stop the request.
TEST(DayOptimalVideoExportRequest, WithoutAPlanThereIsNoRequest)
{
    auto withIssue = dayPreparation();
    withIssue.issue = DayOptimalVideoExportIssue::footageUnavailable;
    for (auto &preparation :
         {DayOptimalVideoExportPreparation::failed(DayOptimalVideoExportIssue::planUnavailable, std::nullopt), withIssue})
        EXPECT_FALSE(dayRequest(builderLayout({}), preparation));
}

// The anchor s1 remains the request's session, while the plan, the filmed sessions and the
// day-best lap travel in separate day-optimal data.
TEST(DayOptimalVideoExportRequest, CarriesThePlanAndDayBestUnderTheDayOptimalPrefix)
{
    LoggingTestScope logs;
    const auto preparation = dayPreparation();
    const auto request = dayRequest(builderLayout({builderElement(OverlayWidgetType::sectorStatus)}), preparation);
    ASSERT_TRUE(request);
    EXPECT_TRUE(findLogEntry(logs.entries(), "Single-session widgets (chase map / sector card) hidden from "
                                             "day-optimal export: a cross-session composite cannot feed them."));
    // A sector card describes a single session, so it is hidden and no timing snapshot is prepared
    // for it.
    EXPECT_FALSE(VideoExportRequestBuilder::hasSectorStatusWidget(*request->layout));
    EXPECT_FALSE(request->sectorTimingSnapshot);

    EXPECT_EQ(builderKey(*request), "day-optimal|bg:|cam:");
    EXPECT_EQ(request->target, preparation.plan->exportTarget());
    EXPECT_EQ(request->session.id, "s1");
    ASSERT_TRUE(request->dayOptimal);
    const DayOptimalVideoExportRequestData &day = *request->dayOptimal;
    EXPECT_EQ(day.plan, *preparation.plan);
    EXPECT_EQ(day.sessions, preparation.sessions);
    EXPECT_EQ(day.dayBestLapSessionKey, "s3");
    EXPECT_EQ(day.dayBestLapNumber, 7);
    EXPECT_EQ(day.dayBestLapDurationMs, 88'000);
    // The day-best session contributes no section and is still named.
    ASSERT_TRUE(day.dayBestSession);
    EXPECT_EQ(day.dayBestSession->summary.id, "s3");
    // Contributors are the sessions with a section in the plan, so s3 is left out here even though
    // its lap is carried above.
    EXPECT_EQ(request->contributingSessionKeys, (QStringList{"s1", "s2"}));

    // A layout that needs no adapting logs nothing of it.
    LoggingTestScope quiet;
    ASSERT_TRUE(dayRequest(builderLayout({builderElement(OverlayWidgetType::speedGauge)}), preparation));
    EXPECT_FALSE(findLogEntry(quiet.entries(), "Single-session widgets"));
}
