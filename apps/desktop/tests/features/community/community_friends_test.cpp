/*
 * Runs the community page's friends features through real widgets: requests, sharing, removal, the
 * add-friend and friend-code dialogs, failed loads and layout. A test seeds profiles and
 * friendships through the repositories of one or more installs, then opens either a whole
 * CommunityPage or a lone FriendsPane over a FriendsViewModel. What one install writes reaches the
 * widgets of another, so tests act as the friend on the friend's own install and watch the
 * member's screen. Widgets are found by object names built from uids, and updates arrive later, so
 * a step waits for its widget or model state before it clicks or compares. Two forwarding
 * repositories stand between model and real repository where a test needs a watch or an accept to
 * fail.
 */
#include "apps/desktop/tests/features/community/community_screens_fixture.h"

#include "apps/desktop/widgets/desktop_link_qr_code.h"
#include "quintrel_core/features/community/domain/community_handle.h"

namespace quintrel {
namespace {

using namespace community_screens_test;

TEST_F(CommunityScreensTest, AFriendRequestIsAcceptedFromThePeopleSection)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    // The markup in the name would turn bold and load an image if a label took it as rich text.
    // The handle differs from the uid, so the later checks can tell them apart: rows are named
    // after "bob", the detail shows "@bobby".
    saveProfile(QStringLiteral("bob"), QStringLiteral("<b>Bob</b> <img src=\"x.png\">"), QStringLiteral("bobby"));
    testing::runTask(install(QStringLiteral("bob")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    // The page reaches its sections some time after it is built, so a section is selected once
    // that state is current.
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    page.selectSection(CommunitySection::people);
    EXPECT_EQ(places.back(), QStringLiteral("people"));
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("People")}));
    ASSERT_TRUE(waitUntil([&] { return find(&page, "friend-request-bob") != nullptr; }));
    auto *request = find(&page, "friend-request-bob");
    // The name is shown as typed, never as markup.
    auto *title = find<QLabel>(request, "community-tile-title");
    // A QLabel left at its default format guesses whether a text is markup, and text() returns the
    // raw string either way. The format check is therefore the one that proves the name is drawn
    // as typed.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), QStringLiteral("<b>Bob</b> <img src=\"x.png\">"));
    // Accepting is the row's main answer: its mark is drawn in the primary colour.
    auto *accept = find<QAbstractButton>(request, "community-accept-bob");
    // The icon is rendered at the size the button draws it, and the colours are read from its
    // pixels.
    const QImage mark = accept->icon().pixmap(accept->iconSize()).toImage();
    // Pixels that are partly transparent, such as smoothed edges, are left out because their
    // colour values can be rounded. An icon with no opaque pixel leaves the set empty, which also
    // fails the comparison with the one primary colour.
    QSet<QRgb> inks;
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x)
            if (qAlpha(mark.pixel(x, y)) == 255)
                inks.insert(mark.pixel(x, y));
    EXPECT_EQ(inks, QSet<QRgb> {DesktopColors::of(DesktopColors::primary).rgba()});
    accept->click();
    // The same uid gives the row a new name once the request becomes a friendship:
    // friend-request-bob goes over to friend-bob.
    ASSERT_TRUE(waitUntil([&] { return find(&page, "friend-bob") != nullptr; }));
    // The friend's handle stands under the name, small and muted.
    auto *handle = find<DesktopElidedLabel>(&page, "community-friend-detail-handle");
    ASSERT_NE(handle, nullptr);
    // The full text is compared because an elided label may display a shortened one.
    EXPECT_TRUE(handle->fullText().contains(QStringLiteral("@bobby"))) << handle->fullText().toStdString();
    EXPECT_EQ(handle->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::bodySmall).pointSizeF());
    EXPECT_EQ(handle->palette().color(QPalette::WindowText), DesktopColors::of(DesktopColors::onSurfaceVariant));
    auto *share = find<QCheckBox>(&page, "community-share-data");
    ASSERT_NE(share, nullptr);
    // No step here switches sharing on, so the box gets its tick as a result of the acceptance. It
    // is looked up again at each poll, so a detail rebuilt during the wait leaves no stale
    // pointer.
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QCheckBox *>("community-share-data")->isChecked(); }));

    // To Shared and back: the People crumb leads back only from Shared, and the friends pane keeps
    // its selection; from Friends, Escape returns to Leaderboards.
    auto *people = qobject_cast<PeoplePane *>(page.sectionWidgetForTesting(CommunitySection::people));
    ASSERT_NE(people, nullptr);
    find<QAbstractButton>(&page, "community-people-surface-shared")->click();
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("People"), QStringLiteral("Shared")}));
    EXPECT_EQ(places.back(), QStringLiteral("people.shared"));
    // Escape takes the same step back as the crumb trail: from Shared to Friends first, and with
    // the second Escape below out of the section.
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(people->surface(), PeoplePane::Surface::friends);
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("People")}));
    EXPECT_EQ(places.back(), QStringLiteral("people"));
    ASSERT_TRUE(people->friendsPane()->selectedFriend());
    EXPECT_EQ(people->friendsPane()->selectedFriend()->otherUid(), QStringLiteral("bob"));
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(page.section(), CommunitySection::leaderboards);
}

