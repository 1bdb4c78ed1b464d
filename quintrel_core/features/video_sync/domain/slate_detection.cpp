/*
 * Finds sync slates, each made of two chirps a fixed distance apart, in a stretch of audio. The
 * audio is correlated once with an up and a down chirp, and the two traces feed two searches: one
 * pairs individual chirp peaks, the other looks for peaks in the traces combined at the slate's
 * spacing. Candidates from both are checked against the audio with a phase-independent envelope,
 * merged, and classified by the chirp directions heard there. A final selection keeps as many
 * non-overlapping slates as allowed, preferring higher scores among equal counts. The reference
 * bank supplies all sample distances, so it must be rendered for the same sample rate as the
 * audio.
 */
#include "quintrel_core/features/video_sync/domain/slate_detection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace quintrel {
namespace {

constexpr double kSlateGroupMicros = 5000.0;
constexpr double kSlateSharpnessMinimum = 1.5;
constexpr double kSlateDominance = 1.5;
constexpr double kSlateHalfBalance = 0.15;

// A candidate before classification; the offset marks the start of the first chirp, and the score
// is either a pair's joined score or the peak score from the combined trace.
struct SlatePatternDetection {
    double offsetMicros = 0;
    double score = 0;
    SyncSlatePattern pattern = SyncSlatePattern::legacy;
};

// Detections of one pattern within 5,000 µs count as the same slate, and the higher score replaces
// the held entry together with its offset. Different patterns at the same place stay separate
// here; classifySlateDetections settles those.
void mergeSlatePatternDetection(std::vector<SlatePatternDetection> &list, const SlatePatternDetection &detection)
{
    for (auto &held : list) {
        if (held.pattern == detection.pattern && std::abs(held.offsetMicros - detection.offsetMicros) <= kSlateGroupMicros) {
            if (detection.score > held.score)
                held = detection;
            return;
        }
    }
    list.push_back(detection);
}

bool sharpSlateEnvelope(const std::optional<SlateEnvelope> &envelope)
{
    // The magnitude test is needed for silence: with zero energy throughout there is no noise
    // either, and strongestSlateEnvelope then reports the largest possible sharpness.
    return envelope && envelope->magnitude > 0 && envelope->sharpness >= kSlateSharpnessMinimum;
}

bool hasCoherentSlateHalves(std::span<const float> audio, SyncSlatePattern pattern, const SlateReferenceBank &bank,
                            qsizetype peakSample)
{
    const auto first = strongestSlateEnvelope(audio, peakSample, bank[syncSlateFirstDirection(pattern)],
                                              bank.envelopeExclusion, bank.timingTolerance);
    if (!sharpSlateEnvelope(first))
        return false;
    // Centred on where the first chirp was actually found, not on peakSample, so a small shift of
    // the first half does not use up the tolerance of the second.
    const auto second = strongestSlateEnvelope(audio, first->start + bank.secondChirpOffset,
                                               bank[syncSlateSecondDirection(pattern)], bank.envelopeExclusion,
                                               bank.timingTolerance);
    if (!sharpSlateEnvelope(second))
        return false;
    const double weaker = std::min(first->magnitude, second->magnitude);
    const double stronger = std::max(first->magnitude, second->magnitude);
    // The weaker chirp needs at least 15% of the stronger one's magnitude: 2 against 10 passes, 1
    // against 10 does not.
    return weaker >= kSlateHalfBalance * stronger;
}

std::optional<SyncChirpDirection> dominantSlateDirection(std::span<const float> audio, const SlateReferenceBank &bank,
                                                         qsizetype centre, qsizetype radius)
{
    const auto up = strongestSlateEnvelope(audio, centre, bank.up, bank.envelopeExclusion, radius);
    const auto down = strongestSlateEnvelope(audio, centre, bank.down, bank.envelopeExclusion, radius);
    if (!up || !down)
        return std::nullopt;
    // One direction must be at least 1.5 times the other. Magnitudes of 3 and 1 give a direction,
    // while 2.5 and 2 are too close and give none.
    if (up->magnitude >= kSlateDominance * down->magnitude)
        return SyncChirpDirection::up;
    if (down->magnitude >= kSlateDominance * up->magnitude)
        return SyncChirpDirection::down;
    return std::nullopt;
}

std::vector<SlatePatternDetection> detectSlatePairs(std::span<const float> audio, const ChirpCorrelation &upTrace,
    const ChirpCorrelation &downTrace, int maxResults, const std::vector<SyncSlatePattern> &patterns,
    const SlateReferenceBank &bank, double minPslr, int &directionalCandidates)
{
    // Single chirps are searched at half the required score, but not below 1, because the full
    // threshold applies to the joined score of a pair. A minimum of 8 admits single peaks from 4.
    const ChirpDetector single(std::max(1.0, 0.5 * minPslr));
    const int count = std::max(2, 2 * maxResults + 4);
    const auto ups = single.detectAllFromCorrelation(upTrace, count);
    const auto downs = single.detectAllFromCorrelation(downTrace, count);
    directionalCandidates = int(ups.size() + downs.size());

    // One peak can take part in several pairs and patterns, and each envelope costs a full
    // correlation per start position, so results are kept by sample and direction. References
    // returned from the map stay valid as it grows.
    std::map<std::pair<qsizetype, int>, std::optional<SlateEnvelope>> envelopes;
    auto envelopeAt = [&](qsizetype sample, SyncChirpDirection direction) -> const std::optional<SlateEnvelope> & {
        const auto key = std::make_pair(sample, int(direction));
        auto found = envelopes.find(key);
        if (found == envelopes.end())
            found = envelopes.emplace(key, strongestSlateEnvelope(audio, sample, bank[direction], bank.envelopeExclusion,
                                                                  bank.timingTolerance)).first;
        return found->second;
    };

    std::vector<SlatePatternDetection> list;
    for (SyncSlatePattern pattern : patterns) {
        const auto firstDirection = syncSlateFirstDirection(pattern);
        const auto secondDirection = syncSlateSecondDirection(pattern);
        const auto &firsts = firstDirection == SyncChirpDirection::up ? ups : downs;
        const auto &seconds = secondDirection == SyncChirpDirection::up ? ups : downs;
        for (const auto &a : firsts) {
            for (const auto &b : seconds) {
                // The second peak must follow the first by the slate's spacing, give or take 5 ms.
                // This cheap test and the score test come before the costly envelope checks.
                if (std::abs(b.peakSample - a.peakSample - bank.secondChirpOffset) > bank.timingTolerance)
                    continue;
                // Two halves scoring 6 and 8 join to 10, so a pair can pass a threshold that
                // neither half reaches alone.
                const double score = std::hypot(a.pslr, b.pslr);
                // Written as a negated comparison so that a NaN score is dropped as well.
                if (!(score >= minPslr))
                    continue;
                if (!sharpSlateEnvelope(envelopeAt(a.peakSample, firstDirection)))
                    continue;
                if (!sharpSlateEnvelope(envelopeAt(b.peakSample, secondDirection)))
                    continue;
                mergeSlatePatternDetection(list, {double(a.offsetMicros), score, pattern});
            }
        }
    }
    return list;
}

// Turns nearby detections of different patterns into one result each, then asks the audio itself
// which pattern is there. The caller's accepted kind does not remove anything at this stage; it
// just decides whether a disagreement is flagged.
std::vector<SlateDetection> classifySlateDetections(std::vector<SlatePatternDetection> detections,
    const std::optional<QString> &acceptedKind, std::span<const float> audio, const SlateReferenceBank &bank,
    int sampleRate)
{
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto &a, const auto &b) { return a.offsetMicros < b.offsetMicros; });
    std::vector<SlateDetection> output;
    while (!detections.empty()) {
        const double anchor = detections.front().offsetMicros;
        std::vector<SlatePatternDetection> group;
        std::vector<SlatePatternDetection> rest;
        // Distance is measured from the earliest detection, not from neighbour to neighbour.
        // Offsets of 0, 4,000 and 8,000 µs form a group of the first two, and the third starts the
        // next group. The anchor joins its own group, so each pass shortens the list.
        for (const auto &d : detections)
            (std::abs(d.offsetMicros - anchor) <= kSlateGroupMicros ? group : rest).push_back(d);
        detections = std::move(rest);
        // The first detection, then the others latest first; the first best score wins.
        std::vector<SlatePatternDetection> ordered{group.front()};
        // The end is moved back by one because the first detection is already in place: A, B, C
        // becomes A, C, B. The stable sort below keeps this order among equal scores.
        ordered.insert(ordered.end(), group.rbegin(), group.rend() - 1);
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.score > b.score; });
        const auto &representative = ordered.front();

        const qsizetype startSample = qsizetype(std::llround(representative.offsetMicros * sampleRate / 1'000'000.0));
        const auto classified = classifySlatePatternAt(audio, bank, startSample);
        const std::optional<QString> classifiedKind = classified ? syncSlatePatternKind(*classified) : std::nullopt;
        const auto ownKind = syncSlatePatternKind(representative.pattern);
        SlateDetection detection;
        detection.offsetMicros = representative.offsetMicros;
        detection.pslr = representative.score;
        // A conflict arises when the search pattern fits the accepted kind, or has no kind, but
        // the audio says another. The identified kind is then left empty, so the filter in
        // detectSlates keeps the detection with its flag.
        if (acceptedKind && (!ownKind || *ownKind == *acceptedKind) && classifiedKind && *classifiedKind != *acceptedKind) {
            detection.identityConflict = true;
        } else {
            detection.identifiedSlateKind = classifiedKind;
        }
        output.push_back(detection);
    }
    return output;
}

} // namespace

