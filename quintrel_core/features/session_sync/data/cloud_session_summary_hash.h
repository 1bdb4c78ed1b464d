#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quintrel {

// Compact JSON with every map's keys sorted by UTF-16 code units, integers in plain decimal
// and reals in their shortest round-trip form ("12.0", "1e+21", "1.5e-7"). Other installs
// compute the same bytes, so the summary hashes agree.
QByteArray canonicalCloudJson(const Json &value);

// Lower-case hex SHA-256 of the canonical JSON of the session codec's form of the summary.
QString cloudSessionSummaryHash(const SessionRecordingSummary &session);

} // namespace quintrel
