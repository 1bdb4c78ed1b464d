/*
 * Runs automatic video sync through the view model with the detect service replaced by coroutines
 * that return a fixed result, so the outcome depends on no real footage. An on-demand run hands
 * the selected clip group to the service, stores the offset it applies and names the method in the
 * page's status. A find is stored apart from the offset in effect, which lets a reopened page
 * offer it back after a manual save. The unattended run for imported footage compares the clips
 * with the groups known before the import and asks a predicate whether the page has made a choice
 * of its own.
 */
#include "apps/desktop/tests/features/session_video/desktop_session_video_view_model_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(VideoViewModelSyncTest, AutomaticSyncRunsThroughTheDetectServiceAndNamesItsMethod)
{
    // Without a detect service nothing can run.
    {
        auto model = open(services());
        EXPECT_FALSE(model->autoSyncController().canRun());
        EXPECT_EQ(runTask(model->runVideoAutoSync()), SessionVideoAutoSyncRunResult::unavailable);
        model->dispose();
    }
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();

    QList<DesktopVideoAutoSyncRun> runs;
    DesktopSessionVideoViewModelServices s = services();
    s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
    // Each call is recorded through a reference to runs, so runs is declared before the model and
    // outlives it. The returned breakdown holds the method's outcome and, separately, the applied
    // offset with its source name.
    s.detectAutoSync = [&runs](DesktopVideoAutoSyncRun run) -> QCoro::Task<VideoAutoSyncBreakdown> {
        runs.append(run);
        VideoAutoSyncMethodOutcome chirp;
        chirp.method = VideoAutoSyncMethod::chirp;
        chirp.ran = chirp.found = chirp.applied = true;
        chirp.offsetMs = 2100;
        chirp.confidence = VideoAutoSyncConfidence::high;
        if (run.progress)
            run.progress(VideoAutoSyncMethod::chirp, chirp);
        co_return VideoAutoSyncBreakdown {{chirp}, VideoAutoSyncAppliedResult {2100, QStringLiteral("chirp")}};
    };
    auto model = open(std::move(s));
    ASSERT_TRUE(model->autoSyncController().canRun());
    EXPECT_EQ(runTask(model->runVideoAutoSync()), SessionVideoAutoSyncRunResult::applied);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.front().clips.size(), 1);
    EXPECT_EQ(runs.front().clips.front().groupId, QString("front"));
    EXPECT_EQ(runs.front().mode, VideoAutoSyncMode::onDemand);
    EXPECT_TRUE(runs.front().reference);
    // One clip is searched, but the run carries the segments of both cameras.
    EXPECT_EQ(runs.front().segments.size(), 2);
    // The front clip has no offset of its own yet, so the offset in effect is the session's
    // calibration of 1500 ms.
    EXPECT_EQ(runs.front().currentOffsetMs, 1500);
    // These services have no store for the session's calibration, so the applied offset goes to
    // the clip itself.
    EXPECT_EQ(storedSegment("front").syncOffsetMs, 2100);
    EXPECT_EQ(storedSegment("front").syncSource, QString("chirp"));
    EXPECT_EQ(model->videoSyncOffsetMs(), 2100);
    // An applied run saves its own result; no call to saveVideoSyncOffset follows it.
    EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());
    EXPECT_EQ(model->videoSyncClipStatusFor(storedSegment("front")), SessionVideoClipSyncStatus::autoMeasured);
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::autoChirp);
    // A hand edit is manual; restoring the detected offset names the method again.
    model->nudgeVideoLater();
    // The nudge moves the working offset off 2100, and the status follows the working offset
    // rather than the source stored with the clip.
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::manual);
    model->restoreVideoAutoSyncOffset();
    EXPECT_EQ(model->videoSyncOffsetMs(), 2100);
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::autoChirp);
    model->dispose();
}

