/*
 * Drives the corner detector with synthetic laps and checks both its end result and its separate
 * stages. Whole laps come from CornerCircuit, which chains straights and arcs and samples them
 * into a trace for detect or detectDetailed. The stage tests instead hand resampleCells,
 * wrapAcrossStartFinish, CornerPathGeometry, segment and splitOppositeDirections small inputs with
 * one quantity just either side of a limit. The tests share no mutable state, so they can run in
 * any order. Lookups on a closed SmoothedTrackPath are checked at the end.
 */
#include "quintrel_core/tests/support/corner_circuit.h"

#include "quintrel_core/features/coaching/domain/corner_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace quintrel;
using quintrel::testing::CornerCircuit;

namespace {

// Builds a geometry of 2 m cells in which the curvatures are simply stated, not derived from the
// path, which stays straight. This lets a test set exact threshold values without smoothing
// changing them. Every per-cell vector gets one entry per curvature, so an index means the same
// cell in all of them.
CornerPathGeometry flatGeometry(const std::vector<double> &curvatures, double speedKph)
{
    CornerPathGeometry g;
    for (size_t i = 0; i < curvatures.size(); ++i) {
        g.distances.push_back(2.0 * i);
        g.smoothedX.push_back(0);
        g.smoothedY.push_back(2.0 * i);
        g.headings.push_back(0);
        g.speeds.push_back(speedKph);
    }
    g.curvatures = curvatures;
    return g;
}

} // namespace

TEST(CornerDetector, FindsEachCornerOfALoopWithItsApexNearTheArcMiddle)
{
    const auto circuit = quintrel::testing::fourCornerLoop();
    const auto [corners, noise] = CornerDetector::car().detectDetailed(circuit.trace());
    EXPECT_EQ(noise, 1);
    ASSERT_EQ(corners.size(), 4u);
    for (size_t i = 0; i < corners.size(); ++i) {
        const auto &arc = circuit.arcs()[i];
        EXPECT_EQ(corners[i].direction, CornerDirection::right);
        EXPECT_NEAR(corners[i].apexDistance, arc.apexDistance, 4.0) << i;
        // An arc of 50 m radius has a curvature of 1 / 50 = 0.02, and the tolerance leaves room
        // for what filtering does to the peak.
        EXPECT_NEAR(corners[i].peakCurvature, 0.02, 0.004);
        EXPECT_LT(corners[i].entryDistance, arc.startDistance + 10);
        EXPECT_GT(corners[i].exitDistance, arc.endDistance - 10);
        EXPECT_FALSE(corners[i].complexGroup);
        EXPECT_FALSE(corners[i].wrapsStartFinish);
        EXPECT_NEAR(corners[i].apexSpeedKph.value_or(0), 70, 1e-6);
    }
}

TEST(CornerDetector, CornerAcrossTheStartFinishLineAppearsOnce)
{
    // Start in the middle of the last arc of the loop.
    CornerCircuit c(135);
    // This 45 degree half and the one that ends the lap form a single 90 degree corner with the
    // line in its middle. Together with the three full arcs the lap turns through 360 degrees.
    c.arc(50, 45, 70);
    for (int i = 0; i < 3; ++i)
        c.straight(i % 2 == 0 ? 300 : 200, 120).arc(50, 90, 70);
    c.straight(200, 120).arc(50, 45, 70);
    const auto corners = CornerDetector::car().detect(c.trace());
    ASSERT_EQ(corners.size(), 4u);
    const double lap = c.totalLength();
    int wrapping = 0;
    for (const auto &corner : corners) {
        if (!corner.wrapsStartFinish)
            continue;
        ++wrapping;
        // A corner that spans the line enters near the end of the lap and exits near its start, so
        // its exit distance is the smaller number. The apex may fall on either side of the line,
        // hence the shorter way round in the next check.
        EXPECT_LT(corner.exitDistance, corner.entryDistance);
        EXPECT_LT(std::min(corner.apexDistance, lap - corner.apexDistance), 25.0);
    }
    EXPECT_EQ(wrapping, 1);
}

