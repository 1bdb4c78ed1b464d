#include "apps/desktop/tests/features/sessions/sessions_page_fixture.h"

namespace quintrel {
namespace {

using namespace quintrel::testing;
using namespace sessions_page_test;

TEST(SessionsPageView, ARenamedLayoutInTheCatalogueShowsAtTheSameLevelAndSelection)
{
    PageFixture f;
    ShownPage shown(f);
    Q_EMIT shown.find<DesktopDataGrid>("session-day-grid")->openRequested(kPageDay);
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");
    auto layouts = ringLayouts();
    layouts[0].layoutName = QStringLiteral("Full");
    f.catalog.replaceTracks(layouts);
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "day");
    EXPECT_TRUE(shown.trail()[1].contains("Ring · Full"));
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
    EXPECT_EQ(grid->selectedRowIdForTesting(), kPageDay);
    EXPECT_EQ(grid->model().entries().front().cells[0], "Ring · Full");
}

TEST(SessionsPageView, ANoteSavedElsewhereShowsOnTheOpenSessionWhichKeepsItsSelectedLap)
{
    PageFixture f;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    auto *laps = shown.find<DesktopDataGrid>("session-lap-grid");
    ASSERT_NE(laps, nullptr);
    Q_EMIT laps->selectRequested("2-0");
    shown.settle(f);
    f.sessions[0].notes = QStringLiteral("Wet line");
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    auto *notes = shown.find<QLabel>("desktop-session-notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->text(), "Wet line");
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-lap-grid")->selectedRowIdForTesting(), "2-0");

    // A reload that reads as before leaves the open page as it is.
    QPointer<QWidget> page = shown.find("session-detail-page");
    ASSERT_NE(page, nullptr);
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    EXPECT_EQ(shown.find("session-detail-page"), page.data());
}

TEST(SessionsPageView, AFasterLapElsewhereOnTheLayoutTurnsTheOpenSessionsRecordColours)
{
    PageFixture f;
    f.sessions[0].laps[1].isBest = true;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    Q_EMIT shown.find<DesktopDataGrid>("session-lap-grid")->selectRequested("1-0");
    shown.settle(f);
    const auto colours = [&] {
        QSet<QRgb> found;
        for (const DesktopGridEntry &entry : shown.find<DesktopDataGrid>("session-lap-grid")->model().entries())
            for (const DesktopGridCellStyle &style : entry.styles)
                if (style.colour)
                    found.insert(*style.colour);
        return found;
    };
    ASSERT_TRUE(colours().contains(kTimingAllTimeBest));

    // Another day on the same layout, a second faster: "early" keeps the day's best only.
    f.sessions.push_back(historySession("later", "T", "gp", {2025, 4, 2}, {lap(1, 58000)}));
    f.sessions.back().laps[0].isBest = true;
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    EXPECT_FALSE(colours().contains(kTimingAllTimeBest));
    EXPECT_TRUE(colours().contains(kTimingSessionBest));
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-lap-grid")->selectedRowIdForTesting(), "1-0");
}

TEST(SessionsPageView, ASessionShownEarlierComesBackWithItsSelectedLap)
{
    PageFixture f;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    Q_EMIT shown.find<DesktopDataGrid>("session-lap-grid")->selectRequested("1-0"); // not the best lap, which a new review selects
    shown.settle(f);
    // Through the day strip to the other session of the day and back.
    for (const char *id : {"late", "early"}) {
        shown.page->openSessionById(QString::fromLatin1(id));
        shown.settle(f);
        ASSERT_EQ(shown.page->places().openSession()->id, id);
    }
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-lap-grid")->selectedRowIdForTesting(), "1-0");
    // The detail page reports its mode: the place names it.
    EXPECT_EQ(shown.page->place(), "session.review");
    EXPECT_EQ(f.places.last(), "session.review");
}

// An evening session reads one clock on its page: the breadcrumb's time is the time the header
// shows beside the date, in the locale's 24-hour form and Latin digits, never "10:13 PM" above
// "22:13".
TEST(SessionsPageView, TheBreadcrumbAndTheHeaderShowTheSameLocalStart)
{
    struct Case {
        const char *locale;
        const char *headerTime; // the 24-hour clock in every language
    };
    for (const Case &c : {Case{"en", "22:13"}, Case{"de", "22:13"}, Case{"ar", "22:13"}}) {
        PageFixture f;
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(c.locale)));
        f.sessions[1].startedAt = QDateTime(QDate(2025, 3, 5), QTime(22, 13));
        ShownPage shown(f);
        Q_EMIT shown.find<DesktopDataGrid>("session-day-grid")->openRequested(kPageDay);
        shown.settle(f);
        Q_EMIT shown.find<DesktopDataGrid>("session-workspace-grid")->openRequested("late");
        shown.settle(f);
        ASSERT_EQ(shown.page->place(), "session.review") << c.locale;
        EXPECT_EQ(shown.trail().last(), "22:13") << c.locale;
        auto *header = shown.find<DesktopWorkbenchHeader>("desktop-workbench-header");
        ASSERT_NE(header, nullptr) << c.locale;
        QString subtitle;
        for (auto *label : header->findChildren<QLabel *>()) {
            if (label->objectName() != "desktop-workbench-title")
                subtitle = label->text();
        }
        EXPECT_TRUE(subtitle.contains(QString::fromLatin1(c.headerTime))) << c.locale << " " << subtitle.toStdString();
        EXPECT_TRUE(subtitle.contains("2025")) << c.locale << " " << subtitle.toStdString();
    }
}

