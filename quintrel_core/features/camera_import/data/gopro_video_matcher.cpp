/*
 * Ranks the recordings on a camera by how well they fit a session and says where each chapter lies
 * in it. Files are first grouped into recordings, then each recording is tried on the camera's
 * clock, and on that clock corrected by the session's known error if the first try finds no place.
 * When no recording fits the uncorrected clock, capture length is tried for those still unplaced.
 * Whatever remains is laid from the session's start as a low-trust fallback, so each recording
 * ends up in some match. Positions are milliseconds from the session frame's anchor.
 */
#include "quintrel_core/features/camera_import/data/gopro_video_matcher.h"

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QSet>

#include <algorithm>
#include <map>

namespace quintrel {

namespace {

struct GoProChapteredFile {
    ImportMediaFile file;
    qint64 chapter = 1;
};

// Chapters of one recording, in chapter order. Groups come from goProGroupFiles, which adds a file
// to each group it creates, and callers rely on that when they take the first chapter unchecked.
struct GoProVideoGroup {
    QString key;
    QList<GoProChapteredFile> chapters;

    std::optional<VideoRecordingLength> recordingLength() const
    {
        std::vector<std::optional<qint64>> lengths;
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            // The numbers must run on without a gap from the first one present. Chapters 1, 2, 4
            // fail because the third should be 3, and a repeated number fails too. Chapters 2, 3
            // pass, as the count need not begin at 1.
            if (chapters[i].chapter != chapters.first().chapter + i)
                return std::nullopt;
            lengths.push_back(chapters[i].file.durationMs);
        }
        return VideoAutoSyncResolver::recordingLength(lengths);
    }
    // May be the time of a later chapter when the earlier ones carry none.
    std::optional<QDateTime> firstStartedAt() const
    {
        for (const GoProChapteredFile &c : chapters) {
            if (c.file.createdAt)
                return c.file.createdAt;
        }
        return std::nullopt;
    }
    std::optional<QDateTime> lastEndedAt() const;
};

// Start plus duration is preferred. The modification time stands in only when one of the two is
// missing.
std::optional<QDateTime> goProCaptureEndedAt(const ImportMediaFile &file)
{
    if (file.createdAt && file.durationMs)
        return file.createdAt->addMSecs(*file.durationMs);
    return file.modifiedAt;
}

std::optional<QDateTime> GoProVideoGroup::lastEndedAt() const
{
    for (qsizetype i = chapters.size() - 1; i >= 0; --i) {
        if (auto end = goProCaptureEndedAt(chapters[i].file))
            return end;
    }
    return std::nullopt;
}

// What the session offers every placement.
struct GoProSessionFrame {
    QDateTime start;
    QDateTime end;
    // Runs from session start to stop, not from the anchor, so the two differ when the start was
    // acknowledged late.
    qint64 lengthMs = 0;
    // Zero of all session positions: the acknowledged capture start if there is one, otherwise the
    // session start.
    QDateTime anchor;
    std::optional<QDateTime> startAck;
    std::optional<QDateTime> stopAck;
    VideoCaptureWindow window;

