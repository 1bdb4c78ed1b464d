#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_video_offset_save.h"
#include "apps/desktop/tests/features/session_video/session_video_test_playback.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel::testing {
namespace {

// Two recordings of one session: "front" (the action camera) is calibrated by the session's own
// alignment (1.5 s), "rear" (a second camera) starts a second later and has no offset of its own.
class VideoViewModelSyncTest : public SessionVideoStoresTest {
protected:
    void SetUp() override
    {
        session.videoTelemetryOffsetMs = 1500;
        session.videoAlignmentFootageId = QStringLiteral("GX010001.MP4");
        session.videoAlignmentId = QStringLiteral("align-1");
        QList<SessionVideoSegment> segments;
        for (const auto &[group, camera, file, start] : {std::tuple {"front", "gopro", "GX010001.MP4", 0},
                 std::tuple {"rear", "dji", "DJI_0002.MP4", 1000}}) {
            SessionVideoSegment segment;
            segment.localPath = m_root.filePath(QString::fromLatin1(file));
            segment.sourceFileName = QString::fromLatin1(file);
            segment.groupId = group;
            segment.sourceId = QString::fromLatin1(camera);
            segment.sessionStartMs = start;
            segment.sessionEndMs = start + 60'000;
            segments.append(segment);
        }
        runTask(links.saveSegmentsUnchecked(session, segments));
    }

    DesktopSessionVideoViewModelServices services()
    {
        DesktopSessionVideoViewModelServices s;
        s.links = &links;
        s.compositions = &compositions;
        return s;
    }

    std::unique_ptr<DesktopSessionVideoViewModel> open(DesktopSessionVideoViewModelServices s)
    {
        auto model = std::make_unique<DesktopSessionVideoViewModel>(std::move(s), session);
        runTask(model->load());
        model->updateResolvedVideoClips(clipsOf(model->segments()), true);
        return model;
    }

    static QList<SessionVideoClip> clipsOf(const QList<SessionVideoSegment> &segments)
    {
        QList<SessionVideoClip> clips;
        for (const SessionVideoSegment &segment : segments) {
            SessionVideoClip clip;
            clip.path = segment.localPath;
            clip.groupId = segment.groupId;
            clip.sourceId = segment.sourceId;
            clip.sessionStartMs = segment.sessionStartMs;
            clip.sessionEndMs = segment.sessionEndMs;
            clip.groupStartMs = segment.sessionStartMs;
            clip.syncOffsetMs = segment.syncOffsetMs;
            clips.append(clip);
        }
        return clips;
    }

    // A layout with one camera element showing the given group's camera.
    static SessionVideoLayoutPtr layoutWithCamera(const QString &sourceId, const QString &id = QStringLiteral("cams"))
    {
        auto layout = std::make_shared<SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
        layout->id = id;
        SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayWidgetPlacement {});
        camera.cameraConfig.sourceId = sourceId;
        layout->widgets.append(camera);
        return layout;
    }

    SessionVideoSegment storedSegment(const QString &group)
    {
        for (const SessionVideoSegment &segment : runTask(links.loadManifestSegmentsUncheckedForTesting(session))) {
            if (segment.groupId == group)
                return segment;
        }
        ADD_FAILURE() << "no segment of " << group.toStdString();
        return {};
    }

    bool logged(const QString &message)
    {
        const auto entries = logging.entries();
        return std::any_of(entries.cbegin(), entries.cend(), [&](const auto &entry) { return entry.message == message; });
    }

    bool recordedNonFatal(const QString &reason)
    {
        return std::any_of(logging.backend->errors.cbegin(), logging.backend->errors.cend(),
            [&](const auto &error) { return error.reason == reason; });
    }

};

