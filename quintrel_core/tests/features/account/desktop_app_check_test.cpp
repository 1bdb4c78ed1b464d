/*
 * Checks how DesktopAppCheck mints, caches, stores and withholds App Check tokens, using a
 * scripted mint client and a virtual clock. A test queues a reply or refusal, or takes a held one
 * that it resolves later, then asks for a token and compares expiries and holds with the current
 * virtual time. Some tests use the fixture's shared mint; the tables build an instance around a
 * fresh client for each row. The token store and the account are shared within a test, so a token
 * stored by one instance can be restored by the next unless the clock moves past its expiry.
 */
#include "quintrel_core/features/account/data/desktop_app_check.h"
#include "quintrel_core/features/account/data/preferences_desktop_app_check_token_store.h"
#include "quintrel_core/platform/secret_file_store.h"
#include "quintrel_core/tests/features/account/scripted_mint_client.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quintrel {
namespace {

using testing::mintReply;
using testing::runTask;

constexpr qint64 kMinute = 60'000;

// Declaration order matters here: the clock is borrowed from the logging scope, and the file
// store's path is taken from the temporary directory, so scope and dir have to be constructed
// first.
class DesktopAppCheckTest : public ::testing::Test {
protected:
    std::unique_ptr<DesktopAppCheck> make()
    {
        // The account is read through a callback on this fixture, so assigning uid later changes
        // what an existing instance sees.
        return std::make_unique<DesktopAppCheck>(
            QStringLiteral("app-1"), mint, [this] { return uid; }, store, time);
    }
    qint64 now() const { return time.nowUtcMs(); }
    QString tokenPath() const { return files.pathOf(QString::fromLatin1(kDesktopAppCheckTokenKey)); }
    // Writes straight to the file that the token store reads, which lets a row hold shapes no mint
    // would produce, such as a missing uid or an expiry given as text.
    void storeRaw(const Json &value)
    {
        files.write(QString::fromLatin1(kDesktopAppCheckTokenKey), fromStd(value.dump()));
    }
    int logsContaining(const QString &text)
    {
        int n = 0;
        // An entry counts once even when the text is in both its message and its fields, because
        // the || yields 0 or 1.
        for (const auto &entry : scope.entries())
            n += entry.message.contains(text) || (entry.fields && fromStd(entry.fields->dump()).contains(text));
        return n;
    }

