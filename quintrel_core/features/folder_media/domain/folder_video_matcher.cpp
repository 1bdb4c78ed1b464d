/*
 * Ranks the video recordings of a folder against a session. Files are first grouped into
 * recordings by chapter, and a clock offset is learned from the whole file list. Recordings in
 * folders whose times fit nowhere near the session may instead be identified by their length
 * against the session's capture windows. Each group then gets a start time, an overlap, a score
 * and a place on the timeline, and the matches are sorted. The same grouping and plausibility
 * tests also tell which files are worth a closer look and which recordings need their length
 * probed.
 */
#include "quintrel_core/features/folder_media/domain/folder_video_matcher.h"

#include "quintrel_core/features/folder_media/domain/folder_session_span.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"

#include <QtCore/QTimeZone>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace quintrel {

namespace {

// Base values for recordings without measured overlap: a near miss stands above an untimed
// recording, and that one above a timed recording farther off.
constexpr double kUntimedConfidence = 0.1;
constexpr double kNearMissConfidence = 0.2;
constexpr double kOutsideConfidence = 0.08;
// The two weights add up to 1, so a recording that covers the session exactly reaches 1.0.
constexpr double kSessionShareWeight = 0.7;
constexpr double kRecordingShareWeight = 0.3;
// Upper limit of the confidence when lengths are missing, chapters have gaps, or the start was
// found by length.
constexpr double kUnsureConfidenceCap = 0.49;
// Added to the score, not to the confidence, so that of two otherwise equal recordings the one
// with a known size comes first.
constexpr double kSizeBonus = 0.01;

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

struct FolderChapter {
    ImportMediaFile file;
    qint64 chapterIndex = 1;
};

// One recording with its files. groupChapters adds a chapter as soon as it creates a group, so
// chapters is not empty, and the code below calls first() relying on that.
struct FolderChapterGroup {
    QString groupId;
    QList<FolderChapter> chapters;

    // Looks for gaps counting from the lowest chapter present, whatever its number: 3, 4, 5
    // passes, while 1, 3 and 1, 1 do not.
    bool isContiguousFromFirstChapter() const
    {
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            if (chapters[i].chapterIndex != chapters.first().chapterIndex + i)
                return false;
        }
        return true;
    }
    bool allTimed() const
    {
        return std::all_of(chapters.cbegin(), chapters.cend(),
            [](const FolderChapter &c) { return c.file.durationMs && *c.file.durationMs > 0; });
    }
    std::vector<std::optional<qint64>> durations() const
    {
        std::vector<std::optional<qint64>> lengths;
        for (const FolderChapter &chapter : chapters)
            lengths.push_back(chapter.file.durationMs);
        return lengths;
    }
    // With a chapter missing in between, the files cannot tell how long the recording ran, so no
    // length is given.
    std::optional<VideoRecordingLength> length() const
    {
        if (!isContiguousFromFirstChapter())
            return std::nullopt;
        return VideoAutoSyncResolver::recordingLength(durations());
    }
};

QList<FolderChapterGroup> groupChapters(const QList<ImportMediaFile> &files)
{
    QList<FolderChapterGroup> groups;
    // Holds positions, not pointers, because appending to groups can move its elements. The groups
    // keep the order in which their first file was listed.
    QHash<QString, qsizetype> byKey;
    for (const ImportMediaFile &file : files) {
        if (!file.isOriginalVideo())
            continue;
        const CameraClipChapter chapter = cameraClipChapterFor(file.fileKey(), file.name, file.folder);
        auto it = byKey.find(chapter.recordingKey);
        if (it == byKey.end()) {
            it = byKey.insert(chapter.recordingKey, groups.size());
            groups.append(FolderChapterGroup {chapter.recordingKey, {}});
        }
        groups[*it].chapters.append(FolderChapter {file, chapter.chapter});
    }
    for (FolderChapterGroup &group : groups) {
        // Files with the same chapter number keep their listing order.
        std::stable_sort(group.chapters.begin(), group.chapters.end(),
            [](const FolderChapter &a, const FolderChapter &b) { return a.chapterIndex < b.chapterIndex; });
    }
    return groups;
}

