/*
 * Tests the bridge that mints App Check tokens and pushes them through a host channel to the
 * Windows SDKs. The fixture wires a scripted mint, a token store on disk, a recording channel and
 * a fake clock around one bridge. Tests drive it by waiting for attestation, publishing sign-in
 * changes or advancing time, then compare mint calls, channel calls, logs and reported statuses.
 * Answers have to be queued before the step that triggers the mint, because the mint otherwise
 * replies with its fallback.
 */
#include "quintrel_core/features/account/data/desktop_app_check.h"
#include "quintrel_core/features/account/data/preferences_desktop_app_check_token_store.h"
#include "quintrel_core/features/account/data/windows_sdk_app_check.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/host/in_process_app_check_channel.h"
#include "quintrel_core/platform/secret_file_store.h"
#include "quintrel_core/tests/features/account/scripted_mint_client.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::mintReply;
using testing::runTask;

constexpr qint64 kBridgeMinute = 60'000;

// The in-process host channel, with every call counted and pushes that can be made to fail.
class RecordingAppCheckChannel final : public RuntimeChannel {
public:
    explicit RecordingAppCheckChannel(const Clock &clock)
        : host(clock)
    {
    }
    // The method is noted before a failure is raised, so count() includes refused pushes. Other
    // calls are passed on to the real in-process host, whose token state the tests read directly.
    QCoro::Task<Json> invoke(QString method, Json arguments) override
    {
        methods.push_back(method);
        if (method == QLatin1String("setToken") && failPushes)
            throw PlatformChannelError(QStringLiteral("host-busy"), QStringLiteral("no"));
        if (method == QLatin1String("installProvider") && answerNull)
            co_return Json();
        co_return co_await host.invoke(method, arguments);
    }
    int count(const char *method) const
    {
        return static_cast<int>(std::count(methods.begin(), methods.end(), QString::fromLatin1(method)));
    }

    InProcessAppCheckChannel host;
    std::vector<QString> methods;
    bool failPushes = false;
    bool answerNull = false;
};

class WindowsSdkAppCheckTest : public ::testing::Test {
protected:
    // Goes to the inner host directly, so the installation does not show up in the recorded
    // methods.
    WindowsSdkAppCheckTest()
    {
        runTask(channel.host.invoke(QStringLiteral("installProvider"), Json()));
        AppObservability::setAppCheckRecoveryHandler([this] { bridge.handleRecovery(); });
    }

    // The uid is changed before the event goes out, because the token logic reads it through a
    // callback while listeners run.
    void signIn(const QString &account)
    {
        uid = account;
        signInChanges.publish(uid);
    }
    void signOut()
    {
        uid.reset();
        signInChanges.publish(uid);
    }
    // The bridge hears the current account at once and later changes through the subscription. The
    // direct call has to precede the move, which leaves the listener unusable.
    void watch()
    {
        bridge.watch([this](std::function<void(const std::optional<QString> &)> listener) {
            listener(uid);
            return signInChanges.subscribe(std::move(listener));
        });
    }
    qint64 now() const { return time.nowUtcMs(); }
    int logs(const QString &message)
    {
        int n = 0;
        for (const auto &entry : scope.entries())
            n += entry.message == message;
        return n;
    }
    // The statuses reported, in order ("available", "unavailable:<cause>").
    std::vector<QString> statuses() const
    {
        std::vector<QString> out;
        for (size_t i = 0; i < scope.backend->customKeys.size(); ++i) {
            const auto &[key, value] = scope.backend->customKeys[i];
            if (key != QLatin1String("app_check_token"))
                continue;
            QString status = fromStd(value.get<std::string>());
            // Relies on the cause being recorded as the very next custom key after the status.
            const auto &cause = scope.backend->customKeys[i + 1].second;
            if (status == QLatin1String("unavailable"))
                status += u':' + fromStd(cause.get<std::string>());
            out.push_back(status);
        }
        return out;
    }