// Footage coverage counts only the segments whose files the resolver found.
TEST_F(VideoViewModelSyncTest, PlayableSegmentsAreThoseTheResolverFound)
{
    auto model = open(services());
    const auto groupsOf = [](const QList<SessionVideoSegment> &segments) {
        QStringList groups;
        for (const SessionVideoSegment &segment : segments)
            groups.append(segment.groupId);
        return groups;
    };
    const QList<SessionVideoSegment> all = model->segments();
    EXPECT_EQ(groupsOf(model->playableSegments()), groupsOf(all));
    QList<SessionVideoClip> found = clipsOf(all);
    found.removeIf([](const SessionVideoClip &clip) { return clip.groupId == "rear"; });
    model->updateResolvedVideoClips(found, true);
    EXPECT_EQ(model->segments().size(), all.size());
    EXPECT_EQ(groupsOf(model->playableSegments()), QStringList {"front"});
    model->updateResolvedVideoClips({}, true);
    EXPECT_TRUE(model->playableSegments().isEmpty());
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, ANudgeMovesOneFrameOfTheClipBeingAligned)
{
    // The front camera films at 59.94 fps; the rear clip's rate cannot be read.
    DesktopSessionVideoViewModelServices s = services();
    QStringList asked;
    s.loadFrameDurationUs = [&asked, this](QString path) -> QCoro::Task<std::optional<qint64>> {
        asked.append(path);
        if (path == m_root.filePath("GX010001.MP4"))
            co_return 16'683;
        co_return std::nullopt;
    };
    auto model = open(s);
    ASSERT_EQ(model->selectedSyncGroup(), QString("front"));
    drainPostedEvents();
    EXPECT_EQ(model->nudgeStepMs(), 17);
    model->nudgeVideoEarlier();
    EXPECT_EQ(model->videoSyncOffsetMs(), 1517);
    model->nudgeVideoLater();
    model->nudgeVideoLater();
    EXPECT_EQ(model->videoSyncOffsetMs(), 1483);
    model->discardVideoSyncOffset();

    runTask(model->selectVideoSyncGroup("rear"));
    drainPostedEvents();
    EXPECT_EQ(model->nudgeStepMs(), DesktopSessionVideoViewModel::kNudgeMs);
    model->nudgeVideoEarlier();
    EXPECT_EQ(model->videoSyncOffsetMs(), 533);
    model->discardVideoSyncOffset();
    // A file is asked again only once another was selected in between.
    runTask(model->selectVideoSyncGroup("front"));
    runTask(model->selectVideoSyncGroup("front"));
    EXPECT_EQ(asked.count(m_root.filePath("GX010001.MP4")), 2);
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, TheReferenceTakesTheSessionsCalibrationAndAnotherClipIsRebasedOnIt)
{
    auto model = open(services());
    ASSERT_EQ(model->selectedSyncGroup(), QString("front"));
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1500);
    EXPECT_EQ(model->videoSyncOffsetMs(), 1500);
    EXPECT_EQ(model->selectedVideoPath(), m_root.filePath("GX010001.MP4"));
    // The stage and the tiles place each clip as the overlay does, not by the clips' own offsets.
    EXPECT_EQ(model->clipGroupSyncOffsetMs("front"), 1500);
    EXPECT_EQ(model->clipGroupSyncOffsetMs("rear"), 500);
    EXPECT_EQ(model->clipGroupSyncOffsetMs("gone"), std::nullopt);

    // The rear camera starts a second later, so the same calibration puts it 1 s earlier.
    runTask(model->selectVideoSyncGroup("rear"));
    ASSERT_EQ(model->selectedSyncGroup(), QString("rear"));
    EXPECT_EQ(model->videoSyncOffsetMs(), 500);
    EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());

    model->setVideoSyncOffset(700);
    EXPECT_TRUE(model->hasUnsavedVideoSyncOffset());
    EXPECT_EQ(model->clipGroupSyncOffsetMs("rear"), 700);
    EXPECT_EQ(model->videoSyncClipStatusFor(storedSegment("rear")), SessionVideoClipSyncStatus::manual);
    // Moving on saves the rear clip's edit first, on its own links.
    runTask(model->selectVideoSyncGroup("front"));
    EXPECT_EQ(model->selectedSyncGroup(), QString("front"));
    EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());
    EXPECT_EQ(storedSegment("rear").syncOffsetMs, 700);
    EXPECT_EQ(storedSegment("rear").syncSource, QString("manual"));
    EXPECT_EQ(storedSegment("front").syncOffsetMs, std::nullopt);
    EXPECT_EQ(model->videoSyncOffsetMs(), 1500);

    // Discarding a reference edit goes back to the saved offset and the clip's stored status.
    model->nudgeVideoEarlier();
    EXPECT_EQ(model->videoSyncOffsetMs(), 1533);
    EXPECT_EQ(model->clipGroupSyncOffsetMs("front"), 1533);
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::manual);
    model->discardVideoSyncOffset();
    EXPECT_EQ(model->videoSyncOffsetMs(), 1500);
    EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, AReferenceOffsetIsSavedOnTheSessionWhereItCalibratesElseOnTheClip)
{
    struct Case {
        const char *name;
        bool sessionStore;
        std::optional<qint64> clipOffset;
        qint64 sessionOffset;
    };
    const Case cases[] = {
        {"the session's calibration", true, std::nullopt, 1800},
        {"no store for it: the clip", false, 1800, 1500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QList<std::pair<QString, qint64>> saves;
        DesktopSessionVideoViewModelServices s = services();
        if (c.sessionStore) {
            s.saveSessionVideoOffset = [&saves](SessionRecordingSummary summary, qint64 offsetMs)
                -> QCoro::Task<SessionRecordingSummary> {
                saves.append({summary.id, offsetMs});
                summary.videoTelemetryOffsetMs = offsetMs;
                co_return summary;
            };
        }
        auto model = open(std::move(s));
        model->setVideoSyncOffset(1800);
        EXPECT_TRUE(runTask(model->saveVideoSyncOffset()));
        EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());
        EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1800);
        EXPECT_EQ(storedSegment("front").syncOffsetMs, c.clipOffset);
        EXPECT_EQ(model->session().videoTelemetryOffsetMs, c.sessionOffset);
        EXPECT_EQ(saves.size(), c.sessionStore ? 1 : 0);
        // Saved by hand: the clip's card and the page's status both say so.
        EXPECT_EQ(storedSegment("front").syncSource, std::optional<QString>("manual"));
        EXPECT_EQ(model->videoSyncClipStatusFor(storedSegment("front")), SessionVideoClipSyncStatus::manual);
        EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::manual);
        // Nothing to save any more.
        EXPECT_FALSE(runTask(model->saveVideoSyncOffset()));
        model->dispose();
    }
}

