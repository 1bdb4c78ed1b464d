/*
 * Exercises DiagnosticLog as an in-memory list of entries that is mirrored to a file of one JSON
 * object per line. Entries go in through addRecord() and come out through
 * visibleEntriesSnapshot(), which applies age, count and verbosity, or through the file once
 * flushWrites() has finished. initialize() ties the log to a folder and to the preferences, loads
 * what they hold and rewrites the file. A fake clock drives ageing and the expiry of the verbosity
 * override.
 */
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/tests/support/file_mode.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

// Each test gets its own folder, clock, preferences and log. The log starts without a file: a test
// that wants one calls initialize() itself, so it can first prepare the file or the preferences.
class DiagnosticLogTest : public ::testing::Test {
protected:
    QStringList fileLines()
    {
        // Writes are asynchronous, so reading before this flush could show a file that lacks the
        // latest entries.
        runTask(log.flushWrites());
        QFile file(dir.filePath(QString::fromLatin1(DiagnosticLog::fileName)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // Every complete line ends in a line feed, so the split gives one empty piece at the end.
        // Only that one is removed; an empty line elsewhere would still show up in the counts.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    void writeFile(const QByteArray &text)
    {
        QFile file(dir.filePath(QString::fromLatin1(DiagnosticLog::fileName)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    void add(const QString &message, DiagnosticLogLevel level = DiagnosticLogLevel::info)
    {
        log.addRecord(QStringLiteral("test"), level, message);
    }
    QStringList messages(std::optional<int> limit = std::nullopt)
    {
        QStringList out;
        for (const auto &e : log.visibleEntriesSnapshot(limit))
            out << e.message;
        return out;
    }

    // The log is declared last and so destroyed first, while the folder, clock and preferences it
    // works with still exist.
    QTemporaryDir dir;
    FakeTime time;
    FakePreferencesStore prefs;
    DiagnosticLog log{time};
};

TEST_F(DiagnosticLogTest, InitialisationReplacesEarlierEntriesByTheStoredOnesOldestFirst)
{
    // The clock counts milliseconds and the ISO helper takes microseconds, hence the factor of
    // 1000. The stored entry is 5 seconds old and the legacy one below 9 seconds, which fixes
    // their order after loading.
    const QString old = isoUtcTextFromUs((time.nowUtcMs() - 5000) * 1000);
    writeFile(("{\"timestamp\":\"" + old + "\",\"level\":\"warning\",\"scope\":\"db\",\"message\":\"stored\",\"fields\":[1]}\n"
               "not json at all\n\n")
                  .toUtf8());
    prefs.setStringList(QString::fromLatin1(DiagnosticLog::legacyEntriesKey),
                        {isoUtcTextFromUs((time.nowUtcMs() - 9000) * 1000) + QStringLiteral(" [legacy] from before")});
    add(QStringLiteral("before initialisation"), DiagnosticLogLevel::error);
    // Moves the load time past the start time, so an entry stamped at loading is newer than the
    // other two and comes last.
    time.advance(10);
    runTask(log.initialize(dir.path(), &prefs));

    // What was logged before is gone from memory and from the rewritten file.
    const auto entries = log.visibleEntriesSnapshot();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].scope, QStringLiteral("legacy"));
    EXPECT_EQ(entries[0].message, QStringLiteral("from before"));
    EXPECT_EQ(entries[1].message, QStringLiteral("stored"));
    EXPECT_EQ(entries[1].level, DiagnosticLogLevel::warning);
    EXPECT_FALSE(entries[1].fields.has_value()); // "fields" was not an object
    // An unreadable line is kept as a debug entry of scope "app" stamped with the load time.
    EXPECT_EQ(entries[2].message, QStringLiteral("not json at all"));
    EXPECT_EQ(entries[2].scope, QStringLiteral("app"));
    // The legacy entries are moved, not copied: once they are in the log their key is removed, so
    // the next start does not load them again.
    EXPECT_FALSE(prefs.contains(QString::fromLatin1(DiagnosticLog::legacyEntriesKey)));

    add(QStringLiteral("after"));
    const QStringList lines = fileLines();
    // Three loaded entries plus the one just added. The empty line and the entry from before the
    // initialisation are not among them.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("before initialisation")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("{\"timestamp\":\"")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("\"level\":\"info\",\"scope\":\"test\",\"message\":\"after\"}")));
}

// Without old entries in the preferences the start-up goes on while the file is rewritten;
// what is logged next still lands after the rewritten entries. A file of many lines is read in
// parts: every line comes back once and in order, also around empty lines and a last line
// without its line end.
TEST_F(DiagnosticLogTest, WithoutLegacyEntriesAppendsAtOnceFollowTheRewrittenFile)
{
    const QString old = isoUtcTextFromUs((time.nowUtcMs() - 5000) * 1000);
    constexpr int kStored = 2000;
    QByteArray stored;
    for (int i = 0; i < kStored; ++i) {
        stored += ("{\"timestamp\":\"" + old + "\",\"level\":\"info\",\"scope\":\"db\",\"message\":\"stored "
                   + QString::number(i) + "\"}\n").toUtf8();
        // Puts an empty line after entries 0, 97, 194 and so on, so that empty lines fall at many
        // different places in the file.
        if (i % 97 == 0)
            stored += "\n";
    }
    writeFile(stored + "not json at all");
    add(QStringLiteral("before initialisation"));
    runTask(log.initialize(dir.path(), &prefs));
    add(QStringLiteral("after"));
    const QStringList lines = fileLines();
    // 2000 stored entries, the unreadable last line and the new entry; the empty lines add
    // nothing.
    ASSERT_EQ(lines.size(), kStored + 2);
    for (int i = 0; i < kStored; ++i)
        ASSERT_TRUE(lines[i].contains(QStringLiteral("\"message\":\"stored %1\"").arg(i))) << lines[i].toStdString();
    EXPECT_TRUE(lines[kStored].contains(QStringLiteral("not json at all")));
    EXPECT_TRUE(lines[kStored + 1].endsWith(QStringLiteral("\"message\":\"after\"}")));
    EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("before initialisation")));
}

TEST_F(DiagnosticLogTest, TrimsByAgeAndCount)
{
    add(QStringLiteral("first"));
    // 86,400,000 ms is 24 hours. An entry of exactly that age is still kept, and one millisecond
    // more removes it, without any new record being added.
    time.advance(86'400'000);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("first")});
    time.advance(1);
    EXPECT_TRUE(messages().isEmpty());

