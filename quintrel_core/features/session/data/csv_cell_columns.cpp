/*
 * Turns the raw cells that CSV decoders accumulated into finished sample columns, and cuts
 * accumulators back to fewer rows. Each static build takes several parts, surveys them together
 * first, then writes their rows one after the other, so a single scale, width or base fits the
 * whole column. Integer columns carry the others: offset cells subtract a shared base through
 * them, and time cells combine one integer and one offset column. Nulls before a part's first
 * value exist only as a count until a value arrives, so the code here handles that count apart
 * from the stored cells.
 */
#include "quintrel_core/features/session/data/csv_cell_columns.h"

#include <algorithm>

namespace quintrel {

namespace {

// The limits SampleDoubleColumnBuilder keeps scaled values within.
constexpr int kMaxScaledDecimals = 7;
// Below the int32 maximum of 2,147,483,647, so any accepted scaled value fits the widest form and
// stays clear of the codes at the bottom of its range.
constexpr std::uint64_t kMaxScaledCode = 2'000'000'000;

template <typename T>
constexpr T cellNullOf() { return std::numeric_limits<T>::min(); }

// v - bias, wrapping as the builders' own subtraction does on two's complement.
std::int64_t less(std::int64_t v, std::int64_t bias)
{
    // Signed overflow is undefined in C++, so the subtraction is done unsigned, where it wraps.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(bias));
}

} // namespace

// Runs when the first value follows leading nulls. The count is zeroed as it becomes stored cells,
// or length() would count those rows twice: three empty cells and then 1.5 give three kNull cells
// and mantissa 15 with count 1 at index 3. Hence leadingNulls_ is 0 whenever cells_ holds
// anything.
void CsvDecimalCells::openStorage()
{
    const auto n = static_cast<std::size_t>(std::exchange(leadingNulls_, 0));
    cells_.assign(n, 0, kNull);
}

// The caller must skip null cells and go through a part in row order with nextReal starting at 0,
// since reals_ is consumed in step with the kReal cells. Mantissa 125 with count 2 gives 1.25.
double CsvDecimalCells::valueAt(std::size_t index, std::size_t &nextReal) const
{
    const std::int8_t d = cells_.seconds()[index];
    if (d >= 0)
        return static_cast<double>(cells_.firsts()[index]) / kPowersOfTen[d];
    if (d == kNegativeZero)
        return -0.0;
    return reals_[nextReal++].second;
}

void CsvDecimalCells::truncate(qsizetype rows)
{
    if (cells_.empty()) {
        // The minimum keeps a larger row count from adding nulls.
        leadingNulls_ = std::min(leadingNulls_, rows);
        return;
    }
    const auto kept = static_cast<std::size_t>(std::max<qsizetype>(rows - leadingNulls_, 0));
    // The summaries of decimal counts and magnitudes cannot forget single values, so build() has
    // to scan the cells from now on.
    if (kept < cells_.size())
        seenKnown_ = false;
    cells_.truncate(kept);
    // Rows were appended in ascending order, so the dropped ones are all at the back.
    while (!reals_.empty() && reals_.back().first >= rows)
        reals_.pop_back();
}

// For 1.5 and 0.25 the survey finds two decimals and a largest magnitude of 150, so the column
// holds 150 and 25 as int16 with scale 100.
SampleDoubleColumnPtr CsvDecimalCells::build(std::span<const CsvDecimalCells *const> parts)
{
    // The least decimal count that holds every value and the largest magnitude at that count:
    // the scaled form is out as soon as either passes its limit, and any real value rules it
    // out from the start (real values are values, so the column is not all null).
    int columnDecimals = 0;
    bool any = false;
    bool reals = false;
    bool seenKnown = true;
    std::uint32_t decimalCounts = 0;
    qsizetype total = 0;
    for (const CsvDecimalCells *part : parts) {
        total += part->length();
        reals = reals || !part->reals_.empty();
        seenKnown = seenKnown && part->seenKnown_;
        decimalCounts |= part->decimalCounts_;
        any = any || part->negativeZeros_;
    }
    // Magnitudes saturate here. A capped value, or an int32 mantissa, times at most 10^7 still
    // fits 64 bits, so the comparisons never see an overflow.
    constexpr std::uint64_t kPastLimit = kMaxScaledCode + 1;
    std::uint64_t largest = 0; // at columnDecimals; no more than kPastLimit
    if (!reals && seenKnown) {
        // From what the parts saw as they stored their values.
        any = any || decimalCounts != 0;
        // The highest set bit is the largest decimal count: counts 0 and 2 make binary 101, with
        // 29 leading zeros, and 31 - 29 = 2.
        columnDecimals = decimalCounts == 0 ? 0 : 31 - std::countl_zero(decimalCounts);
        // Marking the limit as passed also skips the loop below, whose products could overflow
        // with larger powers.
        if (columnDecimals > kMaxScaledDecimals)
            largest = kPastLimit;
        for (auto part = parts.begin(); largest < kPastLimit && part != parts.end(); ++part) {
            for (int d = 0; d <= columnDecimals; ++d) {
                const std::uint64_t at = (*part)->largestAt_[static_cast<std::size_t>(d)];
                largest = std::max(largest, std::min(at * kCsvPowersOfTen[columnDecimals - d], kPastLimit));
            }
        }
    }
    // Value by value, kept in step, where a part dropped values since.
    for (auto part = parts.begin(); !reals && !seenKnown && part != parts.end() && largest < kPastLimit; ++part) {
        const std::int8_t *decimals = (*part)->cells_.seconds();
        const std::int32_t *mantissas = (*part)->cells_.firsts();
        const std::size_t n = (*part)->cells_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const int d = decimals[i];
            if (d < 0) {
                any = any || d != kNull;
                continue;
            }
            any = true;
            // A finer value rescales what was found so far: 15 at one decimal becomes 150 once a
            // value with two decimals appears.
            if (d > columnDecimals) [[unlikely]] {
                if (d > kMaxScaledDecimals) {
                    columnDecimals = d;
                    largest = kPastLimit;
                    // This leaves only the inner loop; the saturated largest ends the outer one.
                    break;
                }
                largest = std::min(largest * kCsvPowersOfTen[d - columnDecimals], kPastLimit);
                columnDecimals = d;
            }
            const std::int64_t m = mantissas[i];
            largest = std::max(largest, std::min(static_cast<std::uint64_t>(m < 0 ? -m : m) * kCsvPowersOfTen[columnDecimals - d], kPastLimit));
        }
    }
    if (!any && !reals)
        return nullptr;
    if (reals || columnDecimals > kMaxScaledDecimals || largest > kMaxScaledCode) {
        // Values the scaled form may not hold: let the builder decide, value by value.
        SampleDoubleColumnBuilder builder(static_cast<int>(total));
        for (const CsvDecimalCells *part : parts) {
            for (qsizetype i = 0; i < part->leadingNulls_; ++i)
                builder.add(std::nullopt);
            // Each part has its own reals_, so the cursor starts again with each.
            std::size_t nextReal = 0;
            for (std::size_t i = 0; i < part->cells_.size(); ++i) {
                if (part->cells_.seconds()[i] == kNull)
                    builder.add(std::nullopt);
                else
                    builder.add(part->valueAt(i, nextReal));
            }
        }
        return builder.build();
    }
    // The argument only carries the storage type. Real values never get here, as they went to the
    // builder above.
    const auto scaled = [&](auto zero) -> SampleDoubleStorage {
        using T = decltype(zero);
        // Prefilled with nulls, so null cells and leading nulls only advance the row.
        std::vector<T> out(static_cast<std::size_t>(total), cellNullOf<T>());
        std::size_t row = 0;
        for (const CsvDecimalCells *part : parts) {
            row += static_cast<std::size_t>(part->leadingNulls_);
            const std::int8_t *decimals = part->cells_.seconds();
            const std::int32_t *mantissas = part->cells_.firsts();
            for (std::size_t i = 0; i < part->cells_.size(); ++i, ++row) {
                // Negative zero has no scaled integer of its own and takes the code just above
                // null.
                const std::int8_t d = decimals[i];
                if (d >= 0)
                    out[row] = static_cast<T>(static_cast<std::int64_t>(mantissas[i])
                                              * static_cast<std::int64_t>(kCsvPowersOfTen[columnDecimals - d]));
                else if (d == kNegativeZero)
                    out[row] = static_cast<T>(cellNullOf<T>() + 1);
            }
        }
        return out;
    };
    const double scale = kPowersOfTen[columnDecimals];
    // The bounds are strict because the two lowest codes are taken: in int8, -128 is null and -127
    // negative zero, so a magnitude of 127 must go to int16. The same holds for 32767.
    if (largest < 127)
        return std::make_shared<SampleDoubleColumn>(scaled(std::int8_t{}), scale, nullptr);
    if (largest < 32767)
        return std::make_shared<SampleDoubleColumn>(scaled(std::int16_t{}), scale, nullptr);
    return std::make_shared<SampleDoubleColumn>(scaled(std::int32_t{}), scale, nullptr);
}

