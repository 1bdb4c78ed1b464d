// Agent access: the program serves an agent with the stored token, and the SDK client through
// the address Settings copies.
#include "apps/desktop/runner/tests/end_to_end/desktop_end_to_end_fixture.h"

namespace quintrel::end_to_end {
namespace {

// Agent access switched on in an earlier run: the program serves agents at the stored port with
// the token it keeps in its private secrets folder, and nothing else gets in.
TEST_F(DesktopEndToEnd, AgentAccessLeftOnServesAnAgentWithTheStoredToken)
{
    const quint16 port = testing::freeLoopbackPort();
    ASSERT_NE(port, 0);
    {
        // The block ends the store's life before the program starts on the same file. This test
        // never opens Settings, so the program has to find both the switch and the port at its
        // start.
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        ASSERT_TRUE(preferences.setBool("desktopAgentAccess.enabled", true));
        ASSERT_TRUE(preferences.setInt("desktopAgentAccess.port", port));
    }
    QProcessEnvironment environment = programEnvironment(display, support, dir.filePath("automation"), runtime);

    QProcess app;
    // Declared after the process and so destroyed before it: when a failed ASSERT returns early,
    // the guard still has a live process object to act on.
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    // The server starts beside the window; the token is read once it listens.
    ASSERT_TRUE(waitUntil([&] {
        // Each try takes a new socket and waits up to a second, so an attempt made before the
        // server listens only costs another turn.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(1'000);
    }, kStepBoundMs));
    const QString tokenPath = QDir(support).filePath("secrets/desktopAgentAccess.token");
    const QString token = readText(tokenPath).trimmed();
    EXPECT_EQ(token.size(), 43);
    // Octal 0600 is read and write for the owner and nothing for the group or others.
    EXPECT_EQ(modeOf(tokenPath), 0600);
    EXPECT_FALSE(readText(QDir(support).filePath("preferences.json")).contains(token));

    // Sends one raw request on a connection of its own and hands back the next response.
    // Content-Length counts the encoded bytes, so the body is taken as bytes and not as a string.
    // The result can be empty, which is why callers assert it before they read the status.
    auto post = [&](const QString &bearer, const QByteArray &body) {
        testing::LoopbackHttpTestClient client(port);
        client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nAuthorization: Bearer "
            + bearer.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body);
        return client.next();
    };
    const auto listed = post(token, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200) << listed->body.toStdString();
    // The index pins the order too: list_sessions has to come first, so a tool listed ahead of it
    // fails here.
    EXPECT_EQ(parseJson(listed->body)["result"]["tools"][0]["name"], "list_sessions");
    const auto called
        = post(token, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_sessions","arguments":{}}})");
    ASSERT_TRUE(called);
    EXPECT_EQ(called->status, 200);
    EXPECT_TRUE(parseJson(called->body)["result"].contains("content")) << called->body.toStdString();
    // The path is the same and the ping is well formed, which leaves the bearer as the reason for
    // the 401.
    const auto refused = post(QStringLiteral("not-the-token"), R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // Read after the served and the refused requests, so a token logged while handling any of them
    // would show here.
    EXPECT_FALSE(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).contains(token));

