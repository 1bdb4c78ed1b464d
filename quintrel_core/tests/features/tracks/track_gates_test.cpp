/*
 * Checks how gates, segments, corners and straights are read from catalogue JSON, and how strict
 * each reader is. The start/finish reader throws and names the bad field, while the split line
 * reader returns nothing when a needed number is missing. The list readers drop unusable entries
 * and keep the rest, so one bad entry does not cost the others. A source of the wrong type throws
 * for both kinds of line.
 */
#include "quintrel_core/features/tracks/domain/track_format_error.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

Json parseGates(const char *text) { return parseJson(std::string_view(text)); }

// A centre can be written as a nested object or as two flat fields, and both must give equal
// lines. When both are present the nested one wins as a whole, so 1 and 2 are read, not the nines.
TEST(TrackStartFinishLine, ReadsBothCentreFormsAndPrefersCenter)
{
    const auto flat = TrackStartFinishLine::fromJson(
        parseGates(R"({"latitude": 51.5, "longitude": -1, "bearingDegrees": 90, "widthMetres": 20})"));
    const auto nested = TrackStartFinishLine::fromJson(
        parseGates(R"({"center": {"lat": 51.5, "lng": -1}, "bearingDegrees": 90, "widthMetres": 20})"));
    EXPECT_EQ(flat, nested);
    EXPECT_EQ(flat, (TrackStartFinishLine{51.5, -1, 90, 20}));

    const auto both = TrackStartFinishLine::fromJson(parseGates(
        R"({"center": {"lat": 1, "lng": 2}, "latitude": 9, "longitude": 9, "bearingDegrees": 0, "widthMetres": 5})"));
    EXPECT_EQ(both.latitude, 1);
    EXPECT_EQ(both.longitude, 2);
}

