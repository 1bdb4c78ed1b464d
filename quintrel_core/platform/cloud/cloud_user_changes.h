#pragma once

#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/cloud/cloud_user.h"
#include "quintrel_core/platform/subscription.h"

#include <functional>
#include <optional>

namespace quintrel {

// The current user and its change stream, for identity implementations. A new listener
// gets the user of the moment it subscribed from the event loop, then every change, in
// order; nothing is delivered inside subscribe() or setCurrent().
class CloudUserChanges {
public:
    using Listener = std::function<void(const std::optional<CloudUser> &)>;

    CloudUserChanges() = default;
    CloudUserChanges(const CloudUserChanges &) = delete;
    CloudUserChanges &operator=(const CloudUserChanges &) = delete;

    const std::optional<CloudUser> &current() const { return m_current; }
    // Publishes only when the user differs from the current one.
    void setCurrent(std::optional<CloudUser> user);
    [[nodiscard]] Subscription subscribe(Listener listener);

private:
    std::optional<CloudUser> m_current;
    BroadcastStream<std::optional<CloudUser>> m_stream{Delivery::Posted};
};

} // namespace quintrel
