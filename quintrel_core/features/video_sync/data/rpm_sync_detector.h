#pragma once

// Places a clip on the session timeline by its engine sound against the session's recorded
// RPM. With a wall-clock anchor it searches ±20 s around it (then ±60 s for an approximate
// anchor) over the 180 s of overlap where the engine speed varies most; without one it
// scans the whole clip within a time budget: coarse spectra of 120 s chunks, a ranking of
// every lag, and the anchored match verifying the best few.
//
// Offsets: clip time = session time + offset, in ms.

#include "quintrel_core/features/video_sync/data/video_audio_extractor.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quintrel {

class Clock;
class SessionTelemetrySample;

// The sync resolution maps these by position: keep the order.
enum class RpmSyncConfidence { high, medium, none };

QString rpmSyncConfidenceName(RpmSyncConfidence confidence); // "high"

struct RpmSyncResult {
    RpmSyncConfidence confidence = RpmSyncConfidence::none;
    qint64 offsetMs = 0; // also filled when a match was rejected
    double correlation = 0;
    double margin = 0;
    int validBins = 0;

    static RpmSyncResult none() { return {}; }
    bool operator==(const RpmSyncResult &) const = default;
};

// One vehicle sample that reported an engine speed of at least 1.
struct RpmReading {
    qint64 elapsedMs = 0;
    qint64 rpm = 0;
    bool operator==(const RpmReading &) const = default;
};

std::vector<RpmReading> rpmReadingsOf(const QList<SessionTelemetrySample> &samples);

// RPM every binMs from startMs, interpolated over gaps of at most 1.2 s and held for 1.2 s
// after a reading; 0 where there is no value. Readings in ascending time.
std::vector<float> binRpm(std::span<const RpmReading> readings, qint64 startMs, qint64 binMs, qint64 endMs);

struct RpmActiveWindow {
    double activity = 0;
    qint64 fromMs = 0;
    qint64 toMs = 0;
    bool operator==(const RpmActiveWindow &) const = default;
};

struct RpmWindowStart {
    double activity = 0;
    qint64 startMs = 0;
    bool operator==(const RpmWindowStart &) const = default;
};

// The first start (from fromMs in strides, while start + windowMs fits before toMs) with the
// strictly greatest activity.
RpmWindowStart mostActiveWindowStart(const std::function<double(qint64)> &activityAt, qint64 fromMs, qint64 windowMs,
                                     qint64 strideMs, qint64 toMs);

// At most windowMs of the overlap where the summed RPM change is largest.
RpmActiveWindow selectActiveRpmWindow(std::span<const RpmReading> readings, qint64 overlapEndMs, qint64 overlapStartMs,
                                      qint64 windowMs);

struct RpmSyncRequest {
    bool anchorIsApproximate = false;
    std::optional<qint64> clipDurationMs;
    QString clipPath;
    std::optional<QDateTime> clipStartWallClock;
    std::optional<qint64> diagnosticOffsetMs;
    QDateTime sessionStart;
    QList<SessionTelemetrySample> samples; // ascending elapsedMs
    std::optional<qint64> wholeClipScanBudgetMs; // none: no limit; 0: no whole-clip scan
};

struct RpmSyncSettings {
    qint64 searchRadiusMs = 20'000;
    qint64 wideSearchRadiusMs = 60'000;
    int sampleRate = 8000;
    int binMs = 25;
    qint64 maxAnalysisWindowMs = 180'000;
    double mediumCorrelation = 0.15;
    double highCorrelation = 0.22;
    double minMargin = 0.10;
    qint64 minOverlapMs = 40'000;
    qint64 maxRpmGapMs = 1200;
    qint64 halvesToleranceMs = 300;
    qint64 scanStepMs = 100;
    qint64 scanChunkMs = 120'000;
    int maxScanCandidates = 3;
};

class RpmSyncDetector {
public:
    // extractor and clock must outlive the detector and every detect call.
    RpmSyncDetector(const VideoAudioExtractor &extractor, const Clock &clock, RpmSyncSettings settings = {})
        : m_extractor(extractor), m_clock(clock), m_settings(settings)
    {
    }

    // Never fails for want of data: that is the empty result. Extractor and worker errors
    // propagate.
    QCoro::Task<RpmSyncResult> detect(RpmSyncRequest request, ClipAudioScopes clipAudio = {}) const;

    const VideoAudioExtractor &extractor() const { return m_extractor; }
    const RpmSyncSettings &settings() const { return m_settings; }

private:
    struct Around;
    struct Scan;

    QCoro::Task<RpmSyncResult> detectAround(const Around &around, qint64 anchorOffsetMs, qint64 radiusMs,
                                            int level) const;
    QCoro::Task<RpmSyncResult> attempt(const Around &around, qint64 anchorOffsetMs, qint64 radiusMs, int level,
                                       qint64 fromMs, qint64 toMs) const;
    QCoro::Task<RpmSyncResult> scanWholeClip(const Scan &scan) const;

    const VideoAudioExtractor &m_extractor;
    const Clock &m_clock;
    RpmSyncSettings m_settings;
};

} // namespace quintrel