    explicit GoProSessionFrame(const SessionRecordingSummary &session)
        : start(session.instantOf(session.startedAt))
        , end(session.instantOf(session.stoppedAt))
        , window(session.videoCaptureWindowUtc())
    {
        lengthMs = start.msecsTo(end);
        startAck = window.startAcknowledgedAt;
        stopAck = window.stopAcknowledgedAt;
        anchor = startAck ? *startAck : start;
    }
    // Negative for a time before the anchor, so callers clamp the result at 0.
    qint64 positionOf(const QDateTime &at) const { return anchor.msecsTo(at); }
    bool hasWindow() const { return startAck && stopAck; }
    qint64 windowLengthMs() const { return hasWindow() ? startAck->msecsTo(*stopAck) : 0; }
};

// Length of the shared stretch, never negative. A recording from 10 to 50 against a range from 20
// to 40 shares 20. A missing time, or an end not after the start, counts as no overlap.
qint64 goProOverlapMs(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end, const QDateTime &from,
    const QDateTime &to)
{
    if (!start || !end || *end <= *start)
        return 0;
    const QDateTime lo = std::max(*start, from);
    const QDateTime hi = std::min(*end, to);
    return std::max<qint64>(0, lo.msecsTo(hi));
}

// A lone start or end stands for both. The margins are exclusive, so a recording that ends exactly
// kNearSessionMs before the session is not near.
bool goProIsNearSession(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end, const GoProSessionFrame &s)
{
    if (!start && !end)
        return false;
    const QDateTime a = start ? *start : *end;
    const QDateTime b = end ? *end : *start;
    return b > s.start.addMSecs(-GoProVideoMatcher::kNearSessionMs) && a < s.end.addMSecs(GoProVideoMatcher::kNearSessionMs);
}

// A recording without an end is taken to run until the acknowledged stop, or the session end if
// there is none. The result is held within the session length. With an acknowledgement 2 s after
// the start of a 60 s session, the session end lies at 58'000.
qint64 goProSessionEndPosition(const std::optional<QDateTime> &start, const std::optional<QDateTime> &end, const GoProSessionFrame &s)
{
    const qint64 length = std::max<qint64>(0, s.lengthMs);
    if (!start && !end)
        return length;
    const QDateTime to = end ? *end : (s.stopAck ? *s.stopAck : s.end);
    return std::clamp<qint64>(s.positionOf(to), 0, length);
}

// Length of the union, so stretches covered twice count once: 0 to 10, 5 to 20 and 30 to 40 give
// 20 plus 10, which is 30. The merge needs segments sorted by start, hence the copy taken by
// value.
qint64 goProCoveredSessionMs(QList<VideoImportSegment> segments)
{
    std::sort(segments.begin(), segments.end(),
        [](const VideoImportSegment &a, const VideoImportSegment &b) { return a.sessionStartMs < b.sessionStartMs; });
    qint64 covered = 0;
    std::optional<std::pair<qint64, qint64>> run;
    for (const VideoImportSegment &segment : segments) {
        if (run && segment.sessionStartMs <= run->second) {
            run->second = std::max(run->second, segment.sessionEndMs);
            continue;
        }
        if (run)
            covered += run->second - run->first;
        run = std::make_pair(segment.sessionStartMs, segment.sessionEndMs);
    }
    if (run)
        covered += run->second - run->first;
    return covered;
}

// Chapters that began before the anchor are all clamped to 0, and the chapter number then keeps
// them in order.
void goProSortSegments(QList<VideoImportSegment> &segments)
{
    std::stable_sort(segments.begin(), segments.end(), [](const VideoImportSegment &a, const VideoImportSegment &b) {
        if (a.sessionStartMs != b.sessionStartMs)
            return a.sessionStartMs < b.sessionStartMs;
        return a.chapterIndex < b.chapterIndex;
    });
}

// The sort is stable, so equal scores keep the order in which the caller appended the matches.
void goProSortByScore(QList<VideoImportMatchPtr> &matches)
{
    std::stable_sort(matches.begin(), matches.end(),
        [](const VideoImportMatchPtr &a, const VideoImportMatchPtr &b) { return a->score > b->score; });
}

double goProClamp01(double value) { return std::clamp(value, 0.0, 1.0); }

QList<GoProVideoGroup> goProGroupFiles(const QList<ImportMediaFile> &media)
{
    QList<GoProVideoGroup> groups;
    // Maps a recording key to a position in the list. Positions stay valid when the list grows,
    // where pointers to its elements might not.
    std::map<QString, qsizetype> indexOf;
    for (const ImportMediaFile &file : media) {
        if (!file.isOriginalVideo())
            continue;
        const CameraClipChapter chapter = cameraClipChapterFor(file.fileKey(), file.name, file.folder);
        auto [it, inserted] = indexOf.emplace(chapter.recordingKey, groups.size());
        if (inserted)
            groups.append(GoProVideoGroup {chapter.recordingKey, {}});
        groups[it->second].chapters.append(GoProChapteredFile {file, chapter.chapter});
    }
    for (GoProVideoGroup &group : groups) {
        std::stable_sort(group.chapters.begin(), group.chapters.end(),
            [](const GoProChapteredFile &a, const GoProChapteredFile &b) { return a.chapter < b.chapter; });
    }
    return groups;
}

// Places one recording by its own timestamps, less clockErrorMs. A positive error means the camera
// runs ahead: with 5'000, a file stamped 12:00:05 is placed at 12:00:00. Returns none when no
// chapter lands in the session, which tells rankMatches to try the next method.
std::optional<VideoImportMatchPtr> goProClockMatch(const GoProVideoGroup &group, const GoProSessionFrame &s, qint64 clockErrorMs, bool corrected)
{
    auto shifted = [&](const std::optional<QDateTime> &at) -> std::optional<QDateTime> {
        return at ? std::optional<QDateTime>(at->addMSecs(-clockErrorMs)) : std::nullopt;
    };
    std::optional<QDateTime> chainEnd = shifted(group.firstStartedAt());
    VideoImportMatch match;
    qint64 totalOverlap = 0;
    qint64 windowOverlap = 0;
    for (qsizetype i = 0; i < group.chapters.size(); ++i) {
        const ImportMediaFile &file = group.chapters[i].file;
        // From the second chapter on, a chapter starts where the one before ended, and its own
        // stamp is used only if that end is unknown. If the first runs 600'000 ms, the second
        // starts 600'000 ms after it whatever its stamp says.
        std::optional<QDateTime> start = shifted(file.createdAt);
        if (i > 0 && chainEnd)
            start = chainEnd;
        if (i == 0 && !file.createdAt)
            chainEnd = start;
        std::optional<QDateTime> end;
        if (start && file.durationMs)
            end = start->addMSecs(*file.durationMs);
        else if (file.modifiedAt)
            end = shifted(file.modifiedAt);
        // Set before the skips below, so a chapter outside the session still moves the chain
        // forward for the next one.
        chainEnd = end;
        const qint64 overlap = goProOverlapMs(start, end, s.start, s.end);
        // A chapter with only one known time has an overlap of 0, and the nearness test is what
        // lets it through.
        if (overlap <= 0 && !goProIsNearSession(start, end, s))
            continue;
        const qint64 startMs = start ? std::max<qint64>(0, s.positionOf(*start)) : 0;
        const qint64 endMs = goProSessionEndPosition(start, end, s);
        // Clamping can leave nothing of a chapter, for instance when it ended before the anchor
        // and both positions become 0.
        if (startMs >= endMs)
            continue;
        if (s.hasWindow())
            windowOverlap += goProOverlapMs(start, end, *s.startAck, *s.stopAck);
        VideoImportSegment segment;
        segment.file = file;
        segment.groupId = group.key;
        segment.chapterIndex = group.chapters[i].chapter;
        segment.sessionStartMs = startMs;
        segment.sessionEndMs = endMs;
        // The error is added back so the stored capture times stay on the camera's clock. Only the
        // session positions carry the correction.
        segment.captureStartedAt = start ? std::optional<QDateTime>(start->addMSecs(clockErrorMs)) : std::nullopt;
        segment.captureEndedAt = end ? std::optional<QDateTime>(end->addMSecs(clockErrorMs)) : std::nullopt;
        if (overlap >= 1)
            totalOverlap += overlap;
        match.totalBytes += file.sizeBytes.value_or(0);
        match.segments.append(segment);
    }
    if (match.segments.isEmpty())
        return std::nullopt;
    // The divisor is at least 1, so a session of zero length does not divide by zero.
    const double coverage = goProClamp01(double(totalOverlap) / double(std::max<qint64>(1, s.lengthMs)));
    const double windowShare
        = s.hasWindow() ? goProClamp01(double(windowOverlap) / double(std::max<qint64>(1, s.windowLengthMs()))) : 0.0;
    // Session coverage weighs three quarters and the acknowledged window one quarter. Coverage of
    // 0.8 with a fully covered window gives 0.6 plus 0.25, or 0.85. Without a window the most a
    // recording can reach is 0.75.
    double confidence = goProClamp01(0.75 * coverage + 0.25 * windowShare);
    if (corrected)
        confidence = std::min(confidence, GoProVideoMatcher::kClockErrorConfidenceCap);
    goProSortSegments(match.segments);
    match.confidence = confidence;
    // The bonuses go into the score alone. They affect the ranking and leave the confidence
    // between 0 and 1.
    match.score = confidence + (match.segments.size() >= 2 ? GoProVideoMatcher::kChapterBonus : 0.0)
        + (match.totalBytes > 0 ? GoProVideoMatcher::kSizeBonus : 0.0);
    match.overlapMs = totalOverlap;
    return std::make_shared<const VideoImportMatch>(std::move(match));
}

// Offers several recordings as one match, for a camera that was stopped and started during the
// session. Only matches that truly overlap are pooled, and fewer than two of them give none. The
// single matches stay in the ranking beside it.
std::optional<VideoImportMatchPtr> goProCombinedMatch(const QList<VideoImportMatchPtr> &clockMatches, const GoProSessionFrame &s)
{
    QList<VideoImportSegment> pooled;
    int overlapping = 0;
    for (const VideoImportMatchPtr &match : clockMatches) {
        if (match->overlapMs <= 0)
            continue;
        ++overlapping;
        pooled += match->segments;
    }
    if (overlapping < 2)
        return std::nullopt;
    goProSortSegments(pooled);
    QSet<QString> groups;
    qint64 bytes = 0;
    qint64 windowOverlap = 0;
    for (const VideoImportSegment &segment : pooled) {
        groups.insert(segment.groupId);
        bytes += segment.file.sizeBytes.value_or(0);
        // Capture times can be compared with the window directly because the caller passes only
        // matches placed without a clock correction.
        if (s.hasWindow())
            windowOverlap += goProOverlapMs(segment.captureStartedAt, segment.captureEndedAt, *s.startAck, *s.stopAck);
    }
    if (groups.size() <= 1)
        return std::nullopt;
    VideoImportMatch match;
    const qint64 covered = goProCoveredSessionMs(pooled);
    const double coverage = goProClamp01(double(covered) / double(std::max<qint64>(1, s.lengthMs)));
    const double windowShare
        = s.hasWindow() ? goProClamp01(double(windowOverlap) / double(std::max<qint64>(1, s.windowLengthMs()))) : 0.0;
    match.confidence = goProClamp01(0.75 * coverage + 0.25 * windowShare);
    // More segments than groups means at least one recording contributed several chapters, which
    // earns the chapter bonus.
    match.score = GoProVideoMatcher::kCombinedBonus + match.confidence
        + (pooled.size() > groups.size() ? GoProVideoMatcher::kChapterBonus : 0.0)
        + (bytes > 0 ? GoProVideoMatcher::kSizeBonus : 0.0);
    match.overlapMs = covered;
    match.totalBytes = bytes;
    match.segments = pooled;
    return std::make_shared<const VideoImportMatch>(std::move(match));
}

// Finds recordings by how long they ran when their timestamps did not place them. Candidates are
// added in group order, one for each group, because the resolver's index is used to look up the
// group again.
QList<VideoImportMatchPtr> goProCaptureLengthMatches(const QList<GoProVideoGroup> &groups, const GoProSessionFrame &s)
{
    std::vector<CaptureLengthCandidate> candidates;
    for (const GoProVideoGroup &group : groups)
        candidates.push_back(CaptureLengthCandidate {true, group.recordingLength()});
    const auto identified = VideoAutoSyncResolver::recordingsIdentifiedByCaptureLength(s.window, candidates);
    QList<VideoImportMatchPtr> matches;
    for (const auto &[index, capture] : identified) {
        if (index < 0 || index >= groups.size())
            continue;
        const GoProVideoGroup &group = groups[index];
        const ImportMediaFile &first = group.chapters.first().file;
        // A recording whose own start is already within kCaptureClockWindowMs of the identified
        // capture is left out here, and rankMatches then gives it a fallback match. Without a
        // creation time the length alone decides.
        if (first.createdAt && std::llabs(first.createdAt->msecsTo(capture.startedAt)) <= GoProVideoMatcher::kCaptureClockWindowMs)
            continue;
        VideoImportMatch match;
        qint64 totalOverlap = 0;
        // Two cursors advance together by each chapter's duration. This one follows the session's
        // clock and sets positions, while cameraCursor follows the camera's clock and fills the
        // capture times.
        QDateTime cursor = capture.startedAt;
        std::optional<QDateTime> cameraCursor = first.createdAt;
        for (const GoProChapteredFile &chapter : group.chapters) {
            const qint64 duration = chapter.file.durationMs.value_or(0);
            const QDateTime start = cursor;
            const QDateTime end = start.addMSecs(duration);
            VideoImportSegment segment;
            segment.file = chapter.file;
            segment.groupId = group.key;
            segment.chapterIndex = chapter.chapter;
            segment.sessionStartMs = std::max<qint64>(0, s.positionOf(start));
            // Keeps each segment at least 1 ms long, even when clamping puts start and end on the
            // same position.
            segment.sessionEndMs = std::max(goProSessionEndPosition(start, end, s), segment.sessionStartMs + 1);
            segment.captureStartedAt = cameraCursor;
            segment.captureEndedAt = cameraCursor ? std::optional<QDateTime>(cameraCursor->addMSecs(duration)) : std::nullopt;
            totalOverlap += goProOverlapMs(start, end, s.start, s.end);
            match.totalBytes += chapter.file.sizeBytes.value_or(0);
            match.segments.append(segment);
            cursor = end;
            cameraCursor = segment.captureEndedAt;
        }
        const double coverage = goProClamp01(double(totalOverlap) / double(std::max<qint64>(1, s.lengthMs)));
        // The identification by length itself is worth a fixed 0.25, so coverage of 0.6 gives 0.45
        // plus 0.25, or 0.70. The confidence is capped below, but the score uses the uncapped
        // strength so that matches at the cap can still be told apart.
        const double strength = goProClamp01(0.75 * coverage + 0.25);
        match.confidence = std::min(strength, GoProVideoMatcher::kCaptureLengthConfidenceCap);
        match.score = strength + (match.segments.size() >= 2 ? GoProVideoMatcher::kChapterBonus : 0.0)
            + (match.totalBytes > 0 ? GoProVideoMatcher::kSizeBonus : 0.0);
        match.overlapMs = totalOverlap;
        match.identifiedByLength = true;
        matches.append(std::make_shared<const VideoImportMatch>(std::move(match)));
    }
    return matches;
}

// Ignores timestamps for placement and lays the chapters end to end from position 0. In a session
// of 100'000 ms, chapters of 60'000 and 70'000 take 0 to 60'000 and 60'000 to 100'000, and a third
// is dropped. The limit is at least 1, so the first chapter always gets a segment.
VideoImportMatchPtr goProFallbackMatch(const GoProVideoGroup &group, const GoProSessionFrame &s)
{
    const qint64 limit = std::max<qint64>(1, s.lengthMs);
    VideoImportMatch match;
    qint64 cursor = 0;
    for (const GoProChapteredFile &chapter : group.chapters) {
        if (cursor >= limit)
            break;
        const qint64 rest = limit - cursor;
        // An unknown duration takes all that is left. The loop check above ensures the rest is at
        // least 1, which keeps the clamp bounds in order.
        const qint64 length = std::clamp<qint64>(chapter.file.durationMs.value_or(rest), 1, rest);
        VideoImportSegment segment;
        segment.file = chapter.file;
        segment.groupId = group.key;
        segment.chapterIndex = chapter.chapter;
        segment.sessionStartMs = cursor;
        segment.sessionEndMs = cursor + length;
        segment.captureStartedAt = chapter.file.createdAt;
        segment.captureEndedAt = goProCaptureEndedAt(chapter.file);
        match.totalBytes += chapter.file.sizeBytes.value_or(0);
        match.segments.append(segment);
        cursor += length;
    }
    std::optional<QDateTime> first = group.firstStartedAt();
    std::optional<QDateTime> last = group.lastEndedAt();
    // One known time serves as both start and end, so the distance is unset only when the
    // recording has no usable time at all.
    if (!first)
        first = last;
    if (!last)
        last = first;
    std::optional<qint64> distance;
    if (first && last) {
        if (*last < s.start)
            distance = last->msecsTo(s.start);
        else if (*first > s.end)
            distance = s.end.msecsTo(*first);
        else
            distance = 0;
    }
    // The penalty grows with the distance from the session: half of kDayMs costs 0.5, unless
    // kFallbackMaxPenalty is lower. A recording that touches the session pays nothing, and one
    // without times pays the maximum.
    const double penalty = distance
        ? std::clamp(double(*distance) / double(GoProVideoMatcher::kDayMs), 0.0, GoProVideoMatcher::kFallbackMaxPenalty)
        : GoProVideoMatcher::kFallbackMaxPenalty;
    match.confidence = distance ? GoProVideoMatcher::kFallbackConfidence : GoProVideoMatcher::kFallbackUntimedConfidence;
    match.score = match.confidence + (match.segments.size() >= 2 ? GoProVideoMatcher::kFallbackChapterBonus : 0.0)
        + (match.totalBytes > 0 ? GoProVideoMatcher::kSizeBonus : 0.0) - penalty;
    return std::make_shared<const VideoImportMatch>(std::move(match));
}

QList<VideoImportMatchPtr> goProFallbackMatches(const QList<GoProVideoGroup> &groups, const GoProSessionFrame &s)
{
    QList<VideoImportMatchPtr> matches;
    for (const GoProVideoGroup &group : groups)
        matches.append(goProFallbackMatch(group, s));
    goProSortByScore(matches);
    return matches;
}

} // namespace

