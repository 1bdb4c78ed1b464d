/*
 * Runs the whole sector analysis of a session in one call and checks that its parts fit together:
 * traces, corner model, split lines, optimal lap and corner names. A named corner is placed at a
 * known apex of the synthetic loop, so the number it receives shows which path the corners were
 * counted along. A curated reference that starts halfway round makes the two possible numberings
 * differ. The last test covers the rules that rate a single sector time.
 */
#include "quintrel_core/features/laps/domain/session_sector_analysis.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/tracks/domain/track_corner_reference.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/platform/geo/local_projection.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"

#include <gtest/gtest.h>

using namespace quintrel;
using quintrel::testing::LoopSession;

TEST(SessionSectorAnalysis, EstimatesLinesNamesCornersAndAssemblesTheOptimalLap)
{
    const LoopSession session({{70, 70, 70, 70}, {75, 66, 70, 70}, {70, 70, 74, 66}});
    // Name the first corner at the apex of the best lap's first arc.
    const auto circuit = quintrel::testing::fourCornerLoop();
    const auto trace = circuit.trace();
    const double apex = circuit.arcs()[0].apexDistance;
    // The search relies on samples being sorted by distance and gives the first one at or past the
    // apex. The apex must lie within the trace, because the result is dereferenced directly.
    const auto at = std::lower_bound(trace.samples.begin(), trace.samples.end(), apex,
                                     [](const auto &s, double d) { return s.distanceMetres < d; });
    TrackNamedCorner hairpin;
    hairpin.name = "Hairpin";
    hairpin.direction = "right";
    // The projection uses the origin of LoopSession, so the named point falls on the ground the
    // session's laps cover. Another origin would move it away from them.
    const GeoPoint apexPoint = LocalProjection(LoopSession::originLatitude, LoopSession::originLongitude).toGeo(at->x, at->y);
    hairpin.latitude = apexPoint.latitude;
    hairpin.longitude = apexPoint.longitude;

    // An absent list of split lines asks for an estimate, which gives two lines here.
    const auto estimated = analyzeSessionSectors(CoastProfile(), nullptr, std::nullopt, *session.gps, session.laps, nullptr, VehicleType::car, {hairpin});
    EXPECT_EQ(estimated.traces.traces.size(), 3u);
    ASSERT_TRUE(estimated.cornerAnalysis.hasCornerData());
    EXPECT_EQ(estimated.splitLines.size(), 2u);
    EXPECT_TRUE(estimated.optimalLap.isAvailable);
    EXPECT_EQ(estimated.optimalLap.sectionCount(), 3);
    // Corner numbers start at 1, and corners without a curated name have no entry.
    EXPECT_EQ(estimated.cornerAnalysis.cornerNames, (std::map<int, QString>{{1, "Hairpin"}}));

    // An empty list is different from an absent one: no lines are estimated, yet the optimal lap
    // is still available, with its sectors marked as estimated.
    const auto none = analyzeSessionSectors(CoastProfile(), nullptr, std::vector<TrackSectorSplitLine>{}, *session.gps, session.laps, nullptr, VehicleType::car);
    EXPECT_TRUE(none.splitLines.empty());
    EXPECT_TRUE(none.optimalLap.isAvailable);
    EXPECT_TRUE(none.optimalLap.sectorsAreEstimated);
    EXPECT_TRUE(none.cornerAnalysis.cornerNames.empty());
}

namespace {

// The loop's curated reference, its path and corners measured from the middle of the long
// straight halfway round, where the laps cross half a lap later: the reference numbers the
// corners the laps meet third and fourth as its first two.
TrackCornerReference halfwayStartedLoopReference(const QString &vehicleType)
{
    const auto circuit = quintrel::testing::fourCornerLoop();
    const auto trace = circuit.trace(5.0);
    const double lap = circuit.totalLength();
    const double half = lap / 2;
    // Adding a lap before the remainder keeps the value from going negative. On a 1,000 m lap, 300
    // becomes 800 and 700 becomes 200.
    const auto fromHalf = [&](double d) { return std::fmod(d - half + lap, lap); };
    const LocalProjection plane(LoopSession::originLatitude, LoopSession::originLongitude);
    TrackCornerReference reference;
    reference.version = 7;
    reference.vehicleType = vehicleType;
    reference.lapLengthMetres = lap;
    reference.lapsObserved = 5;
    // Samples from the first half are held back and appended after the second half, so the path
    // begins at the halfway point and stays in driving order.
    std::vector<TrackPoint> before;
    for (const auto &sample : trace.samples) {
        const GeoPoint at = plane.toGeo(sample.x, sample.y);
        (sample.distanceMetres < half ? before : reference.path).push_back({at.latitude, at.longitude});
    }
    reference.path.insert(reference.path.end(), before.begin(), before.end());
    for (const auto &arc : circuit.arcs()) {
        TrackCornerReferenceCorner corner;
        corner.direction = arc.right ? CornerDirection::right : CornerDirection::left;
        // No corner lies across the halfway point, so entry, apex and exit keep their order after
        // the shift.
        corner.entryDistance = fromHalf(arc.startDistance);
        corner.apexDistance = fromHalf(arc.apexDistance);
        corner.exitDistance = fromHalf(arc.endDistance);
        corner.peakCurvature = 1.0 / 50;
        reference.corners.push_back(corner);
    }
    // The arcs were visited in the laps' order, which the shift has rotated. Sorting by apex puts
    // the corners back in rising distance from the new start.
    std::sort(reference.corners.begin(), reference.corners.end(),
              [](const auto &a, const auto &b) { return a.apexDistance < b.apexDistance; });
    return reference;
}

} // namespace