void CsvIntegerCells::truncate(qsizetype rows)
{
    if (values_.empty()) {
        leadingNulls_ = std::min(leadingNulls_, rows);
        return;
    }
    const auto kept = static_cast<std::size_t>(std::max<qsizetype>(rows - leadingNulls_, 0));
    values_.truncate(kept);
    // Left behind, these rows would mark later values as true minima.
    while (!minimumRows_.empty() && minimumRows_.back() >= rows)
        minimumRows_.pop_back();
}

// The fast path reads every kNullCode as null, so it is tried only when no part holds that number
// as a real value.
SampleIntColumnPtr CsvIntegerCells::build(std::span<const CsvIntegerCells *const> parts, std::int64_t bias)
{
    bool minimums = false;
    for (const CsvIntegerCells *part : parts)
        minimums = minimums || !part->minimumRows_.empty();
    if (!minimums) {
        if (auto column = buildBiased(parts, bias))
            return *column;
    }
    // Rare: take the values one by one, telling true minima from nulls.
    CsvIntegerCells joined;
    for (const CsvIntegerCells *part : parts) {
        for (qsizetype i = 0; i < part->leadingNulls_; ++i)
            joined.addNull();
        std::size_t nextMinimum = 0;
        for (std::size_t i = 0; i < part->values_.size(); ++i) {
            const auto row = static_cast<std::int32_t>(part->leadingNulls_ + static_cast<qsizetype>(i));
            // A null and a true minimum have the same bits; only the ascending row list tells them
            // apart.
            const bool minimum = nextMinimum < part->minimumRows_.size() && part->minimumRows_[nextMinimum] == row;
            nextMinimum += minimum ? 1 : 0;
            const std::int64_t v = part->values_[i];
            if (v == kNullCode && !minimum)
                joined.addNull();
            else
                joined.add(less(v, bias));
        }
    }
    const CsvIntegerCells *one = &joined;
    // With bias 0 the call cannot answer none, so the dereference holds.
    return *buildBiased(std::span<const CsvIntegerCells *const>(&one, 1), 0);
}

