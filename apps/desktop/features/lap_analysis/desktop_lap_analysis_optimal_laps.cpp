// The stitched optimal laps of the lap analysis view model: this session's, today's and
// today's Video Optimal, resolved once per load and listed hidden by default.

#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"


#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/features/session_playback/domain/optimal_reference_playback.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>

namespace quintrel {

// Result of stitching one optimal lap. When no lap can be offered it is returned default-made,
// with everything empty, so callers test the playback with hasStitchedSamples instead of looking
// for an error.
struct DesktopLapAnalysisViewModel::StitchedOptimalLap {
    // Absent when the lap has telemetry but no plan to cut it from video; the lap can still be
    // listed and charted without it.
    std::optional<OptimalLapFootage> footage;
    std::optional<OptimalReferencePlayback> playback;
    TelemetryTraceBundle bundle; // of the playback
};

// What was read from storage for one other session of the day. Heart rate sits beside the streams
// because it comes from a separate load and goes into the playback data, not into the analysis
// input.
struct DesktopLapAnalysisViewModel::DayCandidateStreams {
    HeartRateSampleList heartRate;
    DayOptimalSessionStreams streams;
};

// Today's sessions past the shown one, in the library's order, each with its streams unless
// they could not be read.
struct DesktopLapAnalysisViewModel::DayRead {
    // Runs parallel to loaded: others[i] was read into loaded[i], and an empty slot marks a
    // session that could not be read or was not reached.
    QList<SessionRecordingSummary> others;
    std::vector<std::optional<DayCandidateStreams>> loaded;
};

// The day's sessions whose streams were read, with what the analysis and the stitching read of
// them: the shown session first, the others in the library's order.
struct DesktopLapAnalysisViewModel::DayOptimalInputs {
    // Filled in step with inputs, so included[i] and inputs[i] describe the same session. Unread
    // sessions are in neither.
    QList<SessionRecordingSummary> included;
    std::vector<DayOptimalSessionInput> inputs;
    // Keyed by the session's storage key, the same key its analysis input carries, so a section
    // the analysis picks can be traced back to its samples.
    QHash<QString, SessionPlaybackDataPtr> playbackByKey;
    int skipped = 0;
};

namespace {

AppLogger &optimalLog() { return AppLog::of(QStringLiteral("desktop_lap_analysis")); }

QString kindOf(bool today) { return today ? QStringLiteral("today") : QStringLiteral("this_session"); }

// Gives a log field a value in both cases: an analysis without a reason is logged as "none".
QString reasonNameOf(const SessionOptimalLapAnalysis &analysis)
{
    return analysis.unavailableReason ? optimalLapUnavailableReasonName(*analysis.unavailableReason) : QStringLiteral("none");
}

// True when the session's gears are synthetic and its gear profile is not yet complete for its
// number of forward gears. A session without an "obd" stream, or with another gear source, gives
// false whatever its profile holds.
bool calibratesSyntheticGear(const SessionRecordingSummary &session)
{
    const auto stream = session.streamById(QStringLiteral("obd"));
    return stream && stream->gearSource == SessionGearSource::synthetic
        && !session.syntheticGearProfile.isCompleteFor(session.forwardGearCount);
}

// The test for a usable stitched lap: a playback result, data inside it, and at least one GPS
// sample. A result that fails it is treated as no lap, both for the chart series and before
// anything is listed or given footage.
bool hasStitchedSamples(const std::optional<OptimalReferencePlayback> &playback)
{
    return playback && playback->playback && !playback->playback->gpsSamples().empty();
}

// The chart series of a stitched lap, made with it on the worker that stitched it.
TelemetryTraceBundle stitchedBundleOf(const std::optional<OptimalReferencePlayback> &playback)
{
    return hasStitchedSamples(playback) ? DesktopLapAnalysisViewModel::chartBundleOf(*playback->playback) : TelemetryTraceBundle{};
}

// This session's optimal lap, stitched from its own laps.
struct SessionOptimalStitch {
    bool hasLap = false;
    QString reason;
    std::optional<OptimalReferencePlayback> playback;
    std::optional<OptimalLapVideoPlan> plan;
    TelemetryTraceBundle bundle;
};

// Touches no view model state: everything arrives as an argument, so it can run on a worker while
// the event loop goes on changing the members those arguments were taken from.
SessionOptimalStitch stitchSessionOptimal(const SessionPlaybackDataPtr &data, const SessionRecordingSummary &session,
                                          const TrackCornerModel *model, const RecordedCoachingLapTraces &traces,
                                          const std::vector<TrackSectorSplitLine> &lines)
{
    const std::vector<SessionLapSummary> laps(session.laps.begin(), session.laps.end());
    const auto gps = sharedGpsSampleTableOf(data->gpsSamples());
    const SessionOptimalLapAnalysis analysis = SessionOptimalLapAnalyzer().analyze(gps.get(), laps, model, traces, lines);
    SessionOptimalStitch out;
    // Set before the early return, so that the caller can log why there is no lap.
    out.reason = reasonNameOf(analysis);
    const auto lap = optimalLapSummaryForAnalysis(analysis);
    if (!lap)
        return out;
    out.hasLap = true;
    out.plan = buildOptimalLapVideoPlan(analysis, laps);
    out.playback = buildOptimalReferencePlayback(analysis, data, lap, laps, session.storageKey(), session.startedAt);
    out.bundle = stitchedBundleOf(out.playback);
    return out;
}

// One slice of the day analysis: the run to go on with, or its result.
struct DaySlice {
    std::unique_ptr<DayOptimalLapAnalysisRun> run;
    std::optional<DayOptimalLapAnalysis> result;
};

// Lets the last references to large values go on a worker: freeing the samples and analyses
// of a day of sessions would stall the event loop for milliseconds.
template <typename... T>
QCoro::Task<> releaseOnWorker(T... values)
{
    // The optional lets the body destroy the tuple itself. Merely capturing the values would tie
    // their end to the closure's, which need not fall on the worker. Values still shared elsewhere
    // just lose one reference here.
    auto release = [held = std::make_optional(std::make_tuple(std::move(values)...))]() mutable { held.reset(); };
    auto releasing = runOnWorker(std::move(release));
    co_await std::move(releasing);
}

} // namespace

DesktopLapAnalysisViewModel::DayOptimalInputs
DesktopLapAnalysisViewModel::dayOptimalInputsOf(const SessionPlaybackDataPtr &data, const SessionRecordingSummary &shown,
                                                const QList<SessionRecordingSummary> &others,
                                                const std::vector<std::optional<DayCandidateStreams>> &loaded,
                                                std::shared_ptr<const RecordedCoachingLapTraces> shownTraces)
{
    DayOptimalInputs out;
    // The one place where a session enters the result, which keeps included, inputs and
    // playbackByKey in agreement.
    const auto add = [&out](const SessionRecordingSummary &session, const DayOptimalSessionStreams &streams, SessionPlaybackDataPtr playback) {
        out.included.append(session);
        out.inputs.push_back(DayOptimalSessionInput{session.storageKey(), std::vector<SessionLapSummary>(session.laps.begin(), session.laps.end()),
                                                    streams.gps, streams.obd, streams.coast, session.vehicleType});
        out.playbackByKey.insert(session.storageKey(), std::move(playback));
    };
    const DayOptimalSessionStreams shownStreams{data->coastProfile(), sharedGpsSampleTableOf(data->gpsSamples()), sharedObdSampleTableOf(data->obdSamples())};
    // Must come before the others: the traces below are attached to inputs.back(), which is the
    // shown session only at this point.
    add(shown, shownStreams, data);
    // The page's traces came from the very streams the run reads unless the vehicle rows had
    // to be made into a table here (the page's traces then read none).
    if (shownTraces && obdSampleTableOf(data->obdSamples()) == shownStreams.obd.get() && data->vehicleType() == shown.vehicleType)
        out.inputs.back().coachingTraces = std::move(shownTraces);
    for (qsizetype i = 0; i < others.size(); ++i) {
        // The same index serves both lists, so loaded needs a slot for every entry of others;
        // loadDayCandidates sizes it that way.
        const auto &candidate = loaded[size_t(i)];
        if (!candidate) {
            ++out.skipped;
            continue;
        }
        const auto &session = others[i];
        SessionPlaybackData::Inputs inputs;
        // A stream the session lacks stays at its default in the inputs rather than being wrapped
        // as a null table.
        if (candidate->streams.gps)
            inputs.gpsSamples = GpsSampleList::ofTable(candidate->streams.gps);
        if (candidate->streams.obd)
            inputs.obdSamples = TelemetrySampleList::ofTable(candidate->streams.obd);
        inputs.heartRateSamples = candidate->heartRate;
        // Units come from the shown session, so that a lap spliced from several sessions is
        // expressed in one set of units. Vehicle type and gear calibration below stay those of the
        // session the samples belong to.
        inputs.speedUnit = data->speedUnit();
        inputs.displayUnits = data->displayUnits();
        inputs.coastProfile = candidate->streams.coast;
        inputs.vehicleType = session.vehicleType;
        inputs.isSyntheticGearCalibrating = calibratesSyntheticGear(session);
        add(session, candidate->streams, SessionPlaybackData::make(std::move(inputs)));
    }
    return out;
}

// Returns one shared resolution per kind, with false for this session and true for today. Callers
// that ask while it runs, or after it finished, get the same future, so the costly stitching is
// not repeated until forgetOptimalLaps clears the map or a failure erases the entry.
SharedFuture<std::optional<ComparisonLap>> DesktopLapAnalysisViewModel::optimalLap(bool today)
{
    if (const auto it = m_optimalLapRequests.find(today); it != m_optimalLapRequests.end())
        return it->second;
    auto request = SharedFuture<std::optional<ComparisonLap>>::fromTask(resolveOptimalLap(today));
    // A resolution that finished at once (before any load) must still be memoised.
    if (!request.isReady() || !request.hasFailed())
        m_optimalLapRequests.insert_or_assign(today, request);
    return request;
}

// Checks the fixed obstacles first, then the sector lines, then the reason the last analysis left
// behind. An empty answer means no obstacle is known so far; it does not promise that a lap
// exists, since the day may not have been analysed yet.
std::optional<DayOptimalUnavailableReason> DesktopLapAnalysisViewModel::todayOptimalUnavailable() const
{
    if (!m_options.loadLibrarySessions)
        return DayOptimalUnavailableReason::notOwnSession;
    if (!m_options.dayOptimalPreparer)
        return DayOptimalUnavailableReason::unreadable;
    // The sector lines are known only once the sectors are resolved.
    if (m_sectorsResolution && m_sectorsResolution->isReady() && !m_sectorsResolution->hasFailed() && m_sectorLines.empty())
        return DayOptimalUnavailableReason::noSectorLines;
    // Set by stitchTodayOptimal when the analysis finds no lap, and cleared with the other results
    // in forgetOptimalLaps.
    return m_todayUnavailable;
}

// The Video Optimal has no resolution of its own: it is a by-product of today's optimal lap.
// Awaiting that one request is therefore enough, and asking for both laps analyses the day once.
SharedFuture<std::optional<ComparisonLap>> DesktopLapAnalysisViewModel::videoOptimalLapToday()
{
    return SharedFuture<std::optional<ComparisonLap>>::fromTask(videoOptimalAfter(m_optimalGeneration, optimalLap(true)));
}

// Waits for today's resolution, then reads the member that prepareDayFootage may have filled
// during it. The generation was taken by the caller when it asked, so a lap that belongs to a
// later set of results is not handed to an earlier request.
QCoro::Task<std::optional<ComparisonLap>> DesktopLapAnalysisViewModel::videoOptimalAfter(quint64 generation,
                                                                                        SharedFuture<std::optional<ComparisonLap>> today)
{
    const std::weak_ptr<bool> self = m_alive;
    try {
        co_await today;
    } catch (...) {
        // The resolution records its own failure.
    }
    // The expired test has to come first: the members to its right may be read only while the view
    // model is alive.
    if (self.expired() || m_disposed || generation != m_optimalGeneration)
        co_return std::nullopt;
    // A copy: returning the member itself would move the lap out of it, and the next caller (the
    // dialog after the seeding) would get a lap without its session.
    co_return std::optional<ComparisonLap>(m_todayVideoOptimalLap);
}

// Recorded laps are turned away by their origin. For an optimal lap the answer is empty both when
// it was not installed and when it was installed without footage.
std::optional<OptimalLapFootage> DesktopLapAnalysisViewModel::optimalFootageFor(const ComparisonLap &lap) const
{
    if (!isOptimalOrigin(lap.origin()))
        return std::nullopt;
    if (const auto it = m_optimalFootage.constFind(lap.key()); it != m_optimalFootage.constEnd())
        return *it;
    return std::nullopt;
}

void DesktopLapAnalysisViewModel::forgetOptimalLaps()
{
    // Resolutions already under way took the old number at their start, so they find themselves
    // stale and discard their result instead of storing it among the new ones. Clearing the map
    // alone would not stop them.
    ++m_optimalGeneration;
    m_optimalLapRequests.clear();
    // What installPreparedOptimal already copied for listed laps (recordings, chart series,
    // footage) is left alone, so those laps stay usable until seeding refreshes them.
    m_preparedOptimalLaps.clear();
    m_todayVideoOptimalLap.reset();
    m_todayUnavailable.reset();
}

// Waits for the sectors, stitches the lap, then stores its data under the lap's key before
// returning it. That order matters: addPreparedOptimalLap and seedOptimal look the data up by this
// key. Failures are recorded and end as an empty result, so awaiting callers see no exception from
// here.
QCoro::Task<std::optional<ComparisonLap>> DesktopLapAnalysisViewModel::resolveOptimalLap(bool today)
{
    const quint64 loadGeneration = m_loadGeneration;
    const quint64 optimalGeneration = m_optimalGeneration;
    const std::weak_ptr<bool> self = m_alive;
    const QString kind = kindOf(today);
    // Copied now because the failure path logs it after several suspensions, when m_session may
    // point to another session.
    const QString sessionId = m_session->id;
    // Tells whether this resolution has been overtaken by disposal, a new load or forgotten
    // results. The view model may be gone when it is called, so the weak pointer is tested before
    // any member is read.
    const auto stale = [this, self, loadGeneration, optimalGeneration] {
        return self.expired() || m_disposed || loadGeneration != m_loadGeneration || optimalGeneration != m_optimalGeneration;
    };
    try {
        // Kept as a named local because the coroutine it makes reaches this frame through the
        // lambda's reference captures; the lambda and the frame must outlive it, which awaiting
        // the trace below ensures.
        auto body = [&]() -> QCoro::Task<std::optional<ComparisonLap>> {
            if (m_sectorsResolution) {
                // A copy, so that the awaited future stays valid if the member is replaced during
                // the wait. The sector lines and traces used for stitching are known only
                // afterwards.
                const SharedFuture<> sectors = *m_sectorsResolution;
                co_await sectors;
            }
            if (self.expired() || m_disposed || loadGeneration != m_loadGeneration || !m_playbackData)
                co_return std::nullopt;
            // Holds the samples of this load for the whole stitching, even if m_playbackData is
            // replaced meanwhile.
            const SessionPlaybackDataPtr data = m_playbackData;
            StitchedOptimalLap stitched;
            if (today) {
                auto stitching = stitchTodayOptimal(data, [stale] { return !stale(); });
                stitched = co_await std::move(stitching);
            } else {
                auto stitching = stitchThisSessionOptimal(data);
                stitched = co_await std::move(stitching);
            }
            // Tested again after the long wait and before the first write, or a lap of an earlier
            // load could enter the prepared laps of the current one.
            if (stale())
                co_return std::nullopt;
            if (hasStitchedSamples(stitched.playback)) {
                const auto &playback = *stitched.playback;
                const ComparisonLap lap(m_session, playback.lap, today ? ComparisonLapOrigin::optimalLapToday : ComparisonLapOrigin::optimalLap);
                m_preparedOptimalLaps.insert(lap.key(), PreparedOptimalLap{std::move(stitched.bundle), playback.playback, stitched.footage});
                // The two video fields start as null and are filled when there is footage, so the
                // log tells a lap without footage from one with a count.
                Json fields{{"session", sessionId},
                            {"kind", kind},
                            {"duration_ms", playback.lap.durationMs},
                            {"gps", playback.playback->gpsSamples().size()},
                            {"video_segments", nullptr},
                            {"video_sessions", nullptr}};
                if (stitched.footage) {
                    fields["video_segments"] = stitched.footage->plan.segments().size();
                    fields["video_sessions"] = stitched.footage->plan.sessionKeys().size();
                }
                optimalLog().info(QStringLiteral("Optimal lap resolved."), fields);
                co_return lap;
            }
            optimalLog().info(QStringLiteral("Optimal lap unavailable."), Json{{"session", sessionId}, {"kind", kind}});
            co_return std::nullopt;
        };
        auto traced = PerformanceMonitor::trace(QStringLiteral("desktop_lap_analysis_optimal_lap"), body, {{QStringLiteral("kind"), kind}});
        std::optional<ComparisonLap> lap = co_await std::move(traced);
        co_return lap;
    } catch (...) {
        if (!self.expired()) {
            // The next request tries again.
            if (optimalGeneration == m_optimalGeneration)
                m_optimalLapRequests.erase(today);
            logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_analysis_optimal_lap_failed"), QStringLiteral("desktop_lap_analysis"),
                           Json{{"session", sessionId}, {"kind", kind}});
        }
    }
    co_return std::nullopt;
}

