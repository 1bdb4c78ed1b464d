/*
 * Declares the value type that describes one sample file: what it holds, where it lies locally and
 * in storage, and what is known about its contents. Factories create descriptors and copyWith
 * returns changed copies, leaving the original as it was.
 */
#pragma once

#include "quintrel_core/features/gps/domain/gps_time_calibration.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Descriptor of one sample file of a session.
struct SessionTelemetryStreamSummary {
    // The key SessionRecordingSummary::streamById compares exactly, case included; it returns the
    // first match, so a duplicate id later in a list stays hidden.
    QString streamId;
    QString deviceType;
    QString format;
    int schemaVersion = 1;
    // Independent of storagePath: a descriptor may have either path, both or neither.
    std::optional<QString> localPath;
    // The session summary's cloud checks take a value here as the sign that the stream was
    // uploaded.
    std::optional<QString> storagePath;
    std::optional<QString> contentType;
    std::optional<QString> encoding;
    std::optional<qint64> sampleCount;
    std::optional<qint64> fileSizeBytes;
    std::optional<qint64> storageSizeBytes;
    std::optional<qint64> nominalSampleRateHz;
    std::optional<SessionGearSource> gearSource;
    std::optional<SessionCaptureClock> captureClock;
    std::optional<GpsTimeCalibration> gpsTimeCalibration;
    std::optional<QString> checksumSha256;
    std::optional<QDateTime> uploadedAt;

    // Omitted and none both keep; clearLocalPath removes the local path.
    struct Changes {
        // Designated initialisers must follow the declaration order, so moving a member can break
        // callers that use them.
        std::optional<SessionCaptureClock> captureClock{};
        std::optional<QString> checksumSha256{};
        // Needed because an empty localPath already means "keep". The other members have no such
        // flag, so copyWith cannot reset them to none.
        bool clearLocalPath = false;
        std::optional<QString> contentType{};
        std::optional<QString> encoding{};
        std::optional<qint64> fileSizeBytes{};
        std::optional<GpsTimeCalibration> gpsTimeCalibration{};
        std::optional<QString> localPath{};
        std::optional<QString> storagePath{};
        std::optional<qint64> storageSizeBytes{};
        std::optional<QDateTime> uploadedAt{};
    };
    SessionTelemetryStreamSummary copyWith(const Changes &changes) const;

    // Descriptor of a version 1 CSV sample file at a local path.
    static SessionTelemetryStreamSummary csvFile(const QString &streamId, const QString &deviceType,
                                                 const QString &localPath);
    // Descriptors of imported heart-rate and CAN-bus CSV files.
    static SessionTelemetryStreamSummary heartRateCsv(const QString &localPath, qint64 fileSizeBytes, qint64 rowCount,
                                                      std::optional<qint64> nominalSampleRateHz = std::nullopt);
    static SessionTelemetryStreamSummary canBusCsv(const QString &localPath, qint64 fileSizeBytes, qint64 rowCount,
                                                   std::optional<qint64> nominalSampleRateHz = std::nullopt);

    // Compares every field, so two descriptors of the same file differ once, say, only one has an
    // upload time.
    bool operator==(const SessionTelemetryStreamSummary &) const = default;
};

} // namespace quintrel
