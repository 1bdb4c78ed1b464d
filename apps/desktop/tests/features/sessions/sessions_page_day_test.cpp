#include "apps/desktop/tests/features/sessions/sessions_page_fixture.h"

namespace quintrel {
namespace {

using namespace quintrel::testing;
using namespace sessions_page_test;

// A day importer whose state the test sets.
class FakeDayImporter final : public ChangeNotifier {
public:
    bool canStart = true;
    void setCanStart(bool value)
    {
        canStart = value;
        notifyListeners();
    }
};

TEST(SessionsPageView, TheDayWorkspaceTableOpensSessionsSortsAndImportsVideosUnlessBusy)
{
    LoggingTestScope logging;
    PageFixture f;
    SessionsPage::Services services = f.services();
    FakeDayImporter importer;
    QStringList imported;
    services.importDayVideos = [&](QWidget *, const SessionDayVenueGroup &day) { imported << day.key(); };
    services.dayImporter = &importer;
    services.canStartDayImport = [&] { return importer.canStart; };
    services.exportData = [](QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>) {};
    services.exportDayVideo = [](QWidget *, QList<SessionRecordingSummary>) {};
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("late");
    shown.settle(f);
    ASSERT_TRUE(shown.controller.goUp());
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");

    // Commands in their order: import, export videos, export day.
    QStringList commands;
    for (auto *button : shown.page->findChildren<DesktopWorkbenchCommand *>())
        commands << button->objectName();
    EXPECT_EQ(commands, (QStringList{"session-day-import-videos", "session-day-export-videos", "session-day-export-action"}));

    auto *grid = shown.find<DesktopDataGrid>("session-workspace-grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_NE(shown.find("session-workspace-table-scrollable"), nullptr);
    // Fixed widths beside the car's flexible one.
    std::vector<int> widths;
    for (const DesktopGridSlot &slot : grid->columnSlots())
        widths.push_back(slot.width);
    ASSERT_EQ(widths.size(), 5u);
    EXPECT_EQ(widths[0], 176);
    EXPECT_EQ(widths[2], 64);
    EXPECT_EQ(widths[3], 124);
    EXPECT_EQ(widths[4], 112);
    EXPECT_GT(widths[1], 0);

    // Sorting by best lap: ascending first, the faster session on top.
    auto *bestHeader = shown.find<DesktopGridHeaderCell>("session-workspace-sort-bestLap");
    ASSERT_NE(bestHeader, nullptr);
    Q_EMIT bestHeader->tapped();
    shown.settle(f);
    grid = shown.find<DesktopDataGrid>("session-workspace-grid");
    EXPECT_EQ(grid->model().rowIds(), (QStringList{"early", "late"}));

    // The inspector shows the highlighted session, the venue's outline and opens the session.
    EXPECT_NE(shown.find("session-day-track-card"), nullptr);
    EXPECT_NE(shown.find("session-day-inspector-session-best"), nullptr);
    ASSERT_NE(shown.find<QPushButton>("session-day-inspector-open-session"), nullptr);

    // Each row's "Open" button, 104 wide, opens its session.
    auto *open = shown.find<QAbstractButton>("session-workspace-disclosure-early");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->width(), 104);
    EXPECT_EQ(open->text(), "Open");

    // The import runs once per press, logs, and is disabled with a spinner while the importer is busy.
    auto *import = shown.find<DesktopWorkbenchCommand>("session-day-import-videos");
    ASSERT_NE(import, nullptr);
    import->click();
    EXPECT_EQ(imported, QStringList{kPageDay});
    const auto entries = logging.entries();
    const auto opened = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.message == "Day import opened."; });
    ASSERT_NE(opened, entries.end());
    EXPECT_EQ(opened->scope, "desktop.import");
    EXPECT_EQ((*opened->fields)["sessions"], 2);
    importer.setCanStart(false);
    shown.settle(f);
    import = shown.find<DesktopWorkbenchCommand>("session-day-import-videos");
    EXPECT_TRUE(import->isBusy());
    EXPECT_FALSE(import->isEnabled());
    importer.setCanStart(true);
    shown.settle(f);
    EXPECT_FALSE(shown.find<DesktopWorkbenchCommand>("session-day-import-videos")->isBusy());