// Copies what the worker needs out of the members first, then stitches there. The result comes
// back empty when there are no traces or the analysis finds no lap; resolveOptimalLap checks for
// staleness, so this method does not.
QCoro::Task<DesktopLapAnalysisViewModel::StitchedOptimalLap> DesktopLapAnalysisViewModel::stitchThisSessionOptimal(SessionPlaybackDataPtr data)
{
    // The worker dereferences the traces, so their absence has to be settled here.
    if (!m_lapTraces) {
        optimalLog().debug(QStringLiteral("No sector traces to time an optimal lap against."), Json{{"session", m_session->id}});
        co_return StitchedOptimalLap{};
    }
    const SessionRecordingSummaryPtr session = m_session;
    // Captured by value: the worker gets its own references and its own copy of the lines, which a
    // new load on the event loop cannot change or free under it.
    auto work = [data, session, model = m_cornerModel, traces = m_lapTraces, lines = m_sectorLines] {
        return stitchSessionOptimal(data, *session, model.get(), *traces, lines);
    };
    auto stitching = runOnWorker(std::move(work));
    SessionOptimalStitch stitch = co_await std::move(stitching);
    if (!stitch.hasLap) {
        optimalLog().debug(QStringLiteral("This session has no optimal lap."), Json{{"session", session->id}, {"reason", stitch.reason}});
        co_return StitchedOptimalLap{};
    }
    StitchedOptimalLap out;
    out.playback = std::move(stitch.playback);
    out.bundle = std::move(stitch.bundle);
    // Without a plan the lap is still returned, just without footage.
    if (stitch.plan)
        out.footage = OptimalLapFootage{OptimalLapOverlaySource::session(data, *stitch.plan, *session), *stitch.plan, {}};
    co_return out;
}

