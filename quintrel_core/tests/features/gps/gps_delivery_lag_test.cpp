/*
 * Checks how late GPS fixes reach the phone, measured by comparing the time each row was received
 * with the receiver's own time of week. Generated fixes with a known lag go through the
 * measurement, and its status, median, spread and drift are compared with figures that follow from
 * that lag. The later tests apply a lag to a list of rows, and remember measurements by rows and
 * lags by session, also from several threads at once.
 */
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quintrel {
namespace {

// Saturday 2024-06-15 23:59:55 UTC: the fixes cross into a new GPS week.
const qint64 kStartUtcMs = QDateTime(QDate(2024, 6, 15), QTime(23, 59, 55), QTimeZone::utc()).toMSecsSinceEpoch();
// Midnight at the start of the GPS week that holds the first fix. The week ends five seconds into
// the fixes, so from fix 125 on the time of week begins again at 0.
const qint64 kWeekStartMs = QDateTime(QDate(2024, 6, 9), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();

// The fixed 12 is the number of calibration samples, which the log fields below give back.
GpsTimeCalibration calibration(qint64 uncertaintyMs = 40, std::optional<qint64> leap = std::nullopt)
{
    return {GpsTimeCalibrationSource::phoneGnss, 0, uncertaintyMs, 12, leap, std::nullopt, false};
}

// Fixes every 40 ms received lagOf(i) ms late; the time of week runs offsetMs ahead of UTC.
GpsSampleTablePtr fixes(int count, std::function<qint64(int)> lagOf, qint64 offsetMs = 0)
{
    // The timestamp follows the time of receipt, in microseconds, while the time of week follows
    // the fix itself; their difference is the lag. The offset is added after the first wrap and
    // can pass the week's end again: fix 0 with 18'000 ms ahead lands at 13'000, hence the second
    // modulo.
    GpsSampleTableBuilder builder;
    for (int i = 0; i < count; ++i) {
        const qint64 utc = kStartUtcMs + i * 40;
        const qint64 elapsed = i * 40 + lagOf(i);
        const qint64 week = ((utc - kWeekStartMs) % kGpsWeekMs + offsetMs) % kGpsWeekMs;
        builder.add({.elapsedMs = elapsed, .timestamp = {(kStartUtcMs + elapsed) * 1000, true}, .gpsWeekTimeMs = week,
                     .latitude = 45 + i * 1e-5, .longitude = 7.0});
    }
    return builder.build();
}

TEST(GpsDeliveryLag, MeasuresAcrossTheWeekBoundary)
{
    const auto table = fixes(200, [](int) { return 120; });
    // The lag must come out the same with the session's start given and with only the rows' own
    // timestamps to go by.
    for (const std::optional<qint64> start : {std::optional<qint64>(kStartUtcMs), std::optional<qint64>()}) {
        const auto m = measureGpsDeliveryLag(table->rows(), calibration(), start);
        EXPECT_EQ(m.status, GpsDeliveryLagStatus::applied);
        EXPECT_EQ(m.lagMs, 120);
        EXPECT_EQ(m.spreadMs, 0);
        EXPECT_EQ(m.driftMs, 0);
        EXPECT_EQ(m.appliedLagMs(), 120);
        EXPECT_EQ(m.fixes, 200);
    }
    const auto fields = measureGpsDeliveryLag(table->rows(), calibration(), kStartUtcMs).toLogFields();
    // A map sorted by key would begin with the calibration fields, so this holds the status in
    // first place.
    EXPECT_EQ(fields.begin().key(), "delivery_lag_status");
    EXPECT_EQ(fields["calibration_source"], "phoneGnss");
    EXPECT_EQ(fields["calibration_samples"], 12);
}

TEST(GpsDeliveryLag, ReceiversReportingGpsTime)
{
    // Taken as UTC, a clock 18 s ahead would make these fixes arrive 17'920 ms before they were
    // made. The first case leaves the leap seconds out of the calibration, the second passes 17.
    const auto ahead18 = fixes(200, [](int) { return 80; }, 18'000);
    EXPECT_EQ(measureGpsDeliveryLag(ahead18->rows(), calibration(), kStartUtcMs).lagMs, 80);
    const auto ahead17 = fixes(200, [](int) { return 80; }, 17'000);
    EXPECT_EQ(measureGpsDeliveryLag(ahead17->rows(), calibration(40, 17), kStartUtcMs).lagMs, 80);
}

TEST(GpsDeliveryLag, Statuses)
{
    // One hundred fixes are the least that give a measurement; 99 are too few.
    EXPECT_EQ(measureGpsDeliveryLag(fixes(99, [](int) { return 50; })->rows(), calibration(), kStartUtcMs).status,
              GpsDeliveryLagStatus::tooFewFixes);
    EXPECT_EQ(measureGpsDeliveryLag(fixes(100, [](int) { return 50; })->rows(), calibration(), kStartUtcMs).status,
              GpsDeliveryLagStatus::applied);
    EXPECT_EQ(measureGpsDeliveryLag(fixes(100, [](int) { return 50; })->rows(), std::nullopt, kStartUtcMs).status,
              GpsDeliveryLagStatus::noCalibration);
    EXPECT_EQ(measureGpsDeliveryLag(GpsSampleTableBuilder().build()->rows(), calibration(), kStartUtcMs), GpsDeliveryLagMeasurement{});

    // Half the fixes 61 ms later than the others: the 10th and 90th percentiles differ by 61.
    EXPECT_EQ(measureGpsDeliveryLag(fixes(100, [](int i) { return i % 2 ? 161 : 100; })->rows(), calibration(), kStartUtcMs).status,
              GpsDeliveryLagStatus::spreadTooWide);
    // A spread of exactly 60 ms is still accepted.
    EXPECT_EQ(measureGpsDeliveryLag(fixes(100, [](int i) { return i % 2 ? 160 : 100; })->rows(), calibration(), kStartUtcMs).status,
              GpsDeliveryLagStatus::applied);

    // The calibration is uncertain by 40 ms, and a lag down to -40 counts as no delay while -41 is
    // implausible. The measured lag is reported under each of these statuses, not just when it is
    // applied.
    const std::pair<qint64, GpsDeliveryLagStatus> cases[] = {
        {-40, GpsDeliveryLagStatus::noDelay}, {-41, GpsDeliveryLagStatus::implausible}, {0, GpsDeliveryLagStatus::noDelay},
        {1, GpsDeliveryLagStatus::applied}, {1501, GpsDeliveryLagStatus::implausible},
    };
    for (const auto &[lag, status] : cases) {
        const auto m = measureGpsDeliveryLag(fixes(120, [lag = lag](int) { return lag; })->rows(), calibration(), kStartUtcMs);
        EXPECT_EQ(m.status, status) << lag;
        EXPECT_EQ(m.lagMs, lag);
    }
    EXPECT_EQ(toString(GpsDeliveryLagStatus::noDelay), "GpsDeliveryLagStatus.noDelay");
}

TEST(GpsDeliveryLag, PercentilesOfLagsSpreadOverMillisecondsOrSeconds)
{
    // Lags growing by step ms a fix: ranks 100, 20 and 179 of 200, and the tenths' medians 180 apart.
    for (const qint64 step : {10, 50}) {
        // With a step of 10 the figures are 1000, 1590 and 1800 ms, with 50 they are 5000, 7950
        // and 9000. The spreads are far beyond the 60 ms accepted above, yet all three values are
        // still filled in.
        const auto m = measureGpsDeliveryLag(fixes(200, [step](int i) { return i * step; })->rows(), calibration(), kStartUtcMs);
        EXPECT_EQ(m.lagMs, 100 * step) << step;
        EXPECT_EQ(m.spreadMs, 159 * step) << step;
        EXPECT_EQ(m.driftMs, 180 * step) << step;
    }
}

TEST(GpsDeliveryLag, AppliedLagsAndRememberedValues)
{
    const auto table = fixes(10, [](int) { return 0; });
    const auto rows = table->rows();
    // A lag of 0 gives back the very same list instead of a new one, for table rows here and for a
    // plain list below.
    EXPECT_EQ(withGpsDeliveryLag(rows, 0).identity(), rows.identity());
    const auto lagged = withGpsDeliveryLag(rows, 120);
    // The lag can be read from the list as a whole and from each sample in it.
    EXPECT_EQ(phoneClockLagMsOf(lagged), 120);
    EXPECT_EQ(lagged[3].deliveryLagMs(), 120);
    const GpsSampleList plain(rows.toVector(), rows.keepAlive());
    EXPECT_EQ(withGpsDeliveryLag(plain, 0).identity(), plain.identity());
    EXPECT_EQ(phoneClockLagMsOf(withGpsDeliveryLag(plain, 30)), 30);
    EXPECT_EQ(phoneClockLagMsOf(plain), 0);

    EXPECT_EQ(rememberedGpsDeliveryLag(rows), std::nullopt);
    GpsDeliveryLagMeasurement m{.status = GpsDeliveryLagStatus::noDelay, .fixes = 10};
    rememberGpsDeliveryLag(rows, m);
    EXPECT_EQ(rememberedGpsDeliveryLag(rows), m);
    // An empty list has nothing to remember a measurement by, so storing one for it has no effect.
    rememberGpsDeliveryLag(GpsSampleList(), m);
    EXPECT_EQ(rememberedGpsDeliveryLag(GpsSampleList()), std::nullopt);
    // A session that was never stored reads as a lag of 0, not as an error.
    EXPECT_EQ(sessionPhoneClockLagMs(QStringLiteral("never")), 0);
    rememberSessionPhoneClockLag(QStringLiteral("s1"), 90);
    EXPECT_EQ(sessionPhoneClockLagMs(QStringLiteral("s1")), 90);
}

TEST(GpsDeliveryLag, SessionsLoadingOnWorkersRememberTheirLagsWhileOthersAreRead)
{
    // Sessions load on workers while pages read their lags: the store must stay whole.
    constexpr int kThreads = 4;
    constexpr int kSessions = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < kSessions; ++i) {
                rememberSessionPhoneClockLag(QStringLiteral("worker %1 session %2").arg(t).arg(i), i);
                // This reads a neighbour's session that may not be stored yet, so the answer can
                // differ from run to run and is left unchecked.
                sessionPhoneClockLagMs(QStringLiteral("worker %1 session %2").arg((t + 1) % kThreads).arg(i));
            }
        });
    }
    // The values are compared only after all threads have ended, when every lag has been stored.
    for (std::thread &thread : threads)
        thread.join();
    // An entry lost or dropped to make room would read as 0 here. Session 0 cannot show that,
    // since its own lag is 0.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kSessions; i += 97)
            EXPECT_EQ(sessionPhoneClockLagMs(QStringLiteral("worker %1 session %2").arg(t).arg(i)), i);
}

} // namespace
} // namespace quintrel
