/*
 * Answers readings of one GPS instant from whichever of three forms value_ holds: a table row, a
 * point between two rows, or a record of its own. The first two are read from the table at each
 * call, so no decoded value is kept here. Methods that change a field first flatten the sample
 * with stored(), alter that record and wrap it again, so a changed sample no longer refers to a
 * table.
 */
#include "quintrel_core/features/gps/domain/session_gps_sample.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"

namespace quintrel {
namespace {

// One object that lives for the whole program lets customFieldMap return a reference even when the
// record holds no map; a local one would dangle.
const Json &emptyCustomFields()
{
    static const Json empty = Json::object();
    return empty;
}

} // namespace

// Custom fields are taken whole from one of the two rows. A fraction of 0.5 already goes to b,
// 0.49 still to a.
int SessionGpsSample::nearerRow(const Between &between)
{
    return between.fraction >= 0.5 ? between.b : between.a;
}

const Json &GpsSampleRecord::customFieldMap() const
{
    return customFields ? *customFields : emptyCustomFields();
}

bool GpsSampleRecord::operator==(const GpsSampleRecord &other) const
{
    if (elapsedMs != other.elapsedMs || !(timestamp == other.timestamp) || deliveryLagMs != other.deliveryLagMs
        || isFreshPositionFix != other.isFreshPositionFix)
        return false;
    for (int i = 0; i < kGpsIntFieldCount; ++i)
        if (integer(GpsIntField(i)) != other.integer(GpsIntField(i)))
            return false;
    for (int i = 0; i < kGpsRealFieldCount; ++i) {
        const auto a = real(GpsRealField(i));
        const auto b = other.real(GpsRealField(i));
        // NaN readings equal themselves here, so a copied sample equals its source.
        if (a.has_value() != b.has_value() || (a && !(*a == *b || (std::isnan(*a) && std::isnan(*b)))))
            return false;
    }
    // Going through customFieldMap makes a null pointer equal to an empty map, and compares
    // separately held maps by content.
    return customFieldMap() == other.customFieldMap();
}

const GpsSampleTable *SessionGpsSample::table() const
{
    // std::get throws on the wrong alternative, so the form is tested first. A between point
    // answers null too, although it holds a table.
    return isRowView() ? std::get<0>(value_).table : nullptr;
}

int SessionGpsSample::rowIndex() const
{
    return isRowView() ? std::get<0>(value_).row : -1;
}

qint64 SessionGpsSample::elapsedMs() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->elapsedMsAt(ref->row);
    // The time was given when the point was built and is returned as it is, not worked out from
    // the fraction.
    if (const auto *between = std::get_if<Between>(&value_))
        return between->elapsedMs;
    return std::get<GpsSampleRecord>(value_).elapsedMs;
}

SampleInstant SessionGpsSample::timestamp() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->timestampAt(ref->row);
    if (const auto *between = std::get_if<Between>(&value_))
        return between->table->timestampBetween(between->a, between->b, between->fraction);
    return std::get<GpsSampleRecord>(value_).timestamp;
}

std::optional<double> SessionGpsSample::real(GpsRealField field) const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->realAt(field, ref->row);
    if (const auto *between = std::get_if<Between>(&value_))
        return between->table->realBetween(field, between->a, between->b, between->fraction);
    return std::get<GpsSampleRecord>(value_).real(field);
}

std::optional<qint64> SessionGpsSample::integer(GpsIntField field) const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->intAt(field, ref->row);
    if (const auto *between = std::get_if<Between>(&value_))
        return between->table->intBetween(field, between->a, between->b, between->fraction);
    return std::get<GpsSampleRecord>(value_).integer(field);
}

std::optional<bool> SessionGpsSample::isFreshPositionFix() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->isFreshPositionFixAt(ref->row);
    if (std::holds_alternative<Between>(value_))
        return std::nullopt; // an interpolated point is no fix of its own
    return std::get<GpsSampleRecord>(value_).isFreshPositionFix;
}

const Json &SessionGpsSample::customFields() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->customFieldsAt(ref->row);
    if (const auto *between = std::get_if<Between>(&value_))
        return between->table->customFieldsAt(nearerRow(*between));
    return std::get<GpsSampleRecord>(value_).customFieldMap();
}

