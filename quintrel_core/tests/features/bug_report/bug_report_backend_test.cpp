/*
 * Uploads bug reports through CloudBugReportRepository and checks the callables used, the files
 * stored and the errors that reach the caller. One fixture runs a LocalCloudBackend in a temporary
 * folder and can lose completion replies; the other answers from a script and records the
 * requests. An upload stages the report, sends the bundle to storage and then completes it with
 * the generation that storage returned. When the completion reply is lost, staging is called again
 * as a probe, and its answer decides between success and one more completion.
 */
#include "quintrel_core/features/account/data/cloud_auth_repository.h"
#include "quintrel_core/features/bug_report/data/account_bug_report_identity.h"
#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"
#include "quintrel_core/features/bug_report/data/cloud_bug_report_repository.h"
#include "quintrel_core/features/bug_report/data/rest_bug_report_bundle_storage.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

#include <deque>

namespace quintrel {
namespace {

using testing::runTask;

// Looks the user up at the time of the call, so one token source serves both before and after
// sign-in. Without a user it yields nullopt instead of asking for a token.
QCoro::Task<std::optional<QString>> bugReportTestIdToken(CloudIdentity *identity)
{
    if (!identity->currentUser())
        co_return std::nullopt;
    const CloudIdToken token = co_await identity->idToken();
    co_return token.raw;
}

// Fills the first token slot of RestBugReportBundleStorage; the ID token goes in through a
// separate argument.
QCoro::Task<std::optional<QString>> bugReportTestNoToken() { co_return std::nullopt; }

// Real callables whose completion reply can be lost, before or after the backend acted.
class LossyCallables final : public HttpsCallableFunctions {
public:
    using HttpsCallableFunctions::HttpsCallableFunctions;

    QCoro::Task<std::optional<Json>> call(
        QString name, Json data, std::optional<std::chrono::milliseconds> timeout) override
    {
        // Recorded before the drop check, so a call whose reply is lost still shows up in the list
        // that the tests compare.
        names.push_back(name);
        if (name == QStringLiteral("completeBugReport") && dropCompletions > 0) {
            // Counted down before the throw, so that a retry gets through: with 1, the first
            // completion fails and the second is forwarded.
            --dropCompletions;
            // When set, the backend really completes the report and its answer is discarded. The
            // caller sees the same exception either way and can't tell the two situations apart
            // without asking the backend.
            if (forwardBeforeDrop)
                co_await HttpsCallableFunctions::call(name, data, timeout);
            throw CallableFunctionsException(
                QStringLiteral("unavailable"), QStringLiteral("The connection was reset."));
        }
        co_return co_await HttpsCallableFunctions::call(name, data, timeout);
    }

    QStringList names;
    int dropCompletions = 0;
    bool forwardBeforeDrop = false;
};

class EmbeddedBugReportTest : public ::testing::Test {
protected:
    EmbeddedBugReportTest()
    {
        // The backend has to start first, because the callable origin, bucket, storage host and
        // identity used below are all read from it.
        backend
            = LocalCloudBackend::start(dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, logs.time);
        // Captures a plain pointer into the backend. It stays valid because the backend is
        // declared before the callables and the storage, and members are destroyed in reverse
        // order.
        CloudTokenSource idToken = [identity = &backend->identity()] { return bugReportTestIdToken(identity); };
        callables = std::make_unique<LossyCallables>(QUrl(backend->config().callableOrigin), idToken, std::nullopt,
            kCallableDefaultTimeout, network, &logs.time);
        storage = std::make_unique<RestBugReportBundleStorage>(bugReportTestNoToken, backend->config().storageBucket,
            network, idToken, backend->config().storageHost, realTimers);
        account = std::make_unique<CloudAuthRepository>(backend->identity(), accountTime);
        identity = std::make_unique<AccountBugReportIdentity>(*account);
        repository = std::make_unique<CloudBugReportRepository>(*identity, *callables, *storage, logs.time, logs.time);
    }