// The session's own calibration is written while its video links are held, and the lease goes
// whether or not the write succeeds.
TEST_F(VideoViewModelSyncTest, ASessionCalibrationIsSavedWhileTheVideoLinksAreHeld)
{
    qsizetype heldDuringSave = -1;
    const SessionVideoOffsetSave save = sessionVideoOffsetSave(links,
        [&](SessionRecordingSummary summary, SessionVideoMutationToken token) -> QCoro::Task<> {
            heldDuringSave = links.heldMutationLeaseCount();
            EXPECT_EQ(token.storageKey, session.storageKey());
            EXPECT_EQ(summary.videoTelemetryOffsetMs, 2400);
            co_return;
        },
        [](SessionRecordingSummary summary) -> QCoro::Task<std::optional<SessionRecordingSummary>> {
            summary.videoAlignmentId = QStringLiteral("stored");
            co_return summary;
        });
    const SessionRecordingSummary saved = runTask(save(session, 2400));
    EXPECT_EQ(heldDuringSave, 1);
    EXPECT_EQ(links.heldMutationLeaseCount(), 0);
    EXPECT_EQ(saved.videoTelemetryOffsetMs, 2400);
    EXPECT_EQ(saved.videoAlignmentId, QString("stored"));

    const SessionVideoOffsetSave refused = sessionVideoOffsetSave(links,
        [](SessionRecordingSummary, SessionVideoMutationToken) -> QCoro::Task<> {
            throw std::runtime_error("the store refused");
            co_return;
        },
        {});
    EXPECT_THROW(runTask(refused(session, 2400)), std::runtime_error);
    EXPECT_EQ(links.heldMutationLeaseCount(), 0);
}

