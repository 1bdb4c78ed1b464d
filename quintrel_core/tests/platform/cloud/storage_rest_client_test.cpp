/*
 * Checks a Storage REST client from its wire format up to its retry, time-out and error rules. One
 * test runs against the embedded backend in real time; most others use a small loopback server
 * that replays scripted answers and records the requests. For those, real sockets are combined
 * with virtual time: a driver serves socket events first and advances the fake clock only when all
 * is quiet, so pauses of seconds cost milliseconds. The timer wrapper remembers each one-shot
 * delay, which lets tests compare the exact retry pauses. Log entries are collected by the fixture
 * and checked for level, fields and leaked tokens.
 */
#include "quintrel_core/platform/cloud/http/storage_rest_client.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/tests/support/free_loopback_port.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <deque>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {

// Virtual time whose every requested delay is remembered.
class RecordingTimers final : public TimerService {
public:
    explicit RecordingTimers(FakeTime &time) : m_time(time) {}
    TimerHandle singleShot(qint64 delayMs, std::function<void()> callback) override
    {
        // Only one-shot delays are recorded; periodic timers pass straight through and never show
        // up in pauses().
        delays.push_back(delayMs);
        return m_time.singleShot(delayMs, std::move(callback));
    }
    TimerHandle periodic(qint64 intervalMs, std::function<void()> callback) override { return m_time.periodic(intervalMs, std::move(callback)); }
    // The pauses between attempts (the time-outs are far longer).
    std::vector<qint64> pauses() const
    {
        std::vector<qint64> result;
        for (qint64 delay : delays) {
            // The cut-off separates retry pauses from time-outs by size alone: delays of 300000,
            // 1000 and 300000 give just {1000}. A retry pause of ten seconds or more would be
            // dropped without notice.
            if (delay < 10'000)
                result.push_back(delay);
        }
        return result;
    }
    // Grows for as long as the fixture lives, so a test that runs several clients has to clear it
    // before it compares pauses.
    std::vector<qint64> delays;

private:
    FakeTime &m_time;
};

// Runs a task that talks to a loopback server: real socket events are served first, and
// virtual time moves on one second at a time only while nothing real is happening.
template <typename T>
T driveWithVirtualTime(QCoro::Task<T> task, FakeTime &time)
{
    bool done = false;
    std::exception_ptr error;
    // Optional, so that T needs no default constructor and stays empty when the task throws.
    std::optional<T> value;
    auto driver = [&]() -> QCoro::Task<> {
        try {
            // Both outcomes are stored rather than thrown out of the driver coroutine, so the loop
            // below ends on done in either case and the caller gets the error from a plain
            // rethrow.
            value.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    // A QCoro task starts running at once, so the request is already under way, up to its first
    // suspension, before the loop begins.
    auto running = driver();
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    int quietRounds = 0;
    // The cap turns a task that never ends into a thrown error instead of a hanging test run.
    for (int round = 0; !done && round < 200'000; ++round) {
        drainPostedEvents();
        // Any real event restarts the quiet count. Without that, virtual time could run past a
        // time-out while an answer is still on its way through the socket.
        if (dispatcher->processEvents(QEventLoop::AllEvents)) {
            quietRounds = 0;
            continue;
        }
        // WaitForMoreEvents blocks until something happens, and with silent sockets nothing would.
        // This real 2 ms timer makes sure that the wait returns.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(2);
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        // Three waits without progress count as idle, and then the clock moves one second. A pause
        // of 4000 ms thus takes four such moves, some 24 ms of real time. With no virtual timer
        // pending a move could wake nobody, so it is skipped.
        if (++quietRounds >= 3 && time.pendingTimers() > 0) {
            time.advance(1000);
            quietRounds = 0;
        }
    }
    if (!done)
        throw std::runtime_error("driveWithVirtualTime: task did not end");
    // Checked before value is read, because value is empty when the task threw.
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// Two kinds of "no token" can be made with this: nullopt, which the tests use for no App Check,
// and an empty string, which stands for nobody being signed in.
CloudTokenSource fixedToken(std::optional<QString> token)
{
    // The coroutine reads the captured token from the closure. That holds because it never
    // suspends, so it is finished before the call returns.
    return [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
}

HttpServerResponse storageError(int status, const QString &message)
{
    // Puts the message under error.message, the place from which the client is expected to take
    // the text of its exception.
    return HttpServerResponse::json(status, Json{{"error", Json{{"code", status}, {"message", toStd(message)}}}});
}

// A server that answers from a script, in order, and keeps what it was sent.
struct ScriptedStorage {
    ScriptedStorage()
        : server(
              [this](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
                  // Recorded before the script is consulted, so requests also counts calls for
                  // which no answer was left.
                  requests.push_back(request);
                  // A client that sends more than the script foresees gets a 500 rather than a
                  // hanging connection, and the surplus shows in the request count.
                  if (script.empty())
                      co_return storageError(500, QStringLiteral("No answer scripted."));
                  HttpServerResponse response = script.front();
                  script.pop_front();
                  co_return response;
              },
              [](const QByteArray &, const QString &) { return qint64(64 * 1024 * 1024); })
    {
        server.listen();
    }
    std::deque<HttpServerResponse> script;
    std::vector<HttpServerRequest> requests;
    // Declared last, so that script and requests exist before the handler can run and outlive the
    // server on destruction.
    LoopbackHttpServer server;
};

// Keeps log order and only the scope that the fixture's clients log under, so entries from the
// embedded backend do not disturb the counts.
std::vector<QString> messagesOf(const std::vector<DiagnosticLogEntry> &entries, DiagnosticLogLevel level)
{
    std::vector<QString> result;
    for (const auto &entry : entries) {
        if (entry.level == level && entry.scope == QStringLiteral("session_cloud_store"))
            result.push_back(entry.message);
    }
    return result;
}

// Returns the first match as a pointer into the vector passed in. The caller has to keep that
// vector in a variable; a temporary would leave the pointer dangling.
const DiagnosticLogEntry *findEntry(const std::vector<DiagnosticLogEntry> &entries, const QString &message)
{
    for (const auto &entry : entries) {
        if (entry.message == message)
            return &entry;
    }
    return nullptr;
}

// Only CloudBackendException is caught, so any other type escapes and fails the test by itself. If
// nothing is thrown the failure is recorded and an empty exception returned, which lets the
// caller's remaining checks run.
template <typename F>
CloudBackendException storageFailureOf(F &&run)
{
    try {
        run();
    } catch (const CloudBackendException &e) {
        return e;
    }
    ADD_FAILURE() << "no CloudBackendException";
    return CloudBackendException(QString(), QString());
}

// Hidden files are listed too, so a partial download under a dot name would not go unnoticed.
QStringList filesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

class StorageRestClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Raised before any client runs, as tests look up entries for retries and successful
        // uploads and not just warnings.
        runTask(m_logs.log.setVerbosity(DiagnosticLogVerbosity::debug));
    }

    std::unique_ptr<StorageRestClient> clientFor(const QString &origin, CloudTokenSource idToken = fixedToken(QStringLiteral("id-token")),
                                                 CloudTokenSource appCheck = fixedToken(std::nullopt))
    {
        // The App Check source comes first and the ID token source fourth. Both have the same
        // type, so swapping them would compile and send each token in the other's header.
        return std::make_unique<StorageRestClient>(std::move(appCheck), QStringLiteral("quintrel-test.bucket"), m_network, std::move(idToken),
                                                   QStringLiteral("session_cloud_store"), std::chrono::seconds(300),
                                                   QStringLiteral("telemetry"), origin, m_timers);
    }

    // Only builds the path. The folder "out" does not exist until a test creates it.
    QString dest(const QString &name) const { return m_dir.filePath(QStringLiteral("out/") + name); }

    QTemporaryDir m_dir;
    quintrel::testing::LoggingTestScope m_logs;
    FakeTime m_time;
    // Holds a reference to m_time and is initialised from it, so it has to stay below it.
    RecordingTimers m_timers{m_time};
    QNetworkAccessManager m_network;
};

TEST_F(StorageRestClientTest, MovesObjectsThroughTheEmbeddedBackend)
{
    // This test waits with runTask, which does not move m_time, so the client needs timers that
    // run by themselves.
    QtTimerService realTimers;
    auto backend = LocalCloudBackend::start(m_dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig{}, m_time);
    runTask(backend->signInLocalAccountForTesting());
    const QString idToken = runTask(backend->identity().idToken()).raw;
    const QString uid = backend->localAccount().uid;
    StorageRestClient client(fixedToken(std::nullopt), backend->config().storageBucket, m_network, fixedToken(idToken),
                             QStringLiteral("session_cloud_store"), std::chrono::seconds(300), QStringLiteral("telemetry"),
                             backend->config().storageHost, realTimers);
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("out"))));

