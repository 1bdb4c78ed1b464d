// The hosted documents adapter against a scripted service: what it sends, and how it treats
// answers that no honest service gives. The emulator runs the contract suite.

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_documents.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/host/in_process_app_check_channel.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/free_loopback_port.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Each test sets m_answer, runs one adapter call, then reads m_requests or the code that failure()
// returns. The server handler works on these members through the captured fixture, so a change to
// m_answer takes effect at the next request.
class CloudHostedDocumentsScripted : public ::testing::Test {
protected:
    CloudHostedDocumentsScripted()
        : m_server([this](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            // Recorded before the answer goes out, so a test that has its reply can rely on the
            // request being in the list.
            m_requests.push_back(request);
            HttpServerResponse answer = m_answer; // the same answer for every request
            co_return answer;
        }, [](const QByteArray &, const QString &) { return qint64(1 << 20); })
    {
        // The server has to listen before the adapter is made, because the adapter's endpoint is
        // the origin of the running server.
        EXPECT_TRUE(m_server.listen());
        m_docs = make(QUrl(m_server.origin()));
    }

    // Builds an adapter with an ID token but no attestation source. The endpoint is a parameter so
    // that a test can also aim one at an address where nobody answers. The adapter uses the
    // fixture's network manager and timers, so it must not outlive the fixture.
    std::unique_ptr<HostedCloudDocuments> make(QUrl endpoint)
    {
        HostedCloudDocuments::Options options;
        options.endpoint = std::move(endpoint);
        options.projectId = QStringLiteral("p");
        options.idToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("id-token"); };
        options.requestTimeoutMs = 5'000;
        return std::make_unique<HostedCloudDocuments>(std::move(options), m_http, m_timers);
    }

    // Runs the task to its end and gives the code of the backend exception it threw. A call that
    // succeeds gives an empty string, which matches none of the expected codes, so an unexpected
    // success fails the comparison. Other exception types pass through to the test.
    template <typename T> QString failure(QCoro::Task<T> task)
    {
        try {
            testing::runTask(std::move(task));
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.plugin(), cloud_plugin::documents());
            return e.code();
        }
        return {};
    }

    // Members are destroyed in reverse order: the adapter goes first, then the server, and only
    // then the answer and request list its handler uses and the network manager and timers the
    // adapter uses. Keep that order when adding members.
    QNetworkAccessManager m_http;
    QtTimerService m_timers;
    HttpServerResponse m_answer;
    std::vector<HttpServerRequest> m_requests;
    LoopbackHttpServer m_server;
    std::unique_ptr<HostedCloudDocuments> m_docs;
};

// One update with four kinds of field, each of which has to land in a different part of the
// commit.
TEST_F(CloudHostedDocumentsScripted, AnUpdateSendsItsMaskTransformsAndPrecondition)
{
    // An empty list of write results is enough for the update to count as done; the test is about
    // the request alone.
    m_answer = HttpServerResponse::json(200, Json {{"writeResults", Json::array()}});
    // "spec.hp" becomes a nested map in the fields but stays a dotted path in the mask. The
    // deleted "old" is in the mask without a value, which is what removes it. The server timestamp
    // is in neither and travels as a transform. "lap times" has a space, so its mask path is
    // quoted with backticks while its field key is not.
    testing::runTask(m_docs->update(DocumentRef::at(QStringLiteral("users/u/cars/c")),
        {{"spec.hp", 120}, {"old", cloudDeleteField()}, {"seen", cloudServerTimestamp()}, {"lap times", Json::array({1})}}));
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests[0].path, QStringLiteral("/v1/projects/p/databases/(default)/documents:commit"));
    EXPECT_EQ(m_requests[0].header("authorization"), QByteArray("Bearer id-token"));
    const Json expected = Json::parse(R"({"writes": [{
        "update": {"name": "projects/p/databases/(default)/documents/users/u/cars/c",
                   "fields": {"spec": {"mapValue": {"fields": {"hp": {"integerValue": "120"}}}},
                              "lap times": {"arrayValue": {"values": [{"integerValue": "1"}]}}}},
        "updateMask": {"fieldPaths": ["spec.hp", "old", "`lap times`"]},
        "updateTransforms": [{"fieldPath": "seen", "setToServerValue": "REQUEST_TIME"}],
        "currentDocument": {"exists": true}}]})");
    // Compares the full text, so a stray extra member in the request fails the test as well as a
    // missing one.
    EXPECT_EQ(parseJson(m_requests[0].body).dump(), Json(expected).dump());
}

