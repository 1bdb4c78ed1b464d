#include "apps/desktop/features/community/desktop_community.h"
#include "apps/desktop/features/community/presentation/community_page.h"
#include "apps/desktop/features/community/presentation/feed_pane.h"
#include "apps/desktop/features/community/presentation/friends_pane.h"
#include "apps/desktop/features/community/presentation/leaderboards_pane.h"
#include "apps/desktop/features/community/presentation/people_pane.h"
#include "apps/desktop/features/community/presentation/shared_session_view.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"

#include "quintrel_core/features/community/data/community_repositories.h"
#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/features/community/presentation/community_view_model.h"
#include "quintrel_core/features/community/presentation/feed_view_model.h"
#include "quintrel_core/features/community/presentation/friends_view_model.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/settings/data/cloud_settings_store.h"
#include "quintrel_core/features/settings/data/cloud_unit_preferences.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/features/community/community_fakes.h"
#include "quintrel_core/tests/features/community/community_fixture.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtGui/QKeyEvent>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::waitUntil;

// Types as the user would, so the field reports the edits.
void typeInto(QWidget *field, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// One install of the program: its repositories, units and community over the shared backend.
struct Install {
    CommunityRepositories repositories;
    std::unique_ptr<CloudSettingsStore> settings;
    std::unique_ptr<CloudUnitPreferences> units;
    std::unique_ptr<DesktopCommunity> community;
};

class CommunityScreensTest : public ::testing::Test {
protected:
    CommunityScreensTest() { localization.setLocale(AppLocale {"en", {}, {}}); }

    Install &install(const QString &uid, CloudAttestationWait wait = {})
    {
        auto &slot = m_installs[uid];
        if (!slot) {
            slot = std::make_unique<Install>();
            auto &member = world.member(uid);
            slot->repositories = CommunityRepositories::create(member.auth, *member.documents, *member.sessions, world.time);
            slot->settings = std::make_unique<CloudSettingsStore>(*member.documents);
            slot->units = std::make_unique<CloudUnitPreferences>(*slot->settings, [uid] { return std::optional<QString>(uid); });
            CloudUnitPreferences *units = slot->units.get();
            slot->community = std::make_unique<DesktopCommunity>(slot->repositories, units, std::move(wait), [units] { units->invalidate(); });
        }
        return *slot;
    }
    CommunityScreenContext context()
    {
        CommunityScreenContext c;
        c.localization = &localization;
        c.showMessage = [this](const QString &text) { messages.append(text); };
        c.clock = &world.time;
        c.textScale = 1.0;
        return c;
    }
    CommunityPage::Services services(DesktopCommunity *community)
    {
        CommunityPage::Services s;
        s.community = community;
        s.context = context();
        s.onPlaceChanged = [this](const QString &place) { places.append(place); };
        s.catalog = &catalog;
        s.loadCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack> {}; };
        return s;
    }
    void saveProfile(const QString &uid, const QString &name, const QString &handle)
    {
        testing::runTask(install(uid).repositories.profileRepository->saveProfile(name, handle, true, true));
    }
    template <typename W = QWidget>
    static W *find(QWidget *root, const QString &name)
    {
        return root->findChild<W *>(name);
    }
    static QString currentState(CommunityPage &page) { return page.findChild<QStackedWidget *>()->currentWidget()->objectName(); }

    testing::CommunityStore world;
    LocalizationService localization;
    RuntimeTrackCatalog catalog;
    QStringList messages, places;
    std::map<QString, std::unique_ptr<Install>> m_installs;
};

// The page inside a workspace scope, as the shell hosts it.
struct Hosted {
    explicit Hosted(CommunityPage *shown)
        : controller(std::make_shared<DesktopBoolValue>(false))
        , page(shown)
        , scope(controller, page)
    {
        scope.resize(1280, 800);
        scope.show();
    }
    QStringList trail() const
    {
        drainPostedEvents();
        QStringList labels;
        for (const auto &s : controller.trail())
            labels << s.label;
        return labels;
    }
    DesktopWorkspaceController controller;
    CommunityPage *page;
    DesktopWorkspaceScope scope;
};

