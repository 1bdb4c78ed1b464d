/*
 * Tests how the desktop sign-in starts a link, polls until it is approved and turns the approval
 * into a session, once against the embedded backend over real sockets and otherwise from scripts.
 * In the scripted tests a queue of answers feeds the callables, DesktopLinkClient reads them, and
 * the view model polls on a virtual clock. An approved token goes to the scripted repository,
 * whose published state comes back to the view model through a listener. Answers have to be queued
 * before a link is started or the clock is moved, because an empty queue makes the call throw. The
 * last test follows AuthViewModel with the repository alone.
 */
#include "quintrel_core/features/account/presentation/auth_view_model.h"
#include "quintrel_core/features/account/presentation/desktop_auth_view_model.h"

#include "quintrel_core/features/account/data/cloud_auth_repository.h"
#include "quintrel_core/features/account/data/desktop_link_client.h"
#include "quintrel_core/features/account/data/desktop_owner_sign_in.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace quintrel {
namespace {

using testing::LoggingTestScope;
using testing::runTask;

// Runs real and virtual events until the condition holds (the embedded backend answers over
// real sockets).
bool authVmWaitUntil(FakeTime &time, const std::function<bool()> &condition)
{
    // The limit runs on real time because the loop never advances the virtual clock. After 15 s it
    // returns false, which leaves the caller's ASSERT to report the failure.
    QElapsedTimer wall;
    wall.start();
    while (!condition()) {
        if (wall.elapsed() > 15000)
            return false;
        testing::waitForEvents(20);
        time.flush();
    }
    return true;
}

// Keeps order and duplicates, so a test can compare the complete list of reported errors.
QStringList reasonsOf(const testing::RecordingObservabilityBackend &backend)
{
    QStringList reasons;
    for (const auto &e : backend.errors)
        reasons << e.reason;
    return reasons;
}

TEST(DesktopAuthViewModelLocal, LinksSignsInWithTheOwnersProofAndStaysSignedOutUntilAskedAgain)
{
    LoggingTestScope logging;
    FakeTime &time = logging.time;
    QTemporaryDir dir;
    QNetworkAccessManager network;
    auto backend = LocalCloudBackend::start(dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, time);
    HttpsCallableFunctions callables(
        QUrl(backend->config().callableOrigin), std::nullopt, std::nullopt, kCallableDefaultTimeout, network, &time);
    FakePreferencesStore preferences;
    DesktopOwnerSignIn owner(backend->ownerLinkProof(), preferences);
    // The proof is fetched through a callback, so the owner signing out or asking to sign in again
    // takes effect without building a new client.
    DesktopLinkClient client(callables, backend->config().appId, true, time, [&owner] { return owner.proof(); });
    CloudAuthRepository repository(backend->identity(), time);
    std::vector<DesktopLinkAttestation> adopted;
    auto adopter = [&adopted](DesktopLinkAttestation attestation) -> QCoro::Task<> {
        adopted.push_back(attestation);
        co_return;
    };

    DesktopAuthViewModel vm(adopter, repository, &client, time, time);
    int notified = 0;
    auto listening = vm.addListener([&] { ++notified; });
    EXPECT_EQ(vm.status(), DesktopAuthStatus::checking);
    ASSERT_TRUE(authVmWaitUntil(time, [&] { return vm.status() != DesktopAuthStatus::checking; }));
    EXPECT_EQ(vm.status(), DesktopAuthStatus::signedOut);
    EXPECT_EQ(vm.stage(), DesktopLinkStage::idle);

    // Without virtual time: the callable's time-out must not run out while real sockets answer.
    runTask(vm.startLink());
    ASSERT_EQ(vm.stage(), DesktopLinkStage::waiting)
        << nameOf(vm.failure().value_or(DesktopLinkFailure::failed)).toStdString();
    ASSERT_TRUE(vm.request().has_value());
    // Copied now because the request is cleared once the sign-in succeeds, while the log check at
    // the end still needs the secret.
    const QString secret = vm.request()->secret;
    // The one timer is the next poll.
    EXPECT_EQ(time.pendingTimers(), 1);

    // Advancing by exactly one interval fires the poll; its answer then arrives over a real socket
    // and has to be waited for.
    time.advance(vm.request()->pollInterval.count());
    ASSERT_TRUE(authVmWaitUntil(time, [&] { return vm.status() == DesktopAuthStatus::signedIn; }));
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_FALSE(adopted[0].appCheckToken.isEmpty());
    EXPECT_EQ(vm.session()->uid, backend->localAccount().uid);
    EXPECT_EQ(vm.stage(), DesktopLinkStage::idle);
    EXPECT_FALSE(vm.request().has_value());
    EXPECT_FALSE(vm.failure().has_value());
    // Only a lower bound, since the exact number of notifications is not part of what is tested.
    EXPECT_GT(notified, 3);

    runTask(vm.signOut());
    // From here on a new link is no longer approved by the owner's proof. The choice is kept in
    // the preferences, which is why a second DesktopOwnerSignIn over the same store sees it below.
    owner.ownerSignedOut();
    ASSERT_TRUE(authVmWaitUntil(time, [&] { return vm.status() == DesktopAuthStatus::signedOut; }));
    EXPECT_FALSE(vm.session().has_value());
    EXPECT_FALSE(vm.isSigningOut());

    // The page asks for a new link at once; it is shown but not approved by itself.
    runTask(vm.startLink());
    ASSERT_EQ(vm.stage(), DesktopLinkStage::waiting);
    // These polls go straight through the client while the clock stands still, so they show the
    // backend's answer without firing the view model's own timer.
    for (int poll = 0; poll < 3; ++poll)
        EXPECT_EQ(runTask(client.poll(*vm.request())), DesktopLinkPollResult(DesktopLinkPending {}));
    EXPECT_EQ(vm.status(), DesktopAuthStatus::signedOut);
    EXPECT_EQ(vm.stage(), DesktopLinkStage::waiting);
    EXPECT_TRUE(DesktopOwnerSignIn(backend->ownerLinkProof(), preferences).signedOutByOwner()) << "kept for the next run";

    // Asked from the sign-in page, the owner is signed in again.
    owner.ownerAsksToSignIn();
    // The link from before is still waiting, and startLink does nothing in that stage, so a
    // restart is needed to get a new one.
    runTask(vm.restartLink());
    time.advance(vm.request()->pollInterval.count());
    ASSERT_TRUE(authVmWaitUntil(time, [&] { return vm.status() == DesktopAuthStatus::signedIn; }));
    EXPECT_EQ(vm.session()->uid, backend->localAccount().uid);
    EXPECT_FALSE(DesktopOwnerSignIn(backend->ownerLinkProof(), preferences).signedOutByOwner());
    EXPECT_TRUE(logging.backend->errors.empty()) << reasonsOf(*logging.backend).join(',').toStdString();

    // Covers the log of the whole run: neither the first link's secret nor the adopted App Check
    // token may appear in any formatted entry.
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        const QString line = entry.formatted();
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        EXPECT_FALSE(line.contains(adopted[0].appCheckToken)) << line.toStdString();
    }
    vm.dispose();
}

