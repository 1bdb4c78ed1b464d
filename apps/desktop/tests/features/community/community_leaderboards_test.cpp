/*
 * Checks the leaderboard from its plain functions up to the pane on screen. Two tests call the
 * sorting and the track picker directly with hand-made data. The rest seed rows through the
 * fixture, build a LeaderboardsPane over a LeaderboardViewModel and a FriendsViewModel, and load
 * the board with selectTrack. The first view model supplies the rows, while the second decides
 * what a driver's menu offers, so a test waits for both before it opens one. Clicks, key presses
 * and accessibility actions then drive the pane, and the results are read back from its rows,
 * menus, geometry and painted pixels.
 */
#include "apps/desktop/tests/features/community/community_screens_fixture.h"

namespace quintrel {
namespace {

using namespace community_screens_test;

// Ranks come from the loaded order and travel with their rows, so sorting reorders the rows
// without renumbering them. Each expected word is a uid followed by its rank: "c3" is driver c,
// loaded third.
TEST(LeaderboardSort, CarlessRowsGoLastAndRanksStay)
{
    auto entry = [](const char *uid, qint64 ms, std::optional<QString> car) {
        LeaderboardEntry e;
        e.uid = QString::fromUtf8(uid);
        e.displayName = e.uid;
        e.bestLapMs = ms;
        e.carName = std::move(car);
        return e;
    };
    // The first two laps tie at 60'000 to show what sorting does with equal times. Drivers b and d
    // cover both ways of having no car: no value at all, and a value holding an empty string.
    const std::vector<LeaderboardEntry> board {entry("a", 60'000, QStringLiteral("Zeta")), entry("b", 60'000, std::nullopt),
        entry("c", 61'000, QStringLiteral("alpha")), entry("d", 62'000, QString())};
    auto order = [&](LeaderboardColumn column, bool ascending) {
        QStringList uids;
        for (const auto &row : sortLeaderboardEntries(board, {column, ascending}))
            uids << QStringLiteral("%1%2").arg(row.entry.uid).arg(row.rank);
        return uids.join(u' ');
    };
    // Case is ignored: "alpha" comes before "Zeta", although a plain character comparison would
    // put the capital Z first. The car-less b and d follow in loaded order.
    EXPECT_EQ(order(LeaderboardColumn::car, true), QStringLiteral("c3 a1 b2 d4"));
    // Only the rows with a car are reversed. Sorting upwards and then flipping the whole list
    // would bring d and b to the front.
    EXPECT_EQ(order(LeaderboardColumn::car, false), QStringLiteral("a1 c3 b2 d4"));
    EXPECT_EQ(order(LeaderboardColumn::time, true), QStringLiteral("a1 b2 c3 d4"));
    // Tied rows keep their loaded order in this direction too, so a1 still precedes b2. A plain
    // reversal of the ascending result would give b2 a1.
    EXPECT_EQ(order(LeaderboardColumn::time, false), QStringLiteral("d4 c3 a1 b2"));
    // Ranks have no ties, so here the descending order is the exact reverse of the loaded one.
    EXPECT_EQ(order(LeaderboardColumn::rank, false), QStringLiteral("d4 c3 b2 a1"));
}

TEST(LeaderboardTrackPicker, SearchIgnoresCaseAndOwnTracksComeFirstOnlyWithoutSearch)
{
    auto track = [](const char *id, const char *name, std::optional<QString> layout) {
        TestTrack t;
        t.id = QString::fromUtf8(id);
        t.name = QString::fromUtf8(name);
        t.layoutId = layout;
        return t;
    };
    const std::vector<TestTrack> tracks {track("ring", "ring", QStringLiteral("gp")), track("oval", "Oval", QStringLiteral("full")),
        track("kart", "Kart Arena", QStringLiteral("short"))};
    // A row without a track is either the header or the divider, and is written as a bracketed
    // marker so that one joined string checks both the order and the kinds of row.
    auto names = [](const std::vector<LeaderboardPickerRow> &rows) {
        QStringList out;
        for (const auto &row : rows)
            out << (row.track ? row.track->name : (row.header ? QStringLiteral("[header]") : QStringLiteral("[divider]")));
        return out.join(u',');
    };
    // With no own tracks and no search there is neither header nor divider, just the tracks by
    // name, although they were passed in as ring, Oval, Kart Arena.
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, {}, QString())), QStringLiteral("Kart Arena,Oval,ring"));
    // A driver's own track is identified by track id and layout together, so the key needs both
    // "ring" and "gp" to match the first entry.
    const QSet<QString> mine {leaderboardTrackKey(QStringLiteral("ring"), QStringLiteral("gp"))};
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, mine, QString())), QStringLiteral("[header],ring,[divider],Kart Arena,Oval"));
    // The search text is trimmed and matched without regard to case. The match is one of the
    // driver's own tracks, yet it stands alone, because a search drops the header and the divider.
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, mine, QStringLiteral(" RING "))), QStringLiteral("ring"));
}

