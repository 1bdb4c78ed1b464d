// The hosted identity adapter against the identity emulator, which accepts unsigned custom
// tokens and lets the project's owner change accounts.

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_identity.h"
#include "quintrel_core/platform/cloud/hosted/hosted_rest_call.h"
#include "quintrel_core/platform/host/in_process_app_check_channel.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/platform/secret_file_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/free_loopback_port.h"
#include "quintrel_core/tests/support/hosted_emulators.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkRequest>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The URL-safe alphabet without padding, as the parts of a JSON Web Token require.
QByteArray hostedTestBase64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// An unsigned custom token, which only the emulator accepts.
QString emulatorCustomToken(const QString &uid)
{
    // The expiry, in seconds since 1970, falls in the year 2096, so the token does not run out
    // however late the tests run.
    const Json payload = {{"uid", toStd(uid)},
        {"aud", "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"},
        {"iat", 1}, {"exp", 4'000'000'000LL}};
    // A token has three parts joined by dots. The last dot is followed by nothing: with algorithm
    // "none" the signature is empty, but its place must remain.
    return QString::fromLatin1(hostedTestBase64Url(R"({"alg":"none","typ":"JWT"})") + '.' + hostedTestBase64Url(toJsonBytes(payload)) + '.');
}

// What the host's attestation provider holds travels with each identity request.
TEST(CloudHostedIdentityScripted, RequestsCarryTheTokenTheHostHolds)
{
    // Declared before the server, whose handler holds a reference to it, so that it is destroyed
    // after the server.
    std::vector<HttpServerRequest> requests;
    LoopbackHttpServer server([&requests](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
        requests.push_back(request);
        // Every sign-in is refused, as only the headers of the requests matter here. Both calls
        // below therefore have to throw.
        co_return HttpServerResponse::json(400, Json {{"error", {{"message", "INVALID_CUSTOM_TOKEN"}}}});
    }, [](const QByteArray &, const QString &) { return qint64(1 << 20); });
    ASSERT_TRUE(server.listen());
    QTemporaryDir dir;
    SecretFileStore secrets(dir.filePath(QStringLiteral("secrets")));
    QNetworkAccessManager http;
    QtTimerService timers;
    SystemClock clock;
    // Holds no token until setToken is invoked, which separates the two sign-ins: the first goes
    // out without the header, the second with it.
    InProcessAppCheckChannel host(clock);
    testing::runTask(host.invoke(QStringLiteral("installProvider"), Json()));
    HostedCloudIdentity::Options options;
    options.identityEndpoint = QUrl(server.origin());
    options.secureTokenEndpoint = QUrl(server.origin());
    options.apiKey = QStringLiteral("key");
    options.attestationToken = host.tokenSource();
    // Uses the store, network manager, timers and clock declared above, and is declared after them
    // so that it goes first.
    HostedCloudIdentity identity(options, secrets, http, timers, clock);

    EXPECT_THROW(testing::runTask(identity.signInWithCustomToken(QStringLiteral("custom"))), CloudBackendException);
    testing::runTask(host.invoke(QStringLiteral("setToken"),
        Json {{"token", "pushed"}, {"expiresAtMillis", clock.nowUtcMs() + 3'600'000}}));
    EXPECT_THROW(testing::runTask(identity.signInWithCustomToken(QStringLiteral("custom"))), CloudBackendException);
    // One request for each sign-in: a refusal is not tried again.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].header("x-firebase-appcheck").isEmpty());
    EXPECT_EQ(requests[1].header("x-firebase-appcheck"), QByteArray("pushed"));
}

// Each test gets a temporary directory for secrets and an adapter over it. Accounts live in the
// emulator, so they can outlast a test; newUid() keeps tests from meeting each other's.
class HostedCloudIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The macro declares the local variable it is given. The value is copied to a member
        // because make() and adminCall() need it later.
        QUINTREL_REQUIRE_HOSTED_EMULATORS(emulators);
        m_emulators = emulators;
        m_secrets = std::make_unique<SecretFileStore>(m_dir.filePath(QStringLiteral("secrets")));
        m_identity = make();
    }

    // Every adapter made here shares the fixture's secret store, so a second call acts like a
    // restart of the program: the new adapter finds the session the earlier one kept. The optional
    // endpoint replaces only the identity service; the secure token endpoint stays the emulator's.
    std::unique_ptr<HostedCloudIdentity> make(std::optional<QUrl> identityEndpoint = std::nullopt)
    {
        HostedCloudIdentity::Options options;
        options.identityEndpoint = identityEndpoint.value_or(QUrl(m_emulators.identity));
        options.secureTokenEndpoint = QUrl(m_emulators.secureToken);
        options.apiKey = QStringLiteral("emulator-key");
        return std::make_unique<HostedCloudIdentity>(options, *m_secrets, m_http, m_timers, m_clock);
    }

    template <typename T> T run(QCoro::Task<T> task) { return testing::runTask(std::move(task)); }
    // Gives the code of the backend exception the task threw, or an empty string if it succeeded,
    // so an unexpected success fails the comparison with any real code.
    template <typename T> QString failure(QCoro::Task<T> task)
    {
        try {
            run(std::move(task));
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.plugin(), cloud_plugin::auth());
            return e.code();
        }
        return {};
    }

    // Makes or changes an account as the project's owner.
    void changeAccount(const Json &change) { adminCall(QStringLiteral("/accounts:update"), change); }
    // Posts directly to the emulator's admin address, past the adapter under test. The assertion
    // needs a function that returns void, and its failure leaves only this function: the calling
    // test carries on.
    void adminCall(const QString &method, const Json &change)
    {
        QNetworkRequest request(QUrl(m_emulators.identityAdmin + method));
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", "Bearer owner");
        const HostedRestReply reply = run(sendHostedRest(m_http, request, "POST", toJsonBytes(change), 10'000, 1 << 20, m_timers));
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }

    // A new random ID for each call. The Id128 form is 32 hex digits without braces or dashes.
    QString newUid() const { return QStringLiteral("driver-") + QUuid::createUuid().toString(QUuid::Id128); }

    // The adapter is declared last and so destroyed first, while the store, clock, timers and
    // network manager it uses still exist. The store in turn goes before the temporary directory
    // that holds its file.
    testing::HostedEmulators m_emulators;
    QTemporaryDir m_dir;
    QNetworkAccessManager m_http;
    QtTimerService m_timers;
    SystemClock m_clock;
    std::unique_ptr<SecretFileStore> m_secrets;
    std::unique_ptr<HostedCloudIdentity> m_identity;
};

// Follows one session through sign-in, token refresh, restart and sign-out. The order matters: the
// restart needs the kept secret, which signing out removes.
TEST_F(HostedCloudIdentityTest, ASessionRefreshesSurvivesARestartAndEndsOnSignOut)
{
    // Holds a user ID for each signed-in notice and an empty entry for each signed-out one.
    std::vector<std::optional<QString>> heard;
    // Subscribing before the sign-in also catches the first notice, which reports the state at
    // that time: no user.
    Subscription listening = m_identity->subscribeUserChanges(
        [&](const std::optional<CloudUser> &user) { heard.push_back(user ? std::optional(user->uid) : std::nullopt); });

    const CloudUser user = run(m_identity->signInAnonymously());
    EXPECT_TRUE(user.isAnonymous);
    EXPECT_FALSE(user.uid.isEmpty());
    EXPECT_EQ(run(m_identity->signInAnonymously()), user); // the same anonymous account again
    EXPECT_EQ(m_identity->currentUser(), user);

    const CloudIdToken first = run(m_identity->idToken());
    EXPECT_EQ(jsonString(first.claims, "user_id"), user.uid);
    // A new token must outlast the refresh margin. One inside the margin would be renewed by the
    // next call, and the cache check below could not hold.
    EXPECT_GT(first.expiresAtMs, m_clock.nowUtcMs() + HostedCloudIdentity::kRefreshMarginMs);
    EXPECT_EQ(run(m_identity->idToken()).raw, first.raw); // cached while it has long to live
    // Passing true asks for a refresh although the cached token is still good.
    const CloudIdToken forced = run(m_identity->idToken(true));
    EXPECT_EQ(jsonString(forced.claims, "user_id"), user.uid);

    // The refresh token is kept in the private secret file, not anywhere else.
    const QString secret = m_secrets->pathOf(QString::fromLatin1(HostedCloudIdentity::kSecretName));
    // In Qt's permission flags, 0x0077 covers read, write and execute for the group and for
    // others. None of these may be set; the owner's bits are not looked at.
    EXPECT_EQ(QFileInfo(secret).permissions() & 0x0077, QFileDevice::Permissions());
    EXPECT_TRUE(m_secrets->read(QString::fromLatin1(HostedCloudIdentity::kSecretName))->contains(QStringLiteral("refreshToken")));

    // A restart signs the same user in, and its first token comes from the kept refresh token.
    auto restarted = make();
    // The user is known as soon as the adapter is constructed, before any task has run.
    EXPECT_EQ(restarted->currentUser(), user);
    EXPECT_EQ(jsonString(run(restarted->idToken()).claims, "user_id"), user.uid);

    // Signing out clears the user, the cached token and the secret file together. Had the cached
    // token stayed, idToken() would return it instead of failing.
    run(m_identity->signOut());
    EXPECT_EQ(m_identity->currentUser(), std::nullopt);
    EXPECT_EQ(failure(m_identity->idToken()), cloud_code::noCurrentUser());
    EXPECT_FALSE(QFileInfo::exists(secret));
    // Waits for the last notice instead of assuming it has arrived when signOut() finishes. There
    // are three: no user on subscribing, the user at sign-in, no user at sign-out. The repeated
    // sign-in, the refreshes and the second adapter add none.
    ASSERT_TRUE(testing::waitUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard, (std::vector<std::optional<QString>> {std::nullopt, user.uid, std::nullopt}));
}

TEST_F(HostedCloudIdentityTest, ACustomTokenSignsInTheAccountWithItsRecord)
{
    const QString bareUid = newUid();
    // No account was made for this ID: the sign-in itself creates it, so it has no email and no
    // providers, yet is not anonymous.
    const CloudUser bare = run(m_identity->signInWithCustomToken(emulatorCustomToken(bareUid)));
    EXPECT_EQ(bare.uid, bareUid);
    EXPECT_FALSE(bare.isAnonymous);
    EXPECT_TRUE(bare.providerIds.isEmpty());

    const QString uid = newUid();
    const QString email = uid.toLower() + QStringLiteral("@example.com");
    // The account has to exist before the sign-in, which returns its email, name and providers
    // along with the user.
    adminCall(QStringLiteral("/accounts"),
        {{"localId", toStd(uid)}, {"email", toStd(email)}, {"password", "track-day-2026"}, {"displayName", "Driver"}});
    const CloudUser withEmail = run(m_identity->signInWithCustomToken(emulatorCustomToken(uid)));
    EXPECT_EQ(withEmail.uid, uid);
    EXPECT_EQ(withEmail.email, email);
    EXPECT_EQ(withEmail.displayName, QStringLiteral("Driver"));
    // The provider comes from the account's password, not from the custom token used to sign in.
    EXPECT_EQ(withEmail.providerIds, QStringList {"password"});
    EXPECT_FALSE(withEmail.isEmailVerified);
}

// Refusals at sign-in, at refresh and from an unreachable service, followed by the table of
// service messages.
TEST_F(HostedCloudIdentityTest, RefusalsCarryTheIdentityCodes)
{
    EXPECT_EQ(failure(m_identity->signInWithCustomToken(QStringLiteral("not a token"))), cloud_code::invalidCustomToken());
    EXPECT_EQ(m_identity->currentUser(), std::nullopt);

    // A disabled account cannot sign in, and a signed-in one is signed out at its next refresh.
    const QString uid = newUid();
    // Signs in before the account is disabled, so that this adapter holds a session whose next
    // refresh can be refused.
    run(m_identity->signInWithCustomToken(emulatorCustomToken(uid)));
    changeAccount({{"localId", toStd(uid)}, {"disableUser", true}});
    // A second adapter over the same store. Its refused sign-in must leave the kept session alone,
    // as the refresh token is read from the store just below.
    auto other = make();
    EXPECT_EQ(failure(other->signInWithCustomToken(emulatorCustomToken(uid))), QStringLiteral("user-disabled"));
    {
        const auto kept = parseJson(m_secrets->read(QString::fromLatin1(HostedCloudIdentity::kSecretName))->toUtf8());
        // Taken before the refused refresh, because that refresh removes the secret and nothing
        // would be left to search the log for.
        const QString refreshToken = *jsonString(kept, "refreshToken");
        testing::LoggingTestScope logging;
        // The refresh is forced, as the token cached at sign-in would otherwise be returned
        // without asking the service.
        EXPECT_EQ(failure(m_identity->idToken(true)), QStringLiteral("user-disabled"));
        const auto entries = logging.entries();
        // Without this check, an empty log would let the loop below pass having examined nothing.
        EXPECT_FALSE(entries.empty());
        for (const auto &entry : entries)
            EXPECT_FALSE(entry.formatted().contains(refreshToken)) << entry.formatted().toStdString();
    }
    EXPECT_EQ(m_identity->currentUser(), std::nullopt);
    // The secret goes with the user, so a restart does not bring the disabled session back.
    EXPECT_FALSE(m_secrets->read(QString::fromLatin1(HostedCloudIdentity::kSecretName)));

    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1/identitytoolkit").arg(quintrel::testing::freeLoopbackPort()));
    // The store is empty by now, so the new adapter has no session to reuse and has to contact the
    // service.
    EXPECT_EQ(failure(make(nowhere)->signInAnonymously()), cloud_code::networkRequestFailed());

    struct Case {
        const char *service;
        const char *code;
    };
    // The service may add a detail after " : ", which is dropped before the lookup:
    // "TOO_MANY_ATTEMPTS_TRY_LATER : Try again later" gives "too-many-requests". A message that is
    // not known gives "internal-error".
    const Case texts[] = {
        {"INVALID_CUSTOM_TOKEN : Invalid assertion format", "invalid-custom-token"},
        {"CREDENTIAL_MISMATCH", "custom-token-mismatch"},
        {"OPERATION_NOT_ALLOWED", "operation-not-allowed"},
        {"ADMIN_ONLY_OPERATION", "admin-restricted-operation"},
        {"TOO_MANY_ATTEMPTS_TRY_LATER : Try again later", "too-many-requests"},
        {"TOKEN_EXPIRED", "user-token-expired"},
        {"SOMETHING_NEW", "internal-error"},
    };
    for (const auto &c : texts)
        EXPECT_EQ(hostedIdentityCodeOf(QString::fromLatin1(c.service)), QString::fromLatin1(c.code)) << c.service;
}

} // namespace
} // namespace quintrel
