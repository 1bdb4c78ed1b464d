#pragma once

// Shared pieces of the interchange writers: number text, the usable-position rule and the
// forward-only cursors that line vehicle, heart-rate and CAN-bus streams up with GPS rows.

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

// Fixed-point text with the given decimals. Negative values keep their sign even when they
// round to zero; NaN is "NaN"; magnitudes from 1e21 on use the shortest round-trip form.
QString interopFixed(double value, int decimals);

// Latitude and longitude present, in range and not both exactly zero.
bool hasUsableGps(const SessionGpsSample &sample);

// Index of the last time at or before a query; queries must not go back in time.
class ForwardFill {
public:
    explicit ForwardFill(QList<qint64> times) : times_(std::move(times)) {}
    // -1 before the first time.
    int indexAt(qint64 t);

private:
    QList<qint64> times_;
    int index_ = -1;
};

// Lap number at an elapsed time; a lap covers [start, end).
class LapLookup {
public:
    explicit LapLookup(QList<SessionLapSummary> laps);
    int numberAt(qint64 t) const;
    // The laps sorted by start, or none when two overlap.
    static std::optional<QList<SessionLapSummary>> disjointByStart(const QList<SessionLapSummary> &laps);

private:
    QList<SessionLapSummary> laps_;
    std::optional<QList<SessionLapSummary>> sortedLaps_;
};

struct CanBusCursor {
    QString header;
    QString unit;
    QList<double> values;
    ForwardFill fill;

    // The last value at or before t, or none before the first.
    std::optional<double> valueAt(qint64 t)
    {
        const int i = fill.indexAt(t);
        return i < 0 || i >= values.size() ? std::nullopt : std::optional<double>(values[i]);
    }
};

// One cursor per usable CAN channel, with headers that collide neither with vehicle channel
// keys, nor with heart rate, nor with each other (ignoring case).
std::vector<CanBusCursor> canBusCursors(const SessionCanBusChannelData &channels);

struct HeartRateCursor {
    HeartRateSampleList samples;
    qint64 holdWindowMs = 0;
    ForwardFill fill;
};

// A cursor when at least one usable GPS sample has a heart-rate reading within the hold
// window at or before it; none leaves the heart-rate column out.
std::optional<HeartRateCursor> heartRateCursor(const HeartRateSampleList &samples, const GpsSampleList &gps);

// m/s² as g with three decimals.
QString gForceText(double metresPerSecondSquared);
// "-0.000" becomes "0.000"; a negative value with a non-zero digit keeps its sign.
QString withoutNegativeZero(const QString &text);

} // namespace quintrel
