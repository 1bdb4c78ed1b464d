/*
 * Builds and reads nullable integer columns that keep values in 8, 16, 32 or 64 bits, with each
 * width's minimum standing for null. The builder only counts leading nulls, allocates at the first
 * value, widens when a later one does not fit, and hands its vector to an immutable column in
 * build. At 64 bits the minimum can also be a real value, so builder and column carry a set of the
 * rows where it is. The lower-bound search works on a finished column.
 */
#include "quintrel_core/features/samples/domain/sample_int_column.h"

#include "quintrel_core/features/samples/domain/lower_bound_index.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quintrel {
namespace {

template <typename T>
constexpr T intNullOf() { return std::numeric_limits<T>::min(); }

template <typename T>
void reserveIntGrowth(std::vector<T> &v)
{
    // Grows a full vector by half plus 16, so a capacity of 16 becomes 40 and an empty one still
    // gets room.
    if (v.size() < v.capacity())
        return;
    const size_t cap = v.capacity();
    v.reserve(cap + cap / 2 + 16);
}

} // namespace

int sampleIntFit(std::int64_t value)
{
    // The ranges are symmetric to leave each minimum free: 127 gives 1, but -128 gives 2.
    if (value >= -127 && value <= 127)
        return 1;
    if (value >= -32767 && value <= 32767)
        return 2;
    if (value >= -2147483647LL && value <= 2147483647LL)
        return 3;
    return 4;
}

SampleIntColumn::SampleIntColumn() : storage_(std::vector<std::int8_t>{})
{
    data_ = std::get<0>(storage_).data();
}

SampleIntColumn::SampleIntColumn(SampleIntStorage storage, std::shared_ptr<const SampleRowSet> minimumRows)
    : storage_(std::move(storage)), minimumRows_(std::move(minimumRows))
{
    length_ = std::visit([](const auto &v) { return static_cast<int>(v.size()); }, storage_);
    // Taken from the member after the move, since reads go through this pointer into the column's
    // own vector.
    data_ = std::visit([](const auto &v) { return static_cast<const void *>(v.data()); }, storage_);
    widthCode_ = static_cast<int>(storage_.index()) + 1;
}

std::optional<std::int64_t> SampleIntColumn::read64(int row) const
{
    const auto v = static_cast<const std::int64_t *>(data_)[row];
    // The row set is consulted only when the stored value is the minimum, so other reads skip the
    // lookup.
    if (v == intNullOf<std::int64_t>() && !sampleRowSetContains(minimumRows_.get(), row))
        return std::nullopt;
    return v;
}

bool SampleIntColumn::hasValueAt(int row) const
{
    return (*this)[row].has_value();
}

size_t SampleIntColumn::storageBytes() const
{
    const size_t values = variantStorageBytes(storage_);
    return values + (minimumRows_ ? minimumRows_->size() * sizeof(std::int32_t) : 0);
}

SampleIntColumnPtr SampleIntColumn::slice(int start, int end) const
{
    checkSliceRange(start, end, length_);
    SampleIntStorage part = sliceVariantStorage(storage_, start, end);
    return std::make_shared<SampleIntColumn>(std::move(part), sliceRowSet(minimumRows_, start, end));
}

// Flattened: compiled in a batch with many other sources, g++ stops inlining the column reads
// here and every probe of the search pays a call.
[[gnu::flatten]] int sampleLowerBound(const SampleIntColumn &column, std::int64_t t, int fromRow, bool ascending)
{
    // Dereferences without a check, so a null in a probed row is undefined behaviour.
    auto at = [&](int row) { return *column[row]; };
    int lo = fromRow;
    int hi = column.length();
    if (ascending && hi - lo > 64) {
        const std::int64_t first = at(lo);
        const std::int64_t last = at(hi - 1);
        // Past these two exits first < t <= last holds, which keeps the divisor below nonzero and
        // the guess between lo and hi - 1. With 101 rows from 0 to 1000 and t = 250, the guess is
        // row 25.
        if (t <= first)
            return lo;
        if (t > last)
            return hi;
        // Gallop from the guess to a bracket; exact for any ascending column.
        const int guess = lo + static_cast<int>(static_cast<double>(t - first) / static_cast<double>(last - first) * (hi - 1 - lo));
        // The answer lies after the guess. Doubling steps move low past each row below t until a
        // probe reaches t: from guess 25 with the answer at 30, probes 26, 27, 29 and 33 leave the
        // bracket 30 to 33.
        if (at(guess) < t) {
            int low = guess + 1;
            for (int step = 1;; step *= 2) {
                const int probe = guess + step;
                if (probe >= hi)
                    break;
                if (at(probe) >= t) {
                    hi = probe;
                    break;
                }
                low = probe + 1;
            }
            lo = low;
        } else {
            // The mirror case: high stays on a row already known to be at or above t, so it may
            // itself be the answer.
            int high = guess;
            for (int step = 1;; step *= 2) {
                const int probe = guess - step;
                if (probe < lo)
                    break;
                if (at(probe) < t) {
                    lo = probe + 1;
                    break;
                }
                high = probe;
            }
            hi = high;
        }
    }
    return lowerBoundIndex(hi, [&](int row) { return at(row) < t; }, lo);
}

