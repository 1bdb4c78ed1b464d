/*
 * Finds the time offset at which an RPM channel best explains the harmonics heard in a recording.
 * matchRpmOffset turns the samples into one row of band powers per hop, and harmonicBinTable works
 * out beforehand which row positions belong to each RPM bin. saliencySweeps then averages the
 * harmonic share over the frames of each shift, for the whole window and for its two halves. The
 * winning index is converted back to milliseconds and refined between bins. Shifts with too few
 * frames hold kUnscoredShift, which later steps must keep apart from a real score of 0.
 */
#include "quintrel_core/features/video_sync/domain/engine_harmonic_match.h"

#include "quintrel_core/features/video_sync/domain/fft.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quintrel {
namespace {

constexpr qint64 kHarmonicMarginShifts = 80; // 2 s of 25 ms shifts
constexpr int kHarmonicTopPeaks = 3;

qint64 harmonicRound(double value) { return qint64(std::llround(value)); }

} // namespace

// At 8,000 Hz a bin is 7.8125 Hz wide, giving bins 7 to 141, 135 in all. The limits keep out bin 0
// and the Nyquist bin. At very low rates firstBin passes lastBin and the band counts as empty: 100
// Hz gives 563 and 511.
EngineAnalysisBand EngineAnalysisBand::forRate(int sampleRate)
{
    if (sampleRate < 1)
        return {};
    EngineAnalysisBand band;
    band.binWidthHz = double(sampleRate) / kEngineFrameSize;
    band.firstBin = std::max(1, int(std::floor(55.0 / band.binWidthHz)));
    band.lastBin = int(std::min<double>(kEngineFrameSize / 2 - 1, std::ceil(1100.0 / band.binWidthHz)));
    return band;
}

EngineBandFrameScratch::EngineBandFrameScratch() : m_re(kEngineFrameSize), m_im(kEngineFrameSize) {}

double EngineBandFrameScratch::peakPickFrame(std::span<const float> frame, const EngineAnalysisBand &band,
                                             std::span<float> row)
{
    const auto &window = hannWindow();
    for (int i = 0; i < kEngineFrameSize; ++i) {
        m_re[size_t(i)] = double(frame[size_t(i)]) * window[size_t(i)];
        m_im[size_t(i)] = 0.0;
    }
    Fft::forward(m_re, m_im);
    const int bins = band.bandBins();
    // Summed before the spreading below, so a frame's harmonic share can exceed 1 when two
    // harmonics land next to the same strong bin.
    double energy = 0;
    for (int k = 0; k < bins; ++k) {
        const size_t b = size_t(band.firstBin + k);
        const double power = m_re[b] * m_re[b] + m_im[b] * m_im[b];
        row[size_t(k)] = float(power);
        energy += power;
    }
    // previous holds the left neighbour's value from before it was overwritten. Reading row[k - 1]
    // instead would drag a peak along the row: 0 9 0 0 0 must become 0 9 9 0 0, since the two end
    // bins are left as they are.
    if (bins >= 3) {
        float previous = row[0];
        for (int k = 1; k < bins - 1; ++k) {
            const float own = row[size_t(k)];
            row[size_t(k)] = std::max({previous, own, row[size_t(k) + 1]});
            previous = own;
        }
    }
    return energy;
}

std::vector<std::int32_t> harmonicBinTable(std::span<const float> rpmBins, int bandBins, int firstBin, double binWidthHz)
{
    std::vector<std::int32_t> table(rpmBins.size() * kEngineHarmonicCount, -1);
    if (!(binWidthHz > 0))
        return table;
    for (size_t j = 0; j < rpmBins.size(); ++j) {
        const double rpm = rpmBins[j];
        if (!(rpm > 0) || !std::isfinite(rpm))
            continue;
        for (int h = 0; h < kEngineHarmonicCount; ++h) {
            // Positions count from firstBin, and the two edge bins, which were not spread, are
            // refused. With 8,000 Hz audio, 3,000 RPM is 50 Hz: factor 1 gives bin 6, below the
            // band, and stays -1; factor 2 gives bin 13, position 6.
            const qint64 k = harmonicRound(rpm / 60.0 * kEngineHarmonicFactors[h] / binWidthHz) - firstBin;
            if (k > 0 && k < bandBins - 1)
                table[j * kEngineHarmonicCount + size_t(h)] = std::int32_t(k);
        }
    }
    return table;
}

