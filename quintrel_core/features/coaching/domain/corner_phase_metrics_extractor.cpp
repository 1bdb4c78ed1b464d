/*
 * Turns the samples of one pass through a corner into its metrics. Path length is summed from the
 * positions first, then the three gates are located on that path, and braking, turn-in and apex
 * offset are measured against those crossings. A gate that is not crossed leaves the values that
 * depend on it empty and halves the quality score instead of failing the pass. The lambdas in
 * extract share the samples and the path by reference, so the path must be complete before the
 * first crossing is sought.
 */
#include "quintrel_core/features/coaching/domain/corner_phase_metrics_extractor.h"

#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kApexSearchMarginMetres = 20;
constexpr double kMaxInaccurateShareForLateral = 0.2;

struct GateCrossing {
    int index = 0;
    double fraction = 0;
    double distance = 0;
    // A tie goes to the later sample: index 7 with fraction 0.5 gives 8.
    int nearest() const { return fraction >= 0.5 ? index + 1 : index; }
};

// Sample indices, both ends included.
struct BrakeEpisode {
    int start = 0;
    int end = 0;
};

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 3, 4, 10 gives 3.5.
std::optional<double> median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

// Splits the offset from a gate into metres past it along its bearing and metres to the right of
// it. With bearing 90 and a sample 3 m east and 2 m south of the gate, the result is 3 and 2.
std::pair<double, double> gateOffsets(const CoachingTraceSample &s, const CornerGate &gate)
{
    const double h = degreesToRadians(gate.bearing);
    const double dx = s.x - gate.x;
    const double dy = s.y - gate.y;
    return {dx * std::sin(h) + dy * std::cos(h), dx * std::cos(h) - dy * std::sin(h)};
}

// Writes null for a missing value, so the key stays in the object.
Json optionalJson(const std::optional<double> &v) { return v ? Json(*v) : Json(nullptr); }

} // namespace

QString toString(CornerGateRole role)
{
    switch (role) {
    case CornerGateRole::entry:
        return QStringLiteral("CornerGateRole.entry");
    case CornerGateRole::apex:
        return QStringLiteral("CornerGateRole.apex");
    case CornerGateRole::exit:
        // Leaves the switch for the return below, which gives the function a result on every path.
        break;
    }
    return QStringLiteral("CornerGateRole.exit");
}

Json CornerLapMetrics::toJson() const
{
    Json j = Json::object();
    j["cornerId"] = cornerId.toStdString();
    j["lapNumber"] = lapNumber;
    // Integer division drops the part below a millisecond: 1999 microseconds become 1.
    j["segmentElapsedMs"] = segmentElapsed.count() / 1000;
    j["brakeStart"] = optionalJson(brakeStart);
    j["brakeEnd"] = optionalJson(brakeEnd);
    j["brakePeakG"] = optionalJson(brakePeakG);
    j["brakeDistance"] = optionalJson(brakeDistance);
    j["brakeIsEstimated"] = brakeIsEstimated;
    j["turnIn"] = optionalJson(turnIn);
    j["apexOffset"] = optionalJson(apexOffset);
    j["minSpeed"] = optionalJson(minSpeed);
    j["exitSpeed"] = optionalJson(exitSpeed);
    j["entryLateral"] = optionalJson(entryLateral);
    j["apexLateral"] = optionalJson(apexLateral);
    j["exitLateral"] = optionalJson(exitLateral);
    j["apexGear"] = apexGear ? Json(*apexGear) : Json(nullptr);
    j["dataQuality"] = dataQuality;
    return j;
}

