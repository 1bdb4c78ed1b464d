// What every document store promises, run against the embedded store and against the hosted
// protocol's emulator. Both run in real time; listeners of a polling store deliver eventually,
// so the listener cases ask for the answers in order, not for every intermediate one.

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_documents.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_rest_service.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/hosted_emulators.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

#include <limits>

namespace quintrel {
namespace {

using ContractBody = CloudDocuments::TransactionBody;

// One store under test, with its own part of the database.
class ContractStore {
public:
    virtual ~ContractStore() = default;
    virtual CloudDocuments &documents() = 0;
    // Path prefix for everything a test reads or writes, set by the concrete store's constructor.
    // It has to be a document path, with an even number of segments: runs/local plus cars/c1 makes
    // four, which is again a document.
    QString root;
};

// Calls the embedded store directly in this process, on a database file in a temporary directory.
class LocalContractStore final : public ContractStore {
public:
    LocalContractStore()
    {
        root = QStringLiteral("runs/local");
        m_store = LocalCloudDocumentStore::open(m_dir.filePath(QStringLiteral("documents.sqlite")), CloudAccessRules::standard(), m_clock);
        m_docs = m_store->documentsFor([] { return CloudCaller::backend(); });
    }
    CloudDocuments &documents() override { return *m_docs; }

private:
    // Members are destroyed in reverse order, so the documents object goes before the store it
    // came from, the store before the clock it was given, and the directory last, once the
    // database is closed. Keep this order when adding members.
    QTemporaryDir m_dir;
    SystemClock m_clock;
    std::unique_ptr<LocalCloudDocumentStore> m_store;
    std::unique_ptr<CloudDocuments> m_docs;
};

// Talks to an emulator whose address and project id are handed in; unlike the other two stores, it
// does not start its own backend.
class HostedContractStore final : public ContractStore {
public:
    explicit HostedContractStore(const testing::HostedEmulators &emulators)
    {
        root = testing::hostedRunPrefix();
        HostedCloudDocuments::Options options;
        options.endpoint = QUrl(emulators.documents);
        options.projectId = emulators.projectId;
        // The emulator treats this bearer as the project's owner, as the embedded store's
        // backend caller.
        options.idToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("owner"); };
        // Sets how late a listener may hear of a change: this store is polled, so about a quarter
        // of a second can pass before a write shows up.
        options.pollIntervalMs = 250;
        m_docs = std::make_unique<HostedCloudDocuments>(std::move(options), m_http, m_timers);
    }
    CloudDocuments &documents() override { return *m_docs; }

private:
    // Declared before the client that uses them, so that they are still alive while it is
    // destroyed.
    QNetworkAccessManager m_http;
    QtTimerService m_timers;
    std::unique_ptr<HostedCloudDocuments> m_docs;
};

// The embedded backend as another install on this computer reaches it: the hosted protocol's
// client over the backend's loopback service, signed in as the backend's owner.
class ServedContractStore final : public ContractStore {
public:
    ServedContractStore()
    {
        m_backend = LocalCloudBackend::start(m_dir.path(), CloudBackendConfig {}, m_clock);
        const CloudUser owner = m_backend->localAccount();
        // This client signs in with a user's token and not as the backend caller, so the tests
        // stay inside that user's own subtree.
        root = QStringLiteral("users/") + owner.uid;
        HostedCloudDocuments::Options options;
        // Read from the running backend, not from the default configuration passed to start. The
        // document service answers at the same origin as the callables.
        options.endpoint = QUrl(m_backend->config().callableOrigin);
        options.projectId = QString::fromLatin1(LocalCloudRestService::kProjectId);
        // Minted once and handed out for every request, so a test has to finish while this token
        // is still valid. The lambda below copies it, because it outlives the constructor.
        const QString token = mintLocalIdToken(m_backend->signer(), owner, m_clock.nowUtcMs()).raw;
        options.idToken = [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
        options.pollIntervalMs = HostedCloudDocuments::kMinPollIntervalMs;
        m_docs = std::make_unique<HostedCloudDocuments>(std::move(options), m_http, m_timers);
    }
    CloudDocuments &documents() override { return *m_docs; }

private:
    QTemporaryDir m_dir;
    SystemClock m_clock;
    QNetworkAccessManager m_http;
    QtTimerService m_timers;
    // Comes after the directory and the clock it runs on and before the client that talks to it,
    // so the client is torn down first and the directory last.
    std::unique_ptr<LocalCloudBackend> m_backend;
    std::unique_ptr<HostedCloudDocuments> m_docs;
};

enum class ContractBackend { Local, Hosted, Served };

// Builds the store chosen by the parameter anew for each test and wraps its coroutines in blocking
// helpers, so that test bodies read as plain sequences. Paths passed to the helpers are relative
// to the store's root.
class CloudDocumentsContract : public ::testing::TestWithParam<ContractBackend> {
protected:
    void SetUp() override
    {
        if (GetParam() == ContractBackend::Local) {
            m_store = std::make_unique<LocalContractStore>();
            return;
        }
        if (GetParam() == ContractBackend::Served) {
            m_store = std::make_unique<ServedContractStore>();
            return;
        }
        // This macro introduces the emulators variable used below. It stands after the other two
        // branches, so the local and served stores do not depend on an emulator.
        QUINTREL_REQUIRE_HOSTED_EMULATORS(emulators);
        m_store = std::make_unique<HostedContractStore>(emulators);
    }