// The member saw Shared empty before the friend accepted; the friend's grant, given on the
// friend's own install, shows on the open page, and leaving it and coming back keeps it.
TEST_F(CommunityScreensTest, TheSharedListShowsAFriendWhoStartsSharingWhileThePageIsOpen)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bob_smith"));
    // Alice asks and Bob has not answered yet, so her page opens with a pending request and
    // nothing shared.
    testing::runTask(install(QStringLiteral("alice")).repositories.friendsRepository->sendRequest(QStringLiteral("bob")));
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    page.selectSection(CommunitySection::people);
    find<QAbstractButton>(&page, "community-people-surface-shared")->click();
    // Gives an empty string while the label is missing or hidden, so the wait below cannot pass on
    // the text of a label nobody sees.
    const auto shownMessage = [&] {
        auto *label = find<QLabel>(&page, "community-shared-message");
        return label && label->isVisible() ? label->text() : QString();
    };
    // The empty message has to be seen before Bob acts. It shows that the first load ended without
    // him, so his row can come later through an update alone.
    ASSERT_TRUE(waitUntil([&] { return shownMessage() == localization.l10n().communitySharedEmpty(); }));

    Install &friendInstall = install(QStringLiteral("bob"));
    // Both steps run on Bob's install, and Alice's page is not told of them by the test. The pair
    // id names the friendship by both uids, and the grant follows once the friendship is accepted.
    testing::runTask(friendInstall.repositories.friendsRepository->acceptRequest(Friendship::pairIdFor(QStringLiteral("alice"), QStringLiteral("bob"))));
    testing::runTask(friendInstall.repositories.dataShareRepository->setSharing(QStringLiteral("alice"), true));
    ASSERT_TRUE(waitUntil([&] { return find(&page, "shared-friend-bob") != nullptr; }));
    page.selectSection(CommunitySection::leaderboards);
    page.selectSection(CommunitySection::people);
    // There is no wait here: the row has to be present as soon as the section is selected again,
    // not after another load.
    EXPECT_NE(find(&page, "shared-friend-bob"), nullptr);
}

// Bob removes Alice while she has his feed, one of his sessions and his shared list open. His
// grant stays in force, but the backend refuses her his data from then on: everything of his
// goes from her open page without a refresh.
TEST_F(CommunityScreensTest, AFriendWhoRemovesTheMemberLeavesNothingOfTheirsOnTheOpenPage)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bob_smith"));
    befriend(QStringLiteral("alice"), QStringLiteral("bob"));
    Install &bob = install(QStringLiteral("bob"));
    testing::runTask(bob.repositories.dataShareRepository->setSharing(QStringLiteral("alice"), true));
    // Three events whose last argument falls by 60,000 each time: 1,800,000,000,000, then
    // 1,799,999,940,000, then 1,799,999,880,000. No two are equal.
    for (int i = 0; i < 3; ++i)
        feedEvent(QStringLiteral("bob"), i, 61'000, 1'800'000'000'000 - qint64(i) * 60'000);
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));

    page.selectSection(CommunitySection::people);
    find<QAbstractButton>(&page, "community-people-surface-shared")->click();
    ASSERT_TRUE(waitUntil([&] { return find(&page, "shared-friend-bob") != nullptr; }));
    auto *people = qobject_cast<PeoplePane *>(page.sectionWidgetForTesting(CommunitySection::people));
    SharedPane *shared = people->sharedPane();
    // Opens the friend the pane has already selected, or Bob by his uid if none is selected yet,
    // so the test does not depend on whether the pane picks one by itself.
    testing::runTask(shared->openFriend(shared->selectedFriend().value_or(SharedFriend {QStringLiteral("bob"), std::nullopt})));
    ASSERT_TRUE(shared->selectedFriend());

    // The shared pane stays open on Bob behind the activity section. The pointer to it is used
    // again after the removal, to check a pane that was not on screen when the change came.
    page.selectSection(CommunitySection::activity);
    auto *feed = qobject_cast<FeedPane *>(page.sectionWidgetForTesting(CommunitySection::activity));
    ASSERT_NE(feed, nullptr);
    // The feed has to hold all three events first, or its being empty at the end would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return feed->rows().size() == 3; }));
    // The summary is made by hand and given straight to the page, so no stored recording is
    // needed. It runs 600 seconds, from 9:30 to 9:40 UTC.
    SessionRecordingSummary session;
    session.id = QStringLiteral("s0");
    session.trackName = QStringLiteral("Spa");
    session.startedAt = QDateTime(QDate(2026, 5, 2), QTime(9, 30), QTimeZone::utc());
    session.stoppedAt = session.startedAt.addSecs(600);
    page.openFeedSession(OpenSharedSession {QStringLiteral("bob"), QStringLiteral("Bob"), session, std::nullopt});
    ASSERT_TRUE(feed->sessionView()->isVisible());

    testing::runTask(bob.repositories.friendsRepository->removeFriend(Friendship::pairIdFor(QStringLiteral("alice"), QStringLiteral("bob"))));
    // Called with a session, openFeedSession opens it; called without one, it tells which is open.
    // The wait ends when the session is gone, and the next two checks follow without another wait,
    // so the view and the feed rows have to be cleared by that time too.
    ASSERT_TRUE(waitUntil([&] { return !page.openFeedSession(); }));
    EXPECT_FALSE(feed->sessionView()->isVisible());
    EXPECT_TRUE(feed->rows().empty());
    // Bob's grant to Alice is still stored under his uid and then hers. Her page therefore emptied
    // because the friendship ended, not because the grant was deleted.
    EXPECT_TRUE(world.read(QStringLiteral("dataShares/bob__alice")));
    page.selectSection(CommunitySection::people);
    EXPECT_FALSE(shared->selectedFriend());
    EXPECT_EQ(shared->sessionView(), nullptr);
    EXPECT_EQ(find(&page, "shared-friend-bob"), nullptr);
    // People comes back on the Shared surface it was left on, although the friend shown there is
    // gone.
    EXPECT_EQ(places.back(), QStringLiteral("people.shared"));
}

