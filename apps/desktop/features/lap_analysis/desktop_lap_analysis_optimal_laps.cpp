// The stitched optimal laps of the lap analysis view model: this session's, today's and
// today's Video Optimal, resolved once per load and listed hidden by default.

#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"

#include "apps/desktop/features/export/desktop_sector_timing.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/features/session_playback/domain/optimal_reference_playback.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <algorithm>

namespace quintrel {

struct DesktopLapAnalysisViewModel::StitchedOptimalLap {
    std::optional<OptimalLapFootage> footage;
    std::optional<OptimalReferencePlayback> playback;
};

struct DesktopLapAnalysisViewModel::DayCandidateStreams {
    HeartRateSampleList heartRate;
    DayOptimalSessionStreams streams;
};

namespace {

AppLogger &optimalLog() { return AppLog::of(QStringLiteral("desktop_lap_analysis")); }

QString kindOf(bool today) { return today ? QStringLiteral("today") : QStringLiteral("this_session"); }

QString reasonNameOf(const SessionOptimalLapAnalysis &analysis)
{
    return analysis.unavailableReason ? optimalLapUnavailableReasonName(*analysis.unavailableReason) : QStringLiteral("none");
}

bool calibratesSyntheticGear(const SessionRecordingSummary &session)
{
    const auto stream = session.streamById(QStringLiteral("obd"));
    return stream && stream->gearSource == SessionGearSource::synthetic
        && !session.syntheticGearProfile.isCompleteFor(session.forwardGearCount);
}

} // namespace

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

SharedFuture<std::optional<ComparisonLap>> DesktopLapAnalysisViewModel::videoOptimalLapToday()
{
    return SharedFuture<std::optional<ComparisonLap>>::fromTask(videoOptimalAfter(m_optimalGeneration, optimalLap(true)));
}

QCoro::Task<std::optional<ComparisonLap>> DesktopLapAnalysisViewModel::videoOptimalAfter(quint64 generation,
                                                                                        SharedFuture<std::optional<ComparisonLap>> today)
{
    const std::weak_ptr<bool> self = m_alive;
    try {
        co_await today;
    } catch (...) {
        // The resolution records its own failure.
    }
    if (self.expired() || m_disposed || generation != m_optimalGeneration)
        co_return std::nullopt;
    co_return m_todayVideoOptimalLap;
}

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
    ++m_optimalGeneration;
    m_optimalLapRequests.clear();
    m_preparedOptimalLaps.clear();
    m_todayVideoOptimalLap.reset();
}

