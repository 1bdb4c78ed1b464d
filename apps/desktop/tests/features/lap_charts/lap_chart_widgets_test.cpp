/*
 * Drives the lap chart stack and the sector strip as live widgets and checks what they report,
 * where their children stand and what they paint. Children are found by object name, mouse and
 * wheel events are sent to them directly, and the callbacks append to local vectors that the
 * checks read straight afterwards. Most geometry checks need the same order first: size the
 * widget, show it, then let the event loop run once so that the layout has settled. The gutter
 * checks go further and read the pixels of a grabbed picture, because the labels there are judged
 * by where their ink falls.
 */
#include "apps/desktop/features/lap_charts/lap_chart_stack.h"
#include "apps/desktop/features/lap_charts/lap_sector_strip.h"

#include "quintrel_core/platform/fake_time.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

// Delivery is synchronous, so whatever the widget's callbacks record can be checked on the next
// line. The type also carries moves and releases, which lets one helper play a whole drag.
void press(QWidget *w, QPoint at, QEvent::Type type = QEvent::MouseButtonPress)
{
    // Qt wants the buttons still held after the event: none once the left one is released, but the
    // left one during a move, or the move would not count as a drag.
    const auto buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The angle is in eighths of a degree, so 120 is one notch of an ordinary wheel; a negative angle
// turns it towards the user.
void wheel(QWidget *w, QPoint at, int angle, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

const std::vector<LapSectorBand> kThirds{{1, 0, 0.3}, {2, 0.3, 0.7}, {3, 0.7, 1}};

} // namespace

TEST(LapSectorStrip, LaysTheVisibleBandsOverTheWindow)
{
    using P = LapSectorStripPiece;
    // An empty window means the whole lap. A piece's flex is its visible share of the lap times
    // 10,000, so 0.3 becomes 3000.
    EXPECT_EQ(lapSectorStripPieces(kThirds, {}),
              (std::vector<P>{{kThirds[0], 3000}, {kThirds[1], 4000}, {kThirds[2], 3000}}));
    // The first band ends before 0.5 and drops out; the second shows 0.5 to 0.7 and the third 0.7
    // to 0.9, each 0.2 or 2000. The flexes add up to 4000 here: they are not stretched to fill
    // 10,000.
    EXPECT_EQ(lapSectorStripPieces(kThirds, {0.5, 0.9}), (std::vector<P>{{kThirds[1], 2000}, {kThirds[2], 2000}}));
    // Bands that merely touch the window's edge give no piece, rather than one of zero width.
    EXPECT_EQ(lapSectorStripPieces(kThirds, {0.3, 0.7}), (std::vector<P>{{kThirds[1], 4000}}));
    const std::vector<LapSectorBand> gap{{1, 0, 0.4}, {2, 0.6, 1}};
    // The uncovered stretch from 0.4 to 0.6 becomes a piece without a band. Without that filler
    // the second band would slide left and no longer stand over its part of the charts.
    EXPECT_EQ(lapSectorStripPieces(gap, {}), (std::vector<P>{{gap[0], 4000}, {std::nullopt, 2000}, {gap[1], 4000}}));
    // 0.00001 of the lap would be 0.1 in flex units and round to 0, so the flex has a floor of 1.
    EXPECT_EQ(lapSectorStripPieces({{1, 0, 0.00001}, {2, 0.00001, 1}}, {}).front().flex, 1);
    EXPECT_TRUE(lapSectorStripPieces({}, {}).empty());

    // A band owns its start but not its end, so 0.3 belongs to the second band alone. The end of
    // the lap is the exception: 1.0 still belongs to the last band. With no position at all, no
    // band holds it.
    EXPECT_FALSE(lapSectorBandHolds(kThirds[0], 0.3));
    EXPECT_TRUE(lapSectorBandHolds(kThirds[1], 0.3));
    EXPECT_TRUE(lapSectorBandHolds(kThirds[2], 1.0));
    EXPECT_FALSE(lapSectorBandHolds(kThirds[2], std::nullopt));
}

TEST(LapSectorStrip, ClicksSelectAPointIntoTheBandAndADoubleClickOpensIt)
{
    // Declared before the strip, which keeps a pointer to it, so that it outlives the strip. The
    // test never moves this clock between the two clicks, so the double click does not depend on
    // how fast the test runs.
    FakeTime time;
    std::vector<double> selected;
    std::vector<int> opened;
    std::vector<std::optional<int>> hovered;
    LapSectorStrip strip(kThirds, QStringLiteral("S"), QStringLiteral("sector"), 0.5, {},
                         {.onSelect = [&](double f) { selected.push_back(f); },
                          .onOpen = [&](const LapSectorBand &b) { opened.push_back(b.index); },
                          .onHover = [&](std::optional<LapSectorBand> b) { hovered.push_back(b ? std::optional(b->index) : std::nullopt); }},
                         &time);
    strip.resize(1000, LapSectorStrip::kHeight);
    strip.show();
    auto *second = strip.findChild<QWidget *>(QStringLiteral("lap-analysis-sector-2"));
    ASSERT_NE(second, nullptr);
    // The name must belong to one widget alone, or a lookup by name could return a different child
    // than the one that takes the clicks.
    EXPECT_EQ(strip.findChildren<QWidget *>(QStringLiteral("lap-analysis-sector-1")).size(), 1);
    press(second, {5, 5});
    press(second, {5, 5}, QEvent::MouseButtonRelease);
    ASSERT_EQ(selected.size(), 1u);
    // The selection is 0.3 plus a hundredth of the band's length of 0.4, not the pressed pixel: 5
    // px into the band on a strip of 1000 px would be about 0.305, which the tolerance rules out.
    EXPECT_NEAR(selected[0], 0.304, 1e-12);
    EXPECT_TRUE(opened.empty());
    press(second, {5, 5});
    press(second, {5, 5}, QEvent::MouseButtonRelease);
    // The second click selects again as well as opening the band, so a click is reported at once
    // and never held back to see whether another follows.
    EXPECT_EQ(selected.size(), 2u);
    EXPECT_EQ(opened, std::vector<int>{2});
    // There is no real pointer, so entering and leaving are sent by hand. Leaving reports an empty
    // band, which is how a listener learns to drop its highlight.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(second, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(second, &leave);
    EXPECT_EQ(hovered, (std::vector<std::optional<int>>{2, std::nullopt}));
}

TEST(LapChartStack, ScrubsZoomsAndReordersThroughItsReports)
{
    // The callbacks capture these by reference, so they are declared ahead of the stack and
    // destroyed after it.
    std::vector<double> scrubs;
    std::vector<std::pair<double, double>> zooms;
    std::vector<std::pair<int, int>> moves;
    LapChartStack::Inputs inputs;
    // The views are created without a parent and handed over; the lookup further down finds one
    // beneath its row, so they go when the stack's widget tree is destroyed.
    for (const auto *key : {"a", "b", "c"})
        inputs.rows.push_back({QString::fromLatin1(key), 100, new LapChartView(), std::nullopt, std::nullopt, nullptr, nullptr,
                               QStringLiteral("lap-analysis-chart-") + QString::fromLatin1(key)});
    inputs.axisMetres = 4000;
    // A window of 0.4 of the lap, starting at 0.2. Being narrower than the lap, it is also what
    // brings up the zoom reset chip.
    inputs.window = {0.2, 0.6};
    LapChartStack stack(std::move(inputs),
                        {.scrub = [&](double f) { scrubs.push_back(f); },
                         .zoom = [&](double f, double focus) { zooms.emplace_back(f, focus); },
                         .zoomReset = [] {},
                         .reorder = [&](int from, int to) { moves.emplace_back(from, to); }});
    stack.resize(538, 400);
    stack.show();
    QApplication::processEvents();
    auto *row = stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-a"));
    ASSERT_NE(row, nullptr);
    auto *chart = row->findChild<LapChartView *>();
    ASSERT_NE(chart, nullptr);
    // The chart's parent takes the pointer, so events go there and positions are measured against
    // its width.
    QWidget *surface = chart->parentWidget();
    press(surface, {surface->width() - 1, 10});
    press(surface, {surface->width() / 2, 10}, QEvent::MouseMove);
    ASSERT_EQ(scrubs.size(), 2u);
    // Scrubbing reports the place across the visible width, not the lap fraction: the middle gives
    // 0.5 although the window's middle is 0.4 of the lap.
    EXPECT_NEAR(scrubs[0], double(surface->width() - 1) / surface->width(), 1e-9);
    EXPECT_NEAR(scrubs[1], 0.5, 0.01);

    // A plain wheel turn must not zoom, which leaves it free for scrolling; the same turn with
    // Ctrl held does.
    wheel(surface, {surface->width() / 2, 10}, -120, Qt::NoModifier);
    EXPECT_TRUE(zooms.empty());
    wheel(surface, {surface->width() / 2, 10}, -120, Qt::ControlModifier);
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0].first, 1.2);
    // The focus, unlike a scrub, is a fraction of the lap: 0.2 + 0.5 × 0.4 = 0.4. The tolerance
    // covers the half pixel lost when the width is odd.
    EXPECT_NEAR(zooms[0].second, 0.4, 0.01);
    auto *chip = stack.findChild<QWidget *>(QStringLiteral("lap-analysis-zoom-reset"));
    ASSERT_NE(chip, nullptr);
    // The chip stands whole in the top right corner, though the stack was sized before it was shown.
    const QRect placed(chip->mapTo(&stack, QPoint(0, 0)), chip->size());
    EXPECT_GE(chip->width(), chip->sizeHint().width());
    EXPECT_LE(placed.right(), stack.width());
    EXPECT_GT(placed.left(), stack.width() / 2);
    EXPECT_EQ(stack.findChild<QWidget *>(QStringLiteral("lap-analysis-distance-ruler")) != nullptr, true);

    // The first argument is the row being carried, the second the height at which it is let go.
    // Heights past either end are held to the last or first row, and a row dropped about its own
    // place gets its own index back.
    EXPECT_EQ(stack.dropIndexFor(0, 10'000), 2);
    EXPECT_EQ(stack.dropIndexFor(2, 0), 0);
    EXPECT_EQ(stack.dropIndexFor(1, 150), 1);
    // Asking for a drop index is a pure question; the rows keep their order.
    EXPECT_EQ(stack.rowKeysForTesting(), (QStringList{"lap-analysis-chart-a", "lap-analysis-chart-b", "lap-analysis-chart-c"}));
}

TEST(LapChartStack, PinsOnlyWhenOneRowFits)
{
    LapChartStack::Inputs inputs;
    inputs.rows.push_back({QStringLiteral("speed"), 132, new LapChartView(), std::nullopt, std::nullopt, nullptr, nullptr,
                           QStringLiteral("lap-analysis-chart-speed")});
    inputs.header = new QWidget();
    inputs.headerHeight = 22;
    inputs.axisMetres = 1000;
    inputs.scrollRows = true;
    LapChartStack stack(std::move(inputs), {});
    // The frame, the header and ruler with their dividers, and the first row with its title band.
    const auto *row = stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-speed"));
    ASSERT_NE(row, nullptr);
    // The plot keeps its 132 px and the title band comes on top of that, so the row is taller than
    // the height it was given.
    EXPECT_GT(row->height(), 132);
    // The 176 already counts 132 for the plot, leaving 44 for the frame, header, ruler and
    // dividers. The band depends on the font and is therefore measured: with a band of 24 the row
    // is 156 and the sum is 176 + 156 - 132 = 200.
    const int pinned = 176 + row->height() - 132;
    EXPECT_EQ(stack.minimumPinned(), pinned);
    stack.resize(600, pinned);
    stack.show();
    QApplication::processEvents();
    // A height exactly equal to the minimum still pins; the step to one pixel less below shows
    // that the limit is inclusive.
    EXPECT_TRUE(stack.isPinned());
    // The window was left at its default here, so there is no zoom to reset and no chip.
    EXPECT_EQ(stack.findChild<QWidget *>(QStringLiteral("lap-analysis-zoom-reset")), nullptr);
    stack.resize(600, pinned - 1);
    QApplication::processEvents();
    EXPECT_FALSE(stack.isPinned());
}

// The stack runs left to right along the lap in every language; the page around it sets where a
// row's title and readout stand, and the gutter's figures keep their order in either direction.
TEST(LapChartStack, ARowsTitleStandsAtThePagesReadingStartAndItsReadoutAtTheEnd)
{
    std::vector<QImage> gutters;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // This setting is global to the process, so it is put back after the loop; otherwise later
        // tests would lay out from right to left.
        QApplication::setLayoutDirection(direction);
        QWidget page;
        page.setLayoutDirection(direction);
        auto *column = new QVBoxLayout(&page);
        LapChartStack::Inputs inputs;
        auto *readout = new QLabel(QStringLiteral("+0.42"));
        // A label such as "0 mph" is the sensitive case: it begins with a digit, which has no
        // strong direction, so in a right-to-left paragraph it would be shown as "mph 0".
        inputs.rows.push_back({QStringLiteral("speed"), 132, new LapChartView(), QStringLiteral("111 mph"), QStringLiteral("0 mph"), readout,
                               nullptr, QStringLiteral("lap-analysis-chart-speed")});
        inputs.axisMetres = 1000;
        auto *stack = new LapChartStack(std::move(inputs), {}, &page);
        column->addWidget(stack);
        page.resize(600, 200);
        page.show();
        QApplication::processEvents();
        // The stack holds its own direction against both the page and the application, which keeps
        // distance running rightwards.
        EXPECT_EQ(stack->layoutDirection(), Qt::LeftToRight);
        auto *row = stack->findChild<QWidget *>(QStringLiteral("lap-analysis-chart-speed"));
        ASSERT_NE(row, nullptr);
        const auto labels = row->findChildren<QLabel *>();
        // The row was given "speed" and shows it in capitals, so the search is for the shown text.
        const auto title = std::find_if(labels.begin(), labels.end(), [](QLabel *l) { return l->text() == QStringLiteral("SPEED"); });
        ASSERT_NE(title, labels.end());
        // The title takes the page's direction although its ancestor, the stack, does not; plain
        // inheritance would give left to right here.
        EXPECT_EQ((*title)->layoutDirection(), direction);
        const QWidget *surface = (*title)->parentWidget();
        const int inset = LapChartStack::kCornerInset;
        if (direction == Qt::LeftToRight) {
            EXPECT_EQ((*title)->x(), inset);
            // QRect::right() is the last pixel inside, hence the extra 1: on a surface of 500 px
            // with an inset of 8 it is 491.
            EXPECT_EQ(readout->geometry().right(), surface->width() - inset - 1);
        } else {
            EXPECT_EQ((*title)->geometry().right(), surface->width() - inset - 1);
            EXPECT_EQ(readout->x(), inset);
        }
        auto *gutter = stack->findChild<QWidget *>(QStringLiteral("lap-analysis-chart-gutter-lap-analysis-chart-speed"));
        ASSERT_NE(gutter, nullptr);
        gutters.push_back(gutter->grab().toImage());
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
    ASSERT_EQ(gutters.size(), 2u);
    // The pictures are compared pixel by pixel, so a shift of one pixel in either label fails as
    // well.
    EXPECT_TRUE(gutters[0] == gutters[1]) << "a right-to-left page reorders \"0 mph\" in the gutter";
}

// A row's title and control stand in a band above its plot in either reading direction, so no
// trace or bar runs under them, and the plot keeps the row's height under the band; the readout
// of the values at the cursor stands inside the plot's top end corner.
TEST(LapChartStack, ARowsTitleAndControlStandClearOfItsPlot)
{
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        QWidget page;
        page.setLayoutDirection(direction);
        auto *column = new QVBoxLayout(&page);
        auto *readout = new QLabel(QStringLiteral("120 km/h"));
        auto *control = new QLabel(QStringLiteral("Corners    Sectors"));
        // Taller than a line of text, so the band has to grow for the control; the plot's height
        // is then checked to show that the growth was not taken from it.
        control->setMinimumHeight(28);
        LapChartStack::Inputs inputs;
        inputs.rows.push_back({QStringLiteral("speed \u2014 km/h"), 132, new LapChartView(), std::nullopt, std::nullopt, readout, nullptr,
                               QStringLiteral("lap-analysis-chart-speed")});
        inputs.rows.push_back({QStringLiteral("time gained & lost vs lap 3"), 154, new LapChartView(), std::nullopt, std::nullopt, nullptr,
                               control, QStringLiteral("lap-analysis-chart-time-by-segment")});
        auto *stack = new LapChartStack(std::move(inputs), {}, &page);
        column->addWidget(stack);
        page.resize(700, 600);
        page.show();
        QApplication::processEvents();
        for (const auto &[key, height] : {std::pair{"lap-analysis-chart-speed", 132}, std::pair{"lap-analysis-chart-time-by-segment", 154}}) {
            SCOPED_TRACE(key);
            auto *row = stack->findChild<QWidget *>(QString::fromLatin1(key));
            ASSERT_NE(row, nullptr);
            auto *chart = row->findChild<LapChartView *>();
            ASSERT_NE(chart, nullptr);
            EXPECT_EQ(chart->height(), height);
            // This finds the title, the control and the readout alike. All but the readout must
            // end above the plot.
            for (QLabel *label : row->findChildren<QLabel *>()) {
                if (label == readout) {
                    EXPECT_TRUE(chart->geometry().contains(label->geometry())) << label->text().toStdString();
                    continue;
                }
                EXPECT_LE(label->geometry().bottom(), chart->geometry().top()) << label->text().toStdString();
                // An empty label of no height would pass the check before this one without being
                // visible.
                EXPECT_GT(label->height(), 0) << label->text().toStdString();
            }
        }
    }
}

