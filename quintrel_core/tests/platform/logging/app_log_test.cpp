/*
 * Follows records from AppLog loggers through the installed logging into a DiagnosticLog, checking
 * levels, scopes, fields and redaction on the way. The fixture makes its own log the current
 * instance and installs the logging around each test, so entries() shows just what that test
 * stored. One test also listens at the root logger, where a record still carries the internal
 * fields that the stored entry lacks.
 */
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override { installAppLogging(); }
    void TearDown() override { uninstallAppLogging(); }
    std::vector<DiagnosticLogEntry> entries() { return log.visibleEntriesSnapshot(); }

    // The order of these three matters: the log is built on the clock, and the scoped instance
    // refers to the log. They are destroyed in reverse, after TearDown() has uninstalled the
    // logging, so no record can reach a log that is gone.
    FakeTime time;
    DiagnosticLog log{time};
    DiagnosticLog::ScopedInstance current{log};
};

TEST_F(AppLogTest, DisabledLevelsNeverRunTheProducer)
{
    auto &logger = AppLog::of("startup");
    EXPECT_EQ(&logger, &AppLog::of("startup"));
    int calls = 0;
    // Trace is off at the starting verbosity, so the lambda must not run at all; the counter
    // proves that the cost of building the text is saved, not just the entry.
    logger.trace([&] { ++calls; return QStringLiteral("detail"); });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(entries().empty());

    testing::runTask(log.setVerbosity(DiagnosticLogVerbosity::trace));
    logger.trace([&] { ++calls; return QStringLiteral("detail"); }, {{"n", 1}});
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].level, DiagnosticLogLevel::trace);
    EXPECT_EQ(entries()[0].scope, QStringLiteral("startup"));
    EXPECT_EQ(*entries()[0].fields, (Json{{"n", 1}}));

    testing::runTask(log.setVerbosity(DiagnosticLogVerbosity::warning));
    logger.info("hidden");
    EXPECT_EQ(entries().size(), 0u); // the trace entry is not visible at warning
}

TEST_F(AppLogTest, MapsRecordLevelsAndMarksOddOnes)
{
    auto &logger = AppLog::of("levels");
    // 1200 and 700 share their diagnostic level with other values, so srcLevel keeps the original
    // one. 500 is the plain debug value and gets no fields.
    logger.event(1200, "shout");
    logger.event(700, "config");
    logger.event(500, "plain");
    const auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].level, DiagnosticLogLevel::error);
    EXPECT_EQ((*e[0].fields)["srcLevel"], "SHOUT");
    EXPECT_EQ(e[1].level, DiagnosticLogLevel::debug);
    EXPECT_TRUE(e[1].fields->contains("srcLevel"));
    EXPECT_FALSE(e[2].fields.has_value());

    // Each pair sits on both sides of a threshold: 1000 is an error but 999 a warning, 800 is info
    // but 799 debug, 500 is debug but 499 trace.
    const std::pair<int, DiagnosticLogLevel> table[] = {{1000, DiagnosticLogLevel::error}, {999, DiagnosticLogLevel::warning},
                                                         {800, DiagnosticLogLevel::info}, {799, DiagnosticLogLevel::debug},
                                                         {500, DiagnosticLogLevel::debug}, {499, DiagnosticLogLevel::trace}};
    for (const auto &[value, level] : table)
        EXPECT_EQ(toDiagnosticLevel(value), level) << value;
}

TEST_F(AppLogTest, ReportableRecordsKeepTheirReasonButStoreNoInternalFields)
{
    LogSubscription probe;
    Json seenFields;
    probe = LogFacility::current().root().onRecord([&](const LoggerRecord &r) {
        if (r.payload && r.payload->fields)
            seenFields = *r.payload->fields;
    });
    const QString message = QStringLiteral("Upload failed [firebase_storage/unauthorized] User does not have permission.");
    AppLog::of("sync").reportable(ErrorInfo::make(std::runtime_error("x")), {}, message, std::nullopt,
                                  {{"detail", "[cloud_firestore/unavailable] long"}});
    ASSERT_EQ(entries().size(), 1u);
    // The bracketed code stays without its brackets and the sentence after it is dropped, while
    // the report reason below keeps the whole text.
    EXPECT_EQ(entries()[0].message, QStringLiteral("Upload failed firebase_storage/unauthorized"));
    EXPECT_EQ(*entries()[0].fields, (Json{{"detail", "cloud_firestore/unavailable"}}));
    EXPECT_EQ(seenFields["__escalate"], true);
    EXPECT_EQ(seenFields["__reportReason"], toStd(message));
}

TEST_F(AppLogTest, ScopesAndReinstallation)
{
    EXPECT_EQ(scopeOf(QStringLiteral("quintrel.desktop.appcheck")), QStringLiteral("desktop.appcheck"));
    EXPECT_EQ(scopeOf(QString()), QStringLiteral("app"));
    EXPECT_EQ(scopeOf(QStringLiteral("quintrel")), QStringLiteral("quintrel"));
    EXPECT_EQ(scopeOf(QStringLiteral("other")), QStringLiteral("other"));

    // SetUp() has installed the logging already. A second install must not add a second listener,
    // or the record below would be stored twice.
    installAppLogging();
    AppLog::of("again").info("once");
    EXPECT_EQ(entries().size(), 1u);
    uninstallAppLogging();
    AppLog::of("again").info("not stored");
    EXPECT_EQ(entries().size(), 1u);
}

} // namespace
} // namespace quintrel