std::optional<SampleIntColumnPtr> CsvIntegerCells::buildBiased(std::span<const CsvIntegerCells *const> parts,
                                                               std::int64_t bias)
{
    bool any = false;
    bool minimums = false;
    std::int64_t low = 0;
    std::int64_t high = 0;
    qsizetype total = 0;
    for (const CsvIntegerCells *part : parts) {
        total += part->length();
        minimums = minimums || !part->minimumRows_.empty();
        for (const std::int64_t v : part->values_) {
            if (v == kNullCode)
                continue;
            const std::int64_t r = less(v, bias);
            if (!any) {
                low = high = r;
                any = true;
            }
            low = std::min(low, r);
            high = std::max(high, r);
        }
    }
    // The null code is the lowest int64, so checking the smallest result covers every value.
    if (bias != 0 && any && low == kNullCode)
        return std::nullopt; // a value that becomes the null code: the one-by-one path marks it
    // A null column inside a filled optional means all rows are null, unlike the empty optional
    // that asks for the other path.
    if (!any && !minimums)
        return SampleIntColumnPtr();
    // The scan skipped true minima, so low and high do not reflect them; only 64 bits can hold
    // one.
    const int width = minimums ? 4 : std::max(sampleIntFit(low), sampleIntFit(high));
    std::vector<std::int32_t> minimumRows;
    qsizetype offset = 0;
    for (const CsvIntegerCells *part : parts) {
        // Rows are counted within a part and move by the rows before it: row 3 after a part of 10
        // becomes 13.
        for (const std::int32_t row : part->minimumRows_)
            minimumRows.push_back(static_cast<std::int32_t>(offset + row));
        offset += part->length();
    }
    const auto narrowed = [&](auto zero) -> SampleIntStorage {
        using T = decltype(zero);
        std::vector<T> out(static_cast<std::size_t>(total), cellNullOf<T>());
        std::size_t row = 0;
        for (const CsvIntegerCells *part : parts) {
            row += static_cast<std::size_t>(part->leadingNulls_);
            // The null test must come before the subtraction, which would turn the code into an
            // ordinary number.
            for (const std::int64_t v : part->values_)
                out[row++] = v == kNullCode ? cellNullOf<T>() : static_cast<T>(less(v, bias));
        }
        return out;
    };
    switch (width) {
    case 1: return std::make_shared<SampleIntColumn>(narrowed(std::int8_t{}), nullptr);
    case 2: return std::make_shared<SampleIntColumn>(narrowed(std::int16_t{}), nullptr);
    case 3: return std::make_shared<SampleIntColumn>(narrowed(std::int32_t{}), nullptr);
    default: {
        std::shared_ptr<const SampleRowSet> minimum;
        if (!minimumRows.empty())
            minimum = std::make_shared<SampleRowSet>(std::move(minimumRows));
        return std::make_shared<SampleIntColumn>(narrowed(std::int64_t{}), std::move(minimum));
    }
    }
}

