// Lap timing and recorded deltas over a two-hour session at 25 Hz on a 2 km circuit.
// Prints as its last line: fixes=<n> lap_timing_ms=<n> delta_queries=<n> delta_ns_per_query=<n>

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/laps/domain/recorded_lap_delta_engine.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

using namespace quintrel;

namespace {

// The circuit is a circle around this point. At 90 km/h and 25 fixes a second a fix covers about 1
// m, so a lap has about 2,000 fixes.
constexpr double kCentreLat = 52.0;
constexpr double kCentreLng = -1.0;
constexpr double kLength = 2000.0;

struct Circuit {
    double radius = kLength / (2 * std::numbers::pi);
    LocalProjection plane{kCentreLat, kCentreLng};
    // Distance becomes an angle, so it may grow past kLength without being wrapped: 2,000 m is a
    // full turn and gives the same point as 0. A positive outward widens the circle.
    std::pair<double, double> at(double distance, double outward) const
    {
        const double theta = distance / radius;
        const double r = radius + outward;
        const GeoPoint p = plane.toGeo(r * std::sin(theta), -r * std::cos(theta));
        return {p.latitude, p.longitude};
    }
};

GpsSampleTablePtr buildSession(int fixes)
{
    const Circuit circuit;
    // Noise and pace draw from this one generator with a fixed seed, so an extra or reordered draw
    // changes every later fix and the timings stop being comparable.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> noise(-0.4, 0.4);
    std::uniform_real_distribution<double> pace(0.97, 1.03);
    GpsSampleTableBuilder builder(fixes);
    // Starts 150 m before the line, so the first crossing comes after about 6 s at 25 m/s.
    double distance = kLength - 150;
    // The distance left over after passing the line is smaller than the step that crossed it, so
    // the test in the loop picks one fix per lap. The new speed lies between 87.3 and 92.7 km/h.
    double speedKph = 90;
    for (int i = 0; i < fixes; ++i) {
        const qint64 ms = i * 40;
        // A new pace for every lap so that laps differ.
        if (std::fmod(distance, kLength) < speedKph / 3.6 * 0.04)
            speedKph = 90 * pace(rng);
        const auto [lat, lng] = circuit.at(distance, noise(rng));
        GpsSampleRecord r;
        r.elapsedMs = ms;
        r.timestamp = {1'700'000'000'000'000LL + ms * 1000, true};
        r.gpsWeekTimeMs = 100'000'000 + ms;
        r.latitude = lat;
        r.longitude = lng;
        r.speedKph = speedKph;
        r.horizontalAccuracyMetres = 1.5;
        r.isFreshPositionFix = true;
        builder.add(r);
        distance += speedKph / 3.6 * 0.04;
    }
    return builder.build();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kFixes = 180000;
    const GpsSampleTablePtr table = buildSession(kFixes);
    const GpsSampleList rows = table->rows();
    const Circuit circuit;
    const auto [lineLat, lineLng] = circuit.at(0, 0);
    const TrackStartFinishLine line{lineLat, lineLng, 90, 20};

    using Clock = std::chrono::steady_clock;
    std::vector<SessionLapSummary> laps;
    // Each run has the same input, so the laps of the last run serve below, while the time kept is
    // the fastest, the one least disturbed by other load.
    double bestMs = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        laps = recomputeRecordedLaps(rows, line, std::chrono::microseconds(0));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bestMs = std::min(bestMs, ms);
    }

    auto session = std::make_shared<SessionRecordingSummary>();
    session->id = QStringLiteral("bench");
    RecordedLapDeltaEngine engine(std::nullopt, rows, laps, kSessionBestSelection, session);
    // Looked up once, outside the timed queries, and held for both sweeps.
    const auto best = engine.deltaReferenceAt(rows.back().elapsedMs());
    if (!best) {
        std::printf("no best lap\n");
        return 1;
    }

    const qint64 end = rows.back().elapsedMs();
    const auto sweep = [&](double &checksum) {
        qint64 queries = 0;
        size_t lapIndex = 0;
        // With the last fix at 7,199,960 ms this makes 218,181 queries, counted whether or not a
        // delta comes back.
        for (qint64 t = 0; t <= end; t += 33) {
            // Times only rise, so the index only moves forward, which needs laps ordered by their
            // end. A time equal to endedAtMs belongs to the next lap.
            while (lapIndex + 1 < laps.size() && laps[lapIndex].endedAtMs <= t)
                ++lapIndex;
            const auto delta = engine.displayDeltaSecondsAgainst(laps[lapIndex], *best, t);
            if (delta)
                checksum += *delta;
            ++queries;
        }
        return queries;
    };
    double checksum = 0;
    const auto warmStart = Clock::now();
    sweep(checksum); // builds every lap's profile and smoothed trace once
    const double warmMs = std::chrono::duration<double, std::milli>(Clock::now() - warmStart).count();
    const auto start = Clock::now();
    const qint64 queries = sweep(checksum);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();

    int timed = 0;
    for (const auto &lap : laps)
        timed += lap.type == SessionLapType::timed;
    // best_ms is the reference lap's duration, not bestMs, the fastest timing run. The checksum
    // sums the deltas of both sweeps, which keeps their computation from being optimised away.
    std::printf("laps=%zu timed=%d best_ms=%lld first_sweep_ms=%.1f checksum=%.3f\n", laps.size(), timed,
                static_cast<long long>(best->lap.durationMs), warmMs, checksum);
    std::printf("fixes=%d lap_timing_ms=%.1f delta_queries=%lld delta_ns_per_query=%.0f\n", kFixes, bestMs,
                static_cast<long long>(queries), ns / static_cast<double>(queries));
    return 0;
}
