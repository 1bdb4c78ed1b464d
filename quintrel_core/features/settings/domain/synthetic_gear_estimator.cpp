/*
 * Works out the engaged gear from the ratio of rpm to speed, sample by sample, and can learn the
 * ratios as it goes. estimate sorts samples into invalid, unmatched and matched: invalid ones wear
 * out the held gear, unmatched ones may teach first gear, and matched ones normally reach
 * acceptGear, which delays a change until it is confirmed. Learning replaces profile_ and may
 * renumber its gears, so currentGear_, candidateGear_ and refinedGears_ have to follow.
 */
#include "quintrel_core/features/settings/domain/synthetic_gear_estimator.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quintrel {

namespace {

constexpr double kStandstillKph = 4;
constexpr double kMatchTolerance = 0.10;
constexpr double kRefineTolerance = 0.06;
constexpr double kUpshiftSeparation = 0.14;
constexpr int kConfirmations = 3;
constexpr int kForgetAfterInvalid = 6;
constexpr int kForgetAfterUnmatched = 30;
constexpr size_t kEvidenceCapacity = 400;

double relativeDifference(double a, double b)
{
    const double scale = std::max(std::abs(a), std::abs(b));
    return scale == 0 ? 0 : std::abs(a - b) / scale;
}

AppLogger &gearLog()
{
    return AppLog::of("gear_estimator");
}

} // namespace

// profile_ is normalised with the clamped gear count, 1 to 10, not the raw argument; a car limit
// of zero or less becomes 8000 rpm.
SyntheticGearEstimator::SyntheticGearEstimator(int forwardGearCount, int carMaxRpm, const SyntheticGearProfile &profile,
                                               bool learnsProfile)
    : learnsProfile_(learnsProfile),
      forwardGearCount_(std::clamp(forwardGearCount, 1, 10)),
      maxRpm_(carMaxRpm > 0 ? carMaxRpm : 8000),
      profile_(profile.normalized(forwardGearCount_))
{
}

SyntheticGearEstimate SyntheticGearEstimator::estimate(std::optional<qint64> rpm, std::optional<double> speedKph)
{
    // Noted before the validity test, since speeds this low fail it.
    if (speedKph && *speedKph <= kStandstillKph)
        seenStandstill_ = true;
    const bool valid = rpm && speedKph && std::isfinite(*speedKph) && *speedKph >= 10 && *rpm >= 900
        && *rpm <= static_cast<qint64>(maxRpm_) + 500;
    if (!valid)
        return {handleInvalidSample()};

    invalidRun_ = 0;
    const double speed = *speedKph;
    const bool strong = speed >= 20 && *rpm >= 1500;
    const bool locked = speed >= 15 && *rpm >= 1500;
    const double ratio = static_cast<double>(*rpm) / speed;

    const auto matched = matchedGear(ratio);
    if (!matched) {
        if (learnsProfile_) {
            // The learning calls have already stored the ratio, so acceptGear is told not to blend
            // it in again.
            if (learnFirstGearFromLockedEvidence(locked, ratio, speed))
                return {acceptGear(1, ratio, false, true)};
            if (const auto learned = learnGearIfStable(locked, ratio, speed))
                return {acceptGear(*learned, ratio, false, true)};
        }
        clearCandidate();
        noteUnmatchedSample();
        return {currentGear_};
    }

    const int gear = *matched;
    // A match breaks the series of unmatched samples that the first-gear proof is built on.
    clearFirstGearEvidence();
    // At low speed or rpm a higher gear is not believed, nor is a gear above first picked up from
    // nothing after a standstill.
    const bool refusedWeak = !strong
        && ((currentGear_ && gear > *currentGear_) || (!currentGear_ && gear > 1 && seenStandstill_));
    if (refusedWeak || isInsufficientlySeparatedUpshift(gear, ratio)) {
        clearCandidate();
        clearStableRun();
        noteUnmatchedSample();
        return {currentGear_};
    }
    return {acceptGear(gear, ratio, strong && learnsProfile_)};
}