QCoro::Task<std::vector<std::optional<DesktopLapAnalysisViewModel::DayCandidateStreams>>>
DesktopLapAnalysisViewModel::loadDayCandidates(QList<SessionRecordingSummary> others, std::function<bool()> stillCurrent)
{
    // A few at a time: a day of long sessions must not sit in memory all at once, nor flood
    // the database thread with reads.
    std::vector<std::optional<DayCandidateStreams>> loaded(size_t(others.size()));
    DayOptimalVideoExportPreparer *preparer = m_options.dayOptimalPreparer;
    SessionPlaybackDataSource &source = m_source;
    auto next = std::make_shared<qsizetype>(0);
    // The lambda and everything it refers to live in this coroutine's frame, so the frame may not
    // end before the workers do; the loop that awaits them all guards that.
    auto worker = [&loaded, &others, preparer, &source, next, &stillCurrent]() -> QCoro::Task<> {
        // A load that no longer applies reads no further session.
        while (*next < others.size() && stillCurrent()) {
            // Taken and advanced with no suspension in between, so two workers do not pick the
            // same session.
            const qsizetype index = (*next)++;
            const SessionRecordingSummary session = others[index];
            try {
                // Both loads are started before the first wait, so they run side by side rather
                // than one after the other.
                auto streamsLoad = preparer->loadSessionStreams(session);
                auto heartRateLoad = source.loadHeartRateSamples(session);
                DayOptimalSessionStreams streams = co_await std::move(streamsLoad);
                HeartRateSampleList heartRate = co_await std::move(heartRateLoad);
                // Reached only when both loads succeeded. If either throws, the slot stays empty,
                // the session is later counted as skipped, and the worker goes on to the next one.
                loaded[size_t(index)] = DayCandidateStreams{std::move(heartRate), std::move(streams)};
            } catch (const std::exception &error) {
                optimalLog().debug(QStringLiteral("Left a session out of the day optimal lap."), Json{{"error", typeNameOf(typeid(error))}});
            } catch (...) {
                optimalLog().debug(QStringLiteral("Left a session out of the day optimal lap."), Json{{"error", "unknown"}});
            }
        }
    };
    std::vector<QCoro::Task<>> workers;
    // Starts no more workers than there are sessions: with no other session none is started and
    // the empty result returns directly.
    for (int i = 0; i < std::min<qsizetype>(kDayStreamLoadLimit, others.size()); ++i)
        workers.push_back(worker());
    for (auto &running : workers)
        co_await std::move(running);
    co_return loaded;
}

