#pragma once

#include <QtCore/QtGlobal>

#include <cmath>
#include <numbers>

namespace quintrel {

// Metres per degree of latitude on the flat local projection (and per degree of longitude at the equator).
inline constexpr double kMetresPerDegree = 111320.0;

inline constexpr double kKphPerMph = 1.609344;
inline constexpr double kKphPerKnot = 1.852;
inline constexpr double kMetresPerFoot = 0.3048;

inline constexpr qint64 kGpsWeekMs = 604'800'000;
// A jump of more than half a week between two GPS week times is a week rollover.
inline constexpr qint64 kGpsHalfWeekMs = kGpsWeekMs / 2;

// Standard gravity, for accelerations given in g.
inline constexpr double kStandardGravity = 9.80665;

// Written as d * pi / 180 rather than d * (pi / 180): the two round differently, and
// results that tests compare exactly were computed this way.
constexpr double degreesToRadians(double degrees) { return degrees * std::numbers::pi / 180; }
constexpr double radiansToDegrees(double radians) { return radians * 180 / std::numbers::pi; }

// For products that scale by one factor at the end, such as rate * speed * kRadiansPerDegree.
inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// std::fmod(angle, 360.0): an angle within a turn either way is its own remainder, and whole-
// session passes skip the library call for it.
inline double remainderOfTurn(double angle) { return std::fabs(angle) < 360.0 ? angle : std::fmod(angle, 360.0); }

// An angle in degrees brought into (-180, 180].
inline double wrapSignedDegrees(double angle)
{
    angle = remainderOfTurn(angle);
    if (angle > 180)
        angle -= 360;
    if (angle <= -180)
        angle += 360;
    return angle;
}

} // namespace quintrel
