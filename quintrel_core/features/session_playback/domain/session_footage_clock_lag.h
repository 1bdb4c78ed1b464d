#pragma once

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include <QtCore/QString>

namespace quintrel {

// The phone clock lag a session's footage is placed with, wherever it is placed (the video
// page's stage, the lap table's coverage, the lap video band): the lag its loaded data carries,
// else the one remembered for the session this run (0 before any load).
inline qint64 sessionFootageClockLagMs(const SessionPlaybackData *data, const QString &sessionId)
{
    return data ? data->phoneClockLagMs() : sessionPhoneClockLagMs(sessionId);
}

} // namespace quintrel