    CloudDocuments &docs() { return m_store->documents(); }
    QString path(const QString &rest) const { return m_store->root + u'/' + rest; }
    DocumentRef doc(const QString &rest) const { return DocumentRef::at(path(rest)); }

    template <typename T> T run(QCoro::Task<T> task) { return testing::runTask(std::move(task)); }
    // Runs a task that is expected to fail and returns its error code. An empty string means that
    // it succeeded, so comparing with the expected code also catches a write that went through.
    // Exceptions of other types pass on to the test.
    template <typename T> QString failure(QCoro::Task<T> task)
    {
        try {
            run(std::move(task));
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.plugin(), cloud_plugin::documents());
            return e.code();
        }
        return {};
    }
    // Gives no value when the document does not exist.
    std::optional<Json> read(const QString &rest) { return run(docs().get(doc(rest))).data; }
    // After a merge or an update each store orders the changed maps its own way; a plain
    // write keeps the order it was given.
    static std::optional<nlohmann::json> unordered(const std::optional<Json> &data)
    {
        // Plain nlohmann::json sorts its object keys, so after dumping and parsing again two
        // documents that differ only in key order compare equal.
        return data ? std::optional(nlohmann::json::parse(data->dump())) : std::nullopt;
    }
    void write(const QString &rest, Json data) { run(docs().set(doc(rest), std::move(data))); }
    QStringList ids(const CloudQuery &query)
    {
        // Kept in the order of the answer, so that comparing lists checks the sorting as well as
        // the members.
        QStringList found;
        for (const auto &document : run(docs().query(query)).documents)
            found.push_back(document.ref.id());
        return found;
    }