QCoro::Task<std::shared_ptr<const DesktopLapAnalysisViewModel::DayRead>>
DesktopLapAnalysisViewModel::readDay(SessionRecordingSummary shown, std::function<bool()> stillCurrent)
{
    const std::weak_ptr<bool> self = m_alive;
    DayOptimalVideoExportPreparer *preparer = m_options.dayOptimalPreparer;
    auto listing = m_options.loadLibrarySessions();
    const QList<SessionRecordingSummary> library = co_await std::move(listing);
    if (self.expired() || !stillCurrent())
        co_return std::shared_ptr<const DayRead>{};
    // The member pointer was copied before the wait, and the test above has just confirmed that
    // the view model still exists.
    const DayOptimalLapDay today = preparer->dayOf(shown, library);
    auto read = std::make_shared<DayRead>();
    // Skips the first entry, the shown session, whose samples are already in memory. This relies
    // on dayOf putting it first and so returning at least one session.
    read->others = QList<SessionRecordingSummary>(today.sessions.begin() + 1, today.sessions.end());
    auto loading = loadDayCandidates(read->others, stillCurrent);
    read->loaded = co_await std::move(loading);
    if (self.expired() || !stillCurrent()) {
        // The streams read so far are no longer wanted, but they are large, so they too are freed
        // on a worker.
        auto releasing = releaseOnWorker(std::move(read));
        co_await std::move(releasing);
        co_return std::shared_ptr<const DayRead>{};
    }
    co_return std::shared_ptr<const DayRead>(std::move(read));
}