TEST(CornerDetector, SameDirectionPiecesMergeWhenCloseAndStaySeparateWhenApart)
{
    struct Case {
        double gap;
        size_t corners;
    };
    // Both arcs turn right by 60 degrees; only the straight between them changes, from 8 m, which
    // is bridged, to 80 m, which is not.
    for (const Case cs : {Case{8, 1}, Case{80, 2}}) {
        CornerCircuit c;
        c.straight(200, 100).arc(40, 60, 60).straight(cs.gap, 60).arc(40, 60, 60).straight(200, 100);
        const auto corners = CornerDetector::car().detect(c.trace());
        EXPECT_EQ(corners.size(), cs.corners) << cs.gap;
    }
}

TEST(CornerDetector, CloseOppositeCornersShareAComplexNumber)
{
    CornerCircuit c;
    // Negative angles turn left. The first three arcs follow each other directly, while the 300 m
    // straight keeps the fourth out of their group.
    c.straight(200, 100).arc(40, -60, 60).arc(40, 60, 60).arc(40, -60, 60).straight(300, 100).arc(40, 60, 60).straight(200, 100);
    const auto corners = CornerDetector::car().detect(c.trace());
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_EQ(corners[0].direction, CornerDirection::left);
    EXPECT_EQ(corners[1].direction, CornerDirection::right);
    EXPECT_EQ(corners[2].direction, CornerDirection::left);
    ASSERT_TRUE(corners[0].complexGroup);
    EXPECT_EQ(corners[1].complexGroup, corners[0].complexGroup);
    EXPECT_EQ(corners[2].complexGroup, corners[0].complexGroup);
    EXPECT_FALSE(corners[3].complexGroup);
}

TEST(CornerDetector, ShortOrStraightLapsGiveNoCorners)
{
    const CornerDetector car = CornerDetector::car();
    CoachingLapTrace one;
    one.samples.push_back({});
    EXPECT_TRUE(car.resampleCells(one).empty());

    CornerCircuit shortLap;
    // At 2 m spacing a lap of 8.1 m holds cells at 0, 2, 4, 6 and 8. That is too little to find
    // corners in, and the noise level still comes back as 1.
    shortLap.straight(8.1, 50);
    const auto cells = car.resampleCells(shortLap.trace(0.1));
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_DOUBLE_EQ(cells.back().distance, 8);
    EXPECT_EQ(car.detectDetailed(shortLap.trace(0.1)), std::make_pair(std::vector<DetectedCorner>{}, 1));

    CornerCircuit straight;
    straight.straight(800, 100);
    EXPECT_TRUE(car.detect(straight.trace()).empty());
}

TEST(CornerDetector, SlowCellsAreDroppedFromTheResampling)
{
    CoachingLapTrace t;
    for (int i = 0; i <= 10; ++i) {
        CoachingTraceSample s;
        s.distanceMetres = i;
        s.y = i;
        if (i < 4)
            s.speedKph = 9.9;
        else if (i < 8)
            s.speedKph = 10;
        t.samples.push_back(s);
    }
    std::vector<double> kept;
    // The last sample lies at 10 m, yet the expected list ends at 8: the end of the lap gets no
    // cell of its own.
    for (const auto &cell : CornerDetector::car().resampleCells(t))
        kept.push_back(cell.distance);
    // 0 and 2 are too slow; 4 and 6 drive at 10 km/h; 8 has no speed and stays.
    EXPECT_EQ(kept, (std::vector<double>{4, 6, 8}));
}