SlateReferenceBank SlateReferenceBank::render(int sampleRate)
{
    SlateReferenceBank bank;
    bank.sampleRate = sampleRate;
    for (auto direction : {SyncChirpDirection::up, SyncChirpDirection::down}) {
        const auto chirp = SyncChirp::defaultSlate(sampleRate, direction);
        auto &reference = direction == SyncChirpDirection::up ? bank.up : bank.down;
        reference.inPhase = chirp.render(0.0);
        // The same chirp a quarter cycle later. Summing the squared responses to both makes the
        // envelope independent of the phase at which the chirp was recorded.
        reference.quadrature = chirp.render(std::numbers::pi / 2);
    }
    bank.chirpSamples = qsizetype(bank.up.inPhase.size());
    // The second chirp starts 0.4 s after the first ends. At 48,000 Hz that gap is 19,200 samples,
    // the 5 ms tolerance is 240 and the 250 µs exclusion is 12; the lower bounds keep the last two
    // usable at very low rates.
    bank.secondChirpOffset = bank.chirpSamples + std::llround(sampleRate * 0.4);
    bank.timingTolerance = std::max<qsizetype>(2, qsizetype(std::ceil(sampleRate * 5.0 / 1000.0)));
    bank.envelopeExclusion = std::max<qsizetype>(1, std::llround(sampleRate * 250.0 / 1'000'000.0));
    return bank;
}

