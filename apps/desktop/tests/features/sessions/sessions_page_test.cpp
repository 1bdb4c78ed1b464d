/*
 * Drives a real SessionsPage inside a workspace scope and checks what a user would meet: the place
 * name, the breadcrumb trail, grid rows, colours and which widgets survive a change. PageFixture
 * holds the session list, the fake clock and the gates that the page's services read, and
 * ShownPage builds the page on them and looks widgets up by object name. A test edits the
 * fixture's sessions, publishes a change, moves the fake clock and settles, and then reads the
 * widgets again. The fixture and whatever a test adds to the services have to outlive the
 * ShownPage, so they are declared before it. The later tests take a snapshot of the widgets first,
 * to tell a change made in place from a rebuilt page.
 */
#include "apps/desktop/features/sessions/presentation/sessions_page.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page.h"

#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"

#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/tests/features/session_video/session_video_test_playback.h"
#include "apps/desktop/tests/features/session_video/session_video_test_rig.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/tests/support/answer_gate.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "apps/desktop/theme/desktop_theme.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Row key of the day that "early" and "late" share: the date without padding zeros, then the track
// id and the layout id. The club session's day reads "2025-3-1-T-club" in the same form. Since it
// holds ids and not names, renaming a layout leaves the key as it is.
const QString kPageDay = QStringLiteral("2025-3-5-T-gp");

// Everything the page's services point into. The lambdas in services() capture this object and the
// pointers name its members, so a fixture has to stay where it was made and live longer than the
// page. Tests change sessions or the locale before they build a ShownPage when the first load
// should already see the change.
struct PageFixture {
    PageFixture()
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        catalog.replaceTracks(ringLayouts());
        // The order matters, because tests reach the sessions by index: 0 is "early", 1 is "late",
        // 2 is "club". The best laps are 59.0 s for "early" and 61.0 s for "late" on the same
        // layout, so "early" holds that layout's record, while the club's 50.0 s counts for
        // another layout. "late" starts after "early", and its breadcrumb reads 11:30.
        sessions = {historySession("early", "T", "gp", {2025, 3, 5}, {lap(1, 60000), lap(2, 59000)}, 0),
            historySession("late", "T", "gp", {2025, 3, 5}, {lap(1, 61000)}, 90),
            historySession("club", "T", "club", {2025, 3, 1}, {lap(1, 50000)})};
        // The markup lets a test prove that the notes label shows the text literally. "late" is
        // the one session with a note at the start; tests on "early" rely on its having none.
        sessions[1].notes = QStringLiteral("<b>soft</b> tyres");
    }

    // Builds a new set of services at each call, so a test can replace or add single entries and
    // then move the set into ShownPage. The sets from one fixture share its state: two pages built
    // from them read the same list and count into the same counters.
    SessionsPage::Services services()
    {
        SessionsPage::Services s;
        s.library = {[this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
                         // Counted before the gate, so a load that has begun but not answered is
                         // already visible in the count.
                         ++loads;
                         co_await gate.pass();
                         // The list is copied once the gate lets the load through. What a test
                         // does to the sessions while the gate is held is therefore part of the
                         // answer.
                         co_return QList<SessionRecordingSummary>(sessions.begin(), sessions.end());
                     },
            [this]() -> QCoro::Task<bool> { co_return false; }, &changes};
        // The page's timers run on the fake clock, so a delay in the page passes when a test
        // advances the time and not by waiting.
        s.timers = &time;
        s.localization = &localization;
        s.layoutStore = &layoutStore;
        s.catalog = &catalog;
        s.navigator = &navigator;
        s.onPlaceChanged = [this](const QString &place) { places << place; };
        s.showMessage = [this](const QString &text) { messages << text; };
        // The deletion lives in a shared pointer that the action below captures by value, so it
        // exists as long as some copy of that action does, beyond the end of services().
        auto deletion = std::make_shared<DesktopSessionDeletion>([this](SessionRecordingSummary session) -> QCoro::Task<> {
            // Counted before the gate and before a refusal, so the count tells how often a removal
            // was begun, not how often one succeeded.
            ++removals;
            co_await removeGate.pass();
            // The refusal comes after the gate and before the erase: a refused deletion leaves the
            // list untouched, which is what the test of the refusal reads in the day's rows.
            if (refuseDeletion)
                throw std::runtime_error("refused by the sync engine");
            std::erase_if(sessions, [&](const SessionRecordingSummary &s) { return s.id == session.id; });
        });
        s.libraryActions.deleteSession = [deletion](SessionRecordingSummary session) { return deletion->deleteSession(session); };
        // A note that is absent and one that is empty are both recorded as an empty string, so
        // this record can't tell the two apart.
        s.libraryActions.saveSessionNotes = [this](SessionRecordingSummary, std::optional<QString> notes) -> QCoro::Task<> {
            savedNotes << notes.value_or(QString());
            co_return;
        };
        // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
        // exception is then kept in the task and comes out where the task is awaited, as a failing
        // store's would, instead of at the call itself.
        s.readFootage = [](SessionRecordingSummary) -> QCoro::Task<DesktopSessionFootage> {
            throw std::runtime_error("clip store unreadable");
            co_return DesktopSessionFootage{};
        };
        // Answers yes at once and keeps what the question was told about the footage, so a test
        // can check both how often the user was asked and with which facts.
        s.confirmDelete = [this](QWidget *, SessionRecordingSummary, DesktopSessionFootage footage) -> QCoro::Task<bool> {
            askedFootage.push_back(footage);
            co_return true;
        };
        return s;
    }

    LocalizationService localization;
    FakeTime time;
    FakePreferencesStore prefs;
    // Built from prefs, which is therefore declared above it: members are made in the order they
    // are declared and destroyed in the reverse order.
    DesktopShellLayoutStore layoutStore{prefs};
    RuntimeTrackCatalog catalog;
    DesktopSessionsNavigator navigator;
    // The report carries no data. The page learns that something changed and has to read the list
    // again through the loader, so editing sessions without publishing here leaves the page as it
    // was.
    BroadcastStream<std::monostate> changes;
    // Holds back the library's answer while a test looks at the state in between. Loads go
    // straight through unless a test calls hold(), and after release() they go on.
    AnswerGate gate;
    AnswerGate removeGate;
    // Stands for the stored library. It is a vector, so adding or erasing a session can move the
    // others; the tests go by index again after a change and keep copies, not references.
    std::vector<SessionRecordingSummary> sessions;
    QStringList places;
    QStringList messages;
    QStringList savedNotes;
    std::vector<DesktopSessionFootage> askedFootage;
    int loads = 0;
    int removals = 0;
    bool refuseDeletion = false;
};

// Shows the page in a scope of its own and offers the lookups that the tests share. The page is
// made with new and handed to the scope; it ends together with this object, which the video sync
// test reads when the sync list is told to let go.
struct ShownPage {
    explicit ShownPage(PageFixture &f) : ShownPage(f, f.services()) {}
    // The services are moved into the page, so a test has to finish changing them first. When the
    // constructor returns, the first load has been started and has answered, unless the fixture's
    // gate was held.
    ShownPage(PageFixture &f, SessionsPage::Services services)
        : controller(std::make_shared<DesktopBoolValue>(false))
        , page(new SessionsPage(std::move(services)))
        , scope(controller, page)
    {
        // Wide enough for the layout with the table and its inspector side by side. Tests that
        // want the narrow day page resize to 700 or 520 and settle again.
        scope.resize(1280, 800);
        scope.show();
        settle(f);
    }
    void settle(PageFixture &f)
    {
        // One pass is not enough, because an event can start a coroutine or a timer whose answer
        // posts the next event. Four rounds of posted events and due timers carry such a chain to
        // its end, and the fixed number means a page that keeps posting can't hang the test. Work
        // on other threads isn't awaited here.
        for (int i = 0; i < 4; ++i) {
            drainPostedEvents();
            f.time.flush();
        }
    }
    // The library reports a change and the page takes the records it reads again.
    void reload(PageFixture &f)
    {
        // The order counts: the report comes first, then the clock moves. Nothing else moves this
        // clock, so a wait of up to 50 ms between the report and the read runs out in the advance,
        // and settling afterwards lets the load answer and the page take the records.
        f.changes.publish({});
        f.time.advance(50);
        settle(f);
    }
    // Searches the whole tree under the page and gives null when no widget has both the name and
    // the type. A change can replace widgets, so tests look up again after settling, unless
    // keeping the old pointer is the point of the check.
    template <typename W = QWidget>
    W *find(const QString &name) const
    {
        return page->findChild<W *>(name);
    }
    QStringList actionIds() const
    {
        QStringList ids;
        for (const auto &a : controller.actions())
            ids << a.id;
        return ids;
    }
    // The labels from the outermost level inwards: "Sessions" first, then the day, then the
    // session's start time, then the lap. Index 1 is thus the day and last() the level now shown.
    QStringList trail() const
    {
        QStringList labels;
        for (const auto &s : controller.trail())
            labels << s.label;
        return labels;
    }

    // The scope is built from the controller and the page, so it stands last; being destroyed in
    // reverse order, it goes before the controller it was given.
    DesktopWorkspaceController controller;
    SessionsPage *page;
    DesktopWorkspaceScope scope;
};