// Starts reading the day before the sectors are known, so that stitchTodayOptimal can pick up a
// read already under way. Generation and session are kept with it because they decide there
// whether the read still fits.
void DesktopLapAnalysisViewModel::startDayReadAhead(quint64 generation, const SessionRecordingSummaryPtr &session)
{
    // Dropped before the early return as well, so that a read for an earlier load is not kept when
    // this one wants none.
    dropDayReadAhead();
    const bool todayWanted = seedsOptimal(ComparisonLapOrigin::optimalLapToday) || seedsOptimal(ComparisonLapOrigin::videoOptimalToday);
    if (!m_options.loadLibrarySessions || !m_options.dayOptimalPreparer || !todayWanted)
        return;
    const std::weak_ptr<bool> self = m_alive;
    // Tests the load generation alone, unlike the test in resolveOptimalLap: forgetting the
    // optimal laps does not make the day's streams wrong, so the read may continue.
    auto stillCurrent = [this, self, generation] { return !self.expired() && !m_disposed && generation == m_loadGeneration; };
    m_dayReadAhead = DayReadAhead{generation, session, SharedFuture<std::shared_ptr<const DayRead>>::fromTask(readDay(*session, stillCurrent))};
}

void DesktopLapAnalysisViewModel::dropDayReadAhead()
{
    if (m_dayReadAhead)
        SharedFuture<>::fromTask(releaseOnWorker(std::move(m_dayReadAhead->read)));
    m_dayReadAhead.reset();
}

