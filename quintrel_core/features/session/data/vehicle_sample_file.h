#pragma once

#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_enumerations.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <string>

namespace quintrel {

extern const char kObdCsvHeader[];

// One obd.csv data line, without its LF, appended to out.
void appendObdSampleLine(std::string &out, const SessionTelemetrySample &sample);
// Device when the capture time is the adapter's clock, host when it is not, none when unknown.
std::optional<SessionCaptureClock> captureClockForSample(const SessionTelemetrySample &sample);
SessionGearSource gearSourceForSample(const SessionTelemetrySample &sample);

// Decodes fail with SampleFileDecodeError for an instant outside the date range.
TelemetrySampleList decodeObdSamplesCsvBytes(const QByteArray &bytes);
TelemetrySampleList decodeObdSamplesCsvFile(const QString &path);

} // namespace quintrel