    // The loop runs to maxEntries inclusive and so adds one entry too many. Number 0 is dropped as
    // the oldest, and the list starts with 1.
    for (int i = 0; i <= DiagnosticLog::maxEntries; ++i)
        add(QString::number(i));
    const auto all = messages();
    ASSERT_EQ(all.size(), DiagnosticLog::maxEntries);
    EXPECT_EQ(all.first(), QStringLiteral("1"));
}

TEST_F(DiagnosticLogTest, RewritesTheFileAfterManyDrops)
{
    runTask(log.initialize(dir.path(), &prefs));
    // The first maxEntries records drop nothing and each later one drops the oldest, so the last
    // record is exactly the drop that triggers the rewrite.
    const int total = DiagnosticLog::maxEntries + DiagnosticLog::rewriteAfterDrops;
    for (int i = 0; i < total; ++i)
        add(QString::number(i));
    const QStringList lines = fileLines();
    // The rewrite at the 2,500th drop leaves the kept entries only.
    EXPECT_EQ(lines.size(), DiagnosticLog::maxEntries);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("\"message\":\"2500\"")));
}

TEST_F(DiagnosticLogTest, TheFileHoldsTheKeptEntriesInOrderAcrossRewritesAndAppends)
{
    runTask(log.initialize(dir.path(), &prefs));
    // Several rewrites, the last one followed by appends, and entries before the first one.
    const int total = DiagnosticLog::maxEntries + 9 * DiagnosticLog::rewriteAfterDrops + 7;
    for (int i = 0; i < total; ++i)
        add(QString::number(i));
    const QStringList lines = fileLines();
    const QStringList kept = messages();
    ASSERT_EQ(lines.size(), DiagnosticLog::maxEntries + 7);
    ASSERT_EQ(kept.size(), DiagnosticLog::maxEntries);
    // With 7 appends after the ninth rewrite, the file still holds 7 entries that memory has
    // dropped. It therefore starts at 9 * rewriteAfterDrops, and the kept entries start 7 later.
    const int firstInFile = total - lines.size();
    for (int i = 0; i < lines.size(); ++i) {
        const QString message = QString::number(firstInFile + i);
        ASSERT_TRUE(lines[i].endsWith(QStringLiteral("\"message\":\"%1\"}").arg(message))) << i << " " << lines[i].toStdString();
    }
    EXPECT_EQ(kept.first(), QString::number(total - DiagnosticLog::maxEntries));
}

