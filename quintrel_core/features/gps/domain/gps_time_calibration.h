#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

enum class GpsTimeCalibrationSource { phoneGnss, networkTime, systemClock };

QString storageValue(GpsTimeCalibrationSource source);
std::optional<GpsTimeCalibrationSource> gpsTimeCalibrationSourceFromStorageValue(const QString &text);

// How a session's phone clock relates to UTC, as the recorder measured it.
struct GpsTimeCalibration {
    GpsTimeCalibrationSource source = GpsTimeCalibrationSource::systemClock;
    qint64 startedAtAheadOfUtcMs = 0;
    qint64 uncertaintyMs = 0;
    std::optional<qint64> sampleCount;
    std::optional<qint64> gpsMinusUtcSeconds;
    std::optional<QString> platform;
    bool calibrationInferred = false; // never written to JSON

    Json toJson() const;
    static std::optional<GpsTimeCalibration> fromJson(const Json &value);
    Json toLogFields() const;
    // What iPhones recorded without a stored calibration: the system clock within 40 ms.
    static const GpsTimeCalibration &inferredIos();

    bool operator==(const GpsTimeCalibration &) const = default;
};

} // namespace quintrel
