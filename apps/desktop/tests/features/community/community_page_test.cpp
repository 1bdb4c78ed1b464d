/*
 * Drives the community page and its profile pane through the states a member meets: unavailable,
 * preparing, profile setup, sections and a failed profile load. Most tests install a member's
 * services from the fixture, build the page over them, and wait for the named state before
 * touching a section. Moving between sections, a feed session and a lap is followed through the
 * breadcrumb trail, the reported places and the Escape steps. The profile tests build the pane by
 * itself, with wrapped repositories or callbacks, so that an answer can be held, refused or
 * counted. Messages, places and the localization are shared through the fixture, so expectations
 * usually look at the latest entry.
 */
#include "apps/desktop/tests/features/community/community_screens_fixture.h"

namespace quintrel {
namespace {

using namespace community_screens_test;

TEST_F(CommunityScreensTest, WithoutCommunityServicesTheUnavailableMessageShowsAtOnce)
{
    // Without services there is nothing to prepare. The state is therefore checked straight after
    // construction, with no waiting, and no view model is created.
    CommunityPage page(services(nullptr));
    EXPECT_EQ(currentState(page), QStringLiteral("community-unavailable"));
    EXPECT_EQ(find<QLabel>(&page, "community-unavailable-body")->text(), QStringLiteral("Community is not available in this build."));
    EXPECT_EQ(page.communityViewModel(), nullptr);
}

// The install's preparation step is held at a gate, which keeps the page at its progress state for
// as long as the test needs.
TEST_F(CommunityScreensTest, BeforePreparationOnlyProgressShowsAndAnEarlyCloseCreatesNothing)
{
    testing::AnswerGate attestation;
    attestation.hold();
    Install &in = install(QStringLiteral("alice"), [&attestation]() -> QCoro::Task<void> { co_await attestation.pass(); });
    auto page = std::make_unique<CommunityPage>(services(in.community.get()));
    drainPostedEvents();
    EXPECT_EQ(currentState(*page), QStringLiteral("community-progress"));
    EXPECT_EQ(page->communityViewModel(), nullptr);
    // The page is destroyed while preparation is still suspended. Releasing the gate then lets the
    // waiting coroutine run on, and draining the events gives it the chance to finish with the
    // page already gone. The gate is a local captured by reference, so it has to be released
    // before the test returns.
    page.reset();
    attestation.release();
    drainPostedEvents();
}

TEST_F(CommunityScreensTest, SetupThenSectionsWithTrailsPlacesAndTheReturnCheck)
{
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    // The setup form is recognised by its own widget, because the page's state name is empty while
    // it shows.
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("") && find(&page, "community-profile-setup"); }));
    auto *setup = find(&page, "community-profile-setup");
    ASSERT_NE(find<QPushButton>(setup, "community-profile-sign-out"), nullptr);
    // On a small screen's page every wrapped note is shown whole.
    hosted.scope.resize(600, 420);
    drainPostedEvents();
    for (QLabel *note : setup->findChildren<QLabel *>()) {
        if (!note->isVisible() || !note->wordWrap())
            continue;
        // A wrapped label that is shorter than its height for the current width would have its
        // last lines cut off.
        EXPECT_GE(note->height(), note->heightForWidth(note->width())) << note->text().toStdString();
    }
    auto *save = find<QPushButton>(setup, "community-profile-save");
    EXPECT_FALSE(save->isEnabled());
    typeInto(find<QLineEdit>(setup, "community-profile-display-name"), QStringLiteral("Alice"));
    typeInto(find<QLineEdit>(setup, "community-profile-username"), QStringLiteral("Alice_R"));
    // Saving becomes possible only after the username check has answered, and that answer arrives
    // later than the typing.
    ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
    EXPECT_TRUE(find<QLabel>(setup, "community-profile-username-available")->isVisible());
    save->click();
    // The profile's watch may show the sections before the save's own answer says so.
    ASSERT_TRUE(waitUntil([&] {
        return currentState(page) == QStringLiteral("community-sections") && messages.contains(QStringLiteral("Profile saved"));
    }));
    // The sections' panes are drawn at the compact density.
    ASSERT_NE(page.sectionWidgetForTesting(CommunitySection::leaderboards), nullptr);
    EXPECT_TRUE(quintrel::testing::underDenseRegion(page.sectionWidgetForTesting(CommunitySection::leaderboards)));
    EXPECT_EQ(page.section(), CommunitySection::leaderboards);
    EXPECT_EQ(hosted.trail(), QStringList {QStringLiteral("Community")});
    EXPECT_EQ(places.back(), QStringLiteral("leaderboards"));

    page.selectSection(CommunitySection::profile);
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("Your profile")}));
    auto *edit = find(&page, "community-profile-edit");
    ASSERT_NE(edit, nullptr);
    // The edit form reuses the username field but locks it, so a saved username cannot be changed
    // here.
    EXPECT_FALSE(find<QLineEdit>(edit, "community-profile-username")->isEnabled());
    // Escape steps back one level: from Profile to Leaderboards.
    EXPECT_TRUE(hosted.escape());
    EXPECT_EQ(page.section(), CommunitySection::leaderboards);

    page.selectSection(CommunitySection::activity);
    // The feed's view model is expected once Activity has been selected.
    ASSERT_NE(page.feedViewModel(), nullptr);
    drainPostedEvents();
    QStringList ids;
    for (const auto &a : hosted.controller.actions())
        ids << a.id;
    // The shell is offered just one action for this section, which refreshes the feed.
    EXPECT_EQ(ids, QStringList {QStringLiteral("community-refresh-activity")});

    // Hidden and shown again: the speed unit is read again, not on the first showing.
    page.setShownInShell(true);
    // The count is taken after the first showing, so whatever that showing did is already part of
    // the baseline. Only hiding and showing again can raise it.
    const quint64 reads = in.units->readGeneration();
    page.setShownInShell(false);
    page.setShownInShell(true);
    EXPECT_GT(in.units->readGeneration(), reads);
    // The read that showing set off ends with the test.
    testing::runTask(in.units->loadSpeedUnit());
}