QCoro::Task<DesktopLapAnalysisViewModel::StitchedOptimalLap>
DesktopLapAnalysisViewModel::stitchTodayOptimal(SessionPlaybackDataPtr data, std::function<bool()> stillCurrent)
{
    // A copy, since m_session may be replaced during the waits below while every stage has to
    // speak of the same session.
    const SessionRecordingSummary shown = *m_session;
    const QString sessionId = shown.id;
    const std::weak_ptr<bool> self = m_alive;
    QString reason;
    if (!m_options.loadLibrarySessions)
        reason = QStringLiteral("no_library");
    else if (!m_options.dayOptimalPreparer)
        reason = QStringLiteral("no_preparer");
    else if (m_sectorLines.empty())
        reason = QStringLiteral("no_split_lines");
    if (!reason.isEmpty()) {
        // No one else will collect the read started ahead, and its streams would otherwise stay in
        // memory.
        dropDayReadAhead();
        optimalLog().debug(QStringLiteral("Today has no optimal lap to offer."), Json{{"session", sessionId}, {"reason", reason}});
        co_return StitchedOptimalLap{};
    }
    const std::vector<TrackSectorSplitLine> splitLines = m_sectorLines;
    std::shared_ptr<const DayRead> read;
    // The load read the day beside its derive, for this very summary unless it was replaced since.
    if (m_dayReadAhead && m_dayReadAhead->generation == m_loadGeneration && m_dayReadAhead->session == m_session) {
        // Taken out of the member before the wait, so the read is used once and a read stored by a
        // later load is not disturbed when this one resumes.
        SharedFuture<std::shared_ptr<const DayRead>> ahead = std::move(m_dayReadAhead->read);
        m_dayReadAhead.reset();
        read = co_await ahead;
        ahead = {}; // the streams end with the day's inputs, on a worker
    } else {
        dropDayReadAhead();
        auto reading = readDay(shown, stillCurrent);
        read = co_await std::move(reading);
    }
    if (!read || self.expired() || !stillCurrent())
        co_return StitchedOptimalLap{};
    const QList<SessionRecordingSummary> others = read->others;

    // The sessions' playback data are made on a worker from the read streams.
    std::shared_ptr<const RecordedCoachingLapTraces> shownTraces;
    // The page's traces are reused only if they were made from this same data object and the same
    // laps; otherwise the pointer stays null and the analysis input carries none.
    if (m_preparedCoachingTraces && m_preparedCoachingTraces->data == data && m_preparedCoachingTraces->laps == shown.laps)
        shownTraces = m_preparedCoachingTraces->traces;
    auto gather = [data, shown, read = std::move(read), shownTraces] { return dayOptimalInputsOf(data, shown, read->others, read->loaded, shownTraces); };
    auto gathering = runOnWorker(std::move(gather));
    DayOptimalInputs day = co_await std::move(gathering);
    if (self.expired() || !stillCurrent())
        co_return StitchedOptimalLap{};
    // Counts the sessions that were really read, the shown one included: a day of three with one
    // unreadable counts as two.
    m_todaySessionCount = int(day.included.size());
    if (day.skipped > 0)
        optimalLog().warning(QStringLiteral("Some of today's sessions could not be read for the optimal lap."),
                             Json{{"skipped", day.skipped}, {"sessions", others.size() + 1}});
    // Taken over the included sessions alone, so it describes the same set as the inputs handed to
    // the analysis. A session left out does not count towards it.
    const QString fingerprint = dayOptimalSessionsFingerprint(std::vector<SessionRecordingSummary>(day.included.begin(), day.included.end()));
    auto analysing = analyseDay(fingerprint, splitLines, std::move(day.inputs), stillCurrent);
    std::optional<DayOptimalLapAnalysis> analysis = co_await std::move(analysing);
    if (!analysis || self.expired() || !stillCurrent())
        co_return StitchedOptimalLap{};
    const auto lap = optimalLapSummaryForAnalysis(analysis->optimal);
    if (!analysis->optimal.isAvailable || !lap) {
        // Kept for todayOptimalUnavailable, so that the reason can be given later without
        // analysing again.
        m_todayUnavailable = dayOptimalUnavailableReasonOf(analysis->optimal);
        optimalLog().debug(QStringLiteral("Today has no optimal lap."),
                           Json{{"session", sessionId}, {"sessions", day.included.size()}, {"reason", reasonNameOf(analysis->optimal)}});
        co_return StitchedOptimalLap{};
    }
    // Works on copies of the analysis, the sessions and the playback map, because the originals
    // are still needed afterwards to prepare the footage.
    auto stitch = [data, analysis = *analysis, lap, included = day.included, playbackByKey = day.playbackByKey, startedAt = shown.startedAt] {
        // The sections may come from any included session, so the laps are looked up by storage
        // key rather than by position.
        QHash<QString, std::vector<SessionLapSummary>> lapsByKey;
        for (const auto &session : included)
            lapsByKey.insert(session.storageKey(), std::vector<SessionLapSummary>(session.laps.begin(), session.laps.end()));
        StitchedOptimalLap out;
        out.playback = buildDayOptimalReferencePlayback(data->coastProfile(), analysis, data->isSyntheticGearCalibrating(), lap, lapsByKey,
                                                        playbackByKey, startedAt, data->speedUnit(), data->vehicleType());
        out.bundle = stitchedBundleOf(out.playback);
        return out;
    };
    auto stitching = runOnWorker(std::move(stitch));
    StitchedOptimalLap out = co_await std::move(stitching);
    if (self.expired() || !stillCurrent())
        co_return StitchedOptimalLap{};
    // Footage is not prepared for a lap that resolveOptimalLap would turn down for having no
    // samples.
    if (hasStitchedSamples(out.playback)) {
        auto preparing = prepareDayFootage(day.included, *analysis, stillCurrent, day.playbackByKey, data);
        out.footage = co_await std::move(preparing);
    }
    // The other sessions' playback data end here unless the footage keeps them.
    auto releasing = releaseOnWorker(std::move(day), std::move(analysis));
    co_await std::move(releasing);
    co_return out;
}

// Returns the finished analysis, or nothing if it was overtaken. For example, a run that needs
// three slices goes to the worker three times; the first two bring the run back, the third brings
// the result.
QCoro::Task<std::optional<DayOptimalLapAnalysis>> DesktopLapAnalysisViewModel::analyseDay(QString fingerprint,
                                                                                          std::vector<TrackSectorSplitLine> splitLines,
                                                                                          std::vector<DayOptimalSessionInput> inputs,
                                                                                          std::function<bool()> stillCurrent)
{
    // The run goes to a worker a slice at a time and back, so the still-current test stops it
    // between slices. Only one side holds it at any time. A slice on a worker blocks nothing:
    // its length only bounds how late a stale run stops, and each hop costs a thread switch.
    // The run is handed over and back with each slice; the finished one is copied out and
    // freed on the worker, since freeing a day of sessions' analysis takes milliseconds.
    auto run = std::make_unique<DayOptimalLapAnalysisRun>(DayOptimalLapAnalyzer().analysisRun(fingerprint, std::move(splitLines), std::move(inputs)));
    int slices = 0;
    for (;;) {
        // Moves the run into the closure, leaving run empty until the slice returns it; nothing
        // here may use it in between.
        auto slice = [held = std::move(run)]() mutable {
            DaySlice out;
            const SystemClock clock;
            if (held->advance(kDayAnalysisWorkerSlice, clock)) {
                out.result = held->result();
                held.reset();
            } else {
                out.run = std::move(held);
            }
            return out;
        };
        auto running = runOnWorker(std::move(slice));
        DaySlice step = co_await std::move(running);
        ++slices;
        // Asked before the result is looked at, so an analysis that finished just as it became
        // stale is discarded too. The test covers a destroyed view model itself, and no member is
        // read here.
        if (!stillCurrent()) {
            optimalLog().debug(QStringLiteral("Stopped today's optimal lap analysis that no longer applies."), Json{{"slices", slices}});
            auto releasing = releaseOnWorker(std::move(step));
            co_await std::move(releasing);
            co_return std::nullopt;
        }
        if (step.result)
            co_return std::move(step.result);
        run = std::move(step.run);
    }
}

