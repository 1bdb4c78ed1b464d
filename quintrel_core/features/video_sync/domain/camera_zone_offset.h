#pragma once

#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

// The time zone a camera clock was set to: its difference from UTC (camera minus UTC) rounded
// to the nearest quarter hour, when that lies within -12 h..+14 h and within the tolerance of
// the difference itself.
std::optional<qint64> cameraZoneOffset(qint64 differenceMs, qint64 toleranceMs);

// The nearest whole quarter hour, halves away from zero.
qint64 roundToQuarterHour(qint64 ms);

} // namespace quintrel