// Follows one path down, from the library to a day to a session, and back up again, and checks at
// each level the place name, the trail, the shell's actions and the selection that is left behind.
TEST(SessionsPageView, BrowsesFromTheLibraryToASessionAndBack)
{
    PageFixture f;
    ShownPage shown(f);
    // One load serves the first frame and the settling after it; building the views doesn't start
    // another.
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(shown.page->place(), "library.trackDays");
    auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
    ASSERT_NE(grid, nullptr);
    // The newest day comes first, March 5 before March 1, so the row selected after the load is
    // the day that holds two sessions.
    EXPECT_EQ(grid->model().rowIds(), (QStringList{kPageDay, "2025-3-1-T-club"}));
    EXPECT_EQ(grid->selectedRowIdForTesting(), kPageDay); // the first row after the first load
    EXPECT_EQ(shown.actionIds(), QStringList{"sessions-refresh"});
    EXPECT_EQ(shown.trail(), QStringList{"Sessions"});
    // Beside the table the day's figures stand under a "Day" heading; stacked below it, under the title alone.
    const auto factsHeadings = shown.page->findChildren<QWidget *>("sessions-day-inspector-facts-heading");
    // The inspector exists twice, beside the table and stacked below it, but the heading belongs
    // to one of them. Finding exactly one, and finding it in the part that holds the side button,
    // proves which.
    ASSERT_EQ(factsHeadings.size(), 1);
    EXPECT_NE(shown.find("session-day-inspector-open-side"), nullptr);
    EXPECT_TRUE(factsHeadings.front()->parentWidget()->isAncestorOf(shown.find("session-day-inspector-open-side")));
    const auto headingTexts = factsHeadings.front()->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(headingTexts.begin(), headingTexts.end(), [](QLabel *l) { return l->text().contains("Day", Qt::CaseInsensitive); }));

    // The tests emit the grid's own signal in place of a double click, so they check what the page
    // does with a request and not how the grid recognises one.
    Q_EMIT grid->openRequested(kPageDay);
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "day");
    EXPECT_NE(shown.find("session-day-workspace-stack"), nullptr);
    // A narrow window shows the day page instead, without losing the day.
    shown.scope.resize(700, 800);
    // The page picks its layout by the width, and the change needs a turn of the event loop after
    // the resize before the other widgets exist.
    shown.settle(f);
    EXPECT_NE(shown.find("session-day-page"), nullptr);
    EXPECT_EQ(shown.page->place(), "day");
    shown.scope.resize(1280, 800);
    shown.settle(f);
    EXPECT_NE(shown.find("session-day-workspace-stack"), nullptr);
    auto *daySessions = shown.find<DesktopDataGrid>("session-workspace-grid");
    ASSERT_NE(daySessions, nullptr);
    EXPECT_EQ(daySessions->model().rowIds(), (QStringList{"late", "early"})); // newest first
    EXPECT_EQ(daySessions->selectedRowIdForTesting(), "late");
    // "early" holds the layout's all-time best; "late" neither that nor the day's best.
    EXPECT_EQ(daySessions->model().entries()[1].styles.back().colour, kTimingAllTimeBest);
    // With bests of 59.0 s and 61.0 s, "late" earns no record colour, so its best lap is drawn in
    // the ordinary text colour. Row 0 is "late" and row 1 "early", since the newest is first.
    EXPECT_EQ(daySessions->model().entries()[0].styles.back().colour, DesktopColors::onSurface);
    EXPECT_EQ(daySessions->model().entries()[0].styles.front().icon, "sticky_note_2"); // "late" has notes
    // The lap count: "early" has two laps where "late" has one, so the figure also shows that the
    // row belongs to the right session.
    EXPECT_EQ(daySessions->model().entries()[1].cells[2], "2");
    ASSERT_EQ(shown.trail().size(), 2);
    // Each part is wrapped in the Unicode isolate marks U+2068 and U+2069. They keep a part
    // written in one direction from reordering its neighbours when the label mixes scripts, and a
    // comparison with the bare text would fail on them.
    EXPECT_EQ(shown.trail()[1], QString(QChar(0x2068)) + "Ring · Grand Prix" + QChar(0x2069) + " · " + QChar(0x2068)
            + "Mar 5, 2025" + QChar(0x2069));

    Q_EMIT daySessions->openRequested("late");
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    // The shell's actions follow the level: the library's refresh has given way to the session's
    // delete.
    EXPECT_EQ(shown.actionIds(), QStringList{"session-delete"});
    EXPECT_EQ(shown.trail().last(), "11:30");
    auto *notes = shown.find<QLabel>("desktop-session-notes");
    ASSERT_NE(notes, nullptr);
    // With automatic detection the label would read the tags as markup, show "soft" in bold and
    // hide the tags from the user.
    EXPECT_EQ(notes->textFormat(), Qt::PlainText); // notes from files are never markup
    EXPECT_EQ(notes->text(), "<b>soft</b> tyres");

    // Escape and the back button walk the trail up.
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "day");
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "library.trackDays");
    // The grid is looked up anew, because the library was left in between; the selection has to
    // come from the page's memory and not from a widget that stayed.
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-day-grid")->selectedRowIdForTesting(), kPageDay);
}

// A day importer whose state the test sets.
class FakeDayImporter final : public ChangeNotifier {
public:
    bool canStart = true;
    // Stores the value before telling the listeners, since the page asks canStart again when it
    // hears the notice. The other order would leave the button in its old state until something
    // else refreshed it. Listeners are told even when the value is the same.
    void setCanStart(bool value)
    {
        canStart = value;
        notifyListeners();
    }
};

// Covers the day workspace as one whole: the order of the commands, the column widths, sorting,
// the inspector, the import's busy state and the narrow form of the same day.
TEST(SessionsPageView, TheDayWorkspaceTableOpensSessionsSortsAndImportsVideosUnlessBusy)
{
    // Declared first so that it is already recording when the import writes its entry.
    LoggingTestScope logging;
    PageFixture f;
    SessionsPage::Services services = f.services();
    FakeDayImporter importer;
    QStringList imported;
    services.importDayVideos = [&](QWidget *, const SessionDayVenueGroup &day) { imported << day.key(); };
    // Two services work together here: the importer tells the page when to look again, and the
    // function below tells it what is true now. Both use the same fake, which is declared before
    // the page and so outlives it.
    services.dayImporter = &importer;
    services.canStartDayImport = [&] { return importer.canStart; };
    // These two do nothing when run; they are here so that the export commands stand in the header
    // and their order can be checked.
    services.exportData = [](QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>) {};
    services.exportDayVideo = [](QWidget *, QList<SessionRecordingSummary>) {};
    ShownPage shown(f, std::move(services));
    // Opening a session and going up is a second way into its day: the page has to find the day
    // from the session, without a row of the library having been opened.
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
    // The car's column, index 1, takes what the others leave, so the test asks for its width to be
    // positive and for exact widths in the other four.
    ASSERT_EQ(widths.size(), 5u);
    EXPECT_EQ(widths[0], 176);
    EXPECT_EQ(widths[2], 64);
    EXPECT_EQ(widths[3], 124);
    EXPECT_EQ(widths[4], 112);
    EXPECT_GT(widths[1], 0);

    // Sorting by best lap: ascending first, the faster session on top.
    auto *bestHeader = shown.find<DesktopGridHeaderCell>("session-workspace-sort-bestLap");
    ASSERT_NE(bestHeader, nullptr);
    // Before the tap the rows are late, early, by date. The first tap on another column sorts
    // ascending, which puts 59.0 s above 61.0 s and turns them round, so the result can't be the
    // old order by chance.
    Q_EMIT bestHeader->tapped();
    shown.settle(f);
    // Looked up again because sorting may have replaced the table.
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
    // The click is handled without settling: the service has run once by the time click() returns,
    // with the key of the day on show.
    EXPECT_EQ(imported, QStringList{kPageDay});
    const auto entries = logging.entries();
    // The search runs over a copy of the entries, which has to stay alive as long as the iterator
    // into it is used below.
    const auto opened = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.message == "Day import opened."; });
    ASSERT_NE(opened, entries.end());
    EXPECT_EQ(opened->scope, "desktop.import");
    // The entry counts the sessions of the day, "early" and "late", and not the three of the
    // library.
    EXPECT_EQ((*opened->fields)["sessions"], 2);
    // Only the importer's notice is sent, with no change of the session list, so the busy state
    // has to come from listening to the importer.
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
    // The narrow page has to offer the same object names in the same order as the wide header did,
    // so a command added to one and forgotten in the other fails here.
    EXPECT_EQ(narrow, commands);
    EXPECT_EQ(shown.find("desktop-workbench-header"), nullptr);
    shown.scope.resize(1280, 800);
    shown.settle(f);

    // Back in the wide layout, the row's own button is pressed, which goes through the row widget
    // and not through the grid's signal as in other tests.
    shown.find<QAbstractButton>("session-workspace-disclosure-early")->click();
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    EXPECT_EQ(shown.page->places().openSession()->id, "early");
}

// The names come from the track catalogue, so a change there has to reach the page without any
// report from the session store. The test sits at the day level, where a careless rebuild would
// fall back to the library or lose the selection.
TEST(SessionsPageView, ARenamedLayoutInTheCatalogueShowsAtTheSameLevelAndSelection)
{
    PageFixture f;
    ShownPage shown(f);
    Q_EMIT shown.find<DesktopDataGrid>("session-day-grid")->openRequested(kPageDay);
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");
    auto layouts = ringLayouts();
    // The first layout is the one the day uses: "Ring · Grand Prix" becomes "Ring · Full".
    layouts[0].layoutName = QStringLiteral("Full");
    f.catalog.replaceTracks(layouts);
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "day");
    EXPECT_TRUE(shown.trail()[1].contains("Ring · Full"));
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
    // The selected row is still found by the old key, because the key is made of ids that the new
    // name doesn't touch.
    EXPECT_EQ(grid->selectedRowIdForTesting(), kPageDay);
    EXPECT_EQ(grid->model().entries().front().cells[0], "Ring · Full");
}

// A change from outside has to reach a session that is open without taking away what the user has
// chosen there. The second half checks the opposite case, a report with nothing new behind it.
TEST(SessionsPageView, ANoteSavedElsewhereShowsOnTheOpenSessionWhichKeepsItsSelectedLap)
{
    PageFixture f;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    auto *laps = shown.find<DesktopDataGrid>("session-lap-grid");
    ASSERT_NE(laps, nullptr);
    // Selects the row of lap 2 by its key, the form that the grid uses for its row ids.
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
    // A QPointer becomes null when its widget is deleted. A plain pointer could equal a new page
    // that happens to be made at the old address, and the comparison below would then pass for a
    // rebuilt page.
    ASSERT_NE(page, nullptr);
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    EXPECT_EQ(shown.find("session-detail-page"), page.data());
}

// The colours of an open session depend on other sessions: a record set elsewhere on the same
// layout has to take the record colour from a table that itself hasn't changed.
TEST(SessionsPageView, AFasterLapElsewhereOnTheLayoutTurnsTheOpenSessionsRecordColours)
{
    PageFixture f;
    // Marks the 59.0 s lap as the session's own best, so that there is a best lap to colour at
    // either level.
    f.sessions[0].laps[1].isBest = true;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    Q_EMIT shown.find<DesktopDataGrid>("session-lap-grid")->selectRequested("1-0");
    shown.settle(f);
    const auto colours = [&] {
        // Gathers the colours of all cells into a set. The checks then ask whether a colour
        // appears in the table at all and don't depend on the column or on the order of the rows.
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
    // 58.0 s beats 59.0 s, so the layout's record moves to the new session. It was driven on
    // another day, so on March 5 the lap of "early" is still the best, and the colour steps down
    // instead of vanishing.
    f.sessions.back().laps[0].isBest = true;
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    EXPECT_FALSE(colours().contains(kTimingAllTimeBest));
    EXPECT_TRUE(colours().contains(kTimingSessionBest));
    // The selection was put on the other lap beforehand, so finding it there shows that
    // recolouring didn't select anew.
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-lap-grid")->selectedRowIdForTesting(), "1-0");
}

// The page remembers the selected lap for each session it has shown. The test goes to the
// neighbouring session and back, and would find the best lap selected if the memory were lost.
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
        // Checked after each step: if the first opening had been ignored, the session would never
        // have been left and the last check would prove nothing.
        ASSERT_EQ(shown.page->places().openSession()->id, id);
    }
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-lap-grid")->selectedRowIdForTesting(), "1-0");
    // The detail page reports its mode: the place names it.
    EXPECT_EQ(shown.page->place(), "session.review");
    // The place is also reported to the owner of the page, and the last report has to agree with
    // what the page itself answers.
    EXPECT_EQ(f.places.last(), "session.review");
}

