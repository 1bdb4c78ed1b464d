/*
 * Takes HostExitProtocol through the stages of a close with a scripted application and a fake
 * clock, without a window or an event loop. A close request is refused until the application has
 * confirmed and then prepared; as each stage completes, the protocol posts another close, which
 * the tests count and then play by calling onCloseRequest again. Shutdown and logout notices skip
 * the confirmation until they are called off, and a window gone from outside skips it too. The
 * order of the recorded channel calls is the main evidence.
 */
#include "apps/desktop/runner/host/host_exit_protocol.h"
#include "apps/desktop/runner/host/session_end_source.h"
#include "apps/desktop/runner/host/system_shutdown_notices.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/runtime_channel.h"
#include "quintrel_core/platform/shared_future.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace quintrel {
namespace {

// The application's end of the exit channel, answering when the test says so.
class ScriptedExitChannel final : public RuntimeChannel {
public:
    // The two power-off notices return at once, as nothing waits on them; other methods stay
    // suspended until the test calls answer or fail.
    QCoro::Task<Json> invoke(QString method, Json) override
    {
        calls.push_back(method);
        if (method == "systemWillPowerOff" || method == "systemPowerOffCancelled")
            co_return Json();
        // A repeated method gets a fresh promise, so answer and fail reach its latest call. The
        // second confirmExit in the false-answer test relies on this, its first promise being
        // already used.
        pending[method] = SharedPromise<Json>();
        const SharedFuture<Json> answer = pending[method].future();
        co_return co_await answer;
    }
    // Call this only after the method was invoked: an earlier answer would land in an entry that
    // invoke then replaces.
    void answer(const QString &method, Json value) { pending[method].setValue(std::move(value)); }
    void fail(const QString &method)
    {
        pending[method].setError(std::make_exception_ptr(MissingChannelHandlerError(method)));
    }

    std::vector<QString> calls;
    std::map<QString, SharedPromise<Json>> pending;
};

class HostExitProtocolTest : public ::testing::Test {
protected:
    HostExitProtocolTest() { protocol.setChannel(&channel); }