    // The blank and the plus sign are there on purpose: both are easily changed when a name goes
    // through a query or a URL path.
    const QString path = QStringLiteral("users/%1/sessions/s 1/gps+raw.csv.gz").arg(uid);
    QByteArray bytes(300'000, '\0');
    // As 7 is odd, i * 7 modulo 256 runs through all byte values, so the content includes zeros,
    // line breaks and dashes that a text-minded multipart parser would trip over.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const auto stored = runTask(client.upload(bytes, QStringLiteral("application/gzip"), {{QStringLiteral("schema"), QStringLiteral("3")}}, path));
    EXPECT_TRUE(stored.generation.has_value());
    EXPECT_FALSE(stored.presumedCreated);
    const auto meta = backend->objectStore().metadata(CloudCaller::user(uid), path);
    EXPECT_EQ(meta.contentType, QStringLiteral("application/gzip"));
    EXPECT_EQ(meta.customMetadata.value(QStringLiteral("schema")), QStringLiteral("3"));

    // The last argument asks for create-only, and the path is already taken. The refusal is
    // reported as unauthorized, not as a code of its own.
    const auto again = storageFailureOf([&] { runTask(client.upload("other", QStringLiteral("text/plain"), {}, path, true)); });
    EXPECT_EQ(again.plugin(), cloud_plugin::storage());
    EXPECT_EQ(again.code(), cloud_code::unauthorized());
    EXPECT_TRUE(runTask(client.upload("new", QStringLiteral("text/plain"), {}, path + QStringLiteral(".new"), true)).generation.has_value());

    // The download replaces what the destination held.
    QFile old(dest(QStringLiteral("gps.csv.gz")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("stale");
    old.close();
    EXPECT_EQ(runTask(client.downloadToFile(dest(QStringLiteral("gps.csv.gz")), path)), bytes.size());
    QFile fetched(dest(QStringLiteral("gps.csv.gz")));
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), bytes);
    fetched.close();

    const auto missing = storageFailureOf([&] { runTask(client.downloadToFile(dest(QStringLiteral("missing")), path + QStringLiteral(".gone"))); });
    EXPECT_EQ(missing.code(), cloud_code::objectNotFound());
    const auto foreign = storageFailureOf([&] { runTask(client.downloadToFile(dest(QStringLiteral("foreign")), QStringLiteral("users/someone-else/x"))); });
    EXPECT_EQ(foreign.code(), cloud_code::unauthorized());
    // The listing also proves that the two failed downloads created no file, neither at their
    // destination nor beside it.
    EXPECT_EQ(filesIn(m_dir.filePath(QStringLiteral("out"))), QStringList{QStringLiteral("gps.csv.gz")});

    // Only the refusals warn: create-only and the foreign path, not the missing object.
    const auto warnings = messagesOf(m_logs.entries(), DiagnosticLogLevel::warning);
    EXPECT_EQ(warnings, (std::vector<QString>{QStringLiteral("Storage REST request failed."), QStringLiteral("Storage REST request failed.")}));
    // Searches the whole serialised entry, so a token inside a field would be found as well as one
    // in the message.
    for (const auto &entry : m_logs.entries())
        EXPECT_FALSE(entry.toJson().dump().find(toStd(idToken)) != std::string::npos) << "a token was logged";
}

TEST_F(StorageRestClientTest, SendsTheWireForm)
{
    ScriptedStorage storage;
    // Consumed in order by the two uploads and the download below. The empty generation in the
    // second answer has to be read as no generation at all.
    storage.script = {HttpServerResponse::json(200, Json{{"generation", "17"}}), HttpServerResponse::json(200, Json{{"generation", ""}}),
                      HttpServerResponse::text(200, "object bytes")};
    auto client = clientFor(storage.server.origin(), fixedToken(QStringLiteral("id-token")), fixedToken(QStringLiteral("app-check")));
    const QString path = QStringLiteral("users/u1/sessions/a b/x+y&z.csv");

    // The payload begins with a line break and two dashes, like a multipart delimiter, and has to
    // arrive unchanged. The metadata is given as b, a, while the body expected below lists a
    // before b.
    const auto first = driveWithVirtualTime(client->upload("\r\n--bytes", QStringLiteral("text/csv"),
                                                           {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}},
                                                           path, true),
                                            m_time);
    EXPECT_EQ(first, (StorageRestUploadResult{QStringLiteral("17"), false}));
    EXPECT_EQ(driveWithVirtualTime(client->upload("", QStringLiteral("text/csv"), {}, path), m_time), StorageRestUploadResult{});
    ASSERT_EQ(storage.requests.size(), 2u);

