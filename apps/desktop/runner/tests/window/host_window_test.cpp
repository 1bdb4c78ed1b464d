#include "apps/desktop/runner/host/host_window.h"

#include "quintrel_core/platform/runtime_channel.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The application's end of the exit channel: it prepares at once, as a start-up does before
// its stores are open.
class PreparingChannel final : public RuntimeChannel {
public:
    QCoro::Task<Json> invoke(QString method, Json) override
    {
        calls << method;
        co_return Json();
    }
    QStringList calls;
};

// A quit the system asks for (SIGTERM) at any moment of start-up ends the event loop: before the
// window is shown, while it shows, before and after the application answers the exit channel.
TEST(HostWindow, AQuitAskedForAtAnyMomentOfStartUpEndsTheEventLoop)
{
    const struct {
        const char *name;
        bool shown;
        bool channel;
    } cases[] = {
        {"before the window and the channel", false, false},
        {"before the window, with the channel", false, true},
        {"shown, before the channel", true, false},
        {"shown, with the channel", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QtTimerService timers;
        HostWindow window(timers);
        PreparingChannel channel;
        if (c.channel)
            window.exitProtocol().setChannel(&channel);
        if (c.shown)
            window.show();
        QTimer::singleShot(0, &window, [&window] {
            window.exitProtocol().onSystemWillPowerOff();
            window.close();
        });
        // Only for a loop that would not end: the test fails instead of hanging.
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        stuck.start(20'000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        if (c.channel) {
            EXPECT_TRUE(channel.calls.contains(QStringLiteral("prepareForExit"))) << channel.calls.join(' ').toStdString();
        }
        // The start-up going on after the quit does not bring the window back.
        window.setContent(new QWidget);
        EXPECT_FALSE(window.isVisible());
    }
}

} // namespace
} // namespace quintrel