    FakeTime time;
    ScriptedExitChannel channel;
    int closesPosted = 0;
    // Declared last, so it is destroyed first, while the clock and the channel it was given still
    // exist.
    HostExitProtocol protocol {time, [this] { ++closesPosted; }};
};

TEST_F(HostExitProtocolTest, AsksOnceThenPreparesThenCloses)
{
    EXPECT_FALSE(protocol.onCloseRequest());
    EXPECT_FALSE(protocol.onCloseRequest()); // the question is already out
    EXPECT_EQ(channel.calls, std::vector<QString> {"confirmExit"});

    channel.answer("confirmExit", true);
    EXPECT_EQ(closesPosted, 1);
    // The first close after the confirmation starts the preparation; the second finds it running
    // and must not start another.
    EXPECT_FALSE(protocol.onCloseRequest());
    EXPECT_FALSE(protocol.onCloseRequest());
    EXPECT_EQ(channel.calls, (std::vector<QString> {"confirmExit", "prepareForExit"}));

    channel.answer("prepareForExit", 0);
    // One close was posted for the confirmation and one for the finished preparation; only now is
    // a request let through.
    EXPECT_EQ(closesPosted, 2);
    EXPECT_TRUE(protocol.onCloseRequest());
    // The timer was stopped with the reply: nothing more happens.
    time.advance(5000);
    EXPECT_EQ(closesPosted, 2);
}

// A window destroyed from outside leaves nothing to ask in: the application only prepares,
// within the same limit, and the window closes.
TEST_F(HostExitProtocolTest, AWindowGoneFromOutsidePreparesWithoutAskingThenCloses)
{
    protocol.onWindowGone();
    // The notice itself posts this close, since a window that is gone will not send one.
    EXPECT_EQ(closesPosted, 1);
    EXPECT_FALSE(protocol.onCloseRequest());
    EXPECT_EQ(channel.calls, std::vector<QString> {"prepareForExit"});
    channel.answer("prepareForExit", 0);
    EXPECT_EQ(closesPosted, 2);
    EXPECT_TRUE(protocol.onCloseRequest());

    // An application that never answers holds the close no longer than the limit.
    ScriptedExitChannel silent;
    int closes = 0;
    HostExitProtocol held(time, [&] { ++closes; });
    held.setChannel(&silent);
    held.onWindowGone();
    EXPECT_FALSE(held.onCloseRequest());
    // Checks both sides of the limit: with 2000 ms, 1999 leaves the count at one and the last
    // millisecond makes it two.
    time.advance(HostExitProtocol::kPrepareLimitMs - 1);
    EXPECT_EQ(closes, 1);
    time.advance(1);
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(held.onCloseRequest());
    EXPECT_EQ(silent.calls, std::vector<QString> {"prepareForExit"});
}

TEST_F(HostExitProtocolTest, AFalseAnswerKeepsTheWindowAndTheNextCloseAsksAgain)
{
    protocol.onCloseRequest();
    channel.answer("confirmExit", false);
    // A refusal posts no close and clears the pending question; otherwise the next request would
    // be taken for a repeat and never ask.
    EXPECT_EQ(closesPosted, 0);
    EXPECT_FALSE(protocol.confirmPendingForTesting());
    EXPECT_FALSE(protocol.onCloseRequest());
    EXPECT_EQ(channel.calls, (std::vector<QString> {"confirmExit", "confirmExit"}));

    // An error confirms as much as a true does.
    channel.fail("confirmExit");
    // An application that cannot be reached must not keep the window open, so a missing handler
    // counts as consent.
    EXPECT_TRUE(protocol.exitConfirmed());
    EXPECT_EQ(closesPosted, 1);
}

TEST_F(HostExitProtocolTest, APreparationThatNeverAnswersEndsAfter2000Ms)
{
    protocol.onCloseRequest();
    channel.answer("confirmExit", Json()); // no value: confirms
    protocol.onCloseRequest();
    time.advance(1999);
    EXPECT_FALSE(protocol.exitPreparedForTesting());
    time.advance(1);
    EXPECT_TRUE(protocol.exitPreparedForTesting());
    // One close came from the confirmation, the other from the limit running out.
    EXPECT_EQ(closesPosted, 2);
    channel.answer("prepareForExit", 0); // late: changes nothing
    EXPECT_EQ(closesPosted, 2);
}

TEST_F(HostExitProtocolTest, AShutdownSkipsTheQuestionUntilItIsCalledOff)
{
    protocol.onSystemWillPowerOff();
    EXPECT_FALSE(protocol.onCloseRequest());
    EXPECT_EQ(channel.calls, (std::vector<QString> {"systemWillPowerOff", "prepareForExit"}));

    // A fresh protocol is needed, because the first one is already preparing and would not ask
    // again.
    HostExitProtocol other(time, [] {});
    ScriptedExitChannel otherChannel;
    other.setChannel(&otherChannel);
    other.onSystemWillPowerOff();
    other.onSystemPowerOffCancelled();
    other.onCloseRequest();
    EXPECT_EQ(
        otherChannel.calls, (std::vector<QString> {"systemWillPowerOff", "systemPowerOffCancelled", "confirmExit"}));
}

TEST_F(HostExitProtocolTest, LogindsNoticesStartAndCallOffAShutdown)
{
    SystemShutdownNotices notices(protocol);
    notices.onPrepareForShutdown(true);
    notices.onPrepareForShutdown(false);
    // Called off: a later close asks again.
    EXPECT_FALSE(protocol.onCloseRequest());
    EXPECT_EQ(channel.calls, (std::vector<QString> {"systemWillPowerOff", "systemPowerOffCancelled", "confirmExit"}));
}

// The session manager's notices, raised when the test says so.
class FakeSessionEnd final : public SessionEndSource {
public:
    bool listen(Handlers given) override
    {
        // Kept so that the test can raise the notices itself, in place of a real session manager.
        handlers = std::move(given);
        return true;
    }
    Handlers handlers;
};

TEST_F(HostExitProtocolTest, ALogoutCalledOffBySessionManagerAsksAgainAtTheNextClose)
{
    SystemShutdownNotices notices(protocol);
    FakeSessionEnd session;
    ASSERT_TRUE(notices.listenToSessionManager(session));
    // The handler acts directly on the protocol, so the flag can be read on the next line without
    // waiting.
    session.handlers.endQueried();
    EXPECT_TRUE(protocol.systemPowerOff());
    session.handlers.endCalledOff();
    EXPECT_FALSE(protocol.systemPowerOff());
    EXPECT_FALSE(protocol.onCloseRequest());
    EXPECT_EQ(channel.calls, (std::vector<QString> {"systemWillPowerOff", "systemPowerOffCancelled", "confirmExit"}));
}

TEST(HostExitProtocolWithoutChannel, ClosesAtOnce)
{
    FakeTime time;
    HostExitProtocol protocol(time, [] {});
    // With no application attached there is nobody to ask or to prepare, so the very first request
    // passes.
    EXPECT_TRUE(protocol.onCloseRequest());
}

} // namespace
} // namespace quintrel