std::optional<int> SyntheticGearEstimator::handleInvalidSample()
{
    ++invalidRun_;
    clearCandidate();
    clearStableRun();
    clearFirstGearEvidence();
    // The gear is held through five invalid samples and forgotten at the sixth.
    if (invalidRun_ >= kForgetAfterInvalid) {
        currentGear_.reset();
        unmatchedRun_ = 0;
    }
    return currentGear_;
}

std::optional<int> SyntheticGearEstimator::matchedGear(double ratio) const
{
    std::optional<int> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto &[gear, r] : profile_.rpmPerKphByGear()) {
        if (r <= 0)
            continue;
        const double distance = std::abs(ratio - r) / r;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = gear;
        }
    }
    if (best && bestDistance <= kMatchTolerance)
        return best;
    return std::nullopt;
}

bool SyntheticGearEstimator::isInsufficientlySeparatedUpshift(int gear, double ratio) const
{
    if (!currentGear_ || *currentGear_ >= gear)
        return false;
    const auto current = profile_.rpmPerKphFor(*currentGear_);
    // With 60 stored for gear 2 and 50 for gear 3, a ratio of 53 matches gear 3, but it is only
    // (60 - 53) / 60 = 0.117 below gear 2, so the upshift is refused.
    return current && *current > 0 && (*current - ratio) / *current < kUpshiftSeparation;
}

std::optional<int> SyntheticGearEstimator::acceptGear(int gear, double ratio, bool refine, bool alreadyLearned)
{
    // With no gear held, the first one is taken at once. A change needs three matching samples in
    // a row, and until then the old gear is reported.
    if (currentGear_ && gear != *currentGear_) {
        if (candidateGear_ != gear) {
            candidateGear_ = gear;
            candidateCount_ = 1;
            return currentGear_;
        }
        if (++candidateCount_ < kConfirmations)
            return currentGear_;
    }
    currentGear_ = gear;
    unmatchedRun_ = 0;
    clearCandidate();
    if (!alreadyLearned && refine)
        learnMatchedGear(gear, ratio);
    // Read back from the member because learning may just have renumbered the gear.
    return currentGear_;
}

void SyntheticGearEstimator::noteUnmatchedSample()
{
    if (!currentGear_)
        return;
    if (++unmatchedRun_ >= kForgetAfterUnmatched) {
        currentGear_.reset();
        unmatchedRun_ = 0;
    }
}

std::optional<int> SyntheticGearEstimator::learnGearIfStable(bool locked, double ratio, double speedKph)
{
    if (!seenStandstill_) {
        clearStableRun();
        return std::nullopt;
    }
    const auto gear = nextLearnableGear(locked, ratio);
    if (!gear)
        return std::nullopt;
    auto &run = stableRun_;
    // A ratio more than 7 % off the running mean starts a new run with this sample.
    if (run.count > 0 && relativeDifference(ratio, run.sum / run.count) > 0.07)
        clearStableRun();
    if (run.count == 0) {
        run = {ratio, 1, ratio, ratio, speedKph, speedKph};
        return std::nullopt;
    }
    run.sum += ratio;
    ++run.count;
    run.minRatio = std::min(run.minRatio, ratio);
    run.maxRatio = std::max(run.maxRatio, ratio);
    run.minSpeed = std::min(run.minSpeed, speedKph);
    run.maxSpeed = std::max(run.maxSpeed, speedKph);
    if (run.count < 8)
        return std::nullopt;
    const double mean = run.sum / run.count;
    const double spread = (run.maxRatio - run.minRatio) / mean;
    const double span = run.maxSpeed - run.minSpeed;
    // A steady ratio counts as a gear only if the speed moved meanwhile: a run from 40 to 50 km/h
    // needs a span of 45 * 0.06 = 2.7. From 40 samples on a span of 1 is enough, but the ratios
    // must lie closer together.
    const double tolerance = std::clamp((run.minSpeed + run.maxSpeed) / 2 * 0.06, 2.0, 4.0);
    const bool stable = (spread <= 0.08 && span >= tolerance) || (run.count >= 40 && spread <= 0.05 && span >= 1);
    if (!stable)
        return std::nullopt;
    const int learned = learnProfileGear(*gear, mean);
    clearStableRun();
    return learned;
}