    const HttpServerRequest &up = storage.requests[0];
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.rawPath, "/v0/b/quintrel-test.bucket/o");
    // Fully decoded, the name has to equal the original path: an unescaped & would have cut it
    // short at "x+y".
    EXPECT_EQ(up.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), path);
    // Generation 0 means that no object may exist yet, which is how create-only is put to the
    // service. The plain upload must not send it.
    EXPECT_EQ(up.query.queryItemValue(QStringLiteral("ifGenerationMatch")), QStringLiteral("0"));
    EXPECT_FALSE(storage.requests[1].query.hasQueryItem(QStringLiteral("ifGenerationMatch")));
    std::vector<QByteArray> named;
    // Picks out four headers in the order received, so their relative order is checked while
    // headers added by the network layer are ignored.
    for (const auto &[name, value] : up.headers) {
        if (name == "authorization" || name == "x-goog-upload-protocol" || name == "content-type" || name == "x-firebase-appcheck")
            named.push_back(name);
    }
    EXPECT_EQ(named, (std::vector<QByteArray>{"authorization", "x-goog-upload-protocol", "content-type", "x-firebase-appcheck"}));
    EXPECT_EQ(up.header("authorization"), "Firebase id-token");
    EXPECT_EQ(up.header("x-goog-upload-protocol"), "multipart");
    EXPECT_EQ(up.header("x-firebase-appcheck"), "app-check");
    EXPECT_EQ(up.header("content-length").toLongLong(), up.body.size());

    const QByteArray contentType = up.header("content-type");
    ASSERT_TRUE(contentType.startsWith("multipart/related; boundary="));
    // The prefix "multipart/related; boundary=" is 28 characters long, so what follows it is the
    // bare boundary.
    const QByteArray boundary = contentType.mid(28);
    // The JSON part comes first, then the payload part. The payload's own leading line break
    // follows the blank line that ends the part headers, and nothing follows the closing dashes. A
    // single byte more or less fails the comparison.
    const QByteArray expected = "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n"
        + R"({"name":"users/u1/sessions/a b/x+y&z.csv","contentType":"text/csv","metadata":{"a":"1","b":"2"}})" + "\r\n--" + boundary
        + "\r\nContent-Type: text/csv\r\n\r\n\r\n--bytes\r\n--" + boundary + "--";
    EXPECT_EQ(up.body, expected);

    // Every upload draws a boundary of its own.
    const QRegularExpression form(QStringLiteral("^quintrel-[0-9a-f]{24}$"));
    const QByteArray second = storage.requests[1].header("content-type").mid(28);
    // Nine characters for "quintrel-" and 24 hex digits make 33.
    EXPECT_EQ(boundary.size(), 33);
    EXPECT_TRUE(form.match(QString::fromLatin1(boundary)).hasMatch());
    EXPECT_TRUE(form.match(QString::fromLatin1(second)).hasMatch());
    EXPECT_NE(boundary, second);

    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("out"))));
    // "object bytes" has 12 characters; the return value is the number of bytes written.
    EXPECT_EQ(driveWithVirtualTime(client->downloadToFile(dest(QStringLiteral("x")), path), m_time), 12);
    const HttpServerRequest &down = storage.requests[2];
    EXPECT_EQ(down.method, "GET");
    // The whole object name is one path segment, so its slashes become %2F along with %20, %2B and
    // %26. Slashes left as they are would address a different resource.
    EXPECT_EQ(down.rawPath, "/v0/b/quintrel-test.bucket/o/users%2Fu1%2Fsessions%2Fa%20b%2Fx%2By%26z.csv");
    EXPECT_EQ(down.query.queryItemValue(QStringLiteral("alt")), QStringLiteral("media"));
    EXPECT_EQ(down.header("authorization"), "Firebase id-token");
    EXPECT_EQ(down.header("x-firebase-appcheck"), "app-check");
}

