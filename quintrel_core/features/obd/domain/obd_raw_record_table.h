#pragma once

#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"
#include "quintrel_core/features/obd/domain/polled_vehicle_channel.h"
#include "quintrel_core/features/samples/domain/sample_attachments.h"
#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/features/samples/domain/sample_offset_column.h"
#include "quintrel_core/features/samples/domain/sample_row_list.h"

#include <QtCore/QtGlobal>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class ObdRawRecordTable;

// The readings of one channel: which record carried each reading (ascending) and its value.
struct ObdRawChannelReadings {
    SampleIntColumnPtr recordIndices;
    SampleDoubleColumnPtr values;
    int count = 0;

    int recordAt(int i) const { return static_cast<int>(*(*recordIndices)[i]); }
    double valueAt(int i) const { return *(*values)[i]; }
};

// A view of one raw record; only its elapsed time is read through it.
class SessionObdRawSample {
public:
    SessionObdRawSample(const ObdRawRecordTable &table, int row) : table_(&table), row_(row) {}
    qint64 elapsedMs() const;
    int rowIndex() const { return row_; }
    bool operator==(const SessionObdRawSample &) const = default;

private:
    const ObdRawRecordTable *table_;
    int row_;
};

using ObdRawRecordList = SampleRowList<ObdRawRecordTable, SessionObdRawSample>;

// One record each time a message arrived from the vehicle link; readings kept per channel,
// each channel holding only the records that carried it.
class ObdRawRecordTable : public std::enable_shared_from_this<ObdRawRecordTable> {
public:
    template <typename Channel>
    using ReadingsMap = std::vector<std::pair<Channel, ObdRawChannelReadings>>;

    int length() const { return length_; }
    ObdRawRecordList rows() const;

    qint64 elapsedMsAt(int record) const { return *(*elapsed_)[record]; }
    qint64 timestampUsAtForTesting(int record) const;
    qint64 arrivalElapsedMsAtForTesting(int record) const;
    std::optional<qint64> deviceTimeUsAtForTesting(int record) const;

    const SampleIntColumn &elapsedColumn() const { return *elapsed_; }
    bool hasDeviceTimes() const { return deviceTimes_ != nullptr; }
    bool hasDeviceDroppedTotals() const { return droppedTotals_ != nullptr; }
    bool hasLinkLostTotals() const { return linkLostTotals_ != nullptr; }

    // In the order in which channels received their first reading.
    const ReadingsMap<CanonicalVehicleChannel> &canonicalReadings() const { return canonical_; }
    const ReadingsMap<PolledVehicleChannel> &polledReadings() const { return polled_; }
    const ObdRawChannelReadings *readings(CanonicalVehicleChannel channel) const;
    const ObdRawChannelReadings *readings(PolledVehicleChannel channel) const;

    const SampleAttachments &attachments() const { return attachments_; }

private:
    friend class ObdRawRecordTableBuilder;
    ObdRawRecordTable() = default;

    int length_ = 0;
    SampleIntColumnPtr elapsed_;
    SampleOffsetColumnPtr timestamps_;
    SampleOffsetColumnPtr arrivals_;
    SampleOffsetColumnPtr deviceTimes_;
    SampleIntColumnPtr droppedTotals_;
    SampleIntColumnPtr linkLostTotals_;
    ReadingsMap<CanonicalVehicleChannel> canonical_;
    ReadingsMap<PolledVehicleChannel> polled_;
    SampleAttachments attachments_;
};

using ObdRawRecordTablePtr = std::shared_ptr<const ObdRawRecordTable>;

struct ObdRawRecordStart {
    qint64 elapsedMs = 0;
    qint64 timestampUs = 0;
    qint64 arrivalElapsedMs = 0;
    std::optional<qint64> deviceTimeUs;
    std::optional<qint64> deviceDroppedTotal;
    std::optional<qint64> linkLostTotal;
};

// Used per record as startRecord, any number of set / setPolled, endRecord; build once.
class ObdRawRecordTableBuilder {
public:
    explicit ObdRawRecordTableBuilder(int capacityHint = 0);

    void startRecord(const ObdRawRecordStart &record);
    // A second reading of a channel in one record replaces the first.
    void set(CanonicalVehicleChannel channel, double value);
    void setPolled(PolledVehicleChannel channel, double value);
    // The index of the record just ended.
    int endRecord() { return recordCount_++; }
    ObdRawRecordTablePtr build();

private:
    class Readings {
    public:
        Readings() : indices_(1024), values_(1024) {}
        void set(int record, double value);
        ObdRawChannelReadings build();

    private:
        void flush();
        SampleIntColumnBuilder indices_;
        SampleDoubleColumnBuilder values_;
        int pendingRecord_ = -1;
        double pendingValue_ = 0.0;
    };
    template <typename Channel, size_t N>
    struct ReadingsSet {
        std::array<int, N> slot;
        std::vector<std::pair<Channel, Readings>> entries;
        ReadingsSet() { slot.fill(-1); }
        Readings &of(Channel channel);
    };

    SampleIntColumnBuilder elapsed_;
    SampleOffsetColumnBuilder timestamps_;
    SampleOffsetColumnBuilder arrivals_;
    SampleOffsetColumnBuilder deviceTimes_;
    SampleIntColumnBuilder droppedTotals_;
    SampleIntColumnBuilder linkLostTotals_;
    ReadingsSet<CanonicalVehicleChannel, kCanonicalVehicleChannelCount> canonical_;
    ReadingsSet<PolledVehicleChannel, kPolledVehicleChannelCount> polled_;
    int recordCount_ = 0;
};

} // namespace quintrel
