/*
 * Finds the footage that can stand behind an export and works out how session time maps onto it.
 * Clips are gathered into groups, each group shifts the requested window by its own anchor plus
 * offset, and the first covering group wins, with the main camera tried first, then the preferred
 * source, then the rest. clipFor builds the window, gets a source and turns both into video
 * positions and a chapter plan; cameraSourcesFor then needs that finished clip to time the camera
 * tiles. Refusals travel as SessionVideoExportFailure, which coversTelemetryWindow and
 * failureReasonForTarget turn into plain results.
 */
#include "quintrel_core/features/video_export/domain/video_export_clip_resolution.h"

#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/video_export/domain/video_export_stitching.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QSet>

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &clipResolutionLog() { return AppLog::of("video_export"); }

// One clip group with its chapters in chapter order.
struct ClipResolutionGroup {
    QString key;
    QList<SessionVideoSegment> chapters;
    // Runs parallel to chapters: entry i is where chapter i ends or where the next one takes over,
    // whichever comes first.
    QList<qint64> reachableEnds;
};

bool clipMatchesCameraKey(const SessionVideoSegment &clip, const QString &key)
{
    // An empty key would match clips that have no group, so it has to be ruled out before the
    // call.
    return clip.groupId == key || clip.sourceId == key;
}

// Groups in the order of each group's first clip; chapters by chapter index, then start.
QList<ClipResolutionGroup> clipResolutionGroups(const QList<SessionVideoSegment> &clips)
{
    QList<ClipResolutionGroup> groups;
    // Holds indexes and not pointers, because appending to groups may move its elements.
    QHash<QString, qsizetype> indexByKey;
    for (const auto &clip : clips) {
        const QString key = VideoExportClipResolution::groupKeyOf(clip);
        auto it = indexByKey.find(key);
        if (it == indexByKey.end()) {
            it = indexByKey.insert(key, groups.size());
            groups.append(ClipResolutionGroup {key, {}, {}});
        }
        groups[*it].chapters.append(clip);
    }
    for (auto &group : groups) {
        std::stable_sort(group.chapters.begin(), group.chapters.end(), [](const auto &a, const auto &b) {
            if (a.chapterIndex != b.chapterIndex)
                return a.chapterIndex < b.chapterIndex;
            return a.sessionStartMs < b.sessionStartMs;
        });
        for (qsizetype i = 0; i < group.chapters.size(); ++i) {
            const auto &chapter = group.chapters[i];
            const qint64 end = VideoExportClipResolution::chapterEndMs(chapter);
            // A chapter from 0 to 10500 followed by one starting at 10000 reaches 10000; if it
            // ended at 9000 it would reach 9000 and leave a gap. Should the next chapter start
            // earlier than this one, the result is held at this chapter's own start, so it reaches
            // nothing.
            if (i + 1 < group.chapters.size())
                group.reachableEnds.append(
                    std::max(chapter.sessionStartMs, std::min(end, group.chapters[i + 1].sessionStartMs)));
            else
                group.reachableEnds.append(end);
        }
    }
    return groups;
}

// A requested window moved onto the axis on which chapters hold sessionStartMs. The shift differs
// between groups, so a window is valid only for the group it was made for.
struct ClipResolutionWindow {
    qint64 start = 0;
    qint64 end = 0;
    qint64 overlapStart = 0;
    qint64 overlapEnd = 0;
    std::optional<qint64> requiredStart;
    std::optional<qint64> requiredEnd;
};

ClipResolutionWindow clipResolutionWindowFor(
    const SessionVideoAlignment &alignment, const ClipResolutionGroup &group, const VideoExportSourceRequest &request)
{
    // The first chapter in sorted order supplies the mapping for the whole group. A group is
    // created together with its first clip, so front() exists.
    const auto [anchor, offset] = VideoExportClipResolution::groupMappingFor(alignment, group.chapters.front());
    const qint64 m = anchor + offset;
    ClipResolutionWindow w;
    w.start = m + request.telemetryStartMs;
    w.end = m + request.telemetryEndMs;
    w.overlapStart = m + request.overlapStartMs.value_or(request.telemetryStartMs);
    w.overlapEnd = m + request.overlapEndMs.value_or(request.telemetryEndMs);
    // The required bounds arrive with the reference mapping already added, so it is taken off
    // before this group's own is added. With a reference mapping of 5000 and a group mapping of
    // 7000, a bound of 25000 stands for session time 20000 and becomes 27000.
    if (request.requiredStartMs && request.requiredEndMs) {
        w.requiredStart = m + *request.requiredStartMs - request.referenceMappingMs;
        w.requiredEnd = m + *request.requiredEndMs - request.referenceMappingMs;
    }
    return w;
}