// The breakpoints are tested as plain functions of width and text scale, on both sides of each
// limit. For the page the limit is 900 times the scale, so at 1.5 it is 1350, and 1349 is already
// narrow.
TEST_F(CommunityScreensTest, TheSideIndexGivesWayToTheMenuBelowTheScaledBreakpoint)
{
    struct Case {
        double width, scale;
        bool wide;
    };
    // A scale below 1 does not lower the limit in proportion. At 0.8 it would be 720 and a width
    // of 760 would count as wide, but the expected answer is narrow.
    for (const Case c : {Case {900, 1, true}, Case {899, 1, false}, Case {1350, 1.5, true}, Case {1349, 1.5, false}, Case {760, 0.8, false}})
        EXPECT_EQ(isCommunityPageWide(c.width, c.scale), c.wide) << c.width << " " << c.scale;
    // The friends pane has its own limit of 760, which becomes 760 x 1.5 = 1140 at the larger
    // scale.
    for (const Case c : {Case {760, 1, true}, Case {759, 1, false}, Case {1140, 1.5, true}})
        EXPECT_EQ(isFriendsPaneWide(c.width, c.scale), c.wide) << c.width;
    // The feed changes at 748, or 748 x 1.5 = 1122 at the larger scale.
    for (const Case c : {Case {748, 1, true}, Case {747, 1, false}, Case {1122, 1.5, true}, Case {1121, 1.5, false}})
        EXPECT_EQ(isFeedWide(c.width, c.scale), c.wide) << c.width;
}

