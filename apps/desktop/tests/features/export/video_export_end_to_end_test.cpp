// Exports of a recorded session through the preparer, the ffmpeg service and its join, checked
// on the written file with ffprobe and on extracted frames.

#include "apps/desktop/widgets/video_export_labels.h"
#include "apps/desktop/tests/features/export/video_export_frame_checks.h"
#include "apps/desktop/tests/features/export/video_export_session_fixture.h"

#include "quintrel_core/features/video_export/data/default_video_export_preparer.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"
#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_export_service.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::ffmpegForTests;
using testing::ffprobeMedia;
using testing::serveTask;
using testing::VideoExportSessionFixture;
using testing::VideoExportSessionSuite;

class VideoExportEndToEndTest : public VideoExportSessionSuite {
protected:
    void SetUp() override
    {
        VideoExportSessionSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_exports.isValid());
    }

    // What the session dialog hands to the queue for that target, over the stored session.
    VideoExportPrepareRequest requestFor(const SessionVideoExportTarget &target,
        const SessionVideoLayoutDocument &chosen = DefaultVideoOverlayLayouts::builtInDefault())
    {
        VideoExportSessionFixture &fixture = *s_fixture;
        const SessionPlaybackDataPtr playback = serveTask(loadVideoExportPlaybackData(
            fixture.videoSessions(), fixture.session(), m_settings,
            [&fixture](SessionRecordingSummary session) { return fixture.links().loadSegments(std::move(session)); }));
        // no chase-frame pre-renderer here: the default layout draws no chase map anyway
        const VideoExportRequestBuilder builder(false);
        auto layout = std::make_shared<const SessionVideoLayoutDocument>(builder.resolveExportLayout(
            SessionVideoComposition{}, chosen, *playback, target.startWithIntroTitle));
        VideoExportPrepareRequest request = builder.buildRequest(
            [] { return std::vector<CornerSpeedMarker>{}; }, layout, buildVideoOverlayLabels(*m_l10n), playback,
            std::nullopt, fixture.session(), target, buildVideoExportJobText(*m_l10n));
        return request;
    }

    // Prepares the request and renders it with the real ffmpeg; the finished file's path.
    QString exportThroughEngine(VideoExportPrepareRequest request)
    {
        const SessionVideoExportJobMetadata metadata = request.metadata;
        const auto spec = serveTask(m_preparer.prepare(std::move(request), [] { return false; }, {}));
        EXPECT_FALSE(spec->frames.isEmpty());
        std::optional<SessionVideoExportJobSnapshot> finished;
        QString id;
        const Subscription watching = m_service.watchVideoExportJobs([&](const SessionVideoExportJobList &jobs) {
            for (const SessionVideoExportJobSnapshot &job : jobs) {
                if (job.id == id && job.isTerminal())
                    finished = job;
            }
        });
        m_chunkCount = 0;
        id = serveTask(m_service.enqueueVideoExportJob({spec, SessionVideoExportDestination::file, metadata},
                                                       [this](const SessionVideoExportProgress &p) {
                                                           m_chunkCount = std::max(m_chunkCount, p.chunkCount.value_or(0));
                                                       }))
                 .id;
        // real encodes on a busy machine: ctest's time-out is the real bound
        EXPECT_TRUE(testing::waitUntil([&] { return finished.has_value(); }, 300'000));
        if (!finished)
            return {};
        EXPECT_EQ(finished->state, SessionVideoExportJobState::completed) << finished->errorMessage.value_or("").toStdString();
        return finished && finished->result ? finished->result->path : QString();
    }


    std::unique_ptr<AppLocalizations> m_l10n = lookupAppLocalizations(AppLocale{"en", {}, {}});
    FakePreferencesStore m_preferences;
    PreferencesSettingsRepository m_settings{m_preferences};
    SessionVideoOverlayTimelineBuilder m_builder{
        {.catalogLoader = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{}; }}};
    // The default layout draws no chase map: the pre-pass has nothing to render.
    DefaultVideoExportPreparer m_preparer{{
        .builder = m_builder,
        .chasePrePass = [](VideoExportChasePassInput) -> QCoro::Task<std::vector<SessionVideoMapboxChaseFrame>> {
            co_return std::vector<SessionVideoMapboxChaseFrame>{};
        },
        .loadPreferHevc = []() -> QCoro::Task<bool> { co_return false; },
    }};
    QTemporaryDir m_exports;
    int m_chunkCount = 0; // of the last export
    SystemClock m_clock;
    QtTimerService m_timers;
    FfmpegVideoExportService m_service{m_exports.filePath(QStringLiteral("exports")), ffmpegForTests(), {m_clock, m_timers}};
};

