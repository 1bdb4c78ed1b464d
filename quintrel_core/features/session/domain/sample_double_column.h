#pragma once

#include "quintrel_core/features/session/domain/sample_row_set.h"

#include <cstdint>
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
    int widthCode() const { return static_cast<int>(storage_.index()); }
    double scale() const { return scale_; }
    std::optional<double> operator[](int row) const;
    // Whether the row holds a value (NaN values included), read from storage without decoding.
    bool hasValueAt(int row) const;
    std::shared_ptr<const SampleDoubleColumn> slice(int start, int end) const;
    // A column with the given rows replaced (a null replacement stores null); null when every
    // resulting value is null. Decimals and width are chosen afresh.
    std::shared_ptr<const SampleDoubleColumn> replacing(const std::map<int, std::optional<double>> &replacements) const;

    const SampleDoubleStorage &storage() const { return storage_; }

private:
    SampleDoubleStorage storage_;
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

    void add(std::optional<double> value);
    int length() const { return length_; }
    int widthCode() const { return widthCode_; }
    int decimals() const { return decimals_; }
    // Null when no non-null value was ever added.
    SampleDoubleColumnPtr build();

private:
    void start(double x);
    void store(std::optional<double> value);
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