    // Builds a complete submission for whoever is signed in at this moment, or for an empty user
    // when nobody is. The log record gives the bundle a diagnostic entry to carry. A test that
    // resubmits must reuse the returned object, since a second call adds another record and builds
    // a new package.
    BugReportSubmission submission(const QString &reportId)
    {
        logs.log.addRecord(QStringLiteral("sync"), DiagnosticLogLevel::info, QStringLiteral("Pushed 3 sessions."));
        auto appInfo = []() -> QCoro::Task<BugReportAppInfo> {
            co_return BugReportAppInfo {
                QStringLiteral("Quintrel"), QStringLiteral("quintrel"), QStringLiteral("0.1.0"), QStringLiteral("1")};
        };
        BugReportPackageBuilder builder(logs.log, appInfo);
        BugReportSubmission s;
        s.reportId = reportId;
        s.user = identity->currentUser().value_or(BugReportUser {});
        s.draft = BugReportDraft {QStringLiteral("Sync stalls"), QStringLiteral("Since yesterday"), QString(), false};
        s.package = runTask(builder.build(logs.time.nowUtcMs(), s.draft, reportId, s.user));
        return s;
    }

    // Reads what the backend stored under bug_reports/<reportId>/ in its folder. A file that is
    // absent or can't be opened gives an empty array, so comparing it with the bytes of a built
    // package fails rather than passing by accident.
    QByteArray filed(const QString &reportId, const char *name)
    {
        QFile file(backend->folder() + QStringLiteral("/bug_reports/") + reportId + u'/' + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Declaration order matters from here on: each object is built on earlier ones by reference or
    // pointer, and the repository, which uses the most of them, is destroyed first. The temporary
    // folder outlives the backend that writes into it.
    testing::LoggingTestScope logs;
    QTemporaryDir dir;
    QNetworkAccessManager network;
    QtTimerService realTimers;
    std::unique_ptr<LocalCloudBackend> backend;
    std::unique_ptr<LossyCallables> callables;
    std::unique_ptr<RestBugReportBundleStorage> storage;
    // The account's restore wait runs in a time of its own, so that it passes at once.
    FakeTime accountTime;
    std::unique_ptr<CloudAuthRepository> account;
    std::unique_ptr<AccountBugReportIdentity> identity;
    std::unique_ptr<CloudBugReportRepository> repository;
};

TEST_F(EmbeddedBugReportTest, AnAnonymousReportIsFiledOnceAndAResubmissionIsConfirmed)
{
    EXPECT_FALSE(identity->currentUser().has_value());
    const QString id = QStringLiteral("bug_1700000000000_0001");
    const BugReportSubmission s = submission(id);
    // Hands accountTime to the runner because the repository has to open an anonymous session
    // here, which goes through the account's restore wait.
    const auto result = runTask(repository->uploadReport(s), &accountTime);

    const auto user = backend->identity().currentUser();
    ASSERT_TRUE(user.has_value());
    EXPECT_TRUE(user->isAnonymous);
    // The backend now has a user while the reporter identity stays empty. The anonymous uid
    // therefore appears in the storage path, but the report names no user.
    EXPECT_FALSE(identity->currentUser().has_value()) << "an anonymous session reports anonymously";
    EXPECT_EQ(result.storagePath, QStringLiteral("users/%1/bug_reports/%2/bundle.zip").arg(user->uid, id));
    EXPECT_EQ(filed(id, "bundle.zip"), s.package.bytes);
    const Json record = parseJson(filed(id, "report.json"));
    EXPECT_EQ(record["status"], "uploaded");
    EXPECT_EQ(record["report"]["bundleChecksumSha256"], toStd(s.package.bundleChecksumSha256));
    EXPECT_EQ(callables->names, (QStringList {QStringLiteral("stageBugReport"), QStringLiteral("completeBugReport")}));

    // The same submission again, now that a session exists. The staging answer alone is enough to
    // return an equal result, so completeBugReport must not appear a second time.
    callables->names.clear();
    EXPECT_EQ(runTask(repository->uploadReport(s)), result);
    EXPECT_EQ(callables->names, QStringList {QStringLiteral("stageBugReport")});
}

TEST_F(EmbeddedBugReportTest, ALostCompletionReplyIsRecoveredByProbeOrRetry)
{
    runTask(backend->signInLocalAccountForTesting());
    ASSERT_TRUE(identity->currentUser().has_value()) << "the local account has a verified address";
    EXPECT_EQ(identity->currentUser()->userId, backend->localAccount().uid);

    struct Case {
        // Tells whether the completion reached the backend before its reply was lost; the expected
        // calls follow from that.
        bool backendActed;
        QStringList calls;
    };
    const QString stage = QStringLiteral("stageBugReport");
    const QString complete = QStringLiteral("completeBugReport");
    const std::vector<Case> cases {
        {true, {stage, complete, stage}}, // the probe finds it completed
        {false, {stage, complete, stage, complete}}, // the probe finds it staged: one retry
    };
    int n = 0;
    for (const auto &c : cases) {
        // Gives bug_1700000000000_0001 and then _0002. The ids must differ, or the second case
        // would find the report that the first one already completed.
        const QString id = QStringLiteral("bug_1700000000000_000%1").arg(++n);
        callables->names.clear();
        callables->dropCompletions = 1;
        callables->forwardBeforeDrop = c.backendActed;
        const BugReportSubmission s = submission(id);
        // Both cases must end in a normal result: the injected exception may not reach the caller.
        EXPECT_EQ(runTask(repository->uploadReport(s)).storagePath,
            QStringLiteral("users/%1/bug_reports/%2/bundle.zip").arg(backend->localAccount().uid, id));
        EXPECT_EQ(callables->names, c.calls);
        EXPECT_EQ(filed(id, "bundle.zip"), s.package.bytes);
    }
}

// A backend that answers from a script, to see the requests on the wire.
class ScriptedIntakeServerTest : public ::testing::Test {
protected:
    ScriptedIntakeServerTest()
    {
        auto handler = [this](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            // Stored before any answer is chosen, so refused and unscripted requests count too.
            requests.push_back(request);
            // Storage uploads share this path prefix and get one fixed answer. Its generation, 42,
            // is what the completion call is later expected to send back.
            if (request.path.startsWith(QStringLiteral("/v0/b/")))
                co_return HttpServerResponse::json(200, Json {{"name", "x"}, {"generation", "42"}});
            // The lookup creates an empty queue for an unknown path, so the check below covers
            // both a path that was never scripted and one whose answers are used up.
            auto &queue = replies[request.path];
            if (queue.empty())
                co_return HttpServerResponse::json(
                    500, Json {{"error", {{"status", "INTERNAL"}, {"message", "unscripted"}}}});
            HttpServerResponse reply = queue.front();
            // An answer is served once, which lets the same path reply "staging" first and
            // "uploaded" later.
            queue.pop_front();
            co_return reply;
        };
        server = std::make_unique<LoopbackHttpServer>(
            handler, [](const QByteArray &, const QString &) { return qint64(1) << 20; });
        // An ASSERT macro returns from the function and can't be used in a constructor, so a
        // failed listen is only recorded here.
        EXPECT_TRUE(server->listen());
        CloudTokenSource idToken
            = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("id-token-1"); };
        callables = std::make_unique<HttpsCallableFunctions>(
            QUrl(server->origin()), idToken, std::nullopt, kCallableDefaultTimeout, network, &logs.time);
        // The scripted server doubles as the storage host, so uploads and callables land in one
        // list and their relative order can be checked.
        storage = std::make_unique<RestBugReportBundleStorage>(
            bugReportTestNoToken, QStringLiteral("bucket"), network, idToken, server->origin(), realTimers);
        repository = std::make_unique<CloudBugReportRepository>(identity, *callables, *storage, logs.time, logs.time);
    }

    // A staging answer in the callable envelope, with the payload under "result". Only the status
    // varies; the ids and the path are fixed to match scripted().
    static HttpServerResponse staged(const char *status)
    {
        return HttpServerResponse::json(200,
            Json {{"result",
                {{"reportId", "bug_1_abcd"}, {"storagePath", "users/u/bug_reports/bug_1_abcd/bundle.zip"},
                    {"uploadMetadata", {{"reportId", "bug_1_abcd"}}}, {"status", status}}}});
    }

    // The bytes are no zip and the checksum is just 64 times 'b'. That is enough here, since the
    // scripted server compares neither.
    static BugReportSubmission scripted()
    {
        BugReportSubmission s;
        s.reportId = QStringLiteral("bug_1_abcd");
        s.draft.summary = QStringLiteral("x");
        s.package.bytes = QByteArray("zip-bytes");
        s.package.bundleChecksumSha256 = QString(64, u'b');
        return s;
    }

    // Shortens the recorded requests for comparison: a storage path becomes "upload", and
    // "/stageBugReport" loses its leading slash.
    QStringList paths() const
    {
        QStringList out;
        for (const auto &r : requests)
            out.append(r.path.startsWith(QStringLiteral("/v0/b/")) ? QStringLiteral("upload") : r.path.mid(1));
        return out;
    }

    // Reports no user and opens no session, so the identity adds no requests of its own to the
    // recorded ones.
    struct StaticIdentity final : BugReportIdentity {
        std::optional<BugReportUser> currentUser() const override { return std::nullopt; }
        QCoro::Task<> ensureAnonymousSession() override { co_return; }
    };

    testing::LoggingTestScope logs;
    QNetworkAccessManager network;
    QtTimerService realTimers;
    StaticIdentity identity;
    // Keyed by request path with the leading slash. This and the request list are declared before
    // the server, whose handler uses both through this, so they outlive it.
    std::map<QString, std::deque<HttpServerResponse>> replies;
    std::vector<HttpServerRequest> requests;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<HttpsCallableFunctions> callables;
    std::unique_ptr<RestBugReportBundleStorage> storage;
    std::unique_ptr<CloudBugReportRepository> repository;
};

TEST_F(ScriptedIntakeServerTest, AnUnavailableCompletionIsConfirmedByTheNextStagingAnswer)
{
    replies[QStringLiteral("/stageBugReport")] = {staged("staging"), staged("uploaded")};
    // Only one completion answer is scripted. A second attempt would meet the 500 reply and show
    // up in the path list.
    replies[QStringLiteral("/completeBugReport")] = {HttpServerResponse::text(503, "busy")};
    EXPECT_EQ(runTask(repository->uploadReport(scripted())).storagePath,
        QStringLiteral("users/u/bug_reports/bug_1_abcd/bundle.zip"));
    EXPECT_EQ(paths(),
        (QStringList {QStringLiteral("stageBugReport"), QStringLiteral("upload"), QStringLiteral("completeBugReport"),
            QStringLiteral("stageBugReport")}));
    // Index 2 is the completion, after staging and the upload. It must carry the generation from
    // the upload's answer.
    EXPECT_EQ(parseJson(requests[2].body)["data"], (Json {{"reportId", "bug_1_abcd"}, {"generation", "42"}}));
    // In Cloud Storage, a generation match of 0 holds only while no live object exists under that
    // name.
    EXPECT_TRUE(requests[1].query.queryItemValue(QStringLiteral("ifGenerationMatch")) == QStringLiteral("0"))
        << "bundles are created, never replaced";
    EXPECT_TRUE(requests[1].body.contains("zip-bytes"));
    // The storage service names its own authorization scheme.
    for (const auto &r : requests)
        EXPECT_TRUE(r.header("authorization").endsWith(" id-token-1")) << r.path.toStdString();
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer id-token-1"));
}

TEST_F(ScriptedIntakeServerTest, RefusalsOnTheWireKeepTheirMeaning)
{
    struct Case {
        const char *name;
        std::deque<HttpServerResponse> stage;
        std::deque<HttpServerResponse> complete;
        QString code;
        bool intakeRefused;
        // One request means that staging was refused and nothing was uploaded. Three means
        // staging, upload and the refused completion, with no probe afterwards, unlike the 503
        // case.
        int requestCount;
    };
    const std::vector<Case> cases {
        {"staging unauthenticated",
            {HttpServerResponse::json(401, Json {{"error", {{"status", "UNAUTHENTICATED"}, {"message", "sign in"}}}})},
            {}, QStringLiteral("unauthenticated"), true, 1},
        {"completion forbidden", {staged("staging")}, {HttpServerResponse::text(403, "no")},
            QStringLiteral("permission-denied"), false, 3},
    };
    for (const auto &c : cases) {
        requests.clear();
        // Assigning replaces the whole queue, so answers left over from an earlier case can't leak
        // into this one.
        replies[QStringLiteral("/stageBugReport")] = c.stage;
        replies[QStringLiteral("/completeBugReport")] = c.complete;
        try {
            runTask(repository->uploadReport(scripted()));
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const CallableFunctionsException &e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
            // The catch by reference keeps the real type, so the cast tells a refused intake from
            // a plain callable error. Only the staging refusal is expected to be the derived type.
            EXPECT_EQ(dynamic_cast<const BugReportIntakeRefusedException *>(&e) != nullptr, c.intakeRefused) << c.name;
        }
        EXPECT_EQ(static_cast<int>(requests.size()), c.requestCount) << c.name;
    }
}

} // namespace
} // namespace quintrel
