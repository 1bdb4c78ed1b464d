#include "apps/desktop/runner/host/host_window.h"

#include "quintrel_core/platform/runtime_channel.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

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


// The application's icon, decoded meanwhile, is made once, as the first content goes in: the
// window is never shown without it, and a later content (a start-up failure's page after the
// shell) asks for it no more.
TEST(HostWindow, TheApplicationIconIsInPlaceWhenTheFirstContentShowsTheWindow)
{
    QApplication::setWindowIcon(QIcon());
    QtTimerService timers;
    HostWindow window(timers);
    int made = 0;
    window.setApplicationIconSource([&made] {
        ++made;
        QPixmap pixmap(48, 48);
        pixmap.fill(Qt::red);
        return QIcon(pixmap);
    });
    EXPECT_EQ(made, 0) << "made before the content";
    auto *first = new QLabel(QStringLiteral("first"));
    bool iconWhenShown = false;
    struct ShowWatch final : QObject {
        bool *seen;
        explicit ShowWatch(bool *s) : seen(s) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                *seen = !static_cast<QWidget *>(watched)->windowIcon().isNull();
            return false;
        }
    } watch(&iconWhenShown);
    window.installEventFilter(&watch);
    window.setContent(first);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(iconWhenShown);
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    window.setContent(new QLabel(QStringLiteral("second")));
    EXPECT_EQ(made, 1);
    window.removeEventFilter(&watch);
    QApplication::setWindowIcon(QIcon());
}

} // namespace
} // namespace quintrel
