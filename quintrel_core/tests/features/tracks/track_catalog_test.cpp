/*
 * Feeds hand-built catalogue JSON to TrackCatalog::fromJson and checks the flat list that comes
 * out, one entry per published layout. The builders make a valid venue and layout, and the tests
 * then change single fields, so a result can be traced to that change. Three outcomes are kept
 * apart: data that is skipped, data that leaves an optional field unset, and data that throws and
 * loses the whole document.
 */
#include "quintrel_core/features/tracks/domain/encoded_polyline.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/features/tracks/domain/track_catalog_document.h"
#include "quintrel_core/features/tracks/domain/track_format_error.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

Json parse(const char *text) { return parseJson(std::string_view(text)); }

const char *kLine = R"({"center": {"lat": 52, "lng": 1}, "bearingDegrees": 90, "widthMetres": 15})";

// Sets no status, yet the tests expect its layouts in the result: an absent status counts as
// published.
Json venue(const char *id, Json layouts)
{
    return Json{{"id", id}, {"name", std::string("Venue ") + id}, {"layouts", std::move(layouts)}};
}

// Each call parses kLine afresh, so a test can erase keys from one layout's line without touching
// another's.
Json layout(const char *id, const char *name)
{
    return Json{{"id", id}, {"name", name}, {"startFinishLine", parse(kLine)}};
}

TEST(TrackCatalog, ReadsPublishedVenuesWithDefaultLayoutFirst)
{
    Json b = layout("b", "Short");
    b["isDefault"] = true;
    Json unpublished = layout("u", "Old");
    unpublished["status"] = "draft";
    // Of the seven layouts here four survive: b, a and c from v1, then y from v2. The draft
    // layout, the retired venue and the plain string are dropped without an error.
    Json document{{"tracks", Json::array({
        venue("v1", Json::array({layout("a", "Full"), b, layout("c", "Club"), unpublished, layout("", "NoId")})),
        [] { Json v = venue("hidden", Json::array({layout("x", "X")})); v["status"] = "retired"; return v; }(),
        [] { Json v = venue("v2", Json::array({layout("y", "Y")})); v["status"] = "published"; v["isKart"] = true; return v; }(),
        "not a venue",
    })}};
    const TrackCatalog catalog = TrackCatalog::fromJson(document);
    ASSERT_EQ(catalog.tracks.size(), 4u);
    // The default layout moves ahead of a, while a and c keep their document order.
    EXPECT_EQ(catalog.tracks[0].layoutId, QStringLiteral("b"));
    EXPECT_TRUE(catalog.tracks[0].isDefault);
    EXPECT_EQ(catalog.tracks[1].layoutId, QStringLiteral("a"));
    EXPECT_EQ(catalog.tracks[2].layoutId, QStringLiteral("c"));
    EXPECT_EQ(catalog.tracks[3].id, u"v2");
    EXPECT_EQ(catalog.tracks[1].displayName(), QStringLiteral("Venue v1 \u00B7 Full"));
    EXPECT_EQ(catalog.tracks[1].selectionId(), u"v1/a");
    EXPECT_EQ(catalog.tracks[1].startFinishLine, (TrackStartFinishLine{52, 1, 90, 15}));
}

// The layout name stays unset in three cases: the id is default-layout, the name equals "default
// layout" once trimmed and compared without case, or there is no name. The display name is then
// the venue name with no separator.
TEST(TrackCatalog, PlaceholderLayoutsHaveNoLayoutName)
{
    Json document{{"tracks", Json::array({venue("v", Json::array({layout("default-layout", "Grand Prix"),
                                                                    layout("l2", "  Default LAYOUT "),
                                                                    Json{{"id", "l3"}}}))})}};
    const auto tracks = TrackCatalog::fromJson(document).tracks;
    ASSERT_EQ(tracks.size(), 3u);
    for (const TestTrack &track : tracks) {
        EXPECT_FALSE(track.layoutName);
        EXPECT_EQ(track.displayName(), u"Venue v");
    }
    EXPECT_FALSE(tracks[2].startFinishLine);
    TestTrack bare;
    bare.id = QStringLiteral("v");
    bare.layoutId = QString();
    EXPECT_EQ(bare.selectionId(), u"v");
}

