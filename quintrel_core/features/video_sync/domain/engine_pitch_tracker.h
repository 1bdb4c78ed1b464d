#pragma once

// The loudness envelope (peak level of every 25 ms hop) and the engine pitch track (the
// dominant frequency between 55 and 1,100 Hz per hop, followed from hop to hop, median
// smoothed, 0 where no clear tone is heard) of a window of clip audio. A pure worker entry.

#include <QtCore/QtGlobal>

#include <span>
#include <vector>

namespace quintrel {

struct ClipAudioAnalysisRequest {
    std::vector<float> samples; // mono
    int sampleRate = 0;
    int hopMs = 25;
};

struct ClipAudioAnalysis {
    std::vector<float> envelope; // largest absolute sample of each hop
    std::vector<float> pitchHz;  // 0: unvoiced or not analysed
    bool operator==(const ClipAudioAnalysis &) const = default;
};

ClipAudioAnalysis analyzeClipAudio(const ClipAudioAnalysisRequest &request);

// Each non-zero entry becomes the median of the non-zero entries within two hops of it, when
// there are at least three; computed from the unsmoothed track.
void medianFilterNonZero(std::span<float> pitch);

} // namespace quintrel
