/*
 * Checks how a backend configuration is read from backend.json in a given directory: a missing
 * file yields the defaults, a well-formed one overrides just the keys it holds, and a malformed
 * one throws. The files are written into temporary directories that vanish when their scope ends.
 */
#include "quintrel_core/platform/cloud/cloud_backend_config.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace quintrel;

namespace {
// Replaces earlier content, since opening write-only truncates, and closes the file on return, so
// the bytes are on disk before the reader opens it. A failed open leaves this helper only; the
// calling test carries on.
void writeBackendConfigFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    QFile f(QDir(dir.path()).filePath(QStringLiteral("backend.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

TEST(CloudBackendConfig, MissingFileGivesTheLocalDefaults)
{
    QTemporaryDir dir;
    const CloudBackendConfig config = readCloudBackendConfig(dir.path());
    EXPECT_EQ(config, CloudBackendConfig{});
    EXPECT_EQ(config.mode, CloudBackendMode::Local);
}

TEST(CloudBackendConfig, FullFileIsReadAndUnknownKeysAreIgnored)
{
    QTemporaryDir dir;
    writeBackendConfigFile(dir, R"({
        "mode": "remote",
        "callableOrigin": "https://functions.example.test",
        "appId": "1:42:desktop",
        "storageBucket": "bucket-a",
        "storageHost": "storage.example.test",
        "linkWebHost": "link.example.test",
        "catalogEndpoint": "https://static.example.test",
        "updateFeedBase": "https://www.example.test/updates",
        "projectId": "quintrel-club",
        "apiKey": "AIza-example",
        "documentsEndpoint": "http://127.0.0.1:8080",
        "futureKey": {"nested": true}
    })");
    const CloudBackendConfig config = readCloudBackendConfig(dir.path());
    EXPECT_EQ(config.mode, CloudBackendMode::Remote);
    EXPECT_EQ(config.callableOrigin, QStringLiteral("https://functions.example.test"));
    EXPECT_EQ(config.appId, QStringLiteral("1:42:desktop"));
    EXPECT_EQ(config.storageBucket, QStringLiteral("bucket-a"));
    EXPECT_EQ(config.storageHost, QStringLiteral("storage.example.test"));
    EXPECT_EQ(config.linkWebHost, QStringLiteral("link.example.test"));
    EXPECT_EQ(config.catalogEndpoint, QStringLiteral("https://static.example.test"));
    EXPECT_EQ(config.updateFeedBase, QStringLiteral("https://www.example.test/updates"));
    EXPECT_EQ(config.projectId, QStringLiteral("quintrel-club"));
    EXPECT_EQ(config.apiKey, QStringLiteral("AIza-example"));
    EXPECT_EQ(config.documentsEndpoint, QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(cloudBackendConfigFromJson(toJson(config)), config);

    // A partial file keeps the defaults of what it leaves out.
    writeBackendConfigFile(dir, R"({"storageBucket": "b", "mode": null})");
    // A null counts as absent: mode stays at its default, whereas a number there is an error, as
    // the bad files below show.
    CloudBackendConfig expected;
    expected.storageBucket = QStringLiteral("b");
    EXPECT_EQ(readCloudBackendConfig(dir.path()), expected);
}

TEST(CloudBackendConfig, BadFilesFailNamingTheFile)
{
    // In order: cut-off JSON, a top level that is not an object, an unknown mode name, and wrong
    // types for the mode and for a text field. The last row has a valid appId beside the bad key,
    // so one bad key fails the whole read.
    const QByteArray bad[] = {
        R"({"mode": "remote", "appId": )",
        R"(["remote"])",
        R"({"mode": "hosted"})",
        R"({"mode": 1})",
        R"({"appId": "x", "storageBucket": 7})",
    };
    for (const QByteArray &bytes : bad) {
        QTemporaryDir dir;
        writeBackendConfigFile(dir, bytes);
        try {
            readCloudBackendConfig(dir.path());
            ADD_FAILURE() << bytes.toStdString();
        } catch (const CloudBackendConfigError &e) {
            EXPECT_NE(std::string(e.what()).find("backend.json"), std::string::npos) << e.what();
        }
    }
}
