/*
 * Covers how a cloud backend is chosen and started from its configuration, and how the hosted
 * storage adapter behaves over HTTP. The start tests alter one valid remote configuration at a
 * time and expect either a running backend or a failure text that names the offending setting. The
 * storage test needs no outside service: the embedded backend supplies the endpoint, the bucket
 * and the signed-in user, and an in-process host supplies the app check token. Each storage
 * request thus depends on two credentials, which the test breaks separately.
 */
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_object_storage.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/host/in_process_app_check_channel.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(CloudHostedBackendStart, RemoteModeStartsTheHostedAdaptersOrSaysWhyNot)
{
    testing::LoggingTestScope logging;
    QTemporaryDir dir;
    SystemClock clock;
    QtTimerService timers;
    // A configuration that starts as it stands; the endpoints and the storage bucket are left
    // unset so that the start has to fill them in.
    CloudBackendConfig remote;
    remote.mode = CloudBackendMode::Remote;
    remote.projectId = QStringLiteral("quintrel-club");
    remote.apiKey = QStringLiteral("AIza-example");
    remote.appId = QStringLiteral("1:42:desktop");

    struct Case {
        const char *name;
        // Applied to a fresh copy of the valid configuration, so a row's change cannot leak into
        // the next one.
        std::function<void(CloudBackendConfig &)> change;
        const char *named; // in the failure; none: it starts
    };
    const Case cases[] = {
        {"complete", [](CloudBackendConfig &) {}, nullptr},
        {"emulators on this computer",
            [](CloudBackendConfig &c) {
                c.documentsEndpoint = QStringLiteral("http://127.0.0.1:8080");
                c.identityEndpoint = QStringLiteral("http://localhost:9099/identitytoolkit.googleapis.com");
            },
            nullptr},
        {"no project", [](CloudBackendConfig &c) { c.projectId.clear(); }, "projectId"},
        {"no API key", [](CloudBackendConfig &c) { c.apiKey.clear(); }, "apiKey"},
        {"plain http elsewhere", [](CloudBackendConfig &c) { c.documentsEndpoint = QStringLiteral("http://documents.example.test"); },
            "documentsEndpoint"},
        {"not an address", [](CloudBackendConfig &c) { c.secureTokenEndpoint = QStringLiteral("ftp://tokens"); }, "secureTokenEndpoint"},
    };
    for (const auto &c : cases) {
        CloudBackendConfig config = remote;
        c.change(config);
        const CloudBackendStart started = startCloudBackend(dir.path(), config, clock, timers);
        if (!c.named) {
            // A fatal check, because the lines after it dereference the backend, which a failed
            // start would not provide.
            ASSERT_TRUE(started.started()) << c.name << ": " << started.failure.value_or(QString()).toStdString();
            EXPECT_EQ(started.backend->identity().currentUser(), std::nullopt) << c.name;
            // The complete configuration sets no documents endpoint, so a non-empty value here has
            // to be the default chosen during the start.
            EXPECT_FALSE(started.backend->config().documentsEndpoint.isEmpty()) << c.name;
            // The bucket is derived from the project id: "quintrel-club" gives
            // "quintrel-club.appspot.com".
            EXPECT_EQ(started.backend->config().storageBucket, QStringLiteral("quintrel-club.appspot.com")) << c.name;
            EXPECT_EQ(started.backend->config().appId, remote.appId) << c.name;
            // Its document listeners poll the service: they are restarted once a token is back.
            EXPECT_TRUE(started.backend->listenerNetwork().has_value()) << c.name;
        } else {
            EXPECT_FALSE(started.started()) << c.name;
            // The text must contain the name of the setting, so that whoever reads it knows what
            // to correct.
            EXPECT_TRUE(started.failure.value_or(QString()).contains(QLatin1String(c.named))) << c.name;
        }
    }
    // Only the local backend keeps a folder of its own.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("local_cloud"))).exists());
    // The embedded backend's listeners run in process and need no token.
    QTemporaryDir localDir;
    // A default configuration selects the embedded backend. It gets its own directory, since the
    // check above relies on the first one staying free of a local_cloud folder.
    const CloudBackendStart local = startCloudBackend(localDir.path(), CloudBackendConfig {}, clock, timers);
    ASSERT_TRUE(local.started());
    EXPECT_FALSE(local.backend->listenerNetwork().has_value());
}

