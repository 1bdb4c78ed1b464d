// Sorts 10,000 rows by a column and paints one scrolled screen of the grid. Prints the medians
// of several runs. Goals: sort_10000_ms <= 20, scroll_frame_ms <= 8.
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"

#include "bench/support/median.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

namespace {

// Draws random rows, sorts them nine times through sortDesktopGridRows, and hands the last result
// to a shown DesktopDataGrid. The grid's viewport is then scrolled and rendered into one image
// thirty times. Sort and frame times are kept in separate lists, in milliseconds, and one median
// of each is printed. Text conversion and filling the model stay outside both timings.
struct BenchRow {
    int id;
    QString name;
    std::optional<double> best;
};

using quintrel::bench::median;

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin while it is constructed. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace quintrel;
    applyDesktopTheme(app);

    std::mt19937 random(7);
    std::uniform_real_distribution<double> times(55, 140);
    std::vector<BenchRow> rows;
    // Ids 0, 17, 34 and so on get no best time, 589 rows in all. Names come from 5,000 values, so
    // 10,000 rows must contain ties.
    for (int i = 0; i < 10000; ++i)
        rows.push_back({i, QStringLiteral("Session %1").arg(random() % 5000),
            i % 17 == 0 ? std::nullopt : std::optional<double>(times(random))});

    enum class Col { name, best };
    const std::function<int(Col, const BenchRow &, const BenchRow &)> compare = [](Col c, const BenchRow &a, const BenchRow &b) {
        if (c == Col::name)
            return a.name.compare(b.name);
        // Both best values must be present here; the missing predicate below tells the sort which
        // rows lack one.
        return *a.best < *b.best ? -1 : (*a.best > *b.best ? 1 : 0);
    };
    const std::function<bool(Col, const BenchRow &)> missing = [](Col c, const BenchRow &r) { return c == Col::best && !r.best; };

    std::vector<double> sortMs;
    std::vector<BenchRow> sorted;
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer t;
        t.start();
        // Each run starts from the unsorted rows. Even runs sort by best, odd ones by name, and
        // the flag is false on runs 0, 3 and 6; the grid receives run 8's order.
        sorted = sortDesktopGridRows(rows, DesktopGridSort<Col> {run % 2 ? Col::name : Col::best, run % 3 != 0}, compare, missing);
        sortMs.push_back(t.nsecsElapsed() / 1e6);
    }

    DesktopDataGrid grid(DesktopDataGrid::Options {.tableId = "bench", .disclosureTooltip = "Open", .trailingWidth = 40});
    grid.setTextScale(1.0);
    grid.model().setColumns({{"name", "Name", 3}, {"best", "Best", 1, 110, {}, false, true}, {"id", "Id", 1}});
    std::vector<DesktopGridEntry> entries;
    entries.reserve(sorted.size());
    for (const BenchRow &r : sorted)
        entries.push_back(DesktopGridEntry::row(QString::number(r.id),
            {r.name, r.best ? QString::number(*r.best, 'f', 3) : QString(), QString::number(r.id)}));
    grid.model().setEntries(std::move(entries));
    grid.resize(1280, 800);
    grid.show();
    // Lets the pending show and layout events run before the viewport's size is read.
    QApplication::processEvents();

    QWidget *viewport = grid.body()->viewport();
    QImage frame(viewport->size() * viewport->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frameMs;
    QScrollBar *bar = grid.body()->verticalScrollBar();
    for (int run = 0; run < 30; ++run) {
        // Scrolling happens before the timer starts, so a frame's figure covers only the fill and
        // the render.
        bar->setValue(bar->value() + 97);
        QElapsedTimer t;
        t.start();
        frame.fill(Qt::black);
        viewport->render(&frame);
        frameMs.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("sort_10000_ms=%.2f scroll_frame_ms=%.2f\n", median(sortMs), median(frameMs));
    return 0;
}
