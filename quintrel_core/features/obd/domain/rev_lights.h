#pragma once

#include <QtCore/QtGlobal>

namespace quintrel {

enum class RevLightsZone { green, amber, red };

inline constexpr int kRevLightCount = 15;

// rpm over the car's maximum, within 0..1; 0 without a maximum.
double revLightsRpmFraction(double rpm, double maxRpm);
// Where the fraction lies within the lit range 0.7 .. 0.965, within 0..1.
double revLightsActiveFraction(double rpmFraction);
int revLightsLitCount(double rpmFraction);
RevLightsZone revLightsZoneForLed(int index);
// On for 90 ms, off for 90 ms, on the session clock.
bool revLightsFlashOn(qint64 timeMs);

} // namespace quintrel
