/*
 * Declares a column-wise table of heart-rate samples and the builder that fills it. Samples go in
 * one at a time through add(), and build() returns the table as a pointer to const, from which
 * rows() makes a list of readings.
 */
#pragma once

#include "quintrel_core/features/heart_rate/domain/session_heart_rate_sample.h"
#include "quintrel_core/features/samples/domain/sample_attachments.h"
#include "quintrel_core/features/samples/domain/sample_bool_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/features/samples/domain/sample_offset_column.h"
#include "quintrel_core/features/samples/domain/sample_row_list.h"

#include <memory>

namespace quintrel {

class HeartRateSampleTable;
using HeartRateSampleTablePtr = std::shared_ptr<const HeartRateSampleTable>;
using HeartRateSampleList = SampleRowList<HeartRateSampleTable, SessionHeartRateSample>;

// Must be owned by a shared_ptr, as rows() calls shared_from_this(); the private constructor
// leaves creation to the builder.
class HeartRateSampleTable : public std::enable_shared_from_this<HeartRateSampleTable> {
public:
    int length() const { return length_; }
    HeartRateSampleList rows() const;

    // The stored value is dereferenced untested, which relies on add() writing an elapsed time for
    // each row.
    qint64 elapsedMsAt(int row) const { return *(*elapsed_)[row]; }
    SampleInstant timestampAt(int row) const;
    // A row without a stored rate reads as 0.
    qint64 heartRateBpmAt(int row) const { return (*heartRates_)[row].value_or(0); }
    std::optional<bool> sensorContactDetectedAt(int row) const;

    const SampleIntColumn &elapsedColumn() const { return *elapsed_; }
    const SampleIntColumn &heartRateColumn() const { return *heartRates_; }
    // May be null, so test it before use.
    const SampleBoolColumnPtr &sensorContactFlags() const { return contact_; }

    const SampleAttachments &attachments() const { return attachments_; }

private:
    friend class HeartRateSampleTableBuilder;
    HeartRateSampleTable() = default;

    int length_ = 0;
    SampleIntColumnPtr elapsed_;
    SampleIntColumnPtr heartRates_;
    SampleBoolColumnPtr contact_;
    // Kept so that row views answer their timestamp like the other sample tables.
    SampleOffsetColumnPtr timestamps_;
    // Marks the rows whose timestamp is local time; null means that all rows are UTC.
    SampleBoolColumnPtr localTime_;
    SampleAttachments attachments_;
};

class HeartRateSampleTableBuilder {
public:
    explicit HeartRateSampleTableBuilder(int capacityHint = 0);

    void add(const HeartRateSampleRecord &sample);
    // stored() first turns a row view into plain values, so the new table keeps no link to the one
    // the sample came from.
    void add(const SessionHeartRateSample &sample) { add(sample.stored()); }
    int length() const { return rowCount_; }
    HeartRateSampleTablePtr build();

private:
    SampleIntColumnBuilder elapsed_;
    SampleIntColumnBuilder heartRates_;
    SampleBoolColumnBuilder contact_;
    SampleOffsetColumnBuilder timestamps_;
    SampleBoolColumnBuilder localTime_;
    // Counts the add() calls and becomes the length of the table.
    int rowCount_ = 0;
};

} // namespace quintrel
