/*
 * Works out where sound lies on the session's time line and which stretches of the video it leaves
 * silent. Sound embedded in a video chapter is first placed through the clip alignment; each track
 * then becomes a millisecond span, and spans are merged and compared with the extent of the
 * reference chapter's group. Ranges handed out count from the start of that video, not from the
 * start of the session. A separate helper sorts file paths into video and audio.
 */
#include "quintrel_core/features/session_audio_runtime/domain/session_audio_coverage.h"

#include "quintrel_core/features/media_import/domain/session_media_file_paths.h"
#include "quintrel_core/features/session_video/domain/session_video_file.h"

#include <algorithm>

namespace quintrel {

namespace {

// Session time in milliseconds, with the end exclusive. The start is negative for sound that began
// before the session.
struct CoverageSpan {
    qint64 startMs = 0;
    qint64 endMs = 0;
};

CoverageSpan coverageSpanOf(const SessionAudioTrack &track)
{
    // An offset of 90,000,000 us means the file started 90 s early, so a 600 s track spans -90,000
    // to 510,000 ms.
    const qint64 start = -track.mapping().offsetUs / 1000;
    return {start, start + track.durationUs() / 1000};
}

// Merges overlapping and touching spans into sorted, separate ones: 0-10, 2-5 and 10-12 become
// 0-12. Taking the list by value lets it prune and sort freely.
QList<CoverageSpan> coverageUnion(QList<CoverageSpan> spans)
{
    spans.removeIf([](const CoverageSpan &s) { return s.startMs >= s.endMs; });
    std::stable_sort(spans.begin(), spans.end(),
                     [](const CoverageSpan &a, const CoverageSpan &b) { return a.startMs < b.startMs; });
    QList<CoverageSpan> out;
    for (const CoverageSpan &s : spans) {
        if (out.isEmpty() || s.startMs > out.last().endMs)
            out.append(s);
        else
            out.last().endMs = std::max(out.last().endMs, s.endMs);
    }
    return out;
}

} // namespace

QString SessionAudioCoverageRange::toString() const
{
    return QStringLiteral("SessionAudioCoverageRange(%1, %2)").arg(startMs).arg(endMs);
}

// A chapter sounds until the next one of its group starts. With starts at 0 and 600,000 ms and a
// 605 s source, the duration becomes 600 s; a gap below 1 us or beyond the source keeps the full
// length.
EmbeddedSessionAudioPlacement embeddedSessionAudioPlacement(const SessionVideoSegment &chapter,
                                                            const QList<SessionVideoSegment> &segments,
                                                            const SessionVideoAlignment &alignment,
                                                            qint64 sourceLengthUs)
{
    QList<SessionVideoSegment> group;
    for (const SessionVideoSegment &s : segments)
        if (s.groupId == chapter.groupId)
            group.append(s);
    std::stable_sort(group.begin(), group.end(), [](const SessionVideoSegment &a, const SessionVideoSegment &b) {
        return a.sessionStartMs < b.sessionStartMs;
    });
    // The chapter stands in for its group when the list holds none of it.
    const SessionVideoSegment &first = group.isEmpty() ? chapter : group.first();

    qint64 durationUs = sourceLengthUs;
    for (qsizetype i = 0; i < group.size(); ++i) {
        if (group[i] == chapter && i + 1 < group.size()) {
            const qint64 gap = (group[i + 1].sessionStartMs - chapter.sessionStartMs) * 1000;
            if (gap >= 1 && gap <= sourceLengthUs)
                durationUs = gap;
            break;
        }
    }
    // The anchor and clip offset come from the group's first chapter, so its chapters shift
    // together. With a clip offset of 2,000, an anchor of 0 and a chapter starting at 600,000, the
    // result is -598,000 ms: its sound begins at session time 598,000.
    const qint64 anchor = alignment.anchorStartMsOf(SessionVideoAlignment::groupKeyOf(first), first.sessionStartMs);
    const qint64 clipOffset = alignment.clipOffsetMs(first);
    return {durationUs, (clipOffset + anchor - chapter.sessionStartMs) * 1000, sourceLengthUs};
}

// Finds the chapter by group and index, then by bound path. A track that is no video sound, or
// matches no chapter, comes back unchanged.
SessionAudioTrack mapEmbeddedSessionAudio(const SessionAudioTrack &track, const std::optional<QString> &boundPath,
                                          const QList<SessionVideoSegment> &segments,
                                          const SessionVideoAlignment &alignment)
{
    if (track.kind() != SessionAudioKind::video || segments.isEmpty())
        return track;
    const SessionVideoSegment *chapter = nullptr;
    if (track.videoChapterIndex()) {
        for (const SessionVideoSegment &s : segments) {
            if (track.videoGroupId() && s.groupId == *track.videoGroupId() && s.chapterIndex == *track.videoChapterIndex()) {
                chapter = &s;
                break;
            }
        }
    }
    if (!chapter && boundPath) {
        for (const SessionVideoSegment &s : segments) {
            if (s.localPath == *boundPath) {
                chapter = &s;
                break;
            }
        }
    }
    if (!chapter)
        return track;
    // The source duration is preferred and is stored again below, so mapping a track twice does
    // not trim an already trimmed length.
    const EmbeddedSessionAudioPlacement p = embeddedSessionAudioPlacement(
        *chapter, segments, alignment, track.sourceDurationUs().value_or(track.durationUs()));
    return track.copyWith({.durationUs = p.durationUs,
                           .mapping = AudioTimeMapping{p.offsetUs},
                           .sourceDurationUs = p.sourceDurationUs});
}

std::optional<SessionAudioCoverage> sessionAudioCoverage(const SessionVideoAlignment &alignment, bool gapsWanted,
                                                         const SessionAudioTrackTest &included,
                                                         const SessionAudioBoundPath &boundPath,
                                                         const std::optional<SessionVideoSegment> &referenceChapter,
                                                         const QList<SessionVideoSegment> &segments,
                                                         const QList<SessionAudioTrack> &tracks)
{
    if (!referenceChapter || segments.isEmpty())
        return std::nullopt;
    QList<CoverageSpan> videoSpans;
    for (const SessionVideoSegment &s : segments) {
        if (s.groupId != referenceChapter->groupId)
            continue;
        const qint64 length = s.durationMs ? *s.durationMs : s.sessionEndMs - s.sessionStartMs;
        if (length <= 0)
            continue;
        SessionAudioTrackFields fields;
        fields.id = QStringLiteral("coverage-%1").arg(s.chapterIndex);
        fields.fingerprint = QStringLiteral("coverage");
        fields.kind = SessionAudioKind::video;
        fields.durationUs = length * 1000;
        fields.videoGroupId = s.groupId;
        fields.videoChapterIndex = static_cast<int>(s.chapterIndex);
        const SessionAudioTrack placed = mapEmbeddedSessionAudio(SessionAudioTrack(fields), s.localPath, segments, alignment);
        videoSpans.append(coverageSpanOf(placed));
    }
    const QList<CoverageSpan> video = coverageUnion(videoSpans);
    if (video.isEmpty())
        return std::nullopt;
    const qint64 videoStart = video.first().startMs;
    const qint64 videoEnd = video.last().endMs;

    SessionAudioCoverage coverage;
    // Runs from the first start to the last end, so pauses between chapters count as video.
    coverage.videoMs = videoEnd - videoStart;
    for (const SessionAudioTrack &t : tracks) {
        if (t.kind() != SessionAudioKind::recording)
            continue;
        const CoverageSpan span = coverageSpanOf(t);
        // A recording wholly outside the video collapses to zero length and is listed without a
        // range. Up to 1,000 ms missing at either end is tolerated.
        const qint64 s = std::clamp(span.startMs, videoStart, videoEnd);
        const qint64 e = std::clamp(span.endMs, videoStart, videoEnd);
        if (e - s < 1)
            coverage.partialRecordings.insert(t.id(), std::nullopt);
        else if (s - videoStart > 1000 || videoEnd - e > 1000)
            coverage.partialRecordings.insert(t.id(), SessionAudioCoverageRange{s - videoStart, e - videoStart});
    }
    if (gapsWanted) {
        QList<CoverageSpan> sounding;
        for (const SessionAudioTrack &t : tracks) {
            if (!included(t))
                continue;
            const SessionAudioTrack placed = t.kind() == SessionAudioKind::video
                ? mapEmbeddedSessionAudio(t, boundPath(t), segments, alignment)
                : t;
            sounding.append(coverageSpanOf(placed));
        }
        QList<CoverageSpan> walk = coverageUnion(sounding);
        // An empty span at the video's end makes the walk measure the last gap too. For a 100 s
        // video with sound at 0-40 s and 60-90 s, it reports 40-60 s and 90-100 s.
        walk.append(CoverageSpan{videoEnd, videoEnd});
        qint64 f = videoStart;
        for (const CoverageSpan &span : walk) {
            const qint64 g = std::min(span.startMs, videoEnd);
            if (g - f > 1000)
                coverage.silent.append({f - videoStart, g - videoStart});
            // The max keeps a span that ended before the video from pulling the position back.
            f = std::max(f, span.endMs);
            if (f >= videoEnd)
                break;
        }
    }
    return coverage;
}

// Video is tested first, so a path both tests accept counts as video; one that neither accepts is
// dropped.
SessionMediaPaths partitionSessionMediaPaths(const QStringList &paths)
{
    SessionMediaPaths out;
    for (const QString &p : paths) {
        if (supportedSessionVideoFileExtension(p))
            out.video.append(p);
        else if (isSupportedSessionAudioFilePath(p))
            out.audio.append(p);
    }
    return out;
}

} // namespace quintrel
