// The cost of building the playback data and frame source of a one-hour 25 Hz session with
// laps, sectors and heart rate, and of one overlay frame every 33 ms over the hour. The last
// line carries the figures.

#include "bench/sample_tables/one_hour_session.h"
#include "bench/sample_tables/overlay_session_inputs.h"

#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/platform/geo/geodesy.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so allocations made by static constructors before main already find a
// valid counter. Readers take differences and never rely on the absolute value.
std::atomic<long long> allocations{0};

} // namespace

// Replaces the global allocator for the whole program. The default array and nothrow forms forward
// here and are counted too, while memory taken straight from malloc, as Qt's own containers do, is
// not.
void *operator new(std::size_t size)
{
    // Relaxed order is enough: the count guards no other data, it only has to lose no increment.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion here, so an empty request asks
    // for one byte.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Both forms must release with free, since the memory came from malloc above; the sized one
// ignores its size.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quintrel;
using namespace quintrel::bench;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using Clock = std::chrono::steady_clock;

    // The sample tables, laps and sectors are made before either clock starts, so their cost is in
    // neither figure.
    const auto gpsRecords = bench::oneHourGpsRecords();
    const auto gps = bench::buildGpsTable(gpsRecords);
    const auto vehicle = bench::buildVehicleTable(bench::oneHourVehicleRecords());
    const auto heartRateTable = bench::oneHourHeartRateTable();

    auto summary = std::make_shared<SessionRecordingSummary>();
    summary->id = QStringLiteral("bench");
    summary->trackId = QStringLiteral("bench-track");
    summary->laps = benchLaps(gpsRecords);
    const auto snapshot = benchSectors(summary->laps);
    const SessionRecordingSummaryPtr summaryPtr = summary;

    // Everything a source computes once per session is forced here by the first frame.
    const auto buildStart = Clock::now();
    const auto playback = SessionPlaybackData::make({.gpsSamples = gps->rows(),
                                                     .obdSamples = vehicle->rows(),
                                                     .heartRateSamples = heartRateTable->rows(),
                                                     .speedUnit = SpeedUnit::kmh});
    SessionVideoOverlayFrameSource source(benchLabels(), playback, summaryPtr, {},
                                          {.overlayChannelIds = {QStringLiteral("recorded.coolantTemperature")},
                                           .sectorTimingSnapshot = snapshot});
    // The checksum is printed at the end, which keeps the compiler from dropping the frames as
    // unused work.
    double checksum = source.frameAt(0).speedKph.value_or(0);
    const double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count();

    const qint64 endMs = gpsRecords.back().elapsedMs;
    // Read after the build, so its allocations stay out of the per-frame figure.
    const long long allocationsBefore = allocations.load();
    long long frames = 0;
    qint64 textBytes = 0;
    const auto framesStart = Clock::now();
    // The end is inclusive: an endMs of 100 gives t = 0, 33, 66 and 99, four frames. With endMs at
    // zero or more at least one frame runs, which the divisions below depend on.
    for (qint64 t = 0; t <= endMs; t += 33) {
        const auto frame = source.frameAt(t);
        checksum += frame.speedKph.value_or(0) + frame.sectorComparisons.comparison.statuses.size();
        textBytes += frame.speedMetric.size() + frame.lapTimeMetric.size();
        ++frames;
    }
    // A mean over the loop, including the small cost of the sums themselves.
    const double frameUs = std::chrono::duration<double, std::micro>(Clock::now() - framesStart).count() / double(frames);
    const double allocationsPerFrame = double(allocations.load() - allocationsBefore) / double(frames);

    std::printf("laps=%lld gps_rows=%d vehicle_rows=%d heart_rate_rows=%d checksum=%.1f text_units=%lld\n",
                static_cast<long long>(summary->laps.size()), gps->length(), vehicle->length(), heartRateTable->length(),
                checksum, static_cast<long long>(textBytes));
    std::printf("allocations_per_frame=%.2f\n", allocationsPerFrame);
    std::printf("source_build_ms=%.0f frames=%lld frame_us=%.2f\n", buildMs, frames, frameUs);
    return 0;
}