TEST_F(DiagnosticLogTest, TheFolderAndTheFileAreTheUsersAlone)
{
    const QString folder = dir.filePath(QStringLiteral("diagnostics"));
    const QString file = QDir(folder).filePath(QString::fromLatin1(DiagnosticLog::fileName));
    runTask(log.initialize(folder, &prefs));
    // Both ways of writing: appends, and the rewrite after many drops.
    add(QStringLiteral("first"));
    runTask(log.flushWrites());
    // Octal modes: the folder is open to its owner only, and the file can be read and written by
    // its owner only.
    EXPECT_EQ(quintrel::testing::fileModeOf(folder), 0700);
    EXPECT_EQ(quintrel::testing::fileModeOf(file), 0600);
    for (int i = 0; i < DiagnosticLog::maxEntries + DiagnosticLog::rewriteAfterDrops; ++i)
        add(QString::number(i));
    runTask(log.flushWrites());
    // A rewrite must not loosen the mode that the appended file had.
    EXPECT_EQ(quintrel::testing::fileModeOf(file), 0600);
}

TEST_F(DiagnosticLogTest, VerbosityOverrideIsStoredAndExpires)
{
    runTask(log.initialize(dir.path(), &prefs));
    std::vector<DiagnosticLogVerbosity> changes;
    log.setVerbosityChangeCallback([&](DiagnosticLogVerbosity v) { changes.push_back(v); });
    int notified = 0;
    auto sub = log.addListener([&] { ++notified; });

    EXPECT_FALSE(log.isEnabled(DiagnosticLogLevel::trace));
    runTask(log.setVerbosity(DiagnosticLogVerbosity::trace));
    EXPECT_TRUE(log.isEnabled(DiagnosticLogLevel::trace));
    EXPECT_EQ(prefs.getString(QString::fromLatin1(DiagnosticLog::verbosityKey)), QStringLiteral("trace"));
    EXPECT_EQ(prefs.getInt(QString::fromLatin1(DiagnosticLog::verbosityExpiresAtKey)), time.nowUtcMs() + 86'400'000);
    // The change of verbosity has told its listener by the time the task ends, without draining
    // events, unlike added records, whose notifications wait in the queue.
    EXPECT_EQ(notified, 1);

    // The override ends at the stored time itself, not one millisecond later. The isEnabled() call
    // below notices this, after which the verbosity is back at debug and the stored keys are gone.
    time.advance(86'400'000);
    EXPECT_FALSE(log.isEnabled(DiagnosticLogLevel::trace));
    EXPECT_EQ(log.verbosity(), DiagnosticLogVerbosity::debug);
    EXPECT_FALSE(prefs.contains(QString::fromLatin1(DiagnosticLog::verbosityKey)));
    // The callback hears of the expiry as well as of the explicit change, so whoever follows the
    // verbosity learns of both.
    EXPECT_EQ(changes, (std::vector{DiagnosticLogVerbosity::trace, DiagnosticLogVerbosity::debug}));

    runTask(log.setVerbosity(DiagnosticLogVerbosity::warning));
    // Debug is the default, so choosing it removes the stored override instead of storing a new
    // one with an expiry.
    runTask(log.setVerbosity(DiagnosticLogVerbosity::debug));
    EXPECT_FALSE(prefs.contains(QString::fromLatin1(DiagnosticLog::verbosityKey)));
    EXPECT_FALSE(prefs.contains(QString::fromLatin1(DiagnosticLog::verbosityExpiresAtKey)));
}

