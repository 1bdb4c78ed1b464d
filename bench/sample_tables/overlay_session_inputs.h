/*
 * Derives laps from the GPS track and sector times from those laps, and supplies fixed label
 * texts, so that an overlay has something to show over the generated session. benchLaps has to run
 * first, since benchSectors works from the durations and types it sets.
 */
#pragma once

// Laps, sector times and labels that the overlay benchmarks lay over the one-hour session.

#include "bench/sample_tables/one_hour_session.h"

#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/platform/geo/geodesy.h"

#include <map>
#include <vector>

namespace quintrel::bench {

// Laps start where the car has covered another 2 km; the first is an out lap, the last an in lap.
inline QList<SessionLapSummary> benchLaps(const std::vector<GpsSampleRecord> &gps)
{
    std::vector<qint64> starts{0};
    double distance = 0;
    for (size_t i = 1; i < gps.size(); ++i) {
        // Reads the positions without checking them, so each record needs a latitude and a
        // longitude.
        distance += haversineMetres(*gps[i - 1].latitude, *gps[i - 1].longitude, *gps[i].latitude, *gps[i].longitude);
        // The count of starts doubles as the next lap's multiple: with one start the limit is
        // 2,000 m, with two it is 4,000 m. Rows lie under 2 m apart, so one row cannot cross two
        // limits.
        if (distance >= 2000.0 * double(starts.size()))
            starts.push_back(gps[i].elapsedMs);
    }
    // The last row's time closes the final lap, so n + 1 entries make n laps. The record list must
    // not be empty.
    starts.push_back(gps.back().elapsedMs);
    QList<SessionLapSummary> laps;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 2 == starts.size();
        laps.append({.number = int(i),
                     .startedAtMs = starts[i],
                     .endedAtMs = starts[i + 1],
                     .durationMs = starts[i + 1] - starts[i],
                     .type = first ? SessionLapType::out : last ? SessionLapType::inLap : SessionLapType::timed});
    }
    return laps;
}

inline SessionVideoSectorTimingSnapshot benchSectors(const QList<SessionLapSummary> &laps)
{
    std::map<int, SectorMicrosList> times;
    for (const auto &lap : laps) {
        if (lap.type != SessionLapType::timed)
            continue;
        const qint64 total = lap.durationMs * 1000;
        // The shares vary by lap number so that laps differ, and the third sector takes the rest
        // so the sum stays exact. Lap 1 of 65,000 ms gives 20,170,000, 23,385,000 and 21,445,000
        // µs.
        const qint64 a = total * 31 / 100 + (lap.number % 3) * 20'000;
        const qint64 b = total * 36 / 100 - (lap.number % 2) * 15'000;
        times[lap.number] = {a, b, total - a - b};
    }
    // Needs at least one timed lap, as begin() of an empty map cannot be read. The map is ordered
    // by lap number, so both last arguments are the times of the first timed lap.
    return SessionVideoSectorTimingSnapshot(3, times, times.begin()->second, times.begin()->second);
}

inline SessionVideoOverlayLabels benchLabels()
{
    SessionVideoOverlayLabels labels;
    labels.speed = QStringLiteral("Speed");
    labels.revs = QStringLiteral("RPM");
    labels.gear = QStringLiteral("Gear");
    labels.heartRate = QStringLiteral("Heart rate");
    labels.throttle = QStringLiteral("Throttle");
    labels.brake = QStringLiteral("Brake");
    labels.gForce = QStringLiteral("G");
    labels.lap = QStringLiteral("Lap");
    labels.lapTime = QStringLiteral("Lap time");
    labels.delta = QStringLiteral("Delta");
    labels.sessionBest = QStringLiteral("Best");
    labels.sectorVsSessionBest = QStringLiteral("vs best");
    return labels;
}

} // namespace quintrel::bench
