/*
 * Sends records through logbridge from the main thread and from a worker, then checks what arrives
 * in the diagnostic log held by the test scope. Delivery may wait in the event queue, so each test
 * drains the posted events before it takes its snapshot.
 */
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quintrel {

TEST(LogBridge, RecordsFromAnyThreadReachTheDiagnosticLogOfTheMainThread)
{
    testing::LoggingTestScope scope;
    logbridge::write(LogLevel::warning, QStringLiteral("session_database"), QStringLiteral("Slow commit"), {{"ms", 120}});
    std::thread worker([] {
        logbridge::write(LogLevel::info, QStringLiteral("session_database"), QStringLiteral("Opened on worker"));
    });
    // Join first, then drain: only after the join is it certain that the worker has handed over
    // its record. Draining earlier could miss it and leave one entry instead of two.
    worker.join();
    drainPostedEvents();

    const auto entries = scope.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, QStringLiteral("Slow commit"));
    EXPECT_EQ(entries[0].level, DiagnosticLogLevel::warning);
    EXPECT_EQ(entries[0].fields->at("ms"), 120);
    EXPECT_EQ(entries[1].scope, QStringLiteral("session_database"));
    EXPECT_EQ(entries[1].message, QStringLiteral("Opened on worker"));
}

TEST(LogBridge, ReportableFailuresAreLoggedAsErrorsWithTheirType)
{
    testing::LoggingTestScope scope;
    const auto error = std::make_exception_ptr(std::runtime_error("disk I/O error"));
    logbridge::reportable(QStringLiteral("session_database"), error, QStringLiteral("Save failed"),
                          QStringLiteral("session_save_failed"));
    drainPostedEvents();

    const auto entries = scope.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, DiagnosticLogLevel::error);
    // Only the start is compared, which leaves open what the bridge puts after the given text.
    EXPECT_TRUE(entries[0].message.startsWith(QStringLiteral("Save failed")));
    // The type name comes without its namespace: std::runtime_error gives runtime_error.
    EXPECT_EQ(logbridge::failureTypeName(error), QStringLiteral("runtime_error"));
}

} // namespace quintrel
