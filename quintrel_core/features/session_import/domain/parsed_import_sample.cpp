/*
 * Tests what a single sample holds and combines samples field by field. withObdChannels replaces
 * the engine fields in a copy, while overlay changes the sample in place and takes only what the
 * later one has; both leave the time alone.
 */
#include "quintrel_core/features/session_import/domain/parsed_import_sample.h"

#include <cmath>

namespace quintrel {

bool ParsedImportSample::isGpsPosition(CompactOptional<double> latitude, CompactOptional<double> longitude)
{
    if (!latitude || !longitude)
        return false;
    const double lat = *latitude;
    const double lon = *longitude;
    // Written as negated comparisons so that NaN, which compares false, is refused too. The limits
    // themselves pass: latitude 90.0 is accepted, 90.1 is not.
    if (!(std::abs(lat) <= 90.0) || !(std::abs(lon) <= 180.0))
        return false;
    // Only the exact pair 0, 0 is refused; a single zero, as in 0.0, 6.5, is a position.
    return !(lat == 0.0 && lon == 0.0);
}

bool ParsedImportSample::hasEngineField() const
{
    return rpm || throttlePlate || acceleratorPedal || brake || engineLoad || gear || coolant;
}

ParsedImportSample ParsedImportSample::withObdChannels(const ObdValues &values) const
{
    ParsedImportSample copy = *this;
    copy.rpm = values.rpm;
    copy.throttlePlate = values.throttlePlate;
    copy.acceleratorPedal = values.acceleratorPedal;
    copy.brake = values.brake;
    copy.engineLoad = values.engineLoad;
    copy.gear = values.gear;
    copy.coolant = values.coolant;
    return copy;
}

void ParsedImportSample::overlay(const ParsedImportSample &later)
{
    // An absent later value never erases an earlier one: rpm 3000 stays under an absent rpm and
    // becomes 3200 under 3200. A new field needs its own line below to be merged.
    auto take = [](auto &mine, const auto &theirs) {
        if (theirs)
            mine = theirs;
    };
    take(latitude, later.latitude);
    take(longitude, later.longitude);
    take(speedKph, later.speedKph);
    take(altitudeMetres, later.altitudeMetres);
    take(headingDegrees, later.headingDegrees);
    take(horizontalAccuracyMetres, later.horizontalAccuracyMetres);
    take(satelliteCount, later.satelliteCount);
    take(fixStatus, later.fixStatus);
    take(hdop, later.hdop);
    take(differential, later.differential);
    take(accelerationX, later.accelerationX);
    take(accelerationY, later.accelerationY);
    take(accelerationZ, later.accelerationZ);
    take(rpm, later.rpm);
    take(throttlePlate, later.throttlePlate);
    take(acceleratorPedal, later.acceleratorPedal);
    take(brake, later.brake);
    take(engineLoad, later.engineLoad);
    take(gear, later.gear);
    take(coolant, later.coolant);
}

} // namespace quintrel
