#pragma once

// Places a clip on the session timeline by the sync slates its audio heard. With a wall-clock
// anchor it searches a window around each slate's expected place (20 s, then 60 s for an
// approximate anchor) and takes the largest cluster of agreeing offsets; without one, or when
// an approximate anchor finds nothing it can trust, it scans the whole clip and fits the hits
// to the session's slates on one clock line with a little drift.
//
// Offsets: clip time = session time + offset, in ms.

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/video_sync/data/slate_detection_workers.h"
#include "quintrel_core/features/video_sync/data/video_audio_extractor.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class Clock;

// The sync resolution maps these by position: keep the order.
enum class SlateSyncConfidence { high, medium, none };

QString slateSyncConfidenceName(SlateSyncConfidence confidence); // "high"

// One detection read as evidence for one session slate.
struct SlateSyncCandidate {
    QString slateKind;
    qint64 offsetMs = 0; // clipMs minus the slate's session position
    qint64 clipMs = 0;
    double pslr = 0;
    bool identified = false; // the chirp pattern named this very kind
    bool ambiguous = false;  // might belong to another slate or event

    bool operator==(const SlateSyncCandidate &) const = default;
};

struct SlateSyncResult {
    SlateSyncConfidence confidence = SlateSyncConfidence::none;
    qint64 offsetMs = 0;
    std::vector<SlateSyncCandidate> candidates; // strongest first
    int agreement = 0;

    static SlateSyncResult none() { return {}; }
    bool operator==(const SlateSyncResult &) const = default;
};

// What one detect call runs within: the clip audio scopes of its sync run, and whether the
// detector's debug and info lines are demoted to trace (searches of further chapters).
struct SlateSyncContext {
    ClipAudioScopes clipAudio;
    bool detailAtTrace = false;

    SlateSyncContext withDetailAtTrace() const { return {clipAudio, true}; }
};

struct SlateSyncRequest {
    bool anchorIsApproximate = false;
    std::optional<qint64> clipDurationMs;
    QString clipPath;
    std::optional<QDateTime> clipStartAnchor; // wall-clock instant of the clip's time zero
    std::optional<qint64> corroboratedSearchToleranceMs;
    QDateTime sessionStart;
    QList<SessionAudioSlate> slates;
    std::optional<qint64> unanchoredScanBudgetMs; // none: no limit; 0: no whole-clip scan
};

struct SlateSyncSettings {
    qint64 searchToleranceMs = 20'000;
    qint64 wideSearchToleranceMs = 60'000;
    qint64 unanchoredChunkDurationMs = 14'000;
    int sampleRate = 16'000;
    double minPslr = 8.0;
    qint64 agreementToleranceMs = 50;
    double maxClockDriftPpm = 250.0;
    int detectionWorkers = defaultDetectionWorkers();

    // The processor count less one, 1 to 4; the default reads this machine's count once.
    static int detectionWorkersFor(int processors);
    static int defaultDetectionWorkers();
};

// One slate heard somewhere in a clip by the whole-clip scan.
struct UnanchoredSlateHit {
    qint64 clipMs = 0;
    double pslr = 0;
    std::optional<QString> slateKind;

    bool operator==(const UnanchoredSlateHit &) const = default;
};

struct UnanchoredHypothesis {
    qsizetype hitIndex = 0;
    qsizetype slateIndex = 0;
    SlateSyncCandidate candidate;
};

struct UnanchoredAlignment {
    std::vector<UnanchoredHypothesis> hypotheses;
    double sessionStartOffsetMs = 0;
    double clockDriftPpm = 0;
    double maxResidualMs = 0;

    QString assignmentKey() const;
};

// The outcome of trying every ordered assignment of hits to slates: the largest agreement, how
// many fits share it within 0.5 ms of the best residual, and the fit when only one does.
struct UnanchoredAssignment {
    bool anyFit = false;
    size_t bestAgreement = 0;
    double bestResidualMs = 0;
    size_t tiedAlignments = 0;
    std::optional<UnanchoredAlignment> unique;
};

struct UnanchoredChunkWindow {
    qint64 startMs = 0;
    qint64 durationMs = 0;
    bool operator==(const UnanchoredChunkWindow &) const = default;
};

struct UnanchoredTile {
    qint64 startMs = 0;
    qint64 endMs = 0;
    std::vector<qint64> chunkStarts; // in scan order
    bool operator==(const UnanchoredTile &) const = default;
};

struct UnanchoredSlice {
    qint64 startMs = 0;
    qsizetype startSample = 0;
    qsizetype sampleCount = 0;
    bool operator==(const UnanchoredSlice &) const = default;
};

class SlateSyncDetector {
public:
    // extractor and clock must outlive the detector and any decode it leaves running.
    SlateSyncDetector(const VideoAudioExtractor &extractor, const Clock &clock, SlateSyncSettings settings = {})
        : m_extractor(extractor), m_clock(clock), m_settings(settings)
    {
    }

