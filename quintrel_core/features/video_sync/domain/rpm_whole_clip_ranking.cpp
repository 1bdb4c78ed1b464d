/*
 * Scores how well an RPM trace fits a clip's audio at different whole-step shifts. The audio is
 * first reduced to one row of band bins and one energy per step; the ranking reads such rows in
 * chunks, averages the harmonic share of the energy over the overlap and compares each average
 * with those of nearby shifts. The most prominent shifts that keep their distance from each other
 * become candidates. Rows and harmonic table must come from the same band, as bins are addressed
 * by their position in the row.
 */
#include "quintrel_core/features/video_sync/domain/rpm_whole_clip_ranking.h"

#include "quintrel_core/features/video_sync/domain/engine_harmonic_match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace quintrel {

CoarseSpectrum coarseBandSpectrum(const CoarseSpectrumRequest &request)
{
    CoarseSpectrum out;
    const auto band = EngineAnalysisBand::forRate(request.sampleRate);
    out.firstBin = band.firstBin;
    out.binHz = band.binWidthHz;
    if (band.isEmpty() || !request.samples || request.stepCount < 1)
        return out;
    const int bins = band.bandBins();
    out.binCount = bins;
    out.spectrogram.assign(size_t(request.stepCount) * size_t(bins), 0.0f);
    out.stepEnergies.assign(size_t(request.stepCount), 0.0);
    const auto &samples = *request.samples;
    const qint64 total = qint64(samples.size());
    EngineBandFrameScratch scratch;
    for (qsizetype i = 0; i < request.stepCount; ++i) {
        const double at = double(request.sampleRate)
                          * double(request.firstStepMs + request.stepMs * i - request.windowStartMs) / 1000.0;
        const qint64 start = qint64(std::llround(at));
        // A step whose frame is not wholly inside the samples keeps a zero row and zero energy,
        // which the ranking skips.
        if (start < 0 || start + kEngineFrameSize > total)
            continue;
        const std::span<const float> frame(samples.data() + start, kEngineFrameSize);
        const std::span<float> row(out.spectrogram.data() + size_t(i) * size_t(bins), size_t(bins));
        out.stepEnergies[size_t(i)] = scratch.peakPickFrame(frame, band, row);
    }
    return out;
}

