#include "apps/desktop/features/session_video/presentation/session_route_map.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Fixes one second apart from 0 ms around a circle of about 220 m, a lap a minute; rows at or
// after `unpositionedFrom` carry no position.
GpsSampleList routeRows(int count, int unpositionedFrom = 1'000'000)
{
    GpsSampleTableBuilder gps;
    for (int i = 0; i < count; ++i) {
        GpsSampleRecord row;
        row.elapsedMs = i * 1000;
        row.timestamp = {1'700'000'000'000'000LL + i * 1'000'000LL, true};
        if (i < unpositionedFrom) {
            const double angle = i * 2 * std::numbers::pi / 60;
            row.latitude = 52.0 + 0.002 * std::sin(angle);
            row.longitude = -1.0 + 0.0033 * std::cos(angle);
        }
        gps.add(row);
    }
    return GpsSampleList::ofTable(gps.build());
}

TEST(SessionRouteMap, DrawsTheOpenRouteOrTheLapsClosedOutlineBuiltOnlyForNewSamplesOrAnotherLap)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    SessionRouteMap map({}, localization);
    // A little over one lap: the whole session is an open route, smoothed, not closed on itself.
    const GpsSampleList rows = routeRows(75);
    map.setInputs({.samples = rows});
    EXPECT_EQ(map.outlineBuilds(), 1);
    ASSERT_GE(map.outline()->size(), 12u);
    EXPECT_NE(map.outline()->front(), map.outline()->back());
    EXPECT_FALSE(map.showsNoRouteForTesting());
    const TrackOutlinePoints built = map.outline();

    // The same list (a copy shares its rows) and no lap: nothing is built again.
    map.setInputs({.samples = GpsSampleList(rows)});
    EXPECT_EQ(map.outlineBuilds(), 1);
    EXPECT_EQ(map.outline(), built);
    // A lap draws its own stretch, closed, inside the fixes it took.
    SessionLapSummary lap;
    lap.startedAtMs = 10'000;
    lap.endedAtMs = 40'000;
    map.setInputs({.samples = rows, .lap = lap});
    EXPECT_EQ(map.outlineBuilds(), 2);
    ASSERT_GE(map.outline()->size(), 12u);
    EXPECT_EQ(map.outline()->front(), map.outline()->back());
    double lowest = 90;
    double highest = -90;
    for (int i = 10; i <= 40; ++i) {
        lowest = std::min(lowest, *rows[i].latitude());
        highest = std::max(highest, *rows[i].latitude());
    }
    for (const TrackOutlinePoint &point : *map.outline()) {
        EXPECT_GE(point.latitude, lowest - 1e-9);
        EXPECT_LE(point.latitude, highest + 1e-9);
    }
    // Equal rows in another list are another list.
    map.setInputs({.samples = routeRows(75), .lap = lap});
    EXPECT_EQ(map.outlineBuilds(), 3);
    // Too few fixes for an outline: the map says there is no route.
    map.setInputs({.samples = routeRows(8)});
    EXPECT_TRUE(map.showsNoRouteForTesting());

    // The car's position follows the notifier it is given; the old one no longer reaches it.
    ValueNotifier<std::optional<SessionGpsSample>> first;
    ValueNotifier<std::optional<SessionGpsSample>> second;
    first.set(rows[3]);
    map.setInputs({.samples = rows, .car = &first});
    ASSERT_TRUE(map.carPosition().value());
    EXPECT_DOUBLE_EQ(map.carPosition().value()->latitude, *rows[3].latitude());
    map.setInputs({.samples = rows, .car = &second});
    EXPECT_FALSE(map.carPosition().value()); // taken from the new notifier at once
    first.set(rows[5]);
    EXPECT_FALSE(map.carPosition().value());
    second.set(rows[7]);
    ASSERT_TRUE(map.carPosition().value());
    EXPECT_DOUBLE_EQ(map.carPosition().value()->longitude, *rows[7].longitude());
}

TEST(SessionRouteMap, ARouteWithoutPositionsShowsItsNotice)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"de"));
    SessionRouteMap map({}, localization);
    map.setInputs({.samples = routeRows(5, 0)});
    EXPECT_TRUE(map.showsNoRouteForTesting());
    auto *notice = map.findChild<QWidget *>(QStringLiteral("session-video-no-route"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->findChild<QLabel *>());
    EXPECT_EQ(notice->findChild<QLabel *>()->text(), localization.l10n().videoSyncMapUnavailable());
    map.setInputs({.samples = routeRows(5, 0), .message = QStringLiteral("Own reason")});
    EXPECT_EQ(notice->findChild<QLabel *>()->text(), QStringLiteral("Own reason"));
    map.setInputs({.samples = routeRows(60)});
    EXPECT_FALSE(map.showsNoRouteForTesting());
}

TEST(SessionRoutePainters, RepaintOnlyForAnotherListSampleProjectionOrColour)
{
    const auto projection = std::make_shared<const std::function<QPointF(double, double)>>(
        [](double latitude, double longitude) { return QPointF(longitude, latitude); });
    const auto equalProjection = std::make_shared<const std::function<QPointF(double, double)>>(*projection);
    const auto outline = std::make_shared<const std::vector<TrackOutlinePoint>>(
        std::vector<TrackOutlinePoint> {{52.0, -1.0}, {52.1, -1.1}});
    const auto sameOutline = std::make_shared<const std::vector<TrackOutlinePoint>>(*outline);
    const SessionRouteLinePainter line(outline, projection, Qt::blue, Qt::black);
    EXPECT_FALSE(SessionRouteLinePainter(outline, projection, Qt::blue, Qt::black).shouldRepaint(line));
    EXPECT_TRUE(SessionRouteLinePainter(sameOutline, projection, Qt::blue, Qt::black).shouldRepaint(line));
    EXPECT_TRUE(SessionRouteLinePainter(outline, equalProjection, Qt::blue, Qt::black).shouldRepaint(line));
    EXPECT_TRUE(SessionRouteLinePainter(outline, projection, Qt::red, Qt::black).shouldRepaint(line));

    GpsSampleRecord record;
    record.latitude = 52.0;
    record.longitude = -1.0;
    const SharedGpsFix car = std::make_shared<const SessionGpsSample>(SessionGpsSample(record));
    const SessionRouteCarDotPainter dot(car, projection, Qt::blue, Qt::white);
    EXPECT_FALSE(SessionRouteCarDotPainter(car, projection, Qt::blue, Qt::white).shouldRepaint(dot));
    EXPECT_TRUE(
        SessionRouteCarDotPainter(std::make_shared<const SessionGpsSample>(*car), projection, Qt::blue, Qt::white)
            .shouldRepaint(dot));
    EXPECT_TRUE(SessionRouteCarDotPainter(car, projection, Qt::blue, Qt::gray).shouldRepaint(dot));
}

} // namespace
} // namespace quintrel
