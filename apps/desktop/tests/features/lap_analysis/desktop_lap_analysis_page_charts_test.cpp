#include "apps/desktop/tests/features/lap_analysis/desktop_lap_analysis_page_fixture.h"

#include "apps/desktop/features/lap_charts/lap_chart_stack.h"

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <functional>

using namespace quintrel;
using namespace quintrel::testing;

TEST_F(PageTest, ScrubbingSeeksByDistanceAndZoomFollowsTheCursor)
{
    auto &p = open();
    p.seekToChartFraction(0.5);
    const auto axis = p.viewModel().distanceAxis();
    ASSERT_NE(axis, nullptr);
    const auto fraction = axis->analyzedFraction(p.clock().position());
    ASSERT_TRUE(fraction);
    EXPECT_NEAR(*fraction, 0.5, 0.01);

    p.zoomCharts(0.5, 0.3);
    EXPECT_NEAR(p.chartWindow().start, 0.15, 1e-9);
    EXPECT_NE(find(QStringLiteral("lap-analysis-zoom-reset")), nullptr);
    // A scrub to the window's end leaves the held part: the window recentres on the cursor.
    p.seekToChartFraction(1.0);
    EXPECT_NEAR(p.chartWindow().start, 0.4, 0.01);
    EXPECT_NEAR(p.chartWindow().span(), 0.5, 1e-9);
    p.resetZoom();
    EXPECT_TRUE(p.chartWindow().isFull());
}

// A zoom or a reorder draws the charts anew: the rows stay scrolled where the user had them, so
// the chart under the pointer stays under it.
TEST_F(PageTest, ChartsDrawnAnewKeepTheirScroll)
{
    auto &p = open();
    page->resize(1500, 640);
    QCoreApplication::processEvents();
    const auto rowsBar = [&]() -> QScrollBar * {
        auto *stack = find<LapChartStack>(QStringLiteral("lap-analysis-chart-stack"));
        auto *area = stack ? stack->findChild<QScrollArea *>() : nullptr;
        return area && area->isVisibleTo(stack) ? area->verticalScrollBar() : nullptr;
    };
    ASSERT_NE(rowsBar(), nullptr);
    ASSERT_GT(rowsBar()->maximum(), 0) << "the rows fit: nothing to scroll";
    const int scrolled = rowsBar()->maximum();
    rowsBar()->setValue(scrolled);
    for (const auto &change : std::vector<std::function<void()>>{[&] { p.zoomCharts(0.5, 0.3); }, [&] { p.resetZoom(); },
                                                                [&] { p.reorderCharts(0, 1); }}) {
        change();
        QCoreApplication::processEvents();
        ASSERT_NE(rowsBar(), nullptr);
        EXPECT_EQ(rowsBar()->value(), scrolled);
    }
}

TEST_F(PageTest, ChannelChoiceAndRowOrderPersist)
{
    auto &p = open();
    for (const auto *graph : {"delta", "timeGainedLost", "rotationByCorner"})
        p.setComparisonShown(QString::fromLatin1(graph), false);
    QStringList ids;
    for (const auto &channel : p.channels())
        ids.append(channel.id);
    ASSERT_GE(ids.size(), 2);
    p.setVisibleChannels(ids);
    EXPECT_EQ(preferences.getStringList(QStringLiteral("desktop.lapAnalysis.channels")), ids);
    const auto keys = p.chartRowKeysForTesting();
    ASSERT_EQ(keys.size(), ids.size());
    const int last = int(keys.size()) - 1;
    p.reorderCharts(0, last);
    QStringList moved = keys;
    moved.move(0, last);
    EXPECT_EQ(p.chartRowKeysForTesting(), moved);
    EXPECT_EQ(preferences.getStringList(QStringLiteral("desktop.lapAnalysis.chartOrder")), moved);
    p.reorderCharts(0, int(keys.size()));
    EXPECT_EQ(p.chartRowKeysForTesting(), moved);

    p.setComparisonShown(QStringLiteral("rotationByCorner"), false);
    p.setComparisonShown(QStringLiteral("rotationByCornerDial"), false);
    p.setComparisonShown(QStringLiteral("rotationByCorner"), true);
    EXPECT_EQ(preferences.getStringList(QStringLiteral("desktop.lapAnalysis.comparisonHidden")),
              (QStringList{QStringLiteral("delta"), QStringLiteral("timeGainedLost")}));
}

