/*
 * Turns Qt's application state and one widget's resize events into the host's report streams. Each
 * source pairs a getter that reads Qt afresh with a stream that tells listeners of a change, so no
 * state is cached that could go stale.
 */
#include "apps/desktop/platform/qt_host_reports.h"

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

namespace quintrel {

namespace {
// Inactive leaves the switch for the final return, which also catches a value outside the four
// cases.
QString lifecycleNameOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return QStringLiteral("resumed");
    case Qt::ApplicationHidden:
        return QStringLiteral("hidden");
    case Qt::ApplicationSuspended:
        return QStringLiteral("paused");
    case Qt::ApplicationInactive:
        break;
    }
    return QStringLiteral("inactive");
}
} // namespace

QtAppLifecycleSource::QtAppLifecycleSource()
{
    // Needs the application object to exist already; the connection ends with this source.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
        [this](Qt::ApplicationState state) { m_changes.publish(lifecycleNameOf(state)); });
}

std::optional<QString> QtAppLifecycleSource::currentState() const
{
    return lifecycleNameOf(QGuiApplication::applicationState());
}

Subscription QtAppLifecycleSource::onStateChanged(std::function<void(const QString &state)> listener)
{
    return m_changes.subscribe(std::move(listener));
}

QtWindowMetricsSource::QtWindowMetricsSource(QWidget &window)
    : m_window(&window)
{
    // The window is watched, not owned: once it is destroyed, m_window is null and the getter
    // gives none.
    window.installEventFilter(this);
}

std::optional<WindowMetricsSource::Metrics> QtWindowMetricsSource::mainViewMetrics() const
{
    if (!m_window)
        return std::nullopt;
    const double ratio = m_window->devicePixelRatioF();
    // Qt sizes are device-independent, so 800 wide at a ratio of 1.5 is reported as 1200.
    return Metrics {m_window->width() * ratio, m_window->height() * ratio, ratio};
}

Subscription QtWindowMetricsSource::onMetricsChanged(std::function<void()> listener)
{
    // The published int carries nothing; listeners call mainViewMetrics() for the new size.
    return m_changes.subscribe([listener = std::move(listener)](int) { listener(); });
}

bool QtWindowMetricsSource::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        m_changes.publish(0);
    // The base filter returns false, so the window still gets its resize event.
    return QObject::eventFilter(watched, event);
}

} // namespace quintrel
