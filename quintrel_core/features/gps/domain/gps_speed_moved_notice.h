#pragma once

#include <QtCore/QtGlobal>

namespace quintrel {

// How far GPS speed was moved earlier to match position during a session.
struct GpsSpeedMovedNotice {
    qint64 minimumShiftMs = 0;
    qint64 maximumShiftMs = 0;

    bool operator==(const GpsSpeedMovedNotice &) const = default;
};

} // namespace quintrel
