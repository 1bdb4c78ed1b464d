/*
 * Transforms split real and imaginary arrays in place; both directions share one routine that
 * checks the lengths, reorders the elements by bit-reversed index and then merges blocks of
 * doubling size. Wrong lengths throw before any element is written. The window table and the peak
 * refinement are independent helpers, and the table is built on first use and then shared.
 */
#include "quintrel_core/features/video_sync/domain/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace quintrel {

SpectralArgumentError::SpectralArgumentError(std::string argumentName, const std::string &message,
                                             std::optional<qint64> value)
    : std::invalid_argument(message), m_argumentName(std::move(argumentName)), m_value(value)
{
}

void Fft::forward(std::span<double> re, std::span<double> im) { transform(re, im, false); }

void Fft::inverse(std::span<double> re, std::span<double> im) { transform(re, im, true); }

qint64 Fft::nextPowerOfTwo(qint64 value)
{
    if (value < 1)
        throw SpectralArgumentError("value", "must be >= 1", value);
    qint64 result = 1;
    // An exact power is returned unchanged, while 1,000 gives 1,024.
    while (result < value)
        result *= 2;
    return result;
}

void Fft::transform(std::span<double> re, std::span<double> im, bool inverse)
{
    const qsizetype n = qsizetype(re.size());
    if (qsizetype(im.size()) != n)
        throw SpectralArgumentError({}, "re/im length mismatch: " + std::to_string(n) + " vs "
                                            + std::to_string(im.size()));
    if (n <= 0 || (n & (n - 1)) != 0)
        throw SpectralArgumentError("length", "must be a power of two", n);
    if (n == 1)
        return;

    // j follows i with its bits reversed, by adding one from the top bit downwards: for n = 8, i =
    // 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j handles each pair once; a second swap
    // would undo the first.
    qsizetype j = 0;
    for (qsizetype i = 1; i < n; ++i) {
        qsizetype bit = n / 2;
        while (j & bit) {
            j &= ~bit;
            bit /= 2;
        }
        j |= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }

    const double sign = inverse ? 1.0 : -1.0;
    for (qsizetype size = 2; size <= n; size *= 2) {
        const double angle = sign * 2.0 * std::numbers::pi / double(size);
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const qsizetype half = size / 2;
        for (qsizetype b = 0; b < n; b += size) {
            double wr = 1.0;
            double wi = 0.0;
            for (qsizetype k = 0; k < half; ++k) {
                const qsizetype u = b + k;
                const qsizetype v = u + half;
                const double tr = re[v] * wr - im[v] * wi;
                const double ti = re[v] * wi + im[v] * wr;
                // The lower half is written first because it needs the old value at u.
                re[v] = re[u] - tr;
                im[v] = im[u] - ti;
                re[u] += tr;
                im[u] += ti;
                // The rotation factor advances by one multiplication per step; next holds the new
                // real part because wi still needs the old one.
                const double next = wr * c - wi * s;
                wi = wr * s + wi * c;
                wr = next;
            }
        }
    }

    if (inverse) {
        const double scale = 1.0 / double(n);
        for (qsizetype i = 0; i < n; ++i) {
            re[i] *= scale;
            im[i] *= scale;
        }
    }
}

const std::array<double, kHannWindowSize> &hannWindow()
{
    static const std::array<double, kHannWindowSize> window = [] {
        std::array<double, kHannWindowSize> w{};
        for (int i = 0; i < kHannWindowSize; ++i)
            w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kHannWindowSize - 1));
        return w;
    }();
    return window;
}

double parabolicPeakOffset(double left, double centre, double right)
{
    const double denominator = left - 2.0 * centre + right;
    if (std::abs(denominator) <= 1e-12)
        return 0.0;
    // Values 1, 3, 2 give 0.5 * (1 - 2) / -3, about 0.17 towards the larger right neighbour.
    const double offset = 0.5 * (left - right) / denominator;
    if (std::isnan(offset) || std::abs(offset) > 1.0)
        return 0.0;
    return offset;
}

} // namespace quintrel
