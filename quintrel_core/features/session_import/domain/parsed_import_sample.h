#pragma once

#include "quintrel_core/features/session_import/domain/compact_optional.h"

#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

// One instant of an imported log. Absent fields mean the file has no value here, never zero;
// a NaN is absent.
// Units: km/h, metres, degrees, m/s² (lateral positive to the right), percent, °C.
struct ParsedImportSample {
    qint64 elapsedMs = 0;
    CompactOptional<double> latitude;
    CompactOptional<double> longitude;
    CompactOptional<double> speedKph;
    CompactOptional<double> altitudeMetres;
    CompactOptional<double> headingDegrees;
    CompactOptional<double> horizontalAccuracyMetres;
    CompactOptional<int> satelliteCount;
    CompactOptional<int> fixStatus;
    CompactOptional<double> hdop;
    CompactOptional<bool> differential;
    CompactOptional<double> accelerationX;
    CompactOptional<double> accelerationY;
    CompactOptional<double> accelerationZ;
    CompactOptional<int> rpm;
    CompactOptional<double> throttlePlate;
    CompactOptional<double> acceleratorPedal;
    CompactOptional<double> brake;
    CompactOptional<double> engineLoad;
    CompactOptional<int> gear;
    CompactOptional<int> coolant;

    bool hasGps() const { return isGpsPosition(latitude, longitude); }
    // Both present, within range, and not both exactly 0.
    static bool isGpsPosition(CompactOptional<double> latitude, CompactOptional<double> longitude);
    bool hasEngineField() const;

    struct ObdValues {
        std::optional<int> rpm;
        std::optional<double> throttlePlate;
        std::optional<double> acceleratorPedal;
        std::optional<double> brake;
        std::optional<double> engineLoad;
        std::optional<int> gear;
        std::optional<int> coolant;
    };
    ParsedImportSample withObdChannels(const ObdValues &values) const;

    // Field by field: the other sample's value where present, this one's otherwise.
    void overlay(const ParsedImportSample &later);

    bool operator==(const ParsedImportSample &) const = default;
};

} // namespace quintrel
