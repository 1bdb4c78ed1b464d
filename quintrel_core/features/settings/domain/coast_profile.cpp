/*
 * Reads, writes and queries a histogram of coasting samples and turns it into a deadband in g for
 * a speed. fromJson passes stored values through accumulate, which drops out-of-range entries, so
 * a parsed profile holds only bins 0 to 7 and buckets 0 to 17. deadbandGForBin takes the fullest
 * bucket of a bin, and deadbandForSpeed blends two neighbouring bins. CoastDeadbands does the
 * per-bin step once in its constructor, so it does not follow later changes to the profile.
 */
#include "quintrel_core/features/settings/domain/coast_profile.h"

#include "quintrel_core/features/settings/domain/synthetic_gear_profile.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

std::optional<qint64> positiveCount(const Json &value)
{
    const auto d = jsonReal(value);
    // Written as !(*d > 0) so that NaN is rejected too; the upper bound stays just below the
    // qint64 maximum of about 9.223e18.
    if (!d || !(*d > 0) || *d > 9.2e18)
        return std::nullopt;
    return roundHalfAwayFromZero(*d);
}

// With add the count is summed onto the bucket, otherwise it replaces what was there.
void putBucket(CoastProfile::BucketCounts &bucket, int index, qint64 count, bool add)
{
    for (auto &[i, c] : bucket) {
        if (i == index) {
            c = add ? c + count : count;
            return;
        }
    }
    bucket.emplace_back(index, count);
}

// The pointer leads into the vector and is void once bins grows, so use it before adding another
// bin.
CoastProfile::BucketCounts *binOf(CoastProfile::BinCounts &bins, int bin)
{
    for (auto &[b, buckets] : bins) {
        if (b == bin)
            return &buckets;
    }
    return nullptr;
}

// One contribution; a bin is created only when its first contribution passes.
void accumulate(CoastProfile::BinCounts &bins, const Json &binValue, const Json &bucketValue, const Json &countValue,
                bool add)
{
    const auto bin = readJsonIndex(binValue);
    const auto bucket = readJsonIndex(bucketValue);
    const auto count = positiveCount(countValue);
    // The range is checked on the 64-bit values, before the casts to int could fold a huge index
    // into it.
    if (!bin || *bin < 0 || *bin > 7 || !bucket || *bucket < 0 || *bucket > 17 || !count)
        return;
    auto *buckets = binOf(bins, static_cast<int>(*bin));
    if (!buckets) {
        bins.emplace_back(static_cast<int>(*bin), CoastProfile::BucketCounts{});
        buckets = &bins.back().second;
    }
    putBucket(*buckets, static_cast<int>(*bucket), *count, add);
}

// At 50 km/h the position is 50 / 30 - 0.5 = 1.17, so bins 1 and 2 are blended: 0.10 g and 0.16 g
// give 0.11 g.
template <typename BinDeadband>
std::optional<double> deadbandForSpeed(std::optional<double> speedKph, BinDeadband &&binDeadband)
{
    double deadbandG;
    if (!speedKph || !interpolatedCoastDeadband(*speedKph, binDeadband, deadbandG))
        return std::nullopt;
    return deadbandG;
}

} // namespace

qint64 CoastProfile::sampleCountForBin(int bin) const
{
    for (const auto &[b, buckets] : counts_) {
        if (b != bin)
            continue;
        qint64 total = 0;
        for (const auto &[i, c] : buckets)
            total += c;
        return total;
    }
    return 0;
}

Json CoastProfile::toJson() const
{
    Json j = Json::object();
    j["schemaVersion"] = 2;
    auto &bins = j["decelBucketCountsBySpeedBin"] = Json::object();
    for (const auto &[b, buckets] : counts_) {
        Json counts = Json::object();
        for (const auto &[i, c] : buckets)
            counts[std::to_string(i)] = c;
        bins[std::to_string(b)] = std::move(counts);
    }
    return j;
}

