#include "apps/desktop/theme/desktop_scroll_behavior.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QVariant>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

namespace quintrel {
namespace {

// Exposes the protected viewport margins of any scroll area.
class ScrollBehaviorMargins : public QAbstractScrollArea {
public:
    static void set(QAbstractScrollArea &area, const QMargins &margins)
    {
        using Setter = void (QAbstractScrollArea::*)(const QMargins &);
        (area.*static_cast<Setter>(&ScrollBehaviorMargins::setViewportMargins))(margins);
    }
};

// With no bar to drag, a sideways strip takes the mouse wheel's turns as sideways scrolling.
class StripWheel final : public QObject {
public:
    explicit StripWheel(QAbstractScrollArea &area) : QObject(&area), m_area(area) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel || static_cast<QWheelEvent *>(event)->angleDelta().x() != 0)
            return false;
        QCoreApplication::sendEvent(m_area.horizontalScrollBar(), event);
        return event->isAccepted();
    }

private:
    QAbstractScrollArea &m_area;
};

// The axis an area was given, kept on it so that it is given once and follows a change of
// text direction.
constexpr const char *kScrollAxisProperty = "desktopScrollAxis";
constexpr const char *kStripWheelProperty = "desktopScrollStripWheel";

} // namespace

int DesktopScrollBehavior::endPadding(Qt::Orientation axis)
{
    return axis == Qt::Vertical ? DesktopMetrics::scrollContentEndPadding : 0;
}

void DesktopScrollBehavior::apply(QAbstractScrollArea &area, Qt::Orientation axis)
{
    area.setProperty(kScrollAxisProperty, int(axis));
    if (axis == Qt::Horizontal) {
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ScrollBehaviorMargins::set(area, QMargins());
        if (!area.property(kStripWheelProperty).toBool()) {
            area.setProperty(kStripWheelProperty, true);
            area.viewport()->installEventFilter(new StripWheel(area));
        }
        return;
    }
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The bar itself takes 9 of the 13: the content ends 4 before it.
    const int extra = endPadding(axis) - DesktopMetrics::scrollBarThickness;
    const bool rtl = area.layoutDirection() == Qt::RightToLeft;
    ScrollBehaviorMargins::set(area, QMargins(rtl ? extra : 0, 0, rtl ? 0 : extra, 0));
}

DesktopScrollBehaviorScope::DesktopScrollBehaviorScope(QWidget &content)
    : QObject(&content)
    , m_content(content)
{
    // Areas are made deep inside pages built later, so their first showing is watched for.
    QCoreApplication::instance()->installEventFilter(this);
}

bool DesktopScrollBehaviorScope::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::LayoutDirectionChange)
        return false;
    auto *area = qobject_cast<QScrollArea *>(watched);
    if (!area || !m_content.isAncestorOf(area))
        return false;
    const QVariant given = area->property(kScrollAxisProperty);
    if (given.isValid()) {
        if (type == QEvent::LayoutDirectionChange)
            DesktopScrollBehavior::apply(*area, Qt::Orientation(given.toInt()));
        return false;
    }
    if (type != QEvent::Show)
        return false;
    const bool verticalOff = area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
    const bool horizontalOff = area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
    if (verticalOff && horizontalOff)
        return false;
    DesktopScrollBehavior::apply(*area, verticalOff ? Qt::Horizontal : Qt::Vertical);
    return false;
}

} // namespace quintrel