// Typing rebuilds the list below the field. The field has to keep its focus and its text through
// that, or the second letter would go nowhere.
TEST(SessionsPageView, TheFilterKeepsItsFocusAndSaysWhenNothingMatches)
{
    PageFixture f;
    ShownPage shown(f);
    auto *field = shown.find<QLineEdit>("sessions-filter-field");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("C"));
    // Delivered straight to the field and handled before the call returns, so the result doesn't
    // depend on the window system giving the window its focus.
    QApplication::sendEvent(field, &c);
    shown.settle(f);
    // Looked up again, so the focus is checked on the field that is now in the page, whether or
    // not it is the same widget.
    field = shown.find<QLineEdit>("sessions-filter-field");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), "C");
    // "C" is found in the club's layout name, while nothing of the Grand Prix day matches it, so
    // one of the two rows is left.
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-day-grid")->model().rowIds(), QStringList{"2025-3-1-T-club"});
    QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(field, &x);
    shown.settle(f);
    // "Cx" matches no day. The table itself is taken away, and a message that speaks of the filter
    // stands in its place, which differs from the words for a library without sessions.
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-day-grid"), nullptr);
    EXPECT_EQ(shown.find<QLabel>("sessions-library-empty")->text(), "No track days match that filter.");
    // Without a day the track-day inspector says how to get one.
    auto *none = shown.find<QLabel>("session-day-inspector-empty");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), "Select a track day to see its details.");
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
    // The expected time is the same in all three languages, since each of them is to use the
    // 24-hour clock; the language is what changes, and its code is added to each failure message.
    for (const Case &c : {Case{"en", "22:13"}, Case{"de", "22:13"}, Case{"ar", "22:13"}}) {
        PageFixture f;
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(c.locale)));
        // Late in the evening, so a 12-hour clock would show itself, and still on March 5, so the
        // session stays in the day that is opened below.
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
        // The header's labels other than the title carry the subtitle; the loop keeps the text of
        // the last one it meets.
        for (auto *label : header->findChildren<QLabel *>()) {
            if (label->objectName() != "desktop-workbench-title")
                subtitle = label->text();
        }
        EXPECT_TRUE(subtitle.contains(QString::fromLatin1(c.headerTime))) << c.locale << " " << subtitle.toStdString();
        // The year is compared in Latin digits. A date written with Arabic-Indic digits in the
        // Arabic case would look right on the screen but fail here.
        EXPECT_TRUE(subtitle.contains("2025")) << c.locale << " " << subtitle.toStdString();
    }
}

// The empty library's words wrap inside the page and get the height their lines need, in a
// narrow window and in a longer language alike.
// The first frame comes before the library's first load answers: it shows the loading state,
// never "No sessions yet" for a library that may hold sessions.
TEST(SessionsPageView, TheFirstFrameShowsTheLoadingStateUntilTheFirstLoadAnswers)
{
    PageFixture f;
    f.sessions.clear();
    // Held before the page exists, so the first load can't answer before the states in between
    // have been read.
    f.gate.hold();
    // The page is put together by hand because ShownPage settles in its constructor, and by then
    // the first frame would be past.
    DesktopWorkspaceController controller(std::make_shared<DesktopBoolValue>(false));
    auto *page = new SessionsPage(f.services());
    DesktopWorkspaceScope scope(controller, page);
    scope.resize(1280, 800);
    scope.show();
    // Names what the state panel shows at the moment. The spinner is asked for first, so a panel
    // that showed both the spinner and the words for an empty library would count as loading.
    const auto state = [&] {
        const auto *panel = page->findChild<QWidget *>("sessions-library-state");
        if (!panel)
            return QStringLiteral("no state panel");
        if (panel->findChild<DesktopSpinner *>())
            return QStringLiteral("loading");
        const auto *empty = panel->findChild<QLabel *>("sessions-library-empty");
        return empty ? empty->text() : QStringLiteral("other");
    };
    EXPECT_EQ(state(), "loading") << "the first frame";
    // Showing the page hasn't begun the load; it starts when the posted events run. The loading
    // state therefore can't depend on a load being under way.
    EXPECT_EQ(f.loads, 0);
    for (int i = 0; i < 4; ++i) {
        drainPostedEvents();
        f.time.flush();
    }
    // The load has begun and waits at the gate. The page has no answer yet, so it still may not
    // say that the library is empty.
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(state(), "loading") << "while the load runs";
    f.gate.release();
    for (int i = 0; i < 4; ++i) {
        drainPostedEvents();
        f.time.flush();
    }
    // Only an answer that really is empty brings these words.
    EXPECT_EQ(state(), "No sessions yet. Record one on your phone and it will sync here.");
}

TEST(SessionsPageView, TheEmptyLibrarysWordsGetTheLinesTheyNeed)
{
    for (const char *locale : {"en", "de"}) {
        // At 360 the text has to wrap into several lines, while 1280 gives it room. Each width is
        // tried with a shorter and a longer language.
        for (const int width : {360, 1280}) {
            PageFixture f;
            f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
            f.sessions.clear();
            ShownPage shown(f);
            shown.scope.resize(width, 700);
            shown.settle(f);
            auto *label = shown.find<QLabel>("sessions-library-empty");
            ASSERT_NE(label, nullptr) << locale;
            auto *panel = shown.find<QWidget>("sessions-library-state");
            ASSERT_NE(panel, nullptr);
            EXPECT_LE(label->width(), panel->width()) << locale << " " << width;
            // A wrapped label's height depends on its width. A layout that uses only the plain
            // size hint would give too few lines and cut the last ones off.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << locale << " " << width;
            const QFontMetrics metrics(label->font());
            // A second measure that doesn't rely on the label's own answer: the font's metrics
            // wrap the text into the label's width. The height of 10000 is just room enough not to
            // limit the result.
            EXPECT_GE(label->height(), metrics.boundingRect(QRect(0, 0, label->width(), 10000),
                Qt::TextWordWrap | Qt::AlignCenter, label->text()).height()) << locale << " " << width;
        }
    }
}

// In a longer language the filter bar's view choices and commands keep the room their words
// need: the commands move onto a second line before anything is squeezed and cut.
TEST(SessionsPageView, TheFilterBarKeepsEveryLabelWholeInALongerLanguage)
{
    for (const char *locale : {"en", "de"}) {
        for (const int width : {1100, 1440}) {
            PageFixture f;
            f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
            SessionsPage::Services services = f.services();
            // The import and the export need a service to stand behind them; neither is run in
            // this test. With both present the bar is at its fullest, which is the case where the
            // room gets tight.
            services.runImport = [](QWidget *) -> QCoro::Task<QList<SessionRecordingSummary>> { co_return {}; };
            services.exportData = [](QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>) {};
            ShownPage shown(f, std::move(services));
            shown.scope.resize(width, 800);
            shown.settle(f);
            auto *strip = shown.find<QWidget>("sessions-filter-strip");
            ASSERT_NE(strip, nullptr);
            for (const char *key : {"sessions-library-view-trackDays", "sessions-library-view-fastestLaps", "sessions-import",
                     "sessions-library-export", "sessions-filter-field"}) {
                auto *w = shown.find<QWidget>(QString::fromLatin1(key));
                ASSERT_NE(w, nullptr) << key;
                // A widget with a maximum width below its size hint can't reach the hint, so the
                // smaller of the two is what it has to get. With a hint of 300 and a maximum of
                // 240, for example, 240 is enough.
                EXPECT_GE(w->width(), std::min(w->sizeHint().width(), w->maximumWidth())) << locale << " " << width << " " << key;
                // The widget's position is brought into the strip's coordinates, since it may sit
                // in a nested row. Being wide enough isn't sufficient if part of it lies outside
                // the strip.
                const QRect inStrip(w->mapTo(strip, QPoint(0, 0)), w->size());
                EXPECT_TRUE(strip->rect().contains(inStrip)) << locale << " " << width << " " << key;
            }
        }
    }
}

// Text-free columns of a row's band, from one column's boundary outwards: the gap between the
// text ending before it and the text starting after it (0 when text crosses the boundary).
int textGapAt(const QImage &body, int top, int height, int boundary)
{
    // Tells whether a column of pixels is free of text within the row's band. The text is light on
    // a dark ground, so a pixel with a grey value above 110 counts as text. Columns beyond the
    // picture's edges count as empty.
    const auto empty = [&](int x) {
        if (x < 0 || x >= body.width())
            return true;
        for (int y = top; y < top + height; ++y) {
            if (qGray(body.pixel(x, y)) > 110)
                return false;
        }
        return true;
    };
    if (!empty(boundary))
        return 0;
    // Walks outwards both ways from the boundary. left ends on the first empty column and right
    // one past the last, so the difference is the number of empty columns. With text up to column
    // 95, the next text from 104 and the boundary at 100, left is 96, right is 104 and the gap is
    // 8.
    int left = boundary;
    while (left > 0 && empty(left - 1))
        --left;
    int right = boundary;
    while (right < body.width() && empty(right))
        ++right;
    return right - left;
}

// A track name too long for its column ends in an ellipsis a gap before the date, in a language
// read either way.
TEST(SessionsPageView, ALongTrackNameEndsAGapBeforeTheDateColumn)
{
    for (const char *locale : {"en", "de", "ar"}) {
        SCOPED_TRACE(locale);
        PageFixture f;
        // All sessions get the long name, so the first row shows it whichever day is on top.
        for (SessionRecordingSummary &session : f.sessions)
            session.trackName = QStringLiteral("Bruce McLaren Motorsport Park Grand Prix Circuit");
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(locale)));
        const bool rtl = QString::fromLatin1(locale) == u"ar";
        // The direction belongs to the whole application and not to this page. The guard below
        // puts it back at the end of each round, also when a failed assertion leaves the test
        // early, so later tests aren't mirrored.
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        const auto direction = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        ShownPage shown(f);
        shown.scope.resize(1100, 700);
        shown.settle(f);
        auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
        ASSERT_NE(grid, nullptr);
        const auto slots = grid->columnSlots();
        ASSERT_GE(slots.size(), 2u);
        // Makes sure that the second slot is the column meant, before its position is used as the
        // boundary.
        ASSERT_EQ(slots[1].column, 1); // the date follows the track
        QWidget *viewport = grid->body()->viewport();
        const QImage body = viewport->grab().toImage();
        // The slots are measured from the side where reading starts. In a right-to-left layout the
        // picture is mirrored, so the boundary lies that far from the right: with a width of 1000
        // and a slot at 300, at 700.
        const int boundary = rtl ? viewport->width() - slots[1].x : slots[1].x;
        const QRect row = grid->entryRectForTesting(0);
        // The band leaves out 4 pixels at the top and the bottom of the row, so lines along its
        // edges aren't taken for text.
        EXPECT_GE(textGapAt(body, row.top() + 4, row.height() - 8, boundary), 8);
    }
}

