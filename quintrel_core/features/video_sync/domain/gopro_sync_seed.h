#pragma once

#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

struct SessionRecordingSummary;

// The offset (video time minus session time, ms) that the camera's recorded start
// acknowledgement implies for a clip of that camera; none without one or beyond 6 hours.
std::optional<qint64> goProCaptureWindowSeedOffsetMs(const SessionRecordingSummary &session);

} // namespace quintrel
