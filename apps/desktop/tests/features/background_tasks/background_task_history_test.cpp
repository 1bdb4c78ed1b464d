/*
 * Checks how finished background tasks are kept on disk, from a single record's JSON up to the
 * files of the history store. The record tests fix the exact text written and which damaged input
 * is skipped, replaced by defaults or refused with an exception. The store tests then write files
 * by hand in a temporary folder, load them and compare the snapshot, the log and what is left on
 * disk. Log output is captured through a process-wide sink, so a capture has to exist before the
 * load it observes.
 */
#include "apps/desktop/features/background_tasks/background_task_history.h"
#include "apps/desktop/features/background_tasks/background_task_labels.h"

#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

// Collects log records for as long as it lives. The sink holds a pointer to this object, so it
// must stay in place and the destructor must detach it. Detaching sets an empty sink rather than
// restoring an earlier one, so two captures should not overlap.
struct CapturedLog {
    std::vector<LogRecord> records;
    CapturedLog()
    {
        logbridge::setSinkForTesting([this](const LogRecord &r) { records.push_back(r); });
    }
    ~CapturedLog() { logbridge::setSinkForTesting({}); }
    // Matches part of a message but the whole of a crash reason, so a caller can pass either a
    // sentence or a reason code.
    bool has(const QString &text) const
    {
        for (const LogRecord &r : records)
            if (r.message.contains(text) || r.crashReason == text)
                return true;
        return false;
    }
};

// Opening with WriteOnly truncates, so each call replaces the previous content. ASSERT_TRUE
// returns from this helper alone: the test is marked as failed, but its caller carries on.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A file that cannot be opened reads as empty, so a check on its content fails plainly instead of
// needing a separate existence test.
QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fills many optional fields with values other than the defaults, so a field lost in a round trip
// breaks equality. The finish time ends in 123 ms to show that milliseconds survive.
BackgroundTaskHistoryRecord importRecord(const QString &id)
{
    BackgroundTaskHistoryRecord r;
    r.id = id;
    r.kind = BackgroundTaskKind::videoImport;
    r.outcome = BackgroundTaskOutcome::interrupted;
    r.finishedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    r.sessionId = "s1";
    r.trackName = "Ring";
    r.sessionStartedAt = QDateTime::fromMSecsSinceEpoch(1'699'990'000'000, Qt::UTC);
    r.importKind = "day";
    r.sessionCount = 3;
    return r;
}

TEST(BackgroundTaskHistoryRecordJson, WritesOnlyWhatDiffersFromDefaultsAndRoundTrips)
{
    BackgroundTaskHistoryRecord r;
    r.id = "job-1";
    r.kind = BackgroundTaskKind::videoExport;
    r.outcome = BackgroundTaskOutcome::completed;
    r.finishedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    // The comparison is on bytes, so key order counts too. The delivery is written even when it is
    // "none", while a session count of 1 and an unset retried flag are left out.
    EXPECT_EQ(toJsonBytes(r.toJson()),
        R"({"id":"job-1","kind":"videoExport","outcome":"completed","finishedAtMs":1700000000000,"delivery":"none"})");
    EXPECT_EQ(BackgroundTaskHistoryRecord::fromJson(r.toJson()), r);

    const BackgroundTaskHistoryRecord full = importRecord("imp-1").copyWith(BackgroundTaskDelivery::pending, true);
    EXPECT_EQ(full.delivery, BackgroundTaskDelivery::pending);
    EXPECT_TRUE(full.retried);
    EXPECT_EQ(BackgroundTaskHistoryRecord::fromJson(full.toJson()), full);
    // 1699990000000 ms is 10000 seconds before 1700000000000, which is 22:13:20 UTC, so the start
    // reads 19:26:40.
    EXPECT_EQ(full.toJson()["sessionStartedAt"], "2023-11-14T19:26:40.000Z");

    r.nativeJobId = "native-7";
    // The record's own id comes first, followed by the native one.
    EXPECT_EQ(r.queueIds(), (QStringList {"job-1", "native-7"}));
}