bool clipResolutionGroupCovers(const ClipResolutionGroup &group, const ClipResolutionWindow &w)
{
    if (w.requiredStart && w.requiredEnd) {
        // Walks the chapters and moves the cursor to the end of unbroken footage. For a range of
        // 5000 to 25000, chapters 0 to 10000 and 10000 to 30000 move it to 10000 and then succeed;
        // if the second started at 10001, the gap of 1 ms would refuse the group.
        qint64 cursor = *w.requiredStart;
        for (qsizetype i = 0; i < group.chapters.size(); ++i) {
            const qint64 reachable = group.reachableEnds[i];
            if (reachable <= cursor)
                continue;
            if (cursor < group.chapters[i].sessionStartMs)
                return false;
            if (reachable >= *w.requiredEnd)
                return true;
            cursor = reachable;
        }
        return false;
    }
    // Without a required range any overlap is enough, gaps included. Footage that merely touches
    // the window's edge does not count.
    return std::any_of(group.chapters.begin(), group.chapters.end(), [&](const SessionVideoSegment &chapter) {
        return w.overlapStart < VideoExportClipResolution::chapterEndMs(chapter)
            && chapter.sessionStartMs < w.overlapEnd;
    });
}

VideoExportSource clipResolutionSourceOf(const ClipResolutionGroup &group, const ClipResolutionWindow &w)
{
    qsizetype chosen = -1;
    // First choice is the chapter that is playing at the window's start, judged by reachable ends
    // so that overlapping chapters give way to the later one.
    for (qsizetype i = 0; i < group.chapters.size() && chosen < 0; ++i)
        if (group.chapters[i].sessionStartMs <= w.start && group.reachableEnds[i] > w.start)
            chosen = i;
    // The window starts before the footage or in a gap, so take the first chapter that ends after
    // that point.
    for (qsizetype i = 0; i < group.chapters.size() && chosen < 0; ++i)
        if (VideoExportClipResolution::chapterEndMs(group.chapters[i]) > w.start)
            chosen = i;
    if (chosen < 0)
        chosen = 0;
    // The second member starts at the chosen chapter and so holds what can play from there on; the
    // third keeps the whole group.
    return VideoExportSource {group.chapters[chosen].localPath, group.chapters.mid(chosen), group.chapters};
}

// Text for the refusal log, such as "0-10000,10000-20000 | 500-9000": commas part chapters, bars
// part groups, and the ends are the reachable ones.
QString clipResolutionChapterRanges(const QList<ClipResolutionGroup> &groups)
{
    QStringList texts;
    for (const auto &group : groups) {
        QStringList chapters;
        for (qsizetype i = 0; i < group.chapters.size(); ++i)
            chapters.append(
                QString::number(group.chapters[i].sessionStartMs) + u'-' + QString::number(group.reachableEnds[i]));
        texts.append(chapters.join(u','));
    }
    return texts.join(QStringLiteral(" | "));
}

Json clipResolutionFields(Json fields, std::initializer_list<std::pair<const char *, Json>> more)
{
    // Fields that are not an object are replaced by an empty one, so the keys below can be set. An
    // added key overwrites a caller's field of the same name.
    if (!fields.is_object())
        fields = Json::object();
    for (const auto &[key, value] : more)
        fields[key] = value;
    return fields;
}

bool isClipFailure(const SessionVideoExportFailure &failure, SessionVideoExportFailureReason reason)
{
    return failure.reason() == reason;
}

} // namespace

QString VideoExportClipResolution::groupKeyOf(const SessionVideoSegment &clip)
{
    return clip.groupId.isEmpty() ? clip.localPath : clip.groupId;
}

