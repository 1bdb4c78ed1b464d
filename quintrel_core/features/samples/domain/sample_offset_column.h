#pragma once

#include "quintrel_core/features/samples/domain/sample_int_column.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace quintrel {

// Integers stored as reference + base + a small per-row offset, where the owning table
// supplies each row's reference (timestamps against elapsed time, for example).
class SampleOffsetColumn {
public:
    SampleOffsetColumn(std::int64_t base, SampleIntColumnPtr offsets) : base_(base), offsets_(std::move(offsets)) {}
    // Base 0 over an empty 8-bit column.
    SampleOffsetColumn() : offsets_(std::make_shared<SampleIntColumn>()) {}

    int length() const { return offsets_->length(); }
    std::int64_t base() const { return base_; }
    const SampleIntColumn &offsets() const { return *offsets_; }
    std::optional<std::int64_t> at(int row, std::int64_t reference) const
    {
        std::int64_t offset;
        if (!offsets_->tryRead(row, offset))
            return std::nullopt;
        return reference + base_ + offset;
    }
    bool hasValueAt(int row) const { return offsets_->hasValueAt(row); }
    std::shared_ptr<const SampleOffsetColumn> slice(int start, int end) const;
    size_t storageBytes() const { return sizeof(base_) + offsets_->storageBytes(); }

private:
    std::int64_t base_ = 0;
    SampleIntColumnPtr offsets_;
};

using SampleOffsetColumnPtr = std::shared_ptr<const SampleOffsetColumn>;

class SampleOffsetColumnBuilder {
public:
    explicit SampleOffsetColumnBuilder(int capacityHint = 0) : offsets_(capacityHint) {}

    void add(std::optional<std::int64_t> value, std::int64_t reference);
    int length() const { return offsets_.length(); }
    // Null when no non-null value was ever added.
    SampleOffsetColumnPtr build();

private:
    SampleIntColumnBuilder offsets_;
    std::optional<std::int64_t> base_;
};

} // namespace quintrel
