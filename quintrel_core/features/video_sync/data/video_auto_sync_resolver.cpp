/*
 * Finds where a video clip sits on a recorded session's clock by trying slate chirps, embedded GPS
 * and engine RPM, in that order of precedence. A request becomes a shared Run that lives through
 * the whole coroutine chain; anchors (guesses of the clip's wall-clock start) are chosen first,
 * then one cascade is run around an anchor, with further cascades only while no result has been
 * applied. Each cascade has its own Pass, where a tier records that it applied a result so that
 * the tiers after it can only report theirs. In automatic mode a cascade ends at the first applied
 * result, while in other modes the remaining tiers still run for their outcomes. A tier that
 * throws is recorded as failed and the cascade goes on.
 */
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/video_sync/data/clip_audio_reuse.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <QtCore/QStringList>

#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

namespace quintrel {

namespace {

// Two start times up to and including this far apart count as the same anchor. It decides both
// whether a fallback deserves its own cascade and whether the clip's GPS time replaces the given
// anchor.
constexpr qint64 kFallbackApartMs = 20'000;

AppLogger &autoSyncLog() { return AppLog::of(QStringLiteral("video_sync")); }

// The switch has no default, so compilers that warn about unhandled enum values can point here
// when a level is added. Until it is handled, a new level would fall through to none and be
// reported as not found.
VideoAutoSyncConfidence autoSyncConfidenceOfSlate(SlateSyncConfidence confidence)
{
    switch (confidence) {
    case SlateSyncConfidence::high:
        return VideoAutoSyncConfidence::high;
    case SlateSyncConfidence::medium:
        return VideoAutoSyncConfidence::medium;
    case SlateSyncConfidence::none:
        break;
    }
    return VideoAutoSyncConfidence::none;
}

VideoAutoSyncConfidence autoSyncConfidenceOfGoPro(GoProGpsSyncConfidence confidence)
{
    switch (confidence) {
    case GoProGpsSyncConfidence::high:
        return VideoAutoSyncConfidence::high;
    case GoProGpsSyncConfidence::medium:
        return VideoAutoSyncConfidence::medium;
    case GoProGpsSyncConfidence::none:
        break;
    }
    return VideoAutoSyncConfidence::none;
}

VideoAutoSyncConfidence autoSyncConfidenceOfRpm(RpmSyncConfidence confidence)
{
    switch (confidence) {
    case RpmSyncConfidence::high:
        return VideoAutoSyncConfidence::high;
    case RpmSyncConfidence::medium:
        return VideoAutoSyncConfidence::medium;
    case RpmSyncConfidence::none:
        break;
    }
    return VideoAutoSyncConfidence::none;
}

// Absolute distance, so the argument order does not matter: 10:00:05 against 10:00:00 gives 5000
// either way.
qint64 msApart(const QDateTime &a, const QDateTime &b)
{
    return std::llabs(a.toMSecsSinceEpoch() - b.toMSecsSinceEpoch());
}

// Reads the exception being handled, so it belongs inside a catch block. The type name stands in
// when the exception carries no text, which keeps the log field from being blank.
QString thrownText()
{
    const ErrorInfo error = ErrorInfo::current();
    return error.text.isEmpty() ? error.typeName : error.text;
}

} // namespace

// State of one resolveDetailed call, shared by its cascades. The coroutines take it as a
// shared_ptr by value, which keeps request alive across suspensions; the tiers hold plain
// references into it and depend on that.
struct VideoAutoSyncResolver::Run {
    VideoAutoSyncRequest request;
    QString sessionId;
    QDateTime sessionStart;
    ClipAudioScopes scopes;
    // The embedded-GPS question is asked once per run; a failure is shared like an answer.
    std::optional<bool> embeddedGps;
    // Set when the first question threw. Later callers get this same exception rethrown instead of
    // reading the file again.
    std::exception_ptr embeddedGpsFailure;

    bool skips(VideoAutoSyncMethod method) const { return request.skipped.count(method) > 0; }
};

// The anchor to search around first, then the fallbacks in the order they should be tried. An
// empty anchor means the first cascade has no start time to search around.
struct VideoAutoSyncResolver::Anchors {
    std::optional<QDateTime> anchor;
    bool approximate = false;
    std::vector<QDateTime> fallbacks;
};

// State of a single cascade around one anchor. resolveAround creates a fresh one each time, so the
// applied flags and outcomes of an earlier cascade do not leak into the next.
struct VideoAutoSyncResolver::Pass {
    std::optional<QDateTime> anchor;
    bool approximate = false;
    std::optional<qint64> toleranceMs;
    std::optional<qint64> unanchoredBudgetMs;
    std::optional<qint64> rpmBudgetMs;
    // True with an anchor, or with a positive clip duration when there is none. The chirp and RPM
    // tiers report noAnchor without it; the GPS tier does not consult it.
    bool searchable = false;
    // The approximate flag as the chirp and RPM detectors see it: a corroborated anchor is
    // presented to them as not approximate. The rules for applying a chirp and the GPS detector
    // use the raw approximate flag instead.
    bool detectorApproximate = false;
    bool chirpAutoApplicable = false;
    TraceAttributes attributes;
    VideoAutoSyncBreakdown breakdown;
    // These two flags carry precedence between tiers. They matter outside automatic mode, where
    // later tiers still run after a result was applied and must not overwrite it.
    bool chirpApplied = false;
    bool goProApplied = false;

