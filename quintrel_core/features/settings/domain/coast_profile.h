#pragma once

#include "quintrel_core/platform/json.h"

#include <array>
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

// A profile's bin deadbands looked up once, for a pass that asks for one at every sample.
class CoastDeadbands {
public:
    explicit CoastDeadbands(const CoastProfile &profile);
    // CoastProfile::deadbandGForSpeedForTesting, looked up in the cached bins.
    std::optional<double> forSpeed(std::optional<double> speedKph) const;
    // The same for a speed there is: sets deadbandG and answers whether there is one.
    bool forSpeed(double speedKph, double &deadbandG) const;

private:
    std::array<std::optional<double>, 8> bins_;
};

} // namespace quintrel
