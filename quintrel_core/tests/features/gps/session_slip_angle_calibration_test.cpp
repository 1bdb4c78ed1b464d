#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/session_slip_angle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace quintrel {
namespace {

using namespace std::chrono_literals;

// 25 Hz rows over 20 s cycles of a 10 s straight and a 6 s corner at 30 deg/s, at 100 km/h; in
// the corner the car points up to 3° clockwise of its course (ramped over half a second at
// either end), and the gyro reads the turn of where it points plus a 0.5 deg/s offset. After the
// row at 89,960 ms, at the end of the fifth cycle's straight, the next row comes `gapMs` later.
GpsSampleTablePtr cornersWithAGap(qint64 gapMs)
{
    const auto courseAt = [](double t) {
        const double inCycle = std::fmod(t, 20.0);
        return 10 + 180 * std::floor(t / 20.0) + 30 * std::clamp(inCycle - 10, 0.0, 6.0);
    };
    const auto slipAt = [](double t) {
        const double inCycle = std::fmod(t, 20.0);
        return inCycle >= 10 && inCycle < 16 ? 3.0 * std::min({1.0, (inCycle - 10) / 0.5, (16 - inCycle) / 0.5}) : 0.0;
    };
    GpsSampleTableBuilder builder;
    for (qint64 ms = 0; ms < 240'000; ms += ms == 89'960 ? gapMs : 40) {
        const double t = ms / 1000.0;
        const double pointingRate = (courseAt(t + 0.001) + slipAt(t + 0.001) - courseAt(t - 0.001) - slipAt(t - 0.001)) / 0.002;
        builder.add({.elapsedMs = ms, .latitude = 45.0 + ms * 2.5e-7, .longitude = 7.0, .speedKph = 100.0,
            .headingDegrees = std::fmod(courseAt(t), 360.0), .rotationRateZDegreesPerSecond = pointingRate + 0.5,
            .isFreshPositionFix = true});
    }
    return builder.build();
}

// The heading is integrated only over rows at most 500 ms apart: after a longer gap it starts
// again from the course, so the turn the gap hides costs nothing; over a shorter one the gyro's
// two readings stand for the whole gap, and the corner after it reads a slip it does not have.
TEST(SessionSlipAngleGaps, AGapOfMoreThanHalfASecondStartsTheHeadingAgain)
{
    const struct {
        qint64 gapMs;
        bool restarts;
    } cases[] = {{600, true}, {520, true}, {480, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.gapMs) + " ms");
        const auto slip = SessionSlipAngle::resolve(cornersWithAGap(c.gapMs)->rows());
        ASSERT_TRUE(slip.has_value());
        // Mid-corner after the gap, and in the corner of the cycle before it.
        const std::optional<double> afterGap = slip->at(93'000ms);
        ASSERT_TRUE(afterGap.has_value());
        EXPECT_NEAR(*slip->at(73'000ms), 3.0, 0.5);
        if (c.restarts)
            EXPECT_NEAR(*afterGap, 3.0, 0.5);
        else
            EXPECT_GT(std::abs(*afterGap - 3.0), 1.5) << *afterGap;
    }
}

// A track piece driven at a steady turn rate, with the gyro reading `gyroGain` of the turn.
struct DrivenPiece {
    double seconds;
    double turnRate; // deg/s
    double speedKph = 100;
    double gyroGain = 1;
    bool gyroMissesARow = false; // one row in its middle without a yaw rate
};

// 25 Hz rows over the pieces. The gyro reads the turn as the course's rate over the same five
// rows the calibration takes it from, so that a gyro reading its whole turn fits it exactly.
GpsSampleTablePtr drivenPieces(const std::vector<DrivenPiece> &pieces,
    const std::function<void(int, double, GpsSampleRecord &)> &gyroAxes = {})
{
    struct Row {
        double course;
        const DrivenPiece *piece;
        bool missesYaw;
    };
    std::vector<Row> rows;
    double course = 10;
    for (const DrivenPiece &piece : pieces) {
        const int count = int(std::lround(piece.seconds / 0.04));
        for (int i = 0; i < count; ++i) {
            course += piece.turnRate * 0.04;
            rows.push_back({course, &piece, piece.gyroMissesARow && i == count / 2});
        }
    }
    GpsSampleTableBuilder builder;
    const int last = int(rows.size()) - 1;
    for (int row = 0; row <= last; ++row) {
        const Row &r = rows[size_t(row)];
        const int before = std::max(row - 2, 0), after = std::min(row + 2, last);
        const double turn = (rows[size_t(after)].course - rows[size_t(before)].course) / (0.04 * (after - before));
        GpsSampleRecord record {.elapsedMs = row * 40, .latitude = 45.0 + row * 1e-5, .longitude = 7.0,
            .speedKph = r.piece->speedKph, .headingDegrees = std::fmod(r.course, 360.0), .isFreshPositionFix = true};
        if (!r.missesYaw)
            record.rotationRateZDegreesPerSecond = turn * r.piece->gyroGain;
        if (gyroAxes)
            gyroAxes(row, turn * r.piece->gyroGain, record);
        builder.add(record);
    }
    return builder.build();
}

// Straights of 1.5 s around corners. Quick corners (60° at 100 km/h) are what the gyro is fitted
// on; the gyro misses a row in each, so that no straight-to-straight pair spans one. Slow corners
// (at 30 km/h, too slow to be fitted), alternately 90° and 45°, read `slowGain` of their turn on
// the gyro: each gives one pair between the straights around it, which scales the fitted gyro by
// about 1 / `slowGain` when the pairs agree on a scale that is plausible.
std::vector<DrivenPiece> quickAndSlowCorners(int slowCorners, double slowGain)
{
    // The straights at either end are too short to hold a pair of their own.
    std::vector<DrivenPiece> pieces {{1.5, 0}};
    for (int k = 0; k < slowCorners; ++k) {
        pieces.push_back({1.0, 60, 100, 1, true});
        pieces.push_back({1.5, 0});
        // Slowed before the corner and still slow after it, so that no fitted row reads its turn.
        pieces.push_back({0.2, 0, 30, slowGain});
        pieces.push_back(k % 2 == 0 ? DrivenPiece {2.0, 45, 30, slowGain} : DrivenPiece {1.0, 45, 30, slowGain});
        pieces.push_back({0.2, 0, 30, slowGain});
        pieces.push_back({1.5, 0});
    }
    return pieces;
}

// The fit is scaled by what the straights say about the turns between them, only from 8 pairs
// and a scale within 0.8..1.25.
TEST(SessionSlipAngleScale, TheStraightsScaleTheFitOnlyFromEightPairsAndAPlausibleScale)
{
    const struct {
        const char *name;
        int slowCorners;
        double slowGain;
        double zWeight;
    } cases[] = {
        {"8 pairs at 1.2", 8, 1 / 1.2, 1.2},
        {"12 pairs at 1.2", 12, 1 / 1.2, 1.2},
        {"7 pairs at 1.2: too few", 7, 1 / 1.2, 1.0},
        {"12 pairs at 1.3: beyond 1.25", 12, 1 / 1.3, 1.0},
        {"12 pairs at 0.85", 12, 1 / 0.85, 0.85},
        {"12 pairs at 0.75: below 0.8", 12, 1 / 0.75, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto slip = SessionSlipAngle::resolve(drivenPieces(quickAndSlowCorners(c.slowCorners, c.slowGain))->rows());
        ASSERT_TRUE(slip.has_value());
        EXPECT_NEAR(slip->calibration().zWeight, c.zWeight, 0.06);
        EXPECT_GE(slip->calibration().correlation, 0.95);
    }
}

// The X axis joins the fit only while it reads on at least 9 of every 10 rows that have a Z
// rate. Here the yaw is split between X and Z, each with a wobble the other cancels.
TEST(SessionSlipAngleAxes, AnXAxisOnFewerThanNineTenthsOfTheZRowsIsLeftOut)
{
    const auto splitYaw = [](int missingEvery) {
        return [missingEvery](int row, double yaw, GpsSampleRecord &r) {
            const double wobble = 2 * std::sin(row * 0.05);
            r.rotationRateZDegreesPerSecond = yaw / 2 + wobble;
            if (row % missingEvery != 0)
                r.rotationRateXDegreesPerSecond = yaw / 2 - wobble;
        };
    };
    std::vector<DrivenPiece> laps;
    for (int k = 0; k < 12; ++k) {
        laps.push_back({6.0, 0});
        laps.push_back({3.0, 30});
    }
    const auto used = SessionSlipAngle::resolve(drivenPieces(laps, splitYaw(10))->rows()); // exactly 9 in 10
    ASSERT_TRUE(used.has_value());
    EXPECT_GT(used->calibration().xWeight, 0.7);
    EXPECT_NEAR(used->calibration().zWeight, 1.0, 0.3);

    const auto left = SessionSlipAngle::resolve(drivenPieces(laps, splitYaw(9))->rows()); // 8 in 9
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->calibration().xWeight, 0.0);
    EXPECT_GT(left->calibration().zWeight, 1.5);
}

} // namespace
} // namespace quintrel