// Resized as a window would be: the side index from 900 times the text scale, the menu below.
TEST_F(CommunityScreensTest, ThePageSwapsItsSideIndexForTheSectionMenuAtTheScaledBreakpoint)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    Install &in = install(QStringLiteral("alice"));
    struct Case {
        double scale;
        int width;
        bool wide;
    };
    // The text scale is handed over with the services at construction, so each scale gets a page
    // of its own, which is then only resized.
    for (const double scale : {1.0, 1.5}) {
        CommunityPage::Services s = services(in.community.get());
        s.context.textScale = scale;
        CommunityPage page(std::move(s));
        page.resize(1400, 700);
        page.show();
        ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
        // One table serves both scales and the cases of the other scale are skipped. The last case
        // shows that 900, wide at scale 1, is too narrow at 1.5.
        for (const Case c : {Case {1.0, 900, true}, Case {1.0, 899, false}, Case {1.5, 1350, true}, Case {1.5, 1349, false},
                 Case {1.5, 900, false}}) {
            if (c.scale != scale)
                continue;
            page.resize(c.width, 700);
            EXPECT_EQ(page.isWide(), c.wide) << c.width << " at " << scale;
            EXPECT_EQ(find(&page, "community-section-index")->isVisible(), c.wide) << c.width;
            EXPECT_EQ(find(&page, "community-section-menu")->isVisible(), !c.wide) << c.width;
        }
    }

    // The compact menu lists every section, with a divider before Profile; a second press closes it.
    CommunityPage page(services(in.community.get()));
    // A width of 700 is below the limit of 900, so the menu button stands in for the side index.
    page.resize(700, 700);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    auto *menuButton = find<QPushButton>(&page, "community-section-menu");
    EXPECT_EQ(menuButton->text(), QStringLiteral("Leaderboards"));
    menuButton->click();
    // Held by a guarded pointer, since closing the menu may delete it. The check after the second
    // press accepts either outcome.
    QPointer<QMenu> menu = find<QMenu>(&page, "community-section-menu-items");
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
    EXPECT_EQ(items.join(u' '), QStringLiteral("community-section-leaderboards community-section-activity community-section-people | "
                                               "community-section-profile"));
    menuButton->click();
    EXPECT_TRUE(!menu || !menu->isVisible());
    drainPostedEvents();
    menuButton->click();
    // Looked up again, because the third press may have built a new menu and the earlier pointer
    // may be null by now.
    menu = find<QMenu>(&page, "community-section-menu-items");
    ASSERT_TRUE(menu);
    menu->findChild<QAction *>(QStringLiteral("community-section-people"))->trigger();
    EXPECT_EQ(page.section(), CommunitySection::people);
    EXPECT_EQ(menuButton->text(), QStringLiteral("People"));
}

// A friend's session opened from the feed: the trail names the owner, the start and the lap, and
// Escape goes back one level at a time; the open session outlives a visit to another section.
TEST_F(CommunityScreensTest, AFeedSessionAndItsLapStepBackOneLevelAtATime)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    // Only a friend's session stays open.
    befriend(QStringLiteral("alice"), QStringLiteral("bob"));
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    SessionRecordingSummary session;
    session.id = QStringLiteral("bob-1");
    session.trackName = QStringLiteral("Spa");
    session.startedAt = QDateTime(QDate(2026, 5, 2), QTime(9, 30), QTimeZone::utc());
    session.stoppedAt = session.startedAt.addSecs(600);
    // The two laps follow on from each other: the second runs from 70'000 to 132'000, which is
    // 62'000. One is an out lap and the other a timed lap, as the trail words them differently.
    session.laps.append(SessionLapSummary {1, 0, 70'000, 70'000, SessionLapType::out, false, std::nullopt});
    session.laps.append(SessionLapSummary {2, 70'000, 132'000, 62'000, SessionLapType::timed, true, std::nullopt});
    const OpenSharedSession open {QStringLiteral("bob"), QStringLiteral("Bob"), session, std::nullopt};
    page.selectSection(CommunitySection::activity);
    page.openFeedSession(open);
    // The cast gives null if the section's widget is of another type, so it is asserted before
    // use.
    auto *feed = qobject_cast<FeedPane *>(page.sectionWidgetForTesting(CommunitySection::activity));
    ASSERT_NE(feed, nullptr);
    ASSERT_NE(feed->sessionView(), nullptr);
    EXPECT_TRUE(feed->sessionView()->isVisible());
    // The refresh action belongs to the list of sessions, and it is withdrawn while a single
    // session covers it.
    EXPECT_TRUE(hosted.controller.actions().isEmpty());

    page.selectFeedLap(session.laps.at(1));
    QStringList trail = hosted.trail();
    // The five steps are Community, Activity, the owner, the session's start and the lap. The size
    // is asserted first because the checks below rely on the positions.
    ASSERT_EQ(trail.size(), 5) << trail.join(u'/').toStdString();
    EXPECT_EQ(trail.mid(0, 3), (QStringList {QStringLiteral("Community"), QStringLiteral("Activity"), QStringLiteral("Bob")}));
    EXPECT_EQ(trail.back(), QStringLiteral("Lap 2"));
    EXPECT_EQ(places.back(), QStringLiteral("activity.lapAnalysis"));
    page.selectFeedLap(session.laps.at(0));
    // An out lap is named by its type and not by its number. Choosing it replaces the open lap, so
    // one Escape is still enough to leave the lap level.
    EXPECT_EQ(hosted.trail().back(), localization.l10n().outLap());

    // Escape: the lap, then the session, then the section.
    ASSERT_TRUE(hosted.escape());
    // Called without an argument, this returns the session that is open, or nothing. Leaving the
    // lap must not close the session beneath it.
    EXPECT_EQ(page.openFeedSession(), open);
    EXPECT_EQ(hosted.trail().size(), 4);
    EXPECT_EQ(places.back(), QStringLiteral("activity.session"));
    ASSERT_TRUE(hosted.escape());
    EXPECT_FALSE(page.openFeedSession());
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("Activity")}));
    EXPECT_EQ(places.back(), QStringLiteral("activity"));
    EXPECT_FALSE(feed->sessionView()->isVisible());
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(page.section(), CommunitySection::leaderboards);
    // Leaderboards is the bottom level. Escape reports that it was not used, so the page has
    // nothing further to step back from.
    EXPECT_FALSE(hosted.escape());

    // Kept while another section shows; a second click on Activity returns to the list.
    page.selectSection(CommunitySection::activity);
    page.openFeedSession(open);
    page.selectSection(CommunitySection::leaderboards);
    EXPECT_EQ(places.back(), QStringLiteral("leaderboards"));
    find<QPushButton>(&page, "community-index-activity")->click();
    // The first click only returns to the section, and the session comes back with it. The click
    // after that falls on the section already showing, and that is what closes the session.
    EXPECT_EQ(page.openFeedSession(), open);
    EXPECT_EQ(places.back(), QStringLiteral("activity.session"));
    find<QPushButton>(&page, "community-index-activity")->click();
    EXPECT_FALSE(page.openFeedSession());
}

