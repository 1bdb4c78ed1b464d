/*
 * Drives the pane that lists friends who share sessions, and the view of one such session, against
 * scripted shares whose answers can be held, failed and counted. One test races two friends'
 * loads, retries a failed one and probes the width limits. Another walks down to a lap and back up
 * by Escape, and a third shows session views on their own under differing contexts. Steps inside a
 * test build on the state left by earlier steps, and load counters are read as running totals, so
 * their order matters. Results that arrive later are awaited with runTask or waitUntil before they
 * are read.
 */
#include "apps/desktop/tests/features/community/community_screens_fixture.h"

namespace quintrel {
namespace {

using namespace community_screens_test;

TEST_F(CommunityScreensTest, SharedSessionsOfAFriendLeftBeforeTheyArriveAreDroppedAndAFailedListRetriesThatFriendOnly)
{
    Install &in = install(QStringLiteral("alice"));
    // Declared ahead of the model and the pane, so it is destroyed after them. The gate and the
    // failing owners set further down reach the model because it keeps working on this same
    // object.
    testing::ScriptedShares shares;
    shares.sharers = {QStringLiteral("ann"), QStringLiteral("ben")};
    // Each owner shares one session named after them, such as ann-1. The row lookups below put
    // "shared-session-" in front of that id.
    for (const QString &owner : {QStringLiteral("ann"), QStringLiteral("ben")}) {
        SessionRecordingSummary session;
        session.id = owner + QStringLiteral("-1");
        session.trackName = QStringLiteral("Spa");
        shares.sessionsByOwner[owner] = {session};
    }
    // Ben's name is 5,000 letters of markup; it is shown as typed and never widens the pane.
    const QString endless = QStringLiteral("<i>") + QString(5000, QChar(u'M')) + QStringLiteral("</i>");
    // Only ben gets a profile. ann must stay without one, or the check of the uid fallback below
    // would test nothing. The stored name is 5,007 characters long: 5,000 letters and 7 characters
    // of tags.
    saveProfile(QStringLiteral("ben"), endless, QStringLiteral("ben_b"));
    SharedViewModel model(shares, *in.repositories.profileRepository);
    testing::runTask(model.load());
    SharedPane pane(model, SharedSessionAccess {}, {}, context());
    pane.resize(1000, 600);
    pane.show();
    // Qt posts layout requests instead of handling them at once, so the queue is emptied before
    // widgets and size hints are read.
    drainPostedEvents();
    // Without a profile a sharer is listed by uid, with its first letter.
    auto *ann = find(&pane, "shared-friend-ann");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->findChild<CommunityAvatar *>()->initial(), QStringLiteral("A"));
    auto *benTitle = find(&pane, "shared-friend-ben")->findChild<QLabel *>();
    EXPECT_EQ(benTitle->text(), endless);
    // QLabel's default AutoText format would recognise the tags and render the name as italics;
    // plain text is what keeps them readable as typed.
    EXPECT_EQ(benTitle->textFormat(), Qt::PlainText);
    // The minimum size hint is what a layout above the pane would have to honour. A title that
    // asked for room for its whole text would push it far past 1000.
    EXPECT_LT(pane.minimumSizeHint().width(), 1000);

    // With the gate held, neither friend's answer can arrive until both have been opened. That
    // puts ann's answer behind the moment she was left, which is the case under test.
    shares.gate.hold();
    // A QCoro task starts running at the call, not when it is awaited, so this load is already
    // under way when the pane goes back. The task is kept to be run to its end after the release.
    auto first = pane.openFriend(model.friends().at(0));
    pane.backToSharers();
    auto second = pane.openFriend(model.friends().at(1));
    shares.gate.release();
    // Both tasks are finished before anything is checked, so the answer for ann has had its chance
    // to overwrite ben's. Tasks can only be moved, hence std::move.
    testing::runTask(std::move(first));
    testing::runTask(std::move(second));
    ASSERT_TRUE(pane.sessions());
    // A size of one rules out both lists being merged, and the id on the next line tells whose
    // list was kept.
    ASSERT_EQ(pane.sessions()->size(), 1u);
    EXPECT_EQ(pane.sessions()->front().id, QStringLiteral("ben-1"));
    EXPECT_NE(find(&pane, "shared-session-ben-1"), nullptr);
    EXPECT_EQ(find(&pane, "shared-session-ann-1"), nullptr);
    drainPostedEvents();
    EXPECT_EQ(find<QLabel>(&pane, "community-shared-friend-title")->text(), endless);
    EXPECT_LT(pane.minimumSizeHint().width(), 1000);

