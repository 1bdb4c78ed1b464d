#pragma once

#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <memory>

namespace quintrel {

class OverlayFrameHolder;
class SessionVideoOverlayPainter;

// A transparent layer that paints one overlay painter and repaints when the frame changes.
// Pointer input passes through to what lies below.
class OverlayPainterWidget final : public QWidget {
    Q_OBJECT
public:
    // The painter is borrowed: its owner outlives this layer or replaces it first.
    OverlayPainterWidget(SessionVideoOverlayPainter *painter, const std::shared_ptr<OverlayFrameHolder> &frame,
        QWidget *parent = nullptr);
    ~OverlayPainterWidget() override;

    void setPainter(SessionVideoOverlayPainter *painter);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SessionVideoOverlayPainter *m_painter;
    Subscription m_frameSubscription;
};

} // namespace quintrel
