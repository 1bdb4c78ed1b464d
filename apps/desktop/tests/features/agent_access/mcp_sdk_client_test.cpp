#include "apps/desktop/features/agent_access/mcp_http_server.h"

#include "quintrel_core/platform/clock.h"

#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/test_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The official SDK client is not part of the build: it is installed with npm ci from the
// fixture's lock file into the folder QUINTREL_MCP_SDK_DIR names.
TEST(McpSdkClient, TheOfficialClientConnectsListsCallsAndSeesAWrongTokenRefused)
{
    const QString sdkDir = qEnvironmentVariable("QUINTREL_MCP_SDK_DIR");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (sdkDir.isEmpty() || node.isEmpty()
        || !QFileInfo::exists(sdkDir + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
        GTEST_SKIP() << "Set QUINTREL_MCP_SDK_DIR to a folder where npm ci ran on apps/desktop/tests/data/mcp_sdk_client";

    SystemClock clock;
    std::vector<McpTool> tools {
        {QStringLiteral("echo"), QStringLiteral("Answers its arguments."), Json {{"type", "object"}},
            [](Json arguments) -> QCoro::Task<Json> { co_return Json {{"got", arguments}}; }},
    };
    McpHttpServer server(QStringLiteral("sdk-token"), std::move(tools), clock);
    quintrel::testing::runTask(server.start(0));
    const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(*server.port());

    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUINTREL_MCP_SDK_DIR"), sdkDir);
    client.setProcessEnvironment(environment);
    client.start(node,
        {QString::fromUtf8(quintrel::testing::sourceDir()) + QStringLiteral("/apps/desktop/tests/data/mcp_sdk_client/client.mjs"),
            url, QStringLiteral("sdk-token"), QStringLiteral("wrong-token"), QStringLiteral("echo"),
            QStringLiteral(R"({"lap":3})")});
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return client.state() == QProcess::NotRunning; }, 60'000));
    const QByteArray errors = client.readAllStandardError();
    ASSERT_EQ(client.exitCode(), 0) << errors.toStdString();
    const Json seen = parseJson(client.readAllStandardOutput().trimmed());

    EXPECT_EQ(toJsonBytes(seen["server"]), R"({"name":"quintrel","version":"1.0.0"})");
    EXPECT_EQ(seen["instructionsLength"], McpHttpServer::instructions().size());
    EXPECT_EQ(toJsonBytes(seen["tools"]), R"(["echo"])");
    EXPECT_EQ(toJsonBytes(seen["call"]["structuredContent"]), R"({"got":{"lap":3}})");
    EXPECT_TRUE(QString::fromStdString(seen["wrongToken"].get<std::string>()).contains(QStringLiteral("401")))
        << seen["wrongToken"];
}

} // namespace
} // namespace quintrel
