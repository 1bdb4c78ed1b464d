/*
 * Runs the agent server end to end: two sample logs are imported into a library, an in-process
 * HTTP server exposes them on the loopback address, and a Node.js script connects to it from a
 * separate process. Data passes from the library through the session reader and the tools to the
 * server, then to the client, which reports what it received as one JSON document on standard
 * output. The checks at the end work on that report. The server must be started before its URL can
 * be built, and it is stopped before the library closes because its tools still read from the
 * library.
 */
#include "apps/desktop/features/agent_access/agent_session_reader.h"
#include "apps/desktop/features/agent_access/agent_session_tools.h"
#include "apps/desktop/features/agent_access/mcp_http_server.h"
#include "apps/desktop/tests/support/sample_log_library.h"

#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/test_paths.h"

#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The official SDK client is not part of the build: ctest installs its pinned version with
// scripts/mcp-sdk-client into the folder QUINTREL_MCP_SDK_DIR names before this test runs.
TEST(McpSdkClient, TheOfficialClientReadsALibraryOfImportedLogsThroughEveryTool)
{
    const QString sdkDir = qEnvironmentVariable("QUINTREL_MCP_SDK_DIR");
    // A missing SDK folder, package or node program fails the test instead of skipping it, so a
    // setup without the client cannot pass unnoticed.
    ASSERT_FALSE(sdkDir.isEmpty()) << "QUINTREL_MCP_SDK_DIR is not set: run this test through ctest";
    ASSERT_TRUE(QFileInfo::exists(sdkDir + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
        << "the MCP SDK client is not installed in " << sdkDir.toStdString() << " (scripts/mcp-sdk-client install)";
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "node is missing: this test needs Node.js 20 or newer";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    quintrel::testing::SampleLogLibrary samples(dir.path());
    ASSERT_EQ(quintrel::testing::runTask(samples.import(
                  {QStringLiteral("aim/aim_mychron_kart_sskc_20hz.csv"), QStringLiteral("racechrono/rc_v3_tianma_lap9_obd_25hz.csv")})),
        QString());
    DesktopCloudSessionLibrary &library = samples.library();
    // The reader reaches the library through these callbacks and pointers, all of which refer to
    // objects obtained from `samples`. `samples` is declared before the reader and the server, so
    // it is destroyed after them.
    AgentSessionReader::Library access;
    access.currentAccount = []() -> std::optional<QString> { return QStringLiteral("local-driver"); };
    access.loadSessions = [&library] { return library.loadSessions(); };
    access.loadSessionByKey = [&library](QString key) { return library.loadSessionByStorageKey(std::move(key)); };
    access.streams = &library.playbackDataSource();
    access.changes = &library.changes();
    AgentSessionReader reader(std::move(access), samples.clock());
    McpHttpServer server(QStringLiteral("sdk-token"), agentSessionTools(reader), samples.clock(), &samples.timers());
    // Port 0 lets the system pick a free port, so the test does not depend on a fixed one. The
    // number is read back from the server once the start has finished.
    quintrel::testing::runTask(server.start(0));
    const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(*server.port());

    QProcess client;
    // setProcessEnvironment replaces the child's whole environment, so the current one is copied
    // first and the SDK folder is added to it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUINTREL_MCP_SDK_DIR"), sdkDir);
    client.setProcessEnvironment(environment);
    client.start(node,
        {QString::fromUtf8(quintrel::testing::sourceDir()) + QStringLiteral("/apps/desktop/tests/data/mcp_sdk_client/client.mjs"),
            url, QStringLiteral("sdk-token"), QStringLiteral("wrong-token"), QStringLiteral("all")});
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return client.state() == QProcess::NotRunning; }, 120'000));
    const QByteArray errors = client.readAllStandardError();
    // The exit code is checked before the output is parsed, so a script that failed shows its own
    // error text rather than a JSON parse error.
    ASSERT_EQ(client.exitCode(), 0) << errors.toStdString();
    const Json seen = parseJson(client.readAllStandardOutput().trimmed());
    quintrel::testing::runTask(server.stop());
    quintrel::testing::runTask(library.closeForQuit());

    EXPECT_EQ(toJsonBytes(seen["server"]), R"({"name":"quintrel","version":"1.0.0"})");
    EXPECT_EQ(seen["instructionsLength"], McpHttpServer::instructions().size());
    EXPECT_EQ(toJsonBytes(seen["tools"]),
        R"(["list_sessions","get_session","get_sectors","get_corners","get_corner_metrics","get_lap_traces","compare_laps"])");
    const Json &calls = seen["calls"];
    for (const char *tool : {"list_sessions", "get_session", "get_sectors", "get_corners", "get_corner_metrics",
             "get_lap_traces", "compare_laps"})
        EXPECT_FALSE(calls[tool].contains("refused")) << tool << ": " << calls[tool];
    // One session for each of the two files imported above.
    EXPECT_EQ(calls["list_sessions"]["total"], 2);
    const Json &kart = calls["get_session"];
    // More than one timed lap is needed for the later checks, which expect traces of two laps and
    // a comparison between laps.
    EXPECT_GT(kart["laps"]["timed_lap_count"].get<int>(), 1) << kart;
    EXPECT_EQ(kart["channels"]["has_gps"], true);
    EXPECT_EQ(calls["get_sectors"]["available"], true) << calls["get_sectors"];
    // Just the presence of the key is checked, so a true or a false answer passes here, whereas
    // the sectors above must be available.
    EXPECT_TRUE(calls["get_corners"].contains("available"));
    // A fatal check, because the lines below index laps 0 and 1. The second lap is the one
    // expected to carry a time difference.
    ASSERT_EQ(calls["get_lap_traces"]["laps"].size(), 2u);
    EXPECT_TRUE(calls["get_lap_traces"]["laps"][0].contains("speed_kph")) << calls["get_lap_traces"]["laps"][0].dump().substr(0, 400);
    EXPECT_TRUE(calls["get_lap_traces"]["laps"][1].contains("delta_s"));
    EXPECT_TRUE(calls["compare_laps"]["sections"].size() >= 1) << calls["compare_laps"];
    EXPECT_EQ(toJsonBytes(seen["refused"]), R"({"isError":true,"text":"step_metres must be a number of at least 2.0."})");
    // No coordinates leave.
    for (const char *word : {"latitude", "longitude", "\"lat\"", "\"lon\""})
        EXPECT_FALSE(toJsonBytes(calls).contains(word)) << word;
    // Arguments the schema does not name and numbers past any lap or corner are refused by name.
    EXPECT_EQ(seen["unknownArgument"], R"(get_session has no argument "colour"; its arguments are session_id.)");
    // The upper bound is the largest signed 32-bit integer. A negative lap and one that is too
    // large must give the same message, so the client learns the whole range either way.
    EXPECT_EQ(seen["lapOutOfRange"], "lap is out of range: it must be from 0 to 2147483647.");
    EXPECT_EQ(seen["negativeLap"], "lap is out of range: it must be from 0 to 2147483647.");
    EXPECT_EQ(seen["cornerOutOfRange"], "corner is out of range: it must be from 0 to 2147483647.");
    // The transport's refusals reach the client with their status and their reason.
    const struct {
        const char *seen;
        const char *status;
        const char *reason;
    } refusals[] = {
        {"wrongToken", "401", "The access key is missing or wrong"},
        {"wrongPath", "404", "Not found: the agent server answers at /mcp."},
        {"foreignOrigin", "403", "Requests from web pages of other sites are refused."},
        {"tooLarge", "413", "The request is too large: at most 1048576 bytes."},
    };
    // Status and reason are searched for separately inside the client's text, so its wording
    // around them may vary. The string check comes first because reading another JSON type as a
    // string would throw.
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.seen);
        ASSERT_TRUE(seen[refusal.seen].is_string()) << seen[refusal.seen];
        const QString said = QString::fromStdString(seen[refusal.seen].get<std::string>());
        EXPECT_TRUE(said.contains(QLatin1String(refusal.status))) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(refusal.reason))) << said.toStdString();
    }
}

} // namespace
} // namespace quintrel
