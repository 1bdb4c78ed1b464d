/*
 * Tests how cloud users become sessions, how sign-in failures reach the user, and when session
 * changes are published. CloudAuthRepository runs either on the embedded local backend or on
 * ScriptedCloudIdentity, whose answers are set before the call. AttestedAuthRepository gets its
 * states from DrivenAuthRepository and waits at a gate that the test opens or fails. StateRecorder
 * collects what a stream delivered, and drainPostedEvents runs before checks on deliveries that
 * are posted to the event loop.
 */
#include "quintrel_core/features/account/data/attested_auth_repository.h"
#include "quintrel_core/features/account/data/cloud_auth_error_codes.h"
#include "quintrel_core/features/account/data/cloud_auth_identity_probe.h"
#include "quintrel_core/features/account/data/cloud_auth_repository.h"
#include "quintrel_core/features/account/data/unavailable_auth_repository.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/cloud_user_changes.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

using namespace quintrel;
using quintrel::testing::LoggingTestScope;
using quintrel::testing::runTask;

namespace {

// The defaults are an unverified e-mail and the name Kim, so a test spells out just the property
// it is about.
CloudUser accountUser(QString uid, QStringList providers, bool verified = false, QString name = QStringLiteral("Kim"))
{
    CloudUser user;
    user.uid = std::move(uid);
    user.email = QStringLiteral("kim@example.org");
    user.displayName = std::move(name);
    user.isEmailVerified = verified;
    user.providerIds = std::move(providers);
    return user;
}

// Uses google.com because that provider makes a session usable without a verified e-mail, which a
// password account would need.
AuthSession sessionOf(QString uid, QString name = QStringLiteral("Kim"))
{
    return AuthSession::fromUser(accountUser(std::move(uid), {QStringLiteral("google.com")}, false, std::move(name)));
}

// Keeps what a stream delivered.
struct StateRecorder {
    std::vector<AuthState> states;
    int errors = 0;
    bool done = false;

    // The callbacks hold a pointer to this recorder, so it must outlive the subscription. The
    // tests declare it first, which makes it the last of the two to be destroyed.
    AuthStateListener listener()
    {
        return {[this](const AuthState &s) { states.push_back(s); }, [this](std::exception_ptr) { ++errors; },
            [this] { done = true; }};
    }
    // A signed-out state shows as "-", so sign-in followed by sign-out reads as "-", "u1", "-".
    QStringList uids() const
    {
        QStringList out;
        for (const auto &s : states)
            out.append(s ? s->uid : QStringLiteral("-"));
        return out;
    }
};

// An identity service whose answers the test scripts.
class ScriptedCloudIdentity final : public CloudIdentity {
public:
    using Answer = std::function<CloudUser()>;

    // The current user and the change stream come from the same object, so the two cannot
    // disagree.
    std::optional<CloudUser> currentUser() const override { return m_changes.current(); }
    Subscription subscribeUserChanges(UserListener listener) override
    {
        return m_changes.subscribe(std::move(listener));
    }

    QCoro::Task<CloudUser> signInAnonymously() override
    {
        // Counted before the answer runs, so a refused attempt counts too. A throwing answer also
        // skips setCurrent and leaves the current user as it was.
        ++anonymousSignIns;
        CloudUser user = nextAnonymous();
        m_changes.setCurrent(user);
        co_return user;
    }
    QCoro::Task<CloudUser> signInWithCustomToken(QString) override
    {
        // The test must set customToken before signing in; calling an empty std::function throws
        // std::bad_function_call.
        CloudUser user = customToken();
        m_changes.setCurrent(user);
        co_return user;
    }
    QCoro::Task<void> signOut() override
    {
        ++signOuts;
        m_changes.setCurrent(std::nullopt);
        co_return;
    }
    QCoro::Task<CloudIdToken> idToken(bool) override { co_return CloudIdToken {}; }

    void setUser(std::optional<CloudUser> user) { m_changes.setCurrent(std::move(user)); }

    // Takes one queued answer per call and falls back to an anonymous guest once the queue is
    // empty. Two queued refusals therefore mean that the third sign-in succeeds.
    CloudUser nextAnonymous()
    {
        if (anonymousAnswers.empty()) {
            CloudUser guest;
            guest.uid = QStringLiteral("guest");
            guest.isAnonymous = true;
            return guest;
        }
        // The answer leaves the queue before it is called, so one that throws is used up as well.
        auto answer = std::move(anonymousAnswers.front());
        anonymousAnswers.pop_front();
        return answer();
    }