QCoro::Task<std::optional<OptimalLapFootage>>
DesktopLapAnalysisViewModel::prepareDayFootage(QList<SessionRecordingSummary> included, DayOptimalLapAnalysis analysis,
                                               std::function<bool()> stillCurrent, QHash<QString, SessionPlaybackDataPtr> playbackByKey,
                                               SessionPlaybackDataPtr data)
{
    const SessionRecordingSummary shown = *m_session;
    const QString shownKey = shown.storageKey();
    const std::weak_ptr<bool> self = m_alive;
    DayOptimalVideoExportPreparer::ResolvedPlan resolved;
    // A failure here costs the footage, not the lap: it is recorded, and the caller still offers
    // today's optimal lap with its telemetry.
    try {
        auto resolving = m_options.dayOptimalPreparer->resolvePlan(analysis, shown, included);
        resolved = co_await std::move(resolving);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_analysis_day_optimal_footage_failed"),
                       QStringLiteral("desktop_lap_analysis"), Json{{"session", shown.id}});
        co_return std::nullopt;
    }
    if (self.expired() || !stillCurrent())
        co_return std::nullopt;
    if (!resolved.planned) {
        optimalLog().info(QStringLiteral("Today's optimal lap cannot be cut from footage."),
                          Json{{"session", shown.id}, {"sessions", included.size()}});
        co_return std::nullopt;
    }
    const OptimalLapVideoPlan plan = resolved.planned->plan;
    // The shown session and the reference session are added because the overlay may need them even
    // when no segment is cut from them. Duplicates do no harm, as the list is only searched.
    QStringList keys = plan.sessionKeys();
    keys.append(shownKey);
    if (analysis.referenceSessionKey)
        keys.append(*analysis.referenceSessionKey);
    // Keeps playback data alive just for the sessions the overlay draws on. If the plan cuts from
    // A and B, the shown session is C and the reference is A, then A, B and C are kept and D's
    // data can be freed with the rest of the day.
    DayOptimalExportSessions exportSessions;
    for (const auto &session : included) {
        const QString key = session.storageKey();
        if (keys.contains(key) && playbackByKey.contains(key))
            exportSessions.insert(key, DayOptimalExportSession{session, playbackByKey.value(key)});
    }
    OptimalLapFootage footage{OptimalLapOverlaySource::day(shownKey, analysis, plan, exportSessions), plan, resolved.summariesByKey};
    if (resolved.planned->substitutions.isEmpty())
        co_return footage;
    // Some sections were never filmed: the plan splices the quickest filmed pass in, which
    // makes it today's Video Optimal rather than today's optimal lap.
    auto stitch = [shownKey, data, plan, playbackByKey, startedAt = shown.startedAt] {
        StitchedOptimalLap out;
        out.playback = buildOptimalVideoPlanPlayback(shownKey, data->coastProfile(), data->isSyntheticGearCalibrating(), plan, playbackByKey,
                                                     startedAt, data->speedUnit(), data->vehicleType());
        out.bundle = stitchedBundleOf(out.playback);
        return out;
    };
    auto stitching = runOnWorker(std::move(stitch));
    StitchedOptimalLap video = co_await std::move(stitching);
    if (self.expired() || !stillCurrent())
        co_return std::nullopt;
    if (hasStitchedSamples(video.playback)) {
        const ComparisonLap lap(m_session, video.playback->lap, ComparisonLapOrigin::videoOptimalToday);
        // The data goes in before the lap is published through m_todayVideoOptimalLap. Both happen
        // before today's resolution completes, which is what videoOptimalAfter relies on.
        m_preparedOptimalLaps.insert(lap.key(), PreparedOptimalLap{std::move(video.bundle), video.playback->playback, footage});
        m_todayVideoOptimalLap = lap;
        const auto lost = resolved.planned->lostTime();
        optimalLog().info(QStringLiteral("Today's Video Optimal prepared."),
                          Json{{"session", shown.id},
                               {"substituted", resolved.planned->substitutions.size()},
                               {"lost_ms", lost ? Json(lost->count() / 1000) : Json(nullptr)},
                               {"duration_ms", video.playback->lap.durationMs},
                               {"video_segments", plan.segments().size()}});
    } else {
        optimalLog().warning(QStringLiteral("Today's Video Optimal could not be stitched from its sessions."),
                             Json{{"session", shown.id}, {"sessions", plan.sessionKeys().size()}});
    }
    // Empty even when the Video Optimal was prepared: the footage belongs to that lap, and
    // attaching it to today's optimal lap would show video that does not match its telemetry.
    co_return std::nullopt;
}

// Starts the three seedings without waiting for them. The last two share one resolution of today
// through optimalLap(true).
void DesktopLapAnalysisViewModel::seedDefaultOptimals()
{
    for (const auto origin : {ComparisonLapOrigin::optimalLap, ComparisonLapOrigin::optimalLapToday, ComparisonLapOrigin::videoOptimalToday})
        SharedFuture<>::fromTask(seedOptimal(origin));
}

