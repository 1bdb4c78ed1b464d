/*
 * Builds the sample lists that the playback tests feed in. Records go through the real table
 * builders, so the lists hold rows of a table rather than loose samples, which matters to tests
 * that check for row views or column reads.
 */
#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include <vector>

namespace quintrel::testing {

inline GpsSampleList playbackGpsRows(const std::vector<GpsSampleRecord> &records)
{
    GpsSampleTableBuilder builder(static_cast<int>(records.size()));
    for (const auto &r : records)
        builder.add(r);
    // The pointer from build() is gone after this statement, so the returned list has to keep its
    // table's data alive itself.
    return builder.build()->rows();
}

inline TelemetrySampleList playbackObdRows(const std::vector<TelemetrySampleRecord> &records)
{
    ObdSampleTableBuilder builder(static_cast<int>(records.size()));
    for (const auto &r : records)
        builder.add(r);
    return builder.build()->rows();
}

inline HeartRateSampleList playbackHeartRateRows(const std::vector<std::pair<qint64, qint64>> &msAndBpm)
{
    HeartRateSampleTableBuilder builder(static_cast<int>(msAndBpm.size()));
    for (const auto &[ms, bpm] : msAndBpm)
        builder.add(HeartRateSampleRecord{.elapsedMs = ms, .heartRateBpm = bpm});
    return builder.build()->rows();
}

// Leaving out the speed gives a fix without one, not a speed of zero.
inline GpsSampleRecord playbackFix(qint64 ms, double lat, double lon, std::optional<double> speed = std::nullopt)
{
    return GpsSampleRecord{.elapsedMs = ms, .latitude = lat, .longitude = lon, .speedKph = speed, .isFreshPositionFix = true};
}

} // namespace quintrel::testing
