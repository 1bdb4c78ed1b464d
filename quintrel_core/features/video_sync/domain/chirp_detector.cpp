/*
 * Finds where known reference sounds occur in audio by cross-correlating through FFTs and judging
 * the peaks. computeCorrelationsInto makes one trace per reference, combineCorrelationsInto can
 * add two traces into one for a two-part pattern, and detectAllFromCorrelation picks candidate
 * peaks from a trace and keeps those that stand far enough above the rest. A trace's values may
 * run past its last real lag, so every reader stops at lastLag. Energy is stored with the trace
 * and must match its values, since both the candidate threshold and the final score are derived
 * from it.
 */
#include "quintrel_core/features/video_sync/domain/chirp_detector.h"

#include "quintrel_core/features/video_sync/domain/fft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace quintrel {
namespace {

// Sums squares over the real lags only; the entries after lastLag come from padding and
// wrap-around and would distort the noise level.
double chirpTraceEnergy(const std::vector<double> &values, qsizetype lastLag)
{
    double sum = 0;
    for (qsizetype t = 0; t <= lastLag; ++t)
        sum += values[size_t(t)] * values[size_t(t)];
    return sum;
}

// x * conj(r) in place on x, then back to the time domain.
void chirpCorrelateSpectrum(std::vector<double> &re, std::vector<double> &im, const ChirpReferenceSpectra::Spectrum &ref)
{
    const size_t n = re.size();
    for (size_t k = 0; k < n; ++k) {
        // Both parts are copied first because re[k] is overwritten before im[k] is computed from
        // it.
        const double xr = re[k];
        const double xi = im[k];
        re[k] = xr * ref.re[k] + xi * ref.im[k];
        im[k] = xi * ref.re[k] - xr * ref.im[k];
    }
    Fft::inverse(re, im);
}

} // namespace

const ChirpReferenceSpectra::Spectrum &ChirpReferenceSpectra::spectrumOf(std::span<const float> reference,
                                                                        qsizetype fftSize)
{
    // The key holds the reference's address and length, not its content, so a reference must stay
    // in place and unchanged while the cache is in use.
    const auto key = std::make_tuple(reference.data(), qsizetype(reference.size()), fftSize);
    auto found = m_spectra.find(key);
    if (found != m_spectra.end())
        return found->second;
    Spectrum spectrum;
    spectrum.re.assign(size_t(fftSize), 0.0);
    spectrum.im.assign(size_t(fftSize), 0.0);
    std::copy(reference.begin(), reference.end(), spectrum.re.begin());
    Fft::forward(spectrum.re, spectrum.im);
    return m_spectra.emplace(key, std::move(spectrum)).first->second;
}

std::optional<std::vector<ChirpCorrelation>> ChirpDetector::computeCorrelationsForTesting(std::span<const float> audio,
    int sampleRate, const std::vector<std::span<const float>> &references, ChirpReferenceSpectra *spectra) const
{
    std::vector<ChirpCorrelation> traces;
    if (!computeCorrelationsInto(traces, audio, sampleRate, references, spectra, nullptr))
        return std::nullopt;
    return traces;
}

