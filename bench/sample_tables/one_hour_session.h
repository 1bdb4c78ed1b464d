/*
 * Generates repeatable GPS, vehicle and heart-rate data and packs it into the sample tables that
 * the benchmarks read. The GPS and vehicle generators return plain records, which the two build
 * functions turn into tables, so building can be timed apart from generating; heart rate goes
 * straight into its table. All three share one start time and cover the same hour, but GPS speed
 * follows the position on the circuit while vehicle speed follows the clock, so the two do not
 * match row by row. Fixed random seeds keep the input the same from run to run.
 */
#pragma once

// A synthetic one-hour session: 25 Hz GPS on a 2 km circuit and 20 Hz vehicle samples,
// with the precision real receivers and adapters report.

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace quintrel::bench {

inline constexpr int kGpsRows = 90'000;      // 3600 s at 25 Hz
inline constexpr int kVehicleRows = 72'000;  // 3600 s at 20 Hz
// In microseconds; the rows of all three tables count their timestamps from here, so they line up
// on one clock.
inline constexpr qint64 kSessionStartMicros = 1'718'000'000'000'000LL;
// Fields each generated GPS row fills; the naive layout stores each as 64 bits.
inline constexpr int kGpsFieldsPerRow = 15;

// Scales, rounds halves away from zero and scales back: 13.946 with 2 decimals becomes 13.95.
inline double roundTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Drives a car round a circle by adding up the distance covered in each 40 ms step and turning it
// into an angle, from which position, heading and lateral acceleration follow.
inline std::vector<GpsSampleRecord> oneHourGpsRecords()
{
    constexpr double centreLat = 48.2614917;
    constexpr double centreLon = 11.5553417;
    constexpr double lapMetres = 2000.0;
    // A 2,000 m lap gives a radius of about 318.3 m.
    constexpr double radius = lapMetres / (2 * std::numbers::pi);
    constexpr double metresPerDegLat = 111'194.93;
    // A degree of longitude shrinks with the cosine of the latitude, to about 74,000 m here;
    // without this the circle would come out as an ellipse.
    const double metresPerDegLon = metresPerDegLat * std::cos(degreesToRadians(centreLat));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitterMs(-3, 3);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);

    std::vector<GpsSampleRecord> rows;
    rows.reserve(kGpsRows);
    double distance = 0;
    // Equals the speed of the first row, where the sine is 0, so the first longitudinal
    // acceleration starts from 0 instead of a false jump.
    double previousSpeed = 110 / 3.6;
    for (int i = 0; i < kGpsRows; ++i) {
        const double t = i * 0.04;
        // Speed swings between about 60 and 160 km/h twice a lap.
        const double lapPhase = distance / lapMetres * 2 * std::numbers::pi;
        // The doubled phase gives two swings per lap, between 60 and 160 km/h.
        const double speedKph = 110 + 50 * std::sin(2 * lapPhase);
        const double speedMs = speedKph / 3.6;
        distance += speedMs * 0.04;
        const double angle = distance / radius;
        const double lat = centreLat + radius * std::sin(angle) / metresPerDegLat;
        const double lon = centreLon + radius * std::cos(angle) / metresPerDegLon;
        // The car starts at the circle's eastern edge heading north and runs anticlockwise, so the
        // heading falls as the angle grows. The 1,000 extra turns keep the fmod argument positive,
        // as an hour at 160 km/h is only 80 laps.
        double heading = std::fmod(360.0 - radiansToDegrees(angle) + 360.0 * 1000, 360.0);
        const double longitudinal = (speedMs - previousSpeed) / 0.04;
        previousSpeed = speedMs;
        // Centripetal acceleration v²/r: 110 km/h is 30.56 m/s, giving about 2.9 m/s².
        const double lateral = speedMs * speedMs / radius;
        // Row 0 stays at exactly 0. Jitter of at most 3 ms on 40 ms steps cannot swap rows, so the
        // times keep rising.
        const qint64 elapsedMs = i * 40 + (i == 0 ? 0 : jitterMs(random));
        // Braced initialisers run in order, so the noise is drawn field by field; adding or moving
        // a noisy field changes all values drawn after it. The timestamp carries no jitter, and
        // the satellite count steps through 14 to 19, changing every 5,000 rows.
        rows.push_back(GpsSampleRecord{
            .elapsedMs = elapsedMs,
            .timestamp = {kSessionStartMicros + qint64(t * 1'000'000), true},
            .gpsWeekTimeMs = 302'400'000 + qint64(i) * 40,
            .satelliteCount = 14 + (i / 5000) % 6,
            .latitude = roundTo(lat, 7),
            .longitude = roundTo(lon, 7),
            .altitudeMetres = roundTo(486.0 + 3 * std::sin(angle) + 0.2 * noise(random), 1),
            .speedKph = roundTo(speedKph + 0.3 * noise(random), 2),
            .headingDegrees = roundTo(heading, 1),
            .horizontalAccuracyMetres = roundTo(0.9 + 0.4 * noise(random), 2),
            .speedAccuracyKph = roundTo(0.5 + 0.2 * noise(random), 2),
            .accelerationXMetresPerSecondSquared = roundTo(longitudinal + 0.3 * noise(random), 2),
            .accelerationYMetresPerSecondSquared = roundTo(lateral + 0.3 * noise(random), 2),
            .accelerationZMetresPerSecondSquared = roundTo(9.81 + 0.2 * noise(random), 2),
            .isFreshPositionFix = true,
        });
    }
    return rows;
}

