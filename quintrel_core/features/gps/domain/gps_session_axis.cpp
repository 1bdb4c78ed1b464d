/*
 * Answers per-row questions from two optional columns and cuts the axis down to a range of rows,
 * building a new axis and leaving this one unchanged.
 */
#include "quintrel_core/features/gps/domain/gps_session_axis.h"

#include "quintrel_core/features/samples/domain/sample_row_set.h"

namespace quintrel {

GpsSessionAxis::GpsSessionAxis(int length, SampleIntColumnPtr playbackOffsets, SampleBoolColumnPtr fixFlags,
                               GpsAxisRepairStatus repairStatus, std::map<double, GpsFixStatistics> fixStatistics)
    : length_(length), playbackOffsets_(std::move(playbackOffsets)), fixFlags_(std::move(fixFlags)),
      repairStatus_(repairStatus), fixStatistics_(std::move(fixStatistics))
{
}

bool GpsSessionAxis::isFixAt(int row) const
{
    // Comes before the null test, so the row is checked even when there are no flags.
    checkRowIndex(row, length_);
    return fixFlags_ && fixFlags_->isTrueAt(row);
}

qint64 GpsSessionAxis::playbackMsAt(int row, qint64 elapsedMs) const
{
    if (!playbackOffsets_)
        return elapsedMs;
    // A null offset leaves the row unmoved: 5000 with offset -200 gives 4800, without one 5000.
    return elapsedMs + (*playbackOffsets_)[row].value_or(0);
}

std::shared_ptr<const GpsSessionAxis> GpsSessionAxis::slice(int start, int end) const
{
    checkSliceRange(start, end, length_);
    // Status and statistics are copied whole, so they still describe the unsliced rows.
    return std::make_shared<GpsSessionAxis>(end - start, playbackOffsets_ ? playbackOffsets_->slice(start, end) : nullptr,
                                            fixFlags_ ? fixFlags_->slice(start, end) : nullptr, repairStatus_,
                                            fixStatistics_);
}

} // namespace quintrel
