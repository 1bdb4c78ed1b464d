// The embedded backend's three speed goals: a document written in a transaction, a query
// answering 1,000 documents, and a callable round trip over the loopback interface.
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"

#include "bench/support/median.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quintrel;

namespace {

using quintrel::bench::median;

// Runs the three measurements one after another and returns the process exit code: 1 as soon as a
// query or a call answers wrongly, with no figures printed. Signing in comes first because the
// document paths contain the account's uid.
QCoro::Task<int> runBench(LocalCloudBackend &backend)
{
    co_await backend.signInLocalAccountForTesting();
    const QString uid = backend.localAccount().uid;
    CloudDocuments &docs = backend.documents();

    constexpr int kWrites = 2000;
    const auto counter = DocumentRef::at(QStringLiteral("users/%1/counters/laps").arg(uid));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kWrites; ++i) {
        // The lambda is a coroutine, and its captures live in the lambda object rather than in the
        // coroutine frame. Holding it in a named variable keeps them alive until runTransaction
        // has finished. The counter document is missing at first, so the first run writes 1 and,
        // as the runs are awaited in turn, the last writes 2000.
        auto body = [&counter, i](CloudTransaction &tx) -> QCoro::Task<void> {
            const auto snapshot = co_await tx.get(counter);
            const qint64 count = snapshot.exists() ? snapshot.data->value("count", qint64(0)) : 0;
            tx.set(counter, Json{{"count", count + 1}, {"last", i}});
        };
        co_await docs.runTransaction(body);
    }
    // A mean over the 2000 transactions, each a read and a write: 400 ms in total would give 200
    // µs.
    const double docWriteUs = timer.nsecsElapsed() / 1000.0 / kWrites;

    const auto sessions = CollectionRef::at(QStringLiteral("users/%1/sessions").arg(uid));
    for (int chunk = 0; chunk < 10; ++chunk) {
        auto batch = docs.batch();
        for (int i = 0; i < 100; ++i) {
            // Numbers the documents 0 to 999 across the ten batches: chunk 3 with i = 7 gives
            // s307.
            const int n = chunk * 100 + i;
            batch->set(sessions.doc(QStringLiteral("s%1").arg(n)),
                       Json{{"trackId", "circuit"}, {"startedAtMs", 1'700'000'000'000 + qint64(n) * 60'000}, {"laps", n % 30},
                            {"bestLapMs", 90'000 + n}, {"car", Json{{"id", "car-1"}, {"name", "Track car"}}}, {"tags", Json::array({"dry", "club"})}});
        }
        co_await batch->commit();
    }
    std::vector<double> queryMs;
    // Every seeded document has this trackId, so the filter drops none and the answer must hold
    // all 1000.
    const auto query = CloudQuery(sessions).whereEqualTo(QStringLiteral("trackId"), "circuit").orderBy(QStringLiteral("startedAtMs"), true);
    for (int i = 0; i < 20; ++i) {
        timer.restart();
        const auto answer = co_await docs.query(query);
        queryMs.push_back(timer.nsecsElapsed() / 1e6);
        if (answer.documents.size() != 1000) {
            std::fprintf(stderr, "query answered %zu documents\n", answer.documents.size());
            co_return 1;
        }
    }

    QNetworkAccessManager network;
    // The appId is placed between the quotes as it is, so it must not contain characters that JSON
    // needs escaped. An appId of x gives {"data":{"appId":"x"}}.
    const QByteArray body = R"({"data":{"appId":")" + backend.config().appId.toUtf8() + R"("}})";
    const QByteArray bearer = "Bearer " + (co_await backend.identity().idToken()).raw.toLatin1();
    std::vector<double> callMs;
    for (int i = 0; i < 200; ++i) {
        QNetworkRequest request(QUrl(backend.config().callableOrigin + QStringLiteral("/mintDesktopAppCheckToken")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("Authorization", bearer);
        // Restarted after the request is built, so the time covers posting, waiting and reading
        // the reply. The token was fetched once, before the loop.
        timer.restart();
        std::unique_ptr<QNetworkReply> reply(network.post(request, body));
        co_await reply.get();
        reply->readAll();
        callMs.push_back(timer.nsecsElapsed() / 1e6);
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            std::fprintf(stderr, "callable answered %d\n", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            co_return 1;
        }
    }
    // Queries and calls report medians, so one slow run, such as the first call's connection
    // setup, hardly moves the result.
    std::printf("doc_write_us=%.0f query_1000_ms=%.1f callable_roundtrip_ms=%.2f\n", docWriteUs, median(queryMs), median(callMs));
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SystemClock clock;
    auto backend = LocalCloudBackend::start(dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig{}, clock);
    // waitFor runs an event loop until the coroutine ends, which the network replies need; that is
    // why the application object is created first.
    return QCoro::waitFor(runBench(*backend));
}
