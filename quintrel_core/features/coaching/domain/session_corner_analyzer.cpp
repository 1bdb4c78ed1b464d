/*
 * Compares a session's laps corner by corner and ranks the places where the best lap lost the most
 * time to another lap. analyze() filters the traces, then takes the reference model or has the
 * model builder learn one from the laps, with a consensus over the usable laps as the last resort.
 * deriveOpportunities() gives each corner a window where one fits, finds the fastest lap through
 * it and describes the gap by speed, braking and the straight that follows. The model builder
 * keeps its learning state between calls, so laps must reach it in order.
 */
#include "quintrel_core/features/coaching/domain/session_corner_analyzer.h"

#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <algorithm>
#include <vector>

namespace quintrel {

namespace {

using std::chrono::microseconds;

// Sorts its own copy, so the caller's order stays; corners with equal apex distances keep their
// relative order.
std::vector<ModelCorner> byApex(std::vector<ModelCorner> corners)
{
    std::stable_sort(corners.begin(), corners.end(), [](const auto &a, const auto &b) { return a.apexDistance < b.apexDistance; });
    return corners;
}

// Gives a minus b, or nothing when either side is missing, so an unmeasured value does not pass
// for a zero difference.
std::optional<double> difference(const std::optional<double> &a, const std::optional<double> &b)
{
    return a && b ? std::optional<double>(*a - *b) : std::nullopt;
}

// The interval is filled only together with sparseGps.
struct RejectedLimit {
    std::optional<SessionCornerAnalysisLimit> limit;
    std::optional<std::chrono::milliseconds> interval;
};

// Looks for the reason why fewer than two laps were usable. A trace with under 50 samples has no
// vote, nor has one that passes both checks here. Sparse wins a tie: two sparse and two inaccurate
// traces give sparseGps. If neither kind was counted, no limit is returned.
RejectedLimit limitFromRejectedTraces(const std::vector<CoachingLapTrace> &traces)
{
    int inaccurate = 0;
    std::vector<std::chrono::milliseconds> sparseIntervals;
    int sparse = 0;
    for (const auto &t : traces) {
        const auto &q = t.quality;
        if (q.sampleCount < 50)
            continue;
        if (q.accurateSampleFraction >= 0.8 && q.maxStepMetres <= 30)
            continue;
        // Long steps count as sparse only when the median fix interval is over 100 ms. An accurate
        // trace with long steps but a shorter or unknown interval counts on neither side.
        if (q.accurateSampleFraction >= 0.8 && q.maxStepMetres > 30 && q.medianFixInterval && *q.medianFixInterval > std::chrono::milliseconds(100)) {
            ++sparse;
            sparseIntervals.push_back(*q.medianFixInterval);
        } else if (q.accurateSampleFraction < 0.8) {
            ++inaccurate;
        }
    }
    if (sparse == 0 || sparse < inaccurate) {
        if (inaccurate == 0)
            return {};
        return {SessionCornerAnalysisLimit::inaccurateGps, std::nullopt};
    }
    std::sort(sparseIntervals.begin(), sparseIntervals.end());
    // An even count takes the upper middle value: 200, 250, 500 and 1000 ms give index 2, so 500
    // ms.
    return {SessionCornerAnalysisLimit::sparseGps, sparseIntervals.empty() ? std::nullopt : std::optional(sparseIntervals[sparseIntervals.size() / 2])};
}

} // namespace

QString toString(SessionCornerAnalysisLimit limit)
{
    // The last value leaves by break so that the function ends in a return. A value added to the
    // enum needs its own case, or it would print as inaccurateGps.
    switch (limit) {
    case SessionCornerAnalysisLimit::tooFewLaps:
        return QStringLiteral("SessionCornerAnalysisLimit.tooFewLaps");
    case SessionCornerAnalysisLimit::sparseGps:
        return QStringLiteral("SessionCornerAnalysisLimit.sparseGps");
    case SessionCornerAnalysisLimit::inaccurateGps:
        break;
    }
    return QStringLiteral("SessionCornerAnalysisLimit.inaccurateGps");
}

QString toString(SessionCornerPhase phase)
{
    // As above, a value without its own case would print as exit.
    switch (phase) {
    case SessionCornerPhase::braking:
        return QStringLiteral("SessionCornerPhase.braking");
    case SessionCornerPhase::cornerSpeed:
        return QStringLiteral("SessionCornerPhase.cornerSpeed");
    case SessionCornerPhase::exit:
        break;
    }
    return QStringLiteral("SessionCornerPhase.exit");
}

// Leaves this analysis unchanged; the given names replace those in the copy and are not merged
// with them.
SessionCornerAnalysis SessionCornerAnalysis::withNames(std::map<int, QString> names) const
{
    SessionCornerAnalysis copy = *this;
    copy.cornerNames = std::move(names);
    return copy;
}

// A window runs from 120 m before the entry to 60 m after the exit, trimmed so that neighbours do
// not overlap. For corners at 200 to 260 m and 300 to 350 m, the first window is 80 to 300 and the
// second 300 to 410.
std::vector<ModelCornerWindow> cornerAnalysisWindows(const std::vector<ModelCorner> &corners)
{
    const auto sorted = byApex(corners);
    std::vector<ModelCornerWindow> out;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const auto &c = sorted[i];
        double start = std::max(0.0, c.entryDistance - SessionCornerAnalyzer::windowLeadInMetres);
        // The inner min keeps the previous corner's lead-out from pushing the start past this
        // corner's own entry.
        if (i > 0)
            start = std::max(start, std::min(sorted[i - 1].exitDistance + SessionCornerAnalyzer::windowLeadOutMetres, c.entryDistance));
        double end = c.exitDistance + SessionCornerAnalyzer::windowLeadOutMetres;
        if (i + 1 < sorted.size())
            end = std::min(end, sorted[i + 1].entryDistance);
        // A corner entered at 950 m and left at 40 m, across the start/finish line, would run from
        // 830 to 100 and so gets no window.
        if (start < end)
            out.push_back({c, {start, end}});
    }
    return out;
}