// The message gives the path of the first unusable number, with center.lng for the nested form and
// plain latitude for the flat one. A number written as a string is refused, not converted.
TEST(TrackStartFinishLine, NamesTheMissingNumberInItsFailure)
{
    struct Case {
        const char *json;
        const char *message;
    } cases[] = {
        {R"({"center": {"lat": 1, "lng": 2}, "bearingDegrees": 0})", "startFinishLine.widthMetres must be a number"},
        {R"({"center": {"lat": 1}, "bearingDegrees": 0, "widthMetres": 5})", "startFinishLine.center.lng must be a number"},
        {R"({"latitude": "1", "longitude": 2, "bearingDegrees": 0, "widthMetres": 5})", "startFinishLine.latitude must be a number"},
        {R"({"latitude": 1, "longitude": 2, "widthMetres": 5})", "startFinishLine.bearingDegrees must be a number"},
    };
    for (const Case &c : cases) {
        try {
            TrackStartFinishLine::fromJson(parseGates(c.json));
            ADD_FAILURE() << c.json;
        } catch (const TrackFormatError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The four numbers are fine here; only the optional source has the wrong type, which is a
    // different error class from a missing number.
    EXPECT_THROW(TrackStartFinishLine::fromJson(
                     parseGates(R"({"latitude": 1, "longitude": 2, "bearingDegrees": 0, "widthMetres": 5, "source": 3})")),
                 TrackTypeError);
}

TEST(TrackSectorSplitLine, DefaultsWidthAndRoundTripsThroughJson)
{
    // Width is optional for a split line and falls back to 14, whereas a start/finish line without
    // it is an error.
    const auto line = TrackSectorSplitLine::maybeFromJson(parseGates(R"({"latitude": 1.5, "longitude": 2, "bearingDegrees": 45})"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->widthMetres, 14);
    EXPECT_FALSE(line->source);
    const Json written = line->toJson();
    // Pins the exact text: the nested centre form is written even though the flat form was read,
    // numbers stay floating point, and an unset source is left out instead of written as null.
    EXPECT_EQ(written.dump(), R"({"center":{"lat":1.5,"lng":2.0},"bearingDegrees":45.0,"widthMetres":14.0})");
    EXPECT_EQ(TrackSectorSplitLine::maybeFromJson(written), line);

    TrackSectorSplitLine estimated{1, 2, 3, 14, QStringLiteral("estimated")};
    EXPECT_EQ(TrackSectorSplitLine::maybeFromJson(estimated.toJson()), estimated);

    // A missing bearing gives no line, but a source of the wrong type still throws, so callers
    // have to expect both.
    EXPECT_FALSE(TrackSectorSplitLine::maybeFromJson(parseGates(R"({"center": {"lat": 1, "lng": 2}})")));
    EXPECT_THROW(TrackSectorSplitLine::maybeFromJson(parseGates(R"({"center": {"lat": 1, "lng": 2}, "bearingDegrees": 1, "source": false})")),
                 TrackTypeError);
}

// Indexes are rounded to whole numbers with halves going up: 0.6 becomes 1 and 2.5 becomes 3, so
// a, b and c come out as 1, 3 and 4 although c is listed first. The entry without a bearing, the
// one with a numeric id and the plain string are dropped.
TEST(TrackSegment, KeepsUsableSegmentsSortedByRoundedIndex)
{
    const auto segments = TrackSegment::listFromJson(parseGates(R"([
        {"id": "c", "sectorIndex": 4, "splitLine": {"latitude": 3, "longitude": 3, "bearingDegrees": 0}},
        {"id": "a", "sectorIndex": 0.6, "splitLine": {"latitude": 1, "longitude": 1, "bearingDegrees": 0}},
        {"id": "nobearing", "sectorIndex": 4, "splitLine": {"latitude": 1, "longitude": 1}},
        {"id": "b", "sectorIndex": 2.5, "splitLine": {"latitude": 2, "longitude": 2, "bearingDegrees": 0}},
        {"id": 5, "sectorIndex": 1, "splitLine": {"latitude": 2, "longitude": 2, "bearingDegrees": 0}},
        "junk"
    ])"));
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].id, u"a");
    EXPECT_EQ(segments[0].sectorIndex, 1);
    EXPECT_EQ(segments[1].id, u"b");
    EXPECT_EQ(segments[1].sectorIndex, 3);
    EXPECT_EQ(segments[2].id, u"c");
    // Anything but an array, here a single object, reads as an empty list.
    EXPECT_TRUE(TrackSegment::listFromJson(parseGates(R"({"id": "a"})")).empty());
}

TEST(TrackNamedCorner, ReadsTurnNumbersNamesAndEnds)
{
    // A turn number is digits with an optional lower-case letter, so "T4" and "4A" do not count,
    // and those entries have no usable name to fall back on. Directions are matched with case,
    // which drops "Left", and a centre needs both coordinates.
    const auto corners = TrackNamedCorner::listFromJson(parseGates(R"([
        {"turn": "4a", "direction": "left", "center": {"lat": 1, "lng": 2},
         "entry": {"lat": 0.9, "lng": 2}, "exit": {"lat": 1.1}},
        {"name": "Hairpin", "direction": "right", "center": {"lat": 3, "lng": 4},
         "entry": {"lat": 0.9, "lng": 2}},
        {"turn": "T4", "direction": "left", "center": {"lat": 1, "lng": 2}},
        {"turn": "4A", "name": "", "direction": "left", "center": {"lat": 1, "lng": 2}},
        {"name": "Capital", "direction": "Left", "center": {"lat": 1, "lng": 2}},
        {"name": "NoCentre", "direction": "left", "center": {"lat": 1}},
        {"name": "Keeps", "turn": "12", "direction": "right", "center": {"lat": 5, "lng": 6}}
    ])"));
    ASSERT_EQ(corners.size(), 3u);
    // With no name given, the name is built from the turn number.
    EXPECT_EQ(corners[0].name, u"T4a");
    EXPECT_EQ(corners[0].turn, QStringLiteral("4a"));
    EXPECT_EQ(corners[0].entry, (TrackPoint{0.9, 2}));
    // The exit lacks its longitude, so it stays unset while the corner itself is kept.
    EXPECT_FALSE(corners[0].exit);
    EXPECT_EQ(corners[1].name, u"Hairpin");
    EXPECT_FALSE(corners[1].turn);
    EXPECT_FALSE(corners[1].entry); // no turn number, no curated ends
    EXPECT_EQ(corners[2].name, u"Keeps");

    // Keeps only corners that have a turn number, which drops Hairpin, and replaces a given name
    // with the number, so Keeps becomes T12. Turn and entry are cleared in the result, so it
    // cannot serve as input for alignment by turn number.
    const auto official = officialTurnCorners(corners);
    ASSERT_EQ(official.size(), 2u);
    EXPECT_EQ(official[0].name, u"T4a");
    EXPECT_FALSE(official[0].turn);
    EXPECT_FALSE(official[0].entry);
    EXPECT_EQ(official[1].name, u"T12");
    EXPECT_EQ(official[1].latitude, 5);
}

// A straight needs both a name and a centre.
TEST(TrackNamedStraight, KeepsNamedStraightsWithCentres)
{
    const auto straights = TrackNamedStraight::listFromJson(parseGates(R"([
        {"name": "Back", "center": {"lat": 1, "lng": 2}}, {"name": "", "center": {"lat": 1, "lng": 2}},
        {"name": "NoCentre"}])"));
    ASSERT_EQ(straights.size(), 1u);
    EXPECT_EQ(straights[0], (TrackNamedStraight{QStringLiteral("Back"), 1, 2}));
    // A null value, as when the field is absent, gives an empty list and no error.
    EXPECT_TRUE(TrackNamedStraight::listFromJson(Json()).empty());
}

} // namespace
} // namespace quintrel