SaliencyScores saliencySweeps(std::span<const float> spectrogram, std::span<const double> energies,
                              std::span<const float> rpmBins, std::span<const std::int32_t> table, int bandBins,
                              qsizetype frames, int minFrames, qsizetype shifts, qint64 firstRpmIndex,
                              std::vector<int> &validBinsOut)
{
    SaliencyScores scores;
    const size_t count = size_t(std::max<qsizetype>(0, shifts));
    scores.whole.assign(count, kUnscoredShift);
    scores.firstHalf.assign(count, kUnscoredShift);
    scores.secondHalf.assign(count, kUnscoredShift);
    validBinsOut.assign(count, 0);
    std::vector<double> wholeSum(count, 0.0), firstSum(count, 0.0), secondSum(count, 0.0);
    std::vector<int> firstCount(count, 0), secondCount(count, 0);
    const qint64 rpmCount = qint64(rpmBins.size());
    for (qsizetype i = 0; i < frames; ++i) {
        const double energy = energies[size_t(i)];
        // Skips silent and NaN frames, which also keeps harmonicFraction from dividing by zero.
        if (!(energy > 0))
            continue;
        const bool firstHalf = i < frames / 2;
        const float *row = spectrogram.data() + size_t(i) * size_t(bandBins);
        // Solves 0 <= firstRpmIndex + s + i < rpmCount for s, so the inner loop needs no bounds
        // check. With firstRpmIndex = -10, i = 3 and 100 RPM bins, s runs from 7 to at most 106.
        const qint64 sFrom = std::max<qint64>(0, -firstRpmIndex - i);
        const qint64 sTo = std::min<qint64>(qint64(count), rpmCount - firstRpmIndex - i);
        for (qint64 s = sFrom; s < sTo; ++s) {
            const size_t j = size_t(firstRpmIndex + s + i);
            // An RPM bin without a value adds to neither sum nor count, so gaps do not dilute the
            // mean.
            if (!(rpmBins[j] > 0))
                continue;
            const double fraction = harmonicFraction(row, table.data() + j * kEngineHarmonicCount, energy);
            wholeSum[size_t(s)] += fraction;
            if (firstHalf) {
                firstSum[size_t(s)] += fraction;
                ++firstCount[size_t(s)];
            } else {
                secondSum[size_t(s)] += fraction;
                ++secondCount[size_t(s)];
            }
        }
    }
    // Each half is judged by its own count, so it can be scored where the whole is not: with
    // minFrames = 1600, counts of 900 and 100 score the first half alone. The lower limit of 1
    // prevents division by zero.
    const int halfMinimum = std::max(1, minFrames / 2);
    for (size_t s = 0; s < count; ++s) {
        const int total = firstCount[s] + secondCount[s];
        if (total >= minFrames && total > 0) {
            scores.whole[s] = wholeSum[s] / total;
            validBinsOut[s] = total;
        }
        if (firstCount[s] >= halfMinimum)
            scores.firstHalf[s] = firstSum[s] / firstCount[s];
        if (secondCount[s] >= halfMinimum)
            scores.secondHalf[s] = secondSum[s] / secondCount[s];
    }
    return scores;
}

// Ties go to the lowest index, and a NaN never wins because its comparison is false.
qsizetype bestShiftIndex(std::span<const double> scores)
{
    qsizetype best = -1;
    double bestValue = kUnscoredShift;
    for (size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] > bestValue) {
            bestValue = scores[i];
            best = qsizetype(i);
        }
    }
    return best >= 0 && bestValue > -1.0 ? best : -1;
}