TEST_F(VideoViewModelSyncTest, AFailedSaveKeepsTheEditAndSaysSo)
{
    auto model = open(services());
    model->setVideoSyncOffset(1600);
    ASSERT_TRUE(guard.reserveCleanup("session-1", "op-1", 0));
    EXPECT_FALSE(runTask(model->saveVideoSyncOffset()));
    EXPECT_TRUE(model->syncSaveFailed());
    EXPECT_TRUE(model->hasUnsavedVideoSyncOffset());
    EXPECT_EQ(model->videoSyncOffsetMs(), 1600);
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1500);
    EXPECT_FALSE(model->isSavingVideoSyncOffset());
    guard.releaseCleanupReservation("session-1", "op-1");
    EXPECT_TRUE(runTask(model->saveVideoSyncOffset()));
    EXPECT_FALSE(model->syncSaveFailed());
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, CameraTilesCarryTheirOffsetsAndTheStageReportsItsFrame)
{
    DesktopSessionVideoViewModelServices s = services();
    const SessionVideoLayoutPtr layout = layoutWithCamera("dji");
    s.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return layout;
    };
    auto model = open(std::move(s));
    using Offsets = QMap<QString, std::optional<qint64>>;
    EXPECT_EQ(model->cameraTileSyncOffsets(), (Offsets {{"rear", 500}}));
    // A reference edit moves the tiles placed by the calibration along; an edit of the tile's own
    // clip gives that clip's working offset.
    model->setVideoSyncOffset(1600);
    EXPECT_EQ(model->cameraTileSyncOffsets(), (Offsets {{"rear", 600}}));
    model->discardVideoSyncOffset();
    runTask(model->selectVideoSyncGroup("rear"));
    model->setVideoSyncOffset(420);
    EXPECT_EQ(model->cameraTileSyncOffsets(), (Offsets {{"rear", 420}}));

    EXPECT_DOUBLE_EQ(model->frameAspectRatio(), 16.0 / 9.0);
    EXPECT_FALSE(model->frameIsMeasured());
    model->noteFrameSize(0, 1080);
    EXPECT_FALSE(model->frameIsMeasured());
    model->noteFrameSize(1440, 1080);
    EXPECT_DOUBLE_EQ(model->frameAspectRatio(), 4.0 / 3.0);
    EXPECT_TRUE(model->frameIsMeasured());
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, ChoosingALayoutSavesAPendingEditFirstAndFlagsAFailedSave)
{
    const QString blocked = m_root.filePath("not-a-folder");
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    FileSessionVideoCompositionStore unwritable {blocked};
    struct Case {
        const char *name;
        QString layout;
        bool pendingEdit;
        bool linksRefused;
        bool compositionFails;
        bool chosen;
        std::optional<QString> storedLayout;
        const char *message;
    };
    const Case cases[] = {
        {"the default stores no id", "default", false, false, false, true, std::nullopt, "Session layout chosen."},
        {"another layout is stored", "mine", false, false, false, true, QString("mine"), "Session layout chosen."},
        {"a pending edit is saved first", "mine", true, false, false, true, QString("mine"), "Session layout chosen."},
        {"an edit that cannot be saved stops it", "mine", true, true, false, false, std::nullopt,
            "Layout change stopped because video sync could not be saved."},
        {"a failed save keeps the choice here", "mine", false, false, true, true, std::nullopt, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runTask(compositions.save(session, SessionVideoComposition {}));
        DesktopSessionVideoViewModelServices s = services();
        if (c.compositionFails)
            s.compositions = &unwritable;
        auto model = open(std::move(s));
        if (c.pendingEdit)
            model->setVideoSyncOffset(1700);
        if (c.linksRefused) {
            ASSERT_TRUE(guard.reserveCleanup("session-1", "op-1", 0));
        }
        SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault();
        layout.id = c.layout;
        const bool chosen = runTask(model->chooseLayout(layout));
        EXPECT_EQ(chosen, c.chosen && !c.compositionFails);
        EXPECT_EQ(model->layout() && model->layout()->id == c.layout, c.chosen);
        EXPECT_EQ(runTask(compositions.load(session)).layoutId(), c.storedLayout);
        EXPECT_EQ(model->layoutSaveFailed(), c.compositionFails);
        if (c.message) {
            EXPECT_TRUE(logged(c.message));
        }
        if (c.compositionFails) {
            EXPECT_TRUE(recordedNonFatal("session_layout_choice_save_failed"));
        }
        if (c.pendingEdit && c.chosen) {
            EXPECT_EQ(storedSegment("front").syncOffsetMs, 1700);
        }
        EXPECT_EQ(model->hasUnsavedVideoSyncOffset(), c.linksRefused);
        if (c.linksRefused)
            guard.releaseCleanupReservation("session-1", "op-1");
        model->dispose();
    }
}

TEST_F(VideoViewModelSyncTest, ALayoutThatMovesTheBackgroundKeepsTheOutgoingClipsAlignment)
{
    // The session keeps a camera row for element N without a clip: a layout with a camera there
    // shows that camera's clip in the tile, not as the background.
    const SessionVideoLayoutPtr cams = layoutWithCamera("gopro");
    const int slot = int(cams->widgets.size()) - 1;
    SessionVideoCompositionFields fields;
    fields.slotAssignments = {{slot, std::nullopt}};
    runTask(compositions.save(session, SessionVideoComposition(fields)));
    auto model = open(services());
    ASSERT_EQ(model->backgroundGroup(), QString("front"));

    EXPECT_TRUE(runTask(model->chooseLayout(*cams)));
    EXPECT_EQ(model->backgroundGroup(), QString("rear"));
    EXPECT_EQ(model->referenceSegment()->groupId, QString("rear"));
    const SessionVideoSegment front = storedSegment("front");
    EXPECT_EQ(front.syncOffsetMs, 1500);
    EXPECT_EQ(front.summaryAlignmentId, QString("align-1"));
    EXPECT_EQ(storedSegment("rear").syncOffsetMs, std::nullopt);

    // Back again: the rear clip is not the session's calibrated footage, so it keeps nothing new.
    SessionVideoLayoutDocument plain = DefaultVideoOverlayLayouts::builtInDefault();
    plain.id = QStringLiteral("plain");
    EXPECT_TRUE(runTask(model->chooseLayout(plain)));
    EXPECT_EQ(model->backgroundGroup(), QString("front"));
    EXPECT_EQ(storedSegment("rear").syncOffsetMs, std::nullopt);
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1500);
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, ANewSummaryTakesOverAChangedAlignmentUnlessAnEditIsPending)
{
    struct Case {
        const char *name;
        qint64 offset;
        bool pendingEdit;
        qint64 savedReference;
        qint64 working;
        bool logs;
    };
    const Case cases[] = {
        {"the same alignment", 1500, false, 1500, 1500, false},
        {"a new offset", 2500, false, 2500, 2500, true},
        {"a new offset under an edit", 2500, true, 1500, 1533, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto model = open(services());
        if (c.pendingEdit)
            model->nudgeVideoEarlier();
        int notified = 0;
        const Subscription listening = model->addListener([&notified] { ++notified; });
        SessionRecordingSummary next = session;
        next.videoTelemetryOffsetMs = c.offset;
        next.notes = QStringLiteral("new notes");
        runTask(model->updateSession(next));
        EXPECT_EQ(model->session().notes, std::optional<QString>("new notes"));
        EXPECT_GE(notified, 1);
        EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), c.savedReference);
        EXPECT_EQ(model->videoSyncOffsetMs(), c.working);
        EXPECT_EQ(logged("Desktop session summary refreshed with a new video alignment."), c.logs);
        model->dispose();
    }
    // Another session's summary changes nothing.
    auto model = open(services());
    SessionRecordingSummary other = session;
    other.id = QStringLiteral("session-2");
    other.videoTelemetryOffsetMs = 9000;
    runTask(model->updateSession(other));
    EXPECT_EQ(model->session().id, QString("session-1"));
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1500);
    model->dispose();
}

