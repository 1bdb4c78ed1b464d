/*
 * Produces a GPS sample for a moment that may fall between two rows. A lower-bound search finds
 * the row at or after the time; an exact hit is returned as it is, and a gap is bridged from the
 * two neighbours. Table rows get a sample that refers to both rows, while other lists are blended
 * at once into a new record by the same helper that serves the public two-sample function.
 */
#include "quintrel_core/features/gps/domain/gps_sample_interpolation.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/samples/domain/lower_bound_index.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>

namespace quintrel {

namespace {

template <typename A, typename B>
GpsSampleRecord interpolateFields(const A &a, const B &b, double fraction, std::optional<qint64> elapsedMs)
{
    const double f = std::clamp(fraction, 0.0, 1.0);
    // The midpoint counts as nearer to b.
    const bool nearerB = f >= 0.5;
    GpsSampleRecord out;
    const qint64 aElapsed = a.elapsedMs();
    // An elapsed time given by the caller wins over the blended one. Otherwise 1000 and 1100 at
    // 0.25 give 1025.
    out.elapsedMs = elapsedMs ? *elapsedMs
                              : aElapsed + roundHalfAwayFromZero(static_cast<double>(b.elapsedMs() - aElapsed) * f);
    const SampleInstant aTime = a.timestamp();
    out.timestamp = aTime.plusMicros(roundHalfAwayFromZero(static_cast<double>(b.timestamp().micros - aTime.micros) * f));
    for (int i = 0; i < kGpsIntFieldCount; ++i) {
        const auto field = GpsIntField(i);
        // Codes are never blended. If the nearer sample lacks one, the other sample's code is
        // used.
        const auto first = nearerB ? b.integer(field) : a.integer(field);
        out.integer(field) = first ? first : (nearerB ? a.integer(field) : b.integer(field));
    }
    for (int i = 0; i < kGpsRealFieldCount; ++i) {
        const auto field = GpsRealField(i);
        const auto va = a.real(field);
        const auto vb = b.real(field);
        // With a value on one side only, that value is taken unchanged, whatever the fraction.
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
    std::optional<SessionGpsSample> result;
    const int count = rows.size();
    if (count == 0)
        return result;
    const GpsSampleTable *table = rows.table();
    // Subsets and plain lists have no table here and are searched through their row views.
    const int i = table ? table->lowerBoundElapsed(t)
                        : lowerBoundIndex(count, [&](int row) { return rows[row].elapsedMs() < t; });
    if (i == count)
        return result;
    const qint64 nextElapsed = table ? table->elapsedMsAt(i) : rows[i].elapsedMs();
    // The search stops at the first match, so among rows sharing time t the earliest is returned.
    if (nextElapsed == t) {
        result.emplace(rows[i]);
        return result;
    }
    if (i == 0)
        return result;
    const qint64 previousElapsed = table ? table->elapsedMsAt(i - 1) : rows[i - 1].elapsedMs();
    // In ordered rows t lies strictly between the neighbours, so the gap is at least 2. This
    // catches unordered rows, where the division below could meet zero or a negative gap.
    if (nextElapsed - previousElapsed < 1) {
        result.emplace(rows[i - 1]);
        return result;
    }
    // Rows at 1000 and 1100 with t at 1025 give 0.25.
    const double fraction = static_cast<double>(t - previousElapsed) / static_cast<double>(nextElapsed - previousElapsed);
    if (table) {
        // Decoded field by field when read: callers read a few of the many columns.
        result.emplace(rows.sourceTable(), i - 1, i, std::clamp(fraction, 0.0, 1.0), t);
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
