/*
 * Builds and reads an immutable column table of raw vehicle records, with readings stored per
 * channel beside the record index that carried them. The builder appends one entry per record to
 * the time columns, while channel values wait in a pending slot until a later record or build
 * writes them. Times are stored relative to the record's elapsed time, so readers must pass the
 * same reference as the builder did.
 */
#include "quintrel_core/features/obd/domain/obd_raw_record_table.h"

#include "quintrel_core/features/samples/domain/sample_row_set.h"

namespace quintrel {

qint64 SessionObdRawSample::elapsedMs() const
{
    return table_->elapsedMsAt(row_);
}

ObdRawRecordList ObdRawRecordTable::rows() const
{
    // shared_from_this works only on a table already owned by a shared_ptr, as build makes it.
    return ObdRawRecordList::ofTable(shared_from_this());
}

qint64 ObdRawRecordTable::timestampUsAtForTesting(int record) const
{
    // The same reference startRecord gave, in microseconds: 1500 ms becomes 1500000. Another
    // reference would shift the decoded time.
    const qint64 reference = elapsedMsAt(record) * 1000;
    return timestamps_->at(record, reference).value_or(reference);
}

qint64 ObdRawRecordTable::arrivalElapsedMsAtForTesting(int record) const
{
    const qint64 reference = elapsedMsAt(record);
    return arrivals_->at(record, reference).value_or(reference);
}

std::optional<qint64> ObdRawRecordTable::deviceTimeUsAtForTesting(int record) const
{
    const qint64 reference = elapsedMsAt(record) * 1000;
    return deviceTimes_ ? deviceTimes_->at(record, reference) : std::nullopt;
}

// Null when the channel had no reading. The pointer leads into the table and is valid only as long
// as the table lives.
const ObdRawChannelReadings *ObdRawRecordTable::readings(CanonicalVehicleChannel channel) const
{
    for (const auto &[c, r] : canonical_)
        if (c == channel)
            return &r;
    return nullptr;
}

const ObdRawChannelReadings *ObdRawRecordTable::readings(PolledVehicleChannel channel) const
{
    for (const auto &[c, r] : polled_)
        if (c == channel)
            return &r;
    return nullptr;
}

// Holds the value back until another record's reading arrives, so a repeat within one record
// overwrites it: 10 then 12 in record 7 stores only 12. This keeps the stored indices strictly
// ascending.
void ObdRawRecordTableBuilder::Readings::set(int record, double value)
{
    if (record != pendingRecord_) {
        flush();
        pendingRecord_ = record;
    }
    pendingValue_ = value;
}

void ObdRawRecordTableBuilder::Readings::flush()
{
    if (pendingRecord_ < 0)
        return;
    indices_.add(pendingRecord_);
    values_.add(pendingValue_);
}

ObdRawChannelReadings ObdRawRecordTableBuilder::Readings::build()
{
    flush();
    pendingRecord_ = -1;
    ObdRawChannelReadings out;
    out.count = indices_.length();
    out.recordIndices = indices_.build();
    out.values = values_.build();
    return out;
}

template <typename Channel, size_t N>
ObdRawRecordTableBuilder::Readings &ObdRawRecordTableBuilder::ReadingsSet<Channel, N>::of(Channel channel)
{
    // slot maps a channel to its place in entries, with -1 for none yet, so entries keep the order
    // of first readings. The returned reference lasts only until a new channel makes entries grow.
    int &index = slot[static_cast<size_t>(channel)];
    if (index < 0) {
        index = static_cast<int>(entries.size());
        entries.emplace_back(channel, Readings());
    }
    return entries[static_cast<size_t>(index)].second;
}

ObdRawRecordTableBuilder::ObdRawRecordTableBuilder(int capacityHint)
    : elapsed_(capacityHint), timestamps_(capacityHint), arrivals_(capacityHint), deviceTimes_(capacityHint),
      droppedTotals_(capacityHint), linkLostTotals_(capacityHint)
{
}

void ObdRawRecordTableBuilder::startRecord(const ObdRawRecordStart &record)
{
    const qint64 e = record.elapsedMs;
    elapsed_.add(e);
    timestamps_.add(record.timestampUs, e * 1000);
    arrivals_.add(record.arrivalElapsedMs, e);
    deviceTimes_.add(record.deviceTimeUs, e * 1000);
    droppedTotals_.add(record.deviceDroppedTotal);
    linkLostTotals_.add(record.linkLostTotal);
}

void ObdRawRecordTableBuilder::set(CanonicalVehicleChannel channel, double value)
{
    // recordCount_ is still the index of the open record; endRecord hands it out and moves on.
    canonical_.of(channel).set(recordCount_, value);
}

void ObdRawRecordTableBuilder::setPolled(PolledVehicleChannel channel, double value)
{
    polled_.of(channel).set(recordCount_, value);
}

ObdRawRecordTablePtr ObdRawRecordTableBuilder::build()
{
    auto table = std::shared_ptr<ObdRawRecordTable>(new ObdRawRecordTable());
    table->length_ = recordCount_;
    table->elapsed_ = elapsed_.build();
    // Elapsed, timestamp and arrival columns are dereferenced without a check, so a null one is
    // replaced by an empty column. The optional columns below stay null, which is what the has...
    // queries test.
    if (!table->elapsed_)
        table->elapsed_ = std::make_shared<SampleIntColumn>();
    table->timestamps_ = timestamps_.build();
    if (!table->timestamps_)
        table->timestamps_ = std::make_shared<SampleOffsetColumn>();
    table->arrivals_ = arrivals_.build();
    if (!table->arrivals_)
        table->arrivals_ = std::make_shared<SampleOffsetColumn>();
    table->deviceTimes_ = deviceTimes_.build();
    table->droppedTotals_ = droppedTotals_.build();
    table->linkLostTotals_ = linkLostTotals_.build();
    for (auto &[channel, readings] : canonical_.entries)
        table->canonical_.emplace_back(channel, readings.build());
    for (auto &[channel, readings] : polled_.entries)
        table->polled_.emplace_back(channel, readings.build());
    return table;
}

} // namespace quintrel