TEST(SessionsPageView, TheMainWindowsCommandsReachTheirDaySessionLapAndVideo)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    QStringList ran;
    services.footageCommands.push_back({"add-video-files", [](const AppLocalizations &) { return QStringLiteral("Add video files…"); },
        [&](QWidget *, const SessionRecordingSummary &session) { ran << "footage " + session.id; }});
    services.dayCommands.push_back({"import-footage", [](const AppLocalizations &) { return QStringLiteral("Import day footage…"); },
        [&](QWidget *, const SessionDayVenueGroup &day) { ran << "day " + day.key(); }});
    std::function<void()> lapBack;
    services.lapPage = [&](const SessionRecordingSummary &session, const SessionLapSummary &lap, SessionsLapPageInputs in,
                           QWidget *parent) -> SessionsLapPage {
        ran << QStringLiteral("lap %1 of %2").arg(lap.number).arg(session.id);
        lapBack = in.onBack;
        auto *page = new QLabel(QStringLiteral("lap page"), parent);
        page->setObjectName("lap-page");
        return {page, {}};
    };
    services.footageActions = [](const SessionRecordingSummary &session) {
        auto *actions = new QLabel(session.id);
        actions->setObjectName("footage-actions");
        return actions;
    };
    ShownPage shown(f, std::move(services));

    shown.page->openSessionById("early");
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "session.review");
    shown.find<QPushButton>("session-footage-add-video-files")->click();
    auto *laps = shown.find<DesktopDataGrid>("session-lap-grid");
    ASSERT_NE(laps, nullptr);
    const QString secondLap = sessionLapKey(f.sessions[0].laps[1]);
    // The row menu offers the lap by its number.
    QMenu menu;
    laps->options().contextMenu(menu, secondLap);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), "Analyze lap 2");

    // The main window's footage actions sit with the page's own footage commands.
    auto *footage = shown.find("session-footage-area");
    ASSERT_NE(footage, nullptr);
    EXPECT_EQ(shown.find<QLabel>("footage-actions")->parentWidget(), footage);
    EXPECT_EQ(shown.find<QLabel>("footage-actions")->text(), "early");
    const QStringList sessionTrail = shown.trail();
    ASSERT_EQ(sessionTrail.size(), 3);

    // The lap opens in the page's own place, one level below the session.
    Q_EMIT laps->openRequested(secondLap);
    shown.settle(f);
    EXPECT_EQ(ran, (QStringList{"footage early", "lap 2 of early"}));
    EXPECT_EQ(shown.page->place(), "lapAnalysis");
    ASSERT_NE(shown.find<QLabel>("lap-page"), nullptr);
    EXPECT_TRUE(shown.find<QLabel>("lap-page")->isVisible());
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-lap-grid"), nullptr);
    EXPECT_EQ(shown.trail(), sessionTrail + QStringList{"Lap 2"});
    // A refreshed list keeps the same lap page.
    QWidget *lapPage = shown.find<QLabel>("lap-page");
    shown.page->rebuildNow();
    shown.settle(f);
    EXPECT_EQ(shown.find<QLabel>("lap-page"), lapPage);

    // The shell's back arrow leaves the lap for its session, and then the session for its day.
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    EXPECT_EQ(shown.find<QLabel>("lap-page"), nullptr);
    EXPECT_NE(shown.find<DesktopDataGrid>("session-lap-grid"), nullptr);
    EXPECT_EQ(shown.trail(), sessionTrail);

    // The lap page's own back button returns to the session too.
    menu.clear();
    shown.find<DesktopDataGrid>("session-lap-grid")->options().contextMenu(menu, secondLap);
    menu.actions()[0]->trigger();
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "lapAnalysis");
    ASSERT_TRUE(lapBack);
    lapBack();
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");

    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");
    shown.find<QPushButton>("session-day-action-import-footage")->click();
    EXPECT_EQ(ran.last(), "day " + kPageDay);
}

