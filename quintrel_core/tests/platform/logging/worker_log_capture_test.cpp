/*
 * Runs log-writing bodies on a worker thread through captureAppLogLines(), which returns the
 * captured lines together with the body's result. The receiving thread then hands the lines to
 * replayAppLogLines(), and only this puts them into the diagnostic log. Where logging is already
 * installed nothing is captured, since a replay would store the records twice.
 */
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/logging/worker_log_capture.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(WorkerLogCapture, CarriesWorkerLinesBackForReplay)
{
    FakeTime time;
    DiagnosticLog log(time);
    DiagnosticLog::ScopedInstance current(log);
    installAppLogging();

    auto work = [] {
        return captureAppLogLines([] {
            AppLog::of("recording_windows").debug("Cut windows", {{"count", 3}, {"list", {1, 2}}, {"__reportReason", "x"}});
            AppLog::of("recording_windows").trace("too detailed");
            AppLog::of("recording_windows").reportable(ErrorInfo::make(std::runtime_error("x")), {}, QStringLiteral("Window failed"));
            return 42;
        });
    };
    auto task = runOnWorker(work);
    const auto [lines, result] = testing::runTask(std::move(task));
    EXPECT_EQ(result, 42);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].scope, QStringLiteral("recording_windows"));
    // Only the plain value crosses over: the list and the internal field with the leading
    // underscores are left out.
    EXPECT_EQ(lines[0].fields, (Json{{"count", 3}}));
    EXPECT_EQ(lines[1].level, DiagnosticLogLevel::error);
    EXPECT_EQ(lines[1].fields, Json::object());

    replayAppLogLines(lines);
    const auto entries = log.visibleEntriesSnapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].message, QStringLiteral("Window failed"));

    // On a thread with logging installed the body's records are already in the log.
    const auto local = captureAppLogLines([] {
        AppLog::of("x").info("direct");
        return 1;
    });
    EXPECT_TRUE(local.first.empty());
    // Two replayed entries and the direct one.
    EXPECT_EQ(log.visibleEntriesSnapshot().size(), 3u);
    uninstallAppLogging();
}

TEST(WorkerLogCapture, FailingBodiesRestoreTheRootLevel)
{
    // The capture changes the worker's root logger for the time of the body. An exception must
    // undo that as well, or later work on the same thread would run with a wrong level and a
    // leftover listener.
    auto work = [] {
        const auto before = LogFacility::current().root().level();
        try {
            captureAppLogLines([]() -> int { throw std::runtime_error("body failed"); });
        } catch (const std::runtime_error &) {
        }
        // Evaluated on the worker, whose logging state is the one in question, and returned as
        // plain values for the test thread to check.
        return std::make_pair(before == LogFacility::current().root().level(), LogFacility::current().root().hasListeners());
    };
    auto task = runOnWorker(work);
    const auto [restored, listening] = testing::runTask(std::move(task));
    EXPECT_TRUE(restored);
    EXPECT_FALSE(listening);
}

} // namespace
} // namespace quintrel
