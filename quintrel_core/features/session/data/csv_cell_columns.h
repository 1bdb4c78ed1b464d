#pragma once

#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/samples/domain/sample_bool_column.h"
#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/features/samples/domain/sample_offset_column.h"
#include "quintrel_core/features/samples/domain/sample_time_columns.h"

#include <QtCore/QtGlobal>

#include <cstdint>
#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace quintrel {

// Column accumulators for decoders that cut their own cells: each parse call reads one cell
// from p up to the next comma or the line end, appends one value and answers where the cell
// ends. Values are kept raw (decimals as mantissa and decimal count) and turned into the same
// columns the sample column builders make from the parsed values.

// Cells are short: a plain loop beats a memchr call.
inline const char *csvCellEnd(const char *p, const char *end)
{
    while (p < end && *p != ',')
        ++p;
    return p;
}

inline bool csvIsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Digits read a word at a time. Each word is taken only when all its bytes are digits, a
// branch the predictor learns cell by cell, so where the next cell starts stays a prediction
// as in the byte loop; a length counted from the word's bits would make each cell wait for the
// one before. Words are read little-endian: the first byte is the lowest.
constexpr bool kCsvWordDigits = std::endian::native == std::endian::little;

// Sets values to the digit values of the four bytes at p; true when all four are digits.
[[gnu::always_inline]] inline bool csvFourDigits(const char *p, std::uint32_t &values)
{
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    values = word ^ 0x30303030U;
    // A byte above 9 sets a high bit of itself or of its sum with 6; a carry out of such a
    // byte spoils only bytes after it, and the word is refused anyway.
    return ((values | (values + 0x06060606U)) & 0xF0F0F0F0U) == 0;
}

[[gnu::always_inline]] inline bool csvEightDigits(const char *p, std::uint64_t &values)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    values = word ^ 0x3030303030303030ULL;
    return ((values | (values + 0x0606060606060606ULL)) & 0xF0F0F0F0F0F0F0F0ULL) == 0;
}

// Sets values to 0 and the digit values of the three bytes after the point at p; true when
// they are digits.
[[gnu::always_inline]] inline bool csvPointAndThreeDigits(const char *p, std::uint32_t &values)
{
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    values = word ^ 0x3030302EU;
    return ((values | (values + 0x06060606U)) & 0xF0F0F0F0U) == 0;
}

// The number four digit values make, the first digit the most significant.
[[gnu::always_inline]] inline std::uint32_t csvFourDigitsValue(std::uint32_t values)
{
    values = values * 10 + (values >> 8); // pairs in bytes 0 and 2
    return (values & 0xFF) * 100 + ((values >> 16) & 0xFF);
}

[[gnu::always_inline]] inline std::uint64_t csvEightDigitsValue(std::uint64_t values)
{
    values = values * 10 + (values >> 8); // pairs in bytes 0, 2, 4 and 6
    return (((values & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)))
            + (((values >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))))
        >> 32;
}

inline constexpr std::uint64_t kCsvPowersOfTen[17] = {1,           10,           100,           1000,
                                                      10000,       100000,       1000000,       10000000,
                                                      100000000,   1000000000,   10000000000,   100000000000,
                                                      1000000000000, 10000000000000, 100000000000000, 1000000000000000,
                                                      10000000000000000};

// How many of the eight digit values of a word (a text word less '0' in every byte) lead it,
// 0 to 8. The first byte that is no digit sets a high bit of itself or of its sum with 6, and
// any carry out of it reaches only bytes after it.
[[gnu::always_inline]] inline int csvLeadingDigitCount(std::uint64_t values)
{
    const std::uint64_t others = (values | (values + 0x0606060606060606ULL)) & 0xF0F0F0F0F0F0F0F0ULL;
    return others ? std::countr_zero(others) / 8 : 8;
}

