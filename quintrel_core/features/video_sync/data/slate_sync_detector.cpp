/*
 * Finds where a clip lies on the session timeline by the slates heard in its audio. With a
 * wall-clock anchor it decodes a window around the expected time of each slate, turns detections
 * into offsets and looks for offsets that agree; an approximate anchor can lead to a wider second
 * pass and then to a whole-clip scan. The scan decodes tiles, searches their chunks on workers,
 * merges duplicate hits and fits hits to slates as a line from session time to clip time. Decode
 * and detection errors are logged or noted as misses, so they cost coverage, not the whole call.
 */
#include "quintrel_core/features/video_sync/data/slate_sync_detector.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QThread>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace quintrel {
namespace {

constexpr qint64 kSlateMs = SyncSlate::durationMs();
// Bounds the recursive pairing in assignUnanchoredHits, whose work multiplies with each further
// hit.
constexpr int kMaxAlignmentHits = 24;
// Longest stretch that chunks are joined into for one decode, and also the reach at both clip ends
// that is scanned first.
constexpr qint64 kTileSpanMs = 120'000;

// The slate code's logger; inside a detail-at-trace context debug and info become trace.
class SlateLog {
public:
    explicit SlateLog(bool detailAtTrace) : m_detail(detailAtTrace) {}
    void trace(const QString &message, const Json &fields) const { logger().trace(message, fields); }
    void debug(const QString &message, const Json &fields) const
    {
        if (m_detail)
            logger().trace(message, fields);
        else
            logger().debug(message, fields);
    }
    void info(const QString &message, const Json &fields) const
    {
        if (m_detail)
            logger().trace(message, fields);
        else
            logger().info(message, fields);
    }
    void warning(const QString &message, const Json &fields) const { logger().warning(message, fields); }

private:
    static AppLogger &logger() { return AppLog::of("audio_slate"); }
    bool m_detail;
};

SlateLog slateLog(const SlateSyncContext &context) { return SlateLog(context.detailAtTrace); }

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The value must be finite and fit 64
// bits.
qint64 slateRound(double value) { return qint64(std::llround(value)); }

// Whole ms between two instants, truncated toward zero.
qint64 slateMsBetween(const QDateTime &from, const QDateTime &to)
{
    const qint64 micros = (to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch()) * 1000;
    return micros / 1000;
}

Json slateOptionalNumber(const std::optional<qint64> &value) { return value ? Json(*value) : Json(nullptr); }

// A failure as text for logs and misses, with the clip's full path cut to its name: decoders
// tend to quote the path they failed on.
QString slateErrorText(std::exception_ptr error, const QString &clipPath)
{
    // Rethrowing is how the message is reached; anything not derived from std::exception has no
    // readable text.
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    // An empty path has to be skipped, because QString::replace would match an empty pattern at
    // each position of the text.
    if (!clipPath.isEmpty())
        text.replace(clipPath, clipLogName(clipPath));
    return text;
}

// Clip time just after the last decoded sample: 16000 samples at 8000 Hz from 5000 ms end at 7000
// ms. The rate must be positive, which searchPass checks beforehand.
qint64 slateWindowEndMs(const VideoAudioWindow &window)
{
    return window.startMs + slateRound(double(window.size()) * 1000.0 / double(window.sampleRate));
}

// Drops detections later steps cannot handle: a non-finite offset has no millisecond value, and a
// NaN strength would break the ordering that the sorts by pslr rely on. An infinite strength is
// kept.
std::vector<SlateDetection> slateUsableDetections(const std::vector<SlateDetection> &detections)
{
    std::vector<SlateDetection> usable;
    for (const auto &d : detections) {
        if (std::isfinite(d.offsetMicros) && !std::isnan(d.pslr))
            usable.push_back(d);
    }
    return usable;
}

// Decides which of two hits for the same sound survives. Equal kinds, or two uncoded hits, keep
// the stronger, and a tie keeps the existing one. A coded hit beats an uncoded one whatever their
// strengths.
UnanchoredSlateHit reconcileUnanchoredHits(const UnanchoredSlateHit &existing, const UnanchoredSlateHit &incoming)
{
    if (existing.slateKind == incoming.slateKind)
        return incoming.pslr > existing.pslr ? incoming : existing;
    if (!existing.slateKind || !incoming.slateKind)
        return existing.slateKind ? existing : incoming;
    const bool existingStronger = existing.pslr >= incoming.pslr;
    const auto &stronger = existingStronger ? existing : incoming;
    const auto &weaker = existingStronger ? incoming : existing;
    // Two different codes need a clear winner. Strengths 13 and 10 keep the first hit as it is,
    // since 13 exceeds 12. Strengths 11 and 10 keep the time and strength of the first but drop
    // its kind, so the alignment may pair it with any slate.
    if (stronger.pslr >= 1.2 * weaker.pslr)
        return stronger;
    return {stronger.clipMs, stronger.pslr, std::nullopt};
}

} // namespace

// Leaves one processor for other work: 8 processors give 4 workers, 3 give 2, and 1 still gives 1.
int SlateSyncSettings::detectionWorkersFor(int processors) { return std::clamp(processors - 1, 1, 4); }

int SlateSyncSettings::defaultDetectionWorkers()
{
    // Worked out once per process, on the first call.
    static const int workers = detectionWorkersFor(QThread::idealThreadCount());
    return workers;
}

QString slateSyncConfidenceName(SlateSyncConfidence confidence)
{
    switch (confidence) {
    case SlateSyncConfidence::high:
        return QStringLiteral("high");
    case SlateSyncConfidence::medium:
        return QStringLiteral("medium");
    case SlateSyncConfidence::none:
        return QStringLiteral("none");
    }
    return {};
}

// Identifies the emission a candidate was matched to. offsetMs was computed as clipMs minus the
// session position, so the subtraction gives the position back: clip time 12400 with offset 2400
// ends in ":10000". Two detections of one emission share a key, while the same kind played at
// another time gets its own.
QString SlateSyncDetector::slateEventKey(const SlateSyncCandidate &candidate)
{
    return candidate.slateKind + QLatin1Char(':') + QString::number(candidate.clipMs - candidate.offsetMs);
}

// "0:1,2:3" means hit 0 is slate 1 and hit 2 is slate 3. The slate numbers index the list sorted
// by emission time, not the request's own order.
QString UnanchoredAlignment::assignmentKey() const
{
    QStringList parts;
    for (const auto &h : hypotheses)
        parts << QString::number(h.hitIndex) + QLatin1Char(':') + QString::number(h.slateIndex);
    return parts.join(QLatin1Char(','));
}

// The part of the clip that was really decoded, which can be shorter than what was asked for.
struct SlateDecodedRange {
    qint64 startMs = 0;
    qint64 endMs = 0;
};

// What one anchored pass learned. The ranges also cover windows in which nothing was detected,
// because siblingsMissingFromImpliedPositions counts silence there as evidence.
struct SlateSyncDetector::SearchPass {
    std::vector<SlateSyncCandidate> candidates;
    QStringList misses;
    std::vector<std::pair<qsizetype, SlateDecodedRange>> decodedRanges; // by slate index, in decode order
};

