/*
 * Covers the stored corner reference of a lap: its compact text and JSON forms, its alignment to a
 * list of numbered official turns, and its placement on a local plane in metres. Most tests share
 * a straight path due north from latitude and longitude zero, so a distance along the lap is
 * simply the metres north. Alignment projects the turns onto that path, gives each an entry and
 * exit, and derives new boundaries and a new version. The lookup by point and the plane model rest
 * on the same path.
 */
#include "quintrel_core/features/tracks/domain/encoded_polyline.h"
#include "quintrel_core/features/tracks/domain/track_corner_reference.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {


// A 1,000 m reference path running due north from the origin, a point every 100 m.
std::vector<TrackPoint> northPath()
{
    std::vector<TrackPoint> path;
    // Eleven points make ten gaps of 100 m, which matches the lap length of 1000 set in
    // reference().
    for (int i = 0; i <= 10; ++i)
        path.push_back({i * 100.0 / kMetresPerDegree, 0});
    return path;
}

// Both axes use the same metres-per-degree factor. That holds only near the equator, where a
// degree of longitude is as long as one of latitude.
TrackPoint north(double metres, double eastMetres = 0)
{
    return {metres / kMetresPerDegree, eastMetres / kMetresPerDegree};
}

// Sets only the latitude, so the longitude keeps its default and the corner lies on the northbound
// path.
TrackNamedCorner turn(const char *number, double metres, const char *direction = "left")
{
    TrackNamedCorner corner;
    corner.turn = QString::fromLatin1(number);
    corner.name = QStringLiteral("T") + *corner.turn;
    corner.direction = QString::fromLatin1(direction);
    corner.latitude = north(metres).latitude;
    return corner;
}

// Adds one boundary per corner, because a reference whose two lists differ in length is refused
// when read back from JSON. Each text must decode, since the result is dereferenced without a
// check.
TrackCornerReference reference(std::vector<const char *> cornerTexts)
{
    TrackCornerReference r;
    r.version = 3;
    r.vehicleType = QStringLiteral("car");
    r.lapLengthMetres = 1000;
    r.lapsObserved = 4;
    for (const char *text : cornerTexts) {
        r.corners.push_back(*TrackCornerReferenceCorner::maybeDecode(Json(text)));
        r.boundaries.push_back(0);
    }
    r.path = northPath();
    return r;
}

TEST(EncodedPolyline, MatchesThePublishedWorkedExample)
{
    const std::vector<TrackPoint> points{{38.5, -120.2}, {40.7, -120.95}, {43.252, -126.453}};
    const QString text = QStringLiteral("_p~iF~ps|U_ulLnnqC_mqNvxq`@");
    EXPECT_EQ(encodePolyline(points), text);
    const auto decoded = decodePolyline(text);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR((*decoded)[i].latitude, points[i].latitude, 1e-9);
        EXPECT_NEAR((*decoded)[i].longitude, points[i].longitude, 1e-9);
    }
}

TEST(EncodedPolyline, RejectsBrokenText)
{
    EXPECT_FALSE(decodePolyline(QStringLiteral("_p~iF~ps|U_ulLnnqC_mqNvxq"))); // ends inside a value
    EXPECT_FALSE(decodePolyline(QStringLiteral("_p~iF"))); // latitude without longitude
    EXPECT_FALSE(decodePolyline(QStringLiteral("_p~iF ~ps|U"))); // blank is below '?'
    // A '~' says that more of the number follows, with five bits in each character. Forty of them
    // make 200 bits, far more than a coordinate can need, so the decoder must stop instead of
    // shifting on.
    EXPECT_FALSE(decodePolyline(QString(40, u'~') + u'?' + u'?')); // too long for a coordinate
    // Empty text is a valid path of no points, not a failure.
    EXPECT_TRUE(decodePolyline(QString())->empty());
}

