#include "quintrel_core/features/gps/domain/gps_sample_interpolation.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/samples/domain/lower_bound_index.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>

namespace quintrel {

namespace {

// Interpolates two rows of one table straight from its columns. Flattened, so that the column
// reads stay inlined when this file is compiled in a batch with many others.
[[gnu::flatten]] void interpolateTableRows(const GpsSampleTable &table, int ia, int ib, double f, qint64 elapsedMs, GpsSampleRecord &out)
{
    const bool nearerB = f >= 0.5;
    out.elapsedMs = elapsedMs;
    const SampleInstant aTime = table.timestampAt(ia);
    out.timestamp = aTime.plusMicros(roundHalfAwayFromZero(static_cast<double>(table.timestampAt(ib).micros - aTime.micros) * f));
    for (int i = 0; i < kGpsIntFieldCount; ++i) {
        const auto &column = table.intColumn(GpsIntField(i));
        if (!column)
            continue;
        std::int64_t v;
        if (column->tryRead(nearerB ? ib : ia, v) || column->tryRead(nearerB ? ia : ib, v))
            out.integer(GpsIntField(i)) = v;
    }
    for (int i = 0; i < kGpsRealFieldCount; ++i) {
        const auto &column = table.realColumn(GpsRealField(i));
        if (!column)
            continue;
        double va = 0.0;
        double vb = 0.0;
        const bool hasA = column->tryRead(ia, va);
        const bool hasB = column->tryRead(ib, vb);
        if (hasA && hasB)
            out.real(GpsRealField(i)) = va + (vb - va) * f;
        else if (hasA)
            out.real(GpsRealField(i)) = va;
        else if (hasB)
            out.real(GpsRealField(i)) = vb;
    }
    out.customFields = table.sharedCustomFieldsAt(nearerB ? ib : ia);
    out.deliveryLagMs = 0;
}

template <typename A, typename B>
GpsSampleRecord interpolateFields(const A &a, const B &b, double fraction, std::optional<qint64> elapsedMs)
{
    const double f = std::clamp(fraction, 0.0, 1.0);
    const bool nearerB = f >= 0.5;
    GpsSampleRecord out;
    const qint64 aElapsed = a.elapsedMs();
    out.elapsedMs = elapsedMs ? *elapsedMs
                              : aElapsed + roundHalfAwayFromZero(static_cast<double>(b.elapsedMs() - aElapsed) * f);
    const SampleInstant aTime = a.timestamp();
    out.timestamp = aTime.plusMicros(roundHalfAwayFromZero(static_cast<double>(b.timestamp().micros - aTime.micros) * f));
    for (int i = 0; i < kGpsIntFieldCount; ++i) {
        const auto field = GpsIntField(i);
        const auto first = nearerB ? b.integer(field) : a.integer(field);
        out.integer(field) = first ? first : (nearerB ? a.integer(field) : b.integer(field));
    }
    for (int i = 0; i < kGpsRealFieldCount; ++i) {
        const auto field = GpsRealField(i);
        const auto va = a.real(field);
        const auto vb = b.real(field);
        if (!va)
            out.real(field) = vb;
        else if (!vb)
            out.real(field) = va;
        else
            out.real(field) = *va + (*vb - *va) * f;
    }
    out.customFields = nearerB ? b.sharedCustomFields() : a.sharedCustomFields();
    out.deliveryLagMs = 0;
    return out;
}

} // namespace

std::optional<SessionGpsSample> gpsSampleAtElapsed(const GpsSampleList &rows, qint64 t)
{
    // One result object, filled in place: the sample is large and copies of freshly
    // written fields stall.
    std::optional<SessionGpsSample> result;
    const int count = rows.size();
    if (count == 0)
        return result;
    const GpsSampleTable *table = rows.table();
    if (table) {
        // Start loading the likely rows while the search confirms them.
        const int guess = table->estimatedRowAt(t);
        table->prefetchRow(guess);
        if (guess > 0)
            table->prefetchRow(guess - 1);
    }
    const int i = table ? table->lowerBoundElapsed(t)
                        : lowerBoundIndex(count, [&](int row) { return rows[row].elapsedMs() < t; });
    if (i == count)
        return result;
    const qint64 nextElapsed = table ? table->elapsedMsAt(i) : rows[i].elapsedMs();
    if (nextElapsed == t) {
        result.emplace(rows[i]);
        return result;
    }
    if (i == 0)
        return result;
    const qint64 previousElapsed = table ? table->elapsedMsAt(i - 1) : rows[i - 1].elapsedMs();
    if (nextElapsed - previousElapsed < 1) {
        result.emplace(rows[i - 1]);
        return result;
    }
    const double fraction = static_cast<double>(t - previousElapsed) / static_cast<double>(nextElapsed - previousElapsed);
    if (table) {
        result.emplace(std::in_place);
        interpolateTableRows(*table, i - 1, i, std::clamp(fraction, 0.0, 1.0), t, *result->record());
        return result;
    }
    result.emplace(interpolateFields(rows[i - 1], rows[i], fraction, t));
    return result;
}

SessionGpsSample interpolateGpsSample(const SessionGpsSample &a, const SessionGpsSample &b, double fraction,
                                      std::optional<qint64> elapsedMs)
{
    return interpolateFields(a, b, fraction, elapsedMs);
}

} // namespace quintrel