    quit(app);
}

// A user with a library of imported logs switches agent access on in Settings and copies the
// address; the official SDK client reads the library there with the token kept in the support
// folder.
TEST_F(McpSdkEndToEnd, SwitchedOnInSettingsTheCopiedAddressServesTheSdkClient)
{
    const QString sdkDir = qEnvironmentVariable("QUINTREL_MCP_SDK_DIR");
    ASSERT_FALSE(sdkDir.isEmpty()) << "QUINTREL_MCP_SDK_DIR is not set: run this test through ctest";
    const QString node = QStandardPaths::findExecutable("node");
    ASSERT_FALSE(node.isEmpty()) << "node is missing: this test needs Node.js 20 or newer";
    {
        // The library is filled and closed inside this block, before the program opens the same
        // support folder. The import answers with a text, and an empty one counts as success.
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"racechrono/rc_v3_tianma_lap9_obd_25hz.csv"})), QString());
        testing::runTask(samples.library().closeForQuit());
    }
    // A free port of this run, so the server binds what the test expects to see copied.
    const quint16 port = testing::freeLoopbackPort();
    ASSERT_NE(port, 0);
    {
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        // Only the port is stored. The enabled flag read back further down therefore has to come
        // from the click in Settings.
        ASSERT_TRUE(preferences.setInt("desktopAgentAccess.port", port));
    }
    ASSERT_TRUE(QDir().mkpath(automation));
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        // The copy button is clicked only once the copy prompt is visible. The copiedLine step
        // leaves address.txt, and the report step leaves settings.json and settings.png, all read
        // below. The file closes with the block, so the program finds it complete.
        steps.write(R"([{"click":"desktop-sidebar-settings"},{"click":"desktop-settings-agent-access-switch"},)"
                    R"({"waitVisible":"desktop-settings-agent-access-copy-prompt"},)"
                    R"({"click":"desktop-settings-agent-access-copy-address"},{"copiedLine":"address.txt"},)"
                    R"({"report":"settings"}])");
    }
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);

    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath); }, kStepBoundMs));
    const Json done = parseJson(readText(donePath).toUtf8());
    ASSERT_TRUE(done.at("failed").is_null()) << done.dump();

    const QString address = readText(QDir(automation).filePath("address.txt"));
    EXPECT_EQ(address, QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    const QString token = readText(QDir(support).filePath("secrets/desktopAgentAccess.token")).trimmed();
    ASSERT_EQ(token.size(), 43);
    // A new store reads the file again, so this checks what the running program has written to
    // disk.
    EXPECT_EQ(JsonFilePreferencesStore(QDir(support).filePath("preferences.json")).getBool("desktopAgentAccess.enabled"), true);

    QProcess client;
    QProcessEnvironment clientEnvironment = QProcessEnvironment::systemEnvironment();
    clientEnvironment.insert("QUINTREL_MCP_SDK_DIR", sdkDir);
    client.setProcessEnvironment(clientEnvironment);
    client.start(node, {QString::fromUtf8(testing::sourceDir()) + "/apps/desktop/tests/data/mcp_sdk_client/client.mjs",
                           address, token, "not-the-token", "list"});
    ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, kStepBoundMs));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    // Standard output has to hold one JSON document and nothing else, or the parse breaks.
    // Messages from the script belong on standard error, which the exit code check prints.
    const Json seen = parseJson(client.readAllStandardOutput().trimmed());
    EXPECT_EQ(seen["calls"]["list_sessions"]["total"], 1) << seen["calls"]["list_sessions"];
    EXPECT_GT(seen["calls"]["get_session"]["laps"]["timed_lap_count"].get<int>(), 0) << seen["calls"]["get_session"];
    EXPECT_TRUE(QString::fromStdString(seen["wrongToken"].get<std::string>()).contains("401"));

    // The settings as the user saw them: the agent-access rows of a running server.
    const Json report = parseJson(readText(QDir(automation).filePath("settings.json")).toUtf8());
    QStringList names;
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    for (const char *expected : {"desktop-page-settings", "desktop-settings-agent-access", "desktop-settings-agent-access-row",
             "desktop-settings-agent-access-switch", "desktop-settings-agent-access-copy-prompt",
             "desktop-settings-agent-access-copy-address", "desktop-settings-agent-access-replace-key"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(names.contains("desktop-settings-agent-access-failure"));
    const QImage shot(QDir(automation).filePath("settings.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1440, 900));
    // At 1440 by 900 this compares the pixel at 20, 20 with the one at 720, 450. A window painted
    // in a single colour has the same value at both.
    EXPECT_NE(shot.pixel(20, 20), shot.pixel(shot.width() / 2, shot.height() / 2)) << "a blank window";
    EXPECT_FALSE(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).contains(token));

    quit(app);
}

} // namespace
} // namespace quintrel::end_to_end
