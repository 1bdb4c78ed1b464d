// Exports of a recorded session through the preparer, the ffmpeg service and its join, checked
// on the written file with ffprobe and on extracted frames.

#include "apps/desktop/features/export/ffmpeg_video_export_service.h"
#include "apps/desktop/features/export/video_export_labels.h"
#include "apps/desktop/tests/features/export/video_export_session_fixture.h"

#include "quintrel_core/features/video_export/data/default_video_export_preparer.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quintrel {
namespace {

using testing::ffmpegForTests;
using testing::ffprobeMedia;
using testing::serveTask;
using testing::VideoExportSessionFixture;

// One frame of a video at a time, as ffmpeg decodes it; a null image when it cannot.
QImage extractExportFrame(const QString &video, qint64 atMs, const QString &png)
{
    const auto result = testing::runTask(runFfmpegToEnd(
        ffmpegForTests(), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-ss"), QString::number(atMs / 1000.0, 'f', 3),
                           QStringLiteral("-i"), video, QStringLiteral("-frames:v"), QStringLiteral("1"), png}));
    if (result.exit.exitCode != 0)
        return {};
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// The mean colour inside one LED of the default layout's rev lights (15 LEDs across 0.30–0.70
// of the width, 0.03–0.08 of the height), below its gloss.
QColor revLightColour(const QImage &frame, int led)
{
    const double left = 0.30 * frame.width();
    const double cell = 0.40 * frame.width() / kRevLightCount;
    const double top = 0.03 * frame.height();
    const double height = 0.05 * frame.height();
    const int cx = int(left + (led + 0.5) * cell);
    const int cy = int(top + 0.7 * height);
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - 1; y <= cy + 1; ++y) {
        for (int x = cx - 2; x <= cx + 2; ++x) {
            const QRgb px = frame.pixel(x, y);
            r += qRed(px);
            g += qGreen(px);
            b += qBlue(px);
            ++n;
        }
    }
    return QColor(r / n, g / n, b / n);
}

bool nearRevLightColour(const QColor &seen, QRgb expected, int tolerance)
{
    return std::abs(seen.red() - qRed(expected)) <= tolerance && std::abs(seen.green() - qGreen(expected)) <= tolerance
           && std::abs(seen.blue() - qBlue(expected)) <= tolerance;
}

std::string revLightColourText(const QColor &c)
{
    return c.name().toStdString();
}

constexpr QRgb kLitGreen = 0xFF30D158;
constexpr QRgb kUnlitLed = 0xFF161B21;

class VideoExportEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (ffmpegForTests().isEmpty())
            return;
        s_fixture = new VideoExportSessionFixture;
        s_built = s_fixture->build();
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }

    void SetUp() override
    {
        if (ffmpegForTests().isEmpty())
            GTEST_SKIP() << "no ffmpeg here";
        ASSERT_TRUE(s_built) << "the recorded session or its clip could not be made";
        ASSERT_TRUE(m_exports.isValid());
    }

    // What the session dialog hands to the queue for that target, over the stored session.
    VideoExportPrepareRequest requestFor(const SessionVideoExportTarget &target)
    {
        VideoExportSessionFixture &fixture = *s_fixture;
        const SessionPlaybackDataPtr playback = serveTask(loadVideoExportPlaybackData(
            fixture.videoSessions(), fixture.session(), m_settings,
            [&fixture](SessionRecordingSummary session) { return fixture.links().loadSegments(std::move(session)); }));
        // no chase-frame pre-renderer here: the default layout draws no chase map anyway
        const VideoExportRequestBuilder builder(false);
        auto layout = std::make_shared<const SessionVideoLayoutDocument>(builder.resolveExportLayout(
            SessionVideoComposition{}, DefaultVideoOverlayLayouts::builtInDefault(), *playback, target.startWithIntroTitle));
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

    // Checks the rev lights at two output times: all dark at kLowRpm, the first ten green at kHighRpm.
    void expectRevLights(const QString &video, qint64 lowAtMs, qint64 highAtMs)
    {
        const QImage low = extractExportFrame(video, lowAtMs, m_exports.filePath(QStringLiteral("low.png")));
        const QImage high = extractExportFrame(video, highAtMs, m_exports.filePath(QStringLiteral("high.png")));
        ASSERT_FALSE(low.isNull());
        ASSERT_FALSE(high.isNull());
        // 7000 of 8000 rpm lights ten LEDs, all in the green zone
        ASSERT_EQ(revLightsLitCount(revLightsRpmFraction(testing::kHighRpm, testing::kExportMaxRpm)), 10);
        for (int led : {0, 5, 9}) {
            SCOPED_TRACE(led);
            EXPECT_TRUE(nearRevLightColour(revLightColour(high, led), kLitGreen, 40))
                << revLightColourText(revLightColour(high, led));
            EXPECT_TRUE(nearRevLightColour(revLightColour(low, led), kUnlitLed, 40)) << revLightColourText(revLightColour(low, led));
        }
        // past the lit count the LED stays dark at full revs too
        EXPECT_TRUE(nearRevLightColour(revLightColour(high, 12), kUnlitLed, 40)) << revLightColourText(revLightColour(high, 12));
    }

    static inline VideoExportSessionFixture *s_fixture = nullptr;
    static inline bool s_built = false;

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
        EXPECT_EQ(probed.videoCodec, QStringLiteral("h264"));
        EXPECT_EQ(probed.pixelFormat, QStringLiteral("yuv420p"));
        EXPECT_EQ(probed.width, kClipWidth);
        EXPECT_EQ(probed.height, kClipHeight);
        EXPECT_NEAR(probed.durationS, c.lengthMs / 1000.0, 0.05);
        EXPECT_EQ(probed.frames, int(c.lengthMs * 30 / 1000));
        EXPECT_TRUE(probed.hasAudio);
        EXPECT_EQ(m_chunkCount, c.lengthMs > 10'000 ? 2 : 1);
        expectRevLights(video, c.revvedLapStartMs + kIdleIntoLapMs - c.firstSessionMs,
                        c.revvedLapStartMs + kRevvedIntoLapMs - c.firstSessionMs);
    }
}

} // namespace
} // namespace quintrel
