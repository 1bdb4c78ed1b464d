/*
 * Turns laps driven on the plane into a GPS table and a matching lap list, all in the constructor.
 * Each set of corner speeds is traced, sampled every 100 ms and projected to degrees. The laps
 * share one timeline without gaps, each starting where the one before ended.
 */
#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/platform/geo/local_projection.h"
#include "quintrel_core/tests/support/corner_circuit.h"

#include <array>
#include <cmath>
#include <vector>

namespace quintrel::testing {

// Laps of the four-corner loop, one per set of corner speeds, as 10 Hz GPS rows around
// (52, -1), with their timed laps.
struct LoopSession {
    static constexpr double originLatitude = 52.0;
    static constexpr double originLongitude = -1.0;
    GpsSampleTablePtr gps;
    std::vector<SessionLapSummary> laps;

    explicit LoopSession(const std::vector<std::array<double, 4>> &cornerSpeeds)
    {
        GpsSampleTableBuilder builder;
        const LocalProjection plane(originLatitude, originLongitude);
        qint64 lapStart = 0;
        int number = 1;
        for (const auto &speeds : cornerSpeeds) {
            const auto trace = fourCornerLoop({120, 120, 120, 120, 120}, speeds).trace(0.5);
            const qint64 duration = trace.lapDuration.count();
            size_t next = 0;
            // The end is excluded, since that instant is the first row of the next lap. Sampling
            // restarts with each lap, so the step across the line can be shorter than 100 ms.
            for (qint64 t = 0; t < duration; t += 100) {
                // Moves on to the last trace point at or before t, without interpolation; `next`
                // never goes back. Trace times are in microseconds, hence t * 1000.
                while (next + 1 < trace.samples.size() && trace.samples[next + 1].elapsed.count() <= t * 1000)
                    ++next;
                const auto &s = trace.samples[next];
                GpsSampleRecord r;
                r.elapsedMs = lapStart + t;
                r.timestamp = {1'700'000'000'000'000LL + r.elapsedMs * 1000, true};
                const GeoPoint at = plane.toGeo(s.x, s.y);
                r.latitude = at.latitude;
                r.longitude = at.longitude;
                r.speedKph = s.speedKph;
                r.horizontalAccuracyMetres = 2;
                r.isFreshPositionFix = true;
                builder.add(r);
            }
            laps.push_back({number++, lapStart, lapStart + duration, duration, SessionLapType::timed, false, std::nullopt});
            lapStart += duration;
        }
        gps = builder.build();
    }
};

} // namespace quintrel::testing
