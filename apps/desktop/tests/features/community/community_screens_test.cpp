/*
 * Drives the community screens as a member would, with typed keys, clicks, menu items and Escape,
 * and checks what the widgets, the breadcrumb trail and the reported places say afterwards. The
 * fixture builds one install per uid over a single shared store, so an act on one member's install
 * can be watched on another member's open page. Answers arrive through coroutines and posted
 * events, so a test waits, drains the event queue or runs a task to its end before it reads a
 * widget. Wrapped repositories fail on demand or hold a call at a gate, which makes the moment
 * between a request and its answer observable. Widgets are looked up by object name, so renaming
 * one in a pane breaks the tests that look for it.
 */
#include "apps/desktop/features/community/desktop_community.h"
#include "apps/desktop/features/community/presentation/community_page.h"
#include "apps/desktop/features/community/presentation/feed_pane.h"
#include "apps/desktop/features/community/presentation/friends_pane.h"
#include "apps/desktop/features/community/presentation/leaderboards_pane.h"
#include "apps/desktop/features/community/presentation/people_pane.h"
#include "apps/desktop/features/community/presentation/shared_session_view.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/tests/support/dense_region.h"

#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"
#include "apps/desktop/tests/support/selection_drags.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "quintrel_core/features/community/data/community_repositories.h"
#include "quintrel_core/features/community/domain/activity_feed_repository.h"
#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/features/community/domain/leaderboard_repository.h"
#include "quintrel_core/features/community/presentation/leaderboard_view_model.h"
#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/features/community/presentation/community_view_model.h"
#include "quintrel_core/features/community/presentation/feed_view_model.h"
#include "quintrel_core/features/community/presentation/friends_view_model.h"
#include "quintrel_core/features/community/presentation/shared_view_model.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/settings/data/cloud_settings_store.h"
#include "quintrel_core/features/settings/data/cloud_unit_preferences.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/features/community/community_fakes.h"
#include "quintrel_core/tests/features/community/community_fixture.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QStaticText>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::waitUntil;

