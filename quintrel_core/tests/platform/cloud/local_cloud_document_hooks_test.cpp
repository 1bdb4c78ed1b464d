// Content rules and write triggers of the embedded document store.

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Each test gets a store on a new file in a temporary folder. The caller is looked up through
// m_caller by the lambda given to documentsFor, so a test changes who is calling by assigning that
// field. Members are destroyed from the last to the first: m_docs goes before m_store, and both go
// before the clock and the folder they were opened with.
class LocalCloudDocumentHooksTest : public ::testing::Test {
protected:
    LocalCloudDocumentHooksTest()
    {
        m_store = LocalCloudDocumentStore::open(m_dir.path() + QStringLiteral("/documents.sqlite"), CloudAccessRules::standard(), m_time);
        m_docs = m_store->documentsFor([this] { return m_caller; });
    }
    QString failure(QCoro::Task<void> task)
    {
        try {
            testing::runTask(std::move(task));
        } catch (const CloudBackendException &e) {
            return e.code();
        }
        return {};
    }
    // Reads as the backend, so a check on what is stored does not depend on what the current
    // caller may see. The test's caller is put back before returning.
    std::optional<Json> read(const QString &path)
    {
        const CloudCaller caller = std::exchange(m_caller, CloudCaller::backend());
        auto data = testing::runTask(m_docs->get(DocumentRef::at(path))).data;
        m_caller = caller;
        return data;
    }

    QTemporaryDir m_dir;
    FakeTime m_time;
    CloudCaller m_caller = CloudCaller::user(QStringLiteral("alice"));
    std::unique_ptr<LocalCloudDocumentStore> m_store;
    std::unique_ptr<CloudDocuments> m_docs;
};

TEST_F(LocalCloudDocumentHooksTest, RulesSeeTheStoredAndWrittenDocumentAndTheQuery)
{
    std::vector<LocalRuleAccess> seen;
    LocalDocumentHooks hooks;
    // Notes are written by their author and may only grow.
    hooks.rules.push_back({QStringLiteral("notes/{note}"), [&](const LocalRuleRequest &r) {
        seen.push_back(r.access);
        // A listing has no single document to judge, so the rule looks at the query: exactly one
        // filter, whose value is the caller's uid. byAuthor("alice") passes for alice and
        // byAuthor("bob") does not.
        if (r.access == LocalRuleAccess::List)
            return r.query->filters().size() == 1 && r.query->filters()[0].value == Json(toStd(r.uid));
        if (r.access == LocalRuleAccess::Get)
            return true;
        // A delete brings no written document and ends here, before the lines below dereference
        // it.
        if (!r.written)
            return false;
        const bool own = jsonString(*r.written, "author") == r.uid;
        // A missing document counts as n 0, so a first write needs n of at least 1. Both the outer
        // value and the one inside it are tested before the field is read.
        const qint64 before = r.stored && *r.stored ? jsonInt(**r.stored, "n").value_or(0) : 0;
        return own && jsonInt(*r.written, "n").value_or(0) > before && r.captures.value(QStringLiteral("note")) != QLatin1String("locked");
    }});
    m_store->installHooks(hooks);
    const auto note = [](const char *id) { return DocumentRef::at(QStringLiteral("notes/") + QString::fromUtf8(id)); };

    EXPECT_EQ(failure(m_docs->set(note("a"), {{"author", "alice"}, {"n", 1}})), QString());
    // Stored n is now 1, and 1 > 1 is false, so repeating the same write is refused.
    EXPECT_EQ(failure(m_docs->set(note("a"), {{"author", "alice"}, {"n", 1}})), cloud_code::permissionDenied());
    // The update names only n, yet the rule still finds the author: it is shown the whole document
    // that would result.
    EXPECT_EQ(failure(m_docs->update(note("a"), {{"n", 2}})), QString());
    // Author and n would both pass; the captured id alone refuses this write.
    EXPECT_EQ(failure(m_docs->set(note("locked"), {{"author", "alice"}, {"n", 1}})), cloud_code::permissionDenied());
    EXPECT_EQ(failure(m_docs->remove(note("a"))), cloud_code::permissionDenied());
    EXPECT_EQ(read(QStringLiteral("notes/a"))->value("n", 0), 2);
    const auto byAuthor = [](const char *author) {
        return CloudQuery(CollectionRef::at(QStringLiteral("notes"))).whereEqualTo(QStringLiteral("author"), author);
    };
    EXPECT_EQ(testing::runTask(m_docs->query(byAuthor("alice"))).documents.size(), 1u);
    // The wrapper turns a query task into the Task<void> that failure takes. Its coroutine uses
    // the lambda's captures, which stay alive because failure runs the task to its end within this
    // expression.
    EXPECT_EQ(failure([&]() -> QCoro::Task<void> { co_await m_docs->query(byAuthor("bob")); }()), cloud_code::permissionDenied());
    // A refused write of a batch leaves the others unwritten too.
    auto batch = m_docs->batch();
    batch->set(note("b"), {{"author", "alice"}, {"n", 1}});
    batch->set(note("c"), {{"author", "bob"}, {"n", 1}});
    EXPECT_EQ(failure(batch->commit()), cloud_code::permissionDenied());
    EXPECT_FALSE(read(QStringLiteral("notes/b")));
    // The path table is not narrowed, and nobody signed in meets no rule.
    EXPECT_EQ(failure(m_docs->set(DocumentRef::at(QStringLiteral("users/alice/x/y")), {{"n", 0}})), QString());
    m_caller = CloudCaller::nobody();
    EXPECT_EQ(failure(m_docs->set(note("d"), {{"author", "alice"}, {"n", 1}})), cloud_code::unauthenticated());
    // The rule was asked about the one remove above, even though it refused it.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), LocalRuleAccess::Delete), 1);
}

