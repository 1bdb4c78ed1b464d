/*
 * Tests the view model of the bug report form with a real package builder, a scripted repository
 * and a recording feedback sink, all on virtual time. A submission trims the draft, builds the
 * package, uploads it and forwards the result to the sink, and the tests read the model's state
 * and what the fakes received. Failures are switched on through fields of the fixture between
 * submissions. A gate in the repository holds an upload open for the tests that need a submission
 * in progress.
 */
#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"
#include "quintrel_core/features/bug_report/presentation/bug_report_view_model.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/scripted_bug_report_repository.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <stdexcept>

namespace quintrel {
namespace {

using testing::intakeRefusal;
using testing::runTask;

// A named coroutine, not a lambda: a lambda's captures die with the temporary lambda.
QCoro::Task<> submitInto(BugReportViewModel *model, std::optional<bool> *result)
{
    *result = co_await model->submit(QStringLiteral("One"), {}, {}, false, std::nullopt);
}

// The order of the members matters: the model is built from the repository, builder, sink and
// time, so they are declared before it and outlive it.
struct BugReportViewModelTest : ::testing::Test {
    testing::LoggingTestScope logs;
    bool appInfoFails = false;
    BugReportPackageBuilder builder {logs.log,
        [this]() -> QCoro::Task<BugReportAppInfo> {
            // Read at each call, so a test can switch the failure on and off without building a
            // new model.
            if (appInfoFails)
                throw std::runtime_error("no package info");
            co_return BugReportAppInfo {QStringLiteral("Quintrel"), QStringLiteral("quintrel"), QStringLiteral("1.0.0"),
                QStringLiteral("1")};
        },
        BugReportRuntimeInfo {QStringLiteral("Debian 12"), QStringLiteral("en_US")}};
    testing::ScriptedBugReportRepository repository;
    testing::RecordingBugReportFeedbackSink sink;
    int nextId = 0;
    BugReportViewModel model {repository, builder, sink, logs.time, logs.time,
        [this](qint64 createdAtMs) { return QStringLiteral("bug_%1_%2").arg(createdAtMs).arg(++nextId, 4, 10, QLatin1Char('0')); }};

    // Runs a whole submission and returns its outcome. The description has spaces around it on
    // purpose, so that the stored draft shows whether it was trimmed.
    bool submit(const QString &summary, bool contactAllowed = true, std::optional<QString> email = std::nullopt)
    {
        return runTask(model.submit(summary, QStringLiteral("  details "), QStringLiteral("steps"), contactAllowed, email),
            &logs.time);
    }

