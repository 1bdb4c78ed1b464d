#pragma once

// The two worker entries of the RPM whole-clip scan: a band spectrum every 100 ms of one
// chunk of clip audio, and the ranking of every lag between those spectra and the session's
// RPM series into a few prominent, well separated candidate offsets. Spectrogram buffers are
// moved between the scan and its workers, never copied.

#include <QtCore/QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct CoarseSpectrumRequest {
    std::shared_ptr<const std::vector<float>> samples; // mono
    int sampleRate = 0;
    qint64 windowStartMs = 0;
    qint64 firstStepMs = 0;
    qsizetype stepCount = 0;
    qint64 stepMs = 100;
};

struct CoarseSpectrum {
    std::vector<float> spectrogram; // stepCount rows of binCount powers
    std::vector<double> stepEnergies; // 0 for steps not analysed
    int binCount = 0; // 0 when the band is empty
    int firstBin = 0;
    double binHz = 0;
};

CoarseSpectrum coarseBandSpectrum(const CoarseSpectrumRequest &request);

struct WholeClipRankRequest {
    std::vector<std::optional<std::vector<float>>> chunkSpectra; // none for missed chunks
    qsizetype stepsPerChunk = 1200;
    std::vector<double> stepEnergies; // one per clip step
    int binCount = 0;
    int firstBin = 0;
    double binHz = 0;
    std::vector<float> rpmBins;
    qint64 stepMs = 100;
    qint64 offsetBaseMs = 0;
    qsizetype minOverlapSteps = 400;
    qsizetype windowSteps = 1800;
    qsizetype windowStrideSteps = 50;
    qsizetype prominenceRadiusSteps = 300;
    qsizetype separationSteps = 200;
    int maxCandidates = 3;
    std::optional<qint64> diagnosticOffsetMs;
};

struct WholeClipCandidate {
    qint64 offsetMs = 0;
    double prominence = 0;
    double score = 0;
    bool operator==(const WholeClipCandidate &) const = default;
};

struct WholeClipRanking {
    std::vector<WholeClipCandidate> candidates; // in picking order
    qsizetype scoredOffsets = 0;
    std::optional<double> diagnosticScore;
    bool operator==(const WholeClipRanking &) const = default;
};

WholeClipRanking rankWholeClipOffsets(const WholeClipRankRequest &request);

} // namespace quintrel
