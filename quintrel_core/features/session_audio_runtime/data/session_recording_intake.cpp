/*
 * Lines a session's audio recording up with the session and reports which kind of evidence placed
 * it. Control runs through place: it tries the file's WAV clock, then asks loudnessPlaces for one
 * confident place or a few guesses, and hands those to soundMatch, whose answer wins over
 * loudness. The resulting offset is saved through the session's repository before note enters the
 * track in the recording library. Offsets follow one convention: position in the file = session
 * time + offset, in milliseconds between these steps and in microseconds on the track. The free
 * functions supply the witnesses and the sound samples that soundMatch compares.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_recording_intake.h"

#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio/data/wav_file_info.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_audio_runtime/domain/session_audio_coverage.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &intakeLog() { return AppLog::of("session_audio"); }

// Recordings placed by the recorder's clock or by their sound are as good a witness as a clip
// synced by a measurement or by hand; a loudness guess is not.
bool isPlacedRecording(const std::optional<QString> &source)
{
    namespace S = SessionVideoSyncSources;
    // The optional is tested before it is dereferenced, because a track that was never lined up
    // carries no source.
    return S::isSoundMatchReference(source) || (source && (*source == S::recordingClock || *source == S::soundMatch));
}

} // namespace

QString sessionRecordingEnvelopeKey(const SessionAudioTrack &track)
{
    // The stream index is part of the key because two streams of one file differ in loudness.
    // Changing this format makes envelopes already stored unfindable, so they would be built
    // again.
    return QStringLiteral("track-%1-%2").arg(track.fingerprint()).arg(track.streamIndex());
}

QList<SessionSyncedClipSound> sessionSyncedClipSounds(const QList<SessionVideoSegment> &clips,
                                                      const SessionVideoAlignment &alignment)
{
    QList<SessionSyncedClipSound> out;
    for (const SessionVideoSegment &chapter : clips) {
        // A clip without a stored duration falls back to its span in the session. A length of zero
        // or less drops the clip below, as there would be nothing to compare.
        const qint64 lengthMs = chapter.durationMs.value_or(chapter.sessionDurationMs());
        if (chapter.localPath.isEmpty() || lengthMs <= 0
            || !SessionVideoSyncSources::isSoundMatchReference(chapter.syncSource))
            continue;
        // The whole clip list goes in, not just this chapter, because the offset hangs on the
        // first chapter of its group.
        const EmbeddedSessionAudioPlacement placed =
            embeddedSessionAudioPlacement(chapter, clips, alignment, lengthMs * 1000);
        const QString label = chapter.sourceFileName.value_or(chapter.localPath.section(u'/', -1));
        // The offset returns to milliseconds here. The length is the chapter's own, not the
        // placement's duration, which may be cut short where the next chapter begins.
        out.append({label, chapter.localPath, placed.offsetUs / 1000, lengthMs});
    }
    return out;
}

ClipSoundLoader sessionAudioSoundMatchLoader(std::shared_ptr<SessionAudioDecoder> decoder, QString path,
                                             int streamIndex, std::function<bool()> isCancelled)
{
    // The captures live in the lambda object and not in the coroutine frame, so the loader must
    // stay alive until the task it returned has finished.
    return [decoder, path, streamIndex, isCancelled](qint64 startMs,
                                                     qint64 lengthMs) -> QCoro::Task<std::optional<std::vector<float>>> {
        constexpr qint64 kPieceMs = 10'000;
        constexpr int kRate = 8000;
        // 8 kHz gives 8 samples per millisecond, so 25,000 ms makes 200,000 floats. The buffer
        // starts as zeros, which is what leaves silence wherever a piece is skipped or decodes
        // short; a negative length gives an empty buffer.
        std::vector<float> out(size_t(std::max<qint64>(lengthMs, 0) * 8), 0.0f);
        // Cancellation is looked at before each piece, so a long read stops after one decode at
        // most. 25 s is read as 10 s, 10 s and 5 s.
        for (qint64 piece = 0; piece < lengthMs; piece += kPieceMs) {
            if (!decoder || (isCancelled && isCancelled()))
                co_return std::nullopt;
            // A match may ask for sound from before the file begins. With startMs = -4000 and a
            // length of 10,000, the piece is cut to 0..6000 ms of the file and lands at sample
            // 4000 * 8 = 32,000, leaving 4 s of silence in front.
            const qint64 from = std::max<qint64>(startMs + piece, 0);
            const qint64 to = startMs + std::min(piece + kPieceMs, lengthMs);
            if (to <= from)
                continue; // before the file's start: silence
            AudioPcmWindow window;
            try {
                auto decoding = decoder->decode(path, streamIndex, from * 1000, (to - from) * 1000, kRate);
                window = co_await decoding;
            } catch (const std::exception &) {
                // A failed piece fails the whole load; filling it with zeros would pass a decoding
                // error off as real silence.
                co_return std::nullopt;
            }
            const size_t first = size_t(from - startMs) * 8;
            // Samples come as interleaved pairs, so half their count is the number of frames. The
            // inner min keeps the unsigned subtraction from wrapping, and the outer one stops a
            // window longer than requested from writing past the buffer.
            const size_t frames = std::min(window.samples.size() / 2, out.size() - std::min(out.size(), first));
            for (size_t i = 0; i < frames; ++i)
                out[first + i] = 0.5f * (window.samples[2 * i] + window.samples[2 * i + 1]);
        }
        // Catches a cancellation that arrived during the last decode, after the loop's own check.
        if (isCancelled && isCancelled())
            co_return std::nullopt;
        co_return out;
    };
}

// The runtime is held by reference and must outlive this object and its running coroutines.
SessionRecordingIntake::SessionRecordingIntake(SessionAudioRuntime &runtime, SyncedClips syncedClips)
    : m_runtime(runtime)
    , m_syncedClips(std::move(syncedClips))
{
}

// There are three outcomes: a default result when no clock can be read, hasClock without startMs
// when the clock misses the session, and both when it fits. The parameters are taken by value
// because the coroutine still uses them after its wait.
QCoro::Task<SessionRecordingClockStart> SessionRecordingIntake::readClockStart(QString path, qint64 durationUs,
                                                                               SessionRecordingSummary session)
{
    if (!looksLikeWavPath(path))
        co_return SessionRecordingClockStart{};
    auto reading = runOnWorker([path] { return readWavFileInfo(path); });
    const std::optional<WavFileInfo> info = co_await reading;
    if (!info || !info->clock)
        co_return SessionRecordingClockStart{};
    SessionRecordingClockStart clock{true, std::nullopt, info->clock->precise};
    // The length in the header is preferred; the caller's duration stands in only when the header
    // yields zero or less.
    const std::optional<QDateTime> start =
        recordingStartUtc(*info->clock, info->durationUs() > 0 ? info->durationUs() : durationUs,
                          session.stoppedAtUtc(), session.startedAtUtc());
    if (!start) {
        intakeLog().info(QStringLiteral("Recording clock does not fall on this session"),
                         Json{{"session", toStd(session.id)}, {"source", toStd(info->clock->source)}});
        co_return clock;
    }
    intakeLog().info(QStringLiteral("Recording clock read"),
                     Json{{"session", toStd(session.id)},
                          {"source", toStd(info->clock->source)},
                          {"precise", info->clock->precise}});
    clock.startMs = start->toMSecsSinceEpoch();
    co_return clock;
}

// Returns the evidence that won, and saves the track even when nothing did. Errors from the
// repository are not caught here and reach the caller.
QCoro::Task<SessionRecordingPlacement> SessionRecordingIntake::place(SessionRecordingSummary session,
                                                                     SessionAudioTrack track, ActivitySignals activity,
                                                                     std::function<bool()> isCancelled)
{
    SessionAudioRepository &repository = m_runtime.repository(session);
    // A track already lined up (a re-import of its file) keeps its place and its setting.
    if (track.kind() != SessionAudioKind::recording || track.syncSource()) {
        // The result speaks of this call only: unplaced here means that nothing was changed, not
        // that the track has no place.
        auto noting = note(session, track);
        co_await noting;
        co_return SessionRecordingPlacement::unplaced;
    }
    // Without an available file the steps below are skipped, and the track is saved without a new
    // place and still noted.
    auto finding = repository.availablePathFor(track.id());
    const std::optional<QString> path = co_await finding;
    SessionAudioTrackChanges changes;
    SessionRecordingPlacement placement = SessionRecordingPlacement::unplaced;
    std::optional<qint64> offsetUs;
    QString source;
    if (path) {
        auto clocking = readClockStart(*path, track.sourceDurationUs().value_or(track.durationUs()), session);
        const std::optional<qint64> startMs = (co_await clocking).startMs;
        // The offset is measured from the session's start, so a clock reading is of no use without
        // a valid one.
        if (startMs && session.startedAtUtc().isValid()) {
            changes.recordingStartedAtMs = *startMs;
            // If the recorder started at 09:58:30 and the session at 10:00:00, the offset is
            // 90,000 ms, stored as 90,000,000 us: the session begins 1:30 into the file.
            offsetUs = (session.startedAtUtc().toMSecsSinceEpoch() - *startMs) * 1000;
            source = SessionVideoSyncSources::recordingClock.toString();
            placement = SessionRecordingPlacement::recordingClock;
        } else {
            // Loudness runs before the sound match although it ranks below it, because its result
            // decides where that match looks and whether it searches the whole file.
            auto locating = loudnessPlaces(session, track, *path, activity, isCancelled);
            const SessionRecordingLoudnessPlaces loudness = co_await locating;
            const std::optional<qint64> byLoudness = loudness.placedMs;
            // A sound shared with a recording already lined up is the better witness. Once loudness
            // has placed the recording only that place is checked; otherwise its unconfident
            // guesses seed a search of the whole recording.
            std::vector<qint64> seeds = byLoudness ? std::vector<qint64>{*byLoudness} : loudness.seedsMs;
            auto matching = soundMatch(session, track, *path, std::move(seeds), !byLoudness, isCancelled);
            if (const std::optional<qint64> matched = (co_await matching).offsetMs) {
                offsetUs = *matched * 1000;
                source = SessionVideoSyncSources::soundMatch.toString();
                placement = SessionRecordingPlacement::soundMatch;
            } else if (byLoudness) {
                offsetUs = *byLoudness * 1000;
                source = SessionVideoSyncSources::loudness.toString();
                placement = SessionRecordingPlacement::loudness;
            }
        }
    }
    if (offsetUs) {
        // Only a recording that was lined up is heard; an unplaced one waits off for a hand.
        changes.enabled = true;
        changes.mapping = AudioTimeMapping{*offsetUs};
        changes.syncSource = source;
        // The same offset and source are kept as the automatic result too, so right after placing,
        // the mapping in use and the automatic one agree.
        changes.autoOffsetUs = *offsetUs;
        changes.autoSyncSource = source;
    }
    // The update is awaited before the note, and the note gets the changed copy, so the library is
    // told of the new place and not the old one.
    const SessionAudioTrack placed = track.copyWith(changes);
    auto saving = repository.update(placed);
    co_await saving;
    auto noting = note(session, placed);
    co_await noting;
    co_return placement;
}

// An unavailable reason means the search was not tried. An empty result means no envelope could be
// had, and seeds without placedMs mean that the search ran but was not confident.
QCoro::Task<SessionRecordingLoudnessPlaces> SessionRecordingIntake::loudnessPlaces(SessionRecordingSummary session,
                                                                                   SessionAudioTrack track, QString path,
                                                                                   ActivitySignals activity,
                                                                                   std::function<bool()> isCancelled)
{
    // Qt returns 0 here when either time is invalid, so a session without a valid start or stop
    // leaves by the check below.
    const qint64 sessionLengthMs = session.startedAtUtc().msecsTo(session.stoppedAtUtc());
    std::vector<SessionActivitySignal> traces = activity ? activity() : std::vector<SessionActivitySignal>{};
    if (sessionLengthMs <= 0 || traces.empty())
        co_return SessionRecordingLoudnessPlaces{VideoAutoSyncUnavailableReason::noSpeedOrRevs};
    // The session is found inside a recording: one that ends before the session could be is not searched.
    if (track.durationUs() / 1000 <= sessionLengthMs)
        co_return SessionRecordingLoudnessPlaces{VideoAutoSyncUnavailableReason::shortRecording};
    const QString key = sessionRecordingEnvelopeKey(track);
    auto reading = m_runtime.envelopes().read(key);
    std::optional<RecordingLoudnessEnvelope> envelope = co_await reading;
    // Building decodes the recording, so the result is stored for the next call. A build that
    // yields nothing is not stored, and a later call tries again.
    if (!envelope) {
        auto building = buildRecordingLoudnessEnvelope(m_runtime.decoder(), track.durationUs(), isCancelled, {}, path,
                                                       track.streamIndex());
        envelope = co_await building;
        if (!envelope)
            co_return SessionRecordingLoudnessPlaces{};
        auto writing = m_runtime.envelopes().write(key, *envelope);
        co_await writing;
    }
    // The search runs on a worker with its own copy of the levels and with the traces moved in, so
    // it shares no data with this coroutine.
    auto locating = runOnWorker([levels = envelope->levels, binMs = envelope->binMs, traces = std::move(traces),
                                 sessionLengthMs] {
        return locateSessionBySignals(levels, binMs, traces, sessionLengthMs);
    });
    const RecordingLocatorResult result = co_await locating;
    SessionRecordingLoudnessPlaces places;
    // Up to three candidates become seeds before confidence is tested, so the caller gets them
    // whichever way the test goes.
    for (size_t i = 0; i < std::min<size_t>(3, result.candidates.size()); ++i)
        places.seedsMs.push_back(result.candidates[i].offsetMs);
    if (!result.confident()) {
        intakeLog().info(QStringLiteral("Recording not placed by loudness"),
                         Json{{"session", toStd(session.id)}, {"candidates", result.candidates.size()}});
        co_return places;
    }
    intakeLog().info(QStringLiteral("Recording placed by loudness"),
                     Json{{"session", toStd(session.id)},
                          {"offsetMs", result.candidates.front().offsetMs},
                          {"correlation", result.candidates.front().refinedCorrelation},
                          {"margin", result.margin}});
    // The first candidate is the place; reading it relies on a confident result holding at least
    // one.
    places.placedMs = result.candidates.front().offsetMs;
    co_return places;
}

// Gathers witnesses from the session's other placed recordings and its synced clips, then lets the
// detector look for the same sound in this file. The reference count is returned even without a
// match, so a caller can tell "nothing to compare with" from "no agreement".
QCoro::Task<SessionRecordingSoundMatch> SessionRecordingIntake::soundMatch(SessionRecordingSummary session,
                                                                           SessionAudioTrack track, QString path,
                                                                           std::vector<qint64> seeds,
                                                                           bool searchWholeFile,
                                                                           std::function<bool()> isCancelled)
{
    SessionAudioRepository &repository = m_runtime.repository(session);
    const std::shared_ptr<SessionAudioDecoder> decoder = m_runtime.decoder();
    ClipSoundMatchRequest request;
    // An empty callback is replaced because the request's copy is called below without a null
    // test.
    request.isCancelled = isCancelled ? isCancelled : std::function<bool()>([] { return false; });
    for (const SessionAudioTrack &other : repository.tracks()) {
        // The track itself is skipped, since it would match its own sound perfectly and prove
        // nothing.
        if (other.id() == track.id() || other.kind() != SessionAudioKind::recording
            || !isPlacedRecording(other.syncSource()))
            continue;
        auto finding = repository.availablePathFor(other.id());
        const std::optional<QString> otherPath = co_await finding;
        if (!otherPath)
            continue;
        request.references.push_back({other.label(), other.mapping().offsetUs / 1000, other.durationUs() / 1000,
                                      sessionAudioSoundMatchLoader(decoder, *otherPath, other.streamIndex(), isCancelled)});
    }
    // A clip synced by a measurement or by hand heard the same engine and road. The page that
    // gives them may have closed while the recordings were found.
    if (m_syncedClips && !request.isCancelled()) {
        for (const SessionSyncedClipSound &clip : m_syncedClips(session))
            request.references.push_back({clip.label, clip.offsetMs, clip.durationMs,
                                          sessionAudioSoundMatchLoader(decoder, clip.path, 0, isCancelled)});
    }
    // Both counts are taken now because the seeds and the request are moved away before the log
    // lines that need them.
    const size_t referenceCount = request.references.size();
    const size_t seedCount = seeds.size();
    const auto logUnplaced = [&] {
        intakeLog().info(QStringLiteral("Recording not placed by its sound"),
                         Json{{"session", toStd(session.id)},
                              {"references", referenceCount},
                              {"seeds", seedCount},
                              {"wholeFile", searchWholeFile}});
    };
    const SessionRecordingSoundMatch unmatched{qsizetype(referenceCount)};
    if (request.references.empty()) {
        logUnplaced();
        co_return unmatched;
    }
    request.seedOffsetsMs = std::move(seeds);
    request.searchWholeFile = searchWholeFile;
    request.sessionDurationMs = session.startedAtUtc().msecsTo(session.stoppedAtUtc());
    request.loadTarget = sessionAudioSoundMatchLoader(decoder, path, track.streamIndex(), isCancelled);
    request.targetDurationMs = track.durationUs() / 1000;
    ClipSoundMatchResult result;
    try {
        // The detector outlives its match: the coroutine reads its settings after every wait.
        const ClipSoundMatchDetector detector;
        auto matching = detector.match(std::move(request));
        // A failed match counts as no match, so place can still fall back on loudness.
        result = co_await matching;
    } catch (const std::exception &e) {
        intakeLog().debug(QStringLiteral("Recording sound match failed"), Json{{"error", e.what()}});
        co_return unmatched;
    }
    if (result.confidence == ClipSoundMatchConfidence::none) {
        logUnplaced();
        co_return unmatched;
    }
    intakeLog().info(QStringLiteral("Recording placed by its sound"),
                     Json{{"session", toStd(session.id)},
                          {"offsetMs", result.offsetMs},
                          {"confidence", toStd(clipSoundMatchConfidenceName(result.confidence))},
                          {"agreeing", result.agreeing}});
    co_return SessionRecordingSoundMatch{qsizetype(referenceCount), result.offsetMs, result.confidence};
}

// Does nothing for other kinds of track or when the repository has no path. The catch covers only
// the library call, so errors from the repository lookups still reach the caller.
QCoro::Task<> SessionRecordingIntake::note(SessionRecordingSummary session, SessionAudioTrack track)
{
    if (track.kind() != SessionAudioKind::recording)
        co_return;
    SessionAudioRepository &repository = m_runtime.repository(session);
    const std::optional<QString> path = repository.pathFor(track.id());
    if (!path)
        co_return;
    try {
        auto noting = m_runtime.library().noteTrack(repository.owns(track.id()), *path, session, track);
        co_await noting;
    } catch (const std::exception &e) {
        // The library only offers recordings to other sessions: this session keeps its track.
        intakeLog().warning(QStringLiteral("Recording library not updated"),
                            Json{{"session", toStd(session.id)}, {"error", e.what()}});
    }
}

} // namespace quintrel