// Types as the user would, so the field reports the edits.
void typeInto(QWidget *field, const QString &text)
{
    // One event per character makes a line edit emit textEdited once for each of them, so typing
    // "Alice" reports five edits. Setting the text directly would emit textChanged but not
    // textEdited, and a form that reacts to user edits would not notice.
    for (const QChar c : text) {
        // The key code is 0 because a line edit inserts the text carried by the event and does not
        // need the key. sendEvent delivers at once, so the field holds the character before the
        // next one is sent.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// Selects the field's text and types over it, as the user would; an empty text clears it.
void retypeInto(QLineEdit *field, const QString &text)
{
    // With everything selected a single Backspace removes the whole text as one edit. The
    // characters that follow are then typed into an empty field, so intermediate states are
    // prefixes of the new text and never a mix with the old one.
    field->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(field, &erase);
    typeInto(field, text);
}

// A press and release of the left button, as a click.
void clickAt(QWidget *widget, std::optional<QPoint> at = std::nullopt)
{
    // A given point is in the widget's own coordinates. Without one the click lands in the middle,
    // which matters for painted lists, where the position decides what was hit.
    const QPointF point = at ? QPointF(*at) : QPointF(widget->rect().center());
    // The press names the left button both as the cause and as held down, while the release below
    // names it as the cause with nothing held any more. That is how Qt reports a real click, and
    // code that checks buttons() during a release depends on it.
    QMouseEvent press(QEvent::MouseButtonPress, point, widget->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, widget->mapToGlobal(point), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Stand-ins that fail on demand and otherwise pass every call to the real repository.
class FailingBoards final : public LeaderboardRepository {
public:
    // Shares ownership of the wrapped repository, so it stays alive even when the place it came
    // from is later pointed at this wrapper.
    explicit FailingBoards(std::shared_ptr<LeaderboardRepository> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<std::vector<LeaderboardEntry>> loadGlobalLeaderboard(QString trackId, QString layoutId) override
    {
        // The throw happens inside a coroutine, so it does not escape from the call itself. It is
        // kept in the returned task and comes out where the caller awaits it, just as a refused
        // read would. The flag is read when the load starts, so changing it affects the next load
        // and not a running one.
        if (fail)
            throw testing::CommunityScriptedFailure();
        co_return co_await m_inner->loadGlobalLeaderboard(trackId, layoutId);
    }
    QCoro::Task<std::vector<LeaderboardEntry>> loadFriendsLeaderboard(QString trackId, QString layoutId, QStringList uids) override
    {
        if (fail)
            throw testing::CommunityScriptedFailure();
        co_return co_await m_inner->loadFriendsLeaderboard(trackId, layoutId, uids);
    }
    // These calls hand back the inner repository's task as it is. They are plain functions and not
    // coroutines, so they add no suspension of their own and keep the order in which answers
    // arrive.
    QCoro::Task<std::vector<LeaderboardEntry>> loadMyEntries(QString uid) override { return m_inner->loadMyEntries(uid); }
    QCoro::Task<QSet<QString>> loadMyTrackKeys(QString uid) override { return m_inner->loadMyTrackKeys(uid); }
    QCoro::Task<void> requestBackfill(QString uid) override { return m_inner->requestBackfill(uid); }
    QCoro::Task<bool> hasAttemptedBackfill(QString uid) override { return m_inner->hasAttemptedBackfill(uid); }
    Subscription watchBackfillSettled(QString uid, SettledListener onSettled, ErrorListener onError) override
    {
        return m_inner->watchBackfillSettled(uid, std::move(onSettled), std::move(onError));
    }
    void invalidateCachedBoards() override { m_inner->invalidateCachedBoards(); }
    // Starts as true so that the first board load fails without any setup. A test clears it before
    // pressing retry, and both the global and the friends board follow the same flag.
    bool fail = true;

private:
    std::shared_ptr<LeaderboardRepository> m_inner;
};

// Wraps the activity feed so that the first page and later pages can fail independently and any
// page can be held back. A test can thus let a list appear and then break or stall only what is
// loaded on top of it.
class FailingFeed final : public ActivityFeedRepository {
public:
    explicit FailingFeed(std::shared_ptr<ActivityFeedRepository> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<ActivityFeedPage> loadFeed(QStringList authors, std::optional<ActivityFeedPageToken> token) override
    {
        // The gate comes before the failure check, so the flags are read when the gate opens and
        // not when the load was asked for. A held load can therefore still be turned into a
        // failure or a success while it waits.
        co_await gate.pass();
        // A load without a token asks for the first page, one with a token continues from an
        // earlier page. The token alone decides which of the two flags applies.
        if (token ? failLaterPages : failFirstPage)
            throw testing::CommunityScriptedFailure();
        co_return co_await m_inner->loadFeed(authors, token);
    }
    bool failFirstPage = false;
    bool failLaterPages = false;
    // Held by a test to keep a page load in flight, for example to look at the sorting indicator
    // or to click a second header while pages are still being fetched. While it is not held, loads
    // pass straight through.
    testing::AnswerGate gate;

private:
    std::shared_ptr<ActivityFeedRepository> m_inner;
};

// Holds requests and session reads at a gate, to act while one is in flight.
class GatedFriends final : public FriendsRepository {
public:
    // Takes a plain reference and owns nothing, so the wrapped repository has to outlive this
    // object and every task it has handed out. In the leaderboard test the inner one belongs to
    // the install, which the fixture keeps until after the test body.
    explicit GatedFriends(FriendsRepository &inner) : m_inner(inner) {}
    QCoro::Task<void> sendRequest(QString uid) override
    {
        // Waits before the inner call, so while the gate is held nothing has been written to the
        // store yet. The view model sees a request that is under way, and the other member sees
        // none.
        co_await gate.pass();
        co_await m_inner.sendRequest(uid);
    }
    QCoro::Task<void> acceptRequest(QString pairId) override { return m_inner.acceptRequest(pairId); }
    QCoro::Task<void> removeFriend(QString pairId) override { return m_inner.removeFriend(pairId); }
    Subscription watchFriends(FriendsListener onFriends, ErrorListener onError) override
    {
        return m_inner.watchFriends(std::move(onFriends), std::move(onError));
    }
    QCoro::Task<std::vector<Friend>> loadFriends() override { return m_inner.loadFriends(); }
    QCoro::Task<QStringList> acceptedFriendUids() override { return m_inner.acceptedFriendUids(); }
    testing::AnswerGate gate;

private:
    FriendsRepository &m_inner;
};

// Wraps the sharing repository and holds the read of a single shared session, the step between
// clicking a feed row and seeing the session. Lists, grants and telemetry pass without delay, so a
// pane can load normally while one opening is kept in flight.
class GatedShares final : public DataShareRepository {
public:
    explicit GatedShares(std::shared_ptr<DataShareRepository> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<void> setSharing(QString viewerUid, bool active) override { return m_inner->setSharing(viewerUid, active); }
    Subscription watchOutgoingShares(GrantsListener onGrants, ErrorListener onError) override
    {
        return m_inner->watchOutgoingShares(std::move(onGrants), std::move(onError));
    }
    QCoro::Task<QStringList> loadInboundSharerUids() override { return m_inner->loadInboundSharerUids(); }
    QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString ownerUid) override
    {
        return m_inner->loadSharedSessions(ownerUid);
    }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(QString ownerUid, QString sessionId) override
    {
        // Both openings of an overtaking test wait here together. Releasing the gate lets them
        // finish one after the other, and the pane has to work out which answer still counts.
        co_await gate.pass();
        co_return co_await m_inner->loadSharedSession(ownerUid, sessionId);
    }
    QCoro::Task<QByteArray> loadSharedTelemetry(QString ownerUid, SessionTelemetryStreamSummary stream) override
    {
        return m_inner->loadSharedTelemetry(ownerUid, stream);
    }
    std::shared_ptr<SessionPlaybackDataSource> playbackDataSourceFor(QString ownerUid) override
    {
        return m_inner->playbackDataSourceFor(ownerUid);
    }
    testing::AnswerGate gate;

private:
    std::shared_ptr<DataShareRepository> m_inner;
};

// Passes every call to the inner repository; the fakes below change one call each.
class ForwardingProfiles : public CommunityProfileRepository {
public:
    explicit ForwardingProfiles(std::shared_ptr<CommunityProfileRepository> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<std::optional<CommunityProfile>> loadMyProfile() override { return m_inner->loadMyProfile(); }
    QCoro::Task<std::optional<CommunityProfile>> loadProfile(QString uid) override { return m_inner->loadProfile(uid); }
    Subscription watchMyProfile(ProfileListener onProfile, ErrorListener onError) override
    {
        return m_inner->watchMyProfile(std::move(onProfile), std::move(onError));
    }
    QCoro::Task<std::optional<CommunityProfile>> findByHandle(QString handle) override { return m_inner->findByHandle(handle); }
    QCoro::Task<bool> isHandleAvailable(QString handle) override { return m_inner->isHandleAvailable(handle); }
    QCoro::Task<CommunityProfile> saveProfile(QString name, QString handle, bool board, bool feed) override
    {
        return m_inner->saveProfile(name, handle, board, feed);
    }
    QCoro::Task<void> setLeaderboardOptIn(bool value) override { return m_inner->setLeaderboardOptIn(value); }
    QCoro::Task<void> setActivityFeedOptIn(bool value) override { return m_inner->setActivityFeedOptIn(value); }

protected:
    // Protected, not private, because a derived class that delays or replaces a call still needs
    // the real repository to get the real answer.
    std::shared_ptr<CommunityProfileRepository> m_inner;
};

// Makes the profile watch fail while reads and saves keep working through the base class. A page
// built on it reaches its failure state, and a retry can succeed only by reading the profile
// without relying on the watch.
class FailingProfileWatch final : public ForwardingProfiles {
public:
    using ForwardingProfiles::ForwardingProfiles;
    Subscription watchMyProfile(ProfileListener, ErrorListener onError) override
    {
        // The flag is shared by the timer's callback and the subscription. Cancelling the
        // subscription before the timer fires clears it, and the pending callback then does
        // nothing, so the listener is not called after its owner let go.
        auto alive = std::make_shared<bool>(true);
        // The zero timer postpones the error to a later turn of the event loop. The caller has its
        // Subscription in hand by then, which it would not if the error were reported from inside
        // this call.
        QTimer::singleShot(0, [alive, onError] {
            if (*alive)
                onError(std::make_exception_ptr(testing::CommunityScriptedFailure()));
        });
        return Subscription([alive] { *alive = false; });
    }
};

// Holds each availability answer at the gate.
class HeldHandleCheck final : public ForwardingProfiles {
public:
    using ForwardingProfiles::ForwardingProfiles;
    QCoro::Task<bool> isHandleAvailable(QString handle) override
    {
        // The real question is asked first and its answer held afterwards. The result is thus
        // fixed at the time of asking, and releasing the gate only decides when the form hears it.
        auto asking = m_inner->isHandleAvailable(handle);
        const bool available = co_await std::move(asking);
        co_await gate.pass();
        co_return available;
    }
    QCoro::Task<CommunityProfile> saveProfile(QString name, QString handle, bool board, bool feed) override
    {
        // Here the wait precedes the write, so while the gate is held the profile is not stored
        // yet. It is separate from the availability gate because a test releases the username
        // check first and then holds the save.
        co_await saveGate.pass();
        co_return co_await m_inner->saveProfile(name, handle, board, feed);
    }
    testing::AnswerGate gate;
    testing::AnswerGate saveGate;
};

// One install of the program: its repositories, units and community over the shared backend.
struct Install {
    // Members are destroyed in reverse order, and the order here follows who uses whom. The
    // community goes first, then the units it holds a pointer to, then the settings store the
    // units were built on, and the repositories last. Moving a member up or down can leave one of
    // the others with a dangling reference during destruction.
    CommunityRepositories repositories;
    std::unique_ptr<CloudSettingsStore> settings;
    std::unique_ptr<CloudUnitPreferences> units;
    std::unique_ptr<DesktopCommunity> community;
};

// Fixture that owns the store, the fake clock inside it, the localization and one install per
// member. Its context and services record messages and visited places in lists, which lets a test
// check what the shell would have been told without a shell being there.
class CommunityScreensTest : public ::testing::Test {
protected:
    // The language is fixed before a widget exists, because most expectations compare with literal
    // English texts. Tests for other languages change it themselves.
    CommunityScreensTest() { localization.setLocale(AppLocale {"en", {}, {}}); }

    // What the page's listeners started ends while the installs and the store still stand: a
    // coroutine still waiting for a store answer when they go is never resumed or freed. Each
    // step of such work waits for one answer, and a read queued now runs after every job queued
    // before it, so a few rounds of reading and draining let each chain finish.
    void TearDown() override
    {
        for (int pass = 0; pass < 8; ++pass) {
            drainPostedEvents();
            world.read(QStringLiteral("settle/none"));
        }
        // The read in the last round may itself post one more answer, so the queue is drained once
        // more after the loop.
        drainPostedEvents();
    }

    Install &install(const QString &uid, CloudAttestationWait wait = {}, std::function<void(CommunityRepositories &)> standIns = {})
    {
        // A map keeps its elements in place when others are added, and the install itself lives
        // behind a unique_ptr. A reference returned earlier therefore stays valid when a test
        // later adds a second member.
        auto &slot = m_installs[uid];
        if (!slot) {
            slot = std::make_unique<Install>();
            auto &member = world.member(uid);
            slot->repositories = CommunityRepositories::create(member.auth, *member.documents, *member.sessions, world.time);
            // Runs before the community is built, because the community is given these
            // repositories at construction. A repository swapped afterwards would leave the
            // community talking to the original.
            if (standIns)
                standIns(slot->repositories);
            slot->settings = std::make_unique<CloudSettingsStore>(*member.documents);
            // The uid is captured by value, since the parameter is a reference that may be gone by
            // the time the units ask who is signed in.
            slot->units = std::make_unique<CloudUnitPreferences>(*slot->settings, [uid] { return std::optional<QString>(uid); });
            CloudUnitPreferences *units = slot->units.get();
            slot->community = std::make_unique<DesktopCommunity>(slot->repositories, units, std::move(wait), [units] { units->invalidate(); });
        }
        return *slot;
    }
    CommunityScreenContext context()
    {
        // The context points at members of the fixture and owns none of them. Panes built from it
        // are locals of a test or are released in TearDown, so they are gone before the fixture's
        // members are.
        CommunityScreenContext c;
        c.localization = &localization;
        c.showMessage = [this](const QString &text) { messages.append(text); };
        // The fake clock serves the store and the panes alike, so a test controls the time both of
        // them see.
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
        // Answers with an empty catalogue, so a page built from these services offers no tracks. A
        // test that needs a board selects its track directly on the view model. The lambda
        // captures nothing, which keeps the coroutine free of references to a closure that might
        // be gone.
        s.loadCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack> {}; };
        return s;
    }
    void saveProfile(const QString &uid, const QString &name, const QString &handle)
    {
        // Goes through the member's own install, as a real save would, and returns once the save
        // has finished. Both opt-ins are on, so the member may appear on boards and in the feed.
        // As a side effect the install for this uid now exists.
        testing::runTask(install(uid).repositories.profileRepository->saveProfile(name, handle, true, true));
    }
    template <typename W = QWidget>
    static W *find(QWidget *root, const QString &name)
    {
        // The search covers all descendants and gives null when the name is missing or the widget
        // is of another type. Asking for a QLabel where a button bears the name therefore looks
        // the same as no widget at all.
        return root->findChild<W *>(name);
    }
    // A page's state is told by the object name of the widget its stack currently shows. This
    // relies on the page's own stack being the one findChild reaches first, ahead of a stack
    // nested deeper in a section.
    static QString currentState(CommunityPage &page) { return page.findChild<QStackedWidget *>()->currentWidget()->objectName(); }
    // Seeded on the backend as the community's producers write them.
    void befriend(const QString &a, const QString &b)
    {
        // The two members are written in sorted order whichever way round they are passed, and the
        // pair id names the same document. befriend("bob", "alice") stores alice before bob but
        // still records bob as the one who asked.
        world.seed(QStringLiteral("friendships/") + Friendship::pairIdFor(a, b),
            {{"members", {toStd(std::min(a, b)), toStd(std::max(a, b))}}, {"requestedBy", toStd(a)}, {"status", "accepted"}});
    }
    void feedEvent(const QString &author, int session, std::optional<qint64> bestLapMs, qint64 atMs,
                   std::optional<qint64> gpsRateHz = std::nullopt)
    {
        // Session 0 of bob becomes the document bob__s0 with session id s0. The lap count runs
        // through 3 to 9 and starts again, so session 0 has 3 laps, session 6 has 9 and session 7
        // has 3 again. Forty-five events thus contain many ties, which the sorting tests need.
        Json data = {{"authorUid", toStd(author)}, {"displayName", toStd(author)}, {"sessionId", toStd(QStringLiteral("s%1").arg(session))},
            {"trackId", "spa"}, {"trackName", "Spa"}, {"lapCount", 3 + session % 7}, {"occurredAt", toJson(CloudTimestamp::fromMs(atMs))}};
        // An absent best lap leaves the field out of the document altogether. The feed then has to
        // cope with a missing value, not with a zero that would sort as the fastest lap.
        if (bestLapMs)
            data["bestLapMs"] = *bestLapMs;
        if (gpsRateHz)
            data["gpsNominalSampleRateHz"] = *gpsRateHz;
        world.seed(QStringLiteral("activityEvents/%1__s%2").arg(author).arg(session), std::move(data));
    }
    void boardRow(const QString &uid, const QString &name, qint64 bestLapMs, std::optional<QString> car)
    {
        // The GPS rate follows the length of the uid: odd gives 10, even gives 1. So alice, bob
        // and carol get 10 and dave gets 1, which is where the three high badges and the one basic
        // badge of the board test come from. The uid is also the document id, so a driver has one
        // row.
        Json data = {{"uid", toStd(uid)}, {"displayName", toStd(name)}, {"trackId", "spa"}, {"layoutId", "gp"}, {"bestLapMs", bestLapMs},
            {"sessionId", "s"}, {"isPublic", true}, {"gpsNominalSampleRateHz", uid.size() % 2 ? 10 : 1}};
        // No car leaves the field out, while an empty name is stored as such. Both forms occur on
        // the test board because both have to be treated as a row without a car.
        if (car)
            data["carName"] = toStd(*car);
        world.seed(QStringLiteral("leaderboardEntries/") + uid, std::move(data));
    }
    static TestTrack spa()
    {
        // Has the same track and layout ids as the rows written by boardRow. Selecting a track
        // with other ids would give an empty board, and tests waiting for rows would time out.
        TestTrack track;
        track.id = QStringLiteral("spa");
        track.name = QStringLiteral("Spa");
        track.layoutId = QStringLiteral("gp");
        return track;
    }
    // The first shown row of each driver, in order.
    static QStringList boardOrder(const LeaderboardsPane &pane)
    {
        // Joins uid and rank into one word, so that carol in third place reads "carol3". One list
        // comparison then checks both the order on screen and that a driver keeps the position it
        // was loaded with.
        QStringList order;
        for (const auto &row : pane.rows())
            order << QStringLiteral("%1%2").arg(row.entry.uid).arg(row.rank);
        return order;
    }

    // Declared first and so destroyed last. The installs at the end of the class go before the
    // catalogue, the localization and the store they refer to, and this order has to survive when
    // members are added.
    testing::CommunityStore world;
    LocalizationService localization;
    RuntimeTrackCatalog catalog;
    QStringList messages, places;
    std::map<QString, std::unique_ptr<Install>> m_installs;
};

// A page or pane inside a workspace scope, as the shell hosts it.
struct Hosted {
    // Initialisation follows the declaration order at the end of the struct: the controller first,
    // then the page, then the scope, which needs the controller. The page pointer is null when the
    // hosted widget is not a CommunityPage, as with the shared pane hosted on its own.
    explicit Hosted(QWidget *shown)
        : controller(std::make_shared<DesktopBoolValue>(false))
        , page(qobject_cast<CommunityPage *>(shown))
        , scope(controller, shown)
    {
        // At 1280 wide a page at text scale 1 is above the breakpoint of 900, so tests that click
        // the side index find it visible.
        scope.resize(1280, 800);
        scope.show();
    }
    QStringList trail() const
    {
        // A page's trail reaches the controller through posted events, so reading it without
        // draining could return the trail from before the last step.
        drainPostedEvents();
        QStringList labels;
        for (const auto &s : controller.trail())
            labels << s.label;
        return labels;
    }
    // The shell's Escape, once the trail published so far has arrived.
    bool escape()
    {
        drainPostedEvents();
        // The result says whether there was a level to go up to. Tests use the false answer at the
        // top level to show that Escape has been used up and nothing is left to close.
        return controller.goUp();
    }
    DesktopWorkspaceController controller;
    CommunityPage *page;
    DesktopWorkspaceScope scope;
};

TEST_F(CommunityScreensTest, WithoutCommunityServicesTheUnavailableMessageShowsAtOnce)
{
    CommunityPage page(services(nullptr));
    // Read straight after construction, without draining events. The missing community has to be
    // noticed while the page is being built, so the member does not see progress first.
    EXPECT_EQ(currentState(page), QStringLiteral("community-unavailable"));
    EXPECT_EQ(find<QLabel>(&page, "community-unavailable-body")->text(), QStringLiteral("Community is not available in this build."));
    EXPECT_EQ(page.communityViewModel(), nullptr);
}

TEST_F(CommunityScreensTest, BeforePreparationOnlyProgressShowsAndAnEarlyCloseCreatesNothing)
{
    testing::AnswerGate attestation;
    // Held before the install is created, so the community's preparation is certain to stop at the
    // gate. The gate is a local while the install belongs to the fixture, so the waiting coroutine
    // has to be released before the test body ends.
    attestation.hold();
    Install &in = install(QStringLiteral("alice"), [&attestation]() -> QCoro::Task<void> { co_await attestation.pass(); });
    auto page = std::make_unique<CommunityPage>(services(in.community.get()));
    drainPostedEvents();
    EXPECT_EQ(currentState(*page), QStringLiteral("community-progress"));
    EXPECT_EQ(page->communityViewModel(), nullptr);
    // The page goes away while its preparation is still waiting. Releasing the gate afterwards
    // runs the rest of that preparation without a page, and the drain that follows lets a late
    // continuation run here, where a touch of the destroyed page would show.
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
    // The button cannot be enabled at once, because the username check has to come back from the
    // store. The display name alone is not enough to make the form savable.
    ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
    EXPECT_TRUE(find<QLabel>(setup, "community-profile-username-available")->isVisible());
    save->click();
    // The profile's watch may show the sections before the save's own answer says so.
    ASSERT_TRUE(waitUntil([&] {
        return currentState(page) == QStringLiteral("community-sections") && messages.contains(QStringLiteral("Profile saved"));
    }));
    // The sections' panes are drawn at the compact density.
    ASSERT_NE(page.sectionWidgetForTesting(CommunitySection::leaderboards), nullptr);
    // Density is looked up through the widget's surroundings, so the check fails if a section is
    // ever hosted outside the dense region, even when the section itself has not changed.
    EXPECT_TRUE(quintrel::testing::underDenseRegion(page.sectionWidgetForTesting(CommunitySection::leaderboards)));
    EXPECT_EQ(page.section(), CommunitySection::leaderboards);
    // Leaderboards is the root of the community and adds no crumb of its own. The other sections
    // appear as a second crumb, which is why Escape from Profile, People or Activity ends here.
    EXPECT_EQ(hosted.trail(), QStringList {QStringLiteral("Community")});
    EXPECT_EQ(places.back(), QStringLiteral("leaderboards"));

    page.selectSection(CommunitySection::profile);
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("Your profile")}));
    auto *edit = find(&page, "community-profile-edit");
    ASSERT_NE(edit, nullptr);
    // Once the profile exists the username can no longer be typed over, while the setup form above
    // accepted it. The same object name is used in both forms, so the lookup starts from the edit
    // form.
    EXPECT_FALSE(find<QLineEdit>(edit, "community-profile-username")->isEnabled());
    // Escape steps back one level: from Profile to Leaderboards.
    EXPECT_TRUE(hosted.escape());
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
    // Taken after the first showing, so the comparison below measures just the hide and show that
    // follow. A read caused by the first showing is already included in this number.
    const quint64 reads = in.units->readGeneration();
    page.setShownInShell(false);
    page.setShownInShell(true);
    EXPECT_GT(in.units->readGeneration(), reads);
    // The read that showing set off ends with the test.
    testing::runTask(in.units->loadSpeedUnit());
}

TEST_F(CommunityScreensTest, TheSideIndexGivesWayToTheMenuBelowTheScaledBreakpoint)
{
    struct Case {
        double width, scale;
        bool wide;
    };
    // The breakpoint is 900 times the text scale, so 1.5 moves it to 1350 and 1349 is just short
    // of it. The last case shows the lower limit of the scaling: 900 times 0.8 would be 720 and
    // 760 would pass, yet the page stays narrow, so a scale below 1 does not lower the breakpoint.
    for (const Case c : {Case {900, 1, true}, Case {899, 1, false}, Case {1350, 1.5, true}, Case {1349, 1.5, false}, Case {760, 0.8, false}})
        EXPECT_EQ(isCommunityPageWide(c.width, c.scale), c.wide) << c.width << " " << c.scale;
    for (const Case c : {Case {760, 1, true}, Case {759, 1, false}, Case {1140, 1.5, true}})
        EXPECT_EQ(isFriendsPaneWide(c.width, c.scale), c.wide) << c.width;
    // The feed turns at 748, and at scale 1.5 at 748 times 1.5, which is 1122. The pairs stand
    // directly on either side of the limit, so a change from "at least" to "more than" is noticed.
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
    // The text scale reaches a page through its context at construction, so each scale gets a page
    // of its own. Both pages start at 1400, above 900 as well as 1350, and are then narrowed.
    for (const double scale : {1.0, 1.5}) {
        CommunityPage::Services s = services(in.community.get());
        s.context.textScale = scale;
        CommunityPage page(std::move(s));
        page.resize(1400, 700);
        page.show();
        ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
        for (const Case c : {Case {1.0, 900, true}, Case {1.0, 899, false}, Case {1.5, 1350, true}, Case {1.5, 1349, false},
                 Case {1.5, 900, false}}) {
            // The table mixes both scales, and a page is tested only with the rows for its own.
            // The row of 900 at scale 1.5 is there to show that the unscaled limit no longer
            // applies.
            if (c.scale != scale)
                continue;
            page.resize(c.width, 700);
            // Checked directly after the resize and without draining events, so the page has to
            // swap index and menu while it handles the resize. A swap posted for later would show
            // one frame of the wrong layout and fail here.
            EXPECT_EQ(page.isWide(), c.wide) << c.width << " at " << scale;
            EXPECT_EQ(find(&page, "community-section-index")->isVisible(), c.wide) << c.width;
            EXPECT_EQ(find(&page, "community-section-menu")->isVisible(), !c.wide) << c.width;
        }
    }

    // The compact menu lists every section, with a divider before Profile; a second press closes it.
    CommunityPage page(services(in.community.get()));
    page.resize(700, 700);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    auto *menuButton = find<QPushButton>(&page, "community-section-menu");
    EXPECT_EQ(menuButton->text(), QStringLiteral("Leaderboards"));
    menuButton->click();
    // A QPointer turns null when the menu is deleted. The menu may either hide or be destroyed on
    // closing, and the check after the second press accepts both without touching a dead object.
    QPointer<QMenu> menu = find<QMenu>(&page, "community-section-menu-items");
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
    EXPECT_EQ(items.join(u' '), QStringLiteral("community-section-leaderboards community-section-activity community-section-people | "
                                               "community-section-profile"));
    menuButton->click();
    EXPECT_TRUE(!menu || !menu->isVisible());
    // Lets the work left over from closing the first menu finish before another opens. The new
    // menu is looked up by the same object name, so a leftover could be mistaken for it.
    drainPostedEvents();
    menuButton->click();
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
    // The summary is made by hand and handed to the page, so no session document has to exist.
    // What is tested is the navigation around an open session and not its loading.
    SessionRecordingSummary session;
    session.id = QStringLiteral("bob-1");
    session.trackName = QStringLiteral("Spa");
    session.startedAt = QDateTime(QDate(2026, 5, 2), QTime(9, 30), QTimeZone::utc());
    session.stoppedAt = session.startedAt.addSecs(600);
    // An out lap from 0 to 70'000 ms, followed by a timed lap from 70'000 to 132'000, which lasts
    // 62'000. The two types are needed because the trail words them differently.
    session.laps.append(SessionLapSummary {1, 0, 70'000, 70'000, SessionLapType::out, false, std::nullopt});
    session.laps.append(SessionLapSummary {2, 70'000, 132'000, 62'000, SessionLapType::timed, true, std::nullopt});
    const OpenSharedSession open {QStringLiteral("bob"), QStringLiteral("Bob"), session, std::nullopt};
    page.selectSection(CommunitySection::activity);
    page.openFeedSession(open);
    auto *feed = qobject_cast<FeedPane *>(page.sectionWidgetForTesting(CommunitySection::activity));
    ASSERT_NE(feed, nullptr);
    ASSERT_NE(feed->sessionView(), nullptr);
    EXPECT_TRUE(feed->sessionView()->isVisible());
    // The activity list offers a refresh action, but an open session has none. The shell's actions
    // therefore have to be withdrawn when the session covers the list.
    EXPECT_TRUE(hosted.controller.actions().isEmpty());

    page.selectFeedLap(session.laps.at(1));
    QStringList trail = hosted.trail();
    // Five crumbs: the community, the section, the owner, the session's start and the lap. The
    // fourth depends on how dates are worded, so it is counted but its text is left out of the
    // comparison below.
    ASSERT_EQ(trail.size(), 5) << trail.join(u'/').toStdString();
    EXPECT_EQ(trail.mid(0, 3), (QStringList {QStringLiteral("Community"), QStringLiteral("Activity"), QStringLiteral("Bob")}));
    EXPECT_EQ(trail.back(), QStringLiteral("Lap 2"));
    EXPECT_EQ(places.back(), QStringLiteral("activity.lapAnalysis"));
    page.selectFeedLap(session.laps.at(0));
    // A lap that is not timed is named by its type in the trail and not by its number, so lap 1
    // reads as the out lap and not as "Lap 1".
    EXPECT_EQ(hosted.trail().back(), localization.l10n().outLap());

    // Escape: the lap, then the session, then the section.
    ASSERT_TRUE(hosted.escape());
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
    // On Leaderboards with nothing open there is no level above, so Escape is refused. The shell
    // can then use the key for something else.
    EXPECT_FALSE(hosted.escape());

    // Kept while another section shows; a second click on Activity returns to the list.
    page.selectSection(CommunitySection::activity);
    page.openFeedSession(open);
    page.selectSection(CommunitySection::leaderboards);
    EXPECT_EQ(places.back(), QStringLiteral("leaderboards"));
    // The first click comes from another section and brings back the session that was left open.
    // The second click happens while Activity is already showing, and then it means "back to the
    // list". The section shown at the time of the click makes the difference.
    find<QPushButton>(&page, "community-index-activity")->click();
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
    // A section is built when it is first selected, so all have to be visited before the language
    // changes. Activity comes last because the trail and the section checked at the end are those
    // of the feed.
    for (const CommunitySection section : {CommunitySection::people, CommunitySection::profile, CommunitySection::activity})
        page.selectSection(section);
    ASSERT_TRUE(waitUntil([&] { return page.feedViewModel() && !page.feedViewModel()->isLoading(); }));
    drainPostedEvents();
    QWidget *feed = page.sectionWidgetForTesting(CommunitySection::activity);
    // The empty feed's message is shown once the pane has laid out its first page.
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>(&page, "community-feed-message")->isVisible(); }));

    using Words = QString (AppLocalizations::*)() const;
    // Pairs a widget's name with the localization method that words it. Holding the method and not
    // its result lets the same table be evaluated again in the new language.
    struct Shown {
        const char *name;
        Words words;
    };
    const Shown shown[] = {
        {"community-index-leaderboards", &AppLocalizations::communityLeaderboardsTab},
        {"community-index-activity", &AppLocalizations::communityActivityTab},
        {"community-index-people", &AppLocalizations::communityPeopleTab},
        {"community-feed-message", &AppLocalizations::communityFeedEmpty},
        {"leaderboard-scope-friends", &AppLocalizations::communityLeaderboardScopeFriends},
        {"community-people-surface-friends", &AppLocalizations::communityFriendsTab},
        {"community-profile-leaderboard-opt-in", &AppLocalizations::communityLeaderboardOptInLabel},
    };
    // Labels and buttons keep their text in unrelated classes, so both are tried. A missing
    // widget, or one of another kind, yields a visible marker, and the comparison then fails with
    // a readable text instead of a null access.
    const auto textOf = [&](const char *name) {
        QWidget *widget = find(&page, QString::fromLatin1(name));
        if (auto *label = qobject_cast<QLabel *>(widget))
            return label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            return button->text();
        return QStringLiteral("(none)");
    };
    // The English texts are recorded before the switch. Comparing only with the German wording
    // would not show that a widget really changed if both languages happened to use the same word
    // for it.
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
        EXPECT_NE(textOf(s.name), english.value(i++)) << s.name;
    }
    EXPECT_EQ(find<DesktopGridHeaderCell>(&page, "community-leaderboard-header-driver")->label(), de.communityDisplayNameLabel());
    EXPECT_EQ(find<DesktopGridHeaderCell>(&page, "community-feed-header-date")->label(), de.desktopColumnDate());
    EXPECT_EQ(hosted.trail(), (QStringList {de.navCommunity(), de.communityActivityTab()}));
    // The same widget pointer as before the switch proves that the section was reworded and not
    // rebuilt. Rebuilding would lose the scroll position and whatever was open in it.
    EXPECT_EQ(page.sectionWidgetForTesting(CommunitySection::activity), feed);
    EXPECT_EQ(page.section(), CommunitySection::activity);
}

// The shell's account button follows the member's profile name: none before the profile, then
// the saved name as soon as the save is done.
TEST_F(CommunityScreensTest, TheMemberNameFollowsTheSavedProfile)
{
    Install &in = install(QStringLiteral("alice"));
    QList<std::optional<QString>> names;
    // The listener is called with the current state first, which is no name here, and again when
    // the profile changes. The subscription has to be kept, because cancelling it is what ends the
    // calls.
    Subscription watch = in.community->watchMemberName([&names](const std::optional<QString> &name) { names.append(name); });
    ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
    EXPECT_EQ(names.back(), std::nullopt);
    // The spaces around the name are dropped on the way, so the listener hears "Walker One". The
    // account button thus does not have to trim names itself.
    saveProfile(QStringLiteral("alice"), QStringLiteral("  Walker One "), QStringLiteral("walker"));
    ASSERT_TRUE(waitUntil([&] { return names.back() == QStringLiteral("Walker One"); }));
    watch.cancel();
    // Counted after the cancellation, so a later save that still reached the listener would raise
    // the number. The drain after that save gives such a call the chance to arrive.
    const qsizetype heard = names.size();
    saveProfile(QStringLiteral("alice"), QStringLiteral("Walker Two"), QStringLiteral("walker"));
    drainPostedEvents();
    EXPECT_EQ(names.size(), heard);
}

// The setup form as typed into: each username state with its text and icon, the display name's
// error only once it was edited, and sign-out only after a yes.
TEST_F(CommunityScreensTest, TheSetupFormFollowsTheTypedTextsAndSignsOutOnlyOnYes)
{
    // Takes the username "bobby" before the form opens. The typed "@Bobby" further down is then
    // refused, which shows that a leading @ is dropped and that case does not make a username
    // different.
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    Install &in = install(QStringLiteral("alice"));
    bool answer = false;
    int signOuts = 0;
    // No profile is given, and that is what makes the pane a setup form with a sign-out button.
    // With a profile, as in the test of the failed opt-in save, the pane edits the stored values.
    CommunityProfilePane::Inputs inputs;
    inputs.repository = in.repositories.profileRepository.get();
    inputs.onSignOut = [&signOuts]() -> QCoro::Task<> {
        ++signOuts;
        co_return;
    };
    // Replaces the question dialog by a value the test can change between clicks. The title is
    // checked on each call, so a different question asked through the same hook would be noticed.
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
    // Blanks alone count as no name. The note turns from a hint to an error here because the field
    // has now been edited; before that the empty field was not blamed.
    typeInto(name, QStringLiteral("   "));
    EXPECT_EQ(nameNote->text(), QStringLiteral("Enter a display name"));

    struct Case {
        QString typed, note, icon;
        bool available;
    };
    const QString hint = QStringLiteral("Letters, numbers and underscores");
    // The order matters. Clearing the field after "ab" shows that the error goes away again, the
    // taken name follows, and the last case leaves an available username behind, on which the
    // enabled save button below depends.
    for (const Case &c : {Case {QStringLiteral("ab"), QStringLiteral("Use 3–20 letters, numbers or underscores"), QStringLiteral("error_outline"), false},
             Case {QString(), hint, QString(), false}, Case {QStringLiteral("@Bobby"), QStringLiteral("That username is taken"), QStringLiteral("error_outline"), false},
             Case {QStringLiteral("@Fast_Lap"), hint, QStringLiteral("check_circle"), true}}) {
        retypeInto(username, c.typed);
        ASSERT_TRUE(waitUntil([&] { return status->property("statusIcon").toString() == c.icon; })) << c.typed.toStdString();
        EXPECT_EQ(note->text(), c.note) << c.typed.toStdString();
        EXPECT_EQ(available->isVisible(), c.available) << c.typed.toStdString();
        // The display name is still blank: never savable.
        EXPECT_FALSE(save->isEnabled()) << c.typed.toStdString();
    }
    retypeInto(name, QStringLiteral("Fast"));
    // No waiting here: the username was already found available, so the display name was the last
    // thing missing and filling it has to enable the button at once.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(nameNote->text(), QStringLiteral("How your name appears to friends"));

    auto *signOut = find<QPushButton>(&pane, "community-profile-sign-out");
    // The first click is answered with no and must not sign out, and the drain gives a mistaken
    // sign-out time to run. The second click is answered with yes and counts exactly one.
    signOut->click();
    drainPostedEvents();
    EXPECT_EQ(signOuts, 0);
    answer = true;
    signOut->click();
    ASSERT_TRUE(waitUntil([&] { return signOuts == 1; }));
}

// While the answer is out the status slot turns a spinner in place of an icon.
TEST_F(CommunityScreensTest, TheUsernameCheckShowsASpinnerUntilItsAnswer)
{
    Install &in = install(QStringLiteral("alice"));
    // Declared before the pane, so the pane is destroyed first and does not outlive the repository
    // it was given a pointer to.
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
    // The spinner is hidden until a check is really under way. Names under three characters are
    // refused by the form without asking, so the check starts with a valid prefix and not with the
    // first key.
    retypeInto(find<QLineEdit>(&pane, "community-profile-username"), QStringLiteral("fast_lap"));
    // Every valid prefix asks; only the last answer counts.
    ASSERT_TRUE(waitUntil([&] { return profiles.gate.waiting > 0; }));
    drainPostedEvents();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(status->isVisible());
    // In the icon's place at the field's end.
    const QRect field = find(&pane, "community-profile-username")->geometry();
    // The vertical centres are compared as well as the sides, so the spinner sits where the icon
    // will appear and the row does not jump when one replaces the other.
    EXPECT_GT(spinner->geometry().left(), field.right());
    EXPECT_EQ(spinner->geometry().center().y(), field.center().y());
    auto *save = find<QPushButton>(&pane, "community-profile-save");
    // Measured while the check is still out. The line saying that the name is available appears
    // afterwards, and it must not push the button away from a pointer that is about to click.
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
    // Return in the first field moves the focus instead of saving. The username is the next thing
    // to fill in, and a save from here would skip it for a member working with the keyboard.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(name, &enter);
    EXPECT_EQ(pane.focusWidget(), find<QLineEdit>(&pane, "community-profile-username"));
    auto *saving = find<DesktopSpinner>(save, "community-profile-saving");
    ASSERT_NE(saving, nullptr);
    EXPECT_FALSE(saving->isVisible());
    // Measured while the button still shows its label. During the save the label is emptied, and
    // without a fixed width the button would shrink around the spinner.
    const int width = save->width();
    profiles.saveGate.hold();
    save->click();
    ASSERT_TRUE(waitUntil([&] { return profiles.saveGate.waiting > 0; }));
    drainPostedEvents();
    EXPECT_TRUE(saving->isVisible());
    EXPECT_TRUE(save->text().isEmpty());
    // Disabled while the save is out, so a second click cannot start another save of the same form
    // before the first is answered.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->width(), width);
    EXPECT_TRUE(save->rect().contains(saving->geometry()));
    profiles.saveGate.release();
    ASSERT_TRUE(waitUntil([&] { return !saving->isVisible(); }));
    EXPECT_EQ(save->text(), QStringLiteral("Save profile"));
}

TEST_F(CommunityScreensTest, AFailedOptInSaveSaysSoAndShowsTheStoredValues)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    Install &in = install(QStringLiteral("alice"));
    // Read back from the repository and handed to the pane, so the form starts from the values
    // that are really stored. Those are what it has to return to when the save fails.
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
    // Unticks the box, so the form now differs from the stored profile. After the refused save the
    // box is ticked again, because showing the unsaved choice would suggest that the member had
    // left the leaderboard.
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
    // Sent from Bob's own install and finished before Alice's page is opened, so the request
    // reaches her page through the store and not through shared objects.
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
    // Accepting changes the row's identity: it disappears as friend-request-bob and comes back as
    // friend-bob among the friends. Waiting for the new name waits for the store's answer and not
    // just for the click.
    ASSERT_TRUE(waitUntil([&] { return find(&page, "friend-bob") != nullptr; }));
    auto *share = find<QCheckBox>(&page, "community-share-data");
    ASSERT_NE(share, nullptr);
    // Looked up again in every round, since the detail may be filled or replaced while the answers
    // come in. The box ends up ticked without a click, so accepting a friend also starts sharing
    // with them.
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QCheckBox *>("community-share-data")->isChecked(); }));

    // To Shared and back: the People crumb leads back only from Shared, and the friends pane keeps
    // its selection; from Friends, Escape returns to Leaderboards.
    auto *people = qobject_cast<PeoplePane *>(page.sectionWidgetForTesting(CommunitySection::people));
    ASSERT_NE(people, nullptr);
    find<QAbstractButton>(&page, "community-people-surface-shared")->click();
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("People"), QStringLiteral("Shared")}));
    EXPECT_EQ(places.back(), QStringLiteral("people.shared"));
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(people->surface(), PeoplePane::Surface::friends);
    EXPECT_EQ(hosted.trail(), (QStringList {QStringLiteral("Community"), QStringLiteral("People")}));
    EXPECT_EQ(places.back(), QStringLiteral("people"));
    // The selection is checked after a visit to Shared. The friends pane is kept while the other
    // surface shows, so coming back does not lose the friend who was being looked at.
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
    testing::runTask(install(QStringLiteral("alice")).repositories.friendsRepository->sendRequest(QStringLiteral("bob")));
    Install &in = install(QStringLiteral("alice"));
    Hosted hosted(new CommunityPage(services(in.community.get())));
    CommunityPage &page = *hosted.page;
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    page.selectSection(CommunitySection::people);
    find<QAbstractButton>(&page, "community-people-surface-shared")->click();
    // Gives an empty text both when the label is missing and when it is hidden. A message left
    // over in a hidden label thus does not count as shown.
    const auto shownMessage = [&] {
        auto *label = find<QLabel>(&page, "community-shared-message");
        return label && label->isVisible() ? label->text() : QString();
    };
    // The empty message has to appear before Bob does anything. It proves that the list was
    // already loaded without him, so his later row can only come from the page noticing the
    // change.
    ASSERT_TRUE(waitUntil([&] { return shownMessage() == localization.l10n().communitySharedEmpty(); }));

    Install &friendInstall = install(QStringLiteral("bob"));
    // Alice asked, so Bob is the one who may accept. Accepting here goes through the repository
    // and not the friends pane, and the grant is then given as a separate step, as the next call
    // shows.
    testing::runTask(friendInstall.repositories.friendsRepository->acceptRequest(Friendship::pairIdFor(QStringLiteral("alice"), QStringLiteral("bob"))));
    testing::runTask(friendInstall.repositories.dataShareRepository->setSharing(QStringLiteral("alice"), true));
    ASSERT_TRUE(waitUntil([&] { return find(&page, "shared-friend-bob") != nullptr; }));
    page.selectSection(CommunitySection::leaderboards);
    page.selectSection(CommunitySection::people);
    // Looked up without waiting, directly after the section is shown again. The row has to be kept
    // over the visit elsewhere, not fetched anew with a gap in between.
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
    // Three events one minute apart, with 0 as the newest. The session opened below has the id s0,
    // so it matches the first of them.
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
    // Opens Bob's shared list, falling back to an entry made from his uid when none is selected
    // yet. Running the task to its end makes sure his list is really on show before he leaves.
    testing::runTask(shared->openFriend(shared->selectedFriend().value_or(SharedFriend {QStringLiteral("bob"), std::nullopt})));
    ASSERT_TRUE(shared->selectedFriend());

    page.selectSection(CommunitySection::activity);
    auto *feed = qobject_cast<FeedPane *>(page.sectionWidgetForTesting(CommunitySection::activity));
    ASSERT_NE(feed, nullptr);
    ASSERT_TRUE(waitUntil([&] { return feed->rows().size() == 3; }));
    SessionRecordingSummary session;
    session.id = QStringLiteral("s0");
    session.trackName = QStringLiteral("Spa");
    session.startedAt = QDateTime(QDate(2026, 5, 2), QTime(9, 30), QTimeZone::utc());
    session.stoppedAt = session.startedAt.addSecs(600);
    page.openFeedSession(OpenSharedSession {QStringLiteral("bob"), QStringLiteral("Bob"), session, std::nullopt});
    ASSERT_TRUE(feed->sessionView()->isVisible());

    testing::runTask(bob.repositories.friendsRepository->removeFriend(Friendship::pairIdFor(QStringLiteral("alice"), QStringLiteral("bob"))));
    ASSERT_TRUE(waitUntil([&] { return !page.openFeedSession(); }));
    EXPECT_FALSE(feed->sessionView()->isVisible());
    EXPECT_TRUE(feed->rows().empty());
    // The grant document is still there, so what emptied the page is the end of the friendship. A
    // page that followed only the grants would go on showing Bob's data.
    EXPECT_TRUE(world.read(QStringLiteral("dataShares/bob__alice")));
    page.selectSection(CommunitySection::people);
    EXPECT_FALSE(shared->selectedFriend());
    EXPECT_EQ(shared->sessionView(), nullptr);
    EXPECT_EQ(find(&page, "shared-friend-bob"), nullptr);
    EXPECT_EQ(places.back(), QStringLiteral("people.shared"));
}

