/*
 * Checks the value types an import is read into: when a sample counts as a GPS fix, when a session
 * counts as holding engine data, how a series is found by id, and how an extra channel is put in
 * time order and named. The inputs are built in place, with no parser involved, so a failure here
 * points at these types themselves.
 */
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

ParsedImportSample at(double lat, double lon)
{
    ParsedImportSample s;
    s.latitude = lat;
    s.longitude = lon;
    return s;
}

TEST(ParsedImportSessionTest, GpsNeedsBothCoordinatesInRangeAndNotTheNullIsland)
{
    // Exactly (0, 0) is refused, but a single zero is a real coordinate, as (0, 10) shows. The
    // limits themselves, -90 and -180, are still in range.
    EXPECT_FALSE(at(0, 0).hasGps());
    EXPECT_TRUE(at(0, 10).hasGps());
    EXPECT_TRUE(at(-90, -180).hasGps());
    EXPECT_FALSE(at(90.5, 10).hasGps());
    EXPECT_FALSE(at(std::nan(""), 10).hasGps());
    ParsedImportSample onlyLat;
    onlyLat.latitude = 10;
    EXPECT_FALSE(onlyLat.hasGps());
}

TEST(ParsedImportSessionTest, DurationCanonicalSeriesAndObd)
{
    ParsedImportSession session;
    EXPECT_EQ(session.durationMs(), 0);
    // The same id appears twice and the first entry is empty; the lookup has to pass over it and
    // return the one holding 90. Heart rate alone does not make the session an OBD one.
    session.canonicalSeries = {{"heart_rate", "bpm", {}, {}}, {"heart_rate", "bpm", {5}, {90}}};
    ASSERT_NE(session.canonicalSeriesFor("heart_rate"), nullptr);
    EXPECT_EQ(session.canonicalSeriesFor("heart_rate")->values, QList<double>{90});
    EXPECT_EQ(session.canonicalSeriesFor("Heart_rate"), nullptr);
    EXPECT_FALSE(session.hasObd());

    session.canonicalSeries.append({"oil_temperature", "°C", {0}, {90}});
    EXPECT_TRUE(session.hasObd());

    ParsedImportSession engine;
    ParsedImportSample s;
    s.elapsedMs = 1200;
    s.gear = 3;
    engine.samples = {s};
    EXPECT_TRUE(engine.hasObd());
    EXPECT_EQ(engine.durationMs(), 1200);
}

TEST(ParsedImportExtraChannelTest, TimeOrderedSortsStablyAndTruncates)
{
    auto inOrder = ParsedImportExtraChannel::timeOrdered("a", {0, 0, 5}, "u", {1, 2, 3});
    EXPECT_EQ(inOrder.elapsedMs, (QList<qint64>{0, 0, 5}));
    EXPECT_EQ(inOrder.values, (QList<double>{1, 2, 3}));

    // The two readings at 0 keep their given order, so 5, 0, 0 with values 1, 2, 3 becomes 2, 3,
    // 1.
    auto sorted = ParsedImportExtraChannel::timeOrdered("a", {5, 0, 0}, "u", {1, 2, 3});
    EXPECT_EQ(sorted.elapsedMs, (QList<qint64>{0, 0, 5}));
    EXPECT_EQ(sorted.values, (QList<double>{2, 3, 1}));

    auto shorter = ParsedImportExtraChannel::timeOrdered("a", {0, 1, 2}, "u", {1, 2});
    EXPECT_EQ(shorter.elapsedMs.size(), 2);
    EXPECT_EQ(shorter.values.size(), 2);
}

TEST(ParsedImportExtraChannelTest, SlugAndColumnToken)
{
    EXPECT_EQ(ParsedImportExtraChannel::slugify(u"Oil Temp (C)"), "oil_temp_c");
    EXPECT_EQ(ParsedImportExtraChannel::slugify(u"  --  "), "");
    EXPECT_EQ(ParsedImportExtraChannel::slugify(u"__Wheel-Speed FL__"), "wheel_speed_fl");
    EXPECT_EQ((ParsedImportExtraChannel{"Oil Temp", "deg (C)", {}, {}}.columnToken()), "oil_temp(deg C)");
    EXPECT_EQ((ParsedImportExtraChannel{"Oil Temp", "", {}, {}}.columnToken()), "oil_temp");
    // A comma or line break would split a CSV header, so the run of them becomes one space.
    EXPECT_EQ((ParsedImportExtraChannel{"x", "a,\r\nb", {}, {}}.columnToken()), "x(a b)");
}

TEST(ImportSourceAppTest, IdsAreExactAndLowerCase)
{
    EXPECT_EQ(importSourceAppFromId("RaceChrono"), ImportSourceApp::unknown);
    EXPECT_EQ(importSourceAppFromId("harrys_laptimer"), ImportSourceApp::harrysLapTimer);
    EXPECT_EQ(importSourceAppId(ImportSourceApp::aim), "aim");
    EXPECT_EQ(importSourceAppLabel(ImportSourceApp::aim), "AiM CSV");
}

} // namespace
} // namespace quintrel