// Thirty friends, the list scrolled near its end and a row there focused: switching sharing off,
// a new friend's acceptance and another friend's leaving each change only what they touch;
// the scroll position, the focus and every other row and the detail stay the same widgets.
TEST_F(CommunityScreensTest, TheFriendsPaneTakesEachChangeInPlace)
{
    // The number is padded to two digits, so the uids run from f00 to f29; 5 gives f05.
    for (int i = 0; i < 30; ++i)
        befriend(QStringLiteral("alice"), QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')));
    // Dan's request stays unanswered at first, so the pane starts with a request row beside the
    // friend rows and can later turn one into the other.
    testing::runTask(install(QStringLiteral("dan")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    Install &in = install(QStringLiteral("alice"));
    // The model is declared before the pane, which keeps a pointer to it. Locals are destroyed in
    // reverse order, so the pane goes first; the other pane tests keep the same order.
    FriendsViewModel model(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
        *in.repositories.profileRepository);
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    FriendsPane pane(inputs, context());
    pane.resize(1000, 500);
    pane.show();
    // Waits for the last friend, the request and a usable share box together, because pointers to
    // these widgets are taken below and the list has to be complete by then.
    ASSERT_TRUE(waitUntil([&] {
        auto *share = find<QCheckBox>(&pane, "community-share-data");
        return find(&pane, "friend-f29") && find(&pane, "friend-request-dan") && share && share->isEnabled();
    }));
    pane.selectFriend(QStringLiteral("f28"));
    // Sharing with f28 has to be on and settled before the click below, which would otherwise
    // switch it the other way or meet a change still under way.
    ASSERT_TRUE(waitUntil([&] { return model.isSharingWith(QStringLiteral("f28")) && !model.isSharingPending(QStringLiteral("f28")); }));
    // Layout requests are posted events, and the scroll bar's range depends on them. Without this
    // step maximum() could still describe a shorter list.
    drainPostedEvents();
    auto *row = find<QPushButton>(&pane, "friend-f28");
    auto *bar = pane.findChild<QScrollArea *>()->verticalScrollBar();
    // Far enough from the end that rows coming and going above do not clamp it.
    bar->setValue(bar->maximum() - 200);
    row->setFocus();
    // Read back after the focus is set, so a scroll caused by the focus would belong to the
    // starting position and not count as a later change.
    const int scrolled = bar->value();
    // At zero the list would not have scrolled at all, and the comparisons below would hold
    // without proving anything.
    ASSERT_GT(scrolled, 0);
    // Keeps widget addresses, not texts: a row rebuilt with the same content counts as changed.
    // The prefix also matches friend-request-dan, so the request row is part of the snapshot.
    QMap<QString, QWidget *> before;
    for (QPushButton *b : pane.findChildren<QPushButton *>())
        if (b->objectName().startsWith(QLatin1String("friend-")))
            before.insert(b->objectName(), b);
    QWidget *detail = find(&pane, "community-friend-detail");
    auto *share = find<QCheckBox>(&pane, "community-share-data");

    // Compares the pane with the snapshot once posted events have run. The argument names a row
    // that may differ and labels the failures; "sharing" and "friend-dan" are not in the snapshot,
    // so with them every row still in it has to be the same widget.
    const auto kept = [&](const QString &changed) {
        drainPostedEvents();
        EXPECT_EQ(bar->value(), scrolled) << changed.toStdString();
        // focusWidget() gives the child that last took the focus within the pane, even if the
        // window is not active, so the check does not depend on the desktop's window handling.
        EXPECT_EQ(pane.focusWidget(), row) << changed.toStdString();
        EXPECT_EQ(find(&pane, "community-friend-detail"), detail) << changed.toStdString();
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.key() != changed) {
                EXPECT_EQ(find(&pane, it.key()), it.value()) << it.key().toStdString() << " after " << changed.toStdString();
            }
        }
    };
    share->click();
    // Both conditions are needed: the shown value may change while the write is still pending, and
    // the comparison should see the settled state.
    ASSERT_TRUE(waitUntil([&] { return !model.isSharingWith(QStringLiteral("f28")) && !model.isSharingPending(QStringLiteral("f28")); }));
    EXPECT_FALSE(share->isChecked());
    kept(QStringLiteral("sharing"));

    // F05 leaves, and Dan's request is accepted: his row moves from the requests to the friends;
    // only those rows change.
    testing::runTask(install(QStringLiteral("f05")).repositories.friendsRepository->removeFriend(
        Friendship::pairIdFor(QStringLiteral("alice"), QStringLiteral("f05"))));
    // The accept goes through this pane's own model, while the removal above comes from the other
    // friend's install, so one local and one remote change meet in the same list.
    testing::runTask(model.befriend(QStringLiteral("dan")));
    ASSERT_TRUE(waitUntil([&] { return find(&pane, "friend-dan") && !find(&pane, "friend-request-dan") && !find(&pane, "friend-f05"); }));
    // These two rows are meant to be gone. Left in the snapshot, their names would be looked up,
    // give null and fail against the old addresses.
    before.remove(QStringLiteral("friend-f05"));
    before.remove(QStringLiteral("friend-request-dan"));
    kept(QStringLiteral("friend-dan"));
    model.dispose();
}

// The number of pixel rows in which something other than the first pixel's colour is drawn.
int inkRows(const QImage &image)
{
    // The image needs at least one pixel, and its top left corner has to be free of ink, since
    // that corner decides what counts as background.
    const QRgb background = image.pixel(0, 0);
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                ++rows;
                // One differing pixel is enough for a row, so it is counted once and the rest is
                // skipped. An image with ink in its second and third rows gives 2, however wide
                // the strokes are.
                break;
            }
        }
    }
    return rows;
}

