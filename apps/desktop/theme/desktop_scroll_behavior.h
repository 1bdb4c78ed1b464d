#pragma once

#include <QtCore/Qt>

class QAbstractScrollArea;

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

} // namespace quintrel
