/*
 * Exercises a value stream with two delivery modes and a notifier base class, mainly around when a
 * callback may still run. Synchronous delivery calls listeners inside publish; posted delivery
 * waits for the event loop, so those tests drain posted events before they look at the results. A
 * subscription ties a listener to its source: cancelling or destroying it ends the calls, and it
 * may outlive the source.
 */
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace quintrel;

TEST(BroadcastStream, SynchronousDeliveryReachesEveryListenerInsidePublish)
{
    BroadcastStream<int> stream;
    std::vector<int> a, b;
    auto subA = stream.subscribe([&](int v) { a.push_back(v); });
    auto subB = stream.subscribe([&](int v) { b.push_back(v); });
    stream.publish(1);
    EXPECT_EQ(a, std::vector<int>{1});
    subB.cancel();
    stream.publish(2);
    EXPECT_EQ(a, (std::vector<int>{1, 2}));
    EXPECT_EQ(b, std::vector<int>{1});
    EXPECT_EQ(stream.listenerCountForTesting(), 1);
}

TEST(BroadcastStream, PostedDeliveryRunsFromTheLoopInOrderAndSkipsCancelledListeners)
{
    BroadcastStream<int> stream(Delivery::Posted);
    std::vector<int> kept, dropped;
    auto keep = stream.subscribe([&](int v) { kept.push_back(v); });
    // Held in an optional so that it can be destroyed midway; destruction alone, without a cancel
    // call, has to end delivery.
    std::optional<Subscription> drop = stream.subscribe([&](int v) { dropped.push_back(v); });
    stream.publish(1);
    stream.publish(2);
    EXPECT_TRUE(kept.empty());
    drop.reset(); // values already posted must not reach it
    drainPostedEvents();
    EXPECT_EQ(kept, (std::vector<int>{1, 2}));
    EXPECT_TRUE(dropped.empty());
}

TEST(BroadcastStream, NextGivesTheNextValueOnceForEitherDelivery)
{
    for (const Delivery delivery : {Delivery::Synchronous, Delivery::Posted}) {
        BroadcastStream<int> stream(delivery);
        auto next = stream.next();
        // The listener is registered at once, before anything awaits the result, so the 7 is not
        // missed. It leaves after one value, so the 8 is not seen.
        EXPECT_EQ(stream.listenerCountForTesting(), 1);
        stream.publish(7);
        stream.publish(8);
        drainPostedEvents();
        ASSERT_TRUE(next.isReady());
        EXPECT_EQ(quintrel::testing::runTask(next.toTask()), 7);
        EXPECT_EQ(stream.listenerCountForTesting(), 0);
    }
}

TEST(BroadcastStream, ListenersMayUnsubscribeOthersAndOutliveTheStream)
{
    auto stream = std::make_unique<BroadcastStream<int>>();
    int secondCalls = 0;
    Subscription second;
    // Cancels the second listener while publish is still under way, so it must be skipped in that
    // same round.
    auto first = stream->subscribe([&](int) { second.cancel(); });
    second = stream->subscribe([&](int) { ++secondCalls; });
    stream->publish(1);
    EXPECT_EQ(secondCalls, 0);

    stream.reset();
    first.cancel(); // the stream is gone: must not touch it
    EXPECT_FALSE(first.isActive());
}

TEST(BroadcastStream, PostedValuesOfADestroyedStreamAreDropped)
{
    int calls = 0;
    // Outlives the stream's block, so the value is dropped because the stream is gone and not
    // because the listener was cancelled.
    Subscription sub;
    {
        BroadcastStream<int> stream(Delivery::Posted);
        sub = stream.subscribe([&](int) { ++calls; });
        stream.publish(1);
    }
    drainPostedEvents();
    EXPECT_EQ(calls, 0);
}

namespace {
class Counter : public ChangeNotifier {
public:
    void bump()
    {
        ++value;
        notifyListeners();
    }
    int value = 0;
};
} // namespace

TEST(ChangeNotifier, NotifiesUntilDisposedThenIgnoresNotifyAndNewListeners)
{
    Counter counter;
    int calls = 0;
    auto sub = counter.addListener([&] { ++calls; });
    counter.bump();
    EXPECT_EQ(calls, 1);

    counter.dispose();
    EXPECT_TRUE(counter.isDisposed());
    EXPECT_FALSE(counter.hasListeners());
    counter.bump();
    auto late = counter.addListener([&] { ++calls; });
    counter.bump();
    EXPECT_EQ(calls, 1);
    // Adding a listener after disposal does not fail; it gives back a subscription that is already
    // inactive.
    EXPECT_FALSE(late.isActive());
}

TEST(ChangeNotifier, ListenerThatDisposesStopsTheRestAndSubscriptionsOutliveIt)
{
    auto counter = std::make_unique<Counter>();
    int later = 0;
    auto first = counter->addListener([&] { counter->dispose(); });
    auto second = counter->addListener([&] { ++later; });
    counter->bump();
    EXPECT_EQ(later, 0);
    counter.reset();
    second.cancel();
}