TEST(SessionsPageView, TheNavigatorOpensASessionOnceTheListHasLoaded)
{
    PageFixture f;
    // The request is made before there is a page, and the list is held back, so the page has to
    // keep the wish until the session it names is known.
    f.gate.hold();
    f.navigator.openSession("early");
    ShownPage shown(f);
    // ShownPage has already settled here. The page stays at the library as long as it can't tell
    // whether "early" exists.
    EXPECT_EQ(shown.page->place(), "library.trackDays");
    f.gate.release();
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    EXPECT_EQ(shown.page->places().openSession()->id, "early");
    // Opening a session from outside also selects its day, so going up leads to the right place.
    EXPECT_EQ(shown.page->places().selectedDayKey(), kPageDay);
}

// Brings together the things that could each cause a second notice or a second removal: a double
// press, the store's own report and the reload that follows.
TEST(SessionsPageView, ADeletedSessionFallsBackToItsDayWithOneNotice)
{
    PageFixture f;
    ShownPage shown(f);
    shown.page->openSessionById("late");
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "session.review");
    // Keeps the removal unfinished, so the second press and the store's report fall into the time
    // while it runs.
    f.removeGate.hold();
    shown.page->deleteOpenSession();
    shown.page->deleteOpenSession(); // a second press while the first runs
    shown.settle(f);
    // The page leaves the session for its day while the removal is still under way; it doesn't
    // wait for the store.
    EXPECT_EQ(shown.page->place(), "day");
    f.changes.publish({}); // the store's own change arrives while the deletion runs
    f.removeGate.release();
    shown.settle(f);
    // Lets the reload that the store's report asked for take place, which would be the chance for
    // a second notice.
    f.time.advance(60);
    shown.settle(f);
    // The second press reached neither the store nor the user: one removal here, and further down
    // one question.
    EXPECT_EQ(f.removals, 1);
    EXPECT_EQ(f.messages, QStringList{"Session deleted."});
    ASSERT_EQ(f.askedFootage.size(), 1u);
    EXPECT_TRUE(f.askedFootage[0].unknown); // unreadable footage is asked about as unknown
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-workspace-grid")->model().rowIds(), QStringList{"early"});
}

// The counterpart of the deletion above: the store throws, the user is told, and the session has
// to be in the list again.
TEST(SessionsPageView, ARefusedDeletionSaysSoAndTheSessionStays)
{
    PageFixture f;
    f.refuseDeletion = true;
    ShownPage shown(f);
    shown.page->openSessionById("early");
    shown.settle(f);
    shown.page->deleteOpenSession();
    shown.settle(f);
    EXPECT_EQ(f.messages, QStringList{"Session could not be deleted."});
    // The mark has to be taken back after a failure as well; if it stayed, the page would go on
    // taking a deletion to be running.
    EXPECT_FALSE(shown.page->isDeleting());
    // The page had gone to the day before the refusal came, and it stays there instead of opening
    // the session again.
    EXPECT_EQ(shown.page->place(), "day");
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-workspace-grid")->model().rowIds(), (QStringList{"late", "early"}));
}

TEST(SessionsPageView, TheMainWindowsCommandsReachTheirDaySessionLapAndVideo)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    // One record for all commands, in the order they ran. Comparing it as a whole also shows that
    // nothing ran twice or in passing.
    QStringList ran;
    // A command is an id, a function that gives its label in the current language, and the action.
    // The id becomes part of the button's object name, "session-footage-add-video-files", by which
    // the test finds it.
    services.footageCommands.push_back({"add-video-files", [](const AppLocalizations &) { return QStringLiteral("Add video files…"); },
        [&](QWidget *, const SessionRecordingSummary &session) { ran << "footage " + session.id; }});
    services.dayCommands.push_back({"import-footage", [](const AppLocalizations &) { return QStringLiteral("Import day footage…"); },
        [&](QWidget *, const SessionDayVenueGroup &day) { ran << "day " + day.key(); }});
    // Keeps the way back that the page hands to a lap page, so the test can press that page's back
    // button without having one.
    std::function<void()> lapBack;
    services.lapPage = [&](const SessionRecordingSummary &session, const SessionLapSummary &lap, SessionsLapPageInputs in,
                           QWidget *parent) -> SessionsLapPage {
        ran << QStringLiteral("lap %1 of %2").arg(lap.number).arg(session.id);
        lapBack = in.onBack;
        auto *page = new QLabel(QStringLiteral("lap page"), parent);
        page->setObjectName("lap-page");
        // The second part, which takes updates for a lap page that is open, is left empty here.
        // The page has to get along without it when the list is rebuilt below.
        return {page, {}};
    };
    services.footageActions = [](const SessionRecordingSummary &session) {
        // Made without a parent; the sessions page has to take it into its footage area, which is
        // checked through parentWidget().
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
    // The key is worked out by the same function the page uses, so the test doesn't depend on how
    // a key is written.
    const QString secondLap = sessionLapKey(f.sessions[0].laps[1]);
    // The row menu offers the lap by its number.
    QMenu menu;
    // The grid's option fills a menu that the caller gives it, so the entries can be read and
    // triggered without opening a popup.
    laps->options().contextMenu(menu, secondLap);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), "Analyze lap 2");

    // The main window's footage actions sit with the page's own footage commands.
    auto *footage = shown.find("session-footage-area");
    ASSERT_NE(footage, nullptr);
    EXPECT_EQ(shown.find<QLabel>("footage-actions")->parentWidget(), footage);
    EXPECT_EQ(shown.find<QLabel>("footage-actions")->text(), "early");
    const QStringList sessionTrail = shown.trail();
    // Sessions, the day and the start time. The copy is compared later, once with the lap added
    // and once after coming back.
    ASSERT_EQ(sessionTrail.size(), 3);

    // The lap opens in the page's own place, one level below the session.
    Q_EMIT laps->openRequested(secondLap);
    shown.settle(f);
    // The lap page was asked for exactly once, and filling the row menu before didn't open
    // anything.
    EXPECT_EQ(ran, (QStringList{"footage early", "lap 2 of early"}));
    EXPECT_EQ(shown.page->place(), "lapAnalysis");
    ASSERT_NE(shown.find<QLabel>("lap-page"), nullptr);
    EXPECT_TRUE(shown.find<QLabel>("lap-page")->isVisible());
    // The lap page takes the place of the session's page. The grid pointer found earlier isn't
    // used after this; further down the grid is looked up again.
    EXPECT_EQ(shown.find<DesktopDataGrid>("session-lap-grid"), nullptr);
    EXPECT_EQ(shown.trail(), sessionTrail + QStringList{"Lap 2"});
    // A refreshed list keeps the same lap page.
    QWidget *lapPage = shown.find<QLabel>("lap-page");
    shown.page->rebuildNow();
    shown.settle(f);
    // The factory wasn't called a second time: a new lap page would have lost what the user had
    // set there.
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
    // The menu was emptied first, because the option adds to it, and action 0 has to come from the
    // grid that is now shown.
    shown.find<DesktopDataGrid>("session-lap-grid")->options().contextMenu(menu, secondLap);
    menu.actions()[0]->trigger();
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "lapAnalysis");
    // Calling an empty std::function throws, so this is asserted before the call.
    ASSERT_TRUE(lapBack);
    lapBack();
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");

    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "day");
    shown.find<QPushButton>("session-day-action-import-footage")->click();
    // The action got the day the page had gone up to, although it was reached through a session
    // and a lap.
    EXPECT_EQ(ran.last(), "day " + kPageDay);
}

// The widgets under the page, held so that a widget deleted meanwhile reads as gone.
QList<QPointer<QWidget>> widgetsOf(QWidget *page)
{
    // Takes in all descendants and not just the direct children, so a change deep inside a panel
    // shows up as well.
    QList<QPointer<QWidget>> held;
    for (QWidget *w : page->findChildren<QWidget *>())
        held << w;
    return held;
}

// The widgets made since `before` was taken; each one of `before` must still stand.
QList<QWidget *> widgetsMadeSince(QWidget *page, const QList<QPointer<QWidget>> &before, int *gone)
{
    // Compares the page now with an earlier snapshot. Widgets that are new are returned, and the
    // ones that went are counted into gone, which must not be null and is set to zero first.
    // Nothing is asserted here; the caller decides whether new or lost widgets are allowed.
    QSet<QWidget *> known;
    *gone = 0;
    for (const QPointer<QWidget> &w : before) {
        // A widget also counts as gone when it still exists but was moved out of the page, since
        // it no longer belongs to what is shown.
        if (w.isNull() || !page->isAncestorOf(w))
            ++*gone;
        else
            known.insert(w.data());
    }
    QList<QWidget *> made;
    // Whatever isn't in the snapshot counts as made. If one label of ten is replaced, the result
    // holds the new label and gone is 1, although the page again has ten widgets.
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!known.contains(w))
            made << w;
    }
    return made;
}

// A finished footage job of the session, as the media import queue reports it.
void finishFootageImport(DesktopSessionImport &importer, const SessionRecordingSummary &session)
{
    // The job has nothing to wait for and finishes as soon as the queue runs it. The page hears of
    // it through the importer, so the caller has to settle before looking.
    importer.enqueue(DesktopImportActivityKind::session,
        [](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> { co_return DesktopImportJobResult{0, 1}; },
        nullptr, {session}, DesktopImportSource::folder);
}

// Opening a lap page is costly, and the user may be in the middle of it. A footage import or a new
// record elsewhere therefore has to reach the page through its update function, with no widget
// made or lost around it.
TEST(SessionsPageView, AFootageImportOfTheOpenSessionReachesItsLapPageInPlace)
{
    PageFixture f;
    // Uses the fixture's clock and is used by the page, so it is declared between the two.
    DesktopSessionImport importer{DesktopSessionImport::Collaborators{.clock = &f.time}};
    SessionsPage::Services services = f.services();
    services.importer = &importer;
    int opened = 0;
    std::vector<std::tuple<QString, qint64, bool>> updates;
    services.lapPage = [&](const SessionRecordingSummary &, const SessionLapSummary &, SessionsLapPageInputs in,
                           QWidget *parent) -> SessionsLapPage {
        ++opened;
        // The values a lap page starts with: no import so far, and the layout's best lap belongs
        // to "early" with 59.0 s.
        EXPECT_EQ(in.footageRevision, 0);
        EXPECT_TRUE(in.ownsAllTimeBestLap);
        auto *page = new QLabel(QStringLiteral("lap page"), parent);
        page->setObjectName("lap-page");
        // Records each update as the session, the count of its imports and whether it still owns
        // the record, so the last one can be compared as a whole.
        return {page, [&](const SessionRecordingSummary &session, const SessionLapSummary &, qint64 revision, bool ownsBest) {
                    updates.emplace_back(session.id, revision, ownsBest);
                }};
    };
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    Q_EMIT shown.find<DesktopDataGrid>("session-lap-grid")->openRequested(sessionLapKey(f.sessions[0].laps[1]));
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "lapAnalysis");
    QPointer<QWidget> lapPage = shown.find<QLabel>("lap-page");
    ASSERT_NE(lapPage, nullptr);

    // Another session's import leaves the lap alone; the open session's reaches the same page,
    // and no widget of the sessions page is made or goes.
    const auto before = widgetsOf(shown.page);
    // The import for "late" comes first. If it were counted for the open session, the revision
    // below would be 2 and not 1.
    finishFootageImport(importer, f.sessions[1]);
    shown.settle(f);
    finishFootageImport(importer, f.sessions[0]);
    shown.settle(f);
    int gone = 0;
    // Stricter than looking for the lap page alone: nothing under the whole page may be replaced,
    // the surroundings included.
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(opened, 1);
    ASSERT_FALSE(lapPage.isNull());
    EXPECT_EQ(shown.find<QLabel>("lap-page"), lapPage.data());
    EXPECT_TRUE(lapPage->isVisible());
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back(), (std::tuple<QString, qint64, bool>{"early", 1, true}));
    EXPECT_EQ(shown.page->footageRevision("early"), 1);
    EXPECT_EQ(shown.page->place(), "lapAnalysis");

    // A faster lap of the track in another session takes the all-time best from the open one.
    f.sessions[1].laps[0].durationMs = 58'000;
    // "late" now has a lap of 58.0 s, below the 59.0 s of "early". No import took place, so the
    // revision stays at 1 and only the ownership of the best lap turns.
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    EXPECT_EQ(opened, 1);
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back(), (std::tuple<QString, qint64, bool>{"early", 1, false}));
    // Compared with the same snapshot as before, so this covers the imports and the new record
    // together.
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
}

