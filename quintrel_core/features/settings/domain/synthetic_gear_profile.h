#pragma once

#include "quintrel_core/platform/json.h"

#include <functional>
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
    bool isMatureFor(int gear) const;
    int learnedGearCount() const { return static_cast<int>(rpmPerKph_.size()); }
    std::optional<int> highestLearnedGear() const;
    bool isEmpty() const { return rpmPerKph_.empty(); }
    bool isCompleteFor(int forwardGearCount) const;

    // Keeps gears 1..forwardGearCount with a positive finite ratio and positive counts, then
    // repairs colliding or inverted neighbours and heals a ladder learned a slot off.
    SyntheticGearProfile normalized(int forwardGearCount) const;

    // One observation of a gear's ratio, weighted by how often the gear was seen before.
    // Mature gears are frozen.
    SyntheticGearProfile learnGear(int gear, double rpmPerKph, int forwardGearCount, bool firstInRun) const;

    struct HealedDroppedGear;
    // Moves the gears above a skipped real gear up one slot; none when nothing moved.
    std::optional<HealedDroppedGear> healedDroppedGear(int forwardGearCount) const;

    // Every gear up one slot under a new first gear.
    SyntheticGearProfile shiftedUp(int forwardGearCount, qint64 firstGearSamples, double firstGearRpmPerKph) const;
    // Whether this is exactly previous moved up one slot under that first gear.
    bool isMovedUpFrom(const SyntheticGearProfile &previous, double firstGearRpmPerKph) const;

    Json toJson() const;
    static SyntheticGearProfile fromJson(const Json &value, int forwardGearCount);

    bool operator==(const SyntheticGearProfile &other) const;
    // Independent of the order in which gears were stored.
    size_t hash() const;

private:
    SyntheticGearProfile normalizedWith(int forwardGearCount, bool healDroppedGear) const;

    GearMap<double> rpmPerKph_;
    GearMap<qint64> sampleCounts_;
    GearMap<qint64> sessionCounts_;
};

struct SyntheticGearProfile::HealedDroppedGear {
    int movedFromGear; // former slot of the lowest gear moved up
    SyntheticGearProfile profile;
};

// Integer index read from loose JSON: integers, integral reals, and text that parses.
std::optional<qint64> readJsonIndex(const Json &value);

} // namespace quintrel

template <>
struct std::hash<quintrel::SyntheticGearProfile> {
    size_t operator()(const quintrel::SyntheticGearProfile &p) const { return p.hash(); }
};
