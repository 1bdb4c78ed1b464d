#pragma once

#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/obd/domain/telemetry_sample_fields.h"
#include "quintrel_core/features/samples/domain/sample_attachments.h"
#include "quintrel_core/features/samples/domain/sample_bool_column.h"
#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/features/samples/domain/sample_offset_column.h"
#include "quintrel_core/features/samples/domain/sample_row_list.h"
#include "quintrel_core/features/samples/domain/sample_row_range.h"
#include "quintrel_core/features/samples/domain/sample_time_columns.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class ObdSampleTable;
using ObdSampleTablePtr = std::shared_ptr<const ObdSampleTable>;
using TelemetrySampleList = SampleRowList<ObdSampleTable, SessionTelemetrySample>;

// The table when the list is exactly a table's row list; null otherwise.
const ObdSampleTable *obdSampleTableOf(const TelemetrySampleList &rows);
// The rows as the table the analyses read; a table-backed list is used as it is. None for no rows.
ObdSampleTablePtr sharedObdSampleTableOf(const TelemetrySampleList &rows);

// A session's vehicle samples, column by column, immutable once built.
class ObdSampleTable : public std::enable_shared_from_this<ObdSampleTable> {
public:
    using RealColumns = std::array<SampleDoubleColumnPtr, kObdRealFieldCount>;
    using IntColumns = std::array<SampleIntColumnPtr, kObdIntFieldCount>;

    int length() const { return length_; }
    bool isInReceiptOrder() const { return inReceiptOrder_; }
    TelemetrySampleList rows() const;

    const SampleIntColumnPtr &elapsedMs() const { return elapsed_; }
    const RealColumns &doubles() const { return doubles_; }
    const IntColumns &ints() const { return ints_; }
    bool hasGearReportedFlags() const { return gearReported_ != nullptr; }
    const SampleBoolColumnPtr &localTimeFlags() const { return localTime_; }

    qint64 elapsedMsAt(int row) const
    {
        std::int64_t ms = 0; // never null
        elapsed_->tryRead(row, ms);
        return ms;
    }
    SampleInstant timestampAt(int row) const;
    // Inline: conditioning reads every vehicle row through these.
    std::optional<double> realAt(ObdRealField field, int row) const
    {
        const auto &column = doubles_[static_cast<size_t>(field)];
        if (!column) {
            checkRowIndex(row, length_);
            return std::nullopt;
        }
        return (*column)[row];
    }
    std::optional<qint64> intAt(ObdIntField field, int row) const
    {
        const auto &column = ints_[static_cast<size_t>(field)];
        if (!column) {
            checkRowIndex(row, length_);
            return std::nullopt;
        }
        return (*column)[row];
    }
    bool gearReportedAt(int row) const;
    std::optional<bool> deviceCapturedAtIsDeviceClockAt(int row) const;
    std::optional<SampleInstant> deviceCapturedAtAt(int row) const;
    // False when no row has a device capture time.
    bool hasDeviceCaptureTimes() const { return deviceCaptured_ != nullptr; }
    bool isGapAt(int row) const;

    // New elapsed times; timestamps keep decoding against the elapsed times they were
    // written with. A column of another length fails with std::invalid_argument.
    ObdSampleTablePtr withElapsedMs(SampleIntColumnPtr elapsed) const;
    // Null removes the gear column.
    ObdSampleTablePtr withSelectedGear(SampleIntColumnPtr gear) const;
    ObdSampleTablePtr slice(int start, int end) const;

    int lowerBoundElapsed(qint64 t, int fromRow = 0) const;
    // Rows with start <= elapsedMs < end; none when the table is not in receipt order.
    std::optional<SampleRowRange> rowRangeBetween(qint64 startMs, qint64 endMs) const;

    size_t storageBytes() const;

    const SampleAttachments &attachments() const { return attachments_; }

private:
    friend class ObdSampleTableBuilder;
    ObdSampleTable() = default;
    ObdSampleTable(const ObdSampleTable &) = default;
    void checkLength(int count) const;

    int length_ = 0;
    bool inReceiptOrder_ = true;
    SampleIntColumnPtr elapsed_;
    SampleOffsetColumnPtr timestamps_;
    SampleIntColumnPtr referenceElapsed_;
    SampleBoolColumnPtr localTime_;
    RealColumns doubles_;
    IntColumns ints_;
    SampleBoolColumnPtr gearReported_;
    SampleBoolColumnPtr deviceClock_;
    SampleOffsetColumnPtr deviceCaptured_;
    SampleBoolColumnPtr deviceCapturedLocal_;
    SampleAttachments attachments_;
};

class ObdSampleTableBuilder {
public:
    explicit ObdSampleTableBuilder(int capacityHint = 0);

    void add(const TelemetrySampleRecord &sample);
    void addSample(const SessionTelemetrySample &sample);
    int length() const { return rowCount_; }
    ObdSampleTablePtr build();

    // A table of finished columns of one length (null where every row is null), as build()
    // makes it from rows with UTC instants and no gear-reported marks.
    static ObdSampleTablePtr fromColumns(SampleTimeColumns time, const ObdSampleTable::RealColumns &doubles,
                                         const ObdSampleTable::IntColumns &ints, SampleBoolColumnPtr deviceClock,
                                         SampleOffsetColumnPtr deviceCaptured);

private:
    SampleTimeColumnsBuilder time_;
    std::vector<SampleDoubleColumnBuilder> doubles_;
    std::vector<SampleIntColumnBuilder> ints_;
    SampleBoolColumnBuilder gearReported_;
    SampleBoolColumnBuilder deviceClock_;
    SampleOffsetColumnBuilder deviceCaptured_;
    SampleBoolColumnBuilder deviceCapturedLocal_;
    int rowCount_ = 0;
};

} // namespace quintrel
