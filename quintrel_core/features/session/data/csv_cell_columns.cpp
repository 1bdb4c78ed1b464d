#include "quintrel_core/features/session/data/csv_cell_columns.h"

#include <algorithm>
#include <array>

namespace quintrel {

namespace {

// The limits SampleDoubleColumnBuilder keeps scaled values within.
constexpr int kMaxScaledDecimals = 7;
constexpr std::uint64_t kMaxScaledCode = 2'000'000'000;

template <typename T>
std::vector<T> scaledCodes(const std::vector<std::int32_t> &mantissas, const std::vector<std::int8_t> &decimals,
                           int columnDecimals, const std::uint64_t *powers)
{
    constexpr auto nullCode = std::numeric_limits<T>::min();
    std::vector<T> out(decimals.size());
    for (std::size_t i = 0; i < decimals.size(); ++i) {
        const std::int8_t d = decimals[i];
        if (d >= 0)
            out[i] = static_cast<T>(static_cast<std::int64_t>(mantissas[i])
                                    * static_cast<std::int64_t>(powers[columnDecimals - d]));
        else
            out[i] = d == -1 ? nullCode : static_cast<T>(nullCode + 1); // null, or negative zero
    }
    return out;
}

template <typename T>
std::vector<T> narrowed(const std::vector<std::int64_t> &values)
{
    constexpr auto wideNull = std::numeric_limits<std::int64_t>::min();
    std::vector<T> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = values[i] == wideNull ? std::numeric_limits<T>::min() : static_cast<T>(values[i]);
    return out;
}

} // namespace

double CsvDecimalCells::valueAt(std::size_t row, std::size_t &nextReal) const
{
    const std::int8_t d = decimals_[row];
    if (d >= 0)
        return static_cast<double>(mantissas_[row]) / kPowersOfTen[d];
    if (d == kNegativeZero)
        return -0.0;
    return reals_[nextReal++].second;
}

void CsvDecimalCells::truncate(qsizetype rows)
{
    mantissas_.resize(static_cast<std::size_t>(rows));
    decimals_.resize(static_cast<std::size_t>(rows));
    while (!reals_.empty() && reals_.back().first >= rows)
        reals_.pop_back();
}

SampleDoubleColumnPtr CsvDecimalCells::build() const
{
    int columnDecimals = 0;
    bool any = !reals_.empty();
    std::array<std::uint32_t, 16> largestByDecimals{};
    for (std::size_t i = 0; i < decimals_.size(); ++i) {
        const std::int8_t d = decimals_[i];
        if (d < 0) {
            any = any || d == kNegativeZero;
            continue;
        }
        any = true;
        columnDecimals = std::max<int>(columnDecimals, d);
        const std::int64_t m = mantissas_[i];
        largestByDecimals[static_cast<std::size_t>(d)] =
            std::max(largestByDecimals[static_cast<std::size_t>(d)], static_cast<std::uint32_t>(m < 0 ? -m : m));
    }
    if (!any)
        return nullptr;
    std::uint64_t largest = 0;
    if (columnDecimals <= kMaxScaledDecimals) {
        for (int d = 0; d <= columnDecimals; ++d)
            largest = std::max(largest, largestByDecimals[static_cast<std::size_t>(d)] * kPowers[columnDecimals - d]);
    }
    if (!reals_.empty() || columnDecimals > kMaxScaledDecimals || largest > kMaxScaledCode) {
        // Values the scaled form may not hold: let the builder decide, value by value.
        SampleDoubleColumnBuilder builder(static_cast<int>(decimals_.size()));
        std::size_t nextReal = 0;
        for (std::size_t i = 0; i < decimals_.size(); ++i) {
            if (decimals_[i] == kNull)
                builder.add(std::nullopt);
            else
                builder.add(valueAt(i, nextReal));
        }
        return builder.build();
    }
    const double scale = kPowersOfTen[columnDecimals];
    if (largest < 127)
        return std::make_shared<SampleDoubleColumn>(
            scaledCodes<std::int8_t>(mantissas_, decimals_, columnDecimals, kPowers), scale, nullptr);
    if (largest < 32767)
        return std::make_shared<SampleDoubleColumn>(
            scaledCodes<std::int16_t>(mantissas_, decimals_, columnDecimals, kPowers), scale, nullptr);
    return std::make_shared<SampleDoubleColumn>(
        scaledCodes<std::int32_t>(mantissas_, decimals_, columnDecimals, kPowers), scale, nullptr);
}

void CsvIntegerCells::truncate(qsizetype rows)
{
    values_.resize(static_cast<std::size_t>(rows));
    while (!minimumRows_.empty() && minimumRows_.back() >= rows)
        minimumRows_.pop_back();
}

SampleIntColumnPtr CsvIntegerCells::build() const
{
    bool any = !minimumRows_.empty();
    std::int64_t low = 0;
    std::int64_t high = 0;
    for (const std::int64_t v : values_) {
        if (v == kNullCode)
            continue;
        if (!any) {
            low = high = v;
            any = true;
        }
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (!any)
        return nullptr;
    const int width = minimumRows_.empty() ? std::max(sampleIntFit(low), sampleIntFit(high)) : 4;
    switch (width) {
    case 1: return std::make_shared<SampleIntColumn>(narrowed<std::int8_t>(values_), nullptr);
    case 2: return std::make_shared<SampleIntColumn>(narrowed<std::int16_t>(values_), nullptr);
    case 3: return std::make_shared<SampleIntColumn>(narrowed<std::int32_t>(values_), nullptr);
    default: {
        std::shared_ptr<const SampleRowSet> minimum;
        if (!minimumRows_.empty())
            minimum = std::make_shared<SampleRowSet>(minimumRows_);
        return std::make_shared<SampleIntColumn>(values_, std::move(minimum));
    }
    }
}

SampleBoolColumnPtr CsvFlagCells::build() const
{
    if (std::none_of(flags_.begin(), flags_.end(), [](std::int8_t f) { return f >= 0; }))
        return nullptr;
    return std::make_shared<SampleBoolColumn>(flags_);
}

} // namespace quintrel