// The number the first count (0 to 8) digit values of a word make.
[[gnu::always_inline]] inline std::uint64_t csvLeadingDigitsValue(std::uint64_t values, int count)
{
    // Moved to the top, the digits fill the high bytes and zeros the low ones.
    return count > 0 ? csvEightDigitsValue(values << (64 - 8 * count)) : 0;
}

// Appends the digits from q to value and moves q past them. Cells of four digits or more take
// words; shorter ones pay one refused word. Past the first four digits, the run of digits in
// the next eight bytes is read as one word whatever its length, where the line has them.
[[gnu::always_inline]] inline std::uint64_t csvAppendDigits(const char *&q, const char *end, std::uint64_t value)
{
    if constexpr (kCsvWordDigits) {
        std::uint32_t four;
        if (end - q >= 4 && csvFourDigits(q, four)) {
            value = value * 10000 + csvFourDigitsValue(four);
            q += 4;
            while (end - q >= 8) {
                std::uint64_t word;
                std::memcpy(&word, q, sizeof word);
                const std::uint64_t values = word ^ 0x3030303030303030ULL;
                const int count = csvLeadingDigitCount(values);
                value = value * kCsvPowersOfTen[count] + csvLeadingDigitsValue(values, count);
                q += count;
                if (count < 8)
                    return value;
            }
            std::uint64_t eight;
            while (end - q >= 8 && csvEightDigits(q, eight)) {
                value = value * 100000000 + csvEightDigitsValue(eight);
                q += 8;
            }
            if (end - q >= 4 && csvFourDigits(q, four)) {
                value = value * 10000 + csvFourDigitsValue(four);
                q += 4;
            }
        }
    }
    for (; q < end && csvIsDigit(*q); ++q)
        value = value * 10 + static_cast<std::uint64_t>(*q - '0');
    return value;
}

// Append-only values of one accumulator: a push is a store and an increment; growing is
// out of line. Copies copy the values.
template <typename T>
class CsvCellBuffer {
public:
    CsvCellBuffer() = default;
    CsvCellBuffer(const CsvCellBuffer &other) { *this = other; }
    CsvCellBuffer(CsvCellBuffer &&) noexcept = default;
    CsvCellBuffer &operator=(const CsvCellBuffer &other)
    {
        if (this != &other) {
            data_.reset(other.size_ ? new T[other.size_] : nullptr);
            std::copy(other.begin(), other.end(), data_.get());
            size_ = capacity_ = other.size_;
        }
        return *this;
    }
    CsvCellBuffer &operator=(CsvCellBuffer &&) noexcept = default;

