#pragma once

#include "quintrel_core/features/obd/domain/obd_raw_record_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"

namespace quintrel {

// Rebuilds vehicle rows from raw records: the recorded rows keep their cadence and
// non-channel fields, grid rows every 50 ms fill the time between close rows, and every
// channel takes its own raw timeline's value at the row's instant (interpolated, held
// across short gaps, absent once stale). Gives samples itself when there is nothing to do.
TelemetrySampleList resampleObdSamplesFromRaw(const ObdRawRecordTable &raw, const TelemetrySampleList &samples);
// The raw list must be a raw table's own row list; any other list leaves samples as they are.
TelemetrySampleList resampleObdSamplesFromRaw(const ObdRawRecordList &rawRows, const TelemetrySampleList &samples);

} // namespace quintrel