// Thirty friends, the list scrolled near its end and a row there focused: switching sharing off,
// a new friend's acceptance and another friend's leaving each change only what they touch;
// the scroll position, the focus and every other row and the detail stay the same widgets.
TEST_F(CommunityScreensTest, TheFriendsPaneTakesEachChangeInPlace)
{
    // Numbers are padded to two digits, giving f00 to f29, so that f05 sorts before f28 and near
    // the top. It leaves the list above the focused row, where a careless rebuild would shift the
    // scroll position.
    for (int i = 0; i < 30; ++i)
        befriend(QStringLiteral("alice"), QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')));
    testing::runTask(install(QStringLiteral("dan")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    Install &in = install(QStringLiteral("alice"));
    // Declared before the pane that points at it, so the pane is destroyed first. The model in
    // turn refers to the repositories of the install, which the fixture keeps longer than both.
    FriendsViewModel model(*in.repositories.friendsRepository, *in.repositories.dataShareRepository, QStringLiteral("alice"),
        *in.repositories.profileRepository);
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    FriendsPane pane(inputs, context());
    pane.resize(1000, 500);
    pane.show();
    ASSERT_TRUE(waitUntil([&] {
        auto *share = find<QCheckBox>(&pane, "community-share-data");
        return find(&pane, "friend-f29") && find(&pane, "friend-request-dan") && share && share->isEnabled();
    }));
    pane.selectFriend(QStringLiteral("f28"));
    // Waits until sharing with f28 is on and settled. Clicking the box while a change is still
    // pending would mix the test's own change with the one already running.
    ASSERT_TRUE(waitUntil([&] { return model.isSharingWith(QStringLiteral("f28")) && !model.isSharingPending(QStringLiteral("f28")); }));
    drainPostedEvents();
    auto *row = find<QPushButton>(&pane, "friend-f28");
    auto *bar = pane.findChild<QScrollArea *>()->verticalScrollBar();
    // Far enough from the end that rows coming and going above do not clamp it.
    bar->setValue(bar->maximum() - 200);
    row->setFocus();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    // Remembers the widget behind each row's name. Comparing pointers later tells a row that was
    // kept from one that was rebuilt with the same name and looks.
    QMap<QString, QWidget *> before;
    for (QPushButton *b : pane.findChildren<QPushButton *>())
        if (b->objectName().startsWith(QLatin1String("friend-")))
            before.insert(b->objectName(), b);
    QWidget *detail = find(&pane, "community-friend-detail");
    auto *share = find<QCheckBox>(&pane, "community-share-data");

    // The argument names the row that is allowed to differ. The first call passes a word that is
    // no row's name, so then every remembered row has to be the same widget as before.
    const auto kept = [&](const QString &changed) {
        drainPostedEvents();
        EXPECT_EQ(bar->value(), scrolled) << changed.toStdString();
        EXPECT_EQ(pane.focusWidget(), row) << changed.toStdString();
        EXPECT_EQ(find(&pane, "community-friend-detail"), detail) << changed.toStdString();
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.key() != changed) {
                EXPECT_EQ(find(&pane, it.key()), it.value()) << it.key().toStdString() << " after " << changed.toStdString();
            }
        }
    };
    share->click();
    ASSERT_TRUE(waitUntil([&] { return !model.isSharingWith(QStringLiteral("f28")) && !model.isSharingPending(QStringLiteral("f28")); }));
    EXPECT_FALSE(share->isChecked());
    kept(QStringLiteral("sharing"));

    // F05 leaves, and Dan's request is accepted: his row moves from the requests to the friends;
    // only those rows change.
    testing::runTask(install(QStringLiteral("f05")).repositories.friendsRepository->removeFriend(
        Friendship::pairIdFor(QStringLiteral("alice"), QStringLiteral("f05"))));
    testing::runTask(model.befriend(QStringLiteral("dan")));
    ASSERT_TRUE(waitUntil([&] { return find(&pane, "friend-dan") && !find(&pane, "friend-request-dan") && !find(&pane, "friend-f05"); }));
    // The two rows that have to vanish are taken out of the comparison, because looking them up
    // now gives null. All the others must still be the widgets remembered at the start.
    before.remove(QStringLiteral("friend-f05"));
    before.remove(QStringLiteral("friend-request-dan"));
    kept(QStringLiteral("friend-dan"));
    model.dispose();
}

// Rows of friends and sharers under the program's own look, in every language: the whole
// avatar and the whole handle, its underscore included, inside the row.
// The program's theme on the face it shows on a desktop (whose underscore lies below its
// descent at some sizes), for the life of a test.
class DesktopLook {
public:
    DesktopLook()
    {
        // Starts from the saved font and replaces only its families, so size and weight stay those
        // of the application. The look is thus the same whatever font the machine would choose by
        // default.
        QFont face = m_font;
        face.setFamilies({QStringLiteral("DejaVu Sans")});
        qApp->setFont(face);
        applyDesktopTheme(*qApp);
    }
    ~DesktopLook()
    {
        // Puts back the style sheet, the palette and the font as they were. These belong to the
        // whole application, so without this step later tests would run under a theme they did not
        // ask for.
        qApp->setStyleSheet(m_sheet);
        qApp->setPalette(m_palette);
        qApp->setFont(m_font);
    }

private:
    // The three values are read by the member initialisers, which run before the constructor's
    // body changes anything. Assigning them in the body after the theme was applied would save the
    // wrong state.
    const QString m_sheet = qApp->styleSheet();
    const QPalette m_palette = qApp->palette();
    const QFont m_font = qApp->font();
};

// The number of pixel rows in which something other than the first pixel's colour is drawn.
int inkRows(const QImage &image)
{
    // The top left pixel is taken as the background, so the caller has to leave that corner empty.
    // An image of a single colour has no ink and gives 0.
    const QRgb background = image.pixel(0, 0);
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                ++rows;
                // A row counts once however many pixels differ, so the result is the height of the
                // ink and not its amount. A cut-off underscore lowers it by the rows it would have
                // filled.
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
    // An elided label may hold a shortened text, so the comparison drawing uses the full one. For
    // a plain label its text is already complete.
    const QString text = elided ? elided->fullText() : label->text();
    const QFontMetrics metrics(label->font());
    // Three line heights tall and eight pixels wider than the text. With the baseline one line
    // height plus the ascent down, a full line stays free above and below, so even a font that
    // draws past its own descent is not clipped here.
    QImage free(metrics.horizontalAdvance(text) + 8, metrics.height() * 3, QImage::Format_ARGB32);
    free.fill(Qt::transparent);
    QPainter painter(&free);
    painter.setFont(label->font());
    painter.setPen(label->palette().color(label->foregroundRole()));
    painter.drawText(QPointF(4, metrics.height() + metrics.ascent()), text);
    painter.end();
    // At least as many rows, not exactly as many, because the label may draw something besides the
    // text. If the free drawing has ink in 14 rows and the label shows 12, the text is cut and the
    // check fails.
    return inkRows(label->grab().toImage()) >= inkRows(free);
}

TEST_F(CommunityScreensTest, FriendAndSharerRowsShowTheirWholeAvatarAndHandle)
{
    const DesktopLook look;
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bob_smith"));
    befriend(QStringLiteral("alice"), QStringLiteral("bob"));
    testing::runTask(install(QStringLiteral("bob")).repositories.dataShareRepository->setSharing(QStringLiteral("alice"), true));
    Install &in = install(QStringLiteral("alice"));
    for (const char16_t *code : {u"en", u"de", u"ar"}) {
        localization.setLocale(AppLocale::fromString(code));
        Hosted hosted(new CommunityPage(services(in.community.get())));
        hosted.scope.setLayoutDirection(QString::fromUtf16(code) == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
        CommunityPage &page = *hosted.page;
        ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
        page.selectSection(CommunitySection::people);
        // Checks one row by name. It uses ASSERT macros, which leave the function they are in, so
        // a failure ends this lambda and the loop over the languages goes on with the next check.
        const auto wholeInRow = [&](const char *rowName) {
            const auto handleShown = [&] {
                QWidget *row = find(&page, QString::fromLatin1(rowName));
                if (!row)
                    return false;
                for (QLabel *label : row->findChildren<QLabel *>())
                    if (label->text().contains(QStringLiteral("bob_smith")))
                        return true;
                return false;
            };
            // The handle comes from the friend's profile, which may arrive after the row itself.
            // Waiting for the row alone could measure it before the second line is there.
            ASSERT_TRUE(waitUntil(handleShown)) << rowName;
            drainPostedEvents();
            QWidget *row = find(&page, QString::fromLatin1(rowName));
            bool sawHandle = false;
            for (QWidget *child : row->findChildren<QWidget *>()) {
                if (!child->isVisible())
                    continue;
                // The child's corner is converted to the row's coordinates, because a child may be
                // nested several widgets deep and its own geometry is relative to its direct
                // parent.
                const QRect inRow(child->mapTo(row, QPoint(0, 0)), child->size());
                EXPECT_TRUE(row->rect().contains(inRow)) << rowName << " " << child->metaObject()->className();
                if (auto *label = qobject_cast<QLabel *>(child); label && label->text().contains(QStringLiteral("bob_smith"))) {
                    sawHandle = true;
                    // Room for the descent, where the underscore is drawn.
                    EXPECT_GE(label->height(), QFontMetrics(label->font()).height()) << rowName;
                    EXPECT_TRUE(showsWholeText(label)) << rowName;
                }
            }
            // Without this the loop would pass for a row that shows no handle at all, since there
            // would be nothing to measure.
            EXPECT_TRUE(sawHandle) << rowName;
        };
        wholeInRow("friend-bob");
        // The selected friend's header under its larger name.
        drainPostedEvents();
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
        // Pictures are saved only when the environment names a folder. An unset or empty variable
        // leaves the test without any files.
        if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir)
            hosted.scope.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("community_rows_%1.png").arg(QString::fromUtf16(code))));
    }
}