TEST(LapChartStack, ALongTitleBreaksOntoASecondLineBeforeTheRowsControlAndIsOneLineWhereItFits)
{
    // The Arabic title of the time-by-segment row beside its Corners/Sectors control.
    const QString title = QStringLiteral(u"الوقت المكتسب والمفقود مقابل اللفة 2");
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        LapChartStack::Inputs inputs;
        auto *control = new QLabel(QStringLiteral(u"المنعطفات    القطاعات"));
        inputs.rows.push_back({title, 132, new LapChartView(), std::nullopt, std::nullopt, nullptr, control,
                               QStringLiteral("lap-analysis-chart-segments")});
        inputs.axisMetres = 1000;
        LapChartStack stack(std::move(inputs), {});
        stack.setLayoutDirection(direction);
        stack.show();
        // From wide to narrow: the title fits on one line at 900, needs two at 380, and at 200 not
        // even two lines hold it.
        const struct {
            int width;
            int lines;
        } cases[] = {{900, 1}, {380, 2}, {200, 2}};
        for (const auto &c : cases) {
            // The same stack is resized for each case, so the breaks must be worked out again on
            // every resize and not just when the row is built.
            stack.resize(c.width, 200);
            QApplication::processEvents();
            auto *row = stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-segments"));
            ASSERT_NE(row, nullptr);
            // The control is a label too, so the title is found as the label that is not the
            // control.
            QLabel *chip = nullptr;
            for (QLabel *label : row->findChildren<QLabel *>())
                if (label != control)
                    chip = label;
            ASSERT_NE(chip, nullptr) << c.width;
            EXPECT_FALSE(chip->geometry().intersects(control->geometry())) << c.width;
            // The breaks are newlines put into the label's text rather than word wrap, so counting
            // them gives the number of lines.
            EXPECT_EQ(chip->text().count(u'\n') + 1, c.lines) << c.width << " " << chip->text().toStdString();
            // Whole where two lines hold it; only a title two lines cannot hold ends in an ellipsis.
            const bool whole = QString(chip->text()).replace(u'\n', u' ') == title;
            EXPECT_EQ(whole, c.width != 200) << c.width << " " << chip->text().toStdString();
            EXPECT_EQ(chip->text().endsWith(QChar(0x2026)), !whole) << c.width;
            // Even a title placed wholly below the control may take no more than two lines of its
            // own font.
            EXPECT_LE(chip->geometry().bottom(), LapChartStack::kCornerInset + control->sizeHint().height() + 4 + 2 * chip->fontMetrics().height())
                << c.width;
        }
    }
}

