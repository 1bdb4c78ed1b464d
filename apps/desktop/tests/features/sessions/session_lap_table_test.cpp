/*
 * Tests the session lap table in two ways: as a shown widget that takes keys, presses and resizes,
 * and through `sessionLapTableEntry`, which turns one row into cells and styles without a widget.
 * `LapTableFixture` supplies the localization, session and review model. The selection lives in
 * the model, so a test acts on the table and reads the result from the model. Attaching a video
 * input to the model brings in the top speed and sector columns.
 */
#include "apps/desktop/features/sessions/presentation/session_lap_table.h"
#include "apps/desktop/tests/support/dense_region.h"

#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/tests/features/sessions/session_review_fixtures.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Holds what a table is built from, so a test declares it before its table and the table is
// destroyed first. The locale starts as English because some tests compare whole texts; others
// switch it before they build the table or entry.
struct LapTableFixture {
    explicit LapTableFixture(QList<SessionLapSummary> laps)
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        session = historySession("s", "T", "gp", {2025, 3, 5}, std::move(laps));
        model = std::make_shared<SessionReviewModel>(std::nullopt, false, session);
    }
    // The members are destroyed after this body, so the model is disposed while localization and
    // session still exist.
    ~LapTableFixture() { model->dispose(); }

    LocalizationService localization;
    SessionRecordingSummary session;
    std::shared_ptr<SessionReviewModel> model;
};

// `sendEvent` delivers the key at once, without the event loop, so the next line can already check
// its effect.
void press(QWidget *target, Qt::Key key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(SessionLapTableView, SortsSelectsIntoTheModelAndOpensWithEnter)
{
    LapTableFixture f({lap(1, 62000), lap(2, 60000), lap(3, 61000)});
    QStringList opened;
    SessionLapTable table(f.model, f.localization, [&](const SessionLapSummary &lap) { opened << QString::number(lap.number); });
    table.setTextScale(1.0);
    table.resize(900, 400);
    table.show();
    DesktopDataGrid *grid = table.grid();
    // The grid is drawn at the compact density, header and rows.
    EXPECT_TRUE(quintrel::testing::underDenseRegion(grid->body()));
    // Reads the first cell of each entry, the lap number, in the order the grid shows them.
    const auto numbers = [&] {
        QStringList shown;
        for (const DesktopGridEntry &entry : grid->model().entries())
            shown << entry.cells[0];
        return shown;
    };
    EXPECT_EQ(numbers(), (QStringList{"1", "2", "3"}));
    // Emitting the signal stands in for a click on the heading. The times 60000, 61000 and 62000
    // ms belong to laps 2, 3 and 1.
    Q_EMIT grid->sortRequested("time");
    EXPECT_EQ(numbers(), (QStringList{"2", "3", "1"}));
    Q_EMIT grid->sortRequested("marks"); // not a sort column
    EXPECT_EQ(table.sort(), (SessionLapSort{SessionLapColumn::time, true}));

    // Keys move through the rows as shown; the model holds the selection.
    press(grid->body(), Qt::Key_Home);
    ASSERT_NE(f.model->selectedRow(), nullptr);
    EXPECT_EQ(f.model->selectedRow()->lap.number, 2);
    // Home picked lap 2, the first row after sorting. One row down is lap 3, which session order
    // would give as well, but Home would then have picked lap 1.
    press(grid->body(), Qt::Key_Down);
    EXPECT_EQ(f.model->selectedRow()->lap.number, 3);
    EXPECT_EQ(grid->selectedRowIdForTesting(), f.model->selectedLapKey());
    press(grid->body(), Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{"3"});
}

TEST(SessionLapTableView, ANarrowTableKeepsTheTimeAndASessionWithoutLapsSaysSo)
{
    LapTableFixture f({lap(1, 62000), lap(2, 60000)});
    SessionLapTable table(f.model, f.localization, {});
    table.setTextScale(1.0);
    table.resize(900, 300);
    table.show();
    EXPECT_TRUE(table.columns().showGap);
    // With a 176 px lap time, label, marks, time and gap need 364 px, so 330 cannot hold the gap.
    // Events are processed so that layout work posted by the resize is done before the columns are
    // read.
    table.resize(330, 300);
    QApplication::processEvents();
    EXPECT_FALSE(table.columns().showGap);
    QStringList names;
    for (const DesktopGridColumn &column : table.grid()->model().columns())
        names << column.name;
    EXPECT_EQ(names, (QStringList{"lap", "marks", "time"}));
    // Without an opener Enter lets the key through.
    press(table.grid()->body(), Qt::Key_Down);
    press(table.grid()->body(), Qt::Key_Return);

    LapTableFixture empty({});
    SessionLapTable none(empty.model, empty.localization, {});
    none.resize(600, 300);
    none.show();
    // `findChild` returns null when no child has that name, so this is checked before use.
    // `isVisible` also depends on the parent, which is why the table is shown first.
    auto *text = none.findChild<QLabel *>("session-lap-table-empty");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), "This session recorded no completed laps.");
}