// Subtracts the lap times read at the two distances. There is no result when either time is
// missing or time does not advance, so callers never get a zero or negative duration.
std::optional<microseconds> cornerWindowElapsed(const CoachingLapTrace &trace, double from, double to)
{
    const auto a = elapsedAtDistanceInTrace(trace.samples, from);
    const auto b = elapsedAtDistanceInTrace(trace.samples, to);
    if (a && b && *a < *b)
        return *b - *a;
    return std::nullopt;
}

SessionCornerAnalyzer::SessionCornerAnalyzer(VehicleType vehicleType) : m_modelBuilder(vehicleType) {}

// Hands the extractor only the samples inside the window, both ends included. The time passed on
// runs from the first to the last of these samples, so it need not equal cornerWindowElapsed() for
// the same window.
std::optional<CornerLapMetrics> SessionCornerAnalyzer::cornerMetrics(const CoachingLapTrace &trace, const ModelCorner &corner, double start,
                                                                     double end) const
{
    std::vector<CoachingTraceSample> window;
    for (const auto &s : trace.samples) {
        if (s.distanceMetres >= start && s.distanceMetres <= end)
            window.push_back(s);
    }
    if (window.size() < 2)
        return std::nullopt;
    return m_extractor.extract(corner, trace.lapNumber, window, window.back().elapsed - window.front().elapsed);
}

