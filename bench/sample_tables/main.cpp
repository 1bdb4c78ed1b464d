// Memory per row of the one-hour session tables and the cost of reading a GPS sample at any
// instant, against std::lower_bound over a plain vector of the same times in the same run.
// The last line carries the figures; goal: sample_at_ratio <= 1.5.

#include "bench/sample_tables/one_hour_session.h"

#include "quintrel_core/features/gps/domain/gps_sample_interpolation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so it already counts correctly for allocations made before main. Relaxed
// order is enough, as only the total matters.
std::atomic<long long> allocations{0};

} // namespace

// Replaces the global operator new for the whole program, so allocations inside the sample lookups
// are counted too. Memory comes from malloc and must go back through free, as the deletes below
// do.
void *operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, while new has to give a
    // valid pointer even for size zero.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
// Compilers may call this sized form instead of the plain one, so both must release memory in the
// same way.
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

// Times table building first, then lookups at random instants, then the baseline on the same
// instants, and last the lookups in rising order. Each best time starts at 1e300 so that the first
// pass replaces it.
int main()
{
    using namespace quintrel;
    using Clock = std::chrono::steady_clock;

    const auto gpsRecords = bench::oneHourGpsRecords();
    const auto vehicleRecords = bench::oneHourVehicleRecords();

    // Build a few times and keep the best run.
    double buildNsPerRow = 1e300;
    GpsSampleTablePtr gps;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        // From the second run on, this assignment also drops the previous table inside the timed
        // span.
        gps = bench::buildGpsTable(gpsRecords);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        buildNsPerRow = std::min(buildNsPerRow, ns / gps->length());
    }
    const auto vehicleStart = Clock::now();
    const auto vehicle = bench::buildVehicleTable(vehicleRecords);
    const double vehicleBuildNsPerRow =
        std::chrono::duration<double, std::nano>(Clock::now() - vehicleStart).count() / vehicle->length();

    const double gpsBytesPerRow = double(gps->storageBytes()) / gps->length();
    // 15 fields of 8 bytes make 120 bytes a row, so a table using 30 would give a ratio of 0.250.
    const double naiveBytesPerRow = bench::kGpsFieldsPerRow * 8.0;
    const double vehicleBytesPerRow = double(vehicle->storageBytes()) / vehicle->length();

    const auto rows = gps->rows();
    const qint64 lastMs = gps->elapsedMsAt(gps->length() - 1);
    constexpr int queries = 300'000;
    std::vector<qint64> instants(queries);
    // A fixed seed gives the same instants on every run. It must not be zero, since the shifts and
    // xors below would then yield zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (auto &t : instants) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The remainder keeps each instant below the last row's time, so no query falls past the
        // end of the table.
        t = static_cast<qint64>(state % static_cast<std::uint64_t>(lastMs));
    }
    // Each pass answers every instant; the best pass counts, as the machine is shared.
    double checksum = 0;
    // Returns nanoseconds per query. The latitudes go into a checksum that is printed later, which
    // stops the compiler from dropping the lookups as unused.
    auto timePass = [&](const std::vector<qint64> &times) {
        const auto start = Clock::now();
        for (qint64 t : times)
            if (const auto sample = gpsSampleAtElapsed(rows, t))
                checksum += sample->latitude().value_or(0);
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(times.size());
    };
    const long long allocationsBefore = allocations.load();
    double sampleAtNs = 1e300;
    for (int pass = 0; pass < 9; ++pass)
        sampleAtNs = std::min(sampleAtNs, timePass(instants));
    // The 9 must equal the number of passes above. The division is whole, so fewer than 2,700,000
    // allocations over all passes print as 0.
    const long long allocationsPerQuery = (allocations.load() - allocationsBefore) / (9LL * queries);
    // The same instants looked up with std::lower_bound in a plain vector of the rows' times.
    std::vector<std::int64_t> times(static_cast<size_t>(gps->length()));
    for (int row = 0; row < gps->length(); ++row)
        times[static_cast<size_t>(row)] = gps->elapsedMsAt(row);
    std::int64_t baselineChecksum = 0;
    auto timeBaseline = [&](const std::vector<qint64> &queried) {
        const auto start = Clock::now();
        for (qint64 t : queried) {
            // The search needs rising times, which the generator provides: rows 40 ms apart with
            // up to 3 ms of jitter stay at least 34 ms apart.
            const auto at = std::lower_bound(times.begin(), times.end(), std::int64_t(t));
            if (at != times.end())
                baselineChecksum += *at;
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(queried.size());
    };
    double baselineNs = 1e300;
    for (int pass = 0; pass < 9; ++pass)
        baselineNs = std::min(baselineNs, timeBaseline(instants));
    // Sorts the shared instants in place, so it must follow both random-order measurements. The
    // passes after it show the cost of reading forward through the session.
    std::sort(instants.begin(), instants.end());
    double sequentialNs = 1e300;
    for (int pass = 0; pass < 3; ++pass)
        sequentialNs = std::min(sequentialNs, timePass(instants));
    std::printf("sample_at_sequential_ns=%.1f\n", sequentialNs);
    std::printf("gps_rows=%d vehicle_rows=%d checksum=%.3f baseline_checksum=%lld\n", gps->length(), vehicle->length(),
                checksum, static_cast<long long>(baselineChecksum));
    // The naive size counts the 13 fields a vehicle record fills, 104 bytes a row.
    std::printf("vehicle_bytes_per_row=%.2f vehicle_naive_bytes_per_row=%d vehicle_build_ns_per_row=%.1f "
                "sample_at_allocations=%lld\n",
                vehicleBytesPerRow, 13 * 8, vehicleBuildNsPerRow, allocationsPerQuery);
    // The ratio compares best passes: 60 ns against a baseline of 50 ns prints 1.20.
    std::printf("gps_bytes_per_row=%.2f gps_naive_bytes_per_row=%.0f gps_bytes_ratio=%.3f build_ns_per_row=%.1f "
                "sample_at_ns=%.1f sample_at_baseline_ns=%.1f sample_at_ratio=%.2f\n",
                gpsBytesPerRow, naiveBytesPerRow, gpsBytesPerRow / naiveBytesPerRow, buildNsPerRow, sampleAtNs, baselineNs,
                sampleAtNs / baselineNs);
    return 0;
}
