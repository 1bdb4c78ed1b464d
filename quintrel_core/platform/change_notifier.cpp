/*
 * Keeps listeners as shared entries in a State that can outlive the notifier, so a notification in
 * progress can still check whether each entry may be called.
 */
#include "quintrel_core/platform/change_notifier.h"

#include <cstdint>
#include <vector>

namespace quintrel {

struct ChangeNotifier::State {
    struct ListenerEntry {
        std::function<void()> listener;
        bool active = true;
    };
    bool disposed = false;
    std::vector<std::shared_ptr<ListenerEntry>> entries;
};

ChangeNotifier::ChangeNotifier()
    : m_state(std::make_shared<State>())
{
}

// Switching the entries off stops a notifyListeners() still looping over its own copy when a
// listener destroys the notifier.
ChangeNotifier::~ChangeNotifier()
{
    for (auto &entry : m_state->entries)
        entry->active = false;
}

Subscription ChangeNotifier::addListener(std::function<void()> listener)
{
    if (m_state->disposed)
        return {};
    auto entry = std::make_shared<State::ListenerEntry>(State::ListenerEntry {std::move(listener)});
    m_state->entries.push_back(entry);
    return entrySubscription(m_state, entry);
}

bool ChangeNotifier::hasListeners() const
{
    return !m_state->entries.empty();
}

bool ChangeNotifier::isDisposed() const
{
    return m_state->disposed;
}

void ChangeNotifier::dispose()
{
    m_state->disposed = true;
    for (auto &entry : m_state->entries)
        entry->active = false;
    m_state->entries.clear();
}

void ChangeNotifier::notifyListeners()
{
    if (m_state->disposed || m_state->entries.empty())
        return;
    // Keep the state alive: a listener may destroy this notifier.
    auto state = m_state;
    // The loop runs over a copy, since listeners may add or remove entries meanwhile; an added one
    // waits for the next change. The flags are checked before each call.
    const auto entries = state->entries;
    for (const auto &entry : entries) {
        if (entry->active && !state->disposed)
            entry->listener();
    }
}

} // namespace quintrel
