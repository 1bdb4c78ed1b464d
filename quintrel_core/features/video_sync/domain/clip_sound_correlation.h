#pragma once

// The numeric core of clip sound matching at 8 kHz: band limiting (80..2,000 Hz unless told) and the
// normalised cross-correlation of several templates against one chunk in the frequency
// domain, answering each template's best separated lags. Pure; the correlation is a worker
// entry.

#include <QtCore/QtGlobal>

#include <span>
#include <vector>

namespace quintrel {

inline constexpr int kClipSoundRate = 8000;

// The analysis band, edges included.
struct ClipSoundBand {
    double lowHz = 80.0;
    double highHz = 2000.0;
};

// Zeroes every bin outside the band of an FFT of length re.size() at 8 kHz.
void clipSoundBandLimit(std::span<double> re, std::span<double> im, ClipSoundBand band);

std::vector<float> clipSoundBandPassed(std::span<const float> samples, ClipSoundBand band = {});
double clipSoundEnergy(std::span<const float> samples);

struct ClipSoundLagPeak {
    qsizetype lag = 0; // samples from the chunk's start
    double score = 0;  // absolute normalised correlation
    bool operator==(const ClipSoundLagPeak &) const = default;
};

struct ClipSoundCorrelationJob {
    std::vector<float> chunk;
    std::vector<std::vector<float>> templates; // all of one length
    int peaksWanted = 1;
    qsizetype exclusionSamples = 0;
    ClipSoundBand band;
};

// Per template, in order: its best lags, each suppressing its neighbours within the exclusion.
std::vector<std::vector<ClipSoundLagPeak>> clipSoundCorrelationPeaks(const ClipSoundCorrelationJob &job);

} // namespace quintrel
