#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_fields.h"
#include "quintrel_core/features/samples/domain/sample_instant.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QtGlobal>

#include <array>
#include <memory>
#include <optional>
#include <variant>

namespace quintrel {

class GpsSampleTable;

// Extra fields of a row; null stands for the empty map.
using GpsCustomFields = std::shared_ptr<const Json>;

// A free-standing GPS sample, every field named (designated initialisers serve as the
// named arguments of importers and builders).
struct GpsSampleRecord {
    qint64 elapsedMs = 0;
    SampleInstant timestamp;
    // Members follow the sample's field order, which designated initialisers must keep.
    std::optional<qint64> gpsWeekTimeMs;
    std::optional<qint64> timeAccuracyNanoseconds;
    std::optional<qint64> utcNanoseconds;
    std::optional<qint64> validityFlags;
    std::optional<qint64> fixStatus;
    std::optional<qint64> fixStatusFlags;
    std::optional<qint64> dateTimeFlags;
    std::optional<qint64> satelliteCount;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitudeMetres;
    std::optional<double> wgsAltitudeMetres;
    std::optional<double> verticalAccuracyMetres;
    std::optional<double> speedKph;
    std::optional<double> headingDegrees;
    std::optional<double> horizontalAccuracyMetres;
    std::optional<double> speedAccuracyKph;
    std::optional<double> headingAccuracyDegrees;
    std::optional<double> positionDilutionOfPrecision;
    std::optional<qint64> latLonFlags;
    std::optional<qint64> differentialCorrectionAge;
    std::optional<double> accelerationXMetresPerSecondSquared;
    std::optional<double> accelerationYMetresPerSecondSquared;
    std::optional<double> accelerationZMetresPerSecondSquared;
    std::optional<double> rotationRateXDegreesPerSecond;
    std::optional<double> rotationRateYDegreesPerSecond;
    std::optional<double> rotationRateZDegreesPerSecond;
    std::optional<bool> isFreshPositionFix;
    GpsCustomFields customFields;
    qint64 deliveryLagMs = 0;

    const std::optional<double> &real(GpsRealField field) const
    {
        return this->*realMembers()[static_cast<size_t>(field)];
    }
    std::optional<double> &real(GpsRealField field) { return this->*realMembers()[static_cast<size_t>(field)]; }
    const std::optional<qint64> &integer(GpsIntField field) const
    {
        return this->*intMembers()[static_cast<size_t>(field)];
    }
    std::optional<qint64> &integer(GpsIntField field) { return this->*intMembers()[static_cast<size_t>(field)]; }
    const Json &customFieldMap() const;

    using RealMember = std::optional<double> GpsSampleRecord::*;
    using IntMember = std::optional<qint64> GpsSampleRecord::*;
    // Inline, so that a loop over the fields reads the members directly.
    static constexpr const std::array<RealMember, kGpsRealFieldCount> &realMembers();
    static constexpr const std::array<IntMember, kGpsIntFieldCount> &intMembers();

    bool operator==(const GpsSampleRecord &other) const;
};

#define QUINTREL_MEMBER(name, index) &GpsSampleRecord::name,
inline constexpr std::array<GpsSampleRecord::RealMember, kGpsRealFieldCount> kGpsRecordRealMembers{
    QUINTREL_GPS_REAL_FIELDS(QUINTREL_MEMBER)};
inline constexpr std::array<GpsSampleRecord::IntMember, kGpsIntFieldCount> kGpsRecordIntMembers{
    QUINTREL_GPS_INT_FIELDS(QUINTREL_MEMBER)};
#undef QUINTREL_MEMBER

constexpr const std::array<GpsSampleRecord::RealMember, kGpsRealFieldCount> &GpsSampleRecord::realMembers()
{
    return kGpsRecordRealMembers;
}
constexpr const std::array<GpsSampleRecord::IntMember, kGpsIntFieldCount> &GpsSampleRecord::intMembers()
{
    return kGpsRecordIntMembers;
}

// Changes for SessionGpsSample::copyWith; unset members keep their values.
struct GpsSampleChanges {
    std::optional<qint64> elapsedMs;
    std::optional<SampleInstant> timestamp;
    bool clearGpsWeekTimeMs = false;
    std::optional<qint64> deliveryLagMs;
};

// One GPS instant: a view of a table row (table and index, decoded on demand; valid while the
// table lives), a point between two rows of a table (interpolated on demand; it keeps the table
// alive), or a free-standing record. Row views are equal when they share the table and index;
// the others compare by value.
class SessionGpsSample {
public:
    SessionGpsSample(GpsSampleRecord record) : value_(std::move(record)) {}
    SessionGpsSample(const GpsSampleTable &table, int row) : value_(RowRef{&table, row}) {}
    // The point a fraction (0 to 1) of the way from row a to row b, at elapsed time elapsedMs.
    SessionGpsSample(std::shared_ptr<const GpsSampleTable> table, int a, int b, double fraction, qint64 elapsedMs)
        : value_(Between{std::move(table), a, b, fraction, elapsedMs})
    {
    }

    bool isRowView() const { return value_.index() == 0; }
    // The table and row of a row view; null and -1 for a free-standing sample.
    const GpsSampleTable *table() const;
    int rowIndex() const;
    // The fields of a free-standing sample; null for the others.
    const GpsSampleRecord *record() const { return std::get_if<GpsSampleRecord>(&value_); }

    qint64 elapsedMs() const;
    SampleInstant timestamp() const;
    std::optional<double> real(GpsRealField field) const;
    std::optional<qint64> integer(GpsIntField field) const;
#define QUINTREL_INT_GETTER(name, index) std::optional<qint64> name() const { return integer(GpsIntField::name); }
    QUINTREL_GPS_INT_FIELDS(QUINTREL_INT_GETTER)
#undef QUINTREL_INT_GETTER
#define QUINTREL_REAL_GETTER(name, index) std::optional<double> name() const { return real(GpsRealField::name); }
    QUINTREL_GPS_REAL_FIELDS(QUINTREL_REAL_GETTER)
#undef QUINTREL_REAL_GETTER
    std::optional<bool> isFreshPositionFix() const;
    const Json &customFields() const;
    GpsCustomFields sharedCustomFields() const;
    qint64 deliveryLagMs() const;
    bool hasPosition() const;

    // All fields as a free-standing record.
    GpsSampleRecord stored() const;

    // When clearGpsWeekTimeMs is set, gpsWeekTimeMs becomes null and deliveryLagMs 0.
    SessionGpsSample copyWith(const GpsSampleChanges &changes) const;
    SessionGpsSample withVelocity(std::optional<double> headingDegrees, std::optional<double> speedKph) const;
    SessionGpsSample withDerivedAcceleration(std::optional<double> lateral, std::optional<double> longitudinal) const;
    // This sample itself when the lag is unchanged.
    SessionGpsSample withDeliveryLag(qint64 ms) const;

    bool operator==(const SessionGpsSample &other) const;

private:
    struct RowRef {
        const GpsSampleTable *table;
        int row;
    };
    struct Between {
        std::shared_ptr<const GpsSampleTable> table;
        int a;
        int b;
        double fraction;
        qint64 elapsedMs;
    };
    static int nearerRow(const Between &between);
    std::variant<RowRef, GpsSampleRecord, Between> value_;
};

} // namespace quintrel
