/*
 * Checks how clips on a camera card are ranked as the video of one recorded session. The tests
 * build a 20-minute session and a few clips whose times are offsets from its start, pass both to
 * rankMatches and read the best match first. They cover placing by clock, by a known clock error
 * and by clip length, and the low-scored fallbacks that remain when none of these fits. The
 * matcher is a shared constant, so the tests do not depend on their order.
 */
#include "quintrel_core/features/camera_import/data/gopro_video_matcher.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

namespace quintrel {
namespace {

const QDateTime kMatchStart(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
constexpr qint64 kMatchMinute = 60'000;

// Without ackFromStartMs the capture window stays empty, which rules out what depends on a
// confirmed capture. With it, the window runs from that offset, negative for before the session,
// to the session's end at 20 minutes.
SessionRecordingSummary matchSession(std::optional<qint64> ackFromStartMs = std::nullopt, std::optional<qint64> clockErrorMs = std::nullopt)
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("s1");
    s.startedAt = kMatchStart;
    s.stoppedAt = kMatchStart.addMSecs(20 * kMatchMinute);
    if (ackFromStartMs) {
        s.videoCaptureWindow.startAcknowledgedAt = kMatchStart.addMSecs(*ackFromStartMs);
        s.videoCaptureWindow.stopAcknowledgedAt = kMatchStart.addMSecs(20 * kMatchMinute);
    }
    s.videoCaptureWindow.cameraClockErrorMs = clockErrorMs;
    s.cameraRemoteId = QStringLiteral("USB-AUTO");
    return s;
}

// A missing fromStartMs leaves createdAt unset, which stands for a clip whose time the camera did
// not give.
ImportMediaFile cardClip(const QString &name, std::optional<qint64> fromStartMs, std::optional<qint64> durationMs, qint64 size = 100)
{
    ImportMediaFile f;
    f.folder = QStringLiteral("100GOPRO");
    f.name = name;
    f.sizeBytes = size;
    if (fromStartMs)
        f.createdAt = kMatchStart.addMSecs(*fromStartMs);
    f.durationMs = durationMs;
    return f;
}

const GoProVideoMatcher kGoProMatcher;
const std::optional<QString> kMatchCamera = QStringLiteral("USB-AUTO");

TEST(GoProVideoMatcher, ChaptersOfOneRecordingFollowEachOtherWhateverTheirOwnTimesSay)
{
    // Just the first chapter's time counts: it starts at minute 1, and each later one starts where
    // the one before ends, at 6 and 11, although their own times say 3 and 17. The THM file adds
    // no segment.
    const auto matches = kGoProMatcher.rankMatches(kMatchCamera,
        {cardClip(QStringLiteral("GX010001.MP4"), kMatchMinute, 5 * kMatchMinute), cardClip(QStringLiteral("GX020001.MP4"), 3 * kMatchMinute, 5 * kMatchMinute),
            cardClip(QStringLiteral("GX030001.MP4"), 17 * kMatchMinute, 5 * kMatchMinute), cardClip(QStringLiteral("GX010001.THM"), kMatchMinute, {})},
        matchSession());
    ASSERT_EQ(matches.size(), 1);
    const auto &segments = matches.first()->segments;
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[0].sessionStartMs, kMatchMinute);
    EXPECT_EQ(segments[1].sessionStartMs, 6 * kMatchMinute);
    EXPECT_EQ(segments[2].sessionStartMs, 11 * kMatchMinute);
    EXPECT_EQ(segments[2].sessionEndMs, 16 * kMatchMinute);
    EXPECT_EQ(segments[1].chapterIndex, 2);
    EXPECT_DOUBLE_EQ(matches.first()->score, matches.first()->confidence + 0.03 + 0.01);
}

TEST(GoProVideoMatcher, NearnessToTheSessionDecidesAClockMatchOnlyWithAnEarlyAcknowledgement)
{
    // The clips end 19 or 21 minutes before the session, and the acknowledgement at -30 minutes
    // precedes both. The limit therefore lies between these two distances, and without an
    // acknowledgement even 19 minutes gives a fallback.
    const struct {
        qint64 endedBeforeStartMs;
        bool ack;
        bool clockMatch;
    } cases[] = {{19 * kMatchMinute, true, true}, {21 * kMatchMinute, true, false}, {19 * kMatchMinute, false, false}};
    for (const auto &c : cases) {
        const auto matches = kGoProMatcher.rankMatches(kMatchCamera,
            {cardClip(QStringLiteral("GX010001.MP4"), -c.endedBeforeStartMs - 5 * kMatchMinute, 5 * kMatchMinute)},
            matchSession(c.ack ? std::optional<qint64>(-30 * kMatchMinute) : std::nullopt));
        ASSERT_FALSE(matches.isEmpty());
        // A fallback has confidence 0.10 and no overlap; a clock match near the session keeps 0 overlap too.
        EXPECT_EQ(matches.first()->confidence != 0.10, c.clockMatch) << c.endedBeforeStartMs << c.ack;
        EXPECT_EQ(matches.first()->overlapMs, 0);
    }
}

TEST(GoProVideoMatcher, TwoOverlappingRecordingsGiveACombinedMatchAboveEither)
{
    // The file numbers 0001 and 0002 make these separate recordings, so there are three matches:
    // either one alone and both together. The combined overlap is 8 + 8 = 16 minutes.
    const auto matches = kGoProMatcher.rankMatches(kMatchCamera,
        {cardClip(QStringLiteral("GX010001.MP4"), 0, 8 * kMatchMinute), cardClip(QStringLiteral("GX010002.MP4"), 10 * kMatchMinute, 8 * kMatchMinute)},
        matchSession());
    ASSERT_EQ(matches.size(), 3);
    const auto &combined = *matches.first();
    EXPECT_EQ(combined.segments.size(), 2);
    EXPECT_EQ(combined.overlapMs, 16 * kMatchMinute);
    EXPECT_DOUBLE_EQ(combined.score, 0.06 + combined.confidence + 0.01);
}

TEST(GoProVideoMatcher, ARecordedClockErrorPlacesAFastCameraButCapsItsConfidence)
{
    // The camera runs an hour fast, so a clip stamped at minute 61 belongs at minute 1 of the
    // session. captureStartedAt keeps the camera's uncorrected time; the correction shows in
    // sessionStartMs.
    const qint64 hour = 60 * kMatchMinute;
    const auto corrected = kGoProMatcher.rankMatches(
        kMatchCamera, {cardClip(QStringLiteral("GX010001.MP4"), hour + kMatchMinute, 15 * kMatchMinute)}, matchSession(std::nullopt, hour));
    ASSERT_FALSE(corrected.isEmpty());
    EXPECT_LE(corrected.first()->confidence, 0.49);
    EXPECT_GT(corrected.first()->confidence, 0.3);
    EXPECT_EQ(corrected.first()->segments.first().sessionStartMs, kMatchMinute);
    EXPECT_EQ(corrected.first()->segments.first().captureStartedAt, kMatchStart.addMSecs(hour + kMatchMinute));
}

TEST(GoProVideoMatcher, ALengthThatFitsAConfirmedCaptureIdentifiesARecordingWithAWrongClock)
{
    const qint64 day = 24 * 60 * kMatchMinute;
    // An acknowledgement at 0 makes the confirmed capture exactly 20 minutes long, the same as the
    // clips below.
    SessionRecordingSummary s = matchSession(0);
    const auto far = kGoProMatcher.rankMatches(kMatchCamera, {cardClip(QStringLiteral("GX010001.MP4"), -2 * day, 20 * kMatchMinute)}, s);
    ASSERT_FALSE(far.isEmpty());
    EXPECT_TRUE(far.first()->identifiedByLength);
    EXPECT_EQ(far.first()->segments.first().sessionStartMs, 0);
    EXPECT_LE(far.first()->confidence, 0.49);
    // The same length at 13 hours' distance does not count as a wrong clock, while two days does.
    // The clip is still listed, but not as identified by its length.
    const auto near = kGoProMatcher.rankMatches(kMatchCamera, {cardClip(QStringLiteral("GX010001.MP4"), -13 * 60 * kMatchMinute, 20 * kMatchMinute)}, s);
    ASSERT_FALSE(near.isEmpty());
    EXPECT_FALSE(near.first()->identifiedByLength);
}

TEST(GoProVideoMatcher, FallbacksArePenalisedByTheirDistanceFromTheSession)
{
    const qint64 hour = 60 * kMatchMinute;
    // Each score is the base confidence less a distance penalty plus 0.01. The first clip ends 3
    // hours before the session and loses 0.125; one from two days before and one without a time
    // both lose 0.18. All three sums are negative, yet the clip is still returned.
    const struct {
        std::optional<qint64> fromStartMs;
        std::optional<qint64> durationMs;
        double score;
    } cases[] = {
        {-3 * hour - 10 * kMatchMinute, 10 * kMatchMinute, 0.10 - 0.125 + 0.01},
        {-48 * hour, 10 * kMatchMinute, 0.10 - 0.18 + 0.01},
        {std::nullopt, std::nullopt, 0.05 - 0.18 + 0.01},
    };
    for (const auto &c : cases) {
        const auto matches = kGoProMatcher.rankMatches(kMatchCamera, {cardClip(QStringLiteral("GX010001.MP4"), c.fromStartMs, c.durationMs)}, matchSession());
        ASSERT_EQ(matches.size(), 1);
        EXPECT_NEAR(matches.first()->score, c.score, 1e-9);
    }
    // With neither time nor duration, the segment ends with the session at 20 minutes.
    const auto untimed = kGoProMatcher.rankMatches(kMatchCamera, {cardClip(QStringLiteral("GX010001.MP4"), std::nullopt, std::nullopt)}, matchSession());
    EXPECT_EQ(untimed.first()->segments.first().sessionEndMs, 20 * kMatchMinute);
    EXPECT_TRUE(kGoProMatcher.rankMatches(kMatchCamera, {cardClip(QStringLiteral("GX010001.THM"), 0, kMatchMinute)}, matchSession()).isEmpty());
}

} // namespace
} // namespace quintrel
