#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_table.h"

#include <QtCore/QString>

namespace quintrel {

struct SessionRecordingSummary;

// A GPX 1.1 document with one track and one segment of the samples with usable positions.
QString encodeGpx(const GpsSampleList &gpsSamples, const SessionRecordingSummary &summary);

// Text escaped for XML character data and attribute values.
QString xmlEscaped(const QString &text);

} // namespace quintrel
