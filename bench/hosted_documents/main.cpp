// What the hosted protocol costs: a document write (a set, one commit) and a query answering
// 1,000 documents against the document database emulator, beside the same figures of the
// embedded store, and the share of each request that our encoding and decoding take.
//
//   scripts/hosted-emulators start build/hosted_emulators
//   build/bench/bench_hosted_documents build/hosted_emulators/emulators.json
//   scripts/hosted-emulators stop build/hosted_emulators
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_documents.h"
#include "quintrel_core/platform/cloud/hosted/hosted_document_values.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quintrel;

namespace {

// Runs the same workload through the CloudDocuments interface against two stores, the hosted
// client talking to an emulator and an embedded store in a temporary folder. measure() times
// single writes and then whole queries, and returns the medians. codecMs() times the encoding and
// decoding alone, with no requests, so that its figures can be given as a share of the hosted
// ones. runBench() reads the emulator's address from a state file, builds both stores and prints
// the three lines; main waits for it and returns its exit code.
constexpr int kWrites = 200;
constexpr int kQueryDocuments = 1000;
constexpr int kQueryRuns = 10;

double medianOf(std::vector<double> values)
{
    // Sorts its own copy. An even count takes the upper of the two middle values: ten queries give
    // the sixth smallest.
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A session summary of the size the sync writes.
Json benchSession(int n)
{
    // Start times lie one minute apart (60,000,000 µs) and the numbers vary with n, but trackId is
    // the same in every session, so the query on it matches them all.
    return Json {{"trackId", "circuit"}, {"startedAt", toJson(CloudTimestamp {1'700'000'000'000'000 + qint64(n) * 60'000'000})},
        {"laps", n % 30}, {"bestLapMs", 90'000 + n}, {"distanceM", 41'234.5 + n},
        {"car", {{"id", "car-1"}, {"name", "Track car"}, {"tyres", {{"front", "R888"}, {"rear", "R888"}}}}},
        {"tags", Json::array({"dry", "club", "morning"})},
        {"sectors", Json::array({31'002 + n, 29'877, 30'101})}, {"notes", "Braked late into the hairpin."}};
}

struct BenchFigures {
    double writeMs = 0;
    double queryMs = 0;
};

// The store is held by reference across suspensions and must outlive the task; root is taken by
// value so that the coroutine keeps its own copy. Timed writes go to one collection and the
// query's documents to another, so the writes never show up in the answer.
QCoro::Task<BenchFigures> measure(CloudDocuments &docs, QString root)
{
    BenchFigures figures;
    std::vector<double> writes;
    for (int i = 0; i < kWrites; ++i) {
        QElapsedTimer t;
        t.start();
        // The 200 writes go round 20 documents, so each is set ten times and most writes replace
        // an existing one.
        co_await docs.set(DocumentRef::at(root + QStringLiteral("/writes/w%1").arg(i % 20)), benchSession(i));
        writes.push_back(t.nsecsElapsed() / 1e6);
    }
    figures.writeMs = medianOf(writes);

    const CollectionRef sessions = CollectionRef::at(root + QStringLiteral("/sessions"));
    // Fills the collection in four untimed commits of 250. kQueryDocuments must stay a multiple of
    // 250, since the division drops a remainder. Ids are padded to four digits: chunk 2 with i = 5
    // gives s0505.
    for (int chunk = 0; chunk < kQueryDocuments / 250; ++chunk) {
        auto batch = docs.batch();
        for (int i = 0; i < 250; ++i)
            batch->set(sessions.doc(QStringLiteral("s%1").arg(chunk * 250 + i, 4, 10, QLatin1Char('0'))), benchSession(chunk * 250 + i));
        co_await batch->commit();
    }
    std::vector<double> queries;
    for (int run = 0; run < kQueryRuns; ++run) {
        QElapsedTimer t;
        t.start();
        const CloudQuerySnapshot answer = co_await docs.query(CloudQuery(sessions).whereEqualTo("trackId", "circuit"));
        queries.push_back(t.nsecsElapsed() / 1e6);
        // A wrong count is only reported on stderr; the run's time still enters the median.
        if (answer.documents.size() != kQueryDocuments)
            std::fprintf(stderr, "the query gave %zu documents\n", answer.documents.size());
    }
    figures.queryMs = medianOf(queries);
    co_return figures;
}

// Our side of one request: encoding a write, or decoding a query's answer.
std::pair<double, double> codecMs()
{
    std::vector<Json> encodedAnswer;
    encodedAnswer.reserve(kQueryDocuments);
    QElapsedTimer t;
    t.start();
    constexpr int kRounds = 200;
    // Builds the session, turns it into hosted fields and serializes the commit body, so the
    // average includes making the sample itself.
    for (int i = 0; i < kRounds; ++i) {
        const Json fields = hostedFieldsOf(benchSession(i));
        QByteArray body = toJsonBytes(Json {{"writes", Json::array({Json {{"update", {{"fields", fields}}}}})}});
        (void)body;
    }
    const double encodeMs = t.nsecsElapsed() / 1e6 / kRounds;
    // The answer is put together and serialized between the two timings; the restart below keeps
    // that out of the decoding figure.
    Json answer = Json::array();
    for (int i = 0; i < kQueryDocuments; ++i)
        answer.push_back(Json {{"document", {{"name", "projects/p/databases/(default)/documents/x/s"}, {"fields", hostedFieldsOf(benchSession(i))}}}});
    const QByteArray text = toJsonBytes(answer);
    t.restart();
    // A round parses the whole text and then converts the fields of each of the 1,000 documents,
    // so the result is per query, not per document.
    for (int run = 0; run < 3; ++run) {
        const Json parsed = parseJson(text);
        for (const Json &part : parsed)
            (void)dataOfHostedFields(part.at("document").at("fields"));
    }
    const double decodeMs = t.nsecsElapsed() / 1e6 / 3;
    return {encodeMs, decodeMs};
}

QCoro::Task<int> runBench(QString stateFile)
{
    QFile state(stateFile);
    // A file that cannot be opened and one that does not parse end the same way, as does a state
    // without a documents address: a message and exit code 2.
    const auto emulators = state.open(QIODevice::ReadOnly) ? tryParseJson(state.readAll()) : std::nullopt;
    if (!emulators || !jsonString(*emulators, "documents")) {
        std::fprintf(stderr, "no emulator state in \"%s\": start them with scripts/hosted-emulators start <folder>\n",
            qPrintable(stateFile));
        co_return 2;
    }
    QNetworkAccessManager http;
    QtTimerService timers;
    HostedCloudDocuments::Options options;
    options.endpoint = QUrl(*jsonString(*emulators, "documents"));
    options.projectId = jsonString(*emulators, "projectId").value_or(QStringLiteral("demo-quintrel"));
    options.idToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("owner"); };
    HostedCloudDocuments hosted(options, http, timers);

    // Declared before the store, so that on return the store is destroyed first and its database
    // file is closed before the folder is removed.
    QTemporaryDir dir;
    SystemClock clock;
    auto store = LocalCloudDocumentStore::open(dir.filePath(QStringLiteral("documents.sqlite")), CloudAccessRules::standard(), clock);
    auto local = store->documentsFor([] { return CloudCaller::backend(); });

    // A fresh id for each start of the program, so a repeat against an emulator still running does
    // not meet earlier documents. The embedded store is new each time and can use a fixed path.
    const QString run = QStringLiteral("bench/") + QUuid::createUuid().toString(QUuid::Id128);
    // One store after the other, never together, so neither slows the other's figures.
    const BenchFigures hostedFigures = co_await measure(hosted, run);
    const BenchFigures localFigures = co_await measure(*local, QStringLiteral("bench/local"));
    const auto [encodeMs, decodeMs] = codecMs();
    std::printf("emulator: doc_write_ms=%.3f query_1000_ms=%.3f\n", hostedFigures.writeMs, hostedFigures.queryMs);
    std::printf("local:    doc_write_ms=%.3f query_1000_ms=%.3f\n", localFigures.writeMs, localFigures.queryMs);
    // Both shares are taken against the emulator's medians: 0.05 ms of encoding in a 2 ms write
    // prints 2.5 %.
    std::printf("codec:    encode_write_ms=%.4f (%.1f %% of a write) decode_1000_ms=%.3f (%.1f %% of the query)\n", encodeMs,
        100.0 * encodeMs / hostedFigures.writeMs, decodeMs, 100.0 * decodeMs / hostedFigures.queryMs);
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A path on the command line wins over the environment variable.
    const QString stateFile = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("QUINTREL_HOSTED_EMULATORS");
    // Turns the event loop until the coroutine ends, which the network replies need in order to
    // arrive.
    return QCoro::waitFor(runBench(stateFile));
}