// Resolves one kind of optimal lap and either lists it hidden or, if it is already listed,
// replaces its data in place. Nothing is changed if another load began during the wait.
QCoro::Task<> DesktopLapAnalysisViewModel::seedOptimal(ComparisonLapOrigin origin)
{
    const quint64 generation = m_loadGeneration;
    const std::weak_ptr<bool> self = m_alive;
    if (!seedsOptimal(origin))
        co_return;
    const auto request = origin == ComparisonLapOrigin::videoOptimalToday ? videoOptimalLapToday()
                                                                           : optimalLap(origin == ComparisonLapOrigin::optimalLapToday);
    const std::optional<ComparisonLap> lap = co_await request;
    if (self.expired() || m_disposed || generation != m_loadGeneration)
        co_return;
    if (!lap) {
        optimalLog().debug(QStringLiteral("No optimal lap to list by default."), Json{{"session", m_session->id}, {"kind", enumName(origin)}});
        co_return;
    }
    const auto same = std::find_if(m_addedLaps.begin(), m_addedLaps.end(), [&](const ComparisonLap &added) { return lap->isSameAs(added); });
    if (same == m_addedLaps.end()) {
        // Asked again after the wait, because the user may have dismissed this kind while it was
        // being resolved.
        if (m_dismissedOptimalOrigins.contains(origin))
            co_return;
        // With no other session read today, today's optimal lap would repeat this session's.
        if (origin == ComparisonLapOrigin::optimalLapToday && todayIsThisSessionAlone()) {
            optimalLog().debug(QStringLiteral("Today is this session alone; its optimal lap is not listed twice."),
                               Json{{"session", m_session->id}});
            co_return;
        }
        addPreparedOptimalLap(*lap, false);
        co_return;
    }
    // Looked up before the listed lap is overwritten, so that a lap without stitched data leaves
    // the list as it was.
    const auto prepared = m_preparedOptimalLaps.constFind(lap->key());
    if (prepared == m_preparedOptimalLaps.constEnd())
        co_return;
    *same = *lap;
    // The base lap is held as its own copy, so replacing the entry in the list does not update it.
    if (m_baseLap && lap->isSameAs(m_baseLap))
        m_baseLap = *lap;
    // The new samples go in before the values derived from the old ones are forgotten and
    // listeners are told, so whatever is computed next reads the new lap.
    installPreparedOptimal(*lap, *prepared);
    forgetLapDerivations();
    optimalLog().debug(QStringLiteral("Refreshed a listed optimal lap."),
                       Json{{"session", m_session->id}, {"kind", enumName(origin)}, {"duration_ms", lap->lap().durationMs}});
    notifyListeners();
}

// True for a kind that was not dismissed, and for a dismissed one that is still on the list.
// startDayReadAhead asks the same question, so the day is not read ahead for laps no one will
// seed.
bool DesktopLapAnalysisViewModel::seedsOptimal(ComparisonLapOrigin origin) const
{
    // A dismissed optimal lap is resolved again only to refresh a listed one.
    return !m_dismissedOptimalOrigins.contains(origin)
        || std::any_of(m_addedLaps.begin(), m_addedLaps.end(), [&](const ComparisonLap &lap) { return lap.origin() == origin; });
}

// Puts a resolved optimal lap on the comparison. Its data must already be among the prepared laps;
// if it is missing, a failure code is set and listeners are notified instead of listing a lap with
// nothing to draw.
void DesktopLapAnalysisViewModel::addPreparedOptimalLap(const ComparisonLap &lap, bool shown)
{
    if (std::any_of(m_addedLaps.begin(), m_addedLaps.end(), [&](const ComparisonLap &added) { return lap.isSameAs(added); })) {
        optimalLog().debug(QStringLiteral("Ignored a lap that is already on the comparison."), Json{{"origin", enumName(lap.origin())}});
        return;
    }
    const auto prepared = m_preparedOptimalLaps.constFind(lap.key());
    if (prepared == m_preparedOptimalLaps.constEnd()) {
        m_addFailureCode = QStringLiteral("optimal_unavailable");
        optimalLog().warning(QStringLiteral("An optimal lap was added without its stitched telemetry."),
                             Json{{"session", m_session->id}, {"origin", enumName(lap.origin())}});
        notifyListeners();
        return;
    }
    m_addFailureCode.reset();
    // Adding a lap visibly withdraws an earlier dismissal of its kind. Hidden seeding leaves the
    // dismissals as they are.
    if (shown)
        m_dismissedOptimalOrigins.erase(lap.origin());
    // Installed before the lap is committed, so that its recording, chart series and footage can
    // be found by key as soon as it is listed.
    installPreparedOptimal(lap, *prepared);
    commitAddedLap(lap, lap.key(), shown);
}

// Copies the prepared data into the stores keyed by lap. Serves both the first listing and a
// refresh, so it replaces whatever the key held.
void DesktopLapAnalysisViewModel::installPreparedOptimal(const ComparisonLap &lap, const PreparedOptimalLap &prepared)
{
    const QString key = lap.key();
    // The recordings are a plain sequence that would accept a second entry with the same key, so
    // the old one is removed before the new one is appended.
    std::erase_if(m_recordings, [&](const auto &entry) { return entry.first == key; });
    m_recordings.emplace_back(key, prepared.data);
    m_recordingBundles.insert(key, prepared.bundle);
    if (prepared.footage)
        m_optimalFootage.insert(key, *prepared.footage);
    else
        m_optimalFootage.remove(key);
}

} // namespace quintrel