    void reserve(std::size_t n)
    {
        if (n > capacity_)
            reallocate(n);
    }
    [[gnu::always_inline]] void push_back(T value)
    {
        if (size_ == capacity_) [[unlikely]]
            reallocate(capacity_ * 2 + 16);
        data_[size_++] = value;
    }
    void assign(std::size_t n, T value)
    {
        reserve(n);
        std::fill(data_.get(), data_.get() + n, value);
        size_ = n;
    }
    void truncate(std::size_t n) { size_ = std::min(n, size_); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    const T *begin() const { return data_.get(); }
    const T *end() const { return data_.get() + size_; }

private:
    [[gnu::noinline]] void reallocate(std::size_t capacity)
    {
        std::unique_ptr<T[]> fresh(new T[capacity]);
        std::copy(begin(), end(), fresh.get());
        data_ = std::move(fresh);
        capacity_ = capacity;
    }

    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Two arrays of values pushed together, a decimal's mantissa and its decimal count: one length
// and one capacity for both, so that a push checks and counts once.
template <typename A, typename B>
class CsvCellPairs {
public:
    CsvCellPairs() = default;
    CsvCellPairs(const CsvCellPairs &other) { *this = other; }
    CsvCellPairs(CsvCellPairs &&) noexcept = default;
    CsvCellPairs &operator=(const CsvCellPairs &other)
    {
        if (this != &other) {
            firsts_.reset(other.size_ ? new A[other.size_] : nullptr);
            seconds_.reset(other.size_ ? new B[other.size_] : nullptr);
            std::copy(other.firsts(), other.firsts() + other.size_, firsts_.get());
            std::copy(other.seconds(), other.seconds() + other.size_, seconds_.get());
            size_ = capacity_ = other.size_;
        }
        return *this;
    }
    CsvCellPairs &operator=(CsvCellPairs &&) noexcept = default;

    void reserve(std::size_t n)
    {
        if (n > capacity_)
            reallocate(n);
    }
    [[gnu::always_inline]] void push_back(A first, B second)
    {
        if (size_ == capacity_) [[unlikely]]
            reallocate(capacity_ * 2 + 16);
        // Length and arrays read before the stores: a store of bytes may alias them.
        const std::size_t at = size_;
        A *firsts = firsts_.get();
        B *seconds = seconds_.get();
        size_ = at + 1;
        firsts[at] = first;
        seconds[at] = second;
    }
    void assign(std::size_t n, A first, B second)
    {
        reserve(n);
        std::fill(firsts_.get(), firsts_.get() + n, first);
        std::fill(seconds_.get(), seconds_.get() + n, second);
        size_ = n;
    }
    void truncate(std::size_t n) { size_ = std::min(n, size_); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const A *firsts() const { return firsts_.get(); }
    const B *seconds() const { return seconds_.get(); }

private:
    [[gnu::noinline]] void reallocate(std::size_t capacity)
    {
        std::unique_ptr<A[]> firsts(new A[capacity]);
        std::unique_ptr<B[]> seconds(new B[capacity]);
        std::copy(firsts_.get(), firsts_.get() + size_, firsts.get());
        std::copy(seconds_.get(), seconds_.get() + size_, seconds.get());
        firsts_ = std::move(firsts);
        seconds_ = std::move(seconds);
        capacity_ = capacity;
    }

    std::unique_ptr<A[]> firsts_;
    std::unique_ptr<B[]> seconds_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class CsvDecimalCells {
public:
    void reserve(qsizetype rows)
    {
        cells_.reserve(static_cast<std::size_t>(rows));
    }
    qsizetype length() const { return leadingNulls_ + static_cast<qsizetype>(cells_.size()); }
    [[gnu::always_inline]] void addNull()
    {
        if (cells_.empty())
            ++leadingNulls_; // columns nobody fills take no memory
        else
            push(0, kNull);
    }
    // Answers the end of the cell; the value parses as parseCsvDecimal does.
    [[gnu::always_inline]] const char *parse(const char *p, const char *end)
    {
        if (p == end || *p == ',') {
            addNull();
            return p;
        }
        const char *q = p;
        bool negative = false;
        if (q < end && *q == '-') {
            negative = true;
            ++q;
        }
        if (q < end && csvIsDigit(*q)) {
            // Digits past 15 wrap the mantissa harmlessly: such cells take the general parse.
            std::uint64_t mantissa = 0;
            const char *digits = q;
            for (; q < end && csvIsDigit(*q); ++q)
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
            auto count = q - digits;
            int decimals = 0;
            bool fractionOk = true;
            if (q < end && *q == '.') {
                if constexpr (kCsvWordDigits) {
                    // Three decimals, as most readings are written: read as one word, their
                    // trailing zeros dropped in one step.
                    std::uint32_t point;
                    if (count <= 12 && end - q >= 4 && csvPointAndThreeDigits(q, point)
                        && (end - q == 4 || q[4] == ',')) {
                        // A marker on the point's byte stops the count of zero bytes from the top.
                        const std::uint32_t nonZero = ((point + 0x7F7F7F7FU) & 0x80808080U) | 0x80U;
                        const int zeros = std::countl_zero(nonZero) / 8;
                        decimals = 3 - zeros;
                        mantissa = mantissa * kCsvPowersOfTen[decimals] + csvFourDigitsValue(point << (8 * zeros));
                        store(mantissa, decimals, negative);
                        return q + 4;
                    }
                }
                const char *fraction = ++q;
                mantissa = csvAppendDigits(q, end, mantissa);
                decimals = static_cast<int>(q - fraction);
                count += q - fraction;
                fractionOk = decimals > 0;
            }
            if (count <= 15 && fractionOk && (q == end || *q == ',')) {
                // Trailing zeros go, so the decimal count is the least that holds the value.
                for (std::uint64_t tenth; decimals > 0 && (tenth = tenthOf(mantissa)) * 10 == mantissa; --decimals)
                    mantissa = tenth;
                store(mantissa, decimals, negative);
                return q;
            }
        }
        return parseGeneral(p, q, end);
    }
    // Out of line, as is addReal: inlined at every cell of a row they would crowd the hot
    // code out of the instruction cache.
    [[gnu::noinline]] void addReal(double value)
    {
        reals_.emplace_back(static_cast<std::int32_t>(length()), value);
        push(0, kReal);
    }
    void truncate(qsizetype rows);
    // Null when every value is null, like SampleDoubleColumnBuilder.
    SampleDoubleColumnPtr build() const { return build(std::span<const CsvDecimalCells *const>(std::array{this})); }
    // One column of the parts' rows one after the other.
    static SampleDoubleColumnPtr build(std::span<const CsvDecimalCells *const> parts);

private:
    static constexpr std::int8_t kNull = -1;
    static constexpr std::int8_t kReal = -2;
    static constexpr std::int8_t kNegativeZero = -3;
    static constexpr double kPowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

    // A fast-path value: its mantissa and least decimal count.
    [[gnu::always_inline]] void store(std::uint64_t mantissa, int decimals, bool negative)
    {
        const auto signedMantissa = static_cast<std::int64_t>(mantissa);
        if (mantissa == 0 && negative) {
            push(0, kNegativeZero);
            negativeZeros_ = true;
        } else if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            push(static_cast<std::int32_t>(negative ? -signedMantissa : signedMantissa), static_cast<std::int8_t>(decimals));
            // The column's scale is found from these: the decimal counts seen, and the largest
            // magnitude at each.
            decimalCounts_ |= 1U << decimals;
            auto &largest = largestAt_[static_cast<std::size_t>(decimals)];
            largest = std::max(largest, static_cast<std::uint32_t>(mantissa));
        } else {
            addReal(static_cast<double>(negative ? -signedMantissa : signedMantissa) / kPowersOfTen[decimals]);
        }
    }
    // v / 10 as a multiply: where the parse is inlined cell by cell, the compiler may otherwise
    // emit a divide, many times slower.
    [[gnu::always_inline]] static std::uint64_t tenthOf(std::uint64_t v)
    {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(v) * 0xCCCCCCCCCCCCCCCDULL) >> 67);
    }
    // The cell from p that the fast path left at q; the general parse.
    [[gnu::noinline]] const char *parseGeneral(const char *p, const char *q, const char *end)
    {
        const char *cellEnd = csvCellEnd(q, end);
        if (cellEnd == p) {
            addNull();
            return cellEnd;
        }
        const auto value = parseCsvDecimal(std::string_view(p, static_cast<std::size_t>(cellEnd - p)));
        if (value)
            addReal(*value);
        else
            addNull();
        return cellEnd;
    }
    [[gnu::always_inline]] void push(std::int32_t mantissa, std::int8_t decimals)
    {
        if (leadingNulls_ > 0 && cells_.empty()) [[unlikely]]
            openStorage();
        cells_.push_back(mantissa, decimals);
    }
    void openStorage();
    double valueAt(std::size_t index, std::size_t &nextReal) const;

    qsizetype leadingNulls_ = 0;
    // After the leading nulls: the mantissas, and the decimal counts, 0 to 15 or one of the codes
    // above.
    CsvCellPairs<std::int32_t, std::int8_t> cells_;
    // What store() saw of the values with a mantissa: bit d of decimalCounts_ for each decimal
    // count d, the largest magnitude at each count, and whether a negative zero came. Truncating
    // values leaves them unknown.
    std::uint32_t decimalCounts_ = 0;
    std::array<std::uint32_t, 16> largestAt_{};
    bool negativeZeros_ = false;
    bool seenKnown_ = true;
    std::vector<std::pair<std::int32_t, double>> reals_; // by row, for values without an exact mantissa
};

class CsvIntegerCells {
public:
    void reserve(qsizetype rows) { values_.reserve(static_cast<std::size_t>(rows)); }
    qsizetype length() const { return leadingNulls_ + static_cast<qsizetype>(values_.size()); }
    [[gnu::always_inline]] void addNull()
    {
        if (values_.empty())
            ++leadingNulls_;
        else
            values_.push_back(kNullCode);
    }
    [[gnu::always_inline]] void add(std::int64_t value)
    {
        if (leadingNulls_ > 0 && values_.empty()) [[unlikely]]
            values_.assign(static_cast<std::size_t>(std::exchange(leadingNulls_, 0)), kNullCode);
        if (value == kNullCode) [[unlikely]]
            minimumRows_.push_back(static_cast<std::int32_t>(length()));
        values_.push_back(value);
    }
    // Reads a sample row's leading elapsed time and timestamp; answers the end of the
    // timestamp cell, or none when the row has one cell or either value is missing.
    [[gnu::always_inline]] static const char *readRowTimes(const char *p, const char *end, std::int64_t &elapsed,
                                                           std::int64_t &timestamp)
    {
        std::optional<std::int64_t> e;
        std::optional<std::int64_t> t;
        const char *elapsedEnd = read(p, end, e);
        if (elapsedEnd == end)
            return nullptr;
        const char *timestampEnd = read(elapsedEnd + 1, end, t);
        if (!e || !t)
            return nullptr;
        elapsed = *e;
        timestamp = *t;
        return timestampEnd;
    }
    // Sets value (parsed as parseCsvInteger does) and answers the end of the cell. The value
    // goes out through a reference: a returned optional pair stalls on its way through the stack.
    [[gnu::always_inline]] static const char *read(const char *p, const char *end, std::optional<std::int64_t> &value)
    {
        const char *q = p;
        const bool negative = q < end && *q == '-';
        if (negative)
            ++q;
        const char *digits = q;
        // Digits past 18 wrap the magnitude harmlessly: such cells take the general parse.
        const std::uint64_t magnitude = csvAppendDigits(q, end, 0);
        const auto count = q - digits;
        if (count >= 1 && count <= 18 && (q == end || *q == ',')) {
            const auto v = static_cast<std::int64_t>(magnitude);
            value = negative ? -v : v;
            return q;
        }
        return readGeneral(p, q, end, value);
    }
    // The cell from p that the fast path left at q; out of line, as in CsvDecimalCells.
    [[gnu::noinline]] static const char *readGeneral(const char *p, const char *q, const char *end,
                                                     std::optional<std::int64_t> &value)
    {
        const char *cellEnd = csvCellEnd(q, end);
        if (cellEnd == p)
            value.reset();
        else
            value = parseCsvInteger(std::string_view(p, static_cast<std::size_t>(cellEnd - p)));
        return cellEnd;
    }
    [[gnu::always_inline]] const char *parse(const char *p, const char *end)
    {
        if (p == end || *p == ',') {
            addNull();
            return p;
        }
        std::optional<std::int64_t> value;
        const char *cellEnd = read(p, end, value);
        if (value)
            add(*value);
        else
            addNull();
        return cellEnd;
    }
    void truncate(qsizetype rows);
    // Null when every value is null, like SampleIntColumnBuilder.
    SampleIntColumnPtr build() const { return build(std::span<const CsvIntegerCells *const>(std::array{this})); }
    // One column of the parts' rows one after the other, less bias on every value.
    static SampleIntColumnPtr build(std::span<const CsvIntegerCells *const> parts, std::int64_t bias = 0);

private:
    static constexpr std::int64_t kNullCode = std::numeric_limits<std::int64_t>::min();