    std::unique_ptr<ContractStore> m_store;
};

TEST_P(CloudDocumentsContract, WritesLeaveTheDocumentsTheyDescribe)
{
    const DocumentRef car = doc(QStringLiteral("cars/c1"));
    using Write = std::function<QCoro::Task<void>(CloudDocuments &)>;
    struct Step {
        const char *name;
        Write write;
        std::optional<Json> expected;
    };
    // Each step starts from what the one before it left, so the order of the rows matters. For
    // example, the first merge sets hp to 120 and adds year, while make and kg stay from the first
    // row; the next merge then removes year alone.
    const Step steps[] = {
        {"set creates", [&](CloudDocuments &d) { return d.set(car, {{"make", "A"}, {"spec", {{"hp", 100}, {"kg", 900}}}}); },
            Json {{"make", "A"}, {"spec", {{"hp", 100}, {"kg", 900}}}}},
        {"merge keeps what it does not name",
            [&](CloudDocuments &d) { return d.set(car, {{"spec", {{"hp", 120}}}, {"year", 1999}}, CloudSetMode::Merge); },
            Json {{"make", "A"}, {"spec", {{"hp", 120}, {"kg", 900}}}, {"year", 1999}}},
        {"merge deletes what it marks",
            [&](CloudDocuments &d) { return d.set(car, {{"year", cloudDeleteField()}}, CloudSetMode::Merge); },
            Json {{"make", "A"}, {"spec", {{"hp", 120}, {"kg", 900}}}}},
        {"update sets and deletes by field path",
            [&](CloudDocuments &d) { return d.update(car, {{"spec.kg", 950}, {"make", cloudDeleteField()}, {"spec.new", true}}); },
            Json {{"spec", {{"hp", 120}, {"kg", 950}, {"new", true}}}}},
        {"overwrite replaces", [&](CloudDocuments &d) { return d.set(car, {{"make", "B"}, {"ratio", 1.5}}); },
            Json {{"make", "B"}, {"ratio", 1.5}}},
        {"remove deletes", [&](CloudDocuments &d) { return d.remove(car); }, std::nullopt},
        {"remove of a missing document succeeds", [&](CloudDocuments &d) { return d.remove(car); }, std::nullopt},
    };
    for (const auto &step : steps) {
        run(step.write(docs()));
        EXPECT_EQ(unordered(read(QStringLiteral("cars/c1"))), unordered(step.expected)) << step.name;
    }

    struct Refusal {
        const char *name;
        Write write;
        QString code;
    };
    // The last step above removed the document, so all of these start with it missing. The bad
    // field path is therefore also an update of a missing document, and the argument check has to
    // win over not-found.
    const Refusal refusals[] = {
        {"update of a missing document", [&](CloudDocuments &d) { return d.update(car, {{"n", 1}}); }, cloud_code::notFound()},
        {"data that is not a map", [&](CloudDocuments &d) { return d.set(car, Json::array({1})); }, cloud_code::invalidArgument()},
        {"a delete in an overwrite", [&](CloudDocuments &d) { return d.set(car, {{"n", cloudDeleteField()}}); },
            cloud_code::invalidArgument()},
        {"a server time inside an array", [&](CloudDocuments &d) { return d.set(car, {{"n", Json::array({cloudServerTimestamp()})}}); },
            cloud_code::invalidArgument()},
        {"a bad field path", [&](CloudDocuments &d) { return d.update(car, {{"a..b", 1}}); }, cloud_code::invalidArgument()},
    };
    for (const auto &refusal : refusals) {
        EXPECT_EQ(failure(refusal.write(docs())), refusal.code) << refusal.name;
        // A refused write must not have created the document either.
        EXPECT_EQ(read(QStringLiteral("cars/c1")), std::nullopt) << refusal.name;
    }
}

TEST_P(CloudDocumentsContract, EveryKindOfValueComesBackAsItWasWritten)
{
    // Holds values that are easily damaged in transit. The largest 64-bit integer would come back
    // rounded if it passed through a double, and the time of -1 lies one microsecond before the
    // epoch, where rounding toward zero would lose it. The last two keys contain characters that
    // have a meaning in field paths.
    const Json data = {
        {"zeta", "first key, not the smallest"},
        {"int", 42},
        {"big", std::numeric_limits<qint64>::max()},
        {"negative", std::numeric_limits<qint64>::min()},
        {"real", 0.1},
        {"whole real", 3.0},
        {"text", "Ümlaut, 日本, 🏁"},
        {"empty text", ""},
        {"flag", false},
        {"nothing", nullptr},
        {"at", toJson(CloudTimestamp {1'700'000'000'123'456})},
        {"before the epoch", toJson(CloudTimestamp {-1})},
        {"list", Json::array({1, "two", nullptr, {{"k", Json::array({3})}}})},
        {"empty list", Json::array()},
        {"empty map", Json::object()},
        {"nested", {{"b", {{"c", {{"d", 1}}}}}, {"a", 2}}},
        {"dotted.key", 1},
        {"`quoted` \\ key", 2},
    };
    write(QStringLiteral("values/all"), data);
    // Compared without unordered(), so the key order has to survive too: zeta is written first
    // although it sorts last.
    EXPECT_EQ(read(QStringLiteral("values/all")), data);

    // Keys that are not plain identifiers work in masks too.
    run(docs().set(doc(QStringLiteral("values/all")), {{"dotted.key", 5}, {"nested", {{"b", {{"c", {{"e", 1}}}}}}}},
        CloudSetMode::Merge));
    // A set takes its keys literally, unlike the paths of an update, so dotted.key stays one
    // top-level key and does not become a map called dotted. Inside nested, e joins the existing
    // d.
    Json merged = data;
    merged["dotted.key"] = 5;
    merged["nested"]["b"]["c"]["e"] = 1;
    EXPECT_EQ(unordered(read(QStringLiteral("values/all"))), unordered(merged));
}

TEST_P(CloudDocumentsContract, ABatchWritesEverythingOrNothing)
{
    auto batch = docs().batch();
    batch->set(doc(QStringLiteral("a/1")), {{"n", 1}});
    // Builds on the set queued just before it. The document does not exist until then, so the
    // writes of a batch have to take effect in the order they were added.
    batch->update(doc(QStringLiteral("a/1")), {{"m", 2}});
    batch->set(doc(QStringLiteral("a/2")), {{"n", 2}});
    run(batch->commit());
    EXPECT_EQ(read(QStringLiteral("a/1")), (Json {{"n", 1}, {"m", 2}}));
    EXPECT_EQ(read(QStringLiteral("a/2")), (Json {{"n", 2}}));
    // A batch can be committed once; a second attempt is refused.
    EXPECT_EQ(failure(batch->commit()), cloud_code::failedPrecondition());

    auto failing = docs().batch();
    failing->set(doc(QStringLiteral("a/3")), {{"n", 3}});
    failing->remove(doc(QStringLiteral("a/1")));
    // The failing write comes last, so the checks below would show a new a/3 or a missing a/1 if
    // the earlier writes had been applied one by one.
    failing->update(doc(QStringLiteral("a/missing")), {{"n", 1}});
    EXPECT_EQ(failure(failing->commit()), cloud_code::notFound());
    EXPECT_EQ(read(QStringLiteral("a/3")), std::nullopt);
    EXPECT_EQ(read(QStringLiteral("a/1")), (Json {{"n", 1}, {"m", 2}}));
}

TEST_P(CloudDocumentsContract, TransactionsRunAgainUntilWhatTheyReadHolds)
{
    const DocumentRef counter = doc(QStringLiteral("counters/laps"));
    // The body below reads n without checking that the document exists, so it has to be there
    // first.
    write(QStringLiteral("counters/laps"), {{"n", 0}});
    int runs = 0;
    ContractBody increment = [&runs, counter](CloudTransaction &tx) -> QCoro::Task<void> {
        ++runs;
        const CloudDocumentSnapshot snapshot = co_await tx.get(counter);
        co_await nextLoopTurn(); // the others read too before this one commits
        // Writing n + 1 from an earlier read loses an increment when two runs commit from the same
        // read, unless the store runs one of them again.
        tx.set(counter, {{"n", snapshot.data->at("n").get<int>() + 1}});
    };
    std::vector<QCoro::Task<void>> running;
    // All three are started before any is waited for, so their reads can overlap: each may read 0
    // and want to write 1. Ending at 3 means that a body whose read went stale ran again with the
    // fresh value.
    for (int i = 0; i < 3; ++i)
        running.push_back(docs().runTransaction(increment));
    for (auto &task : running)
        run(std::move(task));
    EXPECT_EQ(read(QStringLiteral("counters/laps")), (Json {{"n", 3}}));
    // A lower bound, because the number of repeated runs depends on how the attempts happen to
    // collide.
    EXPECT_GE(runs, 3);
}

TEST_P(CloudDocumentsContract, ATransactionThatFailsWritesNothing)
{
    const DocumentRef a = doc(QStringLiteral("t/a"));
    const DocumentRef b = doc(QStringLiteral("t/b"));
    // Reads have to come before writes inside a transaction, so the get after the set is refused
    // as an invalid argument.
    ContractBody readsAfterWriting = [a, b](CloudTransaction &tx) -> QCoro::Task<void> {
        tx.set(a, {{"n", 1}});
        co_await tx.get(b);
    };
    EXPECT_EQ(failure(docs().runTransaction(readsAfterWriting)), cloud_code::invalidArgument());

    int runs = 0;
    ContractBody throwing = [&runs, a](CloudTransaction &tx) -> QCoro::Task<void> {
        ++runs;
        co_await tx.get(a);
        tx.set(a, {{"n", 2}});
        throw std::runtime_error("body failed");
    };
    EXPECT_THROW(run(docs().runTransaction(throwing)), std::runtime_error);
    // An error thrown by the body itself is passed on without another attempt; running again is
    // for reads that went stale.
    EXPECT_EQ(runs, 1);

    ContractBody updatesAMissingDocument = [a, b](CloudTransaction &tx) -> QCoro::Task<void> {
        co_await tx.get(a);
        tx.set(a, {{"n", 3}});
        // The missing t/b fails the whole transaction, including the valid set of t/a before it.
        tx.update(b, {{"n", 3}});
    };
    EXPECT_EQ(failure(docs().runTransaction(updatesAMissingDocument)), cloud_code::notFound());
    // One check covers all three attempts, since each of them tried to write t/a. A leaked n of 1,
    // 2 or 3 would tell which one it was.
    EXPECT_EQ(read(QStringLiteral("t/a")), std::nullopt);
}

TEST_P(CloudDocumentsContract, QueriesFilterOrderAndPage)
{
    // Laps a and e tie at 3 and d holds 4.5, so sorting has to break ties and mix integers with
    // reals. Some documents lack tags and only d has meta; a document without the filtered field
    // must not match.
    write(QStringLiteral("laps/a"), {{"track", "spa"}, {"lap", 3}, {"tags", {"wet", "fast"}}});
    write(QStringLiteral("laps/b"), {{"track", "spa"}, {"lap", 1}, {"tags", {"dry"}}});
    write(QStringLiteral("laps/c"), {{"track", "monza"}, {"lap", 2}, {"tags", {"wet"}}});
    write(QStringLiteral("laps/d"), {{"track", "imola"}, {"lap", 4.5}, {"meta", {{"wet", true}}}});
    write(QStringLiteral("laps/e"), {{"track", "imola"}, {"lap", 3}});
    // Not direct children of the collection.
    write(QStringLiteral("laps/a/splits/s"), {{"track", "spa"}, {"lap", 0}});
    write(QStringLiteral("stints/e"), {{"track", "spa"}, {"lap", 0}});

    const CloudQuery laps(CollectionRef::at(path(QStringLiteral("laps"))));
    struct Case {
        const char *name;
        CloudQuery query;
        QStringList ids;
    };
    // Ascending by lap the order is b(1), c(2), a(3), e(3), d(4.5). A cursor with only the value 2
    // passes everything up to 2 and starts at a. With the value 3 and the path of a, it passes a
    // but not e, which shares the value, leaving e and d. Descending turns the ties round as well,
    // so e comes before a.
    const Case cases[] = {
        {"everything by path", laps, {"a", "b", "c", "d", "e"}},
        {"equal", laps.whereEqualTo("track", "spa"), {"a", "b"}},
        {"equal on a nested field", laps.whereEqualTo("meta.wet", true), {"d"}},
        {"array contains", laps.whereArrayContains("tags", "wet"), {"a", "c"}},
        {"in", laps.whereIn("track", {"monza", "imola"}), {"c", "d", "e"}},
        {"two filters", laps.whereEqualTo("track", "imola").whereEqualTo("lap", 3), {"e"}},
        {"ascending, ties by path", laps.orderBy("lap"), {"b", "c", "a", "e", "d"}},
        {"descending, ties by path descending", laps.orderBy("lap", true), {"d", "e", "a", "c", "b"}},
        {"limit", laps.orderBy("lap").limit(2), {"b", "c"}},
        {"start after", laps.orderBy("lap").startAfter(CloudQueryCursor {{Json(2)}, std::nullopt}), {"a", "e", "d"}},
        {"start after a document", laps.orderBy("lap").startAfter(CloudQueryCursor {{Json(3)}, path(QStringLiteral("laps/a"))}),
            {"e", "d"}},
        {"filter and order", laps.whereEqualTo("track", "spa").orderBy("lap", true), {"a", "b"}},
        {"nothing matches", laps.whereEqualTo("track", "nowhere"), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ids(c.query), c.ids) << c.name;

    // A limit of zero is an error, not a request for an empty answer.
    EXPECT_EQ(failure(docs().query(laps.limit(0))), cloud_code::invalidArgument());
}

TEST_P(CloudDocumentsContract, ServerTimesAreTheCommitTime)
{
    // The write is bracketed by two clock readings, scaled from milliseconds to the microseconds
    // that stored times use.
    const qint64 beforeUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    write(QStringLiteral("sessions/s"), {{"at", cloudServerTimestamp()}, {"meta", {{"seen", cloudServerTimestamp()}, {"n", 1}}}});
    const qint64 afterUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    const auto stored = read(QStringLiteral("sessions/s"));
    ASSERT_TRUE(stored);
    const auto at = cloudTimestampFromJson(stored->at("at"));
    ASSERT_TRUE(at);
    // Emulator and test share this computer's clock; a second allows for its rounding.
    EXPECT_GE(at->micros, beforeUs - 1'000'000);
    EXPECT_LE(at->micros, afterUs + 1'000'000);
    // Both sentinels of one write resolve to the same commit time, so they must be exactly equal.
    EXPECT_EQ(stored->at("meta").at("seen"), stored->at("at"));
    EXPECT_EQ(stored->at("meta").at("n"), 1);

    run(docs().update(doc(QStringLiteral("sessions/s")), {{"meta.seen", cloudServerTimestamp()}}));
    const auto updated = read(QStringLiteral("sessions/s"));
    ASSERT_TRUE(updated);
    // The update named only meta.seen, so the time of the first write has to stay as it was.
    EXPECT_EQ(updated->at("at"), stored->at("at"));
    // Not strictly later, since both commits may fall on the same clock reading.
    EXPECT_GE(cloudTimestampFromJson(updated->at("meta").at("seen"))->micros, at->micros);
    EXPECT_EQ(updated->at("meta").at("n"), 1);

    // Filters by the time just as it was read back; if reading had lost precision, the document
    // would no longer match its own value.
    const CloudQuery byTime = CloudQuery(CollectionRef::at(path(QStringLiteral("sessions")))).whereEqualTo("at", stored->at("at"));
    EXPECT_EQ(ids(byTime), QStringList {"s"});
}

TEST_P(CloudDocumentsContract, ListenersHearTheCurrentStateThenTheChanges)
{
    const DocumentRef car = doc(QStringLiteral("cars/c"));
    std::vector<std::optional<Json>> heard;
    Subscription listening = docs().listenDocument(
        car, [&](const CloudDocumentSnapshot &s) { heard.push_back(s.data); },
        [](const CloudBackendException &e) { ADD_FAILURE() << e.what(); });
    EXPECT_TRUE(heard.empty()); // never inside the listen call
    // A first answer is due even though the document does not exist; it arrives as a snapshot
    // without data. From here on heard is not empty, which the calls to back() below rely on.
    ASSERT_TRUE(testing::waitUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard.front(), std::nullopt);

    write(QStringLiteral("cars/c"), {{"n", 1}});
    ASSERT_TRUE(testing::waitUntil([&] { return heard.back() == Json {{"n", 1}}; }));
    run(docs().remove(car));
    ASSERT_TRUE(testing::waitUntil([&] { return heard.back() == std::nullopt; }));
    // Neighbouring entries have to differ, so a polling store must compare with what it last
    // delivered before it calls back.
    for (size_t i = 1; i < heard.size(); ++i)
        EXPECT_NE(heard[i], heard[i - 1]) << "an unchanged state was heard again at " << i;

    const CloudQuery spa = CloudQuery(CollectionRef::at(path(QStringLiteral("laps")))).whereEqualTo("track", "spa");
    std::vector<QStringList> answers;
    Subscription querying = docs().listenQuery(
        spa,
        [&](const CloudQuerySnapshot &s) {
            QStringList answer;
            for (const auto &d : s.documents)
                answer.push_back(d.ref.id());
            answers.push_back(answer);
        },
        [](const CloudBackendException &e) { ADD_FAILURE() << e.what(); });
    // No lap exists yet, so the first answer is an empty list, and it still has to be delivered.
    ASSERT_TRUE(testing::waitUntil([&] { return answers.size() == 1; }));
    write(QStringLiteral("laps/a"), {{"track", "spa"}});
    // Outside the filter, so it must not appear in the answer.
    write(QStringLiteral("laps/x"), {{"track", "monza"}});
    ASSERT_TRUE(testing::waitUntil([&] { return answers.back() == QStringList {"a"}; }));
    write(QStringLiteral("laps/b"), {{"track", "spa"}});
    ASSERT_TRUE(testing::waitUntil([&] { return answers.back() == QStringList({"a", "b"}); }));

    // Nothing after the subscription ends.
    listening.cancel();
    querying.cancel();
    const size_t heardBefore = heard.size();
    const size_t answersBefore = answers.size();
    write(QStringLiteral("cars/c"), {{"n", 2}});
    write(QStringLiteral("laps/c"), {{"track", "spa"}});
    // The condition never holds, so this only keeps the loop running until the time limit and
    // gives a late callback the chance to show up.
    testing::waitUntil([] { return false; }, 700);
    EXPECT_EQ(heard.size(), heardBefore);
    EXPECT_EQ(answers.size(), answersBefore);

    std::vector<QString> errors;
    // An invalid query does not throw from the listen call; its error arrives later through the
    // error callback, and the snapshot callback must stay silent.
    Subscription refused = docs().listenQuery(
        spa.limit(-1), [&](const CloudQuerySnapshot &) { ADD_FAILURE(); },
        [&](const CloudBackendException &e) { errors.push_back(e.code()); });
    ASSERT_TRUE(testing::waitUntil([&] { return !errors.empty(); }));
    // Comparing the whole list also checks that the error was reported once and not again with
    // another poll.
    EXPECT_EQ(errors, std::vector<QString> {cloud_code::invalidArgument()});
}

// Supplies the last part of the test name, which googletest restricts to letters, digits and
// underscores.
std::string contractStoreName(const ::testing::TestParamInfo<ContractBackend> &info)
{
    return info.param == ContractBackend::Local ? "embedded" : info.param == ContractBackend::Hosted ? "emulator" : "served";
}

INSTANTIATE_TEST_SUITE_P(Local, CloudDocumentsContract, ::testing::Values(ContractBackend::Local), contractStoreName);
INSTANTIATE_TEST_SUITE_P(Hosted, CloudDocumentsContract, ::testing::Values(ContractBackend::Hosted), contractStoreName);
INSTANTIATE_TEST_SUITE_P(Served, CloudDocumentsContract, ::testing::Values(ContractBackend::Served), contractStoreName);

} // namespace
} // namespace quintrel