// The time found for a clip, together with how far it can be relied on and what it marks.
struct ClipStamp {
    QDateTime at;
    // The instant came from a wall clock whose zone is not known, so it may be hours off.
    bool zoneUnknown = false;
    // The time is the end of the clip, so the length must be subtracted to get the start.
    bool marksEnd = false;
    // The unconverted camera reading, kept so that matchGroup can convert it with the session's
    // own UTC offset.
    std::optional<QDateTime> cameraReading;
};

QDateTime localReadingAsUtc(const QDateTime &reading)
{
    // Reads the calendar fields in the time zone of the device running this code.
    return QDateTime(reading.date(), reading.time(), Qt::LocalTime).toUTC();
}

// The order of the tests is the order of preference: a phone clip's name, the header time, the
// camera clock reading, a DJI name, and last the modification time. A DJI name is corrected by the
// learned offset when there is one and is otherwise marked as zone unknown. None is returned when
// nothing gives a time.
std::optional<ClipStamp> clipStamp(const ImportMediaFile &file, const DjiFileNameClock &clock)
{
    if (const auto phone = PhoneCameraClipName::tryParse(file.name))
        return ClipStamp {phone->startedAt.toUTC()};
    if (file.createdAt)
        return ClipStamp {file.createdAt->toUTC()};
    if (file.cameraClockStartedAt)
        return ClipStamp {localReadingAsUtc(*file.cameraClockStartedAt), true, false, file.cameraClockStartedAt};
    if (const auto dji = DjiClipName::tryParse(file.name)) {
        if (const auto start = clock.startedAtUtc(file, *dji))
            return ClipStamp {*start};
        return ClipStamp {dji->wallClock.toUTC(), true};
    }
    if (file.modifiedAt)
        return ClipStamp {file.modifiedAt->toUTC(), false, true};
    return std::nullopt;
}

// Zero and negative lengths count as unknown.
std::optional<qint64> positiveDuration(const ImportMediaFile &file)
{
    if (file.durationMs && *file.durationMs > 0)
        return file.durationMs;
    return std::nullopt;
}

// Goes one level deep: the session's own window first, then the window of each other camera.
QList<VideoCaptureWindow> captureWindowsOf(const VideoCaptureWindow &window)
{
    QList<VideoCaptureWindow> windows {window};
    for (const SessionCameraCapture &other : window.otherCameras)
        windows.append(other.window);
    return windows;
}

} // namespace

namespace {

// Bundles the settings and the learned clock for one call. Both are references, so the run must
// not outlive them.
struct MatcherRun {
    const FolderVideoMatcher::Settings &settings;
    const DjiFileNameClock &clock;

    bool isPlausible(const ClipStamp &stamp, const ImportMediaFile &file, const FolderSessionSpan &span) const
    {
        // An unknown zone widens the window at both ends, since the reading may be off in either
        // direction.
        const qint64 widen = stamp.zoneUnknown ? settings.zoneSlackMs : 0;
        const QDateTime from = span.start.addMSecs(-settings.leadBeforeSessionMs - widen);
        QDateTime to = span.end.addMSecs(settings.lagAfterSessionMs + widen);
        const auto duration = positiveDuration(file);
        // The start is unknown here, only that it lies before this end. An end before the window
        // rules the clip out, and a later end is allowed some slack. With a window closing at
        // 11:05 and a slack of 30 minutes, ends up to 11:35 pass.
        if (stamp.marksEnd && !duration) {
            if (stamp.at < from)
                return false;
            to = to.addMSecs(settings.untimedEndSlackMs);
            return stamp.at <= to;
        }
        const QDateTime clipStart = stamp.marksEnd ? stamp.at.addMSecs(-*duration) : stamp.at;
        return clipStart >= from && clipStart <= to;
    }

