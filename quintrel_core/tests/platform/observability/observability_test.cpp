/*
 * Runs the reporting hooks, trace monitor, log forwarder, desktop client and consent model against
 * recording fakes and checks what reached them. The hooks and the trace monitor are static, so a
 * fixture builds a fresh logging scope per test and lends out its clock, log, backend and consent
 * flag. A test calls a hook or logs a line, then reads the visible log entries, the fake backend
 * or the fake client. Consent is a plain bool that the fixtures' lambdas read when called, so a
 * test can flip it halfway. Coroutines go through runTask, which is given the fake clock where a
 * body waits on time.
 */
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/configured_crash_report_client.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/observability/sentry_diagnostic_forwarder.h"
#include "quintrel_core/platform/observability/sentry_observability_backend.h"
#include "quintrel_core/tests/support/recording_crash_report_client.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using testing::runTask;

// The references are aliases into scope, so writing consent or advancing time in a test body
// changes the scope's own state. Members are initialised in declaration order, so scope has to
// stay first.
class ObservabilityTest : public ::testing::Test {
protected:
    // The recorder is set through a static call and outlives a test unless removed. The one
    // installed by the trace test reads consent through the fixture pointer, so it has to go
    // before the fixture does.
    void TearDown() override { PerformanceMonitor::installRecorder(nullptr); }

    testing::LoggingTestScope scope;
    FakeTime &time = scope.time;
    DiagnosticLog &log = scope.log;
    std::shared_ptr<testing::RecordingObservabilityBackend> &backend = scope.backend;
    bool &consent = scope.consent;
};

TEST_F(ObservabilityTest, NonFatalFailuresGiveOneEntryAndOneReportWithTemplatedTexts)
{
    // The third argument serves twice: it opens the log message and names the event. The scope,
    // the error type and the extra JSON are merged into that event's parameters.
    AppObservability::recordNonFatal(ErrorInfo::make(std::runtime_error("cannot open /home/ann/clip.mp4")), {}, QStringLiteral("updater_check_failed"),
                                     QStringLiteral("updater"), std::nullopt, Json{{"attempt", 2}});
    const auto entries = log.visibleEntriesSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    // The local log keeps the full path; the report below gets the same text with the path
    // replaced.
    EXPECT_EQ(entries[0].message, QStringLiteral("updater_check_failed. runtime_error: cannot open /home/ann/clip.mp4"));
    ASSERT_EQ(backend->errors.size(), 1u);
    // No file names leave the machine.
    EXPECT_EQ(backend->errors[0].error.text, QStringLiteral("cannot open <path>"));
    ASSERT_EQ(backend->events.size(), 1u);
    EXPECT_EQ(*backend->events[0].second, (Json{{"scope", "updater"}, {"error_type", "runtime_error"}, {"attempt", 2}}));

    // Without the handler installed the hooks do its work themselves, once.
    uninstallAppLogging();
    AppObservability::recordNonFatal(ErrorInfo::make(std::runtime_error("x")), {}, QStringLiteral("r"), QStringLiteral("s"));
    // The counts are running totals, one from the first call and one from this one. A third entry
    // or report would mean the failure was handled twice.
    EXPECT_EQ(log.visibleEntriesSnapshot().size(), 2u);
    EXPECT_EQ(backend->errors.size(), 2u);
}

TEST_F(ObservabilityTest, DeclinedConsentSendsNothing)
{
    consent = false;
    AppObservability::recordNonFatal(ErrorInfo::make(std::runtime_error("x")), {}, QStringLiteral("r"), QStringLiteral("s"));
    AppObservability::setCurrentRoute(QStringLiteral("/sessions"));
    AppObservability::setTelemetryUserId(QStringLiteral("user"));
    AppObservability::logEvent(QStringLiteral("e"));
    // Four different hooks were called and each has its own list in the backend, so a consent
    // check missing from one of them shows up here.
    EXPECT_TRUE(backend->errors.empty());
    EXPECT_TRUE(backend->customKeys.empty());
    EXPECT_TRUE(backend->userIds.empty());
    EXPECT_TRUE(backend->events.empty());
    EXPECT_EQ(log.visibleEntriesSnapshot().size(), 1u); // the local log still has it
}