// A re-timing of the open session (a new start line) moves the open lap's start: the same lap
// page takes the lap as it now reads; a re-timing that leaves nothing of the lap goes back to
// the session.
TEST(SessionsPageView, AReTimedOpenLapStaysOnItsLapPage)
{
    PageFixture f;
    // The laps are written out with their start, end and duration in milliseconds, since the test
    // moves them: lap 1 runs from 0 to 60 s, lap 2 from 60 to 119 s.
    f.sessions[0].laps = {SessionLapSummary{1, 0, 60'000, 60'000}, SessionLapSummary{2, 60'000, 119'000, 59'000}};
    SessionsPage::Services services = f.services();
    int opened = 0;
    std::vector<SessionLapSummary> handed;
    services.lapPage = [&](const SessionRecordingSummary &, const SessionLapSummary &, SessionsLapPageInputs, QWidget *parent)
        -> SessionsLapPage {
        ++opened;
        auto *page = new QLabel(QStringLiteral("lap page"), parent);
        page->setObjectName("lap-page");
        // Keeps each lap handed to the open page, so the test can check that it got the new times
        // and not just a call.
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

    // Lap 2 now runs from 63 to 122 s. It still covers most of its old time from 60 to 119 s,
    // which is how the page can know it for the same lap although its start is another one.
    for (SessionLapSummary &lap : f.sessions[0].laps) {
        lap.startedAtMs += 3'000;
        lap.endedAtMs += 3'000;
    }
    shown.reload(f);
    EXPECT_EQ(shown.page->place(), "lapAnalysis");
    // Still one: the lap was carried over to the existing page, not closed and opened again.
    EXPECT_EQ(opened, 1);
    ASSERT_FALSE(lapPage.isNull());
    EXPECT_EQ(shown.find<QLabel>("lap-page"), lapPage.data());
    ASSERT_FALSE(handed.empty());
    // Compares the whole lap, so start and end have to be the moved ones.
    EXPECT_EQ(handed.back(), f.sessions[0].laps[1]);
    ASSERT_FALSE(shown.trail().isEmpty());
    EXPECT_EQ(shown.trail().last(), "Lap 2");

    // The laps are counted from another line: nothing of lap 2's time is left in a lap.
    f.sessions[0].laps = {SessionLapSummary{1, 130'000, 190'000, 60'000}};
    // The one lap left runs from 130 to 190 s and begins after the open lap's end at 122 s. There
    // is nothing to carry the lap page over to, though the session itself remains.
    shown.reload(f);
    EXPECT_EQ(shown.page->place(), "session.review");
    // The lap page isn't just hidden but deleted, as the QPointer shows.
    EXPECT_TRUE(lapPage.isNull());
    EXPECT_NE(shown.find<DesktopDataGrid>("session-lap-grid"), nullptr);
}

// An import changes what the stage, the inspectors and the footage actions show. The rest of the
// session's page, above all its header and lap table, has to stay the same widgets.
TEST(SessionsPageView, AFootageImportOfTheOpenSessionRebuildsOnlyWhatShowsTheFootage)
{
    PageFixture f;
    DesktopSessionImport importer{DesktopSessionImport::Collaborators{.clock = &f.time}};
    SessionsPage::Services services = f.services();
    services.importer = &importer;
    // No clip until the import has run.
    int reads = 0;
    // The first read finds nothing and later ones find a clip, as if the import had brought it.
    services.loadVideoSegments = [&](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> {
        ++reads;
        QList<SessionVideoSegment> found;
        if (reads > 1)
            found << SessionVideoSegment{.localPath = QStringLiteral("/clips/early.mp4"), .groupId = QStringLiteral("g1")};
        co_return found;
    };
    // The footage actions read which clips are linked when they are made.
    int actionsMade = 0;
    // Numbers each set it makes, so the test can tell a renewed set from the old one by its name
    // alone.
    services.footageActions = [&](const SessionRecordingSummary &) -> QWidget * {
        auto *actions = new QWidget;
        actions->setObjectName(QStringLiteral("footage-actions-%1").arg(++actionsMade));
        return actions;
    };
    services.footageCommands.push_back({"add-video-files", [](const AppLocalizations &) { return QStringLiteral("Add video files…"); },
        [](QWidget *, const SessionRecordingSummary &) {}});
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    // Takes the number of the latest set, since settling may have made more than one before the
    // page came to rest.
    const QString actionsBefore = QStringLiteral("footage-actions-%1").arg(actionsMade);
    ASSERT_NE(shown.find(actionsBefore), nullptr);
    EXPECT_NE(shown.find("session-footage-add-video-files"), nullptr);
    QPointer<QWidget> sessionPage = shown.find("session-detail-page");
    QPointer<QWidget> header = shown.page->findChild<DesktopWorkbenchHeader *>();
    QPointer<QWidget> laps = shown.find("session-lap-grid");
    ASSERT_NE(sessionPage, nullptr);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(laps, nullptr);
    ASSERT_NE(shown.find("desktop-session-video-absent"), nullptr);
    const auto before = widgetsOf(shown.page);

    finishFootageImport(importer, f.sessions[0]);
    shown.settle(f);
    // One read when the session was opened and one after the import. More would mean that the
    // import sets off reads again and again.
    EXPECT_EQ(reads, 2);
    // The same page, header and lap table; the stage now knows the footage is here.
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    EXPECT_FALSE(header.isNull());
    EXPECT_EQ(shown.find("session-lap-grid"), laps.data());
    EXPECT_EQ(shown.find("desktop-session-video-absent"), nullptr);
    EXPECT_NE(shown.find("desktop-session-video-recordings"), nullptr); // the inspector counts the clip
    EXPECT_EQ(shown.find(actionsBefore), nullptr);
    EXPECT_NE(shown.find(QStringLiteral("footage-actions-%1").arg(actionsMade)), nullptr);
    // With footage here, adding more is the header's add media alone.
    EXPECT_EQ(shown.find("session-footage-add-video-files"), nullptr);
    int gone = 0;
    const QList<QWidget *> made = widgetsMadeSince(shown.page, before, &gone);
    // Something has to go as well: the stage's message about absent video and the old footage
    // actions.
    EXPECT_GT(gone, 0);
    ASSERT_FALSE(made.isEmpty());
    // The parts may be replaced themselves or be filled anew, so a new widget can be the part or
    // lie inside it. A part that isn't there is null and is passed over in the loop.
    const QList<QWidget *> renewed{shown.find("desktop-session-stage"), shown.find("desktop-session-inspector-holder"),
        shown.find("desktop-session-stacked-inspector-holder")};
    for (QWidget *w : made) {
        const bool inRenewedPart = std::any_of(renewed.begin(), renewed.end(), [w](QWidget *part) {
            return part && (part == w || part->isAncestorOf(w));
        });
        EXPECT_TRUE(inRenewedPart) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_EQ(shown.page->place(), "session.review");
}

// Footage removed while the session was open (on its video page) is not remembered past it: the
// session shown again reads its footage anew and offers to add some.
TEST(SessionsPageView, ASessionShownAgainReadsItsFootageAnew)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    // Whether the clip is still linked. The test turns it off while the page shows the session,
    // without telling the page.
    bool linked = true;
    int reads = 0;
    services.loadVideoSegments = [&](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> {
        ++reads;
        // Read before the coroutine pauses, so the answer gives the state at the time of the
        // question even if the flag changes meanwhile.
        const bool now = linked;
        // With the answer a turn later, the page has to cope with showing the session before its
        // footage is known.
        co_await nextLoopTurn(); // as the file store answers, later
        QList<SessionVideoSegment> found;
        if (now)
            found << SessionVideoSegment{.localPath = QStringLiteral("/clips/early.mp4"), .groupId = QStringLiteral("g1")};
        co_return found;
    };
    services.footageCommands.push_back({"add-video-files", [](const AppLocalizations &) { return QStringLiteral("Add video files…"); },
        [](QWidget *, const SessionRecordingSummary &) {}});
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    ASSERT_GE(reads, 1);
    // Footage is there, so the page's own command for a first file isn't offered.
    EXPECT_EQ(shown.find("session-footage-add-video-files"), nullptr);
    linked = false;
    // Leaves the session and comes back. No import or change was reported, so a result kept from
    // the first visit would show as the command still being absent.
    for (const char *id : {"late", "early"}) {
        shown.page->openSessionById(QString::fromLatin1(id));
        shown.settle(f);
        ASSERT_EQ(shown.page->places().openSession()->id, id);
    }
    EXPECT_NE(shown.find("session-footage-add-video-files"), nullptr);
    EXPECT_NE(shown.find("desktop-session-video-absent"), nullptr);
}

// A note saved on the open session renews its inspector and nothing else.
TEST(SessionsPageView, TheOpenSessionTakesASavedNoteInPlace)
{
    // "early" has no note at first, so the label doesn't exist yet; the saved note has to bring it
    // into being inside an inspector that already stands.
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
        // Stricter than in the similar checks elsewhere: the holder itself may not be new, and
        // only what lies within it is renewed.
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
    // An empty result is a failure too, since the callers expect the change to renew something.
    // Each stray widget is reported with its class and name, without stopping at the first.
    int gone = 0;
    const QList<QWidget *> made = widgetsMadeSince(shown.page, before, &gone);
    EXPECT_FALSE(made.isEmpty());
    for (QWidget *w : made) {
        const bool within = std::any_of(renewed.begin(), renewed.end(), [&](const QString &name) {
            // The parts are looked up at the time of the check, so a part that was itself replaced
            // is found as it now stands. A name without a widget matches nothing.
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
    // The strip is there because the day holds a second session, "late".
    ASSERT_NE(shown.find("session-day-timeline"), nullptr);
    ASSERT_EQ(laps->model().rowIds().size(), 2);
    // The grid stays and makes the cells of a new lap's row.
    const QStringList renewed{"desktop-session-inspector-holder", "desktop-session-stacked-inspector-holder",
        "desktop-session-day-strip-holder", "desktop-session-lap-trend-panel", "session-track-map-card", "session-lap-grid"};

    // Taken just before the change, so what opening the session made doesn't count.
    auto before = widgetsOf(shown.page);
    f.sessions[0].laps.push_back(lap(3, 58000));
    shown.reload(f);
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    EXPECT_FALSE(header.isNull());
    // Asserted and not just expected, because the checks below go on to use the old pointer.
    ASSERT_EQ(shown.find<DesktopDataGrid>("session-lap-grid"), laps.data());
    EXPECT_EQ(laps->model().rowIds().size(), 3);
    EXPECT_TRUE(laps->model().rowIds().contains(sessionLapKey(f.sessions[0].laps[2])));
    auto *count = shown.find<QLabel>("desktop-session-lap-table-count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "3");
    expectMadeOnlyWithin(shown, before, renewed);

    // A re-timed lap is a row of the same key with the new time.
    before = widgetsOf(shown.page);
    // Only the duration changes, so the lap keeps its key and the table has to renew a row it
    // already has, not add one.
    f.sessions[0].laps[0].durationMs = 57'500;
    shown.reload(f);
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    ASSERT_EQ(shown.find<DesktopDataGrid>("session-lap-grid"), laps.data());
    const int row = int(laps->model().rowIds().indexOf(sessionLapKey(f.sessions[0].laps[0])));
    // indexOf gives -1 for a missing key, and that would be no valid index below.
    ASSERT_GE(row, 0);
    // 57,500 ms in the table's form, with minutes, seconds and hundredths. The cells are joined so
    // that the test doesn't depend on the column.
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
    // The label itself is held, so the checks can tell a text that was set anew from a header with
    // a new title label.
    QPointer<QLabel> title = header->findChild<QLabel *>("desktop-workbench-title");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(shown.find("session-day-timeline"), nullptr);
    const QStringList renewed{"desktop-session-inspector-holder", "desktop-session-stacked-inspector-holder",
        "desktop-session-day-strip-holder", "desktop-session-lap-trend-panel", "session-track-map-card", "session-lap-grid"};
    // Gives back the names of the widgets made outside the parts that may change. Compared with an
    // empty list, a failure then prints which ones they were.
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
    // Run after each of the three changes: the page, its header and its title label have to be the
    // very ones from the start.
    const auto samePage = [&] {
        EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
        EXPECT_FALSE(header.isNull());
        EXPECT_FALSE(title.isNull());
        EXPECT_EQ(shown.page->place(), "session.review");
    };

    auto before = widgetsOf(shown.page);
    f.sessions[0].trackName = QStringLiteral("Northring");
    // Five minutes later the session is still on its day and still before "late", so its place in
    // the day doesn't move and only the texts have to follow.
    f.sessions[0].startedAt = f.sessions[0].startedAt.addSecs(5 * 60);
    shown.reload(f);
    samePage();
    ASSERT_FALSE(title.isNull());
    EXPECT_TRUE(title->text().contains("Northring")) << title->text().toStdString();
    QStringList texts;
    for (QLabel *label : header->findChildren<QLabel *>())
        texts << label->text();
    // The expected text comes from the same function the header uses, so the check is about the
    // new start arriving and not about how it is written.
    EXPECT_TRUE(texts.contains(sessionDetailStartText(f.sessions[0], QStringLiteral("en")))) << texts.join(" | ").toStdString();
    QStringList mapTexts;
    if (QWidget *card = shown.find("session-track-map-card")) {
        for (QLabel *label : card->findChildren<QLabel *>())
            mapTexts << label->text();
    }
    // Compared without regard to case, since the card may set the name in capitals.
    EXPECT_TRUE(mapTexts.join(u' ').contains("Northring", Qt::CaseInsensitive)) << mapTexts.join(" | ").toStdString();
    EXPECT_EQ(madeOutsideRenewed(before), QStringList());

    // The day's other session goes: the strip with it.
    const SessionRecordingSummary late = f.sessions[1];
    // "early" becomes the day's only session, and the strip that leads to its neighbours has no
    // purpose then.
    f.sessions.erase(f.sessions.begin() + 1);
    before = widgetsOf(shown.page);
    shown.reload(f);
    samePage();
    EXPECT_EQ(shown.find("session-day-timeline"), nullptr);
    // The holder keeps its place in the layout while it is empty. That is what allows the strip to
    // come back later without the page being rebuilt.
    ASSERT_NE(shown.find("desktop-session-day-strip-holder"), nullptr);
    EXPECT_EQ(shown.find("desktop-session-day-strip-holder")->height(), 0); // no gap under the header
    EXPECT_EQ(madeOutsideRenewed(before), QStringList());

    // Imported again: the strip comes back.
    f.sessions.insert(f.sessions.begin() + 1, late);
    // "late" was put back at its old index, so the list reads exactly as it did before it went.
    before = widgetsOf(shown.page);
    shown.reload(f);
    samePage();
    EXPECT_NE(shown.find("session-day-timeline"), nullptr);
    EXPECT_EQ(madeOutsideRenewed(before), QStringList());
}

// Resolves each session's clips from a list the test changes, as files come and go.
class ChangingClips final : public SessionVideoClipResolver {
public:
    // The clips by session id. A test changes this while the page is shown, and the page learns of
    // it only by asking again.
    QHash<QString, QList<SessionVideoClip>> bySession;
    // Each question in order, so a test can tell an answer the page kept from one it asked for
    // again.
    QStringList asked;
    // An id without an entry gets an empty list. The answer is there at once, without a pause, and
    // is a copy, so later changes to the table don't touch it.
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary session) override
    {
        asked << session.id;
        QList<SessionVideoClip> clips = bySession.value(session.id);
        co_return clips;
    }
};

// Goes through the library, the wide day and the narrow day with the same two questions at each: a
// list that reads as before may replace nothing, and a real change may replace only the part that
// shows it.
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
        // The row is looked up by its key each time, since a change may move it; a missing row
        // gives an empty list.
        const int row = int(days->model().rowIds().indexOf("2025-3-1-T-club"));
        return row < 0 ? QStringList() : QStringList(days->model().entries()[row].cells.begin(), days->model().entries()[row].cells.end());
    };
    const QStringList clubBefore = clubCells();
    auto before = widgetsOf(shown.page);
    shown.reload(f);
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    // The club's day isn't the selected one, so no inspector shows it. Its new best of 49.0 s has
    // to appear in the table by changing the cells alone.
    f.sessions[2].laps.push_back(lap(2, 49000));
    shown.reload(f);
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    ASSERT_EQ(shown.find<DesktopDataGrid>("session-day-grid"), days.data());
    EXPECT_NE(clubCells(), clubBefore);

    // A change of the inspected day renews its inspectors, and nothing else.
    QPointer<QWidget> filter = shown.find("sessions-filter-field");
    // "late" belongs to the selected day, so both inspectors of that day have to follow.
    f.sessions[1].laps.push_back(lap(2, 58000));
    shown.reload(f);
    // Still measured against the snapshot from before the first reload. The two changes before
    // this one made nothing, so what is new comes from this one.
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
    // The mark in the time column, there because the resolver has a clip for "early".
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
    // The narrow page is made of other widgets, so it needs a snapshot of its own.
    before = widgetsOf(shown.page);
    shown.reload(f);
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    QPointer<QWidget> lateRow = shown.find("session-day-list-row-late");
    QPointer<QWidget> summary = shown.find("session-day-summary");
    ASSERT_NE(lateRow, nullptr);
    ASSERT_EQ(shown.find("session-notes-indicator-early"), nullptr);
    // The note concerns one row, but the header is renewed as well, since its commands hold the
    // list of sessions they act on.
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
    // The neighbour's row and the summary show nothing of the note, so they have to be the same
    // widgets as before.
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
        // Both sessions have a stored link, and the paths differ from the resolver's. A camera
        // mark taken from the links alone would appear on both rows.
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
        // Captures the grid variable by reference, so it goes on working after the variable is set
        // to the new grid further down. A missing row gives an empty style instead of an index out
        // of range.
        const int row = int(grid->model().rowIds().indexOf(id));
        return row < 0 ? DesktopGridCellStyle{} : grid->model().entries()[std::size_t(row)].styles.front();
    };
    EXPECT_EQ(timeCell("early").icon, "videocam");
    EXPECT_NE(shown.find("session-video-indicator-early"), nullptr);
    // A stored segment whose file is gone shows no camera; the notes mark keeps its own key.
    EXPECT_EQ(timeCell("late").icon, "sticky_note_2");
    // A row can carry two marks. With a note and no footage, the note moves to the first position
    // and the second stays empty.
    EXPECT_TRUE(timeCell("late").secondIcon.isEmpty());
    EXPECT_EQ(shown.find("session-video-indicator-late"), nullptr);
    QWidget *notes = shown.find("session-notes-indicator-late");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->accessibleName(), "Notes");

    // The answers stand while the day shows...
    const int asked = int(clips.asked.size());
    // The clip goes without any notice that concerns footage. The list is reloaded, but that alone
    // isn't a reason to ask the resolver again for each session.
    clips.bySession.remove("early");
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    // The number of questions is unchanged, so the day is still showing the answers it was given.
    EXPECT_EQ(clips.asked.size(), asked);
    // ...and the session left is asked again: its clip is gone.
    Q_EMIT grid->openRequested("early");
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "session.review");
    // Leaving the session drops what was known of its footage, since the user may have changed it
    // there. The day then asks again and finds no clip.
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
    // No links are stored, so the mark can come from nowhere but the resolver.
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

    // The clip appears before the import is reported. The page has already asked about "late" and
    // got nothing, so it has to ask once more because of the import.
    clips.bySession.insert("late", {SessionVideoClip{.path = QStringLiteral("/clips/late.mp4"), .groupId = QStringLiteral("g1")}});
    finishFootageImport(importer, f.sessions[1]);
    shown.settle(f);
    EXPECT_NE(shown.find("session-video-indicator-late"), nullptr);
    // The import of one session marks that session's row and leaves its neighbour without a
    // camera.
    EXPECT_EQ(shown.find("session-video-indicator-early"), nullptr);
    EXPECT_EQ(shown.page->place(), "day");
}

TEST(SessionsPageView, TheDayInspectorsOpenFromTheirTitleWrapStackedAndGreenOnlyTheNewerOfTiedBests)
{
    PageFixture f;
    // An older, faster lap on the layout keeps the day's tied bests green, not purple.
    f.sessions[1].laps = {lap(1, 59000)};
    // With 55.0 s on an earlier day, the tie at 59.0 s between "late" and "early" is the best of
    // the day but not of the layout.
    f.sessions.push_back(historySession("older", "T", "gp", {2025, 2, 1}, {lap(1, 55000)}));
    ShownPage shown(f);
    ASSERT_EQ(shown.page->place(), "library.trackDays");

    // The track day's "Open" stands in its title, beside the table and below it.
    for (const QString &side : {QStringLiteral("side"), QStringLiteral("stacked")}) {
        // The same inspector is built for both positions, and the position is part of the object
        // names.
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
            // Equal minimum and maximum widths fix the size. Beside the table the fields aren't
            // bound to it.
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
        // A missing field gives transparent, while a field without a colour gives nullopt. The
        // checks for nullopt below therefore can't pass just because a name was wrong.
        auto *inspector = shown.find(QStringLiteral("session-day-workspace-") + pane);
        auto *field = inspector ? inspector->findChild<DesktopInspectorField *>("session-day-inspector-session-best") : nullptr;
        return field ? field->valueColor() : std::optional<QColor>(Qt::transparent);
    };
    auto *grid = shown.find<DesktopDataGrid>("session-workspace-grid");
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->selectedRowIdForTesting(), "late");
    EXPECT_EQ(sessionBest("inspector"), DesktopColors::of(kTimingSessionBest));
    // The older of the two tied sessions has the same time, yet gets no colour: the first in the
    // list, which is the newer, is taken as the holder.
    Q_EMIT grid->selectRequested("early");
    shown.settle(f);
    EXPECT_EQ(sessionBest("inspector"), std::nullopt);
    EXPECT_EQ(sessionBest("stack"), std::nullopt);
    // The session's four fields wrap below the table too, after the day's five.
    auto *stacked = shown.find("session-day-workspace-stack");
    ASSERT_NE(stacked, nullptr);
    const auto wrapped = stacked->findChildren<DesktopInspectorField *>();
    // Five fields of the day and four of the selected session, known by their width of 240, make
    // nine.
    EXPECT_EQ(std::count_if(wrapped.begin(), wrapped.end(), [](DesktopInspectorField *field) { return field->maximumWidth() == 240; }), 9);
    auto *open = shown.find<QPushButton>("session-day-inspector-open-session");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->icon().isNull()); // the chevron
}

// The flow that adds media uses the session's page as the parent of its dialogs. If the page were
// rebuilt when the scan turns it busy, the dialogs would be deleted with their parent in the
// middle of the flow.
TEST(SessionsPageView, AddMediaFromTheSessionOutlivesTheScanItStarts)
{
    PageFixture f;
    DesktopSessionImport importer{DesktopSessionImport::Collaborators{.clock = &f.time}};
    SessionsPage::Services services = f.services();
    services.importer = &importer;
    // As the folder flow does: the scan starts, and its picker is then parented to the page.
    QPointer<QWidget> flowParent;
    services.addMedia = [&](QWidget *parent, const SessionRecordingSummary &session) {
        flowParent = parent;
        DesktopSessionImport::Review review;
        // A review that is still scanning is what makes the button busy. It is announced from
        // within the click, while the flow is still running.
        review.scanning = true;
        importer.newReview(session.id, std::move(review));
    };
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    QPointer<QWidget> sessionPage = shown.find("session-detail-page");
    ASSERT_NE(sessionPage, nullptr);
    QPointer<QWidget> grid = shown.find("session-lap-grid");
    auto *add = shown.find<DesktopWorkbenchCommand>("desktop-session-add-media");
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isBusy());

    add->click();
    shown.settle(f);
    // Busy in place: the page the flow hangs on, its lap table and the button are the same ones.
    ASSERT_FALSE(flowParent.isNull());
    // The parent given to the flow is the session's page itself, and it is the one still shown
    // after the busy state arrived.
    EXPECT_EQ(flowParent.data(), sessionPage.data());
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    EXPECT_FALSE(grid.isNull());
    EXPECT_EQ(shown.find<DesktopWorkbenchCommand>("desktop-session-add-media"), add);
    EXPECT_TRUE(add->isBusy());
    EXPECT_FALSE(add->isEnabled());

    // Ends the review and with it the busy state; the same button has to become usable again.
    importer.removeReview("early");
    shown.settle(f);
    EXPECT_FALSE(sessionPage.isNull());
    EXPECT_FALSE(add->isBusy());
    EXPECT_TRUE(add->isEnabled());
}

TEST(SessionsPageView, TheFastestLapInspectorSetsTheRecordAgainstTheLayoutsBest)
{
    PageFixture f;
    // The same layout as "early" but another car, with 60.5 s. The table has a row for each car on
    // a layout, so "early" and "late" share one and there are three rows: 59.0 s, 60.5 s and the
    // club's 50.0 s.
    auto kart = historySession("kart", "T", "gp", {2025, 3, 6}, {lap(1, 60500)});
    kart.carId = "c2";
    kart.carName = "Kart";
    f.sessions.push_back(kart);
    ShownPage shown(f);
    shown.find<QPushButton>("sessions-library-view-fastestLaps")->click();
    shown.settle(f);
    auto *grid = shown.find<DesktopDataGrid>("fastest-lap-grid");
    ASSERT_NE(grid, nullptr);
    // The inspector exists beside and below the table with the same field names, so the parent
    // decides which one is read. The fallback text shows in a failure that the field wasn't found.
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
        // 60.5 s less the layout's best of 59.0 s is 1.50. The other two rows hold the best of
        // their own layouts, and the club's faster 50.0 s isn't compared with the Grand Prix
        // layout.
        EXPECT_EQ(value("fastest-lap-inspector-vs-all-time"), time == "1:00.50" ? "+1.50" : "All-time best") << time.toStdString();
    }
    EXPECT_NE(shown.find("fastest-lap-inspector-stacked"), nullptr);

    // Grouped by track under headings, fastest first within each; no grouping drops them.
    const auto shownEntries = [&] {
        QStringList order;
        // Turns the table into plain lines: headings with a "# " before them, and for the others
        // the time from the fifth column.
        for (const DesktopGridEntry &entry : shown.find<DesktopDataGrid>("fastest-lap-grid")->model().entries())
            order << (entry.isHeading() ? "# " + entry.label : entry.cells[4]);
        return order;
    };
    EXPECT_EQ(shownEntries(), (QStringList{"# Ring · Grand Prix", "0:59.00", "1:00.50", "# Ring · Club", "0:50.00"}));
    auto *groupBy = shown.find<QComboBox>("fastest-laps-group-by");
    ASSERT_NE(groupBy, nullptr);
    groupBy->setCurrentIndex(0);
    // Setting the index from code doesn't emit activated, which Qt keeps for the user's choice, so
    // the signal is sent by hand. Index 0 is the choice without grouping.
    Q_EMIT groupBy->activated(0);
    shown.settle(f);
    EXPECT_EQ(shownEntries(), (QStringList{"0:50.00", "0:59.00", "1:00.50"}));
    // The rows are already sorted by time with the fastest first, so asking for the same column
    // again turns the order round.
    Q_EMIT shown.find<DesktopDataGrid>("fastest-lap-grid")->sortRequested("time");
    shown.settle(f);
    EXPECT_EQ(shownEntries(), (QStringList{"1:00.50", "0:59.00", "0:50.00"}));
    const auto &entries = shown.find<DesktopDataGrid>("fastest-lap-grid")->model().entries();
    // The slowest is now in front, and it belongs to the kart, which holds no layout's record; the
    // club's lap is at the end.
    EXPECT_EQ(entries.back().styles.back().colour, kTimingAllTimeBest); // the club's only lap
    EXPECT_EQ(entries.front().styles.back().colour, std::nullopt);

    shown.find<QPushButton>("fastest-lap-inspector-open-side")->click();
    shown.settle(f);
    EXPECT_EQ(shown.page->place(), "session.review");
}

TEST(SessionsPageView, AnImportedVideoSyncNeedsAFactoryAndAListedSession)
{
    LoggingTestScope logging;
    PageFixture f;
    {
        // The braces end this page before the next one is made from the same fixture.
        ShownPage shown(f);
        EXPECT_EQ(shown.page->importedVideoAutoSync(), nullptr);
        // Without a factory there is no queue, and a sync that is asked for all the same ends
        // without a result and without an error.
        EXPECT_EQ(runTask(shown.page->syncImportedVideo(f.sessions[0], {}, {})), std::nullopt);
    }
    SessionsPage::Services services = f.services();
    int made = 0;
    // Counts how often a view model is asked for. It gives back null, which doesn't matter here
    // because the session is turned down before that.
    services.videoViewModelFactory = [&](const SessionRecordingSummary &, const SessionVideoOverlayLabels &) {
        ++made;
        return std::unique_ptr<DesktopSessionVideoViewModel>();
    };
    NoSessionVideoClips clips;
    services.clipResolver = &clips;
    BackgroundAutoSync *shownSync = nullptr;
    // Keeps the last queue that the page announced; the page announces null when it goes.
    services.showAutoSync = [&](BackgroundAutoSync *sync) { shownSync = sync; };
    {
        ShownPage shown(f, std::move(services));
        ASSERT_NE(shown.page->importedVideoAutoSync(), nullptr);
        EXPECT_EQ(shownSync, shown.page->importedVideoAutoSync());
        auto gone = f.sessions[0];
        // A copy with an id that the list doesn't have, as when a session is deleted between the
        // import and its sync.
        gone.id = "deleted-meanwhile";
        EXPECT_EQ(runTask(shown.page->syncImportedVideo(gone, {}, {})), std::nullopt);
        EXPECT_EQ(made, 0);
        const auto entries = logging.entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
            [](const auto &e) { return e.message == "Imported video sync skipped: the session is gone."; }));
    }
    // Whoever shows the queue would otherwise hold a pointer to something destroyed with the page.
    EXPECT_EQ(shownSync, nullptr); // the list lets go of the queue with the page
}

