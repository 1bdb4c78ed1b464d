/*
 * Works out how old each row's held values are and moves the row's elapsed time back by that age.
 * correct() first returns lists that need no change, using the drift test when the session's clock
 * is unknown. It then computes the targets in one pass for the statistics and, if a row moved, in
 * a second pass for the output. A table gets a new elapsed column, while a plain list gets new
 * rows.
 */
#include "quintrel_core/features/obd/domain/obd_time_corrector.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {
namespace {

// A longer interval isn't taken as an age: correct() applies no shift for it and the drift test
// leaves the row out. Exactly 5000 still counts.
constexpr qint64 kCeilingMs = 5000;
constexpr qint64 kGuardMs = 400;

// Division truncates toward zero, so a capture less than 1 ms after the timestamp gives 0 and
// isn't seen as negative.
std::optional<qint64> staleIntervalOf(const SessionTelemetrySample &row)
{
    const auto captured = row.deviceCapturedAt();
    if (!captured)
        return std::nullopt;
    return (row.timestamp().micros - captured->micros) / 1000;
}

qint64 mean(const std::vector<qint64> &values)
{
    if (values.empty())
        return 0;
    double sum = 0;
    for (qint64 v : values)
        sum += static_cast<double>(v);
    return roundHalfAwayFromZero(sum / static_cast<double>(values.size()));
}

// Takes the nearest rank from values already in ascending order: for 50 values, 47.5 rounds up to
// 48, which is index 47.
qint64 percentile95(const std::vector<qint64> &sorted)
{
    if (sorted.empty())
        return 0;
    const auto count = static_cast<qint64>(sorted.size());
    const qint64 index = std::clamp<qint64>(static_cast<qint64>(std::ceil(static_cast<double>(count) * 0.95)) - 1, 0, count - 1);
    return sorted[static_cast<size_t>(index)];
}

// Works on its own copy, so sorting leaves the caller's row order intact. Needs at least one
// value.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

QString ObdCorrectionStats::toString() const
{
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("ObdCorrectionStats(enabled: %1, corrected: %2, nullSkipped: %3, clockAnomaly: %4, overCeiling: %5, "
                          "guardCapped: %6, skippedDeviceClock: %7, captureClockInferred: %8, meanShiftMs: %9, p95ShiftMs: %10)")
        .arg(flag(enabled))
        .arg(corrected)
        .arg(nullSkipped)
        .arg(clockAnomaly)
        .arg(overCeiling)
        .arg(guardCapped)
        .arg(skippedDeviceClock)
        .arg(flag(captureClockInferred))
        .arg(meanShiftMs)
        .arg(p95ShiftMs);
}

// Compares the median stale interval of the first and last fifth of the usable rows, so single
// outliers hardly matter. If it grows from 100 to 148 ms while the median elapsed time advances
// 48,000 ms, the drift is 1000 ppm and the result is true.
bool ObdTimeCorrector::staleIntervalDrifts(const TelemetrySampleList &rows)
{
    std::vector<double> stale, elapsed;
    for (const auto &row : rows) {
        const auto s = staleIntervalOf(row);
        if (!s || *s < 0 || *s > kCeilingMs)
            continue;
        stale.push_back(static_cast<double>(*s));
        elapsed.push_back(static_cast<double>(row.elapsedMs()));
    }
    if (stale.size() < 100 || elapsed.back() - elapsed.front() < 30000)
        return false;
    const size_t k = stale.size() / 5;
    if (k < 2)
        return false;
    auto headOf = [&](const std::vector<double> &v) { return medianOf(std::vector<double>(v.begin(), v.begin() + static_cast<long>(k))); };
    auto tailOf = [&](const std::vector<double> &v) { return medianOf(std::vector<double>(v.end() - static_cast<long>(k), v.end())); };
    const double dt = tailOf(elapsed) - headOf(elapsed);
    // Rows may go back in time, so the tail can lie at or before the head; no rate can be formed
    // then.
    if (dt <= 0)
        return false;
    return std::fabs((tailOf(stale) - headOf(stale)) / dt) * 1'000'000 >= 500;
}

ObdCorrectionResult ObdTimeCorrector::correct(const TelemetrySampleList &rows, std::optional<SessionCaptureClock> captureClock)
{
    ObdCorrectionStats stats;
    if (rows.empty())
        return {rows, stats};
    // A table without capture times whose rows never go back in time stays as it is, whatever
    // the clock: each row counts as one without a capture time, which the rows need not be read for.
    if (const ObdSampleTable *table = obdSampleTableOf(rows); table && !table->hasDeviceCaptureTimes() && table->isInReceiptOrder()) {
        stats.nullSkipped = rows.size();
        return {rows, stats};
    }
    // A known clock settles the question alone; the drift test runs only when none was given.
    const bool correcting = captureClock ? *captureClock != SessionCaptureClock::device : !staleIntervalDrifts(rows);
    if (!correcting) {
        for (const auto &row : rows)
            ++(row.deviceCapturedAt() ? stats.skippedDeviceClock : stats.nullSkipped);
        stats.captureClockInferred = !captureClock;
        return {rows, stats};
    }

    const int n = rows.size();
    // Hands each row with its elapsed time, whether it was captured and its target (the latest
    // corrected time so far), counting into stats when given. The targets are made again for the
    // new column rather than kept: two whole rows of times are pages an hour-long session faults in.
    const auto forEachTarget = [&rows, n](ObdCorrectionStats *counts, auto &&take) {
        qint64 m = 0;
        for (int i = 0; i < n; ++i) {
            const SessionTelemetrySample row = rows[i];
            const qint64 e = row.elapsedMs();
            const auto s0 = staleIntervalOf(row);
            qint64 t = e;
            if (!s0) {
                if (counts)
                    ++counts->nullSkipped;
            } else {
                qint64 s = *s0;
                if (s < 0) {
                    s = 0;
                    if (counts)
                        ++counts->clockAnomaly;
                } else if (s > kCeilingMs) {
                    s = 0;
                    if (counts)
                        ++counts->overCeiling;
                }
                // The target stops at 0 before the guard applies. At 1000 ms an age of 120 gives
                // 880, while an age of 650 gives 350 and is then capped to 600.
                t = std::max<qint64>(e - s, 0);
                if (e - t > kGuardMs) {
                    t = e - kGuardMs;
                    if (counts)
                        ++counts->guardCapped;
                }
                if (counts)
                    ++counts->corrected;
            }
            // Rows without a capture time take part too. If a row at 1000 stays and the next, at
            // 1100, aims for 800, it gets 1000. The first row seeds the maximum with its own
            // target.
            m = i == 0 ? t : std::max(m, t);
            take(i, row, e, s0.has_value(), m);
        }
    };

    std::vector<qint64> shifts;
    bool moved = false;
    forEachTarget(&stats, [&](int, const SessionTelemetrySample &, qint64 e, bool captured, qint64 target) {
        moved = moved || target != e;
        // A row that went back in time can be raised above its own elapsed time; that counts as no
        // shift rather than a negative one.
        if (captured)
            shifts.push_back(std::max<qint64>(e - target, 0));
    });
    stats.meanShiftMs = mean(shifts);
    std::sort(shifts.begin(), shifts.end());
    stats.p95ShiftMs = percentile95(shifts);
    // Captured rows may have been counted as corrected even though none changed its time.
    if (!moved)
        return {rows, stats};

    if (const ObdSampleTable *table = obdSampleTableOf(rows)) {
        SampleIntColumnBuilder column(n);
        // Passes no statistics, so the second pass doesn't count the rows twice.
        forEachTarget(nullptr, [&](int, const SessionTelemetrySample &, qint64, bool, qint64 target) { column.add(target); });
        return {table->withElapsedMs(column.build())->rows(), stats};
    }
    std::vector<SessionTelemetrySample> out;
    out.reserve(static_cast<size_t>(n));
    forEachTarget(nullptr, [&](int, const SessionTelemetrySample &row, qint64 e, bool, qint64 target) {
        // Only rows whose time changes are rebuilt; the others are copied as they are.
        out.push_back(target != e ? row.copyWith(target) : row);
    });
    return {TelemetrySampleList(std::move(out), rows.keepAlive()), stats};
}

} // namespace quintrel