TEST_F(ObservabilityTest, AppCheckStatusKeysAgesAndRecovery)
{
    auto params = AppObservability::appCheckReportParameters();
    // An age of -1 means no status has been set yet, which keeps it apart from a status set 0
    // seconds ago.
    EXPECT_EQ(params, (Json{{"app_check", "unknown"}, {"app_check_age_s", -1}}));

    int recovered = 0;
    AppObservability::setAppCheckRecoveryHandler([&] { ++recovered; });
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"));
    // Repeating the same status is not a change, so the custom key below is written once, not
    // twice.
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"));
    EXPECT_EQ(backend->countKey(QStringLiteral("app_check_token")), 1u);
    params = AppObservability::appCheckReportParameters();
    EXPECT_EQ(params["app_check_last_failure"], "unavailable");
    EXPECT_FALSE(params.contains("app_check_cause"));

    // The limit is inclusive: exactly 60 s after the failure still counts as recent, 61 s does
    // not. The age is then (60000 + 1000) / 1000 = 61.
    time.advance(60'000);
    EXPECT_TRUE(AppObservability::appCheckRecentlyFailed());
    time.advance(1'000);
    EXPECT_FALSE(AppObservability::appCheckRecentlyFailed());
    EXPECT_EQ(AppObservability::appCheckTokenStatusAgeSeconds(), 61);

    AppObservability::setAppCheckTokenStatus(QStringLiteral("available"));
    // Recovery is the step from unavailable to available. The second call finds the status already
    // available and must not run the handler again.
    AppObservability::setAppCheckTokenStatus(QStringLiteral("available"));
    EXPECT_EQ(recovered, 1);
}

TEST_F(ObservabilityTest, RefreshesAreSharedAndSpacedAMinuteApart)
{
    int runs = 0;
    AppObservability::setAuthIdentityRefresher([&]() -> QCoro::Task<> {
        ++runs;
        co_await time.delay(1'000);
        AppObservability::setAuthIdentityStatus(QStringLiteral("signed_out"));
    });
    // A QCoro task starts running when it is called, so the first refresh is already waiting in
    // its 1 s delay when the second is requested. The second joins it instead of starting another,
    // and runs stays at 1.
    auto first = AppObservability::refreshAuthIdentityStatus();
    auto second = AppObservability::refreshAuthIdentityStatus();
    runTask(std::move(first), &time, 100);
    runTask(std::move(second), &time, 100);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(AppObservability::authIdentityStatus(), QStringLiteral("signed_out"));
    // About 31 s have passed since the shared run began, the 1 s delay plus these 30 s, so this
    // refresh ends without calling the refresher.
    time.advance(30'000);
    runTask(AppObservability::refreshAuthIdentityStatus(), &time);
    EXPECT_EQ(runs, 1);

    // A refresher that hangs is given up after 5 s; the next try waits a minute.
    AppObservability::resetAuthIdentityStatus();
    // After the reset the next refresh goes through at once, although less than a minute has
    // passed. runs is not cleared, so one more call brings it to 2.
    AppObservability::setAuthIdentityRefresher([&]() -> QCoro::Task<> {
        ++runs;
        co_await time.delay(3'600'000);
    });
    runTask(AppObservability::refreshAuthIdentityStatus(), &time, 1'000);
    EXPECT_EQ(runs, 2);
    // The hanging refresher never got as far as setting a status, so the value from the reset must
    // still stand after the timeout.
    EXPECT_EQ(AppObservability::authIdentityStatus(), QStringLiteral("unknown"));
    time.advance(3'600'000); // lets the abandoned refresher end, so its frames are freed
}

TEST_F(ObservabilityTest, CloudFailureContextListsKnownKeysInOrder)
{
    // The context is folded into one custom key: scope/reason, then key=value pairs. The order is
    // fixed by the function, not by this literal, where parked comes first. The age and the key
    // named other are left out.
    AppObservability::publishCloudFailureContext(
        Json{{"parked", false}, {"auth_identity_age_s", 0}, {"error_code", "cloud_firestore/unavailable"}, {"other", 1}},
        QStringLiteral("session_metadata_sync_failed"), QStringLiteral("sessions_sync"));
    ASSERT_EQ(backend->customKeys.size(), 1u);
    EXPECT_EQ(backend->customKeys[0].second,
              "sessions_sync/session_metadata_sync_failed error_code=cloud_firestore/unavailable parked=false");
}

TEST_F(ObservabilityTest, TracesSanitiseNamesAndAlwaysStop)
{
    // A run of unsuitable characters becomes a single underscore, so both the colon with its space
    // and the double space shrink to one. A name with nothing but underscores falls back to a
    // fixed one, and 150 characters are cut to 100.
    EXPECT_EQ(PerformanceMonitor::traceName(QStringLiteral("Sync: pull  rows")), QStringLiteral("Sync_pull_rows"));
    EXPECT_EQ(PerformanceMonitor::traceName(QStringLiteral("___")), QStringLiteral("unnamed_trace"));
    EXPECT_EQ(PerformanceMonitor::traceName(QString(150, u'a')).size(), 100);
    // Eight pairs go in. Both "a b" and "a-b" would become a_b, and the first one wins; the blank
    // value is dropped. That leaves six, and the limit of five removes one more.
    const auto attributes = PerformanceMonitor::sanitizeTraceAttributes({{QStringLiteral("a b"), QStringLiteral("1")},
                                                                         {QStringLiteral("a-b"), QStringLiteral("2")},
                                                                         {QStringLiteral("blank"), QStringLiteral("  ")},
                                                                         {QStringLiteral("c"), QStringLiteral("x  y")},
                                                                         {QStringLiteral("d"), QStringLiteral("3")},
                                                                         {QStringLiteral("e"), QStringLiteral("4")},
                                                                         {QStringLiteral("f"), QStringLiteral("5")},
                                                                         {QStringLiteral("g"), QStringLiteral("6")}});
    ASSERT_EQ(attributes.size(), 5u);
    EXPECT_EQ(attributes[0], std::make_pair(QStringLiteral("a_b"), QStringLiteral("1")));
    EXPECT_EQ(attributes[1], std::make_pair(QStringLiteral("c"), QStringLiteral("x_y")));

    testing::RecordingCrashReportClient client;
    PerformanceMonitor::installRecorder(std::make_shared<SentryPerformanceTraceRecorder>(client, [this] { return consent; }));
    auto failing = [] () -> QCoro::Task<int> {
        throw std::runtime_error("body failed");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being held in the task and rethrown to whoever awaits it.
        co_return 0;
    };
    auto task = PerformanceMonitor::trace(QStringLiteral("import file"), failing, {{QStringLiteral("kind"), QStringLiteral("gpx")}}, {{QStringLiteral("rows"), 5}});
    EXPECT_THROW(runTask(std::move(task)), std::runtime_error);
    ASSERT_EQ(client.transactions.size(), 1u);
    EXPECT_EQ(client.transactions[0]->name, QStringLiteral("import_file"));
    EXPECT_EQ(client.transactions[0]->operation, QStringLiteral("app.trace"));
    // One attribute and one metric share the same data map, hence 2. The transaction must be
    // finished even though the body threw, and the exception must still reach the caller.
    EXPECT_EQ(client.transactions[0]->data.size(), 2u);
    EXPECT_TRUE(client.transactions[0]->finished);

    // Trouble in the reporting client must not touch the traced work: the body still runs and its
    // 7 comes back.
    client.failTransactions = true;
    auto ok = [] () -> QCoro::Task<int> { co_return 7; };
    auto traced = PerformanceMonitor::trace(QStringLiteral("x"), ok);
    EXPECT_EQ(runTask(std::move(traced)), 7);

    // Declined reports start no transactions.
    client.failTransactions = false;
    consent = false;
    auto untraced = PerformanceMonitor::trace(QStringLiteral("y"), ok);
    EXPECT_EQ(runTask(std::move(untraced)), 7);
    // Still the one from the failing body. Neither the failed start nor the run without consent
    // added a transaction.
    EXPECT_EQ(client.transactions.size(), 1u);
}

// client is declared before forwarder because the forwarder is built with it. Members are
// destroyed in reverse, so the forwarder also goes first.
class ForwarderTest : public ObservabilityTest {
protected:
    void SetUp() override { forwarder.install(); }
    testing::RecordingCrashReportClient client;
    SentryDiagnosticForwarder forwarder{[this] { return consent; }, client};
};

TEST_F(ForwarderTest, BreadcrumbsAndGroupedLoggedErrors)
{
    auto &logger = AppLog::of("sync");
    logger.debug("quiet");
    logger.info("Pulled 12 rows", {{"path", "/data/a.mp4"}, {"latitude", 51.5}, {"note", std::string(300, 'w')}, {"n", 3}});
    // The debug line leaves no breadcrumb, so the one entry is the info line.
    ASSERT_EQ(client.breadcrumbs.size(), 1u);
    EXPECT_EQ(client.breadcrumbs[0].category, QStringLiteral("log.sync"));
    EXPECT_EQ(client.breadcrumbs[0].level, QStringLiteral("info"));
    EXPECT_EQ(client.breadcrumbs[0].message, QStringLiteral("Pulled <n> rows"));
    const Json &data = *client.breadcrumbs[0].data;
    // Fields are treated by key and type: the path value is masked, the latitude is removed
    // altogether, and the 300-character note is cut to at most 121. The number 3 is kept, although
    // digits in the message become <n>.
    EXPECT_EQ(data["path"], "<file>");
    EXPECT_FALSE(data.contains("latitude"));
    EXPECT_LE(fromStd(data["note"].get<std::string>()).size(), 121);
    EXPECT_EQ(data["n"], 3);

    // The hundred messages differ in their number alone, so they share the template "Upload <n>
    // failed" and give one event. The fingerprint is built from the logger name and that template.
    for (int i = 0; i < 100; ++i)
        logger.error(QStringLiteral("Upload %1 failed").arg(i));
    EXPECT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.events[0].fingerprint, (QStringList{QStringLiteral("diagnostic-log"), QStringLiteral("sync"), QStringLiteral("Upload <n> failed")}));
    EXPECT_EQ(client.events[0].tag(QStringLiteral("source")), QStringLiteral("diagnostic_log"));

    AppLog::of("sync").reportable(ErrorInfo::make(std::runtime_error("x")), {}, QStringLiteral("escalated"));
    // The forwarder adds no event of its own for a reportable entry, so the count stays at 1.
    EXPECT_EQ(client.events.size(), 1u);

    // These words hold no digits, so each message is its own template and repeats cannot hide the
    // cap. With the one upload event already sent, 25 more would make 26; the cap of 20 lets 19 of
    // them through.
    const char *words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett", "kilo", "lima", "mike",
                           "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango", "uniform", "victor", "whiskey", "xray", "yankee"};
    for (const char *w : words)
        logger.error(QStringLiteral("Failure %1").arg(QString::fromLatin1(w)));
    EXPECT_EQ(client.events.size(), 20u);
    // Work posted to the event loop has to run before the log is read. The extra error after the
    // first drain is over the cap as well, and must not bring a second warning.
    drainPostedEvents();
    logger.error("one more");
    drainPostedEvents();
    int capWarnings = 0;
    for (const auto &e : log.visibleEntriesSnapshot())
        capWarnings += e.message.startsWith(QStringLiteral("Logged error reports stopped"));
    EXPECT_EQ(capWarnings, 1);
}

TEST_F(ForwarderTest, DeclinedConsentSendsNoBreadcrumbsOrEvents)
{
    consent = false;
    AppLog::of("s").error("bad");
    AppLog::of("s").info("fine");
    EXPECT_TRUE(client.breadcrumbs.empty());
    EXPECT_TRUE(client.events.empty());
    // The same forwarder picks up the new answer at once. The count of 1 is "worse" alone: "bad"
    // was dropped when it was logged, not held back for later.
    consent = true;
    AppLog::of("s").error("worse");
    EXPECT_EQ(client.events.size(), 1u);

    CrashReportEvent event;
    event.userId = QStringLiteral("u1");
    event.tags = {{QStringLiteral("source"), QStringLiteral("diagnostic_log")}};
    // The source tag decides whether the account is removed. The caller's event keeps its userId,
    // which the second check relies on after clearing the tags.
    EXPECT_FALSE(stripAccountFromLoggedErrors(event)->userId.has_value());
    event.tags.clear();
    EXPECT_TRUE(stripAccountFromLoggedErrors(event)->userId.has_value());
}

TEST_F(ObservabilityTest, TheDesktopClientSendsLoggedErrorsWithoutTheAccount)
{
    auto service = std::make_unique<testing::RecordingCrashReportClient>();
    // Taken before the pointer is moved away. The client owns the service from then on, so this
    // reference is good for as long as client lives.
    testing::RecordingCrashReportClient &sent = *service;
    const auto client = startDesktopCrashReporting(QStringLiteral("https://public@ingest.example/7"), std::move(service));
    EXPECT_TRUE(client->isConfigured());
    client->setUser(QStringLiteral("u1"));
    {
        // The block ends the forwarder before the two direct captures, so those reach the client
        // without passing through it.
        SentryDiagnosticForwarder forwarder([] { return true; }, *client);
        forwarder.install();
        AppLog::of("sync").error("Upload failed");
    }
    CrashReportEvent crash;
    crash.kind = CrashReportEvent::Kind::exception;
    client->capture(crash);
    CrashReportEvent panel;
    panel.tags = {{QStringLiteral("source"), QStringLiteral("file_panel")}};
    client->capture(panel);

    ASSERT_EQ(sent.events.size(), 3u);
    EXPECT_EQ(sent.events[0].tag(QStringLiteral("source")), QStringLiteral("diagnostic_log"));
    EXPECT_EQ(sent.events[0].userId, std::nullopt);
    // The test set no userId on the crash event; u1 comes from the earlier setUser call. The
    // logged error and the file_panel event are sent without it because of their source tags.
    EXPECT_EQ(sent.events[1].userId, QStringLiteral("u1"));
    EXPECT_EQ(sent.events[2].userId, std::nullopt);
    EXPECT_EQ(sent.users, (std::vector<std::optional<QString>> {QStringLiteral("u1")}));
    EXPECT_FALSE(sent.breadcrumbs.empty());
}

TEST_F(ObservabilityTest, WithoutAnEndpointTheServiceIsHandedNothing)
{
    auto service = std::make_unique<testing::RecordingCrashReportClient>();
    testing::RecordingCrashReportClient &sent = *service;
    const auto client = startDesktopCrashReporting(QString(), std::move(service));
    EXPECT_FALSE(client->isConfigured());
    client->setUser(QStringLiteral("u1"));
    client->setTag(QStringLiteral("k"), QStringLiteral("v"));
    client->capture(CrashReportEvent {});
    client->addBreadcrumb({QStringLiteral("m"), QStringLiteral("c"), std::nullopt, 0, QStringLiteral("info")});
    // Callers get null here, not a dummy object, so code that starts a transaction has to cope
    // with null. Feedback likewise returns a fixed empty id.
    EXPECT_EQ(client->startTransaction(QStringLiteral("t"), QStringLiteral("app.trace")), nullptr);
    EXPECT_EQ(client->captureFeedback({}), QString::fromLatin1(kCrashReportEmptyEventId));
    EXPECT_TRUE(sent.events.empty() && sent.breadcrumbs.empty() && sent.tags.empty() && sent.users.empty()
        && sent.transactions.empty());
}

TEST_F(ObservabilityTest, ConsentIsStoredAndFailuresAreExplained)
{
    FakePreferencesStore prefs;
    // A stored value that is not a known answer is read as unasked, so the user can still be
    // prompted.
    prefs.setString(QString::fromLatin1(ErrorReportConsent::preferenceKey), QStringLiteral("maybe"));
    auto consentModel = ErrorReportConsent::load(prefs);
    EXPECT_EQ(consentModel->answer(), ErrorReportConsentAnswer::unasked);
    int notified = 0;
    auto sub = consentModel->addListener([&] { ++notified; });

    runTask(askForErrorReportConsent(*consentModel, []() -> QCoro::Task<std::optional<bool>> { co_return true; }));
    EXPECT_EQ(consentModel->answer(), ErrorReportConsentAnswer::granted);
    EXPECT_EQ(prefs.getString(QString::fromLatin1(ErrorReportConsent::preferenceKey)), QStringLiteral("granted"));
    const auto recorded = log.visibleEntriesSnapshot().back();
    EXPECT_EQ(recorded.message, QStringLiteral("Error report consent recorded."));
    EXPECT_EQ(*recorded.fields, (Json{{"answer", "granted"}, {"previous", "unasked"}, {"source", "prompt"}}));
    // The answer is already granted, so listeners hear nothing and notified stays at 1 from the
    // prompt.
    runTask(consentModel->setGranted(true, ErrorReportConsentSource::settings));
    EXPECT_EQ(notified, 1);

    // A refusal that cannot be stored: the key is cleared so the next launch asks again.
    prefs.setRefuseWrites(true);
    EXPECT_FALSE(runTask(consentModel->setGranted(false, ErrorReportConsentSource::signIn)));
    // The refusal takes effect in memory although the write failed. The false result and
    // saveFailed tell the caller that it is not stored.
    EXPECT_EQ(consentModel->answer(), ErrorReportConsentAnswer::declined);
    EXPECT_TRUE(consentModel->saveFailed());
    EXPECT_EQ(log.visibleEntriesSnapshot().back().level, DiagnosticLogLevel::error); // the fake refuses the removal too
    prefs.setRefuseWrites(false);
    // The answer in memory is already declined, yet this call must write again because the last
    // save failed. Skipping it as unchanged, as with the repeated grant above, would leave the
    // refusal unstored.
    EXPECT_TRUE(runTask(consentModel->setGranted(false, ErrorReportConsentSource::settings)));
    EXPECT_FALSE(consentModel->saveFailed());
    // A second model loaded from the same preferences shows that the answer is in the store and
    // not just in memory.
    EXPECT_EQ(ErrorReportConsent::load(prefs)->answer(), ErrorReportConsentAnswer::declined);

    // Once answered, the prompt is not shown.
    bool shown = false;
    // The prompt would answer true, so running it could also turn the stored refusal into a grant.
    runTask(askForErrorReportConsent(*consentModel, [&]() -> QCoro::Task<std::optional<bool>> { shown = true; co_return true; }));
    EXPECT_FALSE(shown);
}

} // namespace
} // namespace quintrel
