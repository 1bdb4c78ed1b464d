/*
 * Checks where a video's own sound and separate recordings lie on the session timeline, and which
 * parts of a video they leave silent. Small builders make chapters in milliseconds and tracks in
 * microseconds, so expected values often carry a factor of 1000. Placement is tested first, alone
 * and then through the mapping that writes it into a track. The coverage tests lay recordings over
 * the joined chapters, and the last test sorts file paths by extension.
 */
#include "quintrel_core/features/session_audio_runtime/domain/session_audio_coverage.h"
#include "quintrel_core/features/media_import/domain/session_media_file_paths.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// No reference clip: every fixture chapter keeps its own sync offset; anchors from a table.
SessionVideoAlignment anchoredAlignment(QHash<QString, qint64> anchors = {})
{
    return SessionVideoAlignment({.anchorStartMsByGroup = std::move(anchors)});
}

// The sync offset is set to 0, so a test that needs another one changes it afterwards. Without a
// path, group "g" and index 1 give "/v/g-1.mp4".
SessionVideoSegment coverageChapter(const QString &group, qint64 index, qint64 startMs, qint64 endMs,
                                    const QString &path = {})
{
    SessionVideoSegment s;
    s.groupId = group;
    s.chapterIndex = index;
    s.sessionStartMs = startMs;
    s.sessionEndMs = endMs;
    s.localPath = path.isEmpty() ? QStringLiteral("/v/%1-%2.mp4").arg(group).arg(index) : path;
    s.syncOffsetMs = 0;
    return s;
}

// A track's position is its session time plus the offset, so a negative offset means a late start:
// -2,000,000 begins at 2 s of the session.
SessionAudioTrack coverageTrack(const QString &id, SessionAudioKind kind, qint64 offsetUs, qint64 durationUs)
{
    SessionAudioTrackFields f;
    f.id = id;
    f.fingerprint = QStringLiteral("fp");
    f.kind = kind;
    f.durationUs = durationUs;
    f.enabled = true;
    f.mapping.offsetUs = offsetUs;
    return SessionAudioTrack(f);
}