qint64 VideoExportClipResolution::chapterEndMs(const SessionVideoSegment &clip)
{
    // A duration below 1 ms counts as missing, and the stored session end is used instead.
    if (clip.durationMs && *clip.durationMs >= 1)
        return clip.sessionStartMs + *clip.durationMs;
    return clip.sessionEndMs;
}

qint64 VideoExportClipResolution::sessionLengthMs(
    const SessionRecordingSummary &summary, const SessionPlaybackData &playback)
{
    qint64 recorded = 0;
    const QDateTime start = summary.startedAtUtc();
    const QDateTime stop = summary.stoppedAtUtc();
    if (start.isValid() && stop.isValid())
        recorded = stop.toMSecsSinceEpoch() - start.toMSecsSinceEpoch();
    const qint64 sampled = std::chrono::duration_cast<std::chrono::milliseconds>(playback.sampleDuration()).count();
    // The longer measure wins, so samples that run past the recorded stop still count. If either
    // timestamp is invalid, recorded is 0 and the samples decide.
    return std::max(recorded, sampled);
}

SessionVideoAlignment VideoExportClipResolution::alignmentFor(const std::optional<QString> &backgroundKey,
    const SessionPlaybackData &playback, const SessionRecordingSummary *summary,
    const VideoExportAlignmentOverrides &overrides)
{
    const QList<SessionVideoSegment> clips(playback.videoSegments().begin(), playback.videoSegments().end());
    const auto reference = sessionVideoSegmentForBackgroundKey(backgroundKey, clips);
    // An override goes before the summary, and without either the offset is 0.
    const qint64 offset = overrides.videoTelemetryOffsetMs.value_or(summary ? summary->videoTelemetryOffsetMs : 0);
    // The override wraps an optional value, so it can set the id to none, which differs from
    // giving no override.
    const auto alignmentId = overrides.videoAlignmentId.value_or(summary ? summary->videoAlignmentId : std::nullopt);
    const auto footageId
        = overrides.videoAlignmentFootageId.value_or(summary ? summary->videoAlignmentFootageId : std::nullopt);
    return SessionVideoAlignment::resolve(reference, clips, footageId, alignmentId, offset)
        .withPhoneClockLag(playback.phoneClockLagMs());
}

std::pair<qint64, qint64> VideoExportClipResolution::groupMappingFor(
    const SessionVideoAlignment &alignment, const SessionVideoSegment &chapter)
{
    // Anchor first, offset second; callers unpack by position. Their sum takes a session time to
    // the axis of sessionStartMs.
    return {alignment.anchorStartMsOf(groupKeyOf(chapter), chapter.sessionStartMs), alignment.clipOffsetMs(chapter)};
}

VideoExportSource VideoExportClipResolution::sourceForClip(const SessionVideoAlignment &alignment,
    const SessionPlaybackData &playback, const VideoExportSourceRequest &request)
{
    const QList<SessionVideoSegment> clips(playback.videoSegments().begin(), playback.videoSegments().end());
    return sourceForClips(alignment, clips, playback.videoFilePath(), request);
}

