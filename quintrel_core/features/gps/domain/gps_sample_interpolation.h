#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"

#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

// The GPS sample at elapsed time t of time-ordered rows: the first row at t itself, or one
// interpolated between its neighbours; none before the first row and after the last. Between
// two rows of a table, the sample reads the table's columns as its fields are asked for.
std::optional<SessionGpsSample> gpsSampleAtElapsed(const GpsSampleList &rows, qint64 t);

// Interpolates at a fraction clamped to 0..1: reals linearly, receiver codes and custom
// fields from the nearer sample. Heading is a plain number here, so 350° and 10° meet at
// 180°; callers that need the short way round must unwrap it themselves.
SessionGpsSample interpolateGpsSample(const SessionGpsSample &a, const SessionGpsSample &b, double fraction,
                                      std::optional<qint64> elapsedMs = std::nullopt);

} // namespace quintrel
