#pragma once

// Base for view models and other state holders that tell listeners "something changed".
// After dispose() listeners are dropped and notifyListeners() does nothing, so late
// async completions may notify without checking.

#include "quintrel_core/platform/subscription.h"

#include <functional>
#include <memory>

namespace quintrel {

class ChangeNotifier {
public:
    ChangeNotifier();
    ChangeNotifier(const ChangeNotifier &) = delete;
    ChangeNotifier &operator=(const ChangeNotifier &) = delete;
    virtual ~ChangeNotifier();

    // A listener added after dispose() is never called.
    [[nodiscard]] Subscription addListener(std::function<void()> listener);
    bool hasListeners() const;
    bool isDisposed() const;
    virtual void dispose();

protected:
    void notifyListeners();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quintrel