TEST_F(CommunityScreensTest, WithoutCommunityServicesTheUnavailableMessageShowsAtOnce)
{
    CommunityPage page(services(nullptr));
    EXPECT_EQ(currentState(page), QStringLiteral("community-unavailable"));
    EXPECT_EQ(find<QLabel>(&page, "community-unavailable-body")->text(), QStringLiteral("Community is not available in this build."));
    EXPECT_EQ(page.communityViewModel(), nullptr);
}

TEST_F(CommunityScreensTest, BeforePreparationOnlyProgressShowsAndAnEarlyCloseCreatesNothing)
{
    testing::AnswerGate attestation;
    attestation.hold();
    Install &in = install(QStringLiteral("alice"), [&attestation]() -> QCoro::Task<void> { co_await attestation.pass(); });
    auto page = std::make_unique<CommunityPage>(services(in.community.get()));
    drainPostedEvents();
    EXPECT_EQ(currentState(*page), QStringLiteral("community-progress"));
    EXPECT_EQ(page->communityViewModel(), nullptr);
    page.reset();
    attestation.release();
    drainPostedEvents();
}

TEST_F(CommunityScreensTest, SetupThenSectionsWithTrailsPlacesAndTheReturnCheck)
{
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("") && find(&page, "community-profile-setup"); }));
    auto *setup = find(&page, "community-profile-setup");
    ASSERT_NE(find<QPushButton>(setup, "community-profile-sign-out"), nullptr);
    auto *save = find<QPushButton>(setup, "community-profile-save");
    EXPECT_FALSE(save->isEnabled());
    typeInto(find<QLineEdit>(setup, "community-profile-display-name"), QStringLiteral("Alice"));
    typeInto(find<QLineEdit>(setup, "community-profile-username"), QStringLiteral("Alice_R"));
    ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
    EXPECT_TRUE(find<QLabel>(setup, "community-profile-username-available")->isVisible());
    save->click();
    // The profile's watch may show the sections before the save's own answer says so.
    ASSERT_TRUE(waitUntil([&] {
        return currentState(page) == QStringLiteral("community-sections") && messages.contains(QStringLiteral("Profile saved"));
    }));
    EXPECT_EQ(page.section(), CommunitySection::leaderboards);
    EXPECT_EQ(hosted.trail(), QStringList {QStringLiteral("Community")});
    EXPECT_EQ(places.back(), QStringLiteral("leaderboards"));

    page.selectSection(CommunitySection::profile);
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("Your profile")}));
    auto *edit = find(&page, "community-profile-edit");
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(find<QLineEdit>(edit, "community-profile-username")->isEnabled());
    // Escape steps back one level: from Profile to Leaderboards.
    EXPECT_TRUE(hosted.controller.goUp());
    EXPECT_EQ(page.section(), CommunitySection::leaderboards);

    page.selectSection(CommunitySection::activity);
    ASSERT_NE(page.feedViewModel(), nullptr);
    drainPostedEvents();
    QStringList ids;
    for (const auto &a : hosted.controller.actions())
        ids << a.id;
    EXPECT_EQ(ids, QStringList {QStringLiteral("community-refresh-activity")});

    // Hidden and shown again: the speed unit is read again, not on the first showing.
    page.setShownInShell(true);
    const quint64 reads = in.units->readGeneration();
    page.setShownInShell(false);
    page.setShownInShell(true);
    EXPECT_GT(in.units->readGeneration(), reads);
}

TEST_F(CommunityScreensTest, TheSideIndexGivesWayToTheMenuBelowTheScaledBreakpoint)
{
    struct Case {
        double width, scale;
        bool wide;
    };
    for (const Case c : {Case {900, 1, true}, Case {899, 1, false}, Case {1350, 1.5, true}, Case {1349, 1.5, false}, Case {760, 0.8, false}})
        EXPECT_EQ(isCommunityPageWide(c.width, c.scale), c.wide) << c.width << " " << c.scale;
    for (const Case c : {Case {760, 1, true}, Case {759, 1, false}, Case {1140, 1.5, true}})
        EXPECT_EQ(isFriendsPaneWide(c.width, c.scale), c.wide) << c.width;
    for (const Case c : {Case {748, 1, true}, Case {747, 1, false}, Case {1122, 1.5, true}, Case {1121, 1.5, false}})
        EXPECT_EQ(isFeedWide(c.width, c.scale), c.wide) << c.width;
}

