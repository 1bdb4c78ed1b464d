#include "apps/desktop/app/first_paint_watcher.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace quintrel {
namespace {

// Work that comes in while the window is painted: queued as the paint starts.
class QueuesOnPaint final : public QObject {
public:
    explicit QueuesOnPaint(QStringList &order)
        : m_order(order)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_queued) {
            m_queued = true;
            QMetaObject::invokeMethod(qApp, [this] { m_order << QStringLiteral("queued"); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QStringList &m_order;
    bool m_queued = false;
};

// The callback runs once the first paint is done, ahead of work queued by then, and never for a
// widget that goes before it is painted.
TEST(FirstPaintWatcher, CallsBackOnceAfterThePaintAheadOfWorkQueuedMeanwhile)
{
    QStringList order;
    QWidget widget;
    widget.resize(120, 80);
    callAfterFirstPaint(widget, [&] { order << QStringLiteral("painted"); });
    // installed later, so it sees the paint first
    QueuesOnPaint queuing(order);
    widget.installEventFilter(&queuing);
    widget.show();
    const QDeadlineTimer deadline(10'000);
    while (order.size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    widget.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (QStringList {QStringLiteral("painted"), QStringLiteral("queued")}));

    bool called = false;
    auto gone = std::make_unique<QWidget>();
    callAfterFirstPaint(*gone, [&] { called = true; });
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace quintrel