// The hosted storage adapter against the file storage protocol that the embedded backend serves.
TEST(CloudHostedObjectStorage, SpeaksTheFileStorageProtocol)
{
    QTemporaryDir dir;
    SystemClock clock;
    auto backend = LocalCloudBackend::start(dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, clock);
    // Signing in comes first because the user's uid forms part of the object path, and the token
    // source below needs a current user.
    const CloudUser user = testing::runTask(backend->signInLocalAccountForTesting());
    QNetworkAccessManager http;
    QtTimerService timers;
    CloudIdentity &identity = backend->identity();
    // Captured by reference in the token source, so setting it to false later makes the existing
    // adapter send its requests without an ID token.
    bool signedIn = true;
    CloudTokenSource idToken = [&identity, &signedIn]() -> QCoro::Task<std::optional<QString>> {
        if (!signedIn)
            co_return std::nullopt;
        const CloudIdToken token = co_await identity.idToken(false);
        co_return token.raw;
    };
    InProcessAppCheckChannel host(clock);
    // The provider is installed before the adapter makes its first request, as the adapter draws
    // its app check token from this host.
    testing::runTask(host.invoke(QStringLiteral("installProvider"), Json()));
    HostedCloudObjectStorage storage(
        backend->config().storageHost, backend->config().storageBucket, idToken, host.tokenSource(), http, timers);
    // Runs a storage task that is expected to fail and returns its error code. A task that
    // succeeds yields an empty string, so the comparison with the expected code then fails. Along
    // the way it checks that the error is attributed to the storage plugin.
    const auto failure = [](auto task) -> QString {
        try {
            testing::runTask(std::move(task));
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.plugin(), cloud_plugin::storage());
            return e.code();
        }
        return {};
    };

    // The space in the file name makes the adapter encode the path correctly in its requests.
    const QString path = QStringLiteral("users/%1/telemetry/lap 1.bin").arg(user.uid);
    // The explicit length of 15 is needed because the data begins with a zero byte, at which a
    // length taken from the string would stop. The line break and dashes resemble a multipart
    // boundary, so a body split at the wrong place would come back altered. Repeated 100 times,
    // this makes 1500 bytes.
    const QByteArray bytes = QByteArray("\x00\x01telemetry\r\n--", 15).repeated(100);
    const CloudObjectMetadata stored = testing::runTask(
        storage.upload({path, bytes, QStringLiteral("application/octet-stream"), {{QStringLiteral("laps"), QStringLiteral("12")}}, true}));
    EXPECT_EQ(stored.path, path);
    EXPECT_EQ(stored.size, bytes.size());
    EXPECT_EQ(stored.customMetadata.value(QStringLiteral("laps")), QStringLiteral("12"));
    // The second argument is the largest size the caller accepts, and it is inclusive: 1500 passes
    // for this object, while 1499 is refused below.
    EXPECT_EQ(testing::runTask(storage.download(path, bytes.size())), bytes);
    EXPECT_EQ(testing::runTask(storage.metadata(path)), stored);

    EXPECT_EQ(failure(storage.download(path, bytes.size() - 1)), cloud_code::downloadSizeExceeded());
    // The same path is now taken, and this second upload with the same final flag is refused
    // instead of replacing the object.
    EXPECT_EQ(failure(storage.upload({path, "again", {}, {}, true})), cloud_code::unauthorized());
    // The path belongs to a different uid, so the signed-in user may not even read its metadata.
    EXPECT_EQ(failure(storage.metadata(QStringLiteral("users/someone-else/x"))), cloud_code::unauthorized());
    // The token the host holds travels with each request: one the service does not accept is refused.
    testing::runTask(host.invoke(QStringLiteral("setToken"),
        Json {{"token", "not-minted-here"}, {"expiresAtMillis", clock.nowUtcMs() + 3'600'000}}));
    // The ID token is still good at this point, so the refusal is due to the app check token
    // alone. Its expiry is set an hour ahead, so it is not refused merely for being out of date.
    EXPECT_EQ(failure(storage.metadata(path)), cloud_code::unauthenticated());
    testing::runTask(host.invoke(QStringLiteral("clearToken"), Json()));
    // Once the planted token is cleared, the same request succeeds again and the object is
    // unchanged.
    EXPECT_EQ(testing::runTask(storage.metadata(path)), stored);
    testing::runTask(storage.remove(path));
    EXPECT_EQ(failure(storage.metadata(path)), cloud_code::objectNotFound());
    // Left until last, because all the earlier requests rely on the ID token.
    signedIn = false;
    // The object has already been removed, yet the answer is unauthenticated and not
    // objectNotFound, so a caller without a token does not learn whether an object exists.
    EXPECT_EQ(failure(storage.download(path, 100)), cloud_code::unauthenticated());
}

} // namespace
} // namespace quintrel