// Goes from the cheapest evidence to the dearest and stops at the first accepted result. The wide
// pass and the fallback scan run only for an approximate anchor; with an exact one the first pass
// decides. The request is taken by value, so it lives in the coroutine frame across the awaits.
QCoro::Task<SlateSyncResult> SlateSyncDetector::detect(SlateSyncRequest request, SlateSyncContext context) const
{
    if (request.slates.isEmpty())
        co_return SlateSyncResult::none();
    const auto log = slateLog(context);
    const QString clip = clipLogName(request.clipPath);
    Json starting = {{"clip", clip},
                     {"slates", request.slates.size()},
                     {"clipDurationMs", slateOptionalNumber(request.clipDurationMs)},
                     {"anchorIsApproximate", request.anchorIsApproximate},
                     {"hasWallClockAnchor", request.clipStartAnchor.has_value()}};
    if (request.corroboratedSearchToleranceMs)
        starting["searchToleranceMs"] = *request.corroboratedSearchToleranceMs;
    log.debug(QStringLiteral("Slate sync search starting"), starting);

    if (!request.clipStartAnchor) {
        auto scan = detectWithoutWallClockAnchor(request, context);
        co_return co_await std::move(scan);
    }

    // A corroborated tolerance replaces the configured one. If it is at least as large as the wide
    // tolerance, the wide retry below is left out, as it would search no further.
    const qint64 tolerance = request.corroboratedSearchToleranceMs.value_or(m_settings.searchToleranceMs);
    auto first = searchPass(request, tolerance, context);
    SearchPass pass = co_await std::move(first);
    SlateSyncResult result = combine(pass, request, false, context);

    if (result.confidence == SlateSyncConfidence::none && request.anchorIsApproximate
        && tolerance < m_settings.wideSearchToleranceMs) {
        log.debug(QStringLiteral("Slate sync retrying with a wide window (approximate anchor)"),
                  {{"clip", clip},
                   {"wideToleranceMs", m_settings.wideSearchToleranceMs},
                   {"firstPassMisses", pass.misses.join(QStringLiteral(" | "))}});
        auto wide = searchPass(request, m_settings.wideSearchToleranceMs, context);
        // The wide pass replaces the first instead of adding to it, so one emission does not enter
        // the clustering twice. The misses logged further down are then those of the wide pass.
        pass = co_await std::move(wide);
        result = combine(pass, request, true, context);
    }
    if (pass.candidates.empty()) {
        log.debug(QStringLiteral("Slate sync found no chirps; falling back to coarse seed"),
                  {{"clip", clip}, {"misses", pass.misses.join(QStringLiteral(" | "))}});
    }
    // Without a clip duration the scan would have nothing to lay its chunks over, so it is not
    // tried.
    if (result.confidence == SlateSyncConfidence::none && request.anchorIsApproximate && request.clipDurationMs) {
        // A budget of 0 rules the scan out, while an absent budget means no limit.
        if (request.unanchoredScanBudgetMs && *request.unanchoredScanBudgetMs == 0) {
            log.trace(QStringLiteral("Slate sync left the whole-clip scan out (no budget for it)"), {{"clip", clip}});
            co_return SlateSyncResult::none();
        }
        log.debug(QStringLiteral("Slate sync anchored search was not corroborated; scanning without the metadata anchor"),
                  {{"clip", clip}, {"clipDurationMs", *request.clipDurationMs}});
        auto scanning = detectWithoutWallClockAnchor(request, context);
        SlateSyncResult scanned = co_await std::move(scanning);
        co_return scanned.confidence != SlateSyncConfidence::none ? scanned : result;
    }
    co_return result;
}

// Listens for each slate around the time the anchor predicts and turns each detection into a
// candidate offset. Requires clipStartAnchor to be set; detect sends requests without one
// elsewhere. A slate that cannot be heard or decoded adds a line to misses and the pass goes on.
QCoro::Task<SlateSyncDetector::SearchPass> SlateSyncDetector::searchPass(const SlateSyncRequest &request,
                                                                         qint64 toleranceMs, SlateSyncContext context) const
{
    // Copies: the caller's request may not outlive a suspended pass.
    const QList<SessionAudioSlate> slates = request.slates;
    const QDateTime anchor = *request.clipStartAnchor;
    const QDateTime sessionStart = request.sessionStart;
    const std::optional<qint64> clipDurationMs = request.clipDurationMs;
    const QString path = request.clipPath;
    const qint64 T = toleranceMs;
    // Room for a full slate that starts anywhere from T early to T late.
    const qint64 W = kSlateMs + 2 * T;

    std::vector<qint64> expected;
    for (const auto &slate : slates)
        expected.push_back(slateMsBetween(anchor, slate.emittedAt));

    SearchPass pass;
    for (qsizetype index = 0; index < slates.size(); ++index) {
        const auto &slate = slates[index];
        const qint64 e = expected[size_t(index)];
        // Skipped only if even the slate's end, moved by the full tolerance, falls before the clip
        // starts.
        if (e + kSlateMs < -T) {
            pass.misses << slate.kind + QStringLiteral(": before clip (") + QString::number(e) + QStringLiteral("ms)");
            continue;
        }
        // With an unknown duration no slate is ruled out here, and the decode shows whether there
        // is audio.
        if (clipDurationMs && e > *clipDurationMs + T) {
            pass.misses << slate.kind + QStringLiteral(": after clip (") + QString::number(e) + QStringLiteral("ms)");
            continue;
        }
        // Clamping the start does not shorten the window. For e = 1000 and T = 2000 it runs from 0
        // to the slate length plus 4000 ms, so it reaches 1000 ms further to the right than usual.
        const qint64 S = std::max<qint64>(0, e - T);
        std::optional<VideoAudioWindow> window;
        // The try sits inside the loop so that a failed decode costs this one slate and the others
        // are still searched.
        try {
            auto extracting = m_extractor.extract({path, S, W, m_settings.sampleRate}, context.clipAudio);
            window = co_await std::move(extracting);
        } catch (...) {
            pass.misses << slate.kind + QStringLiteral(": extraction threw (") + slateErrorText(std::current_exception(), path)
                               + QStringLiteral(")");
            continue;
        }
        if (!window || window->isEmpty() || window->sampleRate <= 0) {
            pass.misses << slate.kind + QStringLiteral(": no audio extracted at ") + QString::number(S) + QStringLiteral("ms");
            continue;
        }
        auto detecting = detectInWindow(*window, slate.kind, context);
        const auto detections = co_await std::move(detecting);
        // Recorded before the check for detections: a window that was heard and found silent must
        // count when a lone candidate is tested against its siblings.
        pass.decodedRanges.push_back({index, {window->startMs, slateWindowEndMs(*window)}});
        if (detections.empty()) {
            pass.misses << slate.kind + QStringLiteral(": no chirp near ") + QString::number(e) + QStringLiteral("ms");
            continue;
        }
        // Another slate expected within one window length could be the source of an uncoded chirp
        // found here, so such a chirp cannot be credited to this slate with certainty.
        bool siblingNearby = false;
        for (qsizetype other = 0; other < slates.size(); ++other) {
            if (other != index && std::llabs(expected[size_t(other)] - e) <= W)
                siblingNearby = true;
        }
        const qint64 position = slateMsBetween(sessionStart, slate.emittedAt);
        for (const auto &detection : detections) {
            SlateSyncCandidate candidate;
            // Counts from the start the window reports, not from the requested S. A window at 3000
            // ms with a detection at 1250400 µs gives 4250 ms; for a slate 60000 ms into the
            // session the offset is -55750 ms.
            candidate.clipMs = window->startMs + slateRound(detection.offsetMicros / 1000.0);
            candidate.offsetMs = candidate.clipMs - position;
            candidate.pslr = detection.pslr;
            candidate.slateKind = slate.kind;
            candidate.identified = detection.identifiedSlateKind == slate.kind;
            // The flag matters only to a candidate left alone in combine, which rejects it. Once
            // two or more offsets agree, the agreement outweighs the doubt.
            candidate.ambiguous = detection.identityConflict || detections.size() >= 2 || (!candidate.identified && siblingNearby);
            pass.candidates.push_back(candidate);
        }
    }
    co_return pass;
}

