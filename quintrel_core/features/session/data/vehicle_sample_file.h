#pragma once

#include "quintrel_core/features/obd/domain/obd_raw_record_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"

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

// Raw vehicle records as the adapter delivered them, read by column name; a torn last line is
// dropped and a file without elapsedMs, timestampUs and arrivalElapsedMs gives no records.
ObdRawRecordTablePtr decodeObdRawRecordsCsvBytes(const QByteArray &bytes);
ObdRawRecordTablePtr decodeObdRawRecordsCsvFile(const QString &path);

struct ObdRawRebuild {
    int rawRecordCount = 0;
    TelemetrySampleList samples;
    int tickRowCount = 0;
};

// Vehicle rows rebuilt from the raw records on the time grid of the obd.csv rows.
ObdRawRebuild rebuildObdSamplesFromRaw(const ObdRawRecordTable &raw, const TelemetrySampleList &tickRows);

} // namespace quintrel
