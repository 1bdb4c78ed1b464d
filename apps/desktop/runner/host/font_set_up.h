#pragma once

#include <future>
#include <thread>

namespace quintrel {

// The font library reads its whole configuration and font list on first use, and the shipped
// faces are parsed when they are registered: both take longer than the window system's
// connection. They run on a thread of their own from before the application object exists; the
// first text measured waits for the registration.
class FontSetUp {
public:
    FontSetUp();
    ~FontSetUp();
    FontSetUp(const FontSetUp &) = delete;
    FontSetUp &operator=(const FontSetUp &) = delete;

    // The application object exists: the shipped faces can be registered with its font database.
    void applicationReady();
    // Waits for the thread; called before the application object goes.
    void finish();

private:
    std::promise<bool> m_applicationReady;
    std::thread m_thread;
    bool m_readySaid = false;
};

} // namespace quintrel