// One bad value in published data loses the whole document, not just its layout. Most cases raise
// TrackFormatError with a message naming the field; a layout name of the wrong type raises
// TrackTypeError.
TEST(TrackCatalog, FailuresAbortTheDocument)
{
    struct Case {
        Json document;
        const char *message;
    };
    Json badLine = layout("a", "A");
    badLine["startFinishLine"].erase("widthMetres");
    Case formatCases[] = {
        {parse(R"({"tracks": {}})"), "track catalog must contain a tracks array"},
        {parse(R"({})"), "track catalog must contain a tracks array"},
        {parse(R"({"tracks": [{"id": 3, "name": "x", "layouts": []}]})"), "track id and name must be strings"},
        {Json{{"tracks", Json::array({venue("v", Json::array({badLine}))})}}, "startFinishLine.widthMetres must be a number"},
    };
    for (const Case &c : formatCases) {
        try {
            TrackCatalog::fromJson(c.document);
            // Reached only when fromJson accepts the document; without it a case that stops
            // throwing would pass unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const TrackFormatError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    Json numericName = layout("a", "A");
    numericName["name"] = 7;
    EXPECT_THROW(TrackCatalog::fromJson(Json{{"tracks", Json::array({venue("v", Json::array({numericName}))})}}),
                 TrackTypeError);
    // A placeholder's name is never read.
    Json placeholder = layout("default-layout", "A");
    placeholder["name"] = 7;
    EXPECT_NO_THROW(TrackCatalog::fromJson(Json{{"tracks", Json::array({venue("v", Json::array({placeholder}))})}}));
}

// Status and id have to be checked before the strict reads. An empty line object has no numbers,
// and the second venue has a numeric id and no name, so reading either in full would throw.
TEST(TrackCatalog, SkipsMalformedDataOutsidePublishedLayouts)
{
    Json badLine = layout("a", "A");
    badLine["startFinishLine"] = Json::object();
    badLine["status"] = "draft";
    Json noId = layout("", "B");
    noId["startFinishLine"] = Json::object();
    Json document{{"tracks", Json::array({venue("v", Json::array({badLine, noId})),
                                          parse(R"({"status": "draft", "id": 1})")})}};
    EXPECT_TRUE(TrackCatalog::fromJson(document).tracks.empty());
}

// The reference corner turns left over 250 to 380 m with its apex at 320, while turn 1 lies at 300
// m and turns right. Turn 1 falls inside that span, so the result takes apex and direction from
// the turn and keeps the speed of 60 from the reference.
TEST(TrackCatalog, AlignsTheCornerReferenceToTheLayoutsTurns)
{
    Json l = layout("a", "A");
    std::vector<TrackPoint> path;
    for (int i = 0; i <= 10; ++i)
        path.push_back({52 + i * 100.0 / kMetresPerDegree, 1});
    l["corners"] = Json::array({Json{{"turn", "1"}, {"direction", "right"}, {"center", {{"lat", 52 + 300 / kMetresPerDegree}, {"lng", 1}}}}});
    l["cornerReference"] = Json{{"version", 2}, {"vehicleType", "car"}, {"lapLengthMetres", 1000}, {"lapsObserved", 3},
                                {"corners", {"L 250 320 380 0.02 60"}}, {"boundaries", {0}},
                                {"path", encodePolyline(path).toStdString()}};
    // An incomplete reference costs only the reference; layout b is still listed.
    Json broken = layout("b", "B");
    broken["cornerReference"] = Json{{"version", 2}};
    const auto tracks = TrackCatalog::fromJson(Json{{"tracks", Json::array({venue("v", Json::array({l, broken}))})}}).tracks;
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_TRUE(tracks[0].cornerReference);
    // Aligning multiplies the stored version by 100000 and adds a hash of the turns, so integer
    // division gives back 2.
    EXPECT_EQ(tracks[0].cornerReference->version / 100000, 2);
    ASSERT_EQ(tracks[0].cornerReference->corners.size(), 1u);
    EXPECT_EQ(tracks[0].cornerReference->corners[0].direction, CornerDirection::right);
    EXPECT_NEAR(tracks[0].cornerReference->corners[0].apexDistance, 300, 0.5);
    EXPECT_EQ(tracks[0].cornerReference->corners[0].apexSpeedKph, 60);
    EXPECT_FALSE(tracks[1].cornerReference);
}

// Nulls sit at three depths here: on the layout, inside its start/finish line and inside a
// segment's split line.
TEST(TrackCatalog, ANullFieldReadsAsAbsentInADownloadedCatalogue)
{
    Json named = layout("a", "Full");
    named["startFinishLine"]["source"] = nullptr;
    named["corners"] = nullptr;
    named["segments"] = parse(R"([{"id": "s1", "sectorIndex": 1,
        "splitLine": {"center": {"lat": 52.001, "lng": 1}, "bearingDegrees": 90, "source": null}}])");
    Json unnamed = layout("b", "Club");
    unnamed["name"] = nullptr;
    unnamed["isDefault"] = nullptr;
    Json document{{"schemaVersion", 1}, {"catalogVersion", 7},
                  {"tracks", Json::array({venue("v", Json::array({named, unnamed}))})}};
    const QByteArray bytes = QByteArray::fromStdString(document.dump());

    const TrackCatalogDownloadValidation validation = validateDownloadedTrackCatalog(bytes);
    EXPECT_TRUE(validation.isValid());
    EXPECT_EQ(validation.catalogVersion, 7);
    const auto tracks = parseTrackCatalogDocument(bytes);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].startFinishLine, (TrackStartFinishLine{52, 1, 90, 15}));
    ASSERT_EQ(tracks[0].segments.size(), 1u);
    EXPECT_FALSE(tracks[0].segments[0].splitLine.source);
    EXPECT_FALSE(tracks[1].layoutName);
    EXPECT_FALSE(tracks[1].isDefault);
    // A required field that is null is as missing as one left out.
    Json nameless = venue("w", Json::array({layout("c", "C")}));
    nameless["name"] = nullptr;
    // The validator returns the missing name as a failure category instead of throwing.
    EXPECT_EQ(validateDownloadedTrackCatalog(QByteArray::fromStdString(
                  Json{{"schemaVersion", 1}, {"catalogVersion", 7}, {"tracks", Json::array({nameless})}}.dump()))
                  .failureCategory,
              QStringLiteral("expand_failed"));
}

} // namespace
} // namespace quintrel