// A language change with every section built: the index, the trail, the empty feed and each
// pane's fixed texts are worded anew, in the same widgets (nothing rebuilt, the section kept).
TEST_F(CommunityScreensTest, ALanguageChangeRewordsEveryBuiltSectionInPlace)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    // A section's widgets are expected once it has been selected, so each one is visited before
    // the language changes. Activity goes last because it must be the section on show from here to
    // the final checks.
    for (const CommunitySection section : {CommunitySection::people, CommunitySection::profile, CommunitySection::activity})
        page.selectSection(section);
    ASSERT_TRUE(waitUntil([&] { return page.feedViewModel() && !page.feedViewModel()->isLoading(); }));
    drainPostedEvents();
    QWidget *feed = page.sectionWidgetForTesting(CommunitySection::activity);
    // The empty feed's message is shown once the pane has laid out its first page.
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>(&page, "community-feed-message")->isVisible(); }));

    using Words = QString (AppLocalizations::*)() const;
    struct Shown {
        const char *name;
        Words words;
    };
    // Each widget name is paired with the member function that supplies its text, so the same
    // table can be read in whichever language is current.
    const Shown shown[] = {
        {"community-index-leaderboards", &AppLocalizations::communityLeaderboardsTab},
        {"community-index-activity", &AppLocalizations::communityActivityTab},
        {"community-index-people", &AppLocalizations::communityPeopleTab},
        {"community-feed-message", &AppLocalizations::communityFeedEmpty},
        {"leaderboard-scope-friends", &AppLocalizations::communityLeaderboardScopeFriends},
        {"community-people-surface-friends", &AppLocalizations::communityFriendsTab},
        {"community-profile-leaderboard-opt-in", &AppLocalizations::communityLeaderboardOptInLabel},
    };
    // Labels and buttons have unrelated text functions, so the widget's type decides which is
    // called. Anything else gives a marker that matches no translation and so fails the
    // comparison.
    const auto textOf = [&](const char *name) {
        QWidget *widget = find(&page, QString::fromLatin1(name));
        if (auto *label = qobject_cast<QLabel *>(widget))
            return label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            return button->text();
        return QStringLiteral("(none)");
    };
    // The texts are copied before the switch, because the same widgets are reworded in place and
    // their old wording cannot be read afterwards.
    QStringList english;
    for (const Shown &s : shown)
        english << textOf(s.name);

    localization.setLocale(AppLocale {"de", {}, {}});
    drainPostedEvents();
    const AppLocalizations &de = localization.l10n();
    // Walked by reference, not by index: g++ 12 miscompiles the bounds check of the indexed
    // form under the undefined-behaviour sanitizer and reports an index past the table.
    qsizetype i = 0;
    for (const Shown &s : shown) {
        EXPECT_EQ(textOf(s.name), (de.*s.words)()) << s.name;
        // This guards the check above it. If a text were the same in both languages, that check
        // would pass even when the widget had never been reworded.
        EXPECT_NE(textOf(s.name), english.value(i++)) << s.name;
    }
    EXPECT_EQ(find<DesktopGridHeaderCell>(&page, "community-leaderboard-header-driver")->label(), de.communityDisplayNameLabel());
    EXPECT_EQ(find<DesktopGridHeaderCell>(&page, "community-feed-header-date")->label(), de.desktopColumnDate());
    EXPECT_EQ(hosted.trail(), (QStringList {de.navCommunity(), de.communityActivityTab()}));
    // The same pointer as before the change means that the pane was reworded and not built again.
    EXPECT_EQ(page.sectionWidgetForTesting(CommunitySection::activity), feed);
    EXPECT_EQ(page.section(), CommunitySection::activity);
}

