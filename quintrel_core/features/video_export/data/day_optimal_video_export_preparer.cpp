/*
 * Prepares the export of a lap composed from the best sections of several sessions. loadCandidates
 * picks the sessions comparable with the anchor, analyze computes the composite from their
 * streams, resolvePlan fits it to the footage that exists, and prepare loads what the plan needs
 * or names the issue that prevents it. hydrateDayOptimal rebuilds the same kind of data from a
 * stored descriptor without a new analysis. The coroutines take most data by value because callers
 * may be gone when they resume, and loads started together are all awaited before a failure is
 * passed on.
 */
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"

#include "quintrel_core/features/session/domain/recorded_obd_samples.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/video_export/domain/day_optimal_export_timeline.h"
#include "quintrel_core/features/video_export/domain/video_export_clip_resolution.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <exception>
#include <typeinfo>

namespace quintrel {

namespace {

AppLogger &dayAnalysisLog() { return AppLog::of("session_analysis"); }
AppLogger &dayExportLog() { return AppLog::of("video_export"); }

// What resolvePlan needs to test a session's telemetry windows against its video clips. A default
// value has no segments and stands for a session whose summary could not be found.
struct DayOptimalCoverage {
    std::optional<QString> alignmentId;
    std::optional<QString> footageId;
    qint64 gpsDeliveryLagMs = 0;
    qint64 offsetMs = 0;
    QList<SessionVideoSegment> segments;
};

// A linear search that gives null when the key is absent. The pointer refers into the vector, so
// it is valid only until putDaySummary appends another entry.
const SessionRecordingSummary *daySummaryFor(const std::vector<std::pair<QString, SessionRecordingSummary>> &byKey,
                                             const QString &key)
{
    for (const auto &[k, summary] : byKey) {
        if (k == key)
            return &summary;
    }
    return nullptr;
}

// Keeps one entry per key in order of first insertion. With replace the latest summary wins;
// without it an existing one stays, so a caller can fill gaps without overwriting what it already
// trusts more.
void putDaySummary(std::vector<std::pair<QString, SessionRecordingSummary>> &byKey, const QString &key,
                   const SessionRecordingSummary &summary, bool replace)
{
    for (auto &[k, existing] : byKey) {
        if (k == key) {
            if (replace)
                existing = summary;
            return;
        }
    }
    byKey.emplace_back(key, summary);
}

void recordDayOptimalLoadFailure(const QString &reason)
{
    AppObservability::recordNonFatal(ErrorInfo::current(), {}, reason, QStringLiteral("video_export"));
}

// Holds its own copy of the summary, so the load may outlive a caller that failed meanwhile.
QCoro::Task<GpsSampleList> loadDayGpsSamples(SessionStreamSource &source, SessionRecordingSummary session)
{
    GpsSampleList gps = co_await source.loadGpsSamples(session);
    co_return gps;
}

// The GPS read is started before the OBD read is awaited, so the two overlap, and it is collected
// last. OBD rows are processed in slices using the clock and timers, which, like the source, are
// held by reference and must outlive the task.
QCoro::Task<DayOptimalSessionStreams> loadDaySessionStreams(SessionStreamSource &source, SessionRecordingSummary session,
                                                            const Clock &clock, TimerService &timers)
{
    auto gpsLoading = loadDayGpsSamples(source, session);
    TelemetrySampleList rows = co_await source.loadObdSamples(session);
    auto processing = processRecordedObdSamplesInSlices(std::move(rows), session, QStringLiteral("day_optimal"), clock, timers);
    const TelemetrySampleList obd = co_await std::move(processing);
    const GpsSampleList gps = co_await std::move(gpsLoading);
    co_return DayOptimalSessionStreams{session.coastProfile, sharedGpsSampleTableOf(gps), sharedObdSampleTableOf(obd)};
}

} // namespace

DayOptimalVideoExportPreparer::StreamLoader
DayOptimalVideoExportPreparer::sessionStreamsFrom(SessionStreamSource &source, const Clock &clock, TimerService &timers)
{
    // The loader holds references to the source, clock and timers. They must outlive both the
    // returned function and any load it has started, while the summary is moved into the task.
    return [&source, &clock, &timers](SessionRecordingSummary session) {
        return loadDaySessionStreams(source, std::move(session), clock, timers);
    };
}

DayOptimalVideoExportPreparer::DayOptimalVideoExportPreparer(Sources sources, const RuntimeTrackCatalog &catalog,
                                                             const Clock &clock, TimerService &timers)
    : m_sources(std::move(sources)), m_catalog(catalog), m_clock(clock), m_timers(timers)
{
}

QCoro::Task<DayOptimalSessionStreams> DayOptimalVideoExportPreparer::loadSessionStreams(SessionRecordingSummary session) const
{
    // The function is copied into this coroutine's frame, so its captures stay alive during the
    // await even if the preparer goes away meanwhile.
    auto load = m_sources.loadSessionStreams;
    DayOptimalSessionStreams streams = co_await load(std::move(session));
    co_return streams;
}

// Keeps the visible sessions that fall in the anchor's scope. The catalog is used again after the
// await, so the preparer's catalog reference must still be valid then.
QCoro::Task<QList<SessionRecordingSummary>>
DayOptimalVideoExportPreparer::loadCandidates(SessionRecordingSummary anchor) const
{
    const auto scope = DayOptimalLapScope::forSession(anchor, m_catalog);
    auto loadSessions = m_sources.loadSessions;
    QList<SessionRecordingSummary> all = co_await loadSessions();
    QList<SessionRecordingSummary> kept;
    bool hasAnchor = false;
    for (const auto &summary : accountVisibleSessions(std::move(all))) {
        if (!scope.includesSession(summary, m_catalog))
            continue;
        hasAnchor = hasAnchor || summary.storageKey() == anchor.storageKey();
        kept.append(summary);
    }
    // The loaded list may lack the anchor, yet the analysis should include it. With two matching
    // sessions and no anchor among them, the result has three entries, the anchor last. An anchor
    // outside its own scope is not added.
    if (!hasAnchor && scope.includesSession(anchor, m_catalog))
        kept.append(anchor);
    co_return kept;
}

// Gives none only when isCancelled says so; a failed stream load is thrown instead. The anchor's
// streams are passed in and used in its place among the candidates, so they have no effect when
// the anchor is not a candidate. An empty loadStreams falls back to the preparer's own source.
QCoro::Task<std::optional<DayOptimalLapAnalysis>> DayOptimalVideoExportPreparer::analyze(
    SessionRecordingSummary anchor, DayOptimalSessionStreams anchorStreams, DayOptimalLapCache &cache,
    QList<SessionRecordingSummary> candidates, QString fingerprint, std::function<bool()> isCancelled,
    SplitLineLoader loadSplitLines, StreamLoader loadStreams) const
{
    // The lookup needs both the scope's key and the caller's fingerprint. The fingerprint should
    // therefore change whenever the candidates' data does, or an outdated analysis could be
    // returned.
    const QString cacheKey = DayOptimalLapScope::forSession(anchor, m_catalog).cacheKey();
    const auto cached = cache.get(cacheKey, fingerprint);
    if (cached) {
        dayAnalysisLog().trace([&] {
            return QStringLiteral("Day optimal lap: cache hit key=%1 sessions=%2.").arg(cacheKey).arg(candidates.size());
        });
        co_return cached;
    }
    dayAnalysisLog().trace([&] {
        return QStringLiteral("Day optimal lap: cache miss key=%1 sessions=%2.").arg(cacheKey).arg(candidates.size());
    });
    const qint64 startedMs = m_clock.monotonicMs();

    // Every candidate's streams load at once; the anchor's are already there.
    const StreamLoader load = loadStreams ? loadStreams : m_sources.loadSessionStreams;
    // An empty slot marks the anchor, which needs no load. Keeping a slot for it makes pending,
    // streams and candidates line up by index, which the loop that builds the inputs depends on.
    std::vector<std::optional<QCoro::Task<DayOptimalSessionStreams>>> pending;
    pending.reserve(candidates.size());
    for (const auto &candidate : candidates) {
        if (candidate.storageKey() == anchor.storageKey())
            pending.emplace_back(std::nullopt);
        else
            pending.emplace_back(load(candidate));
    }
    std::vector<DayOptimalSessionStreams> streams;
    std::exception_ptr firstError;
    for (auto &task : pending) {
        if (!task) {
            streams.push_back(anchorStreams);
            continue;
        }
        // Waits for every load even after one has failed, so none is still running when the error
        // leaves this method. If the second of three fails, the third is still awaited and then
        // the second's exception is thrown. Later exceptions are dropped in favour of the first.
        try {
            DayOptimalSessionStreams loaded = co_await std::move(*task);
            streams.push_back(std::move(loaded));
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
            streams.emplace_back();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);

    std::vector<DayOptimalSessionInput> inputs;
    qint64 gpsSamples = 0;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const auto &summary = candidates[i];
        const auto &s = streams[static_cast<size_t>(i)];
        // A session may have no GPS table; it then counts as zero samples but still takes part as
        // an input.
        gpsSamples += s.gps ? s.gps->length() : 0;
        inputs.push_back(DayOptimalSessionInput{summary.storageKey(),
                                                std::vector<SessionLapSummary>(summary.laps.begin(), summary.laps.end()),
                                                s.gps, s.obd, s.coast, summary.vehicleType});
    }
    // The loads themselves are not interrupted by a cancel; it is first noticed here, before split
    // lines are fetched or any analysis starts.
    if (isCancelled && isCancelled())
        co_return std::nullopt;

    std::vector<TrackSectorSplitLine> splitLines;
    // Split lines are optional, and without a loader the analysis runs with an empty list. The
    // loader sees the finished inputs, so it has to run before they are moved into the analysis.
    if (loadSplitLines) {
        std::vector<TrackSectorSplitLine> loaded = co_await loadSplitLines(inputs);
        splitLines = std::move(loaded);
    }
    // Taken now because the list is moved into the run on the next step and could no longer be
    // counted for the trace.
    const auto splitLineCount = splitLines.size();
    auto run = DayOptimalLapAnalyzer().analysisRun(fingerprint, std::move(splitLines), std::move(inputs));
    int slices = 1;
    // The analysis runs in slices of limited time. The zero delay between them hands control back
    // to the event loop, which lets other work proceed and a cancel arrive. The count starts at 1
    // for the slice that finishes: three unfinished advances and a final one make 4.
    while (!run.advance(kAnalysisSliceBudget, m_clock)) {
        co_await m_timers.delay(0);
        if (isCancelled && isCancelled())
            co_return std::nullopt;
        ++slices;
    }
    DayOptimalLapAnalysis analysis = run.result();
    const qint64 elapsedMs = m_clock.monotonicMs() - startedMs;
    dayAnalysisLog().trace([&] {
        const auto &optimal = analysis.optimal;
        return QStringLiteral("Day optimal lap computed in %1ms: slices=%2 sessions=%3 usableLaps=%4 gpsSamples=%5 "
                              "splitLines=%6 available=%7 reason=%8 gainSeconds=%9 contributingSessions=%10.")
            .arg(elapsedMs)
            .arg(slices)
            .arg(candidates.size())
            .arg(analysis.usableLapCount)
            .arg(gpsSamples)
            .arg(splitLineCount)
            .arg(optimal.isAvailable ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(optimal.unavailableReason ? optimalLapUnavailableReasonName(*optimal.unavailableReason)
                                           : QStringLiteral("none"))
            .arg(QString::number(optimal.potentialGainSeconds, 'f', 2))
            .arg(analysis.contributingSessionKeys.size());
    });
    // A transient analysis is returned but not stored, so the next request computes it again. A
    // cancelled run has already returned and never reaches the cache.
    if (!isTransientDayOptimalAnalysis(analysis))
        cache.put(cacheKey, analysis);
    co_return analysis;
}

// Chooses which passes to cut, given the footage of each session that could supply one. The
// planned part is empty when no plan can be built. The summaries are returned too, so that prepare
// works with the same ones.
QCoro::Task<DayOptimalVideoExportPreparer::ResolvedPlan> DayOptimalVideoExportPreparer::resolvePlan(
    DayOptimalLapAnalysis analysis, SessionRecordingSummary anchor, QList<SessionRecordingSummary> knownCandidates) const
{
    QStringList keys;
    for (const auto &key : analysis.contributingSessionKeys) {
        if (!keys.contains(key))
            keys.append(key);
    }
    // A section's runner-up may replace an unfilmed best pass, so sessions behind every candidate
    // window are needed, not only those that contribute to the optimum. Repeated keys are skipped,
    // which keeps each session to one coverage read.
    for (const auto &section : analysis.sectionCandidates) {
        for (const auto &candidate : section) {
            if (!keys.contains(candidate.window.sessionKey))
                keys.append(candidate.window.sessionKey);
        }
    }

    // The order sets precedence: among known candidates the last duplicate wins, the anchor
    // overrides them, and summaries from the repository only fill gaps. The repository is asked
    // only when some needed key is still unknown.
    std::vector<std::pair<QString, SessionRecordingSummary>> byKey;
    for (const auto &summary : knownCandidates)
        putDaySummary(byKey, summary.storageKey(), summary, true);
    putDaySummary(byKey, anchor.storageKey(), anchor, true);
    const bool anyUnknown = std::any_of(keys.begin(), keys.end(), [&](const QString &key) { return !daySummaryFor(byKey, key); });
    if (anyUnknown) {
        auto loadSessions = m_sources.loadSessions;
        QList<SessionRecordingSummary> all = co_await loadSessions();
        for (const auto &summary : accountVisibleSessions(std::move(all)))
            putDaySummary(byKey, summary.storageKey(), summary, false);
    }

    // Coverage is read once per session; windows are then tested in memory.
    QHash<QString, DayOptimalCoverage> coverage;
    QSet<QString> unread;
    for (const auto &key : keys) {
        const SessionRecordingSummary *summary = daySummaryFor(byKey, key);
        // The session has no summary, so it gets coverage without clips and is left out of the
        // returned summaries. If the plan uses it anyway, prepare ends with footageUnavailable.
        if (!summary) {
            coverage.insert(key, DayOptimalCoverage{});
            continue;
        }
        const SessionRecordingSummary session = *summary;
        DayOptimalCoverage read;
        read.alignmentId = session.videoAlignmentId;
        read.footageId = session.videoAlignmentFootageId;
        read.gpsDeliveryLagMs = m_sources.phoneClockLagMs ? m_sources.phoneClockLagMs(session.id) : 0;
        read.offsetMs = session.videoTelemetryOffsetMs;
        try {
            auto loadClips = m_sources.loadClips;
            auto loading = loadClips(session);
            QList<SessionVideoSegment> clips = co_await std::move(loading);
            read.segments = clips;
            coverage.insert(key, read);
        } catch (const std::exception &error) {
            dayExportLog().warning(
                QStringLiteral("Could not read a day session's video links while choosing filmed sectors; leaving its "
                               "passes eligible rather than substituting around an unread session"),
                Json{{"sessionKey", key}, {"errorType", typeNameOf(typeid(error))}});
            // A failed read says nothing about whether footage exists, so the key goes here and
            // gets no entry in coverage. The two predicates below treat it differently from a
            // session known to have no clips.
            unread.insert(key);
        }
    }
    // The index operator would insert an empty entry for an unknown key, so both callers test
    // contains first.
    const auto covers = [&coverage](const DayOptimalSectionSourceWindow &window) {
        const auto &c = coverage[window.sessionKey];
        return VideoExportClipResolution::coversTelemetryWindow(c.gpsDeliveryLagMs, window.startMs, window.endMs, c.segments,
                                                                c.footageId, c.alignmentId, c.offsetMs);
    };
    DayOptimalLapVideoPlanOptions options;
    // Unread sessions count as filmed here, so a read error alone does not push a faster pass out
    // of the plan. The verified predicate below rejects them: for the same unread window this one
    // answers true and that one false. For sessions that were read, both give the same answer.
    options.isWindowFilmed = [&](const DayOptimalSectionSourceWindow &window) {
        if (unread.contains(window.sessionKey))
            return true;
        return coverage.contains(window.sessionKey) && covers(window);
    };
    options.isWindowVerifiedFilmed = [&](const DayOptimalSectionSourceWindow &window) {
        return !unread.contains(window.sessionKey) && coverage.contains(window.sessionKey) && covers(window);
    };

    ResolvedPlan resolved;
    resolved.planned = buildDayOptimalLapVideoPlan(analysis, options);
    if (resolved.planned && !resolved.planned->substitutions.isEmpty()) {
        QStringList sections;
        for (const auto &substitution : resolved.planned->substitutions)
            sections.append(QString::number(substitution.sectionIndex));
        const auto lost = resolved.planned->lostTime();
        dayExportLog().info(
            QStringLiteral("Day optimal is not fully filmed; splicing the quickest filmed pass for the sectors it is missing"),
            Json{{"substituted", resolved.planned->substitutions.size()},
                 {"sections", sections.join(QLatin1Char(','))},
                 {"lostMs", lost ? Json(std::chrono::duration_cast<std::chrono::milliseconds>(*lost).count())
                                 : Json("unmeasurable")}});
    }
    // Only sessions with a summary are handed on, so a missing key in this list tells prepare that
    // the session cannot be loaded.
    for (const auto &key : keys) {
        if (const auto *summary = daySummaryFor(byKey, key))
            resolved.summariesByKey.emplace_back(key, *summary);
    }
    co_return resolved;
}

// Obstacles such as missing footage or a contributor that fails to load come back as a failed
// preparation with an issue and the analysis, not as exceptions. Errors while listing sessions in
// resolvePlan still propagate. The checks go from cheap to costly, with session loads started only
// once the plan is known to be complete.
QCoro::Task<DayOptimalVideoExportPreparation> DayOptimalVideoExportPreparer::prepare(
    DayOptimalLapAnalysis analysis, SessionRecordingSummary anchor, SessionPlaybackDataPtr anchorPlayback,
    QList<SessionRecordingSummary> knownCandidates, SessionLoader loadSession) const
{
    using Issue = DayOptimalVideoExportIssue;
    if (!analysis.optimal.isAvailable)
        co_return DayOptimalVideoExportPreparation::failed(Issue::analysisUnavailable, analysis);

    ResolvedPlan resolved = co_await resolvePlan(analysis, anchor, knownCandidates);
    if (!resolved.planned) {
        // Builds the plan once more without the filming predicates to learn why the first attempt
        // failed. If it succeeds now, footage was the obstacle and the issue is
        // footageUnavailable; otherwise the analysis itself gives no plan.
        const bool plannable = buildDayOptimalLapVideoPlan(analysis).has_value();
        dayExportLog().info(QStringLiteral("Day optimal cannot be cut from the day's footage"),
                            Json{{"reason", plannable ? "unfilmed_sector" : "no_plan"}});
        co_return DayOptimalVideoExportPreparation::failed(plannable ? Issue::footageUnavailable : Issue::planUnavailable,
                                                           analysis);
    }
    const OptimalLapVideoPlan plan = resolved.planned->plan;
    const QStringList planKeys = plan.sessionKeys();
    // Tested for all keys before the first load, so no contributor is loaded for a plan that
    // cannot be completed. The loop below also dereferences these summaries without another test.
    for (const auto &key : planKeys) {
        if (!daySummaryFor(resolved.summariesByKey, key))
            co_return DayOptimalVideoExportPreparation::failed(Issue::footageUnavailable, analysis);
    }

    // Contributors load at once; every load is awaited before any failure is acted on.
    const QString anchorKey = anchor.storageKey();
    std::vector<std::optional<QCoro::Task<DayOptimalExportSession>>> pending;
    for (const auto &key : planKeys) {
        if (key == anchorKey)
            pending.emplace_back(std::nullopt);
        else
            pending.emplace_back(loadSession(*daySummaryFor(resolved.summariesByKey, key)));
    }
    DayOptimalExportSessions sessions;
    bool contributorFailed = false;
    for (qsizetype i = 0; i < planKeys.size(); ++i) {
        auto &task = pending[static_cast<size_t>(i)];
        if (!task) {
            sessions.insert(planKeys[i], DayOptimalExportSession{anchor, anchorPlayback});
            continue;
        }
        try {
            DayOptimalExportSession loaded = co_await std::move(*task);
            sessions.insert(planKeys[i], std::move(loaded));
        } catch (...) {
            // Only the first failure is recorded, though the loop goes on to await the remaining
            // loads.
            if (!contributorFailed)
                recordDayOptimalLoadFailure(QStringLiteral("day_optimal_contributor_load_failed"));
            contributorFailed = true;
        }
    }
    if (contributorFailed)
        co_return DayOptimalVideoExportPreparation::failed(Issue::footageUnavailable, analysis);

    const auto failure = dayOptimalFailureReasonFor(plan, sessions);
    dayExportLog().info(QStringLiteral("Day optimal export prepared"),
                        Json{{"sessions", planKeys.size()},
                             {"segments", plan.segments().size()},
                             {"lapDurationMs", plan.lapDurationMs()},
                             {"failure", failure ? sessionVideoExportFailureReasonName(*failure) : QStringLiteral("none")}});
    // Narrows the export's failure reasons to the issues reported here: missing lap video becomes
    // footageUnavailable, a missing source file keeps its own issue, and every other reason
    // becomes planUnavailable.
    if (failure) {
        const Issue issue = *failure == SessionVideoExportFailureReason::lapVideoUnavailable ? Issue::footageUnavailable
                            : *failure == SessionVideoExportFailureReason::sourceVideoMissing ? Issue::sourceVideoMissing
                                                                                              : Issue::planUnavailable;
        co_return DayOptimalVideoExportPreparation::failed(issue, analysis);
    }

    // The day's best session serves as the delta reference and may not be part of the plan. It is
    // loaded separately only when it is not among the sessions already loaded, and the anchor is
    // reused without a load. A failure is recorded and the export goes on without it, because the
    // plan's segments do not depend on it.
    std::optional<DayOptimalExportSession> dayBest;
    const auto &bestKey = analysis.referenceSessionKey;
    if (bestKey && !sessions.contains(*bestKey)) {
        if (*bestKey == anchorKey) {
            dayBest = DayOptimalExportSession{anchor, anchorPlayback};
        } else if (const auto *summary = daySummaryFor(resolved.summariesByKey, *bestKey)) {
            try {
                DayOptimalExportSession loaded = co_await loadSession(*summary);
                dayBest = std::move(loaded);
            } catch (...) {
                recordDayOptimalLoadFailure(QStringLiteral("day_optimal_delta_reference_load_failed"));
            }
        }
    }

    DayOptimalVideoExportPreparation preparation;
    preparation.extraChannelLoader = m_sources.newExtraChannelLoader ? m_sources.newExtraChannelLoader() : nullptr;
    // Covers every session resolvePlan found a summary for, which can be more than the plan uses.
    for (const auto &[key, summary] : resolved.summariesByKey)
        preparation.sessionStartTimes.insert(key, summary.startedAt);
    // bestKey refers into analysis, so the move has to come after its last use.
    preparation.analysis = std::move(analysis);
    preparation.plan = plan;
    preparation.dayOptimalLapTimeMs = resolved.planned->dayOptimalDuration.count();
    preparation.substitutions = resolved.planned->substitutions;
    preparation.sessions = std::move(sessions);
    preparation.dayBestSession = std::move(dayBest);
    co_return preparation;
}

QCoro::Task<DayOptimalExportSession> loadDayOptimalExportSession(bool includeExtraChannels,
                                                                 VideoExportSessionRepository &repository,
                                                                 SessionRecordingSummary summary, UnitPreferences &units,
                                                                 VideoExportSegmentLoader videoSegments)
{
    // The loader is given the summary before it is moved into the result, so the move must stay
    // after the await. The repository and units are references and must remain valid until the
    // load ends.
    SessionPlaybackDataPtr playback =
        co_await loadVideoExportPlaybackData(repository, summary, units, std::move(videoSegments), includeExtraChannels);
    co_return DayOptimalExportSession{std::move(summary), std::move(playback)};
}

// Restores an export from its descriptor. A contributing session missing from the list gives none,
// since the lap could not be completed, while an exception from loading one goes to the caller.
// Problems with the day's best session only cost the delta.
QCoro::Task<std::optional<DayOptimalVideoExportRequestData>>
hydrateDayOptimal(SessionPlaybackDataPtr anchorPlayback, SessionRecordingSummary anchor,
                  DayOptimalExportDescriptorData descriptor, bool includeExtraChannels,
                  QList<SessionRecordingSummary> sessions, DayOptimalSessionLoad loadSession)
{
    const QString anchorKey = anchor.storageKey();
    DayOptimalExportSessions loaded;
    for (const auto &segment : descriptor.segments) {
        // Several segments can come from one session, which is loaded once: segments from A, B and
        // A cause two loads. They run one after another here, unlike in prepare.
        if (loaded.contains(segment.sessionKey))
            continue;
        if (segment.sessionKey == anchorKey) {
            loaded.insert(segment.sessionKey, DayOptimalExportSession{anchor, anchorPlayback});
            continue;
        }
        // The search goes by session id while the result is stored under the segment's key, which
        // is how later steps look it up. The anchor was handled above and need not be in the list.
        const auto found = std::find_if(sessions.begin(), sessions.end(),
                                        [&](const SessionRecordingSummary &s) { return s.id == segment.sessionId; });
        if (found == sessions.end()) {
            AppLog::of("video_export_queue")
                .warning(QStringLiteral("Dropping persisted day-optimal export: a contributing session no longer exists"),
                         Json{{"session", segment.sessionId}});
            co_return std::nullopt;
        }
        const SessionRecordingSummary summary = *found;
        DayOptimalExportSession session = co_await loadSession(summary, includeExtraChannels);
        loaded.insert(segment.sessionKey, std::move(session));
    }

    std::optional<DayOptimalExportSession> dayBest;
    const auto &bestKey = descriptor.dayBestLapSessionKey;
    if (bestKey && !loaded.contains(*bestKey)) {
        if (*bestKey == anchorKey) {
            dayBest = DayOptimalExportSession{anchor, anchorPlayback};
        } else {
            // The descriptor supplies only a key for this session, so the search compares storage
            // keys instead of ids. When nothing matches, the reference stays empty and no warning
            // is logged.
            const auto found = std::find_if(sessions.begin(), sessions.end(),
                                            [&](const SessionRecordingSummary &s) { return s.storageKey() == *bestKey; });
            if (found != sessions.end()) {
                const SessionRecordingSummary summary = *found;
                try {
                    // Extra channels are left out whatever the caller asked for, because this
                    // session is only a reference for the delta. If it were also a segment's
                    // source, it would already be in loaded.
                    DayOptimalExportSession session = co_await loadSession(summary, false);
                    dayBest = std::move(session);
                } catch (const std::exception &error) {
                    AppLog::of("video_export_queue")
                        .warning(QStringLiteral("Could not load the day-best session for the composite delta reference; the "
                                                "clip will render without a delta"),
                                 Json{{"sessionKey", *bestKey}, {"errorType", typeNameOf(typeid(error))}});
                }
            }
        }
    }

    QList<OptimalLapVideoSegment> segments;
    for (const auto &segment : descriptor.segments) {
        // The plan expresses a missing session key as none, so an empty stored key is converted
        // instead of being passed on as text.
        const std::optional<QString> key =
            segment.sessionKey.isEmpty() ? std::nullopt : std::optional<QString>(segment.sessionKey);
        segments.append(OptimalLapVideoSegment{int(segment.lapNumber), key, segment.telemetryStartMs,
                                               segment.telemetryEndMs, segment.outputStartMs, int(segment.firstSectionIndex),
                                               int(segment.lastSectionIndex)});
    }
    DayOptimalVideoExportRequestData data;
    // The plan gets its lap time from the descriptor rather than from the segments, so the
    // restored export keeps the duration it was stored with.
    data.plan = OptimalLapVideoPlan::fromSegments(segments, std::chrono::milliseconds(descriptor.lapTimeMs));
    data.sessions = std::move(loaded);
    data.dayBestLapSessionKey = descriptor.dayBestLapSessionKey;
    if (descriptor.dayBestLapNumber)
        data.dayBestLapNumber = int(*descriptor.dayBestLapNumber);
    data.dayBestLapDurationMs = descriptor.dayBestLapDurationMs;
    data.dayBestSession = std::move(dayBest);
    co_return data;
}

} // namespace quintrel