std::optional<int> SyntheticGearEstimator::nextLearnableGear(bool locked, double ratio) const
{
    if (profile_.isEmpty())
        return locked ? std::optional(1) : std::nullopt;
    const auto second = profile_.rpmPerKphFor(2);
    // First gear can be filled in below a known second: with 60 stored for second, 70 qualifies as
    // (70 - 60) / 70 = 0.14.
    if (!profile_.rpmPerKphFor(1) && second && *second > 0 && ratio > *second && (ratio - *second) / ratio >= 0.12)
        return locked ? std::optional(1) : std::nullopt;
    return std::nullopt;
}

bool SyntheticGearEstimator::learnFirstGearFromLockedEvidence(bool locked, double ratio, double speedKph)
{
    if (!locked || !seenStandstill_) {
        clearFirstGearEvidence();
        return false;
    }
    if (profile_.isEmpty()) {
        const auto proven = provenFirstGearRatio(ratio, speedKph);
        if (!proven)
            return false;
        learnProfileGear(1, proven->meanRatio);
        clearStableRun();
        clearFirstGearEvidence();
        return true;
    }
    // Only a ladder learned gap-free from first gear with room above can have missed first gear.
    const auto highest = profile_.highestLearnedGear();
    const auto r1 = profile_.rpmPerKphFor(1);
    const auto r2 = profile_.rpmPerKphFor(2);
    const bool shape = highest && *highest < forwardGearCount_ && profile_.learnedGearCount() == *highest && r1 && r2 && *r2 > 0;
    // With 100 and 60 stored for gears 1 and 2, step is 0.95 * 100 / 60 = 1.58, so ratios from
    // about 158 to 240 count as a gear below the stored first.
    const double step = shape ? std::max(0.95 * *r1 / *r2, 1.25) : 0;
    const double q = shape ? ratio / *r1 : 0;
    if (!shape || q < step || q > 2.4) {
        clearFirstGearEvidence();
        return false;
    }
    const auto proven = provenFirstGearRatio(ratio, speedKph);
    if (!proven || proven->meanRatio / *r1 < step)
        return false;
    auto shifted = profile_.shiftedUp(forwardGearCount_, std::max(proven->runLength, 13), proven->meanRatio);
    clearFirstGearEvidence();
    // shiftedUp normalises its result and may drop or move gears. The shift is kept only if the
    // old ratios sit exactly one slot higher; otherwise profile_ stays as it was.
    if (!shifted.isMovedUpFrom(profile_, proven->meanRatio))
        return false;
    profile_ = std::move(shifted);
    ladderMoved_ = true;
    // The new first gear is entered as refined because shiftedUp already counted its session; the
    // other numbers follow their gears.
    std::set<int> raised{1};
    for (int g : refinedGears_)
        raised.insert(g + 1);
    refinedGears_ = std::move(raised);
    // A held gear moves up with the ladder, so the acceptGear(1) that follows treats first gear as
    // a change still to be confirmed.
    if (currentGear_)
        ++*currentGear_;
    clearCandidate();
    clearStableRun();
    return true;
}