TEST(SessionsPageView, AnImportedVideoSyncTellsWhetherTheAppliedSourceIsAnEstimate)
{
    // What the day import's outcome colour and the task record read off the sync queue.
    const std::pair<const char *, bool> cases[] = {{"loudness", true}, {"recordingClock", true}, {"chirp", false}};
    for (const auto &[source, estimated] : cases) {
        SCOPED_TRACE(source);
        PageFixture f;
        // Each case gets its own directory, so links stored by one can't be found by the next.
        QTemporaryDir root;
        SessionVideoCleanupExportGuard guard;
        SessionVideoOperationGate operations;
        FileSessionVideoLinkStore links {guard,
            std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), operations,
            root.path()};
        FileSessionVideoCompositionStore compositions {root.path()};
        SessionVideoSegment segment;
        segment.localPath = root.filePath(QStringLiteral("GX010001.MP4"));
        segment.groupId = QStringLiteral("front");
        segment.sessionEndMs = 60'000;
        // The link is on disk before the page is made, so the view model reads it back as it would
        // after a real import.
        runTask(links.saveSegmentsUnchecked(f.sessions[0], {segment}));
        SessionVideoClip clip;
        // The resolver's clip repeats the segment's path, group and end, so both describe the same
        // piece of video.
        clip.path = segment.localPath;
        clip.groupId = segment.groupId;
        clip.sessionEndMs = segment.sessionEndMs;
        FixedClips clips({clip});

        SessionsPage::Services services = f.services();
        services.clipResolver = &clips;
        // The source is copied into a string of its own, and again into the detection below,
        // because the sync runs later and not inside this call.
        services.videoViewModelFactory = [&, source = QString::fromLatin1(source)](
                                             const SessionRecordingSummary &s, const SessionVideoOverlayLabels &) {
            DesktopSessionVideoViewModelServices m;
            m.links = &links;
            m.compositions = &compositions;
            m.loadPlayback = [](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return gpsOnlyPlayback(); };
            m.detectAutoSync = [source](DesktopVideoAutoSyncRun) -> QCoro::Task<VideoAutoSyncBreakdown> {
                // The method's outcome is the same in all three cases. Only the source named in
                // the applied result differs, so the estimate flag has to be derived from that.
                VideoAutoSyncMethodOutcome found {VideoAutoSyncMethod::chirp, true};
                found.found = found.applied = true;
                found.offsetMs = 400;
                co_return VideoAutoSyncBreakdown {{found}, VideoAutoSyncAppliedResult {400, source}};
            };
            return std::make_unique<DesktopSessionVideoViewModel>(std::move(m), s);
        };
        ShownPage shown(f, std::move(services));
        DesktopImportedVideoAutoSync *sync = shown.page->importedVideoAutoSync();
        ASSERT_NE(sync, nullptr);
        sync->enqueue(f.sessions[0], {});
        // There is no status for a session the queue doesn't know, so the optional is checked
        // before its phase.
        const auto done = [&] {
            const auto status = sync->statusFor(f.sessions[0].id);
            return status && status->phase == DesktopImportedVideoSyncPhase::done;
        };
        // The stores read on worker threads: served as their answers arrive.
        ASSERT_TRUE(waitUntil([&] {
            // A fixed number of rounds isn't enough when other threads have to answer. The page is
            // settled over and over until the sync is done or a limit of real time is reached.
            shown.settle(f);
            return done();
        }, int(kRealTimeLimitMs)));
        const auto status = sync->statusFor(f.sessions[0].id);
        // Asserted before its fields are read, since a sync can also end without a result.
        ASSERT_TRUE(status->result);
        EXPECT_EQ(status->result->appliedSource, QString::fromLatin1(source));
        EXPECT_EQ(status->result->appliedIsEstimated, estimated);
    }
}