    // One chapter that fits is enough for the whole recording; chapters without a time do not
    // count for it.
    bool groupPlausible(const FolderChapterGroup &group, const FolderSessionSpan &span) const
    {
        for (const FolderChapter &chapter : group.chapters) {
            const auto stamp = clipStamp(chapter.file, clock);
            if (stamp && isPlausible(*stamp, chapter.file, span))
                return true;
        }
        return false;
    }

    // Finds the folders in which length may stand in for time. The result is empty unless a
    // capture window has an acknowledged start and a confirmed length.
    QSet<QString> lengthCandidateFolders(const QList<FolderChapterGroup> &groups, const SessionRecordingSummary &session) const
    {
        const QList<VideoCaptureWindow> windows = captureWindowsOf(session.videoCaptureWindowUtc());
        const bool anyConfirmed = std::any_of(windows.cbegin(), windows.cend(), [](const VideoCaptureWindow &w) {
            return w.startAcknowledgedAt && VideoAutoSyncResolver::confirmedCaptureLengthMs(w);
        });
        if (!anyConfirmed)
            return {};
        const FolderSessionSpan span(session);
        QSet<QString> plausibleFolders;
        QSet<QString> otherFolders;
        for (const FolderChapterGroup &group : groups) {
            if (groupPlausible(group, span))
                plausibleFolders.insert(group.chapters.first().file.folder);
            else
                otherFolders.insert(group.chapters.first().file.folder);
        }
        // A single plausible recording takes its folder out, because that folder's clock then
        // seems usable. If A holds one plausible and one other recording and B only others, the
        // result is B.
        return otherFolders - plausibleFolders;
    }

    // Maps the position of a group to the capture start found for it by length.
    std::map<qsizetype, QDateTime> identifiedByCaptureLength(
        const QList<FolderChapterGroup> &groups, const SessionRecordingSummary &session) const
    {
        const QSet<QString> folders = lengthCandidateFolders(groups, session);
        if (folders.isEmpty())
            return {};
        std::vector<CaptureLengthCandidate> entries;
        // All groups are entered, with those outside the candidate folders marked false, so that
        // the returned index is also the index into groups.
        for (const FolderChapterGroup &group : groups)
            entries.push_back(CaptureLengthCandidate {folders.contains(group.chapters.first().file.folder), group.length()});
        std::map<qsizetype, QDateTime> identified;
        for (const auto &[index, capture] :
            VideoAutoSyncResolver::recordingsIdentifiedByCaptureLength(session.videoCaptureWindowUtc(), entries)) {
            const ImportMediaFile &first = groups[index].chapters.first().file;
            std::optional<QDateTime> ownStart;
            if (const auto stamp = clipStamp(first, clock)) {
                if (!stamp->marksEnd)
                    ownStart = stamp->at;
                else if (const auto duration = positiveDuration(first))
                    ownStart = stamp->at.addMSecs(-*duration);
            }
            // The clip's own time already agrees with the capture within the zone slack, so it is
            // not treated as identified by length and keeps its own start.
            if (ownStart && std::llabs(ownStart->msecsTo(capture.startedAt)) <= settings.zoneSlackMs)
                continue;
            identified.emplace(index, capture.startedAt);
        }
        return identified;
    }