TEST_F(CommunityScreensTest, TheEmptyFriendsTextWrapsWithinTheList)
{
    const DesktopLook look;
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
    // From the label up: the content widget, the viewport, then the scroll area itself. The cast
    // gives null if a layer is added or removed, and the next line stops the test instead of
    // following a wrong pointer.
    auto *scroll = qobject_cast<QScrollArea *>(empty->parentWidget()->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    // Confirms that the text would not fit on one line. Without this the test would pass with a
    // short translation and say nothing about wrapping.
    ASSERT_GT(QFontMetrics(empty->font()).horizontalAdvance(empty->text()), scroll->viewport()->width());
    // Every word shows: the text wraps within the list instead of running past its edge.
    EXPECT_LE(empty->mapTo(scroll->viewport(), QPoint(empty->width(), 0)).x(), scroll->viewport()->width());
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
    // Alice also sends a request of her own, so the pane shows both kinds of row: one waiting for
    // her answer and one waiting for Carol's.
    testing::runTask(in.repositories.friendsRepository->sendRequest(QStringLiteral("carol")));
    for (const char16_t *code : {u"en", u"de", u"ar"}) {
        const std::string language = QString::fromUtf16(code).toStdString();
        localization.setLocale(AppLocale::fromString(code));
        // A new model and pane for each language, so the rows are laid out from the start with the
        // translated sentences. The model is disposed at the end of the round, before the next one
        // is built on the same repositories.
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
                // Matched by the sentence and not by an object name. An elided label is asked for
                // its full text, since the shortened one would not be recognised and the test
                // would fail for the wrong reason.
                if ((elided ? elided->fullText() : candidate->text()) == sentence)
                    label = candidate;
            }
            ASSERT_NE(label, nullptr) << language << " " << rowName;
            const QRect room = label->contentsRect();
            const QFontMetrics metrics(label->font());
            if (label->wordWrap()) {
                // The given height of 10'000 is no limit in practice, so the result tells how tall
                // the sentence becomes at the label's width. The label passes only when its own
                // room is at least as tall.
                const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 10'000), Qt::TextWordWrap, sentence);
                EXPECT_LE(needed.width(), room.width()) << language << " " << rowName;
                EXPECT_LE(needed.height(), room.height()) << language << " " << rowName;
            } else {
                // A label that does not wrap has one line to show everything, so here the width
                // alone decides.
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
    std::optional<QString> typed = QStringLiteral("   ");
    FriendsPane::Inputs inputs;
    inputs.viewModel = &model;
    inputs.myUid = QStringLiteral("alice");
    // Takes the place of the dialog that asks for a username. Returning the variable by reference
    // capture lets one pane go through all three answers in turn.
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
    // The line starts at the bar's corner and spans its full width, whatever margins the bar's
    // layout gives the button. The check below then places the button under it.
    EXPECT_EQ(border->geometry(), QRect(0, 0, bar->width(), border->height()));
    EXPECT_GT(find(bar, "community-add-friend")->geometry().top(), border->geometry().bottom());
    // A handle of blanks is treated as none: no request goes out and no message appears. Running
    // the task to its end makes sure that a late message would already have been recorded.
    testing::runTask(pane.addFriend());
    EXPECT_TRUE(messages.isEmpty());
    typed = QStringLiteral("@nobody_here");
    testing::runTask(pane.addFriend());
    EXPECT_EQ(messages.back(), QStringLiteral("No user found with that username"));
    // Found although it was saved as "bobby", so the @ and the capital are ignored here as in the
    // setup form. The outgoing row then appears through the friends watch, which is why it is
    // waited for.
    typed = QStringLiteral("@Bobby");
    testing::runTask(pane.addFriend());
    EXPECT_EQ(messages.back(), QStringLiteral("Friend request sent"));
    ASSERT_TRUE(waitUntil([&] { return pane.findChild<QWidget *>("friend-outgoing-bob") != nullptr; }));
}

// Two friends, one with a 5,000-character name in markup: narrowing the pane moves the detail
// under the selected row and keeps the selection; no name widens the pane.
TEST_F(CommunityScreensTest, NarrowingTheFriendsPaneMovesTheDetailUnderTheSelectedRow)
{
    // The name is 5,007 characters long with its tags. As rich text the tags would vanish, and as
    // a single unbroken word it would stretch any label that asks for its full width.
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
    // The smallest width the pane asks for has to stay under its current one. If the long name
    // counted, the layout would force the window wider and the narrow form could not be reached.
    EXPECT_LT(pane.minimumSizeHint().width(), 900);
    // Wide: the detail stands beside the list, not in it.
    QWidget *carolRow = find(&pane, "friend-carol")->parentWidget();
    // The row's parent is the column that holds the rows, and the detail has a different one. In
    // the narrow form below the two parents are the same, and that tells the layouts apart.
    EXPECT_NE(detail->parentWidget(), carolRow->parentWidget());

    for (const int width : {759, 600}) {
        pane.resize(width, 600);
        drainPostedEvents();
        EXPECT_FALSE(pane.isWide()) << width;
        EXPECT_EQ(pane.selectedFriend()->otherUid(), QStringLiteral("carol"));
        // Both widgets are looked up again after each resize, because changing the layout may move
        // or replace them and the earlier pointers would then be stale.
        detail = find(&pane, "community-friend-detail");
        carolRow = find(&pane, "friend-carol")->parentWidget();
        ASSERT_NE(detail, nullptr);
        ASSERT_EQ(detail->parentWidget(), carolRow->parentWidget());
        QLayout *rows = carolRow->parentWidget()->layout();
        // The detail sits directly after the selected row in the column's layout. At the end of
        // the list it would also be inside, but far from the friend it belongs to.
        EXPECT_EQ(rows->indexOf(detail), rows->indexOf(carolRow) + 1) << width;
        EXPECT_LT(pane.minimumSizeHint().width(), width);
    }
    pane.resize(760, 600);
    EXPECT_TRUE(pane.isWide());
    EXPECT_EQ(find<QLabel>(&pane, "community-friend-detail-name")->text(), endless);
    model.dispose();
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
    // Rows a and b tie on their time and still have ranks 1 and 2 from their place in the list.
    // Row b has no car and row d an empty name. "Zeta" and "alpha" differ in case on purpose: a
    // plain character comparison would put the capital Z first.
    const std::vector<LeaderboardEntry> board {entry("a", 60'000, QStringLiteral("Zeta")), entry("b", 60'000, std::nullopt),
        entry("c", 61'000, QStringLiteral("alpha")), entry("d", 62'000, QString())};
    auto order = [&](LeaderboardColumn column, bool ascending) {
        QStringList uids;
        for (const auto &row : sortLeaderboardEntries(board, {column, ascending}))
            uids << QStringLiteral("%1%2").arg(row.entry.uid).arg(row.rank);
        return uids.join(u' ');
    };
    // Ascending by car gives alpha, then Zeta, then the two rows without a car in board order.
    // Descending swaps the two cars and leaves b and d at the end, so the rows without a car do
    // not take part in the reversal.
    EXPECT_EQ(order(LeaderboardColumn::car, true), QStringLiteral("c3 a1 b2 d4"));
    EXPECT_EQ(order(LeaderboardColumn::car, false), QStringLiteral("a1 c3 b2 d4"));
    EXPECT_EQ(order(LeaderboardColumn::time, true), QStringLiteral("a1 b2 c3 d4"));
    // Slowest first, but a stays ahead of b, because their times are equal and a tie keeps the
    // board's order. The descending rank below has no ties and therefore is a full reversal.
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
    // Turns the picker's rows into one line of text. A row without a track is either the heading
    // over the member's own tracks or the line that ends them.
    auto names = [](const std::vector<LeaderboardPickerRow> &rows) {
        QStringList out;
        for (const auto &row : rows)
            out << (row.track ? row.track->name : (row.header ? QStringLiteral("[header]") : QStringLiteral("[divider]")));
        return out.join(u',');
    };
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, {}, QString())), QStringLiteral("Kart Arena,Oval,ring"));
    const QSet<QString> mine {leaderboardTrackKey(QStringLiteral("ring"), QStringLiteral("gp"))};
    // The member's own track moves up under the heading and is left out of the alphabetical rest,
    // so it is listed once. With no own tracks, as above, neither the heading nor the divider
    // appears.
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, mine, QString())), QStringLiteral("[header],ring,[divider],Kart Arena,Oval"));
    // The search text is trimmed and compared without regard to case. While searching, the result
    // is a plain list, so the own track comes without its heading.
    EXPECT_EQ(names(leaderboardTrackPickerRows(tracks, mine, QStringLiteral(" RING "))), QStringLiteral("ring"));
}