std::optional<RpmMatchOutcome> matchRpmOffset(const RpmMatchRequest &request)
{
    if (!request.samples || request.sampleRate < 1 || request.binMs < 1)
        return std::nullopt;
    const auto &samples = *request.samples;
    const qsizetype n = qsizetype(samples.size());
    if (n < kEngineFrameSize)
        return std::nullopt;
    // One hop must span one RPM bin, because frame i + 1 is paired with the bin after frame i's.
    // At 8,000 Hz and 25 ms that is 200 samples, and 1,424 samples give 3 frames.
    const qsizetype hop = std::max<qsizetype>(1, qsizetype(request.sampleRate) * request.binMs / 1000);
    const qsizetype frames = (n - kEngineFrameSize) / hop + 1;
    if (frames < request.minFrames || frames < 1)
        return std::nullopt;
    const auto band = EngineAnalysisBand::forRate(request.sampleRate);
    if (band.isEmpty())
        return std::nullopt;
    const int bandBins = band.bandBins();

    std::vector<float> spectrogram(size_t(frames) * size_t(bandBins));
    std::vector<double> energies(static_cast<size_t>(frames));
    EngineBandFrameScratch scratch;
    qsizetype activeFrames = 0;
    for (qsizetype i = 0; i < frames; ++i) {
        const std::span<const float> frame(samples.data() + hop * i, kEngineFrameSize);
        const std::span<float> row(spectrogram.data() + size_t(i) * size_t(bandBins), size_t(bandBins));
        energies[size_t(i)] = scratch.peakPickFrame(frame, band, row);
        if (energies[size_t(i)] > 0)
            ++activeFrames;
    }

    const qint64 binMs = request.binMs;
    // Time of the first frame's middle, 512 samples in, measured from the start of the RPM
    // channel. At 8,000 Hz the half frame adds 64 ms.
    const qint64 centre = 512'000 / request.sampleRate + request.windowStartMs - request.rpmStartMs;
    const qint64 firstRpmIndex = (centre - request.anchorOffsetMs - request.radiusMs) / binMs;
    // A rising index means a falling offset. With centre = 64, no anchor offset, a radius of 1,000
    // and 25 ms bins, the RPM index runs from -37 to 42: 80 shifts, for offsets from 989 down to
    // -986 ms.
    const qint64 shifts = (centre - request.anchorOffsetMs + request.radiusMs) / binMs - firstRpmIndex + 1;
    if (shifts <= 0)
        return std::nullopt;
    auto offsetAt = [&](double position) { return double(centre) - (double(firstRpmIndex) + position) * double(binMs); };

    const auto table = harmonicBinTable(request.rpmBins, bandBins, band.firstBin, band.binWidthHz);
    std::vector<int> validBins;
    const auto scores = saliencySweeps(spectrogram, energies, request.rpmBins, table, bandBins, frames,
                                       request.minFrames, shifts, firstRpmIndex, validBins);
    const auto &whole = scores.whole;
    const qsizetype best = bestShiftIndex(whole);
    if (best < 0)
        return std::nullopt;

    RpmMatchOutcome outcome;
    double farthest = kUnscoredShift;
    for (qsizetype j = 0; j < shifts; ++j) {
        // Despite its name, farthest is the highest score among shifts more than 80 away from the
        // best. The margin is the lead over that rival, or 1.0 when there is none.
        if (std::llabs(j - best) > kHarmonicMarginShifts)
            farthest = std::max(farthest, whole[size_t(j)]);
    }
    outcome.margin = farthest > kUnscoredShift ? whole[size_t(best)] - farthest : 1.0;

    // Works on a copy because the unwiped scores are still needed below. Wiped shifts get
    // kUnscoredShift rather than 0, since 0 is a valid score that could be picked again.
    std::vector<double> remaining = whole;
    for (int p = 0; p < kHarmonicTopPeaks; ++p) {
        const qsizetype k = bestShiftIndex(remaining);
        if (k < 0)
            break;
        outcome.topPeaks.push_back({whole[size_t(k)], qint64(offsetAt(double(k)))});
        const qsizetype from = std::max<qsizetype>(0, k - kHarmonicMarginShifts);
        const qsizetype to = std::min<qsizetype>(shifts - 1, k + kHarmonicMarginShifts);
        std::fill(remaining.begin() + from, remaining.begin() + to + 1, kUnscoredShift);
    }

    if (const qsizetype k = bestShiftIndex(scores.firstHalf); k >= 0)
        outcome.firstHalfOffsetMs = qint64(offsetAt(double(k)));
    if (const qsizetype k = bestShiftIndex(scores.secondHalf); k >= 0)
        outcome.secondHalfOffsetMs = qint64(offsetAt(double(k)));

    if (request.diagnosticOffsetMs) {
        // Inverse of offsetAt, to the nearest bin: with centre = 64 and firstRpmIndex = -37, an
        // offset of 0 gives 2.56, so bin 3 and index 40. An offset outside the search or on an
        // unscored shift leaves the diagnostic empty.
        const qint64 v = harmonicRound(double(centre - *request.diagnosticOffsetMs) / double(binMs));
        const qint64 k = v - firstRpmIndex;
        if (k >= 0 && k < shifts && whole[size_t(k)] > -1.0)
            outcome.diagnosticCorrelation = whole[size_t(k)];
    }

    double position = double(best);
    // Both neighbours must be real scores, as the -2 marker would distort the parabola. With 25 ms
    // bins, a refinement of +0.2 lowers the offset by 5 ms; topPeaks and the half offsets stay on
    // whole bins.
    if (best > 0 && best < shifts - 1 && whole[size_t(best - 1)] > kUnscoredShift
        && whole[size_t(best + 1)] > kUnscoredShift)
        position += parabolicPeakOffset(whole[size_t(best - 1)], whole[size_t(best)], whole[size_t(best + 1)]);
    outcome.offsetMs = harmonicRound(offsetAt(position));
    outcome.correlation = whole[size_t(best)];
    outcome.validBins = validBins[size_t(best)];
    outcome.activeFrames = activeFrames;
    outcome.frames = frames;
    return outcome;
}

} // namespace quintrel
