/*
 * Tests drive the community screens here against one in-process store that every install in a test
 * shares, so what one member writes another member's page can read. A test seeds the store or
 * saves profiles, takes an install's community, builds a page from the services around it and
 * hosts that page in a workspace scope. Synthetic key and mouse events then act on the widgets,
 * and the recorded messages, places and trail labels are read back. Wrapper repositories slip
 * between an install and the store to fail or delay chosen calls. They must be given on the first
 * request for a member's install, since later requests return the one already built.
 */
#pragma once

// The community screens' tests share one backend world, its installs and the page's services,
// with stand-ins that fail or hold their answers on demand.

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

namespace quintrel::community_screens_test {

using testing::waitUntil;

// Types as the user would, so the field reports the edits.
inline void typeInto(QWidget *field, const QString &text)
{
    // One press is sent per UTF-16 unit, with key code 0 and the unit as its text, so "ab" makes
    // two edits and a field sees "a" before "ab". A character outside the basic plane arrives as
    // two halves. No release events are sent.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        // sendEvent delivers at once and straight to the field, so the field's handlers have run
        // on return and the field needs no keyboard focus.
        QApplication::sendEvent(field, &press);
    }
}

// Selects the field's text and types over it, as the user would; an empty text clears it.
inline void retypeInto(QLineEdit *field, const QString &text)
{
    // With everything selected, one Backspace empties the field whatever its length. The field
    // therefore passes through the empty text before the new one: "ab" retyped as "cd" goes "",
    // "c", "cd". A field that is already empty is left as it is by these two steps.
    field->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(field, &erase);
    typeInto(field, text);
}

