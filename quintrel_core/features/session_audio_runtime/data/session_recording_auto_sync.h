#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_audio_runtime/data/session_recording_intake.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// One run over one recording of the session (made with designated initialisers: a track has no
// empty form).
struct SessionRecordingAutoSyncRequest {
    SessionRecordingSummary session;
    SessionAudioTrack track;
    QString path; // the recording's file on this computer
    VideoAutoSyncMode mode = VideoAutoSyncMode::onDemand;
    std::optional<VideoAutoSyncMethod> only; // none: every method
    VideoAutoSyncProgress onMethod; // may be empty
    SessionRecordingIntake::ActivitySignals activity; // the car's activity, for the loudness
    VideoAutoSyncVehicleSamplesLoader loadObdSamples; // the engine revs; none has none
    std::function<bool()> isCancelled; // may be empty
};

// The automatic sync of one recording as its sync details run it, one outcome per method: the
// recorder's own clock (read first, as it also anchors the listening), the session's sync tones
// and engine revs heard through a resolver of its own, the loudness against the car's activity,
// then the sound it shares with the recordings and clips already lined up. A run of every method
// applies the first that found a place of: sync tones or revs as the resolver applies them, the
// shared sound, the clock, the loudness. UI loop; the listening runs on workers.
class SessionRecordingAutoSync {
public:
    // Without a resolver (no audio extractor) the tones and revs are not available.
    SessionRecordingAutoSync(std::shared_ptr<SessionRecordingIntake> intake,
                             std::unique_ptr<VideoAutoSyncResolver> resolver);
    virtual ~SessionRecordingAutoSync();

    SessionRecordingAutoSync(const SessionRecordingAutoSync &) = delete;
    SessionRecordingAutoSync &operator=(const SessionRecordingAutoSync &) = delete;

    bool hasRpmDetector() const { return m_resolver && m_resolver->hasRpmDetector(); }

    virtual QCoro::Task<VideoAutoSyncBreakdown> resolve(SessionRecordingAutoSyncRequest request) const;

private:
    QCoro::Task<> listen(const SessionRecordingAutoSyncRequest &request, const SessionRecordingClockStart &clock,
                         VideoAutoSyncBreakdown &breakdown) const;

    std::shared_ptr<SessionRecordingIntake> m_intake;
    std::unique_ptr<VideoAutoSyncResolver> m_resolver;
};

} // namespace quintrel
