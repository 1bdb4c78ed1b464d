#include "apps/desktop/features/session_video/presentation/session_route_map.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Fixes one second apart from 0 ms; rows at or after `unpositionedFrom` carry no position.
GpsSampleList routeRows(int count, int unpositionedFrom = 1'000'000)
{
    GpsSampleTableBuilder gps;
    for (int i = 0; i < count; ++i) {
        GpsSampleRecord row;
        row.elapsedMs = i * 1000;
        row.timestamp = {1'700'000'000'000'000LL + i * 1'000'000LL, true};
        if (i < unpositionedFrom) {
            row.latitude = 52.0 + i * 0.0001;
            row.longitude = -1.0 + i * 0.0001;
        }
        gps.add(row);
    }
    return GpsSampleList::ofTable(gps.build());
}

TEST(SessionRouteMap, BuildsTheOutlineOnlyForNewSamplesOrAnotherLapAndFollowsTheCarNotifierItIsGiven)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    SessionRouteMap map({}, localization);
    const GpsSampleList rows = routeRows(10);
    map.setInputs({.samples = rows});
    EXPECT_EQ(map.outlineBuilds(), 1);
    EXPECT_EQ(map.outline()->size(), 10u);
    const TrackOutlinePoints built = map.outline();

    // The same list (a copy shares its rows) and no lap: nothing is built again.
    map.setInputs({.samples = GpsSampleList(rows)});
    EXPECT_EQ(map.outlineBuilds(), 1);
    EXPECT_EQ(map.outline(), built);
    // A lap draws only its stretch, [start, end).
    SessionLapSummary lap;
    lap.startedAtMs = 2000;
    lap.endedAtMs = 5000;
    map.setInputs({.samples = rows, .lap = lap});
    EXPECT_EQ(map.outlineBuilds(), 2);
    EXPECT_EQ(map.outline()->size(), 3u);
    // Equal rows in another list are another list.
    map.setInputs({.samples = routeRows(10), .lap = lap});
    EXPECT_EQ(map.outlineBuilds(), 3);

    // The car's position follows the notifier it is given; the old one no longer reaches it.
    ValueNotifier<std::optional<SessionGpsSample>> first;
    ValueNotifier<std::optional<SessionGpsSample>> second;
    first.set(rows[3]);
    map.setInputs({.samples = rows, .car = &first});
    ASSERT_TRUE(map.carPosition().value());
    EXPECT_DOUBLE_EQ(map.carPosition().value()->latitude, 52.0003);
    map.setInputs({.samples = rows, .car = &second});
    EXPECT_FALSE(map.carPosition().value()); // taken from the new notifier at once
    first.set(rows[5]);
    EXPECT_FALSE(map.carPosition().value());
    second.set(rows[7]);
    ASSERT_TRUE(map.carPosition().value());
    EXPECT_DOUBLE_EQ(map.carPosition().value()->longitude, -0.9993);
}

TEST(SessionRouteMap, ARouteWithoutPositionsShowsItsNotice)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"de"));
    SessionRouteMap map({}, localization);
    map.setInputs({.samples = routeRows(5, 0)});
    EXPECT_TRUE(map.showsNoRoute());
    auto *notice = map.findChild<QWidget *>(QStringLiteral("session-video-no-route"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->findChild<QLabel *>());
    EXPECT_EQ(notice->findChild<QLabel *>()->text(), localization.l10n().videoSyncMapUnavailable());
    map.setInputs({.samples = routeRows(5, 0), .message = QStringLiteral("Own reason")});
    EXPECT_EQ(notice->findChild<QLabel *>()->text(), QStringLiteral("Own reason"));
    map.setInputs({.samples = routeRows(5)});
    EXPECT_FALSE(map.showsNoRoute());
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