TEST(TrackCornerReferenceCorner, EncodesWithTrimmedNumbers)
{
    // Distances and speed are rounded to one decimal and lose trailing zeros: 190.04 becomes 190.0
    // and then 190. The speed comes before the flags in the text, although it is the last member
    // here.
    TrackCornerReferenceCorner corner{CornerDirection::left, 120.0, 151.26, 190.04, 0.01234, 3, false, 87.46};
    EXPECT_EQ(corner.encode(), u"L 120 151.3 190 0.01234 87.5 g3");
    // A missing speed still needs its "-", because the fields are read by position; a missing
    // group simply leaves out its flag.
    corner.apexSpeedKph.reset();
    corner.complexGroup.reset();
    corner.wrapsStartFinish = true;
    corner.peakCurvature = 0.0001;
    EXPECT_EQ(corner.encode(), u"L 120 151.3 190 0.0001 - w");
    EXPECT_EQ(trimmedFixedNumber(12.46, 1), u"12.5");
    EXPECT_EQ(trimmedFixedNumber(100, 1), u"100");
    EXPECT_EQ(trimmedFixedNumber(0, 1), u"0");
}

TEST(TrackCornerReferenceCorner, DecodesFieldsAndFlags)
{
    const auto plain = TrackCornerReferenceCorner::maybeDecode(Json("R 1 2 3 0.1 -"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->direction, CornerDirection::right);
    EXPECT_FALSE(plain->apexSpeedKph);
    EXPECT_FALSE(plain->complexGroup);

    // Flags may follow in number, and a repeated group flag overrides the earlier one, so g8 wins
    // over g7.
    const auto flagged = TrackCornerReferenceCorner::maybeDecode(Json("R 1 2 3 0.1 - w g7 g8"));
    ASSERT_TRUE(flagged);
    EXPECT_TRUE(flagged->wrapsStartFinish);
    EXPECT_EQ(flagged->complexGroup, 8);

    // In turn: the speed field is absent, the direction letter is unknown, and a distance is not a
    // number.
    for (const char *bad : {"R 1 2 3 0.1", "X 1 2 3 0.1 -", "L 1 two 3 0.1 -"})
        EXPECT_FALSE(TrackCornerReferenceCorner::maybeDecode(Json(bad))) << bad;
    EXPECT_FALSE(TrackCornerReferenceCorner::maybeDecode(Json(5)));

    const TrackCornerReferenceCorner round{CornerDirection::right, 10.5, 20, 30, 0.05, 2, true, 55.5};
    EXPECT_EQ(TrackCornerReferenceCorner::maybeDecode(Json(round.encode())), round);
}

TEST(TrackCornerReference, RoundTripsThroughJson)
{
    auto r = reference({"L 100 150 200 0.02 70 g1", "R 300 350 400 0.01 -"});
    r.boundaries = {250, 0};
    r.lapLengthMetres = 1000.04;
    const Json json = r.toJson();
    // The lap length is written with one decimal, so 1000.04 comes back as 1000.0, while the
    // version must stay an integer and not turn into 3.0.
    EXPECT_EQ(json["lapLengthMetres"], 1000.0);
    EXPECT_EQ(json["version"].dump(), "3");
    const auto back = TrackCornerReference::maybeFromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->corners, r.corners);
    EXPECT_EQ(back->boundaries, r.boundaries);
    ASSERT_EQ(back->path.size(), r.path.size());
    // The path travels as an encoded polyline with five decimals, so it returns only to within
    // rounding.
    EXPECT_NEAR(back->path.back().latitude, r.path.back().latitude, 1e-5);
}

TEST(TrackCornerReference, RejectsInvalidObjects)
{
    const auto valid = reference({"L 100 150 200 0.02 70"}).toJson();
    EXPECT_TRUE(TrackCornerReference::maybeFromJson(valid));
    // Starts from a fresh copy of the valid object each time, so the changes do not add up from
    // one check to the next.
    const auto with = [&](const char *key, Json value) {
        Json copy = valid;
        copy[key] = std::move(value);
        return TrackCornerReference::maybeFromJson(copy);
    };
    EXPECT_FALSE(with("lapLengthMetres", 0));
    EXPECT_FALSE(with("corners", Json::array()));
    EXPECT_FALSE(with("boundaries", Json::array({0, 1})));
    EXPECT_FALSE(with("corners", Json::array({"L 1 2 3 0.1 -", "bad"})));
    // A single point has no length to measure distances along.
    EXPECT_FALSE(with("path", encodePolyline({{1, 1}})));
    EXPECT_FALSE(with("path", "_p~iF ~ps|U"));
    EXPECT_FALSE(with("version", "3"));
    EXPECT_FALSE(TrackCornerReference::maybeFromJson(Json::array()));
}