TEST(EmbeddedSessionAudioPlacement, ChapterSoundStopsAtTheNextChapterAndFollowsTheFirst)
{
    SessionVideoSegment first = coverageChapter("g", 1, 1000, 661'000);
    first.syncOffsetMs = 250;
    const SessionVideoSegment second = coverageChapter("g", 2, 601'000, 1'261'000);
    // The later chapter is listed first, so the result has to come from the chapters' order and
    // not from the list's.
    const QList<SessionVideoSegment> segments{second, first};
    const qint64 elevenMin = 660'000'000;
    const SessionVideoAlignment alignment = anchoredAlignment();
    // The file is 660 s long, but the next chapter starts 600 s after this one, so only 600 s are
    // used and the overlap is not heard twice. The full length is kept as the third value.
    EXPECT_EQ(embeddedSessionAudioPlacement(first, segments, alignment, elevenMin),
              (EmbeddedSessionAudioPlacement{600'000'000, 250'000, elevenMin}));
    // The last chapter has nothing after it and keeps all 660 s. Its offset comes from the first
    // chapter's 250 ms and the distance between the two starts: 250 + 1000 - 601,000 = -599,750
    // ms. Its own sync offset of 0 is not used.
    EXPECT_EQ(embeddedSessionAudioPlacement(second, segments, alignment, elevenMin),
              (EmbeddedSessionAudioPlacement{elevenMin, (250 + 1000 - 601'000) * 1000, elevenMin}));

    // A group without an id is anchored by its first file's path.
    const SessionVideoSegment loose = coverageChapter("", 1, 5000, 9000, "/v/loose.mp4");
    // The anchor of 7000 ms less the chapter's start of 5000 ms gives 2000 ms, or 2,000,000
    // microseconds.
    EXPECT_EQ(embeddedSessionAudioPlacement(loose, {loose}, anchoredAlignment({{"/v/loose.mp4", 7000}}), 4'000'000).offsetUs,
              2'000'000);
}

TEST(EmbeddedSessionAudioPlacement, TracksAreFoundByChapterThenByPath)
{
    const SessionVideoAlignment alignment = anchoredAlignment();
    const SessionVideoSegment chapter = coverageChapter("g", 1, 3000, 8000);
    SessionAudioTrackFields f;
    f.id = "clip";
    f.fingerprint = "size:10";
    f.kind = SessionAudioKind::video;
    f.durationUs = 5'000'000;
    // The track names no group or chapter yet, so the path is the only way to its chapter. The
    // source length is filled in from the track's own duration.
    const SessionAudioTrack byPath = mapEmbeddedSessionAudio(SessionAudioTrack(f), chapter.localPath, {chapter}, alignment);
    EXPECT_EQ(byPath.mapping().offsetUs, 0);
    EXPECT_EQ(byPath.sourceDurationUs(), 5'000'000);

    SessionVideoSegment aligned = chapter;
    aligned.syncOffsetMs = -400;
    f.videoGroupId = "g";
    f.videoChapterIndex = 1;
    // No path is given, so group and chapter index must be enough. The -400 ms offset shows that
    // the chapter was found.
    EXPECT_EQ(mapEmbeddedSessionAudio(SessionAudioTrack(f), std::nullopt, {aligned}, alignment).mapping().offsetUs,
              -400'000);

    const SessionAudioTrack recording = coverageTrack("r", SessionAudioKind::recording, 77, 1000);
    // A separate recording keeps its offset of 77 even when the path given belongs to a chapter;
    // only video sound is moved.
    EXPECT_EQ(mapEmbeddedSessionAudio(recording, chapter.localPath, {chapter}, alignment).mapping().offsetUs, 77);
    f.videoChapterIndex = 9;
    EXPECT_EQ(mapEmbeddedSessionAudio(SessionAudioTrack(f), "/elsewhere.mp4", {chapter}, alignment).mapping().offsetUs, 0);
}

TEST(SessionAudioCoverageTest, PartialRecordingsAndSilentStretches)
{
    const SessionVideoAlignment alignment = anchoredAlignment();
    // A 60 s video at session time 0.
    const SessionVideoSegment video = coverageChapter("g", 1, 0, 60'000);
    // On the session timeline these cover 0.5 to 60 s, 1.5 to 60 s, -100 to -90 s and 2 to 60 s,
    // set against a video from 0 to 60 s.
    const QList<SessionAudioTrack> tracks{
        coverageTrack("late-half-second", SessionAudioKind::recording, -500'000, 59'500'000),
        coverageTrack("late", SessionAudioKind::recording, -1'500'000, 58'500'000),
        coverageTrack("before", SessionAudioKind::recording, 100'000'000, 10'000'000),
        coverageTrack("from-2s", SessionAudioKind::recording, -2'000'000, 58'000'000),
    };
    // Decides which tracks count as sound when silence is measured; the partial ranges below still
    // include tracks it turns down.
    const auto onlyFrom2s = [](const SessionAudioTrack &t) { return t.id() == "from-2s"; };
    const auto noPath = [](const SessionAudioTrack &) { return std::optional<QString>(); };
    const auto coverage = sessionAudioCoverage(alignment, true, onlyFrom2s, noPath, video, {video}, tracks);
    ASSERT_TRUE(coverage);
    EXPECT_EQ(coverage->videoMs, 60'000);
    // A gap of half a second at the start is tolerated, while the 1.5 s gap of "late" makes it
    // partial.
    EXPECT_TRUE(coverage->coversWholeVideo("late-half-second"));
    EXPECT_EQ(coverage->partialRecordings.value("late"), (SessionAudioCoverageRange{1500, 60'000}));
    // A recording that misses the video altogether is listed with no range. The key is checked
    // separately, because value() would give the same empty result for an id that is not listed.
    EXPECT_TRUE(coverage->partialRecordings.contains("before"));
    EXPECT_FALSE(coverage->partialRecordings.value("before").has_value());
    EXPECT_FALSE(coverage->coversWholeVideo("before"));
    // An id with no entry counts as covering the whole video.
    EXPECT_TRUE(coverage->coversWholeVideo("a-clip-track"));
    // Only "from-2s" was let through, so the first two seconds are silent although "late" already
    // plays from 1.5 s.
    EXPECT_EQ(coverage->silent, (QList<SessionAudioCoverageRange>{{0, 2000}}));

    // Exactly one second of silence is not reported; without gaps asked there is no list.
    const QList<SessionAudioTrack> oneSecond{coverageTrack("s", SessionAudioKind::recording, -1'000'000, 59'000'000)};
    const auto all = [](const SessionAudioTrack &) { return true; };
    EXPECT_TRUE(sessionAudioCoverage(alignment, true, all, noPath, video, {video}, oneSecond)->silent.isEmpty());
    // No track covers anything here, so the empty list comes from the false flag; the next call
    // passes true and gets the full 60 s.
    EXPECT_TRUE(sessionAudioCoverage(alignment, false, all, noPath, video, {video}, {})->silent.isEmpty());
    EXPECT_EQ(sessionAudioCoverage(alignment, true, all, noPath, video, {video}, {})->silent,
              (QList<SessionAudioCoverageRange>{{0, 60'000}}));
    // Without a video to measure against there is no coverage at all, not an empty one.
    EXPECT_FALSE(sessionAudioCoverage(alignment, true, all, noPath, std::nullopt, {video}, tracks));
}

TEST(SessionAudioCoverageTest, TouchingChaptersUniteAndEmptyOnesAreDropped)
{
    const SessionVideoAlignment alignment = anchoredAlignment();
    // The first two chapters meet at 10,000 ms and the third has no length. They must give one
    // stretch of 20,000 ms, not two that touch.
    const QList<SessionVideoSegment> chapters{coverageChapter("g", 1, 0, 10'000), coverageChapter("g", 2, 10'000, 20'000),
                                              coverageChapter("g", 3, 20'000, 20'000)};
    const auto none = [](const SessionAudioTrack &) { return false; };
    const auto noPath = [](const SessionAudioTrack &) { return std::optional<QString>(); };
    const auto coverage = sessionAudioCoverage(alignment, true, none, noPath, chapters[0], chapters, {});
    ASSERT_TRUE(coverage);
    EXPECT_EQ(coverage->videoMs, 20'000);
    EXPECT_EQ(coverage->silent, (QList<SessionAudioCoverageRange>{{0, 20'000}}));
}

TEST(SessionAudioFilePaths, AudioAndVideoByExtension)
{
    struct Case { const char *path; bool audio; };
    // Only the ending of the last path part counts, in upper or lower case: "/a.wav/b" has its dot
    // in a folder name, "/a/wav" has no dot, and "/a/b." has nothing after it.
    for (const Case c : {Case{"C:\\Rec\\ZOOM0001.WAV", true}, Case{"/a/b.m4a", true}, Case{"/a/b.mp3", true},
                         Case{"/a/b.aac", true}, Case{"/a/b.wav.bak", false}, Case{"/a/wav", false},
                         Case{"/a/b.", false}, Case{"/a.wav/b", false}}) {
        EXPECT_EQ(isSupportedSessionAudioFilePath(QString::fromLatin1(c.path)), c.audio) << c.path;
    }
    const SessionMediaPaths split =
        partitionSessionMediaPaths({"C:\\v\\GX01.MP4", "/a/notes.txt", "/a/rec.wav", "/a/clip.mov"});
    // Audio comes first and video second, with order and spelling kept; the text file is in
    // neither list.
    EXPECT_EQ(split, (SessionMediaPaths{{"/a/rec.wav"}, {"C:\\v\\GX01.MP4", "/a/clip.mov"}}));
}

} // namespace
} // namespace quintrel
