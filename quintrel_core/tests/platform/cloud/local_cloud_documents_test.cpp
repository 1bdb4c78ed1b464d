/*
 * Exercises the embedded document store through its public calls, on a real SQLite file in a
 * temporary folder and with a clock that tests move by hand. Calls go through m_docs as coroutine
 * tasks, which run drives to their end; refusals come back as exceptions that failure turns into
 * codes. Listener callbacks arrive through the event loop instead, so those tests wait for the
 * first delivery and later call settle before they compare what was heard. The caller is shared
 * state: m_caller is looked up through a lambda, and read swaps in the backend for a moment to see
 * what is really stored. The last test does without the fixture, because it has to damage the file
 * before a store opens it.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using TransactionBody = CloudDocuments::TransactionBody;

// Deliveries come from the store's thread: events are handled until pred holds.
class LocalCloudDocumentsTest : public ::testing::Test {
protected:
    LocalCloudDocumentsTest() { reopen(); }

    // Nothing here creates the local_cloud folder, so open has to make it on first use.
    QString databasePath() const { return m_dir.path() + QStringLiteral("/local_cloud/documents.sqlite"); }
    // Drops the document handle before its store, and the old store before opening the file again,
    // so what is read afterwards comes from disk. On the first call both pointers are null and the
    // resets do nothing. The clock and the caller carry over.
    void reopen()
    {
        m_docs.reset();
        m_store.reset();
        m_store = LocalCloudDocumentStore::open(databasePath(), CloudAccessRules::standard(), m_time);
        m_docs = m_store->documentsFor([this] { return m_caller; });
    }

    template <typename T> T run(QCoro::Task<T> task) { return testing::runTask(std::move(task)); }
    // The code the task fails with, or "" when it succeeds.
    template <typename T> QString failure(QCoro::Task<T> task)
    {
        // Only backend exceptions become a code. Another type, such as the std::runtime_error a
        // transaction body may throw, passes through to the test.
        try {
            run(std::move(task));
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.plugin(), cloud_plugin::documents());
            return e.code();
        }
        return {};
    }
    // Reads as the backend, so users/bob and other paths closed to alice can be checked too. A
    // missing document gives nullopt. The caller is restored before the snapshot is examined.
    std::optional<Json> read(const QString &path)
    {
        const CloudCaller caller = std::exchange(m_caller, CloudCaller::backend());
        auto snapshot = run(m_docs->get(DocumentRef::at(path)));
        m_caller = caller;
        EXPECT_FALSE(snapshot.fromCache);
        return snapshot.data;
    }
    // Writes as the current caller and overwrites the whole document. A refusal is not caught
    // here, so it ends the test.
    void write(const QString &path, Json data) { run(m_docs->set(DocumentRef::at(path), std::move(data))); }
    // One more trip through the store thread, after which everything the commits before it
    // posted is queued here; then the queue is handled.
    void settle()
    {
        read(QStringLiteral("users/alice/settle/x"));
        // Without this the callbacks would still be waiting in the queue, and a check that nothing
        // more was heard would prove nothing.
        drainPostedEvents();
    }

    QTemporaryDir m_dir;
    FakeTime m_time;
    CloudCaller m_caller = CloudCaller::user(QStringLiteral("alice"));
    // Declared after the folder and the clock, and before m_docs, so destruction runs in the order
    // the store needs: the handle, the store, then what the store was opened with.
    std::unique_ptr<LocalCloudDocumentStore> m_store;
    std::unique_ptr<CloudDocuments> m_docs;
};

// The steps share one document and build on each other, so their order matters. The last ones
// leave it missing, which is the state the refusals below start from.
TEST_F(LocalCloudDocumentsTest, WritesLeaveTheDocumentsTheyDescribe)
{
    // The tables hold functions rather than tasks because a QCoro task starts running as soon as
    // it is created. Tasks in the table would all be started while it was being built.
    const DocumentRef car = DocumentRef::at(QStringLiteral("users/alice/cars/c1"));
    using Write = std::function<QCoro::Task<void>(CloudDocuments &)>;
    struct Step {
        const char *name;
        Write write;
        std::optional<Json> expected;
    };
    const Step steps[] = {
        {"set creates",
            [&](CloudDocuments &d) {
                return d.set(car, {{"make", "A"}, {"spec", {{"hp", 100}, {"kg", 900}}}});
            },
            Json {{"make", "A"}, {"spec", {{"hp", 100}, {"kg", 900}}}}},
        {"merge keeps what it does not name",
            [&](CloudDocuments &d) {
                // Merging goes into nested maps: hp becomes 120 while kg stays 900, and make is
                // untouched.
                return d.set(car, {{"spec", {{"hp", 120}}}}, CloudSetMode::Merge);
            },
            Json {{"make", "A"}, {"spec", {{"hp", 120}, {"kg", 900}}}}},
        {"update sets and deletes by field path",
            [&](CloudDocuments &d) {
                // The dotted key reaches inside spec, so only kg changes and hp keeps the 120 from
                // the merge. The delete marker removes make instead of storing a value.
                return d.update(car, {{"spec.kg", 950}, {"make", cloudDeleteField()}});
            },
            Json {{"spec", {{"hp", 120}, {"kg", 950}}}}},
        {"overwrite replaces",
            [&](CloudDocuments &d) {
                // Unlike the merge, this drops every field it does not name, so spec is gone
                // afterwards.
                return d.set(car, {{"make", "B"}, {"ratio", 1.5}});
            },
            Json {{"make", "B"}, {"ratio", 1.5}}},
        {"remove deletes", [&](CloudDocuments &d) { return d.remove(car); }, std::nullopt},
        {"remove of a missing document succeeds", [&](CloudDocuments &d) { return d.remove(car); }, std::nullopt},
    };
    for (const auto &step : steps) {
        run(step.write(*m_docs));
        EXPECT_EQ(read(car.path()), step.expected) << step.name;
    }

    struct Refusal {
        const char *name;
        Write write;
        QString code;
    };
    const Refusal refusals[] = {
        {"update of a missing document",
            [&](CloudDocuments &d) {
                return d.update(car, {{"n", 1}});
            },
            cloud_code::notFound()},
        {"data that is not a map", [&](CloudDocuments &d) { return d.set(car, Json::array({1})); },
            cloud_code::invalidArgument()},
        {"a delete in an overwrite",
            [&](CloudDocuments &d) {
                return d.set(car, {{"n", cloudDeleteField()}});
            },
            cloud_code::invalidArgument()},
        {"a bad field path",
            [&](CloudDocuments &d) {
                // The two dots enclose an empty field name. The document is missing as well, so
                // the expected code also shows that the bad path is reported ahead of notFound.
                return d.update(car, {{"a..b", 1}});
            },
            cloud_code::invalidArgument()},
    };
    for (const auto &refusal : refusals) {
        EXPECT_EQ(failure(refusal.write(*m_docs)), refusal.code) << refusal.name;
        // A refused write must not create the document either.
        EXPECT_EQ(read(car.path()), std::nullopt) << refusal.name;
    }
}

TEST_F(LocalCloudDocumentsTest, ABatchWritesEverythingOrNothing)
{
    auto batch = m_docs->batch();
    batch->set(DocumentRef::at(QStringLiteral("users/alice/a/1")), {{"n", 1}});
    // The document does not exist before the commit, so this update can succeed only if it sees
    // the set queued just before it.
    batch->update(DocumentRef::at(QStringLiteral("users/alice/a/1")), {{"m", 2}});
    batch->set(DocumentRef::at(QStringLiteral("users/alice/a/2")), {{"n", 2}});
    run(batch->commit());
    EXPECT_EQ(read(QStringLiteral("users/alice/a/1")), (Json {{"n", 1}, {"m", 2}}));
    EXPECT_EQ(read(QStringLiteral("users/alice/a/2")), (Json {{"n", 2}}));
    // A batch can be committed once; a second commit is refused instead of writing again.
    EXPECT_EQ(failure(batch->commit()), cloud_code::failedPrecondition());

    struct Case {
        const char *name;
        DocumentRef later;
        bool updateLater;
        QString code;
    };
    const Case cases[] = {
        {"a later write refused by the rules", DocumentRef::at(QStringLiteral("users/bob/a/1")), false,
            cloud_code::permissionDenied()},
        {"a later update of a missing document", DocumentRef::at(QStringLiteral("users/alice/a/missing")), true,
            cloud_code::notFound()},
    };
    for (const auto &c : cases) {
        auto failing = m_docs->batch();
        // The set and the remove would both succeed alone and come before the write that fails.
        // Afterwards a/3 must be missing and a/1 must still hold its fields, so both kinds of
        // write are undone.
        failing->set(DocumentRef::at(QStringLiteral("users/alice/a/3")), {{"n", 3}});
        failing->remove(DocumentRef::at(QStringLiteral("users/alice/a/1")));
        if (c.updateLater)
            failing->update(c.later, {{"n", 1}});
        else
            failing->set(c.later, {{"n", 1}});
        EXPECT_EQ(failure(failing->commit()), c.code) << c.name;
        EXPECT_EQ(read(QStringLiteral("users/alice/a/3")), std::nullopt) << c.name;
        EXPECT_EQ(read(QStringLiteral("users/alice/a/1")), (Json {{"n", 1}, {"m", 2}})) << c.name;
        EXPECT_EQ(read(c.later.path()), std::nullopt) << c.name;
    }
}

TEST_F(LocalCloudDocumentsTest, TransactionsRunAgainUntilWhatTheyReadHolds)
{
    // The clock stands still: commits must still be told apart.
    const DocumentRef counter = DocumentRef::at(QStringLiteral("users/alice/counters/laps"));
    write(counter.path(), {{"n", 0}});
    int runs = 0;
    TransactionBody increment = [&runs, counter](CloudTransaction &tx) -> QCoro::Task<void> {
        ++runs;
        const CloudDocumentSnapshot snapshot = co_await tx.get(counter);
        // Suspending between the read and the write lets the transactions overlap.
        co_await nextLoopTurn(); // the others read too before this one commits
        tx.set(counter, {{"n", snapshot.data->at("n").get<int>() + 1}});
    };
    std::vector<QCoro::Task<void>> running;
    // Each transaction is started as it is pushed, before the loop below waits for the first one.
    // All four are therefore under way together.
    for (int i = 0; i < 4; ++i)
        running.push_back(m_docs->runTransaction(increment));
    for (auto &task : running)
        run(std::move(task));
    // Losing a concurrent increment would leave a number below 4.
    EXPECT_EQ(read(counter.path()), (Json {{"n", 4}}));
    // Only one of the transactions that read n as 0 can commit; the rest must run again, so there
    // are more runs than transactions.
    EXPECT_GT(runs, 4);

    // Every run loses to a write from outside the transaction.
    runs = 0;
    TransactionBody losing = [&, counter](CloudTransaction &tx) -> QCoro::Task<void> {
        ++runs;
        co_await tx.get(counter);
        Json outside = {{"n", runs * 100}}; // g++ 12 cannot keep a braced list alive across a co_await
        // This write goes through m_docs and not tx, so it commits on its own between the
        // transaction's read and its commit. That makes the read stale in every run.
        co_await m_docs->set(counter, std::move(outside));
        tx.set(counter, {{"n", -1}});
    };
    EXPECT_EQ(failure(m_docs->runTransaction(losing)), cloud_code::aborted());
    // The retries are bounded: once the attempts are used up the caller gets aborted, not an
    // endless loop.
    EXPECT_EQ(runs, kCloudTransactionMaxAttempts);
    // Run 1 writes 100, run 2 writes 200 and so on, so the outside write of the last attempt is
    // what remains. The -1 is never stored.
    EXPECT_EQ(read(counter.path()), (Json {{"n", kCloudTransactionMaxAttempts * 100}}));
}

TEST_F(LocalCloudDocumentsTest, ATransactionThatFailsWritesNothing)
{
    const DocumentRef a = DocumentRef::at(QStringLiteral("users/alice/t/a"));
    const DocumentRef b = DocumentRef::at(QStringLiteral("users/alice/t/b"));
    TransactionBody readsAfterWriting = [a, b](CloudTransaction &tx) -> QCoro::Task<void> {
        tx.set(a, {{"n", 1}});
        // Reads must come before writes in a transaction. The refusal surfaces although a set was
        // already queued, and that set is dropped.
        co_await tx.get(b);
    };
    EXPECT_EQ(failure(m_docs->runTransaction(readsAfterWriting)), cloud_code::invalidArgument());

    int runs = 0;
    TransactionBody throwing = [&runs, a](CloudTransaction &tx) -> QCoro::Task<void> {
        ++runs;
        co_await tx.get(a);
        tx.set(a, {{"n", 2}});
        throw std::runtime_error("body failed");
    };
    // The body's own exception reaches the caller with its type unchanged. It is not a lost race,
    // so the body is not run again.
    EXPECT_THROW(run(m_docs->runTransaction(throwing)), std::runtime_error);
    EXPECT_EQ(runs, 1);

    TransactionBody refused = [a](CloudTransaction &tx) -> QCoro::Task<void> {
        co_await tx.get(a);
        tx.set(a, {{"n", 3}});
        // The write to a would be allowed, but this one lies outside alice's documents and takes
        // the whole transaction down with it.
        tx.set(DocumentRef::at(QStringLiteral("users/bob/t/a")), {{"n", 3}});
    };
    EXPECT_EQ(failure(m_docs->runTransaction(refused)), cloud_code::permissionDenied());
    // Each of the three bodies queued a set on this document, so one check at the end covers them
    // all.
    EXPECT_EQ(read(a.path()), std::nullopt);
}

TEST_F(LocalCloudDocumentsTest, QueriesFilterOrderAndPage)
{
    write(QStringLiteral("users/alice/laps/a"), {{"track", "spa"}, {"lap", 3}, {"tags", {"wet", "fast"}}});
    write(QStringLiteral("users/alice/laps/b"), {{"track", "spa"}, {"lap", 1}, {"tags", {"dry"}}});
    write(QStringLiteral("users/alice/laps/c"), {{"track", "monza"}, {"lap", 2}, {"tags", {"wet"}}});
    // Has no tags, so it must be left out of the array query without an error. Its fractional lap
    // must sort among the whole numbers, after 3.
    write(QStringLiteral("users/alice/laps/d"), {{"track", "imola"}, {"lap", 4.5}});
    // Not direct children of the collection.
    write(QStringLiteral("users/alice/laps/a/splits/s"), {{"track", "spa"}, {"lap", 0}});
    write(QStringLiteral("users/alice/stints/e"), {{"track", "spa"}, {"lap", 0}});

    // The base of all the cases: each call below gives a new query and leaves this one as it was.
    const CloudQuery laps(CollectionRef::at(QStringLiteral("users/alice/laps")));
    struct Case {
        const char *name;
        CloudQuery query;
        QStringList ids;
    };
    // Cases without an order expect their documents by id. By lap the order is b 1, c 2, a 3, d
    // 4.5, so starting after the value 2 skips c itself and leaves a and d.
    const Case cases[] = {
        {"equal", laps.whereEqualTo("track", "spa"), {"a", "b"}},
        {"array contains", laps.whereArrayContains("tags", "wet"), {"a", "c"}},
        {"in", laps.whereIn("track", {"monza", "imola"}), {"c", "d"}},
        {"ascending", laps.orderBy("lap"), {"b", "c", "a", "d"}},
        {"descending", laps.orderBy("lap", true), {"d", "a", "c", "b"}},
        {"limit", laps.orderBy("lap").limit(2), {"b", "c"}},
        {"start after", laps.orderBy("lap").startAfter(CloudQueryCursor {{Json(2)}, std::nullopt}), {"a", "d"}},
        {"filter and order", laps.whereEqualTo("track", "spa").orderBy("lap", true), {"a", "b"}},
    };
    for (const auto &c : cases) {
        const CloudQuerySnapshot snapshot = run(m_docs->query(c.query));
        QStringList ids;
        for (const auto &document : snapshot.documents) {
            ids.push_back(document.ref.id());
            EXPECT_TRUE(document.exists()) << c.name;
        }
        // Lists are compared, not sets, so a wrong order fails as well as a wrong selection.
        EXPECT_EQ(ids, c.ids) << c.name;
    }

    struct Refusal {
        const char *name;
        CloudCaller caller;
        CloudQuery query;
        QString code;
    };
    // The first query can be built without complaint; the refusal comes when it is run.
    const Refusal refusals[] = {
        {"invalid query", CloudCaller::user("alice"), laps.limit(0), cloud_code::invalidArgument()},
        {"another user's collection", CloudCaller::user("alice"), CloudQuery(CollectionRef::at("users/bob/laps")),
            cloud_code::permissionDenied()},
        {"no user", CloudCaller::nobody(), laps, cloud_code::unauthenticated()},
    };
    for (const auto &refusal : refusals) {
        m_caller = refusal.caller;
        EXPECT_EQ(failure(m_docs->query(refusal.query)), refusal.code) << refusal.name;
    }
}

// Sends each caller and path through every kind of access and expects the same answer from all of
// them. An empty code means the call is allowed.
TEST_F(LocalCloudDocumentsTest, AccessFollowsTheRulesForEveryCall)
{
    struct Case {
        const char *name;
        CloudCaller caller;
        QString path;
        QString code;
    };
    const Case cases[] = {
        {"own document", CloudCaller::user("alice"), "users/alice/cars/c", QString()},
        {"another user's document", CloudCaller::user("alice"), "users/bob/cars/c", cloud_code::permissionDenied()},
        {"outside every rule", CloudCaller::user("alice"), "tracks/spa", cloud_code::permissionDenied()},
        {"no user", CloudCaller::nobody(), "users/alice/cars/c", cloud_code::unauthenticated()},
        {"the backend itself", CloudCaller::backend(), "tracks/spa", QString()},
    };
    for (const auto &c : cases) {
        m_caller = c.caller;
        const DocumentRef ref = DocumentRef::at(c.path);
        // The order of the calls matters: update needs the document that set leaves, or an allowed
        // caller would get notFound instead of success.
        EXPECT_EQ(failure(m_docs->set(ref, {{"n", 1}})), c.code) << c.name;
        EXPECT_EQ(failure(m_docs->get(ref)), c.code) << c.name;
        EXPECT_EQ(failure(m_docs->update(ref, {{"n", 2}})), c.code) << c.name;
        // The document is gone from here on. The transaction and the listener below still succeed
        // for an allowed caller, since a missing document is an answer and not an error.
        EXPECT_EQ(failure(m_docs->remove(ref)), c.code) << c.name;
        TransactionBody reading = [ref](CloudTransaction &tx) -> QCoro::Task<void> { co_await tx.get(ref); };
        EXPECT_EQ(failure(m_docs->runTransaction(reading)), c.code) << c.name;

        int snapshots = 0;
        std::vector<QString> errors;
        Subscription listening = m_docs->listenDocument(
            ref, [&](const CloudDocumentSnapshot &) { ++snapshots; },
            [&](const CloudBackendException &e) { errors.push_back(e.code()); });
        // Waits for either outcome, so a wrong one shows up in the checks below and not as a
        // timeout.
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return snapshots + int(errors.size()) > 0; })) << c.name;
        // Gives a second delivery the chance to arrive, so that the counts below mean exactly one.
        // It works for refused callers too, because it reads as the backend.
        settle();
        if (c.code.isEmpty()) {
            EXPECT_EQ(snapshots, 1) << c.name;
            EXPECT_TRUE(errors.empty()) << c.name;
        } else {
            EXPECT_EQ(snapshots, 0) << c.name;
            // A refused listener hears one error and no snapshot.
            EXPECT_EQ(errors, std::vector<QString> {c.code}) << c.name;
        }
    }
}

TEST_F(LocalCloudDocumentsTest, DocumentListenersHearTheCurrentStateThenEveryChange)
{
    const DocumentRef ref = DocumentRef::at(QStringLiteral("users/alice/cars/c"));
    std::vector<std::optional<Json>> first, second;
    // Declared ahead of the first listener so that its callback can capture and cancel it. It is
    // filled in further down, before events are handled.
    Subscription secondListening;
    Subscription firstListening = m_docs->listenDocument(
        ref,
        [&](const CloudDocumentSnapshot &s) {
            // The second entry is the change to n 1. The test relies on the first listener hearing
            // it before the second does, which is the order in which they subscribed.
            first.push_back(s.data);
            // Ends the other listener while its copy of the same change is already posted.
            if (first.size() == 2)
                secondListening.cancel();
        },
        [](const CloudBackendException &e) { ADD_FAILURE() << e.what(); });
    secondListening = m_docs->listenDocument(
        ref, [&](const CloudDocumentSnapshot &s) { second.push_back(s.data); },
        [](const CloudBackendException &e) { ADD_FAILURE() << e.what(); });
    EXPECT_TRUE(first.empty()); // never inside the listen call
    // The document does not exist yet, so the current state each listener hears first is nullopt.
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return first.size() == 1 && second.size() == 1; }));

    write(ref.path(), {{"n", 1}});
    write(ref.path(), {{"n", 1}}); // unchanged: nothing to hear
    write(QStringLiteral("users/alice/cars/other"), {{"n", 9}});
    run(m_docs->update(ref, {{"n", 2}}));
    run(m_docs->remove(ref));
    settle();
    // Five writes give three changes: the repeated set and the other document add nothing. With
    // the state at the start that makes four entries, and the remove is heard as nullopt.
    const std::vector<std::optional<Json>> expected = {std::nullopt, Json {{"n", 1}}, Json {{"n", 2}}, std::nullopt};
    EXPECT_EQ(first, expected);
    // The change to n 1 was already on its way when the listener was cancelled, and must still not
    // be delivered.
    EXPECT_EQ(second, std::vector<std::optional<Json>> {std::nullopt});

    firstListening.cancel();
    write(ref.path(), {{"n", 3}});
    settle();
    // A cancelled listener stays silent about writes made afterwards.
    EXPECT_EQ(first, expected);
}

TEST_F(LocalCloudDocumentsTest, QueryListenersHearEveryChangeOfTheirAnswer)
{
    const CloudQuery spa
        = CloudQuery(CollectionRef::at(QStringLiteral("users/alice/laps"))).whereEqualTo("track", "spa");
    std::vector<QStringList> seen;
    Subscription listening = m_docs->listenQuery(
        spa,
        [&](const CloudQuerySnapshot &s) {
            QStringList answer;
            // Joins the id with the lap, as in "a@2", so a change inside a document that stays in
            // the answer is visible too.
            for (const auto &d : s.documents)
                answer.push_back(d.ref.id() + u'@' + QString::number(d.data->at("lap").get<int>()));
            seen.push_back(answer);
        },
        [](const CloudBackendException &e) { ADD_FAILURE() << e.what(); });
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return seen.size() == 1; }));

    write(QStringLiteral("users/alice/laps/a"), {{"track", "spa"}, {"lap", 1}}); // added
    write(QStringLiteral("users/alice/laps/x"), {{"track", "monza"}, {"lap", 9}}); // not in the answer
    write(QStringLiteral("users/alice/laps/a"), {{"track", "spa"}, {"lap", 1}}); // no change
    run(m_docs->update(DocumentRef::at(QStringLiteral("users/alice/laps/a")), {{"lap", 2}})); // modified
    write(QStringLiteral("users/alice/laps/b"), {{"track", "spa"}, {"lap", 0}});
    run(m_docs->remove(DocumentRef::at(QStringLiteral("users/alice/laps/a")))); // removed
    settle();
    // Starts with the empty answer. The monza lap and the repeated write produce no entry, while
    // each of the other four writes produces one. Every entry is the full answer, not a
    // difference, and a stands before b although its lap is larger.
    const std::vector<QStringList> expected = {{}, {"a@1"}, {"a@2"}, {"a@2", "b@0"}, {"b@0"}};
    EXPECT_EQ(seen, expected);

    listening.cancel();
    write(QStringLiteral("users/alice/laps/c"), {{"track", "spa"}, {"lap", 5}});
    settle();
    EXPECT_EQ(seen, expected);

    std::vector<QString> errors;
    // The bad limit is reported through the error callback; the listen call itself does not throw.
    Subscription refused = m_docs->listenQuery(
        spa.limit(-1), [&](const CloudQuerySnapshot &) { ADD_FAILURE(); },
        [&](const CloudBackendException &e) { errors.push_back(e.code()); });
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<QString> {cloud_code::invalidArgument()});
}

TEST_F(LocalCloudDocumentsTest, DocumentsAndServerTimesSurviveARestart)
{
    m_time.advance(5000);
    // The clock does not move between here and the write, so the store must put in exactly this
    // time.
    const Json committed = toJson(CloudTimestamp {m_time.nowUtcUs()});
    // The markers are replaced at any depth, and both get the time of the same commit.
    write(QStringLiteral("users/alice/sessions/s"),
        {{"at", cloudServerTimestamp()}, {"meta", {{"seen", cloudServerTimestamp()}}}});
    const Json expected = {{"at", committed}, {"meta", {{"seen", committed}}}};
    EXPECT_EQ(read(QStringLiteral("users/alice/sessions/s")), expected);

    m_time.advance(1000);
    // Only the nested field takes the new time; at keeps the first one, which shows that the
    // stored value is a fixed time and not a marker resolved on reading.
    run(m_docs->update(
        DocumentRef::at(QStringLiteral("users/alice/sessions/s")), {{"meta.seen", cloudServerTimestamp()}}));
    const Json updated = {{"at", committed}, {"meta", {{"seen", toJson(CloudTimestamp {m_time.nowUtcUs()})}}}};
    EXPECT_EQ(read(QStringLiteral("users/alice/sessions/s")), updated);

    // The same answer is expected from a new store, so the times must have reached the file.
    reopen();
    EXPECT_EQ(read(QStringLiteral("users/alice/sessions/s")), updated);
    // A stored time can also be matched by a filter, after the restart as well.
    const CloudQuerySnapshot byTime = run(m_docs->query(
        CloudQuery(CollectionRef::at(QStringLiteral("users/alice/sessions"))).whereEqualTo("at", committed)));
    ASSERT_EQ(byTime.documents.size(), 1u);
}

TEST(LocalCloudDocumentStoreFile, AnUnusableFileIsMovedAsideForAFreshOne)
{
    struct Case {
        const char *name;
        // Runs before the store exists and leaves something at the path that the store cannot use.
        std::function<void(const QString &)> spoil;
    };
    const Case cases[] = {
        {"not a database",
            [](const QString &path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray("this is not a database, only some text ").repeated(200));
            }},
        {"a newer schema",
            [](const QString &path) { SqliteConnection(path).executeScript("PRAGMA user_version = 99;"); }},
    };
    for (const auto &c : cases) {
        // Made anew for each case, together with the folder, so an error logged in one case cannot
        // satisfy the next.
        testing::LoggingTestScope logging;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("documents.sqlite"));
        c.spoil(path);
        // Copied before the store opens the path, to have the bytes to compare the moved file
        // with.
        QFile::copy(path, dir.filePath(QStringLiteral("original")));
        {
            // A neighbour in the same folder, which must stay as it is when the bad file is moved.
            QFile other(dir.filePath(QStringLiteral("keep.txt")));
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("untouched");
        }

        // The clock of the logging scope is passed in, since the name of the moved file carries
        // its time.
        auto store = LocalCloudDocumentStore::open(path, CloudAccessRules::standard(), logging.time);
        auto docs = store->documentsFor([] { return CloudCaller::user("alice"); });
        const DocumentRef ref = DocumentRef::at(QStringLiteral("users/alice/cars/c"));
        // The replacement starts empty, and the set and get after it show that it can be written
        // and read.
        EXPECT_FALSE(testing::runTask(docs->get(ref)).exists()) << c.name;
        testing::runTask(docs->set(ref, {{"n", 1}}));
        EXPECT_TRUE(testing::runTask(docs->get(ref)).exists()) << c.name;

        // The fake clock starts at 2023-11-14 22:13:20 UTC.
        const QString moved = QStringLiteral("documents.sqlite.corrupt-20231114T221320Z");
        QFile movedFile(dir.filePath(moved));
        QFile original(dir.filePath(QStringLiteral("original")));
        ASSERT_TRUE(movedFile.open(QIODevice::ReadOnly)) << c.name;
        ASSERT_TRUE(original.open(QIODevice::ReadOnly)) << c.name;
        // The bad file is kept byte for byte, so nothing in it is lost by the move.
        EXPECT_EQ(movedFile.readAll(), original.readAll()) << c.name;
        QFile other(dir.filePath(QStringLiteral("keep.txt")));
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_EQ(other.readAll(), QByteArray("untouched"));

        const auto entries = logging.entries();
        // Looks for the first error of this scope, as other entries may have been logged around
        // it.
        const auto logged = std::find_if(entries.begin(), entries.end(), [](const DiagnosticLogEntry &e) {
            return e.scope == QStringLiteral("local_cloud") && e.level == DiagnosticLogLevel::error;
        });
        ASSERT_NE(logged, entries.end()) << c.name;
        EXPECT_TRUE(logged->message.contains(QStringLiteral("documents.sqlite"))) << c.name;
        // The message names the file but must not give away the folder it lies in.
        EXPECT_FALSE(logged->message.contains(dir.path())) << c.name;
    }

    // A folder that cannot hold the file.
    QTemporaryDir dir;
    // A plain file takes the name the store needs for its folder, so the folder cannot be created.
    QFile blocker(dir.filePath(QStringLiteral("local_cloud")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FakeTime time;
    // Moving a file aside does not help here, so open throws instead of returning a store.
    EXPECT_THROW(LocalCloudDocumentStore::open(
                     dir.filePath(QStringLiteral("local_cloud/documents.sqlite")), CloudAccessRules::standard(), time),
        LocalCloudDatabaseError);
}

} // namespace
} // namespace quintrel
