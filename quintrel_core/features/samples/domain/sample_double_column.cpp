/*
 * Stores nullable doubles compactly, as integers times a power of ten, and falls back to plain
 * doubles when a value does not fit that form exactly. The builder chooses scale and width from
 * the first value, then widens or rescales what it holds when a later value needs it; once it has
 * switched to doubles it stays there. In integer storage the lowest code means null and the next
 * one negative zero. In double storage NaN means null, unless the row is listed in the set of rows
 * whose value really is NaN. Finished columns tell nulls from values by the same codes.
 */
#include "quintrel_core/features/samples/domain/sample_double_column.h"

#include "quintrel_core/platform/number_text.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quintrel {
namespace {

// Indexed by the number of decimals, in step with kPowers. These powers are exact as doubles, so
// dividing a code by its scale rounds once.
constexpr double kScales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0, 10000000.0};
constexpr std::int64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
// With at most 7 decimals the scaled product stays within 2e16, well inside 64 bits, so the casts
// to integer are defined.
constexpr double kMaxScaledMagnitude = 2e9;
constexpr std::int64_t kMaxStored = 2147483645;  // 2^31 - 3

// The type's minimum stands for null and minimum + 1 for negative zero: -128 and -127 in one byte.
template <typename T>
constexpr std::int64_t scaledNullOf() { return std::numeric_limits<T>::min(); }

// Stored integers of width 1, 2, 3 must stay below these in magnitude.
constexpr std::int64_t limitOf(int widthCode)
{
    // The limit is exclusive because its negative is the code for negative zero, so one byte holds
    // -126 to 126.
    return widthCode == 1 ? 127 : widthCode == 2 ? 32767 : 2147483647LL;
}

int widthFor(std::int64_t magnitude)
{
    // A magnitude of 126 still fits one byte, while 127 needs two. The caller has to rule out
    // magnitudes too large for four bytes.
    return magnitude < 127 ? 1 : magnitude < 32767 ? 2 : 3;
}

// llround for |v| below 2^62, inline: the library call showed in load profiles. The
// fraction v - trunc(v) is exact, so halves round away from zero as llround does.
std::int64_t roundScaled(double v)
{
    std::int64_t i = static_cast<std::int64_t>(v);
    const double fraction = v - static_cast<double>(i);
    if (fraction >= 0.5)
        ++i;
    else if (fraction <= -0.5)
        --i;
    return i;
}

// Zero compares equal to negative zero, so the sign bit has to be asked for.
bool isNegativeZero(double x) { return x == 0.0 && std::signbit(x); }

template <typename T>
void reserveGrowth(std::vector<T> &v)
{
    if (v.size() < v.capacity())
        return;
    // Grows by half plus 16 elements, so a capacity of 16 becomes 40.
    const size_t cap = v.capacity();
    v.reserve(cap + cap / 2 + 16);
}

template <typename T>
void pushCode(SampleDoubleStorage &storage, std::int64_t code)
{
    auto &v = *std::get_if<std::vector<T>>(&storage);
    reserveGrowth(v);
    v.push_back(static_cast<T>(code));
}

template <typename T>
std::vector<T> nullFilled(int count, int capacity)
{
    // Capacity is reserved first so that the leading nulls and the values after them share one
    // allocation.
    std::vector<T> v;
    v.reserve(static_cast<size_t>(capacity));
    if constexpr (std::is_same_v<T, double>)
        v.assign(static_cast<size_t>(count), std::numeric_limits<double>::quiet_NaN());
    else
        v.assign(static_cast<size_t>(count), static_cast<T>(scaledNullOf<T>()));
    return v;
}

SampleDoubleStorage scaledStorage(int widthCode, int count, int capacity)
{
    switch (widthCode) {
    case 1: return nullFilled<std::int8_t>(count, capacity);
    case 2: return nullFilled<std::int16_t>(count, capacity);
    default: return nullFilled<std::int32_t>(count, capacity);
    }
}

} // namespace