// Whether the label shows its text from the tops of its letters to the underscores below them:
// as many rows of ink as the text drawn with room to spare.
bool showsWholeText(QLabel *label)
{
    auto *elided = qobject_cast<DesktopElidedLabel *>(label);
    // An elided label is measured against its full text, so a handle cut short by the label is
    // compared with the whole one.
    const QString text = elided ? elided->fullText() : label->text();
    const QFontMetrics metrics(label->font());
    // Leaves a free line above and below the text and 4 pixels at each side. With a line height of
    // 20 and an ascent of 15 the image is 60 high and the baseline is at 35, so the text's line
    // runs from 20 to 40 and nothing is clipped.
    QImage free(metrics.horizontalAdvance(text) + 8, metrics.height() * 3, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. The fill gives inkRows a uniform background to compare
    // with.
    free.fill(Qt::transparent);
    QPainter painter(&free);
    painter.setFont(label->font());
    painter.setPen(label->palette().color(label->foregroundRole()));
    painter.drawText(QPointF(4, metrics.height() + metrics.ascent()), text);
    // Painting has to be finished before the image is read.
    painter.end();
    // Clipping takes rows of ink away: if the free text has 18 and the label shows 16, the tops or
    // the underscores are cut off. More rows than needed are accepted.
    return inkRows(label->grab().toImage()) >= inkRows(free);
}

// Rows of friends and sharers under the program's own look, in every language: the whole
// avatar and the whole handle, its underscore included, inside the row.
TEST_F(CommunityScreensTest, FriendAndSharerRowsShowTheirWholeAvatarAndHandle)
{
    // Declared first, so it lasts until the page and its widgets have been destroyed.
    const DesktopLook look;
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bob_smith"));
    befriend(QStringLiteral("alice"), QStringLiteral("bob"));
    testing::runTask(install(QStringLiteral("bob")).repositories.dataShareRepository->setSharing(QStringLiteral("alice"), true));
    Install &in = install(QStringLiteral("alice"));
    for (const char16_t *code : {u"en", u"de", u"ar"}) {
        // The locale is set before the page is built, so the page is created in that language;
        // each pass makes a new one.
        localization.setLocale(AppLocale::fromString(code));
        Hosted hosted(new CommunityPage(services(in.community.get())));
        // Child widgets inherit the direction from the hosting widget, so Arabic mirrors the whole
        // page. The rows then have to hold their content from the other side.
        hosted.scope.setLayoutDirection(QString::fromUtf16(code) == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
        CommunityPage &page = *hosted.page;
        ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
        page.selectSection(CommunitySection::people);
        // Checks one row by its object name and serves both surfaces. A failed ASSERT leaves this
        // lambda, not the test, so the lines after the call still run.
        const auto wholeInRow = [&](const char *rowName) {
            // Waits for the handle and not just for the row, since a row without its handle would
            // be measured too early. The row is found anew at each poll in case it was replaced.
            const auto handleShown = [&] {
                QWidget *row = find(&page, QString::fromLatin1(rowName));
                if (!row)
                    return false;
                for (QLabel *label : row->findChildren<QLabel *>())
                    if (label->text().contains(QStringLiteral("bob_smith")))
                        return true;
                return false;
            };
            ASSERT_TRUE(waitUntil(handleShown)) << rowName;
            drainPostedEvents();
            QWidget *row = find(&page, QString::fromLatin1(rowName));
            bool sawHandle = false;
            for (QWidget *child : row->findChildren<QWidget *>()) {
                // Hidden children may have no valid place in the layout, so their geometry is not
                // judged.
                if (!child->isVisible())
                    continue;
                // Brings the child's rectangle into the row's coordinates, however deep it is
                // nested. A child 20 wide at x 40 covers 40 to 59 and fails in a row 50 wide.
                const QRect inRow(child->mapTo(row, QPoint(0, 0)), child->size());
                EXPECT_TRUE(row->rect().contains(inRow)) << rowName << " " << child->metaObject()->className();
                if (auto *label = qobject_cast<QLabel *>(child); label && label->text().contains(QStringLiteral("bob_smith"))) {
                    sawHandle = true;
                    // Room for the descent, where the underscore is drawn.
                    EXPECT_GE(label->height(), QFontMetrics(label->font()).height()) << rowName;
                    EXPECT_TRUE(showsWholeText(label)) << rowName;
                }
            }
            // Without this the loop would also pass if it found no visible label with the handle.
            EXPECT_TRUE(sawHandle) << rowName;
        };
        wholeInRow("friend-bob");
        // The selected friend's header under its larger name.
        drainPostedEvents();
        // No row was clicked, so this detail belongs to the friend the pane selected by itself.
        QWidget *detail = find(&page, "community-friend-detail");
        ASSERT_NE(detail, nullptr) << QString::fromUtf16(code).toStdString();
        bool sawHeaderHandle = false;
        for (QLabel *label : detail->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text().contains(QStringLiteral("bob_smith"))) {
                sawHeaderHandle = true;
                EXPECT_TRUE(showsWholeText(label)) << "friend detail";
            }
        }
        EXPECT_TRUE(sawHeaderHandle);
        find<QAbstractButton>(&page, "community-people-surface-shared")->click();
        wholeInRow("shared-friend-bob");
        // A picture is saved if the variable names a folder; unset or empty, the test writes no
        // file.
        if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir)
            hosted.scope.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("community_rows_%1.png").arg(QString::fromUtf16(code))));
    }
}

