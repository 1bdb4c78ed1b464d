/*
 * Checks how far a camera's own clock is off, measured by comparing a clip's recorded start with
 * the start its saved alignment gives it. The first tests cover the pure parts: classifying and
 * rounding an error, snapping to zone offsets, and fingerprinting an alignment. The fixture tests
 * then build chapters with a known 95 s error and pass them with an alignment and a session
 * through measuring, logging and the comparison with errors the session already holds.
 */
#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session/domain/video_capture_window.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/domain/camera_zone_offset.h"
#include "quintrel_core/features/video_sync/domain/session_video_sync_alignment.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
// A fixed UTC instant keeps the results independent of the machine's clock and time zone.
const QDateTime kClockSessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);

using Kind = SessionVideoClockErrorKind;

TEST(SessionVideoClockError, ClassifiesTimeZonesAndRoundsTheShownAmount)
{
    struct Case {
        const char *name;
        qint64 errorMs;
        Kind kind;
        // Days, hours, minutes and seconds, without a sign: the cases that are behind also expect
        // positive numbers.
        SessionVideoClockErrorMagnitude magnitude;
        bool warns;
    };
    // The shown amount gets coarser as the error grows: 25 s becomes 30 s, 95 s becomes 1 min 40
    // s, and 50 hours become 2 days with the odd 2 hours dropped. A time zone error shows the zone
    // step, so 29 minutes read as 30.
    const Case cases[] = {
        {"1 h 0 min 40 s ahead", kHour + 40 * kSecond, Kind::timeZone, {0, 1, 0, 0}, true},
        {"29 minutes ahead", 29 * kMinute, Kind::timeZone, {0, 0, 30, 0}, true},
        {"20 minutes ahead", 20 * kMinute, Kind::clock, {0, 0, 20, 0}, true},
        {"27 hours ahead", 27 * kHour, Kind::clock, {0, 27, 0, 0}, true},
        {"50 hours ahead", 50 * kHour, Kind::clock, {2, 0, 0, 0}, true},
        {"95 s behind", -95 * kSecond, Kind::clock, {0, 0, 1, 40}, true},
        {"25 s behind", -25 * kSecond, Kind::clock, {0, 0, 0, 30}, false},
        {"5 h 30 min behind", -(5 * kHour + 30 * kMinute) + 90 * kSecond, Kind::timeZone, {0, 5, 30, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SessionVideoClockError error {c.errorMs, SessionVideoClockError::classify(c.errorMs), "chirp"};
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.magnitude(), c.magnitude);
        EXPECT_EQ(error.warrantsWarning(), c.warns);
    }
    // The text keeps the signed, unrounded milliseconds, unlike magnitude.
    EXPECT_EQ((SessionVideoClockError {-95'000, Kind::clock, "rpm"}).toString(),
        "SessionVideoClockError(errorMs: -95000, kind: clock, source: rpm)");
}

// The offset is rounded to the nearest quarter hour and accepted only if that is near enough: 5 h
// 31 min is 1 minute from 5 h 30 min and passes, while 3 h 7 min 40 s is 7 min 20 s from 3 h 15
// min, beyond the 5 minutes allowed.
TEST(SessionVideoClockError, CameraZoneOffsetRoundsToAQuarterHourWithinTheTolerance)
{
    constexpr qint64 tolerance = 300 * kSecond;
    EXPECT_FALSE(cameraZoneOffset(14 * kHour + 10 * kMinute, tolerance)); // rounds beyond +14 h
    EXPECT_EQ(cameraZoneOffset(-(5 * kHour + 31 * kMinute), tolerance), -(5 * kHour + 30 * kMinute));
    EXPECT_FALSE(cameraZoneOffset(3 * kHour + 7 * kMinute + 40 * kSecond, tolerance));
    EXPECT_EQ(roundToQuarterHour(-7 * kMinute - 30 * kSecond), -15 * kMinute); // halves away from zero
}

// Places group g1 as the reference, 4 s before the session.
SessionVideoAlignment fixedAlignment(qint64 offsetMs)
{
    SessionVideoAlignment::Fields fields;
    fields.referenceOffsetMs = offsetMs;
    fields.referenceGroupKey = QStringLiteral("g1");
    return SessionVideoAlignment(fields);
}

TEST(SessionVideoSyncAlignmentOf, ForwardsTheAlignmentAndFingerprintsItsPlacement)
{
    const SessionVideoSyncAlignmentPtr base = SessionVideoSyncAlignmentOf::of(fixedAlignment(4000));
    SessionVideoSegment reference;
    reference.groupId = QStringLiteral("g1");
    EXPECT_EQ(base->clipOffsetMs(reference), 4000);
    // Yields a separate alignment; the last check shows that base still has the fingerprint of a
    // 4000 ms placement.
    const SessionVideoSyncAlignmentPtr moved = base->withReferenceOffset(2500);
    EXPECT_EQ(moved->clipOffsetMs(reference), 2500);
    EXPECT_NE(moved->placementFingerprint(), base->placementFingerprint());
    // Built separately from equal fields, so the fingerprint must depend on the placement and not
    // on object identity.
    EXPECT_EQ(SessionVideoSyncAlignmentOf::of(fixedAlignment(4000))->placementFingerprint(),
              base->placementFingerprint());
}

// Supplies a session and an alignment that agree with the chapters: reference offset 4000 puts g1
// at session time -4000.
struct ClockErrorFixture : ::testing::Test {
    ClockErrorFixture()
    {
        runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
        session.id = QStringLiteral("s-9");
        session.startedAt = kClockSessionStart;
    }

    // The camera's own start says 95 s later than the true start (offset 4 s: 4 s before the session).
    SessionVideoSegment chapter(qint64 index, qint64 sessionStartMs, std::optional<QString> syncSource) const
    {
        SessionVideoSegment s;
        s.localPath = QStringLiteral("/clips/GX01000%1.MP4").arg(index);
        s.sourceFileName = QStringLiteral("GX01000%1.MP4").arg(index);
        s.groupId = QStringLiteral("g1");
        s.chapterIndex = index;
        s.sessionStartMs = sessionStartMs;
        // Adds the chapter's distance from the group start, so each chapter has the same error.
        // For sessionStartMs -4000 the camera says +91 s against a true -4 s, for 60000 it says
        // +155 s against +60 s: 95 s both times.
        s.captureStartedAt = kClockSessionStart.addMSecs(-4000 + 95'000 + (sessionStartMs + 4000));
        s.syncSource = syncSource;
        return s;
    }

    LoggingTestScope logging;
    SessionRecordingSummary session;
    SessionVideoSyncAlignmentOf alignment {fixedAlignment(4000)};
};

TEST_F(ClockErrorFixture, MeasuresTheFirstChapterOfGroupsPlacedByAMeasuredMethodOrByHand)
{
    // Listed in reverse, so picking the first chapter cannot rely on list order.
    const QList<SessionVideoSegment> chirped {chapter(2, 60'000, "chirp"), chapter(1, -4000, "chirp")};
    EXPECT_EQ(SessionVideoClockError::firstChapterOf(chirped, "g1")->chapterIndex, 1);
    EXPECT_EQ(SessionVideoClockError::measure(alignment, "g1", chirped, session),
        (SessionVideoClockError {95'000, Kind::clock, "chirp"}));
    EXPECT_EQ(
        SessionVideoClockError::measure(alignment, "g1", {chapter(1, -4000, "manual")}, session)->source, "manual");
    EXPECT_FALSE(SessionVideoClockError::measure(alignment, "other", chirped, session));

    // No stored source, but a kept detected offset of a measured method.
    SessionVideoSegment detected = chapter(1, -4000, std::nullopt);
    // Matches the 4000 ms at which the alignment places the clip, so rpm can stand in as the
    // source of the placement.
    detected.autoSyncOffsetMs = 4000;
    detected.autoSyncSource = QStringLiteral("rpm");
    EXPECT_EQ(SessionVideoClockError::measure(alignment, "g1", {detected}, session)->source, "rpm");

    // Never measured: capture-window estimates, phone clips, clips without their own start,
    // and sessions imported from another logger.
    EXPECT_FALSE(SessionVideoClockError::measure(alignment, "g1", {chapter(1, -4000, "captureWindow")}, session));
    SessionVideoSegment phone = chapter(1, -4000, "chirp");
    // The phone source rules the clip out even though its sync source, chirp, is a measured
    // method.
    phone.sourceId = QStringLiteral("phoneRear");
    EXPECT_FALSE(SessionVideoClockError::measure(alignment, "g1", {phone}, session));
    SessionVideoSegment undated = chapter(1, -4000, "chirp");
    undated.captureStartedAt.reset();
    EXPECT_FALSE(SessionVideoClockError::measure(alignment, "g1", {undated}, session));
    // Works on a copy, because the logging check below needs the session without an import source.
    SessionRecordingSummary imported = session;
    imported.importSource = QStringLiteral("csv");
    EXPECT_FALSE(SessionVideoClockError::measure(alignment, "g1", chirped, imported));

    const auto logged = logSessionVideoClockError(alignment, "g1", chirped, session, "manual_save");
    ASSERT_TRUE(logged);
    bool found = false;
    for (const auto &entry : logging.entries()) {
        if (entry.message != QStringLiteral("Camera clock error measured from a saved alignment"))
            continue;
        found = true;
        EXPECT_EQ((*entry.fields)["clockErrorMs"], 95'000);
        EXPECT_EQ((*entry.fields)["trigger"], "manual_save");
        EXPECT_EQ((*entry.fields)["warns"], true);
        // The log holds the first chapter's file name in lower case.
        EXPECT_EQ((*entry.fields)["clip"], "gx010001.mp4");
    }
    EXPECT_TRUE(found);
}

// An error counts as kept when a recorded one lies within 30 s, limit included: 95000 against
// 65000 is exactly 30000 ms apart and matches, 64999 misses by 1 ms.
TEST_F(ClockErrorFixture, AnErrorTheSessionAlreadyRecordedIsKept)
{
    const SessionVideoClockError error {95'000, Kind::clock, "chirp"};
    EXPECT_FALSE(error.isKeptBy(session));
    session.videoCaptureWindow.cameraClockErrorMs = 65'000; // 30 s apart: still the same error
    EXPECT_TRUE(error.isKeptBy(session));
    session.videoCaptureWindow.cameraClockErrorMs = 64'999;
    EXPECT_FALSE(error.isKeptBy(session));
    VideoCaptureWindow other;
    other.cameraClockErrorMs = 100'000;
    // Entries of other cameras count as well: 100000 is 5 s away, so the error is kept although
    // the main value still misses.
    session.videoCaptureWindow.otherCameras.append({QStringLiteral("cam-2"), other});
    EXPECT_TRUE(error.isKeptBy(session));
}

} // namespace
