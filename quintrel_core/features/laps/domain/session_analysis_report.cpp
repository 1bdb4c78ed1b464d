/*
 * Builds the lap table of a session and its summary figures. Laps are sorted by start time first,
 * then outliers and the best lap are determined, and the GPS, vehicle and heart rate tables are
 * each walked once to fill in the rows by lap index. Averages and consistency come last, from the
 * clean laps alone. The shared walk relies on laps and samples both being in ascending time order.
 */
#include "quintrel_core/features/laps/domain/session_analysis_report.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <set>

namespace quintrel {

namespace {

// Walks samples with a forward-only lap cursor; a sample at a lap's end belongs to the next lap.
template <typename TimeOf, typename Consider>
void accumulate(const std::vector<SessionLapSummary> &laps, int count, TimeOf &&timeOf, Consider &&consider)
{
    if (laps.empty())
        return;
    size_t cursor = 0;
    for (int row = 0; row < count; ++row) {
        const qint64 t = timeOf(row);
        // Skips several laps at once when the samples have a gap. With laps 0-60 000 and 60
        // 000-120 000, a sample at 60 000 moves the cursor to the second.
        while (cursor < laps.size() && laps[cursor].endedAtMs <= t)
            ++cursor;
        // Past the last lap nothing later can match, so the rest of the table is not read.
        if (cursor >= laps.size())
            return;
        // A sample between two laps belongs to neither; the cursor already waits on the later lap.
        if (t >= laps[cursor].startedAtMs)
            consider(cursor, row);
    }
}

void considerSpeed(std::optional<double> &top, std::optional<double> speed)
{
    // An absent speed leaves the maximum alone, and the first speed seen sets it.
    if (speed && (!top || *speed > *top))
        top = speed;
}

} // namespace

SessionAnalysisReport SessionAnalysisReport::build(std::vector<SessionLapSummary> laps, const GpsSampleTable *gps, const ObdSampleTable *vehicle,
                                                   const HeartRateSampleTable *heartRate, std::optional<qint64> allTimeBest)
{
    // accumulate's cursor cannot go back, so this order is a precondition for it. It is also the
    // order of the report's rows.
    std::stable_sort(laps.begin(), laps.end(), [](const auto &a, const auto &b) { return a.startedAtMs < b.startedAtMs; });
    const auto outlierList = outlierTimedLapNumbers(laps);
    const std::set<int> outliers(outlierList.begin(), outlierList.end());
    auto isClean = [&](const SessionLapSummary &lap) {
        return lap.type == SessionLapType::timed && lap.durationMs > 0 && !outliers.count(lap.number);
    };
    std::optional<SessionLapSummary> best;
    for (const auto &lap : laps) {
        // The strict comparison gives a tie to the lap that started earlier.
        if (isClean(lap) && (!best || lap.durationMs < best->durationMs))
            best = lap;
    }

    SessionAnalysisReport report;
    report.rows.resize(laps.size());
    for (size_t i = 0; i < laps.size(); ++i)
        report.rows[i].lap = laps[i];
    // The columns are looked up once and read without an optional per row.
    if (gps) {
        const SampleDoubleColumn *speeds = gps->realColumn(GpsRealField::speedKph).get();
        const SampleDoubleColumn *latitudes = gps->realColumn(GpsRealField::latitude).get();
        const SampleDoubleColumn *longitudes = gps->realColumn(GpsRealField::longitude).get();
        accumulate(laps, gps->length(), [&](int r) { return gps->elapsedMsAt(r); }, [&](size_t lap, int r) {
            // A missing column or an unreadable value simply contributes nothing.
            if (double speed; speeds && speeds->tryRead(r, speed))
                considerSpeed(report.rows[lap].topSpeedKph, speed);
            // One variable serves both reads because the values are not used; a single row with
            // both coordinates is enough for coverage.
            double position;
            if (latitudes && longitudes && latitudes->tryRead(r, position) && longitudes->tryRead(r, position))
                report.rows[lap].hasGpsCoverage = true;
        });
    }
    if (vehicle) {
        const SampleIntColumn *speeds = vehicle->ints()[static_cast<size_t>(ObdIntField::speedKph)].get();
        accumulate(laps, vehicle->length(), [&](int r) { return vehicle->elapsedMsAt(r); }, [&](size_t lap, int r) {
            // Feeds the same field as the GPS walk, so a row ends up with the higher of the two
            // sources.
            if (std::int64_t speed; speeds && speeds->tryRead(r, speed))
                considerSpeed(report.rows[lap].topSpeedKph, double(speed));
        });
    }
    if (heartRate) {
        accumulate(laps, heartRate->length(), [&](int r) { return heartRate->elapsedMsAt(r); }, [&](size_t lap, int r) {
            const qint64 bpm = heartRate->heartRateBpmAt(r);
            auto &max = report.rows[lap].maxHeartRateBpm;
            if (!max || bpm > *max)
                max = bpm;
        });
    }

    std::vector<qint64> clean;
    for (auto &row : report.rows) {
        row.isOutlier = outliers.count(row.lap.number) > 0;
        // Stays absent for the best lap itself, for outliers and for laps that are not timed.
        if (best && row.lap.type == SessionLapType::timed && row.lap.number != best->number && !row.isOutlier)
            row.deltaToBestMs = row.lap.durationMs - best->durationMs;
        if (isClean(row.lap))
            clean.push_back(row.lap.durationMs);
    }
    auto &in = report.insights;
    in.bestLap = best;
    if (!clean.empty()) {
        double sum = 0;
        for (qint64 d : clean)
            sum += double(d);
        const double mean = sum / double(clean.size());
        // The squares below use the unrounded mean; rounding applies to the reported value alone.
        in.averageLapMs = roundHalfAwayFromZero(mean);
        if (clean.size() >= 2) {
            double squares = 0;
            for (qint64 d : clean)
                squares += (double(d) - mean) * (double(d) - mean);
            // Population standard deviation, divided by n: laps of 90 000 and 92 000 ms have a
            // mean of 91 000 and a consistency of 1000. A single clean lap would give a
            // meaningless zero, so it gets no value.
            in.consistencyMs = roundHalfAwayFromZero(std::sqrt(squares / double(clean.size())));
        }
    }
    // Negative when this session beat the given time: 89 500 against 90 000 gives -500.
    if (best && allTimeBest)
        in.deltaToAllTimeBestMs = best->durationMs - *allTimeBest;
    in.timedLapCount = static_cast<int>(clean.size());
    in.outlierCount = static_cast<int>(outliers.size());
    return report;
}

std::optional<LapAnalysisRow> SessionAnalysisReport::rowForLap(const SessionLapSummary &lap) const
{
    for (const auto &row : rows) {
        // The number and the start time must both agree; a lap that matches in one of them is not
        // found.
        if (row.lap.number == lap.number && row.lap.startedAtMs == lap.startedAtMs)
            return row;
    }
    return std::nullopt;
}

} // namespace quintrel
