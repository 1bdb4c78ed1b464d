/*
 * Feeds window size and app state changes from fakes into the host reports, and reads the results
 * back from the diagnostic log and a recording observability backend. Both fakes store a single
 * listener and clear it when the subscription is released, so an empty listener shows that a
 * report has let go. Resize timing runs on the scope's fake clock, which lets a test place events
 * inside one burst or after it.
 */
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/host/host_reports.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

class FakeWindow final : public WindowMetricsSource {
public:
    std::optional<Metrics> metrics = Metrics{1280, 720, 1};
    std::function<void()> listener;
    std::optional<Metrics> mainViewMetrics() const override { return metrics; }
    Subscription onMetricsChanged(std::function<void()> l) override
    {
        listener = std::move(l);
        return Subscription([this] { listener = nullptr; });
    }
    // The listener gets no arguments, so the new metrics must be in place before it is called and
    // asks for them.
    void resize(double w, double h, double ratio = 1)
    {
        metrics = Metrics{w, h, ratio};
        if (listener)
            listener();
    }
};

class FakeLifecycle final : public AppLifecycleSource {
public:
    std::function<void(const QString &)> listener;
    std::optional<QString> currentState() const override { return QStringLiteral("resumed"); }
    Subscription onStateChanged(std::function<void(const QString &)> l) override
    {
        listener = std::move(l);
        return Subscription([this] { listener = nullptr; });
    }
};

class HostReportsTest : public ::testing::Test {
protected:
    int resizeReports()
    {
        int n = 0;
        for (const auto &e : log.visibleEntriesSnapshot())
            n += e.message == QStringLiteral("Window resize started");
        return n;
    }
    testing::LoggingTestScope scope;
    // These references point into scope, which therefore has to be declared before them.
    FakeTime &time = scope.time;
    DiagnosticLog &log = scope.log;
    std::shared_ptr<testing::RecordingObservabilityBackend> &backend = scope.backend;
};

TEST_F(HostReportsTest, ReportsTheStartOfEachResizeBurst)
{
    FakeWindow window;
    DesktopWindowResizeReport report(window, time);
    report.attach();
    window.resize(1300, 720);
    auto entry = log.visibleEntriesSnapshot().back();
    EXPECT_EQ(*entry.fields, (Json{{"width", 1300}, {"height", 720}, {"previousWidth", 1280}, {"previousHeight", 720}}));
    EXPECT_EQ(backend->events.back().first, QStringLiteral("window_resize_started"));

    // 19 more resizes, 50 ms apart, belong to the same burst although they stretch over 950 ms;
    // the 2,000 ms pause afterwards is what lets the next resize open a new one.
    for (int i = 1; i < 20; ++i) {
        time.advance(50);
        window.resize(1300 + i, 720);
    }
    EXPECT_EQ(resizeReports(), 1);
    time.advance(2'000);
    window.resize(1400, 800);
    EXPECT_EQ(resizeReports(), 2);
    // Pixel ratio and physical size changing together keep the logical size: no report.
    time.advance(2'000);
    // 2800 / 2 = 1400 and 1600 / 2 = 800, the logical size already known.
    window.resize(2800, 1600, 2);
    EXPECT_EQ(resizeReports(), 2);
    report.detach();
    EXPECT_FALSE(window.listener);
}

TEST_F(HostReportsTest, HardwareAndLifecycle)
{
    logDesktopHostHardware();
    const auto facts = log.visibleEntriesSnapshot().back();
    EXPECT_EQ(facts.message, QStringLiteral("Desktop host hardware."));
    EXPECT_EQ((*facts.fields)["abi"], "linux_x64");
    EXPECT_TRUE((*facts.fields)["model"].is_null());
    EXPECT_GE((*facts.fields)["logicalProcessors"].get<int>(), 1);
    // A failure to gather the facts must not reach the caller; it becomes a warning entry.
    logDesktopHostHardware([]() -> DesktopHostHardware { throw std::runtime_error("no facts"); });
    EXPECT_EQ(log.visibleEntriesSnapshot().back().level, DiagnosticLogLevel::warning);

    FakeLifecycle lifecycle;
    AppLifecycleReport report(lifecycle);
    // Adds the second key. The first was recorded when the report was built, which publishes the
    // current state, so the order is resumed, then paused.
    lifecycle.listener(QStringLiteral("paused"));
    ASSERT_EQ(backend->customKeys.size(), 2u);
    EXPECT_EQ(backend->customKeys[0], std::make_pair(QStringLiteral("app_lifecycle"), Json("resumed")));
    EXPECT_EQ(backend->customKeys[1].second, "paused");
    report.dispose();
    EXPECT_FALSE(lifecycle.listener);
}

} // namespace
} // namespace quintrel