// Callables answered from a script; a held answer waits until the test releases it.
class ScriptedLinkCallables final : public HttpsCallableFunctions {
public:
    ScriptedLinkCallables(QNetworkAccessManager &network, FakeTime &time)
        : HttpsCallableFunctions(QUrl(QStringLiteral("http://127.0.0.1:9")), std::nullopt, std::nullopt,
            kCallableDefaultTimeout, network, &time)
    {
    }

    using Answer = std::function<Json()>; // throws for a failure
    QCoro::Task<std::optional<Json>> call(QString name, Json, std::optional<std::chrono::milliseconds>) override
    {
        // Recorded before anything can fail or wait, so refused, unscripted and held calls are
        // counted too.
        calls << name;
        if (answers.empty())
            throw CallableFunctionsException(QStringLiteral("internal"), QStringLiteral("Unscripted."));
        // The answer is taken before the wait, so a held call keeps its own answer and a call made
        // in the meantime gets the next one.
        Answer answer = answers.front();
        answers.pop_front();
        if (holdNext) {
            // Cleared at once so that only this call is held and later ones pass straight through.
            holdNext = false;
            auto gate = held.emplace_back(std::make_shared<SharedPromise<>>())->future();
            co_await gate;
        }
        // A scripted failure is thrown here, after the release, and reaches the caller through the
        // awaited task.
        co_return answer();
    }

    std::deque<Answer> answers;
    bool holdNext = false;
    std::vector<std::shared_ptr<SharedPromise<>>> held;
    QStringList calls;
};