TEST(TrackCornerReference, RealignsToOfficialCornersWithOverlapsSplit)
{
    // The only reference corner wraps the start/finish, so nothing matches.
    const auto r = reference({"L 900 950 990 0.01 - w"});
    // The turns are given out of order and come back sorted by distance. Without a matching
    // reference corner each gets 30 m either side of its apex: 70 to 130 and 110 to 170. These
    // overlap, so they meet at 120, halfway between the apexes.
    const auto aligned = r.withOfficialCorners({turn("2", 140, "right"), turn("1", 100)});
    ASSERT_EQ(aligned.corners.size(), 2u);
    EXPECT_EQ(aligned.corners[0].direction, CornerDirection::left);
    EXPECT_NEAR(aligned.corners[0].entryDistance, 70, 1e-6);
    EXPECT_NEAR(aligned.corners[0].exitDistance, 120, 1e-6);
    EXPECT_NEAR(aligned.corners[1].entryDistance, 120, 1e-6);
    EXPECT_NEAR(aligned.corners[1].exitDistance, 170, 1e-6);
    EXPECT_EQ(aligned.corners[1].direction, CornerDirection::right);
    EXPECT_EQ(aligned.corners[0].peakCurvature, 0);
    EXPECT_FALSE(aligned.corners[0].complexGroup);
    // The first boundary is where the two corners meet; the last one is the start/finish at 0.
    EXPECT_EQ(aligned.boundaries, (std::vector<double>{120, 0}));
    // The hash covers number, apex, entry and exit of each turn, so moving a turn changes the
    // version even when the stored reference does not change.
    EXPECT_EQ(aligned.version, 300000 + officialListHash({QStringLiteral("1:100:70:120"), QStringLiteral("2:140:120:170")}));
    EXPECT_EQ(officialListHash({QStringLiteral("a"), QStringLiteral("b")}), 19442);

    TrackNamedCorner unnumbered = turn("1", 100);
    unnumbered.turn.reset();
    // With no numbered turn to align to, the reference comes back unchanged, version included.
    EXPECT_EQ(r.withOfficialCorners({unnumbered}), r);
}

TEST(TrackCornerReference, OfficialCornersSplitFromOneReferenceCornerFormAComplex)
{
    // Both turns, at 100 and 200, fall inside the second corner's span of 50 to 250. They divide
    // it at 150 and share one group. Its single apex speed cannot belong to both, so it is
    // dropped, while the curvature is kept.
    const auto r = reference({"L 900 950 990 0.01 - w", "R 50 150 250 0.02 80"});
    const auto aligned = r.withOfficialCorners({turn("1", 100), turn("2", 200)});
    ASSERT_EQ(aligned.corners.size(), 2u);
    for (const auto &corner : aligned.corners) {
        EXPECT_EQ(corner.complexGroup, 1001);
        EXPECT_FALSE(corner.apexSpeedKph);
        EXPECT_EQ(corner.peakCurvature, 0.02);
    }
    EXPECT_NEAR(aligned.corners[0].entryDistance, 50, 1e-6);
    EXPECT_NEAR(aligned.corners[0].exitDistance, 150, 1e-6);
    EXPECT_NEAR(aligned.corners[1].entryDistance, 150, 1e-6);

    // A turn that has the reference corner to itself keeps the speed and needs no group.
    const auto single = r.withOfficialCorners({turn("1", 100)});
    EXPECT_FALSE(single.corners[0].complexGroup);
    EXPECT_EQ(single.corners[0].apexSpeedKph, 80);
}

