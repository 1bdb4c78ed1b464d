/*
 * Declares a per-sample gear estimator and the state it carries between calls. Samples go to
 * estimate one by one; profile() then gives the ladder as refined so far, and ladderMoved() stays
 * true once set. Most of the private state is short runs and counters that a sample can extend or
 * reset.
 */
#pragma once

#include "quintrel_core/features/settings/domain/synthetic_gear_profile.h"

#include <deque>
#include <optional>
#include <set>
#include <vector>

namespace quintrel {

struct SyntheticGearEstimate {
    // Empty while no gear can be named.
    std::optional<int> gear;

    bool operator==(const SyntheticGearEstimate &) const = default;
};

// Names the engaged gear of each vehicle sample of one pass from rpm / speed against the
// car's gear ladder, smoothing shifts; when learning, refines the ladder as it goes.
class SyntheticGearEstimator {
public:
    SyntheticGearEstimator(int forwardGearCount, int carMaxRpm, const SyntheticGearProfile &profile, bool learnsProfile = true);

    // One sample, in time order.
    SyntheticGearEstimate estimate(std::optional<qint64> rpm, std::optional<double> speedKph);

    const SyntheticGearProfile &profile() const { return profile_; }
    bool ladderMoved() const { return ladderMoved_; }
    bool learnsProfile() const { return learnsProfile_; }

private:
    // Running totals over near-constant ratios; a count of 0 means that no run is open.
    struct StableRun {
        double sum = 0;
        int count = 0;
        double minRatio = 0;
        double maxRatio = 0;
        double minSpeed = 0;
        double maxSpeed = 0;
    };
    struct Evidence {
        double ratio;
        double speedKph;
    };
    struct ProvenRatio {
        double meanRatio;
        int runLength;
    };

    std::optional<int> handleInvalidSample();
    std::optional<int> matchedGear(double ratio) const;
    bool isInsufficientlySeparatedUpshift(int gear, double ratio) const;
    std::optional<int> acceptGear(int gear, double ratio, bool refine, bool alreadyLearned = false);
    void noteUnmatchedSample();
    std::optional<int> learnGearIfStable(bool locked, double ratio, double speedKph);
    std::optional<int> nextLearnableGear(bool locked, double ratio) const;
    bool learnFirstGearFromLockedEvidence(bool locked, double ratio, double speedKph);
    void learnMatchedGear(int gear, double ratio);
    int learnProfileGear(int gear, double ratio);
    std::optional<ProvenRatio> provenFirstGearRatio(double ratio, double speedKph);

    void clearCandidate();
    void clearStableRun() { stableRun_ = {}; }
    void clearFirstGearEvidence();

    bool learnsProfile_;
    int forwardGearCount_;
    int maxRpm_;
    // Must stay declared after forwardGearCount_, which its initialiser reads.
    SyntheticGearProfile profile_;
    std::optional<int> currentGear_;
    // Gear waiting to replace currentGear_; candidateCount_ holds the matches seen for it.
    std::optional<int> candidateGear_;
    int candidateCount_ = 0;
    int invalidRun_ = 0;
    int unmatchedRun_ = 0;
    // Set at the first speed of 4 km/h or less and never cleared; learning a missing first gear
    // requires it.
    bool seenStandstill_ = false;
    StableRun stableRun_;
    std::deque<Evidence> evidence_;
    int evidenceCounter_ = 0;
    // Kept between calls so that sorting the evidence can reuse its storage.
    std::vector<double> sortScratch_;
    bool ladderMoved_ = false;
    // Gears this object has already learned from, so that a session is counted once for a gear.
    std::set<int> refinedGears_;
};

} // namespace quintrel