    std::deque<Answer> anonymousAnswers;
    Answer customToken;
    int anonymousSignIns = 0;
    int signOuts = 0;

private:
    CloudUserChanges m_changes;
};

// Builds the nested claims, with the provider and an object of identities under "firebase". Each
// identity gets a one-element array as its value; the tests vary just the identity names.
Json tokenClaims(const char *provider, std::vector<const char *> identities)
{
    Json ids = Json::object();
    for (const char *id : identities)
        ids[id] = Json::array({"x"});
    return Json {{"firebase", {{"sign_in_provider", provider}, {"identities", ids}}}};
}

// Wraps the payload as the middle of three dot-separated parts, in base64url without padding as a
// JWT has it. The last part is no real signature, so the result suits code that reads the payload
// without verifying it.
QString tokenWithPayload(const Json &payload)
{
    const QByteArray body
        = toJsonBytes(payload).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(body) + QStringLiteral(".sig");
}

// Matches part of a message, so a test can leave out the text around the words it looks for.
bool logged(LoggingTestScope &scope, const QString &message)
{
    for (const auto &entry : scope.entries()) {
        if (entry.message.contains(message))
            return true;
    }
    return false;
}

// Counts over the whole life of the scope, so a check later in a test expects the total so far and
// not the number since the last check.
int eventCount(LoggingTestScope &scope, const QString &name)
{
    int n = 0;
    for (const auto &[event, _] : scope.backend->events)
        n += event == name;
    return n;
}

TEST(AuthSessionTest, UsabilityFollowsTheProviders)
{
    struct Case {
        QStringList providerIds;
        bool verified;
        bool usable;
    };
    // A password alone needs a verified e-mail, while google.com or apple.com is enough without
    // one. A custom provider or none at all stays unusable even when the e-mail is verified.
    const std::vector<Case> cases {
        {{"password"}, false, false},
        {{"password"}, true, true},
        {{"password", "google.com"}, false, true},
        {{"apple.com"}, false, true},
        {{"custom"}, true, false},
        {{}, true, false},
    };
    for (const auto &c : cases) {
        const auto session = AuthSession::fromUser(accountUser("u", c.providerIds, c.verified));
        EXPECT_EQ(session.hasUsableSession(), c.usable) << c.providerIds.join(',').toStdString();
        // usableAuthState must agree with hasUsableSession: it yields no state at all for an
        // account that is not usable.
        EXPECT_EQ(usableAuthState(accountUser("u", c.providerIds, c.verified)).has_value(), c.usable);
    }
    // An account without providers reports one unknown provider, not an empty list.
    EXPECT_EQ(AuthSession::fromUser(accountUser("u", {})).providers, QList {AuthProviderType::unknown});
    // custom and phone both become unknown, and repeats collapse in first-seen order, so four ids
    // leave two names.
    EXPECT_EQ(AuthSession::fromUser(accountUser("u", {"custom", "password", "phone", "password"})).providerNames(),
        (QStringList {"unknown", "emailPassword"}));
}

TEST(AuthSessionTest, TheTwoEquivalencesDifferOnNameAndEmail)
{
    const AuthState kim = sessionOf("u1");
    const AuthState renamed = sessionOf("u1", "Kim R.");
    // A copy of kim that differs in one flag, so the check on it below can fail for no other
    // reason.
    AuthState verified = kim;
    verified->isEmailVerified = true;
    AuthState reordered = AuthSession::fromUser(accountUser("u1", {"password", "google.com"}));
    AuthState twoProviders = AuthSession::fromUser(accountUser("u1", {"google.com", "password"}));

    // A new display name keeps the identity but changes the session. Code that compares with the
    // wrong one of the two either misses renames or reacts to them needlessly.
    EXPECT_TRUE(equivalentAuthIdentity(kim, renamed));
    EXPECT_FALSE(equivalentAuthSession(kim, renamed));
    EXPECT_FALSE(equivalentAuthIdentity(kim, verified));
    // The order of the providers matters to neither comparison, but the set does: kim has
    // google.com alone and so differs from twoProviders.
    EXPECT_TRUE(equivalentAuthIdentity(reordered, twoProviders));
    EXPECT_TRUE(equivalentAuthSession(reordered, twoProviders));
    EXPECT_FALSE(equivalentAuthIdentity(kim, twoProviders));
    EXPECT_TRUE(equivalentAuthIdentity(std::nullopt, std::nullopt));
    EXPECT_FALSE(equivalentAuthSession(kim, std::nullopt));
}

TEST(AuthErrorCodesTest, CodesMapToWhatTheUserIsTold)
{
    using E = AuthUserError;
    // The code decides first: too-many-requests keeps its meaning even though its message mentions
    // App Check. For internal-error the message does count, and the upper-case APP CHECK shows
    // that letter case is ignored. A code with no meaning of its own ends as authenticationFailed.
    const std::vector<std::tuple<const char *, std::optional<QString>, E>> cases {
        {"wrong-password", std::nullopt, E::invalidCredentials},
        {"user-not-found", std::nullopt, E::invalidCredentials},
        {"email-already-in-use", std::nullopt, E::emailAlreadyInUse},
        {"too-many-requests", QStringLiteral("App Check said no"), E::tooManyRequests},
        {"network-request-failed", std::nullopt, E::networkUnavailable},
        {"user-disabled", std::nullopt, E::accountDisabled},
        {"operation-not-allowed", std::nullopt, E::signInUnavailable},
        {"custom-token-mismatch", std::nullopt, E::authenticationFailed},
        {"credential-already-in-use", std::nullopt, E::accountConflict},
        {"internal-error", QStringLiteral("Firebase APP CHECK token is invalid."), E::deviceVerificationFailed},
        {"unknown", QStringLiteral("Something else"), E::authenticationFailed},
    };
    for (const auto &[code, message, expected] : cases)
        EXPECT_EQ(authUserErrorForCode(QString::fromLatin1(code), message), expected) << code;
    // A cancel code must match a known one; the bare word "cancel" is not enough.
    EXPECT_TRUE(isAuthCancelCode("web-context-canceled"));
    EXPECT_FALSE(isAuthCancelCode("cancel"));
}

TEST(AuthIdentityProbeTest, DescribesTheTokenIdentity)
{
    struct Case {
        Json claims;
        QString raw;
        const char *expected;
    };
    // An anonymous token is a guest, or a linked guest once it has identities. In the second case
    // phone and saml.x share a single "other". A raw token without a second part, or with one that
    // does not decode, gives member:unknown and not an error.
    const std::vector<Case> cases {
        {tokenClaims("anonymous", {}), QString(), "guest"},
        {tokenClaims("anonymous", {"google.com", "phone", "email", "saml.x"}), QString(),
            "linked_guest:email+google.com+other"},
        {tokenClaims("password", {"email"}), QString(), "member:password"},
        {tokenClaims("phone", {}), QString(), "member:other"},
        {tokenClaims("", {}), QString(), "member:unknown"},
        // No claim: the payload of the raw token answers.
        {Json::object(), tokenWithPayload(tokenClaims("anonymous", {"email"})), "linked_guest:email"},
        {Json {{"firebase", Json::object()}}, QStringLiteral("single-segment"), "member:unknown"},
        {Json::object(), QStringLiteral("a.%%%.c"), "member:unknown"},
        // The embedded backend's flat claims.
        {Json {{"sign_in_provider", "custom"}}, QString(), "member:custom"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(describeAuthIdentityFromToken(c.claims, c.raw), QString::fromLatin1(c.expected)) << c.expected;
}

class CloudAuthRepositoryLocalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its backend.
        ASSERT_TRUE(m_dir.isValid());
        m_backend = LocalCloudBackend::start(m_dir.path(), CloudBackendConfig {}, m_logging.time);
        m_repository = std::make_unique<CloudAuthRepository>(m_backend->identity(), m_logging.time);
    }
    // Signed with the backend's own signer, for its local account and at the test clock's time, so
    // that the backend accepts it.
    QString customToken() const
    {
        return mintLocalCustomToken(m_backend->signer(), m_backend->localAccount().uid, m_logging.time.nowUtcMs());
    }

    // The order matters: members are destroyed in reverse, so the repository goes before the
    // backend it refers to, and the backend before its directory and clock.
    LoggingTestScope m_logging;
    QTemporaryDir m_dir;
    std::unique_ptr<LocalCloudBackend> m_backend;
    std::unique_ptr<CloudAuthRepository> m_repository;
};

TEST_F(CloudAuthRepositoryLocalTest, CustomTokenSignInPublishesTheLocalAccountUntilSignOut)
{
    StateRecorder recorder;
    auto subscription = m_repository->authStateChanges().listen(recorder.listener());
    // The first state is posted and not delivered inside listen, so the list is checked after the
    // event loop has run.
    drainPostedEvents();
    ASSERT_EQ(recorder.uids(), QStringList {"-"});
    EXPECT_FALSE(m_repository->currentSession());

    const AuthSession session = runTask(m_repository->signInWithCustomToken(customToken()), &m_logging.time);
    drainPostedEvents();
    EXPECT_EQ(session.uid, m_backend->localAccount().uid);
    EXPECT_EQ(session.email, QStringLiteral("driver@localhost"));
    EXPECT_EQ(session.providers, QList {AuthProviderType::emailPassword});
    EXPECT_TRUE(session.isEmailVerified);
    ASSERT_TRUE(m_repository->currentSession());
    // Comparing the whole list also proves that the sign-in published exactly one state.
    EXPECT_EQ(recorder.uids(), (QStringList {"-", session.uid}));

    CloudAuthIdentityProbe probe(m_backend->identity());
    // The probe writes the identity status into the global AppObservability, which is where the
    // test reads it. It changes on refresh, so the test refreshes again after the sign-out.
    runTask(probe.refresh());
    EXPECT_EQ(AppObservability::authIdentityStatus(), QStringLiteral("member:password"));

    runTask(m_repository->signOut(), &m_logging.time);
    drainPostedEvents();
    EXPECT_FALSE(m_repository->currentSession());
    EXPECT_EQ(recorder.uids(), (QStringList {"-", session.uid, "-"}));
    runTask(probe.refresh());
    EXPECT_EQ(AppObservability::authIdentityStatus(), QStringLiteral("signed_out"));
}

TEST_F(CloudAuthRepositoryLocalTest, ABadCustomTokenIsRefusedAsAuthenticationFailed)
{
    try {
        runTask(m_repository->signInWithCustomToken(QStringLiteral("not-a-token")), &m_logging.time);
        // Reached when no exception was thrown; without it, a wrongly accepted token would pass
        // this part unnoticed.
        FAIL() << "sign-in accepted";
    } catch (const AuthUserFacingError &e) {
        EXPECT_EQ(e.error(), AuthUserError::authenticationFailed);
    }
    EXPECT_FALSE(m_backend->identity().currentUser());
    // The log names the backend's own code, while the user just gets the general
    // authenticationFailed.
    EXPECT_TRUE(logged(m_logging, "mapped to authenticationFailed (invalid-custom-token)"));
}

TEST_F(CloudAuthRepositoryLocalTest, AnAnonymousIdentityIsMadeOnDemandButNeverPublished)
{
    StateRecorder recorder;
    auto subscription = m_repository->authStateChanges().listen(recorder.listener());
    EXPECT_TRUE(runTask(m_repository->ensureAnonymousSession(), &m_logging.time));
    drainPostedEvents();
    ASSERT_TRUE(m_backend->identity().currentUser());
    EXPECT_TRUE(m_backend->identity().currentUser()->isAnonymous);
    // The identity service has a user here but the repository shows no session, and the stream has
    // delivered nothing beyond its first "-". An anonymous user serves the device and does not
    // count as signed in.
    EXPECT_FALSE(m_repository->currentSession());
    EXPECT_EQ(recorder.uids(), QStringList {"-"});
    EXPECT_TRUE(logged(m_logging, "Provisioned anonymous device session."));

    // An identity exists now, so the next call signs nothing in.
    const auto uid = m_backend->identity().currentUser()->uid;
    EXPECT_TRUE(runTask(m_repository->ensureAnonymousSession(), &m_logging.time));
    // An unchanged uid shows that the second call kept the first identity, since the local backend
    // offers no sign-in counter to check.
    EXPECT_EQ(m_backend->identity().currentUser()->uid, uid);

    CloudAuthIdentityProbe probe(m_backend->identity());
    runTask(probe.refresh());
    EXPECT_EQ(AppObservability::authIdentityStatus(), QStringLiteral("guest"));
}

class CloudAuthRepositoryScriptedTest : public ::testing::Test {
protected:
    // The repository takes references to the identity and the clock, so both must be declared
    // above it.
    LoggingTestScope m_logging;
    ScriptedCloudIdentity m_identity;
    CloudAuthRepository m_repository {m_identity, m_logging.time};

