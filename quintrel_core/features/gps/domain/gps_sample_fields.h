/*
 * Lists the GPS fields once as macros and expands them into enums whose values serve as column
 * slots. Table and interpolation code loops from 0 to the counts and casts each index to a field,
 * so the numbers must run from 0 without gaps.
 */
#pragma once

// The receiver and motion fields of a GPS sample, in table column order.
#define QUINTREL_GPS_REAL_FIELDS(X) \
    X(latitude, 0) \
    X(longitude, 1) \
    X(altitudeMetres, 2) \
    X(wgsAltitudeMetres, 3) \
    X(verticalAccuracyMetres, 4) \
    X(speedKph, 5) \
    X(headingDegrees, 6) \
    X(horizontalAccuracyMetres, 7) \
    X(speedAccuracyKph, 8) \
    X(headingAccuracyDegrees, 9) \
    X(positionDilutionOfPrecision, 10) \
    X(accelerationXMetresPerSecondSquared, 11) \
    X(accelerationYMetresPerSecondSquared, 12) \
    X(accelerationZMetresPerSecondSquared, 13) \
    X(rotationRateXDegreesPerSecond, 14) \
    X(rotationRateYDegreesPerSecond, 15) \
    X(rotationRateZDegreesPerSecond, 16)

#define QUINTREL_GPS_INT_FIELDS(X) \
    X(gpsWeekTimeMs, 0) \
    X(timeAccuracyNanoseconds, 1) \
    X(utcNanoseconds, 2) \
    X(validityFlags, 3) \
    X(fixStatus, 4) \
    X(fixStatusFlags, 5) \
    X(dateTimeFlags, 6) \
    X(satelliteCount, 7) \
    X(latLonFlags, 8) \
    X(differentialCorrectionAge, 9)

namespace quintrel {

// Turns X(latitude, 0) into "latitude = 0,".
#define QUINTREL_ENUM_ENTRY(name, index) name = index,
enum class GpsRealField { QUINTREL_GPS_REAL_FIELDS(QUINTREL_ENUM_ENTRY) };
enum class GpsIntField { QUINTREL_GPS_INT_FIELDS(QUINTREL_ENUM_ENTRY) };
#undef QUINTREL_ENUM_ENTRY

// Both counts size the column arrays and bound the loops, so they must change together with the
// lists above.
inline constexpr int kGpsRealFieldCount = 17;
inline constexpr int kGpsIntFieldCount = 10;

} // namespace quintrel