// Searches one decoded window for the expected kind on a worker. A worker failure is logged and
// answered with no detections, which searchPass then notes as a missing chirp.
QCoro::Task<std::vector<SlateDetection>> SlateSyncDetector::detectInWindow(VideoAudioWindow window, QString slateKind,
                                                                           SlateSyncContext context) const
{
    SlateWindowDetectRequest request{SharedAudioView::whole(window.samples), window.sampleRate, m_settings.minPslr, slateKind};
    SlateWindowDetectResult result;
    try {
        // The job holds its own copy of the request, and with it a share of the sample buffer, so
        // the audio stays alive while the worker reads it.
        auto job = [request] { return detectSlateEntry(request); };
        auto running = runOnWorker(std::move(job));
        result = co_await std::move(running);
    } catch (...) {
        slateLog(context).warning(QStringLiteral("Slate detection on a background worker failed"),
                                  {{"slateKind", slateKind}, {"error", slateErrorText(std::current_exception(), {})}});
        co_return {};
    }
    if (result.rawCandidatesFound && result.detections.empty())
        slateLog(context).debug(QStringLiteral("Rejected chirp candidates without a complete sync slate"),
                                {{"slateKind", slateKind}});
    co_return slateUsableDetections(result.detections);
}

// Turns a pass into one result. Two or more agreeing offsets give high confidence. A single one
// gives at most medium and first has to get past the checks below, which are stricter when the
// anchor is only approximate.
SlateSyncResult SlateSyncDetector::combine(const SearchPass &pass, const SlateSyncRequest &request, bool wide,
                                           const SlateSyncContext &context) const
{
    if (pass.candidates.empty())
        return SlateSyncResult::none();
    const auto log = slateLog(context);
    const QString clip = clipLogName(request.clipPath);
    auto sorted = pass.candidates;
    // Strongest first; equal strengths stay in the order the slates were searched.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.pslr > b.pslr; });
    const auto cluster = largestAgreeingCluster<SlateSyncCandidate>(
        sorted, &SlateSyncDetector::slateEventKey, [](const SlateSyncCandidate &c) { return c.offsetMs; },
        m_settings.agreementToleranceMs);
    const int detections = int(pass.candidates.size());
    const QString window = wide ? QStringLiteral("wide") : QStringLiteral("narrow");
    if (cluster.size() == 1) {
        const auto &lone = cluster.front();
        if (lone.ambiguous) {
            log.debug(QStringLiteral("Slate sync rejected a lone ambiguous detection; falling back to coarse seed"),
                      {{"clip", clip}, {"slate", lone.slateKind}, {"offsetMs", lone.offsetMs}, {"detections", detections}});
            return SlateSyncResult::none();
        }
        // Tests the lone offset by its consequences: if it were right, other slates would have to
        // be audible at known places in audio that was already decoded.
        const auto missing = siblingsMissingFromImpliedPositions(lone, pass, request);
        if (request.anchorIsApproximate && !missing.isEmpty()) {
            log.info(QStringLiteral("Slate sync rejected a lone detection the slates it implies do not corroborate"),
                     {{"clip", clip},
                      {"slate", lone.slateKind},
                      {"offsetMs", lone.offsetMs},
                      {"window", window},
                      {"identified", lone.identified},
                      {"missing", missing.join(QLatin1Char(','))},
                      {"detections", detections}});
            return SlateSyncResult::none();
        }
        // Reached when no sibling contradicts the detection, which may just mean that none could
        // be checked. With an approximate anchor the decoded identity is then the only support
        // left, so an uncoded chirp is refused.
        if (request.anchorIsApproximate && !lone.identified) {
            log.info(QStringLiteral("Slate sync rejected a lone unidentified detection around a metadata anchor that no "
                                    "other slate could corroborate"),
                     {{"clip", clip}, {"slate", lone.slateKind}, {"offsetMs", lone.offsetMs}, {"window", window},
                      {"detections", detections}});
            return SlateSyncResult::none();
        }
    }
    qint64 sum = 0;
    int identified = 0;
    for (const auto &c : cluster) {
        sum += c.offsetMs;
        identified += c.identified ? 1 : 0;
    }
    SlateSyncResult result;
    // The plain mean of the agreeing offsets: 100 and 103 average 101.5 and give 102.
    result.offsetMs = slateRound(double(sum) / double(cluster.size()));
    result.confidence = cluster.size() >= 2 ? SlateSyncConfidence::high : SlateSyncConfidence::medium;
    // Holds the whole pass, including candidates outside the cluster, so its size can exceed
    // agreement.
    result.candidates = sorted;
    result.agreement = int(cluster.size());
    QStringList kinds;
    for (const auto &c : pass.candidates)
        kinds << c.slateKind;
    log.info(QStringLiteral("Slate sync detected"),
             {{"clip", clip},
              {"offsetMs", result.offsetMs},
              {"confidence", slateSyncConfidenceName(result.confidence)},
              {"detections", detections},
              {"agreement", result.agreement},
              {"identifiedCandidates", identified},
              {"slates", kinds.join(QLatin1Char(','))}});
    return result;
}

// Lists the slates that should be audible if the candidate's offset were right but have no
// matching detection. With an offset of 2000 a slate at session time 30000 must sound at clip time
// 32000; if it does not, "kind@32000ms" is returned. The pass must come from the same request,
// since its ranges refer to slates by index.
QStringList SlateSyncDetector::siblingsMissingFromImpliedPositions(const SlateSyncCandidate &candidate,
                                                                   const SearchPass &pass,
                                                                   const SlateSyncRequest &request) const
{
    QStringList missing;
    for (const auto &[index, range] : pass.decodedRanges) {
        const auto &slate = request.slates[index];
        const qint64 p = slateMsBetween(request.sessionStart, slate.emittedAt);
        // The candidate's own emission cannot serve as its witness. Kind and position are both
        // compared, so a second emission of the same kind is still tested.
        if (slate.kind == candidate.slateKind && p == candidate.clipMs - candidate.offsetMs)
            continue;
        const qint64 implied = p + candidate.offsetMs;
        // A slate that would not lie wholly inside the clip proves nothing by its absence. With an
        // unknown duration only the start is checked.
        if (implied < 0 || (request.clipDurationMs && implied + kSlateMs > *request.clipDurationMs))
            continue;
        // Silence counts only where the full slate would fall within decoded audio. Windows sit
        // around the anchor's prediction, so the implied place may not have been listened to.
        if (implied < range.startMs || implied + kSlateMs > range.endMs)
            continue;
        // A match must belong to this very emission and agree on the offset. A detection of the
        // same slate that implies another offset does not corroborate.
        const bool corroborated = std::any_of(pass.candidates.begin(), pass.candidates.end(), [&](const auto &other) {
            return other.slateKind == slate.kind && other.clipMs - other.offsetMs == p
                   && std::llabs(other.offsetMs - candidate.offsetMs) <= m_settings.agreementToleranceMs;
        });
        if (!corroborated)
            missing << slate.kind + QLatin1Char('@') + QString::number(implied) + QStringLiteral("ms");
    }
    return missing;
}

