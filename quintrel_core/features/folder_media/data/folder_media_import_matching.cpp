/*
 * Pairs the folder's media with recorded sessions. loadMatches serves one session and
 * loadBatchMatches many; both load the media through loadMedia once and then rank that list per
 * session. audioMatchesFor instead works on m_media from the last load and removes what the
 * session already holds. Failures while reading a session's linked video or audio are logged and
 * treated as nothing held, so they do not stop the matching. The two log methods explain the top
 * candidate and do not change the result.
 */
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"

#include "quintrel_core/features/folder_media/data/folder_media_import_support.h"
#include "quintrel_core/features/folder_media/domain/folder_session_span.h"
#include "quintrel_core/features/media_import/domain/dji_clip_name.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/media_scan_exclusions.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <optional>
#include <utility>

namespace quintrel {

namespace {

// Called from inside catch handlers, where there is a current exception to name.
QString currentTypeName() { return ErrorInfo::current().typeName; }

std::optional<QDateTime> acknowledgedStartOf(const VideoCaptureWindow &window) { return window.startAcknowledgedAt; }

// Collects the start times that cameras confirmed, the main camera first, as UTC so they can be
// compared with clip starts. Cameras without a confirmed start add nothing, so the list may be
// empty.
QList<QDateTime> acknowledgedCaptureStarts(const VideoCaptureWindow &main)
{
    QList<QDateTime> starts;
    if (main.startAcknowledgedAt)
        starts.append(main.startAcknowledgedAt->toUTC());
    for (const SessionCameraCapture &other : main.otherCameras) {
        if (const auto start = acknowledgedStartOf(other.window))
            starts.append(start->toUTC());
    }
    return starts;
}

} // namespace

// Returns the session's tracks, or an empty list when loading throws. Callers cannot tell a failed
// read from a session without audio; the warning in the log is the difference.
QCoro::Task<QList<SessionAudioTrack>> FolderMediaImportService::sessionAudio(SessionRecordingSummary session)
{
    QList<SessionAudioTrack> tracks;
    bool failed = false;
    QString errorType;
    try {
        auto loading = m_audioLoader(session);
        tracks = co_await std::move(loading);
    } catch (...) {
        failed = true;
        errorType = currentTypeName();
    }
    if (failed) {
        folderImportLog().warning(QStringLiteral("Could not read session audio; offering every recording."),
            Json {{"sessionId", session.id}, {"error", errorType}});
        co_return QList<SessionAudioTrack> {};
    }
    co_return tracks;
}

// The device and transport arguments are unnamed because a folder import does not use them. No
// cancel check is passed on, as this call receives none.
QCoro::Task<QList<VideoImportMatchPtr>> FolderMediaImportService::loadMatches(
    CameraDevice, VideoImportProgressSink onProgress, VideoImportTransport, SessionRecordingSummary session)
{
    folderImportLog().debug(QStringLiteral("Loading folder-import matches for session %1.").arg(session.id));
    LoadRequest request;
    request.allowPrompt = true;
    request.onProgress = onProgress;
    // The session also steers the header reads: with an empty list loadMedia would read no video
    // or audio headers, and ranking would have less to go on.
    request.sessions = {session};
    auto loading = loadMedia(std::move(request));
    const QList<ImportMediaFile> media = co_await std::move(loading);
    reportImportProgress(onProgress, VideoImportStage::matching);
    const QList<VideoImportMatchPtr> matches = m_videoMatcher.rankMatches(media, session);
    folderImportLog().debug(QStringLiteral("Ranked %1 candidate(s) for session %2.").arg(matches.size()).arg(session.id));
    logBestCandidate(session, matches);
    co_return matches;
}

// Loads the media once for the whole batch, so the read budget is shared by the sessions instead
// of starting again for each. The result holds one set per session in the given order, also for
// sessions without a match.
QCoro::Task<QList<SessionVideoMatchSet>> FolderMediaImportService::loadBatchMatches(CameraDevice,
    VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress, VideoImportTransport,
    QList<SessionRecordingSummary> sessions)
{
    folderImportLog().info(QStringLiteral("Loading folder-import batch matches for %1 session(s).").arg(sessions.size()));
    LoadRequest request;
    request.allowPrompt = true;
    request.isCancelled = isCancelled;
    request.onProgress = onProgress;
    request.sessions = sessions;
    auto loading = loadMedia(std::move(request));
    const QList<ImportMediaFile> media = co_await std::move(loading);
    throwIfVideoImportCancelled(isCancelled);
    reportImportProgress(onProgress, VideoImportStage::matching);

    QList<SessionVideoMatchSet> sets;
    int importable = 0;
    int alreadyLinked = 0;
    int phoneRecordingOnly = 0;
    for (const SessionRecordingSummary &session : sessions) {
        // Checked per session, so a cancelled batch stops before the next ranking and returns no
        // partial list.
        throwIfVideoImportCancelled(isCancelled);
        QList<SessionVideoSegment> linked;
        std::optional<QString> linkError;
        // A link that cannot be read must not end the batch; the session goes on with an empty
        // segment list and counts as unlinked.
        try {
            auto reading = m_linkStore.loadSegments(session);
            linked = co_await std::move(reading);
        } catch (...) {
            linkError = currentTypeName();
        }
        if (linkError) {
            folderImportLog().warning(
                QStringLiteral("Could not read existing video link for session %1; treating as unlinked.").arg(session.id),
                Json {{"error", *linkError}});
            linked.clear();
        }
        SessionVideoMatchSet set;
        set.session = session;
        set.matches = m_videoMatcher.rankMatches(media, session);
        logBestCandidate(session, set.matches);
        set.audioMatches = m_audioMatcher.rankMatches(media, session);
        // Tracks are loaded just for sessions with an audio match, which spares the read for the
        // rest.
        if (!set.audioMatches.isEmpty()) {
            auto tracks = sessionAudio(session);
            set.audioTracks = co_await std::move(tracks);
        }
        logBestAudioCandidate(session, set.audioMatches);
        // A session with both video and audio matches counts once.
        if (!set.matches.isEmpty() || !set.audioMatches.isEmpty())
            ++importable;
        set.hasLinkedVideo = !linked.isEmpty();
        set.linkedSegments = linked;
        // Asked after the linked fields are filled in. The answer is one value, so a session adds
        // to at most one of the two counters.
        const SessionLinkedVideo held = set.linkedVideo();
        alreadyLinked += held == SessionLinkedVideo::imported ? 1 : 0;
        phoneRecordingOnly += held == SessionLinkedVideo::phoneRecordingOnly ? 1 : 0;
        sets.append(std::move(set));
    }
    folderImportLog().info(QStringLiteral("Folder batch: %1 importable of %2 session(s).").arg(importable).arg(sessions.size()),
        Json {{"alreadyLinked", alreadyLinked}, {"phoneRecordingOnly", phoneRecordingOnly},
            {"removableDrive", m_volume ? m_volume->removable : false}});
    co_return sets;
}

// Does no listing of its own, so loadMedia has to have run for m_media to hold anything. Matches
// whose audio the session already holds in full are dropped, and the rest may come back reduced to
// what remains.
QCoro::Task<QList<AudioImportMatchPtr>> FolderMediaImportService::audioMatchesFor(SessionRecordingSummary session)
{
    const QList<AudioImportMatchPtr> ranked = m_audioMatcher.rankMatches(m_media, session);
    // Returns before the session's tracks are read, since there is nothing to compare them with.
    if (ranked.isEmpty())
        co_return ranked;
    auto reading = sessionAudio(session);
    const QList<SessionAudioTrack> tracks = co_await std::move(reading);
    const FolderSessionSpan span(session);
    // Length of the session in milliseconds; one from 10:00 to 10:30 gives 1,800,000.
    const qint64 sessionMs = session.startedAtUtc().msecsTo(session.stoppedAtUtc());
    QList<AudioImportMatchPtr> kept;
    for (const AudioImportMatchPtr &match : ranked) {
        // A null result means that nothing of the match is left to offer.
        if (AudioImportMatchPtr remaining = withoutHeldAudio(match, tracks, sessionMs, span.start))
            kept.append(std::move(remaining));
    }
    logBestAudioCandidate(session, kept);
    co_return kept;
}

// Writes one debug record on how the first match was placed in time. It takes the first element as
// the best, so it expects the list in ranked order, and it does nothing without a match or a
// segment.
void FolderMediaImportService::logBestCandidate(
    const SessionRecordingSummary &session, const QList<VideoImportMatchPtr> &matches) const
{
    if (matches.isEmpty() || matches.first()->segments.isEmpty())
        return;
    // Checked before the fields are built, so the work below is skipped when debug records are
    // off.
    if (!folderImportLog().isEnabled(RecordLevel::debug().value))
        return;
    const VideoImportMatch &best = *matches.first();
    const VideoImportSegment &first = best.segments.first();
    const ImportMediaFile &file = first.file;
    const QDateTime start = session.startedAtUtc();
    const VideoCaptureWindow window = session.videoCaptureWindowUtc();
    const QList<QDateTime> acknowledged = acknowledgedCaptureStarts(window);
    // True when the clip's start equals a confirmed camera start exactly, which shows that the
    // start was taken from the camera's confirmation.
    const bool snapped = first.captureStartedAt && acknowledged.contains(first.captureStartedAt->toUTC());

    Json fields {{"sessionId", session.id}, {"candidates", matches.size()}};
    const auto byLength = std::count_if(
        matches.begin(), matches.end(), [](const VideoImportMatchPtr &m) { return m->identifiedByLength; });
    if (byLength > 0)
        fields["identifiedByLength"] = byLength;
    if (best.identifiedByLength)
        fields["placedFromSessionMs"] = first.sessionStartMs;
    // Rounded with halves away from zero, so a confidence of 0.875 is logged as 88.
    fields["confidencePercent"] = roundHalfAwayFromZero(best.confidence * 100);
    fields["overlapMs"] = best.overlapMs;
    QString timeSource;
    // The order is a ranking of sources: the first that applies is logged. A clip identified by
    // length reports captureLength even if its header also has a creation time.
    if (best.identifiedByLength)
        timeSource = QStringLiteral("captureLength");
    else if (snapped)
        timeSource = QStringLiteral("cameraStart");
    else if (file.createdAt)
        timeSource = QStringLiteral("header");
    else if (!file.cameraClockStartedAt) {
        // Without a header time or a camera clock, the file name is the source for a DJI clip,
        // read in the learned camera zone if there is one. Other clips fall back to the modified
        // time.
        const bool dji = DjiClipName::tryParse(file.name).has_value();
        timeSource = dji ? (m_djiClock.hasOffset() ? QStringLiteral("filenameCameraZone") : QStringLiteral("filename"))
                         : (file.modifiedAt ? QStringLiteral("modified") : QStringLiteral("none"));
    } else {
        timeSource = session.recordedUtcOffsetMinutes ? QStringLiteral("cameraClockSessionZone") : QStringLiteral("cameraClock");
    }
    fields["timeSource"] = timeSource;
    fields["hasDuration"] = file.durationMs && *file.durationMs > 0;
    // Negative when the clip began before the session. Whole seconds are cut towards zero, so
    // -1500 ms is logged as -1.
    fields["startFromSessionSec"]
        = first.captureStartedAt ? Json(start.msecsTo(*first.captureStartedAt) / 1000) : Json(nullptr);
    fields["recordedUtcOffsetMinutes"] = jsonOr(session.recordedUtcOffsetMinutes);
    fields["sessionMs"] = start.msecsTo(session.stoppedAtUtc());
    qint64 clipMs = 0;
    for (const VideoImportSegment &segment : best.segments)
        clipMs += segment.file.durationMs.value_or(0);
    fields["clipMs"] = clipMs;
    fields["primaryCamera"] = jsonOr(session.cameraName);
    fields["cameraCount"] = session.cameras.size();
    fields["appStartedCameras"] = acknowledged.size();
    // The confirmed start to measure from: the one the clip's start equals, otherwise the main
    // camera's. With several cameras this compares the clip with the camera it was matched to.
    std::optional<QDateTime> reference;
    for (const QDateTime &ack : acknowledged) {
        if (first.captureStartedAt && ack == first.captureStartedAt->toUTC()) {
            reference = ack;
            break;
        }
    }
    if (!reference && window.startAcknowledgedAt)
        reference = window.startAcknowledgedAt->toUTC();
    // The confirmed stop is preferred, and the time of the stop command stands in when there was
    // no confirmation; captureStopConfirmed tells which was used.
    const std::optional<QDateTime> stop = window.stopAcknowledgedAt ? window.stopAcknowledgedAt : window.stopCommandAt;
    fields["captureMs"] = reference && stop ? Json(reference->msecsTo(*stop)) : Json(nullptr);
    fields["captureStopConfirmed"] = window.stopAcknowledgedAt.has_value();
    const std::optional<QDateTime> ownStart = file.createdAt ? file.createdAt : file.cameraClockStartedAt;
    // Shows how far the clip's own clock is from the confirmed start. With a start at 10:00:00 and
    // a header time of 10:00:03 it logs 3.
    if (ownStart && reference)
        fields["stampAfterCameraStartSec"] = reference->msecsTo(*ownStart) / 1000;
    // Compares the end worked out from the header with the file's modified time. A start of
    // 10:00:00 plus 60,000 ms against a modified time of 10:01:05 logs -5. A large value hints at
    // a clock in another zone or a file time that was reset.
    if (ownStart && file.modifiedAt && file.durationMs && *file.durationMs > 0)
        fields["headerEndAfterModifiedSec"] = file.modifiedAt->msecsTo(ownStart->addMSecs(*file.durationMs)) / 1000;
    folderImportLog().debug(QStringLiteral("Best folder-import candidate."), fields);
}

// The audio counterpart, which returns early when there is no match or the first one has no
// chunks. Position and time source are taken from the first chunk, while overlap and coverage
// describe the whole match.
void FolderMediaImportService::logBestAudioCandidate(
    const SessionRecordingSummary &session, const QList<AudioImportMatchPtr> &matches) const
{
    if (matches.isEmpty() || matches.first()->chunks.isEmpty())
        return;
    const AudioImportMatch &best = *matches.first();
    const AudioImportChunk &chunk = best.chunks.first();
    // The modified time counts as a source when the duration is known too; with either one missing
    // the record says none.
    const QString timeSource = chunk.file.createdAt
        ? QStringLiteral("header")
        : (chunk.file.modifiedAt && chunk.file.durationMs ? QStringLiteral("modified") : QStringLiteral("none"));
    folderImportLog().debug(QStringLiteral("Best folder-import audio candidate."),
        Json {{"sessionId", session.id}, {"candidates", matches.size()},
            {"confidencePercent", roundHalfAwayFromZero(best.coverage * 100)}, {"overlapMs", best.overlapMs},
            {"chunks", best.chunks.size()}, {"timeSource", timeSource},
            {"startFromSessionSec",
                chunk.startedAt ? Json(session.startedAtUtc().msecsTo(*chunk.startedAt) / 1000) : Json(nullptr)}});
}

} // namespace quintrel