TEST(FeedTrackLabel, NamesTheTrackByItsIdWithoutANameAndAddsTheLayout)
{
    ActivityEvent layout;
    layout.trackId = QStringLiteral("ring");
    layout.layoutName = QStringLiteral("GP");
    // The event has no track name, so its id takes the place of the name, and the layout follows
    // after a dash.
    EXPECT_EQ(feedTrackLabel(layout), QStringLiteral("ring — GP"));
}

TEST(CommunityTexts, InitialsPhotoAddressesAndIsolation)
{
    struct Case {
        QString name, initial;
    };
    // The initial is the first visible character as a reader sees it, not one code unit. An e
    // followed by a combining accent stays together and becomes a capital with its accent, and an
    // emoji keeps both halves of its surrogate pair. Blank names give a question mark.
    for (const Case &c : {Case {QStringLiteral("  alice"), QStringLiteral("A")}, Case {QStringLiteral("   "), QStringLiteral("?")},
             Case {QString(), QStringLiteral("?")}, Case {QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")},
             Case {QStringLiteral("\u0633\u0627\u0631\u0629"), QStringLiteral("\u0633")},
             Case {QStringLiteral("\U0001F600 smile"), QStringLiteral("\U0001F600")}})
        EXPECT_EQ(communityInitial(c.name), c.initial) << c.name.toStdString();
    struct Url {
        const char *url;
        bool allowed;
    };
    // Encrypted addresses pass if they name a host, so the one with three slashes fails.
    // Unencrypted ones pass only for the loopback, in its IPv4 or IPv6 form, which is what lets
    // the photo tests run a local server. Files and other schemes are refused.
    for (const Url u : {Url {"https://cdn.example/p.png", true}, Url {"http://cdn.example/p.png", false}, Url {"http://127.0.0.1:8080/p.png", true},
             Url {"http://[::1]/p.png", true}, Url {"file:///etc/passwd", false}, Url {"ftp://x/p.png", false}, Url {"https:///p.png", false}})
        EXPECT_EQ(isCommunityPhotoUrlAllowed(QUrl(QString::fromUtf8(u.url))), u.allowed) << u.url;
    const QString time = communityLtr(QStringLiteral("1:02.345"));
    // U+2066 opens a left-to-right isolate and U+2069 closes it. Between them a lap time keeps its
    // reading order inside Arabic text, and the two invisible characters are part of the string
    // when it is compared.
    EXPECT_EQ(time.front(), QChar(0x2066));
    EXPECT_EQ(time.back(), QChar(0x2069));
}

TEST(CommunityClickTargetView, KeepsTextOutOfSelectionWhetherOrNotClickable)
{
    for (const bool clickable : {true, false}) {
        auto *label = new QLabel(QStringLiteral("row"));
        // Made selectable first, so the check shows that the click target takes this away. A label
        // that was not selectable to begin with would prove nothing.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        CommunityClickTarget target(label, clickable);
        EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
        EXPECT_EQ(label->cursor().shape(), clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // A drag from the text above a row into the text below it passes over the row's text.
    for (const bool clickable : {true, false}) {
        // Declared before the area and so destroyed after it, because the selection area is
        // installed with a reference to it.
        testing::EnglishLocalization localization;
        QWidget area;
        auto *column = new QVBoxLayout(&area);
        auto *above = new QLabel(QStringLiteral("Friends"), &area);
        auto *name = new QLabel(QStringLiteral("Alice"));
        auto *below = new QLabel(QStringLiteral("Shared sessions"), &area);
        column->addWidget(above);
        column->addWidget(new CommunityClickTarget(name, clickable, &area));
        column->addWidget(below);
        column->addStretch(1);
        DesktopSelectionArea::install(&area, localization);
        area.resize(300, 200);
        area.show();
        QCoreApplication::processEvents();
        // The drag starts in the label above and ends in the one below, so it passes over the row
        // in between. The text on both sides has to be selected, which shows that the drag worked
        // and that the row was skipped on purpose.
        testing::dragFromInto(above, below);
        EXPECT_TRUE(above->hasSelectedText());
        EXPECT_FALSE(name->hasSelectedText()) << clickable;
        EXPECT_TRUE(below->hasSelectedText());
    }
}


TEST_F(CommunityScreensTest, AFailedProfileWatchShowsTheMessageAndItsRetryReadsTheProfile)
{
    Install &in = install(QStringLiteral("alice"), {}, [](CommunityRepositories &repos) {
        repos.profileRepository = std::make_shared<FailingProfileWatch>(repos.profileRepository);
    });
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    CommunityPage page(services(in.community.get()));
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-profile-load-failed"); }));
    EXPECT_EQ(find<QLabel>(&page, "community-profile-load-failed-body")->text(),
        QStringLiteral("Check your connection and try again. Your profile is safe — this is just a problem reading it."));
    // The watch fails again however often it is started, yet the sections appear after this click.
    // The retry therefore has to read the profile itself and cannot just start the watch once
    // more.
    find<QPushButton>(&page, "community-profile-load-failed-action")->click();
    ASSERT_TRUE(waitUntil([&] { return currentState(page) == QStringLiteral("community-sections"); }));
    EXPECT_EQ(page.communityViewModel()->profile()->handle, QStringLiteral("alice_r"));
    // The speed unit read that the sections set off ends with the test.
    testing::runTask(in.units->loadSpeedUnit());
}

// The board over the real repository, with a stand-in only for the failing load.
TEST_F(CommunityScreensTest, TheBoardRetriesAFailedLoadSortsWithRanksKeptAndOffersTheDriverMenuByRelationship)
{
    saveProfile(QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("alice_r"));
    saveProfile(QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("bobby"));
    saveProfile(QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("carol_c"));
    testing::runTask(install(QStringLiteral("bob")).repositories.friendsRepository->sendRequest(QStringLiteral("alice")));
    // The times put bob first, alice second, carol third and dave fourth. Bob has no car field and
    // dave an empty car name, so the two kinds of missing car are both on the board. Bob also has
    // a request waiting for Alice, which decides what his menu offers.
    boardRow(QStringLiteral("bob"), QStringLiteral("Bob"), 60'000, std::nullopt);
    boardRow(QStringLiteral("alice"), QStringLiteral("Alice"), 61'000, QStringLiteral("Zeta"));
    boardRow(QStringLiteral("carol"), QStringLiteral("carol"), 62'000, QStringLiteral("alpha"));
    boardRow(QStringLiteral("dave"), QStringLiteral("Dave"), 63'000, QString());
    Install &in = install(QStringLiteral("alice"));
    // The model below keeps using this wrapper through a reference, so the shared pointer in the
    // test has to outlive the model.
    auto boards = std::make_shared<FailingBoards>(in.repositories.leaderboardRepository);
    LeaderboardViewModel model(*in.repositories.friendsRepository, *boards, QStringLiteral("alice"), *in.units, catalog,
        []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack> {spa()}; });
    // Only the friends view model goes through the gate. The leaderboard model uses the real
    // repository, so holding a request does not also stall the board.
    GatedFriends requests(*in.repositories.friendsRepository);
    FriendsViewModel friends(requests, *in.repositories.dataShareRepository, QStringLiteral("alice"), *in.repositories.profileRepository);
    auto pane = std::make_unique<LeaderboardsPane>(model, friends, context());
    pane->resize(1000, 700);
    pane->show();
    // The load fails inside, but the task ends normally: the model catches the failure and the
    // pane shows it as a retry button. A failure that came out of the task would end the test
    // here.
    testing::runTask(model.selectTrack(spa()));
    ASSERT_TRUE(find(pane.get(), "leaderboard-retry")->isVisible());
    boards->fail = false;
    find<QPushButton>(pane.get(), "leaderboard-retry")->click();
    ASSERT_TRUE(waitUntil([&] { return pane->rows().size() == 4 && !friends.isLoading(); }));
    EXPECT_TRUE(find(pane.get(), "leaderboard-scope-friends")->isVisible());

    // Sorted by car: car-less rows last both ways, positions as loaded.
    clickAt(find(pane.get(), "community-leaderboard-header-car"));
    // By car the order is alpha, Zeta, then the rows without one, and the figures show that each
    // driver keeps the rank it was loaded with. The second click reverses the two cars and leaves
    // bob and dave where they are.
    EXPECT_EQ(boardOrder(*pane), (QStringList {"carol3", "alice2", "bob1", "dave4"}));
    clickAt(find(pane.get(), "community-leaderboard-header-car"));
    EXPECT_EQ(boardOrder(*pane), (QStringList {"alice2", "carol3", "bob1", "dave4"}));
    clickAt(find(pane.get(), "community-leaderboard-header-time"));
    EXPECT_EQ(boardOrder(*pane), (QStringList {"bob1", "alice2", "carol3", "dave4"}));

    // The member's own row has no menu; a click on another driver's row opens and closes it.
    CommunityRowList *list = pane->list();
    // A name with a menu is an element keyed by the driver, over the painted name; each GPS badge
    // is read by its tier.
    QWidget *carolElement = list->viewport()->findChild<QWidget *>("leaderboard-driver-carol");
    ASSERT_NE(carolElement, nullptr);
    EXPECT_EQ(carolElement->accessibleName(), QStringLiteral("carol"));
    EXPECT_EQ(carolElement->accessibleDescription(), localization.l10n().leaderboardDriverOptionsTooltip());
    // The rows are back in time order, so index 2 is carol. The element has to cover the point
    // where her name is painted, or a click would miss what assistive tools announce.
    EXPECT_TRUE(carolElement->geometry().contains(QPoint(12 + 64 + 8, list->rowRect(2).center().y())));
    EXPECT_EQ(list->viewport()->findChild<QWidget *>("leaderboard-driver-alice"), nullptr);
    // The name is a button that keyboard and assistive tools can press to open its menu.
    EXPECT_TRUE(carolElement->focusPolicy() & Qt::TabFocus);
    QAccessibleInterface *carolButton = QAccessible::queryAccessibleInterface(carolElement);
    ASSERT_TRUE(carolButton && carolButton->actionInterface());
    EXPECT_EQ(carolButton->role(), QAccessible::Button);
    EXPECT_EQ(carolButton->actionInterface()->actionNames(), QStringList {QAccessibleActionInterface::pressAction()});
    // Pressing through the accessibility interface opens the menu and pressing again closes it,
    // the same toggle as a click with the mouse.
    carolButton->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QPointer<QMenu> pressedMenu = pane->findChild<QMenu *>("leaderboard-driver-menu-carol");
    ASSERT_TRUE(pressedMenu);
    EXPECT_TRUE(pressedMenu->isVisible());
    carolButton->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(!pressedMenu || pressedMenu->isHidden());
    // A closed menu may be waiting for its deferred deletion, which ordinary event processing
    // outside an event loop does not carry out. Running it explicitly makes sure that the next
    // lookup by the same name finds the new menu and not the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(carolElement, &space);
    pressedMenu = pane->findChild<QMenu *>("leaderboard-driver-menu-carol");
    ASSERT_TRUE(pressedMenu && pressedMenu->isVisible());
    pressedMenu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *element : list->viewport()->findChildren<QWidget *>()) {
        if (element->isVisible() && element->objectName().isEmpty()) {
            EXPECT_NE(QAccessible::queryAccessibleInterface(element)->role(), QAccessible::Button);
        }
    }
    // The badges are the visible elements without an object name. Their descriptions are counted:
    // three high ones for alice, bob and carol, and one basic for dave, following the rates that
    // boardRow gives by the length of the uid.
    QStringList badges;
    for (QWidget *element : list->viewport()->findChildren<QWidget *>())
        if (element->isVisible() && element->objectName().isEmpty())
            badges << element->accessibleName();
    EXPECT_EQ(badges.count(localization.l10n().communityLeaderboardGpsHighTooltip(5)), 3);
    EXPECT_EQ(badges.count(localization.l10n().communityLeaderboardGpsBasicTooltip(5)), 1);
    EXPECT_EQ(pane->openDriverMenu(1), nullptr);
    const QPoint carolName(12 + 64 + 8, list->rowRect(2).center().y());
    // The middle of the row lies outside the name, so the click opens nothing. Only the name
    // itself is the target, and the next click at its position does open the menu.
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
    // Starts the request to Carol, which stops at the held gate. The sending state is checked
    // straight away, since it has to be set before the first answer can arrive.
    menu->actions().value(0)->trigger();
    ASSERT_TRUE(friends.isSending());
    menu->close();
    // Row 0 is bob, whose request is waiting. His item is worded as an acceptance but disabled,
    // because a request to somebody else is still in flight and one is handled at a time.
    QPointer<QMenu> bobMenu = pane->openDriverMenu(0);
    ASSERT_TRUE(bobMenu);
    EXPECT_EQ(bobMenu->actions().value(0)->text(), QStringLiteral("Accept friend request"));
    EXPECT_FALSE(bobMenu->actions().value(0)->isEnabled());
    requests.gate.release();
    ASSERT_TRUE(waitUntil([&] { return !friends.isSending(); }));
    EXPECT_EQ(messages.back(), QStringLiteral("Friend request sent"));
    if (bobMenu)
        bobMenu->close();
    // Opened afresh once the request has ended. The check for an old menu before it keeps two
    // menus of the same name from being open together.
    bobMenu = pane->openDriverMenu(0);
    ASSERT_TRUE(bobMenu);
    bobMenu->actions().value(0)->trigger();
    // The name is isolated in its own direction inside the sentence.
    ASSERT_TRUE(waitUntil([&] { return messages.back() == QStringLiteral("You and \u2068Bob\u2069 are now friends"); }));
    // The message and the relationship come by different ways, the first from the finished call
    // and the second from the friends watch. Both are waited for before the menu is opened again.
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
    EXPECT_EQ(pane->sort(), (DesktopGridSort<LeaderboardColumn> {LeaderboardColumn::time, true}));
    // The pane goes first because it uses both view models. Disposing a model under a living pane
    // would leave the pane listening to something that has ended.
    pane.reset();
    friends.dispose();
    model.dispose();
}

TEST_F(CommunityScreensTest, WithoutAUidTheScopeSwitchIsHiddenAndNoRowIsTheMembers)
{
    boardRow(QStringLiteral("alice"), QStringLiteral("Alice"), 61'000, std::nullopt);
    Install &in = install(QStringLiteral("alice"));
    // The empty uid stands for a member who is not known. The board still loads, but no row can be
    // recognised as the member's own.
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
    // The selector is 420 wide at most, so in a pane of 1000 it starts at 290 when centred alone.
    // If the hidden switch still took up room, it would start further to the left.
    EXPECT_EQ(find(&pane, "leaderboard-track-selector")->geometry().left(), (1000 - 420) / 2);
    ASSERT_TRUE(waitUntil([&] { return !friends.isLoading(); }));
    // The row belongs to alice, on whose install the test runs, yet it offers a menu. Without a
    // uid it is treated like any other driver's row.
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
    auto *scope = find(&pane, "leaderboard-scope-global")->parentWidget();
    ASSERT_NE(selector, nullptr);
    struct Case {
        int width;
        bool oneLine;
    };
    // In 1000 pixels the selector and the switch fit beside each other. In 500 the 420 of the
    // selector leave too little for the switch, and in 360 the selector itself has to give way and
    // becomes 360 wide.
    for (const Case c : {Case {1000, true}, Case {500, false}, Case {360, false}}) {
        pane.resize(c.width, 600);
        drainPostedEvents();
        ASSERT_EQ(pane.width(), c.width);
        const QRect s = selector->geometry(), g = scope->geometry();
        EXPECT_EQ(s.width(), std::min(420, c.width)) << c.width;
        // Compares the space on the left with the space on the right of the last control in the
        // line. The right edge of a QRect lies on its last pixel, hence the extra 1, and an odd
        // remainder may shift the centre by one pixel.
        EXPECT_NEAR(s.left(), c.width - 1 - (c.oneLine ? g : s).right(), 1) << c.width;
        if (c.oneLine) {
            EXPECT_EQ(s.center().y(), g.center().y());
            // Again because right() is the last pixel inside, the free space between neighbours is
            // the difference less one. It is 16 beside each other and 12 when one stands below the
            // other.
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
    // The shortened text ends with the ellipsis and then the character that closes its direction
    // isolate. Cutting the string after isolating it would lose that closing mark and let the
    // name's direction spill into what follows.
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
    // Counts the pixels in the arrow's rectangle that differ from its top left corner, which is
    // expected to be plain background. A rectangle that was reserved but not painted gives 0.
    int arrowInk = 0;
    for (int x = arrow.left(); x <= arrow.right(); ++x)
        for (int y = arrow.top(); y <= arrow.bottom(); ++y)
            arrowInk += drawn.pixel(x, y) != drawn.pixel(arrow.left(), arrow.top()) ? 1 : 0;
    EXPECT_GT(arrowInk, 10);
    // The label straddles the frame's top border line: its letters reach above and below it.
    const int middle = selector->width() / 2;
    // Walks down the middle column until the colour changes, which gives the line of the top
    // border. The middle is used because the floating label stands near the start and would
    // otherwise be met first.
    int border = 0;
    while (border < drawn.height() && drawn.pixel(middle, border) == drawn.pixel(middle, 0))
        ++border;
    const QRgb fill = drawn.pixel(14, 0);
    // Start values that no pixel can produce. If no letter is found, the top stays at the image's
    // height and the check against the border fails, so a missing label cannot pass.
    int inkTop = drawn.height(), inkBottom = -1;
    // Searches the columns that the word "Track" takes up, in the upper half only, so the
    // selector's own text is left out. The border line itself is skipped, because its pixels
    // differ from the background without being letters.
    for (int y = 0; y < drawn.height() / 2; ++y)
        for (int x = 14; x < 14 + QFontMetrics(DesktopTheme::font(DesktopTextRole::labelSmall)).horizontalAdvance(QStringLiteral("Track")); ++x)
            if (drawn.pixel(x, y) != fill && y != border) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
    EXPECT_LT(inkTop, border);
    EXPECT_GT(inkBottom, border);
}

// Adds a feed with 45 events of one friend, a feed and a sharing repository that can be held or
// made to fail, and a pane built on demand. The view model outlives the pane, so a test can
// replace the pane and keep the loaded pages.
class CommunityFeedPaneTest : public CommunityScreensTest {
protected:
    // 45 events of Bob, who shares with Alice; every fifth has no best lap, and the newest was
    // logged at a low GPS rate. None of their sessions exists any more.
    void SetUp() override
    {
        befriend(QStringLiteral("alice"), QStringLiteral("bob"));
        testing::runTask(install(QStringLiteral("bob")).repositories.dataShareRepository->setSharing(QStringLiteral("alice"), true));
        // The best laps jump about so that their order differs from the order in time: event 1
        // gets 60'000 + 2'919 and event 2 gets 60'000 + 838. No two are equal within these 45
        // events. Events 0, 5, 10 and so on have none, nine in all, and event 0 is the newest.
        for (int i = 0; i < 45; ++i)
            feedEvent(QStringLiteral("bob"), i, i % 5 ? std::optional<qint64>(60'000 + (i * 7919) % 5000) : std::nullopt,
                1'800'000'000'000 - qint64(i) * 60'000, i == 0 ? std::optional<qint64>(1) : std::nullopt);
        Install &in = install(QStringLiteral("alice"), {}, [this](CommunityRepositories &repos) {
            feed = std::make_shared<FailingFeed>(repos.activityFeedRepository);
            repos.activityFeedRepository = feed;
            shares = std::make_shared<GatedShares>(repos.dataShareRepository);
            repos.dataShareRepository = shares;
        });
        model = std::make_unique<FeedViewModel>(*in.repositories.activityFeedRepository, *in.repositories.dataShareRepository,
            *in.repositories.friendsRepository);
    }
    void TearDown() override
    {
        // The pane holds a plain pointer to the model, so it has to be gone before the model is
        // disposed.
        pane.reset();
        model->dispose();
    }
    FeedPane &makePane(QSize size)
    {
        FeedPane::Inputs inputs;
        inputs.viewModel = model.get();
        // Records the id of a session that really opened. Tests that expect a refusal check that
        // this list stays empty.
        inputs.onOpen = [this](const OpenSharedSession &open) { opened << open.session.id; };
        pane = std::make_unique<FeedPane>(inputs, context());
        pane->resize(size);
        pane->show();
        return *pane;
    }
    QStringList bestLaps() const
    {
        QStringList laps;
        // An event without a best lap becomes a dash, so the position of such rows can be compared
        // as well as the figures.
        for (const auto &e : pane->rows())
            laps << (e.bestLapMs ? QString::number(*e.bestLapMs) : QStringLiteral("-"));
        return laps;
    }

    std::shared_ptr<FailingFeed> feed;
    std::shared_ptr<GatedShares> shares;
    std::unique_ptr<FeedViewModel> model;
    std::unique_ptr<FeedPane> pane;
    QStringList opened;
};

TEST_F(CommunityFeedPaneTest, AShortFirstPageLoadsTheNextAndASortDrainsEveryPageFirst)
{
    FeedPane &p = makePane({1000, 1400});
    // 20 rows do not fill 1400 pixels: the next page comes without scrolling, then it stops.
    ASSERT_TRUE(waitUntil([&] { return model->events()->size() == 40 && !model->isLoadingMore(); }));
    drainPostedEvents();
    EXPECT_EQ(model->events()->size(), 40u);
    EXPECT_TRUE(model->hasMore());
    EXPECT_TRUE(p.isWide());

    // Keeps the remaining page from arriving after the click, so the sort stays in its loading
    // state long enough to be looked at. Sorting needs every page first, because a fastest lap
    // could be on one that is not loaded yet.
    feed->gate.hold();
    clickAt(find(&p, "community-feed-header-bestLap"));
    EXPECT_TRUE(p.isSorting());
    EXPECT_TRUE(find(&p, "community-feed-sort-loading")->isVisible());
    // Another click while the drain runs changes nothing.
    clickAt(find(&p, "community-feed-header-date"));
    feed->gate.release();
    ASSERT_TRUE(waitUntil([&] { return !p.isSorting(); }));
    // Two pages of 20 were there before the click, and the drain brought the last 5.
    EXPECT_EQ(model->events()->size(), 45u);
    EXPECT_EQ(p.sort(), (DesktopGridSort<FeedColumn> {FeedColumn::bestLap, true}));
    QStringList laps = bestLaps();
    // Of the 45 events 36 have a best lap and 9 have none. The nine stand at the end in ascending
    // order, and after the next click in descending order too.
    EXPECT_EQ(laps.mid(36), QStringList(9, QStringLiteral("-")));
    EXPECT_TRUE(std::is_sorted(laps.begin(), laps.begin() + 36, [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); }));
    clickAt(find(&p, "community-feed-header-bestLap"));
    laps = bestLaps();
    EXPECT_EQ(laps.mid(36), QStringList(9, QStringLiteral("-")));
    EXPECT_TRUE(std::is_sorted(laps.begin(), laps.begin() + 36, [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); }));

    // A refresh loads only the first page again, so it is shown newest first.
    testing::runTask(model->refresh());
    EXPECT_EQ(p.sort(), (DesktopGridSort<FeedColumn> {FeedColumn::date, false}));

    // A drain that fails keeps the old sort and says so.
    ASSERT_TRUE(waitUntil([&] { return !model->isLoadingMore() && model->events()->size() == 40; }));
    feed->failLaterPages = true;
    testing::runTask(p.changeSort(FeedColumn::track));
    // The sort is changed only after all pages are in. When one fails, the header keeps showing
    // the order the rows really have, and the pages loaded earlier remain.
    EXPECT_EQ(p.sort(), (DesktopGridSort<FeedColumn> {FeedColumn::date, false}));
    EXPECT_EQ(messages.back(), QStringLiteral("Couldn't load the activity feed"));
    EXPECT_EQ(model->events()->size(), 40u);
}

// Bob's events tie on their name and often on their lap count and GPS tier: in both directions the
// ties keep the feed's own order.
TEST_F(CommunityFeedPaneTest, EachColumnSortsBothWaysAndTiesKeepTheFeedsOrder)
{
    FeedPane &p = makePane({1000, 800});
    ASSERT_TRUE(waitUntil([&] { return !model->events()->empty() && !model->isLoadingMore(); }));
    // Sorting by laps loads the remaining pages, so the comparisons below work on all 45 events.
    // It also makes laps the current column before the loop begins.
    testing::runTask(p.changeSort(FeedColumn::laps));
    ASSERT_EQ(p.rows().size(), 45u);
    const std::vector<ActivityEvent> feedOrder = *model->events();
    // The key is a text whose alphabetical order is the column's order. Lap counts are padded to
    // four digits for that reason; the times all have the same number of digits and need no
    // padding.
    struct Case {
        FeedColumn column;
        std::function<QString(const ActivityEvent &)> key;
    };
    const Case cases[] = {
        {FeedColumn::laps, [](const ActivityEvent &e) { return QStringLiteral("%1").arg(e.lapCount, 4, 10, QLatin1Char('0')); }},
        {FeedColumn::driver, [](const ActivityEvent &e) { return e.displayName.toLower(); }},
        {FeedColumn::gps, [](const ActivityEvent &e) { return QString::number(int(e.gpsQualityTier())); }},
        {FeedColumn::date, [](const ActivityEvent &e) { return QString::number(e.occurredAtMs); }},
    };
    for (const Case &c : cases) {
        for (int click = 0; click < 2; ++click) {
            // On the first round the column is selected only if it is not the current one, because
            // selecting it again would turn the direction. The second round always clicks, so both
            // directions are checked for each column.
            if (click || p.sort().column != c.column)
                testing::runTask(p.changeSort(c.column));
            ASSERT_EQ(p.sort().column, c.column);
            std::vector<ActivityEvent> expected = feedOrder;
            const bool up = p.sort().ascending;
            // A stable sort keeps equal events in feed order. For the descending case the
            // comparison is swapped instead of the result being reversed, since reversing would
            // also turn the ties around.
            std::stable_sort(expected.begin(), expected.end(),
                [&](const ActivityEvent &a, const ActivityEvent &b) { return up ? c.key(a) < c.key(b) : c.key(b) < c.key(a); });
            QStringList shown, wanted;
            for (const ActivityEvent &e : p.rows())
                shown << e.id();
            for (const ActivityEvent &e : expected)
                wanted << e.id();
            EXPECT_EQ(shown, wanted) << int(c.column) << " ascending " << up;
        }
    }
}

// In every language, switched while the pane is shown, each header title is drawn whole with room
// for its sort arrow, no column is narrower than its designed width, and the figures stay whole.
TEST_F(CommunityFeedPaneTest, EveryLanguageShowsEachHeaderWholeInColumnsAtLeastTheirOwnWidth)
{
    FeedPane &p = makePane({1000, 800});
    ASSERT_TRUE(waitUntil([&] { return !model->events()->empty() && !model->isLoading(); }));
    drainPostedEvents();
    ASSERT_TRUE(p.isWide());
    // The least widths the columns should have. A language with a longer title may widen its
    // column, but a short title must not make it narrower than this.
    const std::pair<const char *, int> designed[] = {
        {"driver", 190}, {"laps", 54}, {"bestLap", 92}, {"gps", 94}, {"date", 128}};
    for (const AppLocale &locale : supportedAppLocales()) {
        localization.setLocale(locale);
        drainPostedEvents();
        const std::string language = locale.toString().toStdString();
        for (const auto &[column, width] : designed) {
            auto *cell = find<DesktopGridHeaderCell>(&p, QStringLiteral("community-feed-header-") + QLatin1String(column));
            ASSERT_NE(cell, nullptr) << column;
            EXPECT_GE(cell->width(), cell->sizeHint().width()) << language << " " << column << " " << cell->label().toStdString();
            EXPECT_GE(cell->width(), width) << language << " " << column;
        }
        // Painting is what places the texts of the visible rows, so the picture itself is thrown
        // away. Without it the texts read below would be missing or still those of the previous
        // language.
        p.list()->viewport()->grab(); // lays the first rows out
        bool sawBest = false, sawGps = false;
        // Row 0 is the newest event, with the low GPS rate and no best lap. Row 1 has 62'919 ms,
        // shown as a time beginning with 1:0. Together they cover the badge and the lap time.
        for (int row : {0, 1}) {
            for (const QStaticText &text : p.placedTextsForTesting(row)) {
                sawBest = sawBest || text.text().contains(QStringLiteral("1:0"));
                sawGps = sawGps || text.text() == localization.l10n().communityLeaderboardGpsBasicBadge();
                EXPECT_FALSE(text.text().contains(QChar(0x2026))) << language << " " << text.text().toStdString();
            }
        }
        EXPECT_TRUE(sawBest) << language;
        EXPECT_TRUE(sawGps) << language;
        // At the narrowest wide width the widened columns still fit beside the track, or the cards show.
        p.resize(748, 800);
        if (p.isWide()) {
            QWidget *track = find(&p, "community-feed-header-track"), *date = find(&p, "community-feed-header-date");
            EXPECT_GE(track->width(), 40) << language;
            EXPECT_LE(date->geometry().right(), date->parentWidget()->width()) << language;
        }
        p.resize(1000, 800);
    }
}

TEST_F(CommunityFeedPaneTest, AFailedFirstPageOffersRetryAndNarrowPanesShowCardsWithoutAHeader)
{
    feed->failFirstPage = true;
    // One pixel under the limit of 748, so the pane starts with cards. The later resize by a
    // single pixel brings the header back.
    FeedPane &p = makePane({747, 600});
    ASSERT_TRUE(waitUntil([&] { return model->loadFailed(); }));
    drainPostedEvents();
    auto *message = find<QLabel>(&p, "community-feed-message");
    EXPECT_EQ(message->text(), QStringLiteral("Couldn't load the activity feed"));
    // Every line of the message has its room: none cut off above or below.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    auto *retry = find<QPushButton>(&p, "community-feed-retry");
    ASSERT_TRUE(retry->isVisible());
    // Cleared before the click, because the load reads the flag when it runs. The same model then
    // fills the pane without being built again.
    feed->failFirstPage = false;
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return !model->events()->empty(); }));
    drainPostedEvents();
    EXPECT_FALSE(p.isWide());
    EXPECT_FALSE(find(&p, "community-feed-header-date")->isVisible());
    p.resize(748, 600);
    EXPECT_TRUE(p.isWide());
    EXPECT_TRUE(find(&p, "community-feed-header-date")->isVisible());
    // Scrolling near the end asks for the next page.
    const size_t before = model->events()->size();
    // Moving the bar to its end stands for a member who scrolls down. The number of events is
    // taken before, so the wait ends only when another page has really been added.
    p.list()->verticalScrollBar()->setValue(p.list()->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return model->events()->size() > before && !model->isLoadingMore(); }));
}

// Each shown row that can be opened is a named element over its card, in both forms; a click on
// it reaches the list and opens the session, and rows that cannot be opened have none.
TEST_F(CommunityFeedPaneTest, OpenableRowsAreNamedElementsOverTheirCards)
{
    for (const QSize size : {QSize(400, 700), QSize(1000, 700)}) {
        SCOPED_TRACE(size.width());
        // The loop runs twice and waits for any message at all further down. One left from the
        // first round would end that wait before the click had an effect.
        messages.clear();
        FeedPane &p = makePane(size);
        // Whether a row can be opened depends on who shares with the member, and that list is
        // loaded separately from the events. Without waiting for it the rows would still count as
        // closed.
        ASSERT_TRUE(waitUntil([&] { return !model->events()->empty() && !model->inboundSharerUids().isEmpty() && !model->isLoadingMore(); }));
        drainPostedEvents();
        const ActivityEvent first = p.rows().at(0);
        ASSERT_TRUE(model->canOpenSession(first));
        auto *row = p.findChild<QWidget *>(QStringLiteral("community-feed-row-") + first.id());
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(row->geometry(), p.list()->rowRect(0));
        // Read as the card's texts, not by its key: the figures with their labels too, the best
        // lap only where there is one.
        for (int at : {0, 1}) {
            const ActivityEvent shown = p.rows().at(size_t(at));
            auto *card = p.findChild<QWidget *>(QStringLiteral("community-feed-row-") + shown.id());
            ASSERT_NE(card, nullptr) << at;
            QString spoken = card->accessibleName();
            // Removes the invisible direction marks, which stand around names and figures. They
            // would otherwise split a phrase such as "Laps 4" in the comparison.
            spoken.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
            EXPECT_TRUE(spoken.contains(shown.displayName)) << spoken.toStdString();
            EXPECT_TRUE(spoken.contains(QStringLiteral("Laps %1").arg(shown.lapCount))) << spoken.toStdString();
            if (shown.bestLapMs) {
                EXPECT_TRUE(spoken.contains(QStringLiteral("Best lap ") + formatLapDurationMs(*shown.bestLapMs))) << spoken.toStdString();
                EXPECT_LT(spoken.indexOf(QStringLiteral("Laps ")), spoken.indexOf(QStringLiteral("Best lap "))) << spoken.toStdString();
            } else {
                EXPECT_FALSE(spoken.contains(QStringLiteral("Best lap"))) << spoken.toStdString();
            }
            EXPECT_EQ(bool(shown.bestLapMs), at == 1) << "the newest has none, the next has one";
        }
        if (size.width() < 748) {
            EXPECT_FALSE(p.isWide());
            // A card is tall enough for its two lines of track and its figures over their labels.
            EXPECT_GE(p.list()->rowHeight(), 150);
        }
        // The element does not catch the pointer, so the lookup finds no child there and a real
        // click goes to the list underneath. It exists for assistive tools and leaves hovering and
        // scrolling to the list.
        EXPECT_EQ(p.list()->viewport()->childAt(row->geometry().center()), nullptr) << "the pointer goes to the list";
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), row->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), row->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &release);
        ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
        // No document exists for any of these sessions, so opening one ends with this message. Its
        // arrival shows that the click on the element reached the list and started the opening.
        EXPECT_EQ(messages.back(), QStringLiteral("This session isn't available right now"));

        // Only rows that open are named, each over its own card.
        for (QWidget *named : p.list()->viewport()->findChildren<QWidget *>()) {
            if (!named->isVisible() || !named->objectName().startsWith(QLatin1String("community-feed-row-")))
                continue;
            // Goes the other way round, from the element's place to the row and from there to the
            // event. An element that kept its name while the rows moved under it would be caught
            // here.
            const int at = p.list()->rowAt(named->geometry().center());
            ASSERT_GE(at, 0);
            ASSERT_LT(size_t(at), p.rows().size());
            EXPECT_EQ(named->objectName(), QStringLiteral("community-feed-row-") + p.rows().at(at).id());
            EXPECT_TRUE(model->canOpenSession(p.rows().at(at)));
        }
        pane.reset();
        testing::runTask(model->refresh());
    }
}