// A press and release of the left button, as a click.
inline void clickAt(QWidget *widget, std::optional<QPoint> at = std::nullopt)
{
    // The point is in the widget's own coordinates, and without one the click lands at the middle
    // of its rectangle. mapToGlobal then gives the matching screen position for handlers that use
    // it.
    const QPointF point = at ? QPointF(*at) : QPointF(widget->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, point, widget->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // A release names the button that changed but lists the buttons still held, hence LeftButton
    // followed by NoButton, where the press had LeftButton twice. The widget must outlive its own
    // press handler, because the release goes to the same pointer.
    QMouseEvent release(QEvent::MouseButtonRelease, point, widget->mapToGlobal(point), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Stand-ins that fail on demand and otherwise pass every call to the real repository.
class FailingBoards final : public LeaderboardRepository {
public:
    explicit FailingBoards(std::shared_ptr<LeaderboardRepository> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<std::vector<LeaderboardEntry>> loadGlobalLeaderboard(QString trackId, QString layoutId) override
    {
        // The flag is read when the call is made, as a QCoro task runs at once up to its first
        // wait. The exception is kept in the task and comes out where the caller awaits it, just
        // as a failed load would.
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
    // The calls from here on ignore the flag. They hand back the inner repository's own task or
    // subscription, so no extra coroutine stands in between.
    QCoro::Task<std::vector<LeaderboardEntry>> loadMyEntries(QString uid) override { return m_inner->loadMyEntries(uid); }
    QCoro::Task<QSet<QString>> loadMyTrackKeys(QString uid) override { return m_inner->loadMyTrackKeys(uid); }
    QCoro::Task<void> requestBackfill(QString uid) override { return m_inner->requestBackfill(uid); }
    QCoro::Task<bool> hasAttemptedBackfill(QString uid) override { return m_inner->hasAttemptedBackfill(uid); }
    Subscription watchBackfillSettled(QString uid, SettledListener onSettled, ErrorListener onError) override
    {
        return m_inner->watchBackfillSettled(uid, std::move(onSettled), std::move(onError));
    }
    void invalidateCachedBoards() override { m_inner->invalidateCachedBoards(); }
    // Failing is the starting state: the first board load fails, and a test sets this to false to
    // let a retry through.
    bool fail = true;

private:
    std::shared_ptr<LeaderboardRepository> m_inner;
};

// Tells the first page from later ones by the token: a call without a token asks for the first
// page. Each kind has its own flag, so a test can show a good first page and then fail to load
// more.
class FailingFeed final : public ActivityFeedRepository {
public:
    explicit FailingFeed(std::shared_ptr<ActivityFeedRepository> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<ActivityFeedPage> loadFeed(QStringList authors, std::optional<ActivityFeedPageToken> token) override
    {
        // The gate comes before the flags are read, so a test can decide the outcome while the
        // request is still held. The inner feed is also read after the gate, and the answer holds
        // what the store has by then.
        co_await gate.pass();
        if (token ? failLaterPages : failFirstPage)
            throw testing::CommunityScriptedFailure();
        co_return co_await m_inner->loadFeed(authors, token);
    }
    bool failFirstPage = false;
    bool failLaterPages = false;
    testing::AnswerGate gate;

private:
    std::shared_ptr<ActivityFeedRepository> m_inner;
};

// Holds requests and session reads at a gate, to act while one is in flight.
class GatedFriends final : public FriendsRepository {
public:
    // Kept as a reference, unlike the shared pointers of the other wrappers, so the wrapped
    // repository must outlive this one.
    explicit GatedFriends(FriendsRepository &inner) : m_inner(inner) {}
    QCoro::Task<void> sendRequest(QString uid) override
    {
        // While the gate holds, the request hasn't reached the inner repository and nothing of it
        // is in the store. The uid is taken by value, so the waiting coroutine keeps its own copy.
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

// Gates just the load of a single shared session. Lists, grants, telemetry and playback pass
// straight through, so a screen can fill in around the one answer that is held.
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
        // Held before the inner read, so a share or session changed during the wait is seen by the
        // answer.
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
    // Protected so that a subclass overriding one call can still ask the wrapped repository, as
    // the held handle check does.
    std::shared_ptr<CommunityProfileRepository> m_inner;
};

// A profile watch that reports an error and never a profile. The other calls still work, so a
// profile can be saved or loaded while the watch fails.
class FailingProfileWatch final : public ForwardingProfiles {
public:
    using ForwardingProfiles::ForwardingProfiles;
    Subscription watchMyProfile(ProfileListener, ErrorListener onError) override
    {
        // Shared by the timer's callback and the subscription, so the flag stays valid whichever
        // of them goes first.
        auto alive = std::make_shared<bool>(true);
        // A zero timer reports the error from a later turn of the event loop, after the caller has
        // received its subscription. Calling onError here directly would run the listener while
        // the caller is still inside watchMyProfile.
        QTimer::singleShot(0, [alive, onError] {
            if (*alive)
                onError(std::make_exception_ptr(testing::CommunityScriptedFailure()));
        });
        // Once the subscription's callback has run, a timer that fires later finds false and
        // leaves the listener alone, which may be gone by then.
        return Subscription([alive] { *alive = false; });
    }
};

// Holds each availability answer at the gate.
class HeldHandleCheck final : public ForwardingProfiles {
public:
    using ForwardingProfiles::ForwardingProfiles;
    QCoro::Task<bool> isHandleAvailable(QString handle) override
    {
        // The inner repository answers first and only the finished answer is held. If a handle is
        // free when asked and taken during the wait, this still returns true, which gives a test a
        // late and outdated answer.
        auto asking = m_inner->isHandleAvailable(handle);
        const bool available = co_await std::move(asking);
        co_await gate.pass();
        co_return available;
    }
    QCoro::Task<CommunityProfile> saveProfile(QString name, QString handle, bool board, bool feed) override
    {
        // Here the wait comes before the inner call, so nothing is saved until the gate lets it
        // pass. The separate gate lets a test hold a save while availability checks go through, or
        // the reverse.
        co_await saveGate.pass();
        co_return co_await m_inner->saveProfile(name, handle, board, feed);
    }
    testing::AnswerGate gate;
    testing::AnswerGate saveGate;
};

// One install of the program: its repositories, units and community over the shared backend.
struct Install {
    // Members are destroyed in reverse order: community, units, settings, then repositories. The
    // community is given a raw pointer to the units, and the units are built on the settings, so
    // this order of declaration must stay.
    CommunityRepositories repositories;
    std::unique_ptr<CloudSettingsStore> settings;
    std::unique_ptr<CloudUnitPreferences> units;
    std::unique_ptr<DesktopCommunity> community;
};

// Owns the store, the installs and what the page reports back. Pages are built by the tests
// themselves, and as locals of a test body they are gone before TearDown runs.
class CommunityScreensTest : public ::testing::Test {
protected:
    // English is set before the test body starts, so label texts can be compared with fixed
    // strings.
    CommunityScreensTest() { localization.setLocale(AppLocale {"en", {}, {}}); }

    // What the page's listeners started ends while the installs and the store still stand: a
    // coroutine still waiting for a store answer when they go is never resumed or freed. Each
    // step of such work waits for one answer, and a read queued now runs after every job queued
    // before it, so a few rounds of reading and draining let each chain finish.
    void TearDown() override
    {
        for (int pass = 0; pass < 8; ++pass) {
            // Draining first lets posted work start and queue its store jobs, so that the read
            // below lands behind them. The read's result is of no interest, only its place in the
            // queue.
            drainPostedEvents();
            world.read(QStringLiteral("settle/none"));
        }
        // Delivers what the last read let through, since the loop ends on a read.
        drainPostedEvents();
    }

    Install &install(const QString &uid, CloudAttestationWait wait = {}, std::function<void(CommunityRepositories &)> standIns = {})
    {
        // The map's lookup creates an empty slot for a new uid. The install lives behind its own
        // pointer, so references returned earlier stay valid as more members are added.
        auto &slot = m_installs[uid];
        if (!slot) {
            slot = std::make_unique<Install>();
            auto &member = world.member(uid);
            slot->repositories = CommunityRepositories::create(member.auth, *member.documents, *member.sessions, world.time);
            if (standIns)
                standIns(slot->repositories);
            slot->settings = std::make_unique<CloudSettingsStore>(*member.documents);
            // The uid is captured by value because the callback outlives this call. It gives the
            // same member every time, so these units never see a signed-out user.
            slot->units = std::make_unique<CloudUnitPreferences>(*slot->settings, [uid] { return std::optional<QString>(uid); });
            CloudUnitPreferences *units = slot->units.get();
            // The callback uses the raw units pointer, which is valid for as long as the community
            // is, because the install destroys the community first.
            slot->community = std::make_unique<DesktopCommunity>(slot->repositories, units, std::move(wait), [units] { units->invalidate(); });
        }
        return *slot;
    }
    // Points into the fixture: shown messages are collected in its list, and the clock is the
    // store's, so moving world.time moves the screens and the backend together.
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
        // The catalog load finishes at once with no tracks. The lambda captures nothing, so its
        // coroutine can't be left pointing at a closure that has gone.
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
        // Searches the whole tree below root by object name and gives null when nothing of that
        // type matches.
        return root->findChild<W *>(name);
    }
    // Names the state a page is in by the object name of the visible page of its stack. A stack
    // that is a direct child of the page is found before a nested one. The page must have a stack
    // with a current widget, as neither is checked.
    static QString currentState(CommunityPage &page) { return page.findChild<QStackedWidget *>()->currentWidget()->objectName(); }
    // Seeded on the backend as the community's producers write them.
    void befriend(const QString &a, const QString &b)
    {
        // The members are stored in sorted order, while requestedBy keeps the first argument:
        // befriend("b", "a") writes members a, b and requestedBy b. The friendship is seeded as
        // already accepted, so no request has to be answered.
        world.seed(QStringLiteral("friendships/") + Friendship::pairIdFor(a, b),
            {{"members", {toStd(std::min(a, b)), toStd(std::max(a, b))}}, {"requestedBy", toStd(a)}, {"status", "accepted"}});
    }
    void feedEvent(const QString &author, int session, std::optional<qint64> bestLapMs, qint64 atMs,
                   std::optional<qint64> gpsRateHz = std::nullopt)
    {
        // The lap count follows from the session number, from 3 to 9 for numbers of zero and up:
        // session 9 gives 3 + 2 = 5. Rows thus differ in a way a test can predict.
        Json data = {{"authorUid", toStd(author)}, {"displayName", toStd(author)}, {"sessionId", toStd(QStringLiteral("s%1").arg(session))},
            {"trackId", "spa"}, {"trackName", "Spa"}, {"lapCount", 3 + session % 7}, {"occurredAt", toJson(CloudTimestamp::fromMs(atMs))}};
        // An absent lap time or rate leaves the key out of the document, rather than storing a
        // null.
        if (bestLapMs)
            data["bestLapMs"] = *bestLapMs;
        if (gpsRateHz)
            data["gpsNominalSampleRateHz"] = *gpsRateHz;
        // The path joins author and session, as in activityEvents/a__s4, so seeding the same pair
        // again addresses the same document, not a second event.
        world.seed(QStringLiteral("activityEvents/%1__s%2").arg(author).arg(session), std::move(data));
    }
    void boardRow(const QString &uid, const QString &name, qint64 bestLapMs, std::optional<QString> car)
    {
        // The GPS rate follows from the length of the uid, odd giving 10 and even giving 1: "bob"
        // gets 10 and "anna" gets 1. A test picks the rate by its choice of uid.
        Json data = {{"uid", toStd(uid)}, {"displayName", toStd(name)}, {"trackId", "spa"}, {"layoutId", "gp"}, {"bestLapMs", bestLapMs},
            {"sessionId", "s"}, {"isPublic", true}, {"gpsNominalSampleRateHz", uid.size() % 2 ? 10 : 1}};
        if (car)
            data["carName"] = toStd(*car);
        // The uid alone is the document's key, so each member has one row at most on the seeded
        // board.
        world.seed(QStringLiteral("leaderboardEntries/") + uid, std::move(data));
    }
    // Carries the same track and layout ids, spa and gp, that boardRow writes, so a board opened
    // for this track matches the seeded rows.
    static TestTrack spa()
    {
        TestTrack track;
        track.id = QStringLiteral("spa");
        track.name = QStringLiteral("Spa");
        track.layoutId = QStringLiteral("gp");
        return track;
    }
    // The first shown row of each driver, in order.
    static QStringList boardOrder(const LeaderboardsPane &pane)
    {
        QStringList order;
        // Joins uid and rank, so a row for "bob" at rank 2 reads "bob2" and one comparison checks
        // both order and ranks. Tied rows would show the same number.
        for (const auto &row : pane.rows())
            order << QStringLiteral("%1%2").arg(row.entry.uid).arg(row.rank);
        return order;
    }

    // Declared before the installs and so destroyed after them, because their repositories work on
    // its documents and clock.
    testing::CommunityStore world;
    LocalizationService localization;
    RuntimeTrackCatalog catalog;
    QStringList messages, places;
    // Last in the fixture, so the installs go first, while the store and the localization still
    // stand.
    std::map<QString, std::unique_ptr<Install>> m_installs;
};

// A page or pane inside a workspace scope, as the shell hosts it.
struct Hosted {
    explicit Hosted(QWidget *shown)
        : controller(std::make_shared<DesktopBoolValue>(false))
        , page(qobject_cast<CommunityPage *>(shown))
        , scope(controller, shown)
    {
        // A fixed size is set before showing, so layouts that depend on width come out the same in
        // each run.
        scope.resize(1280, 800);
        scope.show();
    }
    QStringList trail() const
    {
        // The trail reaches the controller through posted events, so without this the labels could
        // be those of an earlier state.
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
        return controller.goUp();
    }
    // Declared ahead of the scope, which is built with it and must be destroyed before it.
    DesktopWorkspaceController controller;
    // Null when the hosted widget is a single pane and not a whole community page.
    CommunityPage *page;
    DesktopWorkspaceScope scope;
};

// The program's theme on the face it shows on a desktop (whose underscore lies below its
// descent at some sizes), for the life of a test.
class DesktopLook {
public:
    DesktopLook()
    {
        // Starts from the saved font, so size and weight stay as they were and only the family
        // changes.
        QFont face = m_font;
        face.setFamilies({QStringLiteral("DejaVu Sans")});
        qApp->setFont(face);
        applyDesktopTheme(*qApp);
    }
    ~DesktopLook()
    {
        // Style sheet, palette and font belong to the whole application, so leaving them changed
        // would alter the measurements of later tests in the same process.
        qApp->setStyleSheet(m_sheet);
        qApp->setPalette(m_palette);
        qApp->setFont(m_font);
    }

private:
    // These initializers run before the constructor's body, so they hold the look from before the
    // theme. The application object must already exist. Nested looks unwind in order, each putting
    // back what it found.
    const QString m_sheet = qApp->styleSheet();
    const QPalette m_palette = qApp->palette();
    const QFont m_font = qApp->font();
};

} // namespace quintrel::community_screens_test
