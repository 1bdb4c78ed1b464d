/*
 * Runs detection for the selected clip group, keeps at most one outcome per method, and tracks
 * which offset is in effect and where it came from. configureSelection seeds this state from the
 * owner's data; run and applyMethod then await the owner's callbacks and write back only while
 * their generation and group are still current. Neither starts while the other is busy, so one
 * operation at a time holds the state. Progress calls fill the outcome list during a run, and
 * finishRun settles it from the breakdown. Listeners are told once a change is complete, so they
 * never read a half-updated selection.
 */
#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <utility>

namespace quintrel {

namespace {

AppLogger &autoSyncControllerLog() { return AppLog::of("video_sync"); }

QString autoSyncModeWord(VideoAutoSyncMode mode)
{
    return mode == VideoAutoSyncMode::automatic ? QStringLiteral("Automatic") : QStringLiteral("On-demand");
}

// Automatic runs log at debug, on-demand runs at info.
void logAutoSyncRun(VideoAutoSyncMode mode, const char *text, const Json &fields)
{
    const QString message = autoSyncModeWord(mode) + u' ' + QLatin1String(text);
    if (mode == VideoAutoSyncMode::automatic)
        autoSyncControllerLog().debug(message, fields);
    else
        autoSyncControllerLog().info(message, fields);
}

VideoAutoSyncMethodOutcome autoSyncNotRunOutcome(VideoAutoSyncMethod method)
{
    return VideoAutoSyncMethodOutcome::unavailable(method, std::nullopt);
}

// A stored result carries only an offset and a source name, so its confidence is rebuilt from the
// method alone: a stored loudness result comes back as medium, a stored chirp result as high. A
// method missing from the list below counts as high.
VideoAutoSyncConfidence storedResultConfidence(VideoAutoSyncMethod method)
{
    switch (method) {
    case VideoAutoSyncMethod::captureWindow:
    case VideoAutoSyncMethod::recordingClock:
    case VideoAutoSyncMethod::loudness:
    case VideoAutoSyncMethod::phoneClock:
        return VideoAutoSyncConfidence::medium;
    default:
        return VideoAutoSyncConfidence::high;
    }
}

// Limits unappliedFind to these four methods; a find by phoneClock or captureWindow is never
// suggested that way.
bool isDetectorMethod(VideoAutoSyncMethod method)
{
    return method == VideoAutoSyncMethod::chirp || method == VideoAutoSyncMethod::goproGps
        || method == VideoAutoSyncMethod::rpm || method == VideoAutoSyncMethod::soundMatch;
}

} // namespace

QString sessionVideoAutoSyncRunResultName(SessionVideoAutoSyncRunResult result)
{
    switch (result) {
    case SessionVideoAutoSyncRunResult::applied: return QStringLiteral("applied");
    case SessionVideoAutoSyncRunResult::found: return QStringLiteral("found");
    case SessionVideoAutoSyncRunResult::confirmed: return QStringLiteral("confirmed");
    case SessionVideoAutoSyncRunResult::notFound: return QStringLiteral("notFound");
    case SessionVideoAutoSyncRunResult::failed: return QStringLiteral("failed");
    case SessionVideoAutoSyncRunResult::superseded: return QStringLiteral("superseded");
    case SessionVideoAutoSyncRunResult::unavailable: return QStringLiteral("unavailable");
    }
    // Reached only by a value outside the enumerators. With no default label, compilers can warn
    // when a new result has no case.
    return {};
}

std::optional<VideoAutoSyncMethod> videoAutoSyncMethodForSource(const std::optional<QString> &source)
{
    if (!source)
        return std::nullopt;
    return videoAutoSyncMethodNamed(*source);
}

bool sessionVideoAutoSyncResultOffered(const std::optional<QString> &source, const VideoAutoSyncMethodSet &available)
{
    // No source, or any other source such as "manual", gives true whatever the available set
    // holds.
    return !(source && *source == u"captureWindow" && !available.contains(VideoAutoSyncMethod::captureWindow));
}

SessionVideoAutoSyncController::SessionVideoAutoSyncController(Apply apply, Detect detect)
    : m_apply(std::move(apply)), m_detect(std::move(detect))
{
}

// Guards the writes that follow a co_await. A run started as generation 5 finds 6 here once the
// group has changed, and its late result is dropped. With no group selected the comparison is
// false for every id.
bool SessionVideoAutoSyncController::isCurrent(quint64 generation, const QString &groupId) const
{
    return !isDisposed() && generation == m_generation && m_groupId == groupId;
}

// Gives a copy, so a caller may remove or replace the entry and still hold the old value, as run
// does with previousOnly.
std::optional<VideoAutoSyncMethodOutcome> SessionVideoAutoSyncController::outcomeOf(VideoAutoSyncMethod method) const
{
    const auto it = std::find_if(m_outcomes.begin(), m_outcomes.end(), [method](const auto &o) { return o.method == method; });
    if (it == m_outcomes.end())
        return std::nullopt;
    return *it;
}

// A replaced outcome keeps its place; a new one goes last.
void SessionVideoAutoSyncController::storeOutcome(const VideoAutoSyncMethodOutcome &outcome)
{
    const auto it = std::find_if(
        m_outcomes.begin(), m_outcomes.end(), [&outcome](const auto &o) { return o.method == outcome.method; });
    if (it == m_outcomes.end())
        m_outcomes.push_back(outcome);
    else
        *it = outcome;
}

void SessionVideoAutoSyncController::removeOutcome(VideoAutoSyncMethod method)
{
    // Does nothing when the method has no entry, which is the usual case when onProgress reports a
    // first start.
    std::erase_if(m_outcomes, [method](const auto &o) { return o.method == method; });
}

// Adds placeholders only where no entry exists, so a real outcome is never overwritten. Unlike
// seedKnownMethodResults it removes nothing and brings in no stored result.
void SessionVideoAutoSyncController::fillUnavailableOutcomes()
{
    for (const auto method : kAllVideoAutoSyncMethods) {
        if (!m_available.contains(method) && !outcomeOf(method))
            storeOutcome(autoSyncNotRunOutcome(method));
    }
}

// Brings the outcome list into line with the available set, then presents the stored detection as
// if its method had run. It reads the available set and the working and detected offsets, so those
// must be assigned before the call.
void SessionVideoAutoSyncController::seedKnownMethodResults()
{
    for (const auto method : kAllVideoAutoSyncMethods) {
        const auto outcome = outcomeOf(method);
        // A method not on offer gets a placeholder if it has no entry. One that is on offer loses
        // an entry that never ran, so a placeholder does not linger once the method becomes
        // available. Outcomes that ran stay in both cases.
        if (!m_available.contains(method) && !outcome)
            storeOutcome(autoSyncNotRunOutcome(method));
        else if (m_available.contains(method) && outcome && !outcome->ran)
            removeOutcome(method);
    }
    const auto method = videoAutoSyncMethodForSource(m_detectedSource);
    if (!method || !m_detectedOffsetMs)
        return;
    // A live result wins over the stored one.
    if (const auto live = outcomeOf(*method); live && live->ran)
        return;
    VideoAutoSyncMethodOutcome stored;
    stored.method = *method;
    stored.ran = true;
    stored.found = true;
    stored.offsetMs = m_detectedOffsetMs;
    // Only the offsets are compared here: detected 1200 with working 1200 counts as applied, while
    // working 1250 leaves the result found but not applied.
    stored.applied = m_workingOffsetMs == *m_detectedOffsetMs;
    stored.confidence = storedResultConfidence(*method);
    storeOutcome(stored);
}

// A run of one method changes no offset, so its applied flag is worked out here: the find must
// match both the offset and the source in effect. If chirp finds 800 while 800 from chirp is in
// effect, the flag is set and the run ends as confirmed. If the same 800 was set by hand, the flag
// is clear and the run ends as found.
VideoAutoSyncMethodOutcome SessionVideoAutoSyncController::reportedOnly(VideoAutoSyncMethodOutcome outcome) const
{
    outcome.applied = outcome.found && outcome.offsetMs == m_workingOffsetMs
        && videoAutoSyncMethodForSource(m_workingSource) == outcome.method;
    return outcome;
}

// Moves the applied flag to one method and clears it on the others, so at most one outcome carries
// it afterwards. Without a method the flags stay as they are.
void SessionVideoAutoSyncController::markApplied(std::optional<VideoAutoSyncMethod> method)
{
    if (!method)
        return;
    for (auto &outcome : m_outcomes)
        outcome.applied = outcome.method == *method && outcome.found;
}

void SessionVideoAutoSyncController::configureSelection(const SessionVideoAutoSyncSelection &selection)
{
    if (isDisposed())
        return;
    // A call for the same group keeps the generation, the outcomes and the busy flags, so a
    // refresh during a run does not cancel it.
    if (selection.groupId != m_groupId) {
        // Work in flight for the old group becomes stale.
        ++m_generation;
        m_outcomes.clear();
        m_analysing.clear();
        m_lastBreakdown.reset();
        // The stale operation skips its own clean-up once isCurrent is false, so the flags must be
        // cleared here. Otherwise run and applyMethod would go on refusing work for the new group.
        m_running = false;
        m_applying = false;
    }
    m_groupId = selection.groupId;
    m_workingOffsetMs = selection.workingOffsetMs;
    m_workingSource = selection.storedSource;
    // Stays at the saved source while later edits and applies move m_workingSource; unappliedFind
    // relies on it.
    m_storedSource = selection.storedSource;
    m_detectedOffsetMs = selection.detectedOffsetMs;
    m_detectedSource = selection.detectedSource;
    m_available = selection.availableMethods;
    seedKnownMethodResults();
    notifyListeners();
}

bool SessionVideoAutoSyncController::canRun() const
{
    // A group whose available methods are all non-runnable cannot start a run.
    return m_groupId && std::any_of(m_available.begin(), m_available.end(), isRunnableAutoSyncMethod);
}

void SessionVideoAutoSyncController::onProgress(quint64 generation, const QString &groupId, bool single,
    VideoAutoSyncMethod method, const std::optional<VideoAutoSyncMethodOutcome> &outcome)
{
    if (!isCurrent(generation, groupId))
        return;
    // A method that starts loses its former outcome, so it is not shown as analysing and finished
    // at once.
    if (!outcome) {
        m_analysing.insert(method);
        removeOutcome(method);
    } else {
        m_analysing.erase(method);
        storeOutcome(single ? reportedOnly(*outcome) : *outcome);
    }
    notifyListeners();
}

// Runs every method, or just the given one, and reports how it ended. A full run clears all
// outcomes first, while a single run replaces only its own entry and leaves the offsets in effect
// alone.
QCoro::Task<SessionVideoAutoSyncRunResult> SessionVideoAutoSyncController::run(
    std::optional<VideoAutoSyncMethod> only, VideoAutoSyncMode mode)
{
    // phoneClock cannot be run on its own, although applyMethod accepts its outcome.
    if (isDisposed() || !m_groupId || !canRun()
        || (only && (!m_available.contains(*only) || *only == VideoAutoSyncMethod::phoneClock)))
        co_return SessionVideoAutoSyncRunResult::unavailable;
    // Here superseded means the run never started, because another run or apply is still busy.
    if (m_running || m_applying)
        co_return SessionVideoAutoSyncRunResult::superseded;

    const quint64 generation = ++m_generation;
    // Copied because m_groupId may change while the run is suspended.
    const QString groupId = *m_groupId;
    const std::optional<VideoAutoSyncMethodOutcome> previousOnly = only ? outcomeOf(*only) : std::nullopt;
    if (only)
        removeOutcome(*only);
    else {
        m_outcomes.clear();
        m_lastBreakdown.reset();
    }
    m_analysing.clear();
    m_running = true;
    notifyListeners();

    Json startFields {{"groupId", toStd(groupId)},
        {"methodCount", only ? qsizetype(1) : qsizetype(m_available.size())}};
    if (only)
        startFields["only"] = toStd(videoAutoSyncMethodName(*only));
    logAutoSyncRun(mode, "video auto-sync started", startFields);

    // Puts the old entry back only if the slot is still empty, so an outcome that progress
    // delivered before the failure wins. The captured references stay valid across the await
    // because the locals live in the coroutine frame.
    const auto restorePrevious = [this, &previousOnly, &only] {
        if (only && previousOnly && !outcomeOf(*only))
            storeOutcome(*previousOnly);
    };

    SessionVideoAutoSyncRunResult result = SessionVideoAutoSyncRunResult::failed;
    try {
        // Generation and group are captured by value, so onProgress can tell a late call of a
        // stale run from one of the current run.
        SessionVideoAutoSyncProgress progress = [this, generation, groupId, single = only.has_value()](
                                                    VideoAutoSyncMethod method,
                                                    const std::optional<VideoAutoSyncMethodOutcome> &outcome) {
            onProgress(generation, groupId, single, method, outcome);
        };
        auto detecting = m_detect(groupId, std::move(progress), mode, only);
        const std::optional<VideoAutoSyncBreakdown> breakdown = co_await detecting;
        if (!isCurrent(generation, groupId)) {
            result = SessionVideoAutoSyncRunResult::superseded;
        } else if (!breakdown) {
            // Restore before seeding: seeding could fill the empty slot with the stored result,
            // and restorePrevious would then leave the live one out.
            restorePrevious();
            seedKnownMethodResults();
            result = SessionVideoAutoSyncRunResult::failed;
        } else {
            result = finishRun(*breakdown, only, mode, groupId);
        }
    } catch (...) {
        const QString type = ErrorInfo::current().typeName;
        if (isCurrent(generation, groupId)) {
            restorePrevious();
            autoSyncControllerLog().warning(autoSyncModeWord(mode) + QStringLiteral(" video auto-sync controller failed"),
                {{"groupId", toStd(groupId)}, {"type", toStd(type)}});
        }
        result = SessionVideoAutoSyncRunResult::failed;
    }
    // Shared ending for success, no breakdown and exceptions. A stale run leaves the flags alone,
    // as they no longer describe its work.
    if (isCurrent(generation, groupId)) {
        m_analysing.clear();
        m_running = false;
        notifyListeners();
    }
    co_return result;
}

// The caller has just checked isCurrent and nothing is awaited in here, so no second check is
// needed. Outcomes from the breakdown replace those that progress stored earlier.
SessionVideoAutoSyncRunResult SessionVideoAutoSyncController::finishRun(const VideoAutoSyncBreakdown &breakdown,
    std::optional<VideoAutoSyncMethod> only, VideoAutoSyncMode mode, const QString &groupId)
{
    for (const auto &outcome : breakdown.outcomes)
        storeOutcome(only ? reportedOnly(outcome) : outcome);
    // A single run keeps the breakdown of the last full run.
    if (!only)
        m_lastBreakdown = breakdown;
    // Comes after the real outcomes are stored, so placeholders fill only the gaps.
    fillUnavailableOutcomes();

    if (only) {
        const auto outcome = outcomeOf(*only);
        SessionVideoAutoSyncRunResult result = SessionVideoAutoSyncRunResult::found;
        if (!outcome || !outcome->found)
            result = SessionVideoAutoSyncRunResult::notFound;
        else if (outcome->applied)
            result = SessionVideoAutoSyncRunResult::confirmed;
        logAutoSyncRun(mode, "video auto-sync method run on its own",
            {{"groupId", toStd(groupId)}, {"only", toStd(videoAutoSyncMethodName(*only))},
                {"result", toStd(sessionVideoAutoSyncRunResultName(result))}});
        return result;
    }
    // A full run may hold found outcomes and still end as notFound: only an applied result counts
    // here.
    if (!breakdown.appliedResult) {
        logAutoSyncRun(mode, "video auto-sync found no applicable result", {{"groupId", toStd(groupId)}});
        return SessionVideoAutoSyncRunResult::notFound;
    }
    // The detect callback has saved an applied full-run result already.
    const auto &applied = *breakdown.appliedResult;
    // Detected and working values move together. An applied 1500 from rpm sets both offsets to
    // 1500, both sources to that name, and the applied flag on the rpm outcome.
    m_detectedOffsetMs = applied.offsetMs;
    m_workingOffsetMs = applied.offsetMs;
    m_detectedSource = applied.source;
    m_workingSource = applied.source;
    markApplied(videoAutoSyncMethodNamed(applied.source));
    logAutoSyncRun(mode, "video auto-sync applied a result",
        {{"groupId", toStd(groupId)}, {"source", toStd(applied.source)}, {"offsetMs", applied.offsetMs}});
    return SessionVideoAutoSyncRunResult::applied;
}

// Puts one found outcome into effect. It returns true only if the save succeeded and the group and
// generation were still current afterwards; otherwise the offsets and sources here stay unchanged.
QCoro::Task<bool> SessionVideoAutoSyncController::applyMethod(VideoAutoSyncMethodOutcome outcome)
{
    if (isDisposed() || !m_groupId || !outcome.offsetMs || !outcome.found || m_running || m_applying)
        co_return false;
    const quint64 generation = ++m_generation;
    const QString groupId = *m_groupId;
    const QString method = videoAutoSyncMethodName(outcome.method);
    const qint64 offsetMs = *outcome.offsetMs;
    m_applying = true;
    notifyListeners();

    bool applied = false;
    try {
        auto applying = m_apply(groupId, offsetMs, method);
        const bool saved = co_await applying;
        if (saved && isCurrent(generation, groupId)) {
            // The phone clock is no detector find: it moves the working offset only.
            if (outcome.method != VideoAutoSyncMethod::phoneClock) {
                m_detectedOffsetMs = offsetMs;
                m_detectedSource = method;
            }
            m_workingOffsetMs = offsetMs;
            m_workingSource = method;
            markApplied(outcome.method);
            autoSyncControllerLog().info("Detected video sync method selected",
                {{"groupId", toStd(groupId)}, {"method", toStd(method)}, {"offsetMs", offsetMs}});
            applied = true;
        }
    } catch (...) {
        const QString type = ErrorInfo::current().typeName;
        if (isCurrent(generation, groupId))
            autoSyncControllerLog().warning("Detected video sync method could not be applied",
                {{"groupId", toStd(groupId)}, {"method", toStd(method)}, {"type", toStd(type)}});
        applied = false;
    }
    if (isCurrent(generation, groupId)) {
        m_applying = false;
        notifyListeners();
    }
    co_return applied;
}

void SessionVideoAutoSyncController::updateWorkingOffset(qint64 offsetMs)
{
    if (isDisposed() || !m_groupId)
        return;
    m_workingOffsetMs = offsetMs;
    // Returning to the detected value regains its source. With 1200 detected by rpm, setting 1200
    // gives the rpm source and 1201 gives "manual".
    if (m_detectedSource && m_detectedOffsetMs == offsetMs)
        m_workingSource = m_detectedSource;
    else
        m_workingSource = QStringLiteral("manual");
    notifyListeners();
}

std::optional<qint64> SessionVideoAutoSyncController::restoreAutoOffset()
{
    if (isDisposed() || !m_detectedOffsetMs)
        return std::nullopt;
    m_workingOffsetMs = *m_detectedOffsetMs;
    m_workingSource = m_detectedSource;
    notifyListeners();
    return m_detectedOffsetMs;
}

std::optional<VideoAutoSyncMethodOutcome> SessionVideoAutoSyncController::unappliedFind() const
{
    // Any saved source, "manual" included, means a choice is already stored, so nothing is
    // suggested.
    if (m_running || m_applying || m_storedSource)
        return std::nullopt;
    if (std::any_of(m_outcomes.begin(), m_outcomes.end(), [](const auto &o) { return o.applied; }))
        return std::nullopt;
    // Takes the first match in list order, not the one with the highest confidence. A chirp find
    // of 900 is returned while the working offset is 0, but skipped when it is already 900.
    for (const auto &outcome : m_outcomes) {
        if (isDetectorMethod(outcome.method) && outcome.found && outcome.offsetMs
            && *outcome.offsetMs != m_workingOffsetMs)
            return outcome;
    }
    return std::nullopt;
}

void SessionVideoAutoSyncController::dispose()
{
    // Moved on before the base class disposes, so work that resumes later is stale and writes
    // nothing.
    ++m_generation;
    ChangeNotifier::dispose();
}

} // namespace quintrel