// Finds the fewest decimals, 0 to 7, at which the rounded integer divided by its scale gives back
// exactly the same double. For 12.34 the tries are 12, 12.3 and then 1234 / 100, so the answer is
// 2. NaN, infinities, magnitudes above 2e9 and values such as 1.0 / 3 have none. Negative zero
// answers 0.
std::optional<int> sampleDecimalsOf(double x)
{
    if (x == 0.0)
        return 0;
    if (!std::isfinite(x) || std::fabs(x) > kMaxScaledMagnitude)
        return std::nullopt;
    for (int d = 0; d <= 7; ++d) {
        const std::int64_t n = roundHalfAwayFromZero(x * kScales[d]);
        if (std::llabs(n) > kMaxStored)
            continue;
        if (static_cast<double>(n) / kScales[d] == x)
            return d;
    }
    return std::nullopt;
}

SampleDoubleColumn::SampleDoubleColumn(SampleDoubleStorage storage, double scale, std::shared_ptr<const SampleRowSet> nanRows)
    : storage_(std::move(storage)), scale_(scale), nanRows_(std::move(nanRows))
{
    // Length, data pointer and width code are taken once from the storage. The pointer refers to
    // the vector's own buffer, so the storage must not be resized or replaced afterwards.
    length_ = std::visit([](const auto &v) { return static_cast<int>(v.size()); }, storage_);
    data_ = std::visit([](const auto &v) { return static_cast<const void *>(v.data()); }, storage_);
    widthCode_ = static_cast<int>(storage_.index());
}

