#pragma once

#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

namespace quintrel::testing {

// A few positioned GPS rows and nothing else: enough telemetry for an overlay frame source.
inline SessionPlaybackDataPtr gpsOnlyPlayback()
{
    GpsSampleTableBuilder gps;
    for (int i = 0; i < 3; ++i) {
        GpsSampleRecord r;
        r.elapsedMs = i * 100;
        r.timestamp = {1'700'000'000'000'000LL + r.elapsedMs * 1000, true};
        r.latitude = 52;
        r.longitude = -1;
        gps.add(r);
    }
    SessionPlaybackData::Inputs in;
    in.gpsSamples = GpsSampleList::ofTable(gps.build());
    return SessionPlaybackData::make(std::move(in));
}

} // namespace quintrel::testing
