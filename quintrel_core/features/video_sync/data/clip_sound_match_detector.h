#pragma once

// Places a recording or clip (the target) on the session timeline by its sound alone: six
// 16 s windows of each of the (at most two) already placed references that cover enough of
// the session are searched for in the target's sound, around the seeds and, when allowed,
// over the whole target, and an offset is accepted only when several windows agree on one
// line of offset against time, with a small clock drift.
//
// Offsets: own position = session time + offset, in ms.

#include "quintrel_core/features/video_sync/domain/clip_sound_correlation.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

// Loads [startMs, startMs + lengthMs) of a file's own time as 8 kHz mono, lengthMs × 8
// samples; none when the audio cannot be read or the work was cancelled.
using ClipSoundLoader = std::function<QCoro::Task<std::optional<std::vector<float>>>(qint64 startMs, qint64 lengthMs)>;

enum class ClipSoundMatchConfidence { none, medium, high };

QString clipSoundMatchConfidenceName(ClipSoundMatchConfidence confidence); // "high"

struct ClipSoundMatchResult {
    ClipSoundMatchConfidence confidence = ClipSoundMatchConfidence::none;
    qint64 offsetMs = 0;
    int agreeing = 0;
    int compared = 0;
    double correlation = 0; // median score of the agreeing points
    double driftPpm = 0;

    static ClipSoundMatchResult noMatch() { return {}; }
    bool operator==(const ClipSoundMatchResult &) const = default;
};

struct ClipSoundReference {
    QString reference; // the caller's name for it, for logs
    qint64 offsetMs = 0;
    qint64 durationMs = 0;
    ClipSoundLoader loader;

    struct Coverage {
        qint64 startMs = 0;
        qint64 endMs = 0;
        qint64 length() const { return endMs - startMs; }
    };
    Coverage coverage(qint64 sessionDurationMs) const;
};

// One window of a reference, band-passed, at its session time.
struct ClipSoundWindow {
    qint64 start = 0;
    std::vector<float> samples;
    double energy = 0;
};

struct ClipSoundPeak {
    qint64 timeMs = 0; // target's own time
    double score = 0;
    bool operator==(const ClipSoundPeak &) const = default;
};

struct ClipSoundPoint {
    qint64 timeMs = 0;
    qint64 offsetMs = 0;
    double score = 0; // 0 when the peak was ambiguous
};

struct ClipSoundMatchRequest {
    std::vector<qint64> seedOffsetsMs;
    std::function<bool()> isCancelled;
    std::vector<ClipSoundReference> references;
    bool searchWholeFile = false;
    qint64 sessionDurationMs = 0;
    ClipSoundLoader loadTarget;
    qint64 targetDurationMs = 0;
};

struct ClipSoundMatchSettings {
    int sampleRate = 8000;
    qint64 windowLengthMs = 16'000;
    int windowCount = 6;
    qint64 minCoverageMs = 120'000;
    qint64 searchRadiusMs = 90'000;
    qint64 verifyMarginMs = 1500;
    qint64 fineToleranceMs = 25;
    double scoreDivisor = 100.0;
    int searchPeaks = 3;
    double minPointScore = 0.17;
    double highMedianScore = 0.2;
    int minAgreeing = 3;
    double peakRatio = 1.5;
    double bandLowHz = 80.0;
    double bandHighHz = 2000.0;
};

double clipSoundMedian(std::vector<double> values);
bool clipSoundBetter(const ClipSoundMatchResult &candidate, const ClipSoundMatchResult &kept);

class ClipSoundMatchDetector {
public:
    explicit ClipSoundMatchDetector(ClipSoundMatchSettings settings = {}) : m_settings(settings) {}

    // Never fails for lack of a match; loader and worker errors propagate.
    QCoro::Task<ClipSoundMatchResult> match(ClipSoundMatchRequest request) const;

    static qint64 samplesOf(qint64 ms) { return ms * 8000 / 1000; }

    // One peak list per window, or none when cancelled or a read gave nothing. The windows
    // must outlive the scan.
    QCoro::Task<std::optional<std::vector<std::vector<ClipSoundPeak>>>>
    scanMany(std::vector<const ClipSoundWindow *> windows, ClipSoundLoader loader, qint64 startMs,
             qint64 endMs, std::function<bool()> isCancelled, int peaks, qint64 separationMs = 2000) const;
    // window must outlive the scan.
    QCoro::Task<std::optional<std::vector<ClipSoundPeak>>> scan(const ClipSoundWindow &window, ClipSoundLoader loader,
                                                                qint64 startMs, qint64 endMs,
                                                                std::function<bool()> isCancelled, int peaks,
                                                                qint64 separationMs = 2000) const;

    // The line most points agree on, fitted with a clamped drift.
    ClipSoundMatchResult consensus(const std::vector<ClipSoundPoint> &points, qint64 sessionDurationMs) const;
    // Clamped to the target, shorter than a window dropped, sorted and merged.
    std::vector<std::pair<qint64, qint64>> merged(std::vector<std::pair<qint64, qint64>> ranges,
                                                  qint64 targetDurationMs) const;

private:
    ClipSoundBand band() const { return {m_settings.bandLowHz, m_settings.bandHighHz}; }
    QCoro::Task<ClipSoundMatchResult> matchAgainst(const ClipSoundReference &reference,
                                                   const ClipSoundMatchRequest &request) const;
    QCoro::Task<ClipSoundMatchResult> verifyAll(const std::vector<qint64> &candidates,
                                                const std::vector<ClipSoundWindow> &windows,
                                                const ClipSoundMatchRequest &request) const;
    QCoro::Task<ClipSoundMatchResult> verify(qint64 candidate, const std::vector<ClipSoundWindow> &windows,
                                             const ClipSoundMatchRequest &request) const;

    ClipSoundMatchSettings m_settings;
};

} // namespace quintrel