// Without GPS rows the result is empty. With too few timed or usable laps it still carries the
// reference model, so hasCornerData() can be true while there are no opportunities.
SessionCornerAnalysis SessionCornerAnalyzer::analyze(const GpsSampleTable *gps, const std::optional<TrackCornerModel> &reference,
                                                     const RecordedCoachingLapTraces &traces)
{
    SessionCornerAnalysis result;
    if (!gps || gps->length() == 0)
        return result;
    if (traces.timedLapCount < 2) {
        result.model = reference;
        result.limit = SessionCornerAnalysisLimit::tooFewLaps;
        return result;
    }
    std::vector<const CoachingLapTrace *> usable;
    std::vector<CoachingLapTrace> usableCopies;
    for (const auto &t : traces.traces) {
        // These pointers refer into the caller's traces and are used only during this call.
        if (t.quality.isUsableForMetrics())
            usable.push_back(&t);
    }
    result.usableLapCount = static_cast<int>(usable.size());
    if (usable.size() < 2) {
        result.model = reference;
        const auto limit = limitFromRejectedTraces(traces.traces);
        result.limit = limit.limit;
        result.sparseFixInterval = limit.interval;
        return result;
    }
    if (reference) {
        result.model = reference;
    } else {
        std::optional<TrackCornerModel> model;
        std::vector<const CoachingLapTrace *> modelled;
        for (const auto *t : usable) {
            if (t->quality.isUsableForModel())
                modelled.push_back(t);
        }
        // Each lap's corners and smoothed path are found on its own trace, side by side; the model
        // learns them in lap order.
        std::vector<TrackCornerModelBuilder::Detection> detections(modelled.size());
        // Sized beforehand so that each part writes only its own element and no element moves
        // meanwhile.
        std::vector<SmoothedTrackPath> paths(modelled.size());
        runParallelParts(
            static_cast<int>(modelled.size()),
            [&](int i) {
                detections[size_t(i)] = m_modelBuilder.detect(*modelled[size_t(i)]);
                paths[size_t(i)] = m_modelBuilder.pathOf(*modelled[size_t(i)]);
            },
            modelled.size() > 1);
        // Order matters because each update() changes the tracked corners that the next lap is
        // matched against. The returned model is empty until the builder locks, and empty again if
        // it starts over.
        for (size_t i = 0; i < modelled.size(); ++i)
            model = m_modelBuilder.update(*modelled[i], &detections[i], &paths[i]);
        if (!model)
            model = m_modelBuilder.currentModel();
        // consensusOf() resets the builder and votes over the laps together, so it can yield a
        // model where lap-by-lap learning never locked.
        if (!model || model->corners.empty()) {
            for (const auto *t : usable)
                usableCopies.push_back(*t);
            model = m_modelBuilder.consensusOf(usableCopies);
            result.modelFromConsensus = model.has_value();
        }
        result.model = model;
    }
    if (result.hasCornerData()) {
        int measuredFrom = 0;
        result.opportunities = deriveOpportunities(*result.model, usable, measuredFrom);
        result.measuredFromLap = measuredFrom;
    }
    return result;
}