bool ChirpDetector::computeCorrelationsInto(std::vector<ChirpCorrelation> &traces, std::span<const float> audio,
    int sampleRate, const std::vector<std::span<const float>> &references, ChirpReferenceSpectra *spectra,
    ChirpWorkspace *workspace) const
{
    const qsizetype n = qsizetype(audio.size());
    if (sampleRate <= 0)
        return false;
    // Every reference is checked before anything is written: one that is empty or longer than the
    // audio fails the whole call and leaves traces untouched. It also ensures that n - m is never
    // negative below.
    for (const auto &reference : references) {
        if (reference.empty() || qsizetype(reference.size()) > n)
            return false;
    }
    // With a null pointer the cache or buffers last for this call only; passing them in lets
    // repeated calls reuse reference spectra and memory.
    ChirpReferenceSpectra ownSpectra;
    ChirpReferenceSpectra &cache = spectra ? *spectra : ownSpectra;
    ChirpWorkspace ownWorkspace;
    ChirpWorkspace &work = workspace ? *workspace : ownWorkspace;

    traces.resize(references.size());
    std::unordered_map<qsizetype, ChirpReferenceSpectra::Spectrum> audioSpectra;
    std::map<qsizetype, std::vector<size_t>> blockGroups;
    for (size_t r = 0; r < references.size(); ++r) {
        const qsizetype m = qsizetype(references[r].size());
        ChirpCorrelation &trace = traces[r];
        trace.lastLag = n - m;
        trace.referenceSpan = m;
        trace.sampleRate = sampleRate;
        trace.audio = audio;
        // Padding to at least n + m keeps the wrap-around of circular correlation away from the
        // lags that are read.
        const qsizetype size = Fft::nextPowerOfTwo(n + m);
        // Long audio with a short reference goes block by block. The half-block limit ensures that
        // each transform yields more than half a block of new lags. References are grouped by
        // length because the step depends on it.
        if (size > kBlockSize && m <= kBlockSize / 2) {
            blockGroups[m].push_back(r);
            continue;
        }
        auto found = audioSpectra.find(size);
        if (found == audioSpectra.end()) {
            ChirpReferenceSpectra::Spectrum spectrum;
            spectrum.re.assign(size_t(size), 0.0);
            spectrum.im.assign(size_t(size), 0.0);
            std::copy(audio.begin(), audio.end(), spectrum.re.begin());
            Fft::forward(spectrum.re, spectrum.im);
            found = audioSpectra.emplace(size, std::move(spectrum)).first;
        }
        // Copied because the correlation works in place, and another reference with the same
        // transform size may still need this spectrum.
        std::vector<double> re = found->second.re;
        std::vector<double> im = found->second.im;
        chirpCorrelateSpectrum(re, im, cache.spectrumOf(references[r], size));
        trace.values = std::move(re);
        trace.energy = chirpTraceEnergy(trace.values, trace.lastLag);
    }
    if (blockGroups.empty())
        return true;

    // Overlap-save: one forward transform of a block serves every reference of that length.
    work.blockRe.resize(size_t(kBlockSize));
    work.blockIm.resize(size_t(kBlockSize));
    work.workRe.resize(size_t(kBlockSize));
    work.workIm.resize(size_t(kBlockSize));
    for (auto &[m, group] : blockGroups) {
        const qsizetype outputs = n - m + 1;
        for (size_t r : group)
            traces[r].values.resize(size_t(outputs)); // every lag is written below
        // Only the first kBlockSize + 1 - m lags of a block are free of wrap-around, so blocks
        // advance by that much. With a block of 8 and m = 3, lag 5 uses samples 5 to 7 and is the
        // last good one, so the next block starts at 6.
        const qsizetype step = kBlockSize + 1 - m;
        for (qsizetype s = 0; s <= n - m; s += step) {
            const qsizetype count = std::min(kBlockSize, n - s);
            std::copy(audio.begin() + s, audio.begin() + s + count, work.blockRe.begin());
            // The buffers still hold the previous block's spectrum, so the tail of a short last
            // block and the whole imaginary part must be cleared before each transform.
            std::fill(work.blockRe.begin() + count, work.blockRe.end(), 0.0);
            std::fill(work.blockIm.begin(), work.blockIm.end(), 0.0);
            Fft::forward(work.blockRe, work.blockIm);
            // The last block is cut to the lags that remain. With 18 samples, a block of 8 and m =
            // 3, blocks at 0, 6 and 12 keep 6, 6 and 4 lags, 16 in all.
            const qsizetype keep = std::min(step, n - m - s + 1);
            for (size_t r : group) {
                std::copy(work.blockRe.begin(), work.blockRe.end(), work.workRe.begin());
                std::copy(work.blockIm.begin(), work.blockIm.end(), work.workIm.begin());
                chirpCorrelateSpectrum(work.workRe, work.workIm, cache.spectrumOf(references[r], kBlockSize));
                std::copy(work.workRe.begin(), work.workRe.begin() + keep, traces[r].values.begin() + s);
            }
        }
        for (size_t r : group)
            traces[r].energy = chirpTraceEnergy(traces[r].values, traces[r].lastLag);
    }
    return true;
}

std::optional<ChirpCorrelation> ChirpDetector::combineCorrelationsForTesting(const ChirpCorrelation &first,
    const ChirpCorrelation &second, qsizetype secondReferenceOffsetSamples)
{
    ChirpCorrelation combined;
    if (!combineCorrelationsInto(combined, first, second, secondReferenceOffsetSamples))
        return std::nullopt;
    return combined;
}