    // Cuts a long recording down to the run of chapters around the session. None means there is
    // nothing to cut: fewer than two chapters, no chapter near the session, or both the first and
    // the last one near it.
    std::optional<QList<VideoImportSegment>> partOverSession(
        const QList<VideoImportSegment> &segments, const FolderSessionSpan &span) const
    {
        if (segments.size() < 2)
            return std::nullopt;
        const QDateTime until = span.end.addMSecs(settings.chapterMarginMs);
        const QDateTime after = span.start.addMSecs(-settings.chapterMarginMs);
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const VideoImportSegment &s = segments[i];
            // The margin extends the session on both sides, so a chapter just outside it is kept.
            // A chapter that merely touches the widened edge is not.
            if (s.captureStartedAt && s.captureEndedAt && *s.captureStartedAt < until && *s.captureEndedAt > after) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        if (first < 0 || (first == 0 && last == segments.size() - 1))
            return std::nullopt;
        QList<VideoImportSegment> part = segments.mid(first, last - first + 1);
        // The uncut layout was placed as a whole, so the part has to move. If a recording with
        // 10-minute chapters began at 09:40 and the session at 10:00, the third chapter was laid
        // at 1,200,000 ms but was filmed at 10:00. When the part begins with it, startMs is 0 and
        // the shift is -1,200,000. A part that began before the session is also put at 0.
        const qint64 startMs = std::max<qint64>(0, span.start.msecsTo(*part.first().captureStartedAt));
        const qint64 shift = startMs - part.first().sessionStartMs;
        for (VideoImportSegment &segment : part) {
            segment.sessionStartMs += shift;
            segment.sessionEndMs += shift;
        }
        return part;
    }

