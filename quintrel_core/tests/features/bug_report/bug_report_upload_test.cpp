/*
 * Drives bug report uploads through staging, bundle storage and completion against in-memory
 * fakes, then checks the requests, waits, log entries and failures that come out. The callables
 * fake answers from one script per function and stamps calls with virtual time, so minutes of
 * recovery can be compared to the millisecond without real waiting. One FakeTime, owned by the
 * logging scope, serves the callables, the repository and the task runner. Tests fill the scripts
 * first, upload, then read what the fakes recorded. A further staging call after a failed
 * completion acts as a probe that asks whether the completion took effect. The last tests cover
 * the attestation wrapper and the feedback sink.
 */
#include "quintrel_core/features/account/data/cloud_auth_repository.h"
#include "quintrel_core/features/bug_report/data/account_bug_report_identity.h"
#include "quintrel_core/features/bug_report/data/attested_bug_report_repository.h"
#include "quintrel_core/features/bug_report/data/cloud_bug_report_repository.h"
#include "quintrel_core/features/bug_report/data/sentry_bug_report_feedback_sink.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/cloud_user_changes.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/observability/crash_report_client.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

#include <map>

namespace quintrel {
namespace {

using testing::runTask;

// The submission and the staging answers must carry the same id, because the decoder rejects an
// answer for another report, as the "bug_other" case below shows.
const QString kScriptedReportId = QStringLiteral("bug_1700000000000_00ff");
const QString kScriptedPath = QStringLiteral("users/u1/bug_reports/bug_1700000000000_00ff/bundle.zip");

// Both the first staging reply and the later probe replies have this shape. The status steers the
// upload: "staging" lets it go on to storage or to another completion, while "uploaded" ends it as
// a success with the path given here.
Json stagedAnswer(const char *status, const QString &path = kScriptedPath)
{
    return Json {{"reportId", toStd(kScriptedReportId)}, {"storagePath", toStd(path)},
        {"uploadMetadata", {{"reportId", toStd(kScriptedReportId)}}}, {"status", status}};
}

// One scripted reply: after delayMs of virtual time, the result or a callable failure.
struct ScriptedStep {
    qint64 delayMs = 0;
    // Empty together with an empty failCode means a call that succeeded but returned no value.
    std::optional<Json> result;
    // Decides the outcome: if it is not empty, the reply throws and result is ignored.
    QString failCode;
};

ScriptedStep answerAfter(qint64 delayMs, Json result) { return {delayMs, std::move(result), {}}; }
ScriptedStep failAfter(qint64 delayMs, const char *code) { return {delayMs, std::nullopt, QString::fromLatin1(code)}; }

// The step is taken by value so that it lives in the coroutine frame across the delay, whatever
// happens to the script meanwhile. The time is a pointer and must outlive the reply, even one
// whose caller has stopped waiting.
QCoro::Task<std::optional<Json>> scriptedReply(FakeTime *time, ScriptedStep step)
{
    // A step of zero delay does not suspend here, so it takes no virtual time and leaves the
    // measured intervals exact.
    if (step.delayMs > 0)
        co_await time->delay(step.delayMs);
    if (!step.failCode.isEmpty())
        throw CallableFunctionsException(step.failCode, QStringLiteral("scripted"));
    co_return step.result;
}

// Callables answered from a script per function, in virtual time.
class ScriptedCallables final : public HttpsCallableFunctions {
public:
    // The base class needs an address and a network, but the override of call never reaches the
    // base, so scripted calls use neither of them.
    ScriptedCallables(QNetworkAccessManager &network, FakeTime &time)
        : HttpsCallableFunctions(QUrl(QStringLiteral("https://functions.example.test")), std::nullopt, std::nullopt,
            kCallableDefaultTimeout, network, &time)
        , m_time(time)
    {
    }

    struct Call {
        QString name;
        Json data;
        // Empty when the caller gave no time-out of its own, which is how a test tells a default
        // from an explicit bound.
        std::optional<std::chrono::milliseconds> timeout;
        // Virtual time at which the call was made, before the scripted delay of its reply.
        qint64 atMs;
    };