TEST(TrackCornerReference, CuratedEndsBoundTheOfficialCorner)
{
    TrackNamedCorner t1 = turn("1", 100);
    t1.entry = north(80);
    t1.exit = north(90); // before the apex: ignored
    TrackNamedCorner t2 = turn("2", 140);
    t2.entry = north(110);
    // With its exit ignored, turn 1 would run to 130 and overlap turn 2. A curated entry is not
    // moved to the midpoint of 120, so turn 1 gives way and ends at 110.
    const auto aligned = reference({"L 900 950 990 0.01 - w"}).withOfficialCorners({t1, t2});
    EXPECT_NEAR(aligned.corners[0].entryDistance, 80, 1e-6);
    EXPECT_NEAR(aligned.corners[0].exitDistance, 110, 1e-6); // pulled back to the curated entry
    EXPECT_NEAR(aligned.corners[1].entryDistance, 110, 1e-6);
}

TEST(TrackCornerReference, FindsTheOfficialCornerOfEachPoint)
{
    const auto r = reference({"L 900 950 990 0.01 - w"});
    // The turns cover 70 to 120 and 120 to 170 m, so 110 belongs to turn 1 and 130 to turn 2. The
    // point at 500 lies in no corner, and the last one is 41 m to the side, too far from the path
    // to count. The result has one entry per point, in the same order.
    const auto found = r.officialCornersAt({turn("1", 100), turn("2", 140)},
                                           {north(110), north(130), north(500), north(110, 41)});
    ASSERT_EQ(found.size(), 4u);
    ASSERT_TRUE(found[0]);
    EXPECT_EQ(found[0]->turn, QStringLiteral("1"));
    ASSERT_TRUE(found[1]);
    EXPECT_EQ(found[1]->name, u"T2");
    EXPECT_FALSE(found[2]);
    EXPECT_FALSE(found[3]);

    TrackNamedCorner unnumbered = turn("1", 100);
    unnumbered.turn.reset();
    EXPECT_FALSE(r.officialCornersAt({unnumbered}, {north(100)})[0]);
}

TEST(TrackCornerReference, PlacesAModelOnTheSessionPlane)
{
    auto r = reference({"L 100 150 200 0.02 70 g1", "R 300 350 400 0.01 - w"});
    r.boundaries = {250, 0};
    // The arguments are the latitude and longitude of the plane's origin; y runs north and x east,
    // so the corner at 150 m lands at y = 150 with bearing 0.
    const TrackCornerModel model = r.modelAt(0, 0);
    ASSERT_EQ(model.corners.size(), 2u);
    EXPECT_EQ(model.corners[0].id, u"c1");
    EXPECT_EQ(model.corners[1].index, 2);
    EXPECT_NEAR(model.corners[0].apex.y, 150, 1e-6);
    EXPECT_NEAR(model.corners[0].apex.x, 0, 1e-9);
    EXPECT_NEAR(model.corners[0].apex.bearing, 0, 1e-9);
    EXPECT_EQ(model.corners[0].observationCount, 4);
    EXPECT_EQ(model.corners[0].apexSpeedKph, 70);
    EXPECT_TRUE(model.corners[1].wrapsStartFinish);
    ASSERT_EQ(model.boundaries.size(), 2u);
    EXPECT_FALSE(model.boundaries[0].isStartFinish);
    // A boundary at distance 0 is what marks the start/finish.
    EXPECT_TRUE(model.boundaries[1].isStartFinish);
    EXPECT_NEAR(model.boundaries[1].gate.y, 0, 1e-9); // at the start the bearing looks 10 m ahead
    EXPECT_NEAR(model.boundaries[1].gate.bearing, 0, 1e-9);
    EXPECT_EQ(model.referenceVersion, 3);
    EXPECT_TRUE(model.locked);

    // Another origin moves the gates, not the stored distances.
    const TrackCornerModel offset = r.modelAt(north(-100).latitude, 0);
    // The origin now lies 100 m further south, so y grows from 150 to 250.
    EXPECT_NEAR(offset.corners[0].apex.y, 250, 1e-6);
    EXPECT_EQ(offset.corners[0].apexDistance, 150);
}

} // namespace
} // namespace quintrel