// Adds a hit from the scan, or folds it into one already held. Chunks overlap, so one slate can be
// reported twice, and hits closer than a slate length are treated as one sound.
void SlateSyncDetector::mergeUnanchoredHit(std::vector<UnanchoredSlateHit> &hits, const UnanchoredSlateHit &hit)
{
    auto byClip = [](const auto &a, const auto &b) { return a.clipMs < b.clipMs; };
    // The close match is looked for across the whole list first. Otherwise an earlier hit that
    // merely overlaps could absorb a report belonging to a later one.
    for (auto &held : hits) {
        if (std::llabs(held.clipMs - hit.clipMs) <= 50) {
            held = reconcileUnanchoredHits(held, hit);
            return;
        }
    }
    for (auto &held : hits) {
        if (std::llabs(held.clipMs - hit.clipMs) < kSlateMs) {
            held = reconcileUnanchoredHits(held, hit);
            // The survivor may bring another clip time, up to nearly a slate length away, so the
            // order by time has to be restored.
            std::stable_sort(hits.begin(), hits.end(), byClip);
            return;
        }
    }
    hits.push_back(hit);
    std::stable_sort(hits.begin(), hits.end(), byClip);
}

// Matches scan hits to slates, first from the coded hits alone if there are at least two of them
// among uncoded ones. Uncoded hits may be stray sounds that fit several slates and blur an
// otherwise clear alignment.
QCoro::Task<SlateSyncResult> SlateSyncDetector::combineUnanchored(QString clipPath, std::vector<UnanchoredSlateHit> hits,
                                                                  QDateTime sessionStart, QList<SessionAudioSlate> slates,
                                                                  SlateSyncContext context) const
{
    if (hits.empty() || slates.isEmpty())
        co_return SlateSyncResult::none();
    std::vector<UnanchoredSlateHit> coded;
    for (const auto &hit : hits) {
        if (hit.slateKind)
            coded.push_back(hit);
    }
    if (coded.size() >= 2 && coded.size() < hits.size()) {
        auto aligningCoded = alignUnanchoredHits(clipPath, coded, sessionStart, slates, context);
        const auto codedAlignment = co_await std::move(aligningCoded);
        std::optional<std::pair<int, SlateSyncResult>> allAlignment;
        // Past the limit the alignment of all hits would be refused anyway, so the coded hits
        // decide alone.
        if (hits.size() <= size_t(kMaxAlignmentHits)) {
            auto aligningAll = alignUnanchoredHits(clipPath, hits, sessionStart, slates, context);
            allAlignment = co_await std::move(aligningAll);
        }
        // Compares the best agreement among all hits, which is reported even if several alignments
        // tied. If the coded hits agree on 2 and the full set ties at 3, the empty result of the
        // full set is returned rather than the smaller fit.
        if (allAlignment && allAlignment->first > codedAlignment.second.agreement)
            co_return std::move(allAlignment->second);
        if (codedAlignment.second.agreement >= 2) {
            slateLog(context).debug(QStringLiteral("Slate sync aligned the coded hits apart from uncoded transients"),
                                    {{"clip", clipLogName(clipPath)},
                                     {"detectedHits", hits.size()},
                                     {"identifiedHits", coded.size()},
                                     {"agreement", codedAlignment.second.agreement}});
            co_return copyOf(codedAlignment.second);
        }
        if (allAlignment)
            co_return std::move(allAlignment->second);
    }
    // Reached when the hits are all coded, when fewer than two are, or when there are too many in
    // total and the coded ones did not agree. In that last case the call refuses and gives an
    // empty result.
    auto aligning = alignUnanchoredHits(clipPath, hits, sessionStart, slates, context);
    co_return (co_await std::move(aligning)).second;
}

// Tries the order-preserving pairings of hits with slates and keeps those that fit a line. Both
// lists must ascend in time. Hits and slates may be left out, which allows for false hits and
// unheard slates. Two uncoded hits and two slates give five pairings: four single ones and one
// double.
UnanchoredAssignment SlateSyncDetector::assignUnanchoredHits(const std::vector<UnanchoredSlateHit> &hits,
    const QList<SessionAudioSlate> &sortedSlates, const std::vector<qint64> &positions, double maxClockDriftPpm)
{
    std::vector<UnanchoredAlignment> fits;
    std::vector<UnanchoredHypothesis> working;
    // A lambda cannot call itself by name through auto, hence std::function. It captures locals by
    // reference and must not leave this call.
    std::function<void(qsizetype, qsizetype)> enumerate = [&](qsizetype fromHit, qsizetype fromSlate) {
        // Each partial pairing is fitted as an alignment of its own. One that does not fit does
        // not stop the descent, so longer pairings built on it are still tried.
        if (!working.empty()) {
            if (auto fit = fitUnanchoredAlignment(working, maxClockDriftPpm))
                fits.push_back(std::move(*fit));
        }
        for (qsizetype i = fromHit; i < qsizetype(hits.size()); ++i) {
            for (qsizetype r = fromSlate; r < sortedSlates.size(); ++r) {
                const auto &hit = hits[size_t(i)];
                const auto &slate = sortedSlates[r];
                // A coded hit may stand only for its own kind; an uncoded one may stand for any
                // slate.
                if (hit.slateKind && *hit.slateKind != slate.kind)
                    continue;
                UnanchoredHypothesis hypothesis;
                hypothesis.hitIndex = i;
                hypothesis.slateIndex = r;
                hypothesis.candidate.slateKind = slate.kind;
                hypothesis.candidate.clipMs = hit.clipMs;
                hypothesis.candidate.offsetMs = hit.clipMs - positions[size_t(r)];
                hypothesis.candidate.pslr = hit.pslr;
                // False for an uncoded hit, since an empty optional does not equal a kind.
                hypothesis.candidate.identified = hit.slateKind == slate.kind;
                working.push_back(hypothesis);
                // Continuing after both indices uses each hit and slate at most once and keeps
                // them in time order.
                enumerate(i + 1, r + 1);
                working.pop_back();
            }
        }
    };
    enumerate(0, 0);
    UnanchoredAssignment assignment;
    if (fits.empty())
        return assignment;
    assignment.anyFit = true;
    // The number of explained hits comes first; the residual only decides among the alignments
    // with the highest count.
    for (const auto &fit : fits)
        assignment.bestAgreement = std::max(assignment.bestAgreement, fit.hypotheses.size());
    double bestResidual = std::numeric_limits<double>::infinity();
    for (const auto &fit : fits) {
        if (fit.hypotheses.size() == assignment.bestAgreement)
            bestResidual = std::min(bestResidual, fit.maxResidualMs);
    }
    assignment.bestResidualMs = bestResidual;
    const UnanchoredAlignment *first = nullptr;
    for (const auto &fit : fits) {
        // Residuals within half a millisecond count as equal. With a best of 3.0, a fit at 3.4
        // ties and one at 3.6 does not.
        if (fit.hypotheses.size() == assignment.bestAgreement && fit.maxResidualMs <= bestResidual + 0.5) {
            if (!first)
                first = &fit;
            ++assignment.tiedAlignments;
        }
    }
    // A tie means the audio cannot tell the alignments apart, so none is chosen. One uncoded hit
    // and two slates give two single pairings with residual 0, hence no unique alignment.
    if (assignment.tiedAlignments == 1)
        assignment.unique = *first;
    return assignment;
}