// One row of the upload table. A row with result expects success and ignores code; a row without
// one expects a failure with that code, and message is compared only if given.
struct UploadCase {
    const char *name;
    bool createOnly;
    std::vector<HttpServerResponse> script;
    std::optional<StorageRestUploadResult> result; // or the failure code
    QString code;
    std::vector<qint64> pauses;
    std::optional<QString> message = std::nullopt;
};

TEST_F(StorageRestClientTest, RetriesAndClassifiesUploads)
{
    const QString appCheckRefused = QStringLiteral("The App Check token is invalid or expired.");
    // In create-only mode a 403 or 412 after a 500 counts as success with presumedCreated set,
    // since the earlier attempt may have stored the object before it failed. After a 429 the same
    // 403 stays a refusal, because a throttled request was not carried out. Retries stop after
    // three attempts, with pauses of 1000 and then 4000 ms; the other 4xx rows end at once.
    const std::vector<UploadCase> cases{
        {"503 then 201", false, {storageError(503, "busy"), HttpServerResponse::json(201, Json{{"generation", "5"}})},
         StorageRestUploadResult{QStringLiteral("5"), false}, {}, {1000}},
        {"create-only 500 then 403", true, {storageError(500, "oops"), storageError(403, "exists")},
         StorageRestUploadResult{std::nullopt, true}, {}, {1000}},
        {"create-only 403 first", true, {storageError(403, "exists")}, std::nullopt, cloud_code::unauthorized(), {}, QStringLiteral("exists")},
        // A hosted storage service reports the failed "ifGenerationMatch=0" precondition as 412.
        {"create-only 500 then 412", true, {storageError(500, "oops"), storageError(412, "precondition")},
         StorageRestUploadResult{std::nullopt, true}, {}, {1000}},
        {"create-only 412 first", true, {storageError(412, "precondition")}, std::nullopt, cloud_code::unauthorized(), {}},
        {"412 on a plain upload", false, {storageError(412, "precondition")}, std::nullopt, cloud_code::unknown(), {}},
        {"create-only 429 then 403", true, {storageError(429, "slow down"), storageError(403, "exists")}, std::nullopt,
         cloud_code::unauthorized(), {1000}},
        {"three 500", false, {storageError(500, "a"), storageError(500, "b"), storageError(500, "backend down")}, std::nullopt,
         cloud_code::unknown(), {1000, 4000}, QStringLiteral("backend down")},
        {"401 App Check", false, {storageError(401, appCheckRefused)}, std::nullopt, cloud_code::unauthorizedApp(), {}},
        {"401", false, {storageError(401, "The ID token is invalid or expired.")}, std::nullopt, cloud_code::unauthenticated(), {}},
        {"402", false, {storageError(402, "pay")}, std::nullopt, cloud_code::quotaExceeded(), {}},
        {"400 without JSON", false, {HttpServerResponse::text(400, "nope")}, std::nullopt, cloud_code::unknown(), {},
         QStringLiteral("Storage upload failed with 400.")},
    };
    for (const UploadCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStorage storage;
        storage.script.assign(c.script.begin(), c.script.end());
        // All rows share the fixture's timers, so pauses left from the row before would be counted
        // again.
        m_timers.delays.clear();
        auto client = clientFor(storage.server.origin());
        auto run = [&] { return driveWithVirtualTime(client->upload("payload", QStringLiteral("text/plain"), {}, QStringLiteral("users/u/o"), c.createOnly), m_time); };
        if (c.result) {
            EXPECT_EQ(run(), *c.result);
        } else {
            const auto failure = storageFailureOf(run);
            EXPECT_EQ(failure.plugin(), cloud_plugin::storage());
            EXPECT_EQ(failure.code(), c.code);
            if (c.message) {
                EXPECT_EQ(failure.message(), *c.message);
            }
        }
        // Catches errors in both directions: a missing retry leaves answers unused, and a surplus
        // one adds a request.
        EXPECT_EQ(storage.requests.size(), c.script.size());
        EXPECT_EQ(m_timers.pauses(), c.pauses);
    }

    // The first row's retry and success, as logged.
    const auto entries = m_logs.entries();
    const auto *retry = findEntry(entries, QStringLiteral("Storage REST request failed transiently; retrying."));
    ASSERT_TRUE(retry && retry->fields);
    EXPECT_EQ((*retry->fields)["category"], "http");
    EXPECT_EQ((*retry->fields)["status"], 503);
    EXPECT_EQ((*retry->fields)["attempt"], 1);
    const auto *uploaded = findEntry(entries, QStringLiteral("Uploaded an object over Storage REST."));
    ASSERT_TRUE(uploaded && uploaded->fields);
    // Attempts are counted from 1, so the success after one retry is attempt 2. The size is that
    // of "payload", 7 bytes.
    EXPECT_EQ((*uploaded->fields)["attempt"], 2);
    EXPECT_EQ((*uploaded->fields)["sizeBytes"], 7);
    EXPECT_NE(findEntry(entries, QStringLiteral("Storage create refused after an ambiguous attempt; the earlier attempt may have landed.")), nullptr);
}