TEST_F(LocalCloudDocumentHooksTest, TriggersWriteInTheCommitThatWokeThem)
{
    LocalDocumentHooks hooks;
    hooks.triggers.push_back({QStringLiteral("users/{uid}/laps/{lap}"), [](const LocalDocumentChange &change, LocalTriggerContext &context) {
        const QString total = QStringLiteral("totals/") + change.captures.value(QStringLiteral("uid"));
        // The count is taken with the waking write already applied: the second set sees 2 laps,
        // and the later remove sees 1.
        const qint64 count = context.query(CloudQuery(CollectionRef::at(
            QStringLiteral("users/") + change.captures.value(QStringLiteral("uid")) + QStringLiteral("/laps")))).size();
        context.set(total, {{"laps", count}, {"deleted", !change.after.has_value()}});
    }});
    // Shares the pattern of the first trigger, so each lap write wakes both. Its write before the
    // throw must vanish while the total from the first trigger stays.
    hooks.triggers.push_back({QStringLiteral("users/{uid}/laps/{lap}"), [](const LocalDocumentChange &change, LocalTriggerContext &context) {
        context.set(QStringLiteral("broken/") + change.captures.value(QStringLiteral("lap")), {{"n", 1}});
        throw std::runtime_error("producer failed");
    }});
    m_store->installHooks(hooks);

    testing::runTask(m_docs->set(DocumentRef::at(QStringLiteral("users/alice/laps/1")), {{"ms", 61000}}));
    testing::runTask(m_docs->set(DocumentRef::at(QStringLiteral("users/alice/laps/2")), {{"ms", 60000}}));
    EXPECT_EQ(read(QStringLiteral("totals/alice")), Json({{"laps", 2}, {"deleted", false}}));
    testing::runTask(m_docs->remove(DocumentRef::at(QStringLiteral("users/alice/laps/2"))));
    EXPECT_EQ(read(QStringLiteral("totals/alice")), Json({{"laps", 1}, {"deleted", true}}));
    // A trigger that fails leaves nothing, and the write that woke it stands.
    EXPECT_FALSE(read(QStringLiteral("broken/1")));
    EXPECT_TRUE(read(QStringLiteral("users/alice/laps/1")));
}

} // namespace
} // namespace quintrel