CornerLapMetrics CornerPhaseMetricsExtractor::extract(const ModelCorner &corner, int lapNumber, const std::vector<CoachingTraceSample> &s,
                                                      std::chrono::microseconds segmentElapsed) const
{
    CornerLapMetrics m;
    m.cornerId = corner.id;
    m.lapNumber = lapNumber;
    m.segmentElapsed = segmentElapsed;
    const int n = static_cast<int>(s.size());
    // One sample makes no path and no crossing, so just the identity and elapsed time are filled
    // and dataQuality stays 0.
    if (n < 2)
        return m;

    std::vector<double> path(n, 0.0);
    for (int i = 1; i < n; ++i)
        path[i] = path[i - 1] + std::hypot(s[i].x - s[i - 1].x, s[i].y - s[i - 1].y);

    auto findCrossing = [&](const CornerGate &gate) -> std::optional<GateCrossing> {
        for (int i = 0; i + 1 < n; ++i) {
            const auto [a0, c0] = gateOffsets(s[i], gate);
            const auto [a1, c1] = gateOffsets(s[i + 1], gate);
            // Only a step from before the gate to on or past it counts, so driving back over it is
            // ignored. A sample exactly on the gate ends one step and does not start another. It
            // also keeps a1 - a0 above zero for the division below.
            if (!(a0 < 0 && a1 >= 0))
                continue;
            // Rejects the step only when both ends are too far to the side: with a half width of
            // 30, offsets of 40 and 25 still pass.
            if (std::abs(c0) > gateHalfWidthMetres && std::abs(c1) > gateHalfWidthMetres)
                continue;
            // Linear share of the step before the gate: -2 m to 6 m gives 0.25.
            const double t = -a0 / (a1 - a0);
            return GateCrossing{i, t, path[i] + (path[i + 1] - path[i]) * t};
        }
        return std::nullopt;
    };
    const auto entry = findCrossing(corner.entry);
    const auto apex = findCrossing(corner.apex);
    const auto exit = findCrossing(corner.exit);

    // A sample without an accuracy value counts as accurate.
    auto inaccurate = [&](const CoachingTraceSample &x) { return x.horizontalAccuracyMetres && *x.horizontalAccuracyMetres > maxAccuracyMetres; };
    // A missing gate widens the checked range to that end of the samples.
    const int entryIndex = entry ? std::min(entry->nearest(), n - 1) : 0;
    const int exitIndex = exit ? std::min(exit->nearest(), n - 1) : n - 1;
    // Stays at 1 when the exit was crossed before the entry, which suppresses the lateral values
    // and brings dataQuality to 0.
    double inaccurateShare = 1.0;
    if (exitIndex >= entryIndex) {
        int bad = 0;
        for (int i = entryIndex; i <= exitIndex; ++i)
            bad += inaccurate(s[i]) ? 1 : 0;
        inaccurateShare = double(bad) / (exitIndex - entryIndex + 1);
    }

    if (inaccurateShare <= kMaxInaccurateShareForLateral) {
        // Averages up to nine samples centred on the crossing to even out position noise.
        // Inaccurate samples are skipped, and the result is empty if none remain.
        auto lateral = [&](const std::optional<GateCrossing> &crossing, const CornerGate &gate) -> std::optional<double> {
            if (!crossing)
                return std::nullopt;
            const int c = crossing->nearest();
            double sum = 0;
            int count = 0;
            for (int i = std::max(0, c - 4); i <= std::min(n - 1, c + 4); ++i) {
                if (inaccurate(s[i]))
                    continue;
                sum += gateOffsets(s[i], gate).second;
                ++count;
            }
            return count ? std::optional<double>(sum / count) : std::nullopt;
        };
        m.entryLateral = lateral(entry, corner.entry);
        m.apexLateral = lateral(apex, corner.apex);
        m.exitLateral = lateral(exit, corner.exit);
    }

    // Braking: the last sustained episode before the apex.
    const int apexLimit = apex ? std::min(apex->nearest(), n - 1) : n - 1;
    auto isBraking = [&](const CoachingTraceSample &x) {
        // Estimated brake values have their own threshold for starting an episode.
        return x.brakePercent && *x.brakePercent >= (x.brakeIsEstimated ? estimatedBrakeOnPercent : brakeOnPercent);
    };
    auto isReleased = [&](const CoachingTraceSample &x) { return !x.brakePercent || *x.brakePercent < brakeReleasePercent; };
    // Returns the first index of the first run that lasts sustainDuration, not the index where
    // that time was reached. With samples 100 ms apart and 240 ms required, the fourth sample
    // confirms the run. One failing sample restarts the count, and time that goes backwards adds
    // nothing.
    auto sustainedRunStart = [&](int first, int last, auto &&test) -> std::optional<int> {
        std::optional<int> runStart;
        std::chrono::microseconds runTime{0};
        for (int i = std::max(first, 0); i <= last; ++i) {
            if (!test(s[i])) {
                runStart.reset();
                continue;
            }
            if (!runStart) {
                runStart = i;
                runTime = {};
            } else {
                runTime += std::max(std::chrono::microseconds(0), s[i].elapsed - s[i - 1].elapsed);
            }
            if (runTime >= sustainDuration)
                return runStart;
        }
        return std::nullopt;
    };
    std::optional<BrakeEpisode> episode;
    // Each round overwrites the episode, so the last one survives. The next search starts after
    // the release, so lo grows each time and the loop ends. An episode with no sustained release
    // runs to the apex limit.
    for (int lo = 0;;) {
        const auto start = sustainedRunStart(lo, apexLimit, isBraking);
        if (!start)
            break;
        const auto release = sustainedRunStart(*start + 1, apexLimit, isReleased);
        episode = BrakeEpisode{*start, release.value_or(apexLimit)};
        if (!release)
            break;
        lo = *release + 1;
    }
    if (episode) {
        const int b = episode->start, e = episode->end;
        if (entry) {
            // Positive before the entry gate, negative after it: a gate at 50 m and braking from
            // 30 m gives 20.
            m.brakeStart = entry->distance - path[b];
            m.brakeEnd = entry->distance - path[e];
        }
        m.brakeDistance = path[e] - path[b];
        for (int i = b; i <= e; ++i)
            m.brakeIsEstimated |= s[i].brakePercent && s[i].brakeIsEstimated;
        // The peak is the highest of running medians over up to five samples, so a lone spike does
        // not set it: 0.5, 0.5, 3, 0.6, 0.5 has a median of 0.5. The windows stay inside the
        // episode.
        for (int i = b; i <= e; ++i) {
            std::vector<double> decel;
            for (int j = std::max(b, i - 2); j <= std::min(e, i + 2); ++j) {
                // Braking is negative acceleration along X, so the sign is turned to make
                // deceleration positive.
                if (s[j].accelerationXMetresPerSecondSquared)
                    decel.push_back(-*s[j].accelerationXMetresPerSecondSquared / kStandardGravity);
            }
            const auto med = median(decel);
            if (med && *med > 0)
                m.brakePeakG = m.brakePeakG ? std::max(*m.brakePeakG, *med) : *med;
        }
    }

    if (apex) {
        // Makes lateral acceleration towards the inside of this corner positive for both
        // directions.
        const double sign = corner.direction == CornerDirection::right ? 1 : -1;
        const int a = std::min(apex->nearest(), n - 1);
        // One past the apex sample means that no sample qualified yet.
        int first = a + 1;
        std::chrono::microseconds runTime{0};
        // Walks back from the apex while the lateral load holds. If the apex sample itself is
        // missing the value or is below the threshold, there is no turn-in.
        for (int i = a; i >= 0; --i) {
            const auto &lat = s[i].accelerationYMetresPerSecondSquared;
            if (!lat || *lat * sign < turnInLateralMps2)
                break;
            if (i < a)
                runTime += std::max(std::chrono::microseconds(0), s[i + 1].elapsed - s[i].elapsed);
            first = i;
        }
        if (first <= a && runTime >= turnInSustainDuration)
            m.turnIn = apex->distance - path[first];
    }

    auto medianSpeedAround = [&](int i) {
        std::vector<double> speeds;
        for (int j = std::max(i - 2, 0); j <= std::min(n - 1, i + 2); ++j) {
            if (s[j].speedKph)
                speeds.push_back(*s[j].speedKph);
        }
        return median(speeds);
    };
    const double from = entry ? entry->distance - kApexSearchMarginMetres : path[0] - kApexSearchMarginMetres;
    const double to = exit ? exit->distance + kApexSearchMarginMetres : path[n - 1] + kApexSearchMarginMetres;
    // The first sample that qualifies sets both, so fastest has a value whenever slowest has one.
    // Ties keep the earlier sample.
    std::optional<int> slowest, fastest;
    for (int i = 0; i < n; ++i) {
        if (path[i] < from || path[i] > to || !s[i].speedKph)
            continue;
        if (!slowest || *s[i].speedKph < *s[*slowest].speedKph)
            slowest = i;
        if (!fastest || *s[i].speedKph > *s[*fastest].speedKph)
            fastest = i;
    }
    if (slowest) {
        const double spread = *s[*fastest].speedKph - *s[*slowest].speedKph;
        // On a nearly constant speed the slowest sample is mostly chance, so the apex gate is used
        // instead: with the default 3 km/h, a range of 80 to 82 takes the gate, 80 to 84 the
        // slowest sample.
        const int a = (spread >= flatApexSpreadKph || !apex) ? *slowest : std::min(apex->nearest(), n - 1);
        if (apex)
            m.apexOffset = path[a] - apex->distance;
        m.minSpeed = medianSpeedAround(a);
        std::optional<int> gear;
        // A gear is reported only if all of the up to seven samples around the apex have one and
        // agree, so a shift or a gap there leaves it empty.
        bool same = true;
        for (int j = std::max(a - 3, 0); j <= std::min(n - 1, a + 3) && same; ++j) {
            if (!s[j].gear || (gear && *gear != *s[j].gear))
                same = false;
            else
                gear = s[j].gear;
        }
        if (same)
            m.apexGear = gear;
    }
    if (exit)
        m.exitSpeed = medianSpeedAround(std::min(exit->nearest(), n - 1));

    const bool anyLateral = std::any_of(s.begin(), s.end(), [](const auto &x) { return x.accelerationYMetresPerSecondSquared.has_value(); });
    const double accuracy = std::clamp(1 - inaccurateShare, 0.0, 1.0);
    // The factors multiply: accuracy 0.9 with estimated braking, lateral data and all three gates
    // gives 0.9 * 0.8 = 0.72.
    const double braking = !episode ? 0.9 : (m.brakeIsEstimated ? 0.8 : 1.0);
    const double lateral = anyLateral ? 1.0 : 0.7;
    const double gates = entry && apex && exit ? 1.0 : 0.5;
    m.dataQuality = std::clamp(accuracy * braking * lateral * gates, 0.0, 1.0);
    return m;
}

} // namespace quintrel