bool ChirpDetector::combineCorrelationsInto(ChirpCorrelation &combined, const ChirpCorrelation &first,
    const ChirpCorrelation &second, qsizetype secondReferenceOffsetSamples)
{
    const qsizetype d = secondReferenceOffsetSamples;
    if (d < 0)
        throw SpectralArgumentError("secondReferenceOffsetSamples", "must not be negative", d);
    // Same audio means the same buffer, compared by address and length; equal samples in another
    // buffer are refused. lastLag plus referenceSpan gives back the audio length, so the last test
    // catches traces computed over different lengths.
    if (first.audio.data() != second.audio.data() || first.audio.size() != second.audio.size()
        || first.sampleRate != second.sampleRate
        || first.lastLag + first.referenceSpan != second.lastLag + second.referenceSpan)
        throw SpectralArgumentError({}, "Correlation traces must use the same audio and sample rate.");
    // The pattern runs from the start of the first reference to whichever end comes later. With
    // 1000 samples, two references of 100 and an offset of 300, the span is 400 and the last lag
    // 600, where the second trace is read at 900, its own last lag.
    const qsizetype span = std::max(first.referenceSpan, d + second.referenceSpan);
    const qsizetype last = first.lastLag + first.referenceSpan - span;
    // A pattern longer than the audio is an ordinary false, not an exception, and combined is left
    // as it was.
    if (last < 0 || last > first.lastLag || last + d > second.lastLag)
        return false;
    combined.values.resize(size_t(last + 1));
    for (qsizetype t = 0; t <= last; ++t)
        combined.values[size_t(t)] = first.values[size_t(t)] + second.values[size_t(t + d)];
    combined.energy = chirpTraceEnergy(combined.values, last);
    combined.lastLag = last;
    combined.referenceSpan = span;
    combined.sampleRate = first.sampleRate;
    combined.audio = first.audio;
    return true;
}

std::vector<ChirpDetectionResult> ChirpDetector::detectAllFromCorrelation(const ChirpCorrelation &trace,
    int maxCount, std::optional<qsizetype> minimumPeakSeparationSamples) const
{
    std::vector<ChirpDetectionResult> kept;
    if (maxCount <= 0)
        return kept;
    const qsizetype separation = minimumPeakSeparationSamples.value_or(trace.referenceSpan);
    // Asks for eight candidates per wanted result, because resultForPeak may reject some of them.
    for (const Peak &peak : candidatePeaks(trace, std::max(maxCount, 8 * maxCount), separation)) {
        auto result = resultForPeak(trace, peak);
        if (!result.accepted)
            continue;
        kept.push_back(result);
        if (int(kept.size()) >= maxCount)
            break;
    }
    // Candidates arrive strongest first, so stopping at maxCount keeps the strongest accepted
    // ones; only then are they put in time order.
    std::sort(kept.begin(), kept.end(),
              [](const ChirpDetectionResult &a, const ChirpDetectionResult &b) { return a.peakSample < b.peakSample; });
    return kept;
}

std::vector<ChirpDetector::Peak> ChirpDetector::candidatePeaks(const ChirpCorrelation &trace, int limit,
                                                               qsizetype separation) const
{
    const qsizetype last = trace.lastLag;
    const double rms = last + 1 > 0 ? std::sqrt(trace.energy / double(last + 1)) : 0.0;
    // A coarse filter at half the acceptance level. The peaks themselves raise this rms, whereas
    // resultForPeak leaves the peak's surroundings out, so the full level could drop peaks that
    // would pass there. With a minimum of 10 and an rms of 2, magnitudes under 10 are dropped.
    const double threshold = 0.5 * m_minimumPslr * rms;
    const auto &v = trace.values;
    std::vector<Peak> candidates;
    for (qsizetype t = 0; t <= last; ++t) {
        const double a = std::abs(v[size_t(t)]);
        if (!std::isfinite(a) || a <= 0 || a < threshold)
            continue;
        // Neighbours of equal height both qualify; the stable sort puts the earlier one first, and
        // a gap of 2 or more then removes the one next to it.
        if ((t == 0 || a >= std::abs(v[size_t(t - 1)])) && (t == last || a >= std::abs(v[size_t(t + 1)])))
            candidates.push_back({t, a});
    }
    // When nothing reaches the threshold, the strongest lag is still offered, and resultForPeak
    // has the final say on it.
    if (candidates.empty()) {
        if (auto strongest = strongestPeak(trace))
            return {*strongest};
        return {};
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Peak &a, const Peak &b) { return a.magnitude > b.magnitude; });
    const qsizetype minimumGap = std::max<qsizetype>(separation, 0);
    std::vector<Peak> taken;
    for (const Peak &candidate : candidates) {
        if (int(taken.size()) >= limit)
            break;
        // Only peaks already taken block others. With a gap of 100 and peaks at 500, 560 and 650
        // in falling strength, 560 is dropped but 650 stays, being 150 from 500.
        const bool crowded = std::any_of(taken.begin(), taken.end(), [&](const Peak &held) {
            return std::abs(held.lag - candidate.lag) < minimumGap;
        });
        if (!crowded)
            taken.push_back(candidate);
    }
    return taken;
}