    // Builds the match of one recording in steps: estimate its length, settle its start, score the
    // overlap, lay out the chapters and, where possible, cut them to the session. A match comes
    // back even when no start is known.
    VideoImportMatchPtr matchGroup(const VideoCaptureWindow &window, const FolderChapterGroup &group,
        const std::optional<QDateTime> &identifiedStart, const FolderSessionSpan &span,
        const std::optional<int> &recordedUtcOffsetMinutes) const
    {
        const ImportMediaFile &first = group.chapters.first().file;
        std::optional<PhoneCameraClipName> phoneClip;
        // A phone clip's name is used for placing only when the recording is a single file.
        if (group.chapters.size() == 1)
            phoneClip = phoneCameraClipOfSession(first.name, span.start);
        const bool allTimed = group.allTimed();
        const bool contiguous = group.isContiguousFromFirstChapter();
        // If a length is missing, the recording is assumed to last as long as the session. A
        // 60-minute session and 3 chapters then give an average of 1,200,000 ms, which stands in
        // for the missing lengths.
        qint64 recordingMs = span.sessionMs;
        if (allTimed) {
            recordingMs = 0;
            for (const FolderChapter &chapter : group.chapters)
                recordingMs += *chapter.file.durationMs;
        }
        const qint64 avgChapterMs = std::max<qint64>(1, recordingMs / group.chapters.size());
        const qint64 firstMs = positiveDuration(first).value_or(avgChapterMs);

        std::optional<QDateTime> ownStart;
        if (const auto stamp = clipStamp(first, clock)) {
            // The session's recorded offset replaces the device zone used in clipStamp. A reading
            // of 14:00 with an offset of 120 minutes becomes 12:00 UTC.
            if (stamp->cameraReading && recordedUtcOffsetMinutes)
                ownStart = QDateTime(stamp->cameraReading->date(), stamp->cameraReading->time(), QTimeZone::utc())
                               .addSecs(-qint64(*recordedUtcOffsetMinutes) * 60);
            else
                ownStart = stamp->at;
            // Uses the average chapter length when the first file's own length is unknown, so this
            // start can be an estimate.
            if (stamp->marksEnd)
                ownStart = ownStart->addMSecs(-firstMs);
        }

        // A start found by length takes precedence over the clip's own time.
        std::optional<QDateTime> placement = identifiedStart ? identifiedStart : ownStart;
        // A start close to a capture window is moved onto the anchor taken from that window. This
        // needs the full recording length, hence the conditions, and beyond the tolerance the
        // clip's own time stands.
        if (!identifiedStart && ownStart && allTimed && contiguous) {
            const VideoClipStartAnchor anchor =
                VideoAutoSyncResolver::clipStartAnchor(ownStart, window, group.length());
            if (anchor.fromCaptureWindow && anchor.anchor
                && std::llabs(ownStart->msecsTo(*anchor.anchor)) <= settings.captureStartToleranceMs)
                placement = anchor.anchor;
        }

        // These values remain when no start is known: no overlap, placed at the session start,
        // with the untimed base.
        qint64 overlapMs = 0;
        qint64 offsetMs = 0;
        double base = kUntimedConfidence;
        if (placement) {
            const QDateTime recordingEnd = placement->addMSecs(recordingMs);
            const QDateTime from = std::max(*placement, span.start);
            const QDateTime to = std::min(recordingEnd, span.end);
            overlapMs = std::max<qint64>(0, from.msecsTo(to));
            if (overlapMs < 1) {
                // Tests where the recording starts, not where it ends; both limits are exclusive.
                const bool nearMiss = *placement > span.start.addMSecs(-settings.leadBeforeSessionMs)
                    && *placement < span.end.addMSecs(settings.lagAfterSessionMs);
                base = nearMiss ? kNearMissConfidence : kOutsideConfidence;
            } else {
                // A 30-minute recording wholly inside a 60-minute session gets 0.7 * 0.5 + 0.3 * 1
                // = 0.65. An overlap of at least 1 ms implies a positive recordingMs, so neither
                // division is by zero.
                base = clamp01(kSessionShareWeight * clamp01(double(overlapMs) / double(span.sessionMs))
                    + kRecordingShareWeight * clamp01(double(overlapMs) / double(recordingMs)));
                // A recording that began before the session is placed at 0, and the upper limit
                // keeps the start inside the session.
                offsetMs = std::clamp<qint64>(span.start.msecsTo(*placement), 0, span.sessionMs - 1);
                if (phoneClip) {
                    offsetMs = phoneCameraClipSpanMs(*phoneClip,
                        allTimed ? std::optional<qint64>(recordingMs) : std::nullopt, span.sessionMs, span.start)
                                   .startMs;
                }
            }
        }
        const bool sure = allTimed && contiguous && !identifiedStart;
        // With a base of 0.65 an unsure recording is reported with 0.49; a base below the cap is
        // unchanged.
        const double confidence = sure ? base : std::min(base, kUnsureConfidenceCap);

        QList<ChapterRange> ranges;
        if (group.chapters.size() == 1) {
            // An overlapping clip keeps its full length and may run past the session's end. One
            // without overlap is laid from 0 and cut to the session length.
            if (overlapMs > 0)
                ranges.append(ChapterRange {offsetMs, offsetMs + recordingMs});
            else
                ranges.append(ChapterRange {0, std::min(recordingMs, span.sessionMs)});
        } else {
            QList<std::optional<qint64>> lengths;
            for (const FolderChapter &chapter : group.chapters)
                lengths.append(chapter.file.durationMs);
            // The callback supplies the average for chapters whose length is unknown.
            ranges = chapterRangesForRecording(offsetMs, lengths, [avgChapterMs](qsizetype, qint64) { return avgChapterMs; });
        }

        // For a recording identified by length the placement comes from the session's capture,
        // while the capture times still show what the clip itself says. Without an own start they
        // stay empty.
        std::optional<QDateTime> captureAt = identifiedStart ? ownStart : placement;
        QList<VideoImportSegment> segments;
        qint64 totalBytes = 0;
        for (qsizetype i = 0; i < group.chapters.size(); ++i) {
            const FolderChapter &chapter = group.chapters[i];
            const ChapterRange range = ranges.value(i);
            VideoImportSegment segment;
            segment.file = chapter.file;
            segment.groupId = group.groupId;
            segment.chapterIndex = chapter.chapterIndex;
            segment.sessionStartMs = range.startMs;
            // Keeps a segment at least 1 ms long even if its range is empty.
            segment.sessionEndMs = std::max(range.endMs, range.startMs + 1);
            if (captureAt) {
                segment.captureStartedAt = captureAt;
                // The chapters are chained: the end of one is the start of the next, so an unknown
                // length shifts the later ones by the average.
                captureAt = captureAt->addMSecs(positiveDuration(chapter.file).value_or(avgChapterMs));
                segment.captureEndedAt = captureAt;
            }
            totalBytes += chapter.file.sizeBytes.value_or(0);
            segments.append(segment);
        }

        auto match = std::make_shared<VideoImportMatch>();
        // Cutting relies on the capture time of each chapter, which is exact only with known
        // lengths, no gaps and an own start.
        if (allTimed && contiguous && overlapMs > 0 && !identifiedStart) {
            if (auto part = partOverSession(segments, span)) {
                qint64 partMs = 0;
                qint64 partBytes = 0;
                for (const VideoImportSegment &segment : *part) {
                    partMs += segment.file.durationMs.value_or(0);
                    partBytes += segment.file.sizeBytes.value_or(0);
                }
                match->segments = *part;
                // The recording share is measured against the kept part. For a 3-hour recording
                // covering a 60-minute session the whole would give 0.7 + 0.3 / 3 = 0.8, while a
                // kept part of 70 minutes gives about 0.96.
                match->confidence = clamp01(kSessionShareWeight * clamp01(double(overlapMs) / double(span.sessionMs))
                    + kRecordingShareWeight * clamp01(double(overlapMs) / double(std::max<qint64>(1, partMs))));
                match->score = clamp01(match->confidence + (partBytes >= 1 ? kSizeBonus : 0));
                match->overlapMs = overlapMs;
                match->totalBytes = partBytes;
                return match;
            }
        }
        match->segments = segments;
        // The score uses the uncapped base, so an unsure recording still ranks by its overlap.
        // With a base of 0.65 and a known size the score is 0.66 while the confidence is 0.49.
        match->score = clamp01(base + (totalBytes >= 1 ? kSizeBonus : 0));
        match->confidence = confidence;
        match->overlapMs = overlapMs;
        match->totalBytes = totalBytes;
        match->identifiedByLength = identifiedStart.has_value();
        return match;
    }
};

// Measures the distance from the capture times, not from the place on the timeline, because a
// recording that misses the session is still laid inside it. None when there are no capture times,
// 0 when they touch or overlap the session.
std::optional<qint64> gapOf(const VideoImportMatch &match, const FolderSessionSpan &span)
{
    if (match.segments.isEmpty() || !match.segments.first().captureStartedAt)
        return std::nullopt;
    const QDateTime start = *match.segments.first().captureStartedAt;
    const VideoImportSegment &last = match.segments.last();
    const QDateTime end = last.captureEndedAt.value_or(last.captureStartedAt.value_or(start));
    if (end < span.start)
        return end.msecsTo(span.start);
    if (start > span.end)
        return span.end.msecsTo(start);
    return 0;
}

} // namespace

