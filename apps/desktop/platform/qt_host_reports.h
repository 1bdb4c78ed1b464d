#pragma once

#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/host/host_reports.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QWidget;

namespace quintrel {

// The application lifecycle as the windowing system reports it: "resumed" while a window of
// the program is active, "inactive" otherwise, "hidden" when its windows are hidden.
class QtAppLifecycleSource final : public QObject, public AppLifecycleSource {
public:
    QtAppLifecycleSource();
    std::optional<QString> currentState() const override;
    Subscription onStateChanged(std::function<void(const QString &state)> listener) override;

private:
    BroadcastStream<QString> m_changes {Delivery::Synchronous};
};

// The metrics of one window's view, from its resize events.
class QtWindowMetricsSource final : public QObject, public WindowMetricsSource {
public:
    explicit QtWindowMetricsSource(QWidget &window);
    std::optional<Metrics> mainViewMetrics() const override;
    Subscription onMetricsChanged(std::function<void()> listener) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    BroadcastStream<int> m_changes {Delivery::Synchronous};
};

} // namespace quintrel