// An edit of the reference waits while another clip is selected; a new summary moves the saved
// offset under it without taking the edit away.
TEST_F(VideoViewModelSyncTest, ANewSummaryKeepsTheReferencesEditWhileAnotherClipIsSelected)
{
    auto model = open(services());
    model->nudgeVideoEarlier();
    const qint64 edited = model->videoSyncOffsetMs();
    ASSERT_NE(edited, 1500);
    runTask(model->selectVideoSyncGroup("rear"));
    ASSERT_EQ(model->selectedSyncGroup(), QString("rear"));
    SessionRecordingSummary next = session;
    next.videoTelemetryOffsetMs = 2500;
    runTask(model->updateSession(next));
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 2500);
    runTask(model->selectVideoSyncGroup("front"));
    EXPECT_EQ(model->videoSyncOffsetMs(), edited);
    EXPECT_TRUE(model->hasUnsavedVideoSyncOffset());
    model->discardVideoSyncOffset();
    EXPECT_EQ(model->videoSyncOffsetMs(), 2500);
    model->dispose();
}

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
    EXPECT_EQ(runs.front().segments.size(), 2);
    EXPECT_EQ(runs.front().currentOffsetMs, 1500);
    EXPECT_EQ(storedSegment("front").syncOffsetMs, 2100);
    EXPECT_EQ(storedSegment("front").syncSource, QString("chirp"));
    EXPECT_EQ(model->videoSyncOffsetMs(), 2100);
    EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());
    EXPECT_EQ(model->videoSyncClipStatusFor(storedSegment("front")), SessionVideoClipSyncStatus::autoMeasured);
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::autoChirp);
    // A hand edit is manual; restoring the detected offset names the method again.
    model->nudgeVideoLater();
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::manual);
    model->restoreVideoAutoSyncOffset();
    EXPECT_EQ(model->videoSyncOffsetMs(), 2100);
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::autoChirp);
    model->dispose();
}