TEST_F(DiagnosticLogTest, StoredOverrideThatExpiredIsClearedAtInitialisation)
{
    prefs.setString(QString::fromLatin1(DiagnosticLog::verbosityKey), QStringLiteral("warning"));
    prefs.setInt(QString::fromLatin1(DiagnosticLog::verbosityExpiresAtKey), time.nowUtcMs() - 1);
    runTask(log.initialize(dir.path(), &prefs));
    EXPECT_EQ(log.verbosity(), DiagnosticLogVerbosity::debug);
    EXPECT_FALSE(prefs.contains(QString::fromLatin1(DiagnosticLog::verbosityKey)));
    EXPECT_FALSE(prefs.contains(QString::fromLatin1(DiagnosticLog::verbosityExpiresAtKey)));

    // The counterpart: an override with a second left survives loading and keeps its original
    // expiry; it is not extended to a fresh 24 hours.
    DiagnosticLog other(time);
    FakePreferencesStore live;
    live.setString(QString::fromLatin1(DiagnosticLog::verbosityKey), QStringLiteral("info"));
    live.setInt(QString::fromLatin1(DiagnosticLog::verbosityExpiresAtKey), time.nowUtcMs() + 1000);
    QTemporaryDir otherDir;
    runTask(other.initialize(otherDir.path(), &live));
    EXPECT_EQ(other.verbosity(), DiagnosticLogVerbosity::info);
    EXPECT_EQ(other.verbosityExpiresAtMs(), time.nowUtcMs() + 1000);
}

TEST_F(DiagnosticLogTest, SnapshotsFilterByVerbosityAndLimit)
{
    add(QStringLiteral("e1"), DiagnosticLogLevel::error);
    add(QStringLiteral("d1"), DiagnosticLogLevel::debug);
    add(QStringLiteral("w1"), DiagnosticLogLevel::warning);
    add(QStringLiteral("i1"), DiagnosticLogLevel::info);
    add(QStringLiteral("w2"), DiagnosticLogLevel::warning);
    add(QStringLiteral("e2"), DiagnosticLogLevel::error);
    EXPECT_TRUE(messages(0).isEmpty());
    runTask(log.setVerbosity(DiagnosticLogVerbosity::warning));
    // The filter comes before the limit. At warning the visible entries are e1, w1, w2 and e2, and
    // the last three of those are returned. Limiting first would take w2, i1 and e2... and then
    // lose one.
    EXPECT_EQ(messages(3), (QStringList{QStringLiteral("w1"), QStringLiteral("w2"), QStringLiteral("e2")}));
    EXPECT_EQ(messages().size(), 4);
}

TEST_F(DiagnosticLogTest, CoalescesNotificationsAndClearDeletesTheFile)
{
    runTask(log.initialize(dir.path(), &prefs));
    int notified = 0;
    auto sub = log.addListener([&] { ++notified; });
    for (int i = 0; i < 10; ++i)
        add(QStringLiteral("burst"));
    // Ten records only queue a notification; the listener runs once when the events are drained,
    // so a burst costs one update.
    EXPECT_EQ(notified, 0);
    drainPostedEvents();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(fileLines().size(), 10);

    runTask(log.clear());
    // Clearing notifies by the time its task ends, so no drain is needed here.
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(log.visibleEntriesSnapshot().empty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QString::fromLatin1(DiagnosticLog::fileName))));
}

