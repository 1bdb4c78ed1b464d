#pragma once

// Cooperative cancellation: the owner keeps a CancelSource, the work gets a CancelToken
// and checks it between steps.
//
//   CancelSource source;
//   auto task = importAll(files, source.token());   // inside: if (token.isCancelled()) stop
//   source.cancel();

#include "quintrel_core/platform/subscription.h"

#include <functional>
#include <memory>

namespace quintrel {

class CancelToken {
public:
    // A token that is never cancelled.
    CancelToken() = default;

    bool isCancelled() const;
    // Called once on cancel (at once if already cancelled); never for a default token.
    [[nodiscard]] Subscription onCancel(std::function<void()> callback) const;

private:
    friend class CancelSource;
    struct State;
    explicit CancelToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class CancelSource {
public:
    CancelSource();
    CancelToken token() const { return CancelToken(m_state); }
    // Later calls do nothing.
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<CancelToken::State> m_state;
};

} // namespace quintrel