TEST_F(CommunityScreensTest, AFailedOptInSaveSaysSoAndShowsTheStoredValues)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    Install &in = install(QStringLiteral("alice"));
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

TEST_F(CommunityScreensTest, AFriendRequestIsAcceptedFromThePeopleSection)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("<b>Bob</b> <img src=\"x.png\">"), QStringLiteral("bobby"));
    testing::runTask(install(QStringLiteral("bob")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    page.selectSection(CommunitySection::people);
    EXPECT_EQ(places.back(), QStringLiteral("people"));
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("People")}));
    ASSERT_TRUE(waitUntil([&] { return find(&page, "friend-request-bob") != nullptr; }));
    auto *request = find(&page, "friend-request-bob");
    // The name is shown as typed, never as markup.
    auto *title = find<QLabel>(request, "community-tile-title");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), QStringLiteral("<b>Bob</b> <img src=\"x.png\">"));
    find<QAbstractButton>(request, "community-accept-bob")->click();
    ASSERT_TRUE(waitUntil([&] { return find(&page, "friend-bob") != nullptr; }));
    auto *share = find<QCheckBox>(&page, "community-share-data");
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QCheckBox *>("community-share-data")->isChecked(); }));
}

TEST_F(CommunityScreensTest, TheAddFriendBarSendsOnlyATypedHandle)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    Install &in = install(QStringLiteral("alice"));
    FriendsViewModel model(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
        *in.repositories.profileRepository);
    std::optional<QString> typed = QStringLiteral("   ");
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    inputs.askHandle = [&typed](QWidget *) { return typed; };
    FriendsPane pane(inputs, context());
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    testing::runTask(pane.addFriend());
    EXPECT_TRUE(messages.isEmpty());
    typed = QStringLiteral("@nobody_here");
    testing::runTask(pane.addFriend());
    EXPECT_EQ(messages.back(), QStringLiteral("No user found with that username"));
    typed = QStringLiteral("@Bobby");
    testing::runTask(pane.addFriend());
    EXPECT_EQ(messages.back(), QStringLiteral("Friend request sent"));
    ASSERT_TRUE(waitUntil([&] { return pane.findChild<QWidget *>("friend-outgoing-bob") != nullptr; }));
}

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
    const std::vector<LeaderboardEntry> board {entry("a", 60'000, QStringLiteral("Zeta")), entry("b", 60'000, std::nullopt),
        entry("c", 61'000, QStringLiteral("alpha")), entry("d", 62'000, QString())};
    auto order = [&](LeaderboardColumn column, bool ascending) {
        QStringList uids;
        for (const auto &row : sortLeaderboardEntries(board, {column, ascending}))
            uids << QStringLiteral("%1%2").arg(row.entry.uid).arg(row.rank);
        return uids.join(u' ');
    };
    EXPECT_EQ(order(LeaderboardColumn::car, true), QStringLiteral("c3 a1 b2 d4"));
    EXPECT_EQ(order(LeaderboardColumn::car, false), QStringLiteral("a1 c3 b2 d4"));
    EXPECT_EQ(order(LeaderboardColumn::time, true), QStringLiteral("a1 b2 c3 d4"));
    EXPECT_EQ(order(LeaderboardColumn::time, false), QStringLiteral("d4 c3 a1 b2"));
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
    auto names = [](const std::vector<LeaderboardPickerRow> &rows) {
        QStringList out;
        for (const auto &row : rows)
            out << (row.track ? row.track->name : (row.header ? QStringLiteral("[header]") : QStringLiteral("[divider]")));
        return out.join(u',');
    };
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, {}, QString())), QStringLiteral("Kart Arena,Oval,ring"));
    const QSet<QString> mine {leaderboardTrackKey(QStringLiteral("ring"), QStringLiteral("gp"))};
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, mine, QString())), QStringLiteral("[header],ring,[divider],Kart Arena,Oval"));
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, mine, QStringLiteral(" RING "))), QStringLiteral("ring"));
}

