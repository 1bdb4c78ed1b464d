#pragma once

#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

class TimerService;

// The session audio runtime of the run, reading through an ffmpeg decoder; none without
// ffmpeg, and the screens then work without session audio. Media players for session audio
// are not in this build, so the runtime is made without a player factory.
std::unique_ptr<SessionAudioRuntime> createDesktopSessionAudio(const std::optional<QString> &ffmpegPath,
    SessionAudioRuntime::OwnerKeySource ownerKey, const QString &supportFolder, TimerService &timers);

} // namespace quintrel