TEST_F(CommunityFeedPaneTest, AGoneSessionIsReportedAndOnlyTheLatestOpenCounts)
{
    FeedPane &p = makePane({1000, 700});
    ASSERT_TRUE(waitUntil([&] { return !model->events()->empty() && !model->inboundSharerUids().isEmpty() && !model->isLoadingMore(); }));
    drainPostedEvents();
    const ActivityEvent first = p.rows().at(0), second = p.rows().at(1);
    ASSERT_TRUE(model->canOpenSession(first));
    // The second click overtakes the first: one answer, one message.
    shares->gate.hold();
    // The task is kept and not awaited yet. The opening runs as far as the held gate, and the pane
    // already names the event it is working on.
    auto opening = p.open(first);
    EXPECT_EQ(p.openingEventId(), first.id());
    auto overtaking = p.open(second);
    EXPECT_EQ(p.openingEventId(), second.id());
    shares->gate.release();
    // A task can be moved but not copied, so it is handed over for good. Both are run to their
    // end, since the first one also has to finish quietly after being overtaken.
    testing::runTask(std::move(opening));
    testing::runTask(std::move(overtaking));
    EXPECT_EQ(messages, QStringList {QStringLiteral("This session isn't available right now")});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(p.openingEventId());

    // Leaving Activity while a session loads drops it without a word.
    shares->gate.hold();
    // Reuses the variable for a third opening, whose earlier task has already been consumed.
    // Leaving the section while it waits must make its answer count for nothing, so the number of
    // messages stays at one.
    opening = p.open(first);
    p.setActive(false);
    shares->gate.release();
    testing::runTask(std::move(opening));
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(CommunityScreensTest, SharedSessionsOfAFriendLeftBeforeTheyArriveAreDroppedAndAFailedListRetriesThatFriendOnly)
{
    Install &in = install(QStringLiteral("alice"));
    // Scripted shares replace the store here, so the test decides which owner fails and can count
    // how often the list of sharers was asked for.
    testing::ScriptedShares shares;
    shares.sharers = {QStringLiteral("ann"), QStringLiteral("ben")};
    for (const QString &owner : {QStringLiteral("ann"), QStringLiteral("ben")}) {
        SessionRecordingSummary session;
        session.id = owner + QStringLiteral("-1");
        session.trackName = QStringLiteral("Spa");
        shares.sessionsByOwner[owner] = {session};
    }
    // Ben's name is 5,000 letters of markup; it is shown as typed and never widens the pane.
    const QString endless = QStringLiteral("<i>") + QString(5000, QChar(u'M')) + QStringLiteral("</i>");
    saveProfile(QStringLiteral("ben"), endless, QStringLiteral("ben_b"));
    SharedViewModel model(shares, *in.repositories.profileRepository);
    testing::runTask(model.load());
    SharedPane pane(model, SharedSessionAccess {}, {}, context());
    pane.resize(1000, 600);
    pane.show();
    drainPostedEvents();
    // Without a profile a sharer is listed by uid, with its first letter.
    auto *ann = find(&pane, "shared-friend-ann");
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->findChild<CommunityAvatar *>()->initial(), QStringLiteral("A"));
    auto *benTitle = find(&pane, "shared-friend-ben")->findChild<QLabel *>();
    EXPECT_EQ(benTitle->text(), endless);
    EXPECT_EQ(benTitle->textFormat(), Qt::PlainText);
    EXPECT_LT(pane.minimumSizeHint().width(), 1000);

    shares.gate.hold();
    // Entry 0 is ann and entry 1 is ben. Both loads wait at the same gate, and the member has gone
    // back from ann before opening ben, so ann's answer arrives for a list that is no longer
    // shown.
    auto first = pane.openFriend(model.friends().at(0));
    pane.backToSharers();
    auto second = pane.openFriend(model.friends().at(1));
    shares.gate.release();
    testing::runTask(std::move(first));
    testing::runTask(std::move(second));
    ASSERT_TRUE(pane.sessions());
    ASSERT_EQ(pane.sessions()->size(), 1u);
    EXPECT_EQ(pane.sessions()->front().id, QStringLiteral("ben-1"));
    EXPECT_NE(find(&pane, "shared-session-ben-1"), nullptr);
    EXPECT_EQ(find(&pane, "shared-session-ann-1"), nullptr);
    drainPostedEvents();
    EXPECT_EQ(find<QLabel>(&pane, "community-shared-friend-title")->text(), endless);
    EXPECT_LT(pane.minimumSizeHint().width(), 1000);

    shares.failingOwners.insert(QStringLiteral("ann"));
    testing::runTask(pane.openFriend(model.friends().at(0)));
    auto *retry = find<QPushButton>(&pane, "community-shared-retry");
    ASSERT_NE(retry, nullptr);
    shares.failingOwners.clear();
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return find(&pane, "shared-session-ann-1") != nullptr; }));
    // Still one, counting the load at the start. The retry asked again for ann's sessions only and
    // left the list of sharers alone.
    EXPECT_EQ(shares.sharerLoads, 1);

    // With a session open: at 1000 the friend's list stays beside it with the session marked, at
    // 800 the session replaces it; the session view is the same one throughout.
    pane.showSession(pane.sessions()->front());
    SharedSessionView *view = pane.sessionView();
    ASSERT_NE(view, nullptr);
    // Looked up with the session open and still in the list beside it. At 800 the same lookup
    // gives null, because the session takes the list's place there.
    auto *row = find<QPushButton>(&pane, "shared-session-ann-1");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isChecked());
    pane.resize(800, 600);
    drainPostedEvents();
    EXPECT_EQ(find(&pane, "shared-session-ann-1"), nullptr);
    EXPECT_EQ(pane.sessionView(), view);
    EXPECT_TRUE(view->isVisible());
    pane.resize(1000, 600);
    EXPECT_NE(find(&pane, "shared-session-ann-1"), nullptr);
    EXPECT_EQ(pane.sessionView(), view);

    struct Width {
        int width;
        SharedPane::Layout layout;
    };
    // Asks the rule directly, without resizing. Two columns begin at 760 and the list beside an
    // open session at 920, and the pairs stand on either side of each limit.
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
    for (int n = 1; n <= 2; ++n) {
        SessionRecordingSummary session;
        session.id = QStringLiteral("ann-%1").arg(n);
        session.trackName = QStringLiteral("Spa");
        session.startedAt = QDateTime(QDate(2026, 5, n), QTime(9, 30), QTimeZone::utc());
        session.stoppedAt = session.startedAt.addSecs(600);
        // Each lap lasts 62'000 ms, so lap 1 runs from 0 to 62'000 and lap 2 from there to
        // 124'000. The two sessions lie on different days, which gives them different crumbs.
        for (int lap = 1; lap <= 2; ++lap)
            session.laps.append(
                SessionLapSummary {lap, (lap - 1) * 62'000, lap * 62'000, 62'000, SessionLapType::timed, lap == 1, std::nullopt});
        shares.sessionsByOwner[QStringLiteral("ann")].push_back(session);
    }
    testing::ScriptedProfiles profiles;
    SharedViewModel model(shares, profiles);
    testing::runTask(model.load());
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layouts(preferences);
    SharedSessionAccess access;
    access.dataShareRepository = &shares;
    access.layoutStore = &layouts;
    auto *pane = new SharedPane(model, access, [this](const QString &place) { places.append(place); }, context());
    Hosted hosted(pane);
    bool backToFriends = false;
    // The pane is told which crumbs stand above its own. The action on People belongs to the host,
    // and the flag shows whether Escape has left the pane or was handled inside it.
    pane->setActive(true,
        QList<DesktopBreadcrumbSegment> {{QStringLiteral("Community"), [] {}}, {QStringLiteral("People"), [&] { backToFriends = true; }}});
    EXPECT_EQ(places.back(), QStringLiteral("people.shared"));

    find<QPushButton>(pane, "shared-friend-ann")->click();
    ASSERT_TRUE(waitUntil([&] { return find(pane, "shared-session-ann-2") != nullptr; }));
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.friend"));
    find<QPushButton>(pane, "shared-session-ann-2")->click();
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.session"));
    SharedSessionView *view = pane->sessionView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->sessionPage(), nullptr);
    SessionDetailPage *sessionPage = view->sessionPage();
    auto *grid = sessionPage->findChild<DesktopDataGrid *>();
    ASSERT_NE(grid, nullptr);
    // Emits the grid's own signal, as opening a row would, with the key of the second lap of the
    // second session. The view has to turn the key back into that lap.
    Q_EMIT grid->openRequested(sessionLapKey(shares.sessionsByOwner[QStringLiteral("ann")][1].laps.at(1)));
    QStringList trail = hosted.trail();
    // Community and People come from the host, then Shared, the friend, the session's start and
    // the lap. With no profile the friend's crumb is the bare uid.
    ASSERT_EQ(trail.size(), 6) << trail.join(u'/').toStdString();
    EXPECT_EQ(trail.mid(0, 4), (QStringList {QStringLiteral("Community"), QStringLiteral("People"), QStringLiteral("Shared"), QStringLiteral("ann")}));
    EXPECT_EQ(trail.back(), QStringLiteral("Lap 2"));
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.lapAnalysis"));
    EXPECT_TRUE(view->showsLapForTesting());
    // The lap fills the pane: no list of sharers or sessions beside it.
    EXPECT_EQ(find(pane, "shared-friend-ann"), nullptr);

    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.session"));
    EXPECT_EQ(pane->sessionView(), view);
    // The same page object as before the lap was opened, so its scroll position and selection are
    // still there. It was hidden under the lap and not rebuilt.
    EXPECT_EQ(view->sessionPage(), sessionPage);
    EXPECT_FALSE(view->showsLapForTesting());
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(places.back(), QStringLiteral("people.shared.friend"));
    EXPECT_NE(find(pane, "shared-session-ann-1"), nullptr);
    ASSERT_TRUE(hosted.escape());
    EXPECT_EQ(places.back(), QStringLiteral("people.shared"));
    EXPECT_FALSE(pane->selectedFriend());
    // Three steps back were handled inside the pane. Only the fourth Escape, from the list of
    // sharers, runs the host's People action.
    EXPECT_FALSE(backToFriends);
    ASSERT_TRUE(hosted.escape());
    EXPECT_TRUE(backToFriends);

    // Coming back to the list asks nothing again: the rows stay as loaded, with no progress over them.
    pane->setActive(false, std::nullopt);
    pane->setActive(true, QList<DesktopBreadcrumbSegment> {{QStringLiteral("Community"), [] {}}, {QStringLiteral("People"), [] {}}});
    drainPostedEvents();
    EXPECT_EQ(shares.sharerLoads, 1);
    EXPECT_FALSE(model.isLoading());
    EXPECT_NE(find(pane, "shared-friend-ann"), nullptr);
}

