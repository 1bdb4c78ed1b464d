#pragma once

// Decides where a clip lies on a session's timeline without the user's help: the session's
// sync slates (chirp), the GPS track the camera embeds (goproGps), then engine sound against
// the recorded RPM (rpm), each reported as one outcome. In automatic mode the run stops at the
// first method that applies; on demand every method runs and later finds are offered only.
// The capture-window estimate is a fourth tier the caller appends afterwards
// (appendSessionVideoCaptureWindowTier); the capture-window anchors live here too.
//
// Offsets: session start minus clip start on the wall clock, in ms.

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/data/chaptered_slate_sync.h"
#include "quintrel_core/features/video_sync/data/gopro_gps_sync_detector.h"
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"
#include "quintrel_core/features/video_sync/data/rpm_sync_detector.h"
#include "quintrel_core/features/video_sync/data/slate_sync_detector.h"
#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class Clock;
class SessionTelemetrySample;

// Called when a method starts (no outcome) and when it ends (its outcome).
using VideoAutoSyncProgress
    = std::function<void(VideoAutoSyncMethod method, const std::optional<VideoAutoSyncMethodOutcome> &outcome)>;
using VideoAutoSyncVehicleSamplesLoader = std::function<QCoro::Task<QList<SessionTelemetrySample>>()>;
using VideoAutoSyncGpsSamplesLoader = std::function<QCoro::Task<GpsSampleList>()>;

// One run's inputs: the positional ones first, then the optional ones, each group in
// alphabetical order for designated initialisers.
struct VideoAutoSyncRequest {
    bool anchorIsApproximate = false;
    std::optional<qint64> clipDurationMs;
    QString clipPath;
    std::optional<QDateTime> clipStartWallClock; // UTC
    VideoAutoSyncVehicleSamplesLoader loadObdSamples; // required
    VideoAutoSyncMode mode = VideoAutoSyncMode::automatic;
    VideoAutoSyncProgress onMethod; // may be empty
    SessionRecordingSummary session;
    VideoAutoSyncMethodSet skipped;

    QList<SlateSearchChapter> chapters; // of a split recording, first chapter first
    std::optional<qint64> corroboratedSearchToleranceMs; // set: the anchor is corroborated
    std::optional<qint64> diagnosticOffsetMs; // logged by the RPM detector only
    std::optional<QDateTime> fallbackClipStartWallClock;
    VideoAutoSyncGpsSamplesLoader loadGpsSamples; // empty when the session has no GPS
    std::optional<qint64> rpmWholeClipScanBudgetMs; // none: the detector's own; 0: no scan
    std::optional<qint64> unanchoredScanBudgetMs;
};

// The length of a recording made of chapters, with the rounding slack of whole-second lengths.
struct VideoRecordingLength {
    qint64 durationMs = 0;
    qint64 slackMs = 0;
    bool operator==(const VideoRecordingLength &) const = default;
};

struct VideoClipStartAnchor {
    std::optional<QDateTime> anchor;
    std::optional<QDateTime> fallback;
    bool fromCaptureWindow = false;
    bool operator==(const VideoClipStartAnchor &) const = default;
};

enum class CaptureWindowSameKind { yes, no, undecided };

struct CaptureWindowSeedFit {
    std::optional<qint64> captureMs;
    bool fits = false;
    QString reason; // "lengthMatches", "lengthMismatch", "noCameraStart", ...
    bool operator==(const CaptureWindowSeedFit &) const = default;
};

struct CaptureWindowCorroboration {
    QDateTime anchor;
    qint64 searchToleranceMs = 0;
    int candidateCaptures = 0;
    bool openCapture = false;
    std::optional<qint64> estimateOffsetMs;
    bool operator==(const CaptureWindowCorroboration &) const = default;
};

// A recording already placed on the timeline, as corroboration reads it.
struct PlacedVideoRecording {
    std::optional<qint64> durationMs;
    std::optional<qint64> measuredOffsetMs;
    bool operator==(const PlacedVideoRecording &) const = default;
};

struct CaptureLengthCandidate {
    bool candidate = false;
    std::optional<VideoRecordingLength> length;
    bool operator==(const CaptureLengthCandidate &) const = default;
};

struct IdentifiedCapture {
    qint64 captureMs = 0;
    QDateTime startedAt;
    bool operator==(const IdentifiedCapture &) const = default;
};

class VideoAutoSyncResolver {
public:
    // slateDetector is null without an audio extractor (no ffmpeg). Both detectors and the
    // clock must outlive the resolver and every run.
    VideoAutoSyncResolver(
        const SlateSyncDetector *slateDetector, const GoProGpsSyncDetector &goProDetector, const Clock &clock);
    virtual ~VideoAutoSyncResolver();

    VideoAutoSyncResolver(const VideoAutoSyncResolver &) = delete;
    VideoAutoSyncResolver &operator=(const VideoAutoSyncResolver &) = delete;

