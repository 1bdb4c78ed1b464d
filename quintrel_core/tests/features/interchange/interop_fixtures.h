/*
 * Builds the shared input of the interchange tests: GPS, OBD and heart rate lists plus a session
 * summary that all hang on one fixed start instant. Sample timestamps are derived from that start
 * plus the elapsed time, so a writer may use either and get the same clock time unless a test
 * changes one of them.
 */
#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QDateTime>

#include <vector>

namespace quintrel::testing {

// Microseconds since the Unix epoch. Expected texts in the writer tests spell this instant out, so
// changing it breaks them.
inline constexpr qint64 kStartUtcUs = 1714555812250000; // 2024-05-01T09:30:12.250Z

inline GpsSampleRecord gpsAt(qint64 elapsedMs, std::optional<double> lat, std::optional<double> lon)
{
    GpsSampleRecord r;
    r.elapsedMs = elapsedMs;
    // Elapsed milliseconds are scaled to microseconds before they are added.
    r.timestamp = SampleInstant{kStartUtcUs + elapsedMs * 1000, true};
    r.latitude = lat;
    r.longitude = lon;
    return r;
}

inline GpsSampleList gpsList(std::vector<GpsSampleRecord> records)
{
    std::vector<SessionGpsSample> samples;
    // The vector is taken by value, so moving records out of it leaves a caller's own named vector
    // intact for later comparison.
    for (auto &r : records)
        samples.emplace_back(std::move(r));
    return GpsSampleList(std::move(samples));
}

inline TelemetrySampleList obdList(std::vector<TelemetrySampleRecord> records)
{
    std::vector<SessionTelemetrySample> samples;
    for (auto &r : records)
        samples.emplace_back(std::move(r));
    return TelemetrySampleList(std::move(samples));
}

inline HeartRateSampleList heartRateList(std::vector<std::pair<qint64, qint64>> readings)
{
    std::vector<SessionHeartRateSample> samples;
    for (auto [ms, bpm] : readings)
        samples.emplace_back(HeartRateSampleRecord{ms, SampleInstant{kStartUtcUs + ms * 1000, true}, bpm, std::nullopt});
    return HeartRateSampleList(std::move(samples));
}

inline SessionRecordingSummary interopSession(const QString &track = QStringLiteral("Ring"))
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("session-1");
    s.trackName = track;
    // The summary counts in milliseconds, so the start is divided by 1000; sample time 0 then
    // falls exactly on startedAt.
    s.startedAt = QDateTime::fromMSecsSinceEpoch(kStartUtcUs / 1000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(600);
    s.gpsDataPath = QStringLiteral("gps.csv");
    return s;
}

// A lap of a short drive: moves north-east at about 36 km/h, one fix per 100 ms.
inline std::vector<GpsSampleRecord> drive(int count)
{
    std::vector<GpsSampleRecord> records;
    for (int i = 0; i < count; ++i) {
        // Each fix differs from its neighbour by far more than the position tolerances of the
        // round trip, so a shifted or repeated row shows up.
        auto r = gpsAt(i * 100, 51.5 + i * 0.00001, -0.1 + i * 0.000013);
        // The speed cycles through 36.0 to 39.0 km/h in steps of 0.5, so neighbouring fixes never
        // share a speed.
        r.speedKph = 36.0 + (i % 7) * 0.5;
        r.headingDegrees = 40.0 + i;
        r.altitudeMetres = 45.2 + i * 0.1;
        r.satelliteCount = 9;
        r.positionDilutionOfPrecision = 0.9;
        r.fixStatus = 3;
        records.push_back(r);
    }
    return records;
}

} // namespace quintrel::testing
