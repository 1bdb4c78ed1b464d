#pragma once

#include <QtCore/QObject>
#include <QtCore/Qt>

class QAbstractScrollArea;
class QWidget;

namespace quintrel {

// How scrollable content shows its scroll bar: vertical content always shows the thumb and
// keeps 13 pixels free at its end edge so the thumb never covers it; horizontal strips show
// no scroll bar at all.
class DesktopScrollBehavior {
public:
    static void apply(QAbstractScrollArea &area, Qt::Orientation axis);
    // The content's end-edge padding for the axis.
    static int endPadding(Qt::Orientation axis);
};

// Gives every scroll area inside a widget the behaviour when it first shows: a strip whose
// vertical bar is off runs sideways, any other is vertical content. An area with both bars
// off scrolls in its own way, and one a page set up itself keeps that.
class DesktopScrollBehaviorScope final : public QObject {
public:
    // Lives as long as the content it serves.
    explicit DesktopScrollBehaviorScope(QWidget &content);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget &m_content;
};

} // namespace quintrel