std::optional<ChirpDetector::Peak> ChirpDetector::strongestPeak(const ChirpCorrelation &trace)
{
    Peak best{0, 0.0};
    for (qsizetype t = 0; t <= trace.lastLag; ++t) {
        const double a = std::abs(trace.values[size_t(t)]);
        // The strict comparison keeps the earliest of equal peaks and passes over NaN; an all-zero
        // trace ends with no peak.
        if (a > best.magnitude) {
            best = {t, a};
        }
    }
    if (!(best.magnitude > 0))
        return std::nullopt;
    return best;
}

ChirpDetectionResult ChirpDetector::resultForPeak(const ChirpCorrelation &trace, const Peak &peak) const
{
    const qsizetype last = trace.lastLag;
    const qsizetype m = trace.referenceSpan;
    // One reference length on each side of the peak is left out of the noise estimate. If that
    // would leave too few lags, a quarter of the trace is used: with last = 100 and m = 45, 100 -
    // 90 is under 16, so half becomes 25.
    qsizetype half = m;
    if (last - 2 * m < 16)
        half = std::max<qsizetype>(1, last / 4);
    const qsizetype lo = std::max<qsizetype>(0, peak.lag - half);
    const qsizetype hi = std::min(last, peak.lag + half);
    double windowEnergy = 0;
    for (qsizetype t = lo; t <= hi; ++t)
        windowEnergy += trace.values[size_t(t)] * trace.values[size_t(t)];
    // Rounding can push the difference slightly below zero, and its square root would then be NaN.
    const double remaining = std::max(0.0, trace.energy - windowEnergy);
    const qsizetype outside = (last + 1) - (hi - lo + 1);
    // Stays at the maximum when no lags lie outside the window or they are all silent, which also
    // avoids dividing by zero.
    double pslr = std::numeric_limits<double>::max();
    if (outside > 0) {
        const double root = std::sqrt(remaining / double(outside));
        if (root != 0)
            pslr = peak.magnitude / root;
    }
    ChirpDetectionResult result;
    result.pslr = pslr;
    result.peakSample = peak.lag;
    const double position = parabolicPeak(trace.values, peak.lag, last);
    // The time uses the refined fractional position while peakSample stays whole: position 24000.5
    // at 48,000 Hz gives 500,010 µs.
    result.offsetMicros = std::llround(position / double(trace.sampleRate) * 1'000'000.0);
    result.accepted = pslr >= m_minimumPslr;
    return result;
}

double ChirpDetector::parabolicPeak(const std::vector<double> &values, qsizetype lag, qsizetype lastLag)
{
    // The first and last lags lack a neighbour on one side, so they are returned unrefined.
    if (lag <= 0 || lag >= lastLag)
        return double(lag);
    const double a = std::abs(values[size_t(lag - 1)]);
    const double b = std::abs(values[size_t(lag)]);
    const double c = std::abs(values[size_t(lag + 1)]);
    const double denominator = a - 2 * b + c;
    if (denominator == 0)
        return double(lag);
    // The top of the parabola through the three magnitudes, relative to the middle one. Heights 4,
    // 10 and 6 give 0.5 * -2 / -10 = 0.1, a shift towards the higher neighbour.
    const double offset = 0.5 * (a - c) / denominator;
    // A top more than one sample away lies outside the three points used, so the whole lag is
    // kept, as it is for NaN.
    if (std::isnan(offset) || std::abs(offset) > 1)
        return double(lag);
    return double(lag) + offset;
}

} // namespace quintrel
