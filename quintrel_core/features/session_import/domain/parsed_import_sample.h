#pragma once

#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

// One instant of an imported log. Absent fields mean the file has no value here, never zero.
// Units: km/h, metres, degrees, m/s² (lateral positive to the right), percent, °C.
struct ParsedImportSample {
    qint64 elapsedMs = 0;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> speedKph;
    std::optional<double> altitudeMetres;
    std::optional<double> headingDegrees;
    std::optional<double> horizontalAccuracyMetres;
    std::optional<int> satelliteCount;
    std::optional<int> fixStatus;
    std::optional<double> hdop;
    std::optional<bool> differential;
    std::optional<double> accelerationX;
    std::optional<double> accelerationY;
    std::optional<double> accelerationZ;
    std::optional<int> rpm;
    std::optional<double> throttlePlate;
    std::optional<double> acceleratorPedal;
    std::optional<double> brake;
    std::optional<double> engineLoad;
    std::optional<int> gear;
    std::optional<int> coolant;

    bool hasGps() const;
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