    // The narrow day page wraps the same commands under its header.
    shown.scope.resize(520, 800);
    shown.settle(f);
    ASSERT_NE(shown.find("session-day-page"), nullptr);
    auto *actions = shown.find<DesktopWrapRow>("session-day-header-actions");
    ASSERT_NE(actions, nullptr);
    QStringList narrow;
    for (QWidget *item : actions->items())
        narrow << item->objectName();
    EXPECT_EQ(narrow, commands);
    EXPECT_EQ(shown.find("desktop-workbench-header"), nullptr);
    shown.scope.resize(1280, 800);
    shown.settle(f);

    shown.find<QAbstractButton>("session-workspace-disclosure-early")->click();
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    EXPECT_EQ(shown.page->places().openSession()->id, "early");
}

// Resolves each session's clips from a list the test changes, as files come and go.
class ChangingClips final : public SessionVideoClipResolver {
public:
    QHash<QString, QList<SessionVideoClip>> bySession;
    QStringList asked;
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary session) override
    {
        asked << session.id;
        QList<SessionVideoClip> clips = bySession.value(session.id);
        co_return clips;
    }
};

TEST(SessionsPageView, TheLibraryAndTheDayTakeAListChangeInPlace)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    ChangingClips clips;
    clips.bySession.insert("early", {SessionVideoClip{.path = QStringLiteral("/clips/early.mp4"), .groupId = QStringLiteral("g1")}});
    services.clipResolver = &clips;
    ShownPage shown(f, std::move(services));
    QPointer<DesktopDataGrid> days = shown.find<DesktopDataGrid>("session-day-grid");
    ASSERT_NE(days, nullptr);
    ASSERT_EQ(days->selectedRowIdForTesting(), kPageDay);
    int gone = 0;

    // A list that reads as before, then a change on a day that is not inspected: no widget is
    // made, and the table shows the new figures.
    const auto clubCells = [&] {
        const int row = int(days->model().rowIds().indexOf("2025-3-1-T-club"));
        return row < 0 ? QStringList() : QStringList(days->model().entries()[row].cells.begin(), days->model().entries()[row].cells.end());
    };
    const QStringList clubBefore = clubCells();
    auto before = widgetsOf(shown.page);
    shown.reload(f);
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    f.sessions[2].laps.push_back(lap(2, 49000));
    shown.reload(f);
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    ASSERT_EQ(shown.find<DesktopDataGrid>("session-day-grid"), days.data());
    EXPECT_NE(clubCells(), clubBefore);

    // A change of the inspected day renews its inspectors, and nothing else.
    QPointer<QWidget> filter = shown.find("sessions-filter-field");
    f.sessions[1].laps.push_back(lap(2, 58000));
    shown.reload(f);
    const QList<QWidget *> made = widgetsMadeSince(shown.page, before, &gone);
    EXPECT_GT(gone, 0);
    EXPECT_FALSE(made.isEmpty());
    for (QWidget *w : made) {
        QWidget *side = shown.find("session-day-inspector-side");
        QWidget *stacked = shown.find("session-day-inspector-stacked");
        EXPECT_TRUE((side && (side == w || side->isAncestorOf(w))) || (stacked && (stacked == w || stacked->isAncestorOf(w))))
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-day-grid"), days.data());
    EXPECT_EQ(shown.find("sessions-filter-field"), filter.data());

    // In the open day, footage found for a session marks its row in place.
    Q_EMIT days->openRequested(kPageDay);
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");
    QPointer<DesktopDataGrid> daySessions = shown.find<DesktopDataGrid>("session-workspace-grid");
    ASSERT_NE(daySessions, nullptr);
    const int earlyRow = int(daySessions->model().rowIds().indexOf("early"));
    ASSERT_GE(earlyRow, 0);
    EXPECT_EQ(daySessions->model().entries()[earlyRow].styles.front().icon, "videocam");
    before = widgetsOf(shown.page);
    shown.reload(f);
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-workspace-grid"), daySessions.data());

    // The narrow day stays as it is while the list reads as before, and takes a change in
    // place: a note renews the session's row and the header, whose commands carry the list.
    shown.scope.resize(700, 800);
    shown.settle(f);
    QPointer<QWidget> narrow = shown.find("session-day-page");
    ASSERT_NE(narrow, nullptr);
    before = widgetsOf(shown.page);
    shown.reload(f);
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    QPointer<QWidget> lateRow = shown.find("session-day-list-row-late");
    QPointer<QWidget> summary = shown.find("session-day-summary");
    ASSERT_NE(lateRow, nullptr);
    ASSERT_EQ(shown.find("session-notes-indicator-early"), nullptr);
    f.sessions[0].notes = QStringLiteral("Wet line");
    shown.reload(f);
    EXPECT_EQ(shown.find("session-day-page"), narrow.data());
    const QList<QWidget *> narrowMade = widgetsMadeSince(shown.page, before, &gone);
    EXPECT_GT(gone, 0);
    EXPECT_FALSE(narrowMade.isEmpty());
    QWidget *earlyListRow = shown.find("session-day-list-row-early");
    QWidget *header = shown.find("session-day-header");
    for (QWidget *w : narrowMade) {
        EXPECT_TRUE((earlyListRow && (earlyListRow == w || earlyListRow->isAncestorOf(w))) || (header && (header == w || header->isAncestorOf(w))))
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_EQ(shown.find("session-day-list-row-late"), lateRow.data());
    EXPECT_EQ(shown.find("session-day-summary"), summary.data());
    EXPECT_NE(shown.find("session-notes-indicator-early"), nullptr);
}

TEST(SessionsPageView, TheDaysVideoMarkFollowsTheResolvedClipsAndForgetsTheSessionLeft)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    // Both sessions keep stored segments; only the early one's file is on this computer.
    services.loadVideoSegments = [](SessionRecordingSummary session) -> QCoro::Task<QList<SessionVideoSegment>> {
        co_return QList<SessionVideoSegment>{SessionVideoSegment{.localPath = "/unplugged/" + session.id + ".mp4", .groupId = "g1"}};
    };
    ChangingClips clips;
    clips.bySession.insert("early", {SessionVideoClip{.path = QStringLiteral("/clips/early.mp4"), .groupId = QStringLiteral("g1")}});
    services.clipResolver = &clips;
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    ASSERT_TRUE(shown.controller.goUp());
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");
    auto *grid = shown.find<DesktopDataGrid>("session-workspace-grid");
    ASSERT_NE(grid, nullptr);
    const auto timeCell = [&](const QString &id) {
        const int row = int(grid->model().rowIds().indexOf(id));
        return row < 0 ? DesktopGridCellStyle{} : grid->model().entries()[std::size_t(row)].styles.front();
    };
    EXPECT_EQ(timeCell("early").icon, "videocam");
    EXPECT_NE(shown.find("session-video-indicator-early"), nullptr);
    // A stored segment whose file is gone shows no camera; the notes mark keeps its own key.
    EXPECT_EQ(timeCell("late").icon, "sticky_note_2");
    EXPECT_TRUE(timeCell("late").secondIcon.isEmpty());
    EXPECT_EQ(shown.find("session-video-indicator-late"), nullptr);
    QWidget *notes = shown.find("session-notes-indicator-late");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->accessibleName(), "Notes");

    // The answers stand while the day shows...
    const int asked = int(clips.asked.size());
    clips.bySession.remove("early");
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    EXPECT_EQ(clips.asked.size(), asked);
    // ...and the session left is asked again: its clip is gone.
    Q_EMIT grid->openRequested("early");
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "session.review");
    ASSERT_TRUE(shown.controller.goUp());
    shown.settle(f);
    grid = shown.find<DesktopDataGrid>("session-workspace-grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(timeCell("early").icon.isEmpty());
    EXPECT_EQ(shown.find("session-video-indicator-early"), nullptr);
}

