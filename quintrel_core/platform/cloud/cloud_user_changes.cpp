#include "quintrel_core/platform/cloud/cloud_user_changes.h"

#include "quintrel_core/platform/post_to_loop.h"

#include <memory>

namespace quintrel {

void CloudUserChanges::setCurrent(std::optional<CloudUser> user)
{
    if (user == m_current)
        return;
    m_current = std::move(user);
    m_stream.publish(m_current);
}

Subscription CloudUserChanges::subscribe(Listener listener)
{
    auto shared = std::make_shared<Listener>(std::move(listener));
    auto alive = std::make_shared<bool>(true);
    // Posted before any later change is posted, so the first value comes first.
    postToLoop([shared, weakAlive = std::weak_ptr<bool>(alive), first = m_current] {
        if (auto a = weakAlive.lock(); a && *a)
            (*shared)(first);
    });
    auto changes = std::make_shared<Subscription>(m_stream.subscribe([shared](const std::optional<CloudUser> &user) { (*shared)(user); }));
    return Subscription([alive, changes] {
        *alive = false;
        changes->cancel();
    });
}

} // namespace quintrel
