#pragma once

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <vector>

namespace quintrel::testing {

// Awaits every task, each failure kept in its place; runTask bounds the whole wait, so a
// caller that is never resumed fails the test.
inline QCoro::Task<std::vector<std::exception_ptr>> awaitEveryTask(std::deque<QCoro::Task<>> tasks)
{
    std::vector<std::exception_ptr> errors;
    for (auto &task : tasks) {
        try {
            co_await std::move(task);
            errors.emplace_back();
        } catch (...) {
            errors.push_back(std::current_exception());
        }
    }
    co_return errors;
}

// Captures log records for the test's lifetime.
class LogCapture {
public:
    LogCapture()
    {
        logbridge::setSinkForTesting([this](const LogRecord &r) { records.push_back(r); });
        logbridge::setVerbosityForTesting(LogLevel::debug);
    }
    ~LogCapture() { logbridge::setSinkForTesting({}); }
    int count(const QString &message) const
    {
        int n = 0;
        for (const auto &r : records)
            n += r.message == message ? 1 : 0;
        return n;
    }
    const LogRecord *find(const QString &message) const
    {
        for (const auto &r : records)
            if (r.message == message)
                return &r;
        return nullptr;
    }
    // The last non-fatal failure recorded under the reason.
    const LogRecord *findNonFatal(const QString &reason) const
    {
        const LogRecord *found = nullptr;
        for (const auto &r : records)
            if (r.reportable && r.crashReason == reason)
                found = &r;
        return found;
    }
    std::vector<LogRecord> records;
};

// A database in a fresh temporary folder on the real clock.
class DatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        for (auto &db : opened)
            runTask(db->close());
    }
    QString dbPath() const { return dir.filePath("sessions.db"); }
    SessionDatabase &openDb()
    {
        opened.push_back(SessionDatabase::open(dbPath(), clock, timers));
        return *opened.back();
    }
    SqlResult query(SessionDatabase &db, const std::string &sql, SqlArgs args = {})
    {
        return runTask(db.select(sql, std::move(args)));
    }

    QTemporaryDir dir;
    SystemClock clock;
    QtTimerService timers;
    std::vector<std::unique_ptr<SessionDatabase>> opened;
};

} // namespace quintrel::testing
