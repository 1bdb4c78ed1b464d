/*
 * Drives the channel through invoke() and reads the outcome back through currentToken() and
 * tokenSource(). Tokens are pushed in with an absolute expiry in milliseconds and judged against a
 * FakeTime that the test advances, so the edge of the expiry can be hit exactly. The second test
 * pins the error code and the full texts of refused pushes, so a change of wording breaks it.
 */
#include "quintrel_core/platform/host/in_process_app_check_channel.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

TEST(InProcessAppCheckChannelTest, ServesThePushedTokenOnlyWhileInstalledAndUnexpired)
{
    FakeTime time;
    InProcessAppCheckChannel channel(time);
    const Json push {{"token", "t"}, {"expiresAtMillis", time.nowUtcMs() + 60'000}};
    runTask(channel.invoke(QStringLiteral("setToken"), push));
    EXPECT_FALSE(channel.currentToken()); // no provider yet
    EXPECT_EQ(runTask(channel.invoke(QStringLiteral("installProvider"), Json())), Json(true));
    EXPECT_EQ(runTask(channel.tokenSource()()), QStringLiteral("t"));
    // The clock now equals expiresAtMillis and the token is already gone: it is served only while
    // the time is strictly below its expiry.
    time.advance(60'000);
    EXPECT_FALSE(channel.currentToken());
    // One millisecond of life is enough. The provider installed earlier still counts, so a new
    // push after an expiry needs no second installProvider.
    runTask(
        channel.invoke(QStringLiteral("setToken"), Json {{"token", "u"}, {"expiresAtMillis", time.nowUtcMs() + 1}}));
    EXPECT_EQ(channel.currentToken(), QStringLiteral("u"));
    runTask(channel.invoke(QStringLiteral("clearToken"), Json()));
    EXPECT_FALSE(channel.currentToken());

    InProcessAppCheckChannel withoutApp(time, false);
    EXPECT_EQ(runTask(withoutApp.invoke(QStringLiteral("installProvider"), Json())), Json(false));
}

TEST(InProcessAppCheckChannelTest, MalformedPushesAndUnknownMethodsAreRefused)
{
    FakeTime time;
    InProcessAppCheckChannel channel(time);
    const std::vector<std::pair<Json, QString>> cases = {
        {Json::array(), QStringLiteral("setToken requires a map.")},
        {Json {{"token", "t"}}, QStringLiteral("setToken requires token and expiresAtMillis.")},
        {Json {{"token", ""}, {"expiresAtMillis", 1}},
            QStringLiteral("setToken requires a non-empty token and an integer expiresAtMillis.")},
        {Json {{"token", "t"}, {"expiresAtMillis", 1.5}},
            QStringLiteral("setToken requires a non-empty token and an integer expiresAtMillis.")},
    };
    for (const auto &[arguments, message] : cases) {
        try {
            runTask(channel.invoke(QStringLiteral("setToken"), arguments));
            ADD_FAILURE() << arguments.dump();
        } catch (const PlatformChannelError &error) {
            EXPECT_EQ(error.code(), QStringLiteral("invalid-arguments"));
            EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("invalid-arguments: ") + message);
        }
    }
    // An unknown method gives another exception type than bad arguments do, so a caller can tell
    // the two apart.
    EXPECT_THROW(runTask(channel.invoke(QStringLiteral("getToken"), Json())), MissingChannelHandlerError);
}

} // namespace
} // namespace quintrel