// A recording split into chapters reads as the whole recording was synced, whichever chapter
// carries the placement.
TEST_F(VideoViewModelSyncTest, EveryChapterOfARecordingShowsTheRecordingsSyncStatus)
{
    QList<SessionVideoSegment> segments = runTask(links.loadManifestSegmentsUncheckedForTesting(session));
    SessionVideoSegment second = storedSegment("rear");
    second.localPath = m_root.filePath("DJI_0003.MP4");
    second.sourceFileName = QStringLiteral("DJI_0003.MP4");
    second.chapterIndex = 2;
    second.sessionStartMs = 61'000;
    second.sessionEndMs = 90'000;
    second.syncOffsetMs = 400;
    second.syncSource = QStringLiteral("chirp");
    segments.append(second);
    runTask(links.saveSegmentsUnchecked(session, segments));
    auto model = open(services());
    ASSERT_EQ(model->selectedSyncGroup(), QString("front"));
    for (const SessionVideoSegment &chapter : model->segments()) {
        if (chapter.groupId == "rear") {
            EXPECT_EQ(model->videoSyncClipStatusFor(chapter), SessionVideoClipSyncStatus::autoMeasured) << chapter.chapterIndex;
        }
    }
    EXPECT_EQ(model->videoSyncClipStatusFor(storedSegment("front")), SessionVideoClipSyncStatus::unsynced);
    model->dispose();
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
        SessionVideoSegment only = storedSegment("front");
        only.sourceId = QString::fromLatin1(c.camera);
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

// A clip reads as placed where it plays: its camera's tile, by hand or by its camera; the
// background; or nowhere.
TEST_F(VideoViewModelSyncTest, AClipsAssignmentIsTheTileThatShowsIt)
{
    DesktopSessionVideoViewModelServices s = services();
    const SessionVideoLayoutPtr layout = layoutWithCamera("dji");
    s.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return layout;
    };
    auto model = open(std::move(s));
    const int slot = int(layout->widgets.size()) - 1;
    using A = SessionVideoClipAssignment;
    EXPECT_EQ(model->assignmentFor("rear"), A::camera(slot)); // its own camera's tile takes it
    EXPECT_EQ(model->assignmentFor("front"), A::automaticBackground());
    EXPECT_TRUE(runTask(model->assignClipGroup("rear", A::off())));
    EXPECT_EQ(model->assignmentFor("rear"), A::off());
    EXPECT_TRUE(runTask(model->assignClipGroup("front", A::camera(slot))));
    EXPECT_EQ(model->assignmentFor("front"), A::camera(slot));
    EXPECT_EQ(model->assignmentFor("gone"), A::off());
    model->dispose();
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
        bool superseded = c.choice == PageChoice::beforeTheRun;
        DesktopSessionVideoViewModelServices s = services();
        s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
        if (c.detects) {
            s.detectAutoSync = [&searched, &superseded, &c](DesktopVideoAutoSyncRun run) -> QCoro::Task<VideoAutoSyncBreakdown> {
                if (c.choice == PageChoice::whileDetecting)
                    superseded = true;
                searched.append(run.clips.front().groupId);
                EXPECT_EQ(run.mode, VideoAutoSyncMode::automatic);
                VideoAutoSyncMethodOutcome chirp {VideoAutoSyncMethod::chirp, true};
                chirp.found = chirp.applied = true;
                chirp.offsetMs = 400;
                co_return VideoAutoSyncBreakdown {{chirp}, VideoAutoSyncAppliedResult {400, QStringLiteral("chirp")}};
            };
        }
        DesktopSessionVideoViewModel model(std::move(s), session);
        const QList<SessionVideoClip> clips = clipsOf(runTask(links.loadManifestSegmentsUncheckedForTesting(session)));
        const auto result = runTask(model.syncImportedVideoUnattended(clips, c.before, [&superseded] { return superseded; }));
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(searched, c.searchedGroups);
        EXPECT_EQ(storedSegment("rear").syncOffsetMs, c.expected.appliedSource ? std::optional<qint64>(400) : std::nullopt);
        EXPECT_EQ(storedSegment("front").syncOffsetMs, std::nullopt);
        EXPECT_FALSE(model.isAutoSyncInProgress());
        model.dispose();
    }
}