// The shell's account button follows the member's profile name: none before the profile, then
// the saved name as soon as the save is done.
TEST_F(CommunityScreensTest, TheMemberNameFollowsTheSavedProfile)
{
    Install &in = install(QStringLiteral("alice"));
    QList<std::optional<QString>> names;
    Subscription watch = in.community->watchMemberName([&names](const std::optional<QString> &name) { names.append(name); });
    // The watch reports even when there is no profile: its first value is an empty optional, which
    // differs from not having been called yet.
    ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
    EXPECT_EQ(names.back(), std::nullopt);
    saveProfile(QStringLiteral("alice"), QStringLiteral("  Walker One "), QStringLiteral("walker"));
    // The name was saved with spaces around it and is reported without them.
    ASSERT_TRUE(waitUntil([&] { return names.back() == QStringLiteral("Walker One"); }));
    watch.cancel();
    // The number of calls is noted after cancelling. The second save must leave it unchanged, and
    // draining the events first gives a late delivery the chance to show itself.
    const qsizetype heard = names.size();
    saveProfile(QStringLiteral("alice"), QStringLiteral("Walker Two"), QStringLiteral("walker"));
    drainPostedEvents();
    EXPECT_EQ(names.size(), heard);
}

// The setup form as typed into: each username state with its text and icon, the display name's
// error only once it was edited, and sign-out only after a yes.
TEST_F(CommunityScreensTest, TheSetupFormFollowsTheTypedTextsAndSignsOutOnlyOnYes)
{
    // Bob's username is taken before Alice opens the form, which gives the "@Bobby" case below
    // something to collide with.
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    Install &in = install(QStringLiteral("alice"));
    bool answer = false;
    int signOuts = 0;
    CommunityProfilePane::Inputs inputs;
    inputs.repository = in.repositories.profileRepository.get();
    inputs.onSignOut = [&signOuts]() -> QCoro::Task<> {
        ++signOuts;
        co_return;
    };
    // Stands in for the confirmation dialog and returns whatever the test has set. The answer is
    // captured by reference, so it can change between two clicks without rebuilding the pane.
    inputs.confirm = [&answer](QWidget *, const QString &title, const QString &) {
        EXPECT_EQ(title, QStringLiteral("Sign out without a profile?"));
        return answer;
    };
    CommunityProfilePane pane(inputs, context());
    pane.show();
    auto *name = find<QLineEdit>(&pane, "community-profile-display-name");
    auto *username = find<QLineEdit>(&pane, "community-profile-username");
    auto *nameNote = find<QLabel>(&pane, "community-profile-display-name-note");
    auto *note = find<QLabel>(&pane, "community-profile-username-note");
    auto *status = find<QLabel>(&pane, "community-profile-username-status");
    auto *available = find<QLabel>(&pane, "community-profile-username-available");
    auto *save = find<QPushButton>(&pane, "community-profile-save");

    EXPECT_EQ(nameNote->text(), QStringLiteral("How your name appears to friends"));
    // Spaces alone count as no name. The error appears because the field has now been edited,
    // whereas the untouched empty field showed only the hint.
    typeInto(name, QStringLiteral("   "));
    EXPECT_EQ(nameNote->text(), QStringLiteral("Enter a display name"));

    struct Case {
        QString typed, note, icon;
        bool available;
    };
    const QString hint = QStringLiteral("Letters, numbers and underscores");
    // Two letters are below the minimum of three. An empty field returns to the hint with no icon.
    // "@Bobby" loses its @ and matches bobby whatever its case, and "@Fast_Lap" is free. The empty
    // case also separates the two that share an icon, so the wait for the second cannot be met by
    // the icon left from the first.
    for (const Case &c : {Case {QStringLiteral("ab"), QStringLiteral("Use 3–20 letters, numbers or underscores"), QStringLiteral("error_outline"), false},
             Case {QString(), hint, QString(), false}, Case {QStringLiteral("@Bobby"), QStringLiteral("That username is taken"), QStringLiteral("error_outline"), false},
             Case {QStringLiteral("@Fast_Lap"), hint, QStringLiteral("check_circle"), true}}) {
        retypeInto(username, c.typed);
        // The icon is what the loop waits for, because the check's answer comes later. The note
        // and the available label are read after it has settled.
        ASSERT_TRUE(waitUntil([&] { return status->property("statusIcon").toString() == c.icon; })) << c.typed.toStdString();
        EXPECT_EQ(note->text(), c.note) << c.typed.toStdString();
        EXPECT_EQ(available->isVisible(), c.available) << c.typed.toStdString();
        // The display name is still blank: never savable.
        EXPECT_FALSE(save->isEnabled()) << c.typed.toStdString();
    }
    retypeInto(name, QStringLiteral("Fast"));
    // The username was already accepted, so a display name that is not blank was the last thing
    // missing and saving is possible without another wait.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(nameNote->text(), QStringLiteral("How your name appears to friends"));

    auto *signOut = find<QPushButton>(&pane, "community-profile-sign-out");
    signOut->click();
    drainPostedEvents();
    // The dialog answered no, so the click had no effect. Events are drained first so that a
    // sign-out already queued would be counted.
    EXPECT_EQ(signOuts, 0);
    answer = true;
    signOut->click();
    ASSERT_TRUE(waitUntil([&] { return signOuts == 1; }));
}