VideoExportSource VideoExportClipResolution::sourceForClips(const SessionVideoAlignment &alignment,
    const QList<SessionVideoSegment> &clips, const std::optional<QString> &videoFilePath,
    const VideoExportSourceRequest &request)
{
    const auto groups = clipResolutionGroups(clips);
    // Both lists run parallel to groups and share its indexes.
    QList<ClipResolutionWindow> windows;
    QList<bool> covers;
    for (const auto &group : groups) {
        windows.append(clipResolutionWindowFor(alignment, group, request));
        covers.append(clipResolutionGroupCovers(group, windows.back()));
    }
    // Index of the first covering group in which at least one chapter matches, or -1. Coverage is
    // judged for the group as a whole, not for the chapter that matched.
    const auto firstCovering = [&](const std::function<bool(const SessionVideoSegment &)> &matches) -> qsizetype {
        for (qsizetype i = 0; i < groups.size(); ++i)
            if (covers[i] && std::any_of(groups[i].chapters.begin(), groups[i].chapters.end(), matches))
                return i;
        return -1;
    };

    // The main camera is a preference here: when it covers nothing, a warning is logged and the
    // search goes on with other footage.
    if (request.mainCameraKey && !request.mainCameraKey->isEmpty()) {
        const QString key = *request.mainCameraKey;
        const qsizetype i
            = firstCovering([&](const SessionVideoSegment &clip) { return clipMatchesCameraKey(clip, key); });
        if (i >= 0)
            return clipResolutionSourceOf(groups[i], windows[i]);
        clipResolutionLog().warning(QStringLiteral("main camera source ") + key
            + QStringLiteral(" has no covering segment for the clip; using the first covering "
                             "source as the background instead."));
    }
    if (request.preferredSourceId && !request.preferredSourceId->isEmpty()) {
        const QString preferred = *request.preferredSourceId;
        const qsizetype i = firstCovering([&](const SessionVideoSegment &clip) { return clip.sourceId == preferred; });
        if (i >= 0)
            return clipResolutionSourceOf(groups[i], windows[i]);
    }
    const qsizetype i = firstCovering([](const SessionVideoSegment &) { return true; });
    if (i >= 0)
        return clipResolutionSourceOf(groups[i], windows[i]);

    // Linked clips that miss a required range are refused even when a video file path is known.
    // Without a required range, clips that do not overlap fall through to that file, and the
    // source then has no chapters.
    if (!clips.isEmpty() && request.requiredStartMs && request.requiredEndMs) {
        if (request.logRefusal) {
            const Json fields = clipResolutionFields(request.refusalLogFields,
                {{"requiredStartMs", *request.requiredStartMs}, {"requiredEndMs", *request.requiredEndMs},
                    {"mappingOffsetMs", request.referenceMappingMs},
                    {"chapterRanges", clipResolutionChapterRanges(groups)}});
            const QString message = QStringLiteral("no linked clip covers the requested export range");
            if (request.warnOnRefusal)
                clipResolutionLog().warning(message, fields);
            else
                clipResolutionLog().debug(message, fields);
        }
        throw SessionVideoExportFailure(SessionVideoExportFailureReason::lapVideoUnavailable);
    }
    if (!videoFilePath)
        throw SessionVideoExportFailure(SessionVideoExportFailureReason::sourceVideoMissing);
    return VideoExportSource {*videoFilePath, {}, {}};
}

VideoExportSource VideoExportClipResolution::bestEffortSource(bool hasClips,
    const std::function<VideoExportSource()> &overlapAttempt, const Json &logFields,
    const std::optional<QString> &mainCameraKey, const std::function<VideoExportSource()> &fullAttempt)
{
    // Footage of the main camera that merely overlaps the window goes before another camera's full
    // coverage. The result has to be checked because sourceForClips may have fallen back to a
    // different camera, and a refusal here just leads on to the next attempt.
    if (mainCameraKey && !mainCameraKey->isEmpty()) {
        try {
            auto source = overlapAttempt();
            if (const auto *first = source.segment(); first && clipMatchesCameraKey(*first, *mainCameraKey))
                return source;
        } catch (const SessionVideoExportFailure &) {
        }
    }
    try {
        return fullAttempt();
    } catch (const SessionVideoExportFailure &failure) {
        // Missing coverage is the one failure that leads on to the overlap attempt; other reasons
        // go to the caller.
        if (!isClipFailure(failure, SessionVideoExportFailureReason::lapVideoUnavailable))
            throw;
    }
    std::optional<VideoExportSource> source;
    try {
        source = overlapAttempt();
    } catch (const SessionVideoExportFailure &failure) {
        // With clips linked, a missing video file is not reported as such: source stays empty and
        // the refusal at the end gives lapVideoUnavailable.
        if (!(hasClips && isClipFailure(failure, SessionVideoExportFailureReason::sourceVideoMissing)))
            throw;
    }
    // While clips are linked, a source without a segment is the bare video file, and it is refused
    // like no source at all.
    if (source && !(hasClips && !source->segment()))
        return *source;
    clipResolutionLog().debug(QStringLiteral("no linked clip reaches the export window"), logFields);
    throw SessionVideoExportFailure(SessionVideoExportFailureReason::lapVideoUnavailable);
}

