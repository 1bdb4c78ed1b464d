/*
 * Checks how community text is shaped and laid out: initials, permitted photo addresses,
 * left-to-right isolation, selection dragged across rows, and the mirrored Arabic screens. The
 * first two tests call helpers and small widgets directly. The Arabic ones switch the locale
 * before building any widget, fill the fixture's world, then build a pane or page on it and poll
 * until its content arrives. Positions and text directions are read only after layout has
 * happened.
 */
#include "apps/desktop/tests/features/community/community_screens_fixture.h"

namespace quintrel {
namespace {

using namespace community_screens_test;

TEST(CommunityTexts, InitialsPhotoAddressesAndIsolation)
{
    struct Case {
        QString name, initial;
    };
    // Leading blanks are skipped, and a blank or null name gives a question mark. The accented e
    // is a letter plus a combining mark and has to stay together when raised to a capital. The
    // emoji takes two UTF-16 units, so cutting after the first QChar would break it.
    for (const Case &c : {Case {QStringLiteral("  alice"), QStringLiteral("A")}, Case {QStringLiteral("   "), QStringLiteral("?")},
             Case {QString(), QStringLiteral("?")}, Case {QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")},
             Case {QStringLiteral("\u0633\u0627\u0631\u0629"), QStringLiteral("\u0633")},
             Case {QStringLiteral("\U0001F600 smile"), QStringLiteral("\U0001F600")}})
        EXPECT_EQ(communityInitial(c.name), c.initial) << c.name.toStdString();
    struct Url {
        const char *url;
        bool allowed;
    };
    // Any of these hosts passes over https, but plain http passes only for the loopback addresses.
    // The last case has the right scheme and still fails, because its host is empty.
    for (const Url u : {Url {"https://cdn.example/p.png", true}, Url {"http://cdn.example/p.png", false}, Url {"http://127.0.0.1:8080/p.png", true},
             Url {"http://[::1]/p.png", true}, Url {"file:///etc/passwd", false}, Url {"ftp://x/p.png", false}, Url {"https:///p.png", false}})
        EXPECT_EQ(isCommunityPhotoUrlAllowed(QUrl(QString::fromUtf8(u.url))), u.allowed) << u.url;
    const QString time = communityLtr(QStringLiteral("1:02.345"));
    // U+2066 opens a left-to-right isolate and U+2069 closes it. Between them the digits and
    // punctuation of a time keep their order inside right-to-left text.
    EXPECT_EQ(time.front(), QChar(0x2066));
    EXPECT_EQ(time.back(), QChar(0x2069));
}

TEST(CommunityClickTargetView, KeepsTextOutOfSelectionWhetherOrNotClickable)
{
    for (const bool clickable : {true, false}) {
        auto *label = new QLabel(QStringLiteral("row"));
        // Made selectable first, so that the cleared flags can only be the work of the click
        // target.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        CommunityClickTarget target(label, clickable);
        EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
        EXPECT_EQ(label->cursor().shape(), clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // A drag from the text above a row into the text below it passes over the row's text.
    for (const bool clickable : {true, false}) {
        // Declared before the area that is given it, and therefore destroyed after that area.
        testing::EnglishLocalization localization;
        QWidget area;
        auto *column = new QVBoxLayout(&area);
        auto *above = new QLabel(QStringLiteral("Friends"), &area);
        auto *name = new QLabel(QStringLiteral("Alice"));
        auto *below = new QLabel(QStringLiteral("Shared sessions"), &area);
        column->addWidget(above);
        column->addWidget(new CommunityClickTarget(name, clickable, &area));
        column->addWidget(below);
        // The stretch takes up the spare height, which keeps the three labels directly below one
        // another for the drag.
        column->addStretch(1);
        DesktopSelectionArea::install(&area, localization);
        area.resize(300, 200);
        area.show();
        // The drag works from the labels' positions, which are settled only once the area is shown
        // and its events have run.
        QCoreApplication::processEvents();
        testing::dragFromInto(above, below);
        EXPECT_TRUE(above->hasSelectedText());
        // The labels above and below must both be selected. That proves the drag crossed the row,
        // so an unselected name is not just a drag that failed.
        EXPECT_FALSE(name->hasSelectedText()) << clickable;
        EXPECT_TRUE(below->hasSelectedText());
    }
}

// In Arabic the page mirrors, and names, handles and lap times keep their own reading order.
TEST_F(CommunityScreensTest, InArabicAFeedRowCutsALatinTrackAtItsOwnEndAndShowsTheWholeTime)
{
    const DesktopLook look;
    // Set before the pane is built, so its texts are Arabic from the start.
    localization.setLocale(AppLocale {"ar", {}, {}});
    befriend(QStringLiteral("alice"), QStringLiteral("bob"));
    world.seed(QStringLiteral("activityEvents/bob__s1"),
        Json {{"authorUid", "bob"}, {"displayName", "Bob"}, {"handle", "bob_smith"}, {"sessionId", "s1"}, {"trackId", "bruce"},
            {"trackName", "Bruce McLaren Motorsport Park"}, {"layoutName", "Bruce Full Circuit"}, {"lapCount", 1},
            {"bestLapMs", 106'450}, {"occurredAt", toJson(CloudTimestamp::fromMs(1'676'148'480'000))}});
    Install &in = install(QStringLiteral("alice"));
    FeedViewModel model(*in.repositories.activityFeedRepository, *in.repositories.dataShareRepository,
        *in.repositories.friendsRepository);
    QWidget host;
    host.setLayoutDirection(Qt::RightToLeft);
    FeedPane::Inputs inputs;
    inputs.viewModel = &model;
    auto *pane = new FeedPane(inputs, context(), &host);
    host.resize(900, 400);
    // The host has no layout to size its child, so the pane gets its size by hand. At 900 it has
    // to count as wide, which is asserted before the row is examined.
    pane->resize(900, 400);
    host.show();
    ASSERT_TRUE(waitUntil([&] { return pane->rows().size() == 1u; }));
    drainPostedEvents();
    ASSERT_TRUE(pane->isWide());
    pane->list()->viewport()->grab(); // lays the row out
    const QList<QStaticText> texts = pane->placedTextsForTesting(0);
    bool sawTrack = false;
    for (const QStaticText &text : texts) {
        if (text.text().startsWith(QStringLiteral("Bruce"))) {
            sawTrack = true;
            EXPECT_TRUE(text.text().endsWith(QChar(0x2026))) << text.text().toStdString();
            // Laid out left to right, the Latin name ends in its ellipsis on the right.
            EXPECT_EQ(text.textOption().textDirection(), Qt::LeftToRight);
        } else {
            // The absolute time, with its time of day, and every other text whole.
            EXPECT_FALSE(text.text().contains(QChar(0x2026))) << text.text().toStdString();
        }
    }
    // Without this the loop would also pass on an empty list or on a row that never drew the
    // track.
    EXPECT_TRUE(sawTrack);
    model.dispose();
}

TEST_F(CommunityScreensTest, InArabicThePageLeaderboardsAndFriendsKeepNamesAndTimesReadable)
{
    localization.setLocale(AppLocale {"ar", {}, {}});
    saveProfile(QStringLiteral("alice"), QStringLiteral("\u0633\u0627\u0631\u0629"), QStringLiteral("sara_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("Bobby"));
    // Bob's request is run to its end before Alice's page exists, so it is there to be accepted
    // later on.
    testing::runTask(install(QStringLiteral("bob")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    hosted.scope.setLayoutDirection(Qt::RightToLeft);
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    auto *leaderboardsTile = find<QPushButton>(&page, "community-index-leaderboards");
    ASSERT_NE(leaderboardsTile, nullptr);
    // The direction follows the first strong character, so a label left in English would fail
    // here.
    EXPECT_TRUE(leaderboardsTile->text().isRightToLeft()) << leaderboardsTile->text().toStdString();
    EXPECT_EQ(page.layoutDirection(), Qt::RightToLeft);
    // The side index stands on the right, and its tiles start at their right edge.
    ASSERT_TRUE(page.isWide());
    // The left edge of the index, in page coordinates, lies beyond the middle of the page.
    EXPECT_GT(find(&page, "community-section-index")->mapTo(&page, QPoint(0, 0)).x(), page.width() / 2);
    for (const char *name : {"community-index-activity", "community-index-profile"}) {
        const QImage tile = find(&page, name)->grab().toImage();
        const QRgb background = tile.pixel(0, 0);
        // Starts with impossible limits, so a tile with nothing drawn on it ends with right below
        // left and fails the assertion. A pixel counts as drawn when it differs from the one in
        // the corner.
        int left = tile.width(), right = -1;
        for (int x = 0; x < tile.width(); ++x)
            for (int y = 0; y < tile.height(); ++y)
                if (tile.pixel(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, left) << name;
        // Compares the empty margins on both sides. In a tile 200 wide, drawn from 60 to 189, the
        // right margin is 200 - 1 - 189 = 10 and the left one 60, so the content sits at the
        // right.
        EXPECT_LT(tile.width() - 1 - right, left) << name;
    }
    auto *selector = find<LeaderboardTrackSelector>(&page, "leaderboard-track-selector");
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->text().isRightToLeft());
    // Mirrored whole: the arrow at the left end, the text clear of it, starting at the right.
    EXPECT_LT(selector->arrowRect().right(), selector->textRect().left());
    // The text has to reach into the last quarter: on a selector 200 wide, its right edge must lie
    // beyond 150.
    EXPECT_GT(selector->textRect().right(), selector->width() * 3 / 4);
    boardRow(QStringLiteral("alice"), QStringLiteral("\u0633\u0627\u0631\u0629"), 61'250, QStringLiteral("Kart 125"));
    // Bob's row has no kart, so the board is also built with that value absent.
    boardRow(QStringLiteral("bob"), QStringLiteral("Bob"), 60'500, std::nullopt);
    testing::runTask(page.leaderboardViewModel()->selectTrack(spa()));
    auto *board = qobject_cast<LeaderboardsPane *>(page.sectionWidgetForTesting(CommunitySection::leaderboards));
    ASSERT_NE(board, nullptr);
    // The board's rows come from its listener, which may answer after the selection's task.
    ASSERT_TRUE(waitUntil([&] { return board->rows().size() == 2u; })) << board->rows().size();
    // The picture is there to be looked at; no expectation reads it.
    hosted.scope.grab().save(QDir::current().filePath("community_leaderboards_ar.png"));

    page.selectSection(CommunitySection::people);
    ASSERT_TRUE(waitUntil([&] { return find(&page, "friend-request-bob") != nullptr; }));
    find<QAbstractButton>(&page, "community-accept-bob")->click();
    ASSERT_TRUE(waitUntil([&] { return find(&page, "community-friend-detail") != nullptr; }));
    QStringList handles;
    // Labels are gathered by the bare handle and compared afterwards including the isolates, so a
    // handle without them fails the comparison instead of going unnoticed.
    for (QLabel *label : find(&page, "community-friend-detail")->findChildren<QLabel *>())
        if (label->text().contains(QStringLiteral("@Bobby")))
            handles << label->text();
    ASSERT_EQ(handles.size(), 1);
    // The handle is isolated left to right inside the Arabic row.
    EXPECT_EQ(handles[0], communityLtr(QStringLiteral("@Bobby")));
    // 61,250 ms is one minute and 1,250 ms, shown with two decimals.
    EXPECT_EQ(QString(formatLapDurationMs(61'250)), QStringLiteral("1:01.25"));
    EXPECT_FALSE(communityLtr(formatLapDurationMs(61'250)).isRightToLeft());
    hosted.scope.grab().save(QDir::current().filePath("community_friends_ar.png"));
}

} // namespace
} // namespace quintrel