QCoro::Task<std::optional<ComparisonLap>> DesktopLapAnalysisViewModel::resolveOptimalLap(bool today)
{
    const quint64 loadGeneration = m_loadGeneration;
    const quint64 optimalGeneration = m_optimalGeneration;
    const std::weak_ptr<bool> self = m_alive;
    const QString kind = kindOf(today);
    const QString sessionId = m_session->id;
    const auto stale = [this, self, loadGeneration, optimalGeneration] {
        return self.expired() || m_disposed || loadGeneration != m_loadGeneration || optimalGeneration != m_optimalGeneration;
    };
    try {
        auto body = [&]() -> QCoro::Task<std::optional<ComparisonLap>> {
            if (m_sectorsResolution) {
                const SharedFuture<> sectors = *m_sectorsResolution;
                co_await sectors;
            }
            if (self.expired() || m_disposed || loadGeneration != m_loadGeneration || !m_playbackData)
                co_return std::nullopt;
            const SessionPlaybackDataPtr data = m_playbackData;
            StitchedOptimalLap stitched;
            if (today) {
                auto stitching = stitchTodayOptimal(data, [stale] { return !stale(); });
                stitched = co_await std::move(stitching);
            } else {
                stitched = stitchThisSessionOptimal(data);
            }
            if (stale())
                co_return std::nullopt;
            if (stitched.playback && stitched.playback->playback && !stitched.playback->playback->gpsSamples().empty()) {
                const auto &playback = *stitched.playback;
                const ComparisonLap lap(m_session, playback.lap, today ? ComparisonLapOrigin::optimalLapToday : ComparisonLapOrigin::optimalLap);
                m_preparedOptimalLaps.insert(lap.key(), PreparedOptimalLap{chartBundleOf(*playback.playback), playback.playback, stitched.footage});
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

DesktopLapAnalysisViewModel::StitchedOptimalLap DesktopLapAnalysisViewModel::stitchThisSessionOptimal(const SessionPlaybackDataPtr &data) const
{
    if (!m_lapTraces) {
        optimalLog().debug(QStringLiteral("No sector traces to time an optimal lap against."), Json{{"session", m_session->id}});
        return {};
    }
    const std::vector<SessionLapSummary> laps(m_session->laps.begin(), m_session->laps.end());
    static const SessionOptimalLapAnalyzer analyzer;
    const auto gps = sharedGpsSampleTableOf(data->gpsSamples());
    const SessionOptimalLapAnalysis analysis
        = analyzer.analyze(gps.get(), laps, m_cornerModel ? &*m_cornerModel : nullptr, *m_lapTraces, m_sectorLines);
    const auto lap = optimalLapSummaryForAnalysis(analysis);
    if (!lap) {
        optimalLog().debug(QStringLiteral("This session has no optimal lap."),
                           Json{{"session", m_session->id}, {"reason", reasonNameOf(analysis)}});
        return {};
    }
    const auto plan = buildOptimalLapVideoPlan(analysis, laps);
    StitchedOptimalLap out;
    out.playback = buildOptimalReferencePlayback(analysis, data, lap, laps, m_session->storageKey(), m_session->startedAt);
    if (plan)
        out.footage = OptimalLapFootage{OptimalLapOverlaySource::session(data, *plan, *m_session), *plan, {}};
    return out;
}

QCoro::Task<std::vector<std::optional<DesktopLapAnalysisViewModel::DayCandidateStreams>>>
DesktopLapAnalysisViewModel::loadDayCandidates(QList<SessionRecordingSummary> others)
{
    // A few at a time: a day of long sessions must not sit in memory all at once, nor flood
    // the database thread with reads.
    std::vector<std::optional<DayCandidateStreams>> loaded(size_t(others.size()));
    DayOptimalVideoExportPreparer *preparer = m_options.dayOptimalPreparer;
    SessionPlaybackDataSource &source = m_source;
    auto next = std::make_shared<qsizetype>(0);
    auto worker = [&loaded, &others, preparer, &source, next]() -> QCoro::Task<> {
        while (*next < others.size()) {
            const qsizetype index = (*next)++;
            const SessionRecordingSummary session = others[index];
            try {
                auto streamsLoad = preparer->loadSessionStreams(session);
                auto heartRateLoad = source.loadHeartRateSamples(session);
                DayOptimalSessionStreams streams = co_await std::move(streamsLoad);
                HeartRateSampleList heartRate = co_await std::move(heartRateLoad);
                loaded[size_t(index)] = DayCandidateStreams{std::move(heartRate), std::move(streams)};
            } catch (const std::exception &error) {
                optimalLog().debug(QStringLiteral("Left a session out of the day optimal lap."), Json{{"error", typeNameOf(typeid(error))}});
            } catch (...) {
                optimalLog().debug(QStringLiteral("Left a session out of the day optimal lap."), Json{{"error", "unknown"}});
            }
        }
    };
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < std::min<qsizetype>(kDayStreamLoadLimit, others.size()); ++i)
        workers.push_back(worker());
    for (auto &running : workers)
        co_await std::move(running);
    co_return loaded;
}

QCoro::Task<DesktopLapAnalysisViewModel::StitchedOptimalLap>
DesktopLapAnalysisViewModel::stitchTodayOptimal(SessionPlaybackDataPtr data, std::function<bool()> stillCurrent)
{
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
        optimalLog().debug(QStringLiteral("Today has no optimal lap to offer."), Json{{"session", sessionId}, {"reason", reason}});
        co_return StitchedOptimalLap{};
    }
    DayOptimalVideoExportPreparer *preparer = m_options.dayOptimalPreparer;
    const std::vector<TrackSectorSplitLine> splitLines = m_sectorLines;
    auto listing = m_options.loadLibrarySessions();
    const QList<SessionRecordingSummary> library = co_await std::move(listing);
    if (self.expired() || !stillCurrent())
        co_return StitchedOptimalLap{};
    const QString shownKey = shown.storageKey();
    QList<SessionRecordingSummary> others;
    for (const auto &session : library)
        if (session.storageKey() != shownKey && preparer->sharesDayWith(shown, session))
            others.append(session);
    auto loading = loadDayCandidates(others);
    const auto loaded = co_await std::move(loading);
    if (self.expired() || !stillCurrent())
        co_return StitchedOptimalLap{};

    QList<SessionRecordingSummary> included{shown};
    QHash<QString, DayOptimalSessionStreams> streamsByKey;
    QHash<QString, SessionPlaybackDataPtr> playbackByKey;
    streamsByKey.insert(shownKey, DayOptimalSessionStreams{data->coastProfile(), sharedGpsSampleTableOf(data->gpsSamples()),
                                                           desktopObdSampleTableOf(data->obdSamples())});
    playbackByKey.insert(shownKey, data);
    int skipped = 0;
    for (qsizetype i = 0; i < others.size(); ++i) {
        const auto &candidate = loaded[size_t(i)];
        if (!candidate) {
            ++skipped;
            continue;
        }
        const auto &session = others[i];
        included.append(session);
        streamsByKey.insert(session.storageKey(), candidate->streams);
        SessionPlaybackData::Inputs inputs;
        if (candidate->streams.gps)
            inputs.gpsSamples = GpsSampleList::ofTable(candidate->streams.gps);
        if (candidate->streams.obd)
            inputs.obdSamples = TelemetrySampleList::ofTable(candidate->streams.obd);
        inputs.heartRateSamples = candidate->heartRate;
        inputs.speedUnit = data->speedUnit();
        inputs.displayUnits = data->displayUnits();
        inputs.coastProfile = candidate->streams.coast;
        inputs.vehicleType = session.vehicleType;
        inputs.isSyntheticGearCalibrating = calibratesSyntheticGear(session);
        playbackByKey.insert(session.storageKey(), SessionPlaybackData::make(std::move(inputs)));
    }
    m_todaySessionCount = int(included.size());
    if (skipped > 0)
        optimalLog().warning(QStringLiteral("Some of today's sessions could not be read for the optimal lap."),
                             Json{{"skipped", skipped}, {"sessions", others.size() + 1}});
    const QString fingerprint = dayOptimalSessionsFingerprint(std::vector<SessionRecordingSummary>(included.begin(), included.end()));
    InMemoryDayOptimalLapCache cache;
    auto analysing = preparer->analyze(
        shown, streamsByKey.value(shownKey), cache, included, fingerprint, [stillCurrent] { return !stillCurrent(); },
        [splitLines](std::vector<DayOptimalSessionInput>) -> QCoro::Task<std::vector<TrackSectorSplitLine>> { co_return splitLines; },
        [streamsByKey](SessionRecordingSummary session) -> QCoro::Task<DayOptimalSessionStreams> {
            co_return streamsByKey.value(session.storageKey());
        });
    const std::optional<DayOptimalLapAnalysis> analysis = co_await std::move(analysing);
    if (!analysis || self.expired() || !stillCurrent())
        co_return StitchedOptimalLap{};
    const auto lap = optimalLapSummaryForAnalysis(analysis->optimal);
    if (!analysis->optimal.isAvailable || !lap) {
        optimalLog().debug(QStringLiteral("Today has no optimal lap."),
                           Json{{"session", sessionId}, {"sessions", included.size()}, {"reason", reasonNameOf(analysis->optimal)}});
        co_return StitchedOptimalLap{};
    }
    QHash<QString, std::vector<SessionLapSummary>> lapsByKey;
    for (const auto &session : included)
        lapsByKey.insert(session.storageKey(), std::vector<SessionLapSummary>(session.laps.begin(), session.laps.end()));
    StitchedOptimalLap out;
    out.playback = buildDayOptimalReferencePlayback(data->coastProfile(), *analysis, data->isSyntheticGearCalibrating(), lap, lapsByKey,
                                                    playbackByKey, shown.startedAt, data->speedUnit(), data->vehicleType());
    if (out.playback && out.playback->playback && !out.playback->playback->gpsSamples().empty()) {
        auto preparing = prepareDayFootage(included, *analysis, stillCurrent, playbackByKey, data);
        out.footage = co_await std::move(preparing);
    }
    co_return out;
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
    QStringList keys = plan.sessionKeys();
    keys.append(shownKey);
    if (analysis.referenceSessionKey)
        keys.append(*analysis.referenceSessionKey);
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
    const auto video = buildOptimalVideoPlanPlayback(shownKey, data->coastProfile(), data->isSyntheticGearCalibrating(), plan, playbackByKey,
                                                     shown.startedAt, data->speedUnit(), data->vehicleType());
    if (video && video->playback && !video->playback->gpsSamples().empty()) {
        const ComparisonLap lap(m_session, video->lap, ComparisonLapOrigin::videoOptimalToday);
        m_preparedOptimalLaps.insert(lap.key(), PreparedOptimalLap{chartBundleOf(*video->playback), video->playback, footage});
        m_todayVideoOptimalLap = lap;
        const auto lost = resolved.planned->lostTime();
        optimalLog().info(QStringLiteral("Today's Video Optimal prepared."),
                          Json{{"session", shown.id},
                               {"substituted", resolved.planned->substitutions.size()},
                               {"lost_ms", lost ? Json(lost->count() / 1000) : Json(nullptr)},
                               {"duration_ms", video->lap.durationMs},
                               {"video_segments", plan.segments().size()}});
    } else {
        optimalLog().warning(QStringLiteral("Today's Video Optimal could not be stitched from its sessions."),
                             Json{{"session", shown.id}, {"sessions", plan.sessionKeys().size()}});
    }
    co_return std::nullopt;
}

void DesktopLapAnalysisViewModel::seedDefaultOptimals()
{
    for (const auto origin : {ComparisonLapOrigin::optimalLap, ComparisonLapOrigin::optimalLapToday, ComparisonLapOrigin::videoOptimalToday})
        SharedFuture<>::fromTask(seedOptimal(origin));
}

QCoro::Task<> DesktopLapAnalysisViewModel::seedOptimal(ComparisonLapOrigin origin)
{
    const quint64 generation = m_loadGeneration;
    const std::weak_ptr<bool> self = m_alive;
    const auto listed = [this, origin] {
        return std::find_if(m_addedLaps.begin(), m_addedLaps.end(), [&](const ComparisonLap &lap) { return lap.origin() == origin; });
    };
    if (listed() == m_addedLaps.end() && m_dismissedOptimalOrigins.contains(origin))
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
        if (m_dismissedOptimalOrigins.contains(origin))
            co_return;
        if (origin == ComparisonLapOrigin::optimalLapToday && m_todaySessionCount <= 1) {
            optimalLog().debug(QStringLiteral("Today is this session alone; its optimal lap is not listed twice."),
                               Json{{"session", m_session->id}});
            co_return;
        }
        addPreparedOptimalLap(*lap, false);
        co_return;
    }
    const auto prepared = m_preparedOptimalLaps.constFind(lap->key());
    if (prepared == m_preparedOptimalLaps.constEnd())
        co_return;
    *same = *lap;
    if (m_baseLap && lap->isSameAs(m_baseLap))
        m_baseLap = *lap;
    installPreparedOptimal(*lap, *prepared);
    forgetLapDerivations();
    optimalLog().debug(QStringLiteral("Refreshed a listed optimal lap."),
                       Json{{"session", m_session->id}, {"kind", enumName(origin)}, {"duration_ms", lap->lap().durationMs}});
    notifyListeners();
}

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
    if (shown)
        m_dismissedOptimalOrigins.erase(lap.origin());
    installPreparedOptimal(lap, *prepared);
    commitAddedLap(lap, lap.key(), shown);
}

void DesktopLapAnalysisViewModel::installPreparedOptimal(const ComparisonLap &lap, const PreparedOptimalLap &prepared)
{
    const QString key = lap.key();
    std::erase_if(m_recordings, [&](const auto &entry) { return entry.first == key; });
    m_recordings.emplace_back(key, prepared.data);
    m_recordingBundles.insert(key, prepared.bundle);
    if (prepared.footage)
        m_optimalFootage.insert(key, *prepared.footage);
    else
        m_optimalFootage.remove(key);
}

} // namespace quintrel