    // Not a coroutine itself: it records the call and picks the step at once, then hands back the
    // task of scriptedReply. The recorded order and times therefore do not depend on when the task
    // is awaited.
    QCoro::Task<std::optional<Json>> call(
        QString name, Json data, std::optional<std::chrono::milliseconds> timeout) override
    {
        // Recorded before the script is looked up, so an unscripted call shows up in calls as
        // well.
        calls.push_back({name, data, timeout, m_time.monotonicMs()});
        // Indexing creates an empty queue for an unknown name, which then falls into the
        // unscripted branch because 0 >= 0.
        auto &queue = script[name];
        std::size_t &next = m_next[name];
        if (next >= queue.size()) {
            // The exception alone could be swallowed by the recovery code or mistaken for an
            // expected refusal, so the test is also marked as failed.
            ADD_FAILURE() << "unscripted call of " << name.toStdString();
            throw CallableFunctionsException(QStringLiteral("failed-precondition"), QStringLiteral("unscripted"));
        }
        // The step is copied out and the index moves on, so steps are used once each, in order.
        // Steps left over at the end are not reported.
        return scriptedReply(&m_time, queue[next++]);
    }

    std::vector<qint64> callTimes(const QString &name) const
    {
        std::vector<qint64> times;
        for (const auto &c : calls)
            if (c.name == name)
                times.push_back(c.atMs);
        return times;
    }

    // The three members have to be cleared together. With the index left at 1 after an earlier
    // case, a new script of one step would count as used up and its first call as unscripted.
    void reset()
    {
        script.clear();
        calls.clear();
        m_next.clear();
    }

    // Tests may replace or extend a queue at any time, but that does not rewind it: the position
    // is kept apart in m_next and goes back to the start only through reset.
    std::map<QString, std::vector<ScriptedStep>> script;
    std::vector<Call> calls;

private:
    FakeTime &m_time;
    std::map<QString, std::size_t> m_next;
};

// Stands in for the bundle store: keeps the arguments of each upload and answers with a
// configurable generation or a failure.
class RecordingBundleStorage final : public BugReportBundleStorage {
public:
    struct Upload {
        QByteArray bytes;
        QString contentType;
        QMap<QString, QString> metadata;
        QString path;
    };
    QCoro::Task<BugReportStoredBundle> upload(
        QByteArray bytes, QString contentType, QMap<QString, QString> metadata, QString path) override
    {
        // Stored ahead of the failure check, so uploads also holds the attempts that failed.
        uploads.push_back({bytes, contentType, metadata, path});
        if (fail)
            throw std::runtime_error("disk gone");
        co_return BugReportStoredBundle {generation};
    }
    std::vector<Upload> uploads;
    // The completion request passes this value on. Setting it to nullopt plays a store that
    // reports no generation.
    std::optional<QString> generation = QStringLiteral("1700000000000001");
    bool fail = false;
};

class FakeBugReportIdentity final : public BugReportIdentity {
public:
    std::optional<BugReportUser> currentUser() const override { return user; }
    // Counts the request without setting a user, so a test can see that the upload asked for a
    // session while currentUser stays as configured.
    QCoro::Task<> ensureAnonymousSession() override
    {
        ++anonymousRequests;
        co_return;
    }
    std::optional<BugReportUser> user;
    int anonymousRequests = 0;
};

// An identity service with a scripted anonymous sign-in, under the real account repository.
class AnonymousScriptedIdentity final : public CloudIdentity {
public:
    std::optional<CloudUser> currentUser() const override { return changes.current(); }
    Subscription subscribeUserChanges(UserListener listener) override { return changes.subscribe(std::move(listener)); }
    QCoro::Task<CloudUser> signInAnonymously() override
    {
        ++anonymousSignIns;
        // Refusing happens before the current user is touched, so after a failure there is still
        // nobody signed in.
        if (refuseAnonymous)
            throw CloudBackendException(cloud_plugin::auth(), QStringLiteral("network-request-failed"), QStringLiteral("offline"));
        CloudUser guest;
        guest.uid = QStringLiteral("guest");
        guest.isAnonymous = true;
        // Set before the result is returned, so that currentUser and the subscribers know the
        // guest by the time the caller resumes.
        changes.setCurrent(guest);
        co_return guest;
    }
    // The body has no coroutine keyword, so this is a plain function and the exception leaves at
    // the call itself, not when a task is awaited.
    QCoro::Task<CloudUser> signInWithCustomToken(QString) override
    {
        throw CloudBackendException(cloud_plugin::auth(), QStringLiteral("invalid-custom-token"));
    }
    QCoro::Task<void> signOut() override
    {
        changes.setCurrent(std::nullopt);
        co_return;
    }
    QCoro::Task<CloudIdToken> idToken(bool) override { co_return CloudIdToken {}; }

