/*
 * Scores how well several short templates line up with a longer chunk by multiplying spectra
 * rather than sliding samples. clipSoundCorrelationPeaks transforms and band-limits the chunk
 * once, then reuses that spectrum for each template of the common length. The inverse of the same
 * spectrum supplies the window energies that normalise the scores, so signal and energy cover the
 * same band. Templates get no filtering here: content outside the band still counts in their
 * energy and lowers their scores.
 */
#include "quintrel_core/features/video_sync/domain/clip_sound_correlation.h"

#include "quintrel_core/features/video_sync/domain/fft.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

void clipSoundBandLimit(std::span<double> re, std::span<double> im, ClipSoundBand band)
{
    const qsizetype d = qsizetype(re.size());
    for (qsizetype i = 0; i <= d / 2; ++i) {
        // At d = 8192 a bin is about 0.977 Hz wide, so with the default band bin 81 (79.1 Hz) is
        // zeroed and bin 82 (80.1 Hz) stays.
        const double hz = double(i) * kClipSoundRate / double(d);
        if (hz >= band.lowHz && hz <= band.highHz)
            continue;
        re[size_t(i)] = im[size_t(i)] = 0.0;
        // The mirrored bin must go too, or the inverse would no longer be real. With d = 8, bin 3
        // pairs with 5, while 0 and 4 have no partner.
        if (i > 0 && i < d - i)
            re[size_t(d - i)] = im[size_t(d - i)] = 0.0;
    }
}

std::vector<float> clipSoundBandPassed(std::span<const float> samples, ClipSoundBand band)
{
    const qsizetype n = qsizetype(samples.size());
    const qsizetype d = Fft::nextPowerOfTwo(std::max<qsizetype>(n, 1));
    std::vector<double> re(size_t(d), 0.0), im(size_t(d), 0.0);
    std::copy(samples.begin(), samples.end(), re.begin());
    Fft::forward(re, im);
    clipSoundBandLimit(re, im, band);
    Fft::inverse(re, im);
    std::vector<float> out(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        out[size_t(i)] = float(re[size_t(i)]);
    return out;
}

double clipSoundEnergy(std::span<const float> samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * double(s);
    return sum;
}

std::vector<std::vector<ClipSoundLagPeak>> clipSoundCorrelationPeaks(const ClipSoundCorrelationJob &job)
{
    std::vector<std::vector<ClipSoundLagPeak>> out(job.templates.size());
    const qsizetype N = qsizetype(job.chunk.size());
    if (job.templates.empty())
        return out;
    const qsizetype M = qsizetype(job.templates.front().size());
    if (N < M || M < 1)
        return out;
    // The product of spectra correlates circularly, yet no lag read later wraps: the last one, N -
    // M, ends at sample N - 1, which is below d.
    const qsizetype d = Fft::nextPowerOfTwo(N);
    std::vector<double> yr(size_t(d), 0.0), yi(size_t(d), 0.0);
    std::copy(job.chunk.begin(), job.chunk.end(), yr.begin());
    Fft::forward(yr, yi);
    clipSoundBandLimit(yr, yi, job.band);
    std::vector<double> br = yr, bi = yi;
    Fft::inverse(br, bi);
    // Running sum of squares: prefix[k + M] - prefix[k] is the energy under a template at lag k,
    // without a loop per lag.
    std::vector<double> prefix(size_t(N) + 1, 0.0);
    for (qsizetype k = 0; k < N; ++k)
        prefix[size_t(k) + 1] = prefix[size_t(k)] + br[size_t(k)] * br[size_t(k)];
    const double floor = double(M) * 1e-8;
    const qsizetype lags = N - M + 1;

    std::vector<double> tr(static_cast<size_t>(d)), ti(static_cast<size_t>(d)), scores(static_cast<size_t>(lags));
    for (size_t t = 0; t < job.templates.size(); ++t) {
        const auto &tmpl = job.templates[t];
        // A template of another length keeps its empty list, so results stay aligned with the
        // templates by index.
        if (qsizetype(tmpl.size()) != M)
            continue;
        std::fill(tr.begin(), tr.end(), 0.0);
        std::fill(ti.begin(), ti.end(), 0.0);
        std::copy(tmpl.begin(), tmpl.end(), tr.begin());
        const double et = clipSoundEnergy(tmpl);
        Fft::forward(tr, ti);
        for (qsizetype k = 0; k < d; ++k) {
            // Chunk times the conjugate of the template, which gives correlation rather than
            // convolution. Both parts are computed before either array is overwritten.
            const double r = yr[size_t(k)] * tr[size_t(k)] + yi[size_t(k)] * ti[size_t(k)];
            const double i = yi[size_t(k)] * tr[size_t(k)] - yr[size_t(k)] * ti[size_t(k)];
            tr[size_t(k)] = r;
            ti[size_t(k)] = i;
        }
        Fft::inverse(tr, ti);
        const double rootEt = std::sqrt(et);
        for (qsizetype k = 0; k < lags; ++k) {
            const double w = prefix[size_t(k + M)] - prefix[size_t(k)];
            const bool usable = w > floor || std::isnan(w);
            const double score = usable ? std::abs(tr[size_t(k)]) / (std::sqrt(w) * rootEt) : 0.0;
            // A silent template or a non-number never becomes a peak.
            scores[size_t(k)] = std::isfinite(score) ? score : 0.0;
        }
        for (int p = 0; p < job.peaksWanted; ++p) {
            qsizetype best = -1;
            double bestScore = 0;
            for (qsizetype k = 0; k < lags; ++k) {
                if (scores[size_t(k)] > bestScore) {
                    bestScore = scores[size_t(k)];
                    best = k;
                }
            }
            if (best < 0)
                break;
            out[t].push_back({best, bestScore});
            // Clears the peak and its neighbours, both ends included: best = 100 with an exclusion
            // of 40 wipes 60..140. Zeroed lags cannot win again because the search needs a score
            // above 0.
            const qsizetype from = std::max<qsizetype>(0, best - job.exclusionSamples);
            const qsizetype to = std::min<qsizetype>(lags - 1, best + job.exclusionSamples);
            std::fill(scores.begin() + from, scores.begin() + to + 1, 0.0);
        }
    }
    return out;
}

} // namespace quintrel