    // None when a value less bias is the null code.
    static std::optional<SampleIntColumnPtr> buildBiased(std::span<const CsvIntegerCells *const> parts,
                                                         std::int64_t bias);

    qsizetype leadingNulls_ = 0;
    CsvCellBuffer<std::int64_t> values_;
    std::vector<std::int32_t> minimumRows_; // rows that hold the null code as a real value
};

// Tri-state flags: -1 null, 0 false, 1 true.
class CsvFlagCells {
public:
    void reserve(qsizetype rows) { flags_.reserve(static_cast<std::size_t>(rows)); }
    qsizetype length() const { return static_cast<qsizetype>(flags_.size()); }
    void add(std::int8_t flag) { flags_.push_back(flag); }
    void addNull() { flags_.push_back(-1); }
    // "true" and "false"; anything else is null.
    const char *parseBoolean(const char *p, const char *end)
    {
        const char *cellEnd = csvCellEnd(p, end);
        const auto n = cellEnd - p;
        if (n == 4 && std::memcmp(p, "true", 4) == 0)
            add(1);
        else if (n == 5 && std::memcmp(p, "false", 5) == 0)
            add(0);
        else
            addNull();
        return cellEnd;
    }
    void truncate(qsizetype rows) { flags_.truncate(static_cast<std::size_t>(rows)); }
    // Null when no flag was ever set, like SampleBoolColumnBuilder.
    SampleBoolColumnPtr build() const { return build(std::span<const CsvFlagCells *const>(std::array{this})); }
    static SampleBoolColumnPtr build(std::span<const CsvFlagCells *const> parts);

private:
    CsvCellBuffer<std::int8_t> flags_;
};

// Values stored against a per-row reference, as SampleOffsetColumnBuilder keeps them.
class CsvOffsetCells {
public:
    void reserve(qsizetype rows) { differences_.reserve(rows); }
    // Inlined, as CsvTimeCells::add: the decoders call both on every row.
    [[gnu::always_inline]] void add(std::optional<std::int64_t> value, std::int64_t reference)
    {
        if (!value) {
            differences_.addNull();
            return;
        }
        const std::int64_t difference = *value - reference;
        if (!first_)
            first_ = difference;
        differences_.add(difference);
    }
    SampleOffsetColumnPtr build() const { return build(std::span<const CsvOffsetCells *const>(std::array{this})); }
    static SampleOffsetColumnPtr build(std::span<const CsvOffsetCells *const> parts);

private:
    CsvIntegerCells differences_;
    std::optional<std::int64_t> first_;
};

// The time columns of rows read from a file, which hold UTC instants only.
class CsvTimeCells {
public:
    void reserve(qsizetype rows)
    {
        elapsed_.reserve(rows);
        timestamps_.reserve(rows);
    }
    qsizetype length() const { return elapsed_.length(); }
    [[gnu::always_inline]] void add(std::int64_t elapsedMs, std::int64_t utcMicros)
    {
        if (length() == 0)
            firstElapsed_ = elapsedMs;
        else if (elapsedMs < lastElapsed_)
            ordered_ = false;
        lastElapsed_ = elapsedMs;
        elapsed_.add(elapsedMs);
        timestamps_.add(utcMicros, elapsedMs * 1000);
    }
    // As SampleTimeColumnsBuilder builds them.
    SampleTimeColumns build() const { return build(std::span<const CsvTimeCells *const>(std::array{this})); }
    static SampleTimeColumns build(std::span<const CsvTimeCells *const> parts);

private:
    CsvIntegerCells elapsed_;
    CsvOffsetCells timestamps_;
    std::int64_t firstElapsed_ = 0;
    std::int64_t lastElapsed_ = 0;
    bool ordered_ = true;
};

} // namespace quintrel
