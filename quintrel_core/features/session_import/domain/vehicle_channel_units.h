#pragma once

#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"

#include <QtCore/QString>

namespace quintrel {

// Unit conversions a canonical vehicle channel suggests for a logged unit text. Order is fixed.
enum class CanUnitConversion {
    none,
    mphToKph,
    metersPerSecondToKph,
    fahrenheitToCelsius,
    kelvinToCelsius,
    barToKpa,
    fractionToPercent,
    millibarToKpa,
    psiToKpa,
    megapascalToKpa,
    percentOfFullScale,
};

// A conversion that needs more than the unit (a sensor's full scale) is flagged: the import
// leaves such readings as they are.
bool canUnitConversionNeedsScale(CanUnitConversion conversion);
double applyCanUnitConversion(CanUnitConversion conversion, double value);

struct VehicleChannelUnits {
    QString unit;
    double plausibleMin = 0;
    double plausibleMax = 0;
};

// The stored unit and plausible range of a canonical vehicle channel.
VehicleChannelUnits vehicleChannelUnits(CanonicalVehicleChannel channel);
CanUnitConversion suggestConversionFor(CanonicalVehicleChannel channel, const QString &unitText);

} // namespace quintrel
