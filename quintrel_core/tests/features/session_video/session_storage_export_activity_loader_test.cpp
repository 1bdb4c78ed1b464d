/*
 * Runs the loader against three scripted listings on a simulated clock and checks that it answers
 * either the full set of session ids or nothing. ScriptedExports supplies the callbacks, and
 * runTask drives load() while the clock belongs to the LoggingTestScope. The callbacks read the
 * script when they are called, so a test fills in its listings before it runs the task.
 */
#include "quintrel_core/features/session_video/data/session_storage_export_activity_loader.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::LoggingTestScope;
using quintrel::testing::runTask;
using State = SessionStorageExportJobState;

// Scripted export queue: current jobs change between the two reads, listings may wait or fail.
struct ScriptedExports {
    QList<SessionStorageExportJob> current;
    QList<SessionStorageExportJob> currentAfterWaits;
    QList<std::optional<QString>> queued;
    // Left unset in several tests. The loader still answers with a set then, so an absent
    // persisted listing does not count as uncertain.
    std::optional<QList<SessionStorageExportJob>> persisted;
    qint64 queuedDelayMs = 0;
    bool persistedFails = false;
    int currentReads = 0;

    // The callbacks hold this object by pointer and the timers by reference, so both must outlive
    // the loader and any listing that is still suspended.
    SessionStorageExportActivityLoader::Sources sources(TimerService &timers)
    {
        // The first read answers current, and later ones answer currentAfterWaits. This imitates a
        // job that starts while the loader waits for the other listings.
        return {
            .currentJobs = [this] { return currentReads++ == 0 ? current : currentAfterWaits; },
            .queuedSessionIds = [this, &timers]() -> QCoro::Task<QList<std::optional<QString>>> {
                if (queuedDelayMs > 0)
                    co_await timers.delay(queuedDelayMs);
                co_return copyOf(queued);
            },
            .persistedJobs = [this]() -> QCoro::Task<std::optional<QList<SessionStorageExportJob>>> {
                if (persistedFails)
                    throw std::runtime_error("listing failed");
                co_return copyOf(persisted);
            },
        };
    }
};

TEST(SessionStorageExportActivityLoader, UnfinishedJobsOfEveryListingNameTheirSessions)
{
    // Declared first and so destroyed last, because the script's callbacks and the loader use its
    // clock.
    LoggingTestScope logs;
    ScriptedExports exports;
    // " a " must come back trimmed as "a". The completed job has an empty id, which does no harm
    // because finished jobs are passed over.
    exports.current = {{State::active, QStringLiteral(" a ")}, {State::completed, QString()}};
    // "d" appears in no other listing, so finding it in the result proves that the second read was
    // used.
    exports.currentAfterWaits = {{State::active, QStringLiteral("d")}};
    exports.queued = {QStringLiteral("b")};
    exports.persisted = QList<SessionStorageExportJob> {
        {State::active, QStringLiteral("c")}, {State::failed, std::nullopt}, {State::cancelled, QStringLiteral(" ")}};
    SessionStorageExportActivityLoader loader(exports.sources(logs.time), logs.time);

    const auto ids = runTask(loader.load(), &logs.time);
    EXPECT_EQ(ids, (QSet<QString> {"a", "b", "c", "d"}));
    EXPECT_EQ(exports.currentReads, 2);
}

// One unfinished job that cannot be tied to a session, or one listing that cannot be read in time,
// voids the whole answer. A partial set would make a busy session look idle.
TEST(SessionStorageExportActivityLoader, AnythingUncertainAnswersNone)
{
    const struct {
        const char *what;
        std::function<void(ScriptedExports &)> script;
        const char *warning;
    } cases[] = {
        {"an unfinished job without a session",
            [](ScriptedExports &e) {
                e.current = {{State::active, QStringLiteral("  ")}};
            },
            nullptr},
        {"a persisted job without a session",
            [](ScriptedExports &e) {
                e.persisted = QList<SessionStorageExportJob> {{State::active, std::nullopt}};
            },
            nullptr},
        {"a queued record without a session", [](ScriptedExports &e) { e.queued = {std::nullopt}; }, nullptr},
        {"a listing that fails", [](ScriptedExports &e) { e.persistedFails = true; },
            "Export activity could not be established for storage maintenance."},
        {"a listing that takes too long", [](ScriptedExports &e) { e.queuedDelayMs = 6'000; },
            "Export activity timed out during storage maintenance."},
    };
    for (const auto &c : cases) {
        LoggingTestScope logs;
        ScriptedExports exports;
        // A good id is present by default, so a result of none shows that known ids are withheld
        // too. The queued-record case overwrites it.
        exports.queued = {QStringLiteral("a")};
        c.script(exports);
        SessionStorageExportActivityLoader loader(exports.sources(logs.time), logs.time);
        EXPECT_EQ(runTask(loader.load(), &logs.time, 500), std::nullopt) << c.what;
        drainPostedEvents();
        const auto entries = logs.entries();
        if (c.warning) {
            // Stops the test here if the count is wrong, since entries[0] is read next.
            ASSERT_EQ(entries.size(), 1u) << c.what;
            EXPECT_EQ(entries[0].message, QString::fromUtf8(c.warning));
            EXPECT_EQ(entries[0].scope, QStringLiteral("session_storage"));
        } else {
            EXPECT_TRUE(entries.empty()) << c.what;
        }
        // A listing cut by the time limit runs on; let it end while its script still exists.
        logs.time.advance(6'000);
    }
}

TEST(SessionStorageExportActivityLoader, ListingsWithinTheTimeLimitAreAwaited)
{
    LoggingTestScope logs;
    ScriptedExports exports;
    exports.queued = {QStringLiteral("a")};
    // Together with the 6'000 ms case above, this places the time limit between the two delays.
    exports.queuedDelayMs = 4'500;
    SessionStorageExportActivityLoader loader(exports.sources(logs.time), logs.time);
    EXPECT_EQ(runTask(loader.load(), &logs.time, 500), (QSet<QString> {"a"}));
}

} // namespace
} // namespace quintrel