// Speed, throttle and the values based on them repeat every 45 s, whatever the GPS laps do.
inline std::vector<TelemetrySampleRecord> oneHourVehicleRecords()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<TelemetrySampleRecord> rows;
    rows.reserve(kVehicleRows);
    for (int i = 0; i < kVehicleRows; ++i) {
        const double t = i * 0.05;
        const double phase = std::sin(t * 2 * std::numbers::pi / 45.0);
        const double speed = 110 + 50 * phase;
        // 60 km/h gives gear 2 and 110 gives 2 + 50 / 25 = 4; gear 6 needs the full 160.
        const int gear = 2 + static_cast<int>((speed - 60) / 25);
        // The cosine runs a quarter cycle ahead of the speed's sine, so the throttle is open while
        // speed rises and closed while it falls. The brake below is applied only under 5 percent
        // throttle.
        const double throttle = std::clamp(50 + 50 * std::cos(t * 2 * std::numbers::pi / 45.0), 0.0, 100.0);
        rows.push_back(TelemetrySampleRecord{
            .elapsedMs = qint64(i) * 50,
            .timestamp = {kSessionStartMicros + qint64(i) * 50'000, true},
            .speedKph = qint64(std::lround(speed)),
            .rpm = qint64(std::lround(speed * 60 / (gear * 0.9) + 20 * noise(random))),
            .throttlePositionPercent = roundTo(throttle, 1),
            .brakePositionPercent = roundTo(throttle < 5 ? 40 + 10 * noise(random) : 0.0, 1),
            .coolantTemperatureCelsius = 88 + (i / 20000),
            .batteryVoltage = roundTo(13.9 + 0.1 * noise(random), 2),
            .engineLoadPercent = roundTo(throttle * 0.8, 1),
            .intakeAirTemperatureCelsius = 31,
            .manifoldAbsolutePressureKpa = qint64(std::lround(30 + throttle * 0.7)),
            .selectedGear = gear,
            .gearReported = true,
        });
    }
    return rows;
}

// Reads the records without changing them, so a benchmark can build the same input several times.
inline GpsSampleTablePtr buildGpsTable(const std::vector<GpsSampleRecord> &records)
{
    GpsSampleTableBuilder builder(static_cast<int>(records.size()));
    for (const auto &r : records)
        builder.add(r);
    return builder.build();
}

inline ObdSampleTablePtr buildVehicleTable(const std::vector<TelemetrySampleRecord> &records)
{
    ObdSampleTableBuilder builder(static_cast<int>(records.size()));
    for (const auto &r : records)
        builder.add(r);
    return builder.build();
}

// One heart-rate reading a second over the hour, drifting between 140 and 169 bpm.
inline HeartRateSampleTablePtr oneHourHeartRateTable()
{
    // The rate holds for 7 s, then rises by 1; after 169 it falls back to 140, at second 210.
    HeartRateSampleTableBuilder heartRates(3600);
    for (int i = 0; i < 3600; ++i)
        heartRates.add(HeartRateSampleRecord{.elapsedMs = qint64(i) * 1000,
                                             .timestamp = {kSessionStartMicros + qint64(i) * 1'000'000, true},
                                             .heartRateBpm = 140 + (i / 7) % 30});
    return heartRates.build();
}

} // namespace quintrel::bench