VideoExportClip VideoExportClipResolution::clipFor(const std::optional<QString> &mainCameraKey,
    const SessionPlaybackData &playback, const SessionRecordingSummary &summary, const SessionVideoExportTarget &target)
{
    // Stitched targets are built elsewhere; from here on the clip reads a single group.
    if (target.type == SessionVideoExportTargetType::optimalLap || target.isStitched())
        return VideoExportStitching::stitchedClipFor(mainCameraKey, playback, summary, target);

    const qint64 length = sessionLengthMs(summary, playback);
    struct ExportWindow {
        qint64 start = 0;
        qint64 end = 0;
        // True when footage must cover the window without a gap, false when an overlap will do.
        bool full = true;
    };
    // Stays empty for a whole-session export, which includes a session without timed laps. A lap
    // range goes before the lap's own bounds, and a missing lap bound falls back to the session's
    // start or length.
    std::optional<ExportWindow> window;
    if (target.lapRange) {
        window = ExportWindow {target.lapRange->startedAtMs(), target.lapRange->endedAtMs(), true};
    } else if (target.type == SessionVideoExportTargetType::lap) {
        window = ExportWindow {target.lapStartedAtMs.value_or(0), target.lapEndedAtMs.value_or(length), true};
    } else if (!target.includeInAndOutLaps) {
        if (const auto timed = timedLapsExportWindow(summary.laps))
            window = ExportWindow {timed->first, timed->second, false};
    }

    // The padding is cut off at the session's edges, so b is not negative and a does not pass the
    // session length.
    const qint64 b = window ? std::max<qint64>(0, window->start - kWindowPaddingMs) : 0;
    qint64 a = window ? std::min(length, window->end + kWindowPaddingMs) : length;

    const auto alignment = alignmentFor(mainCameraKey, playback, &summary);
    const qint64 e = alignment.referenceOffsetMs() + alignment.referenceAnchorStartMs();

    VideoExportSourceRequest full {
        .mainCameraKey = mainCameraKey, .referenceMappingMs = e, .telemetryStartMs = b, .telemetryEndMs = a};
    // The required range is the window without its padding, so footage may be missing in the
    // padding without a refusal. The reference mapping is added because clipResolutionWindowFor
    // takes it off again.
    if (window) {
        full.requiredStartMs = e + window->start;
        full.requiredEndMs = e + window->end;
    }
    VideoExportSource source;
    if (!window || window->full) {
        source = sourceForClip(alignment, playback, full);
    } else {
        // No required range is set, which selects the overlap test, and the overlap bounds leave
        // the padding out so that footage lying only there does not count.
        VideoExportSourceRequest overlap {.mainCameraKey = mainCameraKey,
            .referenceMappingMs = e,
            .telemetryStartMs = b,
            .telemetryEndMs = a,
            .overlapStartMs = window->start,
            .overlapEndMs = window->end};
        // A refusal of the full attempt is an expected step before the overlap attempt, so it is
        // not logged. The lambda below holds full by reference and sees this change.
        full.logRefusal = false;
        const Json fields {{"sessionId", summary.id}, {"windowStartMs", window->start}, {"windowEndMs", window->end}};
        source = bestEffortSource(
            !playback.videoSegments().empty(), [&] { return sourceForClip(alignment, playback, overlap); }, fields,
            mainCameraKey, [&] { return sourceForClip(alignment, playback, full); });
    }

    const SessionVideoSegment *chosen = source.segment();
    // The reference mapping stands in when the source has no chapter. In that case l equals the
    // anchor, and a session time maps to itself plus the offset.
    qint64 anchor = alignment.referenceAnchorStartMs();
    qint64 offset = alignment.referenceOffsetMs();
    if (chosen)
        std::tie(anchor, offset) = groupMappingFor(alignment, *chosen);
    const qint64 m = offset + anchor;
    const qint64 l = chosen ? chosen->sessionStartMs : anchor;

    std::optional<qint64> footageEnd;
    if (chosen) {
        footageEnd = chapterEndMs(source.coveringChapters.back());
        // Pulls the end back to where the last covering chapter ends, with the mapping taken off
        // to return to session time.
        a = std::min(a, *footageEnd - m);
    }

    // Position on the chosen chapter's timeline, where 0 is its first frame. With b = 1000, m =
    // 5000 and l = 8000 the result would be -2000, so the clip opens at 0 and the shown session
    // time starts at 3000 instead of 1000.
    const qint64 clipStartMs = std::max<qint64>(0, b + m - l);
    const qint64 shownStart = clipStartMs + l - m;
    if (shownStart != b)
        clipResolutionLog().debug(QStringLiteral("clip opens on the background's first frame"),
            Json {{"requestedTelemetryStartMs", b}, {"shownTelemetryStartMs", shownStart}});

    // The end is held at or after the start, so a window past the footage gives an empty stretch
    // and not a negative one.
    const qint64 t = std::max(clipStartMs, a + m - l);
    qint64 sourceEndMs = t;
    // A whole-session export plays on to the end of its footage, even past the last telemetry.
    // Without chapters the fallback gives 0 and t stands.
    if (!window)
        sourceEndMs = std::max(t, footageEnd.value_or(l) - l);

    // Splits the stretch over the chapter files. With l = 10000, a stretch of 5000 to 25000 and
    // chapters starting at 10000 and 30000, the first file gives 5000 to 20000 and the second,
    // read from its own 0 to 5000, gives 20000 to 25000.
    QList<SessionVideoExportPrimarySource> plan;
    for (qsizetype i = 0; i < source.coveringChapters.size(); ++i) {
        const auto &chapter = source.coveringChapters[i];
        const qint64 cs = chapter.sessionStartMs - l;
        const qint64 ce = (i + 1 < source.coveringChapters.size() ? source.coveringChapters[i + 1].sessionStartMs
                                                                  : chapterEndMs(chapter))
            - l;
        const qint64 from = std::max(clipStartMs, cs);
        const qint64 to = std::min(sourceEndMs, ce);
        // Chapters wholly outside the stretch add no piece.
        if (to <= from)
            continue;
        plan.append(SessionVideoExportPrimarySource {.path = chapter.localPath,
            .startMs = from,
            .endMs = to,
            .sourceStartMs = from - cs,
            .sourceEndMs = to - cs});
    }
    // One piece that reads the clip's own file from clipStartMs says nothing new, and an empty
    // plan already means sourcePath alone.
    if (plan.size() == 1) {
        if (plan.front().path == source.path && plan.front().sourceStartMs == clipStartMs)
            plan.clear();
        else
            clipResolutionLog().warning(
                QStringLiteral("primary chapter plan collapsed to a chapter the clip is not based on"),
                Json {{"clipSourcePath", source.path}, {"planSourcePath", plan.front().path},
                    {"clipVideoStartMs", clipStartMs}, {"planSourceStartMs", plan.front().sourceStartMs}});
    }

    VideoExportClip clip;
    clip.telemetryStartMs = shownStart;
    clip.telemetryEndMs = a;
    clip.sourcePath = source.path;
    // Set only when the chosen footage really is the requested camera and not a fallback.
    // cameraSourcesFor relies on this to leave out the tile that would repeat the background.
    if (chosen && mainCameraKey && !mainCameraKey->isEmpty() && clipMatchesCameraKey(*chosen, *mainCameraKey))
        clip.mainCameraSourceId = mainCameraKey;
    if (chosen)
        clip.groupKey = groupKeyOf(*chosen);
    clip.clipOffsetMs = offset;
    clip.chosenSegmentStartMs = l;
    clip.anchorStartMs = anchor;
    clip.placement = chosen ? alignment.placementOf(*chosen) : SessionVideoAlignmentPlacements::reference.toString();
    clip.clipStartMs = clipStartMs;
    // Left empty for a whole-session export; cameraSourcesFor and shownTelemetryEndMs read that as
    // an open end.
    if (window)
        clip.clipEndMs = t;
    clip.sourceEndMs = sourceEndMs;
    clip.primarySources = std::move(plan);
    return clip;
}