TEST(DiagnosticLogEntryTest, ParsesAndFormats)
{
    // The fallback time in microseconds. It is used only where a text has no readable timestamp of
    // its own, as with the line without brackets below.
    const qint64 now = 1'700'000'000'000'000;
    const auto legacy = DiagnosticLogEntry::parseLegacy(QStringLiteral("2024-05-01T10:00:00.000Z [sync] Pulled rows"), now);
    EXPECT_EQ(legacy.scope, QStringLiteral("sync"));
    EXPECT_EQ(legacy.message, QStringLiteral("Pulled rows"));
    EXPECT_EQ(legacy.level, DiagnosticLogLevel::debug);
    EXPECT_EQ(isoUtcTextFromUs(legacy.timestampUs), QStringLiteral("2024-05-01T10:00:00.000Z"));
    const auto odd = DiagnosticLogEntry::parseLegacy(QStringLiteral("no brackets here"), now);
    EXPECT_EQ(odd.scope, QStringLiteral("app"));
    EXPECT_EQ(odd.timestampUs, now);

    // Tests tolerant reading: WARN is accepted for warning, and 12:00 at +02:00 becomes 10:00 UTC
    // with its microseconds kept. Writing it again gives the normal form.
    const auto line = DiagnosticLogEntry::parseStorageLine(
        QStringLiteral(R"({"timestamp":"2024-05-01T12:00:00.123456+02:00","level":"WARN","scope":"s","message":"m","fields":{"a":1}})"), now);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->level, DiagnosticLogLevel::warning);
    EXPECT_EQ(isoUtcTextFromUs(line->timestampUs), QStringLiteral("2024-05-01T10:00:00.123456Z"));
    EXPECT_EQ(line->toJson().dump(), R"({"timestamp":"2024-05-01T10:00:00.123456Z","level":"warning","scope":"s","message":"m","fields":{"a":1}})");
    EXPECT_FALSE(DiagnosticLogEntry::parseStorageLine(QStringLiteral("  "), now).has_value());

    DiagnosticLogEntry entry{0, DiagnosticLogLevel::warning, QStringLiteral("db"), QStringLiteral("Slow query"), std::nullopt};
    EXPECT_EQ(entry.formatted(), QStringLiteral("1970-01-01T00:00:00.000Z [WARN] [db] Slow query"));
    // An empty object must format like missing fields, with nothing after the message.
    entry.fields = Json::object();
    EXPECT_EQ(entry.formatted(), QStringLiteral("1970-01-01T00:00:00.000Z [WARN] [db] Slow query"));
    // One value of each kind. The text of 250 characters is cut to 200 and gets an ellipsis; lists
    // appear as compact JSON and a null as the word null.
    entry.fields = Json{{"ms", 12.5}, {"ok", true}, {"none", nullptr}, {"list", {1, 2}}, {"long", std::string(250, 'x')}};
    EXPECT_EQ(*entry.formattedFields(),
              QStringLiteral("ms=12.5 ok=true none=null list=[1,2] long=") + QString(200, u'x') + QStringLiteral("\u2026"));
}

TEST_F(DiagnosticLogTest, ExportsIncrementallyAndCancels)
{
    for (int i = 0; i < 500; ++i)
        add(QString::number(i));
    int checks = 0;
    const QString text = runTask(log.formatEntriesForExportIncrementally([&] { ++checks; return false; }, time), &time);
    // Line feeds stand between entries, not after the last, so 500 entries give 499.
    EXPECT_EQ(text.count(u'\n'), 499);
    EXPECT_TRUE(text.endsWith(QStringLiteral("[INFO] [test] 499")));
    // Before and after the first yield, after entry 250 and after its yield, after entry 500.
    EXPECT_EQ(checks, 5);

    EXPECT_THROW(runTask(log.formatEntriesForExportIncrementally([] { return true; }, time), &time), DiagnosticLogExportCancelled);
    int calls = 0;
    // The fourth check is the first to return true. It falls after the yield that follows entry
    // 250, so the export is cancelled with half of its text already built.
    EXPECT_THROW(runTask(log.formatEntriesForExportIncrementally([&] { return ++calls > 3; }, time), &time), DiagnosticLogExportCancelled);
}

} // namespace
} // namespace quintrel
