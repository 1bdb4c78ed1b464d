/*
 * Tests how a camera's start and stop acknowledgements are used to estimate where a clip began.
 * The first tests build on one another: a recording length with its slack, the match of that
 * length to a capture, then the anchors and identifications that rest on such matches. Later tests
 * go through the session-level decision, which also logs, and the tier that adds the estimate to a
 * sync breakdown. The windows come from one helper as offsets from a fixed instant, so expected
 * values can be worked out by hand.
 */
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

const QDateTime kWindowStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);

// A capture acknowledged at start + fromMs whose stop was acknowledged (or only commanded)
// lengthMs later; no length: still running.
VideoCaptureWindow capture(qint64 fromMs, std::optional<qint64> lengthMs, bool stopAcknowledged = true)
{
    VideoCaptureWindow window;
    // The commands are placed 300 ms and 200 ms before their acknowledgements, so a result
    // computed from a command time instead would miss the expected value.
    window.startCommandAt = kWindowStart.addMSecs(fromMs - 300);
    window.startAcknowledgedAt = kWindowStart.addMSecs(fromMs);
    if (lengthMs) {
        window.stopCommandAt = kWindowStart.addMSecs(fromMs + *lengthMs - 200);
        // Without an acknowledgement the stop command moves to the full length, leaving a window
        // whose end is commanded but not confirmed.
        if (stopAcknowledged)
            window.stopAcknowledgedAt = kWindowStart.addMSecs(fromMs + *lengthMs);
        else
            window.stopCommandAt = kWindowStart.addMSecs(fromMs + *lengthMs);
    }
    return window;
}

VideoCaptureWindow withOther(VideoCaptureWindow main, const VideoCaptureWindow &other)
{
    main.otherCameras.append({QStringLiteral("cam-2"), other});
    return main;
}

using Resolver = VideoAutoSyncResolver;

