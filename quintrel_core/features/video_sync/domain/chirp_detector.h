#pragma once

// Matched filter for known reference chirps: cross-correlation through the FFT, peaks scored
// by their peak-to-sidelobe ratio (PSLR), refined between samples by a parabola. Long audio
// goes through overlap-save blocks of 65,536 points so memory stays bounded.

#include <QtCore/QtGlobal>

#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace quintrel {

// Reference spectra by (reference identity, FFT size). References are keyed by the address
// and length of their samples: callers pass the same arrays, and keep them alive, to profit.
class ChirpReferenceSpectra {
public:
    struct Spectrum {
        std::vector<double> re;
        std::vector<double> im;
    };
    const Spectrum &spectrumOf(std::span<const float> reference, qsizetype fftSize);
    qsizetype size() const { return qsizetype(m_spectra.size()); }

private:
    std::map<std::tuple<const float *, qsizetype, qsizetype>, Spectrum> m_spectra;
};

// One correlation trace: values[t] = sum_j audio[t + j] * reference[j] for t = 0 .. lastLag.
struct ChirpCorrelation {
    std::vector<double> values; // may be longer than lastLag + 1
    double energy = 0;
    qsizetype lastLag = 0;
    qsizetype referenceSpan = 0;
    int sampleRate = 0;
    std::span<const float> audio; // compared by identity when traces are combined
};

// Buffers one worker reuses across many searches: fresh large arrays cost a page fault per
// page on first touch, which outweighs the arithmetic of a chunk.
struct ChirpWorkspace {
    std::vector<double> blockRe;
    std::vector<double> blockIm;
    std::vector<double> workRe;
    std::vector<double> workIm;
    std::vector<ChirpCorrelation> traces;
    std::vector<ChirpCorrelation> combined;
};

struct ChirpDetectionResult {
    bool accepted = false;
    qint64 offsetMicros = 0;
    double pslr = 0;
    qsizetype peakSample = 0;

    bool operator==(const ChirpDetectionResult &) const = default;
};

class ChirpDetector {
public:
    static constexpr qsizetype kBlockSize = 65536;

    explicit ChirpDetector(double minimumPslr) : m_minimumPslr(minimumPslr) {}
    double minimumPslr() const { return m_minimumPslr; }

    // One trace per reference, in order; none for a rate <= 0 or a reference that is empty
    // or longer than the audio.
    std::optional<std::vector<ChirpCorrelation>> computeCorrelationsForTesting(std::span<const float> audio, int sampleRate,
        const std::vector<std::span<const float>> &references, ChirpReferenceSpectra *spectra = nullptr) const;
    // The same into reused traces and buffers; false for unusable input.
    bool computeCorrelationsInto(std::vector<ChirpCorrelation> &traces, std::span<const float> audio, int sampleRate,
        const std::vector<std::span<const float>> &references, ChirpReferenceSpectra *spectra,
        ChirpWorkspace *workspace) const;

    // first.values[t] + second.values[t + lag]; none when no lag is left in common.
    static std::optional<ChirpCorrelation> combineCorrelationsForTesting(const ChirpCorrelation &first,
        const ChirpCorrelation &second, qsizetype secondReferenceOffsetSamples);
    // The same into a reused trace; false where there is none.
    static bool combineCorrelationsInto(ChirpCorrelation &combined, const ChirpCorrelation &first,
        const ChirpCorrelation &second, qsizetype secondReferenceOffsetSamples);

    // Accepted results sorted by peak sample; the separation defaults to the reference span.
    std::vector<ChirpDetectionResult> detectAllFromCorrelation(const ChirpCorrelation &trace, int maxCount,
        std::optional<qsizetype> minimumPeakSeparationSamples = std::nullopt) const;

    struct Peak {
        qsizetype lag = 0;
        double magnitude = 0;
    };
    std::vector<Peak> candidatePeaks(const ChirpCorrelation &trace, int limit, qsizetype separation) const;
    static std::optional<Peak> strongestPeak(const ChirpCorrelation &trace);
    ChirpDetectionResult resultForPeak(const ChirpCorrelation &trace, const Peak &peak) const;
    static double parabolicPeak(const std::vector<double> &values, qsizetype lag, qsizetype lastLag);

private:
    double m_minimumPslr;
};

} // namespace quintrel
