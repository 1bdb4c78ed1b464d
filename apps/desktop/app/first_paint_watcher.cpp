#include "apps/desktop/app/first_paint_watcher.h"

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
            QMetaObject::invokeMethod(
                this,
                [this] {
                    auto callback = std::move(m_callback);
                    m_callback = nullptr;
                    callback();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_callback;
};

} // namespace

void callAfterFirstPaint(QWidget &widget, std::function<void()> callback)
{
    new FirstPaintWatcher(widget, std::move(callback));
}

} // namespace quintrel
