#pragma once

#include "quintrel_core/platform/json.h"

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

// Learned rpm-per-kph ladder of a car. Each map keeps the order in which gears were
// first stored; equality ignores that order.
class SyntheticGearProfile {
public:
    template <typename T>
    using GearMap = std::vector<std::pair<int, T>>;

    SyntheticGearProfile() = default;
    SyntheticGearProfile(GearMap<double> rpmPerKph, GearMap<qint64> sampleCounts, GearMap<qint64> sessionCounts);

    const GearMap<double> &rpmPerKphByGear() const { return rpmPerKph_; }
    const GearMap<qint64> &sampleCountsByGear() const { return sampleCounts_; }
    const GearMap<qint64> &sessionCountsByGear() const { return sessionCounts_; }

    std::optional<double> rpmPerKphFor(int gear) const;
    qint64 sampleCountFor(int gear) const;
    qint64 sessionCountFor(int gear) const;
    int learnedGearCount() const { return static_cast<int>(rpmPerKph_.size()); }
    bool isEmpty() const { return rpmPerKph_.empty(); }
    bool isCompleteFor(int forwardGearCount) const;

    // Keeps gears 1..forwardGearCount with a positive finite ratio and positive counts.
    SyntheticGearProfile normalized(int forwardGearCount) const;

    Json toJson() const;
    static SyntheticGearProfile fromJson(const Json &value, int forwardGearCount);

    bool operator==(const SyntheticGearProfile &other) const;

private:
    GearMap<double> rpmPerKph_;
    GearMap<qint64> sampleCounts_;
    GearMap<qint64> sessionCounts_;
};

// Integer index read from loose JSON: integers, integral reals, and text that parses.
std::optional<qint64> readJsonIndex(const Json &value);

} // namespace quintrel