    // Tests presence, not size, so a tolerance of 0 still counts as corroborated.
    bool corroborated() const { return toleranceMs.has_value(); }
};

VideoAutoSyncResolver::VideoAutoSyncResolver(
    const SlateSyncDetector *slateDetector, const GoProGpsSyncDetector &goProDetector, const Clock &clock)
    : m_slateDetector(slateDetector)
    , m_goProDetector(goProDetector)
    , m_clock(clock)
{
}

VideoAutoSyncResolver::~VideoAutoSyncResolver() = default;

// Built on first use and kept, because it borrows the slate detector's audio extractor. Without a
// slate detector there is no extractor and so no RPM detector; callers must handle the null.
const RpmSyncDetector *VideoAutoSyncResolver::rpmSyncDetector() const
{
    if (!m_slateDetector)
        return nullptr;
    if (!m_rpmDetector)
        m_rpmDetector = std::make_unique<RpmSyncDetector>(m_slateDetector->extractor(), m_clock, RpmSyncSettings {});
    return m_rpmDetector.get();
}

QCoro::Task<bool> VideoAutoSyncResolver::clipHasEmbeddedGps(QString path) const
{
    auto asking = readClipHasEmbeddedGps(std::move(path));
    const bool has = co_await std::move(asking);
    co_return has;
}

// One slate is enough only with an exact anchor; otherwise at least two are needed. An exact
// anchor with 1 slate gives true, an approximate one with 1 slate gives false, and no anchor with
// 2 slates gives true. This only decides whether a match may be applied at all; chirpTier still
// checks the match itself.
bool VideoAutoSyncResolver::canAutoApplyChirp(
    bool anchorIsApproximate, const std::optional<QDateTime> &clipStartWallClock, qsizetype slateCount)
{
    return (!anchorIsApproximate && clipStartWallClock.has_value()) || slateCount > 1;
}

QCoro::Task<SlateSyncResult> VideoAutoSyncResolver::detectChirp(
    SlateSyncRequest request, QList<SlateSearchChapter> chapters, ClipAudioScopes scopes) const
{
    SlateSyncContext context {scopes};
    // With two or more chapters the search spans all of them, and the request's own clipPath and
    // clipDurationMs are not passed on; the chapter list takes their place. With zero or one
    // chapter the plain request is used and the list is ignored.
    if (chapters.size() >= 2) {
        ChapteredSlateSyncRequest across;
        across.anchorIsApproximate = request.anchorIsApproximate;
        across.chapters = std::move(chapters);
        across.clipStartAnchor = request.clipStartAnchor;
        across.corroboratedSearchToleranceMs = request.corroboratedSearchToleranceMs;
        across.sessionStart = request.sessionStart;
        across.slates = request.slates;
        across.unanchoredScanBudgetMs = request.unanchoredScanBudgetMs;
        auto detecting = detectSlatesAcrossChapters(*m_slateDetector, std::move(across), context);
        SlateSyncResult result = co_await std::move(detecting);
        co_return result;
    }
    auto detecting = m_slateDetector->detect(std::move(request), context);
    SlateSyncResult result = co_await std::move(detecting);
    co_return result;
}

// The detector works in epoch milliseconds, so the anchor and session start are converted here. A
// missing anchor stays missing rather than turning into 0, which would mean the 1970 epoch.
QCoro::Task<GoProGpsSyncResult> VideoAutoSyncResolver::detectGoProGps(bool approximate, QString path,
    std::optional<QDateTime> anchor, QDateTime sessionStart, QList<SessionGpsSample> samples) const
{
    std::optional<qint64> anchorMs;
    if (anchor)
        anchorMs = anchor->toMSecsSinceEpoch();
    auto detecting = m_goProDetector.detect(
        approximate, std::move(path), anchorMs, sessionStart.toMSecsSinceEpoch(), std::move(samples));
    GoProGpsSyncResult result = co_await std::move(detecting);
    co_return result;
}

QCoro::Task<RpmSyncResult> VideoAutoSyncResolver::detectRpm(RpmSyncRequest request, ClipAudioScopes scopes) const
{
    // Dereferences the detector without a check, so callers must first make sure rpmSyncDetector()
    // is not null, as rpmTier does.
    auto detecting = rpmSyncDetector()->detect(std::move(request), scopes);
    RpmSyncResult result = co_await std::move(detecting);
    co_return result;
}

QCoro::Task<bool> VideoAutoSyncResolver::readClipHasEmbeddedGps(QString path) const
{
    auto asking = m_gpsFile.hasEmbeddedGps(std::move(path));
    const bool has = co_await std::move(asking);
    co_return has;
}

QCoro::Task<std::optional<qint64>> VideoAutoSyncResolver::readClipGpsStartUtcMicros(QString path) const
{
    auto reading = m_gpsFile.firstFixUtcAtStart(std::move(path));
    std::optional<qint64> start = co_await std::move(reading);
    co_return start;
}

// Remembers the answer or the failure in the run, so gpsCorrectedAnchors and the GPS tier of every
// cascade share one file read. If the read throws while anchors are being chosen, that caller
// carries on with the given anchor, and the GPS tier later gets the same exception and reports
// itself as failed.
QCoro::Task<bool> VideoAutoSyncResolver::runHasEmbeddedGps(std::shared_ptr<Run> run) const
{
    // Checked before the cached answer, since after a failure embeddedGps is still empty and the
    // file would otherwise be asked again.
    if (run->embeddedGpsFailure)
        std::rethrow_exception(run->embeddedGpsFailure);
    if (run->embeddedGps)
        co_return copyOf(*run->embeddedGps);
    try {
        auto asking = clipHasEmbeddedGps(run->request.clipPath);
        const bool has = co_await std::move(asking);
        run->embeddedGps = has;
    } catch (...) {
        run->embeddedGpsFailure = std::current_exception();
        throw;
    }
    co_return copyOf(*run->embeddedGps);
}

// Entry point: moves the request into a Run, opens the audio scopes and runs the cascades inside
// them.
QCoro::Task<VideoAutoSyncBreakdown> VideoAutoSyncResolver::resolveDetailed(VideoAutoSyncRequest request) const
{
    auto run = std::make_shared<Run>();
    run->request = std::move(request);
    // Read from run->request, because the parameter has just been moved from.
    run->sessionId = run->request.session.id;
    run->sessionStart = run->request.session.instantOf(run->request.session.startedAt);

    // One reuse scope per audio file, so the chirp and RPM tiers decode each file once.
    QStringList paths {run->request.clipPath};
    // Starts at 1 because the list already holds clipPath in the place of chapter 0. An empty or
    // single-entry chapter list leaves just the one path.
    for (qsizetype i = 1; i < run->request.chapters.size(); ++i)
        paths << run->request.chapters[i].path;
    auto body = [this, run](ClipAudioScopes scopes) {
        // The scopes must be stored before resolveInScopes starts, since the chirp and RPM tiers
        // copy them out of the run when they build their detection calls.
        run->scopes = std::move(scopes);
        return resolveInScopes(run);
    };
    auto running = ClipAudioReuse::runAll(ClipAudioScopes {}, std::move(paths), body);
    VideoAutoSyncBreakdown breakdown = co_await std::move(running);
    co_return breakdown;
}

// Runs up to three kinds of cascade: one with the request's tolerance, one without it if that
// found nothing to apply, and then one for each fallback anchor far enough from those already
// tried. Returns the breakdown of the cascade that applied a result, or the last one around the
// first anchor if none did.
QCoro::Task<VideoAutoSyncBreakdown> VideoAutoSyncResolver::resolveInScopes(std::shared_ptr<Run> run) const
{
    const VideoAutoSyncRequest &request = run->request;
    if (!request.skipped.empty()) {
        autoSyncLog().debug(QStringLiteral("Auto-sync run leaves methods out"),
            Json {{"sessionId", run->sessionId}, {"skipped", videoAutoSyncMethodNames(request.skipped)}});
    }

    auto anchoring = gpsCorrectedAnchors(run);
    const Anchors anchors = co_await std::move(anchoring);
    const std::optional<qint64> tolerance = request.corroboratedSearchToleranceMs;

    auto firstPass = resolveAround(run, anchors.anchor, anchors.approximate, tolerance, request.unanchoredScanBudgetMs,
        request.rpmWholeClipScanBudgetMs);
    VideoAutoSyncBreakdown breakdown = co_await std::move(firstPass);

    // A tolerance narrows the first search to a corroborated window. When nothing was applied
    // there, the same anchor is searched again without it and with the request's budgets, and the
    // new breakdown replaces the first one, outcomes included. The onMethod callback therefore
    // hears about the methods a second time.
    if (!breakdown.appliedResult && tolerance) {
        autoSyncLog().debug(QStringLiteral("Corroborated capture-window anchor not confirmed; searching as usual"),
            Json {{"sessionId", run->sessionId}});
        auto again = resolveAround(run, anchors.anchor, anchors.approximate, std::nullopt,
            request.unanchoredScanBudgetMs, request.rpmWholeClipScanBudgetMs);
        breakdown = co_await std::move(again);
    }

    // Holds each anchor already searched, including an empty first one, so that a fallback is
    // compared with all of them and not just with the first.
    std::vector<std::optional<QDateTime>> tried {anchors.anchor};
    for (const QDateTime &fallback : anchors.fallbacks) {
        if (breakdown.appliedResult)
            break;
        bool worth = true;
        std::optional<qint64> nearestMs;
        for (const auto &anchor : tried) {
            if (!anchor) {
                worth = false; // a pass without anchor already scanned the clip
                break;
            }
            // Keeps the smallest distance to a tried anchor. With a first anchor at 10:00:00, a
            // fallback at 10:00:15 is 15000 ms away and is skipped, while one at 10:00:30 is 30000
            // ms away and is searched. If that search applies nothing, a second fallback at
            // 10:00:45 is skipped too, being 15000 ms from the one just tried.
            const qint64 apart = msApart(fallback, *anchor);
            if (!nearestMs || apart < *nearestMs)
                nearestMs = apart;
        }
        if (worth && nearestMs && *nearestMs <= kFallbackApartMs)
            worth = false;
        if (!worth)
            continue;
        autoSyncLog().debug(
            QStringLiteral("Auto-sync found nothing around the first anchor; searching around the fallback"),
            Json {{"sessionId", run->sessionId}, {"anchorsApartMs", nearestMs.value_or(0)}});
        // Recorded before the search, so that later fallbacks are also measured against this one.
        tried.emplace_back(fallback);
        // A fallback is treated as approximate whatever the request said, so a chirp needs the
        // stricter match to be applied. It has no tolerance, and both scan budgets are zero
        // instead of the request's values.
        auto around = resolveAround(run, fallback, true, std::nullopt, qint64(0), qint64(0));
        VideoAutoSyncBreakdown fallbackBreakdown = co_await std::move(around);
        // A fallback cascade that applied nothing is dropped, so the caller keeps the outcomes of
        // the search around the first anchor.
        if (fallbackBreakdown.appliedResult)
            breakdown = std::move(fallbackBreakdown);
    }

    Json fields {{"sessionId", run->sessionId}, {"mode", videoAutoSyncModeName(request.mode)}};
    if (tolerance)
        fields["corroboratedSearchToleranceMs"] = *tolerance;
    if (breakdown.appliedResult) {
        fields["source"] = breakdown.appliedResult->source;
        fields["offsetMs"] = breakdown.appliedResult->offsetMs;
    }
    QStringList ran;
    // Lists methods from the kept breakdown only. One that was skipped or unavailable is left out
    // because its outcome does not have ran set; cascades whose breakdown was replaced or dropped
    // do not show up here.
    for (const auto &outcome : breakdown.outcomes) {
        if (outcome.ran)
            ran << videoAutoSyncMethodName(outcome.method);
    }
    fields["methodsRun"] = ran.join(QLatin1Char(','));
    autoSyncLog().trace(breakdown.appliedResult ? QStringLiteral("Auto-sync cascade placed the clip")
                                                : QStringLiteral("Auto-sync cascade found no match"),
        fields);
    co_return breakdown;
}

// Decides which anchor the first cascade uses. If the given one is missing or approximate, the
// clip's own GPS start time may take its place, and the given one is then kept as a fallback. When
// GPS cannot be read or has no start time, the given anchors come back unchanged.
QCoro::Task<VideoAutoSyncResolver::Anchors> VideoAutoSyncResolver::gpsCorrectedAnchors(std::shared_ptr<Run> run) const
{
    const VideoAutoSyncRequest &request = run->request;
    Anchors given;
    given.anchor = request.clipStartWallClock;
    given.approximate = request.anchorIsApproximate;
    if (request.fallbackClipStartWallClock)
        given.fallbacks.push_back(*request.fallbackClipStartWallClock);

    // Reading the clip's GPS pays off only if a tier that searches audio around the anchor can
    // run, so these mirror the checks those tiers make. The GPS tier alone does not justify the
    // read here.
    const bool chirpCould
        = m_slateDetector && !request.session.audioSlates.isEmpty() && !run->skips(VideoAutoSyncMethod::chirp);
    const bool rpmCould = rpmSyncDetector() && !run->skips(VideoAutoSyncMethod::rpm);
    const bool anchorLoose = !given.anchor || given.approximate;
    // An exact anchor or a corroborated window is left as given, with no file access.
    if (!anchorLoose || request.corroboratedSearchToleranceMs || !(chirpCould || rpmCould))
        co_return given;
    // A missing duration is treated like 0. With no anchor either, the given values are returned
    // as they are.
    if (!given.anchor && request.clipDurationMs.value_or(0) < 1)
        co_return given;

    std::optional<qint64> gpsStartMicros;
    try {
        auto asking = runHasEmbeddedGps(run);
        const bool hasGps = co_await std::move(asking);
        if (hasGps) {
            auto reading = readClipGpsStartUtcMicros(request.clipPath);
            gpsStartMicros = co_await std::move(reading);
        }
    } catch (...) {
        // Swallowed on purpose: a better anchor is optional, and the cascade can still search
        // around the given one.
        autoSyncLog().debug(
            QStringLiteral("Could not read the clip start from its GPS; searching around the anchor given"),
            Json {{"sessionId", run->sessionId}, {"error", ErrorInfo::current().typeName}});
        co_return given;
    }
    if (!gpsStartMicros)
        co_return given;
    // Microseconds to milliseconds by integer division, so 1500999 becomes 1500. The UTC spec does
    // not affect the distances, which are taken between epoch values.
    const QDateTime gpsStart = QDateTime::fromMSecsSinceEpoch(*gpsStartMicros / 1000, Qt::UTC);

    // At exactly 20000 ms apart the given anchor is kept; at 20001 ms the GPS time goes first. The
    // null check comes first so that msApart is not handed an empty anchor, and it also guarantees
    // that an anchor exists in the agreement log further down.
    if (!given.anchor || msApart(gpsStart, *given.anchor) > kFallbackApartMs) {
        Json fields {{"sessionId", run->sessionId}, {"hadAnchor", given.anchor.has_value()}};
        if (given.anchor)
            fields["anchorApartMs"] = msApart(gpsStart, *given.anchor);
        autoSyncLog().trace(QStringLiteral("Searching around the clip's GPS start time first"), fields);
        Anchors fromGps;
        fromGps.anchor = gpsStart;
        // GPS time is still marked approximate, so a chirp found around it needs high confidence
        // and two agreeing events.
        fromGps.approximate = true;
        // Order matters: the given anchor is tried before the request's own fallback. Either may
        // still be skipped later if it lies close to an anchor already searched.
        if (given.anchor)
            fromGps.fallbacks.push_back(*given.anchor);
        if (request.fallbackClipStartWallClock)
            fromGps.fallbacks.push_back(*request.fallbackClipStartWallClock);
        co_return fromGps;
    }
    autoSyncLog().trace(QStringLiteral("Clip GPS time agrees with the anchor"),
        Json {{"sessionId", run->sessionId}, {"anchorApartMs", msApart(gpsStart, *given.anchor)}});
    co_return given;
}

// Runs one cascade. The tiers must stay in this order, because each one reads the applied flags
// set by those before it, and they must be awaited one at a time for those flags to be settled.
QCoro::Task<VideoAutoSyncBreakdown> VideoAutoSyncResolver::resolveAround(std::shared_ptr<Run> run,
    std::optional<QDateTime> anchor, bool approximate, std::optional<qint64> toleranceMs,
    std::optional<qint64> unanchoredBudgetMs, std::optional<qint64> rpmBudgetMs) const
{
    const VideoAutoSyncRequest &request = run->request;
    auto pass = std::make_shared<Pass>();
    pass->anchor = anchor;
    pass->approximate = approximate;
    pass->toleranceMs = toleranceMs;
    pass->unanchoredBudgetMs = unanchoredBudgetMs;
    pass->rpmBudgetMs = rpmBudgetMs;
    pass->searchable = anchor.has_value() || request.clipDurationMs.value_or(0) > 0;
    pass->detectorApproximate = approximate && !pass->corroborated();
    pass->chirpAutoApplicable = canAutoApplyChirp(approximate, anchor, request.session.audioSlates.size());
    pass->attributes = {{QStringLiteral("mode"), videoAutoSyncModeName(request.mode)}};

    const bool automatic = request.mode == VideoAutoSyncMode::automatic;
    // Dereferences appliedResult, so it may be called only after that has been checked, as both
    // call sites do.
    auto stopAt = [&]() {
        autoSyncLog().trace(QStringLiteral("Automatic auto-sync stopped at the first applied method"),
            Json {{"sessionId", run->sessionId}, {"source", pass->breakdown.appliedResult->source}});
    };

    if (!run->skips(VideoAutoSyncMethod::chirp)) {
        auto chirp = chirpTier(run, pass);
        co_await std::move(chirp);
    }
    if (automatic && pass->breakdown.appliedResult) {
        stopAt();
        co_return copyOf(pass->breakdown);
    }
    if (!run->skips(VideoAutoSyncMethod::goproGps)) {
        auto gopro = goProTier(run, pass);
        co_await std::move(gopro);
    }
    if (automatic && pass->breakdown.appliedResult) {
        stopAt();
        co_return copyOf(pass->breakdown);
    }
    if (!run->skips(VideoAutoSyncMethod::rpm)) {
        auto rpm = rpmTier(run, pass);
        co_await std::move(rpm);
    }
    VideoAutoSyncBreakdown result = pass->breakdown;
    co_return result;
}

namespace {

// Stores the outcome before telling the listener. Together with announceAutoSyncMethod this gives
// onMethod two calls for a method: first with no outcome when it starts, then with the outcome
// when it ends.
void reportAutoSyncOutcome(
    const VideoAutoSyncRequest &request, VideoAutoSyncBreakdown &breakdown, VideoAutoSyncMethodOutcome outcome)
{
    breakdown.outcomes.push_back(outcome);
    if (request.onMethod)
        request.onMethod(outcome.method, outcome);
}

void announceAutoSyncMethod(const VideoAutoSyncRequest &request, VideoAutoSyncMethod method)
{
    if (request.onMethod)
        request.onMethod(method, std::nullopt);
}

// For detections that completed, whether or not they matched. With confidence none the outcome has
// ran true but found false, and offsetMs is left unset so that a meaningless number is not shown
// as a match.
VideoAutoSyncMethodOutcome foundAutoSyncOutcome(
    VideoAutoSyncMethod method, VideoAutoSyncConfidence confidence, qint64 offsetMs, bool applied)
{
    VideoAutoSyncMethodOutcome outcome;
    outcome.method = method;
    outcome.ran = true;
    outcome.found = confidence != VideoAutoSyncConfidence::none;
    outcome.applied = applied;
    if (outcome.found)
        outcome.offsetMs = offsetMs;
    outcome.confidence = confidence;
    return outcome;
}

} // namespace

QCoro::Task<> VideoAutoSyncResolver::chirpTier(std::shared_ptr<Run> run, std::shared_ptr<Pass> pass) const
{
    const VideoAutoSyncRequest &request = run->request;
    const auto &slates = request.session.audioSlates;
    // The reasons are checked from most to least fundamental: no detector, then no slates, then
    // nothing to search around. Reaching the last branch means there is neither an anchor nor a
    // usable clip duration.
    if (!m_slateDetector || slates.isEmpty() || !pass->searchable) {
        announceAutoSyncMethod(request, VideoAutoSyncMethod::chirp);
        VideoAutoSyncUnavailableReason reason = VideoAutoSyncUnavailableReason::noAnchor;
        if (!m_slateDetector) {
            reason = VideoAutoSyncUnavailableReason::unsupported;
        } else if (slates.isEmpty()) {
            reason = VideoAutoSyncUnavailableReason::noSlates;
        } else {
            Json fields {{"sessionId", run->sessionId}, {"slates", qint64(slates.size())}, {"clipDurationMs", nullptr}};
            if (request.clipDurationMs)
                fields["clipDurationMs"] = *request.clipDurationMs;
            autoSyncLog().debug(
                QStringLiteral("Chirp tier skipped: no wall-clock anchor and clip duration is unavailable"), fields);
        }
        reportAutoSyncOutcome(
            request, pass->breakdown, VideoAutoSyncMethodOutcome::unavailable(VideoAutoSyncMethod::chirp, reason));
        co_return;
    }
    // In automatic mode a match that could not be applied is not worth the search, so the tier
    // leaves without an announcement or an outcome. Other modes go on and report what they find.
    // One slate with an approximate anchor is such a case.
    if (request.mode == VideoAutoSyncMode::automatic && !pass->chirpAutoApplicable) {
        autoSyncLog().debug(QStringLiteral("Chirp tier skipped: corroboration requires two persisted slates"),
            Json {{"sessionId", run->sessionId}, {"slates", qint64(slates.size())},
                {"hasWallClockAnchor", pass->anchor.has_value()}, {"anchorIsApproximate", pass->approximate}});
        co_return;
    }
    announceAutoSyncMethod(request, VideoAutoSyncMethod::chirp);
    try {
        SlateSyncRequest slateRequest;
        slateRequest.anchorIsApproximate = pass->detectorApproximate;
        slateRequest.clipDurationMs = request.clipDurationMs;
        slateRequest.clipPath = request.clipPath;
        slateRequest.clipStartAnchor = pass->anchor;
        slateRequest.corroboratedSearchToleranceMs = pass->toleranceMs;
        slateRequest.sessionStart = run->sessionStart;
        slateRequest.slates = slates;
        slateRequest.unanchoredScanBudgetMs = pass->unanchoredBudgetMs;
        TraceAttributes attributes = pass->attributes;
        attributes.emplace_back(
            QStringLiteral("corroborated"), pass->corroborated() ? QStringLiteral("true") : QStringLiteral("false"));
        // Captures copies, so the body does not depend on this coroutine's locals or on the run.
        auto body = [this, slateRequest, chapters = request.chapters, scopes = run->scopes]() {
            return detectChirp(slateRequest, chapters, scopes);
        };
        const QString traceName = QStringLiteral("video_auto_sync_chirp");
        auto traced = PerformanceMonitor::trace(traceName, body, attributes);
        const SlateSyncResult result = co_await std::move(traced);

        const bool found = result.confidence != SlateSyncConfidence::none;
        const bool loose = pass->approximate || !pass->anchor;
        // With an exact anchor any match is applied, medium included. With an approximate or
        // missing anchor it takes high confidence and at least two agreeing events: a high match
        // with agreement 1 is reported but not applied, and so is a medium match with agreement 3.
        const bool applies = pass->chirpAutoApplicable && found
            && (!loose || (result.confidence == SlateSyncConfidence::high && result.agreement >= 2));
        if (applies) {
            pass->chirpApplied = true;
            pass->breakdown.appliedResult = VideoAutoSyncAppliedResult {result.offsetMs, QStringLiteral("chirp")};
            autoSyncLog().debug(QStringLiteral("Chirp match auto-applied"),
                Json {{"sessionId", run->sessionId}, {"offsetMs", result.offsetMs},
                    {"confidence", slateSyncConfidenceName(result.confidence)}, {"agreementCount", result.agreement},
                    {"anchorIsApproximate", pass->approximate}});
        } else if (found) {
            autoSyncLog().debug(
                QStringLiteral("Chirp match did not have two agreeing acoustic events; not auto-applied"),
                Json {{"sessionId", run->sessionId}, {"offsetMs", result.offsetMs},
                    {"confidence", slateSyncConfidenceName(result.confidence)}, {"agreementCount", result.agreement},
                    {"hasWallClockAnchor", pass->anchor.has_value()}, {"anchorIsApproximate", pass->approximate}});
        }
        reportAutoSyncOutcome(request, pass->breakdown,
            foundAutoSyncOutcome(
                VideoAutoSyncMethod::chirp, autoSyncConfidenceOfSlate(result.confidence), result.offsetMs, applies));
    } catch (...) {
        // Not rethrown, so the GPS and RPM tiers still get their turn. The failed outcome closes
        // the announcement made before the try.
        autoSyncLog().warning(QStringLiteral("Chirp tier failed; continuing the auto-sync cascade"),
            Json {{"sessionId", run->sessionId}, {"error", thrownText()}});
        reportAutoSyncOutcome(request, pass->breakdown, VideoAutoSyncMethodOutcome::failed(VideoAutoSyncMethod::chirp));
    }
}

QCoro::Task<> VideoAutoSyncResolver::goProTier(std::shared_ptr<Run> run, std::shared_ptr<Pass> pass) const
{
    const VideoAutoSyncRequest &request = run->request;
    announceAutoSyncMethod(request, VideoAutoSyncMethod::goproGps);
    if (!request.loadGpsSamples) {
        reportAutoSyncOutcome(request, pass->breakdown,
            VideoAutoSyncMethodOutcome::unavailable(
                VideoAutoSyncMethod::goproGps, VideoAutoSyncUnavailableReason::noSessionGps));
        co_return;
    }
    try {
        // Asked before loading the session's samples, so a clip without embedded GPS costs no
        // sample load. The answer usually comes from the run's cache if anchor selection or an
        // earlier cascade has asked already.
        auto asking = runHasEmbeddedGps(run);
        const bool hasGps = co_await std::move(asking);
        QList<SessionGpsSample> samples;
        qint64 lagMs = 0;
        if (hasGps) {
            auto loading = request.loadGpsSamples();
            const GpsSampleList loaded = co_await std::move(loading);
            samples.reserve(loaded.size());
            for (int i = 0; i < loaded.size(); ++i)
                samples.append(loaded[i]);
            // Taken from the loaded session samples, before they are handed to the detector, and
            // added to its offset below.
            lagMs = phoneClockLagMsOf(loaded);
        }
        if (samples.isEmpty()) {
            // An empty list has two causes: the clip has no GPS, so nothing was loaded, or it has
            // GPS but the session's samples came back empty. The reason tells them apart.
            const auto reason
                = hasGps ? VideoAutoSyncUnavailableReason::noSessionGps : VideoAutoSyncUnavailableReason::noEmbeddedGps;
            autoSyncLog().debug(QStringLiteral("GoPro GPS tier skipped"),
                Json {{"sessionId", run->sessionId}, {"reason", videoAutoSyncUnavailableReasonName(reason)}});
            reportAutoSyncOutcome(request, pass->breakdown,
                VideoAutoSyncMethodOutcome::unavailable(VideoAutoSyncMethod::goproGps, reason));
            co_return;
        }
        // Passes the raw approximate flag, not detectorApproximate, so a corroborated window does
        // not change how this detector sees the anchor.
        auto body = [this, approximate = pass->approximate, path = request.clipPath, anchor = pass->anchor,
                        sessionStart = run->sessionStart,
                        samples]() { return detectGoProGps(approximate, path, anchor, sessionStart, samples); };
        const QString traceName = QStringLiteral("video_auto_sync_gopro_gps");
        auto traced = PerformanceMonitor::trace(traceName, body, pass->attributes);
        const GoProGpsSyncResult result = co_await std::move(traced);

        // The detector compares against fix times; the session's clock saw them later.
        const qint64 offsetMs = result.offsetMs + lagMs;
        const bool found = result.confidence != GoProGpsSyncConfidence::none;
        // Only high confidence is applied, whatever the anchor, and not over a chirp already
        // applied in this pass. Medium matches are still reported as found.
        const bool applies = !pass->chirpApplied && result.confidence == GoProGpsSyncConfidence::high;
        if (applies) {
            pass->goProApplied = true;
            pass->breakdown.appliedResult = VideoAutoSyncAppliedResult {offsetMs, QStringLiteral("goproGps")};
            autoSyncLog().debug(QStringLiteral("GoPro GPS match auto-applied"),
                Json {{"sessionId", run->sessionId}, {"offsetMs", offsetMs}, {"gpsDeliveryLagMs", lagMs},
                    {"confidence", goProGpsSyncConfidenceName(result.confidence)},
                    {"comparedSamples", result.comparedSamples}});
        } else if (found) {
            autoSyncLog().debug(QStringLiteral("GoPro GPS match not auto-applied"),
                Json {{"sessionId", run->sessionId}, {"offsetMs", offsetMs}, {"gpsDeliveryLagMs", lagMs},
                    {"confidence", goProGpsSyncConfidenceName(result.confidence)}, {"outranked", pass->chirpApplied}});
        }
        reportAutoSyncOutcome(request, pass->breakdown,
            foundAutoSyncOutcome(
                VideoAutoSyncMethod::goproGps, autoSyncConfidenceOfGoPro(result.confidence), offsetMs, applies));
    } catch (...) {
        autoSyncLog().warning(QStringLiteral("GoPro GPS tier failed; continuing the auto-sync cascade"),
            Json {{"sessionId", run->sessionId}, {"error", thrownText()}});
        reportAutoSyncOutcome(
            request, pass->breakdown, VideoAutoSyncMethodOutcome::failed(VideoAutoSyncMethod::goproGps));
    }
}

QCoro::Task<> VideoAutoSyncResolver::rpmTier(std::shared_ptr<Run> run, std::shared_ptr<Pass> pass) const
{
    const VideoAutoSyncRequest &request = run->request;
    const bool hasDetector = rpmSyncDetector() != nullptr;
    announceAutoSyncMethod(request, VideoAutoSyncMethod::rpm);
    // hasDetector separates the two causes: without a detector the method is unsupported, with one
    // the search has no anchor and no duration to work from.
    if (!hasDetector || !pass->searchable) {
        if (hasDetector)
            autoSyncLog().debug(
                QStringLiteral("RPM tier skipped: no wall-clock anchor and clip duration is unavailable"),
                Json {{"sessionId", run->sessionId}});
        reportAutoSyncOutcome(request, pass->breakdown,
            VideoAutoSyncMethodOutcome::unavailable(VideoAutoSyncMethod::rpm,
                hasDetector ? VideoAutoSyncUnavailableReason::noAnchor : VideoAutoSyncUnavailableReason::unsupported));
        co_return;
    }
    try {
        auto loading = request.loadObdSamples();
        QList<SessionTelemetrySample> samples = co_await std::move(loading);
        // Without telemetry samples there is nothing to compare the clip's audio with, so the
        // detector is not started.
        if (samples.isEmpty()) {
            reportAutoSyncOutcome(request, pass->breakdown,
                VideoAutoSyncMethodOutcome::unavailable(
                    VideoAutoSyncMethod::rpm, VideoAutoSyncUnavailableReason::noEngineRevs));
            co_return;
        }
        RpmSyncRequest rpmRequest;
        rpmRequest.anchorIsApproximate = pass->detectorApproximate;
        rpmRequest.clipDurationMs = request.clipDurationMs;
        rpmRequest.clipPath = request.clipPath;
        rpmRequest.clipStartWallClock = pass->anchor;
        rpmRequest.diagnosticOffsetMs = request.diagnosticOffsetMs;
        rpmRequest.sessionStart = run->sessionStart;
        rpmRequest.samples = std::move(samples);
        // A corroborated pass sets the whole-clip budget to 0 and ignores rpmBudgetMs; otherwise
        // the pass's value goes through, and may be empty. With a request budget of 30000, the
        // corroborated pass sends 0 and the repeat without tolerance sends 30000.
        rpmRequest.wholeClipScanBudgetMs = pass->corroborated() ? std::optional<qint64>(0) : pass->rpmBudgetMs;
        auto body = [this, rpmRequest, scopes = run->scopes]() { return detectRpm(rpmRequest, scopes); };
        const QString traceName = QStringLiteral("video_auto_sync_rpm");
        auto traced = PerformanceMonitor::trace(traceName, body, pass->attributes);
        const RpmSyncResult result = co_await std::move(traced);

        const bool found = result.confidence != RpmSyncConfidence::none;
        // RPM ranks last, so an applied chirp or GPS result blocks it even at high confidence. It
        // is then reported as found but not applied, which lets a caller compare the offsets.
        const bool outranked = pass->chirpApplied || pass->goProApplied;
        const bool applies = !outranked && result.confidence == RpmSyncConfidence::high;
        if (applies) {
            pass->breakdown.appliedResult = VideoAutoSyncAppliedResult {result.offsetMs, QStringLiteral("rpm")};
            autoSyncLog().debug(QStringLiteral("RPM match auto-applied"),
                Json {{"sessionId", run->sessionId}, {"offsetMs", result.offsetMs},
                    {"confidence", rpmSyncConfidenceName(result.confidence)}});
        } else if (found) {
            autoSyncLog().debug(QStringLiteral("RPM match not auto-applied"),
                Json {{"sessionId", run->sessionId}, {"offsetMs", result.offsetMs},
                    {"confidence", rpmSyncConfidenceName(result.confidence)}, {"outranked", outranked}});
        }
        reportAutoSyncOutcome(request, pass->breakdown,
            foundAutoSyncOutcome(
                VideoAutoSyncMethod::rpm, autoSyncConfidenceOfRpm(result.confidence), result.offsetMs, applies));
    } catch (...) {
        autoSyncLog().warning(QStringLiteral("RPM tier failed; continuing the auto-sync cascade"),
            Json {{"sessionId", run->sessionId}, {"error", thrownText()}});
        reportAutoSyncOutcome(request, pass->breakdown, VideoAutoSyncMethodOutcome::failed(VideoAutoSyncMethod::rpm));
    }
}

} // namespace quintrel
