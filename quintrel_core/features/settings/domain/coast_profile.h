#pragma once

#include "quintrel_core/platform/json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

// Histogram of coasting decelerations per 30 km/h speed bin (0..7) and 0.025 g bucket (0..17).
class CoastProfile {
public:
    using BucketCounts = std::vector<std::pair<int, qint64>>;
    using BinCounts = std::vector<std::pair<int, BucketCounts>>;

    CoastProfile() = default;
    explicit CoastProfile(BinCounts counts) : counts_(std::move(counts)) {}

    const BinCounts &decelBucketCountsBySpeedBin() const { return counts_; }
    bool isEmpty() const { return counts_.empty(); }
    qint64 sampleCountForBin(int bin) const;
    // Coasting deceleration of a 30 km/h speed bin (0..7) in g; none below 250 observations.
    std::optional<double> deadbandGForBin(int bin) const;
    // Interpolated between the neighbouring bins' centres; none without a usable speed.
    std::optional<double> deadbandGForSpeedForTesting(std::optional<double> speedKph) const;

    Json toJson() const;
    static CoastProfile fromJson(const Json &value, bool acceptLegacy = false);

    bool operator==(const CoastProfile &other) const;

private:
    BinCounts counts_;
};

// Interpolated between the neighbouring bins' centres, whose deadbands binDeadband gives: sets
// deadbandG and answers whether there is one.
template <typename BinDeadband>
bool interpolatedCoastDeadband(double speedKph, BinDeadband &&binDeadband, double &deadbandG)
{
    if (!std::isfinite(speedKph) || speedKph < 0)
        return false;
    const double p = speedKph / 30.0 - 0.5;
    const int lower = std::clamp(static_cast<int>(std::floor(p)), -1, 7);
    const int upper = std::clamp(lower + 1, 0, 7);
    const auto dl = lower < 0 ? std::nullopt : binDeadband(lower);
    const auto du = binDeadband(upper);
    if (!dl || !du || lower == upper) {
        if (!dl && !du)
            return false;
        deadbandG = dl ? *dl : *du;
        return true;
    }
    const double t = std::clamp(p - lower, 0.0, 1.0);
    deadbandG = *dl + (*du - *dl) * t;
    return true;
}

// A profile's bin deadbands looked up once, for a pass that asks for one at every sample.
class CoastDeadbands {
public:
    explicit CoastDeadbands(const CoastProfile &profile);
    // CoastProfile::deadbandGForSpeedForTesting, looked up in the cached bins.
    std::optional<double> forSpeed(std::optional<double> speedKph) const;
    // The same for a speed there is: sets deadbandG and answers whether there is one. Inline,
    // and at once false for a profile that has learned no bin: passes ask at every sample.
    bool forSpeed(double speedKph, double &deadbandG) const
    {
        return anyBin_ && interpolatedCoastDeadband(speedKph, [this](int bin) { return bins_[static_cast<size_t>(bin)]; }, deadbandG);
    }

private:
    std::array<std::optional<double>, 8> bins_;
    bool anyBin_ = false;
};

} // namespace quintrel
