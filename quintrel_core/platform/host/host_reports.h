#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/subscription.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

class Clock;

// The UI engine's application lifecycle, filled by the shell.
class AppLifecycleSource {
public:
    virtual ~AppLifecycleSource() = default;
    virtual std::optional<QString> currentState() const = 0; // "resumed", "inactive", "hidden", "paused"
    [[nodiscard]] virtual Subscription onStateChanged(std::function<void(const QString &state)> listener) = 0;
};

// Keeps the crash-report key "app_lifecycle" equal to the current lifecycle state.
class AppLifecycleReport {
public:
    explicit AppLifecycleReport(AppLifecycleSource &source);
    void dispose() { m_subscription.cancel(); }

private:
    Subscription m_subscription;
};

struct DesktopHostHardware {
    QString abi; // operating system and processor architecture, "linux_x64" on this build
    int logicalProcessors = 0;
    std::optional<QString> model;
    std::optional<QString> cpu;
    std::optional<double> memoryGiB;

    static DesktopHostHardware read();
    Json toLogFields() const;
};

// Writes the host's facts to the log once at start-up; never fails.
void logDesktopHostHardware(const std::function<DesktopHostHardware()> &read = DesktopHostHardware::read);

// The main window's view metrics, filled by the shell.
class WindowMetricsSource {
public:
    struct Metrics {
        double physicalWidth = 0;
        double physicalHeight = 0;
        double devicePixelRatio = 1;
    };
    virtual ~WindowMetricsSource() = default;
    virtual std::optional<Metrics> mainViewMetrics() const = 0;
    [[nodiscard]] virtual Subscription onMetricsChanged(std::function<void()> listener) = 0;
};

// Logs the start of each burst of window resizing: a new report only after the window kept
// its size for at least a second.
class DesktopWindowResizeReport {
public:
    DesktopWindowResizeReport(WindowMetricsSource &source, const Clock &clock);
    void attach();
    void detach() { m_subscription.cancel(); }
    void didChangeMetrics();

    static constexpr qint64 quietUs = 1'000'000;

private:
    std::optional<std::pair<int, int>> logicalSize() const;

    WindowMetricsSource &m_source;
    const Clock &m_clock;
    std::optional<std::pair<int, int>> m_lastSize;
    std::optional<qint64> m_lastChangeUs;
    Subscription m_subscription;
};

} // namespace quintrel