// In this zone notation the sign is reversed, so "XYZ-2" lies two hours ahead of UTC. A local
// 14:05 that was converted on the way would show up as 12:05.
TEST(BackgroundTaskHistoryRecordJson, KeepsASessionStartAsHeldAcrossAZoneOffset)
{
    // The history is read back at the next start; at UTC+2 a zoneless 14:05 must still read 14:05.
    const quintrel::testing::ScopedTimeZone zone("XYZ-2");
    const auto en = lookupAppLocalizations(AppLocale {"en", {}, {}});
    struct Case {
        QDateTime start;
        const char *written;
        const char *title;
    };
    // The same clock time is held once as local and once as UTC. Only the UTC one is written with
    // a trailing Z, and both must give the same title, since the title shows the time as held.
    const Case cases[] = {
        {QDateTime(QDate(2026, 5, 10), QTime(14, 5, 37, 250), Qt::LocalTime), "2026-05-10T14:05:37.250", "May 10 14:05"},
        {QDateTime(QDate(2026, 5, 10), QTime(14, 5, 37, 250), Qt::UTC), "2026-05-10T14:05:37.250Z", "May 10 14:05"},
    };
    for (const Case &c : cases) {
        BackgroundTaskHistoryRecord record = importRecord("imp-tz");
        record.sessionCount = 1;
        record.sessionStartedAt = c.start;
        const Json written = record.toJson();
        EXPECT_EQ(written["sessionStartedAt"], c.written);
        // Goes through bytes and the parser rather than passing the Json object on, as a record
        // read from a file would.
        const auto read = BackgroundTaskHistoryRecord::fromJson(parseJson(toJsonBytes(written)));
        ASSERT_TRUE(read && read->sessionStartedAt) << c.written;
        // Specification, date and time are compared one by one because QDateTime equality compares
        // instants: local 14:05 at UTC+2 would equal 12:05 UTC and hide a change of zone.
        EXPECT_EQ(read->sessionStartedAt->timeSpec(), c.start.timeSpec()) << c.written;
        EXPECT_EQ(read->sessionStartedAt->date(), c.start.date()) << c.written;
        EXPECT_EQ(read->sessionStartedAt->time(), c.start.time()) << c.written;
        EXPECT_EQ(backgroundSessionTitle(*en, read->sessionStartedAt, std::nullopt, 1), c.title) << c.written;
    }
    // A start written by an earlier run in UTC keeps its instant.
    const auto older = BackgroundTaskHistoryRecord::fromJson(parseJson(std::string_view(
        R"({"id":"a","kind":"videoImport","outcome":"completed","finishedAtMs":5,"sessionStartedAt":"2026-05-10T12:05:00.000Z"})")));
    ASSERT_TRUE(older && older->sessionStartedAt);
    EXPECT_EQ(older->sessionStartedAt->toMSecsSinceEpoch(), QDateTime(QDate(2026, 5, 10), QTime(12, 5), Qt::UTC).toMSecsSinceEpoch());
}

// Damage has three grades here. A missing or unusable required key makes fromJson return nothing,
// some spoiled optional values fall back to their defaults, and others of the wrong type throw.
TEST(BackgroundTaskHistoryRecordJson, ReadsTolerantlyAndRejectsWrongTypes)
{
    const auto read = [](const char *text) { return BackgroundTaskHistoryRecord::fromJson(parseJson(std::string_view(text))); };
    const char *base = R"({"id":"a","kind":"videoImport","outcome":"failed","finishedAtMs":5})";
    const auto plain = read(base);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->delivery, BackgroundTaskDelivery::none);
    EXPECT_EQ(plain->sessionCount, 1);
    EXPECT_FALSE(plain->retried);

    // Records that lack or spoil a required key are skipped.
    for (const char *text : {R"({"id":"a","kind":"videoUpload","outcome":"failed","finishedAtMs":5})",
             R"({"id":"a","kind":"videoImport","outcome":"failed"})",
             R"({"id":"a","kind":"videoImport","outcome":"failed","finishedAtMs":1.5e12})",
             R"({"id":"","kind":"videoImport","outcome":"failed","finishedAtMs":5})", R"([1])"})
        EXPECT_FALSE(read(text)) << text;

    // Four optional values are spoiled at once: a text for a flag, an unknown delivery, a date
    // that does not parse and a null count. The record survives with false, none, no start and 1.
    const auto odd = read(R"({"id":"a","kind":"videoImport","outcome":"failed","finishedAtMs":5,"retried":"yes",)"
                          R"("delivery":"lost","sessionStartedAt":"soon","sessionCount":null})");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->retried);
    EXPECT_EQ(odd->delivery, BackgroundTaskDelivery::none);
    EXPECT_FALSE(odd->sessionStartedAt);
    EXPECT_EQ(odd->sessionCount, 1);

    // A number for a path or a text for a count is not replaced by a default; it throws the
    // record's own error type.
    EXPECT_THROW(read(R"({"id":"a","kind":"videoExport","outcome":"failed","finishedAtMs":5,"renderedPath":5})"),
        BackgroundTaskRecordError);
    EXPECT_THROW(read(R"({"id":"a","kind":"videoExport","outcome":"failed","finishedAtMs":5,"importedCount":"2"})"),
        BackgroundTaskRecordError);
    // The number still fits a signed 64-bit integer, so its JSON type is right and the value
    // itself is refused. The test accepts any standard exception.
    EXPECT_THROW(read(R"({"id":"a","kind":"videoExport","outcome":"failed","finishedAtMs":9000000000000000000})"), std::exception);
}