TEST(LapChartStack, TheGutterSetsItsLabelsAgainstTheRowsPlotBands)
{
    // The rows of ink in the gutter's picture, first and last, counted from the top of the plot
    // under the row's title band.
    const auto inkRows = [](const std::optional<LapChartPlotBands> &bands) {
        LapChartStack::Inputs inputs;
        inputs.rows.push_back({QStringLiteral("bars"), 154, new LapChartView(), QStringLiteral("Slower"), QStringLiteral("Faster"), nullptr,
                               nullptr, QStringLiteral("lap-analysis-chart-bars"), bands});
        LapChartStack stack(std::move(inputs), {});
        stack.resize(600, 300);
        stack.show();
        QApplication::processEvents();
        auto *gutter = stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-gutter-lap-analysis-chart-bars"));
        EXPECT_NE(gutter, nullptr);
        auto *chart = stack.findChild<LapChartView *>();
        EXPECT_NE(chart, nullptr);
        // Ink is counted from the top of the gutter's picture and this from the top of the
        // gutter's parent, so subtracting one from the other needs the gutter to begin at its
        // parent's top.
        const int plotTop = chart->mapTo(gutter->parentWidget(), QPoint()).y();
        EXPECT_EQ(chart->height(), 154);
        const QImage shot = gutter->grab().toImage();
        const QRgb background = shot.pixel(0, shot.height() / 2);
        // The scan runs downwards, so the first hit stays in one and the latest overwrites the
        // other. With no ink both remain -1 and the results turn negative.
        int first = -1, last = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != background) {
                    first = first < 0 ? y : first;
                    last = y;
                }
        return std::pair(first - plotTop, last - plotTop);
    };
    const auto [plainTop, plainBottom] = inkRows(std::nullopt);
    // Without bands the two labels go to the very ends of the plot, within 10 px of its top and
    // bottom.
    EXPECT_GE(plainTop, 0);
    EXPECT_LT(plainTop, 10);
    EXPECT_GT(plainBottom, 154 - 10);
    // Each label is centred in its band: 22 to 76 above the zero line, 76 to 130 below it.
    const auto [top, bottom] = inkRows(LapChartPlotBands{22, 76, 130});
    // The centres are (22 + 76) / 2 = 49 and (76 + 130) / 2 = 103. The upper label's first ink
    // lies just above 49 and the lower label's last ink just below 103, each by less than 9 px, or
    // half a line.
    EXPECT_GT(top, 40);
    EXPECT_LT(top, 49);
    EXPECT_GT(bottom, 103);
    EXPECT_LT(bottom, 112);
}

