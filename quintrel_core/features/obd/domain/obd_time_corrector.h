#pragma once

#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

struct ObdCorrectionStats {
    bool enabled = true;
    int corrected = 0;
    int nullSkipped = 0;
    int clockAnomaly = 0;
    int overCeiling = 0;
    int guardCapped = 0;
    int skippedDeviceClock = 0;
    bool captureClockInferred = false;
    qint64 meanShiftMs = 0;
    qint64 p95ShiftMs = 0;

    QString toString() const;
    bool operator==(const ObdCorrectionStats &) const = default;
};

struct ObdCorrectionResult {
    // The given list itself when no row moved.
    TelemetrySampleList rows;
    ObdCorrectionStats stats;
};

// Moves vehicle rows back by the age of their held values (timestamp − capture time, host
// clock only), at most 400 ms, keeping the timeline non-decreasing. A device clock's stale
// interval is its error, not an age, so such rows stay; sessions that do not record the clock
// count as device-clocked when the interval drifts by 500 ppm or more.
class ObdTimeCorrector {
public:
    static ObdCorrectionResult correct(const TelemetrySampleList &rows, std::optional<SessionCaptureClock> captureClock);
    static bool staleIntervalDrifts(const TelemetrySampleList &rows);
};

} // namespace quintrel