// Builds the full ranking, best first. The uncorrected clock decides the shape of the result: if
// it places any recording, all matches compete by score, and otherwise they are listed method by
// method.
QList<VideoImportMatchPtr> GoProVideoMatcher::rankMatches(
    const std::optional<QString> &cameraId, const QList<ImportMediaFile> &media, const SessionRecordingSummary &session) const
{
    const QList<GoProVideoGroup> groups = goProGroupFiles(media);
    const GoProSessionFrame frame(session);
    const std::optional<qint64> clockError = session.cameraClockErrorMsFor(cameraId);

    QList<VideoImportMatchPtr> clockMatches;
    QList<VideoImportMatchPtr> errorMatches;
    QSet<QString> placed;
    QSet<QString> placedByError;
    for (const GoProVideoGroup &group : groups) {
        if (auto match = goProClockMatch(group, frame, 0, false)) {
            clockMatches.append(*match);
            placed.insert(group.key);
        } else if (clockError && *clockError != 0) {
            if (auto corrected = goProClockMatch(group, frame, *clockError, true)) {
                errorMatches.append(*corrected);
                placed.insert(group.key);
                placedByError.insert(group.key);
            }
        }
    }
    // A corrected match exists only if a clock error was found, so reading clockError here is
    // valid.
    if (!errorMatches.isEmpty()) {
        AppLog::of("gopro_video_import")
            .debug(QStringLiteral("Placed GoPro recordings by the camera clock error the session kept."),
                Json {{"sessionId", toStd(session.id)}, {"recordings", errorMatches.size()}, {"clockErrorMs", *clockError}});
    }

    // At least one recording fits by its own stamps. Capture length is not consulted, and
    // recordings without a place go straight to the fallback.
    if (!clockMatches.isEmpty()) {
        QList<GoProVideoGroup> rest;
        for (const GoProVideoGroup &group : groups) {
            if (!placed.contains(group.key))
                rest.append(group);
        }
        QList<VideoImportMatchPtr> all;
        if (auto combined = goProCombinedMatch(clockMatches, frame))
            all.append(*combined);
        all += clockMatches;
        all += errorMatches;
        all += goProFallbackMatches(rest, frame);
        goProSortByScore(all);
        return all;
    }

    QList<GoProVideoGroup> unplaced;
    for (const GoProVideoGroup &group : groups) {
        if (!placedByError.contains(group.key))
            unplaced.append(group);
    }
    QList<VideoImportMatchPtr> byLength = goProCaptureLengthMatches(unplaced, frame);
    goProSortByScore(byLength);
    QSet<QString> lengthPlaced;
    // Each match by length has a segment for each chapter of its group, so the first segment
    // exists and names the recording.
    for (const VideoImportMatchPtr &match : byLength)
        lengthPlaced.insert(match->segments.first().groupId);
    QList<GoProVideoGroup> rest;
    for (const GoProVideoGroup &group : unplaced) {
        if (!lengthPlaced.contains(group.key))
            rest.append(group);
    }
    goProSortByScore(errorMatches);
    // The three lists are each sorted but not sorted together. A corrected match therefore stays
    // ahead of one found by length, and both stay ahead of fallbacks, whatever their scores.
    QList<VideoImportMatchPtr> all = errorMatches;
    all += byLength;
    all += goProFallbackMatches(rest, frame);
    return all;
}

} // namespace quintrel