qint64 VideoExportClipResolution::reachableCoverageEndMs(
    const SessionPlaybackData &playback, const SessionVideoSegment &chapter)
{
    const QString key = groupKeyOf(chapter);
    qint64 end = chapterEndMs(chapter);
    // Looks for the nearest later start within the same group, so the order of the segments does
    // not matter. Chapter indexes play no part here, unlike in clipResolutionGroups.
    for (const auto &other : playback.videoSegments())
        if (!(other == chapter) && groupKeyOf(other) == key && other.sessionStartMs > chapter.sessionStartMs
            && other.sessionStartMs < end)
            end = other.sessionStartMs;
    return end;
}

std::optional<SessionVideoSegment> VideoExportClipResolution::coveringSegmentForSource(
    const SessionVideoAlignment &alignment, const SessionPlaybackData &playback, const QString &sourceId,
    qint64 coverageEndMs, qint64 clipTelemetryStartMs)
{
    // The first overlapping segment in playback order is taken, matched by group or by camera.
    for (const auto &clip : playback.videoSegments()) {
        if (!clipMatchesCameraKey(clip, sourceId))
            continue;
        const auto [anchor, offset] = groupMappingFor(alignment, clip);
        const qint64 m = anchor + offset;
        // Both ends are shifted by the segment's own mapping, and touching is not enough: with m =
        // 5000 and a clip from 1000, a segment reaching 6000 fails and one reaching 6001 passes.
        if (clipTelemetryStartMs + m < reachableCoverageEndMs(playback, clip)
            && clip.sessionStartMs < coverageEndMs + m)
            return clip;
    }
    return std::nullopt;
}

