/*
 * Builds the function that syncs one clip group and returns a breakdown of what was found. A run's
 * clips and segments are first reduced to the group's ordered chapters and one lead chapter. From
 * these come the wall-clock start and a request for the resolver, with telemetry handed over as
 * loader functions. Once the resolver has answered, the capture-window estimate is appended to its
 * breakdown as a last tier. The other recordings of the session serve only as evidence for the
 * start time; their own offsets are not changed here.
 */
#include "apps/desktop/features/session_video/desktop_video_auto_sync_detect.h"

#include "apps/desktop/features/video/desktop_camera_tile_demands.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/features/video_sync/domain/gopro_sync_seed.h"

#include <algorithm>

namespace quintrel {

namespace {

// Picks the segments of one group and puts them in chapter order. The stable sort keeps stored
// order between equal chapter indexes, so repeated runs see the same front chapter. An unknown
// group gives an empty list.
QList<SessionVideoSegment> chaptersOf(const QString &groupId, const QList<SessionVideoSegment> &segments)
{
    QList<SessionVideoSegment> chapters;
    for (const SessionVideoSegment &segment : segments) {
        if (segment.groupId == groupId)
            chapters.append(segment);
    }
    std::stable_sort(chapters.begin(), chapters.end(),
        [](const SessionVideoSegment &a, const SessionVideoSegment &b) { return a.chapterIndex < b.chapterIndex; });
    return chapters;
}

// A chapter without a duration is passed on as an empty entry, not skipped, so the resolver can
// tell an unknown length from a shorter recording.
std::optional<VideoRecordingLength> recordingOf(const QList<SessionVideoSegment> &chapters)
{
    std::vector<std::optional<qint64>> lengths;
    for (const SessionVideoSegment &chapter : chapters)
        lengths.push_back(chapter.durationMs);
    return VideoAutoSyncResolver::recordingLength(lengths);
}

// Every other recording that is not a phone's, with the offset a detector measured for it.
std::vector<PlacedVideoRecording> placedRecordings(const QString &groupId, const QList<SessionVideoSegment> &segments)
{
    std::vector<PlacedVideoRecording> placed;
    // Starting with the group being synced keeps it out of its own evidence. Adding each group
    // when it is first met gives one entry per recording: segments of A, B, B, C with A being
    // synced yield B and C.
    QStringList seen {groupId};
    for (const SessionVideoSegment &segment : segments) {
        if (seen.contains(segment.groupId))
            continue;
        seen.append(segment.groupId);
        if (CameraSourceIds::isPhone(segment.sourceId))
            continue;
        const QList<SessionVideoSegment> chapters = chaptersOf(segment.groupId, segments);
        const std::optional<VideoRecordingLength> length = recordingOf(chapters);
        PlacedVideoRecording recording;
        if (length)
            recording.durationMs = length->durationMs;
        const SessionVideoGroupSyncProvenance provenance = resolveSessionVideoGroupSyncProvenance(chapters);
        // Only a measured offset may support another clip's placement; any other source leaves the
        // field empty, though the recording is still listed. The front chapter speaks for the
        // whole recording, and it exists because the current segment belongs to this group.
        if (SessionVideoSyncSources::isMeasured(provenance.syncSource))
            recording.measuredOffsetMs = chapters.front().syncOffsetMs;
        placed.push_back(recording);
    }
    return placed;
}

QList<SessionTelemetrySample> listOf(const TelemetrySampleList &samples)
{
    QList<SessionTelemetrySample> list;
    list.reserve(samples.size());
    for (int i = 0; i < samples.size(); ++i)
        list.append(samples[i]);
    return list;
}

// The run is taken by value, so the coroutine's frame keeps it across suspensions. The resolver is
// only referenced and has to live until the task ends.
QCoro::Task<VideoAutoSyncBreakdown> detect(const VideoAutoSyncResolver &resolver, DesktopVideoAutoSyncRun run)
{
    if (run.clips.isEmpty())
        co_return VideoAutoSyncBreakdown {};
    const SessionVideoClip first = run.clips.front();
    QList<SessionVideoSegment> chapters = chaptersOf(first.groupId, run.segments);
    // The stored segments may not list the clip's group. Segments are then made from the run's
    // clips, so the code below can rely on a front chapter.
    if (chapters.isEmpty()) {
        for (const SessionVideoClip &clip : run.clips)
            chapters.append(sessionVideoSegmentForClip(clip));
    }
    const auto leadAt = std::find_if(chapters.cbegin(), chapters.cend(),
        [&first](const SessionVideoSegment &chapter) { return chapter.chapterIndex == first.chapterIndex; });
    // The lead is the chapter that the first clip shows, which need not be the recording's first.
    // With chapters 1, 2, 3 and a first clip of index 2, chapter 2 gives the start time and
    // duration.
    const SessionVideoSegment lead = leadAt != chapters.cend() ? *leadAt : chapters.front();
    const SessionRecordingSummary &session = run.session;

    // Where the clip starts on the wall clock: the capture the app started when its length
    // matches, else the camera's own time (corrected by a known clock error), else a time the
    // recordings already placed agree on.
    const std::optional<VideoRecordingLength> recording = recordingOf(chapters);
    std::optional<QDateTime> ownStart;
    if (lead.captureStartedAt)
        ownStart = lead.captureStartedAt->toUTC();
    const VideoCaptureWindow window = session.videoCaptureWindowUtc();
    const VideoClipStartAnchor anchors = VideoAutoSyncResolver::clipStartAnchor(ownStart, window, recording);
    const std::optional<CaptureWindowCorroboration> corroboration = VideoAutoSyncResolver::corroborateCaptureWindowAnchor(
        window, recording, session.startedAtUtc(), placedRecordings(first.groupId, run.segments));

    VideoAutoSyncRequest request;
    request.anchorIsApproximate = !anchors.fromCaptureWindow;
    request.clipDurationMs = lead.durationMs ? lead.durationMs : first.durationMs;
    request.clipPath = first.path;
    request.clipStartWallClock = anchors.anchor;
    request.fallbackClipStartWallClock = anchors.fallback;
    // A start confirmed by placed recordings outranks the camera's own time but not a
    // capture-window match. If the camera says 10:00:00 and the confirmed start is 10:00:07, the
    // search centres on 10:00:07 and 10:00:00 becomes the fallback. With equal times the fallback
    // from the anchors stays.
    if (!anchors.fromCaptureWindow && corroboration) {
        request.clipStartWallClock = corroboration->anchor;
        request.corroboratedSearchToleranceMs = corroboration->searchToleranceMs;
        if (ownStart && *ownStart != corroboration->anchor)
            request.fallbackClipStartWallClock = ownStart;
    }
    // The loaders capture this pointer by value, so they do not reach into the run when they are
    // called.
    const SessionPlaybackDataPtr playback = run.playback;
    request.loadObdSamples = [playback]() -> QCoro::Task<QList<SessionTelemetrySample>> {
        co_return playback ? listOf(playback->obdSamples()) : QList<SessionTelemetrySample> {};
    };
    // Without GPS samples the loader stays unset, whereas the OBD loader is always set and may
    // return an empty list.
    if (playback && !playback->gpsSamples().empty()) {
        request.loadGpsSamples = [playback]() -> QCoro::Task<GpsSampleList> { co_return playback->gpsSamples(); };
    }
    request.mode = run.mode;
    request.onMethod = run.progress;
    request.session = session;
    request.skipped = videoAutoSyncMethodsSkippedForClip(run.only, CameraSourceIds::isPhone(lead.sourceId));
    // File paths are looked up by chapter index. A chapter without a clip in this run gets no
    // path, and if two clips share an index the later one counts.
    QHash<qint64, QString> paths;
    for (const SessionVideoClip &clip : run.clips)
        paths.insert(clip.chapterIndex, clip.path);
    request.chapters = slateSearchChaptersFor(lead, first.path,
        [&paths](const SessionVideoSegment &chapter) -> std::optional<QString> {
            const auto found = paths.constFind(chapter.chapterIndex);
            return found != paths.cend() ? std::optional(*found) : std::nullopt;
        },
        chapters);
    request.diagnosticOffsetMs = run.currentOffsetMs;
    // Copied before the request is moved into the resolver, because the appended tier needs the
    // same set afterwards.
    const VideoAutoSyncMethodSet skipped = request.skipped;

    auto resolving = resolver.resolveDetailed(std::move(request));
    VideoAutoSyncBreakdown breakdown = co_await std::move(resolving);

    // The camera-start estimate places only the reference clip that is the capture the app
    // started; a confirmed placement offers its estimate for any clip.
    const bool seedApplies = run.reference && sessionVideoRecordingTakesCaptureWindowSeed(chapters, false, session);
    const std::optional<qint64> corroborated = corroboration ? corroboration->estimateOffsetMs : std::nullopt;
    // The seed has priority when it applies, even if it yields no value; the corroborated estimate
    // is used only for clips the seed does not cover.
    const std::optional<qint64> estimate = seedApplies ? goProCaptureWindowSeedOffsetMs(session) : corroborated;
    auto appending = appendSessionVideoCaptureWindowTier(std::move(breakdown), seedApplies,
        seedApplies || corroborated.has_value(),
        [estimate]() -> QCoro::Task<std::optional<qint64>> { co_return estimate; }, run.mode, run.progress, skipped);
    co_return co_await std::move(appending);
}

} // namespace

DesktopVideoAutoSyncDetect desktopVideoAutoSyncDetect(const VideoAutoSyncResolver &resolver)
{
    // The closure keeps a bare pointer, so copying the returned function neither copies nor
    // prolongs the resolver.
    const VideoAutoSyncResolver *cascade = &resolver;
    return [cascade](DesktopVideoAutoSyncRun run) { return detect(*cascade, std::move(run)); };
}

} // namespace quintrel