// A find of automatic sync outlives an offset saved over it by hand: the page opened again offers
// it back, and restoring it puts the detected offset in effect under its method's name.
TEST_F(VideoViewModelSyncTest, AnAutomaticFindSavedOverByHandIsOfferedBackOnTheNextOpening)
{
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    struct Case {
        const char *name;
        const char *group;
        bool sessionStore;
    };
    const Case cases[] = {
        {"the reference clip, placed on its clips", "front", false},
        {"the reference clip, placed on the session", "front", true},
        {"a second camera", "rear", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has called SetUp once before the body; calling it again sets the fixture up
        // anew for each row, so that no row starts from the 2100 and 2350 saved by the row before.
        SetUp();
        const QString group = QString::fromLatin1(c.group);
        // Every opening consumes its own set of services, and each row opens the page twice, so
        // the set is built by a function.
        const auto pageServices = [&] {
            DesktopSessionVideoViewModelServices s = services();
            s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
            s.detectAutoSync = [](DesktopVideoAutoSyncRun) -> QCoro::Task<VideoAutoSyncBreakdown> {
                VideoAutoSyncMethodOutcome chirp {VideoAutoSyncMethod::chirp, true};
                chirp.found = chirp.applied = true;
                chirp.offsetMs = 2100;
                chirp.confidence = VideoAutoSyncConfidence::high;
                co_return VideoAutoSyncBreakdown {{chirp}, VideoAutoSyncAppliedResult {2100, QStringLiteral("chirp")}};
            };
            if (c.sessionStore) {
                // With this callback the front clip's offset is kept in the session summary
                // instead of the clip's links. The changed summary must be returned, because the
                // model takes it over as its session.
                s.saveSessionVideoOffset = [](SessionRecordingSummary summary, qint64 offsetMs)
                    -> QCoro::Task<SessionRecordingSummary> {
                    summary.videoTelemetryOffsetMs = offsetMs;
                    co_return summary;
                };
            }
            return s;
        };
        const auto openAt = [&] {
            auto model = open(pageServices());
            // The page opens with the front group selected, so only another camera has to be
            // selected before the run.
            if (group != u"front")
                runTask(model->selectVideoSyncGroup(group));
            EXPECT_EQ(model->autoSyncController().groupId(), group);
            return model;
        };

        auto model = openAt();
        ASSERT_EQ(runTask(model->runVideoAutoSync()), SessionVideoAutoSyncRunResult::applied);
        // The find has its own pair of fields, autoSyncOffsetMs and autoSyncSource. The manual
        // save below replaces syncSource but leaves this pair alone.
        EXPECT_EQ(storedSegment(group).autoSyncOffsetMs, 2100);
        EXPECT_EQ(storedSegment(group).autoSyncSource, std::optional<QString>("chirp"));
        // The value must differ from 2100, since saving an unchanged offset returns false and the
        // assertion on the save would stop the test.
        model->setVideoSyncOffset(2350);
        ASSERT_TRUE(runTask(model->saveVideoSyncOffset()));
        // The hand-set offset is in effect; the find stays stored beside it.
        EXPECT_EQ(storedSegment(group).syncSource, std::optional<QString>("manual"));
        EXPECT_EQ(storedSegment(group).autoSyncOffsetMs, 2100);
        EXPECT_EQ(storedSegment(group).autoSyncSource, std::optional<QString>("chirp"));
        // Carries the saved state to the next opening: in the row with a session store the 2350
        // lives in the page's summary, so the old summary would bring back the earlier
        // calibration.
        session = model->session();
        model->dispose();

        auto reopened = openAt();
        const SessionVideoAutoSyncController &autoSync = reopened->autoSyncController();
        EXPECT_EQ(reopened->videoSyncOffsetMs(), 2350);
        EXPECT_EQ(desktopSessionVideoSyncStatus(*reopened), SessionVideoSyncStatus::manual);
        // "Restore auto" is offered: a detected offset other than the one in effect.
        EXPECT_EQ(autoSync.detectedOffsetMs(), 2100);
        EXPECT_EQ(autoSync.detectedSource(), std::optional<QString>("chirp"));
        EXPECT_EQ(autoSync.workingOffsetMs(), 2350);
        reopened->restoreVideoAutoSyncOffset();
        EXPECT_EQ(reopened->videoSyncOffsetMs(), 2100);
        // Restoring changes only the working offset. The stored one is still 2350, so 2100 counts
        // as an unsaved edit until it is saved.
        EXPECT_TRUE(reopened->hasUnsavedVideoSyncOffset());
        EXPECT_EQ(desktopSessionVideoSyncStatus(*reopened), SessionVideoSyncStatus::autoChirp);
        reopened->dispose();
    }
}

// A clip placed by the capture window offers that find back only where the capture window is
// a method the clip can be searched with (a phone's clip cannot).
TEST_F(VideoViewModelSyncTest, AStoredCaptureWindowPlacementIsOfferedOnlyWhereThatMethodRuns)
{
    struct Case {
        const char *camera;
        bool offered;
    };
    const Case cases[] = {{"gopro", true}, {"phoneRear", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.camera);
        // SetUp is not repeated here, so the second pass may read the segment the first one saved.
        // Camera, offset and source are therefore all set again in each pass.
        SessionVideoSegment only = storedSegment("front");
        only.sourceId = QString::fromLatin1(c.camera);
        // Only the placement in effect is written, not the separate pair for the find. For the
        // "gopro" row the controller must then take this placement, with its automatic source, as
        // the detected offset.
        only.syncOffsetMs = 300;
        only.syncSource = QStringLiteral("captureWindow");
        runTask(links.saveSegmentsUnchecked(session, {only}));
        DesktopSessionVideoViewModelServices s = services();
        s.detectAutoSync = [](DesktopVideoAutoSyncRun) -> QCoro::Task<VideoAutoSyncBreakdown> { co_return {}; };
        auto model = open(std::move(s));
        ASSERT_EQ(model->autoSyncController().groupId(), QString("front"));
        EXPECT_EQ(model->autoSyncController().detectedOffsetMs().has_value(), c.offered);
        EXPECT_EQ(model->autoSyncController().detectedSource(),
            c.offered ? std::optional<QString>("captureWindow") : std::nullopt);
        model->dispose();
    }
}

TEST_F(VideoViewModelSyncTest, ImportedFootageIsSyncedUnattendedOnlyForTheGroupsTheImportAdded)
{
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    // When the session's open page makes a choice of its own (the queue's run is superseded).
    enum class PageChoice { none, beforeTheRun, whileDetecting };
    struct Case {
        const char *name;
        bool detects;
        QStringList before;
        SessionVideoUnattendedSyncResult expected;
        QStringList searchedGroups;
        PageChoice choice = PageChoice::none;
    };
    // The manifest holds front and rear in every row. With only front known before, rear is the
    // added group; with both known, none is. The second value of the expected result is false only
    // in the row without an added group, and stays true where a group was added but nothing was
    // applied.
    const Case cases[] = {
        {"a new camera is found and applied", true, {"front"}, {QString("chirp"), true}, {"rear"}},
        {"nothing new: nothing searched", true, {"front", "rear"}, {std::nullopt, false}, {}},
        {"no detector: nothing applied", false, {"front"}, {std::nullopt, true}, {}},
        {"the page chose first: nothing searched", true, {"front"}, {std::nullopt, true}, {}, PageChoice::beforeTheRun},
        {"the page chose meanwhile: the find is dropped", true, {"front"}, {std::nullopt, true}, {"rear"},
            PageChoice::whileDetecting},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QStringList searched;
        // For beforeTheRun the predicate answers true from the first time it is asked, so the
        // detector must not be reached.
        bool superseded = c.choice == PageChoice::beforeTheRun;
        DesktopSessionVideoViewModelServices s = services();
        s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
        if (c.detects) {
            // For whileDetecting the flag turns true inside the detector: rear is recorded as
            // searched, yet its 400 ms must not be stored. This holds only if the predicate is
            // asked again after detection.
            s.detectAutoSync = [&searched, &superseded, &c](DesktopVideoAutoSyncRun run) -> QCoro::Task<VideoAutoSyncBreakdown> {
                if (c.choice == PageChoice::whileDetecting)
                    superseded = true;
                searched.append(run.clips.front().groupId);
                // An unattended run is marked automatic, while a run started from the page is
                // marked onDemand.
                EXPECT_EQ(run.mode, VideoAutoSyncMode::automatic);
                VideoAutoSyncMethodOutcome chirp {VideoAutoSyncMethod::chirp, true};
                chirp.found = chirp.applied = true;
                chirp.offsetMs = 400;
                co_return VideoAutoSyncBreakdown {{chirp}, VideoAutoSyncAppliedResult {400, QStringLiteral("chirp")}};
            };
        }
        // The model is constructed directly and load() is not called on it here; the unattended
        // sync has to work without an opened page.
        DesktopSessionVideoViewModel model(std::move(s), session);
        const QList<SessionVideoClip> clips = clipsOf(runTask(links.loadManifestSegmentsUncheckedForTesting(session)));
        const auto result = runTask(model.syncImportedVideoUnattended(clips, c.before, [&superseded] { return superseded; }));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(searched, c.searchedGroups);
        // An offset is stored exactly when a source was applied: 400 in the first row, nothing in
        // the others, including the row whose find was dropped.
        EXPECT_EQ(storedSegment("rear").syncOffsetMs, c.expected.appliedSource ? std::optional<qint64>(400) : std::nullopt);
        // Front was there before the import in every row, so it must stay without an offset.
        EXPECT_EQ(storedSegment("front").syncOffsetMs, std::nullopt);
        // The progress flag has to be cleared on the early exits too, not only after an applied
        // find.
        EXPECT_FALSE(model.isAutoSyncInProgress());
        model.dispose();
    }
}

} // namespace
} // namespace quintrel::testing