// The library's export waits for a list with sessions in it; a failed load shows its icon, its
// wording by kind and a retry that loads again.
TEST(SessionsPageView, TheLoadErrorPanelAndTheLibraryExportFollowTheLoad)
{
    // One page goes through three failures, each followed by a press on retry, and then a load
    // that succeeds. This shows that each failure replaces the words of the one before.
    PageFixture f;
    SessionsPage::Services services = f.services();
    std::vector<std::exception_ptr> failures;
    // The fixture's loader is copied before its place is taken, so the last load can still reach
    // it.
    const auto load = services.library.loadSessions;
    services.library.loadSessions = [&failures, &f, load]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        co_await f.gate.pass();
        if (!failures.empty()) {
            // The exception is kept in a variable of its own first, because erasing the entry
            // destroys the one in the list.
            const std::exception_ptr failure = failures.front();
            failures.erase(failures.begin());
            std::rethrow_exception(failure);
        }
        // With no failures left, the load passes on to the fixture's loader, which goes through
        // the same gate and counts itself. Failed attempts are thus not in the fixture's count.
        co_return co_await load();
    };
    services.exportData = [](QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>) {};
    // The three kinds that are worded differently: a refusal by the backend, a backend out of
    // reach, and an error of no known kind. The first error is met by the load that the page
    // starts by itself.
    failures = {std::make_exception_ptr(CloudBackendException(QStringLiteral("cloud_firestore"), QStringLiteral("permission-denied"))),
        std::make_exception_ptr(CloudBackendException(QStringLiteral("cloud_firestore"), QStringLiteral("unavailable"))),
        std::make_exception_ptr(std::runtime_error("sessions.db is locked"))};
    // Held so that the export can be checked while there is still neither a list nor an error.
    f.gate.hold();
    ShownPage shown(f, std::move(services));
    const auto exportEnabled = [&] {
        auto *command = shown.find<QAbstractButton>("sessions-library-export");
        return command && command->isEnabled();
    };
    EXPECT_FALSE(exportEnabled()) << "nothing to export while the list loads";
    f.gate.release();
    shown.settle(f);

    // In the same order as the failures above. A null stands for the case where the panel shows
    // the error's own message.
    const struct {
        const char *detail;
    } kinds[] = {
        {"Quintrel was not allowed to read your sessions. If this keeps happening, sign out and link this computer to "
         "your account again."},
        {"Quintrel could not reach the server. Check your internet connection, then try again."},
        {nullptr}, // the error's own text
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.detail ? kind.detail : "own text");
        QWidget *icon = shown.find("sessions-library-error-icon");
        auto *title = shown.find<QLabel>("sessions-library-error");
        auto *detail = shown.find<QLabel>("sessions-library-error-detail");
        auto *retry = shown.find<QAbstractButton>("sessions-library-retry");
        ASSERT_TRUE(icon && title && detail && retry);
        EXPECT_EQ(title->text(), "Could not load your sessions.");
        // QRect's bottom() is the last row inside the rectangle, so one more is taken off to get
        // the gap. An icon that ends at 139 and a title that starts at 148 give 148 - 139 - 1 = 8.
        EXPECT_EQ(title->geometry().top() - icon->geometry().bottom() - 1, 8) << "the icon stands 8 above the message";
        if (kind.detail)
            EXPECT_EQ(detail->text(), kind.detail);
        else
            EXPECT_TRUE(detail->text().contains("sessions.db is locked")) << detail->text().toStdString();
        EXPECT_FALSE(exportEnabled());
        // Each press uses up the next failure; the press in the last round finds none left and
        // loads the sessions.
        retry->click();
        shown.settle(f);
    }
    EXPECT_EQ(shown.find("sessions-library-error-icon"), nullptr);
    EXPECT_NE(shown.find<DesktopDataGrid>("session-day-grid"), nullptr);
    EXPECT_TRUE(exportEnabled());

    // An empty library has nothing to export either.
    f.sessions.clear();
    // This time the load succeeds with an empty list, so the words for an empty library appear and
    // not the error panel.
    shown.reload(f);
    EXPECT_NE(shown.find("sessions-library-empty"), nullptr);
    EXPECT_FALSE(exportEnabled());
}