CoastProfile CoastProfile::fromJson(const Json &value, bool acceptLegacy)
{
    if (!value.is_object())
        return {};
    // acceptLegacy waives the version test only; the layout is chosen by the fields found, and the
    // array form wins when both are there.
    if (!acceptLegacy && jsonInt(value, "schemaVersion") != 2)
        return {};
    BinCounts bins;
    if (const Json *legacy = jsonField(value, "decelBucketCounts"); legacy && legacy->is_array()) {
        for (const Json &e : *legacy) {
            const Json *n = e.is_object() ? jsonField(e, "n") : nullptr;
            if (!n || !n->is_array())
                continue;
            const Json *b = jsonField(e, "b");
            const Json binValue = b ? *b : Json();
            // The bucket number is the position in n, and entries with the same b add up. A
            // missing b becomes null, which readJsonIndex turns down.
            for (std::size_t i = 0; i < n->size(); ++i)
                accumulate(bins, binValue, Json(static_cast<qint64>(i)), (*n)[i], true);
        }
        return CoastProfile(std::move(bins));
    }
    const Json *byBin = jsonField(value, "decelBucketCountsBySpeedBin");
    if (!byBin || !byBin->is_object())
        return {};
    for (auto it = byBin->begin(); it != byBin->end(); ++it) {
        if (!it.value().is_object())
            continue;
        // Collected apart because two keys, such as "3" and "03", can name the same bin: the later
        // one replaces the earlier buckets instead of merging. One key yields at most one bin,
        // hence front().
        BinCounts fresh;
        for (auto bt = it.value().begin(); bt != it.value().end(); ++bt)
            accumulate(fresh, Json(it.key()), Json(bt.key()), bt.value(), false);
        if (fresh.empty())
            continue;
        if (auto *existing = binOf(bins, fresh.front().first))
            *existing = std::move(fresh.front().second);
        else
            bins.push_back(std::move(fresh.front()));
    }
    return CoastProfile(std::move(bins));
}

bool CoastProfile::operator==(const CoastProfile &other) const
{
    if (counts_.size() != other.counts_.size())
        return false;
    // Takes the bins by value and sorts the copy, so insertion order does not affect equality.
    auto normalise = [](BinCounts bins) {
        for (auto &[b, buckets] : bins)
            std::sort(buckets.begin(), buckets.end());
        std::sort(bins.begin(), bins.end());
        return bins;
    };
    return normalise(counts_) == normalise(other.counts_);
}

std::optional<double> CoastProfile::deadbandGForBin(int bin) const
{
    // Computed on demand: two bins of 18 buckets per lookup cost less than keeping a cache.
    if (bin < 0 || bin > 7 || sampleCountForBin(bin) < 250)
        return std::nullopt;
    const BucketCounts *buckets = nullptr;
    for (const auto &[b, counts] : counts_)
        if (b == bin)
            buckets = &counts;
    if (!buckets)
        return std::nullopt;
    int mode = -1;
    qint64 best = 0;
    for (int bucket = 0; bucket <= 17; ++bucket) {
        qint64 count = 0;
        for (const auto &[i, c] : *buckets)
            if (i == bucket)
                count = c;
        // The strict comparison lets the lowest bucket win a tie.
        if (count > best) {
            best = count;
            mode = bucket;
        }
    }
    if (mode < 0)
        return std::nullopt;
    // Bucket 3 gives 4 * 0.025 + 0.05 = 0.15 g; from bucket 9 up the result is 0.3.
    return std::clamp((mode + 1) * 0.025 + 0.05, 0.06, 0.3);
}

std::optional<double> CoastProfile::deadbandGForSpeedForTesting(std::optional<double> speedKph) const
{
    return deadbandForSpeed(speedKph, [this](int bin) { return deadbandGForBin(bin); });
}

CoastDeadbands::CoastDeadbands(const CoastProfile &profile)
{
    for (int bin = 0; bin < static_cast<int>(bins_.size()); ++bin) {
        bins_[static_cast<size_t>(bin)] = profile.deadbandGForBin(bin);
        anyBin_ = anyBin_ || bins_[static_cast<size_t>(bin)].has_value();
    }
}

std::optional<double> CoastDeadbands::forSpeed(std::optional<double> speedKph) const
{
    // The interpolation asks only for bins 0 to 7, so the array index stays in range.
    return deadbandForSpeed(speedKph, [this](int bin) { return bins_[static_cast<size_t>(bin)]; });
}

} // namespace quintrel
