/*
 * Exercises signed tokens and the local sign-in state built on them, against real files in
 * temporary folders and a clock the tests move by hand. The token tests mint and verify directly
 * with a signer, passing the time in as milliseconds. The identity tests share one folder, signer
 * and clock through a fixture, so opening a second identity over the same folder stands for a
 * restart of the program. Because tests hold the same signer as the identity, they can mint the
 * custom tokens that sign-in then accepts or refuses. Asynchronous calls go through runTask, and
 * refusals are compared by their error code.
 */
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/local/local_cloud_identity.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/file_mode.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>


#include <functional>
#include <vector>

using namespace quintrel;
using quintrel::testing::fileModeOf;
using quintrel::testing::runTask;

namespace {

// Exactly 32 bytes, the shortest length the tests show being accepted: a 31-byte key makes the
// signer's constructor throw.
const QByteArray kIdentityTestKey(32, 'k');

LocalCloudSigner identityTestSigner() { return LocalCloudSigner(kIdentityTestKey); }

// The uid, address and provider given here come back as the user_id, email and sign_in_provider
// claims checked after minting.
CloudUser identityTestUser()
{
    return CloudUser {QStringLiteral("u1"), QStringLiteral("ann@example.test"), QStringLiteral("Ann"), true, false,
        {QStringLiteral("password")}};
}

// Swaps one dot-separated part of a token and leaves the rest, signature included, as it was. The
// index must name an existing part, since the list is indexed without a check.
QString tokenWithPart(const QString &token, int index, const QByteArray &bytes)
{
    auto parts = token.split(u'.');
    // Encoded in the same unpadded base64url form as minted tokens, so a refusal comes from the
    // new content and not from a malformed part.
    parts[index] = QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return parts.join(u'.');
}

// Turns a thrown backend failure into its code, so that a test can compare it in one line. Other
// exception types pass through and fail the test.
QString identityFailureCode(const std::function<void()> &call)
{
    try {
        call();
    } catch (const CloudBackendException &e) {
        // EXPECT rather than ASSERT: a wrong plugin is reported, and the code is still returned
        // for the caller's own comparison.
        EXPECT_EQ(e.plugin(), cloud_plugin::auth());
        return e.code();
    }
    // Differs from the codes the tests expect, so a call that wrongly succeeds shows up as a
    // mismatch.
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(LocalCloudTokens, MintedTokensVerifyAsTheirKindOnly)
{
    const auto signer = identityTestSigner();
    // Half a second past a whole second, to show rounding. Claims count whole seconds, so iat
    // drops the 500 ms and becomes 1'700'000'000, exp is 3600 later, and both millisecond fields
    // end in 000.
    const qint64 now = 1'700'000'000'500;

    const CloudIdToken id = mintLocalIdToken(signer, identityTestUser(), now);
    const auto parts = id.raw.split(u'.');
    // Stops the test here if the token has another shape, as parts[0] is read next.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(QByteArray::fromBase64(parts[0].toLatin1(), QByteArray::Base64UrlEncoding),
        QByteArray(R"({"alg":"HS256","typ":"JWT"})"));
    EXPECT_FALSE(id.raw.contains(u'='));
    EXPECT_EQ(id.claims["iss"], "quintrel-local");
    EXPECT_EQ(id.claims["typ"], "id");
    EXPECT_EQ(id.claims["user_id"], "u1");
    EXPECT_EQ(id.claims["email"], "ann@example.test");
    EXPECT_EQ(id.claims["sign_in_provider"], "password");
    EXPECT_EQ(id.claims["iat"], 1'700'000'000);
    EXPECT_EQ(id.claims["exp"], 1'700'003'600);
    EXPECT_EQ(id.issuedAtMs, 1'700'000'000'000);
    EXPECT_EQ(id.expiresAtMs, 1'700'003'600'000);
    EXPECT_EQ(signer.verify(id.raw, now), id.claims);
    EXPECT_EQ(verifyLocalIdToken(signer, id.raw, now), QStringLiteral("u1"));

    const QString custom = mintLocalCustomToken(signer, QStringLiteral("u1"), now);
    EXPECT_EQ(verifyLocalCustomToken(signer, custom, now), QStringLiteral("u1"));
    const LocalAppCheckToken appCheck = mintLocalAppCheckToken(signer, QStringLiteral("app-1"), now);
    EXPECT_EQ(appCheck.expiresAtMs, 1'700'003'600'000);
    // The time to live runs from the real minting moment, not the rounded one: 1'700'003'600'000
    // less 1'700'000'000'500 leaves 3'599'500 ms, half a second short of an hour.
    EXPECT_EQ(appCheck.expiresAtMs - appCheck.ttlMs, now);
    EXPECT_TRUE(verifyLocalAppCheckToken(signer, appCheck.token, QStringLiteral("app-1"), now));

    // Each kind refused by the others.
    EXPECT_FALSE(verifyLocalIdToken(signer, custom, now));
    EXPECT_FALSE(verifyLocalCustomToken(signer, id.raw, now));
    EXPECT_FALSE(verifyLocalCustomToken(signer, appCheck.token, now));
    // The app id asked for equals the uid inside the custom token, so comparing names without
    // checking the kind would let it through.
    EXPECT_FALSE(verifyLocalAppCheckToken(signer, custom, QStringLiteral("u1"), now));
}

TEST(LocalCloudTokens, RefusesTamperedForgedAndExpiredTokens)
{
    const auto signer = identityTestSigner();
    const qint64 now = 1'700'000'000'000;
    const QString custom = mintLocalCustomToken(signer, QStringLiteral("u1"), now);
    const QString appCheck = mintLocalAppCheckToken(signer, QStringLiteral("app-1"), now).token;
    QString flippedSignature = custom;
    // Changes the second-to-last character on purpose. A 32-byte HS256 signature takes 43 base64
    // characters, and the last one carries just 4 useful bits, so altering that one could decode
    // to the same bytes.
    flippedSignature[flippedSignature.size() - 2]
        = flippedSignature.at(flippedSignature.size() - 2) == u'A' ? u'B' : u'A';
    // Keeps the header and payload, then adds a dot with nothing after it: still three parts, but
    // with an empty signature.
    const QString noneHeader = tokenWithPart(custom, 0, R"({"alg":"none","typ":"JWT"})").section(u'.', 0, 1) + u'.';

    struct Case {
        const char *what;
        std::function<bool()> accepted;
    };
    // The lambdas capture the test's locals by reference, so they must run before the test
    // returns, as the loop below does.
    const std::vector<Case> cases = {
        {"payload naming another uid",
            [&] {
                // This payload has the right issuer, kind and dates and differs in its uid, so the
                // signature is what has to give it away.
                return verifyLocalCustomToken(signer,
                    tokenWithPart(custom, 1,
                        R"({"iss":"quintrel-local","typ":"custom","sub":"u2","iat":1700000000,"exp":1700003600})"),
                    now)
                    .has_value();
            }},
        {"flipped signature", [&] { return verifyLocalCustomToken(signer, flippedSignature, now).has_value(); }},
        {"padded signature", [&] { return verifyLocalCustomToken(signer, custom + u'=', now).has_value(); }},
        {"unsigned", [&] { return verifyLocalCustomToken(signer, noneHeader, now).has_value(); }},
        {"another key",
            [&] { return verifyLocalCustomToken(LocalCloudSigner(QByteArray(32, 'x')), custom, now).has_value(); }},
        {"at its expiry",
            [&] { return verifyLocalCustomToken(signer, custom, now + kLocalTokenLifetimeMs).has_value(); }},
        {"long expired",
            [&] { return verifyLocalCustomToken(signer, custom, now + 24 * kLocalTokenLifetimeMs).has_value(); }},
        {"not a token", [&] { return verifyLocalCustomToken(signer, QStringLiteral("a.b"), now).has_value(); }},
        {"exp not an integer",
            [&] {
                // Correctly signed, and 1.8e9 lies later than the current 1.7e9 seconds, so the
                // token would still be in date if a floating-point expiry were allowed.
                return signer.verify(signer.sign({{"exp", 1.8e9}}), now).has_value();
            }},
        {"no exp",
            [&] {
                // A valid signature is not enough: a token without an expiry is refused instead of
                // lasting forever.
                return signer.verify(signer.sign({{"sub", "u1"}}), now).has_value();
            }},
        {"other app id", [&] { return verifyLocalAppCheckToken(signer, appCheck, QStringLiteral("app-2"), now); }},
        {"app check after expiry",
            [&] {
                return verifyLocalAppCheckToken(signer, appCheck, QStringLiteral("app-1"), now + kLocalTokenLifetimeMs);
            }},
    };
    // Control for the cases below. The token still works in the last millisecond of its life,
    // while the "at its expiry" case, one millisecond later, is refused.
    ASSERT_TRUE(verifyLocalCustomToken(signer, custom, now + kLocalTokenLifetimeMs - 1));
    for (const auto &c : cases)
        EXPECT_FALSE(c.accepted()) << c.what;
    EXPECT_THROW(LocalCloudSigner(QByteArray(31, 'k')), LocalCloudKeyError);
}

TEST(LocalCloudTokens, KeyFileIsCreatedPrivateReusedAndTightened)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/support/local_cloud");
    const QString path = folder + QStringLiteral("/signing.key");

    // Neither support nor local_cloud exists yet, so opening has to create the folders as well as
    // the key.
    const auto created = LocalCloudSigner::openKeyFile(path);
    EXPECT_EQ(fileModeOf(path), 0600);
    EXPECT_EQ(QFileInfo(path).size(), 32);
    // Hidden entries are listed too, so a temporary file left behind by the creation would fail
    // this.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("signing.key")});
    const QString token = mintLocalCustomToken(created, QStringLiteral("u1"), 1'000'000);

    // Passes only if the second opening reads the stored key; a newly made one would not match the
    // token's signature.
    EXPECT_TRUE(verifyLocalCustomToken(LocalCloudSigner::openKeyFile(path), token, 1'000'000));

    // Loosens the mode by hand. The next opening must restore 0600 and keep the key bytes, or
    // earlier tokens would stop verifying.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const auto tightened = LocalCloudSigner::openKeyFile(path);
    EXPECT_EQ(fileModeOf(path), 0600);
    EXPECT_TRUE(verifyLocalCustomToken(tightened, token, 1'000'000));

    const QString shortKey = dir.path() + QStringLiteral("/short.key");
    QFile file(shortKey);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8, 'k'));
    file.close();
    // A key file of the wrong length is an error for the caller, not a reason to carry on with a
    // weak or replaced key.
    EXPECT_THROW(LocalCloudSigner::openKeyFile(shortKey), LocalCloudKeyError);
}