TEST(SessionLapTableView, TheTopSpeedHeadingWithItsUnitIsNeverCut)
{
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        LapTableFixture f({lap(1, 60000), lap(2, 61000)});
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        // The model gets a raw pointer to this local, which is destroyed before the fixture
        // disposes the model. That is why the pass ends with `attach(nullptr)`.
        FakeVideoInput input;
        input.data = playbackWithSamples(200, SpeedUnit::mph);
        f.model->attach(&input);
        // Top speed depends on a report: without one the column is left out at any width, and
        // there would be no heading to measure.
        ASSERT_TRUE(f.model->report());
        SessionLapTable table(f.model, f.localization, {});
        table.setTextScale(1.0);
        table.resize(900, 300);
        table.show();
        QApplication::processEvents();
        ASSERT_TRUE(table.columns().showTopSpeed);
        auto *heading = table.findChild<DesktopGridHeaderCell *>("session-lap-sort-top");
        ASSERT_NE(heading, nullptr);
        for (const char *key : {"session-lap-sort-lap", "session-lap-sort-time", "session-lap-sort-gap"})
            EXPECT_NE(table.findChild<DesktopGridHeaderCell *>(key), nullptr) << key;
        EXPECT_TRUE(heading->label().contains("mph"));
        // The size hint is the width the heading asks for, so anything at or above it leaves room
        // for the label with its unit.
        EXPECT_GE(heading->width(), heading->sizeHint().width()) << heading->label().toStdString();
        f.model->attach(nullptr);
    }
}

// In every language the out lap and the in lap read whole in the lap column at the table's usual
// width, and so does the column's heading: the column widens for its longest words.
TEST(SessionLapTableView, OutAndInLapLabelsAreNeverCutInAnyLanguage)
{
    for (const AppLocale &locale : supportedAppLocales()) {
        SCOPED_TRACE(locale.toString().toStdString());
        LapTableFixture f({lap(0, 70000, SessionLapType::out), lap(1, 60000), lap(2, 61000), lap(3, 72000, SessionLapType::inLap)});
        f.localization.setLocale(locale);
        SessionLapTable table(f.model, f.localization, {});
        table.setTextScale(1.0);
        table.resize(520, 300);
        table.show();
        QApplication::processEvents();
        DesktopDataGrid *grid = table.grid();
        // A slot's `column` is an index into the model's columns. Checking that the first one is
        // "lap" makes sure the width used below belongs to the right column.
        const std::vector<DesktopGridSlot> slots = grid->columnSlots();
        ASSERT_FALSE(slots.empty());
        ASSERT_EQ(grid->model().columns()[std::size_t(slots.front().column)].name, "lap");
        const QFontMetrics body(DesktopTheme::font(DesktopTextRole::bodyMedium));
        // `elidedText` returns its input unchanged when it fits the width, so equality means that
        // nothing was cut.
        for (const QString &label : {f.localization.l10n().outLap(), f.localization.l10n().inLap()})
            EXPECT_EQ(body.elidedText(label, Qt::ElideRight, slots.front().width), label) << label.toStdString();
        auto *heading = table.findChild<DesktopGridHeaderCell *>("session-lap-sort-lap");
        ASSERT_NE(heading, nullptr);
        EXPECT_GE(heading->width(), heading->sizeHint().width()) << heading->label().toStdString();
        // The lap time keeps its room beside it.
        EXPECT_GE(table.columns().lapTimeWidth, 96);
    }
}