// While the answer is out the status slot turns a spinner in place of an icon.
TEST_F(CommunityScreensTest, TheUsernameCheckShowsASpinnerUntilItsAnswer)
{
    Install &in = install(QStringLiteral("alice"));
    // The wrapper has two gates, one for the username check and one for the save, so each kind of
    // waiting can be frozen and looked at by itself.
    HeldHandleCheck profiles(in.repositories.profileRepository);
    profiles.gate.hold();
    CommunityProfilePane::Inputs inputs;
    inputs.repository = &profiles;
    CommunityProfilePane pane(inputs, context());
    pane.show();
    auto *status = find<QLabel>(&pane, "community-profile-username-status");
    auto *spinner = find<DesktopSpinner>(&pane, "community-profile-username-checking");
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isVisible());
    retypeInto(find<QLineEdit>(&pane, "community-profile-username"), QStringLiteral("fast_lap"));
    // Every valid prefix asks; only the last answer counts.
    ASSERT_TRUE(waitUntil([&] { return profiles.gate.waiting > 0; }));
    drainPostedEvents();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(status->isVisible());
    // In the icon's place at the field's end.
    const QRect field = find(&pane, "community-profile-username")->geometry();
    EXPECT_GT(spinner->geometry().left(), field.right());
    EXPECT_EQ(spinner->geometry().center().y(), field.center().y());
    auto *save = find<QPushButton>(&pane, "community-profile-save");
    // The button's place is noted while the check is still out. The text that appears with the
    // answer must fit into space already reserved, or the button would shift.
    const QRect saveBefore = save->geometry();
    profiles.gate.release();
    ASSERT_TRUE(waitUntil([&] { return status->property("statusIcon").toString() == QStringLiteral("check_circle"); }));
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(status->isVisible());
    drainPostedEvents();
    EXPECT_TRUE(find(&pane, "community-profile-username-available")->isVisible());
    EXPECT_EQ(save->geometry(), saveBefore) << "the button stays under the pointer";

    // Return in the name moves on to the username; while saving a spinner stands in the label's place.
    auto *name = find<QLineEdit>(&pane, "community-profile-display-name");
    name->setFocus();
    typeInto(name, QStringLiteral("Fast"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(name, &enter);
    // The pane's own focus widget is asked, which works even when the test window is not the
    // active one. A field's hasFocus() would need an active window.
    EXPECT_EQ(pane.focusWidget(), find<QLineEdit>(&pane, "community-profile-username"));
    auto *saving = find<DesktopSpinner>(save, "community-profile-saving");
    ASSERT_NE(saving, nullptr);
    EXPECT_FALSE(saving->isVisible());
    // The width is noted while the label is still there. The button's text is emptied during a
    // save, and without a fixed width the button would shrink around the spinner.
    const int width = save->width();
    profiles.saveGate.hold();
    save->click();
    ASSERT_TRUE(waitUntil([&] { return profiles.saveGate.waiting > 0; }));
    drainPostedEvents();
    EXPECT_TRUE(saving->isVisible());
    EXPECT_TRUE(save->text().isEmpty());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->width(), width);
    EXPECT_TRUE(save->rect().contains(saving->geometry()));
    profiles.saveGate.release();
    ASSERT_TRUE(waitUntil([&] { return !saving->isVisible(); }));
    // The label returns once the save has ended, so the emptied text lasted only as long as the
    // spinner.
    EXPECT_EQ(save->text(), QStringLiteral("Save profile"));
}