// Correlates the reference at each start within radius of centre and returns the strongest one
// with its sharpness. The work grows with the range times the chirp length, so it suits checking
// candidates, not scanning a whole recording.
std::optional<SlateEnvelope> strongestSlateEnvelope(std::span<const float> audio, qsizetype centre,
    const SlateChirpReference &reference, qsizetype exclusion, qsizetype radius)
{
    const qsizetype m = qsizetype(reference.inPhase.size());
    const qsizetype lo = std::max<qsizetype>(0, centre - radius);
    // The last start still fits a whole chirp. Audio shorter than the reference makes this
    // negative, and the range check below returns nullopt.
    const qsizetype hi = std::min(qsizetype(audio.size()) - m, centre + radius);
    if (m == 0 || hi < lo)
        return std::nullopt;
    std::vector<double> energies(size_t(hi - lo + 1));
    qsizetype best = lo;
    double bestEnergy = -1;
    for (qsizetype i = lo; i <= hi; ++i) {
        const float *window = audio.data() + i;
        double inPhase = 0;
        double quadrature = 0;
        for (qsizetype j = 0; j < m; ++j) {
            inPhase += double(reference.inPhase[size_t(j)]) * window[j];
            quadrature += double(reference.quadrature[size_t(j)]) * window[j];
        }
        const double e = inPhase * inPhase + quadrature * quadrature;
        energies[size_t(i - lo)] = e;
        // The strict comparison keeps the earliest of equal peaks.
        if (e > bestEnergy) {
            bestEnergy = e;
            best = i;
        }
    }
    if (std::isnan(bestEnergy))
        return std::nullopt;
    double noise = 0;
    qsizetype noiseCount = 0;
    const qsizetype gap = std::max<qsizetype>(exclusion, 0);
    for (qsizetype i = lo; i <= hi; ++i) {
        // Starts right beside the peak still match the chirp partly and would raise the noise
        // estimate, so they are left out.
        if (std::abs(i - best) > gap) {
            noise += energies[size_t(i - lo)];
            ++noiseCount;
        }
    }
    noise = noiseCount > 0 ? noise / double(noiseCount) : 0.0;
    SlateEnvelope envelope;
    envelope.magnitude = std::sqrt(std::max(bestEnergy, 0.0));
    // Peak magnitude over the root mean energy of the other starts: a best energy of 900 against a
    // mean of 100 gives 30 / 10 = 3.
    envelope.sharpness = noise > 0 ? envelope.magnitude / std::sqrt(noise) : std::numeric_limits<double>::max();
    envelope.start = best;
    return envelope;
}

