/*
 * Builds and copies the descriptors of sample files. The heart-rate and CAN-bus factories go
 * through importedCsv, which adds size, row count and rate to the basic descriptor from csvFile.
 */
#include "quintrel_core/features/session/domain/session_telemetry_stream_summary.h"

namespace quintrel {

// Changes has no member for the stream's id, device type, format, schema version, sample count,
// nominal rate or gear source, so those always carry over from the original.
SessionTelemetryStreamSummary SessionTelemetryStreamSummary::copyWith(const Changes &c) const
{
    SessionTelemetryStreamSummary s = *this;
    if (c.captureClock)
        s.captureClock = c.captureClock;
    if (c.checksumSha256)
        s.checksumSha256 = c.checksumSha256;
    if (c.contentType)
        s.contentType = c.contentType;
    if (c.encoding)
        s.encoding = c.encoding;
    if (c.fileSizeBytes)
        s.fileSizeBytes = c.fileSizeBytes;
    if (c.gpsTimeCalibration)
        s.gpsTimeCalibration = c.gpsTimeCalibration;
    // Clearing takes precedence: a localPath given along with the flag is ignored.
    if (c.clearLocalPath)
        s.localPath.reset();
    else if (c.localPath)
        s.localPath = c.localPath;
    if (c.storagePath)
        s.storagePath = c.storagePath;
    if (c.storageSizeBytes)
        s.storageSizeBytes = c.storageSizeBytes;
    if (c.uploadedAt)
        s.uploadedAt = c.uploadedAt;
    return s;
}

SessionTelemetryStreamSummary SessionTelemetryStreamSummary::csvFile(const QString &streamId, const QString &deviceType,
                                                                     const QString &localPath)
{
    // Counts, sizes, rate and storage path stay none here, meaning unknown or not uploaded;
    // callers fill in what they know.
    SessionTelemetryStreamSummary s;
    s.streamId = streamId;
    s.deviceType = deviceType;
    s.format = QStringLiteral("csv");
    s.schemaVersion = 1;
    s.localPath = localPath;
    s.contentType = QStringLiteral("text/csv");
    return s;
}

// The row count becomes sampleCount, and a rate of none stays none instead of being worked out
// from the rows.
static SessionTelemetryStreamSummary importedCsv(const QString &streamId, const QString &deviceType,
                                                 const QString &localPath, qint64 fileSizeBytes, qint64 rowCount,
                                                 std::optional<qint64> rate)
{
    SessionTelemetryStreamSummary s = SessionTelemetryStreamSummary::csvFile(streamId, deviceType, localPath);
    s.sampleCount = rowCount;
    s.fileSizeBytes = fileSizeBytes;
    s.nominalSampleRateHz = rate;
    return s;
}

SessionTelemetryStreamSummary SessionTelemetryStreamSummary::heartRateCsv(const QString &localPath, qint64 fileSizeBytes,
                                                                          qint64 rowCount, std::optional<qint64> rate)
{
    return importedCsv(QStringLiteral("heart_rate"), QStringLiteral("heart_rate"), localPath, fileSizeBytes, rowCount, rate);
}

SessionTelemetryStreamSummary SessionTelemetryStreamSummary::canBusCsv(const QString &localPath, qint64 fileSizeBytes,
                                                                       qint64 rowCount, std::optional<qint64> rate)
{
    // The stream id and device type are spelled differently, "can_bus" and "canbus", so code that
    // compares either must use the matching form.
    return importedCsv(QStringLiteral("can_bus"), QStringLiteral("canbus"), localPath, fileSizeBytes, rowCount, rate);
}

} // namespace quintrel
