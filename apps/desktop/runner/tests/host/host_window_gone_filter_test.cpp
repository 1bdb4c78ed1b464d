/*
 * Feeds hand-built X events to HostWindowGoneFilter and counts how often it reports the shown
 * window as gone. Each case in the table has its own filter and delivers the same event twice, so
 * a matching case must count one rather than two, and the others none.
 */
#include "apps/desktop/runner/host/host_window_gone_filter.h"

#include <QtCore/QByteArray>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace quintrel {
namespace {

constexpr quint32 kOurWindow = 0x200006;

// A 32-byte X event as the xcb platform delivers it: its code, then the window at byte 8.
std::array<unsigned char, 32> xEvent(unsigned char code, quint32 window)
{
    std::array<unsigned char, 32> bytes {};
    bytes[0] = code;
    // Copied in the machine's own byte order; memcpy also avoids writing an integer through a byte
    // pointer.
    std::memcpy(bytes.data() + 8, &window, sizeof window);
    return bytes;
}

TEST(HostWindowGoneFilter, OnlyTheDestructionOfTheShownWindowCountsAndOnlyOnce)
{
    struct Case {
        const char *what;
        QByteArray type;
        unsigned char code;
        quint32 window;
        // What the filter is told is on screen; 0 stands for no window.
        quintptr shown;
        bool gone;
    };
    const QByteArray xcb = QByteArrayLiteral("xcb_generic_event_t");
    // In the X protocol 17 is DestroyNotify and 18 UnmapNotify; the top bit marks an event sent by
    // a client, so 17 | 0x80 arrives as 145 and must still count as 17.
    const Case cases[] = {
        {"its destruction", xcb, 17, kOurWindow, kOurWindow, true},
        {"its destruction sent by another client", xcb, 17 | 0x80, kOurWindow, kOurWindow, true},
        {"another window's destruction", xcb, 17, 0x400001, kOurWindow, false},
        {"its unmapping", xcb, 18, kOurWindow, kOurWindow, false},
        {"no window shown", xcb, 17, kOurWindow, 0, false},
        {"another platform's event", QByteArrayLiteral("windows_generic_MSG"), 17, kOurWindow, kOurWindow, false},
    };
    for (const Case &c : cases) {
        int gone = 0;
        HostWindowGoneFilter filter([&] { return c.shown; }, [&] { ++gone; });
        auto event = xEvent(c.code, c.window);
        qintptr result = 0;
        // The toolkit hears of every event as before.
        EXPECT_FALSE(filter.nativeEventFilter(c.type, event.data(), &result)) << c.what;
        EXPECT_FALSE(filter.nativeEventFilter(c.type, event.data(), &result)) << c.what;
        EXPECT_EQ(gone, c.gone ? 1 : 0) << c.what;
    }
}

} // namespace
} // namespace quintrel
