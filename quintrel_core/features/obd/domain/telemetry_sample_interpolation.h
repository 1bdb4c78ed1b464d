#pragma once

#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"

#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

// An absent side gives the other; otherwise a + (b - a) × f rounded halves away from zero.
std::optional<qint64> lerpNullableInt(std::optional<qint64> a, std::optional<qint64> b, double fraction);

// Channels interpolated at an unclamped fraction; the timestamp and selected gear stay the
// first sample's, the gear counts as not reported and the device capture time is dropped.
SessionTelemetrySample interpolateTelemetrySample(const SessionTelemetrySample &a, const SessionTelemetrySample &b,
                                                  double fraction);

} // namespace quintrel