// A friend's session shows on the library's session page without any writing command; its
// route loads once per session, and the answer for a session left behind is dropped.
TEST_F(CommunityScreensTest, AFriendsSessionOpensReadOnlyOnTheSessionPageWithTheRouteOfTheSessionShown)
{
    auto streams = std::make_shared<testing::LapAnalysisStreams>();
    // Five points whose latitude starts at the given value. Each session has its own starting
    // latitude, a whole degree apart, so the first point alone tells whose route is shown.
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
    auto routeStartsAt = [&](double latitude) {
        // The number of points is checked first, so an empty route is not asked for its first
        // point. The small tolerance allows for rounding in the conversion of the coordinates.
        return view.route().size() == 5 && qAbs(view.route().front().latitude().value_or(0) - latitude) < 1e-9;
    };

    const SessionRecordingSummary first = sessionOf(QStringLiteral("s1"));
    view.show(first, std::nullopt);
    SessionDetailPage *page = view.sessionPage();
    ASSERT_NE(page, nullptr);
    drainPostedEvents();
    EXPECT_TRUE(page->isVisible());
    EXPECT_NE(find(&view, "session-lap-table"), nullptr);
    // These are the commands that export a session or write notes on it. They are absent and not
    // just disabled, since the session belongs to somebody else.
    for (const char *command : {"desktop-session-data-export-action", "desktop-session-export-action", "session-notes-text"})
        EXPECT_EQ(find(&view, command), nullptr) << command;
    ASSERT_TRUE(waitUntil([&] { return routeStartsAt(52.0); }));
    // The data source for the friend is made once and used again for the later sessions, as the
    // count near the end of this part confirms.
    EXPECT_EQ(shares.sourcesMade, QStringList {QStringLiteral("ann")});

    // The lap table opens a lap through the host; the same session with a lap loads no route.
    auto *grid = page->findChild<DesktopDataGrid *>();
    ASSERT_NE(grid, nullptr);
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
    // Opening two laps and returning to the session did not load the route again, because the
    // session stayed the same. The count rises only when the view is given another session.
    EXPECT_EQ(view.routeLoads(), 1);

    // Another session empties the route at once; a slow answer for it is dropped once a third shows.
    const auto held = streams->hold(QStringLiteral("s2"));
    view.show(sessionOf(QStringLiteral("s2")), std::nullopt);
    EXPECT_TRUE(view.route().empty());
    view.show(sessionOf(QStringLiteral("s3")), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return routeStartsAt(54.0); }));
    // Lets the answer for s2 arrive after s3 is already shown. The short wait gives it time to be
    // delivered, so the unchanged route afterwards means that it was dropped and not merely late.
    held->setValue();
    testing::waitForEvents(20);
    EXPECT_TRUE(routeStartsAt(54.0));
    // One load each for s1, s2 and s3. The dropped one counts too, since it was started before the
    // next session replaced it.
    EXPECT_EQ(view.routeLoads(), 3);
    EXPECT_EQ(shares.sourcesMade.size(), 1);

    // Given where laps come from, the friend's lap list offers its add button, and the button
    // opens the add-lap dialog over the friend's lap.
    CommunityScreenContext withSources = withTimers;
    auto sources = std::make_shared<AddComparisonLapSources>();
    // An empty list is enough, because the test goes only as far as the dialog opening. That the
    // button appears at all depends on these sources being present, as the comparison with the
    // first view shows.
    sources->loadSessions = []() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary> {}; };
    sources->playbackDataSource = streams.get();
    withSources.comparisonSources = sources;
    SharedSessionView adding(QStringLiteral("ann"), access, withSources, [](const SessionLapSummary &) {});
    adding.resize(1200, 800);
    adding.setVisible(true);
    adding.show(first, first.laps.at(1));
    ASSERT_NE(adding.lapPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return find(&adding, "lap-analysis-add-lap") != nullptr; }));
    EXPECT_EQ(find(&view, "lap-analysis-add-lap"), nullptr) << "no sources, no add button";
    auto *add = qobject_cast<QAbstractButton *>(find(&adding, "lap-analysis-add-lap"));
    ASSERT_NE(add, nullptr);
    add->click();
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
    // Counts the attempts to make a player. A page that knows there is no footage must not ask for
    // one, so the null returned here is never used.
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
    ASSERT_TRUE(waitUntil([&] { return find(&banded, "lap-video-no-footage") != nullptr; }));
    EXPECT_NE(find(&banded, "lap-analysis-video-pane"), nullptr);
    for (const char *add : {"lap-video-add-session-footage", "lap-video-add-footage"})
        EXPECT_EQ(find(&banded, add), nullptr) << add;
    EXPECT_EQ(playersMade, 0);
}

