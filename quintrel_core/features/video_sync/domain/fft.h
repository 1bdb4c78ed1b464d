#pragma once

// The numeric toolkit of the acoustic detectors: an in-place radix-2 complex transform on
// split real and imaginary arrays, the 1,024-point Hann window and a three-point parabolic
// peak refinement. Nothing here allocates scratch memory, logs or keeps state.

#include <QtCore/QtGlobal>

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace quintrel {

// A programming error in a call of the spectral helpers: which argument, why, and the value.
class SpectralArgumentError : public std::invalid_argument {
public:
    SpectralArgumentError(std::string argumentName, const std::string &message, std::optional<qint64> value = {});

    const std::string &argumentName() const { return m_argumentName; }
    const std::optional<qint64> &value() const { return m_value; }

private:
    std::string m_argumentName;
    std::optional<qint64> m_value;
};

class Fft {
public:
    // Exponent sign -1, no scaling.
    static void forward(std::span<double> re, std::span<double> im);
    // Exponent sign +1, scaled by 1/n.
    static void inverse(std::span<double> re, std::span<double> im);
    static qint64 nextPowerOfTwo(qint64 value);

private:
    static void transform(std::span<double> re, std::span<double> im, bool inverse);
};

inline constexpr int kHannWindowSize = 1024;

// w[i] = 0.5 - 0.5 cos(2 pi i / 1023): symmetric, zero at both ends.
const std::array<double, kHannWindowSize> &hannWindow();

// Offset in [-1, 1] of a peak from its centre sample; 0 when flat or beyond one sample.
double parabolicPeakOffset(double left, double centre, double right);

} // namespace quintrel
