/*
 * Exercises the holder of the current user and its change notifications, first directly and then
 * behind the identity interface. setCurrent() takes effect at once for readers of current(),
 * whereas listeners hear of it later, when the event loop runs. The tests therefore drain posted
 * events before they look at what was recorded. A listener first receives the user that was
 * current when it subscribed, then each real change in order.
 */
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/cloud_user_changes.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quintrel;

TEST(CloudUserChanges, StartsWithTheCurrentUserThenFollowsChangesFromTheLoop)
{
    CloudUserChanges changes;
    const CloudUser ann{QStringLiteral("u1"), QStringLiteral("ann@example.test"), std::nullopt, true, false, {QStringLiteral("password")}};
    CloudUser annRenamed = ann;
    annRenamed.displayName = QStringLiteral("Ann");
    changes.setCurrent(ann);

    std::vector<std::optional<CloudUser>> seen, seenByCancelled;
    // The returned subscription has to be kept in a variable, because letting go of it ends the
    // delivery, as the reset below shows for the other listener.
    auto sub = changes.subscribe([&](const std::optional<CloudUser> &u) { seen.push_back(u); });
    std::optional<Subscription> cancelled = changes.subscribe([&](const std::optional<CloudUser> &u) { seenByCancelled.push_back(u); });
    EXPECT_TRUE(seen.empty()); // never inside subscribe()

    changes.setCurrent(ann); // the same user again is no change
    changes.setCurrent(annRenamed);
    changes.setCurrent(std::nullopt);
    // The reset comes after the changes but before the loop runs, so notifications already pending
    // for this listener must be dropped too.
    cancelled.reset();
    drainPostedEvents();

    // The first entry is ann although the current user is already empty by the time of delivery:
    // listeners get the sequence of values, not just the latest state. Setting ann a second time
    // adds no entry.
    EXPECT_EQ(seen, (std::vector<std::optional<CloudUser>>{ann, annRenamed, std::nullopt}));
    EXPECT_TRUE(seenByCancelled.empty());
}

namespace {

// The smallest identity over CloudUserChanges: what the embedded backend's will build on.
class UserChangesTestIdentity : public CloudIdentity {
public:
    std::optional<CloudUser> currentUser() const override { return m_changes.current(); }
    Subscription subscribeUserChanges(UserListener listener) override { return m_changes.subscribe(std::move(listener)); }
    QCoro::Task<CloudUser> signInAnonymously() override
    {
        CloudUser user{QStringLiteral("anon-1"), std::nullopt, std::nullopt, false, true, {}};
        // The user is stored before the task completes, so a caller that has awaited the sign-in
        // already sees it in currentUser().
        m_changes.setCurrent(user);
        co_return user;
    }
    QCoro::Task<CloudUser> signInWithCustomToken(QString) override
    {
        // The co_return after the throw is never reached, but it makes this function a coroutine.
        // Without it the exception would leave the plain call instead of arriving through the
        // task.
        throw CloudBackendException(cloud_plugin::auth(), cloud_code::invalidCustomToken());
        co_return CloudUser{};
    }
    QCoro::Task<void> signOut() override
    {
        m_changes.setCurrent(std::nullopt);
        co_return;
    }
    QCoro::Task<CloudIdToken> idToken(bool) override
    {
        if (!m_changes.current())
            throw CloudBackendException(cloud_plugin::auth(), cloud_code::noCurrentUser());
        co_return CloudIdToken{QStringLiteral("raw"), Json::object(), 0, 0};
    }

private:
    // The single source of the signed-in state: sign-in and sign-out write it, while currentUser()
    // and idToken() read it.
    CloudUserChanges m_changes;
};

} // namespace

TEST(CloudUserChanges, AnIdentityOverItReportsSignInAndSignOut)
{
    UserChangesTestIdentity impl;
    // The override of idToken() declares no default argument, so the call without arguments
    // further down compiles only through the interface.
    CloudIdentity &identity = impl; // callers hold the interface
    std::vector<QString> seen;
    auto sub = identity.subscribeUserChanges([&](const std::optional<CloudUser> &u) { seen.push_back(u ? u->uid : QStringLiteral("-")); });
    const CloudUser user = quintrel::testing::runTask(identity.signInAnonymously());
    EXPECT_TRUE(user.isAnonymous);
    EXPECT_EQ(identity.currentUser(), user);
    EXPECT_EQ(quintrel::testing::runTask(identity.idToken(true)).raw, QStringLiteral("raw"));
    quintrel::testing::runTask(identity.signOut());
    drainPostedEvents();
    // The leading "-" is the empty state at the time of subscribing, and the last one is the
    // sign-out.
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("-"), QStringLiteral("anon-1"), QStringLiteral("-")}));
    try {
        quintrel::testing::runTask(identity.idToken());
        ADD_FAILURE();
    } catch (const CloudBackendException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("no-current-user"));
        // With no message attached, what() consists of just the plugin and the code in brackets.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("[cloud_identity/no-current-user]"));
    }
}