// The board over the real repository, with a stand-in only for the failing load.
TEST_F(CommunityScreensTest, TheBoardRetriesAFailedLoadSortsWithRanksKeptAndOffersTheDriverMenuByRelationship)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    saveProfile(QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("carol_c"));
    // Bob's request is sent from his own install before Alice's is made. It is what later turns
    // the first item of Bob's menu into an accept rather than an add.
    testing::runTask(install(QStringLiteral("bob")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    boardRow(QStringLiteral("bob"), QStringLiteral("Bob"), 60'000, std::nullopt);
    boardRow(QStringLiteral("alice"), QStringLiteral("Alice"), 61'000, QStringLiteral("Zeta"));
    boardRow(QStringLiteral("carol"), QStringLiteral("carol"), 62'000, QStringLiteral("alpha"));
    boardRow(QStringLiteral("dave"), QStringLiteral("Dave"), 63'000, QString());
    Install &in = install(QStringLiteral("alice"));
    // The wrapper goes between the view model and the real repository. Loads fail until its flag
    // is cleared, after which the seeded rows come through.
    auto boards = std::make_shared<FailingBoards>(in.repositories.leaderboardRepository);
    LeaderboardViewModel model(*in.repositories.friendsRepository, *boards, QStringLiteral("alice"), *in.units, catalog,
        []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack> {spa()}; });
    // Only the FriendsViewModel goes through the gate, so holding it later stalls a friend request
    // without stalling the board, which was given the plain repository.
    GatedFriends requests(*in.repositories.friendsRepository);
    FriendsViewModel friends(requests, *in.repositories.dataShareRepository, QStringLiteral("alice"), *in.repositories.profileRepository);
    auto pane = std::make_unique<LeaderboardsPane>(model, friends, context());
    pane->resize(1000, 700);
    pane->show();
    testing::runTask(model.selectTrack(spa()));
    ASSERT_TRUE(find(pane.get(), "leaderboard-retry")->isVisible());
    boards->fail = false;
    find<QPushButton>(pane.get(), "leaderboard-retry")->click();
    // The rows alone are not enough: the driver menus below depend on relationships, which the
    // friends view model loads separately.
    ASSERT_TRUE(waitUntil([&] { return pane->rows().size() == 4 && !friends.isLoading(); }));
    EXPECT_TRUE(find(pane.get(), "leaderboard-scope-friends")->isVisible());

    // Sorted by car: car-less rows last both ways, positions as loaded.
    clickAt(find(pane.get(), "community-leaderboard-header-car"));
    // The cars are alpha for carol and Zeta for alice. Bob has no car and dave an empty one, so
    // both stay at the end with ranks 1 and 4.
    EXPECT_EQ(boardOrder(*pane), (QStringList {"carol3", "alice2", "bob1", "dave4"}));
    clickAt(find(pane.get(), "community-leaderboard-header-car"));
    EXPECT_EQ(boardOrder(*pane), (QStringList {"alice2", "carol3", "bob1", "dave4"}));
    clickAt(find(pane.get(), "community-leaderboard-header-time"));
    // Moving to another column starts ascending again, although the car column was last left
    // descending. The row indexes used below rely on this order: 0 is bob, 1 alice, 2 carol and 3
    // dave.
    EXPECT_EQ(boardOrder(*pane), (QStringList {"bob1", "alice2", "carol3", "dave4"}));

    // The member's own row has no menu; a click on another driver's row opens and closes it.
    CommunityRowList *list = pane->list();
    // A name with a menu is an element keyed by the driver, over the painted name; each GPS badge
    // is read by its tier.
    QWidget *carolElement = list->viewport()->findChild<QWidget *>("leaderboard-driver-carol");
    ASSERT_NE(carolElement, nullptr);
    EXPECT_EQ(carolElement->accessibleName(), QStringLiteral("carol"));
    EXPECT_EQ(carolElement->accessibleDescription(), localization.l10n().leaderboardDriverOptionsTooltip());
    EXPECT_TRUE(carolElement->geometry().contains(QPoint(12 + 64 + 8, list->rowRect(2).center().y())));
    EXPECT_EQ(list->viewport()->findChild<QWidget *>("leaderboard-driver-alice"), nullptr);
    // The name is a button that keyboard and assistive tools can press to open its menu.
    EXPECT_TRUE(carolElement->focusPolicy() & Qt::TabFocus);
    QAccessibleInterface *carolButton = QAccessible::queryAccessibleInterface(carolElement);
    ASSERT_TRUE(carolButton && carolButton->actionInterface());
    EXPECT_EQ(carolButton->role(), QAccessible::Button);
    EXPECT_EQ(carolButton->actionInterface()->actionNames(), QStringList {QAccessibleActionInterface::pressAction()});
    carolButton->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A guarded pointer, because closing a menu may also delete it. The check after the second
    // press therefore accepts either a null pointer or a hidden menu.
    QPointer<QMenu> pressedMenu = pane->findChild<QMenu *>("leaderboard-driver-menu-carol");
    ASSERT_TRUE(pressedMenu);
    EXPECT_TRUE(pressedMenu->isVisible());
    carolButton->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(!pressedMenu || pressedMenu->isHidden());
    // Deferred deletions are carried out now. Otherwise the closed menu could still be a child of
    // the pane, and the lookup by the same object name after the Space key could return it instead
    // of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(carolElement, &space);
    pressedMenu = pane->findChild<QMenu *>("leaderboard-driver-menu-carol");
    ASSERT_TRUE(pressedMenu && pressedMenu->isVisible());
    pressedMenu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The driver elements carry object names, so the visible unnamed children are taken to be the
    // badges. They are there to be read and must not present themselves as buttons.
    for (QWidget *element : list->viewport()->findChildren<QWidget *>()) {
        if (element->isVisible() && element->objectName().isEmpty()) {
            EXPECT_NE(QAccessible::queryAccessibleInterface(element)->role(), QAccessible::Button);
        }
    }
    QStringList badges;
    for (QWidget *element : list->viewport()->findChildren<QWidget *>())
        if (element->isVisible() && element->objectName().isEmpty())
            badges << element->accessibleName();
    // Three high badges and one basic badge add up to one for each of the four rows.
    EXPECT_EQ(badges.count(localization.l10n().communityLeaderboardGpsHighTooltip(5)), 3);
    EXPECT_EQ(badges.count(localization.l10n().communityLeaderboardGpsBasicTooltip(5)), 1);
    // Row 1 is Alice's own in the present order, and asking for its menu directly is refused as
    // well.
    EXPECT_EQ(pane->openDriverMenu(1), nullptr);
    const QPoint carolName(12 + 64 + 8, list->rowRect(2).center().y());
    clickAt(list->viewport(), list->rowRect(2).center()); // the car: no menu
    EXPECT_EQ(pane->findChild<QMenu *>("leaderboard-driver-menu-carol"), nullptr);
    clickAt(list->viewport(), carolName);
    QPointer<QMenu> carolMenu = pane->findChild<QMenu *>("leaderboard-driver-menu-carol");
    ASSERT_NE(carolMenu, nullptr);
    EXPECT_EQ(carolMenu->actions().value(0)->text(), QStringLiteral("Add friend"));
    clickAt(list->viewport(), carolName);
    EXPECT_TRUE(!carolMenu || carolMenu->isHidden());

    // While one request is in flight every add and accept item is disabled.
    requests.gate.hold();
    QMenu *menu = pane->openDriverMenu(2);
    ASSERT_NE(menu, nullptr);
    // With the gate held the request cannot finish, so the sending state lasts until the release
    // and the next menu is certain to open during it.
    menu->actions().value(0)->trigger();
    ASSERT_TRUE(friends.isSending());
    menu->close();
    QPointer<QMenu> bobMenu = pane->openDriverMenu(0);
    ASSERT_TRUE(bobMenu);
    EXPECT_EQ(bobMenu->actions().value(0)->text(), QStringLiteral("Accept friend request"));
    EXPECT_FALSE(bobMenu->actions().value(0)->isEnabled());
    requests.gate.release();
    ASSERT_TRUE(waitUntil([&] { return !friends.isSending(); }));
    EXPECT_EQ(messages.back(), QStringLiteral("Friend request sent"));
    if (bobMenu)
        bobMenu->close();
    // The menu is opened afresh now that sending is over, so its items are built from the new
    // state. The earlier one was opened while they were disabled.
    bobMenu = pane->openDriverMenu(0);
    ASSERT_TRUE(bobMenu);
    bobMenu->actions().value(0)->trigger();
    // The name is isolated in its own direction inside the sentence.
    ASSERT_TRUE(waitUntil([&] { return messages.back() == QStringLiteral("You and \u2068Bob\u2069 are now friends"); }));
    // The message and the relationship are awaited separately, since the confirmation may be shown
    // before the friends list has caught up. The menu opened next reads the relationship.
    ASSERT_TRUE(waitUntil([&] { return friends.relationshipWith(QStringLiteral("bob")) == FriendRelationship::friends; }));
    if (bobMenu)
        bobMenu->close();
    bobMenu = pane->openDriverMenu(0);
    ASSERT_TRUE(bobMenu);
    EXPECT_EQ(bobMenu->actions().value(0)->text(), QStringLiteral("Already friends"));
    EXPECT_FALSE(bobMenu->actions().value(0)->isEnabled());
    bobMenu->close();

    // The sort lives as long as the pane, across scope changes.
    testing::runTask(model.setScope(LeaderboardScope::friends));
    // This is the sort chosen by the click on the time header, still in force after the scope
    // change has loaded the board again.
    EXPECT_EQ(pane->sort(), (DesktopGridSort<LeaderboardColumn> {LeaderboardColumn::time, true}));
    // The pane was built on references to both view models, so it is destroyed before either of
    // them is disposed.
    pane.reset();
    friends.dispose();
    model.dispose();
}

TEST_F(CommunityScreensTest, WithoutAUidTheScopeSwitchIsHiddenAndNoRowIsTheMembers)
{
    boardRow(QStringLiteral("alice"), QStringLiteral("Alice"), 61'000, std::nullopt);
    Install &in = install(QStringLiteral("alice"));
    // The empty uid is given to both view models. The install still belongs to alice, so what
    // differs from a normal board is what the view models know of the member.
    LeaderboardViewModel model(*in.repositories.friendsRepository, *in.repositories.leaderboardRepository, QString(), *in.units, catalog,
        []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack> {spa()}; });
    FriendsViewModel friends(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QString(), *in.repositories.profileRepository);
    LeaderboardsPane pane(model, friends, context());
    pane.show();
    testing::runTask(model.selectTrack(spa()));
    ASSERT_EQ(pane.rows().size(), 1u);
    EXPECT_FALSE(find(&pane, "leaderboard-scope-global")->isVisible());
    // The hidden switch leaves no room beside the selector.
    pane.resize(1000, 600);
    drainPostedEvents();
    // The selector at its full 420 is centred alone: (1000 - 420) / 2 puts its left edge at 290.
    // Space kept for the hidden switch would push it further left.
    EXPECT_EQ(find(&pane, "leaderboard-track-selector")->geometry().left(), (1000 - 420) / 2);
    ASSERT_TRUE(waitUntil([&] { return !friends.isLoading(); }));
    // The row carries alice's uid, but no uid is known for the member, so it counts as another
    // driver and gets a menu.
    EXPECT_NE(pane.openDriverMenu(0), nullptr);
}

// The selector and the scope switch share a centred line while they fit and wrap 12 below
// otherwise; the selector takes the width up to 420 and cuts a long name with an ellipsis.
TEST_F(CommunityScreensTest, TheBoardControlsWrapCentredAndTheSelectorCutsALongName)
{
    Install &in = install(QStringLiteral("alice"));
    TestTrack longTrack = spa();
    longTrack.name = QString(200, QChar(u'W'));
    LeaderboardViewModel model(*in.repositories.friendsRepository, *in.repositories.leaderboardRepository, QStringLiteral("alice"),
        *in.units, catalog, []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack> {spa()}; });
    FriendsViewModel friends(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
        *in.repositories.profileRepository);
    LeaderboardsPane pane(model, friends, context());
    pane.show();
    auto *selector = find<LeaderboardTrackSelector>(&pane, "leaderboard-track-selector");
    // The named widget is one button of the switch. Its parent is the whole switch, and that is
    // what the layout places.
    auto *scope = find(&pane, "leaderboard-scope-global")->parentWidget();
    ASSERT_NE(selector, nullptr);
    struct Case {
        int width;
        bool oneLine;
    };
    for (const Case c : {Case {1000, true}, Case {500, false}, Case {360, false}}) {
        pane.resize(c.width, 600);
        drainPostedEvents();
        // A minimum size could stop the pane from shrinking to the requested width. The sums below
        // would then be checked against the wrong number, so the case ends here.
        ASSERT_EQ(pane.width(), c.width);
        const QRect s = selector->geometry(), g = scope->geometry();
        EXPECT_EQ(s.width(), std::min(420, c.width)) << c.width;
        // QRect::right() is the last column inside the rectangle, hence the extra 1. At width 500
        // the selector spans 40 to 459, leaving 500 - 1 - 459 = 40 on the right. On one line the
        // right margin is measured from the switch instead.
        EXPECT_NEAR(s.left(), c.width - 1 - (c.oneLine ? g : s).right(), 1) << c.width;
        if (c.oneLine) {
            EXPECT_EQ(s.center().y(), g.center().y());
            EXPECT_EQ(g.left() - s.right() - 1, 16);
        } else {
            EXPECT_EQ(g.top() - s.bottom() - 1, 12) << c.width;
            EXPECT_NEAR(g.left(), c.width - 1 - g.right(), 1) << c.width;
        }
    }

    pane.resize(1000, 600);
    drainPostedEvents();
    EXPECT_EQ(selector->text(), QStringLiteral("Select a track"));
    // The hint below stands in the middle of the pane.
    auto *hint = find<QLabel>(&pane, "leaderboard-message");
    ASSERT_TRUE(hint && hint->isVisible());
    EXPECT_NEAR(hint->mapTo(&pane, hint->rect().center()).x(), pane.rect().center().x(), 2);
    testing::runTask(model.selectTrack(longTrack));
    EXPECT_EQ(selector->fullText(), longTrack.displayName());
    // The cut text still ends with the closing isolate character after the ellipsis, so shortening
    // must happen inside the isolation. Losing that character would leave the direction run open.
    EXPECT_TRUE(selector->text().endsWith(QStringLiteral(u"…\u2069"))) << selector->text().toStdString();
    EXPECT_LT(selector->fontMetrics().horizontalAdvance(selector->text()), selector->width());
    testing::runTask(model.selectTrack(spa()));
    EXPECT_EQ(selector->text(), firstStrongIsolated(spa().displayName()));
    // An input-like field: the floating label on its top border and a drop-down arrow at its end,
    // clear of the text.
    EXPECT_EQ(selector->floatingLabel(), QStringLiteral("Track"));
    EXPECT_GT(selector->sizeHint().height(), QPushButton().sizeHint().height());
    const QRect arrow = selector->arrowRect();
    EXPECT_GT(arrow.left(), selector->width() / 2);
    EXPECT_LE(arrow.right(), selector->width());
    const QImage drawn = selector->grab().toImage();
    // Pixels that differ from the arrow area's top-left corner count as ink, which shows that an
    // arrow is really painted there. Reading the image at widget coordinates presumes a device
    // pixel ratio of 1.
    int arrowInk = 0;
    for (int x = arrow.left(); x <= arrow.right(); ++x)
        for (int y = arrow.top(); y <= arrow.bottom(); ++y)
            arrowInk += drawn.pixel(x, y) != drawn.pixel(arrow.left(), arrow.top()) ? 1 : 0;
    EXPECT_GT(arrowInk, 10);
    // The label straddles the frame's top border line: its letters reach above and below it.
    const int middle = selector->width() / 2;
    // The border is found by walking down the middle column, clear of the label, until the colour
    // changes.
    int border = 0;
    while (border < drawn.height() && drawn.pixel(middle, border) == drawn.pixel(middle, 0))
        ++border;
    const QRgb fill = drawn.pixel(14, 0);
    // The starting values lie outside the image, so a label that was not painted at all fails the
    // comparisons instead of passing by default.
    int inkTop = drawn.height(), inkBottom = -1;
    for (int y = 0; y < drawn.height() / 2; ++y)
        for (int x = 14; x < 14 + QFontMetrics(DesktopTheme::font(DesktopTextRole::labelSmall)).horizontalAdvance(QStringLiteral("Track")); ++x)
            if (drawn.pixel(x, y) != fill && y != border) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
    EXPECT_LT(inkTop, border);
    EXPECT_GT(inkBottom, border);
}

} // namespace
} // namespace quintrel