// In Arabic the page mirrors, and names, handles and lap times keep their own reading order.
TEST_F(CommunityScreensTest, InArabicAFeedRowCutsALatinTrackAtItsOwnEndAndShowsTheWholeTime)
{
    const DesktopLook look;
    localization.setLocale(AppLocale {"ar", {}, {}});
    befriend(QStringLiteral("alice"), QStringLiteral("bob"));
    // Written by hand because the event needs a handle and a layout name, which feedEvent does not
    // set. The long Latin track name has to be too wide for its column in a pane of 900.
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
    pane->resize(900, 400);
    host.show();
    ASSERT_TRUE(waitUntil([&] { return pane->rows().size() == 1u; }));
    drainPostedEvents();
    ASSERT_TRUE(pane->isWide());
    // Painting places the row's texts, and they are read from the list afterwards. The picture is
    // not needed.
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
    // Guards against an empty result: if the track's text were missing, the loop above would have
    // nothing to object to.
    EXPECT_TRUE(sawTrack);
    model.dispose();
}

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
    // The side index stands on the right, and its tiles start at their right edge.
    ASSERT_TRUE(page.isWide());
    EXPECT_GT(find(&page, "community-section-index")->mapTo(&page, QPoint(0, 0)).x(), page.width() / 2);
    for (const char *name : {"community-index-activity", "community-index-profile"}) {
        const QImage tile = find(&page, name)->grab().toImage();
        const QRgb background = tile.pixel(0, 0);
        // Finds the leftmost and rightmost column with something drawn in them. The start values
        // are out of range on both sides, so a blank tile fails the next check.
        int left = tile.width(), right = -1;
        for (int x = 0; x < tile.width(); ++x)
            for (int y = 0; y < tile.height(); ++y)
                if (tile.pixel(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, left) << name;
        // The free space on the right is smaller than on the left, so the content begins at the
        // right edge. In a layout that was not mirrored it would be the other way round.
        EXPECT_LT(tile.width() - 1 - right, left) << name;
    }
    auto *selector = find<LeaderboardTrackSelector>(&page, "leaderboard-track-selector");
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(selector->text().isRightToLeft());
    // Mirrored whole: the arrow at the left end, the text clear of it, starting at the right.
    EXPECT_LT(selector->arrowRect().right(), selector->textRect().left());
    EXPECT_GT(selector->textRect().right(), selector->width() * 3 / 4);
    boardRow(QStringLiteral("alice"), QStringLiteral("\u0633\u0627\u0631\u0629"), 61'250, QStringLiteral("Kart 125"));
    boardRow(QStringLiteral("bob"), QStringLiteral("Bob"), 60'500, std::nullopt);
    testing::runTask(page.leaderboardViewModel()->selectTrack(spa()));
    auto *board = qobject_cast<LeaderboardsPane *>(page.sectionWidgetForTesting(CommunitySection::leaderboards));
    ASSERT_NE(board, nullptr);
    // The board's rows come from its listener, which may answer after the selection's task.
    ASSERT_TRUE(waitUntil([&] { return board->rows().size() == 2u; })) << board->rows().size();
    hosted.scope.grab().save(QDir::current().filePath("community_leaderboards_ar.png"));

    page.selectSection(CommunitySection::people);
    ASSERT_TRUE(waitUntil([&] { return find(&page, "friend-request-bob") != nullptr; }));
    find<QAbstractButton>(&page, "community-accept-bob")->click();
    ASSERT_TRUE(waitUntil([&] { return find(&page, "community-friend-detail") != nullptr; }));
    QStringList handles;
    // Collects every label that mentions the handle and expects exactly one, so a second copy
    // elsewhere in the detail would be noticed.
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


// Member photos on a free loopback port: each request is counted and answered with the body
// for its path as a PNG, or never answered when there is none.
class PhotoServer {
public:
    explicit PhotoServer(std::function<std::optional<QByteArray>(const QString &path)> bodyFor)
    {
        // Port 0 lets the system choose a free one, so test runs side by side do not get in each
        // other's way. The chosen port is read back when the address is built.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, bodyFor = std::move(bodyFor)] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            // The socket is also the context of the connection, so the handler goes away with it.
            // The function for the bodies is copied into each handler and does not depend on the
            // outer lambda.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, bodyFor] {
                const QByteArray head = socket->readAll();
                ++requests;
                // The request line reads like "GET /ok.png HTTP/1.1", so the second word is the
                // path. value() gives an empty text when there is no second word, where an index
                // would run past the list.
                const std::optional<QByteArray> body = bodyFor(QString::fromUtf8(head.split(' ').value(1)));
                // Returning without an answer leaves the connection open. To the client this is a
                // server that accepted the request and then fell silent.
                if (!body)
                    return;
                // The length is sent along and the connection closed after each answer, so the
                // next fetch opens a new one. disconnectFromHost waits until the written bytes
                // have gone out.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                    + QByteArray::number(body->size()) + "\r\n\r\n" + *body);
                socket->disconnectFromHost();
            });
        });
    }
    bool isListening() const { return m_server.isListening(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int requests = 0;

private:
    QTcpServer m_server;
};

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
    // One bit per pixel keeps this image at about two megabytes in memory despite its 4097 pixels
    // on each side. It is a valid PNG, so it can be refused only for its size and not as
    // unreadable.
    QImage huge(4097, 4097, QImage::Format_Mono);
    huge.fill(0);
    QByteArray hugePng;
    {
        QBuffer buffer(&hugePng);
        buffer.open(QIODevice::WriteOnly);
        huge.save(&buffer, "PNG");
    }
    const QHash<QString, QByteArray> bodies {{"/ok.png", png}, {"/text.png", "<html>not an image</html>"}, {"/huge.png", hugePng}};
    PhotoServer server([&bodies](const QString &path) { return std::optional<QByteArray>(bodies.value(path)); });
    ASSERT_TRUE(server.isListening());
    const int &requests = server.requests;
    QtTimerService timers;
    CommunityPhotoCache cache(timers);
    const QString base = server.base();
    int ready = 0;
    for (const char *path : {"/ok.png", "/text.png", "/huge.png"})
        EXPECT_FALSE(cache.photo(base + path, [&] { ++ready; }));
    // A second request for an address that is already being fetched. It joins the first one: both
    // callbacks run when the photo arrives, but the server sees a single request.
    EXPECT_FALSE(cache.photo(base + "/ok.png", [&] { ++ready; }));
    // An unencrypted address outside the loopback. It is refused before any fetch starts, which is
    // why the count of fetches below stays at three.
    EXPECT_FALSE(cache.photo(QStringLiteral("http://example.invalid/p.png"), {}));
    ASSERT_TRUE(waitUntil([&] {
        return cache.hasSettled(base + "/ok.png") && cache.hasSettled(base + "/text.png") && cache.hasSettled(base + "/huge.png");
    }));
    EXPECT_EQ(cache.fetchesStarted(), 3);
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(ready, 2); // both waiters of the one good photo
    EXPECT_TRUE(cache.photo(base + "/ok.png", {}));
    // A failed address is remembered as settled, so asking again neither returns a photo nor
    // contacts the server. The request count after these three calls is unchanged.
    EXPECT_FALSE(cache.photo(base + "/text.png", {}));
    EXPECT_FALSE(cache.photo(base + "/huge.png", {}));
    EXPECT_EQ(requests, 3);

    CommunityAvatar avatar(QStringLiteral("  bob"), 17);
    // The text file could not be decoded, so the avatar keeps the letter from its name, with the
    // leading blanks skipped. Giving it the good address then shows the photo at once, as the
    // cache already holds it.
    avatar.setPhotoForTesting(&cache, base + "/text.png");
    EXPECT_FALSE(avatar.showsPhoto());
    EXPECT_EQ(avatar.initial(), QStringLiteral("B"));
    avatar.setPhotoForTesting(&cache, base + "/ok.png");
    EXPECT_TRUE(avatar.showsPhoto());
}

// A photo address on the loopback that takes the request and never answers: the time limit
// ends the fetch on the injected clock, and the avatar keeps its letter.
TEST(CommunityPhotoCacheFetch, APhotoThatNeverAnswersEndsAtItsTimeLimit)
{
    PhotoServer server([](const QString &) { return std::optional<QByteArray>(); });
    ASSERT_TRUE(server.isListening());
    const int &requests = server.requests;
    // One fake object serves as the cache's timer, so the time limit passes when the test says so
    // and the test does not have to wait for it.
    FakeTime time;
    CommunityPhotoCache cache(time);
    const QString url = server.base() + QStringLiteral("/slow.png");
    int ready = 0;
    CommunityAvatar avatar(QStringLiteral("سارة"), 17);
    avatar.setPhotoForTesting(&cache, url);
    EXPECT_FALSE(cache.photo(url, [&] { ++ready; }));
    // The clock is moved only after the request has reached the server. Advancing earlier would
    // test a fetch that had not yet been sent.
    ASSERT_TRUE(waitUntil([&] { return requests == 1; }));
    EXPECT_FALSE(cache.hasSettled(url));
    // Moves the fake clock ten seconds and one millisecond on, which is past the limit. The end of
    // the fetch still travels through the event loop, hence the wait after it.
    time.advance(10'001);
    ASSERT_TRUE(waitUntil([&] { return cache.hasSettled(url); }));
    EXPECT_FALSE(cache.photo(url, {}));
    // The callback announces a photo that can be shown, so a fetch that timed out does not call
    // it. The avatar's own request and the direct one shared a single fetch, as the last check
    // confirms.
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(avatar.showsPhoto());
    EXPECT_EQ(avatar.initial(), QStringLiteral("س"));
    EXPECT_EQ(cache.fetchesStarted(), 1);
}

} // namespace
} // namespace quintrel
