#pragma once

// Whether a widget is drawn at the compact density: it stands inside a dense region.

#include "apps/desktop/widgets/desktop_dense_region.h"

#include <QtWidgets/QWidget>

namespace quintrel::testing {

inline bool underDenseRegion(const QWidget *widget)
{
    for (const QWidget *up = widget; up; up = up->parentWidget()) {
        if (qobject_cast<const DesktopDenseRegion *>(up))
            return true;
    }
    return false;
}

} // namespace quintrel::testing