TEST(CornerDetector, ClosedLoopGapAndWrapLength)
{
    // Two samples are enough here, because only the gap between the first and last position
    // varies. A gap of exactly 30 m still closes the loop.
    auto lapWithGap = [](double gap) {
        CoachingLapTrace t;
        t.samples = {CoachingTraceSample{}, CoachingTraceSample{}};
        t.samples[1].distanceMetres = 500;
        t.samples[1].x = gap;
        return t;
    };
    const CornerDetector car = CornerDetector::car();
    EXPECT_TRUE(car.isClosedLoop(lapWithGap(30)));
    EXPECT_FALSE(car.isClosedLoop(lapWithGap(30.1)));
    EXPECT_FALSE(car.withClosedLoopWrapDisabled().isClosedLoop(lapWithGap(0)));

    // Cells copied in front of the line carry negative distances, so the negated first distance is
    // the length that was wrapped. The straight is not a closed loop; calling the wrap step
    // directly bypasses that check.
    auto wrappedBefore = [](const CornerDetector &d, double lap) {
        CornerCircuit c;
        c.straight(lap, 60);
        const auto trace = c.trace(2.0);
        const auto cells = d.resampleCells(trace);
        return -d.wrapAcrossStartFinish(cells, trace).front().distance;
    };
    // For the kart, 150 m is a quarter of the 600 m lap. A quarter of 1200 m would be 300 m, but
    // the wrap stops at 200 m.
    EXPECT_NEAR(wrappedBefore(CornerDetector::kart(), 600), 150, 2);
    EXPECT_NEAR(wrappedBefore(CornerDetector::kart(), 1200), 200, 2);
    EXPECT_NEAR(wrappedBefore(car, 600), 200, 2);
}

TEST(CornerDetector, NoiseLevelFollowsTheResidual)
{
    // Cells alternate left and right of a straight line, so neighbours lie twice the zigzag apart,
    // for example 0.9 m for 0.45.
    auto levelFor = [](double zigzag) {
        std::vector<CornerGridCell> cells;
        for (int i = 0; i < 1000; ++i)
            cells.push_back({2.0 * i, (i % 2 ? zigzag : -zigzag), 2.0 * i, 60.0});
        return CornerPathGeometry::compute(cells).noiseLevel;
    };
    EXPECT_EQ(levelFor(0), 1);
    EXPECT_EQ(levelFor(0.45), 2);
    EXPECT_EQ(levelFor(5), 5);
}

// A median window wider than any fixed buffer still takes the median of the cells it covers.
TEST(CornerDetector, AWideMedianWindowTakesTheMedianOfItsCells)
{
    std::vector<CornerGridCell> cells;
    for (int i = 0; i < 400; ++i)
        cells.push_back({2.0 * i, 40.0 * std::sin(i / 25.0) + 15.0 * std::sin(i / 7.0), 2.0 * i, 60.0});
    const auto raw = CornerPathGeometry::compute(cells, 7, 1).curvatures; // a window of one cell
    for (int window : {5, 129, 1001}) {
        SCOPED_TRACE(window);
        const auto filtered = CornerPathGeometry::compute(cells, 7, window).curvatures;
        ASSERT_EQ(filtered.size(), raw.size());
        const int n = static_cast<int>(raw.size());
        for (int i = 0; i < n; i += 37) {
            // The window is cut off at both ends of the lap, not padded. For cell 0 and window 5
            // it covers cells 0 to 2. Window 1001 covers all 400 cells from anywhere; with an even
            // count, index size / 2 picks the upper of the two middle values.
            std::vector<double> covered(raw.begin() + std::max(0, i - window / 2),
                raw.begin() + std::min(n - 1, i + window / 2) + 1);
            std::sort(covered.begin(), covered.end());
            EXPECT_DOUBLE_EQ(filtered[i], covered[covered.size() / 2]) << "cell " << i;
        }
    }
}