    CloudUserChanges changes;
    bool refuseAnonymous = false;
    int anonymousSignIns = 0;
};

// A complete submission with fixed values, which the request checks refer to. The steps are a null
// string on purpose, to show that the request carries "" for them, and the bundle is 8 bytes long,
// which is the size expected in the staging request.
BugReportSubmission scriptedSubmission()
{
    BugReportSubmission s;
    s.reportId = kScriptedReportId;
    s.user = BugReportUser {QStringLiteral("u1"), QStringLiteral("driver@example.test")};
    s.draft = BugReportDraft {QStringLiteral("Laps vanish"), QStringLiteral("desc"), QString(), true};
    s.package.bytes = QByteArray("PK-bytes");
    s.package.bundleChecksumSha256 = QString(64, u'a');
    s.package.appInfo = BugReportAppInfo {
        QStringLiteral("Quintrel"), QStringLiteral("quintrel"), QStringLiteral("0.1.0"), QStringLiteral("7")};
    s.package.platformVersion = QStringLiteral("Debian 12");
    s.package.locale = QStringLiteral("en_US");
    s.package.diagnosticEntryCount = 3;
    return s;
}

// Members are built in the order of their declaration: logs comes first because the callables take
// its time by reference, and it is destroyed last for the same reason.
class BugReportUploadTest : public ::testing::Test {
protected:
    // Builds a fresh repository for each upload over the shared fakes. Scripts, recorded calls and
    // delays therefore carry on from one upload to the next within a test.
    CloudBugReportRepository repository()
    {
        // Notes the waits the repository asks for and then really lets virtual time pass. Delays
        // of scripted replies go straight to the time and do not appear in this list.
        auto delay = [this](qint64 ms) {
            delays.push_back(ms);
            return logs.time.delay(ms);
        };
        return CloudBugReportRepository(identity, callables, storage, logs.time, logs.time, delay);
    }
    BugReportUploadResult upload()
    {
        // A named local, because the upload may suspend and the repository has to stay alive until
        // runTask returns.
        auto repo = repository();
        return runTask(repo.uploadReport(scriptedSubmission()), &logs.time, 50);
    }
    // The failure's callable code, or its type's name.
    QString failureOfUpload()
    {
        auto repo = repository();
        try {
            // The type with a code is caught first. A general handler placed before it would yield
            // the message instead of a code such as "permission-denied".
            runTask(repo.uploadReport(scriptedSubmission()), &logs.time, 50);
        } catch (const CallableFunctionsException &e) {
            return e.code();
        } catch (const std::exception &e) {
            // For the storage fake this is the message "disk gone".
            return QString::fromUtf8(e.what());
        }
        ADD_FAILURE() << "the upload succeeded";
        return {};
    }
    bool logged(const QString &message)
    {
        for (const auto &entry : logs.entries())
            if (entry.message == message)
                return true;
        return false;
    }
    // Takes the first staging call as time zero and the later ones as probes, which holds for a
    // test with a single upload. The loop starts at 1, so with no call or just one the list is
    // empty and times[0] is not read.
    std::vector<qint64> relativeProbeTimes()
    {
        auto times = callables.callTimes(QStringLiteral("stageBugReport"));
        std::vector<qint64> relative;
        for (std::size_t i = 1; i < times.size(); ++i)
            relative.push_back(times[i] - times[0]);
        return relative;
    }
    // A reference to the live queue, created empty on first use, so tests can assign a whole
    // script or append steps to it.
    std::vector<ScriptedStep> &stages() { return callables.script[QStringLiteral("stageBugReport")]; }
    std::vector<ScriptedStep> &completions() { return callables.script[QStringLiteral("completeBugReport")]; }

