// The callable client against test functions on the functions emulator (their source is in
// tests/data/hosted_emulators/functions), with ID tokens from the identity emulator.

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_identity.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/secret_file_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/hosted_emulators.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Two clients share one emulator and differ only in whether they have a source of ID tokens.
// Successful calls are checked first, then the way a function's failure is carried into the
// exception's code, message and details.
TEST(HostedCallableFunctions, CallsGiveResultsAndTheFunctionsFailures)
{
    QUINTREL_REQUIRE_HOSTED_EMULATORS(emulators);
    QTemporaryDir dir;
    QNetworkAccessManager http;
    QtTimerService timers;
    SystemClock clock;
    SecretFileStore secrets(dir.filePath(QStringLiteral("secrets")));
    // The identity is declared after the services passed to it, so it is destroyed before them.
    HostedCloudIdentity identity(
        {QUrl(emulators.identity), QUrl(emulators.secureToken), QStringLiteral("emulator-key")}, secrets, http, timers, clock);
    const CloudUser user = testing::runTask(identity.signInAnonymously());

    // The token is requested from the identity whenever the source is invoked, not captured once
    // here. The lambda holds the identity by reference, so the identity must outlive the client
    // that uses it.
    CloudTokenSource signedIn = [&identity]() -> QCoro::Task<std::optional<QString>> {
        const CloudIdToken token = co_await identity.idToken();
        co_return token.raw;
    };
    HttpsCallableFunctions withUser(QUrl(emulators.functions), signedIn, std::nullopt, kCallableDefaultTimeout, http, &timers);
    HttpsCallableFunctions anonymous(QUrl(emulators.functions), std::nullopt, std::nullopt, kCallableDefaultTimeout, http, &timers);

    // The payload mixes nesting, a null and a fraction, so the echo shows that these survive the
    // trip in both directions.
    const Json data = {{"zeta", 1}, {"alpha", {"x", nullptr, 2.5}}};
    // The echoed uid shows that the ID token reached the function and was resolved to this user;
    // the client without a token source gets null for the same call.
    EXPECT_EQ(testing::runTask(withUser.call(QStringLiteral("echo"), data)), (Json {{"data", data}, {"uid", toStd(user.uid)}}));
    EXPECT_EQ(testing::runTask(anonymous.call(QStringLiteral("echo"), data)), (Json {{"data", data}, {"uid", nullptr}}));
    // A function that returns nothing yields an empty optional, which callers can tell apart from
    // a result.
    EXPECT_EQ(testing::runTask(withUser.call(QStringLiteral("nothing"), Json::object())), std::nullopt);

    struct Case {
        const char *name;
        // Being a reference, this lets each row choose the signed-in or the anonymous client
        // without copying it.
        HttpsCallableFunctions &client;
        const char *function;
        const char *code;
        // Null means that the text is not checked, as for the function that does not exist, where
        // no function of ours supplies the wording.
        const char *message;
        // Compared in every row, so an empty value asserts that the failure carries no details.
        std::optional<Json> details;
    };
    const Case failures[] = {
        {"an error with details", withUser, "refuse", "failed-precondition", "The lap is not closed.",
            Json {{"lap", 3}, {"reasons", {"open"}}}},
        {"an unauthenticated call", anonymous, "signedInOnly", "unauthenticated", "Sign in first.", std::nullopt},
        {"a missing function", withUser, "noSuchFunction", "not-found", nullptr, std::nullopt},
    };
    for (const auto &c : failures) {
        try {
            testing::runTask(c.client.call(QString::fromLatin1(c.function), Json::object()));
            // Reached only if the call succeeds; it records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << c.name;
        } catch (const CallableFunctionsException &e) {
            EXPECT_EQ(e.code(), QString::fromLatin1(c.code)) << c.name;
            if (c.message) {
                EXPECT_EQ(e.message(), QString::fromLatin1(c.message)) << c.name;
            }
            EXPECT_EQ(e.details(), c.details) << c.name;
        }
    }
}

} // namespace
} // namespace quintrel
