#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/session_slip_angle.h"

#include <QtCore/QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quintrel {
namespace {

using namespace std::chrono_literals;

// 25 Hz rows of 20 s cycles: 10 s straight, then a 30 deg/s corner for 6 s in the middle of
// which the car points 3° clockwise of its course, then straight again. The gyro reads the turn of the
// car's heading plus a 0.5 deg/s offset.
GpsSampleTablePtr drive(int rows, bool gyro = true, const std::function<void(int, GpsSampleRecord &)> &more = {})
{
    std::vector<double> course(static_cast<size_t>(rows)), pointing(static_cast<size_t>(rows));
    double c = 10;
    for (int i = 0; i < rows; ++i) {
        const double t = (i % 500) * 0.04;
        const bool cornering = t >= 10 && t < 16;
        if (cornering)
            c += 30 * 0.04;
        const double slip = cornering ? 3.0 * std::min({1.0, (t - 10) / 0.5, (16 - t) / 0.5}) : 0.0;
        course[static_cast<size_t>(i)] = c;
        pointing[static_cast<size_t>(i)] = c + slip;
    }
    GpsSampleTableBuilder builder(rows);
    for (int i = 0; i < rows; ++i) {
        const int before = std::max(i - 1, 0), after = std::min(i + 1, rows - 1);
        const double yawRate = after > before ? (pointing[static_cast<size_t>(after)] - pointing[static_cast<size_t>(before)]) / (0.04 * (after - before)) : 0;
        GpsSampleRecord r{.elapsedMs = i * 40, .latitude = 45.0 + i * 1e-5, .longitude = 7.0, .speedKph = 100.0,
                          .headingDegrees = std::fmod(course[static_cast<size_t>(i)], 360.0), .isFreshPositionFix = true};
        if (gyro)
            r.rotationRateZDegreesPerSecond = yawRate + 0.5;
        if (more)
            more(i, r);
        builder.add(r);
    }
    return builder.build();
}

TEST(SessionSlipAngle, MeasuresTheSlipInCorners)
{
    const auto table = drive(500 * 20);
    const auto slip = SessionSlipAngle::resolve(table->rows());
    ASSERT_TRUE(slip.has_value());
    EXPECT_GE(slip->calibration().correlation, 0.95);
    EXPECT_NEAR(slip->calibration().zWeight, 1.0, 0.01);
    EXPECT_NEAR(slip->calibration().offset, -0.5, 0.05);
    EXPECT_NEAR(slip->calibration().yawScale(), std::fabs(slip->calibration().zWeight), 1e-12);
    // Mid-corner of the fifth cycle, and on the straight before it.
    const int corner = 4 * 500 + 325;
    const int straight = 4 * 500 + 100;
    EXPECT_NEAR(*slip->slipAtRow(corner), 3.0, 0.5);
    EXPECT_NEAR(*slip->slipAtRow(straight), 0.0, 0.3);
    EXPECT_NEAR(*slip->at(std::chrono::milliseconds(corner * 40)), *slip->slipAtRow(corner), 1e-9);
    const auto between = slip->at(std::chrono::microseconds(corner * 40'000 + 20'000));
    EXPECT_NEAR(*between, (*slip->slipAtRow(corner) + *slip->slipAtRow(corner + 1)) / 2, 1e-9);
    EXPECT_EQ(slip->at(std::chrono::milliseconds((slip->rowCount() - 1) * 40 + 1)), std::nullopt);
    EXPECT_EQ(slip->at(-1ms), std::nullopt);

    const auto part = slip->slice(corner, corner + 10);
    EXPECT_EQ(part.rowCount(), 10);
    EXPECT_EQ(part.slipAtRow(0), slip->slipAtRow(corner));
    EXPECT_EQ(part.rowTimesMs().front(), corner * 40);
    EXPECT_THROW(slip->slice(5, 4), std::out_of_range);
}

TEST(SessionSlipAngle, AbsentWithoutAUsableGyro)
{
    EXPECT_EQ(SessionSlipAngle::resolve(drive(249)->rows()), std::nullopt);
    EXPECT_EQ(SessionSlipAngle::resolve(drive(2000, false)->rows()), std::nullopt);
    // A gyro unrelated to the course does not track it.
    GpsSampleTableBuilder builder;
    for (int i = 0; i < 2000; ++i)
        builder.add({.elapsedMs = i * 40, .latitude = 45.0 + i * 1e-5, .longitude = 7.0, .speedKph = 100.0,
                     .headingDegrees = std::fmod(i * 0.5, 360.0), .rotationRateZDegreesPerSecond = (i % 7) * 3.0});
    EXPECT_EQ(SessionSlipAngle::resolve(builder.build()->rows()), std::nullopt);
}

// A table's columns and the same rows as a plain list give the same calibration and slip, bit
// for bit, with X and Y rates on either side of the share of rows that brings them into the fit.
TEST(SessionSlipAngle, TableAndListAgree)
{
    const std::function<void(int, GpsSampleRecord &)> cases[] = {
        {},
        [](int i, GpsSampleRecord &r) {
            r.rotationRateXDegreesPerSecond = std::sin(i * 0.01) * 2;
            if (i % 10 != 0)
                r.rotationRateYDegreesPerSecond = std::cos(i * 0.013) * 1.5;  // exactly 90 %
        },
        [](int i, GpsSampleRecord &r) {
            if (i % 9 != 0)
                r.rotationRateXDegreesPerSecond = std::sin(i * 0.01) * 2;  // just under 90 %
            if (i % 1111 == 5)
                r.rotationRateZDegreesPerSecond.reset();
            if ((i / 700) % 10 == 9)
                r.speedKph = 5;
        },
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        const auto rows = drive(500 * 12, true, cases[c])->rows();
        const auto fromTable = SessionSlipAngle::resolve(rows);
        const auto fromList = SessionSlipAngle::resolve(GpsSampleList(rows.toVector(), rows.keepAlive()));
        ASSERT_TRUE(fromTable.has_value()) << c;
        ASSERT_TRUE(fromList.has_value()) << c;
        EXPECT_EQ(fromTable->calibration(), fromList->calibration()) << c;
        for (int row = 0; row < rows.size(); ++row)
            ASSERT_EQ(fromTable->slipAtRow(row), fromList->slipAtRow(row)) << c << " row " << row;
    }
}

// The passes that read each row on its own run in stretches of rows on the worker pool, and the
// sums and the integration then go row after row: wherever the stretches are cut, the fit and the
// slip are the ones a single pass makes, to the last bit. Rows without a Z rate, slow stretches
// without a course, a NaN heading and a gap in time break the runs the heading is integrated over.
TEST(SessionSlipAngle, StretchesOfRowsGiveTheSinglePassSlip)
{
    const std::function<void(int, GpsSampleRecord &)> quirks[] = {
        [](int i, GpsSampleRecord &r) {
            if (i % 1111 == 5)
                r.rotationRateZDegreesPerSecond.reset();
            if ((i / 700) % 10 == 9)
                r.speedKph = 5;
            if (i % 4999 == 17)
                r.headingDegrees = std::numeric_limits<double>::quiet_NaN();
            if (i >= 50'000)
                r.elapsedMs += 700;
        },
        [](int i, GpsSampleRecord &r) {
            r.rotationRateXDegreesPerSecond = std::sin(i * 0.01) * 2;
            if (i % 10 != 0)
                r.rotationRateYDegreesPerSecond = std::cos(i * 0.013) * 1.5;
            if (i % 3001 == 7)
                r.rotationRateZDegreesPerSecond.reset();
        },
    };
    QThreadPool *pool = QThreadPool::globalInstance();
    const int before = pool->maxThreadCount();
    for (size_t c = 0; c < std::size(quirks); ++c) {
        SCOPED_TRACE(c);
        const auto rows = drive(500 * 200, true, quirks[c])->rows();
        pool->setMaxThreadCount(1);
        const auto one = SessionSlipAngle::resolve(rows);
        ASSERT_TRUE(one.has_value());
        for (const int threads : {3, 8, 13}) {
            SCOPED_TRACE(threads);
            pool->setMaxThreadCount(threads);
            const auto parted = SessionSlipAngle::resolve(rows);
            ASSERT_TRUE(parted.has_value());
            EXPECT_EQ(parted->calibration(), one->calibration());
            for (int row = 0; row < rows.size(); ++row)
                ASSERT_EQ(parted->slipAtRow(row), one->slipAtRow(row)) << "row " << row;
        }
    }
    pool->setMaxThreadCount(before);
}

} // namespace
} // namespace quintrel