TEST_F(CommunityScreensTest, TheEmptyFriendsTextWrapsWithinTheList)
{
    const DesktopLook look;
    // German is chosen for a sentence too long for the list's width, which is asserted below
    // before the wrapping is judged.
    localization.setLocale(AppLocale::fromString(u"de"));
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    Install &in = install(QStringLiteral("alice"));
    FriendsViewModel model(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
        *in.repositories.profileRepository);
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    FriendsPane pane(inputs, context());
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitUntil([&] { return find(&pane, "community-friends-empty") != nullptr; }));
    drainPostedEvents();
    auto *empty = find<QLabel>(&pane, "community-friends-empty");
    // The label lies directly in the scrolled widget, whose parent is the viewport, whose parent
    // is the scroll area: three steps up. The cast gives null if that nesting changes.
    auto *scroll = qobject_cast<QScrollArea *>(empty->parentWidget()->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    // On a single line the text has to be wider than the viewport. If it were not, the checks
    // below would pass without any wrapping.
    ASSERT_GT(QFontMetrics(empty->font()).horizontalAdvance(empty->text()), scroll->viewport()->width());
    // Every word shows: the text wraps within the list instead of running past its edge.
    EXPECT_LE(empty->mapTo(scroll->viewport(), QPoint(empty->width(), 0)).x(), scroll->viewport()->width());
    // heightForWidth gives the height the wrapped lines need at the present width; a lower label
    // would cut off the last of them.
    EXPECT_GE(empty->height(), empty->heightForWidth(empty->width()));
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    model.dispose();
}

// The sentence under a request's name shows whole in the list's column, wrapped where it must.
TEST_F(CommunityScreensTest, RequestRowsShowTheirWholeSentenceInEveryLanguage)
{
    const DesktopLook look;
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bob_smith"));
    saveProfile(QStringLiteral("carol"), QStringLiteral("Carol"), QStringLiteral("carol_k"));
    testing::runTask(install(QStringLiteral("bob")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    Install &in = install(QStringLiteral("alice"));
    // Bob's request comes in and this one goes out, so the pane shows both kinds of row, each with
    // its own sentence.
    testing::runTask(in.repositories.friendsRepository->sendRequest(QStringLiteral("carol")));
    for (const char16_t *code : {u"en", u"de", u"ar"}) {
        const std::string language = QString::fromUtf16(code).toStdString();
        localization.setLocale(AppLocale::fromString(code));
        // Model and pane are made anew for each language, after the locale is set, and the model
        // is disposed at the end of the pass.
        FriendsViewModel model(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
            *in.repositories.profileRepository);
        FriendsPane::Inputs inputs;
        inputs.viewModel = &model;
        inputs.myUid = QStringLiteral("alice");
        FriendsPane pane(inputs, context());
        pane.setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        // The pane's room beside the section index at 1366 x 768.
        pane.resize(860, 600);
        pane.show();
        ASSERT_TRUE(waitUntil([&] { return find(&pane, "friend-request-bob") && find(&pane, "friend-outgoing-carol"); })) << language;
        drainPostedEvents();
        const AppLocalizations &l10n = localization.l10n();
        for (const auto &[rowName, sentence] : {std::pair {"friend-request-bob", l10n.communityFriendIncomingRequest()},
                 std::pair {"friend-outgoing-carol", l10n.communityFriendOutgoingRequest()}}) {
            QWidget *row = find(&pane, QString::fromLatin1(rowName));
            QLabel *label = nullptr;
            for (QLabel *candidate : row->findChildren<QLabel *>()) {
                auto *elided = qobject_cast<DesktopElidedLabel *>(candidate);
                // Elided labels are matched by their full text, so a shortened sentence is still
                // found here and fails in the measurement below, where the message names the
                // language and the row.
                if ((elided ? elided->fullText() : candidate->text()) == sentence)
                    label = candidate;
            }
            ASSERT_NE(label, nullptr) << language << " " << rowName;
            const QRect room = label->contentsRect();
            const QFontMetrics metrics(label->font());
            if (label->wordWrap()) {
                // The height of 10,000 is just room enough for any number of lines; the width is
                // the label's own. Lines break between words, so one word wider than the label
                // still gives a wider rectangle, which the width check catches.
                const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 10'000), Qt::TextWordWrap, sentence);
                EXPECT_LE(needed.width(), room.width()) << language << " " << rowName;
                EXPECT_LE(needed.height(), room.height()) << language << " " << rowName;
            } else {
                // Without wrapping the sentence has one line, and its full width has to fit the
                // label.
                EXPECT_LE(metrics.horizontalAdvance(sentence), room.width()) << language << " " << rowName;
            }
            EXPECT_TRUE(row->rect().contains(QRect(label->mapTo(row, QPoint(0, 0)), label->size()))) << language << " " << rowName;
        }
        if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir)
            pane.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("community_requests_%1.png").arg(QString::fromUtf16(code))));
        model.dispose();
    }
}

TEST_F(CommunityScreensTest, TheAddFriendBarSendsOnlyATypedHandle)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    Install &in = install(QStringLiteral("alice"));
    FriendsViewModel model(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
        *in.repositories.profileRepository);
    // The answer is held by reference in askHandle below, so a new value here changes what the
    // next addFriend call receives. The hook stands in for the dialog, and no window opens.
    std::optional<QString> typed = QStringLiteral("   ");
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    inputs.askHandle = [&typed](QWidget *) { return typed; };
    FriendsPane pane(inputs, context());
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    drainPostedEvents();
    // The bar's top edge is a full-width line above its button.
    auto *bar = find(&pane, "community-add-friend-bar");
    auto *border = find<QFrame>(bar, "community-add-friend-border");
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(border->frameShape(), QFrame::HLine);
    EXPECT_EQ(border->geometry(), QRect(0, 0, bar->width(), border->height()));
    EXPECT_GT(find(bar, "community-add-friend")->geometry().top(), border->geometry().bottom());
    testing::runTask(pane.addFriend());
    // Three spaces count as no handle: nothing is looked up or reported.
    EXPECT_TRUE(messages.isEmpty());
    typed = QStringLiteral("@nobody_here");
    testing::runTask(pane.addFriend());
    EXPECT_EQ(messages.back(), QStringLiteral("No user found with that username"));
    // The stored handle is "bobby". The leading @ and the capital B do not keep it from being
    // found, as the outgoing row for bob shows at the end.
    typed = QStringLiteral("@Bobby");
    testing::runTask(pane.addFriend());
    EXPECT_EQ(messages.back(), QStringLiteral("Friend request sent"));
    ASSERT_TRUE(waitUntil([&] { return pane.findChild<QWidget *>("friend-outgoing-bob") != nullptr; }));
}