// The box is unticked and the write is then refused. The form must not keep showing a choice that
// was never stored, so it goes back to the ticked value it was given.
TEST_F(CommunityScreensTest, AFailedOptInSaveSaysSoAndShowsTheStoredValues)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    Install &in = install(QStringLiteral("alice"));
    // The profile is read through the repository and handed to the pane, so the pane starts with
    // stored values and not as an empty setup form.
    const auto stored = testing::runTask(in.repositories.profileRepository->loadMyProfile());
    ASSERT_TRUE(stored);
    // Signed out behind the pane's back: every write is refused.
    CommunityProfilePane::Inputs inputs;
    inputs.repository = in.repositories.profileRepository.get();
    inputs.profile = *stored;
    CommunityProfilePane pane(inputs, context());
    pane.show();
    auto *leaderboard = find<QCheckBox>(&pane, "community-profile-leaderboard-opt-in");
    ASSERT_TRUE(leaderboard->isChecked());
    leaderboard->click();
    testing::runTask(world.member(QStringLiteral("alice")).auth.signOut());
    find<QPushButton>(&pane, "community-profile-save")->click();
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages.back(), QStringLiteral("Could not save your profile. Please try again."));
    EXPECT_TRUE(leaderboard->isChecked());
}

// The profile exists throughout and only the watch on it fails. The page must then show the
// failure with a retry, and not mistake the missing answer for a member who has no profile.
TEST_F(CommunityScreensTest, AFailedProfileWatchShowsTheMessageAndItsRetryReadsTheProfile)
{
    // The last argument changes the repositories as they are installed, so the page is built over
    // the failing watch from the start. The empty second argument means no preparation step is
    // supplied.
    Install &in = install(QStringLiteral("alice"), {}, [](CommunityRepositories &repos) {
        repos.profileRepository = std::make_shared<FailingProfileWatch>(repos.profileRepository);
    });
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    CommunityPage page(services(in.community.get()));
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-profile-load-failed"); }));
    EXPECT_EQ(find<QLabel>(&page, "community-profile-load-failed-body")->text(),
        QStringLiteral("Check your connection and try again. Your profile is safe — this is just a problem reading it."));
    find<QPushButton>(&page, "community-profile-load-failed-action")->click();
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    // The handle shows that the retry brought in the stored profile, and did not merely switch to
    // the sections.
    EXPECT_EQ(page.communityViewModel()->profile()->handle, QStringLiteral("alice_r"));
    // The speed unit read that the sections set off ends with the test.
    testing::runTask(in.units->loadSpeedUnit());
}

} // namespace
} // namespace quintrel
