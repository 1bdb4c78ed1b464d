#pragma once

// Sync slates in one window of mono clip audio. Two lines of evidence: directional chirps
// paired at the slate's 1.0 s spacing, and whole-slate pattern traces (two chirp traces
// added at that lag). Detections within 5 ms are grouped, each group is classified by the
// directions its halves sweep, and the largest set of non-overlapping slates is kept.

#include "quintrel_core/features/video_sync/domain/chirp_detector.h"
#include "quintrel_core/features/video_sync/domain/sync_chirp.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quintrel {

struct SlateChirpReference {
    std::vector<float> inPhase;
    std::vector<float> quadrature;
};

// The references of one rate, rendered once and shared by every window of a search.
struct SlateReferenceBank {
    static SlateReferenceBank render(int sampleRate);

    const SlateChirpReference &operator[](SyncChirpDirection direction) const
    {
        return direction == SyncChirpDirection::up ? up : down;
    }

    int sampleRate = 0;
    SlateChirpReference up;
    SlateChirpReference down;
    qsizetype chirpSamples = 0;
    qsizetype secondChirpOffset = 0; // start of the first chirp to the start of the second
    qsizetype timingTolerance = 0;   // 5 ms
    qsizetype envelopeExclusion = 0; // 250 us
};

struct SlateEnvelope {
    double magnitude = 0;
    double sharpness = 0;
    qsizetype start = 0;
};

// One slate found in a window: where its first chirp starts, from the window's start.
struct SlateDetection {
    double offsetMicros = 0;
    double pslr = 0;
    std::optional<QString> identifiedSlateKind;
    bool identityConflict = false;

    bool operator==(const SlateDetection &) const = default;
};

struct SlatePairSearch {
    std::vector<SlateDetection> detections;
    int directionalChirpCandidates = 0;
    int pairCandidates = 0;
};

struct SlateSearchOptions {
    std::optional<QString> acceptedSlateKind;
    const SlateReferenceBank *referenceBank = nullptr; // built for the same rate
    ChirpReferenceSpectra *referenceSpectra = nullptr;
    ChirpWorkspace *workspace = nullptr; // reused across the windows of one worker
};

SlatePairSearch detectSlates(std::span<const float> audio, int maxResults, const std::vector<SyncSlatePattern> &patterns,
                             int sampleRate, double minPslr, const SlateSearchOptions &options = {});

// The phase-insensitive envelope of one chirp around a position; none when no start fits.
std::optional<SlateEnvelope> strongestSlateEnvelope(std::span<const float> audio, qsizetype centre,
    const SlateChirpReference &reference, qsizetype exclusion, qsizetype radius);

// The pattern whose halves dominate at a start sample, by a factor of 1.5 each.
std::optional<SyncSlatePattern> classifySlatePatternAt(std::span<const float> audio, const SlateReferenceBank &bank,
                                                       qsizetype startSample);

// legacy always, plus the pattern of every kind; in declaration order.
std::vector<SyncSlatePattern> slatePatternsForKinds(const QStringList &kinds);

// The most detections that lie a slate duration apart, then the highest total PSLR.
std::vector<SlateDetection> selectNonOverlappingSlateDetections(const std::vector<SlateDetection> &detections,
                                                                int maximum);

// Max-cardinality selection of intervals: item i may be followed by items from next[i] on.
struct IntervalChoice {
    qsizetype item = 0;
    qsizetype nextIndex = 0;
    double score = 0;
    double start = 0;
};
std::vector<qsizetype> selectMaxCardinalityIntervals(const std::function<std::vector<IntervalChoice>(qsizetype)> &choicesAt,
                                                     qsizetype count, int maximum);

} // namespace quintrel