// A dialog's title stands in its body above its content, in the theme's dialog title style.
void friendsDialogTitleIs(const QDialog &dialog, const QString &key, const QString &text, const QWidget *below)
{
    auto *title = dialog.findChild<QLabel *>(key);
    // A failed ASSERT leaves this helper alone; the calling test goes on and is still marked as
    // failed.
    ASSERT_NE(title, nullptr) << key.toStdString();
    EXPECT_EQ(title->text(), text);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::titleLarge).pointSizeF());
    // Title and content may have different parents, so both are mapped to the dialog. The title's
    // lower edge may touch the content's top but not overlap it.
    EXPECT_LE(title->mapTo(&dialog, QPoint(0, title->height())).y(), below->mapTo(&dialog, QPoint(0, 0)).y());
}

// The add-friend dialog opens on its field under its title, takes the handle as typed (no
// input-method help) and sends it with Enter; the friend-code dialog shows the member's code over
// its small note, under its title.
TEST_F(CommunityScreensTest, TheFriendDialogsOpenOnTheirFieldAndShowTheCode)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    Install &in = install(QStringLiteral("alice"));
    FriendsViewModel model(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
        *in.repositories.profileRepository);
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    FriendsPane pane(inputs, context());
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    drainPostedEvents();

    bool seen = false;
    // The dialog is modal and addFriend does not finish until it closes, so the checks are queued
    // before the call and run inside the dialog's own event loop.
    QTimer::singleShot(0, &pane, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("community-add-friend-dialog"));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("community-add-friend-field"));
        auto *add = dialog->findChild<QPushButton *>(QStringLiteral("community-add-friend-dialog-add"));
        // The dialog has to be closed on this path too, or the waiting addFriend call would not
        // return. As seen stays false, the check after the call fails as well.
        if (!field || !add) {
            ADD_FAILURE() << "the dialog lacks its field or its Add button";
            dialog->reject();
            return;
        }
        seen = true;
        EXPECT_EQ(dialog->focusWidget(), field);
        EXPECT_EQ(field->width(), 320);
        EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
        EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhNoAutoUppercase));
        EXPECT_EQ(add->property("variant").toString(), QStringLiteral("filled"));
        friendsDialogTitleIs(*dialog, QStringLiteral("community-add-friend-title"), QStringLiteral("Add a friend"), field);
        field->setText(QStringLiteral("@Bobby"));
        // The key is sent straight to the field, so the test does not need the window to be
        // active. Enter both confirms the handle and closes the dialog, which lets addFriend go
        // on.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
    });
    testing::runTask(pane.addFriend());
    // Proves that the queued checks met an open dialog and got past its field and button.
    EXPECT_TRUE(seen);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.back(), QStringLiteral("Friend request sent"));

    // Unlike the add-friend dialog this one does not block: the call returns with it open, and it
    // is then found among the pane's children.
    pane.showFriendCode();
    auto *codeDialog = pane.findChild<QDialog *>(QStringLiteral("community-friend-code-dialog"));
    ASSERT_NE(codeDialog, nullptr);
    drainPostedEvents();
    auto *code = codeDialog->findChild<DesktopLinkQrCode *>(QStringLiteral("community-friend-code"));
    auto *note = codeDialog->findChild<QLabel *>(QStringLiteral("community-friend-code-note"));
    ASSERT_TRUE(code && note);
    // The code carries the uid "alice", not the handle "alice_r".
    EXPECT_EQ(code->payload(), FriendCode::encode(QStringLiteral("alice")));
    EXPECT_EQ(code->width(), 240);
    const QFont small = DesktopTheme::font(DesktopTextRole::bodySmall);
    EXPECT_EQ(note->font().pixelSize(), small.pixelSize());
    EXPECT_EQ(note->font().pointSizeF(), small.pointSizeF());
    EXPECT_EQ(note->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // QRect's bottom() is the last row inside the rectangle. A code at 50 with a height of 240
    // ends at 289, so the note has to start at 301 or lower.
    EXPECT_GE(note->geometry().top(), code->geometry().bottom() + 12);
    friendsDialogTitleIs(*codeDialog, QStringLiteral("community-friend-code-title"), QStringLiteral("Your friend code"), code);
    codeDialog->reject();
}

