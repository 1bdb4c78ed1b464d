// The conditioning a loaded session goes through, over the one-hour session of the sample
// table benchmark, against one bare pass in the same run that reads every input column once
// and writes one output column. The last line carries the figures; goal: conditioning_ratio <= 1.3
// in each of three runs.
// Beside each step's CPU time on this thread go its wall time and the CPU time of the whole
// process: a step split over the worker pool shows there what its helpers cost and how long
// the step waited for them. Those clock reads are all the timing added; the work is unchanged.
// The allocator keeps freed blocks as the desktop program sets it at start-up (as the session
// file and import benches do), so the runs after the first reuse the heap instead of faulting
// each large block in again, which the program does not; the bare pass runs under it too.

#include "bench/sample_tables/one_hour_session.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_repeated_instant_repair.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/gps/domain/session_gps_brake_estimate.h"
#include "quintrel_core/features/gps/domain/session_slip_angle.h"
#include "quintrel_core/features/obd/domain/obd_time_corrector.h"
#include "quintrel_core/features/session/domain/synthetic_gear_fill.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/laps/domain/telemetry_trace_bundle.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/heap_retention.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

// CPU time of this thread: on a shared machine the wall clock counts the neighbours too.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// CPU time of every thread of the process.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Reads every value of every column once, summing what it reads into the output row.
template <typename Columns>
void addColumns(const Columns &columns, std::vector<double> &out)
{
    for (const auto &column : columns) {
        if (!column)
            continue;
        for (int row = 0; row < column->length(); ++row) {
            if (const auto value = (*column)[row])
                out[static_cast<size_t>(row)] += double(*value);
        }
    }
}

// The floor of any pass over the session: each input column read once, one column written.
double bareColumnPassMs(const quintrel::GpsSampleTable &gps, const quintrel::ObdSampleTable &vehicle)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> out(static_cast<size_t>(std::max(gps.length(), vehicle.length())), 0.0);
    for (int row = 0; row < gps.length(); ++row)
        out[static_cast<size_t>(row)] += double(gps.elapsedMsAt(row));
    addColumns(gps.realColumns(), out);
    addColumns(gps.intColumns(), out);
    addColumns(std::array {vehicle.elapsedMs()}, out);
    addColumns(vehicle.doubles(), out);
    addColumns(vehicle.ints(), out);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    volatile double sink = out.empty() ? 0.0 : out[out.size() / 2];
    (void)sink;
    return ms;
}

// Pages this thread touched for the first time: on a virtual machine each costs microseconds.
long threadMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

} // namespace

