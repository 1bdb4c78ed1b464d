/*
 * Stores each value as its distance from a per-row reference, less a base set by the first
 * non-null value.
 */
#include "quintrel_core/features/samples/domain/sample_offset_column.h"

namespace quintrel {

SampleOffsetColumnPtr SampleOffsetColumn::slice(int start, int end) const
{
    return std::make_shared<SampleOffsetColumn>(base_, offsets_->slice(start, end));
}

void SampleOffsetColumnBuilder::add(std::optional<std::int64_t> value, std::int64_t reference)
{
    if (!value) {
        offsets_.add(std::nullopt);
        return;
    }
    if (!base_)
        base_ = *value - reference;
    // With base 1000, a value of 1530 against reference 500 is stored as 30; reading needs that
    // same reference.
    offsets_.add(*value - reference - *base_);
}

SampleOffsetColumnPtr SampleOffsetColumnBuilder::build()
{
    auto offsets = offsets_.build();
    if (!offsets)
        return nullptr;
    return std::make_shared<SampleOffsetColumn>(base_.value_or(0), std::move(offsets));
}

} // namespace quintrel
