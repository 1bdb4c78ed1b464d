#include "apps/desktop/features/agent_access/agent_access.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/secret_file_store.h"

#include "quintrel_core/tests/support/free_loopback_port.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

class FakeAgentTokenStore final : public AgentAccessTokenStore {
public:
    std::optional<QString> stored;
    bool refuseWrites = false;
    int writes = 0;

    std::optional<QString> read() override { return stored; }
    void write(const QString &token) override
    {
        ++writes;
        if (refuseWrites)
            throw std::runtime_error("disk full");
        stored = token;
    }
};

struct AgentAccessFixture {
    std::unique_ptr<AgentAccess> load()
    {
        return AgentAccess::load(preferences, tokens, [this](const QString &token) {
            return std::make_unique<McpHttpServer>(token, std::vector<McpTool> {}, clock);
        });
    }

    SystemClock clock;
    FakePreferencesStore preferences;
    FakeAgentTokenStore tokens;
};

TEST(AgentAccess, TheFirstRunMakesATokenAndStartsNothing)
{
    AgentAccessFixture fixture;
    const auto access = fixture.load();
    const QString token = access->accessKey();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch()) << token.toStdString();
    EXPECT_EQ(fixture.tokens.stored, token);
    EXPECT_FALSE(fixture.preferences.contains(AgentAccess::kLegacyTokenKey));
    EXPECT_FALSE(access->enabled());
    EXPECT_FALSE(access->running());
    EXPECT_EQ(access->address(), "http://127.0.0.1:47615/mcp");
    EXPECT_EQ(access->claudeCodeCommand(),
        "claude mcp add --transport http --scope user quintrel http://127.0.0.1:47615/mcp --header \"Authorization: Bearer "
            + token + "\"");
    EXPECT_NE(AgentAccess::newToken(), AgentAccess::newToken());

    // A stored empty token counts as none.
    AgentAccessFixture empty;
    empty.tokens.stored = QString();
    EXPECT_EQ(empty.load()->accessKey().size(), 43);
    EXPECT_EQ(empty.tokens.stored->size(), 43);
}

TEST(AgentAccess, ATokenLeftInThePreferencesMovesOnlyOnceItIsStoredSafely)
{
    AgentAccessFixture fixture;
    fixture.preferences.setString(AgentAccess::kLegacyTokenKey, QStringLiteral("old-token"));
    fixture.tokens.refuseWrites = true;
    EXPECT_EQ(fixture.load()->accessKey(), "old-token");
    EXPECT_EQ(fixture.preferences.getString(AgentAccess::kLegacyTokenKey), "old-token");

    fixture.tokens.refuseWrites = false;
    EXPECT_EQ(fixture.load()->accessKey(), "old-token");
    EXPECT_EQ(fixture.tokens.stored, "old-token");
    EXPECT_FALSE(fixture.preferences.contains(AgentAccess::kLegacyTokenKey));
    // Later loads read the protected copy.
    EXPECT_EQ(fixture.load()->accessKey(), "old-token");
}

