/*
 * Builds a free-standing sample between two others, field by field. Where one side lacks a reading
 * the other side's value is taken whole, whatever the fraction.
 */
#include "quintrel_core/features/obd/domain/telemetry_sample_interpolation.h"

#include "quintrel_core/platform/number_text.h"

namespace quintrel {

std::optional<qint64> lerpNullableInt(std::optional<qint64> a, std::optional<qint64> b, double fraction)
{
    if (!a)
        return b;
    if (!b)
        return a;
    // The difference is taken in integers before the conversion. From 10 to 13 at 0.5 gives 11.5
    // and so 12; from 10 to 20 at 1.5 extrapolates to 25.
    return roundHalfAwayFromZero(static_cast<double>(*a) + static_cast<double>(*b - *a) * fraction);
}

SessionTelemetrySample interpolateTelemetrySample(const SessionTelemetrySample &a, const SessionTelemetrySample &b,
                                                  double fraction)
{
    TelemetrySampleRecord out;
    // Both sides are present here, so the result can be dereferenced unchecked.
    out.elapsedMs = *lerpNullableInt(a.elapsedMs(), b.elapsedMs(), fraction);
    out.timestamp = a.timestamp();
    for (int i = 0; i < kObdIntFieldCount; ++i) {
        const auto field = ObdIntField(i);
        if (field != ObdIntField::selectedGear)
            out.integer(field) = lerpNullableInt(a.integer(field), b.integer(field), fraction);
    }
    for (int i = 0; i < kObdRealFieldCount; ++i) {
        const auto field = ObdRealField(i);
        const auto va = a.real(field);
        const auto vb = b.real(field);
        out.real(field) = !va ? vb : !vb ? va : std::optional<double>(*va + (*vb - *va) * fraction);
    }
    // Gears are discrete, so no value in between is formed. If the first sample has no gear the
    // result has none, even when the second has one.
    out.selectedGear = a.selectedGear();
    out.gearReported = false;
    return out;
}

} // namespace quintrel