QList<SessionVideoExportSource> VideoExportClipResolution::cameraSourcesFor(const VideoExportClip &clip,
    const SessionVideoLayoutDocument &layout, const SessionPlaybackData &playback,
    const SessionRecordingSummary *summary)
{
    if (clip.isStitched()) {
        // The count serves the log alone and includes hidden camera elements.
        const auto cameras = std::count_if(layout.widgets.begin(), layout.widgets.end(),
            [](const SessionVideoLayoutWidget &w) { return w.type == OverlayWidgetType::camera; });
        if (cameras > 0)
            clipResolutionLog().info(
                QStringLiteral("camera sources omitted: spliced export cannot place a camera tile"),
                Json {{"cameraWidgets", qint64(cameras)}});
        return {};
    }

    const auto alignment = alignmentFor(layout.mainCameraSourceId, playback, summary);
    const qint64 coverageEnd = clip.shownTelemetryEndMs();
    QList<SessionVideoExportSource> sources;
    QSet<QString> seen;
    for (const auto &widget : layout.widgets) {
        if (widget.type != OverlayWidgetType::camera || !widget.visible)
            continue;
        const QString id = widget.cameraConfig.sourceId;
        // Elements that show the same source share one entry. The id is noted before the checks
        // below, so a source that gets left out is logged once.
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        if (clip.mainCameraSourceId && id == *clip.mainCameraSourceId) {
            clipResolutionLog().info(QStringLiteral("camera source omitted: sourceId=") + id
                + QStringLiteral(" is the full-frame background."));
            continue;
        }
        const auto covering = coveringSegmentForSource(alignment, playback, id, coverageEnd, clip.telemetryStartMs);
        if (!covering) {
            clipResolutionLog().warning(QStringLiteral("camera source omitted: no covering segment"),
                Json {{"sourceId", id}, {"clipTelemetryStartMs", clip.telemetryStartMs},
                    {"coverageEndTelemetryMs", coverageEnd}, {"referenceOffsetMs", alignment.referenceOffsetMs()}});
            continue;
        }
        const QString coveringKey = groupKeyOf(*covering);
        // Catches a tile that names the background by its group id when mainCameraSourceId is
        // empty or holds another name. A tile that matched by camera id alone is kept.
        if (covering->groupId == id && clip.groupKey && coveringKey == *clip.groupKey) {
            clipResolutionLog().info(QStringLiteral("camera source omitted: sourceId=") + id
                + QStringLiteral(" is the recording drawn full-frame as the background."));
            continue;
        }

        QList<SessionVideoSegment> later;
        // Gathers the chapters of the group that start after the covering one; they follow it in
        // chapter order.
        for (const auto &other : playback.videoSegments())
            if (groupKeyOf(other) == coveringKey && other.sessionStartMs > covering->sessionStartMs)
                later.append(other);
        std::stable_sort(later.begin(), later.end(), [](const auto &x, const auto &y) {
            if (x.chapterIndex != y.chapterIndex)
                return x.chapterIndex < y.chapterIndex;
            return x.sessionStartMs < y.sessionStartMs;
        });
        QList<SessionVideoSegment> chapters {*covering};
        chapters.append(later);

        const auto [anchor, offset] = groupMappingFor(alignment, *covering);
        QList<SessionVideoExportSourceChapter> kept;
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            const auto &chapter = chapters[i];
            // The position in this chapter's file at which the export opens. With offset 0, anchor
            // 10000 and a clip from 5000, chapters starting at 10000 and 40000 get 5000 and
            // -25000, so the second comes in 25 seconds into the export.
            const qint64 timing = offset + clip.telemetryStartMs + anchor - chapter.sessionStartMs;
            std::optional<qint64> visibleEnd;
            if (clip.clipEndMs)
                visibleEnd = std::max<qint64>(0, offset + clip.telemetryEndMs + anchor - chapter.sessionStartMs);
            // A chapter gives way where the next one starts, even when the clip itself has an open
            // end, so only the last chapter can stay open.
            if (i + 1 < chapters.size()) {
                const qint64 bound = chapters[i + 1].sessionStartMs - chapter.sessionStartMs;
                visibleEnd = visibleEnd ? std::min(*visibleEnd, bound) : bound;
            }
            const qint64 visibleStart = std::max<qint64>(0, timing);
            // The first chapter is kept even with nothing to show, so kept is not empty and
            // front() below is valid. A later chapter that starts after the clip's end gets 0 for
            // both bounds and is dropped.
            if (i == 0 || !visibleEnd || *visibleEnd > visibleStart)
                kept.append(SessionVideoExportSourceChapter {chapter.localPath, timing, visibleStart, visibleEnd});
        }
        const auto &first = kept.front();
        sources.append(SessionVideoExportSource {id, first.path, first.timingOffsetMs, first.visibleStartMs,
            first.visibleEndMs, kept.size() >= 2 ? kept : QList<SessionVideoExportSourceChapter> {}});
        clipResolutionLog().info(QStringLiteral("camera source resolved: sourceId=") + id
            + QStringLiteral(" timingOffsetMs=") + QString::number(first.timingOffsetMs) + QStringLiteral(" visible=")
            + QString::number(first.visibleStartMs) + QStringLiteral("..")
            + (first.visibleEndMs ? QString::number(*first.visibleEndMs) : QStringLiteral("open"))
            + QStringLiteral(" chapters=") + QString::number(kept.size()) + QStringLiteral(" alignment=")
            + alignment.placementOf(*covering) + u'.');
    }
    return sources;
}

