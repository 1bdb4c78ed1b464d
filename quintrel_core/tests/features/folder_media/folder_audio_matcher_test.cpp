/*
 * Checks which audio files are offered for a recorded session and in what order. Candidates come
 * first, ranked by the confidence held in coverage; other audio files follow with coverage 0, so
 * they can still be picked by hand. Test files are placed relative to one fixed session start, by
 * header time and length or, for untimed files, by modified time alone.
 */
#include "quintrel_core/features/folder_media/domain/folder_audio_matcher.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/tests/support/fixed_time_zone.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

namespace quintrel::folder_audio_matcher_test {
namespace {

const QDateTime kSessionStart = QDateTime(QDate(2024, 5, 12), QTime(12, 0), QTimeZone::utc());
constexpr qint64 kSessionMs = 20 * 60'000;
constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;

SessionRecordingSummary session(qint64 lengthMs = kSessionMs)
{
    SessionRecordingSummary summary;
    summary.id = QStringLiteral("s1");
    summary.startedAt = kSessionStart;
    summary.stoppedAt = kSessionStart.addMSecs(lengthMs);
    return summary;
}

// A recorder file whose header gives its start, offset from the session start.
ImportMediaFile recording(const char *name, qint64 startOffsetMs, qint64 durationMs)
{
    ImportMediaFile file {QStringLiteral("REC"), QString::fromLatin1(name), 100, durationMs};
    file.createdAt = kSessionStart.addMSecs(startOffsetMs);
    return file;
}

// Has neither a start nor a length, so only the modified time, if given, can place it.
ImportMediaFile untimed(const char *name, std::optional<qint64> modifiedOffsetMs)
{
    ImportMediaFile file {QStringLiteral("REC"), QString::fromLatin1(name), 100, std::nullopt};
    if (modifiedOffsetMs)
        file.modifiedAt = kSessionStart.addMSecs(*modifiedOffsetMs);
    return file;
}

QStringList namesOf(const AudioImportMatch &match)
{
    QStringList names;
    for (const AudioImportChunk &chunk : match.chunks)
        names.append(chunk.file.name);
    return names;
}

class FolderAudioMatcherTest : public ::testing::Test {
protected:
    FixedTimeZone m_zone {"Europe/Berlin"};
    FolderAudioMatcher m_matcher;
};

TEST_F(FolderAudioMatcherTest, OnlyAudioFilesAreConsidered)
{
    EXPECT_TRUE(m_matcher.rankMatches({}, session()).isEmpty());
    const ImportMediaFile video {QStringLiteral("DCIM"), QStringLiteral("GX010001.MP4"), 100, 60'000};
    EXPECT_TRUE(m_matcher.rankMatches({video}, session()).isEmpty());

    // Even a recording far outside the session stays pickable.
    const auto matches = m_matcher.rankMatches({video, recording("far.wav", -20 * kHour, kMinute)}, session());
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(namesOf(*matches[0]), QStringList {"far.wav"});
    EXPECT_EQ(matches[0]->coverage, 0);
}

TEST_F(FolderAudioMatcherTest, ConfidenceFollowsWhereTheRecordingLies)
{
    struct Case {
        const char *what;
        ImportMediaFile file;
        double confidence; // negative: no candidate, only a zero-confidence choice
    };
    // The session runs from minute 0 to 20. A recording that misses it earns 0.2 when it ended 9
    // minutes before but 0.08 at 11, and after the end the step lies between 4 and 6 minutes. The
    // half case starts at minute 10 and runs past the end, so it covers 10 of 20 minutes.
    const Case cases[] = {
        {"ended 9 min before", recording("a.wav", -10 * kMinute, kMinute), 0.2},
        {"ended 11 min before", recording("a.wav", -12 * kMinute, kMinute), 0.08},
        {"ended 15 h before", recording("a.wav", -15 * kHour - kMinute, kMinute), -1},
        {"starts 4 min after the end", recording("a.wav", kSessionMs + 4 * kMinute, kMinute), 0.2},
        {"starts 6 min after the end", recording("a.wav", kSessionMs + 6 * kMinute, kMinute), 0.08},
        {"covers half", recording("a.wav", kSessionMs / 2, kHour), 0.5},
        {"untimed, modified 13 h after", untimed("a.wav", kSessionMs + 13 * kHour), 0.1},
        {"untimed, modified 15 h after", untimed("a.wav", kSessionMs + 15 * kHour), -1},
        {"untimed, modified 15 h before", untimed("a.wav", -15 * kHour), -1},
        {"untimed, no modified time", untimed("a.wav", std::nullopt), 0.1},
    };
    for (const Case &c : cases) {
        const auto matches = m_matcher.rankMatches({c.file}, session());
        // A case marked negative must also give one match, only with coverage 0.
        ASSERT_EQ(matches.size(), 1) << c.what;
        EXPECT_NEAR(matches[0]->coverage, c.confidence < 0 ? 0 : c.confidence, 1e-9) << c.what;
    }
}

TEST_F(FolderAudioMatcherTest, AChainKeepsOnlyTheChunksThatOverlapTheSession)
{
    // Three chunks of one recording, 10 minutes each, the first ending at the session start.
    const auto matches = m_matcher.rankMatches(
        {recording("ZOOM0001_01.WAV", -10 * kMinute, 10 * kMinute), recording("ZOOM0001_02.WAV", 0, 10 * kMinute),
            recording("ZOOM0001_03.WAV", 10 * kMinute, 10 * kMinute)},
        session(15 * kMinute));
    ASSERT_EQ(matches.size(), 2);
    EXPECT_EQ(namesOf(*matches[0]), (QStringList {"ZOOM0001_02.WAV", "ZOOM0001_03.WAV"}));
    // The second chunk adds 10 minutes and the third only the 5 before the session ends at minute
    // 15, so 15 of 15 are covered. The first ends exactly at the start; touching is no overlap, so
    // it becomes a choice of its own.
    EXPECT_EQ(matches[0]->overlapMs, 15 * kMinute);
    EXPECT_DOUBLE_EQ(matches[0]->coverage, 1.0);
    EXPECT_EQ(namesOf(*matches[1]), QStringList {"ZOOM0001_01.WAV"});
    EXPECT_EQ(matches[1]->coverage, 0);
}

TEST_F(FolderAudioMatcherTest, ANearMissHoldsOnlyTheChunkNextToTheSession)
{
    // A two-chunk recording that ends 5 minutes before the session.
    const auto matches = m_matcher.rankMatches(
        {recording("R_01.wav", -25 * kMinute, 10 * kMinute), recording("R_02.wav", -15 * kMinute, 10 * kMinute)},
        session());
    ASSERT_EQ(matches.size(), 2);
    // The recording ends at minute -5, near enough for 0.2, but only its last chunk is kept. R_01
    // ended at minute -15 and is listed separately.
    EXPECT_EQ(namesOf(*matches[0]), QStringList {"R_02.wav"});
    EXPECT_DOUBLE_EQ(matches[0]->coverage, 0.2);
    EXPECT_EQ(namesOf(*matches[1]), QStringList {"R_01.wav"});
}

TEST_F(FolderAudioMatcherTest, CandidatesRankByConfidenceAndLeftoversByDistanceThenName)
{
    // The input is out of order on purpose. half covers 10 of 20 minutes and quarter 5 of 20, so
    // they lead. a and b are equally far away and go by name, then comes far. u was modified 20 h
    // before the session, nearer than far at 30 h, yet the untimed file comes last.
    const auto matches = m_matcher.rankMatches(
        {
            untimed("u.wav", -20 * kHour),
            recording("b.wav", -16 * kHour, kMinute),
            recording("far.wav", -30 * kHour, kMinute),
            recording("a.wav", -16 * kHour, kMinute),
            recording("quarter.m4a", 0, kSessionMs / 4),
            recording("half.mp3", kSessionMs / 2, kSessionMs),
        },
        session());
    QStringList order;
    for (const auto &match : matches)
        order.append(namesOf(*match).join(u','));
    EXPECT_EQ(order, (QStringList {"half.mp3", "quarter.m4a", "a.wav", "b.wav", "far.wav", "u.wav"}));
}

TEST_F(FolderAudioMatcherTest, AZeroLengthSessionCountsAsOneMillisecond)
{
    // The recording reaches a minute past the session start on either side. Coverage is a share of
    // the session length, so counting that length as 1 ms gives 1 of 1 where 0 would leave nothing
    // to divide by.
    const auto matches = m_matcher.rankMatches({recording("a.wav", -kMinute, 2 * kMinute)}, session(0));
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matches[0]->overlapMs, 1);
    EXPECT_DOUBLE_EQ(matches[0]->coverage, 1.0);
}

} // namespace
} // namespace quintrel::folder_audio_matcher_test
