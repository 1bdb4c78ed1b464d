#include "apps/desktop/tests/features/lap_analysis/desktop_lap_analysis_page_fixture.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"

using namespace quintrel;
using namespace quintrel::testing;

TEST_F(PageTest, TheMapDrawsACarPerDrawnLapAndStoresTheSatelliteSwitch)
{
    auto &p = open();
    auto *canvas = find<LapMapCanvas>(QStringLiteral("lap-analysis-map"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(canvas->painter(), nullptr);
    EXPECT_EQ(canvas->painter()->scene().cars.size(), 1u);
    // One drawn lap: no alignment toggle.
    EXPECT_EQ(find(QStringLiteral("desktop-track-map-by-time")), nullptr);
    p.viewModel().toggleShownLap(*p.viewModel().baseLap());
    settle();
    canvas = find<LapMapCanvas>(QStringLiteral("lap-analysis-map"));
    ASSERT_NE(canvas, nullptr);
    p.seekToChartFraction(0.5);
    EXPECT_EQ(canvas->painter()->scene().cars.size(), 2u);
    // The subject lap is painted last, on top.
    EXPECT_EQ(canvas->painter()->scene().cars.back().colour, p.drawnLapsInDisplayOrder().front().first);
    EXPECT_FALSE(p.rotationArrows()->empty());
    EXPECT_EQ(p.rotationArrows(), p.rotationArrows());
    auto *byTime = find<QToolButton>(QStringLiteral("desktop-track-map-by-time"));
    ASSERT_NE(byTime, nullptr);
    click(byTime);
    EXPECT_EQ(p.mapAlignment(), LapComparisonAlignment::time);

    // Satellite imagery is on when nothing is stored: the tiles show under the lap.
    DesktopTrackMap *map = p.trackMap();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->hasTileSource());
    const auto imageryShown = [&] {
        const QColor corner = map->grab().toImage().pixelColor(3, map->height() / 2);
        return corner.blue() > corner.red() + 60;
    };
    for (int i = 0; i < 50 && !imageryShown(); ++i)
        settle();
    EXPECT_TRUE(imageryShown());

    auto *satellite = map->findChild<QToolButton *>(QStringLiteral("desktop-track-map-satellite"));
    ASSERT_NE(satellite, nullptr);
    satellite->click();
    settle();
    EXPECT_FALSE(p.mapSatellite());
    EXPECT_EQ(preferences.getBool(QStringLiteral("desktop.lapAnalysis.mapSatellite")), false);
    // The same map stays, without imagery.
    EXPECT_EQ(p.trackMap(), map);
    EXPECT_FALSE(map->hasTileSource());
    EXPECT_FALSE(imageryShown());
    canvas = find<LapMapCanvas>(QStringLiteral("lap-analysis-map"));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->painter()->scene().outlineColour, QColor::fromRgba(DesktopColors::outlineVariant));
}

TEST_F(PageTest, AHoveredSectorLightsUpOnTheMapAndGoesWhenThePointerLeaves)
{
    open();
    QPointer<QWidget> sector = find(QStringLiteral("lap-analysis-sector-2"));
    ASSERT_FALSE(sector.isNull());
    auto *canvas = find<LapMapCanvas>(QStringLiteral("lap-analysis-map"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(canvas->painter(), nullptr);
    EXPECT_EQ(canvas->painter()->scene().highlightStart, nullptr);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), sector->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(sector, &enter);
    ASSERT_NE(canvas->painter()->scene().highlightStart, nullptr);
    ASSERT_NE(canvas->painter()->scene().highlightEnd, nullptr);
    EXPECT_NE(*canvas->painter()->scene().highlightStart, *canvas->painter()->scene().highlightEnd);
    // The strip under the pointer is the same one.
    EXPECT_FALSE(sector.isNull());
    EXPECT_EQ(find(QStringLiteral("lap-analysis-sector-2")), sector.data());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sector, &leave);
    EXPECT_EQ(canvas->painter()->scene().highlightStart, nullptr);
}

