/*
 * Checks how telemetry windows are turned into cuts from video files that play one after another
 * on a single output timeline. Most tests place recordings on the session clock, ask
 * stitchedClipFor for a clip, and compare its cuts, lead-in or trail-out with worked times in
 * milliseconds. Splices that cannot be joined must throw, and log entries are checked for the
 * reason. The test for an earlier chapter's existence is a static hook, so a fake one has to be
 * put back before a test that looks at the real disk.
 */
#include "quintrel_core/features/video_export/domain/video_export_stitching.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

const QString kStitchGopro = QStringLiteral("gopro");

// Lead-in and trail-out are what the caller asks for; the clip may grant less, which several tests
// below measure.
SessionVideoExportTarget spliceTarget(QList<SessionVideoExportSegment> segments, qint64 leadIn = 0, qint64 trailOut = 0)
{
    return SessionVideoExportTarget::optimalLap(std::move(segments), leadIn, trailOut);
}

// Run-up chapters are only taken when their file exists; tests say which do.
struct RunUpFilesExist {
    // Keep the object in a named local: as a temporary it would restore the hook before the code
    // under test runs.
    explicit RunUpFilesExist(bool exist)
    {
        VideoExportStitching::debugRunUpChapterExists = [exist](const QString &) { return exist; };
    }
    ~RunUpFilesExist() { VideoExportStitching::debugRunUpChapterExists = m_saved; }
    // Member initialisers run before the constructor body, so this holds the hook as it was before
    // the override. Saving it after the assignment would keep the fake and leak it into later
    // tests.
    std::function<bool(const QString &)> m_saved = VideoExportStitching::debugRunUpChapterExists;
};

// The group key is fixed to "g1", so the helper fits only cuts from the recording of that name.
// The session-file test spells out its cut because its key is the file path.
SessionVideoStitchedCut stitchCut(const QString &path, qint64 from, qint64 to, qint64 out, qint64 telemetry)
{
    return SessionVideoStitchedCut {.sourcePath = path,
        .sourceStartMs = from,
        .sourceEndMs = to,
        .outputStartMs = out,
        .telemetryStartMs = telemetry,
        .groupKey = QStringLiteral("g1")};
}

// The path doubles as the group key, so two contexts share a group exactly when they name the same
// file. A missing format stands for a clip that was not measured.
SplicedSourceContext spliceContext(
    const QString &path, std::optional<QString> camera, std::optional<VideoMediaFormat> format)
{
    SplicedSourceContext context;
    context.sourcePath = path;
    context.groupKey = path;
    context.cameraSourceId = std::move(camera);
    context.format = std::move(format);
    return context;
}

VideoMediaFormat sizedFormat(qint64 width, qint64 height)
{
    return VideoMediaFormat {.displayWidth = width, .displayHeight = height};
}

} // namespace

