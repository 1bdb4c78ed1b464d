/*
 * Stores nullable flags in signed bytes and builds such columns row by row. The builder allocates
 * nothing while it has seen only nulls and merely counts them; the first real flag creates the
 * storage and fills in the rows before it. build() then hands the bytes to an immutable column.
 */
#include "quintrel_core/features/samples/domain/sample_bool_column.h"

#include "quintrel_core/features/samples/domain/sample_row_set.h"

namespace quintrel {

std::optional<bool> SampleBoolColumn::operator[](int row) const
{
    checkRowIndex(row, length());
    const std::int8_t v = storage_[static_cast<size_t>(row)];
    if (v == -1)
        return std::nullopt;
    return v != 0;
}

bool SampleBoolColumn::isTrueAt(int row) const
{
    checkRowIndex(row, length());
    const std::int8_t v = storage_[static_cast<size_t>(row)];
    return v != -1 && v != 0;
}

SampleBoolColumnPtr SampleBoolColumn::slice(int start, int end) const
{
    checkSliceRange(start, end, length());
    return std::make_shared<SampleBoolColumn>(std::vector<std::int8_t>(storage_.begin() + start, storage_.begin() + end));
}

SampleBoolColumnBuilder::SampleBoolColumnBuilder(int capacityHint) : capacityHint_(capacityHint < 16 ? 16 : capacityHint) {}

void SampleBoolColumnBuilder::add(std::optional<bool> value)
{
    if (!storage_) {
        if (!value) {
            ++length_;
            return;
        }
        storage_.emplace();
        // Reserving before the fill leaves room for the rows to come. After two nulls, adding true
        // gives -1, -1, 1.
        storage_->reserve(static_cast<size_t>(length_ < capacityHint_ ? capacityHint_ : length_ + 16));
        storage_->assign(static_cast<size_t>(length_), -1);
    }
    // Grows by half plus 16 bytes, so a capacity of 100 becomes 166.
    if (storage_->size() == storage_->capacity())
        storage_->reserve(storage_->capacity() + storage_->capacity() / 2 + 16);
    storage_->push_back(!value ? -1 : *value ? 1 : 0);
    ++length_;
}

SampleBoolColumnPtr SampleBoolColumnBuilder::build()
{
    if (!storage_)
        return nullptr;
    // The bytes are moved out, so the builder holds no storage after this call.
    std::vector<std::int8_t> storage = std::move(*storage_);
    storage_.reset();
    storage.shrink_to_fit();
    return std::make_shared<SampleBoolColumn>(std::move(storage));
}

} // namespace quintrel