// Returns the best agreement together with the result. The count is filled even if the alignment
// was not unique and the result is empty, because combineUnanchored needs it to compare the two
// sets of hits.
QCoro::Task<std::pair<int, SlateSyncResult>> SlateSyncDetector::alignUnanchoredHits(QString clipPath,
    std::vector<UnanchoredSlateHit> hits, QDateTime sessionStart, QList<SessionAudioSlate> slates,
    SlateSyncContext context) const
{
    const auto log = slateLog(context);
    const QString clip = clipLogName(clipPath);
    if (hits.size() > size_t(kMaxAlignmentHits)) {
        log.warning(QStringLiteral("Slate sync rejected unanchored alignment with too many hits"),
                    {{"clip", clip}, {"detectedHits", hits.size()}, {"maxAlignmentHits", kMaxAlignmentHits}});
        co_return std::pair{0, SlateSyncResult::none()};
    }
    // The pairing assumes slates in emission order, and positions must run parallel to this sorted
    // list.
    auto sortedSlates = slates;
    std::stable_sort(sortedSlates.begin(), sortedSlates.end(),
                     [](const auto &a, const auto &b) { return a.emittedAt < b.emittedAt; });
    std::vector<qint64> positions;
    for (const auto &slate : sortedSlates)
        positions.push_back(slateMsBetween(sessionStart, slate.emittedAt));

    // The search can be long, so it runs on a worker. The job owns copies of its input, including
    // the drift limit, and does not reach back into the detector.
    auto job = [hits, sortedSlates, positions, drift = m_settings.maxClockDriftPpm] {
        return assignUnanchoredHits(hits, sortedSlates, positions, drift);
    };
    auto assigning = runOnWorker(std::move(job));
    const UnanchoredAssignment assignment = co_await std::move(assigning);
    if (!assignment.anyFit)
        co_return std::pair{0, SlateSyncResult::none()};

    if (assignment.unique) {
        const auto &fit = *assignment.unique;
        SlateSyncResult result;
        // The fitted clip time at which the session starts, which is negative if the clip began
        // later than the session.
        result.offsetMs = slateRound(fit.sessionStartOffsetMs);
        for (const auto &h : fit.hypotheses)
            result.candidates.push_back(h.candidate);
        std::stable_sort(result.candidates.begin(), result.candidates.end(),
                         [](const auto &a, const auto &b) { return a.pslr > b.pslr; });
        result.agreement = int(fit.hypotheses.size());
        // A single pairing says nothing about clock drift and has no second slate to confirm it,
        // so it stays at medium.
        result.confidence = result.agreement >= 2 ? SlateSyncConfidence::high : SlateSyncConfidence::medium;
        if (result.agreement >= 2) {
            log.debug(QStringLiteral("Slate sync fitted timestamp-less camera clock"),
                      {{"clip", clip},
                       {"clockDriftPpm", fit.clockDriftPpm},
                       {"maxResidualMs", fit.maxResidualMs},
                       {"sessionStartOffsetMs", result.offsetMs}});
        }
        co_return std::pair{int(assignment.bestAgreement), result};
    }
    log.debug(QStringLiteral("Slate sync found chirps without a wall-clock anchor but could not identify one unique "
                             "timeline alignment"),
              {{"clip", clip},
               {"detectedHits", hits.size()},
               {"bestAgreement", assignment.bestAgreement},
               {"tiedAlignments", assignment.tiedAlignments},
               {"bestResidualMs", assignment.bestResidualMs},
               {"maxClockDriftPpm", m_settings.maxClockDriftPpm}});
    co_return std::pair{int(assignment.bestAgreement), SlateSyncResult::none()};
}

// Fits clip time = slope * session time + intercept to one pairing. Returns nothing if the drift
// is beyond the limit, the hits share one session time, or a hit lies more than 50 ms off the
// line.
std::optional<UnanchoredAlignment> SlateSyncDetector::fitUnanchoredAlignment(
    const std::vector<UnanchoredHypothesis> &hypotheses, double maxClockDriftPpm)
{
    if (hypotheses.empty())
        return std::nullopt;
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto &h : hypotheses) {
        // Clip time minus offset gives back the slate's session time, the x value; y is where it
        // was heard.
        xs.push_back(double(h.candidate.clipMs - h.candidate.offsetMs));
        ys.push_back(double(h.candidate.clipMs));
    }
    double slope = 1.0;
    double intercept = 0.0;
    const size_t n = xs.size();
    if (n == 1) {
        // One point cannot show drift: the slope stays 1 and the intercept is simply the offset.
        intercept = ys[0] - xs[0];
    } else {
        double meanX = 0;
        double meanY = 0;
        for (size_t i = 0; i < n; ++i) {
            meanX += xs[i];
            meanY += ys[i];
        }
        meanX /= double(n);
        meanY /= double(n);
        double sxx = 0;
        double sxy = 0;
        for (size_t i = 0; i < n; ++i) {
            sxx += (xs[i] - meanX) * (xs[i] - meanX);
            sxy += (ys[i] - meanY) * (xs[i] - meanX);
        }
        // Without any spread in x there is no slope to compute, and the division below would be by
        // zero.
        if (!(sxx > 0))
            return std::nullopt;
        const double span = *std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end());
        // Over a short span small timing errors look like drift: 5 ms over 5 s is already 1000
        // ppm. Below 10 s the slope therefore stays 1 and the offsets are averaged.
        if (span >= 10'000) {
            slope = sxy / sxx;
            if (!std::isfinite(slope))
                return std::nullopt;
            // Compares the drift accumulated over the span with the limit plus 1.5 ms of slack. At
            // a limit of 200 ppm and a span of 60000 ms that allows 12 + 1.5 = 13.5 ms.
            if (std::abs(slope - 1) * span > span * maxClockDriftPpm / 1'000'000.0 + 1.5)
                return std::nullopt;
            // A least-squares line passes through the mean point, which gives the intercept.
            intercept = meanY - slope * meanX;
        } else {
            double sum = 0;
            for (size_t i = 0; i < n; ++i)
                sum += ys[i] - xs[i];
            intercept = sum / double(n);
        }
    }
    double maxResidual = 0;
    for (size_t i = 0; i < n; ++i)
        maxResidual = std::max(maxResidual, std::abs(ys[i] - (slope * xs[i] + intercept)));
    // One hit further off than this rejects the whole pairing, so a false hit cannot hide behind
    // good ones.
    if (!std::isfinite(intercept) || maxResidual > 50)
        return std::nullopt;
    UnanchoredAlignment alignment;
    alignment.hypotheses = hypotheses;
    alignment.sessionStartOffsetMs = intercept;
    // A slope of 1.0001 means the clip's clock gains 100 ppm on the session's.
    alignment.clockDriftPpm = (slope - 1) * 1'000'000.0;
    alignment.maxResidualMs = maxResidual;
    return alignment;
}

