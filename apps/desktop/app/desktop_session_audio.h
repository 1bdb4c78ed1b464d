#pragma once

#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class SessionAudioExportPreparer;
class TimerService;

// The session audio runtime of the run, reading through an ffmpeg decoder; none without
// ffmpeg, and the screens then work without session audio. Start-up gives it the factory of
// its clip-sound players afterwards.
std::unique_ptr<SessionAudioRuntime> createDesktopSessionAudio(const std::optional<QString> &ffmpegPath,
    SessionAudioRuntime::OwnerKeySource ownerKey, const QString &supportFolder, TimerService &timers);

// Freezes the sound of exports into one mix through ffmpeg; none without a runtime or ffmpeg.
std::unique_ptr<SessionAudioExportPreparer> createDesktopSessionAudioExport(SessionAudioRuntime *runtime,
    const std::optional<QString> &ffmpegPath, TimerService &timers, const Clock &clock);

} // namespace quintrel