// Watches that fail on demand; every other call goes to the real repository.
class FriendsPaneFailingFriends final : public FriendsRepository {
public:
    // Keeps a reference to the wrapped repository, which has to outlive this object.
    explicit FriendsPaneFailingFriends(FriendsRepository &inner) : m_inner(inner) {}
    QCoro::Task<void> sendRequest(QString uid) override { return m_inner.sendRequest(uid); }
    QCoro::Task<void> acceptRequest(QString pairId) override
    {
        // Throws before the real repository is called, so the stored request stays as it was.
        // Accepting is the one write that this flag affects.
        if (failWrites)
            throw testing::CommunityScriptedFailure();
        co_await m_inner.acceptRequest(pairId);
    }
    QCoro::Task<void> removeFriend(QString pairId) override { return m_inner.removeFriend(pairId); }
    Subscription watchFriends(FriendsListener onFriends, ErrorListener onError) override
    {
        // Counted before the branch, so failed watches are included and a test can compare the
        // number before and after a retry.
        ++watches;
        if (!fail)
            return m_inner.watchFriends(std::move(onFriends), std::move(onError));
        // The error is delivered from the event loop, after the caller has received its
        // subscription, and not from within this call. The listener is copied into the lambda, as
        // the parameter is gone by then.
        QTimer::singleShot(0, [onError] { onError(std::make_exception_ptr(testing::CommunityScriptedFailure())); });
        return {};
    }
    QCoro::Task<std::vector<Friend>> loadFriends() override { return m_inner.loadFriends(); }
    QCoro::Task<QStringList> acceptedFriendUids() override { return m_inner.acceptedFriendUids(); }
    // Failing is the starting state. The flag is read when a watch begins, so changing it does not
    // touch one that is already running.
    bool fail = true;
    bool failWrites = false;
    int watches = 0;

private:
    FriendsRepository &m_inner;
};

// The same arrangement for sharing grants: the watch on outgoing shares can fail and is counted,
// and the remaining calls, writes included, are passed on.
class FriendsPaneFailingShares final : public DataShareRepository {
public:
    explicit FriendsPaneFailingShares(DataShareRepository &inner) : m_inner(inner) {}
    QCoro::Task<void> setSharing(QString viewerUid, bool active) override { return m_inner.setSharing(viewerUid, active); }
    Subscription watchOutgoingShares(GrantsListener onGrants, ErrorListener onError) override
    {
        ++watches;
        if (!fail)
            return m_inner.watchOutgoingShares(std::move(onGrants), std::move(onError));
        QTimer::singleShot(0, [onError] { onError(std::make_exception_ptr(testing::CommunityScriptedFailure())); });
        return {};
    }
    QCoro::Task<QStringList> loadInboundSharerUids() override { return m_inner.loadInboundSharerUids(); }
    QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString ownerUid) override
    {
        return m_inner.loadSharedSessions(ownerUid);
    }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(QString ownerUid, QString sessionId) override
    {
        return m_inner.loadSharedSession(ownerUid, sessionId);
    }
    QCoro::Task<QByteArray> loadSharedTelemetry(QString ownerUid, SessionTelemetryStreamSummary stream) override
    {
        return m_inner.loadSharedTelemetry(ownerUid, stream);
    }
    std::shared_ptr<SessionPlaybackDataSource> playbackDataSourceFor(QString ownerUid) override
    {
        return m_inner.playbackDataSourceFor(ownerUid);
    }
    bool fail = true;
    int watches = 0;

private:
    DataShareRepository &m_inner;
};

// Both loads fail: each says so on its own line with its own Retry, and no "no friends yet" is
// claimed; either Retry watches both again, and once they answer the lines go and the friend shows.
TEST_F(CommunityScreensTest, EachFailedFriendsLoadHasItsLineAndRetryWatchesBothAgain)
{
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    befriend(QStringLiteral("alice"), QStringLiteral("bob"));
    Install &in = install(QStringLiteral("alice"));
    // Both wrappers are made before the model, which refers to them, and have failing watches from
    // the start, so the model's first load already fails.
    FriendsPaneFailingFriends friends(*in.repositories.friendsRepository);
    FriendsPaneFailingShares shares(*in.repositories.dataShareRepository);
    FriendsViewModel model(friends, shares, QStringLiteral("alice"), *in.repositories.profileRepository);
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    FriendsPane pane(inputs, context());
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitUntil([&] { return model.friendsLoadFailed() && model.sharingLoadFailed(); }));
    drainPostedEvents();
    const std::pair<const char *, QString> lines[] = {
        {"community-friends-load-error", QStringLiteral("Could not load friends.")},
        {"community-friend-shares-load-error", QStringLiteral("Could not load friend sharing settings.")},
    };
    for (const auto &[key, text] : lines) {
        SCOPED_TRACE(key);
        QWidget *line = find(&pane, key);
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        QStringList texts;
        // A line may hold several labels, so the message is looked for among all of them.
        for (QLabel *label : line->findChildren<QLabel *>())
            texts.append(label->text());
        EXPECT_TRUE(texts.contains(text)) << texts.join(u'|').toStdString();
        const QList<QPushButton *> retry = line->findChildren<QPushButton *>();
        ASSERT_EQ(retry.size(), 1);
        EXPECT_EQ(retry.front()->text(), QStringLiteral("Retry"));
    }
    // The label for an empty list exists but has to stay hidden: with the friends not loaded, it
    // is not known whether there are any.
    EXPECT_FALSE(find(&pane, "community-friends-empty")->isVisible()) << "a failed load claims no empty list";

    for (const auto &[key, text] : lines) {
        SCOPED_TRACE(key);
        // Each pass first brings both failures back, because the pass before ended with both loads
        // answered and the lines hidden. That way each line's own Retry is tried from the same
        // state.
        friends.fail = shares.fail = true;
        testing::runTask(model.retry());
        ASSERT_TRUE(waitUntil([&] { return model.friendsLoadFailed() && model.sharingLoadFailed(); }));
        drainPostedEvents();
        // The counts are taken after the failing retry, so what is added later comes from the
        // click alone.
        const int friendsWatches = friends.watches;
        const int sharesWatches = shares.watches;
        friends.fail = shares.fail = false;
        find(&pane, QString::fromLatin1(key))->findChild<QPushButton *>()->click();
        ASSERT_TRUE(waitUntil([&] { return !model.isLoading() && model.sharingLoaded() && find(&pane, "friend-bob"); }));
        drainPostedEvents();
        // Exactly one more on each side: the single click watches both again, whichever line it
        // was on, and does so once.
        EXPECT_EQ(friends.watches, friendsWatches + 1);
        EXPECT_EQ(shares.watches, sharesWatches + 1);
        EXPECT_FALSE(find(&pane, lines[0].first)->isVisible());
        EXPECT_FALSE(find(&pane, lines[1].first)->isVisible());
    }
    model.dispose();
}