TEST(CornerDetector, EntryThresholdDependsOnSpeedAndNeedsThreeCells)
{
    const CornerDetector car = CornerDetector::car();
    // Puts a block of equal curvature at cell 10 of an otherwise straight lap. At 40 m/s the limit
    // is 2.5 / 1600 = 0.0015625, between the two values tried. At 20 m/s the same formula would
    // give 0.00625, but 0.0061 already counts, so the limit is held at 0.006.
    auto segmentsFor = [&](double curvature, double speedKph, int cells) {
        std::vector<double> k(40, 0.0);
        for (int i = 10; i < 10 + cells; ++i)
            k[i] = curvature;
        return car.segment(flatGeometry(k, speedKph));
    };
    // 72 km/h: threshold 0.006; 144 km/h: 2.5 / 40^2.
    EXPECT_TRUE(segmentsFor(0.0059, 72, 10).empty());
    EXPECT_EQ(segmentsFor(0.0061, 72, 10).size(), 1u);
    EXPECT_TRUE(segmentsFor(0.0015, 144, 10).empty());
    EXPECT_EQ(segmentsFor(0.0016, 144, 10).size(), 1u);
    EXPECT_TRUE(segmentsFor(0.01, 72, 2).empty());
    EXPECT_EQ(segmentsFor(0.01, 72, 3), (std::vector<CornerSegment>{{10, 12}}));
}

TEST(CornerDetector, OppositeRunsSplitOnlyAfterThreeCells)
{
    // Segment ends are inclusive, hence size - 1. In the last case the zero breaks the opposite
    // run into two pairs, and neither reaches three cells.
    auto split = [](std::vector<double> k) { return CornerDetector::splitOppositeDirections({{0, int(k.size()) - 1}}, k); };
    EXPECT_EQ(split({1, 1, 1, -1, -1, 1, 1}).size(), 1u);
    EXPECT_EQ(split({1, 1, 1, -1, -1, -1, -1}), (std::vector<CornerSegment>{{0, 2}, {3, 6}}));
    EXPECT_EQ(split({1, 1, 1, -1, -1, 0, -1, -1}).size(), 1u);
}

TEST(CornerDetector, Significance)
{
    struct Case {
        VehicleType vehicle;
        std::optional<double> speed;
        int noise;
        double length;
        double curvature;
        bool significant;
    };
    // Rows differ in one input where possible: the 60 m bend at 0.005 counts at 100 km/h but not
    // at 90 or with no speed known, and at noise level 5 the curvature has to reach 0.006.
    const Case cases[] = {
        {VehicleType::kart, std::nullopt, 1, 6, 0.008, true},
        {VehicleType::car, 200.0, 1, 45, 0.005, false},
        {VehicleType::car, 100.0, 1, 60, 0.005, true},
        {VehicleType::car, 90.0, 1, 60, 0.005, false},
        {VehicleType::car, std::nullopt, 1, 60, 0.005, false},
        {VehicleType::car, 150.0, 5, 60, 0.0059, false},
        {VehicleType::car, 150.0, 5, 60, 0.006, true},
    };
    for (const Case &c : cases) {
        const auto &d = CoachingTuningProfile::forVehicle(c.vehicle).detector;
        EXPECT_EQ(d.isSignificantCorner(c.speed, c.noise, c.length, c.curvature), c.significant) << c.length << " " << c.curvature;
    }
    const auto &car = CornerDetector::car();
    EXPECT_FALSE(car.isSignificantCorner(50.0, 1, 30, 0.009, 1.5, 2.0));
    EXPECT_TRUE(car.isSignificantCorner(50.0, 1, 30, 0.013, 1.5, 2.0));
}

TEST(SmoothedTrackPath, PointAtWrapsAndInterpolatesBearingOnTheShortArc)
{
    // The points cover 0 to 20 of a 30 m loop. Distance 30 wraps to 0 and -25 to 5. Halfway
    // between bearings 350 and 10 the answer is 0, where a plain average would give 180. Past the
    // last point, at 25, that point is returned without blending towards the first.
    SmoothedTrackPath path{{{0, 0, 0, 350}, {10, 10, 0, 10}, {20, 20, 0, 20}}, 30};
    EXPECT_EQ(path.pointAt(30), path.points.front());
    const auto mid = path.pointAt(5);
    EXPECT_DOUBLE_EQ(mid.x, 5);
    EXPECT_NEAR(mid.bearing, 0, 1e-9);
    EXPECT_EQ(path.pointAt(25), path.points.back());
    EXPECT_NEAR(path.pointAt(-25).x, 5, 1e-9);
}
