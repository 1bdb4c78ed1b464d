/*
 * Runs the sync methods over one recording and gathers their outcomes into one breakdown. The
 * clock result is worked out first and handed to the listening step, and the loudness result is
 * handed to the sound match, so the steps of resolve depend on their order. Every step writes to
 * the same breakdown, and progress goes out through the request's callback. Cancelling is checked
 * between steps and ends the run early with what was gathered, not with an error.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_recording_auto_sync.h"

#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QTimeZone>

#include <algorithm>

namespace quintrel {

namespace {

using RecordingSyncMethod = VideoAutoSyncMethod;
using RecordingSyncReason = VideoAutoSyncUnavailableReason;

AppLogger &recordingAutoSyncLog() { return AppLog::of("session_audio"); }

// Builds the outcome of a method that found a place. The values are filled in by position, so
// their order must follow VideoAutoSyncMethodOutcome. The outcome starts as not applied; resolve
// marks the chosen one later.
VideoAutoSyncMethodOutcome recordingFoundAt(RecordingSyncMethod method, qint64 offsetMs, VideoAutoSyncConfidence confidence)
{
    return {method, true, std::nullopt, true, false, offsetMs, confidence};
}

// No default label, so a compiler that warns about unhandled enumerators can point here when one
// is added. A value outside the cases ends as none.
VideoAutoSyncConfidence recordingSyncConfidence(ClipSoundMatchConfidence confidence)
{
    switch (confidence) {
    case ClipSoundMatchConfidence::high: return VideoAutoSyncConfidence::high;
    case ClipSoundMatchConfidence::medium: return VideoAutoSyncConfidence::medium;
    case ClipSoundMatchConfidence::none: break;
    }
    return VideoAutoSyncConfidence::none;
}

// Reports as the resolver does: a method starts with no outcome and ends with its outcome.
struct RecordingSyncReporter {
    // Both members are borrowed: the request and the breakdown must outlive the reporter, also
    // across each co_await.
    const SessionRecordingAutoSyncRequest &request;
    VideoAutoSyncBreakdown &breakdown;

    bool wants(RecordingSyncMethod method) const { return !request.only || *request.only == method; }
    void start(RecordingSyncMethod method) const
    {
        if (request.onMethod)
            request.onMethod(method, std::nullopt);
    }
    // The outcome is stored before the callback runs, and it is stored even when there is no
    // callback.
    void report(const VideoAutoSyncMethodOutcome &outcome) const
    {
        breakdown.outcomes.push_back(outcome);
        if (request.onMethod)
            request.onMethod(outcome.method, outcome);
    }
    // Without a cancel test the run counts as not cancelled.
    bool cancelled() const { return request.isCancelled && request.isCancelled(); }
};

} // namespace

// The intake is used without a null check, so it must be set. The resolver may be null, which
// listen handles.
SessionRecordingAutoSync::SessionRecordingAutoSync(std::shared_ptr<SessionRecordingIntake> intake,
                                                   std::unique_ptr<VideoAutoSyncResolver> resolver)
    : m_intake(std::move(intake))
    , m_resolver(std::move(resolver))
{
}

SessionRecordingAutoSync::~SessionRecordingAutoSync() = default;

// The request is taken by value, so it lives in the coroutine frame and the references below stay
// valid while the steps are awaited.
QCoro::Task<VideoAutoSyncBreakdown> SessionRecordingAutoSync::resolve(SessionRecordingAutoSyncRequest request) const
{
    VideoAutoSyncBreakdown breakdown;
    const RecordingSyncReporter reporter{request, breakdown};
    const SessionRecordingSummary &session = request.session;
    const SessionAudioTrack &track = request.track;
    const QDateTime sessionStart = session.startedAtUtc();

    // The clock: a start the track already knows (read at import, or the library's), else the header.
    if (reporter.wants(RecordingSyncMethod::recordingClock))
        reporter.start(RecordingSyncMethod::recordingClock);
    // Read even when the clock method was not asked for, since listen needs it as its anchor; only
    // the reporting depends on the request.
    SessionRecordingClockStart clock;
    if (track.recordingStartedAtMs()) {
        // A start known to the track counts as a clock but not as a precise one, so listen treats
        // the anchor as approximate.
        clock = {true, track.recordingStartedAtMs(), false};
    } else {
        auto reading = SessionRecordingIntake::readClockStart(
            request.path, track.sourceDurationUs().value_or(track.durationUs()), session);
        clock = co_await reading;
    }
    if (reporter.wants(RecordingSyncMethod::recordingClock)) {
        // The offset is the session start minus the recording start. A recording begun at 09:59:58
        // for a session begun at 10:00:00 gives 2000 ms; one begun at 10:00:03 gives -3000 ms. An
        // invalid session start leads to the unavailable outcome even when the clock was read.
        if (clock.startMs && sessionStart.isValid())
            reporter.report(recordingFoundAt(RecordingSyncMethod::recordingClock, sessionStart.toMSecsSinceEpoch() - *clock.startMs,
                                    VideoAutoSyncConfidence::medium));
        else
            reporter.report(VideoAutoSyncMethodOutcome::unavailable(
                RecordingSyncMethod::recordingClock, clock.hasClock ? RecordingSyncReason::timecodeOutsideSession : RecordingSyncReason::noTimecode));
    }

    if (!reporter.cancelled()) {
        auto listening = listen(request, clock, breakdown);
        co_await listening;
    }

    // The loudness places seed the sound match, so they are found for either.
    SessionRecordingLoudnessPlaces places;
    const bool loudness = reporter.wants(RecordingSyncMethod::loudness);
    const bool sound = reporter.wants(RecordingSyncMethod::soundMatch);
    if ((loudness || sound) && !reporter.cancelled()) {
        if (loudness)
            reporter.start(RecordingSyncMethod::loudness);
        auto locating = m_intake->loudnessPlaces(session, track, request.path, request.activity, request.isCancelled);
        places = co_await locating;
        // When only the sound match was asked for, the places are used as seeds and nothing is
        // reported for loudness.
        if (loudness) {
            if (places.unavailable)
                reporter.report(VideoAutoSyncMethodOutcome::unavailable(RecordingSyncMethod::loudness, places.unavailable));
            else if (places.placedMs)
                reporter.report(recordingFoundAt(RecordingSyncMethod::loudness, *places.placedMs, VideoAutoSyncConfidence::medium));
            else
                reporter.report(VideoAutoSyncMethodOutcome::failed(RecordingSyncMethod::loudness));
        }
    }
    if (sound && !reporter.cancelled()) {
        reporter.start(RecordingSyncMethod::soundMatch);
        // A settled loudness place is the only seed; otherwise all candidate seeds go in, and the
        // flag passed with them is true.
        std::vector<qint64> seeds = places.placedMs ? std::vector<qint64>{*places.placedMs} : places.seedsMs;
        auto matching = m_intake->soundMatch(session, track, request.path, std::move(seeds), !places.placedMs,
                                            request.isCancelled);
        const SessionRecordingSoundMatch match = co_await matching;
        // Tested first, so that having nothing to compare with is reported as unavailable and not
        // as a failed match.
        if (match.references == 0)
            reporter.report(VideoAutoSyncMethodOutcome::unavailable(RecordingSyncMethod::soundMatch, RecordingSyncReason::noSyncedClip));
        else if (match.offsetMs)
            reporter.report(recordingFoundAt(RecordingSyncMethod::soundMatch, *match.offsetMs, recordingSyncConfidence(match.confidence)));
        else
            reporter.report(VideoAutoSyncMethodOutcome::failed(RecordingSyncMethod::soundMatch));
    }

    // A run of every method puts one find into effect; the tones and revs applied already.
    if (!request.only && !breakdown.appliedResult) {
        // The order of this list decides, not the confidence or the order of the outcomes. With a
        // clock find at 2000 ms, loudness at 900 ms and a sound match at 1200 ms, 1200 ms is
        // applied. A run of a single method reports its find but applies nothing here.
        for (const RecordingSyncMethod method : {RecordingSyncMethod::soundMatch, RecordingSyncMethod::recordingClock, RecordingSyncMethod::loudness}) {
            const auto at = std::find_if(breakdown.outcomes.begin(), breakdown.outcomes.end(),
                [method](const VideoAutoSyncMethodOutcome &o) { return o.method == method && o.found && o.offsetMs; });
            if (at == breakdown.outcomes.end())
                continue;
            // Changes the stored outcome itself, so the returned breakdown shows which find was
            // applied.
            at->applied = true;
            breakdown.appliedResult = VideoAutoSyncAppliedResult{*at->offsetMs, videoAutoSyncMethodName(method)};
            break;
        }
    }
    QStringList ran;
    for (const VideoAutoSyncMethodOutcome &outcome : breakdown.outcomes)
        if (outcome.ran)
            ran.append(videoAutoSyncMethodName(outcome.method));
    Json fields{{"session", toStd(session.id)}, {"track", toStd(track.id())}, {"methodsRun", toStd(ran.join(u','))}};
    if (breakdown.appliedResult) {
        fields["source"] = toStd(breakdown.appliedResult->source);
        fields["offsetMs"] = breakdown.appliedResult->offsetMs;
    }
    recordingAutoSyncLog().info(breakdown.appliedResult ? QStringLiteral("Recording auto-sync placed the recording")
                                               : QStringLiteral("Recording auto-sync found no place to apply"),
                       fields);
    co_return breakdown;
}

// The reference parameters must stay alive until the task ends; resolve sees to this by awaiting
// it at once.
QCoro::Task<> SessionRecordingAutoSync::listen(const SessionRecordingAutoSyncRequest &request,
                                               const SessionRecordingClockStart &clock,
                                               VideoAutoSyncBreakdown &breakdown) const
{
    const RecordingSyncReporter reporter{request, breakdown};
    VideoAutoSyncMethodSet heard;
    for (const RecordingSyncMethod method : {RecordingSyncMethod::chirp, RecordingSyncMethod::rpm})
        if (reporter.wants(method))
            heard.insert(method);
    // Empty when the request names a single method other than chirp or rpm.
    if (heard.empty())
        co_return;
    // Each wanted method still gets a start and an outcome, so progress does not stay open without
    // a resolver.
    if (!m_resolver) {
        for (const RecordingSyncMethod method : heard) {
            reporter.start(method);
            reporter.report(VideoAutoSyncMethodOutcome::unavailable(method, RecordingSyncReason::unsupported));
        }
        co_return;
    }
    // The recording is listened to as a clip would be: around where its clock puts it, else
    // over its whole length.
    VideoAutoSyncRequest clip;
    clip.anchorIsApproximate = !clock.precise;
    // Microseconds to whole milliseconds, rounded down: 90500900 becomes 90500.
    clip.clipDurationMs = request.track.durationUs() / 1000;
    clip.clipPath = request.path;
    if (clock.startMs)
        clip.clipStartWallClock = QDateTime::fromMSecsSinceEpoch(*clock.startMs, QTimeZone::utc());
    // An empty loader is replaced by one that yields no samples, so the resolver is always given
    // something it can call.
    clip.loadObdSamples = request.loadObdSamples
        ? request.loadObdSamples
        : VideoAutoSyncVehicleSamplesLoader([]() -> QCoro::Task<QList<SessionTelemetrySample>> { co_return {}; });
    clip.mode = request.mode;
    clip.onMethod = request.onMethod;
    clip.session = request.session;
    // Everything except the wanted tones and revs is skipped, so the resolver does not also run
    // methods that resolve handles itself. With only rpm requested, chirp is skipped too.
    for (const RecordingSyncMethod method : kAllVideoAutoSyncMethods)
        if (!heard.contains(method))
            clip.skipped.insert(method);
    auto resolving = m_resolver->resolveDetailed(std::move(clip));
    const VideoAutoSyncBreakdown found = co_await resolving;
    // The resolver reported each method as it went.
    breakdown.outcomes.insert(breakdown.outcomes.end(), found.outcomes.begin(), found.outcomes.end());
    // Taking over the resolver's result keeps resolve from choosing another find when one is set;
    // if it is empty, the choice there goes ahead.
    if (!request.only)
        breakdown.appliedResult = found.appliedResult;
}

} // namespace quintrel
