/*
 * Serves recorded sessions to the agent tools and turns library failures into refusals they can
 * read. A digest or trace read notes the signed-in account, waits its turn in `m_reads`, looks the
 * session up, spends a restore if telemetry is still in the cloud, computes over the loaded
 * streams, and checks the account again before a fresh result is answered. Finished digests stay
 * in a short list that a library change empties, while lap traces are built for each call.
 * `compareLaps` sits on top and enters the queue once for the digest and once for each trace.
 */
#include "apps/desktop/features/agent_access/agent_session_reader.h"

#include "apps/desktop/features/agent_access/mcp_http_server.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <algorithm>
#include <utility>

namespace quintrel {

// Rethrows the stored exception so that its type selects the handler. Refusals already worded for
// the agent pass through unchanged, and a failure that is not an expected transient cloud one
// keeps its own type instead of being reported as being offline.
void rethrowAgentReadFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionStoreClosedForQuitError &) {
        throw McpToolFailure(QStringLiteral("Quintrel is quitting."));
    } catch (const McpToolFailure &) {
        throw;
    } catch (...) {
        if (!isExpectedTransientCloudFailure(failure))
            throw;
        // The code goes to the log only, as null when the failure carries none; the agent gets the
        // fixed sentence below.
        const std::optional<QString> code = cloudFailureCode(failure);
        AppLog::of("desktop.agent_access")
            .debug("Agent read needs the cloud and could not reach it.",
                {{"code", code ? Json(code->toStdString()) : Json(nullptr)}});
        throw McpToolFailure(QStringLiteral("Quintrel could not reach the cloud, and this needs it. Try again when this "
                                            "computer is online, or use sessions marked telemetry_on_this_computer."));
    }
}