TEST_F(StorageRestClientTest, FailsWithoutSendingWhenNobodyIsSignedIn)
{
    ScriptedStorage storage;
    // The source does answer, but with an empty token. The client has to treat that as no session
    // and stop before any request leaves.
    auto client = clientFor(storage.server.origin(), fixedToken(QString()));
    const auto failure = storageFailureOf([&] { driveWithVirtualTime(client->upload("x", QStringLiteral("text/plain"), {}, QStringLiteral("a")), m_time); });
    EXPECT_EQ(failure.code(), cloud_code::unauthenticated());
    EXPECT_EQ(failure.message(), QStringLiteral("No Firebase session for the Storage request."));
    EXPECT_TRUE(storage.requests.empty());
}

TEST_F(StorageRestClientTest, CallsWithoutAppCheckWhenItsSourceFails)
{
    ScriptedStorage storage;
    storage.script = {HttpServerResponse::json(200, Json::object())};
    CloudTokenSource failing = []() -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("attestation down");
        // Never reached, but the co_return makes the lambda a coroutine. The exception is
        // therefore kept in the task and appears when the client awaits it, not at the call.
        co_return std::nullopt;
    };
    auto client = clientFor(storage.server.origin(), fixedToken(QStringLiteral("id-token")), failing);
    driveWithVirtualTime(client->upload("x", QStringLiteral("text/plain"), {}, QStringLiteral("a")), m_time);
    ASSERT_EQ(storage.requests.size(), 1u);
    // An absent header reads as empty. The upload went ahead, so a failing App Check source costs
    // only this header, unlike a missing ID token.
    EXPECT_TRUE(storage.requests[0].header("x-firebase-appcheck").isEmpty());
    const auto entries = m_logs.entries();
    const auto *warning = findEntry(entries, QStringLiteral("App Check token unavailable; calling Storage without one."));
    ASSERT_TRUE(warning && warning->fields);
    // The field holds the type of the exception and not its text, "attestation down".
    EXPECT_EQ((*warning->fields)["error"], "runtime_error");
}