    // Declaration order matters from here on: the bridge comes last because it is built from the
    // token logic, the channel and the clock above it, and the clock is itself a reference into
    // the log scope.
    testing::LoggingTestScope scope;
    FakeTime &time = scope.time;
    QTemporaryDir dir;
    SecretFileStore files {dir.path() + QStringLiteral("/private")};
    PreferencesDesktopAppCheckTokenStore store {files};
    testing::ScriptedMintClient mint;
    std::optional<QString> uid = QStringLiteral("u1");
    DesktopAppCheck appCheck {QStringLiteral("app-1"), mint, [this] { return uid; }, store, time};
    RecordingAppCheckChannel channel {time};
    BroadcastStream<std::optional<QString>> signInChanges;
    int restarts = 0;
    WindowsSdkAppCheck bridge {appCheck, QuintrelWindowsAppCheck(channel), [this] { ++restarts; }, time, time};
};

// Two overlapping waits must lead to one mint and one push, and the refresh must come exactly 300
// s before expiry.
TEST_F(WindowsSdkAppCheckTest, ConcurrentWaitsShareOnePushThatIsRefreshedBeforeExpiry)
{
    // Holding the answer keeps the first wait unfinished while the second begins; an immediate
    // reply would not test the sharing.
    auto pending = mint.hold();
    auto first = bridge.ensureAttested();
    auto second = bridge.ensureAttested();
    pending->setValue(mintReply("t1", now() + 30 * kBridgeMinute));
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(mint.calls(), 1);
    EXPECT_EQ(channel.count("setToken"), 1);
    EXPECT_EQ(channel.host.currentToken(), QStringLiteral("t1"));
    EXPECT_EQ(AppObservability::appCheckTokenStatusForTesting(), QStringLiteral("available"));
    // A fresh token costs no channel call.
    runTask(bridge.ensureAttested());
    EXPECT_EQ(channel.count("setToken"), 1);

    // 300 s before it expires, a new one is minted and pushed.
    const qint64 secondExpiry = now() + 60 * kBridgeMinute;
    mint.reply(mintReply("t2", secondExpiry));
    // The first token lasts 30 minutes, so its refresh is due at 25 minutes, or 1'500'000 ms. At
    // 1'499'999 nothing may happen, and the next millisecond mints.
    time.advance(25 * kBridgeMinute - 1);
    EXPECT_EQ(mint.calls(), 1);
    time.advance(1);
    EXPECT_EQ(mint.calls(), 2);
    EXPECT_EQ(channel.host.currentToken(), QStringLiteral("t2"));
    EXPECT_EQ(bridge.pushedExpiryMs(), secondExpiry);
}

// A sign-out during a mint makes its result worthless, although the mint itself succeeds.
TEST_F(WindowsSdkAppCheckTest, AMintThatEndsAfterASignOutIsDiscarded)
{
    auto pending = mint.hold();
    // Watching starts a mint right away for the signed-in account, and the held answer keeps it
    // open during the sign-out.
    watch();
    EXPECT_EQ(mint.calls(), 1);
    signOut();
    EXPECT_EQ(bridge.generation(), 1);
    pending->setValue(mintReply("late", now() + 30 * kBridgeMinute));
    EXPECT_EQ(logs(QStringLiteral("Discarded an App Check token minted for a signed-out account.")), 1);
    EXPECT_EQ(channel.count("setToken"), 0);
    // The host is told to clear although no token was ever pushed, so a sign-out does not depend
    // on what the bridge believes the host holds.
    EXPECT_EQ(channel.count("clearToken"), 1);
    EXPECT_EQ(statuses().back(), QStringLiteral("unavailable:signed_out"));
    // The next wait is a new flight.
    mint.reply(mintReply("next", now() + 30 * kBridgeMinute));
    runTask(bridge.ensureAttested());
    EXPECT_EQ(mint.calls(), 2);
    EXPECT_EQ(channel.count("setToken"), 1);
}