TEST(AgentAccess, SwitchingOnAndOffStoresTheChoiceAndRunsTheServer)
{
    AgentAccessFixture fixture;
    const quint16 port = testing::freeLoopbackPort();
    fixture.preferences.setInt(AgentAccess::kPortKey, port);
    const auto access = fixture.load();
    int notified = 0;
    const Subscription listening = access->addListener([&] { ++notified; });

    quintrel::testing::runTask(access->setEnabled(true));
    EXPECT_TRUE(access->running());
    EXPECT_FALSE(access->busy());
    EXPECT_EQ(access->address(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    EXPECT_EQ(fixture.preferences.getBool(AgentAccess::kEnabledKey), true);
    EXPECT_GE(notified, 2);

    quintrel::testing::runTask(access->setEnabled(false));
    EXPECT_FALSE(access->running());
    EXPECT_EQ(fixture.preferences.getBool(AgentAccess::kEnabledKey), false);
    quintrel::testing::runTask(access->resume());
    EXPECT_FALSE(access->running());

    // A write that fails leaves the switch as chosen and says so.
    fixture.preferences.setRefuseWrites(true);
    quintrel::testing::runTask(access->setEnabled(true));
    EXPECT_TRUE(access->running());
    EXPECT_TRUE(access->saveFailed());
    quintrel::testing::runTask(access->server().stop());
}

TEST(AgentAccess, ResumeStartsWhatTheStoredChoiceSays)
{
    AgentAccessFixture fixture;
    fixture.preferences.setBool(AgentAccess::kEnabledKey, true);
    fixture.preferences.setInt(AgentAccess::kPortKey, testing::freeLoopbackPort());
    const auto access = fixture.load();
    EXPECT_FALSE(access->running());
    quintrel::testing::runTask(access->resume());
    EXPECT_TRUE(access->running());
    EXPECT_FALSE(access->startFailed());
}

TEST(AgentAccess, ATakenPortFallsBackToAFreeOneWithANewToken)
{
    quintrel::testing::LoggingTestScope logging;
    QTcpServer otherProgram;
    ASSERT_TRUE(otherProgram.listen(QHostAddress::LocalHost, 0));
    AgentAccessFixture fixture;
    fixture.preferences.setInt(AgentAccess::kPortKey, otherProgram.serverPort());
    const auto access = fixture.load();
    const QString oldToken = access->accessKey();

    quintrel::testing::runTask(access->setEnabled(true));
    ASSERT_TRUE(access->running());
    EXPECT_FALSE(access->startFailed());
    EXPECT_NE(access->port(), otherProgram.serverPort());
    EXPECT_EQ(fixture.preferences.getInt(AgentAccess::kPortKey), access->port());
    EXPECT_EQ(access->address(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(access->port()));
    EXPECT_NE(access->accessKey(), oldToken);
    EXPECT_EQ(fixture.tokens.stored, access->accessKey());
    EXPECT_TRUE(access->claudeCodeCommand().contains(access->accessKey()));

    bool warned = false;
    for (const auto &entry : logging.entries()) {
        if (entry.message == "Agent access port taken; using another.") {
            warned = true;
            EXPECT_EQ((*entry.fields)["port"], otherProgram.serverPort());
            EXPECT_EQ((*entry.fields)["errorCode"], EADDRINUSE);
        }
        EXPECT_FALSE(entry.formatted().contains(oldToken));
        EXPECT_FALSE(entry.formatted().contains(access->accessKey()));
    }
    EXPECT_TRUE(warned);
    quintrel::testing::runTask(access->server().stop());
}

TEST(AgentAccess, ReplacingTheTokenKeepsTheServerRunningAndCallsMadeWhileBusyAreDropped)
{
    AgentAccessFixture fixture;
    fixture.preferences.setInt(AgentAccess::kPortKey, testing::freeLoopbackPort());
    const auto access = fixture.load();
    quintrel::testing::runTask(access->setEnabled(true));
    const QString before = access->accessKey();

    // While the replacement runs, a flip of the switch is ignored.
    bool triedWhileBusy = false;
    const Subscription listening = access->addListener([&] {
        if (access->busy() && !triedWhileBusy) {
            triedWhileBusy = true;
            QCoro::Task<> ignored = access->setEnabled(false);
            Q_UNUSED(ignored);
        }
    });
    quintrel::testing::runTask(access->replaceToken());
    EXPECT_TRUE(triedWhileBusy);
    EXPECT_TRUE(access->enabled());
    EXPECT_TRUE(access->running());
    EXPECT_NE(access->accessKey(), before);
    EXPECT_EQ(access->server().token(), access->accessKey());
    EXPECT_TRUE(access->claudeCodeCommand().endsWith(access->accessKey() + "\""));
    EXPECT_EQ(fixture.tokens.stored, access->accessKey());
    EXPECT_FALSE(access->saveFailed());

    fixture.tokens.refuseWrites = true;
    quintrel::testing::runTask(access->replaceToken());
    EXPECT_TRUE(access->saveFailed());
    EXPECT_NE(fixture.tokens.stored, access->accessKey());
    quintrel::testing::runTask(access->server().stop());
}

TEST(AgentAccess, TheTokenIsKeptInAPrivateSecretFile)
{
    QTemporaryDir root;
    SecretFileStore secrets(root.filePath(QStringLiteral("secrets")));
    SecretFileAgentAccessTokenStore tokens(secrets);
    EXPECT_FALSE(tokens.read());
    tokens.write(QStringLiteral("abc"));
    EXPECT_EQ(tokens.read(), "abc");
    const QFileInfo file(secrets.pathOf(QStringLiteral("desktopAgentAccess.token")));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

} // namespace
} // namespace quintrel
