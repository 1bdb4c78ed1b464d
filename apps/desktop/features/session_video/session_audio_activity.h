#pragma once

#include "quintrel_core/features/session_audio/domain/recording_session_locator.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include <vector>

namespace quintrel {

// What the car was doing over the session, as a clock-less recording is placed against its
// loudness: engine revs, the car's road speed, then GPS speed (km/h), in that order; a signal
// the session lacks is left out.
std::vector<SessionActivitySignal> sessionAudioActivitySignals(const SessionPlaybackData &playback);

} // namespace quintrel
