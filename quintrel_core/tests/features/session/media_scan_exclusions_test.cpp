/*
 * Pins down how chainRecordingChunks groups recorder files into recordings, checking a table of
 * inputs against the index chains expected for them. Two helpers build the chunks, and a loop
 * compares the whole nested list at once, so the order inside a chain and the order of the chains
 * both count. Indices are positions in the input list, not ranks by start.
 */
#include "quintrel_core/features/session/domain/media_scan_exclusions.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

constexpr qint64 kSecondUs = 1'000'000;

// Takes the start in seconds and the duration in milliseconds, while the chunk stores its start in
// microseconds: chunk(302, 8'000) starts at 302,000,000 and ends at 310 s.
RecorderChunk chunk(qint64 startS, std::optional<qint64> durationMs, bool timecoded = true, const char *folder = "rec")
{
    return RecorderChunk {durationMs, QString::fromLatin1(folder), startS * kSecondUs, timecoded};
}

// A chunk without a start has no place on the timeline, so the cases expect it alone in its chain.
RecorderChunk untimed(qint64 durationMs)
{
    return RecorderChunk {durationMs, QStringLiteral("rec"), std::nullopt, false};
}

using Chains = QList<QList<qsizetype>>;

TEST(ChainRecordingChunks, LinksChunksOfOneRecording)
{
    struct Case {
        const char *name;
        QList<RecorderChunk> chunks;
        Chains chains;
    };
    // Gaps run from the end of one chunk to the start of the next: 10 s to 15 s chains, 10 s to 16
    // s does not.
    const QList<Case> cases = {
        {"empty input", {}, {}},
        // The second starts 2 s after the first ends and is only 8 s long.
        {"short follower, both timecoded", {chunk(0, 300'000), chunk(302, 8'000)}, {{0, 1}}},
        {"short follower, not timecoded", {chunk(0, 300'000, false), chunk(302, 8'000, false)}, {{0}, {1}}},
        {"short follower, one timecoded", {chunk(0, 300'000, true), chunk(302, 8'000, false)}, {{0}, {1}}},
        {"long follower, not timecoded", {chunk(0, 300'000, false), chunk(302, 12'000, false)}, {{0, 1}}},
        {"gap of 5 s chains", {chunk(0, 10'000), chunk(15, 20'000)}, {{0, 1}}},
        {"gap over 5 s does not", {chunk(0, 10'000), chunk(16, 20'000)}, {{0}, {1}}},
        {"follower starting inside the first", {chunk(0, 10'000), chunk(7, 20'000)}, {{0, 1}}},
        {"other folder", {chunk(0, 10'000, true, "a"), chunk(10, 20'000, true, "b")}, {{0}, {1}}},
        {"first without a duration", {chunk(0, std::nullopt), chunk(1, 20'000)}, {{0}, {1}}},
        // A ends at 100 s; B starts 1 s later and C 3 s later: B is A's successor, and C
        // (starting before B ends) has no other predecessor.
        {"closest follower wins", {chunk(0, 100'000), chunk(103, 50'000), chunk(101, 50'000)}, {{0, 2}, {1}}},
        {"three in a row, given out of order", {chunk(200, 100'000), chunk(0, 100'000), chunk(100, 100'000)},
            {{1, 2, 0}}},
        {"untimed chunks come last in index order", {untimed(5'000), chunk(50, 1'000), untimed(9'000)},
            {{1}, {0}, {2}}},
        {"chains by start, then folder", {chunk(10, 1'000, true, "b"), chunk(10, 1'000, true, "a"), chunk(5, 1'000)},
            {{2}, {1}, {0}}},
        {"duration that overflows the timeline", {chunk(0, std::numeric_limits<qint64>::max()), chunk(1, 20'000)},
            {{0}, {1}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chainRecordingChunks(c.chunks), c.chains) << c.name;
}

} // namespace
} // namespace quintrel