    // Never fails for missing audio or failed workers: those are misses and log lines.
    QCoro::Task<SlateSyncResult> detect(SlateSyncRequest request, SlateSyncContext context = {}) const;

    const VideoAudioExtractor &extractor() const { return m_extractor; }
    const SlateSyncSettings &settings() const { return m_settings; }

    // The largest set of distinct events whose offsets lie within 50 ms of one item's, items in
    // order of preference; ties keep the earlier centre.
    template <typename T>
    static std::vector<T> largestAgreeingCluster(const std::vector<T> &items, const std::function<QString(const T &)> &eventKey,
                                                 const std::function<qint64(const T &)> &offsetMs, qint64 toleranceMs = 50)
    {
        auto independent = [&](const std::vector<T> &list) {
            std::vector<T> kept;
            std::vector<QString> keys;
            for (const T &item : list) {
                const QString key = eventKey(item);
                if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                    keys.push_back(key);
                    kept.push_back(item);
                }
            }
            return kept;
        };
        if (items.empty())
            return {};
        std::vector<T> best = independent({items.front()});
        for (const T &centre : items) {
            std::vector<T> members;
            for (const T &item : items) {
                if (std::llabs(offsetMs(item) - offsetMs(centre)) <= toleranceMs)
                    members.push_back(item);
            }
            auto cluster = independent(members);
            if (cluster.size() > best.size())
                best = std::move(cluster);
        }
        return best;
    }

    // Kind and session position: names one physical slate.
    static QString slateEventKey(const SlateSyncCandidate &candidate);

    // Steps of the whole-clip scan and its alignment, exposed for their tables of cases.
    static void mergeUnanchoredHit(std::vector<UnanchoredSlateHit> &hits, const UnanchoredSlateHit &hit);
    // The assignment is exhaustive (up to 24 hits), so it runs on a worker and the caller awaits it.
    QCoro::Task<SlateSyncResult> combineUnanchored(QString clipPath, std::vector<UnanchoredSlateHit> hits,
                                                   QDateTime sessionStart, QList<SessionAudioSlate> slates,
                                                   SlateSyncContext context = {}) const;
    QCoro::Task<std::pair<int, SlateSyncResult>> alignUnanchoredHits(QString clipPath, std::vector<UnanchoredSlateHit> hits,
                                                                     QDateTime sessionStart, QList<SessionAudioSlate> slates,
                                                                     SlateSyncContext context = {}) const;
    // Pure: slates sorted by emission, positions their ms from the session start.
    static UnanchoredAssignment assignUnanchoredHits(const std::vector<UnanchoredSlateHit> &hits,
                                                     const QList<SessionAudioSlate> &sortedSlates,
                                                     const std::vector<qint64> &positions, double maxClockDriftPpm);
    static std::optional<UnanchoredAlignment> fitUnanchoredAlignment(const std::vector<UnanchoredHypothesis> &hypotheses,
                                                                     double maxClockDriftPpm);
    static std::vector<qint64> unanchoredChunkStarts(qint64 chunkMs, qint64 clipDurationMs, qint64 overlapMs);
    static std::vector<UnanchoredTile> unanchoredTiles(const std::vector<qint64> &chunkStarts, qint64 chunkMs,
                                                       qint64 clipDurationMs);
    static std::optional<std::vector<UnanchoredSlice>> sliceTile(const VideoAudioWindow &window,
        const std::vector<UnanchoredChunkWindow> &chunkWindows, qint64 slateDurationMs);

private:
    struct SearchPass;

    QCoro::Task<SearchPass> searchPass(const SlateSyncRequest &request, qint64 toleranceMs, SlateSyncContext context) const;
    QCoro::Task<std::vector<SlateDetection>> detectInWindow(VideoAudioWindow window, QString slateKind,
                                                            SlateSyncContext context) const;
    SlateSyncResult combine(const SearchPass &pass, const SlateSyncRequest &request, bool wide,
                            const SlateSyncContext &context) const;
    QStringList siblingsMissingFromImpliedPositions(const SlateSyncCandidate &candidate, const SearchPass &pass,
                                                    const SlateSyncRequest &request) const;
    QCoro::Task<SlateSyncResult> detectWithoutWallClockAnchor(SlateSyncRequest request, SlateSyncContext context) const;
    QCoro::Task<std::vector<std::vector<SlateDetection>>> detectAllInChunks(VideoAudioWindow window,
        std::vector<SlateChunkSpec> chunks, QStringList slateKinds, SlateSyncContext context) const;
    QCoro::Task<std::vector<SlateDetection>> detectAllInWindow(VideoAudioWindow window, int maxResults,
                                                               QStringList slateKinds, SlateSyncContext context) const;

    const VideoAudioExtractor &m_extractor;
    const Clock &m_clock;
    SlateSyncSettings m_settings;
};

} // namespace quintrel