// Corners take their curated names along the reference's own path when the corner model came
// from that reference, and along a driven lap otherwise: the two count the corners from
// different starts.
TEST(SessionSectorAnalysis, CornersOfAModelFromTheReferenceAreNamedAlongTheReference)
{
    const LoopSession session({{70, 70, 70, 70}, {75, 66, 70, 70}, {70, 70, 74, 66}});
    const auto circuit = quintrel::testing::fourCornerLoop();
    const auto trace = circuit.trace();
    const double apex = circuit.arcs()[0].apexDistance;
    const auto at = std::lower_bound(trace.samples.begin(), trace.samples.end(), apex,
                                     [](const auto &s, double d) { return s.distanceMetres < d; });
    TrackNamedCorner hairpin;
    hairpin.name = "Hairpin";
    hairpin.direction = "right";
    const GeoPoint apexPoint = LocalProjection(LoopSession::originLatitude, LoopSession::originLongitude).toGeo(at->x, at->y);
    hairpin.latitude = apexPoint.latitude;
    hairpin.longitude = apexPoint.longitude;

    // The two references differ only in vehicle type, so a different outcome can come only from
    // that.
    const TrackCornerReference forCars = halfwayStartedLoopReference(QStringLiteral("car"));
    const TrackCornerReference forKarts = halfwayStartedLoopReference(QStringLiteral("kart"));
    // The hairpin is the first corner on a driven lap. The reference counts the laps' third and
    // fourth corners first, so there it becomes the third.
    const struct {
        const char *name;
        const TrackCornerReference *reference;
        std::optional<qint64> modelReferenceVersion;
        std::map<int, QString> names;
    } cases[] = {
        {"no reference: named along a driven lap", nullptr, std::nullopt, {{1, "Hairpin"}}},
        {"the reference's model: named along its path", &forCars, 7, {{3, "Hairpin"}}},
        {"a reference for karts does not apply to a car", &forKarts, std::nullopt, {{1, "Hairpin"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto analysis = analyzeSessionSectors(CoastProfile(), c.reference, std::vector<TrackSectorSplitLine>{}, *session.gps,
                                                    session.laps, nullptr, VehicleType::car, {hairpin});
        ASSERT_TRUE(analysis.cornerAnalysis.model);
        // The version shows where the model came from: 7 when the reference supplied it, and
        // absent when the model was built from the laps.
        EXPECT_EQ(analysis.cornerAnalysis.model->referenceVersion, c.modelReferenceVersion);
        EXPECT_EQ(analysis.cornerAnalysis.model->corners.size(), 4u);
        EXPECT_EQ(analysis.cornerAnalysis.cornerNames, c.names);
    }
}

// Rates a sector as an all-time best, a session best or off target. An all-time best needs a
// complete history and a time that is no worse than the session's best so far, even when the
// stored record is slower.
TEST(SessionSectorAnalysis, SectorAchievement)
{
    using S = SessionVideoSectorStatus;
    struct Case {
        std::optional<qint64> allTime;
        bool complete;
        bool sessionBest;
        qint64 sector;
        std::optional<qint64> sessionBestMicros;
        S expected;
    };
    // With a record of 30.0 s and a session best of 29.9 s, 29.95 s beats the record but not the
    // session, so the flag decides. 29.9 s ties the session best and is an all-time best. A
    // complete history without a record lets the first time set it, while an incomplete one never
    // does, even for 1 s. Zero counts as no time, whatever the flag says.
    const Case cases[] = {
        {30'000'000, true, true, 29'950'000, 29'900'000, S::sessionBest},
        {30'000'000, true, false, 29'950'000, 29'900'000, S::offTarget},
        {30'000'000, true, false, 29'900'000, 29'900'000, S::allTimeBest},
        {std::nullopt, true, false, 1, std::nullopt, S::allTimeBest},
        {30'000'000, false, true, 1'000'000, 29'000'000, S::sessionBest},
        {30'000'000, false, false, 1'000'000, 29'000'000, S::offTarget},
        {std::nullopt, true, true, 0, std::nullopt, S::offTarget},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classifySectorAchievement(c.allTime, c.complete, c.sessionBest, c.sector, c.sessionBestMicros), c.expected) << c.sector;
}