TEST(FeedSort, EventsWithoutABestLapGoLastBothWays)
{
    auto event = [](const char *id, std::optional<qint64> best, qint64 at) {
        ActivityEvent e;
        e.authorUid = QStringLiteral("u");
        e.sessionId = QString::fromUtf8(id);
        e.displayName = e.sessionId;
        e.trackId = QStringLiteral("ring");
        e.bestLapMs = best;
        e.occurredAtMs = at;
        return e;
    };
    const std::vector<ActivityEvent> events {event("n1", std::nullopt, 5), event("fast", 60'000, 4), event("n2", std::nullopt, 3),
        event("slow", 70'000, 2), event("tie", 60'000, 1)};
    auto order = [&](FeedColumn column, bool ascending) {
        QStringList ids;
        for (const auto &e : sortFeedEvents(events, {column, ascending}))
            ids << e.sessionId;
        return ids.join(u' ');
    };
    EXPECT_EQ(order(FeedColumn::bestLap, true), QStringLiteral("fast tie slow n1 n2"));
    EXPECT_EQ(order(FeedColumn::bestLap, false), QStringLiteral("slow fast tie n1 n2"));
    EXPECT_EQ(order(FeedColumn::date, true), QStringLiteral("tie slow n2 fast n1"));
    ActivityEvent layout = event("x", std::nullopt, 0);
    layout.trackName = QString();
    layout.layoutName = QStringLiteral("GP");
    EXPECT_EQ(feedTrackLabel(layout), QStringLiteral("ring — GP"));
}

TEST(CommunityTexts, InitialsPhotoAddressesAndIsolation)
{
    struct Case {
        QString name, initial;
    };
    for (const Case &c : {Case {QStringLiteral("  alice"), QStringLiteral("A")}, Case {QStringLiteral("   "), QStringLiteral("?")},
             Case {QString(), QStringLiteral("?")}, Case {QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")},
             Case {QStringLiteral("\u0633\u0627\u0631\u0629"), QStringLiteral("\u0633")},
             Case {QStringLiteral("\U0001F600 smile"), QStringLiteral("\U0001F600")}})
        EXPECT_EQ(communityInitial(c.name), c.initial) << c.name.toStdString();
    struct Url {
        const char *url;
        bool allowed;
    };
    for (const Url u : {Url {"https://cdn.example/p.png", true}, Url {"http://cdn.example/p.png", false}, Url {"http://127.0.0.1:8080/p.png", true},
             Url {"http://[::1]/p.png", true}, Url {"file:///etc/passwd", false}, Url {"ftp://x/p.png", false}, Url {"https:///p.png", false}})
        EXPECT_EQ(isCommunityPhotoUrlAllowed(QUrl(QString::fromUtf8(u.url))), u.allowed) << u.url;
    const QString time = communityLtr(QStringLiteral("1:02.345"));
    EXPECT_EQ(time.front(), QChar(0x2066));
    EXPECT_EQ(time.back(), QChar(0x2069));
}

TEST(CommunityClickTargetView, KeepsTextOutOfSelectionWhetherOrNotClickable)
{
    for (const bool clickable : {true, false}) {
        auto *label = new QLabel(QStringLiteral("row"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        CommunityClickTarget target(label, clickable);
        EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
        EXPECT_EQ(label->cursor().shape(), clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}


// In Arabic the page mirrors, and names, handles and lap times keep their own reading order.
TEST_F(CommunityScreensTest, InArabicThePageLeaderboardsAndFriendsKeepNamesAndTimesReadable)
{
    localization.setLocale(AppLocale {"ar", {}, {}});
    saveProfile(QStringLiteral("alice"), QStringLiteral("\u0633\u0627\u0631\u0629"), QStringLiteral("sara_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("Bobby"));
    testing::runTask(install(QStringLiteral("bob")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    hosted.scope.setLayoutDirection(Qt::RightToLeft);
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    auto *leaderboardsTile = find<QPushButton>(&page, "community-index-leaderboards");
    ASSERT_NE(leaderboardsTile, nullptr);
    EXPECT_TRUE(leaderboardsTile->text().isRightToLeft()) << leaderboardsTile->text().toStdString();
    EXPECT_EQ(page.layoutDirection(), Qt::RightToLeft);
    auto *selector = find<QPushButton>(&page, "leaderboard-track-selector");
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->text().isRightToLeft());
    hosted.scope.grab().save(QDir::current().filePath("community_leaderboards_ar.png"));

    page.selectSection(CommunitySection::people);
    ASSERT_TRUE(waitUntil([&] { return find(&page, "friend-request-bob") != nullptr; }));
    find<QAbstractButton>(&page, "community-accept-bob")->click();
    ASSERT_TRUE(waitUntil([&] { return find(&page, "community-friend-detail") != nullptr; }));
    QStringList handles;
    for (QLabel *label : find(&page, "community-friend-detail")->findChildren<QLabel *>())
        if (label->text().contains(QStringLiteral("@Bobby")))
            handles << label->text();
    ASSERT_EQ(handles.size(), 1);
    // The handle is isolated left to right inside the Arabic row.
    EXPECT_EQ(handles[0], communityLtr(QStringLiteral("@Bobby")));
    EXPECT_EQ(QString(formatLapDurationMs(61'250)), QStringLiteral("1:01.25"));
    EXPECT_FALSE(communityLtr(formatLapDurationMs(61'250)).isRightToLeft());
    hosted.scope.grab().save(QDir::current().filePath("community_friends_ar.png"));
}


// Photos from other members' documents: only allowed addresses, fetched once, images only, and
// a failure keeps the letter.
TEST(CommunityPhotoCacheFetch, OnlyDecodableImagesWithinTheLimitsShowAndEachAddressIsFetchedOnce)
{
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "PNG");
    }
    QImage huge(4097, 4097, QImage::Format_Mono);
    huge.fill(0);
    QByteArray hugePng;
    {
        QBuffer buffer(&hugePng);
        buffer.open(QIODevice::WriteOnly);
        huge.save(&buffer, "PNG");
    }
    const QHash<QString, QByteArray> bodies {{"/ok.png", png}, {"/text.png", "<html>not an image</html>"}, {"/huge.png", hugePng}};
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            const QByteArray head = socket->readAll();
            ++requests;
            const QString path = QString::fromUtf8(head.split(' ').value(1));
            const QByteArray body = bodies.value(path);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    });
    QtTimerService timers;
    CommunityPhotoCache cache(timers);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    int ready = 0;
    for (const char *path : {"/ok.png", "/text.png", "/huge.png"})
        EXPECT_FALSE(cache.photo(base + path, [&] { ++ready; }));
    EXPECT_FALSE(cache.photo(base + "/ok.png", [&] { ++ready; }));
    EXPECT_FALSE(cache.photo(QStringLiteral("http://example.invalid/p.png"), {}));
    ASSERT_TRUE(waitUntil([&] {
        return cache.hasSettled(base + "/ok.png") && cache.hasSettled(base + "/text.png") && cache.hasSettled(base + "/huge.png");
    }));
    EXPECT_EQ(cache.fetchesStarted(), 3);
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(ready, 2); // both waiters of the one good photo
    EXPECT_TRUE(cache.photo(base + "/ok.png", {}));
    EXPECT_FALSE(cache.photo(base + "/text.png", {}));
    EXPECT_FALSE(cache.photo(base + "/huge.png", {}));
    EXPECT_EQ(requests, 3);

    CommunityAvatar avatar(QStringLiteral("  bob"), 17);
    avatar.setPhoto(&cache, base + "/text.png");
    EXPECT_FALSE(avatar.showsPhoto());
    EXPECT_EQ(avatar.initial(), QStringLiteral("B"));
    avatar.setPhoto(&cache, base + "/ok.png");
    EXPECT_TRUE(avatar.showsPhoto());
}

} // namespace
} // namespace quintrel