// Needs at least one usable lap, since it reads the front element.
std::vector<SessionCornerOpportunity> SessionCornerAnalyzer::deriveOpportunities(const TrackCornerModel &model,
                                                                                 const std::vector<const CoachingLapTrace *> &usable,
                                                                                 int &measuredFromLap) const
{
    const CoachingLapTrace *best = usable.front();
    for (const auto *t : usable) {
        // The strict comparison keeps the first of equally quick laps.
        if (t->lapDuration < best->lapDuration)
            best = t;
    }
    measuredFromLap = best->lapNumber;
    const auto windows = cornerAnalysisWindows(model.corners);
    const auto sorted = byApex(model.corners);
    // Looks the window up by comparing whole corners, because cornerAnalysisWindows() may leave
    // corners out and positions in the two lists can then differ.
    auto windowOf = [&](const ModelCorner &c) -> std::optional<CornerAnalysisWindow> {
        for (const auto &w : windows) {
            if (w.corner == c)
                return w.window;
        }
        return std::nullopt;
    };

    std::vector<SessionCornerOpportunity> out;
    for (size_t ci = 0; ci < sorted.size(); ++ci) {
        const auto &corner = sorted[ci];
        const auto window = windowOf(corner);
        if (!window)
            continue;
        const auto bestTime = cornerWindowElapsed(*best, window->start, window->end);
        if (!bestTime)
            continue;
        std::vector<std::optional<microseconds>> times;
        const CoachingLapTrace *fastest = nullptr;
        std::optional<microseconds> fastestTime;
        for (const auto *t : usable) {
            times.push_back(cornerWindowElapsed(*t, window->start, window->end));
            if (times.back() && (!fastestTime || *times.back() < *fastestTime)) {
                fastestTime = times.back();
                fastest = t;
            }
        }
        if (!fastest)
            continue;
        // The best lap is itself among the usable laps, so the gain cannot be negative. Where it
        // is also the fastest through the window, the gain is 0 and the corner is skipped below.
        const microseconds gain = *bestTime - *fastestTime;
        const double gainSeconds = double(gain.count()) / 1e6;
        if (gainSeconds < minimumGainSeconds)
            continue;
        // A lap counts as losing here from half the gain upwards. With a fastest time of 5.00 s
        // and a best lap at 5.40 s, half is 0.20 s, so laps at 5.20 and 5.40 count and one at 5.10
        // does not.
        const microseconds half(gain.count() / 2);
        int lostOn = 0;
        for (const auto &t : times)
            lostOn += (t && *t - *fastestTime >= half) ? 1 : 0;

        CornerPhaseDelta delta;
        // The straight after the window, up to the next corner's window.
        {
            const double lap = std::min(best->lapLengthMetres(), fastest->lapLengthMetres());
            double end;
            if (ci + 1 < sorted.size()) {
                const auto next = windowOf(sorted[ci + 1]);
                end = next ? next->start : sorted[ci + 1].entryDistance - windowLeadInMetres;
            } else {
                // After the last corner the straight ends at the line, less any lead-in of the
                // first corner that reaches back over it. On a 1000 m lap, a first entry at 80 m
                // gives 1000 - 40 = 960, and one at 300 m gives 1000. If the first corner itself
                // spans the line with its entry at 950 m, the end is 830.
                const auto &first = sorted.front();
                if (first.wrapsStartFinish || first.entryDistance > first.exitDistance)
                    end = std::min(lap, first.entryDistance - windowLeadInMetres);
                else
                    end = lap + std::min(0.0, first.entryDistance - windowLeadInMetres);
            }
            const double length = end - window->end;
            if (length >= minimumStraightMetres) {
                const auto a = cornerWindowElapsed(*best, window->end, end);
                const auto b = cornerWindowElapsed(*fastest, window->end, end);
                if (a && b) {
                    // Positive when the best lap was slower on the straight; microseconds are cut
                    // to whole milliseconds.
                    delta.followingStraightDeltaMs = (*a - *b).count() / 1000;
                    delta.followingStraightMetres = length;
                }
            }
        }
        const auto bestMetrics = cornerMetrics(*best, corner, window->start, window->end);
        const auto fastMetrics = cornerMetrics(*fastest, corner, window->start, window->end);
        if (bestMetrics && fastMetrics) {
            // Speeds are fastest minus best, so a positive value means the other lap was quicker.
            // The brake start is subtracted the other way round.
            delta.minSpeedDeltaKph = difference(fastMetrics->minSpeed, bestMetrics->minSpeed);
            delta.exitSpeedDeltaKph = difference(fastMetrics->exitSpeed, bestMetrics->exitSpeed);
            delta.brakeStartDeltaMetres = difference(bestMetrics->brakeStart, fastMetrics->brakeStart);
        }
        if (bestMetrics)
            delta.apexGear = bestMetrics->apexGear;
        if (fastMetrics)
            delta.referenceApexGear = fastMetrics->apexGear;
        // Minimum speed is tested first: 3 km/h more there gives cornerSpeed even if the exit
        // speed differs by 8. Braking is what remains, also when the speeds could not be measured.
        SessionCornerPhase phase = SessionCornerPhase::braking;
        if (delta.minSpeedDeltaKph && *delta.minSpeedDeltaKph > 2.0)
            phase = SessionCornerPhase::cornerSpeed;
        else if (delta.exitSpeedDeltaKph && *delta.exitSpeedDeltaKph > 2.0)
            phase = SessionCornerPhase::exit;
        out.push_back({corner.index, phase, gainSeconds, fastest->lapNumber, lostOn, delta});
    }
    // Sorting must come before the cut, so that the largest gains stay; equal gains keep their
    // order along the lap.
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.estimatedGainSeconds > b.estimatedGainSeconds; });
    if (out.size() > static_cast<size_t>(maxOpportunities))
        out.resize(maxOpportunities);
    return out;
}

} // namespace quintrel
