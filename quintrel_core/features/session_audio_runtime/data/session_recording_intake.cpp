#include "quintrel_core/features/session_audio_runtime/data/session_recording_intake.h"

#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio/data/wav_file_info.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

namespace quintrel {

namespace {

AppLogger &intakeLog() { return AppLog::of("session_audio"); }

} // namespace

QString sessionRecordingEnvelopeKey(const SessionAudioTrack &track)
{
    return QStringLiteral("track-%1-%2").arg(track.fingerprint()).arg(track.streamIndex());
}

SessionRecordingIntake::SessionRecordingIntake(SessionAudioRuntime &runtime) : m_runtime(runtime) {}

QCoro::Task<std::optional<qint64>> SessionRecordingIntake::clockStartMs(QString path, qint64 durationUs,
                                                                        SessionRecordingSummary session)
{
    if (!looksLikeWavPath(path))
        co_return std::nullopt;
    auto reading = runOnWorker([path] { return readWavFileInfo(path); });
    const std::optional<WavFileInfo> info = co_await reading;
    if (!info || !info->clock)
        co_return std::nullopt;
    const std::optional<QDateTime> start =
        recordingStartUtc(*info->clock, info->durationUs() > 0 ? info->durationUs() : durationUs,
                          session.stoppedAtUtc(), session.startedAtUtc());
    if (!start) {
        intakeLog().info(QStringLiteral("Recording clock does not fall on this session"),
                         Json{{"session", toStd(session.id)}, {"source", toStd(info->clock->source)}});
        co_return std::nullopt;
    }
    intakeLog().info(QStringLiteral("Recording clock read"),
                     Json{{"session", toStd(session.id)},
                          {"source", toStd(info->clock->source)},
                          {"precise", info->clock->precise}});
    co_return start->toMSecsSinceEpoch();
}

QCoro::Task<SessionRecordingPlacement> SessionRecordingIntake::place(SessionRecordingSummary session,
                                                                     SessionAudioTrack track, ActivitySignals activity,
                                                                     std::function<bool()> isCancelled)
{
    SessionAudioRepository &repository = m_runtime.repository(session);
    if (track.kind() != SessionAudioKind::recording) {
        auto noting = note(session, track);
        co_await noting;
        co_return SessionRecordingPlacement::unplaced;
    }
    auto finding = repository.availablePathFor(track.id());
    const std::optional<QString> path = co_await finding;
    SessionAudioTrackChanges changes;
    changes.enabled = true;
    SessionRecordingPlacement placement = SessionRecordingPlacement::unplaced;
    std::optional<qint64> offsetUs;
    QString source;
    if (path) {
        auto clocking = clockStartMs(*path, track.sourceDurationUs().value_or(track.durationUs()), session);
        const std::optional<qint64> startMs = co_await clocking;
        if (startMs && session.startedAtUtc().isValid()) {
            changes.recordingStartedAtMs = *startMs;
            offsetUs = (session.startedAtUtc().toMSecsSinceEpoch() - *startMs) * 1000;
            source = SessionVideoSyncSources::recordingClock.toString();
            placement = SessionRecordingPlacement::recordingClock;
        } else if (activity) {
            auto locating = loudnessOffsetMs(session, track, *path, activity, isCancelled);
            if (const std::optional<qint64> found = co_await locating) {
                offsetUs = *found * 1000;
                source = SessionVideoSyncSources::loudness.toString();
                placement = SessionRecordingPlacement::loudness;
            }
        }
    }
    if (offsetUs) {
        changes.mapping = AudioTimeMapping{*offsetUs};
        changes.syncSource = source;
        changes.autoOffsetUs = *offsetUs;
        changes.autoSyncSource = source;
    }
    const SessionAudioTrack placed = track.copyWith(changes);
    auto saving = repository.update(placed);
    co_await saving;
    auto noting = note(session, placed);
    co_await noting;
    co_return placement;
}

QCoro::Task<std::optional<qint64>> SessionRecordingIntake::loudnessOffsetMs(SessionRecordingSummary session,
                                                                            SessionAudioTrack track, QString path,
                                                                            ActivitySignals activity,
                                                                            std::function<bool()> isCancelled)
{
    const qint64 sessionLengthMs = session.startedAtUtc().msecsTo(session.stoppedAtUtc());
    std::vector<SessionActivitySignal> traces = activity();
    if (sessionLengthMs <= 0 || traces.empty())
        co_return std::nullopt;
    const QString key = sessionRecordingEnvelopeKey(track);
    auto reading = m_runtime.envelopes().read(key);
    std::optional<RecordingLoudnessEnvelope> envelope = co_await reading;
    if (!envelope) {
        auto building = buildRecordingLoudnessEnvelope(m_runtime.decoder(), track.durationUs(), isCancelled, {}, path,
                                                       track.streamIndex());
        envelope = co_await building;
        if (!envelope)
            co_return std::nullopt;
        auto writing = m_runtime.envelopes().write(key, *envelope);
        co_await writing;
    }
    auto locating = runOnWorker([levels = envelope->levels, binMs = envelope->binMs, traces = std::move(traces),
                                 sessionLengthMs] {
        return locateSessionBySignals(levels, binMs, traces, sessionLengthMs);
    });
    const RecordingLocatorResult result = co_await locating;
    if (!result.confident()) {
        intakeLog().info(QStringLiteral("Recording not placed by loudness"),
                         Json{{"session", toStd(session.id)}, {"candidates", result.candidates.size()}});
        co_return std::nullopt;
    }
    intakeLog().info(QStringLiteral("Recording placed by loudness"),
                     Json{{"session", toStd(session.id)},
                          {"offsetMs", result.candidates.front().offsetMs},
                          {"correlation", result.candidates.front().refinedCorrelation},
                          {"margin", result.margin}});
    co_return result.candidates.front().offsetMs;
}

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
