#include "quintrel_core/features/gps/domain/gps_sample_interpolation.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/lower_bound_index.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>

namespace quintrel {

std::optional<SessionGpsSample> gpsSampleAtElapsed(const GpsSampleList &rows, qint64 t)
{
    const int count = rows.size();
    if (count == 0)
        return std::nullopt;
    int i;
    if (const GpsSampleTable *table = rows.table())
        i = table->lowerBoundElapsed(t);
    else
        i = lowerBoundIndex(count, [&](int row) { return rows[row].elapsedMs() < t; });
    if (i == count)
        return std::nullopt;
    SessionGpsSample next = rows[i];
    const qint64 nextElapsed = next.elapsedMs();
    if (nextElapsed == t)
        return next;
    if (i == 0)
        return std::nullopt;
    SessionGpsSample previous = rows[i - 1];
    const qint64 previousElapsed = previous.elapsedMs();
    if (nextElapsed - previousElapsed < 1)
        return previous;
    const double fraction = static_cast<double>(t - previousElapsed) / static_cast<double>(nextElapsed - previousElapsed);
    return interpolateGpsSample(previous, next, fraction, t);
}

SessionGpsSample interpolateGpsSample(const SessionGpsSample &a, const SessionGpsSample &b, double fraction,
                                      std::optional<qint64> elapsedMs)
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

} // namespace quintrel