QList<VideoImportMatchPtr> FolderVideoMatcher::rankMatches(
    const QList<ImportMediaFile> &files, const SessionRecordingSummary &session) const
{
    const FolderSessionSpan span(session);
    const VideoCaptureWindow window = session.videoCaptureWindowUtc();
    const QList<FolderChapterGroup> groups = groupChapters(files);
    // Learned from all files, not group by group, so a clip can be dated by an anchor from another
    // recording.
    const DjiFileNameClock clock = DjiFileNameClock::learn(files);
    const MatcherRun run {m_settings, clock};
    const std::map<qsizetype, QDateTime> identified = run.identifiedByCaptureLength(groups, session);
    struct Ranked {
        VideoImportMatchPtr match;
        qsizetype order;
        std::optional<qint64> gap;
    };
    std::vector<Ranked> ranked;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const auto it = identified.find(i);
        const std::optional<QDateTime> start = it == identified.end() ? std::nullopt : std::optional(it->second);
        VideoImportMatchPtr match = run.matchGroup(window, groups[i], start, span, session.recordedUtcOffsetMinutes);
        ranked.push_back(Ranked {match, i, gapOf(*match, span)});
    }
    // A higher score goes first. On equal scores two recordings that both miss the session are
    // ordered by their gap, if both gaps are known and differ; otherwise the grouping order
    // decides.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        if (a.match->score != b.match->score)
            return a.match->score > b.match->score;
        if (a.match->overlapMs == 0 && b.match->overlapMs == 0 && a.gap && b.gap && *a.gap != *b.gap)
            return *a.gap < *b.gap;
        return a.order < b.order;
    });
    QList<VideoImportMatchPtr> matches;
    for (const Ranked &entry : ranked)
        matches.append(entry.match);
    return matches;
}

