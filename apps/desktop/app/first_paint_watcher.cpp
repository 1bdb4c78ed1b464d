/*
 * Waits for a widget's first paint with an event filter, then posts itself an event and runs the
 * callback when that event arrives. The watcher is a child of the widget, so it needs no owner and
 * its callback is lost with the widget.
 */
#include "apps/desktop/app/first_paint_watcher.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QWidget>

namespace quintrel {

namespace {

class FirstPaintWatcher final : public QObject {
public:
    FirstPaintWatcher(QWidget &widget, std::function<void()> callback)
        : QObject(&widget)
        , m_callback(std::move(callback))
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_callback) {
            watched->removeEventFilter(this);
            // Ahead of what else is queued: it runs once this paint and its flush are done, not
            // after whatever work came in meanwhile.
            QCoreApplication::postEvent(this, new QEvent(kPaintedEvent), Qt::HighEventPriority);
        }
        return QObject::eventFilter(watched, event);
    }

    bool event(QEvent *event) override
    {
        if (event->type() != kPaintedEvent)
            return QObject::event(event);
        // The callback is taken out and the member cleared before the call, so a callback that
        // runs an event loop cannot be started a second time from here.
        auto callback = std::move(m_callback);
        m_callback = nullptr;
        if (callback)
            callback();
        deleteLater();
        return true;
    }

private:
    static inline const QEvent::Type kPaintedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
    std::function<void()> m_callback;
};

} // namespace

void callAfterFirstPaint(QWidget &widget, std::function<void()> callback)
{
    new FirstPaintWatcher(widget, std::move(callback));
}

} // namespace quintrel