// An accept that fails says so once, after the pane has shown the restored state, and a second
// failure of the same kind is said again.
TEST_F(CommunityScreensTest, EveryFailedFriendChangeIsSaidOnce)
{
    saveProfile(QStringLiteral("dan"), QStringLiteral("Dan"), QStringLiteral("dan_d"));
    testing::runTask(install(QStringLiteral("dan")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    Install &in = install(QStringLiteral("alice"));
    FriendsPaneFailingFriends friends(*in.repositories.friendsRepository);
    // The watches work and the accept fails, so the request row can appear and be clicked.
    friends.fail = false;
    friends.failWrites = true;
    FriendsViewModel model(friends, *in.repositories.dataShareRepository, QStringLiteral("alice"), *in.repositories.profileRepository);
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    FriendsPane pane(inputs, context());
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitUntil([&] { return find(&pane, "community-accept-dan") != nullptr; }));
    const QString said = QStringLiteral("Could not update this friend. The previous state was restored.");
    // The second pass repeats the same failure with the same text. The total has to grow from 1 to
    // 2, so an equal message must not be swallowed as already said.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        find<QAbstractButton>(&pane, "community-accept-dan")->click();
        ASSERT_TRUE(waitUntil([&] { return messages.count(said) == attempt; }));
        drainPostedEvents();
        // Counted again once posted events have run: the wait ends at the first moment the number
        // fits, and a repeated message could still follow.
        EXPECT_EQ(messages.count(said), attempt) << "said once";
        EXPECT_FALSE(model.mutationFailure()) << "cleared once said";
        // The row has to survive the failure, also because the next attempt clicks the accept
        // button in it.
        EXPECT_NE(find(&pane, "friend-request-dan"), nullptr) << "the request stays";
    }
    model.dispose();
}

// Two friends, one with a 5,000-character name in markup: narrowing the pane moves the detail
// under the selected row and keeps the selection; no name widens the pane.
TEST_F(CommunityScreensTest, NarrowingTheFriendsPaneMovesTheDetailUnderTheSelectedRow)
{
    // 5,007 characters with the tags. A label that asked for room for all of them would force the
    // pane far beyond its 900 pixels.
    const QString endless = QStringLiteral("<b>") + QString(5000, QChar(u'W')) + QStringLiteral("</b>");
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    saveProfile(QStringLiteral("carol"), endless, QStringLiteral("carol_c"));
    befriend(QStringLiteral("alice"), QStringLiteral("bob"));
    befriend(QStringLiteral("alice"), QStringLiteral("carol"));
    Install &in = install(QStringLiteral("alice"));
    FriendsViewModel model(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
        *in.repositories.profileRepository);
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    FriendsPane pane(inputs, context());
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitUntil([&] { return find(&pane, "friend-bob") && find(&pane, "friend-carol") && model.sharingLoaded(); }));
    EXPECT_TRUE(pane.isWide());
    find<QPushButton>(&pane, "friend-carol")->click();
    drainPostedEvents();
    EXPECT_EQ(pane.selectedFriend()->otherUid(), QStringLiteral("carol"));
    auto *detail = find(&pane, "community-friend-detail");
    ASSERT_NE(detail, nullptr);
    auto *name = find<QLabel>(detail, "community-friend-detail-name");
    EXPECT_EQ(name->text(), endless);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    // The smallest width the pane asks for stays below its present one, so the long name does not
    // push it wider.
    EXPECT_LT(pane.minimumSizeHint().width(), 900);
    // Wide: the detail stands beside the list, not in it.
    QWidget *carolRow = find(&pane, "friend-carol")->parentWidget();
    EXPECT_NE(detail->parentWidget(), carolRow->parentWidget());

    // 759 is the widest narrow pane and 760, tried at the end, is already wide; 600 lies well
    // inside the narrow range.
    for (const int width : {759, 600}) {
        pane.resize(width, 600);
        drainPostedEvents();
        EXPECT_FALSE(pane.isWide()) << width;
        EXPECT_EQ(pane.selectedFriend()->otherUid(), QStringLiteral("carol"));
        // Found again after every resize, as the move may replace the widgets.
        detail = find(&pane, "community-friend-detail");
        carolRow = find(&pane, "friend-carol")->parentWidget();
        ASSERT_NE(detail, nullptr);
        // Positions in a layout can be compared only if both belong to the same one, so the shared
        // parent is asserted first.
        ASSERT_EQ(detail->parentWidget(), carolRow->parentWidget());
        QLayout *rows = carolRow->parentWidget()->layout();
        // The detail follows its row directly: with Carol's row at index 3 it has to be at 4,
        // before any other friend.
        EXPECT_EQ(rows->indexOf(detail), rows->indexOf(carolRow) + 1) << width;
        EXPECT_LT(pane.minimumSizeHint().width(), width);
    }
    pane.resize(760, 600);
    // Checked without running posted events first, so the switch back has to happen with the
    // resize itself.
    EXPECT_TRUE(pane.isWide());
    EXPECT_EQ(find<QLabel>(&pane, "community-friend-detail-name")->text(), endless);
    model.dispose();
}

} // namespace
} // namespace quintrel
