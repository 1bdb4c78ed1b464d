#pragma once

#include <QtCore/QString>

#include <cmath>
#include <string>

namespace quintrel {

// Shortest text that reads back as the same double. Integral values keep a ".0"
// ("3.0"); magnitudes of 1e21 and above or below 1e-6 use an exponent ("1e+21",
// "1.5e-7"); non-finite values give "NaN", "Infinity" and "-Infinity".
std::string shortestDoubleText(double value);
QString shortestDouble(double value);

// Fixed decimals, rounding halves away from zero on the exact binary value
// (2.675 is stored just below 2.675 and gives "2.67"; 0.125 gives "0.13").
// A result that rounds to zero keeps no minus sign.
std::string fixedDoubleText(double value, int decimals);
QString fixedDouble(double value, int decimals);

// Rounds to the nearest integer, halves away from zero.
inline long long roundHalfAwayFromZero(double value) { return std::llround(value); }

} // namespace quintrel
