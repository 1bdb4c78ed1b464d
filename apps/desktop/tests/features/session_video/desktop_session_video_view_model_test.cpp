/*
 * Drives the session video view model through its public calls and checks how clip offsets, stage
 * size, playable footage and overlay labels react. The tests start from the fixture's two clips,
 * front aligned at 1500 ms and rear starting 1000 ms later, open a model over them and run its
 * coroutines to completion with runTask. Much of the checking turns on the difference between a
 * saved offset and the working one an edit changes, and on which clip is selected when a new
 * session summary arrives.
 */
#include "apps/desktop/tests/features/session_video/desktop_session_video_view_model_test_fixture.h"

namespace quintrel::testing {
namespace {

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
    // open() already handed the model a clip for both segments, so the playable list starts out
    // equal to the full one, in the same order.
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

TEST_F(VideoViewModelSyncTest, CameraTilesCarryTheirOffsetsAndTheStageReportsItsFrame)
{
    const SessionVideoLayoutPtr layout = layoutWithCamera("dji");
    auto model = openWithLayout(layout);
    using Offsets = QMap<QString, std::optional<qint64>>;
    // The rear clip has no offset of its own, so its tile follows the reference: 1500 less its
    // 1000 ms start gives 500, and 1600 below gives 600.
    EXPECT_EQ(model->cameraTileSyncOffsets(), (Offsets {{"rear", 500}}));
    // A reference edit moves the tiles placed by the calibration along; an edit of the tile's own
    // clip gives that clip's working offset.
    model->setVideoSyncOffset(1600);
    EXPECT_EQ(model->cameraTileSyncOffsets(), (Offsets {{"rear", 600}}));
    // Dropping the reference's edit first leaves the 420 below as the one change, made on the rear
    // clip once it is selected.
    model->discardVideoSyncOffset();
    runTask(model->selectVideoSyncGroup("rear"));
    model->setVideoSyncOffset(420);
    EXPECT_EQ(model->cameraTileSyncOffsets(), (Offsets {{"rear", 420}}));

    EXPECT_DOUBLE_EQ(model->frameAspectRatio(), 16.0 / 9.0);
    EXPECT_FALSE(model->frameIsMeasured());
    // A size with a zero side gives no usable ratio, so the 16:9 default must stay and still count
    // as unmeasured.
    model->noteFrameSize(0, 1080);
    EXPECT_FALSE(model->frameIsMeasured());
    model->noteFrameSize(1440, 1080);
    EXPECT_DOUBLE_EQ(model->frameAspectRatio(), 4.0 / 3.0);
    EXPECT_TRUE(model->frameIsMeasured());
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
    // The nudge raises the offset by 33 ms, hence 1533. While that edit is pending on the selected
    // reference, the saved offset stays at 1500 too, yet the log line is still expected. The loop
    // does not empty the log itself, so the case that expects no line comes before those that
    // write one.
    const Case cases[] = {
        {"the same alignment", 1500, false, 1500, 1500, false},
        {"a new offset", 2500, false, 2500, 2500, true},
        {"a new offset under an edit", 2500, true, 1500, 1533, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated per case to put the stored segments and the session's alignment back to their
        // starting values.
        SetUp();
        auto model = open(services());
        if (c.pendingEdit)
            model->nudgeVideoEarlier();
        int notified = 0;
        // Added after the open and the nudge, so the count covers the summary update alone.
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
    // Unlike an edit on the selected clip, one that is parked does not hold the saved offset back:
    // it moves from 1500 to 2500 at once.
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 2500);
    runTask(model->selectVideoSyncGroup("front"));
    EXPECT_EQ(model->videoSyncOffsetMs(), edited);
    EXPECT_TRUE(model->hasUnsavedVideoSyncOffset());
    // Discarding falls back to the saved offset of the new summary, 2500, and not to the 1500 the
    // edit was begun from.
    model->discardVideoSyncOffset();
    EXPECT_EQ(model->videoSyncOffsetMs(), 2500);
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
    // Matching just the start of the text checks the label and leaves the value behind it free.
    EXPECT_TRUE(model->frameSource()->frameAt(1'000).speedMetric.startsWith(u"Speed"));
    int notified = 0;
    const Subscription listening = model->addListener([&notified] { ++notified; });

    SessionVideoOverlayLabels german;
    german.speed = QStringLiteral("Geschwindigkeit");
    german.lap = QStringLiteral("Runde");
    model->setOverlayLabels(german);
    EXPECT_GE(notified, 1);
    // The frame source is fetched again after the label change, and asked for the same instant as
    // before, so the labels are what differs.
    const SessionVideoOverlayFrame frame = model->frameSource()->frameAt(1'000);
    EXPECT_TRUE(frame.speedMetric.startsWith(u"Geschwindigkeit"));
    EXPECT_TRUE(frame.lapMetric.startsWith(u"Runde"));
    model->dispose();
}

} // namespace
} // namespace quintrel::testing
