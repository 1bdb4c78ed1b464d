/*
 * Merges imported camera clips into a session's list by comparing them with the clip groups
 * already there. continueLinkedRecordings turns existing groups into LinkedRecording values,
 * matches imported groups to them by file name, chapter number and capture time, and rebuilds the
 * matches as continuations. appendImportedVideoClips adds those to the existing list and gives the
 * leftover groups free ids and fresh chapter indexes. groupIdBesideLinkedClips is a separate entry
 * that picks only a group id, going by chapter indexes and capture times instead of file names.
 * The inputs are not modified, and input order decides ties and the order of the output.
 */
#include "quintrel_core/features/session_video/domain/session_video_clip_append.h"

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QHash>

#include <algorithm>

namespace quintrel {

namespace {

// Applied on both sides of a recording. With a tail captured until 600000 ms, a chapter starting
// at 720000 still fits and one starting at 720001 does not.
constexpr qint64 kRecordingContinuationSlackMs = 120'000;
// Only narrows the choice in groupIdBesideLinkedClips when groups already passed the continuation
// test; it never rejects the last one left.
constexpr qint64 kCloseContinuationMs = 5'000;
// Sharing this folder is not taken as a sign that two clips belong together, so
// clipAppendOnlyRecordingFor refuses to break a tie with it.
const QString kImportedSourceFolder = QStringLiteral("imported");

// Reads the chapter from the file name alone, for existing and imported segments alike, so their
// keys can be compared. A missing file name or an empty recording key means the segment is not a
// camera chapter.
std::optional<CameraClipChapter> clipAppendChapterOf(const SessionVideoSegment &segment)
{
    if (!segment.sourceFileName)
        return std::nullopt;
    CameraClipChapter chapter = cameraClipChapterFor(QString(), *segment.sourceFileName, std::nullopt);
    if (chapter.recordingKey.isEmpty())
        return std::nullopt;
    return chapter;
}

std::optional<qint64> clipAppendMs(const std::optional<QDateTime> &time)
{
    return time ? std::optional<qint64>(time->toMSecsSinceEpoch()) : std::nullopt;
}

// The recorded end wins; otherwise it is start plus duration. A start without a duration gives
// none, which callers treat as unknown, not as zero.
std::optional<qint64> clipAppendCapturedUntilMs(const SessionVideoSegment &segment)
{
    if (segment.captureEndedAt)
        return segment.captureEndedAt->toMSecsSinceEpoch();
    if (segment.captureStartedAt && segment.durationMs)
        return segment.captureStartedAt->toMSecsSinceEpoch() + *segment.durationMs;
    return std::nullopt;
}

// Never returns less than 1, so a continuation placed after another starts strictly later. A
// segment with no duration and equal session start and end gets length 1.
qint64 clipAppendLength(const SessionVideoSegment &segment)
{
    if (segment.durationMs && *segment.durationMs > 0)
        return *segment.durationMs;
    return std::max<qint64>(1, segment.sessionEndMs - segment.sessionStartMs);
}

// Groups in order of first appearance, segments in list order.
QList<QList<SessionVideoSegment>> clipAppendGroups(const QList<SessionVideoSegment> &segments)
{
    QList<QList<SessionVideoSegment>> groups;
    // Maps a group id to its position in groups, so segments of one group need not be adjacent. A
    // group is created with its first segment, which is why callers may use first() without a
    // check.
    QHash<QString, qsizetype> at;
    for (const SessionVideoSegment &segment : segments) {
        auto found = at.constFind(segment.groupId);
        if (found == at.cend()) {
            at.insert(segment.groupId, groups.size());
            groups.append({segment});
        } else {
            groups[*found].append(segment);
        }
    }
    return groups;
}

// Sorts its own copy, so the caller's list keeps its order. The path breaks ties between equal
// chapter indexes, making the result independent of input order unless the paths match too.
QList<SessionVideoSegment> clipAppendByChapterIndex(QList<SessionVideoSegment> segments)
{
    std::stable_sort(segments.begin(), segments.end(), [](const SessionVideoSegment &a, const SessionVideoSegment &b) {
        return a.chapterIndex != b.chapterIndex ? a.chapterIndex < b.chapterIndex : a.localPath < b.localPath;
    });
    return segments;
}

// One clip group of the session that is a single camera recording.
struct LinkedRecording {
    QList<SessionVideoSegment> segments;
    SessionVideoSegment first; // lowest chapter number
    SessionVideoSegment tail; // highest chapter number
    // The tail's chapter number as read from its file name; an imported group must start at this
    // number plus one.
    qint64 lastPart = 0;
    // The highest stored chapterIndex, which numbers the list and can differ from the number in
    // the file name. It may belong to a segment other than the tail.
    qint64 lastChapterIndex = 0;
    std::optional<qint64> syncOffsetMs;
    std::optional<QString> summaryAlignmentId;
    SessionVideoGroupSyncProvenance provenance;
    // Unset when no segment has a capture start; the lower time limit is then not checked.
    std::optional<qint64> earliestCaptureMs;
};

// Succeeds only if all segments are chapters with the same recording key, which is handed back
// through key. The group must not be empty. On failure key may hold a partial result, so the
// caller uses it only on success.
std::optional<LinkedRecording> clipAppendLinkedRecording(const QList<SessionVideoSegment> &group, QString &key)
{
    QList<std::pair<qint64, qsizetype>> chapters; // chapter number, position
    for (qsizetype i = 0; i < group.size(); ++i) {
        const std::optional<CameraClipChapter> chapter = clipAppendChapterOf(group[i]);
        // The first segment sets the key and the later ones must match it, hence the test on i.
        if (!chapter || (i > 0 && chapter->recordingKey != key))
            return std::nullopt;
        key = chapter->recordingKey;
        chapters.append({chapter->chapter, i});
    }
    // Positions are sorted instead of segments. With equal chapter numbers the stable sort makes
    // first the earliest in the list and tail the latest.
    std::stable_sort(chapters.begin(), chapters.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    LinkedRecording recording;
    recording.segments = group;
    recording.first = group[chapters.first().second];
    recording.tail = group[chapters.last().second];
    recording.lastPart = chapters.last().first;
    const QList<SessionVideoSegment> sorted = clipAppendByChapterIndex(group);
    recording.lastChapterIndex = sorted.last().chapterIndex;
    // The sync offset and the alignment id are taken separately, from the first segment by chapter
    // index that has them, so they can come from different segments.
    for (const SessionVideoSegment &segment : sorted) {
        if (!recording.syncOffsetMs)
            recording.syncOffsetMs = segment.syncOffsetMs;
        if (!recording.summaryAlignmentId)
            recording.summaryAlignmentId = segment.summaryAlignmentId;
        if (const auto start = clipAppendMs(segment.captureStartedAt))
            recording.earliestCaptureMs = std::min(recording.earliestCaptureMs.value_or(*start), *start);
    }
    recording.provenance = resolveSessionVideoGroupSyncProvenance(sorted);
    return recording;
}

// Rejects only on evidence: a missing start on the new chapter, or missing times on the recording,
// lets it pass and leaves the decision to the key and chapter number.
bool clipAppendFitsInTime(const LinkedRecording &recording, const SessionVideoSegment &first)
{
    const std::optional<qint64> t = clipAppendMs(first.captureStartedAt);
    if (!t)
        return true;
    if (recording.earliestCaptureMs && *t < *recording.earliestCaptureMs - kRecordingContinuationSlackMs)
        return false;
    const std::optional<qint64> until = clipAppendCapturedUntilMs(recording.tail);
    return !(until && *t > *until + kRecordingContinuationSlackMs);
}

// Returns one of the candidate pointers, or null when there is none or the choice is unclear. The
// pointers refer to the caller's recordings list, which must outlive the result.
const LinkedRecording *clipAppendOnlyRecordingFor(
    const SessionVideoSegment &first, const QList<const LinkedRecording *> &candidates)
{
    // A lone candidate is taken without comparing folders or group ids; those serve only to
    // separate several.
    if (candidates.size() == 1)
        return candidates.first();
    if (!first.sourceFolder || *first.sourceFolder == kImportedSourceFolder)
        return nullptr;
    const LinkedRecording *only = nullptr;
    for (const LinkedRecording *candidate : candidates) {
        if (candidate->first.groupId == first.groupId && candidate->first.sourceFolder == first.sourceFolder) {
            // A second match makes the choice unclear again, so nothing is joined.
            if (only)
                return nullptr;
            only = candidate;
        }
    }
    return only;
}

// Starts from a default segment, so a field not set here keeps its default. File facts come from
// the new segment, framing from the recording's lowest chapter, and sync from the values gathered
// over the whole group.
SessionVideoSegment clipAppendContinuation(
    const SessionVideoSegment &s, const LinkedRecording &r, qint64 chapterIndex, qint64 startMs)
{
    SessionVideoSegment out;
    out.localPath = s.localPath;
    out.sourceFolder = s.sourceFolder;
    out.sourceFileName = s.sourceFileName;
    out.captureStartedAt = s.captureStartedAt;
    out.captureEndedAt = s.captureEndedAt;
    out.durationMs = s.durationMs;
    out.fileSizeBytes = s.fileSizeBytes;
    out.format = s.format;
    const SessionVideoSegment &f = r.first;
    out.groupId = f.groupId;
    out.sourceId = f.sourceId;
    out.rotationQuarterTurns = f.rotationQuarterTurns;
    out.zoomScale = f.zoomScale;
    out.panX = f.panX;
    out.panY = f.panY;
    out.mirrorImage = f.mirrorImage;
    out.boxAspect = f.boxAspect;
    out.boxX = f.boxX;
    out.boxY = f.boxY;
    out.boxWidth = f.boxWidth;
    out.boxHeight = f.boxHeight;
    out.syncOffsetMs = r.syncOffsetMs;
    out.syncSource = r.provenance.syncSource;
    out.autoSyncOffsetMs = r.provenance.restorableAutoSyncOffsetMs;
    out.autoSyncSource = r.provenance.restorableAutoSyncSource;
    out.summaryAlignmentId = r.summaryAlignmentId;
    out.chapterIndex = chapterIndex;
    out.sessionStartMs = startMs;
    out.sessionEndMs = startMs + clipAppendLength(s);
    out.proxyOffsetMs = 0;
    return out;
}

// Used by both entry points with different counts: continueLinkedRecordings passes the number of
// imported groups left apart, groupIdBesideLinkedClips the number of existing groups that matched.
void logSeparateChapters(qsizetype recordings)
{
    AppLog::of("video_import")
        .debug(QStringLiteral("Left imported chapters separate: more than one recording continues"),
            Json {{"recordings", recordings}});
}

// The base id itself, or the base id with "-" and an integer above 1.
bool clipAppendIsSuffixOf(const QString &id, const QString &base)
{
    if (id == base)
        return true;
    // The dash keeps "gopro2" from counting as a relative of "gopro".
    if (!id.startsWith(base + QLatin1Char('-')))
        return false;
    bool ok = false;
    const qint64 n = QStringView(id).mid(base.size() + 1).toLongLong(&ok);
    // Numbering starts at 2, so "gopro-1" and "gopro-x" are both refused.
    return ok && n > 1;
}

// With "cam" and "cam-2" used, the result is "cam-3". The id is not added to used; a caller that
// needs several ids must insert it before asking again.
QString clipAppendFreeId(const QString &base, const QSet<QString> &used)
{
    if (!used.contains(base))
        return base;
    for (qint64 n = 2;; ++n) {
        const QString id = base + QLatin1Char('-') + QString::number(n);
        if (!used.contains(id))
            return id;
    }
}

} // namespace

SessionVideoRecordingContinuation continueLinkedRecordings(
    const QList<SessionVideoSegment> &existing, const QList<SessionVideoSegment> &imported)
{
    if (existing.isEmpty() || imported.isEmpty())
        return {{}, imported};
    QList<LinkedRecording> recordings;
    // Runs parallel to recordings: the same index gives a recording and its key, so both are
    // appended together.
    QList<QString> keys;
    for (const QList<SessionVideoSegment> &group : clipAppendGroups(existing)) {
        QString key;
        // A group that mixes recordings or holds a file without a chapter cannot be continued and
        // is left out of the matching.
        if (auto recording = clipAppendLinkedRecording(group, key)) {
            recordings.append(std::move(*recording));
            keys.append(key);
        }
    }
    if (recordings.isEmpty())
        return {{}, imported};

    QList<SessionVideoSegment> continuations;
    QSet<QString> joined;
    qsizetype ambiguous = 0;
    for (const QList<SessionVideoSegment> &group : clipAppendGroups(imported)) {
        QList<SessionVideoSegment> sorted = group;
        // A segment without a chapter counts as 0 and sorts ahead of positive numbers, so such a
        // group fails the check below and stays separate.
        std::stable_sort(sorted.begin(), sorted.end(), [](const SessionVideoSegment &a, const SessionVideoSegment &b) {
            const qint64 ca = clipAppendChapterOf(a) ? clipAppendChapterOf(a)->chapter : 0;
            const qint64 cb = clipAppendChapterOf(b) ? clipAppendChapterOf(b)->chapter : 0;
            return ca != cb ? ca < cb : a.localPath < b.localPath;
        });
        const std::optional<CameraClipChapter> chapter = clipAppendChapterOf(sorted.first());
        if (!chapter)
            continue;
        // Holds pointers into recordings, which is complete by now and must not grow while they
        // are in use.
        QList<const LinkedRecording *> candidates;
        for (qsizetype i = 0; i < recordings.size(); ++i) {
            // The number must be exactly the next one: a recording that ends with chapter 3 takes
            // a group starting at 4, not at 3 or 5.
            if (keys[i] == chapter->recordingKey && recordings[i].lastPart + 1 == chapter->chapter
                && clipAppendFitsInTime(recordings[i], sorted.first()))
                candidates.append(&recordings[i]);
        }
        const LinkedRecording *chosen = clipAppendOnlyRecordingFor(sorted.first(), candidates);
        if (!chosen) {
            // No candidate is the normal case of a new recording; only real ties are counted for
            // the log.
            if (candidates.size() >= 2)
                ++ambiguous;
            continue;
        }
        // Placement goes by the tail's length, not its stored session end. A tail starting at
        // 600000 with duration 300000 puts the next chapter at 900000; if that lasts 200000, the
        // one after starts at 1100000.
        qint64 cursor = chosen->tail.sessionStartMs + clipAppendLength(chosen->tail);
        qint64 index = chosen->lastChapterIndex;
        for (const SessionVideoSegment &segment : sorted) {
            continuations.append(clipAppendContinuation(segment, *chosen, ++index, cursor));
            cursor = continuations.last().sessionEndMs;
        }
        // This is the imported group's own id, not the one it joined, because the filter below
        // tests the imported segments.
        joined.insert(group.first().groupId);
    }
    if (ambiguous > 0)
        logSeparateChapters(ambiguous);
    if (continuations.isEmpty())
        return {{}, imported};
    AppLog::of("video_import")
        .debug(QStringLiteral("Joined imported chapters onto a recording the session already holds"),
            Json {{"chapters", continuations.size()}, {"recordings", joined.size()}});
    QList<SessionVideoSegment> remaining;
    for (const SessionVideoSegment &segment : imported) {
        if (!joined.contains(segment.groupId))
            remaining.append(segment);
    }
    return {continuations, remaining};
}

QList<SessionVideoSegment> appendImportedVideoClips(
    const QList<SessionVideoSegment> &existing, const QList<SessionVideoSegment> &imported)
{
    const SessionVideoRecordingContinuation joined = continueLinkedRecordings(existing, imported);
    // Continuations need no entry here, since they carry the id of an existing group.
    QSet<QString> used;
    for (const SessionVideoSegment &segment : existing)
        used.insert(segment.groupId);
    QList<SessionVideoSegment> result = existing + joined.continuations;
    // With three existing segments and two leftover groups of two, the indexes are 3 and 4, then 5
    // and 6.
    qint64 counter = existing.size();
    for (const QList<SessionVideoSegment> &group : clipAppendGroups(joined.remaining)) {
        const QString id = clipAppendFreeId(group.first().groupId, used);
        // Reserves the id for the groups that follow. If "cam" exists and "cam" and "cam-2" are
        // imported, the first becomes "cam-2" and the second "cam-2-2".
        used.insert(id);
        for (const SessionVideoSegment &segment : clipAppendByChapterIndex(group))
            result.append(segment.copyWith({.chapterIndex = counter++, .groupId = id}));
    }
    return result;
}

QString groupIdBesideLinkedClips(const QSet<qint64> &newChapterIndexes, const std::optional<QDateTime> &newEnd,
    const QString &baseId, const QList<SessionVideoSegment> &existing, const std::optional<QDateTime> &newStart)
{
    QSet<QString> kept;
    QStringList continuing;
    QStringList close;
    const qint64 firstNew
        = newChapterIndexes.isEmpty() ? 0 : *std::min_element(newChapterIndexes.begin(), newChapterIndexes.end());
    for (const QList<SessionVideoSegment> &group : clipAppendGroups(existing)) {
        const QString &id = group.first().groupId;
        if (!clipAppendIsSuffixOf(id, baseId))
            continue;
        // Recorded before the tests below, so the free id also avoids groups that turn out not to
        // match.
        kept.insert(id);
        // A group that already holds one of the new chapter indexes cannot be the one they extend.
        if (std::any_of(group.begin(), group.end(),
                [&](const SessionVideoSegment &s) { return newChapterIndexes.contains(s.chapterIndex); }))
            continue;
        const QList<SessionVideoSegment> sorted = clipAppendByChapterIndex(group);
        QList<SessionVideoSegment> before;
        // Collects the chapters ahead of the new ones. For a group with 0, 1 and 4 and new
        // chapters 2 and 3, these are 0 and 1.
        for (const SessionVideoSegment &segment : sorted) {
            if (segment.chapterIndex < firstNew)
                before.append(segment);
        }
        std::optional<qint64> chapterTime, end, start;
        if (before.isEmpty()) {
            // The new chapters come first: the group's first chapter must start around them.
            chapterTime = clipAppendMs(sorted.first().captureStartedAt);
            end = clipAppendMs(newEnd);
            start = clipAppendMs(newStart);
        } else {
            chapterTime = clipAppendMs(newStart);
            end = clipAppendCapturedUntilMs(before.last());
            start = clipAppendMs(sorted.first().captureStartedAt);
        }
        if (!chapterContinuesRecording(chapterTime, end, start))
            continue;
        continuing.append(id);
        if ((chapterTime && end && std::abs(*chapterTime - *end) <= kCloseContinuationMs)
            || (chapterTime && start && std::abs(*chapterTime - *start) <= kCloseContinuationMs))
            close.append(id);
    }
    // Close groups take precedence, but if none is close the full set of matches still counts.
    const QStringList &preferred = close.isEmpty() ? continuing : close;
    if (preferred.size() == 1)
        return preferred.first();
    if (preferred.size() > 1)
        logSeparateChapters(preferred.size());
    // Reached with no match or with several; either way the chapters get a group of their own.
    return clipAppendFreeId(baseId, kept);
}

} // namespace quintrel