// Member order matters: folder is initialised from dir, so dir has to be declared first. Tests
// call open() again to get a fresh identity over the same folder, key and clock.
class LocalCloudIdentityTest : public ::testing::Test {
protected:
    std::unique_ptr<LocalCloudIdentity> open() { return std::make_unique<LocalCloudIdentity>(folder, signer, time); }

    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/local_cloud");
    std::shared_ptr<const LocalCloudSigner> signer = std::make_shared<LocalCloudSigner>(kIdentityTestKey);
    FakeTime time;
};

TEST_F(LocalCloudIdentityTest, FirstRunMakesTheLocalAccountThatLaterRunsKeep)
{
    auto identity = open();
    const CloudUser account = identity->localAccount();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{28}$")).match(account.uid).hasMatch())
        << account.uid.toStdString();
    EXPECT_EQ(account.email, QStringLiteral("driver@localhost"));
    EXPECT_TRUE(account.displayName && !account.displayName->isEmpty());
    EXPECT_TRUE(account.isEmailVerified);
    EXPECT_FALSE(account.isAnonymous);
    EXPECT_EQ(account.providerIds, QStringList {QStringLiteral("password")});
    // Creating the local account does not sign it in; until a sign-in the caller is nobody.
    EXPECT_EQ(identity->currentUser(), std::nullopt);
    EXPECT_EQ(identity->currentCaller(), CloudCaller::nobody());
    EXPECT_EQ(identity->userOf(account.uid), account);
    EXPECT_EQ(identity->userOf(QStringLiteral("someone")), std::nullopt);

    identity.reset();
    EXPECT_EQ(open()->localAccount(), account);
}