// Gives the keys of files whose recording may belong to one of the sessions. All chapters of such
// a recording are included, even those that would not fit by themselves.
QSet<QString> FolderVideoMatcher::plausibleSourcePaths(
    const QList<ImportMediaFile> &files, const QList<SessionRecordingSummary> &sessions) const
{
    const DjiFileNameClock clock = DjiFileNameClock::learn(files);
    const MatcherRun run {m_settings, clock};
    QSet<QString> paths;
    for (const FolderChapterGroup &group : groupChapters(files)) {
        const bool plausible = std::any_of(sessions.cbegin(), sessions.cend(),
            [&](const SessionRecordingSummary &session) { return run.groupPlausible(group, FolderSessionSpan(session)); });
        if (!plausible)
            continue;
        for (const FolderChapter &chapter : group.chapters)
            paths.insert(chapter.file.fileKey());
    }
    return paths;
}

bool FolderVideoMatcher::isPlausibleForAnyForTesting(
    const ImportMediaFile &file, const QList<SessionRecordingSummary> &sessions, const DjiFileNameClock &clock) const
{
    // A file without a usable time fits no session.
    const auto stamp = clipStamp(file, clock);
    if (!stamp)
        return false;
    const MatcherRun run {m_settings, clock};
    return std::any_of(sessions.cbegin(), sessions.cend(),
        [&](const SessionRecordingSummary &session) { return run.isPlausible(*stamp, file, FolderSessionSpan(session)); });
}

// Lists the files whose length must be read before recordings can be identified by length. A
// folder counts as soon as it is a candidate for one of the sessions.
CaptureLengthProbePlan FolderVideoMatcher::captureLengthProbePlan(const QList<ImportMediaFile> &files,
    const QList<SessionRecordingSummary> &sessions, const QSet<QString> &alreadyProbed) const
{
    const QList<FolderChapterGroup> groups = groupChapters(files);
    const DjiFileNameClock clock = DjiFileNameClock::learn(files);
    const MatcherRun run {m_settings, clock};
    QSet<QString> folders;
    for (const SessionRecordingSummary &session : sessions)
        folders.unite(run.lengthCandidateFolders(groups, session));
    CaptureLengthProbePlan plan;
    QSet<QString> paths;
    for (const FolderChapterGroup &group : groups) {
        // A recording whose length is already known needs no probe.
        if (!folders.contains(group.chapters.first().file.folder) || group.length())
            continue;
        // One chapter not yet probed keeps the recording in the plan, and then all its chapters
        // are listed, including those probed before. A recording probed in full without yielding a
        // length is not tried again.
        const bool allProbed = std::all_of(group.chapters.cbegin(), group.chapters.cend(),
            [&](const FolderChapter &chapter) { return alreadyProbed.contains(chapter.file.fileKey()); });
        if (allProbed)
            continue;
        ++plan.recordings;
        for (const FolderChapter &chapter : group.chapters)
            paths.insert(chapter.file.fileKey());
    }
    // Above the limit paths stays empty, so nothing is offered for probing, while the count still
    // tells how many recordings there were.
    if (plan.recordings > kMaxLengthProbeRecordings)
        plan.tooMany = true;
    else
        plan.paths = paths;
    return plan;
}

} // namespace quintrel