TEST(SessionsPageView, ExportsCoverTheWholeLibraryTheDayOrTheSession)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    QStringList ran;
    // Writes down the kind and the ids in the order they were handed over, so the range and the
    // order of each export are both checked.
    services.exportData = [&](QWidget *, SessionsDataExportKind kind, QList<SessionRecordingSummary> sessions) {
        QStringList ids;
        for (const auto &s : sessions)
            ids << s.id;
        ran << QStringLiteral("data %1: %2").arg(int(kind)).arg(ids.join(','));
    };
    services.exportDayVideo = [&](QWidget *, QList<SessionRecordingSummary> sessions) {
        ran << QStringLiteral("day video: %1").arg(sessions.size());
    };
    services.exportSessionVideo = [&](QWidget *, SessionRecordingSummary session) { ran << "video: " + session.id; };
    ShownPage shown(f, std::move(services));
    // A filter narrows the list, never the library's export.
    auto *field = shown.find<QLineEdit>("sessions-filter-field");
    field->setText("club");
    // Setting the text from code emits textChanged but not textEdited, so the signal that stands
    // for typing is sent by hand.
    Q_EMIT field->textEdited("club");
    shown.settle(f);
    shown.find<QAbstractButton>("sessions-library-export")->click();
    {
        // The row menu exports the day's sessions.
        auto *grid = shown.find<DesktopDataGrid>("session-day-grid");
        QMenu menu;
        grid->options().contextMenu(menu, "2025-3-1-T-club");
        // The entry is found by a name that contains the day's key, as a child of the menu it was
        // added to.
        auto *exportDay = menu.findChild<QAction *>("session-day-menu-export-2025-3-1-T-club");
        ASSERT_NE(exportDay, nullptr);
        exportDay->trigger();
    }
    shown.page->openSessionById("early");
    shown.settle(f);
    shown.find<QAbstractButton>("desktop-session-data-export-action")->click();
    shown.find<QAbstractButton>("desktop-session-export-action")->click();
    EXPECT_TRUE(shown.controller.goUp());
    shown.settle(f);
    shown.find<QAbstractButton>("session-day-export-action")->click();
    shown.find<QAbstractButton>("session-day-export-videos")->click();
    // The first export has all three sessions, although the filter showed only the club's day. The
    // numbers are the kinds for the library, the day and the session. The day's sessions come
    // newest first, late before early, while the library keeps the order in which it was loaded.
    EXPECT_EQ(ran, (QStringList{"data 0: early,late,club", "data 1: club", "data 2: early", "video: early", "data 1: late,early", "day video: 2"}));
}

// The Track days / Fastest laps toggle keeps its whole labels and icons in the longest
// languages at both window widths (or, narrow enough to be compact, its icons alone).
TEST(SessionsPageView, TheLibraryViewToggleIsNeverClipped)
{
    // the program's own style and style sheet, as the window has them; put back afterwards
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // The theme changes the whole application, so the sheet, palette, font and style are noted
    // before it is applied. The guard puts them back also when an assertion ends the test early,
    // and later tests measure with the look they expect.
    const QString sheet = app->styleSheet();
    const QPalette palette = QApplication::palette();
    const QFont font = QApplication::font();
    const QString style = app->style()->name();
    applyDesktopTheme(*app);
    const auto restore = qScopeGuard([&] {
        app->setStyleSheet(sheet);
        app->setStyle(style);
        QApplication::setPalette(palette);
        QApplication::setFont(font);
    });
    for (const char *language : {"de", "ar", "en"}) {
        for (const int width : {1280, 900}) {
            PageFixture f;
            f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
            ShownPage shown(f);
            shown.scope.resize(width, 800);
            shown.settle(f);
            // With the variable set, a picture of each language and width is saved into that
            // directory for a look by eye. Without it nothing is written, and the checks are the
            // same either way.
            if (qgetenv("QUINTREL_SHOT_DIR").size())
                shown.scope.grab().save(QString::fromLocal8Bit(qgetenv("QUINTREL_SHOT_DIR")) + QStringLiteral("/sessions-")
                    + QString::fromLatin1(language) + QString::number(width) + QStringLiteral(".png"));
            for (const char *view : {"trackDays", "fastestLaps"}) {
                auto *segment = shown.find<QPushButton>(QStringLiteral("sessions-library-view-") + QString::fromLatin1(view));
                ASSERT_NE(segment, nullptr) << language << width << view;
                EXPECT_FALSE(segment->icon().isNull()) << language << width << view;
                // The size hint is what the button needs for the content it has now. That covers
                // both forms: with its label it has to be wide enough for the words, and as an
                // icon alone it needs correspondingly less.
                EXPECT_GE(segment->width(), segment->sizeHint().width())
                    << language << " " << width << " " << view << " " << segment->text().toStdString();
            }
        }
    }
}

} // namespace
} // namespace quintrel