TEST_F(PageTest, ANarrowWindowShowsTheChartsAsOneColumnWithTheInspectorUnderIt)
{
    withBand = true;
    auto &p = open();
    ASSERT_NE(page->findChild<LapChartStack *>(), nullptr);
    ASSERT_NE(find(QStringLiteral("lap-analysis-charts-column")), nullptr);
    EXPECT_FALSE(find(QStringLiteral("lap-analysis-charts-column"))->isVisible());

    // Below the bench's least width beside the inspector: band, 200-high map, then every row.
    p.resize(600, 900);
    settle();
    QWidget *column = find(QStringLiteral("lap-analysis-charts-column"));
    ASSERT_NE(column, nullptr);
    EXPECT_TRUE(column->isVisible());
    auto *band = find(QStringLiteral("lap-analysis-video-pane"));
    auto *map = find(QStringLiteral("lap-analysis-map-pane"));
    auto *charts = page->findChild<LapChartStack *>();
    for (QWidget *part : {band, map, static_cast<QWidget *>(charts)}) {
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(column->isAncestorOf(part));
    }
    EXPECT_EQ(map->height(), 200);
    EXPECT_LT(band->mapTo(column, QPoint()).y(), map->mapTo(column, QPoint()).y());
    EXPECT_EQ(charts->mapTo(column, QPoint()).y(), map->mapTo(column, QPoint()).y() + 200 + 12);
    // The rows do not scroll inside the stack: the list holding the column and the inspector does.
    const auto *rowsScroll = charts->findChild<QScrollArea *>();
    EXPECT_TRUE(!rowsScroll || rowsScroll->isHidden());
    EXPECT_GE(charts->height(), charts->sizeHint().height());
    QWidget *inspector = find(QStringLiteral("lap-analysis-inspector"));
    ASSERT_NE(inspector, nullptr);
    auto *list = find<QScrollArea>(QStringLiteral("lap-analysis-stack-list"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->widget()->isAncestorOf(column));
    EXPECT_TRUE(list->widget()->isAncestorOf(inspector));

    // Wide again: the bench beside the inspector, its rows scrolling.
    p.resize(1500, 900);
    settle();
    EXPECT_FALSE(find(QStringLiteral("lap-analysis-charts-column"))->isVisible());
    ASSERT_NE(page->findChild<LapChartStack *>(), nullptr);
    EXPECT_TRUE(find(QStringLiteral("lap-analysis-bench"))->isAncestorOf(page->findChild<LapChartStack *>()));
    EXPECT_TRUE(find(QStringLiteral("lap-analysis-inspector-pane"))->isAncestorOf(find(QStringLiteral("lap-analysis-inspector"))));
}

// Two drawn laps bring the alignment toggle into the map panel's header: the English and the
// Arabic title each fit beside it, shown whole (when a title does not fit, the header stacks:
// tested below).
TEST_F(PageTest, TheMapPanelTitleIsShownWholeBesideOrAboveTheAlignmentToggle)
{
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const bool arabic = QByteArray(language) == "ar";
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        QApplication::setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
        auto &p = open();
        p.viewModel().toggleShownLap(*p.viewModel().baseLap());
        settle();
        auto *title = find<QLabel>(QStringLiteral("lap-analysis-map-panel-title"));
        auto *toggle = find(QStringLiteral("lap-analysis-map-alignment"));
        ASSERT_NE(title, nullptr);
        ASSERT_NE(toggle, nullptr);
        EXPECT_GE(title->width(), title->sizeHint().width());
        const QRect titleBox(title->mapTo(page.get(), QPoint()), title->size());
        const QRect toggleBox(toggle->mapTo(page.get(), QPoint()), toggle->size());
        EXPECT_FALSE(titleBox.intersects(toggleBox));
        EXPECT_LE(std::abs(toggleBox.center().y() - titleBox.center().y()), 4);
        page.reset();
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// The map panel's title is 11 px and the corner pill 12 px, sizes of the theme's type scale (the
// label-small and label-medium sizes), not the larger point sizes of the same numbers.
TEST_F(PageTest, TheMapsTitleAndCornerPillTakeTheTypeScalesPixelSizes)
{
    open();
    settle();
    auto *title = find<QLabel>(QStringLiteral("lap-analysis-map-panel-title"));
    auto *pill = find<QLabel>(QStringLiteral("lap-analysis-cursor-corner"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(pill, nullptr);
    EXPECT_DOUBLE_EQ(title->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::labelSmall).pointSizeF());
    EXPECT_EQ(title->font().weight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(pill->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::labelMedium).pointSizeF());
    EXPECT_EQ(pill->font().weight(), QFont::DemiBold);
}

// Right to left the rotation dial stands at the map's right corner, where the map keeps its
// satellite button: it stands clear of the button, in either direction.
TEST_F(PageTest, TheRotationDialStandsClearOfTheMapsButtonsInEitherDirection)
{
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const bool arabic = QByteArray(language) == "ar";
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        QApplication::setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
        auto &p = open();
        p.seekToChartFraction(0.5);
        settle();
        QWidget *dial = find(QStringLiteral("lap-analysis-dial-layer"));
        QWidget *satellite = find(QStringLiteral("desktop-track-map-satellite"));
        ASSERT_NE(dial, nullptr);
        ASSERT_NE(satellite, nullptr);
        ASSERT_TRUE(dial->isVisible());
        const QRect dialBox(dial->mapTo(page.get(), QPoint()), dial->size());
        const QRect buttonBox(satellite->mapTo(page.get(), QPoint()), satellite->size());
        EXPECT_FALSE(dialBox.intersects(buttonBox));
        page.reset();
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(LapTraceChartPanel, TheHeaderStacksWhenTitleAndControlDoNotFitOnOneLine)
{
    const int gap = LapTraceChartPanel::kHeaderSpacing;
    const struct {
        int available, title, trailing;
        bool stacks;
    } cases[] = {
        {256, 51, 205, true},              // the Arabic title beside both alignment buttons
        {256, 51 - gap, 205, false},       // just fits
        {256, 60, 150, false},             // the English title beside them
        {40, 60, 0, false},                // no control: the title alone is cut, never stacked
    };
    for (const auto &c : cases)
        EXPECT_EQ(LapTraceChartPanel::headerStacks(c.available, c.title, c.trailing), c.stacks) << c.available << " " << c.title << " " << c.trailing;
}

TEST(LapMapStage, TheCornerPillKeepsClearOfTheDial)
{
    const QSize pill(100, 24);
    const struct {
        QSize stage;
        QRect dial;
        Qt::LayoutDirection direction;
        QPoint expected;
    } cases[] = {
        {{400, 300}, {}, Qt::LeftToRight, {150, 8}},                          // no dial: centred under the top edge
        {{400, 300}, {0, 0, 100, 100}, Qt::LeftToRight, {150, 8}},            // a small dial leaves the centre free
        {{400, 300}, {0, 0, 160, 150}, Qt::LeftToRight, {234, 8}},            // beside the dial, centred in what is left
        {{240, 300}, {0, 0, 160, 150}, Qt::LeftToRight, {70, 158}},           // too narrow beside it: under the dial
        {{400, 300}, {240, 0, 160, 150}, Qt::RightToLeft, {66, 8}},           // right to left: the dial is on the right
    };
    for (const auto &c : cases)
        EXPECT_EQ(LapMapStage::pillPlace(c.stage, pill, c.dial, c.direction), c.expected) << c.stage.width() << " " << c.dial.width();
}

// With the inspector folded away the bench keeps its form at any width, so the map's own rule
// alone decides: every resize across 640 puts the map beside the charts or above them.
TEST_F(PageTest, TheMapFollowsEveryResizeOfTheBenchAcross640)
{
    DesktopWorkspaceController workspace(std::make_shared<DesktopBoolValue>(true));
    open();
    DesktopLapAnalysisPage *shown = page.release();
    DesktopWorkspaceScope scope(workspace, shown);
    scope.resize(1500, 900);
    scope.show();
    settle();
    QWidget *bench = shown->findChild<QWidget *>(QStringLiteral("lap-analysis-bench"));
    ASSERT_NE(bench, nullptr);
    const auto placeAt = [&](int benchWidth) {
        for (int i = 0; i < 3 && bench->width() != benchWidth; ++i) {
            scope.resize(scope.width() + benchWidth - bench->width(), 900);
            settle();
        }
        EXPECT_EQ(bench->width(), benchWidth);
        auto *map = shown->findChild<QWidget *>(QStringLiteral("lap-analysis-map-pane"));
        auto *charts = shown->findChild<QWidget *>(QStringLiteral("lap-analysis-chart-stack"));
        if (!map || !charts)
            return QStringLiteral("missing");
        const QRect mapBox(map->mapTo(bench, QPoint()), map->size());
        const QRect chartsBox(charts->mapTo(bench, QPoint()), charts->size());
        if (mapBox.right() < chartsBox.left() && mapBox.height() > 200)
            return QStringLiteral("beside");
        if (mapBox.bottom() < chartsBox.top() && mapBox.height() <= 200 && mapBox.height() > 0)
            return QStringLiteral("above");
        return QStringLiteral("overlapping");
    };
    const struct {
        int width;
        const char *place;
    } steps[] = {{900, "beside"}, {639, "above"}, {640, "beside"}, {639, "above"}, {1000, "beside"}};
    for (const auto &step : steps)
        EXPECT_EQ(placeAt(step.width).toStdString(), step.place) << step.width;
}