    testing::LoggingTestScope logs;
    QNetworkAccessManager network;
    ScriptedCallables callables {network, logs.time};
    RecordingBundleStorage storage;
    FakeBugReportIdentity identity;
    std::vector<qint64> delays;
};

TEST_F(BugReportUploadTest, StagesUploadsAndCompletesWithTheAgreedRequests)
{
    stages() = {answerAfter(0, stagedAnswer("staging"))};
    completions() = {answerAfter(0, Json {{"status", "uploaded"}})};
    EXPECT_EQ(upload(), BugReportUploadResult {kScriptedPath});
    EXPECT_EQ(identity.anonymousRequests, 1);

    ASSERT_EQ(callables.calls.size(), 2u);
    const Json &request = callables.calls[0].data;
    std::vector<std::string> keys;
    for (auto it = request.begin(); it != request.end(); ++it)
        keys.push_back(it.key());
    // The comparison covers the order of the keys as well. The expected list is not alphabetical,
    // so it also depends on Json iterating in insertion order.
    EXPECT_EQ(keys,
        (std::vector<std::string> {"reportId", "summary", "description", "stepsToReproduce", "contactAllowed",
            "contactEmail", "appName", "appVersion", "appBuildNumber", "packageName", "platform", "platformVersion",
            "locale", "diagnosticEntryCount", "bundleSizeBytes", "bundleChecksumSha256"}));
    EXPECT_EQ(request["stepsToReproduce"], "");
    EXPECT_EQ(request["contactEmail"], "driver@example.test");
    EXPECT_EQ(request["bundleSizeBytes"], 8);
    // Staging goes out without a bound of its own, whereas the completion below must ask for 150
    // s.
    EXPECT_FALSE(callables.calls[0].timeout.has_value());

    ASSERT_EQ(storage.uploads.size(), 1u);
    EXPECT_EQ(storage.uploads[0].path, kScriptedPath);
    EXPECT_EQ(storage.uploads[0].contentType, QStringLiteral("application/zip"));
    EXPECT_EQ(storage.uploads[0].metadata, (QMap<QString, QString> {{QStringLiteral("reportId"), kScriptedReportId}}));
    // The generation from storage is handed on as the same string. Comparing the whole object also
    // rules out extra keys.
    EXPECT_EQ(
        callables.calls[1].data, (Json {{"reportId", toStd(kScriptedReportId)}, {"generation", "1700000000000001"}}));
    EXPECT_EQ(callables.calls[1].timeout, std::chrono::milliseconds(150'000));
    EXPECT_TRUE(logged(QStringLiteral("Uploaded bug report through secure intake.")));
}

// The upload's identity is the account repository's: a signed-in account signs in nobody, and a
// failed anonymous sign-in is the account's report, not the upload's failure.
TEST_F(BugReportUploadTest, TheAnonymousIdentityComesFromTheAccount)
{
    struct Case {
        const char *name;
        bool signedIn;
        bool refuseAnonymous;
        int anonymousSignIns;
        bool refusedAtStaging;
    };
    const Case cases[] = {
        {"signed in", true, false, 0, false},
        {"nobody, anonymous sign-in works", false, false, 1, false},
        {"nobody, anonymous sign-in fails", false, true, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's callables and log backend, so both are emptied; otherwise
        // calls[0] and the count of failure events would still show the previous case.
        callables.reset();
        logs.backend->events.clear();
        AnonymousScriptedIdentity cloud;
        cloud.refuseAnonymous = c.refuseAnonymous;
        if (c.signedIn) {
            CloudUser account;
            account.uid = QStringLiteral("u1");
            account.email = QStringLiteral("driver@example.test");
            account.providerIds = {QStringLiteral("google.com")};
            // Put in place before the account repository is built, so that the repository starts
            // out with this account.
            cloud.changes.setCurrent(account);
        }
        CloudAuthRepository auth(cloud, logs.time);
        AccountBugReportIdentity accountIdentity(auth);
        EXPECT_EQ(accountIdentity.currentUser().has_value(), c.signedIn);
        if (c.refusedAtStaging) {
            // With no session the upload still goes as far as the staging call, and it is the
            // service's "unauthenticated" that becomes the intake refusal.
            stages() = {failAfter(0, "unauthenticated")};
        } else {
            stages() = {answerAfter(0, stagedAnswer("staging"))};
            completions() = {answerAfter(0, Json {{"status", "uploaded"}})};
        }
        CloudBugReportRepository repo(accountIdentity, callables, storage, logs.time, logs.time);
        if (c.refusedAtStaging)
            EXPECT_THROW(runTask(repo.uploadReport(scriptedSubmission()), &logs.time, 50), BugReportIntakeRefusedException);
        else
            EXPECT_EQ(runTask(repo.uploadReport(scriptedSubmission()), &logs.time, 50), BugReportUploadResult {kScriptedPath});
        EXPECT_EQ(cloud.anonymousSignIns, c.anonymousSignIns);
        // An assertion that stops the test, since the next line reads the first element.
        ASSERT_FALSE(callables.calls.empty());
        EXPECT_EQ(callables.calls[0].name, QStringLiteral("stageBugReport"));
        int failureReports = 0;
        for (const auto &[event, _] : logs.backend->events)
            failureReports += event == QLatin1String("anonymous_sign_in_failed");
        EXPECT_EQ(failureReports, c.refuseAnonymous ? 1 : 0);
    }
}

TEST_F(BugReportUploadTest, WithoutGenerationTheCompletionNamesOnlyTheReport)
{
    storage.generation = std::nullopt;
    stages() = {answerAfter(0, stagedAnswer("staging"))};
    completions() = {answerAfter(0, Json::object())};
    upload();
    // The whole object is compared, so a "generation" key holding null would fail just like a
    // wrong value.
    EXPECT_EQ(callables.calls.back().data, (Json {{"reportId", toStd(kScriptedReportId)}}));
    EXPECT_TRUE(logged(QStringLiteral("Storage upload omitted its generation; secure intake will discover it.")));
}

TEST_F(BugReportUploadTest, AnAlreadyCompletedReportIsNotUploadedAgain)
{
    // The path differs from the usual one to prove that the result comes from the answer and is
    // not derived from the user and report id.
    stages() = {answerAfter(0, stagedAnswer("uploaded", QStringLiteral("users/u1/elsewhere.zip")))};
    EXPECT_EQ(upload(), BugReportUploadResult {QStringLiteral("users/u1/elsewhere.zip")});
    EXPECT_TRUE(storage.uploads.empty());
    EXPECT_EQ(callables.calls.size(), 1u);
}

TEST_F(BugReportUploadTest, MalformedStagingAnswersAreFormatErrors)
{
    const QString response = QStringLiteral("Invalid bug report staging response.");
    const QString metadata = QStringLiteral("Invalid bug report upload metadata.");
    // Starts from a valid answer each time and replaces one field, so a rejection can be traced to
    // that field alone.
    auto with = [](const char *key, Json value) {
        Json answer = stagedAnswer("staging");
        answer[key] = std::move(value);
        return answer;
    };
    // The two messages mark different depths: a wrong field, or metadata that is not an object,
    // spoils the response, while an object that is empty or holds a value other than a string
    // spoils the metadata.
    const std::vector<std::pair<Json, QString>> cases {
        {with("reportId", "bug_other"), response},
        {with("storagePath", ""), response},
        {with("uploadMetadata", Json::array()), response},
        {with("status", "done"), response},
        {Json::array(), response},
        {with("uploadMetadata", Json::object()), metadata},
        {with("uploadMetadata", {{"n", 1}}), metadata},
    };
    for (const auto &[answer, message] : cases) {
        EXPECT_THROW(decodeBugReportStageResponse(answer, kScriptedReportId), BugReportStagingFormatError)
            << answer.dump();
        // Decoded a second time to compare the text. This block passes silently if nothing is
        // thrown, which is why the check of the type above is needed too.
        try {
            decodeBugReportStageResponse(answer, kScriptedReportId);
        } catch (const BugReportStagingFormatError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), message) << answer.dump();
        }
    }
    // A callable that returned no value at all counts as malformed, too.
    EXPECT_THROW(decodeBugReportStageResponse(std::nullopt, kScriptedReportId), BugReportStagingFormatError);
}

TEST_F(BugReportUploadTest, RefusedStagingAndFailedUploadsPropagate)
{
    // One script serves the three uploads below: the first meets "unauthenticated", the second
    // "resource-exhausted", and the third is staged and then fails in storage.
    stages() = {
        failAfter(0, "unauthenticated"), failAfter(0, "resource-exhausted"), answerAfter(0, stagedAnswer("staging"))};
    {
        auto repo = repository();
        EXPECT_THROW(runTask(repo.uploadReport(scriptedSubmission()), &logs.time), BugReportIntakeRefusedException);
    }
    try {
        auto repo = repository();
        runTask(repo.uploadReport(scriptedSubmission()), &logs.time);
        ADD_FAILURE() << "no failure";
    } catch (const BugReportIntakeRefusedException &) {
        ADD_FAILURE() << "only an unauthenticated refusal is an intake refusal";
    } catch (const CallableFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("resource-exhausted"));
    }
    storage.fail = true;
    EXPECT_EQ(failureOfUpload(), QStringLiteral("disk gone"));
    EXPECT_TRUE(logged(QStringLiteral("Bug report bundle upload failed after secure staging.")));
    // After a storage failure the report must not be completed. No completion is scripted either,
    // so an attempt would fail the test by itself.
    EXPECT_EQ(callables.callTimes(QStringLiteral("completeBugReport")).size(), 0u);
}

TEST_F(BugReportUploadTest, ARejectedCompletionFailsWithoutAProbe)
{
    stages() = {answerAfter(0, stagedAnswer("staging"))};
    completions() = {failAfter(0, "permission-denied")};
    EXPECT_EQ(failureOfUpload(), QStringLiteral("permission-denied"));
    // One call means the initial staging and no probe: "permission-denied" is a definite answer,
    // so there is nothing left to find out.
    EXPECT_EQ(callables.callTimes(QStringLiteral("stageBugReport")).size(), 1u);
    EXPECT_TRUE(logged(QStringLiteral("Bug report completion was rejected without recovery.")));
}

TEST_F(BugReportUploadTest, UnansweredProbesBackOffUntilOneConfirmsTheCompletion)
{
    stages() = {answerAfter(0, stagedAnswer("staging"))};
    // With the first staging and the confirming answer this makes nine steps, that is eight probes
    // with seven waits between them.
    for (int i = 0; i < 7; ++i)
        stages().push_back(failAfter(0, "unavailable"));
    stages().push_back(answerAfter(0, stagedAnswer("uploaded")));
    // An ambiguous code: the service may have finished the work although the response was lost, so
    // the upload probes instead of failing.
    completions() = {failAfter(2'000, "unavailable")};
    EXPECT_EQ(upload(), BugReportUploadResult {kScriptedPath});
    // The wait doubles up to 8 s, then goes to 15 s and stays at 30 s. Added to the 2 s of the
    // completion, these waits give the probe times below, for example 2 + 1 = 3 s and 32 + 30 = 62
    // s.
    EXPECT_EQ(delays, (std::vector<qint64> {1'000, 2'000, 4'000, 8'000, 15'000, 30'000, 30'000}));
    // The first probe runs as soon as the completion failed, 2 s after it started.
    EXPECT_EQ(relativeProbeTimes(), (std::vector<qint64> {2'000, 3'000, 5'000, 9'000, 17'000, 32'000, 62'000, 92'000}));
    EXPECT_TRUE(logged(QStringLiteral("Confirmed bug report completion after response failure.")));
}

TEST_F(BugReportUploadTest, AStagingProbeTriggersOnePlainRetry)
{
    // The second step answers the probe. It says the report is still staged, so the completion did
    // not take effect and can be sent again.
    stages() = {answerAfter(0, stagedAnswer("staging")), answerAfter(0, stagedAnswer("staging"))};
    completions() = {failAfter(0, "internal"), answerAfter(0, Json::object())};
    EXPECT_EQ(upload(), BugReportUploadResult {kScriptedPath});
    // The first probe needs no wait before it, and neither does the retry that follows its answer.
    EXPECT_TRUE(delays.empty());
    EXPECT_TRUE(logged(QStringLiteral("Completed bug report through bounded completion recovery.")));
}

TEST_F(BugReportUploadTest, ACompletionTimeOutLeavesOnlyABoundedFinalProbeAndTheRetryRestartsTheWindow)
{
    // 150 s time-out: the first probe is final (15 s bound); it answers staging, so the one
    // plain retry is made; that is ambiguous and opens a fresh window whose probes only
    // answer staging, until its final probe hands over to the takeover.
    stages() = {answerAfter(0, stagedAnswer("staging")), answerAfter(0, stagedAnswer("staging"))};
    completions() = {failAfter(150'000, "deadline-exceeded"), failAfter(0, "aborted"), answerAfter(0, Json::object())};
    // More answers than the window can use. The surplus is harmless, while too few would end in an
    // unscripted call.
    for (int i = 0; i < 40; ++i)
        stages().push_back(answerAfter(0, stagedAnswer("staging")));
    EXPECT_EQ(upload(), BugReportUploadResult {kScriptedPath});

    const auto completionsAt = callables.callTimes(QStringLiteral("completeBugReport"));
    ASSERT_EQ(completionsAt.size(), 3u);
    // The final probe answers without delay, so the retry starts at the very moment the first
    // completion times out.
    EXPECT_EQ(completionsAt[1] - completionsAt[0], 150'000);
    // The takeover comes once the retry's 150 s window has run out.
    EXPECT_EQ(completionsAt[2] - completionsAt[1], 150'000);
    // Checks the sum and not the single waits: however the backoff is divided, it has to fill the
    // window exactly.
    qint64 waited = 0;
    for (qint64 d : delays)
        waited += d;
    EXPECT_EQ(waited, 150'000);
    EXPECT_TRUE(logged(QStringLiteral("Bug report completion retry was ambiguous; waiting for takeover.")));
    // Kept in a variable so that begin, end and the entry found belong to the same list.
    const auto entries = logs.entries();
    const auto done = std::find_if(entries.begin(), entries.end(), [](const DiagnosticLogEntry &e) {
        return e.message == QStringLiteral("Completed bug report through bounded completion recovery.");
    });
    ASSERT_NE(done, entries.end());
    EXPECT_EQ((*done->fields)["takeover"], true);
}

TEST_F(BugReportUploadTest, AnAmbiguousTakeoverWaitsTheWholeWindowForOneLastProbe)
{
    stages() = {answerAfter(0, stagedAnswer("staging")), answerAfter(0, stagedAnswer("staging"))};
    // Three different codes, so that the result shows which failure is reported: it is the one of
    // the first completion, not that of the retry or the takeover.
    completions() = {failAfter(150'000, "deadline-exceeded"), failAfter(0, "unavailable"), failAfter(0, "unknown")};
    for (int i = 0; i < 40; ++i)
        stages().push_back(answerAfter(0, stagedAnswer("staging")));
    EXPECT_EQ(failureOfUpload(), QStringLiteral("deadline-exceeded"));
    ASSERT_FALSE(delays.empty());
    // After an ambiguous takeover there is no backoff: one wait of 150 s comes before the last
    // probe, which here still answers "staging".
    EXPECT_EQ(delays.back(), 150'000);
    EXPECT_EQ(callables.callTimes(QStringLiteral("completeBugReport")).size(), 3u);
    EXPECT_TRUE(logged(QStringLiteral("Bug report completion recovery remained ambiguous.")));
    EXPECT_TRUE(logged(QStringLiteral("Bug report completion remained unconfirmed after recovery window.")));
}

TEST_F(BugReportUploadTest, AuthoritativeAnswersDuringRecoveryEndIt)
{
    struct Case {
        const char *name;
        std::vector<ScriptedStep> stages;
        std::vector<ScriptedStep> completions;
        const char *expected;
    };
    const std::vector<Case> cases {
        // A rejected probe rethrows the completion failure, not the probe's.
        {"probe rejected", {answerAfter(0, stagedAnswer("staging")), failAfter(0, "permission-denied")},
            {failAfter(0, "unavailable")}, "unavailable"},
        {"probe malformed", {answerAfter(0, stagedAnswer("staging")), answerAfter(0, Json {{"status", "x"}})},
            {failAfter(0, "unavailable")}, "unavailable"},
        // A rejected retry rethrows its own failure.
        {"retry rejected", {answerAfter(0, stagedAnswer("staging")), answerAfter(0, stagedAnswer("staging"))},
            {failAfter(0, "unavailable"), failAfter(0, "failed-precondition")}, "failed-precondition"},
    };
    for (const auto &c : cases) {
        callables.reset();
        stages() = c.stages;
        completions() = c.completions;
        EXPECT_EQ(failureOfUpload(), QString::fromLatin1(c.expected)) << c.name;
    }
}

TEST_F(BugReportUploadTest, AProbeThatHangsIsCutAtItsBound)
{
    // The completion used the whole window, so the only probe is the final one: 15 s.
    stages() = {answerAfter(0, stagedAnswer("staging")), answerAfter(600'000, stagedAnswer("uploaded"))};
    completions() = {failAfter(150'000, "deadline-exceeded")};
    const qint64 start = logs.time.monotonicMs();
    EXPECT_EQ(failureOfUpload(), QStringLiteral("deadline-exceeded"));
    // The limit is 165,050 ms: the completion's 150 s, the probe's 15 s, and 50 ms of slack, the
    // same number that is passed to runTask.
    EXPECT_LE(logs.time.monotonicMs() - start, 150'000 + 15'000 + 50);
    const auto entries = logs.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(
        entries.back().message, QStringLiteral("Bug report completion remained unconfirmed after recovery window."));
    EXPECT_EQ((*entries.back().fields)["lastProbeCategory"], "TimeoutError");
    // The cut probe runs on until its scripted answer; let it end so its frames are freed.
    logs.time.advance(600'000);
}

TEST(AttestedBugReportRepository, AFailedAttestationIsLoggedAndTheUploadGoesOn)
{
    testing::LoggingTestScope logs;
    QNetworkAccessManager network;
    ScriptedCallables callables(network, logs.time);
    // Answering "uploaded" at once keeps the inner upload to a single call, as only the wrapper
    // matters here.
    callables.script[QStringLiteral("stageBugReport")] = {answerAfter(0, stagedAnswer("uploaded"))};
    RecordingBundleStorage storage;
    FakeBugReportIdentity identity;
    identity.user = BugReportUser {QStringLiteral("u1"), std::nullopt};
    CloudBugReportRepository inner(identity, callables, storage, logs.time, logs.time);
    int waits = 0;
    AttestedBugReportRepository attested(inner, [&waits]() -> QCoro::Task<> {
        ++waits;
        throw TimeoutError(5'000);
        // Never reached, but it turns the lambda into a coroutine. The exception is then kept in
        // the task and appears when it is awaited, as with a real attestation that runs out of
        // time.
        co_return;
    });
    EXPECT_EQ(attested.currentUser(), identity.user);
    EXPECT_EQ(runTask(attested.uploadReport(scriptedSubmission()), &logs.time), BugReportUploadResult {kScriptedPath});
    EXPECT_EQ(waits, 1);
    const auto entries = logs.entries();
    const auto warning = std::find_if(entries.begin(), entries.end(),
        [](const DiagnosticLogEntry &e) { return e.message == QStringLiteral("Uploading a report unattested."); });
    ASSERT_NE(warning, entries.end());
    // The exact match means that the entry names the type of the error and nothing else.
    EXPECT_EQ(*warning->fields, (Json {{"error", "TimeoutError"}}));
}

// Keeps the feedback it is given and answers with a settable event id. The other calls do nothing,
// since the sink test looks only at feedback.
class FeedbackCrashReportClient final : public CrashReportClient {
public:
    void capture(const CrashReportEvent &) override { }
    void addBreadcrumb(const CrashReportBreadcrumb &) override { }
    void setTag(const QString &, const QString &) override { }
    void setUser(const std::optional<QString> &) override { }
    std::unique_ptr<CrashReportTransaction> startTransaction(const QString &, const QString &) override
    {
        return nullptr;
    }
    QString captureFeedback(const CrashReportUserFeedback &feedback) override
    {
        received.push_back(feedback);
        return eventId;
    }
    std::vector<CrashReportUserFeedback> received;
    QString eventId = QStringLiteral("9f0c6d2a4b1e4f7a8c3d2e1f0a9b8c7d");
};

TEST(SentryBugReportFeedbackSink, SendsTheTriageFormAndReadsTheEventId)
{
    testing::LoggingTestScope logs;
    BugReportSubmission submission = scriptedSubmission();
    const auto feedback = BugReportFeedback::forSubmission(submission, BugReportUploadResult {kScriptedPath});

    FeedbackCrashReportClient client;
    SentryBugReportFeedbackSink sink(client);
    EXPECT_TRUE(runTask(sink.send(feedback)));
    ASSERT_EQ(client.received.size(), 1u);
    // Refers into the client's vector, so it must not be read after the next send, which may add
    // an element and move the storage.
    const auto &item = client.received[0];
    EXPECT_EQ(item.message, feedback.triageMessage());
    EXPECT_EQ(item.contactEmail, QStringLiteral("driver@example.test"));
    EXPECT_EQ(item.userId, QStringLiteral("u1"));
    ASSERT_EQ(item.tags.size(), 12u);
    EXPECT_EQ(item.tags.front().first, QStringLiteral("report_id"));
    EXPECT_EQ(item.tags.back(), std::make_pair(QStringLiteral("app"), QStringLiteral("desktop")));

    // A service that took nothing, and the build's no-op client, are not an acceptance; only the
    // service is warned about: the no-op client says that nothing is configured.
    client.eventId = QString(32, u'0');
    EXPECT_FALSE(runTask(sink.send(feedback)));
    NoopCrashReportClient noop;
    SentryBugReportFeedbackSink noopSink(noop);
    EXPECT_FALSE(runTask(noopSink.send(feedback)));
    // Both refusals write to the same log, so counting each message shows that each sink wrote its
    // own and not the other's.
    int warnings = 0;
    int unconfigured = 0;
    for (const auto &entry : logs.entries()) {
        warnings += entry.message == QStringLiteral("Bug report was not accepted by Sentry.");
        unconfigured += entry.message == QStringLiteral("Bug report not forwarded: no crash-reporting service is configured.");
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(unconfigured, 1);
}

} // namespace
} // namespace quintrel