std::optional<SyncSlatePattern> classifySlatePatternAt(std::span<const float> audio, const SlateReferenceBank &bank,
                                                       qsizetype startSample)
{
    const auto first = dominantSlateDirection(audio, bank, startSample, bank.timingTolerance);
    if (!first)
        return std::nullopt;
    // The radius is doubled because this centre is derived from startSample, so an error in that
    // start adds to the tolerance on the spacing.
    const auto second = dominantSlateDirection(audio, bank, startSample + bank.secondChirpOffset, 2 * bank.timingTolerance);
    if (!second)
        return std::nullopt;
    return syncSlatePatternForDirections(*first, *second);
}

SlatePairSearch detectSlates(std::span<const float> audio, int maxResults, const std::vector<SyncSlatePattern> &patterns,
                             int sampleRate, double minPslr, const SlateSearchOptions &options)
{
    std::optional<SlateReferenceBank> ownBank;
    // A shared bank is used just when its sample rate matches; otherwise a local one is rendered,
    // since its chirps and distances are counted in samples.
    if (!options.referenceBank || options.referenceBank->sampleRate != sampleRate)
        ownBank = SlateReferenceBank::render(sampleRate);
    const SlateReferenceBank &bank = ownBank ? *ownBank : *options.referenceBank;

    ChirpWorkspace ownWorkspace;
    ChirpWorkspace &workspace = options.workspace ? *options.workspace : ownWorkspace;
    const ChirpDetector correlator(8.0);
    // The order of the references fixes the traces: index 0 is up and index 1 is down. If the
    // correlation cannot be computed, the result is empty.
    if (!correlator.computeCorrelationsInto(workspace.traces, audio, sampleRate, {bank.up.inPhase, bank.down.inPhase},
                                            options.referenceSpectra, &workspace))
        return {};
    const auto &upTrace = workspace.traces[0];
    const auto &downTrace = workspace.traces[1];

    SlatePairSearch search;
    const auto pairs = detectSlatePairs(audio, upTrace, downTrace, maxResults, patterns, bank, minPslr,
                                        search.directionalChirpCandidates);
    // Counted before the combined search adds its own detections.
    search.pairCandidates = int(pairs.size());

    auto merged = pairs;
    const ChirpDetector full(minPslr);
    // More peaks than requested are taken, 10 for a maximum of 3, because the coherence check,
    // grouping and selection below can each discard some.
    const int patternCount = std::max(maxResults, 2 * maxResults + 4);
    workspace.combined.resize(1);
    ChirpCorrelation &combined = workspace.combined[0];
    for (SyncSlatePattern pattern : patterns) {
        const auto &first = syncSlateFirstDirection(pattern) == SyncChirpDirection::up ? upTrace : downTrace;
        const auto &second = syncSlateSecondDirection(pattern) == SyncChirpDirection::up ? upTrace : downTrace;
        if (!ChirpDetector::combineCorrelationsInto(combined, first, second, bank.secondChirpOffset))
            continue;
        for (const auto &result : full.detectAllFromCorrelation(combined, patternCount, bank.chirpSamples)) {
            // A peak in the combined trace does not by itself show that both chirps are present,
            // so each half is checked in the audio.
            if (hasCoherentSlateHalves(audio, pattern, bank, result.peakSample))
                mergeSlatePatternDetection(merged, {double(result.offsetMicros), result.pslr, pattern});
        }
    }

    auto classified = classifySlateDetections(std::move(merged), options.acceptedSlateKind, audio, bank, sampleRate);
    if (options.acceptedSlateKind) {
        // Detections with no identified kind are kept. Filtering comes before the selection below
        // so that a slate of another kind cannot displace an overlapping one.
        std::erase_if(classified, [&](const SlateDetection &d) {
            return d.identifiedSlateKind && *d.identifiedSlateKind != *options.acceptedSlateKind;
        });
    }
    search.detections = selectNonOverlappingSlateDetections(classified, maxResults);
    return search;
}

