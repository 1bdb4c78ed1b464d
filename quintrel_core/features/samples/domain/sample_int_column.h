#pragma once

#include "quintrel_core/features/samples/domain/sample_row_set.h"

#include <cstdint>
#include <climits>
#include <limits>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quintrel {

// Storage of an integer column; the alternative index is the width code minus one
// (1: 8-bit, 2: 16-bit, 3: 32-bit, 4: 64-bit). The minimum of each width stands for null.
using SampleIntStorage = std::variant<std::vector<std::int8_t>, std::vector<std::int16_t>,
                                      std::vector<std::int32_t>, std::vector<std::int64_t>>;

// Width code (1 to 4) that a value needs: the minimum of each width is its null sentinel.
int sampleIntFit(std::int64_t value);

// Immutable nullable integers in the narrowest storage their values allowed.
class SampleIntColumn {
public:
    SampleIntColumn(SampleIntStorage storage, std::shared_ptr<const SampleRowSet> minimumRows);
    // An empty 8-bit column.
    SampleIntColumn();

    int length() const { return length_; }
    int widthCode() const { return widthCode_; }
    // Hints the cache that the row is about to be read.
    void prefetch(int row) const { __builtin_prefetch(static_cast<const char *>(data_) + static_cast<long>(row) * elementSize()); }
    int elementSize() const { return widthCode_ == 0 || widthCode_ == 4 ? 8 : 1 << (widthCode_ - 1); }
    // Always inline, as the real columns' reads.
    [[gnu::always_inline]] std::optional<std::int64_t> operator[](int row) const
    {
        checkRowIndex(row, length_);
        switch (widthCode_) {
        case 1: {
            const auto v = static_cast<const std::int8_t *>(data_)[row];
            return v == INT8_MIN ? std::nullopt : std::optional<std::int64_t>(v);
        }
        case 2: {
            const auto v = static_cast<const std::int16_t *>(data_)[row];
            return v == INT16_MIN ? std::nullopt : std::optional<std::int64_t>(v);
        }
        case 3: {
            const auto v = static_cast<const std::int32_t *>(data_)[row];
            return v == INT32_MIN ? std::nullopt : std::optional<std::int64_t>(v);
        }
        default:
            return read64(row);
        }
    }
    bool hasValueAt(int row) const;
    // Sets out and answers true when the row holds a value.
    // No optional on the way: its copy through the stack stalls hot loops.
    [[gnu::always_inline]] bool tryRead(int row, std::int64_t &out) const
    {
        checkRowIndex(row, length_);
        switch (widthCode_) {
        case 1: return readCode(static_cast<const std::int8_t *>(data_)[row], out);
        case 2: return readCode(static_cast<const std::int16_t *>(data_)[row], out);
        case 3: return readCode(static_cast<const std::int32_t *>(data_)[row], out);
        default: {
            const auto v = static_cast<const std::int64_t *>(data_)[row];
            if (v == INT64_MIN && !sampleRowSetContains(minimumRows_.get(), row))
                return false;
            out = v;
            return true;
        }
        }
    }
    std::shared_ptr<const SampleIntColumn> slice(int start, int end) const;

    const SampleIntStorage &storage() const { return storage_; }
    // Bytes of value storage, row sets included.
    size_t storageBytes() const;

private:
    std::optional<std::int64_t> read64(int row) const;
    template <typename T>
    static bool readCode(T code, std::int64_t &out)
    {
        if (code == std::numeric_limits<T>::min())
            return false;
        out = code;
        return true;
    }

    SampleIntStorage storage_;
    const void *data_ = nullptr;
    int widthCode_ = 1;
    std::shared_ptr<const SampleRowSet> minimumRows_;
    int length_ = 0;
};

using SampleIntColumnPtr = std::shared_ptr<const SampleIntColumn>;

// First row at or after fromRow whose value is at or above t, for a column without nulls
// (elapsed times). An ascending column is searched from the row a steady rate would put t
// at, which takes few probes on sample streams; otherwise a plain binary search.
int sampleLowerBound(const SampleIntColumn &column, std::int64_t t, int fromRow, bool ascending);

// Append-only; widens its storage as values need. Serves for one column.
class SampleIntColumnBuilder {
public:
    explicit SampleIntColumnBuilder(int capacityHint = 0);

    void add(std::optional<std::int64_t> value);
    // The same as adding each value in turn, at the width the widest needs from the start:
    // no narrower rows to widen and copy on the way. Takes the rows of times (qint64) as they are.
    void addAll(const std::vector<long long> &values);
    int length() const { return length_; }
    // Null when no non-null value was ever added.
    SampleIntColumnPtr build();

private:
    void allocate(int widthCode);
    void widen(int widthCode);

    int capacityHint_;
    int widthCode_ = 1;
    std::optional<SampleIntStorage> storage_;
    std::vector<std::int32_t> minimumRows_;
    int length_ = 0;
};

} // namespace quintrel