TEST_F(LocalCloudIdentityTest, CustomTokenSignInSurvivesARestartUntilSignOut)
{
    auto identity = open();
    const CloudUser account = identity->localAccount();
    const QString token = mintLocalCustomToken(*signer, account.uid, time.nowUtcMs());
    EXPECT_EQ(runTask(identity->signInWithCustomToken(token)), account);
    EXPECT_EQ(identity->currentCaller(), CloudCaller::user(account.uid));

    // The new identity is built before the assignment destroys the old one, so the sign-in must
    // already be on disk when its task ends, not be saved on destruction.
    identity = open();
    EXPECT_EQ(identity->currentUser(), account);
    std::vector<std::optional<CloudUser>> seen;
    auto subscription
        = identity->subscribeUserChanges([&](const std::optional<CloudUser> &user) { seen.push_back(user); });
    runTask(identity->signOut());
    // Notifications may still be queued when signOut's task finishes, so they are delivered before
    // the list is compared.
    drainPostedEvents();
    // The first entry is the user at the time of subscribing, reported although nothing had
    // changed; the second is the sign-out.
    EXPECT_EQ(seen, (std::vector<std::optional<CloudUser>> {account, std::nullopt}));

    EXPECT_EQ(open()->currentUser(), std::nullopt);
}