// A caption too long for the gutter at a readable size ("Langsamer") runs along it, in its band.
TEST(LapChartStack, ALongGutterCaptionShrinksOnOneLineToFillTheGutterWidth)
{
    LapChartStack::Inputs inputs;
    inputs.rows.push_back({QStringLiteral("bars"), 154, new LapChartView(), QStringLiteral("Langsamer"), QStringLiteral("Schneller"),
                           nullptr, nullptr, QStringLiteral("lap-analysis-chart-bars"), LapChartPlotBands{22, 76, 130}});
    LapChartStack stack(std::move(inputs), {});
    stack.resize(600, 300);
    stack.show();
    QApplication::processEvents();
    auto *gutter = stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-gutter-lap-analysis-chart-bars"));
    ASSERT_NE(gutter, nullptr);
    auto *chart = stack.findChild<LapChartView *>();
    ASSERT_NE(chart, nullptr);
    const int plotTop = chart->mapTo(gutter->parentWidget(), QPoint()).y();
    const QImage shot = gutter->grab().toImage();
    const QRgb background = shot.pixel(0, 0);
    for (const auto &[from, to] : {std::pair{22, 76}, std::pair{76, 130}}) {
        // Starts as a null rectangle, which united() ignores, and grows by one pixel at a time to
        // the bounds of the ink.
        QRect ink;
        for (int y = plotTop + from; y < plotTop + to; ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != background)
                    ink = ink.united(QRect(x, y, 1, 1));
        SCOPED_TRACE(from);
        SCOPED_TRACE(shot.width());
        ASSERT_FALSE(ink.isNull());
        // One line inside the gutter's sides, and not shrunk further than the width asks.
        EXPECT_GT(ink.width(), 2 * ink.height());
        EXPECT_LE(ink.width(), shot.width() - 2);
        // With a gutter of 44 px the ink may be at most 42 wide and must be at least (44 - 4) × 3
        // / 4 = 30.
        EXPECT_GE(ink.width(), (shot.width() - 4) * 3 / 4);
    }
}