TEST_F(StorageRestClientTest, GivesUpAfterThreeSocketFailures)
{
    // Nothing listens on this port, so every attempt fails at the socket and no HTTP status is
    // ever seen.
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(quintrel::testing::freeLoopbackPort());
    auto client = clientFor(origin);
    const auto failure = storageFailureOf([&] { driveWithVirtualTime(client->upload("x", QStringLiteral("text/plain"), {}, QStringLiteral("a")), m_time); });
    EXPECT_EQ(failure.code(), cloud_code::unknown());
    EXPECT_FALSE(failure.message().value_or(QString()).isEmpty());
    // Socket failures follow the same schedule as a 500: two pauses, three attempts, then the
    // error.
    EXPECT_EQ(m_timers.pauses(), (std::vector<qint64>{1000, 4000}));
}

TEST_F(StorageRestClientTest, DownloadsRetryAndLeaveNothingBehindOnFailure)
{
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("out"))));
    const QString out = m_dir.filePath(QStringLiteral("out"));
    {
        ScriptedStorage storage;
        // The second answer has ten bytes, the size returned below. The 503 before it costs one
        // pause of 1000 ms.
        storage.script = {storageError(503, "busy"), HttpServerResponse::text(200, "0123456789")};
        auto client = clientFor(storage.server.origin());
        EXPECT_EQ(driveWithVirtualTime(client->downloadToFile(dest(QStringLiteral("a")), QStringLiteral("users/u/a")), m_time), 10);
        EXPECT_EQ(m_timers.pauses(), std::vector<qint64>{1000});
    }
    {
        ScriptedStorage storage;
        storage.script = {HttpServerResponse::text(200, "0123456789")};
        auto client = clientFor(storage.server.origin());
        const auto failure = storageFailureOf([&] {
            // The limit of 9 is one byte below the body of 10. The destination is the file fetched
            // just before, so a refused download must also leave existing content alone.
            driveWithVirtualTime(client->downloadToFile(dest(QStringLiteral("a")), QStringLiteral("users/u/a"), 9), m_time);
        });
        EXPECT_EQ(failure.code(), cloud_code::downloadSizeExceeded());
        // Asking again would bring the same oversized object, so there is no second request.
        EXPECT_EQ(storage.requests.size(), 1u);
    }
    {
        ScriptedStorage storage;
        storage.script = {storageError(404, "No such object.")};
        auto client = clientFor(storage.server.origin());
        const auto failure = storageFailureOf([&] { driveWithVirtualTime(client->downloadToFile(dest(QStringLiteral("b")), QStringLiteral("users/u/b")), m_time); });
        EXPECT_EQ(failure.code(), cloud_code::objectNotFound());
        EXPECT_EQ(failure.message(), QStringLiteral("No such object."));
    }
    // The one good download stays; the failed ones left neither a file nor a partial one.
    EXPECT_EQ(filesIn(out), QStringList{QStringLiteral("a")});
    QFile kept(dest(QStringLiteral("a")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Still the ten bytes of the first download, although a later one to the same path failed.
    EXPECT_EQ(kept.readAll(), "0123456789");
    EXPECT_TRUE(messagesOf(m_logs.entries(), DiagnosticLogLevel::warning).size() == 1u); // the size, not the 404
}

TEST_F(StorageRestClientTest, AStalledDownloadTimesOutWithoutRetryOrLeftovers)
{
    // Sends the head and a part of the body, then nothing more.
    QTcpServer stalling;
    int connections = 0;
    // Declared after the server and so destroyed before it. Each socket is a child of the server,
    // and deleting it first takes it off the parent's list, which avoids a second delete.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QObject::connect(&stalling, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = stalling.nextPendingConnection()) {
            // Counted per connection, so a retry after the time-out would show as 2.
            ++connections;
            sockets.emplace_back(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                // Announces 1000 bytes and sends 10, so the client has a good status and some data
                // but no end of the body.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
            });
        }
    });
    ASSERT_TRUE(stalling.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("out"))));
    auto client = clientFor(QStringLiteral("http://127.0.0.1:%1").arg(stalling.serverPort()));

    const qint64 started = m_time.monotonicMs();
    const auto failure = storageFailureOf([&] { driveWithVirtualTime(client->downloadToFile(dest(QStringLiteral("c")), QStringLiteral("users/u/c")), m_time); });
    EXPECT_EQ(failure.code(), cloud_code::retryLimitExceeded());
    EXPECT_EQ(failure.message(), QStringLiteral("The Storage download did not finish in time."));
    // Measured in virtual time. Together with the upper bound below it shows that the stall limit
    // ended the download, well before the 300 seconds given to the client could.
    EXPECT_GE(m_time.monotonicMs() - started, StorageRestClient::kStallLimitMs);
    EXPECT_LT(m_time.monotonicMs() - started, 300'000);
    EXPECT_EQ(connections, 1);
    // Ten bytes had already arrived, so any partial file has to be removed on this path too.
    EXPECT_TRUE(filesIn(m_dir.filePath(QStringLiteral("out"))).isEmpty());
}