    testing::LoggingTestScope scope;
    FakeTime &time = scope.time;
    QTemporaryDir dir;
    SecretFileStore files {dir.path() + QStringLiteral("/private")};
    PreferencesDesktopAppCheckTokenStore store {files};
    testing::ScriptedMintClient mint;
    // No value means that nobody is signed in.
    std::optional<QString> uid = QStringLiteral("u1");
};

TEST_F(DesktopAppCheckTest, MintRepliesGiveExpiriesOrAMalformedHold)
{
    struct Case {
        const char *name;
        Json reply;
        std::optional<qint64> expiresInMs; // none: malformed
    };
    const qint64 issuerIn = 50 * kMinute;
    // A positive lifetime shortens the token: 30 minutes wins over the issuer's 50. A zero,
    // negative or absent one falls back to the issuer's 50. The value 1e300 does not fit in a
    // qint64, so it has to be rejected before any conversion.
    const std::vector<Case> cases = {
        {"ttl used", mintReply("t", 0, 30 * kMinute), 30 * kMinute},
        {"ttl zero", mintReply("t", 0, 0), issuerIn},
        {"ttl negative", mintReply("t", 0, -5), issuerIn},
        {"no ttl", mintReply("t", 0), issuerIn},
        {"empty token", mintReply("", 0), std::nullopt},
        {"no expiry", Json {{"token", "t"}}, std::nullopt},
        {"not an object", Json::array({1}), std::nullopt},
        {"absurd expiry", Json {{"token", "t"}, {"expireTimeMillis", 1e300}}, std::nullopt},
        {"absurd ttl", Json {{"token", "t"}, {"expireTimeMillis", 0}, {"ttlMillis", 1e300}}, std::nullopt},
    };
    // Each row is copied because its reply is patched below with an expiry relative to the clock,
    // which moves on by an hour per row. The patch also gives the "empty token" and "absurd ttl"
    // rows a valid expiry, so only the named defect can make them malformed.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // A zero expiry stands for the issuer's 50 minutes from now.
        if (c.reply.is_object() && c.reply.contains("expireTimeMillis") && c.reply["expireTimeMillis"] == 0)
            c.reply["expireTimeMillis"] = now() + issuerIn;
        testing::ScriptedMintClient client;
        client.reply(c.reply);
        DesktopAppCheck appCheck(
            QStringLiteral("app-1"), client, [this] { return uid; }, store, time);
        const auto token = runTask(appCheck.currentTokenWithExpiry(), &time);
        ASSERT_EQ(client.calls(), 1);
        EXPECT_EQ(client.names[0], QStringLiteral("mintDesktopAppCheckToken"));
        EXPECT_EQ(client.requests[0], (Json {{"appId", "app-1"}}));
        if (c.expiresInMs) {
            ASSERT_TRUE(token);
            // The shortened expiry and the issuer's own are kept apart: with a 30 minute lifetime
            // the token ends at 30 minutes here while the issuer's value stays at 50. Reading the
            // clock after the call works because the mint takes no virtual time.
            EXPECT_EQ(token->expiresAtMs, now() + *c.expiresInMs);
            EXPECT_EQ(token->issuerExpiresAtMs, now() + issuerIn);
            EXPECT_EQ(token->uid, QStringLiteral("u1"));
            EXPECT_FALSE(appCheck.lastFailureCause());
        } else {
            EXPECT_FALSE(token);
            EXPECT_EQ(appCheck.lastFailureCause(), QStringLiteral("malformed_response"));
            EXPECT_EQ(appCheck.retryNotBeforeMs(), now() + 10'000);
        }
        time.advance(3600'000); // past every hold and expiry before the next case
    }
}

TEST_F(DesktopAppCheckTest, RefusalsHoldForTheirBackOffWithinTenSecondsAndAnHour)
{
    struct Case {
        const char *code;
        std::optional<Json> details;
        qint64 holdMs;
    };
    // The requested back-off is clamped to between 10 s and one hour: 5 s becomes 10 s, 120 s
    // stays as it is, and two hours become 3,600 s. Without details the lower limit applies.
    const std::vector<Case> cases = {
        {"resource-exhausted", Json {{"retryAfterMs", 5000}}, 10'000},
        {"resource-exhausted", Json {{"retryAfterMs", 120'000}}, 120'000},
        {"resource-exhausted", Json {{"retryAfterMs", 7'200'000}}, 3'600'000},
        {"resource-exhausted", std::nullopt, 10'000},
        {"permission-denied", Json {{"retryAfterMs", 120'000}}, 10'000}, // only exhaustion asks for a back-off
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.details ? c.details->dump() : ""));
        testing::ScriptedMintClient client;
        client.refuse(QString::fromLatin1(c.code), c.details);
        DesktopAppCheck appCheck(
            QStringLiteral("app-1"), client, [this] { return uid; }, store, time);
        EXPECT_FALSE(runTask(appCheck.currentToken(), &time));
        EXPECT_EQ(appCheck.lastFailureCause(), QStringLiteral("refused:") + QString::fromLatin1(c.code));
        EXPECT_EQ(appCheck.retryNotBeforeMs(), now() + c.holdMs);
        time.advance(3600'000);
    }
}

// The two ways of asking treat a hold differently. Both wait out a resource-exhausted refusal, but
// after a malformed reply only currentTokenWithExpiry waits, while currentToken mints again with
// the clock unmoved.
TEST_F(DesktopAppCheckTest, HoldsStopTheBridgeAlwaysAndTheHttpClientsOnlyWhenExhausted)
{
    auto appCheck = make();
    // Both refusals are queued at the start, but the second is used only once the first hold is
    // over, so the three asks below reach the client once.
    mint.refuse(QStringLiteral("resource-exhausted"), Json {{"retryAfterMs", 60'000}});
    mint.refuse(QStringLiteral("resource-exhausted"), Json {{"retryAfterMs", 60'000}});
    EXPECT_FALSE(runTask(appCheck->currentToken(), &time));
    EXPECT_FALSE(runTask(appCheck->currentToken(), &time));
    EXPECT_FALSE(runTask(appCheck->currentTokenWithExpiry(), &time));
    EXPECT_EQ(mint.calls(), 1);
    // This lands exactly on the end of the hold, where asking is allowed again.
    time.advance(60'000);
    EXPECT_FALSE(runTask(appCheck->currentToken(), &time));
    EXPECT_EQ(mint.calls(), 2);
    // One analytics event per account and cause.
    int events = 0;
    for (const auto &[name, _] : scope.backend->events)
        events += name == QLatin1String("app_check_mint_refused");
    EXPECT_EQ(events, 1);

    time.advance(60'000);
    mint.reply(Json::object()); // malformed: held 10 s
    EXPECT_FALSE(runTask(appCheck->currentTokenWithExpiry(), &time));
    EXPECT_EQ(mint.calls(), 3);
    EXPECT_FALSE(runTask(appCheck->currentTokenWithExpiry(), &time));
    EXPECT_EQ(mint.calls(), 3);
    mint.reply(mintReply("fresh", now() + 30 * kMinute));
    EXPECT_EQ(runTask(appCheck->currentToken(), &time), QStringLiteral("fresh")); // asks again at once
    EXPECT_EQ(mint.calls(), 4);
    // A failure of another account does not hold this one.
    uid = QStringLiteral("u2");
    EXPECT_FALSE(appCheck->lastFailureCause());
}

TEST_F(DesktopAppCheckTest, ATokenIsServedOnlyWhileMoreThanFiveMinutesRemain)
{
    auto appCheck = make();
    // The 10 minute lifetime puts the five minute limit 300 s after the mint, and the steps below
    // land one second to either side of it.
    mint.reply(mintReply("first", now() + 10 * kMinute));
    EXPECT_EQ(runTask(appCheck->currentToken(), &time), QStringLiteral("first"));
    time.advance(299'000); // 301 s left
    EXPECT_EQ(runTask(appCheck->currentToken(), &time), QStringLiteral("first"));
    EXPECT_EQ(mint.calls(), 1);
    time.advance(2'000); // 299 s left
    mint.reply(mintReply("second", now() + 10 * kMinute));
    EXPECT_EQ(runTask(appCheck->currentToken(), &time), QStringLiteral("second"));
    EXPECT_EQ(mint.calls(), 2);
    // Its replacement failing gives none, not the nearly expired token.
    time.advance(5 * kMinute + 1000);
    mint.refuse(QStringLiteral("unavailable"));
    EXPECT_FALSE(runTask(appCheck->currentToken(), &time));
}

TEST_F(DesktopAppCheckTest, TwoAskersShareOneMintAndAMintForAnAccountThatLeftIsNotKept)
{
    auto appCheck = make();
    auto pending = mint.hold();
    std::optional<QString> first, second;
    // QCoro tasks start at once, so each call runs up to the unanswered mint before returning. The
    // closure is a named variable because the coroutine reads its captures after resuming, so it
    // has to outlive the tasks.
    auto ask = [&](std::optional<QString> &out) -> QCoro::Task<> { out = co_await appCheck->currentToken(); };
    auto a = ask(first);
    auto b = ask(second);
    EXPECT_EQ(mint.calls(), 1);
    // Resolving the promise resumes both askers inside this call, which is why the results can be
    // read without running any events.
    pending->setValue(mintReply("shared", now() + 30 * kMinute));
    EXPECT_EQ(first, QStringLiteral("shared"));
    EXPECT_EQ(second, QStringLiteral("shared"));

    // Takes the shared token to its expiry, so the next ask has to mint.
    time.advance(30 * kMinute);
    pending = mint.hold();
    std::optional<QString> late;
    auto c = ask(late);
    // The account changes while u1's mint is still in flight, so the answer belongs to an account
    // that is no longer current when it arrives.
    uid = QStringLiteral("u2");
    pending->setValue(mintReply("for-u1", now() + 30 * kMinute));
    EXPECT_EQ(late, QStringLiteral("for-u1")); // its asker still gets it
    EXPECT_NE(appCheck->heldToken()->token, QStringLiteral("for-u1"));
}

TEST_F(DesktopAppCheckTest, MintedTokensAreStoredPrivatelyAndNeverLogged)
{
    auto appCheck = make();
    mint.reply(mintReply("secret-token", now() + 50 * kMinute, 30 * kMinute));
    ASSERT_TRUE(runTask(appCheck->currentToken(), &time));
    // Lets work still queued after the token was returned run before the file is read.
    time.flush();
    QFile file(tokenPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json stored = parseJson(file.readAll());
    // Comparing the whole dump pins the exact set of fields, so an additional one would fail here
    // too.
    EXPECT_EQ(stored.dump(),
        (Json {{"uid", "u1"}, {"token", "secret-token"}, {"expiresAtMs", now() + 30 * kMinute},
             {"issuerExpiresAtMs", now() + 50 * kMinute}})
            .dump());
    // The struct keyword is required because POSIX also has a function named stat, which hides the
    // type.
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(tokenPath()).constData(), &info), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(logsContaining(QStringLiteral("secret-token")), 0);
    // Shows that the mint was logged, so the zero count for the token is not merely the result of
    // an empty log.
    EXPECT_EQ(logsContaining(QStringLiteral("App Check token minted.")), 1);
}

TEST_F(DesktopAppCheckTest, StoredTokensAreRestoredOnlyWithinTheHourAndTheirIssuerExpiry)
{
    struct Case {
        const char *name;
        Json stored;
        std::optional<qint64> restoredExpiryIn;
    };
    const qint64 t = now();
    // The earlier of the two expiries wins: 30 minutes with an issuer expiry of 20 restores as 20,
    // and with one of 40 it stays 30. A stored expiry further away than an hour is refused
    // outright and not shortened, as the 180 minute row shows.
    const std::vector<Case> cases = {
        {"three hours left", Json {{"uid", "u1"}, {"token", "s"}, {"expiresAtMs", t + 180 * kMinute}}, std::nullopt},
        {"thirty minutes left", Json {{"uid", "u1"}, {"token", "s"}, {"expiresAtMs", t + 30 * kMinute}}, 30 * kMinute},
        {"issuer earlier",
            Json {{"uid", "u1"}, {"token", "s"}, {"expiresAtMs", t + 30 * kMinute},
                {"issuerExpiresAtMs", t + 20 * kMinute}},
            20 * kMinute},
        {"issuer later",
            Json {{"uid", "u1"}, {"token", "s"}, {"expiresAtMs", t + 30 * kMinute},
                {"issuerExpiresAtMs", t + 40 * kMinute}},
            30 * kMinute},
        {"expired", Json {{"uid", "u1"}, {"token", "s"}, {"expiresAtMs", t - 1}}, std::nullopt},
        {"no uid", Json {{"token", "s"}, {"expiresAtMs", t + 30 * kMinute}}, std::nullopt},
        {"empty token", Json {{"uid", "u1"}, {"token", ""}, {"expiresAtMs", t + 30 * kMinute}}, std::nullopt},
        {"expiry as text", Json {{"uid", "u1"}, {"token", "s"}, {"expiresAtMs", "soon"}}, std::nullopt},
        {"not an object", Json::array(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to be written before the instance is made, since heldToken() is checked
        // without asking for a token first.
        storeRaw(c.stored);
        auto appCheck = make();
        if (c.restoredExpiryIn) {
            ASSERT_TRUE(appCheck->heldToken());
            EXPECT_EQ(appCheck->heldToken()->expiresAtMs, t + *c.restoredExpiryIn);
            EXPECT_EQ(runTask(appCheck->currentToken(), &time), QStringLiteral("s")); // no mint needed
            EXPECT_EQ(mint.calls(), 0);
        } else {
            EXPECT_FALSE(appCheck->heldToken());
        }
    }
    files.write(QString::fromLatin1(kDesktopAppCheckTokenKey), QStringLiteral("{not json"));
    EXPECT_FALSE(make()->heldToken());
    // The count covers the whole test, so the rows above that parse as JSON but are unusable must
    // not log this message.
    EXPECT_EQ(logsContaining(QStringLiteral("Stored App Check token is unreadable.")), 1);
}

TEST_F(DesktopAppCheckTest, ALinkTokenServesTheSignInAndBindsToTheFirstAccountWithoutBeingStored)
{
    uid.reset();
    auto appCheck = make();
    // The adopted token names neither an account nor an issuer expiry, which is what allows it to
    // be used while nobody is signed in.
    appCheck->adopt(
        DesktopAppCheckToken {QStringLiteral("link-secret"), now() + 50 * kMinute, std::nullopt, std::nullopt});
    EXPECT_EQ(runTask(appCheck->currentToken(), &time), QStringLiteral("link-secret"));
    uid = QStringLiteral("u1");
    // The first ask after the sign-in ties the token to u1; the returned uid shows the binding.
    const auto bound = runTask(appCheck->currentTokenWithExpiry(), &time);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->token, QStringLiteral("link-secret"));
    EXPECT_EQ(bound->uid, QStringLiteral("u1"));
    time.flush();
    // An adopted token stays in memory only, even after it is bound to an account.
    EXPECT_FALSE(QFile::exists(tokenPath()));
    // Bound once: another account gets its own mint.
    uid = QStringLiteral("u2");
    mint.reply(mintReply("own", now() + 30 * kMinute));
    EXPECT_EQ(runTask(appCheck->currentToken(), &time), QStringLiteral("own"));
    // The only mint is the one for u2, so both earlier asks were served from the adopted token.
    EXPECT_EQ(mint.calls(), 1);
    EXPECT_EQ(logsContaining(QStringLiteral("link-secret")), 0);
}

} // namespace
} // namespace quintrel