// Decides what a NaN found in the storage means: a listed row holds a genuine NaN, any other is
// null.
std::optional<double> SampleDoubleColumn::readNan(int row) const
{
    if (sampleRowSetContains(nanRows_.get(), row))
        return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

bool SampleDoubleColumn::hasValueAt(int row) const
{
    checkRowIndex(row, length_);
    // The case numbers are the variant's indices, which equal the width codes. Negative zero's
    // code differs from these minima, so it counts as a value.
    switch (storage_.index()) {
    case 1: return std::get<1>(storage_)[row] != -128;
    case 2: return std::get<2>(storage_)[row] != -32768;
    case 3: return std::get<3>(storage_)[row] != std::numeric_limits<std::int32_t>::min();
    default: {
        const double v = std::get<0>(storage_)[row];
        return !std::isnan(v) || sampleRowSetContains(nanRows_.get(), row);
    }
    }
}

int SampleDoubleColumn::valueCount() const
{
    return std::visit(
        [this](const auto &v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            int count = 0;
            if constexpr (std::is_same_v<T, double>) {
                // Without listed rows, NaN can only mean null, so comparing a number with itself
                // is enough; otherwise the row set has to be asked as well.
                if (!nanRows_) {
                    for (const double x : v)
                        count += x == x ? 1 : 0;
                    return count;
                }
                for (int row = 0; row < length_; ++row)
                    count += hasValueAt(row) ? 1 : 0;
            } else {
                for (const T n : v)
                    count += n != scaledNullOf<T>() ? 1 : 0;
            }
            return count;
        },
        storage_);
}

// Searches backwards and stops at the first null found. An empty column, or one with a value in
// each row, gives -1; a genuine NaN is not a missing value.
int SampleDoubleColumn::lastRowWithoutValue() const
{
    return std::visit(
        [this](const auto &v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            for (int row = length_ - 1; row >= 0; --row) {
                const T n = v[static_cast<size_t>(row)];
                if constexpr (std::is_same_v<T, double>) {
                    if (n != n && !sampleRowSetContains(nanRows_.get(), row))
                        return row;
                } else if (n == scaledNullOf<T>()) {
                    return row;
                }
            }
            return -1;
        },
        storage_);
}

size_t SampleDoubleColumn::storageBytes() const
{
    const size_t values = variantStorageBytes(storage_);
    return values + (nanRows_ ? nanRows_->size() * sizeof(std::int32_t) : 0);
}

SampleDoubleColumnPtr SampleDoubleColumn::slice(int start, int end) const
{
    checkSliceRange(start, end, length_);
    SampleDoubleStorage part = sliceVariantStorage(storage_, start, end);
    // The integers in the part are still in this column's scale, so the scale is passed on even if
    // the part alone could do with fewer decimals.
    return std::make_shared<SampleDoubleColumn>(std::move(part), scale_, sliceRowSet(nanRows_, start, end));
}

// Rebuilds the column through a builder, so width and scale are chosen afresh for the new
// contents. A row mapped to an empty optional becomes null, and keys outside the column have no
// effect. The result is null when the builder ends up with no storage.
SampleDoubleColumnPtr SampleDoubleColumn::replacing(const std::map<int, std::optional<double>> &replacements) const
{
    SampleDoubleColumnBuilder builder(length_);
    for (int row = 0; row < length_; ++row) {
        const auto it = replacements.find(row);
        builder.add(it != replacements.end() ? it->second : (*this)[row]);
    }
    return builder.build();
}

SampleDoubleColumnBuilder::SampleDoubleColumnBuilder(int capacityHint)
    : capacityHint_(capacityHint < 16 ? 16 : capacityHint)
{
}

// Unscaled storage keeps NaN for a missing value and remembers rows whose value is NaN.
inline void SampleDoubleColumnBuilder::pushRaw(std::vector<double> &v, bool present, double value)
{
    if (!present) {
        v.push_back(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    if (std::isnan(value))
        nanRows_.push_back(length_);
    // Both a missing and a genuine NaN leave NaN in the vector; the row list alone keeps them
    // apart.
    v.push_back(value);
}

// Goes through add() until the storage consists of doubles. No later value can change the format
// from then on, so the rest is appended directly with one reservation.
void SampleDoubleColumnBuilder::addAll(const std::vector<std::optional<double>> &values)
{
    std::size_t i = 0;
    for (; i < values.size() && !(storage_ && widthCode_ == 0); ++i)
        add(values[i]);
    if (i == values.size())
        return;
    auto &v = std::get<0>(*storage_);
    v.reserve(v.size() + (values.size() - i));
    for (; i < values.size(); ++i) {
        pushRaw(v, values[i].has_value(), values[i].value_or(0));
        // Raised after the push because pushRaw() records length_ as the row of a NaN.
        ++length_;
    }
}

// Creates the storage from the first value and fills the earlier rows, length_ of them, with
// nulls; the value itself is not stored here. For 12.34 it picks 2 decimals, scale 100 and, as
// 1234 exceeds one byte, a width of two.
void SampleDoubleColumnBuilder::start(double x)
{
    const int capacity = length_ < capacityHint_ ? capacityHint_ : length_ + 16;
    const auto d = sampleDecimalsOf(x);
    if (!d) {
        widthCode_ = 0;
        storage_ = nullFilled<double>(length_, capacity);
        return;
    }
    decimals_ = *d;
    scale_ = kScales[*d];
    widthCode_ = widthFor(std::llabs(roundHalfAwayFromZero(x * scale_)));
    storage_ = scaledStorage(widthCode_, length_, capacity);
}

// Appends one cell, changing the format first if the value does not fit. Storage must already
// exist. With 12.5 held as 125 at scale 10, adding 12.34 rounds to 123, which reads back as 12.3;
// the column is rescaled to 100, 125 becomes 1250, and the next pass stores 1234.
void SampleDoubleColumnBuilder::store(bool present, double value)
{
    // A rescale always makes room for the value; the second pass is a guard.
    for (int attempt = 0;; ++attempt) {
        if (widthCode_ == 0) {
            auto &v = std::get<0>(*storage_);
            reserveGrowth(v);
            pushRaw(v, present, value);
            return;
        }
        const std::int64_t nullCode = widthCode_ == 1 ? scaledNullOf<std::int8_t>()
            : widthCode_ == 2                         ? scaledNullOf<std::int16_t>()
                                                      : scaledNullOf<std::int32_t>();
        std::int64_t code;
        if (!present) {
            code = nullCode;
        } else if (isNegativeZero(value)) {
            // Needs its own code, since a plain 0 would pass the equality test below and lose the
            // sign.
            code = nullCode + 1;
        } else {
            const double x = value;
            std::optional<std::int64_t> n;
            if (std::isfinite(x) && std::fabs(x) <= kMaxScaledMagnitude)
                n = roundScaled(scale_ * x);
            // A code is accepted only if dividing it by the scale returns the very same double, so
            // scaling loses nothing. NaN and infinity leave n empty and end up in double storage.
            if (!n || static_cast<double>(*n) / scale_ != x || std::llabs(*n) >= limitOf(widthCode_)) {
                if (attempt == 0)
                    rescaleFor(x);
                else
                    toFloatingPoint();
                continue;
            }
            code = *n;
        }
        // A switch on the known width, not a visit: this runs once per cell.
        switch (widthCode_) {
        case 1: pushCode<std::int8_t>(*storage_, code); break;
        case 2: pushCode<std::int16_t>(*storage_, code); break;
        default: pushCode<std::int32_t>(*storage_, code); break;
        }
        return;
    }
}

// Finds a scale and width that hold both the new value and the existing ones, and converts the
// existing codes. It does not append the value; store() does that on its next pass.
void SampleDoubleColumnBuilder::rescaleFor(double x)
{
    const auto d = sampleDecimalsOf(x);
    if (!d) {
        toFloatingPoint();
        return;
    }
    // The number of decimals never drops, so the factor is a whole power of ten and old codes stay
    // exact.
    const int target = std::max(*d, decimals_);
    const std::int64_t factor = kPowers[target - decimals_];
    std::int64_t maxAbs = std::llabs(roundHalfAwayFromZero(x * kScales[target]));
    std::visit(
        [&](const auto &v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            if constexpr (std::is_same_v<T, double>) {
                throw std::logic_error("Not a scaled column.");
            } else {
                // Skips the two special codes, whose large magnitudes would otherwise force a
                // wider type.
                for (T n : v)
                    if (n > scaledNullOf<T>() + 1)
                        maxAbs = std::max<std::int64_t>(maxAbs, std::llabs(static_cast<std::int64_t>(n) * factor));
            }
        },
        *storage_);
    // Large and finely divided values may not fit together: 1000000000 beside two-decimal values
    // needs 100000000000, so the column turns to doubles.
    if (maxAbs > kMaxStored) {
        toFloatingPoint();
        return;
    }
    const int newWidth = widthFor(maxAbs);
    SampleDoubleStorage next = scaledStorage(newWidth, 0, 0);
    std::visit(
        [&](const auto &old, auto &fresh) {
            using O = typename std::decay_t<decltype(old)>::value_type;
            using N = typename std::decay_t<decltype(fresh)>::value_type;
            if constexpr (!std::is_same_v<O, double> && !std::is_same_v<N, double>) {
                fresh.reserve(old.capacity());
                for (O n : old) {
                    // Null and negative zero are translated to the new width's own codes;
                    // multiplied by the factor they would turn into ordinary numbers.
                    if (n == scaledNullOf<O>())
                        fresh.push_back(static_cast<N>(scaledNullOf<N>()));
                    else if (n == scaledNullOf<O>() + 1)
                        fresh.push_back(static_cast<N>(scaledNullOf<N>() + 1));
                    else
                        fresh.push_back(static_cast<N>(n * factor));
                }
            }
        },
        *storage_, next);
    storage_ = std::move(next);
    widthCode_ = newWidth;
    decimals_ = target;
    scale_ = kScales[target];
}

// Converts scaled codes back to doubles. Division by the current scale restores the original
// values because store() accepted only codes for which it does.
void SampleDoubleColumnBuilder::toFloatingPoint()
{
    std::vector<double> fresh;
    std::visit(
        [&](const auto &old) {
            using O = typename std::decay_t<decltype(old)>::value_type;
            if constexpr (!std::is_same_v<O, double>) {
                fresh.reserve(old.capacity());
                for (O n : old) {
                    if (n == scaledNullOf<O>())
                        fresh.push_back(std::numeric_limits<double>::quiet_NaN());
                    else if (n == scaledNullOf<O>() + 1)
                        fresh.push_back(-0.0);
                    else
                        fresh.push_back(n / scale_);
                }
            }
        },
        *storage_);
    storage_ = std::move(fresh);
    widthCode_ = 0;
}

SampleDoubleColumnPtr SampleDoubleColumnBuilder::build()
{
    if (!storage_)
        return nullptr;
    SampleDoubleStorage storage = std::move(*storage_);
    storage_.reset();
    std::visit([](auto &v) { v.shrink_to_fit(); }, storage);
    std::shared_ptr<const SampleRowSet> nan;
    // A null set tells the column that no NaN in it is genuine, which lets valueCount() take its
    // shorter path.
    if (!nanRows_.empty())
        nan = std::make_shared<SampleRowSet>(std::move(nanRows_));
    // Doubles are stored unscaled, so their column gets 1.0 even if the builder still has a scale
    // from before the conversion.
    return std::make_shared<SampleDoubleColumn>(std::move(storage), widthCode_ == 0 ? 1.0 : scale_, std::move(nan));
}

} // namespace quintrel