TEST(LapChartStack, ARowCarriedByItsGutterIsFollowedByARaisedCopy)
{
    LapChartStack::Inputs inputs;
    inputs.rows.push_back({QStringLiteral("speed"), 132, new LapChartView(), QStringLiteral("200"), QStringLiteral("0"), nullptr, nullptr,
                           QStringLiteral("lap-analysis-chart-speed")});
    inputs.rows.push_back({QStringLiteral("rpm"), 132, new LapChartView(), QStringLiteral("8000"), QStringLiteral("0"), nullptr, nullptr,
                           QStringLiteral("lap-analysis-chart-rpm")});
    LapChartStack stack(std::move(inputs), {});
    stack.resize(600, 300);
    stack.show();
    QApplication::processEvents();
    auto *gutter = stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-gutter-lap-analysis-chart-speed"));
    ASSERT_NE(gutter, nullptr);
    const auto send = [gutter](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, gutter->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(gutter, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton);
    // A press alone lifts nothing, so a plain click on the gutter leaves the row in place.
    EXPECT_EQ(stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-row-lifted")), nullptr);
    send(QEvent::MouseMove, QPoint(10, 80), Qt::LeftButton);
    auto *lifted = stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-row-lifted"));
    ASSERT_NE(lifted, nullptr);
    EXPECT_TRUE(lifted->isVisible());
    // It keeps the pointer where the row was taken: 60 below the row's place.
    const QPoint rowAt = gutter->parentWidget()->mapTo(&stack, QPoint(0, 0));
    // The pointer went from 20 to 80 and did not move sideways, so the copy is offset by 60
    // downwards and by nothing across.
    EXPECT_EQ(lifted->pos(), rowAt + QPoint(0, 60));
    send(QEvent::MouseButtonRelease, QPoint(10, 80), Qt::NoButton);
    // No event loop runs between the release and this lookup, so the copy has to be out of the
    // tree at once; a deletion merely left for later would still be found.
    EXPECT_EQ(stack.findChild<QWidget *>(QStringLiteral("lap-analysis-chart-row-lifted")), nullptr);
}