std::vector<SyncSlatePattern> slatePatternsForKinds(const QStringList &kinds)
{
    // Indexed by the enum value, which must stay within 0 to 3. The pattern with value 0 is
    // included whatever the kinds are, and duplicates in the input have no effect.
    bool wanted[4] = {true, false, false, false};
    for (const QString &kind : kinds)
        wanted[int(syncSlatePatternForKind(kind))] = true;
    std::vector<SyncSlatePattern> patterns;
    for (SyncSlatePattern pattern : kAllSyncSlatePatterns) {
        if (wanted[int(pattern)])
            patterns.push_back(pattern);
    }
    return patterns;
}

std::vector<SlateDetection> selectNonOverlappingSlateDetections(const std::vector<SlateDetection> &detections,
                                                                int maximum)
{
    if (detections.empty() || maximum < 1)
        return {};
    auto sorted = detections;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SlateDetection &a, const SlateDetection &b) { return a.offsetMicros < b.offsetMicros; });
    const double slateMicros = double(SyncSlate::durationMicros());
    const qsizetype n = qsizetype(sorted.size());
    auto choicesAt = [&](qsizetype i) {
        // Finds the first later detection that starts at least one slate length after this one. If
        // a slate lasted 2 s, starts at 0, 1 and 3 s would send index 0 on to index 2.
        qsizetype next = i + 1;
        while (next < n && sorted[size_t(next)].offsetMicros - sorted[size_t(i)].offsetMicros < slateMicros)
            ++next;
        return std::vector<IntervalChoice>{{i, next, sorted[size_t(i)].pslr, sorted[size_t(i)].offsetMicros}};
    };
    std::vector<SlateDetection> chosen;
    for (qsizetype item : selectMaxCardinalityIntervals(choicesAt, n, maximum))
        chosen.push_back(sorted[size_t(item)]);
    return chosen;
}

namespace {

struct IntervalSelection {
    std::vector<IntervalChoice> choices;
    double score = 0;
};

// Count outranks score: two choices of 5 each beat a single one of 20. Equal scores go to the
// selection whose first differing choice starts earlier.
bool isBetterIntervalSelection(const IntervalSelection &a, const IntervalSelection &b)
{
    if (a.choices.size() != b.choices.size())
        return a.choices.size() > b.choices.size();
    if (a.score != b.score)
        return a.score > b.score;
    for (size_t i = 0; i < a.choices.size(); ++i) {
        if (a.choices[i].start != b.choices[i].start)
            return a.choices[i].start < b.choices[i].start;
    }
    return false;
}

} // namespace

// Solves for the best selection from index i on with r picks left, either skipping i or taking one
// of its choices and continuing at that choice's nextIndex. If A and C (5 each) both overlap B
// (9), a maximum of 2 yields A and C, and a maximum of 1 yields B.
std::vector<qsizetype> selectMaxCardinalityIntervals(const std::function<std::vector<IntervalChoice>(qsizetype)> &choicesAt,
                                                     qsizetype count, int maximum)
{
    std::map<std::pair<qsizetype, int>, IntervalSelection> memo;
    std::function<const IntervalSelection &(qsizetype, int)> solve = [&](qsizetype i, int r) -> const IntervalSelection & {
        // Static because solve returns references, so the empty result has to outlive the call.
        // Entries in the map keep their address as others are added, which keeps rest valid too.
        static const IntervalSelection empty;
        if (i >= count || r <= 0)
            return empty;
        const auto key = std::make_pair(i, r);
        if (auto found = memo.find(key); found != memo.end())
            return found->second;
        IntervalSelection best = solve(i + 1, r);
        for (const IntervalChoice &choice : choicesAt(i)) {
            const IntervalSelection &rest = solve(choice.nextIndex, r - 1);
            IntervalSelection candidate;
            candidate.choices.push_back(choice);
            candidate.choices.insert(candidate.choices.end(), rest.choices.begin(), rest.choices.end());
            candidate.score = choice.score + rest.score;
            if (isBetterIntervalSelection(candidate, best))
                best = std::move(candidate);
        }
        return memo.emplace(key, std::move(best)).first->second;
    };
    std::vector<qsizetype> items;
    for (const IntervalChoice &choice : solve(0, maximum).choices)
        items.push_back(choice.item);
    return items;
}

} // namespace quintrel