TEST_F(LocalCloudIdentityTest, RefusesCustomTokensItDidNotIssueForAKnownAccount)
{
    auto identity = open();
    const QString uid = identity->localAccount().uid;
    const qint64 now = time.nowUtcMs();
    const LocalCloudSigner otherKey(QByteArray(32, 'x'));
    // Each token is wrong in one way. The expired one was minted two lifetimes ago, so it ran out
    // one lifetime ago; the unknown uid is properly signed; the ID token names a real account but
    // is the wrong kind.
    const std::vector<std::pair<const char *, QString>> tokens = {
        {"another key", mintLocalCustomToken(otherKey, uid, now)},
        {"expired", mintLocalCustomToken(*signer, uid, now - 2 * kLocalTokenLifetimeMs)},
        {"unknown uid", mintLocalCustomToken(*signer, QStringLiteral("stranger"), now)},
        {"an ID token", mintLocalIdToken(*signer, identity->localAccount(), now).raw},
        {"not a token", QStringLiteral("not-a-token")},
    };
    for (const auto &[what, token] : tokens) {
        // All of them give the same code, so a caller cannot tell from it which check refused the
        // token.
        EXPECT_EQ(identityFailureCode([&] { runTask(identity->signInWithCustomToken(token)); }),
            cloud_code::invalidCustomToken())
            << what;
        EXPECT_EQ(identity->currentUser(), std::nullopt) << what;
    }
}