TEST(BackgroundTaskHistoryStoreFiles, LoadsTolerantlyAndReportsDamage)
{
    QTemporaryDir dir;
    BackgroundTaskHistoryStore store(dir.path());
    CapturedLog log;
    // No file exists yet, which counts as an empty history. The capture is already running, so the
    // later check for an empty log covers this load as well.
    EXPECT_EQ(runTask(store.load()), BackgroundTaskHistorySnapshot {});

    writeText(store.historyPath(),
        R"({"version":1,"lastSeenAtMs":"yesterday","records":[{"id":"a","kind":"videoAutoSync","outcome":"completed",)"
        R"("finishedAtMs":10},{"id":"b","kind":"nope","outcome":"completed","finishedAtMs":10}]})");
    const auto snapshot = runTask(store.load());
    // Record "b" has an unknown kind and is dropped while "a" stays. The unreadable last-seen time
    // becomes unset, and neither is logged.
    ASSERT_EQ(snapshot.records.size(), 1u);
    EXPECT_EQ(snapshot.records[0].id, "a");
    EXPECT_FALSE(snapshot.lastSeenAt);
    EXPECT_TRUE(log.records.empty());

    writeText(store.historyPath(), R"([1,2])");
    EXPECT_EQ(runTask(store.load()), BackgroundTaskHistorySnapshot {});
    EXPECT_TRUE(log.has("History file was not an object; starting empty."));

    // Three kinds of damage: a record that throws, text that is not JSON, and a byte that is not
    // valid UTF-8. Each one empties the whole snapshot, even when a single record is at fault.
    for (const QByteArray &bad : {QByteArray(R"({"records":[{"id":"a","kind":"videoExport","outcome":"failed",)"
                                             R"("finishedAtMs":5,"renderedPath":5}]})"),
             QByteArray("{not json"), QByteArray("{\"records\":[],\"x\":\"\xff\"}")}) {
        // Cleared for each input, so a report from the previous one cannot satisfy the check.
        log.records.clear();
        writeText(store.historyPath(), bad);
        EXPECT_EQ(runTask(store.load()), BackgroundTaskHistorySnapshot {}) << bad.constData();
        EXPECT_TRUE(log.has("background_task_history_read_failed")) << bad.constData();
        EXPECT_TRUE(QFile::exists(store.historyPath())); // reading leaves the file alone
    }
}

// Ten saves are requested without waiting in between. The first is on disk by the time save
// returns; of the other nine, just the last snapshot has to be written.
TEST(BackgroundTaskHistoryStoreFiles, SavesCoalesceToTheFirstAndLatestSnapshot)
{
    QTemporaryDir dir;
    BackgroundTaskHistoryStore store(dir.path());
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 10; ++i) {
        BackgroundTaskHistorySnapshot s;
        s.records.push_back(importRecord(QStringLiteral("task-%1").arg(i)));
        s.lastSeenAt = QDateTime::fromMSecsSinceEpoch(1000 + i, Qt::UTC);
        writes.push_back(store.save(s));
        if (i == 0) {
            EXPECT_TRUE(readText(store.historyPath()).contains("task-0"));
        }
    }
    // Nothing between the first write and the end of the burst.
    EXPECT_TRUE(readText(store.historyPath()).contains("task-0"));
    // Waiting for the first save alone is enough to find the latest snapshot on disk. The last
    // round has i = 9, hence 1000 + 9 = 1009 and "task-9".
    runTask(std::move(writes.front()));
    const QByteArray text = readText(store.historyPath());
    EXPECT_TRUE(text.startsWith(R"({"version":1,"lastSeenAtMs":1009,"records":[{"id":"task-9")")) << text.constData();
    EXPECT_EQ(runTask(store.load()).records.front().id, "task-9");
    // No temporary file may remain beside the history once the burst has been written.
    EXPECT_FALSE(QFile::exists(store.historyPath() + ".tmp"));
}

TEST(BackgroundTaskHistoryStoreFiles, MarkersAreWrittenTakenAndDeleted)
{
    QTemporaryDir dir;
    BackgroundTaskHistoryStore store(dir.path());
    CapturedLog log;
    // An empty list creates no file, and further down it removes one that exists, so a marker file
    // on disk means that some import was noted.
    runTask(store.writeImportMarkers({}));
    EXPECT_FALSE(QFile::exists(store.markerPath()));
    EXPECT_TRUE(runTask(store.takeImportMarkers()).empty());

    runTask(store.writeImportMarkers({importRecord("imp-1")}));
    EXPECT_TRUE(readText(store.markerPath()).startsWith(R"([{"id":"imp-1","kind":"videoImport","outcome":"interrupted")"));
    runTask(store.writeImportMarkers({}));
    EXPECT_FALSE(QFile::exists(store.markerPath()));

    runTask(store.writeImportMarkers({importRecord("imp-1"), importRecord("imp-2")}));
    // Taking returns the markers in written order and deletes the file, so the same interruption
    // is not reported twice.
    const auto taken = runTask(store.takeImportMarkers());
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1], importRecord("imp-2"));
    EXPECT_FALSE(QFile::exists(store.markerPath()));

    // A single object stands for a one-element list.
    writeText(store.markerPath(), R"({"id":"x","kind":"videoImport","outcome":"interrupted","finishedAtMs":1})");
    const auto single = runTask(store.takeImportMarkers());
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].id, "x");

    // Undecodable: reported and kept for the next start.
    writeText(store.markerPath(), "[{");
    EXPECT_TRUE(runTask(store.takeImportMarkers()).empty());
    EXPECT_TRUE(log.has("background_task_import_marker_read_failed"));
    EXPECT_TRUE(QFile::exists(store.markerPath()));
}

} // namespace
} // namespace quintrel