ScriptedLinkCallables::Answer linkStarted(qint64 expiresInMs, qint64 graceMs)
{
    // Captured by value because the answer runs long after this function has returned. The poll
    // interval is fixed at 2 s, and the clock steps in the tests are built on it.
    return [=] {
        return Json {{"userCode", "ABCDEFGH"}, {"secret", "link-secret"}, {"expiresInMillis", expiresInMs},
            {"pollIntervalMillis", 2'000}, {"approvedGraceMillis", graceMs}};
    };
}
ScriptedLinkCallables::Answer linkPending()
{
    return [] { return Json {{"status", "pending"}}; };
}
ScriptedLinkCallables::Answer linkThrottled(qint64 retryAfterMs)
{
    // The return type has to be spelled out: a lambda that only throws would be deduced as void
    // and would not convert to Answer.
    return [=]() -> Json {
        throw CallableFunctionsException(
            QStringLiteral("resource-exhausted"), QStringLiteral("Slow down."), Json {{"retryAfterMs", retryAfterMs}});
    };
}
ScriptedLinkCallables::Answer linkApproved()
{
    // Carries no App Check token, so there is nothing to adopt and the fixture can do without an
    // adopter.
    return [] { return Json {{"status", "approved"}, {"token", "custom-token"}}; };
}

// An account repository that accepts any custom token (or refuses it) and publishes the account.
class ScriptedAuthRepository final : public AuthRepository {
public:
    AuthState currentSession() const override { return m_state; }
    AuthStateStream authStateChanges() override
    {
        // Each listener lives behind a shared pointer, so unsubscribing can find it by identity.
        // Subscribing does not replay the current state; a new listener hears only the next
        // publish and has to read currentSession() for the start. The subscription refers back to
        // this repository, which must therefore outlive it.
        return AuthStateStream([this](AuthStateListener listener) {
            auto shared = std::make_shared<AuthStateListener>(std::move(listener));
            m_listeners.push_back(shared);
            return Subscription([this, shared] { std::erase(m_listeners, shared); });
        });
    }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
    QCoro::Task<void> signOut() override
    {
        publish(std::nullopt);
        co_return;
    }
    QCoro::Task<AuthSession> signInWithCustomToken(QString token) override
    {
        // Noted before the refusal, so the list shows attempts and not only successes.
        tokens << token;
        if (refuse)
            throw AuthUserFacingError(AuthUserError::authenticationFailed);
        AuthSession session {
            QStringLiteral("u1"), QStringLiteral("a@b.c"), std::nullopt, {AuthProviderType::emailPassword}, true};
        // Listeners hear of the session before the caller's await returns.
        publish(session);
        co_return session;
    }
    void publish(const AuthState &state)
    {
        // The state is set first, so a listener that calls currentSession() sees the new value.
        m_state = state;
        // Runs over a copy because a listener may subscribe or unsubscribe while being called,
        // which would invalidate iteration over the member. The copied pointers also keep each
        // listener alive until the round ends.
        for (const auto &listener : std::vector(m_listeners))
            listener->onState(state);
    }

    QStringList tokens;
    bool refuse = false;

private:
    AuthState m_state;
    std::vector<std::shared_ptr<AuthStateListener>> m_listeners;
};

class DesktopAuthViewModelScripted : public ::testing::Test {
protected:
    DesktopAuthViewModelScripted()
    {
        vm->addListener([this] { ++notified; }).release();
        // Publishes an empty session up front, so the tests begin with an answered, signed-out
        // state.
        m_repository.publish(std::nullopt);
    }
    // A test may already have disposed the view model itself, so dispose() has to tolerate a
    // second call.
    ~DesktopAuthViewModelScripted() override { vm->dispose(); }

    // Counts the polls that reached the callables, including those that were throttled or are
    // still held.
    int polls() const { return static_cast<int>(callables.calls.count(QStringLiteral("redeemDesktopLink"))); }

    LoggingTestScope logging;
    FakeTime &time = logging.time;
    QNetworkAccessManager m_network;
    ScriptedLinkCallables callables {m_network, time};
    DesktopLinkClient client {callables, QStringLiteral("desktop-app"), true, time};
    ScriptedAuthRepository m_repository;
    // Declared after the repository and the client it refers to, so it is destroyed before them;
    // ending its subscription still reaches into the repository's listener list.
    std::unique_ptr<DesktopAuthViewModel> vm
        = std::make_unique<DesktopAuthViewModel>(nullptr, m_repository, &client, time, time);
    int notified = 0;
};

TEST_F(DesktopAuthViewModelScripted, EndsAtTheLocalExpiryUnlessTheGraceStillAllowsAPoll)
{
    struct Case {
        const char *name;
        qint64 graceMs;
        DesktopLinkStage stage;
        std::optional<DesktopLinkFailure> failure;
        int polls;
    };
    // Expiry at 5 s, polls at 2, 4 and 6 s: without grace the third poll never reaches the backend.
    const std::vector<Case> cases {
        {"no grace", 0, DesktopLinkStage::failed, DesktopLinkFailure::expired, 2},
        {"grace", 4'000, DesktopLinkStage::idle, std::nullopt, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The callables and the repository are shared by both rows, so the poll count and the
        // session are reset and the answers replaced each time.
        callables.calls.clear();
        m_repository.publish(std::nullopt);
        callables.answers = {linkStarted(5'000, c.graceMs), linkPending(), linkPending(), linkApproved()};
        runTask(vm->restartLink(), &time);
        ASSERT_EQ(vm->stage(), DesktopLinkStage::waiting);
        time.advance(6'000);
        EXPECT_EQ(polls(), c.polls);
        EXPECT_EQ(vm->stage(), c.stage);
        EXPECT_EQ(vm->failure(), c.failure);
        EXPECT_FALSE(vm->request().has_value());
        // No timer may be left after either outcome, or polling would go on behind a finished
        // link.
        EXPECT_EQ(time.pendingTimers(), 0);
    }
    EXPECT_EQ(vm->status(), DesktopAuthStatus::signedIn);
    // One token over both rows shows that the row without grace never tried to sign in.
    EXPECT_EQ(m_repository.tokens, QStringList {"custom-token"});
}

TEST_F(DesktopAuthViewModelScripted, WaitsOutABackOffAndEndsWhenItOutlivesTheCode)
{
    // The back-off replaces the 2 s interval: throttled at 2 s for 5 s, the next poll is due at 7
    // s. That one is pending, so the last follows at 9 s, and its 58 s back-off would end at 67 s,
    // past the code's 60 s.
    callables.answers = {linkStarted(60'000, 0), linkThrottled(5'000), linkPending(), linkThrottled(58'000)};
    runTask(vm->startLink(), &time);
    runTask(vm->startLink(), &time); // already waiting: no second start
    EXPECT_EQ(callables.calls, QStringList {"startDesktopLink"});

    time.advance(2'000); // throttled for 5 s
    EXPECT_EQ(polls(), 1);
    // Stops at 6,999 ms, one millisecond before the back-off ends.
    time.advance(4'999);
    EXPECT_EQ(polls(), 1);
    time.advance(1);
    EXPECT_EQ(polls(), 2); // pending: next poll one interval later
    EXPECT_EQ(vm->stage(), DesktopLinkStage::waiting);
    time.advance(2'000); // at 9 s a 58 s back-off ends after the code's 60 s
    EXPECT_EQ(polls(), 3);
    // The link ends as soon as the back-off is known to outlive the code, without waiting for the
    // expiry, and the failure names the throttling and not an expired code.
    EXPECT_EQ(vm->stage(), DesktopLinkStage::failed);
    EXPECT_EQ(vm->failure(), DesktopLinkFailure::rateLimited);
    EXPECT_EQ(time.pendingTimers(), 0);
}

TEST_F(DesktopAuthViewModelScripted, ARefusedSignInEndsTheLinkAndAFailedAdoptionDoesNot)
{
    m_repository.refuse = true;
    // The poll succeeds here; it is the repository that refuses the token afterwards, so the
    // failure comes from the sign-in step.
    callables.answers = {linkStarted(60'000, 0), linkApproved()};
    runTask(vm->startLink(), &time);
    time.advance(2'000);
    EXPECT_EQ(vm->stage(), DesktopLinkStage::failed);
    EXPECT_EQ(vm->failure(), DesktopLinkFailure::failed);
    EXPECT_EQ(vm->status(), DesktopAuthStatus::signedOut);

    // The old view model has to let go of the repository first, since the assignment below
    // constructs the new one before it destroys the old.
    vm->dispose();
    m_repository.refuse = false;
    // The unreachable co_return is what makes this lambda a coroutine. Without it the exception
    // would be thrown by the call itself and not through the awaited task.
    auto failingAdopter = [](DesktopLinkAttestation) -> QCoro::Task<> {
        throw std::runtime_error("host gone");
        co_return;
    };
    vm = std::make_unique<DesktopAuthViewModel>(failingAdopter, m_repository, &client, time, time);
    callables.answers = {linkStarted(60'000, 0), [] {
                             // Unlike linkApproved(), this answer includes an App Check token with
                             // its times, so there is an attestation to pass to the failing
                             // adopter.
                             return Json {{"status", "approved"}, {"token", "custom-token"}, {"appCheckToken", "ac"},
                                 {"appCheckTtlMillis", 60'000}, {"appCheckExpireTimeMillis", 1}};
                         }};
    runTask(vm->startLink(), &time);
    time.advance(2'000);
    EXPECT_EQ(vm->status(), DesktopAuthStatus::signedIn);
    // The list is exact: the failed adoption is reported once, and the refused sign-in earlier in
    // this test is not reported as an error.
    EXPECT_EQ(reasonsOf(*logging.backend), QStringList {"desktop_link_attestation_adopt_failed"});
}

TEST_F(DesktopAuthViewModelScripted, DropsOutcomesOfARestartedLinkOrADisposedViewModel)
{
    // A late start answer after a restart is dropped.
    callables.holdNext = true;
    callables.answers = {linkStarted(60'000, 0), linkStarted(30'000, 0)};
    auto first = vm->startLink();
    time.flush();
    runTask(vm->restartLink(), &time);
    ASSERT_EQ(vm->stage(), DesktopLinkStage::waiting);
    // Belongs to the 30 s link. If the late answer were accepted, the expiry would jump to 30 s
    // later.
    const qint64 expiresAt = vm->request()->expiresAtMs;
    callables.held.back()->setValue();
    // QCoro tasks can only be moved, so the pending start is handed over here to be run to its
    // end.
    runTask(std::move(first), &time);
    EXPECT_EQ(vm->request()->expiresAtMs, expiresAt);

    // An approval that arrives after dispose changes nothing.
    callables.holdNext = true;
    callables.answers = {linkApproved()};
    // The poll goes out after one interval and is held, which leaves an approval in flight when
    // the view model is disposed.
    time.advance(2'000);
    ASSERT_EQ(polls(), 1);
    // Taken before dispose(), so the disposal itself may not notify either.
    const int notifiedBefore = notified;
    vm->dispose();
    callables.held.back()->setValue();
    time.flush();
    // Disposing freezes the last state instead of resetting it, so the stage still reads as
    // waiting.
    EXPECT_EQ(vm->stage(), DesktopLinkStage::waiting);
    EXPECT_EQ(vm->status(), DesktopAuthStatus::signedOut);
    // The approved token must not even be tried, as a sign-in after disposal would change the
    // repository for everyone else.
    EXPECT_TRUE(m_repository.tokens.isEmpty());
    EXPECT_EQ(notified, notifiedBefore);
    EXPECT_EQ(time.pendingTimers(), 0);
}

TEST(AuthViewModel, FollowsTheRepositoryAndStopsAfterDispose)
{
    LoggingTestScope logging;
    ScriptedAuthRepository repository;
    AuthSession ada {QStringLiteral("u1"), QStringLiteral("a@b.c"), std::nullopt, {AuthProviderType::emailPassword}, true};
    // Published before the view model exists. The repository does not replay it to new listeners,
    // so the view model has to read currentSession() when it is built.
    repository.publish(ada);
    AuthViewModel vm(repository);
    EXPECT_TRUE(vm.isSignedIn());
    EXPECT_EQ(vm.session()->uid, QStringLiteral("u1"));
    int notified = 0;
    auto listening = vm.addListener([&] { ++notified; });
    repository.publish(std::nullopt);
    EXPECT_FALSE(vm.isSignedIn());
    EXPECT_EQ(notified, 1);
    AuthSession unverified = ada;
    unverified.isEmailVerified = false;
    // Listeners are notified for this state too, although the session stays empty as it was
    // before.
    repository.publish(unverified);
    EXPECT_FALSE(vm.isSignedIn()); // an unverified e-mail account is no usable session
    vm.dispose();
    repository.publish(ada);
    // The two are the sign-out and the unverified account; the publish after dispose() adds none.
    EXPECT_EQ(notified, 2);
    EXPECT_FALSE(vm.isSignedIn());
    // User ids reach the recording backend through posted events, so these have to be delivered
    // before the list is read.
    drainPostedEvents();
    // An ASSERT, so that the indexing below is not reached with too short a list.
    ASSERT_GE(logging.backend->userIds.size(), 3u);
    EXPECT_EQ(logging.backend->userIds[0], std::optional<QString>(QStringLiteral("u1")));
    EXPECT_EQ(logging.backend->userIds[1], std::nullopt);
}

} // namespace
} // namespace quintrel