    // Signs in against an identity that throws the given code and returns the error the user would
    // see. Exceptions of other types pass through and fail the test.
    AuthUserError refusalOf(const char *code, std::optional<QString> message = std::nullopt)
    {
        // Captured by value because customToken stays installed after this function has returned.
        m_identity.customToken = [code, message]() -> CloudUser {
            throw CloudBackendException(cloud_plugin::auth(), QString::fromLatin1(code), message);
        };
        try {
            runTask(m_repository.signInWithCustomToken(QStringLiteral("t")), &m_logging.time);
        } catch (const AuthUserFacingError &e) {
            return e.error();
        }
        // FAIL would return without a value, which this function cannot do. ADD_FAILURE marks the
        // test as failed and lets it go on to the placeholder result below.
        ADD_FAILURE() << "no refusal for " << code;
        return AuthUserError::authenticationFailed;
    }
};

TEST_F(CloudAuthRepositoryScriptedTest, TheStreamSkipsUnusableAccountsAndNameOnlyChanges)
{
    // An unverified password account is not usable, so the stream starts with "-" although the
    // service has a user.
    m_identity.setUser(accountUser("u1", {"password"}, false));
    StateRecorder recorder;
    auto subscription = m_repository.authStateChanges().listen(recorder.listener());
    drainPostedEvents();
    EXPECT_FALSE(m_repository.currentSession());

    // Three changes, one new state: the first leaves the account unusable, the second verifies it
    // and publishes u1, and the third changes nothing but the name, which this stream leaves out.
    m_identity.setUser(accountUser("u1", {"password"}, false, "Other name"));
    m_identity.setUser(accountUser("u1", {"password"}, true));
    m_identity.setUser(accountUser("u1", {"password"}, true, "Kim R."));
    drainPostedEvents();
    ASSERT_EQ(recorder.uids(), (QStringList {"-", "u1"}));
    EXPECT_TRUE(recorder.states.back()->isEmailVerified);
    // The session itself is up to date even though the rename was not published, so a reader who
    // needs the name must ask for currentSession.
    EXPECT_EQ(m_repository.currentSession()->displayName, QStringLiteral("Kim R."));
}

TEST_F(CloudAuthRepositoryScriptedTest, ACustomTokenForAnAccountWithoutProvidersSignsItOutAgain)
{
    // The e-mail is verified, so the missing providers alone make this account unusable.
    m_identity.customToken = [] { return accountUser("u2", {}, true); };
    try {
        runTask(m_repository.signInWithCustomToken(QStringLiteral("t")), &m_logging.time);
        FAIL() << "sign-in accepted";
    } catch (const AuthUserFacingError &e) {
        EXPECT_EQ(e.error(), AuthUserError::authenticationFailed);
    }
    // The service had already accepted the token, so the repository must sign out again. Otherwise
    // an identity would remain behind a sign-in that was reported as failed.
    EXPECT_EQ(m_identity.signOuts, 1);
    EXPECT_FALSE(m_identity.currentUser());
}

TEST_F(CloudAuthRepositoryScriptedTest, SignInFailuresAreMappedOrPassedThrough)
{
    EXPECT_EQ(refusalOf("user-disabled"), AuthUserError::accountDisabled);
    // This is the baseline: with no App Check trouble on record, "unknown" is an ordinary
    // authentication failure and no event is sent.
    EXPECT_EQ(refusalOf("unknown"), AuthUserError::authenticationFailed);
    EXPECT_EQ(eventCount(m_logging, "auth_device_unverified"), 0);

    // The same code is now read as a failed device verification. The recorded App Check status
    // makes the difference, as refusalOf passes no message here either.
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"), QStringLiteral("attestation refused"));
    m_logging.time.advance(30'000);
    EXPECT_EQ(refusalOf("unknown"), AuthUserError::deviceVerificationFailed);
    drainPostedEvents();
    EXPECT_EQ(eventCount(m_logging, "auth_device_unverified"), 1);

    m_identity.customToken = []() -> CloudUser {
        throw CloudBackendException(cloud_plugin::auth(), QStringLiteral("web-context-cancelled"));
    };
    // A cancelled sign-in has its own exception type, so callers can tell it from a failure that
    // needs a message.
    EXPECT_THROW(runTask(m_repository.signInWithCustomToken(QStringLiteral("t"))), AuthSignInCancelledError);

    // Not the identity service's: unchanged.
    m_identity.customToken
        = []() -> CloudUser { throw CloudBackendException(cloud_plugin::documents(), QStringLiteral("unavailable")); };
    // The type alone is checked: a mapped error would be an AuthUserFacingError and fail this
    // line.
    EXPECT_THROW(runTask(m_repository.signInWithCustomToken(QStringLiteral("t"))), CloudBackendException);
}

TEST_F(CloudAuthRepositoryScriptedTest, AnExistingOrRestoredIdentityNeedsNoAnonymousSignIn)
{
    m_identity.setUser(accountUser("u1", {"google.com"}));
    EXPECT_TRUE(runTask(m_repository.ensureAnonymousSession(), &m_logging.time));
    // Cleared so that nothing but the second repository's own identity can satisfy the next call.
    m_identity.setUser(std::nullopt);

    // A persisted identity comes back 2 s into the 5 s wait.
    ScriptedCloudIdentity restoring;
    CloudAuthRepository repository(restoring, m_logging.time);
    CloudUser guest;
    guest.uid = QStringLiteral("restored");
    guest.isAnonymous = true;
    // The handle must be kept, since destroying it would cancel the timer and the identity would
    // never come back.
    auto restore = m_logging.time.singleShot(2000, [&] { restoring.setUser(guest); });
    const qint64 start = m_logging.time.nowUtcMs();
    EXPECT_TRUE(runTask(repository.ensureAnonymousSession(), &m_logging.time, 500));
    // The wait ends as soon as the identity appears and not after the full 5 s. A repository that
    // signed in at once would show 0 here.
    EXPECT_EQ(m_logging.time.nowUtcMs() - start, 2000);
    EXPECT_EQ(restoring.anonymousSignIns, 0);
    // Belongs to the first half: the signed-in u1 was enough and no guest was made for it.
    EXPECT_EQ(m_identity.anonymousSignIns, 0);
}

TEST_F(CloudAuthRepositoryScriptedTest, AFailureStreakIsReportedOnceAndItsRecoveryLogged)
{
    const auto refused = []() -> CloudUser {
        throw CloudBackendException(
            cloud_plugin::auth(), QStringLiteral("network-request-failed"), QStringLiteral("offline"));
    };
    // Two refusals for two runs; the run after them finds the queue empty and gets the default
    // guest.
    m_identity.anonymousAnswers = {refused, refused};

    // Concurrent callers share one run.
    auto first = m_repository.ensureAnonymousSession();
    auto second = m_repository.ensureAnonymousSession();
    EXPECT_FALSE(runTask(std::move(first), &m_logging.time));
    EXPECT_FALSE(runTask(std::move(second), &m_logging.time));
    // One attempt for two callers, so one refusal is still queued for the next call.
    EXPECT_EQ(m_identity.anonymousSignIns, 1);
    EXPECT_FALSE(runTask(m_repository.ensureAnonymousSession(), &m_logging.time));
    // The first failure of the streak has its own event and the following one counts as a retry.
    // This keeps one long outage from looking like many separate failures.
    EXPECT_EQ(eventCount(m_logging, "anonymous_sign_in_failed"), 1);
    EXPECT_EQ(eventCount(m_logging, "anonymous_sign_in_retry_failed"), 1);

    // This success ends the streak, which is why it is logged as a recovery and not as a plain
    // first sign-in.
    EXPECT_TRUE(runTask(m_repository.ensureAnonymousSession(), &m_logging.time));
    EXPECT_TRUE(logged(m_logging, "Anonymous device session recovered after an earlier failure."));
    EXPECT_EQ(eventCount(m_logging, "anonymous_sign_in_recovered"), 1);
}

TEST_F(CloudAuthRepositoryScriptedTest, ADisabledAnonymousSignInIsPermanentAndAnUnattestedOneExpected)
{
    Json parameters;
    m_identity.anonymousAnswers = {[]() -> CloudUser {
        throw CloudBackendException(
            cloud_plugin::auth(), QStringLiteral("operation-not-allowed"), QStringLiteral("no"));
    }};
    EXPECT_FALSE(runTask(m_repository.ensureAnonymousSession(), &m_logging.time));
    // Keeps the parameters of the last matching event. If there is none, they stay null and the
    // checks below fail.
    for (const auto &[name, params] : m_logging.backend->events) {
        if (name == QLatin1String("anonymous_sign_in_failed"))
            parameters = params.value_or(Json());
    }
    // A disabled sign-in method will not come back by trying again, hence permanent. The original
    // code is kept in the event beside the outcome.
    EXPECT_EQ(jsonString(parameters, "outcome"), QStringLiteral("permanent"));
    EXPECT_EQ(jsonString(parameters, "firebase_code"), QStringLiteral("operation-not-allowed"));
    EXPECT_EQ(jsonString(parameters, "auth_refusal_reason"), QStringLiteral("other"));

    // With App Check on record as unavailable, a refusal is to be expected. It is counted under
    // its own event and not as another failed retry, although it follows a failure.
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"), QStringLiteral("refused"));
    m_identity.anonymousAnswers = {[]() -> CloudUser {
        throw CloudBackendException(
            cloud_plugin::auth(), QStringLiteral("internal-error"), QStringLiteral("An internal error has occurred."));
    }};
    EXPECT_FALSE(runTask(m_repository.ensureAnonymousSession(), &m_logging.time));
    EXPECT_EQ(eventCount(m_logging, "anonymous_sign_in_unattested"), 1);
    EXPECT_EQ(eventCount(m_logging, "anonymous_sign_in_retry_failed"), 0);
}

TEST(UnavailableAuthRepositoryTest, NobodyIsEverSignedIn)
{
    UnavailableAuthRepository repository;
    StateRecorder recorder;
    auto subscription = repository.authStateChanges().listen(recorder.listener());
    // Nothing may arrive inside listen itself; the one signed-out state comes with the event loop.
    EXPECT_TRUE(recorder.states.empty());
    drainPostedEvents();
    EXPECT_EQ(recorder.uids(), QStringList {"-"});
    // The stream also ends, because no later state can ever follow.
    EXPECT_TRUE(recorder.done);
    EXPECT_FALSE(repository.currentSession());
    try {
        runTask(repository.signInWithCustomToken(QStringLiteral("t")));
        FAIL() << "sign-in accepted";
    } catch (const AuthUserFacingError &e) {
        EXPECT_EQ(e.error(), AuthUserError::signInUnavailable);
    }
}

// An inner repository whose stream the test drives.
class DrivenAuthRepository final : public AuthRepository {
public:
    AuthState currentSession() const override { return m_current; }
    AuthStateStream authStateChanges() override
    {
        return AuthStateStream([this](AuthStateListener listener) {
            // Shared so that the subscription can find its own entry again: std::erase compares
            // the pointers. The subscription also uses this repository, which must therefore
            // outlive it. Unlike the real streams, this one delivers no state on listening.
            auto entry = std::make_shared<AuthStateListener>(std::move(listener));
            m_listeners.push_back(entry);
            return Subscription([this, entry] { std::erase(m_listeners, entry); });
        });
    }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return true; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<AuthSession> signInWithCustomToken(QString) override { co_return sessionOf("u1"); }

    // Sets the current state before it notifies, so a listener that asks for currentSession sees
    // the new one. Listeners run directly inside push, and must not subscribe or unsubscribe there
    // because the list is being walked.
    void push(const AuthState &state)
    {
        m_current = state;
        for (const auto &l : m_listeners)
            l->onState(state);
    }
    // Leaves m_current alone, so a session that is gone after an error was cleared by the
    // repository under test.
    void fail()
    {
        for (const auto &l : m_listeners)
            l->onError(std::make_exception_ptr(std::runtime_error("stream broke")));
    }

private:
    AuthState m_current;
    std::vector<std::shared_ptr<AuthStateListener>> m_listeners;
};

class AttestedAuthRepositoryTest : public ::testing::Test {
protected:
    // Each wait takes the gate that is current when it starts, so all waits begun before one
    // openGate are released together.
    AttestedAuthRepository::AttestationWait gateWait()
    {
        return [this]() -> QCoro::Task<void> {
            ++m_waits;
            auto future = m_gate->future();
            co_await future;
        };
    }
    // Puts a new gate in place before it opens the old one, so that a wait started by the code
    // that resumes is held again. The exchanged pointer keeps the old promise alive until the call
    // ends.
    void openGate() { std::exchange(m_gate, std::make_shared<SharedPromise<>>())->setValue(); }
    void failGate()
    {
        std::exchange(m_gate, std::make_shared<SharedPromise<>>())
            ->setError(std::make_exception_ptr(std::runtime_error("host gone")));
    }

    LoggingTestScope m_logging;
    std::shared_ptr<SharedPromise<>> m_gate = std::make_shared<SharedPromise<>>();
    int m_waits = 0;
    DrivenAuthRepository m_inner;
};

TEST_F(AttestedAuthRepositoryTest, ASignOutBeforeAttestationDropsThePendingSession)
{
    AttestedAuthRepository repository(m_inner, gateWait(), std::nullopt);
    StateRecorder recorder;
    auto subscription = repository.authStateChanges().listen(recorder.listener());
    drainPostedEvents();

    // Held at the gate: the session is known to the inner repository but not yet published.
    m_inner.push(sessionOf("u1"));
    EXPECT_FALSE(repository.currentSession());
    m_inner.push(std::nullopt);
    openGate();
    drainPostedEvents();
    // The wait for u1 was still pending when the sign-out came, so opening the gate must not bring
    // that session back.
    EXPECT_FALSE(repository.currentSession());
    EXPECT_EQ(recorder.uids(), QStringList {"-"});
}

TEST_F(AttestedAuthRepositoryTest, OnlyTheLatestOfTwoQuickSignInsIsPublished)
{
    AttestedAuthRepository repository(m_inner, gateWait(), std::nullopt);
    StateRecorder recorder;
    auto subscription = repository.authStateChanges().listen(recorder.listener());
    drainPostedEvents();

    m_inner.push(sessionOf("u1"));
    m_inner.push(sessionOf("u2"));
    openGate();
    // Both sign-ins started a wait and one gate released both, yet u1 is never seen. The wait for
    // it finds that a newer session has taken its place.
    EXPECT_EQ(m_waits, 2);
    EXPECT_EQ(repository.currentSession()->uid, QStringLiteral("u2"));
    // Checked without draining events: once the gate opens, the state reaches the listener
    // directly.
    EXPECT_EQ(recorder.uids(), (QStringList {"-", "u2"}));
}

TEST_F(AttestedAuthRepositoryTest, ALateListenerSeesThePublishedSessionThenTheNewOne)
{
    AttestedAuthRepository repository(m_inner, gateWait(), sessionOf("u1"));
    // Pushed before anyone listens, so u2 is already waiting when the recorder subscribes.
    m_inner.push(sessionOf("u2"));
    StateRecorder recorder;
    auto subscription = repository.authStateChanges().listen(recorder.listener());
    drainPostedEvents();
    // The listener gets the session that is published now. The pending u2 must not show through
    // before its attestation.
    EXPECT_EQ(recorder.uids(), QStringList {"u1"});
    openGate();
    EXPECT_EQ(recorder.uids(), (QStringList {"u1", "u2"}));
}

TEST_F(AttestedAuthRepositoryTest, AFailedAttestationStillPublishesAndWarnsOnce)
{
    AttestedAuthRepository repository(m_inner, gateWait(), std::nullopt);
    m_inner.push(sessionOf("u1"));
    failGate();
    // Attestation delays a session but does not veto it: after a failed wait the user is still
    // signed in.
    EXPECT_EQ(repository.currentSession()->uid, QStringLiteral("u1"));
    int warnings = 0;
    for (const auto &entry : m_logging.entries()) {
        if (entry.scope == QLatin1String("desktop.appcheck") && entry.level == DiagnosticLogLevel::warning) {
            ++warnings;
            // The field names the type of the exception; the message "host gone" is not what it
            // holds.
            EXPECT_EQ(jsonString(*entry.fields, "error"), QStringLiteral("runtime_error"));
        }
    }
    EXPECT_EQ(warnings, 1);
}

TEST_F(AttestedAuthRepositoryTest, ARepeatedInitialSessionIsNotDeliveredTwice)
{
    AttestedAuthRepository repository(m_inner, gateWait(), sessionOf("u1"));
    StateRecorder recorder;
    auto subscription = repository.authStateChanges().listen(recorder.listener());
    drainPostedEvents();
    // Equal to the session the repository started with, so passing the gate must not deliver it
    // again.
    m_inner.push(sessionOf("u1"));
    openGate();
    EXPECT_EQ(recorder.uids(), QStringList {"u1"});

    // A display-name change is news to listeners of this stream.
    m_inner.push(sessionOf("u1", "Kim R."));
    // The first openGate replaced the gate, so this push needs an opening of its own.
    openGate();
    ASSERT_EQ(recorder.states.size(), 2u);
    EXPECT_EQ(recorder.states.back()->displayName, QStringLiteral("Kim R."));
}

TEST_F(AttestedAuthRepositoryTest, AnInnerErrorClearsTheSessionAndReachesListeners)
{
    AttestedAuthRepository repository(m_inner, gateWait(), sessionOf("u1"));
    StateRecorder recorder;
    auto subscription = repository.authStateChanges().listen(recorder.listener());
    drainPostedEvents();
    // Leaves u2 pending, so the error has two things to undo: the published u1 and the wait for
    // u2.
    m_inner.push(sessionOf("u2"));
    m_inner.fail();
    openGate();
    EXPECT_FALSE(repository.currentSession());
    EXPECT_EQ(recorder.errors, 1);
    // The error arrives through onError and adds no state. As u2 is missing as well, the opened
    // gate found nothing left to publish.
    EXPECT_EQ(recorder.uids(), QStringList {"u1"});
}

TEST(AttestedLocalAuthTest, TheLocalAccountIsPublishedOnlyOnceAttested)
{
    LoggingTestScope logging;
    QTemporaryDir dir;
    auto backend = LocalCloudBackend::start(dir.path(), CloudBackendConfig {}, logging.time);
    CloudAuthRepository inner(backend->identity(), logging.time);
    // A single gate that is never replaced: once it is set, later waits pass straight through.
    auto gate = std::make_shared<SharedPromise<>>();
    auto wait = [gate]() -> QCoro::Task<void> {
        auto future = gate->future();
        co_await future;
    };
    // Nobody is signed in yet, so the outer repository starts with no session.
    AttestedAuthRepository repository(inner, wait, inner.currentSession());
    StateRecorder recorder;
    auto subscription = repository.authStateChanges().listen(recorder.listener());

    const QString token = mintLocalCustomToken(backend->signer(), backend->localAccount().uid, logging.time.nowUtcMs());
    const AuthSession session = runTask(repository.signInWithCustomToken(token), &logging.time);
    drainPostedEvents();
    // The sign-in call returns its session and the inner repository has it at once, while the
    // outer one goes on showing nobody. A caller must not take the returned session as proof that
    // it has been published.
    EXPECT_TRUE(inner.currentSession());
    EXPECT_FALSE(repository.currentSession());
    EXPECT_EQ(recorder.uids(), QStringList {"-"});

    gate->setValue();
    EXPECT_EQ(repository.currentSession()->uid, session.uid);
    EXPECT_EQ(recorder.uids(), (QStringList {"-", session.uid}));

    runTask(repository.signOut(), &logging.time);
    drainPostedEvents();
    EXPECT_FALSE(repository.currentSession());
    // The sign-out passes through both repositories and adds exactly one state to the outer
    // stream.
    EXPECT_EQ(recorder.uids(), (QStringList {"-", session.uid, "-"}));
}

} // namespace