TEST_F(VideoViewModelSyncTest, SectorTimingIsComputedWhenAskedForOrWhenTheLayoutShowsSectorsAndUnrecordedChannelsAreLogged)
{
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    int timings = 0;
    DesktopSessionVideoViewModelServices s = services();
    s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
    s.resolveSectorTiming = [&timings](SessionPlaybackDataPtr, SessionRecordingSummary)
        -> QCoro::Task<std::optional<SessionVideoSectorTimingSnapshot>> {
        ++timings;
        co_return SessionVideoSectorTimingSnapshot(3, {}, {}, {});
    };
    const bool defaultShowsSectors = std::any_of(DefaultVideoOverlayLayouts::builtInDefault().widgets.cbegin(),
        DefaultVideoOverlayLayouts::builtInDefault().widgets.cend(),
        [](const SessionVideoLayoutWidget &w) { return w.visible && w.type == OverlayWidgetType::sectorStatus; });
    ASSERT_FALSE(defaultShowsSectors);

    // Asked for before telemetry is loaded (the lap table attaches early): computed once it is,
    // although the layout shows no sector element, and listeners hear of it.
    {
        DesktopSessionVideoViewModel asked(s, session);
        int notified = 0;
        const Subscription listening = asked.addListener([&] { ++notified; });
        asked.requestSectorTiming();
        EXPECT_EQ(timings, 0);
        runTask(asked.load());
        EXPECT_EQ(timings, 1);
        ASSERT_TRUE(asked.sectorTiming());
        EXPECT_EQ(asked.sectorTiming()->sectorCount(), 3);
        EXPECT_GT(notified, 0);
        asked.requestSectorTiming();
        EXPECT_EQ(timings, 1);
        asked.dispose();
    }
    timings = 0;

    // Unasked, only a layout with a sector element starts it.
    auto model = open(std::move(s));
    EXPECT_EQ(timings, 0);
    EXPECT_FALSE(model->sectorTiming());
    SessionVideoLayoutDocument sectors = DefaultVideoOverlayLayouts::builtInDefault();
    sectors.id = QStringLiteral("sectors");
    sectors.widgets.append(SessionVideoLayoutWidget(OverlayWidgetType::sectorStatus, OverlayWidgetPlacement {}));
    SessionVideoLayoutWidget rpm(OverlayWidgetType::metricValue, OverlayWidgetPlacement {});
    rpm.channelId = QStringLiteral("rpm");
    sectors.widgets.append(rpm);
    EXPECT_TRUE(runTask(model->chooseLayout(sectors)));
    EXPECT_EQ(timings, 1);
    EXPECT_TRUE(model->sectorTiming());
    // Computed once.
    model->requestSectorTiming();
    EXPECT_EQ(timings, 1);
    // the default layout's heart-rate tile, left out of the export, is named after the channels
    EXPECT_EQ(model->unrecordedOverlayChannelIds(), (QStringList {"rpm", "heart_rate"}));
    const auto entries = logging.entries();
    const auto logged = std::find_if(entries.cbegin(), entries.cend(),
        [](const auto &entry) { return entry.message == "Layout shows channels this session did not record."; });
    ASSERT_NE(logged, entries.cend());
    EXPECT_EQ((*logged->fields)["channels"], "rpm,heart_rate");
    EXPECT_EQ((*logged->fields)["reason"], "chosen");
    model->dispose();
}