bool VideoExportClipResolution::coversTelemetryWindow(qint64 phoneClockLagMs, qint64 windowStartMs, qint64 windowEndMs,
    const QList<SessionVideoSegment> &clips, const std::optional<QString> &videoAlignmentFootageId,
    const std::optional<QString> &videoAlignmentId, qint64 videoTelemetryOffsetMs)
{
    if (clips.isEmpty() || windowStartMs >= windowEndMs)
        return false;
    const auto alignment = SessionVideoAlignment::resolve(sessionVideoSegmentForBackgroundKey(std::nullopt, clips),
        clips, videoAlignmentFootageId, videoAlignmentId, videoTelemetryOffsetMs)
                               .withPhoneClockLag(phoneClockLagMs);
    const qint64 e = alignment.referenceOffsetMs() + alignment.referenceAnchorStartMs();
    // Only the outcome counts, so the source is thrown away. There are clips and a required range,
    // so a window without cover is refused before the file path passed here would be used.
    try {
        sourceForClips(alignment, clips, clips.front().localPath,
            VideoExportSourceRequest {.referenceMappingMs = e,
                .requiredStartMs = e + windowStartMs,
                .requiredEndMs = e + windowEndMs,
                .telemetryStartMs = windowStartMs,
                .telemetryEndMs = windowEndMs,
                .logRefusal = false});
        return true;
    } catch (const SessionVideoExportFailure &) {
        return false;
    }
}

std::optional<SessionVideoExportFailureReason> VideoExportClipResolution::failureReasonForTarget(
    const std::optional<QString> &mainCameraKey, const SessionPlaybackData &playback,
    const SessionRecordingSummary &summary, const SessionVideoExportTarget &target)
{
    try {
        // Runs the full resolution and drops the clip, so the answer follows the same rules as the
        // export itself. Exceptions of other types are not caught.
        clipFor(mainCameraKey, playback, summary, target);
        return std::nullopt;
    } catch (const SessionVideoExportFailure &failure) {
        return failure.reason();
    }
}

} // namespace quintrel
