/*
 * Fills two parallel tracks with one slot per hop: first the envelope, then a pitch found by
 * windowing the frame at each hop start, transforming it and taking the strongest bin of the
 * engine band. The frequency of the last voiced hop is carried forward, so a hop can stay on its
 * line while another bin is louder; a hop without a clear peak breaks that chain. The median
 * filter runs last, so the hop-to-hop following works on unsmoothed values.
 */
#include "quintrel_core/features/video_sync/domain/engine_pitch_tracker.h"

#include "quintrel_core/features/video_sync/domain/engine_harmonic_match.h"
#include "quintrel_core/features/video_sync/domain/fft.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

void medianFilterNonZero(std::span<float> pitch)
{
    const std::vector<float> original(pitch.begin(), pitch.end());
    const qsizetype n = qsizetype(original.size());
    std::vector<float> near;
    for (qsizetype i = 0; i < n; ++i) {
        if (original[size_t(i)] == 0.0f)
            continue;
        near.clear();
        for (qsizetype k = std::max<qsizetype>(0, i - 2); k <= std::min<qsizetype>(n - 1, i + 2); ++k) {
            if (original[size_t(k)] != 0.0f)
                near.push_back(original[size_t(k)]);
        }
        if (near.size() < 3)
            continue;
        std::sort(near.begin(), near.end());
        // An even count takes the upper of the two middle values: 80, 82, 84 and 160 give 84.
        pitch[size_t(i)] = near[near.size() / 2];
    }
}

ClipAudioAnalysis analyzeClipAudio(const ClipAudioAnalysisRequest &request)
{
    ClipAudioAnalysis out;
    if (request.sampleRate < 1 || request.samples.empty())
        return out;
    const auto &samples = request.samples;
    const qsizetype count = qsizetype(samples.size());
    const qsizetype hop = std::max<qsizetype>(1, qsizetype(request.sampleRate) * 25 / 1000);
    // Rounding up gives a partial last hop its own slot, so i / hop below stays in range.
    const qsizetype hops = (count + hop - 1) / hop;
    out.envelope.assign(size_t(hops), 0.0f);
    out.pitchHz.assign(size_t(hops), 0.0f);
    for (qsizetype i = 0; i < count; ++i) {
        const float level = std::abs(samples[size_t(i)]);
        float &slot = out.envelope[size_t(i / hop)];
        if (level > slot)
            slot = level;
    }

    const qsizetype size = Fft::nextPowerOfTwo(kEngineFrameSize);
    const auto band = EngineAnalysisBand::forRate(request.sampleRate);
    if (band.isEmpty())
        return out;
    const int first = band.firstBin;
    const int last = band.lastBin;
    const double binWidth = band.binWidthHz;
    const auto &window = hannWindow();
    std::vector<double> re(static_cast<size_t>(size)), im(static_cast<size_t>(size));
    std::vector<double> magnitude(static_cast<size_t>(last) + 2, 0.0);
    double previous = 0;
    for (qsizetype i = 0; i < hops; ++i) {
        const qsizetype available = std::min<qsizetype>(kEngineFrameSize, count - hop * i);
        if (available < kEngineFrameSize / 2) {
            previous = 0;
            continue;
        }
        std::fill(re.begin(), re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        for (qsizetype k = 0; k < available; ++k)
            re[size_t(k)] = double(samples[size_t(hop * i + k)]) * window[size_t(k)];
        Fft::forward(re, im);
        int peak = first;
        double peakValue = 0;
        double sum = 0;
        for (int b = first; b <= last; ++b) {
            const double m = std::sqrt(re[size_t(b)] * re[size_t(b)] + im[size_t(b)] * im[size_t(b)]);
            magnitude[size_t(b)] = m;
            sum += m;
            if (m > peakValue) {
                peakValue = m;
                peak = b;
            }
        }
        const double mean = sum / double(last - first + 1);
        if (previous > 0) {
            const qint64 expected = std::llround(previous / binWidth);
            // The search spans 12 % of the expected bin, at least 2 bins: bin 50 searches 44 to
            // 56, and bin 10 searches 8 to 12.
            const qint64 width = std::max<qint64>(2, std::llround(double(expected) * 0.12));
            qint64 near = expected;
            double nearValue = 0;
            for (qint64 b = std::max<qint64>(first, expected - width); b <= std::min<qint64>(last, expected + width); ++b) {
                if (magnitude[size_t(b)] > nearValue) {
                    nearValue = magnitude[size_t(b)];
                    near = b;
                }
            }
            // The line near the previous pitch wins if it reaches 55 % of the frame's peak, which
            // keeps the track from jumping to a louder harmonic.
            if (nearValue >= 0.55 * peakValue) {
                peak = int(near);
                peakValue = nearValue;
            }
        }
        // In silence the peak and the mean are both 0 and 0 >= 4 * 0 would hold, hence the
        // separate test of the mean. The negated comparisons also turn away NaN.
        if (!(mean > 0) || !(peakValue >= 4.0 * mean)) {
            previous = 0;
            continue;
        }
        double position = peak;
        // Bins outside the band are never filled in, so a peak on either edge has no real
        // neighbour to refine with.
        if (peak > first && peak < last)
            position += parabolicPeakOffset(magnitude[size_t(peak) - 1], peakValue, magnitude[size_t(peak) + 1]);
        out.pitchHz[size_t(i)] = float(position * binWidth);
        previous = position * binWidth;
    }
    medianFilterNonZero(out.pitchHz);
    return out;
}

} // namespace quintrel