// The lap list's gaps and the delta readout write seconds as the session page does, in the one
// form of every language.
TEST_F(PageTest, GapsAndTheDeltaReadoutKeepTheOneTimeFormInEveryLanguage)
{
    for (const auto &[language, pattern] : {std::pair{u"en", QStringLiteral("^[+-]\\d+\\.\\d\\d$")},
                                            std::pair{u"de", QStringLiteral("^[+-]\\d+\\.\\d\\d$")}}) {
        SCOPED_TRACE(QString::fromUtf16(language).toStdString());
        localization.setLocale(AppLocale::fromString(language));
        auto &p = open();
        const auto laps = p.viewModel().comparisonLaps();
        auto *gap = find<QLabel>(QStringLiteral("lap-analysis-gap-") + laps[2].key());
        ASSERT_NE(gap, nullptr);
        EXPECT_TRUE(QRegularExpression(pattern).match(gap->text()).hasMatch()) << gap->text().toStdString();
        p.seekToChartFraction(0.5);
        settle();
        auto *legend = find<LapChartLegend>(QStringLiteral("lap-analysis-legend-delta"));
        ASSERT_NE(legend, nullptr);
        const auto figure = QRegularExpression(QStringLiteral("(\\d+[.,]\\d\\d)s")).match(legend->lines().join(u'\n'));
        ASSERT_TRUE(figure.hasMatch()) << legend->lines().join(u'\n').toStdString();
        EXPECT_TRUE(QRegularExpression(pattern).match(QStringLiteral("+") + figure.captured(1)).hasMatch())
            << legend->lines().join(u'\n').toStdString();
    }
}

// The segment chart's accessible text and hover card write the language's decimals too.
TEST_F(PageTest, TheSegmentChartSaysItsFiguresInTheOneTimeFormOfEveryLanguage)
{
    localization.setLocale(AppLocale::fromString(u"de"));
    auto &p = open();
    p.viewModel().toggleShownLap(*p.viewModel().baseLap());
    for (const auto &lap : p.viewModel().comparisonLaps())
        if (!p.viewModel().isShown(lap))
            p.viewModel().toggleShownLap(lap);
    settle();
    auto *groups = find<LapDeltaSegmentGroupBars>(QStringLiteral("lap-analysis-segment-groups"));
    ASSERT_NE(groups, nullptr);
    const QRegularExpression point(QStringLiteral("[+-]\\d+\\.\\d\\d")), comma(QStringLiteral("\\d,\\d"));
    EXPECT_TRUE(point.match(groups->accessibleName()).hasMatch()) << groups->accessibleName().toStdString();
    EXPECT_FALSE(comma.match(groups->accessibleName()).hasMatch()) << groups->accessibleName().toStdString();
    groups->setHovered(0);
    auto *card = qobject_cast<LapChartLegend *>(groups->readout());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\d\\.\\d\\d")).match(card->lines().join(u'\n')).hasMatch()) << card->lines().join(u'\n').toStdString();
    EXPECT_FALSE(comma.match(card->lines().join(u'\n')).hasMatch()) << card->lines().join(u'\n').toStdString();
}

