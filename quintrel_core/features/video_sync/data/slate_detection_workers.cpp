/*
 * Searches views of shared audio for slates and packs what detectSlates finds into plain values.
 * Each entry takes one request and passes a clamped span of its audio to the same search. One
 * entry accepts a single expected kind, one covers a whole view for several kinds, and one repeats
 * the search over chunks of a view. The reference bank and spectra cache live on the stack of a
 * call, so concurrent calls share only the sample buffer, which they just read.
 */
#include "quintrel_core/features/video_sync/data/slate_detection_workers.h"

#include <algorithm>

namespace quintrel {
namespace {

constexpr int kAnchoredSlateMaxResults = 16;

SlateSearchPayload slateSearchPayload(const SlatePairSearch &search)
{
    SlateSearchPayload payload;
    for (const auto &detection : search.detections) {
        SlateDetection reported = detection;
        // Clears the conflict flag on a copy, so whoever reads the payload sees false here
        // whatever the search reported.
        reported.identityConflict = false;
        payload.detections.push_back(reported);
    }
    payload.directionalChirpCandidates = search.directionalChirpCandidates;
    payload.pairCandidates = search.pairCandidates;
    return payload;
}

} // namespace

SharedAudioView SharedAudioView::whole(SharedAudioSamples samples)
{
    // The size is read before samples is moved from; a null buffer gives a count of 0.
    const qsizetype count = samples ? qsizetype(samples->size()) : 0;
    return {std::move(samples), 0, count};
}

// With 1000 samples, start 900 and count 200 give the last 100; a start past the end gives an
// empty span.
std::span<const float> SharedAudioView::span() const
{
    if (!samples)
        return {};
    const qsizetype size = qsizetype(samples->size());
    const qsizetype from = std::clamp<qsizetype>(start, 0, size);
    const qsizetype length = std::clamp<qsizetype>(count, 0, size - from);
    return std::span<const float>(samples->data() + from, size_t(length));
}

SlateWindowDetectResult detectSlateEntry(const SlateWindowDetectRequest &request)
{
    const std::vector<SyncSlatePattern> all(std::begin(kAllSyncSlatePatterns), std::end(kAllSyncSlatePatterns));
    SlateReferenceBank bank = SlateReferenceBank::render(std::max(request.sampleRate, 0));
    ChirpReferenceSpectra spectra;
    SlateSearchOptions options;
    options.acceptedSlateKind = request.slateKind;
    options.referenceBank = &bank;
    options.referenceSpectra = &spectra;
    const auto search = detectSlates(request.audio.span(), kAnchoredSlateMaxResults, all, request.sampleRate,
                                     request.minPslr, options);
    SlateWindowDetectResult result;
    result.detections = search.detections;
    // Lets the caller tell chirps that formed no complete slate from a window without chirps.
    result.rawCandidatesFound = search.directionalChirpCandidates >= 1 || !search.detections.empty();
    return result;
}

SlateSearchPayload detectAllSlatesEntry(const SlateSearchRequest &request)
{
    const auto search = detectSlates(request.audio.span(), request.maxResults, slatePatternsForKinds(request.slateKinds),
                                     request.sampleRate, request.minPslr);
    return slateSearchPayload(search);
}

std::vector<SlateSearchPayload> detectAllSlatesInChunksEntry(const SlateChunkSearchRequest &request)
{
    const auto patterns = slatePatternsForKinds(request.slateKinds);
    SlateReferenceBank bank = SlateReferenceBank::render(std::max(request.sampleRate, 0));
    ChirpReferenceSpectra spectra;
    ChirpWorkspace workspace;
    SlateSearchOptions options;
    options.referenceBank = &bank;
    options.referenceSpectra = &spectra;
    options.workspace = &workspace;
    const auto audio = request.audio.span();
    std::vector<SlateSearchPayload> results;
    results.reserve(request.chunks.size());
    for (const auto &chunk : request.chunks) {
        // Chunk starts count from the view's first sample, not the buffer's. A chunk reaching
        // outside is shortened, possibly to nothing, but still yields a payload.
        const qsizetype from = std::clamp<qsizetype>(chunk.startSample, 0, qsizetype(audio.size()));
        const qsizetype count = std::clamp<qsizetype>(chunk.sampleCount, 0, qsizetype(audio.size()) - from);
        const auto search = detectSlates(audio.subspan(size_t(from), size_t(count)), chunk.maxResults, patterns,
                                         request.sampleRate, request.minPslr, options);
        results.push_back(slateSearchPayload(search));
    }
    return results;
}

} // namespace quintrel
