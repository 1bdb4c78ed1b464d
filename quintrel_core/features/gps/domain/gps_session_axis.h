/*
 * Keeps the playback offsets, fix flags and repair result of a run of rows together as one value.
 * There are no setters, and the shared pointer is to const, so holders can share an axis and get a
 * shorter one through slice.
 */
#pragma once

#include "quintrel_core/features/samples/domain/sample_bool_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"

#include <QtCore/QtGlobal>

#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace quintrel {

// How the fix times of a sample list were placed on the playback axis.
enum class GpsAxisRepairStatus {
    noDeviceClock,
    tooFewFixes,
    noBacklog,
    sourceClockNotAdvancing,
    toleranceExceeded,
    repaired,
};

struct GpsFixStatistics {
    qint64 count = 0;
    // Empty is distinct from a gap of 0, and equality tells the two apart.
    std::optional<qint64> medianGapMs;
    bool operator==(const GpsFixStatistics &) const = default;
};

// Per-row playback data measured once for a session window and attached to its GPS table.
class GpsSessionAxis {
public:
    // The length is taken as given and not compared with the columns, so each column passed must
    // cover that many rows.
    GpsSessionAxis(int length, SampleIntColumnPtr playbackOffsets, SampleBoolColumnPtr fixFlags,
                   GpsAxisRepairStatus repairStatus, std::map<double, GpsFixStatistics> fixStatistics = {});

    int length() const { return length_; }
    const SampleIntColumnPtr &playbackOffsets() const { return playbackOffsets_; }
    const SampleBoolColumnPtr &fixFlags() const { return fixFlags_; }
    GpsAxisRepairStatus repairStatus() const { return repairStatus_; }
    const std::map<double, GpsFixStatistics> &fixStatistics() const { return fixStatistics_; }

    bool isFixAt(int row) const;
    qint64 playbackMsAt(int row, qint64 elapsedMs) const;
    std::shared_ptr<const GpsSessionAxis> slice(int start, int end) const;

private:
    int length_;
    // Milliseconds added to a row's elapsed time; null moves no row.
    SampleIntColumnPtr playbackOffsets_;
    SampleBoolColumnPtr fixFlags_;
    // Stored and handed on only: playbackMsAt goes by the offsets, whatever the status.
    GpsAxisRepairStatus repairStatus_;
    std::map<double, GpsFixStatistics> fixStatistics_;
};

using GpsSessionAxisPtr = std::shared_ptr<const GpsSessionAxis>;

} // namespace quintrel
