/*
 * Exercises the on-disk export queue against a temporary folder, with real files written and read
 * back. Two ways of reading are compared: load() keeps what it can and otherwise starts empty,
 * while loadStrict() throws on the same damage. Around them the tests follow the ".bad" copy,
 * which preserves an unreadable queue before a later save replaces or removes the file. Failures
 * are observed through the warnings the store logs as well as through its results.
 */
#include "quintrel_core/features/video_export/data/file_video_export_queue_store.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

class FileVideoExportQueueStoreTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("video_export_queue.json")); }
    QString badPath() const { return path() + QStringLiteral(".bad"); }
    // The file is flushed and closed when the QFile goes out of scope, so the store can read it
    // straight after. A failed ASSERT leaves this helper, not the calling test.
    void write(const QByteArray &bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file and an empty one both give an empty array, so tests that care about the
    // difference check for existence too.
    QByteArray contents(const QString &file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Keeps the queue's own scope and the log's order, so that back() is the latest warning.
    std::vector<DiagnosticLogEntry> warnings()
    {
        std::vector<DiagnosticLogEntry> out;
        for (auto &entry : logs.entries()) {
            if (entry.level == DiagnosticLogLevel::warning && entry.scope == QStringLiteral("video_export_queue"))
                out.push_back(entry);
        }
        return out;
    }
    // Returns the message of the strict read's exception, or an empty string when it succeeds.
    QString strictError()
    {
        try {
            runTask(store.loadStrict());
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    testing::LoggingTestScope logs;
    QTemporaryDir dir;
    FileVideoExportQueueStore store{[this]() -> QCoro::Task<QString> { co_return dir.path(); }};
};

TEST_F(FileVideoExportQueueStoreTest, SavesRecordsInOrderAndRemovesTheFileWhenNoneIsLeft)
{
    const QList<Json> records{Json{{"entryId", "b"}}, Json{{"entryId", "a"}, {"phase", "encoding"}}};
    runTask(store.save(records));
    EXPECT_EQ(contents(path()), QByteArray(R"([{"entryId":"b"},{"entryId":"a","phase":"encoding"}])"));
    EXPECT_EQ(runTask(store.load()), records);
    EXPECT_EQ(runTask(store.loadStrict()), records);
    // written through a uniquely named sibling: no fixed temporary name stays behind
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("video_export_queue.json")});

    // Saving an empty list removes the file instead of writing "[]".
    runTask(store.save({}));
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(runTask(store.load()).isEmpty());
    EXPECT_TRUE(runTask(store.loadStrict()).isEmpty()); // no file is an empty queue in both modes
}

TEST_F(FileVideoExportQueueStoreTest, LenientAndStrictReadsOfDamagedFiles)
{
    struct Case {
        QByteArray file;
        int lenientRecords;
        const char *strictError; // nullptr: the strict read succeeds with the same records
        bool keptAside;
        // Whether a warning is expected beyond the one that may go with the copy.
        bool warns;
    };
    const Case cases[] = {
        {"[]", 0, nullptr, false, false},
        {" \n\t ", 0, "Persisted export queue file must not be empty.", false, false},
        {"{}", 0, "Persisted export queue root must be a JSON list.", true, false},
        {R"([42, {"entryId": "x"}])", 1, "Persisted export queue entry 0 must be a JSON object.", true, false},
        {R"([{"entryId": "x"}, "y"])", 1, "Persisted export queue entry 1 must be a JSON object.", true, false},
        {"[{\"entryId\": ", 0, "", true, true}, // not JSON: the parser's own error
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A copy left by the previous case would satisfy the existence check below.
        QFile::remove(badPath());
        write(c.file);
        const std::size_t warningsBefore = warnings().size();
        EXPECT_EQ(runTask(store.load()).size(), c.lenientRecords);
        // One warning is allowed for the copy and discounted. For "{}" a single new warning gives
        // 1 > 1, false; the broken JSON has to bring at least two.
        EXPECT_EQ(warnings().size() > warningsBefore + (c.keptAside ? 1 : 0), c.warns);
        EXPECT_EQ(QFile::exists(badPath()), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(contents(badPath()), c.file);
        }
        EXPECT_EQ(contents(path()), c.file); // reading never changes the file
        // The strict read comes last, so the checks above concern the lenient read alone.
        const QString error = strictError();
        // Three outcomes: no text means success, a text must match exactly, and an empty text
        // accepts whatever message the parser gives.
        if (!c.strictError)
            EXPECT_TRUE(error.isEmpty());
        else if (*c.strictError)
            EXPECT_EQ(error, QString::fromUtf8(c.strictError));
        else
            EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(FileVideoExportQueueStoreTest, LoadFailuresAreLoggedWithTheirRecovery)
{
    write("not json");
    EXPECT_TRUE(runTask(store.load()).isEmpty());
    EXPECT_THROW(runTask(store.loadStrict()), JsonParseError);
    QStringList recoveries;
    // The same damage is logged by both reads and told apart by the recovery field; the order of
    // the entries follows the order of the two calls above.
    for (const auto &entry : warnings()) {
        if (entry.message == QStringLiteral("Failed to load persisted export queue.")) {
            EXPECT_EQ((*entry.fields)["error_type"], "JsonParseError");
            recoveries << fromStd((*entry.fields)["recovery"].get<std::string>());
        }
    }
    EXPECT_EQ(recoveries, (QStringList{QStringLiteral("start_empty"), QStringLiteral("fail_closed")}));

    // the save that follows the empty restore replaces the file; the copy stays
    runTask(store.save({Json{{"entryId", "new"}}}));
    EXPECT_EQ(contents(badPath()), QByteArray("not json"));
    EXPECT_EQ(runTask(store.loadStrict()).size(), 1);
}

TEST_F(FileVideoExportQueueStoreTest, KeepsACopyBeforeASaveDropsRecordsThatCouldNotBeRead)
{
    runTask(store.keepUnreadableCopy()); // no file: nothing to keep
    EXPECT_FALSE(QFile::exists(badPath()));
    // Valid JSON holding an object entry, so the list itself can be read; it is the number in
    // sessionId that does not fit, and the copy is asked for explicitly.
    const QByteArray file = R"([{"entryId": "a", "descriptor": {"sessionId": 5}}])";
    write(file);
    // Has to run before the save, which removes the file when the list is empty.
    runTask(store.keepUnreadableCopy());
    runTask(store.save({}));
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(contents(badPath()), file);
}

TEST_F(FileVideoExportQueueStoreTest, AFailedSaveIsLoggedAndKeepsThePreviousFile)
{
    runTask(store.save({Json{{"entryId", "kept"}}}));
    const QByteArray before = contents(path());
    // Nothing can be created beneath a regular file, so this save is bound to fail. It returns
    // normally all the same, and the failure shows in the log.
    FileVideoExportQueueStore blocked{[this]() -> QCoro::Task<QString> { co_return path(); }}; // a file, not a folder
    runTask(blocked.save({Json{{"entryId", "lost"}}}));
    EXPECT_EQ(contents(path()), before);
    ASSERT_FALSE(warnings().empty());
    EXPECT_EQ(warnings().back().message, QStringLiteral("Failed to persist export queue"));
    EXPECT_TRUE(fromStd((*warnings().back().fields)["error"].get<std::string>()).startsWith(QStringLiteral("FileWriteError: ")));
}

} // namespace
} // namespace quintrel