// A re-timing of the open session (a new start line) moves the open lap's start: the same lap
// page takes the lap as it now reads; a re-timing that leaves nothing of the lap goes back to
// the session.
TEST(SessionsPageView, AReTimedOpenLapStaysOnItsLapPage)
{
    PageFixture f;
    f.sessions[0].laps = {SessionLapSummary{1, 0, 60'000, 60'000}, SessionLapSummary{2, 60'000, 119'000, 59'000}};
    SessionsPage::Services services = f.services();
    int opened = 0;
    std::vector<SessionLapSummary> handed;
    services.lapPage = [&](const SessionRecordingSummary &, const SessionLapSummary &, SessionsLapPageInputs, QWidget *parent)
        -> SessionsLapPage {
        ++opened;
        auto *page = new QLabel(QStringLiteral("lap page"), parent);
        page->setObjectName("lap-page");
        return {page, [&](const SessionRecordingSummary &, const SessionLapSummary &lap, qint64, bool) { handed.push_back(lap); }};
    };
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    Q_EMIT shown.find<DesktopDataGrid>("session-lap-grid")->openRequested(sessionLapKey(f.sessions[0].laps[1]));
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "lapAnalysis");
    QPointer<QWidget> lapPage = shown.find<QLabel>("lap-page");
    ASSERT_NE(lapPage, nullptr);

    for (SessionLapSummary &lap : f.sessions[0].laps) {
        lap.startedAtMs += 3'000;
        lap.endedAtMs += 3'000;
    }
    shown.reload(f);
    EXPECT_EQ(shown.page->place(), "lapAnalysis");
    EXPECT_EQ(opened, 1);
    ASSERT_FALSE(lapPage.isNull());
    EXPECT_EQ(shown.find<QLabel>("lap-page"), lapPage.data());
    ASSERT_FALSE(handed.empty());
    EXPECT_EQ(handed.back(), f.sessions[0].laps[1]);
    ASSERT_FALSE(shown.trail().isEmpty());
    EXPECT_EQ(shown.trail().last(), "Lap 2");

    // The laps are counted from another line: nothing of lap 2's time is left in a lap.
    f.sessions[0].laps = {SessionLapSummary{1, 130'000, 190'000, 60'000}};
    shown.reload(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    EXPECT_TRUE(lapPage.isNull());
    EXPECT_NE(shown.find<DesktopDataGrid>("session-lap-grid"), nullptr);
}

// A note saved on the open session renews its inspector and nothing else.
TEST(SessionsPageView, TheOpenSessionTakesASavedNoteInPlace)
{
    PageFixture f;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    QPointer<QWidget> sessionPage = shown.find("session-detail-page");
    QPointer<QWidget> laps = shown.find("session-lap-grid");
    ASSERT_NE(sessionPage, nullptr);
    ASSERT_NE(laps, nullptr);
    EXPECT_EQ(shown.find("desktop-session-notes"), nullptr);
    const auto before = widgetsOf(shown.page);

    f.sessions[0].notes = QStringLiteral("Wet line");
    shown.reload(f);
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    EXPECT_EQ(shown.find("session-lap-grid"), laps.data());
    auto *notes = shown.find<QLabel>("desktop-session-notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->text(), "Wet line");
    int gone = 0;
    const QList<QWidget *> made = widgetsMadeSince(shown.page, before, &gone);
    ASSERT_FALSE(made.isEmpty());
    const QList<QWidget *> renewed{shown.find("desktop-session-inspector-holder"), shown.find("desktop-session-stacked-inspector-holder")};
    for (QWidget *w : made) {
        const bool inInspector = std::any_of(renewed.begin(), renewed.end(), [w](QWidget *part) {
            return part && part != w && part->isAncestorOf(w);
        });
        EXPECT_TRUE(inInspector) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_EQ(shown.page->place(), "session.review");
}

// Whether each widget made since `before` lies in one of the named parts that a change renews.
void expectMadeOnlyWithin(const ShownPage &shown, const QList<QPointer<QWidget>> &before, const QStringList &renewed)
{
    int gone = 0;
    const QList<QWidget *> made = widgetsMadeSince(shown.page, before, &gone);
    EXPECT_FALSE(made.isEmpty());
    for (QWidget *w : made) {
        const bool within = std::any_of(renewed.begin(), renewed.end(), [&](const QString &name) {
            QWidget *part = shown.find(name);
            return part && (part == w || part->isAncestorOf(w));
        });
        EXPECT_TRUE(within) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
}

// A lap added to the open session, then one re-timed, reach its page in place: the lap table
// takes the rows, the day strip, the band's chart and the inspectors follow, the rest stands.
TEST(SessionsPageView, TheOpenSessionTakesNewAndReTimedLapsInPlace)
{
    PageFixture f;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    QPointer<QWidget> sessionPage = shown.find("session-detail-page");
    QPointer<QWidget> header = shown.page->findChild<DesktopWorkbenchHeader *>();
    QPointer<DesktopDataGrid> laps = shown.find<DesktopDataGrid>("session-lap-grid");
    ASSERT_NE(sessionPage, nullptr);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(laps, nullptr);
    ASSERT_NE(shown.find("session-day-timeline"), nullptr);
    ASSERT_EQ(laps->model().rowIds().size(), 2);
    // The grid stays and makes the cells of a new lap's row.
    const QStringList renewed{"desktop-session-inspector-holder", "desktop-session-stacked-inspector-holder",
        "desktop-session-day-strip-holder", "desktop-session-lap-trend-panel", "session-track-map-card", "session-lap-grid"};

    auto before = widgetsOf(shown.page);
    f.sessions[0].laps.push_back(lap(3, 58000));
    shown.reload(f);
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    EXPECT_FALSE(header.isNull());
    ASSERT_EQ(shown.find<DesktopDataGrid>("session-lap-grid"), laps.data());
    EXPECT_EQ(laps->model().rowIds().size(), 3);
    EXPECT_TRUE(laps->model().rowIds().contains(sessionLapKey(f.sessions[0].laps[2])));
    auto *count = shown.find<QLabel>("desktop-session-lap-table-count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "3");
    expectMadeOnlyWithin(shown, before, renewed);

    // A re-timed lap is a row of the same key with the new time.
    before = widgetsOf(shown.page);
    f.sessions[0].laps[0].durationMs = 57'500;
    shown.reload(f);
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    ASSERT_EQ(shown.find<DesktopDataGrid>("session-lap-grid"), laps.data());
    const int row = int(laps->model().rowIds().indexOf(sessionLapKey(f.sessions[0].laps[0])));
    ASSERT_GE(row, 0);
    EXPECT_TRUE(laps->model().entries()[row].cells.join(' ').contains("0:57.50"));
    expectMadeOnlyWithin(shown, before, renewed);
    EXPECT_EQ(shown.page->place(), "session.review");
}

// A record of the open session with another track name or start, and another session of its
// day deleted or imported again, reach the same page: the header's texts change in place and the
// day strip goes and comes in its holder; nothing else is made anew.
TEST(SessionsPageView, TheOpenSessionsHeaderAndDayStripChangeInPlace)
{
    PageFixture f;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    QPointer<QWidget> sessionPage = shown.find("session-detail-page");
    QPointer<DesktopWorkbenchHeader> header = shown.page->findChild<DesktopWorkbenchHeader *>();
    ASSERT_NE(sessionPage, nullptr);
    ASSERT_NE(header, nullptr);
    QPointer<QLabel> title = header->findChild<QLabel *>("desktop-workbench-title");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(shown.find("session-day-timeline"), nullptr);
    const QStringList renewed{"desktop-session-inspector-holder", "desktop-session-stacked-inspector-holder",
        "desktop-session-day-strip-holder", "desktop-session-lap-trend-panel", "session-track-map-card", "session-lap-grid"};
    const auto madeOutsideRenewed = [&](const QList<QPointer<QWidget>> &before) {
        int gone = 0;
        QStringList outside;
        for (QWidget *w : widgetsMadeSince(shown.page, before, &gone)) {
            const bool within = std::any_of(renewed.begin(), renewed.end(), [&](const QString &name) {
                QWidget *part = shown.find(name);
                return part && (part == w || part->isAncestorOf(w));
            });
            if (!within)
                outside << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
        }
        return outside;
    };
    const auto samePage = [&] {
        EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
        EXPECT_FALSE(header.isNull());
        EXPECT_FALSE(title.isNull());
        EXPECT_EQ(shown.page->place(), "session.review");
    };

    auto before = widgetsOf(shown.page);
    f.sessions[0].trackName = QStringLiteral("Northring");
    f.sessions[0].startedAt = f.sessions[0].startedAt.addSecs(5 * 60);
    shown.reload(f);
    samePage();
    ASSERT_FALSE(title.isNull());
    EXPECT_TRUE(title->text().contains("Northring")) << title->text().toStdString();
    QStringList texts;
    for (QLabel *label : header->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(sessionDetailStartText(f.sessions[0], QStringLiteral("en")))) << texts.join(" | ").toStdString();
    QStringList mapTexts;
    if (QWidget *card = shown.find("session-track-map-card")) {
        for (QLabel *label : card->findChildren<QLabel *>())
            mapTexts << label->text();
    }
    EXPECT_TRUE(mapTexts.join(u' ').contains("Northring", Qt::CaseInsensitive)) << mapTexts.join(" | ").toStdString();
    EXPECT_EQ(madeOutsideRenewed(before), QStringList());

    // The day's other session goes: the strip with it.
    const SessionRecordingSummary late = f.sessions[1];
    f.sessions.erase(f.sessions.begin() + 1);
    before = widgetsOf(shown.page);
    shown.reload(f);
    samePage();
    EXPECT_EQ(shown.find("session-day-timeline"), nullptr);
    ASSERT_NE(shown.find("desktop-session-day-strip-holder"), nullptr);
    EXPECT_EQ(shown.find("desktop-session-day-strip-holder")->height(), 0); // no gap under the header
    EXPECT_EQ(madeOutsideRenewed(before), QStringList());

    // Imported again: the strip comes back.
    f.sessions.insert(f.sessions.begin() + 1, late);
    before = widgetsOf(shown.page);
    shown.reload(f);
    samePage();
    EXPECT_NE(shown.find("session-day-timeline"), nullptr);
    EXPECT_EQ(madeOutsideRenewed(before), QStringList());
}

TEST(SessionsPageView, TheFastestLapInspectorSetsTheRecordAgainstTheLayoutsBest)
{
    PageFixture f;
    auto kart = historySession("kart", "T", "gp", {2025, 3, 6}, {lap(1, 60500)});
    kart.carId = "c2";
    kart.carName = "Kart";
    f.sessions.push_back(kart);
    ShownPage shown(f);
    shown.find<QPushButton>("sessions-library-view-fastestLaps")->click();
    shown.settle(f);
    auto *grid = shown.find<DesktopDataGrid>("fastest-lap-grid");
    ASSERT_NE(grid, nullptr);
    const auto value = [&](const QString &key) {
        for (auto *field : shown.page->findChildren<DesktopInspectorField *>()) {
            if (field->objectName() == key && field->parentWidget()->objectName() == "fastest-lap-inspector-side")
                return field->shownValue();
        }
        return QStringLiteral("<absent>");
    };
    const QStringList rows = grid->model().rowIds();
    ASSERT_EQ(rows.size(), 3);
    for (const QString &row : rows) {
        Q_EMIT shown.find<DesktopDataGrid>("fastest-lap-grid")->selectRequested(row); // each choice rebuilds the grid
        shown.settle(f);
        const QString time = value("fastest-lap-inspector-time");
        EXPECT_EQ(value("fastest-lap-inspector-vs-all-time"), time == "1:00.50" ? "+1.50" : "All-time best") << time.toStdString();
    }
    EXPECT_NE(shown.find("fastest-lap-inspector-stacked"), nullptr);

    // Grouped by track under headings, fastest first within each; no grouping drops them.
    const auto shownEntries = [&] {
        QStringList order;
        for (const DesktopGridEntry &entry : shown.find<DesktopDataGrid>("fastest-lap-grid")->model().entries())
            order << (entry.isHeading() ? "# " + entry.label : entry.cells[4]);
        return order;
    };
    EXPECT_EQ(shownEntries(), (QStringList{"# Ring · Grand Prix", "0:59.00", "1:00.50", "# Ring · Club", "0:50.00"}));
    auto *groupBy = shown.find<QComboBox>("fastest-laps-group-by");
    ASSERT_NE(groupBy, nullptr);
    groupBy->setCurrentIndex(0);
    Q_EMIT groupBy->activated(0);
    shown.settle(f);
    EXPECT_EQ(shownEntries(), (QStringList{"0:50.00", "0:59.00", "1:00.50"}));
    Q_EMIT shown.find<DesktopDataGrid>("fastest-lap-grid")->sortRequested("time");
    shown.settle(f);
    EXPECT_EQ(shownEntries(), (QStringList{"1:00.50", "0:59.00", "0:50.00"}));
    const auto &entries = shown.find<DesktopDataGrid>("fastest-lap-grid")->model().entries();
    EXPECT_EQ(entries.back().styles.back().colour, kTimingAllTimeBest); // the club's only lap
    EXPECT_EQ(entries.front().styles.back().colour, std::nullopt);

    shown.find<QPushButton>("fastest-lap-inspector-open-side")->click();
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
}

} // namespace
} // namespace quintrel