void SyntheticGearEstimator::learnMatchedGear(int gear, double ratio)
{
    const auto r = profile_.rpmPerKphFor(gear);
    // Narrower than the match tolerance, so a sample 6 to 10 % off can name the gear without
    // pulling its ratio.
    if (!r || *r <= 0 || std::abs(ratio - *r) / *r > kRefineTolerance)
        return;
    const int before = profile_.learnedGearCount();
    learnProfileGear(gear, ratio);
    if (profile_.learnedGearCount() < before)
        gearLog().debug("Colliding gear slot dropped from the ladder",
                    Json{{"refinedGear", gear}, {"learnedGears", profile_.learnedGearCount()}});
}

int SyntheticGearEstimator::learnProfileGear(int gear, double ratio)
{
    const bool firstInRun = refinedGears_.insert(gear).second;
    profile_ = profile_.learnGear(gear, ratio, forwardGearCount_, firstInRun);
    auto healed = profile_.healedDroppedGear(forwardGearCount_);
    if (!healed)
        return gear;
    profile_ = std::move(healed->profile);
    ladderMoved_ = true;
    const int moved = healed->movedFromGear;
    // With movedFromGear 3, gears 3 and 4 are now 4 and 5. The numbers held here follow, and the
    // caller gets the one its gear ended up with.
    const auto raise = [moved](std::optional<int> &g) {
        if (g && *g >= moved)
            ++*g;
    };
    raise(currentGear_);
    raise(candidateGear_);
    std::set<int> refined;
    for (int g : refinedGears_)
        refined.insert(g >= moved ? g + 1 : g);
    refinedGears_ = std::move(refined);
    gearLog().info("Gear ladder moved up a slot while learning", Json{{"movedFromGear", moved}});
    return gear >= moved ? gear + 1 : gear;
}

std::optional<SyntheticGearEstimator::ProvenRatio> SyntheticGearEstimator::provenFirstGearRatio(double ratio, double speedKph)
{
    evidence_.push_back({ratio, speedKph});
    if (evidence_.size() > kEvidenceCapacity)
        evidence_.pop_front();
    ++evidenceCounter_;
    // Evaluated at the 12th sample and every fourth after it (16, 20 and so on), which spares the
    // sort for the others.
    if (evidenceCounter_ < 12 || (evidenceCounter_ - 12) % 4 != 0)
        return std::nullopt;

    sortScratch_.clear();
    for (const auto &e : evidence_)
        sortScratch_.push_back(e.ratio);
    std::sort(sortScratch_.begin(), sortScratch_.end());
    const double median = sortScratch_[sortScratch_.size() / 2];

    int outliers = 0;
    double sum = 0;
    int count = 0;
    double minSpeed = std::numeric_limits<double>::infinity();
    double maxSpeed = -std::numeric_limits<double>::infinity();
    std::optional<ProvenRatio> result;
    for (const auto &e : evidence_) {
        if (std::abs(e.ratio - median) / median > kRefineTolerance) {
            ++outliers;
            continue;
        }
        // Up to three outliers in a row are skipped; after four or more the run starts afresh at
        // the next sample near the median.
        if (outliers > 3) {
            sum = 0;
            count = 0;
            minSpeed = std::numeric_limits<double>::infinity();
            maxSpeed = -std::numeric_limits<double>::infinity();
        }
        sum += e.ratio;
        ++count;
        minSpeed = std::min(minSpeed, e.speedKph);
        maxSpeed = std::max(maxSpeed, e.speedKph);
        // From 40 to 50 km/h the span of 10 passes the needed 45 * 0.2 = 9. The result is the last
        // state that qualified, even if a later run falls short.
        if (count >= 12 && maxSpeed - minSpeed >= std::max((minSpeed + maxSpeed) / 2 * 0.2, 3.0))
            result = ProvenRatio{sum / count, count};
        outliers = 0;
    }
    return result;
}

void SyntheticGearEstimator::clearCandidate()
{
    candidateGear_.reset();
    candidateCount_ = 0;
}

void SyntheticGearEstimator::clearFirstGearEvidence()
{
    evidence_.clear();
    evidenceCounter_ = 0;
}

} // namespace quintrel