SampleBoolColumnPtr CsvFlagCells::build(std::span<const CsvFlagCells *const> parts)
{
    bool any = false;
    std::size_t total = 0;
    for (const CsvFlagCells *part : parts) {
        total += part->flags_.size();
        // A false flag counts as a value; only -1 is null.
        any = any || std::any_of(part->flags_.begin(), part->flags_.end(), [](std::int8_t f) { return f >= 0; });
    }
    if (!any)
        return nullptr;
    std::vector<std::int8_t> flags;
    flags.reserve(total);
    for (const CsvFlagCells *part : parts)
        flags.insert(flags.end(), part->flags_.begin(), part->flags_.end());
    return std::make_shared<SampleBoolColumn>(std::move(flags));
}

// Parts keep raw differences, so the first one found serves as base for all: 1000, 1002, null,
// 1001 become base 1000 with 0, 2, null, 1, which fit a narrow column.
SampleOffsetColumnPtr CsvOffsetCells::build(std::span<const CsvOffsetCells *const> parts)
{
    std::optional<std::int64_t> base;
    std::vector<const CsvIntegerCells *> differences;
    for (const CsvOffsetCells *part : parts) {
        if (!base)
            base = part->first_;
        differences.push_back(&part->differences_);
    }
    auto offsets = CsvIntegerCells::build(differences, base.value_or(0));
    return offsets ? std::make_shared<SampleOffsetColumn>(base.value_or(0), std::move(offsets)) : nullptr;
}

SampleTimeColumns CsvTimeCells::build(std::span<const CsvTimeCells *const> parts)
{
    bool ordered = true;
    bool seen = false;
    std::int64_t last = 0;
    std::vector<const CsvIntegerCells *> elapsed;
    std::vector<const CsvOffsetCells *> timestamps;
    for (const CsvTimeCells *part : parts) {
        elapsed.push_back(&part->elapsed_);
        timestamps.push_back(&part->timestamps_);
        // An empty part still has its default times of 0, which would break the order check.
        if (part->length() == 0)
            continue;
        // Each part checked only its own rows, so the seam is compared here: a part starting at
        // 4000 after one ending at 5000 is out of order, while equal times are not.
        ordered = ordered && part->ordered_ && !(seen && part->firstElapsed_ < last);
        seen = true;
        last = part->lastElapsed_;
    }
    SampleTimeColumns out{CsvIntegerCells::build(elapsed), CsvOffsetCells::build(timestamps), nullptr, ordered};
    // Without rows the builds answer null; empty columns take their place, so both pointers are
    // set in the result.
    if (!out.elapsed)
        out.elapsed = std::make_shared<SampleIntColumn>();
    if (!out.timestamps)
        out.timestamps = std::make_shared<SampleOffsetColumn>();
    return out;
}

} // namespace quintrel
