#pragma once

#include "quintrel_core/features/samples/domain/sample_row_set.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quintrel {

// Storage of a real column; the alternative index is the width code: 0 plain doubles,
// 1 to 3 integers of 8, 16 or 32 bits holding value × scale. In scaled storage the
// width's minimum is null and minimum + 1 is negative zero.
using SampleDoubleStorage = std::variant<std::vector<double>, std::vector<std::int8_t>,
                                         std::vector<std::int16_t>, std::vector<std::int32_t>>;

// Decimals (0 to 7) that represent x exactly as a scaled 32-bit integer, or none.
std::optional<int> sampleDecimalsOf(double x);

class SampleDoubleColumn {
public:
    SampleDoubleColumn(SampleDoubleStorage storage, double scale, std::shared_ptr<const SampleRowSet> nanRows);

    int length() const { return length_; }
    int widthCode() const { return widthCode_; }
    // Hints the cache that the row is about to be read.
    void prefetch(int row) const { __builtin_prefetch(static_cast<const char *>(data_) + static_cast<long>(row) * elementSize()); }
    int elementSize() const { return widthCode_ == 0 || widthCode_ == 4 ? 8 : 1 << (widthCode_ - 1); }
    double scale() const { return scale_; }
    // Always inline: the column reads of whole-session passes sit in large batched sources,
    // where g++ would otherwise call them per value.
    [[gnu::always_inline]] std::optional<double> operator[](int row) const
    {
        checkRowIndex(row, length_);
        switch (widthCode_) {
        case 1: {
            const std::int8_t n = static_cast<const std::int8_t *>(data_)[row];
            if (n >= -126)
                return n / scale_;
            return n == -128 ? std::nullopt : std::optional<double>(-0.0);
        }
        case 2: {
            const std::int16_t n = static_cast<const std::int16_t *>(data_)[row];
            if (n >= -32766)
                return n / scale_;
            return n == -32768 ? std::nullopt : std::optional<double>(-0.0);
        }
        case 3: {
            const std::int32_t n = static_cast<const std::int32_t *>(data_)[row];
            if (n >= -2147483646)
                return n / scale_;
            return n == INT32_MIN ? std::nullopt : std::optional<double>(-0.0);
        }
        default: {
            const double v = static_cast<const double *>(data_)[row];
            if (v == v)
                return v;
            return readNan(row);
        }
        }
    }
    // Sets out and answers true when the row holds a value; the allocation-free read of hot
    // loops (an optional return costs a stack round trip per value).
    [[gnu::always_inline]] bool tryRead(int row, double &out) const
    {
        checkRowIndex(row, length_);
        std::int32_t n;
        std::int32_t nullCode;
        switch (widthCode_) {
        case 1: n = static_cast<const std::int8_t *>(data_)[row]; nullCode = -128; break;
        case 2: n = static_cast<const std::int16_t *>(data_)[row]; nullCode = -32768; break;
        case 3: n = static_cast<const std::int32_t *>(data_)[row]; nullCode = INT32_MIN; break;
        default: {
            const double v = static_cast<const double *>(data_)[row];
            if (v == v || sampleRowSetContains(nanRows_.get(), row)) {
                out = v;
                return true;
            }
            return false;
        }
        }
        if (n == nullCode)
            return false;
        out = n == nullCode + 1 ? -0.0 : n / scale_;
        return true;
    }
    // Whether the row holds a value (NaN values included), read from storage without decoding.
    bool hasValueAt(int row) const;
    // The rows that hold a value, and the last row that holds none (-1 when every row holds
    // one), as hasValueAt answers them, over the storage at once.
    int valueCount() const;
    int lastRowWithoutValue() const;
    std::shared_ptr<const SampleDoubleColumn> slice(int start, int end) const;
    // A column with the given rows replaced (a null replacement stores null); null when every
    // resulting value is null. Decimals and width are chosen afresh.
    std::shared_ptr<const SampleDoubleColumn> replacing(const std::map<int, std::optional<double>> &replacements) const;

    const SampleDoubleStorage &storage() const { return storage_; }
    size_t storageBytes() const;

private:
    std::optional<double> readNan(int row) const;

    SampleDoubleStorage storage_;
    const void *data_ = nullptr;
    int widthCode_ = 0;
    double scale_;
    std::shared_ptr<const SampleRowSet> nanRows_;
    int length_ = 0;
};

using SampleDoubleColumnPtr = std::shared_ptr<const SampleDoubleColumn>;

// Append-only; keeps values as scaled integers while every value allows it, rescaling
// (more decimals, wider storage) or moving to plain doubles for good when one does not.
class SampleDoubleColumnBuilder {
public:
    explicit SampleDoubleColumnBuilder(int capacityHint = 0);

    // Inline: passes add a value per row, and an optional handed to a call goes through the stack.
    void add(std::optional<double> value)
    {
        if (value)
            addValue(*value);
        else
            addNull();
    }
    // A column of plain doubles with room left takes a value as store would, without its checks:
    // passes that derive a column add one value per row.
    void addValue(double value)
    {
        if (!storage_) {
            start(value);
        } else if (auto *v = std::get_if<std::vector<double>>(&*storage_); v && v->size() < v->capacity() && !std::isnan(value)) {
            v->push_back(value);
            ++length_;
            return;
        }
        store(true, value);
        ++length_;
    }
    void addNull()
    {
        if (storage_) {
            if (auto *v = std::get_if<std::vector<double>>(&*storage_); v && v->size() < v->capacity())
                v->push_back(std::numeric_limits<double>::quiet_NaN());
            else
                store(false, 0);
        }
        ++length_;
    }
    // The same as adding each value in turn; once the column holds plain doubles the rest go
    // in without the per-value checks.
    void addAll(const std::vector<std::optional<double>> &values);
    int length() const { return length_; }
    int widthCode() const { return widthCode_; }
    int decimals() const { return decimals_; }
    // Null when no non-null value was ever added.
    SampleDoubleColumnPtr build();

private:
    void start(double x);
    void store(bool present, double value);
    // Unscaled storage keeps NaN for a missing value and remembers rows whose value is NaN.
    void pushRaw(std::vector<double> &v, bool present, double value);
    void rescaleFor(double x);
    void toFloatingPoint();

    int capacityHint_;
    int widthCode_ = 0;
    std::optional<SampleDoubleStorage> storage_;
    int decimals_ = 0;
    double scale_ = 1.0;
    std::vector<std::int32_t> nanRows_;
    int length_ = 0;
};

} // namespace quintrel