namespace {

// One hour: 60 × 60 × 1,000 ms.
constexpr qint64 kRestoreWindowMs = 3'600'000;

// Runs a read and turns its failure into what the agent may read.
template <typename Result>
QCoro::Task<Result> agentReading(QCoro::Task<Result> work)
{
    std::exception_ptr failure;
    // Assigned inside the try, so `Result` must be default-constructible. After a failure this
    // default is not returned, because `rethrowAgentReadFailure` never returns.
    Result result;
    try {
        result = co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        rethrowAgentReadFailure(failure);
    co_return result;
}

} // namespace

AgentSessionReader::AgentSessionReader(Library library, const Clock &clock, TrackListLoader loadTracks)
    : m_library(std::move(library))
    , m_clock(clock)
    , m_loadTracks(std::move(loadTracks))
{
    // Without a change stream nothing clears the digests early; they leave only when newer ones
    // push them out.
    if (m_library.changes) {
        // The callback uses `this`. The subscription is the last member declared, so it is
        // destroyed before the list and the counter that the callback touches.
        m_changesSubscription = m_library.changes->subscribe([this](const std::monostate &) {
            m_digests.clear();
            // Clearing the list does not reach a digest still being computed. The counter lets
            // `computeDigest` notice that the library changed while it was suspended.
            ++m_changeCount;
        });
    }
}

// Returns the account id so that a read can hold it across its awaits and give it to
// `requireSameAccount` at the end.
QString AgentSessionReader::requireAccount() const
{
    const std::optional<QString> userId = m_library.currentAccount();
    if (!userId)
        throw McpToolFailure(
            QStringLiteral("Nobody is signed in to Quintrel on this computer. Ask the member to sign in, then try again."));
    return *userId;
}

// An empty optional differs from every id, so signing out during a read is refused just like
// switching accounts.
void AgentSessionReader::requireSameAccount(const QString &userId) const
{
    if (m_library.currentAccount() != userId)
        throw McpToolFailure(QStringLiteral("The account signed in to Quintrel changed. Try again."));
}

// Does not go through `m_reads`, so a listing need not wait behind a digest or trace computation.
QCoro::Task<QList<SessionRecordingSummary>> AgentSessionReader::sessions()
{
    const QString userId = requireAccount();
    QList<SessionRecordingSummary> list;
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<SessionRecordingSummary>> loading = m_library.loadSessions();
        list = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        rethrowAgentReadFailure(failure);
    // The account can change while the load is suspended; without this check one member's list
    // could be answered under another's sign-in.
    requireSameAccount(userId);
    // Sessions with the same start keep the order the library gave them, so equal starts do not
    // shuffle within one result.
    std::stable_sort(list.begin(), list.end(), [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) {
        return a.startedAtUtc() > b.startedAtUtc();
    });
    co_return list;
}

QCoro::Task<SessionRecordingSummary> AgentSessionReader::session(QString sessionId)
{
    QCoro::Task<std::optional<SessionRecordingSummary>> loading = m_library.loadSessionByKey(sessionId);
    std::optional<SessionRecordingSummary> summary = co_await loading;
    // The key only selects a stored session: another account's or an unknown one is simply not there.
    if (!summary)
        throw McpToolFailure(QStringLiteral("There is no session \"%1\". Use list_sessions to find one.").arg(sessionId));
    co_return std::move(*summary);
}

// A sliding window over the last hour, oldest restore at the front. With 20 entries and the oldest
// at 0 ms, a call at 3,599,999 ms is refused, while one at 3,600,000 ms drops that entry and goes
// ahead. Sessions without telemetry left in the cloud cost nothing.
void AgentSessionReader::spendRestoreFor(const SessionRecordingSummary &summary)
{
    if (!summary.hasUndownloadedCloudTelemetry())
        return;
    const qint64 nowMs = m_clock.monotonicMs();
    while (!m_restoresMs.empty() && nowMs - m_restoresMs.front() >= kRestoreWindowMs)
        m_restoresMs.pop_front();
    if (m_restoresMs.size() >= static_cast<std::size_t>(kRestoresPerHour)) {
        AppLog::of("desktop.agent_access").warning("Agent cloud restore budget spent.", {{"perHour", kRestoresPerHour}});
        throw McpToolFailure(QStringLiteral("This session's telemetry is still in the cloud, and the hourly limit on "
                                            "downloading sessions has been reached. Try again later, or use sessions "
                                            "marked telemetry_on_this_computer."));
    }
    // Recorded before the streams are loaded, so a restore that fails afterwards still counts.
    m_restoresMs.push_back(nowMs);
}

// Gives the caller a `Json` of its own, since the shared digest is const and may also sit in the
// cache.
QCoro::Task<Json> AgentSessionReader::digest(QString sessionId)
{
    QCoro::Task<std::shared_ptr<const Json>> reading = sharedDigest(std::move(sessionId));
    const std::shared_ptr<const Json> shared = co_await reading;
    Json copy = *shared;
    co_return copy;
}

QCoro::Task<std::shared_ptr<const Json>> AgentSessionReader::sharedDigest(QString sessionId)
{
    const QString userId = requireAccount();
    // The id is captured before queueing, so the cache key and the later account check refer to
    // the account that made the call. `agentReading` wraps the work inside the queue, so waiting
    // callers receive the converted failure.
    QCoro::Task<std::shared_ptr<const Json>> queued
        = m_reads.run([this, userId, sessionId] { return agentReading(computeDigest(userId, sessionId)); });
    std::shared_ptr<const Json> result = co_await queued;
    co_return result;
}

QCoro::Task<std::shared_ptr<const Json>> AgentSessionReader::computeDigest(QString userId, QString sessionId)
{
    // Looked up first, so a deleted session is refused even with its digest cached.
    SessionRecordingSummary summary = co_await session(sessionId);
    // The account is part of the key, so two accounts never share an entry for the same session
    // id.
    const QString key = userId + u'|' + sessionId;
    const auto cached = std::find_if(
        m_digests.begin(), m_digests.end(), [&key](const auto &entry) { return entry.first == key; });
    if (cached != m_digests.end()) {
        // Moves the entry to the back without copying it, marking it as the most recently used.
        m_digests.splice(m_digests.end(), m_digests, cached);
        // Named first: g++ 12 moves out of a member named directly in co_return.
        std::shared_ptr<const Json> kept = m_digests.back().second;
        co_return kept;
    }
    QCoro::Task<std::vector<TestTrack>> loadingTracks = m_loadTracks();
    const std::vector<TestTrack> tracks = co_await loadingTracks;
    AgentTrackKnowledge track;
    track.curatedSplitLines = curatedSectorSplitLinesFromTracks(tracks, summary);
    // An empty list is turned into none, which is the state that means sector lines are estimated
    // from the laps.
    if (track.curatedSplitLines && track.curatedSplitLines->empty())
        track.curatedSplitLines.reset();
    track.track = findCatalogTrack(tracks, summary.trackId, summary.layoutId);
    // Counted now because `track` is moved into the computation below.
    const std::size_t curatedNames = track.track ? track.track->namedCorners.size() : 0;
    // Comes after the cache lookup, so a cached digest uses up no restore.
    spendRestoreFor(summary);
    // If this reads 5 and a change arrives during the computation, the counter is 6 afterwards and
    // the digest is not stored.
    const quint64 changesBefore = m_changeCount;
    QCoro::Task<Json> computing
        = computeOverLoadedSession<Json>(*m_library.streams, summary, agentSessionDigestOver(summary, std::move(track)));
    Json digest = co_await computing;
    requireSameAccount(userId);
    if (curatedNames > 0) {
        const Json &corners = digest["corners"];
        const auto named = corners.contains("corners")
            ? std::count_if(corners["corners"].begin(), corners["corners"].end(),
                  [](const Json &corner) { return corner.contains("corner_name"); })
            : 0;
        AppLog::of("desktop.agent_access")
            .debug("Agent digest matched corner names.", {{"curated", curatedNames}, {"named", named}});
    }
    // A digest begun before a library change may describe the session as it was; answer it, keep it not.
    auto shared = std::make_shared<const Json>(std::move(digest));
    if (m_changeCount == changesBefore) {
        m_digests.emplace_back(key, shared);
        // Eviction takes the front, the least recently used entry: storing a fifth digest drops
        // one of the four kept.
        while (m_digests.size() > static_cast<std::size_t>(kCachedDigests))
            m_digests.pop_front();
    }
    co_return shared;
}

QCoro::Task<Json> AgentSessionReader::lapTraces(QString sessionId, LapTraceRequest request)
{
    const QString userId = requireAccount();
    QCoro::Task<Json> queued = m_reads.run([this, userId, sessionId, request] {
        return agentReading(computeLapTraces(userId, sessionId, request));
    });
    Json result = co_await queued;
    co_return result;
}

QCoro::Task<Json> AgentSessionReader::computeLapTraces(QString userId, QString sessionId, LapTraceRequest request)
{
    SessionRecordingSummary summary = co_await session(sessionId);
    // Nothing is cached here, so each call on a session still in the cloud takes its own place in
    // the budget.
    spendRestoreFor(summary);
    QCoro::Task<Json> computing
        = computeOverLoadedSession<Json>(*m_library.streams, summary, agentLapTracesOver(summary, request));
    Json traces = co_await computing;
    requireSameAccount(userId);
    // A null here means the align lap had no usable trace. Refusing keeps the agent from reading
    // unaligned points as aligned ones.
    if (request.alignToLap && traces["aligned_to_lap"].is_null())
        throw McpToolFailure(QStringLiteral("Lap %1 has no trace to align to. Use a timed lap.").arg(*request.alignToLap));
    co_return traces;
}

// Asks for a single lap at 5 m steps, finer than the 10 m default, so the answer's first entry is
// that lap.
QCoro::Task<Json> AgentSessionReader::lapTraceForComparison(QString sessionId, int lap)
{
    LapTraceRequest request;
    request.laps = {lap};
    request.stepMetres = kComparisonStepMetres;
    QCoro::Task<Json> reading = lapTraces(sessionId, std::move(request));
    const Json traces = co_await reading;
    Json trace = traces["laps"].at(0);
    if (trace.contains("unavailable"))
        throw McpToolFailure(QStringLiteral("Lap %1 of \"%2\" has no trace.").arg(lap).arg(sessionId));
    co_return trace;
}

namespace {

// A missing layout id equals an empty one, so two sessions without a layout match, while one with
// a layout and one without do not.
bool agentSameTrackLayout(const SessionRecordingSummary &a, const SessionRecordingSummary &b)
{
    return a.trackId == b.trackId && a.layoutId.value_or(QString()) == b.layoutId.value_or(QString());
}

// `trace` is const, so reading a key does not add it: both fields must be present, and callers
// pass only available traces.
Json agentLapHeader(const QString &sessionId, int lap, const Json &trace)
{
    Json header = Json::object();
    header["session_id"] = sessionId.toStdString();
    header["lap"] = lap;
    header["duration_ms"] = trace["duration_ms"];
    header["length_m"] = trace["length_m"];
    return header;
}

} // namespace

// Must not itself run inside `m_reads`: it awaits reads that queue there, and would then wait for
// work standing behind it.
QCoro::Task<Json> AgentSessionReader::compareLaps(QString sessionId, int lap, int otherLap, QString otherSessionId)
{
    requireAccount();
    const SessionRecordingSummary first = co_await session(sessionId);
    const SessionRecordingSummary second = co_await session(otherSessionId);
    // Checked before the digest and the traces, so a mismatch costs no computation and no restore.
    if (!agentSameTrackLayout(first, second))
        throw McpToolFailure(QStringLiteral(
            "Those laps are on different tracks or layouts, so they cannot be compared section by section."));
    QCoro::Task<Json> digesting = digest(sessionId);
    const Json sessionDigest = co_await digesting;
    QCoro::Task<Json> tracing = lapTraceForComparison(sessionId, lap);
    const Json trace = co_await tracing;
    QCoro::Task<Json> otherTracing = lapTraceForComparison(otherSessionId, otherLap);
    const Json otherTrace = co_await otherTracing;

    // Sections come from the first session's corners and sectors and from its lap's end, so corner
    // labels follow that session even when the other lap belongs to another one.
    const std::vector<ComparisonSection> sections = agentComparisonSections(
        sessionDigest["corner_metrics"], sessionDigest["sectors"], agentTraceEndMetres(trace));
    Json comparison = agentCompareLapTraces(trace, otherTrace, sections);
    Json answer = Json::object();
    answer["lap"] = agentLapHeader(sessionId, lap, trace);
    answer["other_lap"] = agentLapHeader(otherSessionId, otherLap, otherTrace);
    answer["total_delta_ms"] = std::move(comparison["total_delta_ms"]);
    answer["sections"] = std::move(comparison["sections"]);
    co_return answer;
}

} // namespace quintrel
