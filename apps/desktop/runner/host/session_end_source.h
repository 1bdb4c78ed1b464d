#pragma once

#include <functional>

namespace quintrel {

// The desktop session manager's notices about the end of the logon session: it asks whether the
// session may end, and it may call the end off again.
class SessionEndSource {
public:
    struct Handlers {
        std::function<void()> endQueried;
        std::function<void()> endCalledOff;
    };

    virtual ~SessionEndSource() = default;

    // False when there is no session manager to listen to.
    virtual bool listen(Handlers handlers) = 0;
};

} // namespace quintrel
