/*
 * Exercises linking a desktop install by a short user code, from code text handling up to approval
 * and redemption. The first tests check pure values: code normalizing, display, link encoding and
 * the poll deadline. The next two run the client and the approver against an embedded local
 * backend over loopback HTTP, where start() yields a request that poll() redeems. The last group
 * swaps that backend for a scripted server, so a test can set one exact answer and check how the
 * client reads it. A fake clock is shared by client and server side, which is why expiry times are
 * compared exactly.
 */
#include "quintrel_core/features/account/data/desktop_link_approver.h"
#include "quintrel_core/features/account/data/desktop_link_client.h"
#include "quintrel_core/features/account/domain/desktop_link.h"
#include "quintrel_core/features/account/domain/desktop_link_code.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quintrel {
namespace {

using std::chrono::milliseconds;
using testing::runTask;

// Covers the three text forms of a code: what a user may type, what is shown, and the link that
// carries it.
TEST(DesktopLinkCode, NormalizesShowsAndEncodesCodes)
{
    // Separators and white space are dropped, letters are upper-cased and look-alikes become
    // digits before the length is checked. "il-o1_2345" gives 1, 1, 0, 1, 2, 3, 4, 5, so
    // "11012345" passes with eight characters. A character outside the alphabet rejects the whole
    // text rather than being skipped, as "ABCD#FGH" shows.
    const std::vector<std::pair<QString, std::optional<QString>>> cases {
        {QStringLiteral("ABCDEFGH"), QStringLiteral("ABCDEFGH")},
        {QStringLiteral("abcd-efgh"), QStringLiteral("ABCDEFGH")},
        {QStringLiteral(" ab cd_ef\tgh "), QStringLiteral("ABCDEFGH")},
        {QStringLiteral("il-o1_2345"), QStringLiteral("11012345")},
        {QStringLiteral("ABCDEFGU"), std::nullopt}, // U is not in the alphabet
        {QStringLiteral("ABCDEFG"), std::nullopt}, // 7
        {QStringLiteral("ABCDEFGHJ"), std::nullopt}, // 9
        {QStringLiteral("ABCD#FGH"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(DesktopLinkCode::normalize(text), expected) << text.toStdString();

    // Only an eight-character code is split into two groups of four; seven or nine characters come
    // back unchanged instead of failing.
    EXPECT_EQ(DesktopLinkCode::forDisplay(QStringLiteral("ABCDEFGH")), QStringLiteral("ABCD EFGH"));
    EXPECT_EQ(DesktopLinkCode::forDisplay(QStringLiteral("ABCDEFG")), QStringLiteral("ABCDEFG"));
    EXPECT_EQ(DesktopLinkCode::forDisplay(QStringLiteral("ABCDEFGHJ")), QStringLiteral("ABCDEFGHJ"));

    // The code travels in the URL fragment, which HTTP clients do not send to the server, so it
    // stays out of the request for the page.
    const QString expected = QStringLiteral("https://link.example/desktop-link#code=ABCDEFGH");
    EXPECT_EQ(DesktopLinkCode::encode(QStringLiteral("ABCDEFGH"), QStringLiteral("link.example")), expected);
    // The display form with its space is accepted, and a full origin is cut down to its host: the
    // port 8443, the path and the query all disappear, giving the same link as the bare host name.
    EXPECT_EQ(DesktopLinkCode::encode(QStringLiteral("ABCD EFGH"), QStringLiteral("https://link.example:8443/x?y=1")),
        expected);
}

// Polling outlasts the code itself by the grace period, and the end of that window is exclusive.
TEST(DesktopLinkRequest, IsPollableUntilTheGraceAfterExpiryEnds)
{
    // Expiry at 10'000 plus a grace of 30'000 gives 40'000. The 2'000 poll interval plays no part
    // in the sum, so 39'999 is the last pollable millisecond.
    DesktopLinkRequest request {
        QStringLiteral("ABCDEFGH"), QStringLiteral("s"), 10'000, milliseconds(2'000), milliseconds(30'000)};
    EXPECT_EQ(request.pollUntilMs(), 40'000);
    EXPECT_TRUE(request.isPollableAt(39'999));
    EXPECT_FALSE(request.isPollableAt(40'000));
    EXPECT_EQ(
        std::string(DesktopLinkException(DesktopLinkFailure::rateLimited).what()), "DesktopLinkException(rateLimited)");
}

// Walks the whole path twice against the embedded backend: once without the owner's proof, which
// stays pending, and once with it, which is approved on the first poll without anybody typing the
// code.
TEST(DesktopLinkClient, LinksTheOwnersProgramWithTheEmbeddedBackendAndNeverLogsTheCodeOrSecret)
{
    // Opened before the backend and the client exist, so that what they log from their first step
    // is in the entries checked at the end.
    testing::LoggingTestScope logs;
    QTemporaryDir dir;
    FakeTime time;
    QNetworkAccessManager network;
    auto backend = LocalCloudBackend::start(dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, time);
    HttpsCallableFunctions callables(
        QUrl(backend->config().callableOrigin), std::nullopt, std::nullopt, kCallableDefaultTimeout, network, &time);
    std::optional<QString> proof = backend->ownerLinkProof();
    // The callback captures the proof by reference, so the test can take it away and give it back
    // while keeping the same client.
    DesktopLinkClient client(callables, backend->config().appId, true, time, [&proof] { return proof; });

    // Without the proof (another install, or the owner signed out) the code waits for approval.
    proof.reset();
    // The poll comes while the proof is still absent. Restoring the proof earlier would let this
    // request be approved too, and the pending branch would go untested.
    const DesktopLinkRequest waiting = runTask(client.start());
    EXPECT_EQ(runTask(client.poll(waiting)), DesktopLinkPollResult(DesktopLinkPending {}));
    proof = backend->ownerLinkProof();

    const DesktopLinkRequest request = runTask(client.start());
    // Normalizing the code changes nothing, which shows that start() already returns the canonical
    // form and not the spaced display form.
    EXPECT_EQ(DesktopLinkCode::normalize(request.userCode), request.userCode);
    EXPECT_FALSE(request.secret.isEmpty());
    // Five minutes from now. The equality can be exact because the fake clock is not advanced
    // between start() and this line.
    EXPECT_EQ(request.expiresAtMs, time.nowUtcMs() + 300'000);
    EXPECT_EQ(request.pollInterval, milliseconds(2'000));
    EXPECT_EQ(request.approvedGrace, milliseconds(30'000));

    const DesktopLinkPollResult result = runTask(client.poll(request));
    // The pointer looks into the result, so it is valid only as long as that variant lives. It is
    // null for a pending or rejected result, hence the fatal check before it is read.
    const auto *approved = std::get_if<DesktopLinkApproved>(&result);
    ASSERT_NE(approved, nullptr);
    EXPECT_FALSE(approved->token.isEmpty());
    ASSERT_TRUE(approved->attestation.has_value());
    // Checks the attestation with the backend's own signer, for this app id and at the fake time,
    // so a token made for another app would not do.
    EXPECT_TRUE(verifyLocalAppCheckToken(
        backend->signer(), approved->attestation->appCheckToken, backend->config().appId, time.nowUtcMs()));
    EXPECT_GT(approved->attestation->expiresAtMs, time.nowUtcMs());

    // A link is redeemed once; the backend then no longer knows it.
    EXPECT_EQ(runTask(client.poll(request)), DesktopLinkPollResult(DesktopLinkRejected {DesktopLinkFailure::expired}));

    // Looks at the formatted line and not just the message, so a secret placed in a structured
    // field is caught as well. The code, the link secret, the sign-in token and the owner's proof
    // are each searched for.
    for (const DiagnosticLogEntry &entry : logs.entries()) {
        const QString line = entry.formatted();
        EXPECT_FALSE(line.contains(request.userCode)) << line.toStdString();
        EXPECT_FALSE(line.contains(request.secret)) << line.toStdString();
        EXPECT_FALSE(line.contains(approved->token)) << line.toStdString();
        EXPECT_FALSE(line.contains(*proof)) << line.toStdString();
    }
}

// The owner, signed in, approves another install's code by typing it; the install then gets a
// member token, and the approval refuses what is not a waiting code.
TEST(DesktopLinkApprover, TheOwnerApprovesATypedCodeOnceAndOnlyAWaitingOne)
{
    testing::LoggingTestScope logs;
    QTemporaryDir dir;
    FakeTime time;
    QNetworkAccessManager network;
    auto backend = LocalCloudBackend::start(dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, time);
    // The sign-in has to come first, because the approver's calls below take their ID token from
    // this identity.
    runTask(backend->signInLocalAccountForTesting());
    CloudIdentity &identity = backend->identity();
    // Fetches the ID token anew for each request for one, instead of storing a string that could
    // go stale. It holds a reference into the backend, which must therefore outlive the callables
    // that use it.
    CloudTokenSource ownerToken = [&identity]() -> QCoro::Task<std::optional<QString>> {
        co_return (co_await identity.idToken()).raw;
    };
    HttpsCallableFunctions ownerCalls(
        QUrl(backend->config().callableOrigin), ownerToken, std::nullopt, kCallableDefaultTimeout, network, &time);
    DesktopLinkApprover approver(ownerCalls);
    // The install side has neither token source, as a program that is not signed in yet would.
    // Keeping two callable clients apart stops the owner's token from travelling with the
    // install's calls.
    HttpsCallableFunctions installCalls(
        QUrl(backend->config().callableOrigin), std::nullopt, std::nullopt, kCallableDefaultTimeout, network, &time);
    DesktopLinkClient install(installCalls, backend->config().appId, true, time);

    const DesktopLinkRequest request = runTask(install.start());
    // Spaced and lower-cased on purpose: "ABCDEFGH" would be typed as "abcd efgh", so an approval
    // works only if approve() normalizes its input.
    const QString shown = DesktopLinkCode::forDisplay(request.userCode).toLower();
    // The order matters. The same text appears twice: the first use approves the waiting code, and
    // the second finds it no longer waiting. The two entries before it show that a wrong guess
    // does not use up the real code.
    const struct {
        QString typed;
        DesktopLinkApproval expected;
    } cases[] = {
        {QStringLiteral("not a code"), DesktopLinkApproval::notWaiting},
        {QStringLiteral("ABCD2345"), DesktopLinkApproval::notWaiting},
        {shown, DesktopLinkApproval::approved},
        {shown, DesktopLinkApproval::notWaiting},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runTask(approver.approve(c.typed)), c.expected) << c.typed.toStdString();

    const DesktopLinkPollResult result = runTask(install.poll(request));
    const auto *approved = std::get_if<DesktopLinkApproved>(&result);
    ASSERT_NE(approved, nullptr);
    // A verified custom token yields the uid it was issued for. That uid must differ from the
    // owner's: approval gives the install an account of its own, not the owner's session.
    const auto uid = verifyLocalCustomToken(backend->signer(), approved->token, time.nowUtcMs());
    ASSERT_TRUE(uid.has_value());
    EXPECT_NE(*uid, backend->localAccount().uid);

    // Guessing codes is throttled.
    DesktopLinkApproval last = DesktopLinkApproval::notWaiting;
    // Stops at the first throttled answer, with twelve tries as the upper bound so that a missing
    // limit fails the check below instead of looping forever. The exact threshold is left open,
    // and the approvals made above may count towards it.
    for (int i = 0; i < 12 && last != DesktopLinkApproval::rateLimited; ++i)
        last = runTask(approver.approve(QStringLiteral("ABCD2345")));
    EXPECT_EQ(last, DesktopLinkApproval::rateLimited);

    for (const DiagnosticLogEntry &entry : logs.entries())
        EXPECT_FALSE(entry.formatted().contains(request.userCode)) << entry.formatted().toStdString();
}

// A backend that answers every callable with the result or failure the test sets.
class ScriptedLinkBackendTest : public ::testing::Test {
protected:
    // Builds the chain from the server up: the callables need the server's origin, and the client
    // needs the callables.
    ScriptedLinkBackendTest()
    {
        // The reply is read when a request arrives, so a test must call answer() or fail() before
        // the client call it is meant for. Each request is recorded first, which lets tests
        // inspect path, headers and body afterwards.
        auto handler = [this](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            requests.push_back(request);
            // Returning a copy leaves the scripted reply in place, so it serves every later
            // request until the test replaces it.
            co_return copyOf(reply);
        };
        m_server = std::make_unique<LoopbackHttpServer>(
            handler, [](const QByteArray &, const QString &) { return qint64(65536); });
        // Must precede the reading of origin() below. A fatal assertion cannot be used in a
        // constructor, so a failed listen is recorded and construction goes on.
        EXPECT_TRUE(m_server->listen());
        m_callables = std::make_unique<HttpsCallableFunctions>(
            QUrl(m_server->origin()), std::nullopt, std::nullopt, kCallableDefaultTimeout, m_network, &time);
        client = std::make_unique<DesktopLinkClient>(*m_callables, QStringLiteral("desktop-app"), true, time);
    }

    // Callable results arrive inside a "result" member with status 200; the client sees only what
    // is inside.
    void answer(const Json &result) { reply = HttpServerResponse::json(200, Json {{"result", result}}); }
    // Builds a callable error body. Without details the member is left out entirely, which is a
    // different case from details of the wrong type.
    void fail(int status, const char *code, std::optional<Json> details = std::nullopt)
    {
        Json error {{"status", code}, {"message", "Refused."}};
        if (details)
            error["details"] = *details;
        reply = HttpServerResponse::json(status, Json {{"error", error}});
    }

    DesktopLinkPollResult poll() { return runTask(client->poll(m_request)); }

    FakeTime time;
    HttpServerResponse reply;
    std::vector<HttpServerRequest> requests;
    std::unique_ptr<DesktopLinkClient> client;

private:
    // Declared ahead of the callables, which keep a reference to it; members are destroyed in
    // reverse order, so it outlives them.
    QNetworkAccessManager m_network;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<HttpsCallableFunctions> m_callables;
    // Expiry and grace are both 0, so this request counts as no longer pollable from time 0 on,
    // yet the tests still get the server's answers. poll() thus does not check the deadline
    // itself; its caller has to ask isPollableAt().
    DesktopLinkRequest m_request {
        QStringLiteral("ABCDEFGH"), QStringLiteral("secret-1"), 0, milliseconds(2'000), milliseconds(0)};
};

// Pins how start() treats optional numbers: which are replaced by defaults, which are capped and
// how fractions are cut.
TEST_F(ScriptedLinkBackendTest, StartReadsTheAnswerWithItsDefaultsAndBounds)
{
    const qint64 now = time.nowUtcMs();
    struct Case {
        Json extra;
        qint64 expiresAtMs;
        milliseconds pollInterval;
        milliseconds approvedGrace;
    };
    // Zero or negative durations fall back to the defaults of 300'000 and 2'000. Fractions are
    // cut, so 60'000.9 becomes 60'000. The grace defaults to 0, also when sent as the text
    // "30000", and is capped at 600'000: 900'000 is reduced, while exactly 600'000 stays.
    const std::vector<Case> cases {
        {Json::object(), now + 300'000, milliseconds(2'000), milliseconds(0)},
        {Json {{"expiresInMillis", 0}, {"pollIntervalMillis", -5}, {"approvedGraceMillis", 900'000}}, now + 300'000,
            milliseconds(2'000), milliseconds(600'000)},
        {Json {{"expiresInMillis", 60'000.9}, {"pollIntervalMillis", 250}, {"approvedGraceMillis", "30000"}},
            now + 60'000, milliseconds(250), milliseconds(0)},
        {Json {{"approvedGraceMillis", 1'234.7}}, now + 300'000, milliseconds(2'000), milliseconds(1'234)},
        {Json {{"approvedGraceMillis", 600'000}}, now + 300'000, milliseconds(2'000), milliseconds(600'000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra.dump());
        Json result {{"userCode", "abcd-efgh"}, {"secret", "s3cret"}};
        // Lays the case's fields over an otherwise valid answer, so a case differs from the
        // default only in what it names.
        result.update(c.extra);
        answer(result);
        const DesktopLinkRequest request = runTask(client->start());
        EXPECT_EQ(request.userCode, QStringLiteral("ABCDEFGH"));
        EXPECT_EQ(request.secret, QStringLiteral("s3cret"));
        EXPECT_EQ(request.expiresAtMs, c.expiresAtMs);
        EXPECT_EQ(request.pollInterval, c.pollInterval);
        EXPECT_EQ(request.approvedGrace, c.approvedGrace);
    }
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, QStringLiteral("/startDesktopLink"));
    // Arguments go out wrapped in a "data" member, and the app id is the one the fixture gave the
    // client.
    EXPECT_EQ(
        tryParseJson(requests[0].body), (Json {{"data", Json {{"appId", "desktop-app"}, {"needsSdkAppCheck", true}}}}));
    // Both token sources are absent in the fixture, so neither credential header may appear.
    EXPECT_TRUE(requests[0].header("authorization").isEmpty());
    EXPECT_TRUE(requests[0].header("x-firebase-appcheck").isEmpty());
}

// start() reports trouble by throwing, unlike poll(), which returns it. An unusable answer and a
// refusal must map to different failures.
TEST_F(ScriptedLinkBackendTest, StartFailsWithoutAUsableCodeOrWhenRefused)
{
    testing::LoggingTestScope logs;
    // Turns the exception into a value; an empty result means that start() succeeded. Exceptions
    // of another type pass through and fail the test.
    auto startFailure = [&]() -> std::optional<DesktopLinkException> {
        try {
            runTask(client->start());
        } catch (const DesktopLinkException &e) {
            return e;
        }
        return std::nullopt;
    };
    // In turn: a letter outside the alphabet, seven characters, nine characters, an empty secret,
    // a secret that is a number, no secret, and an array in place of an object. Each comes with
    // status 200, so the client itself must refuse it.
    for (const Json &result :
        {Json {{"userCode", "ABCDEFGU"}, {"secret", "s"}}, Json {{"userCode", "ABCDEFG"}, {"secret", "s"}},
            Json {{"userCode", "ABCDEFGHJ"}, {"secret", "s"}}, Json {{"userCode", "ABCDEFGH"}, {"secret", ""}},
            Json {{"userCode", "ABCDEFGH"}, {"secret", 5}}, Json {{"userCode", "ABCDEFGH"}}, Json::array({1})}) {
        SCOPED_TRACE(result.dump());
        answer(result);
        const auto failure = startFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->failure(), DesktopLinkFailure::failed);
        EXPECT_EQ(failure->retryAfter(), std::nullopt);
    }

    // The server asks for two hours, 7'200'000 ms, and the client caps the wait at one hour,
    // 3'600'000 ms.
    fail(429, "RESOURCE_EXHAUSTED", Json {{"retryAfterMs", 7'200'000}});
    auto throttled = startFailure();
    ASSERT_TRUE(throttled.has_value());
    EXPECT_EQ(throttled->failure(), DesktopLinkFailure::rateLimited);
    EXPECT_EQ(throttled->retryAfter(), milliseconds(3'600'000));

    fail(403, "PERMISSION_DENIED");
    auto denied = startFailure();
    ASSERT_TRUE(denied.has_value());
    EXPECT_EQ(denied->failure(), DesktopLinkFailure::unavailable);
    EXPECT_EQ(denied->retryAfter(), std::nullopt);

    // The first entry stems from the unusable answers and the last from the 403, so the order of
    // the steps above decides what front() and back() hold. The wire code PERMISSION_DENIED is
    // logged in its lower-case, dashed form.
    const auto entries = logs.entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front().scope, QStringLiteral("auth.desktop_link"));
    EXPECT_EQ(entries.front().message, QStringLiteral("Desktop link start returned no usable code."));
    EXPECT_EQ(entries.back().message, QStringLiteral("Desktop link could not be started."));
    EXPECT_EQ(entries.back().fields, (Json {{"code", "permission-denied"}}));
}

// A callable failure during polling never throws here: it becomes pending when trying again may
// help, and a rejection otherwise.
TEST_F(ScriptedLinkBackendTest, PollTurnsEveryCallableFailureIntoAResult)
{
    struct Case {
        int status;
        const char *code;
        std::optional<Json> details;
        DesktopLinkPollResult expected;
    };
    const auto pending = [](std::optional<milliseconds> retryAfter = std::nullopt) {
        return DesktopLinkPollResult(DesktopLinkPending {retryAfter});
    };
    const auto rejected
        = [](DesktopLinkFailure failure) { return DesktopLinkPollResult(DesktopLinkRejected {failure}); };
    // A retry delay is taken over for RESOURCE_EXHAUSTED only; the 503 with 5'000 stays pending
    // without one. The delay is capped at 3'600'000 and cut to whole milliseconds, 1'500.9 giving
    // 1'500. A negative delay, or details that are a bare number instead of an object, count as no
    // delay and leave the result pending.
    const std::vector<Case> cases {
        {503, "UNAVAILABLE", Json {{"retryAfterMs", 5'000}}, pending()},
        {504, "DEADLINE_EXCEEDED", std::nullopt, pending()},
        {429, "RESOURCE_EXHAUSTED", Json {{"retryAfterMs", 7'200'000}}, pending(milliseconds(3'600'000))},
        {429, "RESOURCE_EXHAUSTED", Json {{"retryAfterMs", 1'500.9}}, pending(milliseconds(1'500))},
        {429, "RESOURCE_EXHAUSTED", Json {{"retryAfterMs", -1}}, pending()},
        {429, "RESOURCE_EXHAUSTED", Json(7'000), pending()},
        {429, "RESOURCE_EXHAUSTED", std::nullopt, pending()},
        {403, "PERMISSION_DENIED", std::nullopt, rejected(DesktopLinkFailure::unavailable)},
        {501, "UNIMPLEMENTED", std::nullopt, rejected(DesktopLinkFailure::unavailable)},
        {401, "UNAUTHENTICATED", std::nullopt, rejected(DesktopLinkFailure::unavailable)},
        {400, "FAILED_PRECONDITION", std::nullopt, rejected(DesktopLinkFailure::expired)},
        {404, "NOT_FOUND", std::nullopt, rejected(DesktopLinkFailure::expired)},
        {400, "INVALID_ARGUMENT", std::nullopt, rejected(DesktopLinkFailure::expired)},
        {409, "ABORTED", std::nullopt, rejected(DesktopLinkFailure::expired)},
        {500, "INTERNAL", std::nullopt, rejected(DesktopLinkFailure::failed)},
        {500, "DATA_LOSS", std::nullopt, rejected(DesktopLinkFailure::failed)},
        {499, "CANCELLED", std::nullopt, rejected(DesktopLinkFailure::failed)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        fail(c.status, c.code, c.details);
        EXPECT_EQ(poll(), c.expected);
    }
    EXPECT_EQ(requests.back().path, QStringLiteral("/redeemDesktopLink"));
    EXPECT_EQ(
        tryParseJson(requests.back().body), (Json {{"data", Json {{"userCode", "ABCDEFGH"}, {"secret", "secret-1"}}}}));
}

// Covers successful calls, where the "status" member decides the outcome and a faulty attestation
// must not cost the user the sign-in.
TEST_F(ScriptedLinkBackendTest, PollReadsApprovalsAndTheirAttestation)
{
    const qint64 now = time.nowUtcMs();
    const qint64 expiry = now + 3'600'000;
    const auto approved = [](std::optional<DesktopLinkAttestation> attestation) {
        return DesktopLinkPollResult(DesktopLinkApproved {QStringLiteral("custom-token"), std::move(attestation)});
    };
    const auto rejected
        = [](DesktopLinkFailure failure) { return DesktopLinkPollResult(DesktopLinkRejected {failure}); };
    const Json token {{"status", "approved"}, {"token", "custom-token"}};
    // Takes the base by value, so the shared token answer stays unchanged from case to case.
    auto with = [](Json base, const Json &extra) {
        base.update(extra);
        return base;
    };
    struct Case {
        const char *name;
        Json result;
        DesktopLinkPollResult expected;
    };
    // A positive lifetime beats the expiry time: 5 with a lifetime of 60'000 gives now + 60'000,
    // while a lifetime of 0 falls back to the expiry. A lifetime alone yields no attestation, as
    // the expiry must be present and numeric. A missing or empty sign-in token is a failure even
    // when approved, and an answer without a status, or one that is not an object, reads as
    // expired.
    const std::vector<Case> cases {
        {"no attestation", token, approved(std::nullopt)},
        {"expiry time", with(token, {{"appCheckToken", "ac"}, {"appCheckExpireTimeMillis", expiry}}),
            approved(DesktopLinkAttestation {QStringLiteral("ac"), expiry})},
        {"lifetime wins",
            with(token, {{"appCheckToken", "ac"}, {"appCheckExpireTimeMillis", 5}, {"appCheckTtlMillis", 60'000}}),
            approved(DesktopLinkAttestation {QStringLiteral("ac"), now + 60'000})},
        {"zero lifetime",
            with(token, {{"appCheckToken", "ac"}, {"appCheckExpireTimeMillis", expiry}, {"appCheckTtlMillis", 0}}),
            approved(DesktopLinkAttestation {QStringLiteral("ac"), expiry})},
        {"lifetime without expiry time", with(token, {{"appCheckToken", "ac"}, {"appCheckTtlMillis", 60'000}}),
            approved(std::nullopt)},
        {"expiry time as text", with(token, {{"appCheckToken", "ac"}, {"appCheckExpireTimeMillis", "5"}}),
            approved(std::nullopt)},
        {"empty App Check token", with(token, {{"appCheckToken", ""}, {"appCheckExpireTimeMillis", expiry}}),
            approved(std::nullopt)},
        {"empty token", Json {{"status", "approved"}, {"token", ""}}, rejected(DesktopLinkFailure::failed)},
        {"no token", Json {{"status", "approved"}}, rejected(DesktopLinkFailure::failed)},
        {"pending", Json {{"status", "pending"}, {"token", "ignored"}}, DesktopLinkPollResult(DesktopLinkPending {})},
        {"expired", Json {{"status", "expired"}}, rejected(DesktopLinkFailure::expired)},
        {"no status", Json::object(), rejected(DesktopLinkFailure::expired)},
        {"not a map", Json("approved"), rejected(DesktopLinkFailure::expired)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.result);
        EXPECT_EQ(poll(), c.expected);
    }

    // An expiry no date can hold is not a callable failure: it escapes.
    answer(with(token, {{"appCheckToken", "ac"}, {"appCheckExpireTimeMillis", 1e300}}));
    // 1e300 is a number, so it gets past the check that turns the text "5" away, but it is far
    // beyond the 64-bit range of about 9.2e18. Callers of poll() have to expect this exception
    // besides the returned results.
    EXPECT_THROW(poll(), std::out_of_range);
}

} // namespace
} // namespace quintrel