TEST_F(VideoExportEndToEndTest, WholeVideoLapAndLapRangeExportsAreFullLengthYuv420pFilesWithLitRevLights)
{
    using namespace testing;
    // the clip reads back where it was linked: its first frame shows session time 500
    const auto clips = s_fixture->clips();
    ASSERT_EQ(clips.size(), 1);
    ASSERT_EQ(s_fixture->alignment().clipOffsetMs(clips[0]), -kClipStartMs);
    const QList<SessionLapSummary> &laps = s_fixture->session().laps;
    const auto range = SessionVideoExportLapRange::spanning({laps[1], laps[2]});
    ASSERT_TRUE(range);
    // A lap or a range is shown with 4 s before and after it, as far as the footage reaches.
    struct Case {
        const char *name;
        SessionVideoExportTarget target;
        qint64 firstSessionMs; // the session time of the first output frame
        qint64 lengthMs;
        qint64 revvedLapStartMs; // a timed lap inside the export
    };
    const qint64 secondLapMs = kFirstTimedLapMs + kLapLengthMs;
    const Case cases[] = {
        // 11.5 s: two chunks joined, the revved moment in the second
        {"whole video", SessionVideoExportTarget::wholeSession(true, laps), kClipStartMs, kClipEndMs - kClipStartMs,
         secondLapMs},
        {"lap 2", SessionVideoExportTarget::lap(laps[2]), secondLapMs - 4'000, kClipEndMs - (secondLapMs - 4'000),
         secondLapMs},
        {"laps 1 to 2", SessionVideoExportTarget::lapRangeOf(*range), kFirstTimedLapMs - 4'000,
         kClipEndMs - (kFirstTimedLapMs - 4'000), kFirstTimedLapMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = exportThroughEngine(requestFor(c.target));
        ASSERT_FALSE(video.isEmpty());
        const ProbedMedia probed = ffprobeMedia(video);
        expectH264Picture(probed, kClipWidth, kClipHeight);
        EXPECT_NEAR(probed.durationS, c.lengthMs / 1000.0, 0.05);
        EXPECT_EQ(probed.frames, int(c.lengthMs * 30 / 1000));
        EXPECT_TRUE(probed.hasAudio);
        EXPECT_EQ(m_chunkCount, c.lengthMs > 10'000 ? 2 : 1);
        testing::expectRevLights(video, m_exports.path(), c.revvedLapStartMs + kIdleIntoLapMs - c.firstSessionMs,
                        c.revvedLapStartMs + kRevvedIntoLapMs - c.firstSessionMs);
    }
}

// A layout saved from the editor with its rev lights moved down the frame: the export draws
// them where the editor put them, and nothing is left at their old place.
TEST_F(VideoExportEndToEndTest, TheExportDrawsAnElementWhereTheEditorMovedIt)
{
    using namespace testing;
    FakePreferencesStore preferences;
    PreferencesVideoLayoutStore store(preferences);
    LocalVideoLayoutRepository repository(store);
    SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault().copyWith({.id = QStringLiteral("layout-1")});
    layout.name = QStringLiteral("Moved");
    SessionVideoLayoutLibrary library = SessionVideoLayoutLibrary::empty();
    library.presets = {layout};
    serveTask(repository.saveLibrary(library));

    const auto editor = VideoLayoutEditorViewModel::preset(layout, repository, m_clock);
    int revLights = -1;
    for (int i = 0; i < editor->document()->widgets.size(); ++i) {
        if (editor->document()->widgets[i].type == OverlayWidgetType::revLights)
            revLights = i;
    }
    ASSERT_GE(revLights, 0);
    // As the editor's Shift+Down does it, five times: bounds, a step of 0.1, the grid.
    editor->selectWidgetAt(revLights);
    for (int i = 0; i < 5; ++i) {
        if (isFormulaPlacement(editor->selectedWidget()->placement))
            editor->beginInteractionAt(revLights, QSizeF(1920, 1080));
        editor->moveSelected(0, 0.1);
        editor->snapSelected();
    }
    ASSERT_EQ(serveTask(editor->savePresetChanges(layout.name, layout.id)), VideoLayoutEditorSaveResult::saved);

    const SessionVideoLayoutLibrary saved = serveTask(repository.loadLibrary());
    const std::optional<SessionVideoLayoutDocument> moved = saved.presetById(QStringLiteral("layout-1"));
    ASSERT_TRUE(moved);
    const OverlayBoundsPlacement *bounds = boundsOf(moved->widgets[revLights].placement);
    ASSERT_NE(bounds, nullptr);
    ASSERT_GT(bounds->y, 0.4);
    const QRectF area(bounds->x, bounds->y, bounds->width, bounds->height);

    const QList<SessionLapSummary> &laps = s_fixture->session().laps;
    const qint64 secondLapMs = kFirstTimedLapMs + kLapLengthMs;
    const QString video = exportThroughEngine(requestFor(SessionVideoExportTarget::lap(laps[2]), *moved));
    ASSERT_FALSE(video.isEmpty());
    const qint64 firstSessionMs = secondLapMs - 4'000;
    expectRevLights(video, m_exports.path(), secondLapMs + kIdleIntoLapMs - firstSessionMs,
        secondLapMs + kRevvedIntoLapMs - firstSessionMs, area);
    const QImage revved = extractExportFrame(
        video, secondLapMs + kRevvedIntoLapMs - firstSessionMs, QDir(m_exports.path()).filePath(QStringLiteral("old.png")));
    ASSERT_FALSE(revved.isNull());
    EXPECT_FALSE(revLightShows(revved, 0, kLitGreenLed)) << "still drawn at the old place";
}

} // namespace
} // namespace quintrel