// Lays overlapping chunks over the clip and orders them so that both ends are scanned before the
// middle. With chunks of 30000, a clip of 100000 and an overlap of 5000, the grid is 0, 25000,
// 50000, 75000 plus the last start 70000, and the order returned is 0, 70000, 25000, 75000, 50000.
std::vector<qint64> SlateSyncDetector::unanchoredChunkStarts(qint64 chunkMs, qint64 clipDurationMs, qint64 overlapMs)
{
    const qint64 C = chunkMs;
    const qint64 L = clipDurationMs;
    std::vector<qint64> plain;
    // The step is at least 1 ms, so the loop still ends if the overlap is as long as the chunk.
    for (qint64 s = 0;; s += std::max<qint64>(1, C - overlapMs)) {
        plain.push_back(s);
        if (s + C >= L)
            break;
    }
    // Adds a full-length chunk flush with the clip's end, since the last one on the grid may stick
    // out past it. A clip shorter than a chunk gives 0 again, which add drops as a duplicate.
    plain.push_back(std::max<qint64>(0, L - C));

    std::vector<qint64> head;
    std::vector<qint64> tail;
    for (qint64 s : plain) {
        if (s < kTileSpanMs)
            head.push_back(s);
    }
    // Walks backwards so that the chunks nearest the clip's end come first.
    for (auto it = plain.rbegin(); it != plain.rend(); ++it) {
        if (*it + C > L - kTileSpanMs)
            tail.push_back(*it);
    }
    std::vector<qint64> order;
    auto add = [&](qint64 s) {
        if (std::find(order.begin(), order.end(), s) == order.end())
            order.push_back(s);
    };
    for (size_t i = 0; i < std::max(head.size(), tail.size()); ++i) {
        if (i < head.size())
            add(head[i]);
        if (i < tail.size())
            add(tail[i]);
    }
    // Appends what neither end covered; starts already placed are skipped.
    for (qint64 s : plain)
        add(s);
    return order;
}

// Joins neighbouring chunks into tiles, so overlapping audio is decoded once instead of once per
// chunk. Tiles come in the order in which their first chunk appears in chunkStarts, which keeps
// the ends-first priority.
std::vector<UnanchoredTile> SlateSyncDetector::unanchoredTiles(const std::vector<qint64> &chunkStarts, qint64 chunkMs,
                                                               qint64 clipDurationMs)
{
    // Spans are grown from left to right, so they need ascending starts without duplicates; the
    // caller's order is used again further down.
    auto ascending = chunkStarts;
    std::sort(ascending.begin(), ascending.end());
    ascending.erase(std::unique(ascending.begin(), ascending.end()), ascending.end());
    struct Span {
        qint64 startMs;
        qint64 endMs;
    };
    std::vector<Span> spans;
    std::map<qint64, size_t> spanOf;
    for (qint64 s : ascending) {
        const qint64 end = std::min(clipDurationMs, s + chunkMs);
        // Opens a new span once the joined stretch would exceed the limit. Chunks of 30000 at 0,
        // 50000 and 100000 give one span from 0 to 80000 and a second from 100000, because 130000
        // is too long. A single chunk over the limit gets its own span.
        if (spans.empty() || end - spans.back().startMs > kTileSpanMs)
            spans.push_back({s, end});
        else
            spans.back().endMs = std::max(spans.back().endMs, end);
        spanOf[s] = spans.size() - 1;
    }
    std::vector<UnanchoredTile> tiles;
    std::map<size_t, size_t> tileOf;
    for (qint64 s : chunkStarts) {
        const size_t span = spanOf[s];
        // A tile is created when its first chunk comes up, and later chunks of the same span join
        // it in priority order.
        auto found = tileOf.find(span);
        if (found == tileOf.end()) {
            found = tileOf.emplace(span, tiles.size()).first;
            tiles.push_back({spans[span].startMs, spans[span].endMs, {}});
        }
        auto &starts = tiles[found->second].chunkStarts;
        if (std::find(starts.begin(), starts.end(), s) == starts.end())
            starts.push_back(s);
    }
    return tiles;
}

// Maps chunks to sample ranges within a decoded tile, one slice per chunk in the same order. No
// value means the tile is unusable, and the scan then decodes its chunks one by one.
std::optional<std::vector<UnanchoredSlice>> SlateSyncDetector::sliceTile(const VideoAudioWindow &window,
    const std::vector<UnanchoredChunkWindow> &chunkWindows, qint64 slateDurationMs)
{
    const double R = double(window.sampleRate);
    if (!(R > 0))
        return std::nullopt;
    std::vector<UnanchoredSlice> slices;
    for (const auto &chunk : chunkWindows) {
        // A chunk at 25000 ms in a tile starting at 0 begins at sample 200000 for 8000 Hz. A
        // negative result means the decode began after the chunk's start.
        const qint64 startSample = slateRound(double(chunk.startMs - window.startMs) * R / 1000.0);
        if (startSample < 0)
            return std::nullopt;
        const qint64 wanted = slateRound(R * double(chunk.durationMs) / 1000.0);
        // A decode may end early; the slice then takes what is left, possibly nothing.
        const qint64 available = std::max<qint64>(0, window.size() - startSample);
        qint64 count = std::min(wanted, available);
        // A slice shorter than a slate cannot hold one. It is emptied rather than left out, so
        // slice and chunk indices still match.
        if (double(count) * 1000.0 < double(slateDurationMs) * R)
            count = 0;
        // The start is converted back from the rounded sample index, so hit times refer to the
        // first sample that is searched.
        slices.push_back({window.startMs + slateRound(double(startSample) * 1000.0 / R), startSample, count});
    }
    return slices;
}

namespace {

// Counters of one whole-clip scan, shared with a tile decode the scan may leave running.
struct UnanchoredScanState {
    std::vector<UnanchoredSlateHit> hits;
    // Includes tiles decoded ahead while an earlier one is being searched, so the stage times can
    // add up to more than the elapsed time.
    qint64 tileDecodeMs = 0;
    qint64 extractMs = 0;
    qint64 detectMs = 0;
    // Counts only chunks that also failed when decoded singly, not tiles that failed.
    int extractionMisses = 0;
    int scannedChunks = 0;
};

// Decodes one tile and turns a thrown error into an empty value, so the scan can fall back to
// single chunks. It may outlive the scan that started it: request, context and state are held by
// the coroutine itself, while the extractor and clock are references and must live longer.
QCoro::Task<std::optional<VideoAudioWindow>> extractUnanchoredTile(const VideoAudioExtractor &extractor,
    const Clock &clock, std::shared_ptr<UnanchoredScanState> state, VideoAudioRequest request, SlateSyncContext context)
{
    const qint64 started = clock.monotonicMs();
    std::optional<VideoAudioWindow> window;
    try {
        auto extracting = extractor.extract(request, context.clipAudio);
        window = co_await std::move(extracting);
    } catch (...) {
        slateLog(context).debug(QStringLiteral("Unanchored slate tile did not decode; decoding its chunks one by one"),
                                {{"clip", clipLogName(request.path)},
                                 {"startMs", request.startMs},
                                 {"error", slateErrorText(std::current_exception(), request.path)}});
        window.reset();
    }
    state->tileDecodeMs += clock.monotonicMs() - started;
    co_return window;
}

// Converts a worker's payload to usable detections. The window start serves only the log line, and
// offsets stay relative to the window.
std::vector<SlateDetection> parseSlateSearchPayload(const SlateSearchPayload &payload, qint64 windowStartMs,
                                                    const SlateSyncContext &context)
{
    if (payload.directionalChirpCandidates > 0 && payload.detections.empty()) {
        slateLog(context).debug(QStringLiteral("Rejected directional chirp candidates without an accepted slate"),
                                {{"windowStartMs", windowStartMs},
                                 {"directionalChirpCandidates", payload.directionalChirpCandidates},
                                 {"pairCandidates", payload.pairCandidates}});
    }
    return slateUsableDetections(payload.detections);
}

} // namespace

