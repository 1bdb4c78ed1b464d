/*
 * Turns the telemetry windows of a stitched export into a list of file cuts laid end to end on one
 * output timeline. Each window is first resolved to a source context, which maps session time to a
 * logical footage axis and lists the chapter files on it. The contexts are then checked for
 * joinability, the outer windows are widened by lead-in and trail-out, and each window is walked
 * across its chapters to emit cuts. Contexts and windows are matched by index throughout, so both
 * lists must keep the same length and order. A window that cannot be fully covered ends the whole
 * export with an exception, not a shorter clip.
 */
#include "quintrel_core/features/video_export/domain/video_export_stitching.h"

#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <algorithm>
#include <utility>

namespace quintrel {

namespace {

AppLogger &stitchingLog() { return AppLog::of("video_export"); }

// Works on its own copy, so the caller's fields stay unchanged. Anything that is not an object is
// replaced by an empty one so that keys can be written, and an entry in `more` overwrites a field
// of the same name.
Json stitchingFields(Json fields, std::initializer_list<std::pair<const char *, Json>> more)
{
    if (!fields.is_object())
        fields = Json::object();
    for (const auto &[key, value] : more)
        fields[key] = value;
    return fields;
}

// The exception carries only a reason code, so a caller that has details to report must log them
// before calling this.
[[noreturn]] void refuseStitchedClip()
{
    throw SessionVideoExportFailure(SessionVideoExportFailureReason::lapVideoUnavailable);
}

SessionVideoExportPicture stitchingPictureOf(const SessionVideoSegment &clip)
{
    // The mask keeps the rotation within 0 to 3 quarter turns, so 5 becomes 1.
    return SessionVideoExportPicture {.mirror = clip.mirrorImage, .quarterTurns = int(clip.rotationQuarterTurns & 3)};
}

} // namespace

std::function<bool(const QString &path)> VideoExportStitching::debugRunUpChapterExists
    = [](const QString &path) { return QFileInfo::exists(path); };

// Finds the chapter in which the lead-in would open and measures what is left of it from there.
// With the window at logical 5000 and a lead-in of 3000, the output opens at 2000; if that chapter
// ends at 2100, only 100 ms of it would show, so the result is 5000 - 2100 = 2900 and the output
// opens on the next chapter. The result never exceeds the lead-in passed in.
qint64 SplicedSourceContext::runUpWithoutSliverMs(qint64 telemetryMs, qint64 leadInMs) const
{
    const qint64 b = logicalMsFor(telemetryMs);
    const qint64 x = b - leadInMs;
    for (const auto &chapter : chapters) {
        // A chapter without an end is skipped, so an open-ended source keeps its lead-in
        // unchanged.
        if (!chapter.endMs || !(chapter.startMs <= x && x < *chapter.endMs))
            continue;
        // The opening and the window start lie in the same chapter, so there is no chapter change
        // within the lead-in and nothing to trim.
        if (*chapter.endMs > b)
            return leadInMs;
        const qint64 sliver = *chapter.endMs - x;
        return sliver >= VideoExportStitching::kSliverMs ? leadInMs : b - *chapter.endMs;
    }
    return leadInMs;
}

// Resolves and checks the contexts for the bare windows first, because the room for lead-in and
// trail-out is only known once the first and last source are chosen. Only the outer edges are
// widened; joins between windows stay exactly where the target put them.
VideoExportClip VideoExportStitching::stitchedClipFor(const std::optional<QString> &mainCameraKey,
    const SessionPlaybackData &playback, const SessionRecordingSummary &summary, const SessionVideoExportTarget &target)
{
    QList<SessionVideoExportSegment> kept;
    // Empty or reversed segments are dropped before anything is indexed, so contexts, ranges and
    // segments all line up with `kept` and not with `target.segments`.
    for (const auto &segment : target.segments)
        if (segment.telemetryEndMs - segment.telemetryStartMs > 0)
            kept.append(segment);
    if (kept.isEmpty())
        refuseStitchedClip();

    const auto alignment = VideoExportClipResolution::alignmentFor(mainCameraKey, playback, &summary);
    QList<SplicedRange> ranges;
    for (const auto &segment : kept)
        ranges.append(SplicedRange {segment.telemetryStartMs, segment.telemetryEndMs, segment.lapNumber});
    const auto contexts = resolveSplicedSourceContexts(
        alignment, mainCameraKey, playback, ranges, Json {{"sessionId", summary.id}, {"target", "spliced"}}, false);
    refuseUnjoinableSplice(contexts, QStringLiteral("Optimal-lap splice"));

    const qint64 duration = VideoExportClipResolution::sessionLengthMs(summary, playback);
    const qint64 t0 = kept.front().telemetryStartMs;
    const auto &firstContext = contexts.front();
    // The lead-in is clamped to the available footage before the sliver check, since that check
    // needs the position where the output would really open.
    const qint64 a0 = splicedLeadInMs(t0, firstContext.footageBeforeMs(t0), target.leadInMs);
    const qint64 a = firstContext.runUpWithoutSliverMs(t0, a0);
    const qint64 t1 = kept.back().telemetryEndMs;
    const auto &lastContext = contexts.back();
    const qint64 b
        = splicedTrailOutMs(lastContext.coverageEndMs, lastContext.logicalMsFor(t1), t1, target.trailOutMs, duration);

    // Summed from the unwidened segments, so the stitched lap length leaves out lead-in and
    // trail-out. Windows of 30000 and 40000 ms give 70000, whatever padding is added below.
    qint64 sum = 0;
    for (const auto &segment : kept)
        sum += segment.telemetryEndMs - segment.telemetryStartMs;
    auto extended = kept;
    extended.front().telemetryStartMs -= a;
    extended.back().telemetryEndMs += b;
    return buildStitchedClip(contexts, sum, a, extended);
}

// Runs the complete clip resolution and keeps only its cuts, so they agree with what the export
// itself would use. For a stitched target it can therefore throw the same refusals.
QList<SessionVideoStitchedCut> VideoExportStitching::stitchedCutsForTarget(const std::optional<QString> &mainCameraKey,
    const SessionPlaybackData &playback, const SessionRecordingSummary &summary, const SessionVideoExportTarget &target)
{
    if (!target.isStitched())
        return {};
    return stitchedClipFor(mainCameraKey, playback, summary, target).stitchedCuts;
}

// Returns one context per range, in range order. It first looks for one recording that covers
// everything from the earliest start to the latest end, then falls back to resolving each range
// alone, and finally tries to bring a mixed result onto one camera.
QList<SplicedSourceContext> VideoExportStitching::resolveSplicedSourceContexts(const SessionVideoAlignment &alignment,
    const std::optional<QString> &mainCameraKey, const SessionPlaybackData &playback, const QList<SplicedRange> &ranges,
    const Json &logFields, bool warnOnRefusal)
{
    if (ranges.isEmpty())
        return {};
    // Ranges need not be in time order, so the union is built with min and max. Ranges 50000-60000
    // and 10000-20000 give 10000-60000, which also demands footage for the unused stretch between
    // them.
    qint64 unionStart = ranges.front().startMs;
    qint64 unionEnd = ranges.front().endMs;
    for (const auto &range : ranges) {
        unionStart = std::min(unionStart, range.startMs);
        unionEnd = std::max(unionEnd, range.endMs);
    }
    const auto logAt = [&](const QString &message, const Json &fields) {
        if (warnOnRefusal)
            stitchingLog().info(message, fields);
        else
            stitchingLog().debug(message, fields);
    };

    try {
        // Warnings are off here whatever the caller asked for, because a refusal at this stage
        // only leads to the per-range attempt.
        const auto context = splicedSourceContextFor(alignment, mainCameraKey, playback,
            stitchingFields(logFields, {{"window", "union"}}), unionStart, unionEnd, false);
        return QList<SplicedSourceContext>(ranges.size(), context);
    } catch (const SessionVideoExportFailure &) {
        logAt(QStringLiteral("No single recording covers this splice; resolving each range against its own"),
            stitchingFields(logFields,
                {{"ranges", qint64(ranges.size())}, {"unionStartMs", unionStart}, {"unionEndMs", unionEnd}}));
    }

    // A refusal for any single range is not caught here, so it leaves the enclosing function and
    // ends the splice.
    const auto resolveEach = [&](const std::optional<QString> &preferred) {
        QList<SplicedSourceContext> contexts;
        for (const auto &range : ranges) {
            Json fields = stitchingFields(
                logFields, {{"window", QString::number(range.startMs) + u'-' + QString::number(range.endMs)}});
            if (range.lapNumber)
                fields["lapNumber"] = *range.lapNumber;
            contexts.append(splicedSourceContextFor(
                alignment, mainCameraKey, playback, fields, range.startMs, range.endMs, warnOnRefusal, preferred));
        }
        return contexts;
    };
    auto contexts = resolveEach(std::nullopt);

    QStringList cameras;
    for (const auto &context : contexts)
        if (context.cameraSourceId && !cameras.contains(*context.cameraSourceId))
            cameras.append(*context.cameraSourceId);
    // A named main camera is kept as resolved, and a result with at most one known camera has
    // nothing to unify.
    if ((mainCameraKey && !mainCameraKey->isEmpty()) || cameras.size() <= 1)
        return contexts;

    QStringList candidates;
    for (const auto &clip : playback.videoSegments())
        if (!candidates.contains(clip.sourceId))
            candidates.append(clip.sourceId);
    const auto onCamera = [](const QList<SplicedSourceContext> &list, const QString &camera) {
        return qint64(
            std::count_if(list.begin(), list.end(), [&](const auto &c) { return c.cameraSourceId == camera; }));
    };
    // The bar to beat is the best count any camera already has in the mix. If three ranges
    // resolved to A, B, A, the bar is 2, and a retry preferring B wins only with all 3 on B. The
    // comparison is strict, so a tie keeps the earlier result, and candidates are tried in the
    // order their clips appear in the playback.
    qint64 best = 0;
    for (const auto &candidate : candidates)
        best = std::max(best, onCamera(contexts, candidate));
    std::optional<QString> preferred;
    for (const auto &candidate : candidates) {
        auto tried = resolveEach(candidate);
        const qint64 n = onCamera(tried, candidate);
        if (n > best) {
            contexts = std::move(tried);
            best = n;
            preferred = candidate;
        }
    }
    // Sorted on a copy for the log only; the trial order above decides ties and must not change
    // with it.
    auto sorted = candidates;
    sorted.sort();
    logAt(QStringLiteral("Splice ranges resolved to more than one camera"),
        stitchingFields(logFields,
            {{"cameras", sorted.join(u',')},
                {"preferred", preferred.value_or(QStringLiteral("none covers more than the mix"))},
                {"rangesOnPreferred", best}, {"ranges", qint64(ranges.size())}}));
    return contexts;
}

SplicedSourceContext VideoExportStitching::splicedSourceContextFor(const SessionVideoAlignment &alignment,
    const std::optional<QString> &mainCameraKey, const SessionPlaybackData &playback, const Json &refusalLogFields,
    qint64 startMs, qint64 endMs, bool warnOnRefusal, const std::optional<QString> &preferredSourceId)
{
    // Shift from session time to the reference timeline. With an offset of 200 and an anchor of
    // 5000, a window of 10000-20000 asks for footage at 15200-25200.
    const qint64 m = alignment.referenceOffsetMs() + alignment.referenceAnchorStartMs();
    const auto source = VideoExportClipResolution::sourceForClip(alignment, playback,
        VideoExportSourceRequest {.mainCameraKey = mainCameraKey,
            .referenceMappingMs = m,
            .requiredStartMs = startMs + m,
            .requiredEndMs = endMs + m,
            .telemetryStartMs = startMs,
            .telemetryEndMs = endMs,
            .preferredSourceId = preferredSourceId,
            .refusalLogFields = refusalLogFields,
            .warnOnRefusal = warnOnRefusal});
    SplicedSourceContext context;
    context.sourcePath = source.path;
    if (const auto *chosen = source.segment()) {
        context.groupKey = VideoExportClipResolution::groupKeyOf(*chosen);
        context.cameraSourceId = chosen->sourceId;
        context.format = chosen->format;
        context.picture = stitchingPictureOf(*chosen);
        context.clipOffsetMs = alignment.clipOffsetMs(*chosen);
        context.chosenSegmentStartMs = chosen->sessionStartMs;
        context.anchorStartMs = alignment.anchorStartMsOf(context.groupKey, chosen->sessionStartMs);
        context.placement = alignment.placementOf(*chosen);
        // Measured from the start of the chosen chapter, the same zero that logicalMsFor uses, so
        // the two can be subtracted directly when the trail-out is limited.
        context.coverageEndMs
            = VideoExportClipResolution::chapterEndMs(source.coveringChapters.back()) - context.chosenSegmentStartMs;
    } else {
        // With no segment behind the source, the path serves as group key, and format, camera and
        // coverage end stay unset. Anchor and chosen start are equal, so they cancel in
        // logicalMsFor and leave telemetry time plus the reference offset.
        context.groupKey = source.path;
        context.clipOffsetMs = alignment.referenceOffsetMs();
        context.chosenSegmentStartMs = alignment.referenceAnchorStartMs();
        context.anchorStartMs = alignment.referenceAnchorStartMs();
        context.placement = SessionVideoAlignmentPlacements::reference.toString();
    }
    context.chapters = chaptersForSource(context.chosenSegmentStartMs, runUpChaptersFor(source), source);
    return context;
}

QList<SessionVideoSegment> VideoExportStitching::runUpChaptersFor(const VideoExportSource &source)
{
    const auto *chosen = source.segment();
    if (!chosen)
        return {};
    // The covering chapters are taken as the tail of the recording's chapters, so the size
    // difference is the index of the chosen one: 5 recorded and 3 covering give index 2.
    const qsizetype chosenIndex = source.recordingChapters.size() - source.coveringChapters.size();
    qsizetype i = chosenIndex;
    qint64 c = chosen->sessionStartMs;
    while (i > 0) {
        const auto &previous = source.recordingChapters[i - 1];
        // Walks back only while the footage is continuous. It stops at a chapter that does not
        // start earlier, one that ends before the next begins, or one whose file is absent, since
        // a lead-in cannot reach across any of these.
        if (previous.sessionStartMs >= c || VideoExportClipResolution::chapterEndMs(previous) < c
            || !debugRunUpChapterExists(previous.localPath))
            break;
        --i;
        c = previous.sessionStartMs;
    }
    return source.recordingChapters.mid(i, chosenIndex - i);
}

QList<SplicedChapter> VideoExportStitching::chaptersForSource(
    qint64 originMs, const QList<SessionVideoSegment> &runUpChapters, const VideoExportSource &source)
{
    // No chapter list means a single file starting at logical zero with no known end.
    if (source.coveringChapters.isEmpty())
        return {SplicedChapter {source.path, 0, std::nullopt}};
    auto list = runUpChapters;
    list.append(source.coveringChapters);
    QList<SplicedChapter> chapters;
    for (qsizetype k = 0; k < list.size(); ++k) {
        // Each chapter but the last ends where the next starts, so overlapping recordings are not
        // used twice. With the origin at 60000, chapters starting at 0 and 60000, the latter
        // ending at 120000, become -60000 to 0 and 0 to 60000; run-up chapters thus lie at
        // negative positions.
        const qint64 end
            = k + 1 < list.size() ? list[k + 1].sessionStartMs : VideoExportClipResolution::chapterEndMs(list[k]);
        chapters.append(SplicedChapter {list[k].localPath, list[k].sessionStartMs - originMs, end - originMs});
    }
    return chapters;
}

// Works in two stages: any two measured formats that differ are refused, and only if some path has
// no format does the camera identity decide instead.
void VideoExportStitching::refuseUnjoinableSplice(const QList<SplicedSourceContext> &contexts, const QString &label)
{
    QStringList paths;
    QStringList formatPaths;
    QHash<QString, VideoMediaFormat> formats;
    QStringList cameras;
    for (const auto &context : contexts) {
        if (!paths.contains(context.sourcePath))
            paths.append(context.sourcePath);
        if (context.format) {
            if (!formats.contains(context.sourcePath))
                formatPaths.append(context.sourcePath);
            formats.insert(context.sourcePath, *context.format);
        }
        if (context.cameraSourceId && !cameras.contains(*context.cameraSourceId))
            cameras.append(*context.cameraSourceId);
    }
    // Ranges that all read from one file need no comparison.
    if (paths.size() < 2)
        return;
    for (qsizetype i = 0; i < formatPaths.size(); ++i) {
        for (qsizetype j = i + 1; j < formatPaths.size(); ++j) {
            const auto mismatch = formats.value(formatPaths[i]).mismatchAgainst(formats.value(formatPaths[j]));
            if (!mismatch)
                continue;
            stitchingLog().warning(label + QStringLiteral(" refused: contributing clips are differently formatted"),
                Json {{"sourcePaths", formatPaths[i] + u',' + formatPaths[j]}, {"mismatch", *mismatch}});
            refuseStitchedClip();
        }
    }
    // Every path was measured and no pair differed, so different cameras are acceptable here.
    if (formatPaths.size() == paths.size())
        return;
    // The imported id does not name a particular camera, so it is left out of the count; one named
    // camera plus imported clips passes.
    cameras.removeAll(CameraSourceIds::imported.toString());
    if (cameras.size() <= 1)
        return;
    cameras.sort();
    stitchingLog().warning(label + QStringLiteral(" refused: unmeasured clips name different cameras"),
        Json {{"sources", cameras.join(u',')}});
    refuseStitchedClip();
}

qint64 VideoExportStitching::splicedLeadInMs(
    qint64 firstWindowStartMs, qint64 footageBeforeMs, qint64 requestedLeadInMs)
{
    // The tightest of three limits: the request, the time since session start, and the footage
    // before the window. A request of 5000 with the window at 3000 and 4000 ms of footage gives
    // 3000. Negative inputs count as zero.
    return std::min({std::max<qint64>(requestedLeadInMs, 0), std::max<qint64>(firstWindowStartMs, 0),
        std::max<qint64>(footageBeforeMs, 0)});
}

qint64 VideoExportStitching::splicedTrailOutMs(std::optional<qint64> coverageEndMs, qint64 logicalEndMs,
    qint64 telemetryEndMs, qint64 requestedTrailOutMs, qint64 sessionDurationMs)
{
    // Limited by the request and the rest of the session, then by the footage when its end is
    // known. A request of 5000 ending 3000 ms before the session does, with 1000 ms of footage
    // left, gives 1000.
    qint64 trail
        = std::min(std::max<qint64>(requestedTrailOutMs, 0), std::max<qint64>(sessionDurationMs - telemetryEndMs, 0));
    if (coverageEndMs)
        trail = std::min(trail, std::max<qint64>(*coverageEndMs - logicalEndMs, 0));
    return trail;
}

// Emits one cut per chapter touched. A window of 50000-70000 over chapters 0-60000 and
// 60000-120000, starting at output 0, gives source 50000-60000 at output 0, then source 0-10000 of
// the second file at output 10000, and returns 20000.
qint64 VideoExportStitching::walkSplicedRangeAcrossChapters(const QList<SplicedChapter> &chapters,
    const SessionVideoExportPicture &picture, QList<SessionVideoStitchedCut> &cuts, std::optional<int> lapNumber,
    qint64 logicalEndMs, qint64 logicalStartMs, qint64 outputStartMs, const QString &groupKey, qint64 telemetryEndMs,
    qint64 telemetryStartMs, const Json &refusalLogFields)
{
    qint64 cursor = logicalStartMs;
    qint64 out = outputStartMs;
    for (const auto &chapter : chapters) {
        if (cursor >= logicalEndMs)
            break;
        const qint64 end = chapter.endMs.value_or(logicalEndMs);
        const qint64 from = std::max(cursor, chapter.startMs);
        const qint64 to = std::min(logicalEndMs, end);
        // Skips chapters that end before the cursor, and chapters that start after it. The second
        // case is a hole in the footage: the cursor then stays put and the check after the loop
        // refuses the range, so a gap never becomes a silent jump.
        if (to <= from || from > cursor)
            continue;
        cuts.append(SessionVideoStitchedCut {.sourcePath = chapter.path,
            .sourceStartMs = from - chapter.startMs,
            .sourceEndMs = to - chapter.startMs,
            .outputStartMs = out,
            .telemetryStartMs = telemetryStartMs + (out - outputStartMs),
            .groupKey = groupKey,
            .picture = picture});
        cursor = to;
        out += to - from;
    }
    if (cursor < logicalEndMs) {
        Json fields {{"telemetryStartMs", telemetryStartMs}, {"telemetryEndMs", telemetryEndMs},
            {"lapNumber", lapNumber ? Json(*lapNumber) : Json()}, {"coveredUntilLogicalMs", cursor},
            {"neededLogicalMs", logicalEndMs}};
        // The caller's fields are merged last and win over the defaults of the same name.
        if (refusalLogFields.is_object())
            for (const auto &[key, value] : refusalLogFields.items())
                fields[key] = value;
        stitchingLog().warning(QStringLiteral("spliced export range not covered by its source"), fields);
        refuseStitchedClip();
    }
    return out;
}

// Expects at least as many contexts as segments, with context i belonging to segment i. The output
// cursor is threaded through every walk, so each window starts exactly where the previous one
// ended.
VideoExportClip VideoExportStitching::buildStitchedClip(const QList<SplicedSourceContext> &contexts,
    qint64 windowLengthSumMs, qint64 leadInMs, const QList<SessionVideoExportSegment> &extendedSegments)
{
    VideoExportClip clip;
    QList<SessionVideoStitchedCut> cuts;
    qint64 cursor = 0;
    for (qsizetype i = 0; i < extendedSegments.size(); ++i) {
        const auto &segment = extendedSegments[i];
        const auto &context = contexts[i];
        clip.stitchedSegments.append(
            VideoExportStitchedSegment {segment.telemetryStartMs, segment.telemetryEndMs, cursor});
        const qsizetype before = cuts.size();
        cursor = walkSplicedRangeAcrossChapters(context.chapters, context.picture, cuts, segment.lapNumber,
            context.logicalMsFor(segment.telemetryEndMs), context.logicalMsFor(segment.telemetryStartMs), cursor,
            context.groupKey, segment.telemetryEndMs, segment.telemetryStartMs);
        // One key per cut, not per window, which keeps this list parallel to the cuts when a
        // window spans several chapters.
        for (qsizetype k = before; k < cuts.size(); ++k)
            clip.cutGroupKeys.append(context.groupKey);
    }
    if (cuts.isEmpty())
        refuseStitchedClip();

    // The single-source alignment fields can hold only one context, so they describe the first;
    // the per-cut and per-segment lists carry the rest.
    const auto &first = contexts.front();
    clip.telemetryStartMs = extendedSegments.front().telemetryStartMs;
    clip.telemetryEndMs = extendedSegments.back().telemetryEndMs;
    clip.sourcePath = cuts.front().sourcePath;
    clip.clipOffsetMs = first.clipOffsetMs;
    clip.chosenSegmentStartMs = first.chosenSegmentStartMs;
    clip.anchorStartMs = first.anchorStartMs;
    clip.placement = first.placement;
    // The clip range is in output time: zero up to the total of all widened windows, including
    // lead-in and trail-out.
    clip.clipStartMs = 0;
    clip.clipEndMs = cursor;
    for (const auto &cut : cuts)
        clip.primarySources.append(SessionVideoExportPrimarySource {.path = cut.sourcePath,
            .startMs = cut.outputStartMs,
            .endMs = cut.outputEndMs(),
            .sourceStartMs = cut.sourceStartMs,
            .sourceEndMs = cut.sourceEndMs,
            .picture = cut.picture});
    // Moved only after the source path and primary sources have been read from it, as the local
    // list must not be relied on afterwards.
    clip.stitchedCuts = std::move(cuts);
    clip.leadInMs = leadInMs;
    clip.stitchedLapMs = windowLengthSumMs;
    return clip;
}

} // namespace quintrel