int main()
{
    using namespace quintrel;
    using Clock = std::chrono::steady_clock;
    retainFreedHeapForReuse(); // as the desktop program starts

    // A gyro lets the slip angle resolve like it would on a phone recording, and the fixes'
    // GPS time of week puts them 60 ms before their receipt.
    auto gpsRecords = bench::oneHourGpsRecords();
    const qint64 weekStartMs = QDateTime::fromMSecsSinceEpoch(bench::kSessionStartMicros / 1000, QTimeZone::utc())
                                   .date()
                                   .addDays(-(QDateTime::fromMSecsSinceEpoch(bench::kSessionStartMicros / 1000, QTimeZone::utc()).date().dayOfWeek() % 7))
                                   .startOfDay(QTimeZone::utc())
                                   .toMSecsSinceEpoch();
    for (size_t i = 0; i < gpsRecords.size(); ++i) {
        auto &r = gpsRecords[i];
        r.gpsWeekTimeMs = (r.timestamp.micros / 1000 - 60 - weekStartMs) % kGpsWeekMs;
        const size_t a = i < 2 ? 0 : i - 2, b = std::min(i + 2, gpsRecords.size() - 1);
        const double turn = std::remainder(*gpsRecords[b].headingDegrees - *gpsRecords[a].headingDegrees, 360.0);
        r.rotationRateZDegreesPerSecond = bench::roundTo(turn / ((b - a) * 0.04), 2);
    }
    const auto gps = bench::buildGpsTable(gpsRecords);
    const auto vehicle = bench::buildVehicleTable(bench::oneHourVehicleRecords());
    const GpsTimeCalibration calibration{GpsTimeCalibrationSource::phoneGnss, 0, 40, 10, 18, std::nullopt, false};

    // A car with no learned ladder yet: the fill learns it from the whole hour.
    SessionRecordingSummary summary;
    summary.forwardGearCount = 6;
    summary.carMaxRpm = 7000;

    // Each step's thread CPU time, the best of the runs: which step the ratio is spent on.
    constexpr std::array stepNames {"repair", "speed_alignment", "acceleration_alignment", "delivery_lag_measure",
                                    "delivery_lag_apply", "playback_timeline", "brake_estimate", "slip_angle",
                                    "vehicle_time_correction", "synthetic_gears", "trace_bundle"};
    std::array<double, stepNames.size()> stepBestMs;
    stepBestMs.fill(1e300);
    std::array<double, stepNames.size()> stepBestWallMs;
    stepBestWallMs.fill(1e300);
    std::array<double, stepNames.size()> stepBestProcMs;
    stepBestProcMs.fill(1e300);
    std::array<long, stepNames.size()> stepFewestFaults;
    stepFewestFaults.fill(std::numeric_limits<long>::max());
    double bestMs = 1e300;
    double bestCpuMs = 1e300;
    long fewestFaults = std::numeric_limits<long>::max();
    double bestBundleMs = 1e300;
    int rows = 0;
    bool slipResolved = false;
    double baselineMs = 1e300;
    double baselineCpuMs = 1e300;
    for (int run = 0; run < 5; ++run) {
        std::size_t step = 0;
        double mark = threadCpuMs();
        auto wallMark = Clock::now();
        double procMark = processCpuMs();
        long faultMark = threadMinorFaults();
        const long faultStart = faultMark;
        const double cpuStart = mark;
        const auto lap = [&] {
            const double now = threadCpuMs();
            const long faults = threadMinorFaults();
            stepBestMs[step] = std::min(stepBestMs[step], now - mark);
            const auto wallNow = Clock::now();
            stepBestWallMs[step] = std::min(stepBestWallMs[step], std::chrono::duration<double, std::milli>(wallNow - wallMark).count());
            wallMark = wallNow;
            const double procNow = processCpuMs();
            stepBestProcMs[step] = std::min(stepBestProcMs[step], procNow - procMark);
            procMark = procNow;
            stepFewestFaults[step] = std::min(stepFewestFaults[step], faults - faultMark);
            mark = now;
            faultMark = faults;
            ++step;
        };
        const auto start = Clock::now();
        auto repaired = repairGpsRowsSharingOneInstant(gps->rows());
        lap();
        auto speed = alignGpsSpeedToPosition(repaired.rows);
        lap();
        auto accel = alignGpsAccelerationToEpoch(speed.rows, 50);
        lap();
        const auto lag = measureGpsDeliveryLag(accel, calibration, std::nullopt);
        lap();
        auto samples = withGpsDeliveryLag(accel, lag.appliedLagMs());
        lap();
        const auto timeline = gpsFixPlaybackTimeline(samples);
        lap();
        const auto brake = deriveSessionGpsBrakeEstimate(CoastProfile(), samples, VehicleType::car);
        lap();
        const auto slip = SessionSlipAngle::resolve(samples);
        lap();
        const auto corrected = ObdTimeCorrector::correct(vehicle->rows(), SessionCaptureClock::host);
        lap();
        const auto geared = fillMissingSyntheticGears(corrected.rows, summary);
        lap();
        const auto bundleStart = Clock::now();
        const auto bundle = TelemetryTraceBundle::build(SessionCanBusChannelData(), CoastProfile(), brake.series, samples,
                                                        HeartRateSampleList(), geared, VehicleType::car);
        lap();
        const auto end = Clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(end - start).count());
        bestCpuMs = std::min(bestCpuMs, mark - cpuStart);
        fewestFaults = std::min(fewestFaults, faultMark - faultStart);
        bestBundleMs = std::min(bestBundleMs, std::chrono::duration<double, std::milli>(end - bundleStart).count());
        (void)bundle;
        rows = samples.size();
        (void)timeline;
        (void)brake;
        (void)corrected;
        slipResolved = slip.has_value();
        if (run == 0)
            std::printf("speed_alignment=%s lag_ms=%s delivery_lag=%s slip_angle=%s\n",
                        qPrintable(gpsSpeedAlignmentOutcomeName(speed.report.outcome)),
                        speed.report.measurement.lagMs ? qPrintable(QString::number(*speed.report.measurement.lagMs, 'f', 1)) : "none",
                        qPrintable(gpsDeliveryLagStatusName(lag.status)), slipResolved ? "measured" : "none");
        // The baseline runs beside each conditioning run, so both sides see the same load.
        const double baselineCpuStart = threadCpuMs();
        baselineMs = std::min(baselineMs, bareColumnPassMs(*gps, *vehicle));
        baselineCpuMs = std::min(baselineCpuMs, threadCpuMs() - baselineCpuStart);
    }
    std::printf("step_cpu_ms:");
    for (std::size_t i = 0; i < stepNames.size(); ++i)
        std::printf(" %s=%.1f", stepNames[i], stepBestMs[i]);
    std::printf("\n");
    std::printf("step_wall_ms:");
    for (std::size_t i = 0; i < stepNames.size(); ++i)
        std::printf(" %s=%.1f", stepNames[i], stepBestWallMs[i]);
    std::printf("\n");
    std::printf("step_process_cpu_ms:");
    for (std::size_t i = 0; i < stepNames.size(); ++i)
        std::printf(" %s=%.1f", stepNames[i], stepBestProcMs[i]);
    std::printf("\n");
    std::printf("step_page_faults:");
    for (std::size_t i = 0; i < stepNames.size(); ++i)
        std::printf(" %s=%ld", stepNames[i], stepFewestFaults[i]);
    std::printf(" all=%ld\n", fewestFaults);
    // the same work in this thread's CPU time, which a loaded machine disturbs far less
    std::printf("conditioning_cpu_ms=%.1f conditioning_baseline_cpu_ms=%.2f conditioning_cpu_ratio=%.2f\n", bestCpuMs,
                baselineCpuMs, bestCpuMs / baselineCpuMs);
    std::printf("conditioning_ms=%.1f trace_bundle_ms=%.1f rows=%d conditioning_baseline_ms=%.2f conditioning_ratio=%.2f\n",
                bestMs, bestBundleMs, rows, baselineMs, bestMs / baselineMs);
    return 0;
}