// During a hold, further waits must neither call the backend nor set a second timer.
TEST_F(WindowsSdkAppCheckTest, AnExhaustedMintIsRetriedOnceWhenItsHoldLifts)
{
    mint.refuse(QStringLiteral("resource-exhausted"), Json {{"retryAfterMs", 120'000}});
    runTask(bridge.ensureAttested());
    const QString retried = QStringLiteral("App Check mint will be retried when the hold lifts.");
    ASSERT_EQ(logs(retried), 1);
    for (const auto &entry : scope.entries()) {
        if (entry.message == retried) {
            // The hold of 120'000 ms is 120 s, and the retry is set one second later, at 121 s.
            EXPECT_EQ(entry.fields->at("retryInS"), 121);
        }
    }
    EXPECT_EQ(time.pendingTimers(), 1);
    runTask(bridge.ensureAttested());
    runTask(bridge.ensureAttested());
    EXPECT_EQ(mint.calls(), 1);
    EXPECT_EQ(time.pendingTimers(), 1);
    EXPECT_EQ(logs(retried), 1);
    EXPECT_EQ(bridge.lastCause(), QStringLiteral("refused:resource-exhausted"));

    mint.reply(mintReply("after", now() + 30 * kBridgeMinute));
    // One millisecond short of 121 s the mint is still untouched; the last one fires the single
    // timer.
    time.advance(121'000 - 1);
    EXPECT_EQ(mint.calls(), 1);
    time.advance(1);
    EXPECT_EQ(mint.calls(), 2);
    EXPECT_EQ(channel.host.currentToken(), QStringLiteral("after"));
}

// A lasting failure must not fill the log or the status reports with repeats.
TEST_F(WindowsSdkAppCheckTest, ACauseThatPersistsIsLoggedOnceAcrossWatchTicks)
{
    // Set as the fallback and not queued, so that each mint fails, however many there are.
    mint.fallback = {std::nullopt,
        std::make_exception_ptr(CallableFunctionsException(QStringLiteral("internal"), QStringLiteral("no"))), nullptr};
    watch();
    time.advance(900'000);
    time.advance(900'000);
    // One attempt comes from the start of watching and one from each advance of 900'000 ms.
    EXPECT_EQ(mint.calls(), 3);
    EXPECT_EQ(logs(QStringLiteral("No App Check token for the Windows SDKs; requests go out unattested.")), 1);
    EXPECT_EQ(logs(QStringLiteral("App Check mint will be retried when the hold lifts.")), 0); // only exhaustion
    EXPECT_EQ(statuses(), (std::vector<QString> {QStringLiteral("unavailable:refused:internal")}));
}

// Streams opened while the host had no token need a restart, but only once a new token is in
// place.
TEST_F(WindowsSdkAppCheckTest, AnExpiredPushedTokenIsReportedAndTheListenersRestartOnceItIsReplaced)
{
    mint.reply(mintReply("short", now() + 10 * kBridgeMinute));
    runTask(bridge.ensureAttested());
    // The refresh at 5 minutes hangs until the pushed token has expired.
    auto pending = mint.hold();
    // The token lives 10 minutes, so the refresh starts at 5. Six more minutes bring the clock to
    // 11, one past expiry, with the refresh still hanging.
    time.advance(5 * kBridgeMinute);
    ASSERT_EQ(mint.calls(), 2);
    time.advance(6 * kBridgeMinute);
    EXPECT_FALSE(channel.host.currentToken()); // the host stops serving it by itself
    pending->setValue(mintReply("long", now() + 30 * kBridgeMinute));
    EXPECT_EQ(statuses(),
        (std::vector<QString> {
            QStringLiteral("available"), QStringLiteral("unavailable:token_expired"), QStringLiteral("available")}));
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(bridge.restartNeeded());
    EXPECT_EQ(channel.host.currentToken(), QStringLiteral("long"));
}

// A gap caused by a sign-out, unlike one caused by expiry, must not restart the listeners.
TEST_F(WindowsSdkAppCheckTest, SigningOutAndBackInReusesTheTokenAndLeavesTheListenersAlone)
{
    mint.reply(mintReply("cached", now() + 30 * kBridgeMinute));
    watch();
    time.flush();
    ASSERT_EQ(channel.count("setToken"), 1);
    signOut();
    EXPECT_FALSE(channel.host.currentToken());
    signIn(QStringLiteral("u1"));
    time.flush();
    EXPECT_EQ(channel.count("clearToken"), 1);
    // The second push is needed because the sign-out cleared the host, while the single mint shows
    // that the token came from what was already held.
    EXPECT_EQ(channel.count("setToken"), 2);
    EXPECT_EQ(mint.calls(), 1);
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(logs(QStringLiteral("App Check token restored after a sign-out; Firestore streams left running.")), 1);
    EXPECT_EQ(channel.host.currentToken(), QStringLiteral("cached"));
}

// A token that arrives with a link belongs to no account at first; the following sign-in binds it
// to the uid instead of minting another.
TEST_F(WindowsSdkAppCheckTest, TheLinkTokenIsPushedBeforeTheSignInAndKeptByIt)
{
    uid.reset();
    watch(); // signed out at start: the host holds nothing
    runTask(bridge.adoptLinkToken(DesktopLinkAttestation {QStringLiteral("link"), now() + 30 * kBridgeMinute}));
    EXPECT_EQ(channel.host.currentToken(), QStringLiteral("link"));
    EXPECT_EQ(AppObservability::appCheckTokenStatusForTesting(), QStringLiteral("available"));
    signIn(QStringLiteral("u1"));
    time.flush();
    EXPECT_EQ(mint.calls(), 0);
    EXPECT_EQ(channel.count("setToken"), 1); // the bound token is the one the host holds
    EXPECT_EQ(appCheck.heldToken()->uid, QStringLiteral("u1"));
}

// A failed push is recorded as an error and a status, and neither call lets the channel's
// exception reach its caller.
TEST_F(WindowsSdkAppCheckTest, FailedPushesAreReportedWithTheirCause)
{
    channel.failPushes = true;
    mint.reply(mintReply("t", now() + 30 * kBridgeMinute));
    runTask(bridge.ensureAttested());
    EXPECT_EQ(bridge.lastCause(), QStringLiteral("sdk_push_failed"));
    EXPECT_EQ(statuses().back(), QStringLiteral("unavailable:sdk_push_failed"));
    runTask(bridge.adoptLinkToken(DesktopLinkAttestation {QStringLiteral("link"), now() + 30 * kBridgeMinute}));
    std::vector<QString> reasons;
    for (const auto &error : scope.backend->errors)
        reasons.push_back(error.reason);
    // The two paths report different reasons, so a failure while linking can be told from one in
    // the normal push.
    EXPECT_EQ(reasons,
        (std::vector<QString> {
            QStringLiteral("app_check_sdk_push_failed"), QStringLiteral("app_check_link_token_push_failed")}));
}

// The logged value depends on the host's reply, and a null reply counts as no backend app.
TEST_F(WindowsSdkAppCheckTest, InstallingTheProviderLogsWhetherABackendAppIsAttached)
{
    struct Case {
        bool backendApp;
        bool answerNull;
        const char *logged;
    };
    for (const auto &c : {Case {true, false, "attached"}, Case {false, false, "absent"}, Case {true, true, "absent"}}) {
        SCOPED_TRACE(c.logged);
        RecordingAppCheckChannel recording(time);
        recording.answerNull = c.answerNull;
        InProcessAppCheckChannel host(time, c.backendApp);
        // The cast gives both branches the common base type, without which the two unrelated
        // channel classes could not share one conditional. In the third case the recording channel
        // is used, so the null reply decides and not the backendApp flag.
        RuntimeChannel &target = c.answerNull ? static_cast<RuntimeChannel &>(recording) : host;
        runTask(installDesktopAppCheck(QuintrelWindowsAppCheck(target)));
        // Entries pile up over the cases in the shared scope, so the last one is the line this
        // case has just logged.
        const auto entries = scope.entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().message, QStringLiteral("App Check provider installed for the Windows SDKs."));
        EXPECT_EQ(entries.back().fields->at("firebaseApp"), c.logged);
    }
}

} // namespace
} // namespace quintrel
