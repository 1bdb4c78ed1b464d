/*
 * Checks how an export target on a recorded session turns into a clip: which file or chapters
 * supply the picture, which stretch of telemetry is shown, and how the two clocks line up. Most
 * cases build segments with the shared fixtures, wrap them in playback data and pass that, with a
 * summary and a target, to clipFor, which throws when it refuses; failureReasonForTarget gives the
 * same refusal as a value. A finished clip can then go to cameraSourcesFor, which works out the
 * files for camera tiles. Times are in milliseconds.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/video_export/domain/video_export_clip_resolution.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

const QString kGopro = QStringLiteral("gopro");

// The lap number is fixed at 3 because no test here reads it back; the span alone decides the
// window.
SessionVideoExportTarget exportLapTarget(qint64 start, qint64 end)
{
    return SessionVideoExportTarget::lap(exportTimedLap(3, start, end));
}

SessionVideoLayoutWidget exportCameraWidget(const QString &sourceId)
{
    SessionVideoLayoutWidget widget(OverlayWidgetType::camera, OverlayFormulaPlacement {});
    widget.cameraConfig.sourceId = sourceId;
    return widget;
}

} // namespace

// A lap window gets 4 s of padding on each side and is then clamped to the session. The recording
// starts at session time 0, so its sync offset is 0 and the same numbers serve for telemetry, clip
// and source times.
TEST(VideoExportClipResolution, PadsTheExportWindowAndReadsOneFileFromItsStart)
{
    const auto playback = exportPlayback(exportRecording("g1", kGopro, {{"/v/a.mp4", 0, 600'000}}));
    const auto summary = exportSummary(600'000);
    struct Case {
        SessionVideoExportTarget target;
        qint64 start;
        qint64 end;
        std::optional<qint64> clipEnd;
    };
    // 60 s to 120 s becomes 56 s to 124 s. A start of 2 s would give -2 s and stops at 0; an end
    // of 599 s would give 603 s and stops at the session's 600 s. The default target takes the
    // whole video: its clip end stays empty although the source end is still known.
    const std::vector<Case> cases {
        {exportLapTarget(60'000, 120'000), 56'000, 124'000, 124'000},
        {exportLapTarget(2'000, 30'000), 0, 34'000, 34'000},
        {exportLapTarget(590'000, 599'000), 586'000, 600'000, 600'000},
        {SessionVideoExportTarget {}, 0, 600'000, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto clip = VideoExportClipResolution::clipFor(kGopro, *playback, summary, c.target);
        EXPECT_EQ(clip.telemetryStartMs, c.start);
        EXPECT_EQ(clip.telemetryEndMs, c.end);
        EXPECT_EQ(clip.clipStartMs, c.start);
        EXPECT_EQ(clip.clipEndMs, c.clipEnd);
        EXPECT_EQ(clip.sourceEndMs, c.end);
        EXPECT_EQ(clip.sourcePath, "/v/a.mp4");
        EXPECT_EQ(clip.mainCameraSourceId, kGopro);
        EXPECT_EQ(clip.groupKey, "g1");
        EXPECT_EQ(clip.placement, "clip");
        // One file covers the window, so sourcePath names it and the list of pieces stays empty.
        EXPECT_TRUE(clip.primarySources.isEmpty());
    }
}

TEST(VideoExportClipResolution, LapInAGapIsRefusedAndTheLogListsReachableChapterEnds)
{
    // The scope has to exist before clipFor runs, since the refusal's log entry is read from it
    // afterwards.
    LoggingTestScope logs;
    // The first chapter's recorded end runs past the second one's start.
    const auto playback = exportPlayback(exportRecording(
        "g1", kGopro, {{"/v/1.mp4", 0, 110'000}, {"/v/2.mp4", 100'000, 150'000}, {"/v/3.mp4", 300'000, 600'000}}));
    // A try block rather than EXPECT_THROW, because the reason inside the exception matters as
    // well as its type.
    try {
        VideoExportClipResolution::clipFor(
            kGopro, *playback, exportSummary(600'000), exportLapTarget(200'000, 250'000));
        FAIL() << "expected a refusal";
    } catch (const SessionVideoExportFailure &failure) {
        EXPECT_EQ(failure.reason(), SessionVideoExportFailureReason::lapVideoUnavailable);
    }
    const auto entry = findLogEntry(logs.entries(), "no linked clip covers the requested export range");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, DiagnosticLogLevel::debug);
    // A range ends where the next chapter starts if that comes first, so the first chapter's
    // 110000 is cut to 100000. The lap falls into the gap between 150000 and 300000.
    EXPECT_EQ(logField(*entry, "chapterRanges"), "0-100000,100000-150000,300000-600000");
    // The required start is the lap's own start, without the padding that would make it 196000.
    EXPECT_EQ(logField(*entry, "requiredStartMs"), 200'000);

    // The same chapters cover a lap that crosses from the first into the second chapter.
    const auto clip = VideoExportClipResolution::clipFor(
        kGopro, *playback, exportSummary(600'000), exportLapTarget(90'000, 110'000));
    EXPECT_EQ(clip.primarySources.size(), 2);
}

TEST(VideoExportClipResolution, WindowAcrossAChapterBoundaryGivesATwoPiecePlan)
{
    const auto playback
        = exportPlayback(exportRecording("g1", kGopro, {{"/v/1.mp4", 0, 100'000}, {"/v/2.mp4", 100'000, 600'000}}));
    const auto clip = VideoExportClipResolution::clipFor(
        kGopro, *playback, exportSummary(600'000), exportLapTarget(90'000, 110'000));
    EXPECT_EQ(clip.clipStartMs, 86'000);
    // startMs and endMs run along the joined recording, while sourceStartMs and sourceEndMs count
    // from the start of each file. The second file begins at 100 s, so 100 s to 114 s is read at 0
    // s to 14 s of it. The pieces meet exactly at the join.
    EXPECT_EQ(clip.primarySources,
        (QList<SessionVideoExportPrimarySource> {
            {.path = "/v/1.mp4", .startMs = 86'000, .endMs = 100'000, .sourceStartMs = 86'000, .sourceEndMs = 100'000},
            {.path = "/v/2.mp4", .startMs = 100'000, .endMs = 114'000, .sourceStartMs = 0, .sourceEndMs = 14'000}}));
}

TEST(VideoExportClipResolution, FootageStartingLateOpensOnItsFirstFrame)
{
    LoggingTestScope logs;
    // The sync offset is -9000 here. The padded window would open at 6 s, before any footage, so
    // it opens at 9 s, which is clip time 0. Its end at 24 s becomes 24000 - 9000 = 15000.
    const auto playback = exportPlayback(exportRecording("g1", kGopro, {{"/v/a.mp4", 9'000, 600'000}}));
    const auto clip = VideoExportClipResolution::clipFor(
        kGopro, *playback, exportSummary(600'000), exportLapTarget(10'000, 20'000));
    EXPECT_EQ(clip.clipStartMs, 0);
    EXPECT_EQ(clip.telemetryStartMs, 9'000);
    EXPECT_EQ(clip.clipEndMs, 15'000);
    EXPECT_EQ(clip.sourceVideoPositionMsFor(9'000), 0);
    const auto entry = findLogEntry(logs.entries(), "clip opens on the background's first frame");
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "requestedTelemetryStartMs"), 6'000);
    EXPECT_EQ(logField(*entry, "shownTelemetryStartMs"), 9'000);
}

TEST(VideoExportClipResolution, WholeVideoWithoutOverlappingClipsFallsBackToTheSessionFile)
{
    // The clip lies wholly after the 600 s session, so it cannot serve the whole video and the
    // session file steps in. That file belongs to no group, hence the empty group key.
    const auto clips = exportRecording("g1", kGopro, {{"/v/late.mp4", 700'000, 800'000}});
    const auto summary = exportSummary(600'000);
    const auto withFile = exportPlayback(clips, QStringLiteral("/v/session.mp4"));
    const auto clip = VideoExportClipResolution::clipFor(kGopro, *withFile, summary, SessionVideoExportTarget {});
    EXPECT_EQ(clip.sourcePath, "/v/session.mp4");
    EXPECT_EQ(clip.groupKey, std::nullopt);
    EXPECT_EQ(clip.placement, "reference");

    const auto withoutFile = exportPlayback(clips);
    EXPECT_EQ(
        VideoExportClipResolution::failureReasonForTarget(kGopro, *withoutFile, summary, SessionVideoExportTarget {}),
        SessionVideoExportFailureReason::sourceVideoMissing);
    // The session file does not stand in for a lap: even with the file present, a lap that no clip
    // covers is refused.
    EXPECT_EQ(VideoExportClipResolution::failureReasonForTarget(
                  kGopro, *withFile, summary, exportLapTarget(100'000, 200'000)),
        SessionVideoExportFailureReason::lapVideoUnavailable);
    EXPECT_EQ(
        VideoExportClipResolution::failureReasonForTarget(kGopro, *withFile, summary, SessionVideoExportTarget {}),
        std::nullopt);
}

TEST(VideoExportClipResolution, TimedLapsExportTakesTheCameraThatFilmsPartOfTheWindow)
{
    LoggingTestScope logs;
    // The lap from 100 s to 200 s pads to 96 s to 204 s. The preferred camera starts at 400 s,
    // while dji films from 150 s. Partial cover is enough for this target, so the telemetry opens
    // at 150 s instead of 96 s.
    const auto playback = exportPlayback(joinedClips(exportRecording("g1", kGopro, {{"/v/g.mp4", 400'000, 500'000}}),
        exportRecording("d1", "dji", {{"/v/d.mp4", 150'000, 300'000}})));
    const QList<SessionLapSummary> laps {exportTimedLap(1, 100'000, 200'000)};
    const auto summary = exportSummary(600'000, laps);
    const auto clip = VideoExportClipResolution::clipFor(
        kGopro, *playback, summary, SessionVideoExportTarget::wholeSession(false, laps));
    EXPECT_EQ(clip.sourcePath, "/v/d.mp4");
    EXPECT_EQ(clip.telemetryStartMs, 150'000);
    EXPECT_EQ(clip.telemetryEndMs, 204'000);
    // The camera asked for was not used, so the clip does not name it as its main camera.
    EXPECT_EQ(clip.mainCameraSourceId, std::nullopt);
    EXPECT_TRUE(findLogEntry(logs.entries(), "main camera source gopro has no covering segment"));

    // Nothing filmed near the window at all: refused.
    const auto far = exportPlayback(exportRecording("g1", kGopro, {{"/v/g.mp4", 400'000, 500'000}}));
    EXPECT_EQ(VideoExportClipResolution::failureReasonForTarget(
                  kGopro, *far, summary, SessionVideoExportTarget::wholeSession(false, laps)),
        SessionVideoExportFailureReason::lapVideoUnavailable);
}

TEST(VideoExportClipResolution, CameraTilesSkipTheBackgroundAndStitchedClips)
{
    const auto playback = exportPlayback(joinedClips(exportRecording("g1", kGopro, {{"/v/g.mp4", 0, 600'000}}),
        exportRecording("d1", "dji", {{"/v/d.mp4", 0, 600'000}})));
    const auto summary = exportSummary(600'000);
    SessionVideoLayoutDocument layout(QStringLiteral("test"));
    layout.mainCameraSourceId = kGopro;
    // The gopro tile would repeat the background, and the second dji tile shares the source of the
    // first, so three widgets give one source.
    layout.widgets = {exportCameraWidget(kGopro), exportCameraWidget("dji"), exportCameraWidget("dji")};

    const auto clip = VideoExportClipResolution::clipFor(kGopro, *playback, summary, exportLapTarget(60'000, 120'000));
    EXPECT_EQ(VideoExportClipResolution::cameraSourcesFor(clip, layout, *playback, &summary),
        (QList<SessionVideoExportSource> {{"dji", "/v/d.mp4", 56'000, 56'000, 124'000, {}}}));

    // Copying the clip keeps everything but the stitched segments equal, so they alone account for
    // the empty result.
    auto stitched = clip;
    stitched.stitchedSegments = {{0, 1000, 0}};
    EXPECT_TRUE(VideoExportClipResolution::cameraSourcesFor(stitched, layout, *playback, &summary).isEmpty());
}

TEST(VideoExportClipResolution, CameraTileReadsLaterChaptersOfItsRecording)
{
    const auto playback = exportPlayback(joinedClips(exportRecording("g1", kGopro, {{"/v/g.mp4", 0, 600'000}}),
        exportRecording("d1", "dji", {{"/v/d1.mp4", 10'000, 100'000}, {"/v/d2.mp4", 100'000, 600'000}})));
    const auto summary = exportSummary(600'000);
    SessionVideoLayoutDocument layout(QStringLiteral("test"));
    layout.widgets = {exportCameraWidget("dji")};
    // The window pads to 76 s to 114 s and crosses the dji join at 100 s. The first file is read
    // to its end at 100 - 10 = 90 s. The second keeps its negative position for timing, but
    // reading starts at 0 and stops at 114 - 100 = 14 s.
    const auto clip = VideoExportClipResolution::clipFor(kGopro, *playback, summary, exportLapTarget(80'000, 110'000));
    // The tile's first file shows the export's first instant (76 s) at 66 s; the second at -24 s.
    EXPECT_EQ(VideoExportClipResolution::cameraSourcesFor(clip, layout, *playback, &summary),
        (QList<SessionVideoExportSource> {{"dji", "/v/d1.mp4", 66'000, 66'000, 90'000,
            {{"/v/d1.mp4", 66'000, 66'000, 90'000}, {"/v/d2.mp4", -24'000, 0, 14'000}}}}));
}

TEST(VideoExportClipResolution, CoversTelemetryWindow)
{
    const auto recording = exportRecording("g1", kGopro, {{"/v/1.mp4", 0, 100'000}, {"/v/2.mp4", 200'000, 300'000}});
    const QList<SessionVideoSegment> clips(recording.begin(), recording.end());
    struct Case {
        QList<SessionVideoSegment> clips;
        qint64 start;
        qint64 end;
        bool covered;
    };
    // An empty clip list and a window of no length are never covered. The gap between 100 s and
    // 200 s breaks the fourth window although both of its ends are filmed, and a window may end
    // exactly where a chapter ends.
    const std::vector<Case> cases {
        {{}, 0, 1000, false},
        {clips, 5000, 5000, false},
        {clips, 10'000, 90'000, true},
        {clips, 90'000, 210'000, false},
        {clips, 210'000, 300'000, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            VideoExportClipResolution::coversTelemetryWindow(0, c.start, c.end, c.clips, std::nullopt, std::nullopt, 0),
            c.covered)
            << c.start << ".." << c.end;
}

TEST(VideoExportClipResolution, AlignmentTakesThePhoneClockLagOnceAndTheGivenCalibration)
{
    // Both fixes carry a 500 ms delivery lag, yet the clip offset below is -500 and not -1000: the
    // lag counts once, not per sample. It moves the clip start from 56000 to 55500 and leaves the
    // telemetry window alone.
    GpsSampleTableBuilder gps(2);
    for (const qint64 t : {0, 100})
        gps.add(GpsSampleRecord {.elapsedMs = t, .latitude = 48.0, .longitude = 11.0, .deliveryLagMs = 500});
    auto clips = exportRecording("g1", kGopro, {{"/v/a.mp4", 0, 600'000}});
    const auto playback = SessionPlaybackData::make({.gpsSamples = gps.build()->rows(), .videoSegments = clips});
    const auto summary = exportSummary(600'000);

    const auto clip = VideoExportClipResolution::clipFor(kGopro, *playback, summary, exportLapTarget(60'000, 120'000));
    EXPECT_EQ(clip.clipOffsetMs, -500);
    EXPECT_EQ(clip.clipStartMs, 55'500);
    EXPECT_EQ(clip.telemetryStartMs, 56'000);

    // A clip without an offset of its own takes the summary's calibration, or the one given instead.
    clips.front().syncOffsetMs.reset();
    const auto uncalibrated = SessionPlaybackData::make({.gpsSamples = gps.build()->rows(), .videoSegments = clips});
    auto calibrated = summary;
    calibrated.videoTelemetryOffsetMs = 2'000;
    // The lag applies to whichever calibration wins: 2000 - 500 = 1500 with the summary's value,
    // 3000 - 500 = 2500 with the one passed in.
    EXPECT_EQ(VideoExportClipResolution::alignmentFor(kGopro, *uncalibrated, &calibrated).referenceOffsetMs(), 1'500);
    EXPECT_EQ(
        VideoExportClipResolution::alignmentFor(kGopro, *uncalibrated, &calibrated, {.videoTelemetryOffsetMs = 3'000})
            .referenceOffsetMs(),
        2'500);
}