// The default layout shows a heart-rate tile; without heart rate the export leaves it out, so
// the preview's notice names it, and every other element the preview draws the export draws.
TEST_F(VideoViewModelSyncTest, AnElementTheExportLeavesOutForLackOfDataIsNamedByTheNotice)
{
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    ASSERT_TRUE(playback->heartRateSamples().empty());
    DesktopSessionVideoViewModelServices s = services();
    s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
    auto model = open(std::move(s));
    SessionVideoLayoutDocument chosen = DefaultVideoOverlayLayouts::builtInDefault();
    chosen.id = QStringLiteral("with-heart-rate");
    ASSERT_TRUE(runTask(model->chooseLayout(chosen)));
    ASSERT_TRUE(model->frameSource());
    ASSERT_TRUE(model->layout());
    const SessionVideoLayoutDocument layout = *model->layout();

    const auto visibleKinds = [](const SessionVideoLayoutDocument &document) {
        QSet<int> kinds;
        for (const SessionVideoLayoutWidget &widget : document.widgets)
            if (widget.visible && widget.type != OverlayWidgetType::camera && widget.type != OverlayWidgetType::watermark)
                kinds.insert(int(widget.type));
        return kinds;
    };
    const QSet<int> preview = visibleKinds(layout);
    ASSERT_TRUE(preview.contains(int(OverlayWidgetType::heartRateGraph)));
    const QSet<int> exported = visibleKinds(
        VideoExportRequestBuilder(true).resolveExportLayout(model->composition(), layout, *playback, std::nullopt));
    EXPECT_EQ(preview - exported, QSet<int> {int(OverlayWidgetType::heartRateGraph)});
    EXPECT_TRUE(exported - preview == QSet<int> {});
    EXPECT_TRUE(model->unrecordedOverlayChannelIds().contains(kOverlayHeartRateChannelId.toString()));

    // with the tile hidden there is nothing to name
    SessionVideoLayoutDocument without = layout;
    without.id = QStringLiteral("no-heart-rate");
    for (SessionVideoLayoutWidget &widget : without.widgets)
        if (widget.type == OverlayWidgetType::heartRateGraph)
            widget.visible = false;
    EXPECT_TRUE(runTask(model->chooseLayout(without)));
    EXPECT_FALSE(model->unrecordedOverlayChannelIds().contains(kOverlayHeartRateChannelId.toString()));
    model->dispose();
}

// New labels (a language switch) reach the frames the overlay draws without reopening the page.
TEST_F(VideoViewModelSyncTest, NewOverlayLabelsReachTheFramesAtOnce)
{
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    DesktopSessionVideoViewModelServices s = services();
    s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
    s.labels.speed = QStringLiteral("Speed");
    s.labels.lap = QStringLiteral("Lap");
    auto model = open(std::move(s));
    ASSERT_TRUE(model->frameSource());
    EXPECT_TRUE(model->frameSource()->frameAt(1'000).speedMetric.startsWith(u"Speed"));
    int notified = 0;
    const Subscription listening = model->addListener([&notified] { ++notified; });

    SessionVideoOverlayLabels german;
    german.speed = QStringLiteral("Geschwindigkeit");
    german.lap = QStringLiteral("Runde");
    model->setOverlayLabels(german);
    EXPECT_GE(notified, 1);
    const SessionVideoOverlayFrame frame = model->frameSource()->frameAt(1'000);
    EXPECT_TRUE(frame.speedMetric.startsWith(u"Geschwindigkeit"));
    EXPECT_TRUE(frame.lapMetric.startsWith(u"Runde"));
    model->dispose();
}

} // namespace
} // namespace quintrel::testing