TEST(StorageRestClientConfig, TakesAHostOrAnOrigin)
{
    // A bare host gets https. A full origin keeps its scheme and port, and a lone trailing slash
    // is dropped, as the third case shows.
    EXPECT_EQ(StorageRestClient::storageOriginOf(QStringLiteral("storage.example")), QUrl(QStringLiteral("https://storage.example")));
    EXPECT_EQ(StorageRestClient::storageOriginOf(QStringLiteral("http://127.0.0.1:5123")), QUrl(QStringLiteral("http://127.0.0.1:5123")));
    EXPECT_EQ(StorageRestClient::storageOriginOf(QStringLiteral("https://storage.example:8443/")), QUrl(QStringLiteral("https://storage.example:8443")));
    // In order: nothing at all, plain http to a host that is not loopback, a scheme other than
    // http or https, a path, and user information. Plain http is accepted for the loopback address
    // above.
    for (const char *refused : {"", "http://storage.example", "ftp://127.0.0.1", "https://storage.example/path", "https://user@storage.example"})
        EXPECT_THROW(StorageRestClient::storageOriginOf(QString::fromLatin1(refused)), CloudBackendConfigError) << refused;
}

TEST(StorageRestClientConfig, ScalesTheAttemptTimeOutWithTheBody)
{
    FakeTime time;
    QNetworkAccessManager network;
    // The token sources can be empty because nothing is sent; only the time-out calculation is
    // called.
    StorageRestClient client({}, QStringLiteral("b"), network, {}, QStringLiteral("s"), std::chrono::seconds(300), QStringLiteral("telemetry"),
                             QStringLiteral("storage.example"), time);
    // The time grows at 32768 bytes a second: 9830400 / 32768 is 300 s and 41943040 / 32768 is
    // 1280 s.
    EXPECT_EQ(client.attemptTimeoutMs(9'830'400), 300'000);   // 9.375 MiB
    EXPECT_EQ(client.attemptTimeoutMs(41'943'040), 1'280'000); // 40 MiB
    // The 33 extra bytes take 1.007 ms, which adds one whole millisecond. With 32 bytes it would
    // be 0.98 ms, so this pins the calculation to milliseconds rather than whole seconds.
    EXPECT_EQ(client.attemptTimeoutMs(9'830'433), 300'001);
}

} // namespace
