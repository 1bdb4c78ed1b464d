/*
 * Checks the functions that thin out import candidates before they are offered: video chapters
 * already linked, recorder chunks an audio track already holds, and matches that reuse a file. It
 * also checks how recorder chunks are chained into recordings. The two candidate filters share a
 * contract: the same pointer comes back when nothing was dropped, a reduced copy when something
 * was, and null when nothing is left. The builders place times relative to one fixed instant, so a
 * table row states just the offsets and lengths that matter.
 */
#include "quintrel_core/features/session_video/domain/media_scan_exclusions.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Capture and recording offsets count from this instant, and the audio tests also pass it as the
// session's start.
const QDateTime kHeldMediaT0(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);

// The defaults equal those of linkedChapter, so two items built with the same name and size agree
// in everything else, and a case spells out just its difference. Passing no offset leaves the
// capture time unset, which is different from offset 0.
VideoImportSegment chapterFile(const char *name, std::optional<qint64> sizeBytes, const char *folder = "100GOPRO",
    std::optional<qint64> captureOffsetMs = 0, std::optional<qint64> durationMs = 60'000)
{
    VideoImportSegment segment;
    segment.file = {QString::fromLatin1(folder), QString::fromLatin1(name), sizeBytes, durationMs};
    if (captureOffsetMs)
        segment.captureStartedAt = kHeldMediaT0.addMSecs(*captureOffsetMs);
    return segment;
}

SessionVideoSegment linkedChapter(const char *name, std::optional<qint64> sizeBytes, const char *folder = "100GOPRO",
    std::optional<qint64> captureOffsetMs = 0, std::optional<qint64> durationMs = 60'000)
{
    SessionVideoSegment segment;
    segment.sourceFileName = QString::fromLatin1(name);
    segment.sourceFolder = QString::fromLatin1(folder);
    segment.fileSizeBytes = sizeBytes;
    if (captureOffsetMs)
        segment.captureStartedAt = kHeldMediaT0.addMSecs(*captureOffsetMs);
    segment.durationMs = durationMs;
    return segment;
}

// Score and confidence get different values, 1.0 and 0.9 by default, so a reduced copy that mixed
// them up would be noticed.
VideoImportMatchPtr footage(QList<VideoImportSegment> segments, double confidence = 0.9)
{
    auto match = std::make_shared<VideoImportMatch>();
    match->segments = std::move(segments);
    match->score = confidence + 0.1;
    match->confidence = confidence;
    match->overlapMs = 120'000;
    match->identifiedByLength = true;
    // A file of unknown size adds nothing to the total.
    for (const VideoImportSegment &s : match->segments)
        match->totalBytes += s.file.sizeBytes.value_or(0);
    return match;
}

// Each row pairs one candidate chapter with one linked clip and says whether they count as the
// same footage.
TEST(WithoutLinkedChapters, KeepsOnlyChaptersNotLinkedYet)
{
    struct Case {
        const char *name;
        VideoImportSegment candidate;
        SessionVideoSegment linked;
        bool same;
    };
    // An equal name and size match even across folders. Otherwise the size may differ by 1 %, but
    // not across folders: 500 and 501 bytes are close enough, yet the row with another folder is
    // no match. Within a folder, captures 2 s apart pass and 2.5 s fail, and durations 2.1 s apart
    // fail. An unknown size or capture time does not speak against a match, as the row with a
    // linked capture 900 s away shows.
    const QList<Case> cases = {
        {"same name and size in another folder", chapterFile("GX01.MP4", 500, "101GOPRO"),
            linkedChapter("GX01.MP4", 500), true},
        {"same name, other size, other folder", chapterFile("GX01.MP4", 501, "101GOPRO"),
            linkedChapter("GX01.MP4", 500), false},
        {"other name", chapterFile("GX02.MP4", 500), linkedChapter("GX01.MP4", 500), false},
        {"sizes within 1 %", chapterFile("GX01.MP4", 1'009'999), linkedChapter("GX01.MP4", 1'000'000), true},
        {"sizes over 1 % apart", chapterFile("GX01.MP4", 1'011'000), linkedChapter("GX01.MP4", 1'000'000), false},
        {"a size unknown", chapterFile("GX01.MP4", std::nullopt), linkedChapter("GX01.MP4", 1'000'000), true},
        {"captures 2.5 s apart", chapterFile("GX01.MP4", 1'000'100, "100GOPRO", 2'500),
            linkedChapter("GX01.MP4", 1'000'000), false},
        {"captures 2 s apart", chapterFile("GX01.MP4", 1'000'100, "100GOPRO", 2'000),
            linkedChapter("GX01.MP4", 1'000'000), true},
        {"capture unknown", chapterFile("GX01.MP4", 1'000'100, "100GOPRO", std::nullopt),
            linkedChapter("GX01.MP4", 1'000'000, "100GOPRO", 900'000), true},
        {"durations 2.1 s apart", chapterFile("GX01.MP4", 1'000'100, "100GOPRO", 0, 62'100),
            linkedChapter("GX01.MP4", 1'000'000), false},
        {"linked clip without a source name", chapterFile("GX01.MP4", 500),
            [] {
                SessionVideoSegment s = linkedChapter("GX01.MP4", 500);
                // Everything but the name still agrees, so the missing name alone prevents the
                // match.
                s.sourceFileName.reset();
                return s;
            }(),
            false},
        {"extreme capture times do not wrap",
            [] {
                // The size is 100 bytes off the linked clip's, so the exact-size match does not
                // apply and the capture times have to decide.
                VideoImportSegment s = chapterFile("GX01.MP4", 1'000'100);
                // In wrapping 64-bit arithmetic, the distance from this time to the linked clip's
                // would come out as -1001 ms, which is inside the 2 s tolerance and would make the
                // two look the same.
                s.captureStartedAt = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() - 500, Qt::UTC);
                return s;
            }(),
            [] {
                SessionVideoSegment s = linkedChapter("GX01.MP4", 1'000'000);
                s.captureStartedAt = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() + 500, Qt::UTC);
                return s;
            }(),
            false},
    };
    for (const Case &c : cases) {
        // The second chapter matches none of the linked clips, so the result is never null and the
        // segment count shows whether the first was dropped.
        const VideoImportMatchPtr match = footage({c.candidate, chapterFile("GX09.MP4", 700)});
        const VideoImportMatchPtr kept = withoutLinkedChapters(match, {c.linked});
        ASSERT_TRUE(kept) << c.name;
        // Compares pointers, not contents: an unchanged candidate must come back as the very same
        // object.
        EXPECT_EQ(kept == match, !c.same) << c.name;
        EXPECT_EQ(kept->segments.size(), c.same ? 1 : 2) << c.name;
    }
}

// Covers the three outcomes on one candidate: unchanged, reduced and dropped entirely.
TEST(WithoutLinkedChapters, ShrinksOrDropsACandidate)
{
    const VideoImportMatchPtr match
        = footage({chapterFile("GX01.MP4", 100), chapterFile("GX02.MP4", 200), chapterFile("GX03.MP4", std::nullopt)});
    EXPECT_EQ(withoutLinkedChapters(match, {}), match);
    EXPECT_EQ(withoutLinkedChapters(match, {linkedChapter("other.MP4", 1)}), match);

    const VideoImportMatchPtr reduced = withoutLinkedChapters(match, {linkedChapter("GX02.MP4", 200)});
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->segments, (QList<VideoImportSegment> {match->segments[0], match->segments[2]}));
    // The total is recomputed from what is left: 300 less the linked 200 gives 100, and the
    // chapter of unknown size still counts as 0.
    EXPECT_EQ(reduced->totalBytes, 100);
    // Score, confidence and overlap keep describing the match as it was found; they are not rated
    // anew for the smaller set.
    EXPECT_EQ(reduced->score, match->score);
    EXPECT_EQ(reduced->confidence, match->confidence);
    EXPECT_EQ(reduced->overlapMs, match->overlapMs);
    EXPECT_TRUE(reduced->identifiedByLength);
    EXPECT_EQ(match->segments.size(), 3); // the candidate itself is untouched

    // GX03 has no known size, so the linked clip's size of 1 does not stop it from matching, and
    // no chapter remains.
    EXPECT_EQ(withoutLinkedChapters(match,
                  {linkedChapter("GX01.MP4", 100), linkedChapter("GX02.MP4", 200), linkedChapter("GX03.MP4", 1)}),
        nullptr);
}

// Returns the plain fields, so that a test can alter them before the track is built from them. The
// length is given in milliseconds but stored in microseconds: 60'000 becomes 60'000'000. Without
// an offset the track has no recorded start.
SessionAudioTrackFields recordingTrackFields(const char *label, qint64 durationMs, std::optional<qint64> startOffsetMs)
{
    SessionAudioTrackFields track;
    track.id = QStringLiteral("t1");
    track.fingerprint = QStringLiteral("size:1");
    track.label = QString::fromLatin1(label);
    track.durationUs = durationMs * 1000;
    if (startOffsetMs)
        track.recordingStartedAtMs = kHeldMediaT0.toMSecsSinceEpoch() + *startOffsetMs;
    return track;
}

SessionAudioTrack recordingTrack(const char *label, qint64 durationMs, std::optional<qint64> startOffsetMs)
{
    return SessionAudioTrack(recordingTrackFields(label, durationMs, startOffsetMs));
}

// Length and start are both optional, because a chunk lacking either must be testable. The size is
// fixed at 1000, so the tables vary name, length and start.
AudioImportChunk recorderFile(const char *name, std::optional<qint64> durationMs, std::optional<qint64> startOffsetMs)
{
    AudioImportChunk chunk {{QStringLiteral("REC"), QString::fromLatin1(name), 1000, durationMs}, std::nullopt};
    if (startOffsetMs)
        chunk.startedAt = kHeldMediaT0.addMSecs(*startOffsetMs);
    return chunk;
}

// A chunk counts as held when name, length and position all agree with a recording track. Unlike
// with video chapters, an unknown length or start speaks against a match here, so the chunk stays
// on offer.
TEST(WithoutHeldAudio, DropsChunksARecordingTrackHolds)
{
    struct Case {
        const char *name;
        SessionAudioTrack track;
        AudioImportChunk chunk;
        bool held;
    };
    SessionAudioTrackFields synced = recordingTrackFields("ZOOM0001.WAV", 60'000, std::nullopt);
    synced.syncSource = QStringLiteral("chirp");
    // The sign is reversed: a negative offset places the recording later in the session. With the
    // start at 30 s, a chunk at 85 s is 55 s away and held, while one at 91 s is 61 s away and
    // not.
    synced.mapping.offsetUs = -30'000'000; // the recording starts 30 s into the session
    SessionAudioTrackFields clipSound = recordingTrackFields("ZOOM0001.WAV", 60'000, 0);
    // Name, length and start would all match, so the kind alone keeps this track from holding the
    // chunk.
    clipSound.kind = SessionAudioKind::video;
    SessionAudioTrackFields partOfSource = recordingTrackFields("ZOOM0001.WAV", 10'000, 0);
    // The track covers just 10 s of a 60 s source. The comparison has to use the source's length,
    // otherwise the 60 s chunk would look 50 s too long.
    partOfSource.sourceDurationUs = 60'000'000;
    // With a recorded start, 1.5 s of distance passes and 2.5 s fails; in length, 900 ms of
    // difference passes and 1,100 ms fails. A track without a recorded start is placed by its sync
    // instead, with the wider limit of 60 s, and with neither of the two it holds nothing.
    const QList<Case> cases = {
        {"900 ms longer, 1.5 s away", recordingTrack("ZOOM0001.WAV", 60'000, 0),
            recorderFile("ZOOM0001.WAV", 60'900, 1'500), true},
        {"2.5 s away", recordingTrack("ZOOM0001.WAV", 60'000, 0), recorderFile("ZOOM0001.WAV", 60'900, 2'500), false},
        {"1,100 ms longer", recordingTrack("ZOOM0001.WAV", 60'000, 0), recorderFile("ZOOM0001.WAV", 61'100, 0), false},
        {"other name", recordingTrack("ZOOM0002.WAV", 60'000, 0), recorderFile("ZOOM0001.WAV", 60'000, 0), false},
        {"chunk length unknown", recordingTrack("ZOOM0001.WAV", 60'000, 0),
            recorderFile("ZOOM0001.WAV", std::nullopt, 0), false},
        {"chunk start unknown", recordingTrack("ZOOM0001.WAV", 60'000, 0),
            recorderFile("ZOOM0001.WAV", 60'000, std::nullopt), false},
        {"track length from its whole source", SessionAudioTrack(partOfSource), recorderFile("ZOOM0001.WAV", 60'000, 0), true},
        {"synced, within 60 s of its placement", SessionAudioTrack(synced), recorderFile("ZOOM0001.WAV", 60'000, 85'000), true},
        {"synced, 61 s from its placement", SessionAudioTrack(synced), recorderFile("ZOOM0001.WAV", 60'000, 91'000), false},
        {"neither started nor synced", recordingTrack("ZOOM0001.WAV", 60'000, std::nullopt),
            recorderFile("ZOOM0001.WAV", 60'000, 0), false},
        {"clip sound never holds", SessionAudioTrack(clipSound), recorderFile("ZOOM0001.WAV", 60'000, 0), false},
        {"extreme recorded start does not wrap",
            [] {
                SessionAudioTrackFields t = recordingTrackFields("ZOOM0001.WAV", 60'000, std::nullopt);
                // Against the chunk's start near the upper limit, a wrapping subtraction would
                // give a distance of about one second and wrongly report the chunk as held.
                t.recordingStartedAtMs = std::numeric_limits<qint64>::min() + 500;
                return SessionAudioTrack(t);
            }(),
            [] {
                AudioImportChunk c = recorderFile("ZOOM0001.WAV", 60'000, 0);
                c.startedAt = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() - 500, Qt::UTC);
                return c;
            }(),
            false},
    };
    for (const Case &c : cases) {
        auto match = std::make_shared<AudioImportMatch>();
        // The extra chunk has a name no track uses, so one chunk is left in every case and the
        // result is never null.
        match->chunks = {c.chunk, recorderFile("ZOOM0009.WAV", 60'000, 0)};
        const AudioImportMatchPtr given = match;
        // The arguments after the tracks are the session's length in milliseconds and its start,
        // from which a synced track's position is worked out.
        const AudioImportMatchPtr kept = withoutHeldAudio(given, {c.track}, 600'000, kHeldMediaT0);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(kept == given, !c.held) << c.name;
        EXPECT_EQ(kept->chunks.size(), c.held ? 1 : 2) << c.name;
    }
}

// After a reduction the candidate must state how much of the session its remaining chunks cover,
// separately from the coverage it was found with.
TEST(WithoutHeldAudio, ReducedCandidateGetsTheShareItStillCovers)
{
    // A 600 s session; chunks of 120 s at 0 s (held), 60 s (overlapping the next) and 540 s
    // (half outside), and one without a start.
    auto match = std::make_shared<AudioImportMatch>();
    match->chunks = {recorderFile("A.WAV", 120'000, 0), recorderFile("B.WAV", 120'000, 60'000),
        recorderFile("C.WAV", 120'000, 100'000), recorderFile("D.WAV", 120'000, 540'000),
        recorderFile("E.WAV", 120'000, std::nullopt)};
    match->coverage = 0.8;
    match->overlapMs = 480'000;
    const AudioImportMatchPtr given = match;
    const QList<SessionAudioTrack> tracks = {recordingTrack("A.WAV", 120'000, 0)};

    EXPECT_EQ(withoutHeldAudio(given, {}, 600'000, kHeldMediaT0), given);
    const AudioImportMatchPtr reduced = withoutHeldAudio(given, tracks, 600'000, kHeldMediaT0);
    ASSERT_TRUE(reduced);
    // The chunk without a start stays in the candidate, although it adds nothing to the covered
    // time.
    EXPECT_EQ(reduced->chunks.size(), 4);
    // Coverage and overlap keep the values of the full match; the new share goes into
    // remainingCoverage.
    EXPECT_EQ(reduced->coverage, 0.8);
    EXPECT_EQ(reduced->overlapMs, 480'000);
    // 120 + 120 + 60 s of 600 s; overlapping chunks both count.
    EXPECT_DOUBLE_EQ(reduced->remainingCoverage.value_or(-1), 0.5);
    // Overlaps that add up past the session clamp to all of it.
    EXPECT_EQ(withoutHeldAudio(given, tracks, 200'000, kHeldMediaT0)->remainingCoverage, 1.0);

    auto single = std::make_shared<AudioImportMatch>();
    single->chunks = {recorderFile("A.WAV", 120'000, 0)};
    // The sole chunk is held, so null comes back instead of an empty candidate.
    EXPECT_EQ(withoutHeldAudio(single, tracks, 600'000, kHeldMediaT0), nullptr);
}

// The order of the list decides: a match is dropped as a whole when it shares a file with one kept
// before it, and its other files go with it.
TEST(WithoutSharedFootage, KeepsTheFirstOfMatchesThatShareAFile)
{
    const VideoImportMatchPtr first = footage({chapterFile("GX01.MP4", 1), chapterFile("GX02.MP4", 1)});
    const VideoImportMatchPtr second = footage({chapterFile("GX03.MP4", 1)});
    const VideoImportMatchPtr reuse = footage({chapterFile("GX04.MP4", 1), chapterFile("GX02.MP4", 1)});
    const VideoImportMatchPtr otherFolder = footage({chapterFile("GX01.MP4", 1, "101GOPRO")});
    // The third match loses to the first over GX02.MP4, so its unshared GX04.MP4 is gone too.
    EXPECT_EQ(withoutSharedFootage({first, second, reuse}), (QList<VideoImportMatchPtr> {first, second}));
    // With the order turned round, the same shared file now drops the other match. The last one
    // has no file in common with the match kept before it and stays.
    EXPECT_EQ(withoutSharedFootage({reuse, first, otherFolder}), (QList<VideoImportMatchPtr> {reuse, otherFolder}));
    EXPECT_EQ(withoutSharedFootage({}), QList<VideoImportMatchPtr> {});
}

constexpr qint64 kSecondUs = 1'000'000;

// Mixes units on purpose of short tables: the start is in seconds and stored in microseconds, the
// length is in milliseconds. A length may be missing, and then the chunk has no known end.
RecorderChunk chunk(qint64 startS, std::optional<qint64> durationMs, bool timecoded = true, const char *folder = "rec")
{
    return RecorderChunk {durationMs, QString::fromLatin1(folder), startS * kSecondUs, timecoded};
}

// Has a length but no position on the timeline, so there is nothing to chain it by.
RecorderChunk untimed(qint64 durationMs)
{
    return RecorderChunk {durationMs, QStringLiteral("rec"), std::nullopt, false};
}

using Chains = QList<QList<qsizetype>>;

// Chunks are linked when one starts near the end of another in the same folder. The gap may be 5
// s: a 10 s chunk from 0 is followed by one at 15 s but not by one at 16 s. A small overlap is
// accepted as well, as with a start at 7 s.
TEST(ChainRecordingChunks, LinksChunksOfOneRecording)
{
    struct Case {
        const char *name;
        QList<RecorderChunk> chunks;
        // Holds indices into the input, not the chunks themselves. Within a chain they run by
        // time, so starts of 200, 0 and 100 s give 1, 2, 0.
        Chains chains;
    };
    // A follower of 8 s is linked only when both chunks are timecoded, while one of 12 s is linked
    // without timecode. Chains are sorted by start and then by folder, so at an equal start of 10
    // s folder "a" comes before "b". In the last row the length in milliseconds no longer fits
    // into 64 bits once turned into microseconds, so that chunk must stay alone and not get a
    // wrapped end.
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
    // Compares the nested lists exactly, so the order of the chains counts as much as their
    // content.
    for (const Case &c : cases)
        EXPECT_EQ(chainRecordingChunks(c.chunks), c.chains) << c.name;
}

} // namespace
} // namespace quintrel