WholeClipRanking rankWholeClipOffsets(const WholeClipRankRequest &request)
{
    WholeClipRanking ranking;
    const qint64 R = qint64(request.rpmBins.size());
    const qint64 S = qint64(request.stepEnergies.size());
    const qint64 M = std::max<qint64>(1, request.minOverlapSteps);
    const qint64 perChunk = std::max<qint64>(1, request.stepsPerChunk);
    const int bins = request.binCount;
    // A shift L pairs RPM step j with audio step L + j. The range runs from M - R to S - M: with R
    // = 100, S = 300 and M = 20 that is -80 to 280, or n = 361 shifts.
    const qint64 L0 = M - R;
    if (S - M < L0 || bins < 1)
        return ranking;
    const qint64 n = S + R - 2 * M + 1;
    const auto table = harmonicBinTable(request.rpmBins, bins, request.firstBin, request.binHz);

    // Running sum of RPM changes, so the activity of a window is one subtraction. A change to or
    // from a missing value (0) adds nothing.
    std::vector<double> prefix(size_t(R) + 1, 0.0);
    for (qint64 j = 0; j < R; ++j) {
        const float a = request.rpmBins[size_t(j)];
        const float b = j > 0 ? request.rpmBins[size_t(j - 1)] : 0.0f;
        const double activity = j > 0 && a > 0 && b > 0 ? std::abs(double(a) - double(b)) : 0.0;
        prefix[size_t(j) + 1] = prefix[size_t(j)] + activity;
    }

    const qint64 W = std::max<qint64>(1, request.windowSteps);
    const qint64 stride = std::max<qint64>(1, request.windowStrideSteps);
    std::vector<double> scores(size_t(n), kUnscoredShift);
    for (qint64 lag = 0; lag < n; ++lag) {
        const qint64 L = L0 + lag;
        qint64 jFrom = std::max<qint64>(0, -L);
        qint64 jTo = std::min<qint64>(R, S - L);
        // Still needed inside the range: a trace shorter than M never overlaps enough at any
        // shift.
        if (jTo - jFrom < M)
            continue;
        // A long overlap is scored only over the window where the RPM changes most; ties keep the
        // earliest. A window shorter than M would leave such shifts unscored.
        if (jTo - jFrom > W) {
            qint64 bestStart = jFrom;
            double bestActivity = -1.0;
            for (qint64 j0 = jFrom; j0 + W <= jTo; j0 += stride) {
                const double activity = prefix[size_t(j0 + W)] - prefix[size_t(j0)];
                if (activity > bestActivity) {
                    bestActivity = activity;
                    bestStart = j0;
                }
            }
            jFrom = bestStart;
            jTo = bestStart + W;
        }
        double sum = 0;
        qint64 counted = 0;
        for (qint64 j = jFrom; j < jTo; ++j) {
            if (!(request.rpmBins[size_t(j)] > 0))
                continue;
            const qint64 step = L + j;
            const double energy = request.stepEnergies[size_t(step)];
            if (!(energy > 0))
                continue;
            // With 100 steps per chunk, step 250 is row 50 of chunk 2. Absent or short chunks are
            // skipped, not scored as zero.
            const size_t chunk = size_t(step / perChunk);
            if (chunk >= request.chunkSpectra.size() || !request.chunkSpectra[chunk])
                continue;
            const auto &rows = *request.chunkSpectra[chunk];
            const size_t row = size_t(step % perChunk);
            if ((row + 1) * size_t(bins) > rows.size())
                continue;
            sum += harmonicFraction(rows.data() + row * size_t(bins), table.data() + size_t(j) * kEngineHarmonicCount,
                                    energy);
            ++counted;
        }
        // Only steps with RPM, energy and a spectrum count, so a long overlap with many gaps can
        // still go unscored.
        if (counted >= M) {
            scores[size_t(lag)] = sum / double(counted);
            ++ranking.scoredOffsets;
        }
    }

    std::vector<double> scorePrefix(size_t(n) + 1, 0.0);
    std::vector<qint64> countPrefix(size_t(n) + 1, 0);
    for (qint64 i = 0; i < n; ++i) {
        // The unscored marker must stay at or below -1 for this test and the later ones to leave
        // it out.
        const bool scored = scores[size_t(i)] > -1.0;
        scorePrefix[size_t(i) + 1] = scorePrefix[size_t(i)] + (scored ? scores[size_t(i)] : 0.0);
        countPrefix[size_t(i) + 1] = countPrefix[size_t(i)] + (scored ? 1 : 0);
    }
    const qint64 P = std::max<qint64>(0, request.prominenceRadiusSteps);
    std::vector<std::pair<double, qint64>> prominent;
    for (qint64 i = 0; i < n; ++i) {
        if (!(scores[size_t(i)] > -1.0))
            continue;
        const qint64 from = std::max<qint64>(0, i - P);
        const qint64 to = std::min<qint64>(n, i + P + 1);
        // The range includes shift i itself, which is scored, so the divisor is at least 1.
        const double mean = (scorePrefix[size_t(to)] - scorePrefix[size_t(from)])
                            / double(countPrefix[size_t(to)] - countPrefix[size_t(from)]);
        prominent.push_back({scores[size_t(i)] - mean, i});
    }
    // Being stable, the sort leaves equal prominences in ascending order of shift.
    std::stable_sort(prominent.begin(), prominent.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<qint64> picked;
    for (const auto &[prominence, i] : prominent) {
        if (qsizetype(picked.size()) >= std::max(1, request.maxCandidates))
            break;
        // The distance is inclusive: with a separation of 4, a pick at 50 rules out 46 to 54.
        const bool near = std::any_of(picked.begin(), picked.end(),
                                      [&](qint64 p) { return std::llabs(p - i) <= request.separationSteps; });
        if (near)
            continue;
        picked.push_back(i);
        // Turns the index back into time: L0 = -80, i = 100 and 50 ms steps give the base plus
        // 1,000 ms.
        ranking.candidates.push_back({request.offsetBaseMs + (L0 + i) * request.stepMs, prominence, scores[size_t(i)]});
    }

    if (request.diagnosticOffsetMs && request.stepMs > 0) {
        // The reverse of the candidate conversion, rounded to the nearest step; a shift out of
        // range or unscored leaves the diagnostic score unset.
        const qint64 u = qint64(std::llround(double(*request.diagnosticOffsetMs - request.offsetBaseMs)
                                             / double(request.stepMs)))
                         - L0;
        if (u >= 0 && u < n && scores[size_t(u)] > -1.0)
            ranking.diagnosticScore = scores[size_t(u)];
    }
    return ranking;
}

} // namespace quintrel
