#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_fields.h"
#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_session_axis.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/samples/domain/sample_attachments.h"
#include "quintrel_core/features/samples/domain/sample_bool_column.h"
#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/features/samples/domain/sample_offset_column.h"
#include "quintrel_core/features/samples/domain/sample_row_range.h"
#include "quintrel_core/features/samples/domain/sample_time_columns.h"

#include <array>
#include <map>
#include <memory>
#include <optional>

namespace quintrel {

class GpsSampleTable;
using GpsSampleTablePtr = std::shared_ptr<const GpsSampleTable>;

// A session's GPS stream, column by column, immutable once built. Transforms return new
// tables that share every column they do not replace.
class GpsSampleTable : public std::enable_shared_from_this<GpsSampleTable> {
public:
    using RealColumns = std::array<SampleDoubleColumnPtr, kGpsRealFieldCount>;
    using IntColumns = std::array<SampleIntColumnPtr, kGpsIntFieldCount>;
    using CustomFieldMap = std::map<int, GpsCustomFields>;

    int length() const { return length_; }
    bool isElapsedOrdered() const { return elapsedOrdered_; }
    // The table's row list; row views in it keep the table alive through the list.
    GpsSampleList rows() const;

    qint64 elapsedMsAt(int row) const
    {
        std::int64_t ms = 0; // never null
        elapsed_->tryRead(row, ms);
        return ms;
    }
    SampleInstant timestampAt(int row) const;
    std::optional<double> realAt(GpsRealField field, int row) const
    {
        const auto &column = reals_[static_cast<size_t>(field)];
        if (!column) {
            checkRowIndex(row, length_);
            return std::nullopt;
        }
        return (*column)[row];
    }
    std::optional<qint64> intAt(GpsIntField field, int row) const
    {
        const auto &column = ints_[static_cast<size_t>(field)];
        if (!column) {
            checkRowIndex(row, length_);
            return std::nullopt;
        }
        return (*column)[row];
    }
    // The point a fraction f (0 to 1) of the way from row a to row b: reals linearly, or from
    // the one row that has them; codes from the nearer row, else from the other.
    SampleInstant timestampBetween(int a, int b, double f) const;
    std::optional<double> realBetween(GpsRealField field, int a, int b, double f) const
    {
        const auto &column = reals_[static_cast<size_t>(field)];
        if (!column) {
            checkRowIndex(a, length_);
            checkRowIndex(b, length_);
            return std::nullopt;
        }
        double va = 0.0;
        double vb = 0.0;
        const bool hasA = column->tryRead(a, va);
        const bool hasB = column->tryRead(b, vb);
        if (hasA && hasB)
            return va + (vb - va) * f;
        if (hasA)
            return va;
        if (hasB)
            return vb;
        return std::nullopt;
    }
    std::optional<qint64> intBetween(GpsIntField field, int a, int b, double f) const
    {
        const auto &column = ints_[static_cast<size_t>(field)];
        const int nearer = f >= 0.5 ? b : a;
        const int farther = f >= 0.5 ? a : b;
        if (!column) {
            checkRowIndex(nearer, length_);
            checkRowIndex(farther, length_);
            return std::nullopt;
        }
        std::int64_t v;
        if (column->tryRead(nearer, v) || column->tryRead(farther, v))
            return v;
        return std::nullopt;
    }
    std::optional<bool> isFreshPositionFixAt(int row) const;
    const Json &customFieldsAt(int row) const;
    GpsCustomFields sharedCustomFieldsAt(int row) const;
    qint64 deliveryLagMsAt(int row) const;
    bool hasPositionAt(int row) const;

    std::optional<double> latitudeAt(int row) const { return realAt(GpsRealField::latitude, row); }
    std::optional<double> longitudeAt(int row) const { return realAt(GpsRealField::longitude, row); }
    std::optional<double> speedKphAt(int row) const { return realAt(GpsRealField::speedKph, row); }
    std::optional<double> headingDegreesAt(int row) const { return realAt(GpsRealField::headingDegrees, row); }
    std::optional<double> accelerationXAt(int row) const { return realAt(GpsRealField::accelerationXMetresPerSecondSquared, row); }
    std::optional<double> rotationRateXDegreesPerSecondAt(int row) const { return realAt(GpsRealField::rotationRateXDegreesPerSecond, row); }
    std::optional<double> rotationRateYDegreesPerSecondAt(int row) const { return realAt(GpsRealField::rotationRateYDegreesPerSecond, row); }
    std::optional<double> rotationRateZDegreesPerSecondAt(int row) const { return realAt(GpsRealField::rotationRateZDegreesPerSecond, row); }