    // Over the slate detector's extractor, created on first use; null without a slate detector.
    const RpmSyncDetector *rpmSyncDetector() const;
    bool hasRpmDetector() const { return rpmSyncDetector() != nullptr; }
    QCoro::Task<bool> clipHasEmbeddedGps(QString path) const;

    static bool canAutoApplyChirp(
        bool anchorIsApproximate, const std::optional<QDateTime> &clipStartWallClock, qsizetype slateCount);

    QCoro::Task<VideoAutoSyncBreakdown> resolveDetailed(VideoAutoSyncRequest request) const;

    // Capture-window anchors: pure, UTC instants, whole milliseconds.
    static std::optional<VideoRecordingLength> recordingLength(
        const std::vector<std::optional<qint64>> &chapterLengthsMs);
    static std::optional<qint64> confirmedCaptureLengthMs(const VideoCaptureWindow &window);
    static VideoClipStartAnchor clipStartAnchor(const std::optional<QDateTime> &clipOwnStart,
        const VideoCaptureWindow &window, const std::optional<VideoRecordingLength> &recording);
    static CaptureWindowSeedFit captureWindowSeedFit(const VideoCaptureWindow &window,
        const std::optional<QDateTime> &clipOwnStart, const std::optional<VideoRecordingLength> &recording,
        CaptureWindowSameKind sameKind, qint64 shortfallAllowanceMs);
    static std::optional<CaptureWindowCorroboration> corroborateCaptureWindowAnchor(const VideoCaptureWindow &window,
        const std::optional<VideoRecordingLength> &recording, const QDateTime &sessionStart,
        const std::vector<PlacedVideoRecording> &placed);
    static std::map<qsizetype, IdentifiedCapture> recordingsIdentifiedByCaptureLength(
        const VideoCaptureWindow &window, const std::vector<CaptureLengthCandidate> &candidates);

protected:
    // The detector calls and clip GPS reads of the tiers, one place each so a test can stand
    // in for the detectors.
    virtual QCoro::Task<SlateSyncResult> detectChirp(
        SlateSyncRequest request, QList<SlateSearchChapter> chapters, ClipAudioScopes scopes) const;
    virtual QCoro::Task<GoProGpsSyncResult> detectGoProGps(bool approximate, QString path,
        std::optional<QDateTime> anchor, QDateTime sessionStart, QList<SessionGpsSample> samples) const;
    virtual QCoro::Task<RpmSyncResult> detectRpm(RpmSyncRequest request, ClipAudioScopes scopes) const;
    virtual QCoro::Task<bool> readClipHasEmbeddedGps(QString path) const;
    // UTC µs of media time zero by the clip's GPS clock.
    virtual QCoro::Task<std::optional<qint64>> readClipGpsStartUtcMicros(QString path) const;

private:
    struct Run;
    struct Anchors;
    struct Pass;

    QCoro::Task<Anchors> gpsCorrectedAnchors(std::shared_ptr<Run> run) const;
    QCoro::Task<VideoAutoSyncBreakdown> resolveAround(std::shared_ptr<Run> run, std::optional<QDateTime> anchor,
        bool approximate, std::optional<qint64> toleranceMs, std::optional<qint64> unanchoredBudgetMs,
        std::optional<qint64> rpmBudgetMs) const;
    QCoro::Task<VideoAutoSyncBreakdown> resolveInScopes(std::shared_ptr<Run> run) const;
    QCoro::Task<> chirpTier(std::shared_ptr<Run> run, std::shared_ptr<Pass> pass) const;
    QCoro::Task<> goProTier(std::shared_ptr<Run> run, std::shared_ptr<Pass> pass) const;
    QCoro::Task<> rpmTier(std::shared_ptr<Run> run, std::shared_ptr<Pass> pass) const;
    QCoro::Task<bool> runHasEmbeddedGps(std::shared_ptr<Run> run) const;

    const SlateSyncDetector *m_slateDetector;
    const GoProGpsSyncDetector &m_goProDetector;
    const Clock &m_clock;
    Mp4GoProGpsExtractor m_gpsFile;
    mutable std::unique_ptr<RpmSyncDetector> m_rpmDetector;
};

// Whether the group's recording is the capture the app started, so the camera-start time may
// place it; logs why not when logWithheld is set.
bool sessionVideoRecordingTakesCaptureWindowSeed(
    const QList<SessionVideoSegment> &groupChapters, bool logWithheld, const SessionRecordingSummary &session);

// The capture-window estimate as the fourth tier of a resolver breakdown.
using VideoAutoSyncEstimate = std::function<QCoro::Task<std::optional<qint64>>()>;
QCoro::Task<VideoAutoSyncBreakdown> appendSessionVideoCaptureWindowTier(VideoAutoSyncBreakdown breakdown,
    bool seedApplies, bool estimateAvailable, VideoAutoSyncEstimate estimate, VideoAutoSyncMode mode,
    VideoAutoSyncProgress onMethod, VideoAutoSyncMethodSet skipped);

} // namespace quintrel