// Picks the same row as customFields but hands over the pointer, so stored() can share the map
// instead of copying it. For a record it may be null.
GpsCustomFields SessionGpsSample::sharedCustomFields() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->sharedCustomFieldsAt(ref->row);
    if (const auto *between = std::get_if<Between>(&value_))
        return between->table->sharedCustomFieldsAt(nearerRow(*between));
    return std::get<GpsSampleRecord>(value_).customFields;
}

qint64 SessionGpsSample::deliveryLagMs() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->deliveryLagMsAt(ref->row);
    if (std::holds_alternative<Between>(value_))
        return 0;
    return std::get<GpsSampleRecord>(value_).deliveryLagMs;
}

bool SessionGpsSample::hasPosition() const
{
    if (const auto *ref = std::get_if<RowRef>(&value_))
        return ref->table->hasPositionAt(ref->row);
    // Both coordinates must come out of the interpolation; one alone is no position.
    if (std::holds_alternative<Between>(value_))
        return latitude() && longitude();
    const auto &record = std::get<GpsSampleRecord>(value_);
    return record.latitude && record.longitude;
}

GpsSampleRecord SessionGpsSample::stored() const
{
    if (const auto *record = std::get_if<GpsSampleRecord>(&value_))
        return *record;
    // Each getter settles a decoded or interpolated value into the record, which can then outlive
    // the table a row view points to.
    GpsSampleRecord out;
    out.elapsedMs = elapsedMs();
    out.timestamp = timestamp();
    // Field numbers double as indices into the member arrays, so the enums must run from 0 without
    // gaps.
    for (int i = 0; i < kGpsIntFieldCount; ++i)
        out.integer(GpsIntField(i)) = integer(GpsIntField(i));
    for (int i = 0; i < kGpsRealFieldCount; ++i)
        out.real(GpsRealField(i)) = real(GpsRealField(i));
    out.isFreshPositionFix = isFreshPositionFix();
    out.customFields = sharedCustomFields();
    out.deliveryLagMs = deliveryLagMs();
    return out;
}

SessionGpsSample SessionGpsSample::copyWith(const GpsSampleChanges &changes) const
{
    GpsSampleRecord out = stored();
    if (changes.elapsedMs)
        out.elapsedMs = *changes.elapsedMs;
    if (changes.timestamp)
        out.timestamp = *changes.timestamp;
    // Clearing wins over a new lag: with clearGpsWeekTimeMs set and deliveryLagMs 40, the result
    // has lag 0.
    if (changes.clearGpsWeekTimeMs) {
        out.gpsWeekTimeMs.reset();
        out.deliveryLagMs = 0;
    } else if (changes.deliveryLagMs) {
        out.deliveryLagMs = *changes.deliveryLagMs;
    }
    return out;
}

SessionGpsSample SessionGpsSample::withVelocity(std::optional<double> headingDegrees, std::optional<double> speedKph) const
{
    GpsSampleRecord out = stored();
    // Both values are overwritten even when empty, so a missing speed erases the old one, unlike
    // an unset member in copyWith.
    out.speedKph = speedKph;
    out.headingDegrees = headingDegrees;
    return out;
}

SessionGpsSample SessionGpsSample::withDerivedAcceleration(std::optional<double> lateral, std::optional<double> longitudinal) const
{
    GpsSampleRecord out = stored();
    // X takes the longitudinal value and Y the lateral one, the reverse of the parameter order.
    out.accelerationXMetresPerSecondSquared = longitudinal;
    out.accelerationYMetresPerSecondSquared = lateral;
    return out;
}

SessionGpsSample SessionGpsSample::withDeliveryLag(qint64 ms) const
{
    // A between point reports lag 0, so asking for 0 returns it still interpolated; another value
    // turns it into a record.
    if (ms == deliveryLagMs())
        return *this;
    return copyWith({.deliveryLagMs = ms});
}

bool SessionGpsSample::operator==(const SessionGpsSample &other) const
{
    // A row view equals only a view of the same table object and row. Compared with its own
    // stored() record it is unequal, though the fields agree; in return no field has to be
    // decoded.
    const auto *a = std::get_if<RowRef>(&value_);
    const auto *b = std::get_if<RowRef>(&other.value_);
    if (a || b)
        return a && b && a->table == b->table && a->row == b->row;
    const auto *x = std::get_if<GpsSampleRecord>(&value_);
    const auto *y = std::get_if<GpsSampleRecord>(&other.value_);
    if (x && y)
        return *x == *y;
    // At least one side is a between point here. Two such points are equal when their flattened
    // fields agree, even if their rows or fractions differ.
    return stored() == other.stored();
}

} // namespace quintrel