TEST(SessionLapTableView, RowsCarryTheTimingColoursBoldBestsAndMarks)
{
    // The list given to lap 3 holds one missed sector, which puts the warning mark on its row.
    LapTableFixture f({lap(1, 70000, SessionLapType::out), lap(2, 60000, SessionLapType::timed, true),
        lap(3, 61000, SessionLapType::timed, false, QList<int>{1})});
    const AppLocalizations &l10n = f.localization.l10n();
    // Without footage, sectors or a report the entry has lap, marks, time and gap, so style 1
    // belongs to the marks and style 2 to the time.
    const SessionLapColumns columns = SessionLapColumns::fit(false, 0, false, 176, 900);
    struct Case {
        std::size_t row;
        QRgb timeColour;
        bool bold;
        QString timeIcon;
        QString markIcon;
    };
    const QRgb muted = DesktopColors::onSurfaceVariant;
    // The flag goes into the constructor, so each pass builds its own model over the same session
    // and disposes it, as the fixture takes care of its own model alone. The flag changes the best
    // lap's colour; the other two rows keep theirs.
    for (const bool ownsAllTimeBest : {false, true}) {
        auto model = std::make_shared<SessionReviewModel>(std::nullopt, ownsAllTimeBest, f.session);
        const QRgb best = ownsAllTimeBest ? kTimingAllTimeBest : kTimingSessionBest;
        for (const Case &c : {Case{0, muted, false, {}, {}}, Case{1, best, true, "star", {}},
                 Case{2, kTimingOtherLap, false, {}, "warning"}}) {
            SCOPED_TRACE(::testing::Message() << "row " << c.row << " owns " << ownsAllTimeBest);
            const DesktopGridEntry entry = sessionLapTableEntry(model->rows()[c.row], *model, columns, l10n);
            ASSERT_GE(entry.styles.size(), 3u);
            EXPECT_EQ(entry.styles[2].colour, c.timeColour);
            EXPECT_EQ(entry.styles[2].bold, c.bold);
            EXPECT_TRUE(entry.styles[2].monospace);
            EXPECT_EQ(entry.styles[2].icon, c.timeIcon);
            EXPECT_EQ(entry.styles[1].icon, c.markIcon);
            EXPECT_EQ(entry.styles[1].tooltip.isEmpty(), c.markIcon.isEmpty());
        }
        model->dispose();
    }
}

TEST(SessionLapTableView, RowsAndMarksAreKeyedElementsThatAClickReaches)
{
    LapTableFixture f({lap(1, 70000, SessionLapType::out), lap(2, 60000, SessionLapType::timed, true),
        lap(3, 61000, SessionLapType::timed, false, QList<int>{1})});
    SessionLapTable table(f.model, f.localization, {});
    table.setTextScale(1.0);
    table.resize(900, 400);
    table.show();
    const SessionLapSummary &missed = f.model->rows()[2].lap;
    const QString key = sessionLapKey(missed);
    // Row elements are found by object name, "lap-" plus the lap's key. Their accessible name
    // gives assistive tools a text for the row.
    for (const SessionReviewLapRow &row : f.model->rows()) {
        auto *element = table.findChild<QWidget *>("lap-" + sessionLapKey(row.lap));
        ASSERT_NE(element, nullptr) << sessionLapKey(row.lap).toStdString();
        EXPECT_TRUE(element->isVisible());
        EXPECT_FALSE(element->accessibleName().isEmpty());
    }
    auto *mark = table.findChild<QWidget *>("session-lap-missed-sectors-" + key);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->toolTip(), f.localization.l10n().analysisLapMissedSectorsTooltip());
    EXPECT_EQ(table.findChild<QWidget *>("session-lap-missed-sectors-" + sessionLapKey(f.model->rows()[1].lap)), nullptr);

    // A press on the row's element selects the lap, as a press on the drawn row does.
    auto *row = table.findChild<QWidget *>("lap-" + key);
    const QPointF centre = QRectF(row->rect()).center();
    // A mouse event carries a local and a global position, so the centre is mapped as well. It is
    // sent straight to the element, which therefore has to handle the press or pass it on.
    QMouseEvent pressed(QEvent::MouseButtonPress, centre, row->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &pressed);
    EXPECT_EQ(f.model->selectedLapKey(), key);
    EXPECT_TRUE(row->property("selected").toBool());

    // An outlier's mark is keyed by its lap; a lap without marks has no keyed cell.
    SessionReviewLapRow outlier = f.model->rows()[2];
    // This row already has a missed-sector mark. As an outlier too it gets the outlier key, so
    // that mark takes precedence. The change is made to a copy and leaves the model's row alone.
    outlier.isOutlier = true;
    const SessionLapColumns columns = SessionLapColumns::fit(false, 0, false, 176, 900);
    EXPECT_EQ(sessionLapTableEntry(outlier, *f.model, columns, f.localization.l10n()).styles[1].key, "session-lap-outlier-" + key);
    EXPECT_TRUE(sessionLapTableEntry(f.model->rows()[1], *f.model, columns, f.localization.l10n()).styles[1].key.isEmpty());

    // Each sector time is an element of its own under its heading that says the time; an untimed
    // sector says "—", an out lap's cells say nothing.
    FakeVideoInput input;
    // Sector times are in microseconds and filed by lap number: 21'500'000 reads as 21.50. Lap 3
    // has no second time, and lap 1, the out lap, has no entry.
    input.sectors = SessionVideoSectorTimingSnapshot(2, {{2, {21'500'000, 38'400'000}}, {3, {22'000'000, std::nullopt}}}, {}, {});
    f.model->attach(&input);
    // Lets the table take up the new timing before its sector columns are looked up.
    QApplication::processEvents();
    ASSERT_EQ(table.columns().sectorCount, 2);
    for (const char *heading : {"session-lap-sector-0", "session-lap-sector-1"})
        EXPECT_NE(table.findChild<DesktopGridHeaderCell *>(heading), nullptr) << heading;
    const QString best = sessionLapKey(f.model->rows()[1].lap);
    for (const auto &[name, said] : {std::pair {"session-lap-sector-0-" + best, QStringLiteral("21.50")},
             std::pair {"session-lap-sector-1-" + best, QStringLiteral("38.40")},
             std::pair {"session-lap-sector-1-" + key, QStringLiteral("—")}}) {
        auto *cell = table.findChild<QWidget *>(name);
        ASSERT_NE(cell, nullptr) << name.toStdString();
        EXPECT_TRUE(cell->isVisible());
        EXPECT_EQ(cell->accessibleName(), said) << name.toStdString();
    }
    // The cell has to exist although it says nothing: an empty name is not the same as an absent
    // cell.
    auto *outCell = table.findChild<QWidget *>("session-lap-sector-0-" + sessionLapKey(f.model->rows()[0].lap));
    ASSERT_NE(outCell, nullptr);
    EXPECT_TRUE(outCell->accessibleName().isEmpty());
    f.model->attach(nullptr);
}