// The first window lasts 60,000 ms, so the second starts there on the output although it lies at
// 300,000 in the recording. Its 40,000 ms bring the clip to 100,000; the 140,000 ms between the
// windows take no output time.
TEST(VideoExportStitching, WindowsOfOneRecordingFollowEachOtherOnTheOutput)
{
    RunUpFilesExist files(true);
    const auto playback = exportPlayback(exportRecording("g1", kStitchGopro, {{"/v/a.mp4", 0, 600'000}}));
    const auto clip = VideoExportStitching::stitchedClipFor(
        kStitchGopro, *playback, exportSummary(600'000), spliceTarget({{100'000, 160'000, 1}, {300'000, 340'000, 2}}));
    EXPECT_EQ(clip.stitchedCuts,
        (QList<SessionVideoStitchedCut> {stitchCut("/v/a.mp4", 100'000, 160'000, 0, 100'000),
            stitchCut("/v/a.mp4", 300'000, 340'000, 60'000, 300'000)}));
    EXPECT_EQ(
        clip.stitchedSegments, (QList<VideoExportStitchedSegment> {{100'000, 160'000, 0}, {300'000, 340'000, 60'000}}));
    EXPECT_EQ(clip.cutGroupKeys, (QStringList {"g1", "g1"}));
    EXPECT_EQ(clip.clipStartMs, 0);
    EXPECT_EQ(clip.clipEndMs, 100'000);
    EXPECT_EQ(clip.stitchedLapMs, 100'000);
    EXPECT_EQ(clip.primarySources.size(), 2);
    EXPECT_EQ(clip.primarySources[1].startMs, 60'000);
    EXPECT_EQ(clip.primarySources[1].picture, SessionVideoExportPicture {});
    EXPECT_TRUE(stitchedCutsAllFrom(clip.stitchedCuts, "g1"));
    EXPECT_FALSE(stitchedCutsAllFrom(clip.stitchedCuts, "other"));
    // With no cuts the answer is true for whatever key is asked, so a caller that needs at least
    // one cut has to check for that itself.
    EXPECT_TRUE(stitchedCutsAllFrom({}, "other"));
}

// Source times count from the start of each file. The window 90,000 to 110,000 takes the last
// 10,000 ms of the first chapter, then 0 to 10,000 of the second, whose output start is 10,000 and
// telemetry start 100,000.
TEST(VideoExportStitching, WindowAcrossChaptersIsCutFromBothFiles)
{
    RunUpFilesExist files(true);
    const auto playback = exportPlayback(
        exportRecording("g1", kStitchGopro, {{"/v/1.mp4", 0, 100'000}, {"/v/2.mp4", 100'000, 600'000}}));
    const auto clip = VideoExportStitching::stitchedClipFor(
        kStitchGopro, *playback, exportSummary(600'000), spliceTarget({{90'000, 110'000, 1}}));
    EXPECT_EQ(clip.stitchedCuts,
        (QList<SessionVideoStitchedCut> {
            stitchCut("/v/1.mp4", 90'000, 100'000, 0, 90'000), stitchCut("/v/2.mp4", 0, 10'000, 10'000, 100'000)}));
}

TEST(VideoExportStitching, LeadInDropsASliverOfThePreviousChapter)
{
    RunUpFilesExist files(true);
    const auto playback = exportPlayback(
        exportRecording("g1", kStitchGopro, {{"/v/1.mp4", 0, 100'000}, {"/v/2.mp4", 100'000, 600'000}}));
    struct Case {
        qint64 windowStart;
        qint64 leadIn;
        QList<SessionVideoStitchedCut> firstCuts;
    };
    // Both cases ask for 4,000 ms. From 103,800 that would open at 99,800, leaving 200 ms of the
    // first chapter, which is dropped and shortens the lead-in to 3,800. From 103,750 it opens at
    // 99,750, and those 250 ms stay, moving the second chapter to 250 on the output. The limit
    // therefore lies above 200 and no higher than 250.
    const std::vector<Case> cases {
        // The lead-in would open 200 ms before the chapter boundary: it starts on the boundary.
        {103'800, 3'800, {stitchCut("/v/2.mp4", 0, 13'000, 0, 100'000)}},
        // 250 ms of the earlier file is kept.
        {103'750, 4'000,
            {stitchCut("/v/1.mp4", 99'750, 100'000, 0, 99'750), stitchCut("/v/2.mp4", 0, 13'000, 250, 100'000)}},
    };
    for (const auto &c : cases) {
        const auto clip = VideoExportStitching::stitchedClipFor(
            kStitchGopro, *playback, exportSummary(600'000), spliceTarget({{c.windowStart, 113'000, 1}}, 4'000));
        EXPECT_EQ(clip.leadInMs, c.leadIn) << c.windowStart;
        EXPECT_EQ(clip.stitchedCuts, c.firstCuts) << c.windowStart;
    }
}

TEST(VideoExportStitching, LeadInIsLimitedBySessionStartAndByFootageWithoutRunUp)
{
    {
        RunUpFilesExist files(true);
        const auto playback = exportPlayback(exportRecording("g1", kStitchGopro, {{"/v/a.mp4", 0, 600'000}}));
        // The window starts 1,500 ms into the session, so the 4,000 asked for shrinks to 1,500 and
        // telemetry starts at 0, never below it.
        const auto clip = VideoExportStitching::stitchedClipFor(
            kStitchGopro, *playback, exportSummary(600'000), spliceTarget({{1'500, 10'000, 1}}, 4'000));
        EXPECT_EQ(clip.leadInMs, 1'500);
        EXPECT_EQ(clip.telemetryStartMs, 0);
    }
    struct Case {
        const char *name;
        bool filesExist;
        qint64 firstChapterEnd;
    };
    // In both cases the full lead-in would reach back to 99,000, and 3,000 ms is all the second
    // chapter offers before 103,000. One case removes the earlier file; the other keeps it but
    // ends it at 99,000, so the missing second before the chapter is the only cause.
    for (const auto &c :
        {Case {"missing earlier file", false, 100'000}, Case {"gap before the chapter", true, 99'000}}) {
        RunUpFilesExist files(c.filesExist);
        const auto playback = exportPlayback(
            exportRecording("g1", kStitchGopro, {{"/v/1.mp4", 0, c.firstChapterEnd}, {"/v/2.mp4", 100'000, 600'000}}));
        const auto clip = VideoExportStitching::stitchedClipFor(
            kStitchGopro, *playback, exportSummary(600'000), spliceTarget({{103'000, 113'000, 1}}, 4'000));
        EXPECT_EQ(clip.leadInMs, 3'000) << c.name;
        EXPECT_EQ(clip.stitchedCuts.front().sourcePath, "/v/2.mp4") << c.name;
        EXPECT_EQ(clip.stitchedCuts.front().sourceStartMs, 0) << c.name;
    }
}

TEST(VideoExportStitching, SessionFileIsOpenEndedAndTrailOutStopsAtTheSessionEnd)
{
    // With no recordings the session file supplies the picture. Its source times equal the session
    // times, and its path serves as the group key.
    const auto playback = exportPlayback({}, QStringLiteral("/v/session.mp4"));
    struct Case {
        qint64 windowEnd;
        qint64 trailOut;
    };
    // Both ask for a trail-out of 5,000 ms. A window ending at 200,000 gets all of it; one ending
    // at 598,000 would run to 603,000 and is held to the session end at 600,000, so 2,000 remain.
    for (const auto &c : {Case {200'000, 5'000}, Case {598'000, 2'000}}) {
        const auto clip = VideoExportStitching::stitchedClipFor(
            std::nullopt, *playback, exportSummary(600'000), spliceTarget({{100'000, c.windowEnd, 1}}, 0, 5'000));
        EXPECT_EQ(clip.telemetryEndMs, c.windowEnd + c.trailOut);
        EXPECT_EQ(clip.stitchedCuts,
            (QList<SessionVideoStitchedCut> {{.sourcePath = "/v/session.mp4",
                .sourceStartMs = 100'000,
                .sourceEndMs = c.windowEnd + c.trailOut,
                .outputStartMs = 0,
                .telemetryStartMs = 100'000,
                .groupKey = "/v/session.mp4"}}));
    }
}

TEST(VideoExportStitching, RefusesSplicesThatCannotBeJoined)
{
    LoggingTestScope logs;
    struct Case {
        const char *name;
        QList<SplicedSourceContext> contexts;
        std::optional<QString> mismatch;
        std::optional<QString> sources;
    };
    // A case with neither a mismatch nor a source list must be accepted. Equal measured sizes pass
    // even when the cameras differ. Camera names decide when a format is missing: "dji" against
    // "gopro" is refused, while an unmeasured "imported" clip is let through.
    const std::vector<Case> cases {
        {"one file",
            {spliceContext("/v/a.mp4", "gopro", sizedFormat(1920, 1080)),
                spliceContext("/v/a.mp4", "gopro", sizedFormat(1920, 1080))}},
        {"sizes differ",
            {spliceContext("/v/a.mp4", "gopro", sizedFormat(1920, 1080)),
                spliceContext("/v/b.mp4", "gopro", sizedFormat(1280, 720))},
            QStringLiteral("displaySize 1920x1080 vs 1280x720")},
        {"same sizes",
            {spliceContext("/v/a.mp4", "gopro", sizedFormat(1920, 1080)),
                spliceContext("/v/b.mp4", "dji", sizedFormat(1920, 1080))}},
        {"imported unmeasured",
            {spliceContext("/v/a.mp4", "gopro", sizedFormat(1920, 1080)), spliceContext("/v/b.mp4", "imported", {})}},
        {"cameras differ",
            {spliceContext("/v/a.mp4", "gopro", sizedFormat(1920, 1080)), spliceContext("/v/b.mp4", "dji", {})},
            std::nullopt, QStringLiteral("dji,gopro")},
    };
    for (const auto &c : cases) {
        const bool refused = c.mismatch || c.sources;
        try {
            VideoExportStitching::refuseUnjoinableSplice(c.contexts, QStringLiteral("Optimal-lap splice"));
            // Reached only when the call did not throw, so it fails the cases that should have
            // been refused; the handler covers the opposite error.
            EXPECT_FALSE(refused) << c.name;
        } catch (const SessionVideoExportFailure &failure) {
            EXPECT_TRUE(refused) << c.name;
            EXPECT_EQ(failure.reason(), SessionVideoExportFailureReason::lapVideoUnavailable);
        }
    }
    // The log gathers entries from the whole table. Looking them up by message works because the
    // two refusals are worded differently.
    const auto entries = logs.entries();
    const auto formatted
        = findLogEntry(entries, "Optimal-lap splice refused: contributing clips are differently formatted");
    ASSERT_TRUE(formatted);
    EXPECT_EQ(logField(*formatted, "mismatch"), "displaySize 1920x1080 vs 1280x720");
    EXPECT_EQ(logField(*formatted, "sourcePaths"), "/v/a.mp4,/v/b.mp4");
    const auto cameras = findLogEntry(entries, "Optimal-lap splice refused: unmeasured clips name different cameras");
    ASSERT_TRUE(cameras);
    EXPECT_EQ(logField(*cameras, "sources"), "dji,gopro");
}

TEST(VideoExportStitching, RangesOnTwoCamerasMoveToTheCameraThatTakesMore)
{
    LoggingTestScope logs;
    RunUpFilesExist files(true);
    // The first range, from 100,000, is covered only by g1, while the second, from 400,000, is
    // covered by both d1 and g2. The "gopro" footage can therefore take both ranges and "dji" just
    // one. Nothing covers 200,000 to 350,000, which the last check relies on.
    const auto clips = joinedClips(joinedClips(exportRecording("g1", kStitchGopro, {{"/v/g1.mp4", 0, 200'000}}),
                                       exportRecording("d1", "dji", {{"/v/d1.mp4", 350'000, 600'000}})),
        exportRecording("g2", kStitchGopro, {{"/v/g2.mp4", 380'000, 600'000}}));
    const auto playback = exportPlayback(clips);
    const auto clip = VideoExportStitching::stitchedClipFor(
        std::nullopt, *playback, exportSummary(600'000), spliceTarget({{100'000, 150'000, 1}, {400'000, 450'000, 2}}));
    // Moving to one camera does not mean one recording: the cuts still come from two groups, g1
    // and g2.
    EXPECT_EQ(clip.cutGroupKeys, (QStringList {"g1", "g2"}));
    const auto entry = findLogEntry(logs.entries(), "Splice ranges resolved to more than one camera");
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "preferred"), "gopro");
    EXPECT_EQ(logField(*entry, "rangesOnPreferred"), 2);
    EXPECT_EQ(logField(*entry, "cameras"), "dji,gopro");

    // A range no clip covers is refused.
    EXPECT_THROW(VideoExportStitching::stitchedClipFor(
                     std::nullopt, *playback, exportSummary(600'000), spliceTarget({{250'000, 300'000, 1}})),
        SessionVideoExportFailure);
}

// Sets no fake hook, so the real file check runs; a hook left over from another test would make
// this one meaningless.
TEST(VideoExportStitching, RunUpReadsTheEarlierChapterOnlyWhenItsFileExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath("GX010001.MP4");
    const QString second = dir.filePath("GX020001.MP4");
    const auto playback
        = exportPlayback(exportRecording("g1", kStitchGopro, {{first, 0, 100'000}, {second, 100'000, 600'000}}));
    // Runs the whole stitching again on each call, so the second result reflects the file created
    // in between.
    const auto leadIn = [&] {
        return VideoExportStitching::stitchedClipFor(
            kStitchGopro, *playback, exportSummary(600'000), spliceTarget({{101'000, 110'000, 1}}, 4'000))
            .leadInMs;
    };
    // Without the first file the lead-in stops at the chapter start, 1,000 ms before the window at
    // 101,000.
    EXPECT_EQ(leadIn(), 1'000);
    // The file stays empty, yet the full 4,000 ms is then granted: existence is what counts here,
    // not content. The second chapter is never created, and its cut is still accepted.
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(leadIn(), 4'000);
}