namespace {

template <typename T>
void pushValue(SampleIntStorage &storage, std::optional<std::int64_t> value)
{
    // The storage must already hold vectors of T and the value must fit it; add ensures both by
    // widening first.
    auto &v = *std::get_if<std::vector<T>>(&storage);
    reserveIntGrowth(v);
    v.push_back(value ? static_cast<T>(*value) : intNullOf<T>());
}

} // namespace

SampleIntColumnBuilder::SampleIntColumnBuilder(int capacityHint) : capacityHint_(capacityHint < 16 ? 16 : capacityHint) {}

void SampleIntColumnBuilder::allocate(int widthCode)
{
    widthCode_ = widthCode;
    const int capacity = length_ < capacityHint_ ? capacityHint_ : length_ + 16;
    auto make = [&](auto tag) {
        using T = decltype(tag);
        std::vector<T> v;
        v.reserve(static_cast<size_t>(capacity));
        // Writes the nulls counted before storage existed: three nulls and then 5 end up as -128,
        // -128, -128, 5.
        v.assign(static_cast<size_t>(length_), intNullOf<T>());
        return v;
    };
    switch (widthCode) {
    case 1: storage_ = make(std::int8_t{}); break;
    case 2: storage_ = make(std::int16_t{}); break;
    case 3: storage_ = make(std::int32_t{}); break;
    default: storage_ = make(std::int64_t{}); break;
    }
}

void SampleIntColumnBuilder::widen(int widthCode)
{
    if (widthCode_ == 4)
        throw std::logic_error("A 64-bit column does not widen.");
    auto convert = [&](auto tag) -> SampleIntStorage {
        using T = decltype(tag);
        return std::visit(
            [&](const auto &old) {
                using O = typename std::decay_t<decltype(old)>::value_type;
                std::vector<T> v;
                v.reserve(old.capacity());
                // Nulls are translated, not cast: -128 in 8 bits must become -32768 in 16, or it
                // would turn into the real value -128.
                for (O x : old)
                    v.push_back(x == intNullOf<O>() ? intNullOf<T>() : static_cast<T>(x));
                return SampleIntStorage(std::move(v));
            },
            *storage_);
    };
    switch (widthCode) {
    case 2: storage_ = convert(std::int16_t{}); break;
    case 3: storage_ = convert(std::int32_t{}); break;
    default: storage_ = convert(std::int64_t{}); break;
    }
    widthCode_ = widthCode;
}

void SampleIntColumnBuilder::add(std::optional<std::int64_t> value)
{
    if (!storage_) {
        // Without a value there is no width to choose yet, so the row is only counted.
        if (!value) {
            ++length_;
            return;
        }
        allocate(sampleIntFit(*value));
    } else if (value) {
        const int fit = sampleIntFit(*value);
        if (fit > widthCode_)
            widen(fit);
    }
    // A switch on the known width, not a visit: this runs once per cell.
    switch (widthCode_) {
    case 1: pushValue<std::int8_t>(*storage_, value); break;
    case 2: pushValue<std::int16_t>(*storage_, value); break;
    case 3: pushValue<std::int32_t>(*storage_, value); break;
    default: pushValue<std::int64_t>(*storage_, value); break;
    }
    // Must run before the increment, while length_ is still the index of this row.
    if (value && widthCode_ == 4 && *value == intNullOf<std::int64_t>())
        minimumRows_.push_back(length_);
    ++length_;
}

void SampleIntColumnBuilder::addAll(const std::vector<long long> &values)
{
    // Going on would allocate storage without any value, and build would then return a column
    // instead of null.
    if (values.empty())
        return;
    // Starts from the current width, so a batch of small values never narrows existing storage.
    int fit = storage_ ? widthCode_ : 1;
    for (const std::int64_t value : values)
        fit = std::max(fit, sampleIntFit(value));
    if (!storage_)
        allocate(fit);
    else if (fit > widthCode_)
        widen(fit);
    auto append = [&](auto tag) {
        using T = decltype(tag);
        auto &v = *std::get_if<std::vector<T>>(&*storage_);
        v.reserve(v.size() + values.size());
        for (const std::int64_t value : values)
            v.push_back(static_cast<T>(value));
    };
    switch (widthCode_) {
    case 1: append(std::int8_t{}); break;
    case 2: append(std::int16_t{}); break;
    case 3: append(std::int32_t{}); break;
    default:
        append(std::int64_t{});
        // length_ still counts only the earlier rows here, so length_ + i is the row of values[i].
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] == intNullOf<std::int64_t>())
                minimumRows_.push_back(length_ + static_cast<int>(i));
        break;
    }
    length_ += static_cast<int>(values.size());
}

SampleIntColumnPtr SampleIntColumnBuilder::build()
{
    if (!storage_)
        return nullptr;
    SampleIntStorage storage = std::move(*storage_);
    // A moved-from optional still counts as engaged; the reset makes a second build return null.
    storage_.reset();
    std::visit([](auto &v) { v.shrink_to_fit(); }, storage);
    std::shared_ptr<const SampleRowSet> minimum;
    if (!minimumRows_.empty())
        minimum = std::make_shared<SampleRowSet>(std::move(minimumRows_));
    return std::make_shared<SampleIntColumn>(std::move(storage), std::move(minimum));
}

} // namespace quintrel