TEST(CaptureWindowAnchors, RecordingLengthSumsChaptersWithWholeSecondSlack)
{
    // Three whole-second chapters give 3 x 1000 ms of slack. A single chapter that is not a whole
    // second, 59'999 ms, drops the slack to 0 for the whole recording.
    EXPECT_EQ(Resolver::recordingLength({60'000, 60'000, 12'000}), (VideoRecordingLength {132'000, 3000}));
    EXPECT_EQ(Resolver::recordingLength({60'000, 59'999}), (VideoRecordingLength {119'999, 0}));
    // One missing or zero chapter length makes the sum unusable, so no length is returned rather
    // than a partial one.
    EXPECT_FALSE(Resolver::recordingLength({}));
    EXPECT_FALSE(Resolver::recordingLength({60'000, 0}));
    EXPECT_FALSE(Resolver::recordingLength({60'000, std::nullopt}));
    EXPECT_EQ(Resolver::confirmedCaptureLengthMs(capture(0, 90'000)), 90'000);
    EXPECT_FALSE(Resolver::confirmedCaptureLengthMs(capture(0, 90'000, false)));
}

TEST(CaptureWindowAnchors, SeedFitFollowsTheFirstRuleThatApplies)
{
    struct Case {
        const char *name;
        VideoCaptureWindow window;
        std::optional<qint64> ownFromStartMs;
        std::optional<VideoRecordingLength> recording;
        // The value no refuses the seed even when the lengths agree exactly; undecided does not.
        CaptureWindowSameKind sameKind;
        qint64 allowanceMs;
        bool fits;
        const char *reason;
    };
    VideoCaptureWindow unstarted = capture(0, 90'000);
    unstarted.startAcknowledgedAt.reset();
    // The second and third rows fix the length bound: 132'001 - 127'000 = 5001 ms is refused but
    // passes with an allowance of 1, so the bound is 5000 ms plus the allowance. For the own
    // clock, 10 minutes counts as at the start, 20 minutes as elsewhere, and 20 hours as a broken
    // clock that rules nothing out. In the last row the main capture is 8000 ms off, within 5000 +
    // 5000, but loses to the other camera at 500 ms.
    const Case cases[] = {
        {"capture longer within slack", capture(0, 135'000), std::nullopt, VideoRecordingLength {132'000, 3000},
            CaptureWindowSameKind::yes, 0, true, "lengthMatches"},
        {"short by one ms", capture(0, 132'001), std::nullopt, VideoRecordingLength {127'000, 0},
            CaptureWindowSameKind::yes, 0, false, "lengthMismatch"},
        {"short by one ms with allowance", capture(0, 132'001), std::nullopt, VideoRecordingLength {127'000, 0},
            CaptureWindowSameKind::undecided, 1, true, "lengthMatches"},
        {"no camera start", unstarted, std::nullopt, std::nullopt, CaptureWindowSameKind::yes, 0, false,
            "noCameraStart"},
        {"another kind of camera", capture(0, 90'000), std::nullopt, VideoRecordingLength {90'000, 0},
            CaptureWindowSameKind::no, 0, false, "otherCamera"},
        {"no length, no own clock", capture(0, 90'000, false), std::nullopt, VideoRecordingLength {90'000, 0},
            CaptureWindowSameKind::yes, 0, true, "lengthUnknownNoOwnClock"},
        {"own clock at camera start", capture(0, 90'000, false), 600'000, std::nullopt, CaptureWindowSameKind::yes, 0,
            true, "lengthUnknownOwnClockAtCameraStart"},
        {"own clock 20 minutes away", capture(0, 90'000, false), 1'200'000, std::nullopt, CaptureWindowSameKind::yes, 0,
            false, "ownClockElsewhere"},
        {"own clock 20 hours away", capture(0, 90'000, false), -72'000'000, std::nullopt, CaptureWindowSameKind::yes, 0,
            true, "lengthUnknownOwnClockBroken"},
        {"another camera fits better", withOther(capture(0, 140'000), capture(1000, 132'500)), std::nullopt,
            VideoRecordingLength {132'000, 0}, CaptureWindowSameKind::yes, 5000, false, "fitsAnotherCamera"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QDateTime> own;
        if (c.ownFromStartMs)
            own = kWindowStart.addMSecs(*c.ownFromStartMs);
        const CaptureWindowSeedFit fit
            = Resolver::captureWindowSeedFit(c.window, own, c.recording, c.sameKind, c.allowanceMs);
        EXPECT_EQ(fit.fits, c.fits);
        EXPECT_EQ(fit.reason, QString::fromUtf8(c.reason));
    }
}

TEST(CaptureWindowAnchors, ClipStartAnchorPrefersTheClosestCaptureThenTheClockError)
{
    const QDateTime own = kWindowStart.addSecs(3600);
    // Both captures lie 4000 ms from the recording's length: the main window wins.
    const VideoCaptureWindow two = withOther(capture(0, 96'000), capture(7000, 104'000));
    EXPECT_EQ(Resolver::clipStartAnchor(own, two, VideoRecordingLength {100'000, 0}),
        (VideoClipStartAnchor {kWindowStart, own, true}));
    // Now the main capture is 7000 ms off and the other one 1000 ms, so the anchor moves to the
    // other start at 7000 ms. The true marks an anchor taken from a capture.
    EXPECT_EQ(Resolver::clipStartAnchor(own, two, VideoRecordingLength {103'000, 0}),
        (VideoClipStartAnchor {kWindowStart.addMSecs(7000), own, true}));

    // A length of 200'000 ms does not fit the capture, so the clip's own clock is used less the
    // recorded error: own - 2500 ms. With an error of 0 the anchor equals own, and the second
    // field is left empty.
    VideoCaptureWindow clocked = capture(0, 96'000);
    clocked.cameraClockErrorMs = 2500;
    EXPECT_EQ(Resolver::clipStartAnchor(own, clocked, VideoRecordingLength {200'000, 0}),
        (VideoClipStartAnchor {own.addMSecs(-2500), own, false}));
    clocked.cameraClockErrorMs = 0;
    EXPECT_EQ(Resolver::clipStartAnchor(own, clocked, std::nullopt), (VideoClipStartAnchor {own, std::nullopt, false}));
}

TEST(CaptureWindowAnchors, CorroborationCentresOnCandidateStartsMovedByPlacedRecordings)
{
    const QDateTime sessionStart = kWindowStart.addSecs(-20);
    // Two cameras stopped together with captures of the clip's length, started 4 s apart; a
    // placed recording of the same length started 500 ms after the main capture.
    const VideoCaptureWindow window = withOther(capture(0, 120'000), capture(4000, 120'500));
    // An offset is the session start minus the recording start: the recording began 20'000 + 500
    // ms into the session, giving -20'500.
    const qint64 placedOffset = sessionStart.msecsTo(kWindowStart.addMSecs(500)) * -1;
    // The entry without an offset has no known start, so it adds no shift.
    const std::vector<PlacedVideoRecording> placed {{120'000, placedOffset}, {120'000, std::nullopt}};
    auto corroboration
        = Resolver::corroborateCaptureWindowAnchor(window, VideoRecordingLength {120'000, 0}, sessionStart, placed);
    ASSERT_TRUE(corroboration);
    // The placed recording began 500 ms after the main capture, whose length it equals, so both
    // candidate starts move by 500 ms, to 500 and 4500. The anchor is their middle, 2500, and the
    // tolerance is the half spread of 2000 ms plus 2001 ms.
    EXPECT_EQ(corroboration->anchor, kWindowStart.addMSecs(2500));
    EXPECT_EQ(corroboration->searchToleranceMs, 2000 + 2001);
    EXPECT_EQ(corroboration->candidateCaptures, 2);
    EXPECT_FALSE(corroboration->openCapture);
    EXPECT_FALSE(corroboration->estimateOffsetMs);

    // One capture and one delta: a single instant, so an estimate.
    corroboration = Resolver::corroborateCaptureWindowAnchor(
        capture(0, 120'000), VideoRecordingLength {120'000, 0}, sessionStart, placed);
    ASSERT_TRUE(corroboration);
    EXPECT_EQ(corroboration->estimateOffsetMs, sessionStart.msecsTo(kWindowStart.addMSecs(500)) * -1);

    // Nothing placed, or a length that fits no capture: nothing to corroborate.
    EXPECT_FALSE(Resolver::corroborateCaptureWindowAnchor(window, VideoRecordingLength {120'000, 0}, sessionStart, {}));
    EXPECT_FALSE(
        Resolver::corroborateCaptureWindowAnchor(window, VideoRecordingLength {60'000, 0}, sessionStart, placed));
}

TEST(CaptureWindowAnchors, RecordingsAreIdentifiedOnlyByACaptureNoOtherChose)
{
    const VideoCaptureWindow window = withOther(capture(0, 120'000), capture(200'000, 300'000));
    // Lengths of 119'000 and 121'000 ms both pick the 120'000 ms capture, so neither is
    // identified, even though the second is flagged false. 301'000 ms picks the other capture
    // alone. Results are keyed by position in the list, hence the 2.
    const std::vector<CaptureLengthCandidate> candidates {
        {true, VideoRecordingLength {119'000, 0}},
        {false, VideoRecordingLength {121'000, 0}}, // chooses the same capture
        {true, VideoRecordingLength {301'000, 0}},
    };
    const auto identified = Resolver::recordingsIdentifiedByCaptureLength(window, candidates);
    ASSERT_EQ(identified.size(), 1u);
    EXPECT_EQ(identified.at(2), (IdentifiedCapture {300'000, kWindowStart.addMSecs(200'000)}));
    // A recording of unknown length might belong to either capture, so its presence leaves the
    // other recording unidentified as well.
    EXPECT_TRUE(Resolver::recordingsIdentifiedByCaptureLength(window, {{true, std::nullopt}, candidates[2]}).empty());
}

TEST(CaptureWindowAnchors, SeedDecisionAllowsInsta360LateStopsAndLogsWithheldSeeds)
{
    LoggingTestScope logging;
    runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
    SessionRecordingSummary session;
    session.id = QStringLiteral("s-1");
    session.startedAt = kWindowStart;
    session.cameraDeviceType = QStringLiteral("insta360");
    session.videoCaptureWindow = capture(0, 600'000); // an allowance of 5000 ms
    auto chapter = [](qint64 index, qint64 lengthMs, const char *source) {
        SessionVideoSegment s;
        s.groupId = QStringLiteral("g1");
        s.chapterIndex = index;
        s.durationMs = lengthMs;
        s.sourceId = QString::fromUtf8(source);
        return s;
    };
    // 10 s short plus 1 s of slack per whole-second chapter still fits.
    EXPECT_TRUE(sessionVideoRecordingTakesCaptureWindowSeed(
        {chapter(2, 290'000, "insta360"), chapter(1, 300'000, "insta360")}, true, session));
    // This is 11'500 ms short, more than the base 5000 plus the allowance of 5000, and a length
    // that is no whole second earns no slack.
    EXPECT_FALSE(sessionVideoRecordingTakesCaptureWindowSeed({chapter(1, 588'500, "insta360")}, true, session));
    EXPECT_FALSE(sessionVideoRecordingTakesCaptureWindowSeed({chapter(1, 600'000, "phoneRear")}, false, session));
    EXPECT_FALSE(sessionVideoRecordingTakesCaptureWindowSeed({}, true, session));
    std::vector<DiagnosticLogEntry> withheld;
    for (const auto &entry : logging.entries()) {
        if (entry.message
            == QStringLiteral("Camera-timer estimate withheld: the clip is not the capture the app started"))
            withheld.push_back(entry);
    }
    ASSERT_EQ(withheld.size(), 1u); // the phone clip was asked without logging
    EXPECT_EQ((*withheld[0].fields)["reason"], "lengthMismatch");
    EXPECT_EQ((*withheld[0].fields)["recordingMs"], 588'500);
    EXPECT_EQ((*withheld[0].fields)["captureMs"], 600'000);
}

struct CaptureTierFixture : ::testing::Test {
    CaptureTierFixture() { runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    VideoAutoSyncBreakdown append(VideoAutoSyncBreakdown b, bool seed, bool available, VideoAutoSyncEstimate estimate,
        VideoAutoSyncMode mode, VideoAutoSyncMethodSet skipped = {})
    {
        return runTask(appendSessionVideoCaptureWindowTier(
            std::move(b), seed, available, std::move(estimate), mode,
            [this](VideoAutoSyncMethod, const std::optional<VideoAutoSyncMethodOutcome> &o) { calls.push_back(o); },
            std::move(skipped)));
    }

    static VideoAutoSyncEstimate value(std::optional<qint64> v)
    {
        // The coroutine reads v from the closure, so the closure has to live until its task has
        // finished.
        return [v]() -> QCoro::Task<std::optional<qint64>> { co_return v; };
    }

    LoggingTestScope logging;
    std::vector<std::optional<VideoAutoSyncMethodOutcome>> calls;
};

TEST_F(CaptureTierFixture, AppendsTheEstimateAndAppliesItOnlyAsTheSeedOfAnUnplacedClip)
{
    VideoAutoSyncBreakdown chirped;
    chirped.outcomes.push_back(
        {VideoAutoSyncMethod::chirp, true, std::nullopt, true, true, 1200, VideoAutoSyncConfidence::high});
    chirped.appliedResult = VideoAutoSyncAppliedResult {1200, QStringLiteral("chirp")};

    // In automatic mode a clip that already has an applied result is left alone, and on demand a
    // method in the skipped set is too. Both return the breakdown unchanged without calling back.
    EXPECT_EQ(append(chirped, true, true, value(800), VideoAutoSyncMode::automatic), chirped);
    EXPECT_EQ(append({}, true, true, value(800), VideoAutoSyncMode::onDemand, {VideoAutoSyncMethod::captureWindow}),
        VideoAutoSyncBreakdown {});
    EXPECT_TRUE(calls.empty());

    // On demand the estimate is added beside the earlier result: the outcome reports 800 ms, but
    // the clip stays at the chirp's 1200 ms.
    auto b = append(chirped, true, true, value(800), VideoAutoSyncMode::onDemand);
    ASSERT_EQ(b.outcomes.size(), 2u);
    EXPECT_EQ(b.outcomes[1],
        (VideoAutoSyncMethodOutcome {VideoAutoSyncMethod::captureWindow, true, std::nullopt, true, false, 800,
            VideoAutoSyncConfidence::medium}));
    EXPECT_EQ(b.appliedResult, chirped.appliedResult);

    b = append({}, true, true, value(800), VideoAutoSyncMode::automatic);
    EXPECT_EQ(b.appliedResult, (VideoAutoSyncAppliedResult {800, QStringLiteral("captureWindow")}));
    b = append({}, false, true, value(800), VideoAutoSyncMode::automatic); // a corroboration estimate only
    EXPECT_TRUE(b.outcomes[0].found);
    EXPECT_FALSE(b.appliedResult);

    // Three different causes must give the same outcome: the tier is not available, the estimate
    // comes back empty, or it throws. The exception is caught and logged, so the breakdown still
    // comes back.
    const auto notRan = VideoAutoSyncMethodOutcome::unavailable(VideoAutoSyncMethod::captureWindow, std::nullopt);
    EXPECT_EQ(append({}, true, false, value(800), VideoAutoSyncMode::automatic).outcomes[0], notRan);
    EXPECT_EQ(append({}, true, true, value(std::nullopt), VideoAutoSyncMode::automatic).outcomes[0], notRan);
    VideoAutoSyncEstimate failing = []() -> QCoro::Task<std::optional<qint64>> {
        throw std::runtime_error("no seed");
        // Never reached, but a co_return makes the lambda a coroutine, so the exception travels
        // through the task instead of leaving the call itself.
        co_return std::nullopt;
    };
    EXPECT_EQ(append({}, true, true, failing, VideoAutoSyncMode::automatic).outcomes[0], notRan);
    bool warned = false;
    for (const auto &entry : logging.entries())
        warned = warned || entry.message == QStringLiteral("Camera-timer video sync estimate failed");
    EXPECT_TRUE(warned);
    // Every run announces the tier and then reports its outcome.
    EXPECT_FALSE(calls[0]);
    EXPECT_TRUE(calls[1]);
}

} // namespace