    bool hasEvent(const QString &message)
    {
        for (const auto &entry : logs.entries())
            if (entry.message == message)
                return true;
        return false;
    }
};

TEST_F(BugReportViewModelTest, ReportIdsHaveTheTimeAndFourHexDigits)
{
    // The anchors cover the whole id, so a value without its leading zeros, such as ff for 00ff,
    // does not match. Repeating the call gives such a value more chances to turn up.
    const QRegularExpression form(QStringLiteral("^bug_1700000000123_[0-9a-f]{4}$"));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(form.match(newBugReportId(1'700'000'000'123)).hasMatch());
}

TEST_F(BugReportViewModelTest, TrimsAndCutsTheDraftAndMakesAnonymousReporters)
{
    struct Case {
        std::optional<QString> typed;
        std::optional<QString> email;
        bool contactAllowed;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {QStringLiteral("   "), std::nullopt, false},
        {QStringLiteral("  me@example.com "), QStringLiteral("me@example.com"), true},
    };
    for (const Case &c : cases) {
        // Emptied so that front() below is the upload of this case.
        repository.uploads.clear();
        ASSERT_TRUE(submit(QStringLiteral("  ") + QString(150, QLatin1Char('x')) + QStringLiteral(" "), true, c.typed));
        ASSERT_EQ(repository.uploads.size(), 1u);
        const BugReportSubmission &sent = repository.uploads.front();
        // Trimming has to come before the cut: cutting the typed text at 120 first would keep two
        // spaces and leave 118 letters after the trim.
        EXPECT_EQ(sent.draft.summary, QString(120, QLatin1Char('x')));
        EXPECT_EQ(sent.draft.description, QStringLiteral("details"));
        EXPECT_EQ(sent.user.userId, std::nullopt);
        EXPECT_EQ(sent.user.email, c.email);
        // Permission is passed as true in each case, yet it survives only where an address remains
        // after trimming.
        EXPECT_EQ(sent.draft.contactAllowed, c.contactAllowed);
        EXPECT_FALSE(sent.package.bytes.isEmpty());
    }
}

TEST_F(BugReportViewModelTest, SignedInAccountsWithoutEmailNeverAllowContact)
{
    repository.user = BugReportUser {QStringLiteral("u1"), std::nullopt};
    EXPECT_TRUE(model.isSignedIn());
    EXPECT_EQ(model.contactEmail(), std::nullopt);
    ASSERT_TRUE(submit(QStringLiteral("Crash"), true, QStringLiteral("typed@example.com")));
    // The typed address is dropped for a signed-in user: the account decides about contact, and
    // without an address there is nothing to allow.
    EXPECT_EQ(repository.uploads.front().user, (BugReportUser {QStringLiteral("u1"), std::nullopt}));
    EXPECT_FALSE(repository.uploads.front().draft.contactAllowed);
}

TEST_F(BugReportViewModelTest, ASuccessfulUploadIsLoggedAndForwarded)
{
    int notified = 0;
    auto listening = model.addListener([&] { ++notified; });
    ASSERT_TRUE(submit(QStringLiteral("Crash")));
    const QString id = repository.uploads.front().reportId;
    EXPECT_EQ(model.submittedReportId(), id);
    EXPECT_FALSE(model.submittedWithoutBundle());
    EXPECT_FALSE(model.isSubmitting());
    // One notification when the submission starts and one when it ends.
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(hasEvent(QStringLiteral("Bug report submitted reportId=") + id + QStringLiteral(".")));
    ASSERT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(sink.sent.front().reportId, id);
}

TEST_F(BugReportViewModelTest, ASecondSubmitWhileOneRunsGivesFalse)
{
    repository.gate.hold();
    std::optional<bool> first;
    auto running = submitInto(&model, &first);
    // Waits until the first upload stands at the gate. Submitting earlier could test a moment at
    // which the first one had not got that far.
    ASSERT_TRUE(testing::waitUntil([&] { logs.time.flush(); return repository.gate.waiting == 1; }));
    ASSERT_TRUE(model.isSubmitting());
    // Returns although the gate is still closed, which shows that the second call is turned away
    // and not queued behind the first.
    EXPECT_FALSE(runTask(model.submit(QStringLiteral("Two"), {}, {}, false, std::nullopt), &logs.time));
    repository.gate.release();
    ASSERT_TRUE(testing::waitUntil([&] { logs.time.flush(); return first.has_value(); }));
    EXPECT_EQ(first, true);
    EXPECT_EQ(repository.uploads.size(), 1u);
}

TEST_F(BugReportViewModelTest, FailuresEndInTheFailedStateAndAreRecorded)
{
    // The first round fails while the package is built, before an upload; the second fails in the
    // repository. Both must leave the model in the same state.
    for (bool buildFails : {true, false}) {
        appInfoFails = buildFails;
        repository.failure = buildFails ? nullptr
                                        : std::make_exception_ptr(CallableFunctionsException(
                                              QStringLiteral("internal"), QStringLiteral("boom")));
        // Cleared in each round so that exactly one recorded error belongs to it.
        logs.backend->errors.clear();
        EXPECT_FALSE(submit(QStringLiteral("Crash")));
        EXPECT_EQ(model.error(), BugReportSubmissionError::failed);
        EXPECT_FALSE(model.isSubmitting());
        EXPECT_EQ(model.submittedReportId(), std::nullopt);
        ASSERT_EQ(logs.backend->errors.size(), 1u);
        EXPECT_TRUE(logs.backend->errors.front().reason.startsWith(QStringLiteral("bug_report_submit_failed ")));
        EXPECT_TRUE(sink.sent.empty());
    }
    // The next attempt clears the error and gets a new id.
    appInfoFails = false;
    repository.failure = nullptr;
    EXPECT_TRUE(submit(QStringLiteral("Crash")));
    EXPECT_EQ(model.error(), std::nullopt);
    // This also relies on the failed upload being in the list: with a single entry, front and back
    // would be the same report.
    EXPECT_NE(repository.uploads.front().reportId, repository.uploads.back().reportId);
}

TEST_F(BugReportViewModelTest, ARefusedInstallThatFailedAttestationSendsWithoutTheBundle)
{
    repository.failure = intakeRefusal();
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"), QStringLiteral("attestation failed"));
    // The failure is recorded first and is then 30 s old, within the minute for which it still
    // explains a refusal.
    logs.time.advance(30'000);
    ASSERT_TRUE(submit(QStringLiteral("Crash")));
    EXPECT_TRUE(model.submittedWithoutBundle());
    EXPECT_EQ(model.submittedReportId(), repository.uploads.front().reportId);
    EXPECT_EQ(model.error(), std::nullopt);
    ASSERT_EQ(sink.sent.size(), 1u);
    // The sink gets the id of the refused upload, so the report keeps one identity with or without
    // its bundle.
    EXPECT_EQ(sink.sent.front().reportId, repository.uploads.front().reportId);
}

TEST_F(BugReportViewModelTest, ARefusalWithoutARecentAttestationFailureOrAcceptanceFails)
{
    // Stays set for the three attempts below; only the age of the attestation failure and the
    // sink's answer change.
    repository.failure = intakeRefusal();
    // No failure recorded at all.
    EXPECT_FALSE(submit(QStringLiteral("Crash")));
    EXPECT_TRUE(sink.sent.empty());
    // A failure longer ago than a minute.
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"), QStringLiteral("attestation failed"));
    logs.time.advance(61'000);
    EXPECT_FALSE(submit(QStringLiteral("Crash")));
    EXPECT_TRUE(sink.sent.empty());
    // A recent failure, but the service does not take the report.
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"), QStringLiteral("attestation failed"));
    sink.accepts = false;
    EXPECT_FALSE(submit(QStringLiteral("Crash")));
    // Here the sink was asked and declined. The total of one also confirms that the two earlier
    // attempts did not reach it.
    EXPECT_EQ(sink.sent.size(), 1u);
    EXPECT_TRUE(hasEvent(QStringLiteral("Bug report without its bundle was not accepted.")));
    EXPECT_EQ(model.error(), BugReportSubmissionError::failed);
    EXPECT_FALSE(model.submittedWithoutBundle());
}

TEST_F(BugReportViewModelTest, ADisposedModelNotifiesNobodyWhenItsSubmissionEnds)
{
    int notified = 0;
    auto listening = model.addListener([&] { ++notified; });
    repository.gate.hold();
    std::optional<bool> result;
    auto running = submitInto(&model, &result);
    ASSERT_TRUE(testing::waitUntil([&] { logs.time.flush(); return repository.gate.waiting == 1; }));
    EXPECT_EQ(notified, 1);
    // Comes while the upload is held at the gate, so the end of the submission falls after the
    // disposal.
    model.dispose();
    repository.gate.release();
    // Watches the model's own state, because no notification announces the end any more.
    ASSERT_TRUE(testing::waitUntil([&] { logs.time.flush(); return !model.isSubmitting(); }));
    EXPECT_EQ(notified, 1);
    // Disposal silences the listeners but does not stop the submission, which still stores its
    // result.
    EXPECT_TRUE(model.submittedReportId().has_value());
}

} // namespace
} // namespace quintrel