    const SampleIntColumn &elapsedColumn() const { return *elapsed_; }
    const SampleDoubleColumnPtr &realColumn(GpsRealField field) const { return reals_[static_cast<size_t>(field)]; }
    const SampleIntColumnPtr &intColumn(GpsIntField field) const { return ints_[static_cast<size_t>(field)]; }
    const RealColumns &realColumns() const { return reals_; }
    const IntColumns &intColumns() const { return ints_; }
    const SampleDoubleColumnPtr &accelerationXColumn() const { return realColumn(GpsRealField::accelerationXMetresPerSecondSquared); }
    const SampleDoubleColumnPtr &accelerationYColumn() const { return realColumn(GpsRealField::accelerationYMetresPerSecondSquared); }
    bool hasRotationRateZ() const { return realColumn(GpsRealField::rotationRateZDegreesPerSecond) != nullptr; }
    const SampleBoolColumnPtr &freshFixFlags() const { return freshFix_; }
    const SampleBoolColumnPtr &localTimeFlags() const { return localTime_; }
    qint64 tableDeliveryLagMs() const { return deliveryLagMs_; }
    const SampleIntColumnPtr &rowDeliveryLags() const { return rowLags_; }
    const GpsSessionAxisPtr &sessionAxis() const { return axis_; }

    // Either column may be null (every row null). A column of another length fails with
    // std::invalid_argument and changes nothing.
    GpsSampleTablePtr withVelocity(SampleDoubleColumnPtr heading, SampleDoubleColumnPtr speed) const;
    GpsSampleTablePtr withDerivedAcceleration(SampleDoubleColumnPtr lateral, SampleDoubleColumnPtr longitudinal) const;
    // This table itself when nothing changes.
    GpsSampleTablePtr withDeliveryLag(qint64 ms) const;
    GpsSampleTablePtr withSessionAxis(GpsSessionAxisPtr axis) const;
    // Rows start to end - 1; throws std::out_of_range outside the table.
    GpsSampleTablePtr slice(int start, int end) const;

    // First row at or after fromRow whose elapsed time is at or above t (meaningful on an
    // elapsed-ordered table).
    int lowerBoundElapsed(qint64 t, int fromRow = 0) const;
    // Rows with start <= elapsedMs < end; none when the table is not elapsed-ordered.
    std::optional<SampleRowRange> rowRangeBetween(qint64 startMs, qint64 endMs) const;

    // Bytes of column storage (shared columns counted in full).
    size_t storageBytes() const;

    // Results derived from this table's row list, kept as long as the table.
    const SampleAttachments &attachments() const { return attachments_; }

private:
    friend class GpsSampleTableBuilder;
    GpsSampleTable() = default;
    GpsSampleTable(const GpsSampleTable &) = default;
    void checkLength(int count) const;

    int length_ = 0;
    bool elapsedOrdered_ = true;
    SampleIntColumnPtr elapsed_;
    SampleOffsetColumnPtr timestamps_;
    SampleIntColumnPtr referenceElapsed_;
    SampleBoolColumnPtr localTime_;
    RealColumns reals_;
    IntColumns ints_;
    SampleBoolColumnPtr freshFix_;
    std::shared_ptr<const CustomFieldMap> customFields_;
    qint64 deliveryLagMs_ = 0;
    SampleIntColumnPtr rowLags_;
    GpsSessionAxisPtr axis_;
    SampleAttachments attachments_;
};

// Fills a GpsSampleTable row by row. Serves for one table.
class GpsSampleTableBuilder {
public:
    explicit GpsSampleTableBuilder(int capacityHint = 0);

    void add(const GpsSampleRecord &sample);
    void add(const SessionGpsSample &sample);
    int length() const { return rowCount_; }
    GpsSampleTablePtr build();

    // A table of finished columns of one length (null where every row is null), as build()
    // makes it from rows without custom fields or delivery lag.
    static GpsSampleTablePtr fromColumns(SampleTimeColumns time, const GpsSampleTable::RealColumns &reals,
                                         const GpsSampleTable::IntColumns &ints, SampleBoolColumnPtr freshFix);

private:
    SampleTimeColumnsBuilder time_;
    std::vector<SampleDoubleColumnBuilder> reals_;
    std::vector<SampleIntColumnBuilder> ints_;
    SampleBoolColumnBuilder freshFix_;
    SampleIntColumnBuilder rowLags_;
    std::shared_ptr<GpsSampleTable::CustomFieldMap> customFields_;
    std::optional<qint64> deliveryLagMs_;
    bool hasLagColumn_ = false;
    int rowCount_ = 0;
};

// The list's own table when it is a view of one, else a table built from its rows.
GpsSampleTablePtr sharedGpsSampleTableOf(const GpsSampleList &rows);

} // namespace quintrel