// Gaps, sectors and lap times read the same in every language. A sector on a half hundredth
// rounds from its stored double, as the inspector's: 23.455 lies below its half.
TEST(SessionLapTableView, GapsAndSectorsKeepTheLapTimesFormInEveryLanguage)
{
    struct Case {
        const char *language;
        QString time, gap, firstSector, secondSector;
    };
    // German normally writes a decimal comma and Arabic may use other digits, so equal texts show
    // that the locale does not reach these numbers. The gap is 60110 - 60000 = 110 ms, shown as
    // +0.11.
    for (const Case &c : {Case {"en", "1:00.11", "+0.11", "13.59", "23.45"}, Case {"de", "1:00.11", "+0.11", "13.59", "23.45"},
             Case {"ar", "1:00.11", "+0.11", "13.59", "23.45"}}) {
        SCOPED_TRACE(c.language);
        LapTableFixture f({lap(1, 60000, SessionLapType::timed, true), lap(2, 60110)});
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(c.language)));
        FakeVideoInput input;
        // 13'590'400 microseconds round plainly to 13.59, while 23'455'000 is the half case and
        // gives 23.45, not 23.46.
        input.sectors = SessionVideoSectorTimingSnapshot(2, {{2, {13'590'400, 23'455'000}}}, {}, {});
        f.model->attach(&input);
        // The gap layout needs 364 and two sectors 152, together 516 of 900, so the entry has six
        // cells: lap, marks, time, gap and two sectors.
        const SessionLapColumns columns = SessionLapColumns::fit(false, 2, false, 176, 900);
        ASSERT_EQ(columns.sectorCount, 2);
        ASSERT_TRUE(columns.showGap);
        const DesktopGridEntry entry = sessionLapTableEntry(f.model->rows()[1], *f.model, columns, f.localization.l10n());
        ASSERT_EQ(entry.cells.size(), 6);
        EXPECT_EQ(entry.cells[2], c.time);
        EXPECT_EQ(entry.cells[3], c.gap);
        EXPECT_EQ(entry.cells[4], c.firstSector);
        EXPECT_EQ(entry.cells[5], c.secondSector);
        f.model->attach(nullptr);
    }
}

} // namespace
} // namespace quintrel
