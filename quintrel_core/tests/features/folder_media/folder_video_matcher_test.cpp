/*
 * Checks how clips from a folder are grouped into recordings, placed on a session's timeline and
 * ranked by confidence. Each test builds clips from a name, a duration and an optional clock, runs
 * them against a twenty-minute session starting at 12:00 UTC and reads the resulting matches. The
 * later tests cover the filters that decide which files deserve a closer look: plausibility by
 * clock, and the plan for probing durations when only the capture length can identify a recording.
 */
#include "quintrel_core/features/folder_media/domain/folder_video_matcher.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/tests/support/fixed_time_zone.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

namespace quintrel {
namespace {

const QDateTime kSessionStart = QDateTime(QDate(2024, 5, 12), QTime(12, 0), QTimeZone::utc());
constexpr qint64 kSessionMs = 20 * 60'000;

// Without an offset argument the session does not know its own zone, which sends camera clock
// readings to the system zone.
SessionRecordingSummary session(std::optional<int> recordedUtcOffsetMinutes = std::nullopt)
{
    SessionRecordingSummary summary;
    summary.id = QStringLiteral("s1");
    summary.startedAt = kSessionStart;
    summary.stoppedAt = kSessionStart.addMSecs(kSessionMs);
    summary.recordedUtcOffsetMinutes = recordedUtcOffsetMinutes;
    return summary;
}

// Every clip has 1000 bytes, so a match's totalBytes tells how many files it holds.
ImportMediaFile clip(const char *name, std::optional<qint64> durationMs, std::optional<QDateTime> createdAt = std::nullopt)
{
    ImportMediaFile file {QStringLiteral("100GOPRO"), QString::fromLatin1(name), 1000, durationMs};
    file.createdAt = createdAt;
    return file;
}

class FolderVideoMatcherTest : public ::testing::Test {
protected:
    // Camera readings without a known offset are interpreted in the system zone. Pinning it keeps
    // the results the same on any machine.
    FixedTimeZone m_zone {"Europe/Berlin"};
    FolderVideoMatcher m_matcher;
};

TEST_F(FolderVideoMatcherTest, ConfidenceFollowsWhereTheRecordingLies)
{
    struct Case {
        const char *what;
        qint64 startOffsetMs; // from the session start
        qint64 durationMs;
        double confidence;
    };
    // The first clip lasts 22 minutes around the 20-minute session, which gives 0.7 + 0.3 * 20 /
    // 22, about 0.973. The two early clips both end 8 minutes before the session, so it is the
    // distance of their start, 9 or 11 minutes, that separates 0.2 from 0.08. After the end the
    // step lies between 4 and 6 minutes.
    const Case cases[] = {
        {"covers the session", -60'000, kSessionMs + 120'000, 0.7 + 0.3 * kSessionMs / double(kSessionMs + 120'000)},
        {"ends 8 min before, starts 9 min before", -9 * 60'000, 60'000, 0.2},
        {"ends 8 min before, starts 11 min before", -11 * 60'000, 3 * 60'000, 0.08},
        {"starts 4 min after the end", kSessionMs + 4 * 60'000, 60'000, 0.2},
        {"starts 6 min after the end", kSessionMs + 6 * 60'000, 60'000, 0.08},
    };
    for (const Case &c : cases) {
        const auto matches = m_matcher.rankMatches(
            {clip("GX010001.MP4", c.durationMs, kSessionStart.addMSecs(c.startOffsetMs))}, session());
        ASSERT_EQ(matches.size(), 1) << c.what;
        EXPECT_NEAR(matches[0]->confidence, c.confidence, 1e-9) << c.what;
    }
}

TEST_F(FolderVideoMatcherTest, ARecordingWithoutAnyClockIsPlacedAtTheStart)
{
    // The text file is not a video and yields no match. The clip has a duration but no clock, so
    // it is offered from 0 with a low score instead of being dropped.
    const auto matches = m_matcher.rankMatches({clip("GX010001.MP4", 5 * 60'000), clip("notes.txt", 1)}, session());
    ASSERT_EQ(matches.size(), 1);
    EXPECT_DOUBLE_EQ(matches[0]->confidence, 0.1);
    ASSERT_EQ(matches[0]->segments.size(), 1);
    EXPECT_EQ(matches[0]->segments[0].sessionStartMs, 0);
    EXPECT_EQ(matches[0]->segments[0].sessionEndMs, 5 * 60'000);
    EXPECT_EQ(matches[0]->totalBytes, 1000);
}

TEST_F(FolderVideoMatcherTest, AnUntimedChapterCapsTheConfidenceAndGapsBreakContiguity)
{
    // The second chapter has no duration, so it is unknown how much of the session the recording
    // covers. It stays in the match, but the score may not pass 0.49.
    const auto capped = m_matcher.rankMatches({clip("GX010001.MP4", 8 * 60'000, kSessionStart), clip("GX020001.MP4", std::nullopt)},
        session());
    ASSERT_EQ(capped.size(), 1);
    EXPECT_EQ(capped[0]->segments.size(), 2);
    EXPECT_LE(capped[0]->confidence, 0.49);

    // Chapter 2 is missing between 1 and 3, so chapter 3 cannot be assumed to follow directly.
    const auto gap = m_matcher.rankMatches(
        {clip("GX010001.MP4", 5 * 60'000, kSessionStart), clip("GX030001.MP4", 5 * 60'000)}, session());
    ASSERT_EQ(gap.size(), 1);
    EXPECT_LE(gap[0]->confidence, 0.49);
    // A recording may begin with chapter 2 as long as the rest is gapless. Two chapters of 10
    // minutes fill the 20-minute session exactly, hence the full score.
    const auto fromTwo = m_matcher.rankMatches(
        {clip("GX020001.MP4", 10 * 60'000, kSessionStart), clip("GX030001.MP4", 10 * 60'000)}, session());
    ASSERT_EQ(fromTwo.size(), 1);
    EXPECT_DOUBLE_EQ(fromTwo[0]->confidence, 1.0);
}

TEST_F(FolderVideoMatcherTest, ACameraReadingIsPlacedByTheRecordedOffsetElseInThisZone)
{
    ImportMediaFile file = clip("GX010001.MP4", 60'000);
    // 14:05 on the camera: 12:05 UTC both by a +120 offset and in Berlin summer time.
    file.cameraClockStartedAt = QDateTime(QDate(2024, 5, 12), QTime(14, 5), QTimeZone::utc());
    // An offset of +60 turns 14:05 into 13:05 UTC, 65 minutes after the start. It differs from
    // Berlin's +120 on purpose, so the result shows which of the two was used.
    const auto withOffset = m_matcher.rankMatches({file}, session(60));
    ASSERT_EQ(withOffset.size(), 1);
    EXPECT_EQ(withOffset[0]->segments[0].captureStartedAt, kSessionStart.addSecs(65 * 60));
    const auto inZone = m_matcher.rankMatches({file}, session());
    EXPECT_EQ(inZone[0]->segments[0].captureStartedAt, kSessionStart.addSecs(5 * 60));
    EXPECT_EQ(inZone[0]->segments[0].sessionStartMs, 5 * 60'000);
}

TEST_F(FolderVideoMatcherTest, ALongRecordingOffersOnlyTheChaptersOverTheSession)
{
    // Five 16-minute chapters from 11:22; the session runs 12:00 to 12:20 with 5 min margins,
    // so only the third (11:54) and the fourth (12:10) lie over it.
    QList<ImportMediaFile> files;
    const char *names[] = {"GX010007.MP4", "GX020007.MP4", "GX030007.MP4", "GX040007.MP4", "GX050007.MP4"};
    for (const char *name : names)
        files.append(clip(name, 16 * 60'000));
    // Only the first chapter has a clock. The others are placed by adding up durations: 11:22,
    // 11:38, 11:54, 12:10 and 12:26. The second ends at 11:54, before the margin opens at 11:55,
    // and the fifth starts after it closes at 12:25.
    files[0].createdAt = kSessionStart.addSecs(-38 * 60);
    const auto matches = m_matcher.rankMatches(files, session());
    ASSERT_EQ(matches.size(), 1);
    const auto &segments = matches[0]->segments;
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0].chapterIndex, 3);
    // Chapter 3 began 6 minutes before the session, but session times do not go below 0. Chapter 4
    // follows one full chapter length later, at 16 minutes, while its capture time keeps the real
    // 12:10.
    EXPECT_EQ(segments[0].sessionStartMs, 0);
    EXPECT_EQ(segments[1].sessionStartMs, 16 * 60'000);
    EXPECT_EQ(segments[1].captureStartedAt, kSessionStart.addSecs(10 * 60));
    EXPECT_EQ(matches[0]->totalBytes, 2000);
}

TEST_F(FolderVideoMatcherTest, EqualScoresThatMissAreOrderedByDistance)
{
    // All three miss the session by hours and score alike. The two at 2 hours come before the one
    // at 3 hours, and between those two the order 0002, 0003 is kept.
    const auto matches = m_matcher.rankMatches({clip("GX010001.MP4", 60'000, kSessionStart.addSecs(-3 * 3600)),
                                                   clip("GX010002.MP4", 60'000, kSessionStart.addSecs(-2 * 3600)),
                                                   clip("GX010003.MP4", 60'000, kSessionStart.addSecs(-2 * 3600))},
        session());
    ASSERT_EQ(matches.size(), 3);
    EXPECT_EQ(matches[0]->segments[0].file.name, u"GX010002.MP4");
    EXPECT_EQ(matches[1]->segments[0].file.name, u"GX010003.MP4");
    EXPECT_EQ(matches[2]->segments[0].file.name, u"GX010001.MP4");
}

TEST_F(FolderVideoMatcherTest, PlausibilityWidensForAnUnknownZone)
{
    ImportMediaFile reading = clip("GX010001.MP4", 60'000);
    // Both clips lie 13 hours after the session start. For a camera reading that can still be a
    // zone difference, while a creation time in UTC leaves no such doubt.
    reading.cameraClockStartedAt = kSessionStart.addSecs(13 * 3600);
    ImportMediaFile stamped = clip("GX010002.MP4", 60'000, kSessionStart.addSecs(13 * 3600));
    ImportMediaFile none = clip("GX010003.MP4", 60'000);
    const QList<SessionRecordingSummary> sessions {session()};
    EXPECT_TRUE(m_matcher.isPlausibleForAnyForTesting(reading, sessions, {}));
    EXPECT_FALSE(m_matcher.isPlausibleForAnyForTesting(stamped, sessions, {}));
    // A clip without any clock offers nothing to judge by and does not count as plausible.
    EXPECT_FALSE(m_matcher.isPlausibleForAnyForTesting(none, sessions, {}));
    EXPECT_EQ(m_matcher.plausibleSourcePaths({reading, stamped, none}, sessions),
        QSet<QString> {QStringLiteral("100GOPRO/GX010001.MP4")});
}

TEST_F(FolderVideoMatcherTest, ARecordingFarFromItsOwnClockIsIdentifiedByTheCaptureLength)
{
    SessionRecordingSummary captured = session();
    // The camera confirmed start and stop 600 s apart, which is exactly the length of the clip
    // below.
    captured.videoCaptureWindow.startAcknowledgedAt = kSessionStart.addSecs(30);
    captured.videoCaptureWindow.stopAcknowledgedAt = kSessionStart.addSecs(30 + 600);
    struct Case {
        qint64 hoursAway;
        bool identified;
    };
    // Thirteen hours off is too near for the length to decide, and the clip stays an ordinary miss
    // at 0.08. At fifteen hours the equal length identifies it.
    for (const Case &c : {Case {13, false}, Case {15, true}}) {
        const QDateTime own = kSessionStart.addSecs(30 + c.hoursAway * 3600);
        const auto matches = m_matcher.rankMatches({clip("GX010001.MP4", 600'000, own)}, captured);
        ASSERT_EQ(matches.size(), 1);
        EXPECT_EQ(matches[0]->identifiedByLength, c.identified) << c.hoursAway;
        if (c.identified) {
            // The clip is placed where the capture began, 30 s into the session, but keeps its own
            // clock as capture time. Its score stays capped because only the length speaks for it.
            EXPECT_EQ(matches[0]->segments[0].sessionStartMs, 30'000);
            EXPECT_EQ(matches[0]->segments[0].captureStartedAt, own);
            EXPECT_LE(matches[0]->confidence, 0.49);
        } else {
            EXPECT_DOUBLE_EQ(matches[0]->confidence, 0.08);
        }
    }

    QList<ImportMediaFile> untimed;
    // The names run from GX010000 to GX010040. Each has its own file number, so they form 41
    // separate recordings, none with a known duration.
    for (int i = 0; i < 41; ++i)
        untimed.append(clip(QStringLiteral("GX01%1.MP4").arg(i, 4, 10, QLatin1Char('0')).toLatin1().constData(), std::nullopt));
    const CaptureLengthProbePlan tooMany = m_matcher.captureLengthProbePlan(untimed, {captured}, {});
    // Over the limit the plan names no paths at all, yet still reports how many recordings there
    // were.
    EXPECT_TRUE(tooMany.tooMany);
    EXPECT_TRUE(tooMany.paths.isEmpty());
    EXPECT_EQ(tooMany.recordings, 41);
    // The path in the last argument is left out of the plan, so one of the two recordings remains.
    const CaptureLengthProbePlan two = m_matcher.captureLengthProbePlan(untimed.mid(0, 2), {captured},
        {QStringLiteral("100GOPRO/GX010000.MP4")});
    EXPECT_FALSE(two.tooMany);
    EXPECT_EQ(two.paths, QSet<QString> {QStringLiteral("100GOPRO/GX010001.MP4")});
    EXPECT_EQ(two.recordings, 1);
    // This session has no capture window and thus no length to compare with. The plan is empty,
    // and not even marked as too many.
    EXPECT_EQ(m_matcher.captureLengthProbePlan(untimed, {session()}, {}), CaptureLengthProbePlan {});
}

} // namespace
} // namespace quintrel