// Builds its own adapter, because it needs an attestation source and a poll interval that make()
// does not set. The requests are counted in order: the listener's first, a get, the listener's
// second after the network returns, and a last get.
TEST_F(CloudHostedDocumentsScripted, RequestsCarryTheHostsTokenAndListenersAskAgainWhenBackOnline)
{
    SystemClock clock;
    InProcessAppCheckChannel host(clock);
    // The provider is installed without a token, so the first request has none to carry.
    testing::runTask(host.invoke(QStringLiteral("installProvider"), Json()));
    HostedCloudDocuments::Options options;
    options.endpoint = QUrl(m_server.origin());
    options.projectId = QStringLiteral("p");
    options.attestationToken = host.tokenSource();
    options.requestTimeoutMs = 5'000;
    options.pollIntervalMs = 3'600'000; // no poll of its own during the test
    HostedCloudDocuments docs(std::move(options), m_http, m_timers);
    // Serves the listener and both gets, since all of them ask for this document. It never
    // changes, which the snapshot count at the end depends on.
    m_answer = HttpServerResponse::json(
        200, Json {{"name", "projects/p/databases/(default)/documents/users/u/cars/c"}, {"fields", Json::object()}});
    const DocumentRef ref = DocumentRef::at(QStringLiteral("users/u/cars/c"));
    // Uses at() so that a missing request throws instead of reading past the end.
    const auto attestationOf = [this](std::size_t i) { return m_requests.at(i).header("x-firebase-appcheck"); };

    int snapshots = 0;
    Subscription listening = docs.listenDocument(
        ref, [&snapshots](const CloudDocumentSnapshot &) { ++snapshots; }, [](const CloudBackendException &) {});
    // The listener sends its request on its own, with no task to run to completion, so the test
    // waits for it to arrive.
    ASSERT_TRUE(testing::waitUntil([this] { return m_requests.size() == 1; }));
    EXPECT_TRUE(attestationOf(0).isEmpty()); // nothing pushed: unattested

    // Expires an hour after the real clock's time, well beyond the end of the test.
    testing::runTask(host.invoke(QStringLiteral("setToken"),
        Json {{"token", "pushed"}, {"expiresAtMillis", clock.nowUtcMs() + 3'600'000}}));
    // Exactly two requests are expected afterwards, so this also shows that a new token alone does
    // not make the listener ask again.
    testing::runTask(docs.get(ref));
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(attestationOf(1), QByteArray("pushed"));

    // Offline, the listener holds; back online it asks at once, with the token held now.
    testing::runTask(docs.disableNetwork());
    // Going back online has to cause the third request, as the listener's next poll is an hour
    // away.
    testing::runTask(docs.enableNetwork());
    ASSERT_TRUE(testing::waitUntil([this] { return m_requests.size() == 3; }));
    EXPECT_EQ(attestationOf(2), QByteArray("pushed"));

    // With the token cleared, the next request carries none, which shows the source is asked for
    // each request and the adapter keeps no copy.
    testing::runTask(host.invoke(QStringLiteral("clearToken"), Json()));
    testing::runTask(docs.get(ref));
    ASSERT_EQ(m_requests.size(), 4u);
    EXPECT_TRUE(attestationOf(3).isEmpty());
    // The listener asked twice and was given the same document, so only the first answer produced
    // a snapshot.
    EXPECT_EQ(snapshots, 1);
}

// Each answer is checked against what was asked for: a get must return the named document, and a
// query only direct children of its collection.
TEST_F(CloudHostedDocumentsScripted, AnswersOutsideWhatWasAskedAreRefused)
{
    const DocumentRef car = DocumentRef::at(QStringLiteral("users/u/cars/c"));
    const CloudQuery cars(CollectionRef::at(QStringLiteral("users/u/cars")));
    // The field is the same in each document, so the name alone decides whether it is accepted.
    const auto document = [](const char *name) {
        return Json {{"name", name}, {"fields", {{"n", {{"integerValue", "1"}}}}}};
    };
    // query picks between the collection query and the single get; code is what the call has to
    // fail with.
    struct Case {
        const char *name;
        HttpServerResponse answer;
        bool query;
        QString code;
    };
    // The get asks for users/u/cars/c in project p, so an answer for car d, for project q or with
    // ".." in its path is data loss even with status 200. A known error status maps to its own
    // code and an unknown one to the general code. For the query on users/u/cars, a car of user v
    // is outside the collection, and users/u/cars/c/laps/l is too deep.
    const Case cases[] = {
        {"another document", HttpServerResponse::json(200, document("projects/p/databases/(default)/documents/users/u/cars/d")),
            false, QStringLiteral("data-loss")},
        {"a path that climbs", HttpServerResponse::json(200, document("projects/p/databases/(default)/documents/users/u/../x/c")),
            false, QStringLiteral("data-loss")},
        {"another project", HttpServerResponse::json(200, document("projects/q/databases/(default)/documents/users/u/cars/c")),
            false, QStringLiteral("data-loss")},
        {"not JSON", HttpServerResponse::text(200, "<html>"), false, QStringLiteral("data-loss")},
        {"a refusal", HttpServerResponse::json(403, Json {{"error", {{"code", 403}, {"status", "PERMISSION_DENIED"}}}}), false,
            cloud_code::permissionDenied()},
        {"a status it does not know", HttpServerResponse::json(418, Json {{"error", {{"status", "TEAPOT"}}}}), false,
            cloud_code::unknown()},
        {"a document of another collection",
            HttpServerResponse::json(200, Json::array({Json {{"document", document("projects/p/databases/(default)/documents/users/v/cars/c")}}})),
            true, QStringLiteral("data-loss")},
        {"a document of a sub-collection",
            HttpServerResponse::json(200, Json::array({Json {{"document", document("projects/p/databases/(default)/documents/users/u/cars/c/laps/l")}}})),
            true, QStringLiteral("data-loss")},
    };
    for (const auto &c : cases) {
        m_answer = c.answer;
        // Both calls go through failure(), so an answer that is wrongly accepted shows up as an
        // empty code under the case's name.
        EXPECT_EQ(c.query ? failure(m_docs->query(cars)) : failure(m_docs->get(car)), c.code) << c.name;
    }

    // Nothing listens on this port, so the connection itself fails. The temporary adapter lives
    // until the whole expression ends, which covers the run of its task.
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(quintrel::testing::freeLoopbackPort()));
    EXPECT_EQ(failure(make(nowhere)->get(car)), cloud_code::unavailable());
}

} // namespace
} // namespace quintrel