// A session of one timed lap has nothing to compare with: the German sentence that says so is
// longer than the delta row is wide at this size, and wraps inside it instead of losing both ends.
TEST_F(PageTest, TheNoReferenceSentenceWrapsInsideTheDeltaRow)
{
    here = LoopSession{{{70, 70, 70, 70}}};
    session = loopSummary(QStringLiteral("here"), here);
    streams.gps.insert(QStringLiteral("here"), here.gps->rows());
    localization.setLocale(AppLocale::fromString(u"de"));
    auto &p = open();
    p.resize(1000, 800);
    settle();
    auto *text = find<QLabel>(QStringLiteral("lap-analysis-delta-placeholder"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), localization.l10n().desktopLapAnalysisNoReference());
    ASSERT_GT(text->fontMetrics().horizontalAdvance(text->text()), text->width()) << "the sentence fits on one line here";
    EXPECT_TRUE(text->wordWrap());
    EXPECT_LE(text->heightForWidth(text->width()), text->height());
    EXPECT_DOUBLE_EQ(text->font().pointSizeF() * 96.0 / 72.0, 12.0);
}

TEST_F(PageTest, ComparisonRowsMeasureTheDrawnLapsAgainstTheBaseLap)
{
    auto &p = open();
    const auto base = *p.viewModel().baseLap();
    // Only the subject is drawn: its delta is filled, the segment row has one lap's bars.
    EXPECT_NE(find(QStringLiteral("lap-analysis-delta-chart")), nullptr);
    EXPECT_NE(find(QStringLiteral("lap-analysis-segment-bars")), nullptr);
    EXPECT_NE(find(QStringLiteral("lap-analysis-rotation-bars")), nullptr);
    EXPECT_EQ(p.shownSegmentation(), LapDeltaSegmentation::sectors);
    // One bar per sector, together the whole lap's gap to the base.
    auto *sectorBars = find<LapDeltaSegmentBars>(QStringLiteral("lap-analysis-segment-bars"));
    ASSERT_NE(sectorBars, nullptr);
    ASSERT_EQ(sectorBars->bars()->size(), p.viewModel().sectorBands().size());
    double total = 0;
    for (const auto &bar : *sectorBars->bars())
        total += bar.seconds;
    EXPECT_NEAR(total, double(p.subjectLap().lap().durationMs - base.lap().durationMs) / 1000, 0.1);
    auto *corners = find<QToolButton>(QStringLiteral("lap-analysis-segments-corners"));
    ASSERT_NE(corners, nullptr);
    ASSERT_TRUE(corners->isEnabled());
    click(corners);
    EXPECT_EQ(p.segmentation(), LapDeltaSegmentation::corners);
    EXPECT_EQ(p.shownSegmentation(), LapDeltaSegmentation::corners);
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Delta segment chart recut"), "by", "corners"));

    // With the base drawn and a third lap, each segment holds a cluster of two laps.
    p.viewModel().toggleShownLap(base);
    for (const auto &lap : p.viewModel().comparisonLaps())
        if (!p.viewModel().isShown(lap))
            p.viewModel().toggleShownLap(lap);
    settle();
    auto *groups = find<LapDeltaSegmentGroupBars>(QStringLiteral("lap-analysis-segment-groups"));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(p.barsLapName(base), localization.l10n().liveLapNumber(base.lap().number));
    EXPECT_FALSE(find(QStringLiteral("lap-analysis-segment-bars")));

    // Without the rotation row there are no rotation bars.
    p.setComparisonShown(QStringLiteral("rotationByCorner"), false);
    EXPECT_FALSE(p.chartRowKeysForTesting().contains(QStringLiteral("lap-analysis-chart-rotation-by-corner")));
    EXPECT_TRUE(p.rotationArrows()->empty());
}

// A change that draws the charts anew gives the focus back to the control the user was on.
TEST_F(PageTest, TheChartsControlUnderTheFocusHasItAgainAfterTheChartsAreDrawnAnew)
{
    auto &p = open();
    QApplication::setActiveWindow(&p);
    p.zoomCharts(0.5, 0.5);
    settle();
    auto *chip = find<QToolButton>(QStringLiteral("lap-analysis-zoom-reset"));
    ASSERT_NE(chip, nullptr);
    chip->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), chip);
    const auto laps = p.viewModel().comparisonLaps();
    p.viewModel().toggleShownLap(laps[1]);
    settle();
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), QStringLiteral("lap-analysis-zoom-reset"));
    EXPECT_NE(focused, chip) << "the charts were drawn anew";
}