// Spreads the chunks of one tile over several workers and returns one list per chunk in the given
// order. A failure gives the same number of empty lists, so callers can still index by chunk.
QCoro::Task<std::vector<std::vector<SlateDetection>>> SlateSyncDetector::detectAllInChunks(VideoAudioWindow window,
    std::vector<SlateChunkSpec> chunks, QStringList slateKinds, SlateSyncContext context) const
{
    const size_t count = chunks.size();
    if (count == 0)
        co_return {};
    const size_t workers = std::max<size_t>(1, std::min<size_t>(size_t(std::max(m_settings.detectionWorkers, 1)), count));
    // Rounds up, so there may be fewer runs than workers: 10 chunks on 4 workers give runs of 3,
    // 3, 3 and 1, while 5 chunks give 2, 2 and 1.
    const size_t runSize = (count + workers - 1) / workers;
    std::vector<QCoro::Task<std::vector<SlateSearchPayload>>> runs;
    std::vector<qsizetype> runLows;
    for (size_t from = 0; from < count; from += runSize) {
        const size_t until = std::min(count, from + runSize);
        // Chunks arrive in priority order, not in time order, so the run's extent has to be
        // searched for rather than read from its first and last chunk.
        qsizetype lo = chunks[from].startSample;
        qsizetype hi = 0;
        for (size_t i = from; i < until; ++i) {
            lo = std::min(lo, chunks[i].startSample);
            hi = std::max(hi, chunks[i].startSample + chunks[i].sampleCount);
        }
        SlateChunkSearchRequest request;
        request.audio = SharedAudioView{window.samples, lo, hi - lo};
        request.sampleRate = window.sampleRate;
        request.minPslr = m_settings.minPslr;
        request.slateKinds = slateKinds;
        // The worker counts chunk starts from the view, which begins at lo: with lo at 200000, a
        // chunk at 240000 becomes 40000.
        for (size_t i = from; i < until; ++i)
            request.chunks.push_back({chunks[i].startSample - lo, chunks[i].sampleCount, chunks[i].maxResults});
        auto job = [request = std::move(request)] { return detectAllSlatesInChunksEntry(request); };
        // All runs are handed over before the first is awaited, so they can work side by side.
        runs.push_back(runOnWorker(std::move(job)));
        runLows.push_back(lo);
    }
    std::vector<SlateSearchPayload> joined;
    std::exception_ptr failure;
    // Awaiting in creation order keeps the joined payloads in chunk order. After a failure the
    // remaining runs are still awaited, and only the first error is kept for the log.
    for (auto &run : runs) {
        try {
            auto payloads = co_await std::move(run);
            joined.insert(joined.end(), payloads.begin(), payloads.end());
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    // Payloads carry no chunk number. If one run is lost, those after it would move up and be
    // credited to the wrong chunks, so the tile's results are dropped together.
    if (failure || joined.size() != count) {
        slateLog(context).warning(QStringLiteral("Unanchored slate detection on a background worker failed"),
                                  {{"error", failure ? slateErrorText(failure, {}) : QStringLiteral("missing results")},
                                   {"chunks", count}});
        co_return std::vector<std::vector<SlateDetection>>(count);
    }
    std::vector<std::vector<SlateDetection>> detections;
    for (size_t i = 0; i < count; ++i) {
        const qint64 startMs = window.startMs + slateRound(double(chunks[i].startSample) * 1000.0 / window.sampleRate);
        detections.push_back(parseSlateSearchPayload(joined[i], startMs, context));
    }
    co_return detections;
}

// Searches one separately decoded chunk, for tiles that could not be sliced. A worker failure is
// logged and counts as nothing found.
QCoro::Task<std::vector<SlateDetection>> SlateSyncDetector::detectAllInWindow(VideoAudioWindow window, int maxResults,
                                                                              QStringList slateKinds,
                                                                              SlateSyncContext context) const
{
    SlateSearchRequest request{SharedAudioView::whole(window.samples), window.sampleRate, m_settings.minPslr, maxResults,
                               slateKinds};
    SlateSearchPayload payload;
    try {
        auto job = [request] { return detectAllSlatesEntry(request); };
        auto running = runOnWorker(std::move(job));
        payload = co_await std::move(running);
    } catch (...) {
        slateLog(context).warning(QStringLiteral("Unanchored slate detection on a background worker failed"),
                                  {{"error", slateErrorText(std::current_exception(), {})}});
        co_return {};
    }
    co_return parseSlateSearchPayload(payload, window.startMs, context);
}

// Scans the whole clip tile by tile and aligns the hits found with the slates, without using any
// clip start time. Works on its own copy of the request. The local lambdas refer to this frame,
// whereas the state is shared with tile decodes.
QCoro::Task<SlateSyncResult> SlateSyncDetector::detectWithoutWallClockAnchor(SlateSyncRequest request,
                                                                             SlateSyncContext context) const
{
    const auto log = slateLog(context);
    const QString clip = clipLogName(request.clipPath);
    const auto budget = request.unanchoredScanBudgetMs;
    if (budget && *budget == 0) {
        log.trace(QStringLiteral("Slate sync left the whole-clip scan out (no budget for it)"), {{"clip", clip}});
        co_return SlateSyncResult::none();
    }
    if (!request.clipDurationMs || *request.clipDurationMs <= 0) {
        log.debug(QStringLiteral("Slate sync cannot scan without a wall-clock anchor or clip duration"),
                  {{"clip", clip}, {"clipDurationMs", slateOptionalNumber(request.clipDurationMs)}});
        co_return SlateSyncResult::none();
    }
    const qint64 L = *request.clipDurationMs;
    const qint64 D = kSlateMs;
    // A chunk spans at least two slate lengths, whatever the setting says.
    const qint64 C = std::max(m_settings.unanchoredChunkDurationMs, 2 * D);
    // The overlap exceeds a slate by one second, so a slate cut off by the end of one chunk lies
    // whole in the next.
    const auto starts = unanchoredChunkStarts(C, L, D + 1000);
    log.debug(QStringLiteral("Slate sync scanning without a wall-clock anchor"),
              {{"clip", clip},
               {"clipDurationMs", L},
               {"chunkDurationMs", C},
               {"chunks", starts.size()},
               {"slates", request.slates.size()},
               {"scanBudgetMs", slateOptionalNumber(budget)}});

    // A monotonic clock keeps the budget correct if the system time is changed during the scan.
    const qint64 scanStarted = m_clock.monotonicMs();
    auto elapsed = [&] { return m_clock.monotonicMs() - scanStarted; };
    QStringList kinds;
    for (const auto &slate : request.slates) {
        if (!kinds.contains(slate.kind))
            kinds << slate.kind;
    }
    const auto tiles = unanchoredTiles(starts, C, L);
    auto state = std::make_shared<UnanchoredScanState>();
    // Upper bound on slates that can begin in a chunk: 2.5 slate lengths allow 3 results.
    auto maxResultsFor = [&](qint64 durationMs) { return int(std::max<qint64>(1, durationMs / D + 1)); };
    auto addHits = [&](const std::vector<SlateDetection> &detections, qint64 windowStartMs) {
        for (const auto &d : detections) {
            const qint64 clipMs = windowStartMs + slateRound(d.offsetMicros / 1000.0);
            // Hits placed outside the clip are ignored, so they cannot take part in the alignment.
            if (clipMs < 0 || clipMs > L)
                continue;
            mergeUnanchoredHit(state->hits, {clipMs, d.pslr, d.identifiedSlateKind});
        }
    };
    auto tileRequest = [&](const UnanchoredTile &tile) {
        return VideoAudioRequest{request.clipPath, tile.startMs, tile.endMs - tile.startMs, m_settings.sampleRate};
    };

    bool budgetExceeded = false;
    // Holds the decode of the next tile, started while the current one is searched. At most one
    // tile is read ahead.
    std::optional<QCoro::Task<std::optional<VideoAudioWindow>>> pending;
    for (size_t t = 0; t < tiles.size(); ++t) {
        // Checked only between tiles: a tile already begun is finished, so the scan can run past
        // its budget by that much.
        if (budget && elapsed() >= *budget) {
            pending.reset(); // left running; its result is never read
            budgetExceeded = true;
            break;
        }
        std::vector<UnanchoredChunkWindow> chunkWindows;
        for (qint64 s : tiles[t].chunkStarts) {
            const qint64 durationMs = std::min(C, L - s);
            // What remains of a clip shorter than one slate cannot contain a match.
            if (durationMs >= D)
                chunkWindows.push_back({s, durationMs});
        }
        if (chunkWindows.empty()) {
            // The read-ahead belongs to the tile being skipped; kept, it would be taken for the
            // audio of the next one.
            pending.reset();
            continue;
        }
        state->scannedChunks += int(chunkWindows.size());
        std::optional<VideoAudioWindow> audio;
        if (pending) {
            // Started in the previous round for just this tile, so its audio matches chunkWindows.
            audio = co_await std::move(*pending);
            pending.reset();
        } else {
            auto decoding = extractUnanchoredTile(m_extractor, m_clock, state, tileRequest(tiles[t]), context);
            audio = co_await std::move(decoding);
        }
        // No further decode is started once the time is used up, since the next round would stop
        // before reading it.
        if (t + 1 < tiles.size() && (!budget || elapsed() < *budget))
            pending.emplace(extractUnanchoredTile(m_extractor, m_clock, state, tileRequest(tiles[t + 1]), context));

        std::optional<std::vector<UnanchoredSlice>> slices;
        if (audio && !audio->isEmpty())
            slices = sliceTile(*audio, chunkWindows, D);
        // Fallback for a tile that did not decode or whose audio starts too late: each chunk is
        // decoded by itself, so one bad stretch costs only the chunks that touch it.
        if (!slices) {
            for (const auto &chunk : chunkWindows) {
                const qint64 extractStarted = m_clock.monotonicMs();
                std::optional<VideoAudioWindow> window;
                // A flag instead of leaving from the handler, so the time of a failed decode is
                // still added below.
                bool threw = false;
                try {
                    auto extracting = m_extractor.extract(
                        {request.clipPath, chunk.startMs, chunk.durationMs, m_settings.sampleRate}, context.clipAudio);
                    window = co_await std::move(extracting);
                } catch (...) {
                    threw = true;
                    log.warning(QStringLiteral("Unanchored slate audio extraction threw"),
                                {{"clip", clip},
                                 {"startMs", chunk.startMs},
                                 {"error", slateErrorText(std::current_exception(), request.clipPath)}});
                }
                state->extractMs += m_clock.monotonicMs() - extractStarted;
                if (threw || !window || window->isEmpty() || window->sampleRate <= 0) {
                    ++state->extractionMisses;
                    continue;
                }
                const qint64 detectStarted = m_clock.monotonicMs();
                auto detecting = detectAllInWindow(*window, maxResultsFor(chunk.durationMs), kinds, context);
                const auto detections = co_await std::move(detecting);
                state->detectMs += m_clock.monotonicMs() - detectStarted;
                addHits(detections, window->startMs);
            }
            continue;
        }
        std::vector<SlateChunkSpec> specs;
        // Slices and chunk windows run in parallel. The result limit follows the planned duration,
        // even if the slice came out shorter.
        for (size_t j = 0; j < chunkWindows.size(); ++j)
            specs.push_back({(*slices)[j].startSample, (*slices)[j].sampleCount, maxResultsFor(chunkWindows[j].durationMs)});
        const qint64 detectStarted = m_clock.monotonicMs();
        auto detecting = detectAllInChunks(*audio, specs, kinds, context);
        const auto perChunk = co_await std::move(detecting);
        state->detectMs += m_clock.monotonicMs() - detectStarted;
        for (size_t j = 0; j < perChunk.size() && j < slices->size(); ++j)
            addHits(perChunk[j], (*slices)[j].startMs);
    }

    SlateSyncResult result;
    // An alignment that is unique among the hits so far might tie once the rest of the clip is
    // heard, so a partial scan yields no result at all.
    if (budgetExceeded) {
        log.debug(QStringLiteral("Slate sync discarded a partial budget-limited scan"),
                  {{"clip", clip},
                   {"detectedHits", state->hits.size()},
                   {"scannedChunks", state->scannedChunks},
                   {"totalChunks", starts.size()},
                   {"scanBudgetMs", slateOptionalNumber(budget)}});
    } else {
        auto combining = combineUnanchored(request.clipPath, state->hits, request.sessionStart, request.slates, context);
        result = co_await std::move(combining);
    }
    QStringList summary;
    // Entries look like "12400:legacy", where the label stands for a hit without a kind, be it
    // uncoded or one whose codes conflicted.
    for (const auto &hit : state->hits)
        summary << QString::number(hit.clipMs) + QLatin1Char(':') + hit.slateKind.value_or(QStringLiteral("legacy"));
    int identified = 0;
    for (const auto &c : result.candidates)
        identified += c.identified ? 1 : 0;
    const bool found = result.confidence != SlateSyncConfidence::none;
    // The offset is logged as null without a match, so 0 can be read as a real offset.
    log.info(found ? QStringLiteral("Slate sync detected without a wall-clock anchor")
                   : QStringLiteral("Slate sync found no unique match without a wall-clock anchor"),
             {{"clip", clip},
              {"offsetMs", found ? Json(result.offsetMs) : Json(nullptr)},
              {"confidence", slateSyncConfidenceName(result.confidence)},
              {"agreement", result.agreement},
              {"identifiedCandidates", identified},
              {"detectedHits", state->hits.size()},
              {"hitSummary", summary.join(QLatin1Char(','))},
              {"scannedChunks", state->scannedChunks},
              {"totalChunks", starts.size()},
              {"extractionMisses", state->extractionMisses},
              {"scanBudgetMs", slateOptionalNumber(budget)},
              {"scanBudgetExceeded", budgetExceeded},
              {"extractMs", state->extractMs + state->tileDecodeMs},
              {"detectMs", state->detectMs},
              {"elapsedMs", elapsed()}});
    co_return result;
}

} // namespace quintrel