// A footage import that finishes for a session of the open day, not opened itself, re-marks its row.
TEST(SessionsPageView, AFinishedImportForASessionOfTheOpenDayMarksItsCamera)
{
    PageFixture f;
    DesktopSessionImport importer{DesktopSessionImport::Collaborators{.clock = &f.time}};
    SessionsPage::Services services = f.services();
    services.importer = &importer;
    services.loadVideoSegments = [](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> { co_return {}; };
    ChangingClips clips;
    services.clipResolver = &clips;
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    ASSERT_TRUE(shown.controller.goUp());
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");
    EXPECT_EQ(shown.find("session-video-indicator-late"), nullptr);

    clips.bySession.insert("late", {SessionVideoClip{.path = QStringLiteral("/clips/late.mp4"), .groupId = QStringLiteral("g1")}});
    finishFootageImport(importer, f.sessions[1]);
    shown.settle(f);
    EXPECT_NE(shown.find("session-video-indicator-late"), nullptr);
    EXPECT_EQ(shown.find("session-video-indicator-early"), nullptr);
    EXPECT_EQ(shown.page->place(), "day");
}

TEST(SessionsPageView, TheDayInspectorsOpenFromTheirTitleWrapStackedAndGreenOnlyTheNewerOfTiedBests)
{
    PageFixture f;
    // An older, faster lap on the layout keeps the day's tied bests green, not purple.
    f.sessions[1].laps = {lap(1, 59000)};
    f.sessions.push_back(historySession("older", "T", "gp", {2025, 2, 1}, {lap(1, 55000)}));
    ShownPage shown(f);
    ASSERT_EQ(shown.page->place(), "library.trackDays");

    // The track day's "Open" stands in its title, beside the table and below it.
    for (const QString &side : {QStringLiteral("side"), QStringLiteral("stacked")}) {
        auto *pane = shown.find("session-day-inspector-" + side);
        ASSERT_NE(pane, nullptr) << side.toStdString();
        auto *open = pane->findChild<QPushButton *>("session-day-inspector-open-" + side);
        ASSERT_NE(open, nullptr) << side.toStdString();
        EXPECT_EQ(open->text(), "Open");
        EXPECT_NE(qobject_cast<DesktopInspectorTitle *>(open->parentWidget()), nullptr) << side.toStdString();
        EXPECT_GE(open->minimumHeight(), 30);
        // Stacked, the five facts stand side by side, 240 wide each.
        const auto fields = pane->findChildren<DesktopInspectorField *>();
        ASSERT_EQ(fields.size(), 5);
        for (DesktopInspectorField *field : fields) {
            const bool fixed240 = field->minimumWidth() == 240 && field->maximumWidth() == 240;
            EXPECT_EQ(fixed240, side == "stacked") << side.toStdString();
            EXPECT_EQ(qobject_cast<DesktopWrapRow *>(field->parentWidget()) != nullptr, side == "stacked");
        }
    }
    shown.find<QPushButton>("session-day-inspector-open-side")->click();
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");

    // "late" and "early" tie for the day best: only the newer, listed first, is green.
    const auto sessionBest = [&](const char *pane) {
        auto *inspector = shown.find(QStringLiteral("session-day-workspace-") + pane);
        auto *field = inspector ? inspector->findChild<DesktopInspectorField *>("session-day-inspector-session-best") : nullptr;
        return field ? field->valueColor() : std::optional<QColor>(Qt::transparent);
    };
    auto *grid = shown.find<DesktopDataGrid>("session-workspace-grid");
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->selectedRowIdForTesting(), "late");
    EXPECT_EQ(sessionBest("inspector"), DesktopColors::of(kTimingSessionBest));
    Q_EMIT grid->selectRequested("early");
    shown.settle(f);
    EXPECT_EQ(sessionBest("inspector"), std::nullopt);
    EXPECT_EQ(sessionBest("stack"), std::nullopt);
    // The session's four fields wrap below the table too, after the day's five.
    auto *stacked = shown.find("session-day-workspace-stack");
    ASSERT_NE(stacked, nullptr);
    const auto wrapped = stacked->findChildren<DesktopInspectorField *>();
    EXPECT_EQ(std::count_if(wrapped.begin(), wrapped.end(), [](DesktopInspectorField *field) { return field->maximumWidth() == 240; }), 9);
    auto *open = shown.find<QPushButton>("session-day-inspector-open-session");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->icon().isNull()); // the chevron
}

} // namespace
} // namespace quintrel