    shares.failingOwners.insert(QStringLiteral("ann"));
    // Only ann's load fails; the sharers themselves are not asked for again.
    testing::runTask(pane.openFriend(model.friends().at(0)));
    auto *retry = find<QPushButton>(&pane, "community-shared-retry");
    ASSERT_NE(retry, nullptr);
    // Cleared before the click, since the retry has to succeed for the row to appear. The click
    // hands back no task to run, so the row is polled for.
    shares.failingOwners.clear();
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return find(&pane, "shared-session-ann-1") != nullptr; }));
    // The single load is the one made by the test at the start. Had the retry reloaded the sharers
    // as well, this would be 2.
    EXPECT_EQ(shares.sharerLoads, 1);

    // With a session open: at 1000 the friend's list stays beside it with the session marked, at
    // 800 the session replaces it; the session view is the same one throughout.
    pane.showSession(pane.sessions()->front());
    // Remembered so that the later comparisons can tell a view that was kept from one that was
    // rebuilt: a new object would have another address.
    SharedSessionView *view = pane.sessionView();
    ASSERT_NE(view, nullptr);
    auto *row = find<QPushButton>(&pane, "shared-session-ann-1");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isChecked());
    pane.resize(800, 600);
    drainPostedEvents();
    EXPECT_EQ(find(&pane, "shared-session-ann-1"), nullptr);
    EXPECT_EQ(pane.sessionView(), view);
    EXPECT_TRUE(view->isVisible());
    // Going back to 1000 looks the row up by name again instead of using the earlier pointer,
    // because the list was gone from the pane in between.
    pane.resize(1000, 600);
    EXPECT_NE(find(&pane, "shared-session-ann-1"), nullptr);
    EXPECT_EQ(pane.sessionView(), view);

    struct Width {
        int width;
        SharedPane::Layout layout;
    };
    // Both sides of each limit are tried: 759 is narrow, 760 to 919 is wide, and 920 upwards adds
    // the list. This is why 800 above showed the session alone and 1000 showed it beside the list.
    for (const Width w : {Width {759, SharedPane::Layout::narrow}, Width {760, SharedPane::Layout::wide}, Width {919, SharedPane::Layout::wide},
             Width {920, SharedPane::Layout::wideWithList}})
        EXPECT_EQ(pane.layoutFor(w.width), w.layout) << w.width;
}

