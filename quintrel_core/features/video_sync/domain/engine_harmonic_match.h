#pragma once

// How well a clip's engine sound follows a session's RPM channel at each time shift: band
// power spectra of 1,024-sample frames between 55 and 1,100 Hz, and for every frame the share
// of its band energy lying at six multiples of the crank frequency (RPM / 60). Pure numeric
// work on plain arrays; the shift search is a worker entry.
//
// Offsets: clip time = session time + offset, in ms.

#include <QtCore/QtGlobal>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quintrel {

inline constexpr int kEngineFrameSize = 1024;
// Multiples of the crank frequency whose bins are summed.
inline constexpr int kEngineHarmonicFactors[] = {1, 2, 3, 4, 6, 8};
inline constexpr int kEngineHarmonicCount = 6;
// Scores below this were never computed; every real score is at least 0.
inline constexpr double kUnscoredShift = -2.0;

// The bins of a 1,024-point frame between 55 and 1,100 Hz at one rate.
struct EngineAnalysisBand {
    int firstBin = 1;
    int lastBin = 0;
    double binWidthHz = 0;

    static EngineAnalysisBand forRate(int sampleRate);
    bool isEmpty() const { return firstBin >= lastBin; }
    int bandBins() const { return isEmpty() ? 0 : lastBin - firstBin + 1; }
    bool operator==(const EngineAnalysisBand &) const = default;
};

// Working arrays of band power frames, allocated once and reused for every frame.
class EngineBandFrameScratch {
public:
    EngineBandFrameScratch();

    // Powers of band bins of the Hann-windowed frame into row (bandBins values), each spread
    // to the largest of itself and its neighbours; answers the band energy before spreading.
    // frame holds kEngineFrameSize samples.
    double peakPickFrame(std::span<const float> frame, const EngineAnalysisBand &band, std::span<float> row);

private:
    std::vector<double> m_re;
    std::vector<double> m_im;
};

// 6 row positions per RPM bin, -1 where a harmonic has no usable bin.
std::vector<std::int32_t> harmonicBinTable(std::span<const float> rpmBins, int bandBins, int firstBin, double binWidthHz);

// Share of a frame's band energy at the harmonics of one RPM bin.
inline double harmonicFraction(const float *row, const std::int32_t *entries, double energy)
{
    double sum = 0;
    for (int h = 0; h < kEngineHarmonicCount; ++h) {
        if (entries[h] >= 0)
            sum += row[entries[h]];
    }
    return sum / energy;
}

struct SaliencyScores {
    std::vector<double> firstHalf;
    std::vector<double> secondHalf;
    std::vector<double> whole;
};

// Shift s pairs frame i with RPM bin firstRpmIndex + s + i. validBinsOut gets the scored
// frame count of every accepted shift.
SaliencyScores saliencySweeps(std::span<const float> spectrogram, std::span<const double> energies,
                              std::span<const float> rpmBins, std::span<const std::int32_t> table, int bandBins,
                              qsizetype frames, int minFrames, qsizetype shifts, qint64 firstRpmIndex,
                              std::vector<int> &validBinsOut);

// The first strictly greatest scored index, or -1.
qsizetype bestShiftIndex(std::span<const double> scores);

struct RpmMatchRequest {
    std::shared_ptr<const std::vector<float>> samples; // mono
    int sampleRate = 0;
    int binMs = 25;
    qint64 windowStartMs = 0;
    std::vector<float> rpmBins; // 0: no value
    qint64 rpmStartMs = 0;
    qint64 anchorOffsetMs = 0;
    qint64 radiusMs = 0;
    int minFrames = 1600;
    std::optional<qint64> diagnosticOffsetMs;
};

struct RpmMatchPeak {
    double correlation = 0;
    qint64 offsetMs = 0;
    bool operator==(const RpmMatchPeak &) const = default;
};

struct RpmMatchOutcome {
    qint64 offsetMs = 0;
    double correlation = 0;
    double margin = 0;
    int validBins = 0;
    qsizetype activeFrames = 0;
    qsizetype frames = 0;
    std::vector<RpmMatchPeak> topPeaks; // best first, at most 3
    std::optional<qint64> firstHalfOffsetMs;
    std::optional<qint64> secondHalfOffsetMs;
    std::optional<double> diagnosticCorrelation;
    bool operator==(const RpmMatchOutcome &) const = default;
};

// None when the window is too short, the band is empty or no shift could be scored.
std::optional<RpmMatchOutcome> matchRpmOffset(const RpmMatchRequest &request);

} // namespace quintrel
