#pragma once

// The slate searches that run on short-lived workers: each takes one request of plain values
// and answers one result. Audio travels as a view into an immutable shared buffer, so a
// worker reads the caller's decoded samples without a copy.

#include "quintrel_core/features/video_sync/data/video_audio_extractor.h"
#include "quintrel_core/features/video_sync/domain/slate_detection.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <span>
#include <vector>

namespace quintrel {

// Samples [start, start + count) of a shared buffer; clamped to the buffer.
struct SharedAudioView {
    SharedAudioSamples samples;
    qsizetype start = 0;
    qsizetype count = 0;

    static SharedAudioView whole(SharedAudioSamples samples);
    std::span<const float> span() const;
};

// One anchored window and the kind the caller expects in it.
struct SlateWindowDetectRequest {
    SharedAudioView audio;
    int sampleRate = 0;
    double minPslr = 8.0;
    QString slateKind;
};

struct SlateWindowDetectResult {
    bool rawCandidatesFound = false;
    std::vector<SlateDetection> detections;
};

// One window, any slate of the kinds (legacy always).
struct SlateSearchRequest {
    SharedAudioView audio;
    int sampleRate = 0;
    double minPslr = 8.0;
    int maxResults = 1;
    QStringList slateKinds;
};

// Detections without their identity conflict, and the candidate counts.
struct SlateSearchPayload {
    std::vector<SlateDetection> detections;
    int directionalChirpCandidates = 0;
    int pairCandidates = 0;
};

struct SlateChunkSpec {
    qsizetype startSample = 0; // within the request's audio
    qsizetype sampleCount = 0;
    int maxResults = 1;

    bool operator==(const SlateChunkSpec &) const = default;
};

// Several chunks of one buffer, searched with one reference bank and spectra cache.
struct SlateChunkSearchRequest {
    SharedAudioView audio;
    int sampleRate = 0;
    double minPslr = 8.0;
    QStringList slateKinds;
    std::vector<SlateChunkSpec> chunks;
};

SlateWindowDetectResult detectSlateEntry(const SlateWindowDetectRequest &request);
SlateSearchPayload detectAllSlatesEntry(const SlateSearchRequest &request);
// One payload per chunk, in order; offsets from each chunk's start.
std::vector<SlateSearchPayload> detectAllSlatesInChunksEntry(const SlateChunkSearchRequest &request);

} // namespace quintrel