// Sharers, a friend, a session and a lap: the trail and Escape go back one level each time, and
// the session page under a lap keeps its state.
TEST_F(CommunityScreensTest, TheSharedPaneStepsBackOneLevelAtATime)
{
    testing::ScriptedShares shares;
    shares.sharers = {QStringLiteral("ann")};
    // Gives ann-1 and ann-2, started on successive days and ten minutes long. Their laps are
    // 62,000 ms each and follow without a gap, so lap 2 runs from 62,000 to 124,000.
    for (int n = 1; n <= 2; ++n) {
        SessionRecordingSummary session;
        session.id = QStringLiteral("ann-%1").arg(n);
        session.trackName = QStringLiteral("Spa");
        session.startedAt = QDateTime(QDate(2026, 5, n), QTime(9, 30), QTimeZone::utc());
        session.stoppedAt = session.startedAt.addSecs(600);
        for (int lap = 1; lap <= 2; ++lap)
            session.laps.append(
                SessionLapSummary {lap, (lap - 1) * 62'000, lap * 62'000, 62'000, SessionLapType::timed, lap == 1, std::nullopt});
        shares.sessionsByOwner[QStringLiteral("ann")].push_back(session);
    }
    // No profile is scripted, so the trail further down shows the uid "ann" as the friend's name.
    testing::ScriptedProfiles profiles;
    SharedViewModel model(shares, profiles);
    testing::runTask(model.load());
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layouts(preferences);
    SharedSessionAccess access;
    access.dataShareRepository = &shares;
    access.layoutStore = &layouts;
    auto *pane = new SharedPane(model, access, [this](const QString &place) { places.append(place); }, context());
    // Declared after the model, the shares and the stores that the pane works with, so those are
    // still alive when the host is destroyed.
    Hosted hosted(pane);
    // Set only by the People segment. It tells whether an Escape was used up inside the pane or
    // went on to the level above it.
    bool backToFriends = false;
    pane->setActive(true,
        QList<DesktopBreadcrumbSegment> {{QStringLiteral("Community"), [] {}}, {QStringLiteral("People"), [&] { backToFriends = true; }}});
    EXPECT_EQ(places.back(), QStringLiteral("people.shared"));

    // The click starts a load, so the place is compared only after the session's row has appeared.
    find<QPushButton>(pane, "shared-friend-ann")->click();
    ASSERT_TRUE(waitUntil([&] { return find(pane, "shared-session-ann-2") != nullptr; }));
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.friend"));
    find<QPushButton>(pane, "shared-session-ann-2")->click();
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.session"));
    SharedSessionView *view = pane->sessionView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->sessionPage(), nullptr);
    // Kept to prove after the first Escape that the page under the lap is the same object, not a
    // fresh one.
    SessionDetailPage *sessionPage = view->sessionPage();
    auto *grid = sessionPage->findChild<DesktopDataGrid *>();
    ASSERT_NE(grid, nullptr);
    // The grid's signal is emitted directly, standing in for the user opening a row. Both indexes
    // count from zero: session ann-2 and its lap with the number 2, which the trail then names
    // "Lap 2".
    Q_EMIT grid->openRequested(sessionLapKey(shares.sessionsByOwner[QStringLiteral("ann")][1].laps.at(1)));
    QStringList trail = hosted.trail();
    // The six are the two segments passed in, then Shared, ann, the session and the lap. The
    // session's own text is the one segment left uncompared.
    ASSERT_EQ(trail.size(), 6) << trail.join(u'/').toStdString();
    EXPECT_EQ(trail.mid(0, 4), (QStringList {QStringLiteral("Community"), QStringLiteral("People"), QStringLiteral("Shared"), QStringLiteral("ann")}));
    EXPECT_EQ(trail.back(), QStringLiteral("Lap 2"));
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.lapAnalysis"));
    EXPECT_TRUE(view->showsLapForTesting());
    // The lap fills the pane: no list of sharers or sessions beside it.
    EXPECT_EQ(find(pane, "shared-friend-ann"), nullptr);

    // Escape has to report that it was handled. This one closes the lap and nothing else, so the
    // view and its page must be the same objects as before.
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.session"));
    EXPECT_EQ(pane->sessionView(), view);
    EXPECT_EQ(view->sessionPage(), sessionPage);
    EXPECT_FALSE(view->showsLapForTesting());
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.friend"));
    EXPECT_NE(find(pane, "shared-session-ann-1"), nullptr);
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(places.back(), QStringLiteral("people.shared"));
    EXPECT_FALSE(pane->selectedFriend());
    // Checked before the last Escape, so that the flag can only come from the step that leaves the
    // list of sharers.
    EXPECT_FALSE(backToFriends);
    ASSERT_TRUE(hosted.escape());
    EXPECT_TRUE(backToFriends);

    // Coming back to the list asks nothing again: the rows stay as loaded, with no progress over them.
    pane->setActive(false, std::nullopt);
    pane->setActive(true, QList<DesktopBreadcrumbSegment> {{QStringLiteral("Community"), [] {}}, {QStringLiteral("People"), [] {}}});
    drainPostedEvents();
    // The one load is the test's own call at the start; activating the pane twice has added none.
    EXPECT_EQ(shares.sharerLoads, 1);
    EXPECT_FALSE(model.isLoading());
    EXPECT_NE(find(pane, "shared-friend-ann"), nullptr);
}

// A friend's session shows on the library's session page without any writing command; its
// route loads once per session, and the answer for a session left behind is dropped.
TEST_F(CommunityScreensTest, AFriendsSessionOpensReadOnlyOnTheSessionPageWithTheRouteOfTheSessionShown)
{
    auto streams = std::make_shared<testing::LapAnalysisStreams>();
    // Builds five samples one second apart, each 0.001 degrees further north: 52.0 gives 52.000 to
    // 52.004. The first latitude is what identifies a route later.
    auto routeAt = [](double latitude) {
        std::vector<SessionGpsSample> samples;
        for (int i = 0; i < 5; ++i) {
            GpsSampleRecord record;
            record.elapsedMs = i * 1000;
            record.latitude = latitude + i * 0.001;
            record.longitude = 13.0;
            samples.push_back(SessionGpsSample(record));
        }
        return GpsSampleList(samples);
    };
    auto sessionOf = [](const QString &id) {
        SessionRecordingSummary session;
        session.id = id;
        session.trackName = QStringLiteral("Spa");
        session.startedAt = QDateTime(QDate(2026, 5, 2), QTime(9, 30), QTimeZone::utc());
        session.stoppedAt = session.startedAt.addSecs(600);
        for (int n = 1; n <= 2; ++n)
            session.laps.append(SessionLapSummary {n, (n - 1) * 62'000, n * 62'000, 62'000, SessionLapType::timed, n == 1, std::nullopt});
        return session;
    };
    // One starting latitude per session, so the first sample alone reveals whose route is on
    // display.
    for (const auto &[id, latitude] : {std::pair {"s1", 52.0}, std::pair {"s2", 53.0}, std::pair {"s3", 54.0}})
        streams->gps[QString::fromLatin1(id)] = routeAt(latitude);
    testing::ScriptedShares shares;
    shares.source = streams;
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layouts(preferences);
    SharedSessionAccess access;
    access.dataShareRepository = &shares;
    access.layoutStore = &layouts;
    access.units = install(QStringLiteral("alice")).units.get();
    CommunityScreenContext withTimers = context();
    withTimers.timers = &world.time;
    std::vector<int> opened;
    SharedSessionView view(QStringLiteral("ann"), access, withTimers, [&](const SessionLapSummary &lap) { opened.push_back(lap.number); });
    view.resize(1200, 800);
    view.setVisible(true);
    // The size is tested first, which keeps front() from being called on an empty route. The
    // tolerance is far below the 0.001 step, and a missing latitude counts as 0 and does not
    // match.
    auto routeStartsAt = [&](double latitude) {
        return view.route().size() == 5 && qAbs(view.route().front().latitude().value_or(0) - latitude) < 1e-9;
    };

    const SessionRecordingSummary first = sessionOf(QStringLiteral("s1"));
    // No lap means the session page itself; passing a lap opens the lap page over it.
    view.show(first, std::nullopt);
    SessionDetailPage *page = view.sessionPage();
    ASSERT_NE(page, nullptr);
    drainPostedEvents();
    EXPECT_TRUE(page->isVisible());
    EXPECT_NE(find(&view, "session-lap-table"), nullptr);
    // Absence is checked by object name, so these strings have to stay equal to the names the
    // session page gives its writing commands.
    for (const char *command : {"desktop-session-data-export-action", "desktop-session-export-action", "session-notes-text"})
        EXPECT_EQ(find(&view, command), nullptr) << command;
    ASSERT_TRUE(waitUntil([&] { return routeStartsAt(52.0); }));
    EXPECT_EQ(shares.sourcesMade, QStringList {QStringLiteral("ann")});

    // The lap table opens a lap through the host; the same session with a lap loads no route.
    auto *grid = page->findChild<DesktopDataGrid *>();
    ASSERT_NE(grid, nullptr);
    // The callback receives lap number 2, taken from index 1. The view only reports the request;
    // moving on to the lap is up to its host, so the test calls show itself on the step after.
    Q_EMIT grid->openRequested(sessionLapKey(first.laps.at(1)));
    EXPECT_EQ(opened, std::vector<int> {2});
    view.show(first, first.laps.at(1));
    EXPECT_TRUE(view.showsLapForTesting());
    // The lap workbench over the friend's telemetry, without a video band: no footage is offered.
    DesktopLapAnalysisPage *lapPage = view.lapPage();
    ASSERT_NE(lapPage, nullptr);
    drainPostedEvents();
    EXPECT_TRUE(lapPage->isVisible());
    EXPECT_EQ(find(&view, "lap-analysis-video-pane"), nullptr);
    EXPECT_FALSE(page->isVisible());
    // Another lap of the same session keeps the workbench.
    view.show(first, first.laps.at(0));
    EXPECT_EQ(view.lapPage(), lapPage);
    view.show(first, std::nullopt);
    EXPECT_FALSE(view.showsLapForTesting());
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(view.sessionPage(), page);
    // The first session has been shown four times by now, twice with a lap, and its route was
    // fetched once.
    EXPECT_EQ(view.routeLoads(), 1);

    // Another session empties the route at once; a slow answer for it is dropped once a third shows.
    const auto held = streams->hold(QStringLiteral("s2"));
    // The hold was placed before this call, so the answer for s2 is stuck from the start. The
    // route is then read without letting events run, which shows it is emptied within show and not
    // when the answer arrives.
    view.show(sessionOf(QStringLiteral("s2")), std::nullopt);
    EXPECT_TRUE(view.route().empty());
    view.show(sessionOf(QStringLiteral("s3")), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return routeStartsAt(54.0); }));
    // Lets the s2 answer out only after the s3 route is in place. If it were accepted, the route
    // would start at 53.0.
    held->setValue();
    // Something that must not happen offers no condition to wait for, so events simply run for a
    // while before the route is looked at again.
    testing::waitForEvents(20);
    EXPECT_TRUE(routeStartsAt(54.0));
    // One load each for s1, s2 and s3; the dropped answer still counts as a load. The source is
    // made once for the friend and serves all three.
    EXPECT_EQ(view.routeLoads(), 3);
    EXPECT_EQ(shares.sourcesMade.size(), 1);

    // Given where laps come from, the friend's lap list offers its add button, and the button
    // opens the add-lap dialog over the friend's lap.
    CommunityScreenContext withSources = withTimers;
    auto sources = std::make_shared<AddComparisonLapSources>();
    sources->loadSessions = []() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary> {}; };
    // A plain pointer that owns nothing. The streams are held by the shared pointer at the top of
    // the test, which outlives the views.
    sources->playbackDataSource = streams.get();
    withSources.comparisonSources = sources;
    SharedSessionView adding(QStringLiteral("ann"), access, withSources, [](const SessionLapSummary &) {});
    adding.resize(1200, 800);
    adding.setVisible(true);
    adding.show(first, first.laps.at(1));
    ASSERT_NE(adding.lapPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return find(&adding, "lap-analysis-add-lap") != nullptr; }));
    // The first view is still alive and was built without sources, so it serves as the
    // counterexample.
    EXPECT_EQ(find(&view, "lap-analysis-add-lap"), nullptr) << "no sources, no add button";
    auto *add = qobject_cast<QAbstractButton *>(find(&adding, "lap-analysis-add-lap"));
    ASSERT_NE(add, nullptr);
    add->click();
    // The lookup gives null until the dialog exists, so that is tested before its visibility.
    ASSERT_TRUE(waitUntil([&] {
        auto *dialog = adding.findChild<QWidget *>(QStringLiteral("add-comparison-lap-dialog"));
        return dialog && dialog->isVisible();
    }));
    adding.findChild<QDialog *>(QStringLiteral("add-comparison-lap-dialog"))->reject();

    // Given the band's players, the friend's lap page shows the band saying there is no footage,
    // opens no player and offers no way to add footage to the friend's session.
    CommunityScreenContext withBand = withTimers;
    auto band = std::make_shared<LapVideoPairServices>();
    band->timers = &world.time;
    band->clock = &world.time;
    int playersMade = 0;
    // Counts its calls and returns no player. The count has to stay at zero, because a session
    // without footage has nothing to play.
    band->players = [&playersMade]() -> std::shared_ptr<LapVideoPlayer> {
        ++playersMade;
        return nullptr;
    };
    withBand.lapVideoBand = band;
    SharedSessionView banded(QStringLiteral("ann"), access, withBand, [](const SessionLapSummary &) {});
    banded.resize(1200, 800);
    banded.setVisible(true);
    banded.show(first, first.laps.at(1));
    ASSERT_NE(banded.lapPage(), nullptr);
    // Waiting for the message first gives the checks below their meaning: the band has been built
    // by then, so buttons that are missing are really not offered.
    ASSERT_TRUE(waitUntil([&] { return find(&banded, "lap-video-no-footage") != nullptr; }));
    EXPECT_NE(find(&banded, "lap-analysis-video-pane"), nullptr);
    for (const char *add : {"lap-video-add-session-footage", "lap-video-add-footage"})
        EXPECT_EQ(find(&banded, add), nullptr) << add;
    EXPECT_EQ(playersMade, 0);
}

} // namespace
} // namespace quintrel