TEST_F(LocalCloudIdentityTest, AnonymousSignInMakesOneAccountPerSignedOutStart)
{
    auto identity = open();
    const CloudUser first = runTask(identity->signInAnonymously());
    EXPECT_TRUE(first.isAnonymous);
    EXPECT_TRUE(first.providerIds.isEmpty());
    EXPECT_EQ(first.email, std::nullopt);
    EXPECT_EQ(first.uid.size(), 28);
    EXPECT_NE(first.uid, identity->localAccount().uid);
    // Asking again while already signed in anonymously returns the current account and makes no
    // new one.
    EXPECT_EQ(runTask(identity->signInAnonymously()), first);

    identity = open();
    EXPECT_EQ(identity->currentUser(), first);
    EXPECT_EQ(identity->userOf(first.uid), first);
    // An anonymous account can be signed into again by token.
    runTask(identity->signOut());
    EXPECT_EQ(
        runTask(identity->signInWithCustomToken(mintLocalCustomToken(*signer, first.uid, time.nowUtcMs()))), first);

    runTask(identity->signOut());
    const CloudUser second = runTask(identity->signInAnonymously());
    // Signing out ends the anonymous session for good unless a token names its uid, so the next
    // anonymous start gets a fresh account.
    EXPECT_NE(second.uid, first.uid);
}

TEST_F(LocalCloudIdentityTest, IdTokenIsCachedUntilForcedOrNearItsExpiry)
{
    auto identity = open();
    EXPECT_EQ(identityFailureCode([&] { runTask(identity->idToken()); }), cloud_code::noCurrentUser());

    const QString uid = identity->localAccount().uid;
    runTask(identity->signInWithCustomToken(mintLocalCustomToken(*signer, uid, time.nowUtcMs())));
    const CloudIdToken first = runTask(identity->idToken());
    EXPECT_EQ(verifyLocalIdToken(*signer, first.raw, time.nowUtcMs()), uid);

    time.advance(30 * 60 * 1000);
    // Halfway through the hour the stored token is returned unchanged, issue time included.
    EXPECT_EQ(runTask(identity->idToken()), first);
    const CloudIdToken forced = runTask(identity->idToken(true));
    EXPECT_GT(forced.issuedAtMs, first.issuedAtMs);
    // A forced token replaces the stored one, so later plain calls return it and not the first.
    EXPECT_EQ(runTask(identity->idToken()), forced);

    // Moves to four minutes before the forced token expires: 60 minutes of life less 4 is a step
    // of 56 minutes. The token is still valid, yet a plain call must already renew it.
    time.advance(forced.expiresAtMs - time.nowUtcMs() - 4 * 60 * 1000);
    const CloudIdToken renewed = runTask(identity->idToken());
    EXPECT_GT(renewed.expiresAtMs, forced.expiresAtMs);

    runTask(identity->signOut());
    EXPECT_EQ(identityFailureCode([&] { runTask(identity->idToken()); }), cloud_code::noCurrentUser());
}

TEST_F(LocalCloudIdentityTest, UnreadableStateIsMovedAsideAndStartedAgain)
{
    // Set up before the identity opens, so that the error logged during opening is captured.
    quintrel::testing::LoggingTestScope logging;
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile state(folder + QStringLiteral("/identity.json"));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    // JSON cut off after the key, as an interrupted write might leave it.
    state.write("{\"localAccount\": ");
    state.close();

    auto identity = open();
    EXPECT_FALSE(identity->localAccount().uid.isEmpty());
    const QStringList aside = QDir(folder).entryList({QStringLiteral("identity.json.corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    // The suffix is the fake clock's time in UTC: 1'700'000'000 seconds is 2023-11-14 22:13:20.
    EXPECT_EQ(aside[0], QStringLiteral("identity.json.corrupt-20231114T221320Z"));
    // The replacement state was saved, so a second opening finds the same account instead of
    // starting over again.
    EXPECT_EQ(open()->localAccount(), identity->localAccount());

    // Log entries may arrive through posted events, so the queue is emptied before they are read.
    drainPostedEvents();
    const auto entries = logging.entries();
    const bool logged = std::any_of(entries.begin(), entries.end(), [](const DiagnosticLogEntry &e) {
        return e.scope == QStringLiteral("local_cloud") && e.level == DiagnosticLogLevel::error;
    });
    EXPECT_TRUE(logged);
}
