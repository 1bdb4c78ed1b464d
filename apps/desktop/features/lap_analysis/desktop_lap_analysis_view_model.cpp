/*
 * Drives the lap comparison of one recorded session: it reads the recording's streams, derives
 * what the charts and the report need, and keeps the set of laps being compared. A load awaits all
 * its reads, derives on a worker, then publishes the results into members and notifies. Coroutines
 * hold a weak pointer to m_alive and a generation number, checked after a wait before results are
 * published, so late results are dropped. Added laps bring windows of other recordings, shared by
 * key between laps. Colours and the default base lap are worked out from the drawn and compared
 * laps.
 */
#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/parallel_parts.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &lapModelLog() { return AppLog::of(QStringLiteral("desktop_lap_analysis")); }

// Awaits one read and stores its result in out, turning an exception into a stored pointer, so
// awaiting this wrapper does not throw because a read failed. Only the first failure is kept. Both
// references must stay alive until the task ends; load() keeps them as locals of its own
// coroutine.
template <typename T>
QCoro::Task<> collectLapRead(QCoro::Task<T> task, T &out, std::exception_ptr &failure)
{
    try {
        out = co_await std::move(task);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
}

// What is made of the vehicle rows alone: the processed rows, their channel facts and the
// series that read nothing else.
struct ReadVehicleRows {
    SessionPlaybackData::ProcessedVehicleRows rows;
    TelemetryTraceBundle::VehiclePoints tracePoints;
    VehicleExtraTraceSeries extraSeries;
};

// It is made on a worker as soon as the vehicle rows are read: the GPS rows take the longer to read.
QCoro::Task<ReadVehicleRows> readVehicleRows(SessionPlaybackDataSource &source, SessionRecordingSummaryPtr session)
{
    auto reading = source.loadObdSamples(*session);
    TelemetrySampleList raw = co_await std::move(reading);
    // The raw samples are moved into the job, while the session summary is shared by pointer, so
    // it stays alive on the worker even if the model adopts another summary meanwhile.
    auto process = [raw = std::move(raw), session] {
        ReadVehicleRows out;
        out.rows = SessionPlaybackData::processRecordedVehicleRows(raw, *session);
        const auto &facts = out.rows.facts;
        // The parts only read out.rows and each writes a different field of out, so they need no
        // lock. The rows must be complete before this point.
        runParallelParts(2, [&](int part) {
            if (part == 0)
                out.tracePoints = TelemetryTraceBundle::vehiclePointsOf(out.rows.samples, facts.idleThrottleFloorPercent,
                                                                        facts.wideOpenThrottleCeilingPercent);
            else
                out.extraSeries = vehicleExtraTraceSeries(out.rows.samples);
        });
        return out;
    };
    auto processing = runOnWorker(std::move(process));
    co_return co_await std::move(processing);
}

// The GPS brake estimate is read only where the vehicle rows lack a brake (a corner marker, an
// overlay frame): it is made on a worker once the load is shown, so that no such reading makes it
// on its own thread. A failure here leaves it to the first reading, which meets it itself.
QCoro::Task<> prepareBrakeEstimate(SessionPlaybackDataPtr data)
{
    try {
        // The job holds its own pointer to the data, so the estimate can finish even after the
        // model has let go of that data. The returned series is not needed here.
        auto job = [data] { data->estimatedBrakeSeries(); };
        auto running = runOnWorker(std::move(job));
        co_await std::move(running);
    } catch (...) {
    }
}

// Starts the recording of a failure and does not wait for it, so it can be called from a catch
// block, where co_await is not allowed.
void recordLapAnalysisFailure(std::exception_ptr error, Json fields, const QString &code)
{
    SharedFuture<>::fromTask(recordCloudSyncFailure(std::move(error), QString(), std::move(fields), code,
                                                    QStringLiteral("desktop_lap_analysis")));
}

// Gives the code the model exposes for a failure; an error that cloudFailureCode has no code for
// becomes "unknown", so a failed load or add still sets a code.
QString lapFailureCodeOf(const std::exception_ptr &error) { return cloudFailureCode(error).value_or(QStringLiteral("unknown")); }

// Compares laps position by position on number, start, end, duration and type only. The same laps
// in another order count as different, while a change in some other field of a lap does not.
// adoptSession pairs it with the full comparison of the lap lists to tell the two cases apart.
bool sameSessionLaps(const QList<SessionLapSummary> &a, const QList<SessionLapSummary> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].number != b[i].number || a[i].startedAtMs != b[i].startedAtMs || a[i].endedAtMs != b[i].endedAtMs
            || a[i].durationMs != b[i].durationMs || a[i].type != b[i].type)
            return false;
    }
    return true;
}

// Serves the log entries: a session with no "obd" stream and one whose stream states no gear
// source both give "none".
QString obdGearSourceName(const SessionRecordingSummary &session)
{
    const auto stream = session.streamById(QStringLiteral("obd"));
    if (!stream || !stream->gearSource)
        return QStringLiteral("none");
    return enumName(*stream->gearSource);
}

} // namespace

DesktopLapAnalysisViewModel::DesktopLapAnalysisViewModel(SessionPlaybackDataSource &playbackDataSource, SessionRecordingSummary session,
                                                         UnitPreferences &unitPreferences, Options options)
    : m_source(playbackDataSource)
    , m_session(std::make_shared<const SessionRecordingSummary>(std::move(session)))
    , m_units(unitPreferences)
    , m_options(std::move(options))
{
    // The shared catalogue is the fallback when the options bring no loader, so load() can call
    // the loader without testing it.
    if (!m_options.loadTrackCatalog)
        m_options.loadTrackCatalog = [] { return loadSharedTrackCatalog(); };
    // Built here already, so the session's own laps can be listed and compared before any
    // telemetry is read.
    rebuildSessionLaps();
}

DesktopLapAnalysisViewModel::~DesktopLapAnalysisViewModel()
{
    // Tasks still waiting find m_alive expired when they resume and must test that before reading
    // any member, these counters included.
    m_disposed = true;
    ++m_loadGeneration;
    ++m_sectorGeneration;
}

ComparisonLap DesktopLapAnalysisViewModel::thisSessionLap(const SessionLapSummary &lap) const
{
    return ComparisonLap(m_session, lap, ComparisonLapOrigin::thisSession);
}

// Each entry holds the session pointer it was made with, so this has to run again whenever
// m_session is replaced; adoptSession does so before it remaps the base and opened laps.
void DesktopLapAnalysisViewModel::rebuildSessionLaps()
{
    m_sessionLaps.clear();
    for (const auto &lap : lapsInSessionOrder())
        m_sessionLaps.push_back(thisSessionLap(lap));
}

// The lap that sector geometry is made for: the opened lap, else the base lap if it comes from
// this session. A base lap from another recording does not qualify, since its times belong to
// another timeline, and the result is then empty.
std::optional<ComparisonLap> DesktopLapAnalysisViewModel::subjectLap() const
{
    if (m_openedLap)
        return m_openedLap;
    if (m_baseLap && m_baseLap->origin() == ComparisonLapOrigin::thisSession)
        return m_baseLap;
    return std::nullopt;
}

// Until the first load has published its data, the default units are returned rather than the
// user's choice.
DisplayUnitPreferences DesktopLapAnalysisViewModel::displayUnits() const
{
    return m_playbackData ? m_playbackData->displayUnits() : DisplayUnitPreferences{};
}

// Makes the chart series of a full recording or of a window. The optional arguments carry parts
// already made from the vehicle rows; load() passes them in.
TelemetryTraceBundle DesktopLapAnalysisViewModel::chartBundleOf(const SessionPlaybackData &data,
                                                                std::optional<TelemetryTraceBundle::VehiclePoints> vehiclePoints,
                                                                std::optional<VehicleExtraTraceSeries> vehicleExtras)
{
    // Window data already carry their finished traces, so these are returned as they are and the
    // optional arguments go unused.
    if (data.sessionWindow())
        return data.sessionWindow()->traces;
    // The two halves are made side by side; the extra series read the columns rather than the
    // resolved channels, so they are made while the channels are resolved for the bundle.
    TelemetryTraceBundle bundle;
    std::vector<TelemetryTraceSeries> extras;
    // Each part writes its own local and moves from its own argument, so the two share only data
    // they read.
    runParallelParts(2, [&](int part) {
        if (part == 0)
            bundle = TelemetryTraceBundle::buildOverChannels(data.canBusChannels(), data.channels(), data.gpsPlaybackMs(),
                                                             data.gpsSamples(), data.heartRateSamples(), data.obdSamples(),
                                                             std::move(vehiclePoints));
        else
            extras = extraTraceSeries(data, std::move(vehicleExtras));
    });
    // The extras are appended after both parts have ended, so the order of the series does not
    // depend on which part finishes first.
    for (auto &extra : extras)
        bundle.series.push_back(std::move(extra));
    return bundle;
}

// Runs in three stages: read all streams, derive on a worker, publish and resolve the sectors. A
// later call supersedes this one by raising the generation, and this one then leaves without
// publishing.
QCoro::Task<> DesktopLapAnalysisViewModel::load()
{
    if (m_disposed) {
        lapModelLog().debug(QStringLiteral("Ignored a load on a disposed model."));
        co_return;
    }
    const quint64 generation = ++m_loadGeneration;
    m_isLoading = true;
    m_loadFailureCode.reset();
    notifyListeners();

    // adoptSession may replace m_session during the waits below. This load keeps the summary it
    // began with, so samples, laps and report all come from the same one.
    const SessionRecordingSummaryPtr session = m_session;
    // The reads start together and are awaited in turn; the first failure wins.
    std::exception_ptr failure;
    GpsSampleList gps;
    ReadVehicleRows obd;
    HeartRateSampleList heartRate;
    SessionCanBusChannelData canBus;
    SpeedUnit speedUnit = SpeedUnit::kmh;
    TemperatureUnit temperatureUnit = TemperatureUnit::celsius;
    PressureUnit pressureUnit = PressureUnit::kpa;
    // Each wrapper writes into locals of this coroutine, so all seven must be awaited before it
    // may return. That is why a failed read does not cut the waiting short: the failure is only
    // looked at once the last read has ended.
    auto gpsRead = collectLapRead(m_source.loadGpsSamples(*session), gps, failure);
    auto obdRead = collectLapRead(readVehicleRows(m_source, session), obd, failure);
    auto heartRateRead = collectLapRead(m_source.loadHeartRateSamples(*session), heartRate, failure);
    auto canBusRead = collectLapRead(m_source.loadCanBusChannels(*session), canBus, failure);
    auto speedRead = collectLapRead(m_units.loadSpeedUnit(), speedUnit, failure);
    auto temperatureRead = collectLapRead(m_units.loadTemperatureUnit(), temperatureUnit, failure);
    auto pressureRead = collectLapRead(m_units.loadPressureUnit(), pressureUnit, failure);
    // The sector resolution's catalogue is read with the streams.
    const CatalogueRead catalogueRead = readCatalogue(m_options.loadTrackCatalog);
    const std::weak_ptr<bool> self = m_alive;
    co_await std::move(gpsRead);
    co_await std::move(obdRead);
    co_await std::move(heartRateRead);
    co_await std::move(canBusRead);
    co_await std::move(speedRead);
    co_await std::move(temperatureRead);
    co_await std::move(pressureRead);
    // The weak pointer is tested before the generation, because the generation is itself a member
    // and must not be read once the model is gone.
    if (self.expired())
        co_return;
    if (generation != m_loadGeneration) {
        lapModelLog().debug(QStringLiteral("Dropped a telemetry load that no longer applies."),
                         Json{{"session", session->id}, {"reason", m_disposed ? "disposed" : "superseded"}});
        co_return;
    }
    try {
        // Rethrown inside the try block so that a failed read takes the same path as a failed
        // derivation: one failure code, one record and one notice.
        if (failure)
            std::rethrow_exception(failure);
        // Today's other sessions are read while this one's data are derived.
        startDayReadAhead(generation, session);
        const DisplayUnitPreferences units{speedUnit, temperatureUnit, pressureUnit};
        // The playback data, chart series and report of a long session take a while: they are
        // made on a worker from the read streams (immutable, shared) and published here, so
        // the user interface keeps answering meanwhile. Past the data they read nothing else and
        // are made side by side, with the sector resolution that follows (on the coaching
        // traces, for the subject lap as it is now), and the fix selection the subject lap's
        // profile leaves with the samples.
        struct Derived {
            SessionPlaybackDataPtr data;
            TelemetryTraceBundle traces;
            std::optional<SessionAnalysisReport> report;
            std::shared_ptr<const RecordedCoachingLapTraces> coachingTraces;
            std::optional<QCoro::Task<SectorGeometry>> sectors;
        };
        // Taken by value now, because the user may open another lap while the worker runs. It is
        // compared with the subject lap of that later moment before the sectors are used.
        std::optional<SessionLapSummary> subject;
        if (const auto lap = subjectLap())
            subject = lap->lap();
        // A catalogue still loading is not waited for here: the sectors are then resolved after.
        std::optional<SectorInputs> sectorInputs;
        std::optional<std::vector<TestTrack>> catalogue;
        if (catalogueRead.isReady()) {
            catalogue = co_await catalogueRead;
            sectorInputs = sectorInputsOf(catalogue, *session);
        }
        // The job captures no model pointer, only shared or copied inputs, so it can finish after
        // the model is gone. It is mutable because the vehicle rows, trace points and extra series
        // are moved out of obd.
        auto work = [canBus, gps, heartRate, obd = std::move(obd), session, units, speedUnit, subject,
                     sectorInputs = std::move(sectorInputs)]() mutable {
            Derived out;
            // This has to be finished before the parts start, as all four read out.data. It takes
            // only obd.rows; the trace points and extra series remain in obd for part 1.
            out.data = SessionPlaybackData::fromProcessedRecording(canBus, gps, heartRate, std::move(obd.rows), *session,
                                                                   {.displayUnits = units, .speedUnit = speedUnit});
            // The longest part first: this thread takes it at once, while pool threads still wake.
            runParallelParts(4, [&](int part) {
                if (part == 0) {
                    // The coaching traces and the sectors share a part because the sector geometry
                    // takes the traces as input. Without a catalogue sectorInputs is empty,
                    // out.sectors stays unset, and the sectors are resolved after publication.
                    out.coachingTraces = coachingTracesOf(*out.data, session->laps);
                    if (sectorInputs)
                        out.sectors = sectorGeometryOf(out.data, *session, *sectorInputs, subject, out.coachingTraces);
                } else if (part == 1)
                    out.traces = chartBundleOf(*out.data, std::move(obd.tracePoints), std::move(obd.extraSeries));
                else if (part == 2) {
                    if (subject)
                        LapDeltaReferenceLap::fromGpsSamples(*subject, out.data->gpsSamples());
                } else
                    out.report = analysisReportOf(*out.data, *session);
            });
            return out;
        };
        // The traced task returns nothing, so the result travels through this shared object: the
        // lambda fills it and the code after the wait reads it.
        auto derived = std::make_shared<Derived>();
        auto derive = [work = std::move(work), derived]() mutable -> QCoro::Task<> {
            auto running = runOnWorker(std::move(work));
            *derived = co_await std::move(running);
        };
        auto deriving = PerformanceMonitor::trace(QStringLiteral("desktop_lap_analysis_derive"), std::move(derive));
        co_await std::move(deriving);
        if (self.expired())
            co_return;
        // The loading flag is left set here: whatever raised the generation was either a newer
        // load, which clears the flag itself, or the end of the model.
        if (generation != m_loadGeneration)
            co_return;
        m_playbackData = derived->data;
        SharedFuture<>::fromTask(prepareBrakeEstimate(m_playbackData));
        m_traceBundle = std::move(derived->traces);
        m_analysisReport = std::move(derived->report);
        // The traces are kept together with the data and the laps they were made from.
        m_preparedCoachingTraces = PreparedCoachingTraces{m_playbackData, session->laps, std::move(derived->coachingTraces)};
        ++m_reportGeneration; // a rebuild for an earlier summary no longer applies
        const SessionPlaybackDataPtr data = m_playbackData;
        forgetOptimalLaps();
        // The sectors made beside the data apply while the session and subject lap are the
        // ones they were made for; else they are resolved anew.
        std::optional<SessionLapSummary> subjectNow;
        if (const auto lap = subjectLap())
            subjectNow = lap->lap();
        // The session is compared by pointer, and adoptSession makes a new object each time, so
        // even an adopted summary with equal content leads to a new resolution. Say lap 4 was
        // opened when the work began and lap 5 is open now: the keys of the work no longer match
        // and the else branch runs.
        if (m_session == session && subjectNow == subject && derived->sectors) {
            const quint64 sectorGeneration = beginSectorResolution();
            adoptTrackNames(catalogue, *session);
            m_sectorsResolution = SharedFuture<>::fromTask(publishSectors(sectorGeneration, session, std::move(*derived->sectors)));
        } else {
            startSectorResolution(catalogueRead);
        }
        // A copy is awaited, because adoptSession can put another resolution into
        // m_sectorsResolution while this one is running.
        const SharedFuture<> sectors = *m_sectorsResolution;
        co_await sectors;
        if (self.expired())
            co_return;
        forgetLapDerivations();
        // The default is chosen anew now that the report is published, since canBeBase can reject
        // outliers and laps without GPS coverage only with a report. A base the user picked is
        // left alone.
        if (m_openedLap && !m_baseLapIsExplicit)
            m_baseLap = defaultBaseFor(m_openedLap);
        seedDefaultOptimals();
        lapModelLog().info(QStringLiteral("Lap analysis telemetry loaded."),
                        Json{{"session", session->id},
                             {"gps", data->gpsSamples().size()},
                             {"obd", data->obdSamples().size()},
                             {"gearSource", obdGearSourceName(*session)},
                             {"gearCalibrating", data->isSyntheticGearCalibrating()},
                             {"channels", m_traceBundle.series.size()},
                             {"laps", session->laps.size()},
                             {"speedUnit", enumName(speedUnit)},
                             {"temperatureUnit", enumName(temperatureUnit)},
                             {"pressureUnit", enumName(pressureUnit)}});
    } catch (...) {
        if (generation == m_loadGeneration) {
            const auto error = std::current_exception();
            m_loadFailureCode = lapFailureCodeOf(error);
            recordLapAnalysisFailure(error, Json{{"session", session->id}}, QStringLiteral("lap_analysis_telemetry_load_failed"));
        }
    }
    // Only the newest load clears the flag and notifies, so the end of an older one cannot show
    // the model as idle while its successor still reads.
    if (generation == m_loadGeneration) {
        m_isLoading = false;
        notifyListeners();
    }
}

// Keeps the resolution in a member so that load() can wait for it. Called without a catalogue
// read, it passes an empty one on to resolveSectors.
void DesktopLapAnalysisViewModel::startSectorResolution(std::optional<CatalogueRead> catalogueRead)
{
    m_sectorsResolution = SharedFuture<>::fromTask(resolveSectors(m_playbackData, std::move(catalogueRead)));
}

// Takes over a newer summary of the same session without reading telemetry again; a summary with
// another id is ignored. Before the first data are published only the laps and the two selected
// laps are updated. Afterwards it redoes the work the change affects: derivations, optimal laps,
// sectors or report.
void DesktopLapAnalysisViewModel::adoptSession(const SessionRecordingSummary &summary)
{
    if (summary.id != m_session->id)
        return;
    // The narrow comparison, which covers only number, times and type, decides about the optimal
    // laps. The full one further down decides about derivations, sectors and the report, so a
    // change in another lap field redoes those but keeps the optimal laps.
    const bool lapsChanged = !sameSessionLaps(m_session->laps, summary.laps);
    const QList<SessionLapSummary> previousLaps = m_session->laps;
    // The derivations and sectors read the laps and the layout's lines, nothing of the video's
    // alignment or the notes: a record that changes neither keeps them.
    const bool timingChanged = previousLaps != summary.laps || summary.trackId != m_session->trackId
        || summary.layoutId != m_session->layoutId;
    const auto subjectKey = [this] {
        const auto subject = subjectLap();
        return subject ? std::optional<QString>(subject->key()) : std::nullopt;
    };
    // Must be read before m_session is replaced and the laps are remapped, or a change of subject
    // lap would go unnoticed below.
    const std::optional<QString> subjectBefore = subjectKey();
    m_session = std::make_shared<const SessionRecordingSummary>(summary);
    rebuildSessionLaps();
    const auto remap = [this](std::optional<ComparisonLap> &lap) {
        if (!lap || lap->origin() != ComparisonLapOrigin::thisSession)
            return;
        // A lap is recognised by number and start time, not by its end. If lap 3 started at 120000
        // and its end moves from 210000 to 211500, the selection stays on lap 3 and takes the new
        // end. If its start moves, no lap matches and the selection is cleared.
        const auto found = std::find_if(m_session->laps.begin(), m_session->laps.end(), [&](const SessionLapSummary &l) {
            return l.number == lap->lap().number && l.startedAtMs == lap->lap().startedAtMs;
        });
        if (found == m_session->laps.end())
            lap.reset();
        else
            lap = thisSessionLap(*found);
    };
    remap(m_baseLap);
    remap(m_openedLap);
    if (timingChanged)
        forgetLapDerivations();
    // The report of an hour's samples takes a while: unless the laps are the same in every field
    // (the same report), it is rebuilt on a worker, the default base follows it, and its
    // publication is this adoption's one notice.
    const bool reportRebuilt = m_playbackData && (!m_analysisReport || previousLaps != m_session->laps);
    // Nothing has been derived before the first publication, so there is nothing to redo; load()
    // makes all of it.
    if (m_playbackData) {
        // The old report describes the earlier laps. While it is absent canBeBase accepts this
        // session's timed laps without the outlier and coverage tests, so the base chosen below is
        // provisional and rebuildAnalysisReport chooses again.
        if (reportRebuilt)
            m_analysisReport.reset();
        // Takes the first lap in the summary's own order, which need not be the one that started
        // first.
        if (!m_openedLap && !m_session->laps.isEmpty())
            m_openedLap = thisSessionLap(m_session->laps.front());
        if (!m_baseLap || !m_baseLapIsExplicit)
            m_baseLap = defaultBaseFor(m_openedLap);
        if (lapsChanged)
            forgetOptimalLaps();
        // The subject key is compared as well, since the subject can change while the timing does
        // not, for example when the line above has just opened a first lap.
        if (timingChanged || subjectKey() != subjectBefore)
            startSectorResolution();
        if (lapsChanged)
            seedDefaultOptimals();
        if (reportRebuilt)
            m_reportRebuild = SharedFuture<>::fromTask(rebuildAnalysisReport());
    }
    lapModelLog().debug(QStringLiteral("Adopted a refreshed session summary."),
                     Json{{"session", m_session->id}, {"laps", m_session->laps.size()}});
    // When the report is being rebuilt, its end sends the notice instead, on success and on
    // failure alike.
    if (!reportRebuilt)
        notifyListeners();
}

// Reads only its arguments, which lets both load() and rebuildAnalysisReport call it on a worker.
// The GPS table is passed as a raw pointer taken from a temporary, valid until the call to build
// returns.
SessionAnalysisReport DesktopLapAnalysisViewModel::analysisReportOf(const SessionPlaybackData &data, const SessionRecordingSummary &session)
{
    return SessionAnalysisReport::build(std::vector<SessionLapSummary>(session.laps.begin(), session.laps.end()),
                                        sharedGpsSampleTableOf(data.gpsSamples()).get(), obdSampleTableOf(data.obdSamples()),
                                        data.heartRateSamples().table());
}

QCoro::Task<> DesktopLapAnalysisViewModel::rebuildAnalysisReport()
{
    // Raising the number makes an earlier rebuild stale. load() raises it too when it publishes a
    // report of its own, so a slow rebuild cannot overwrite that one.
    const quint64 generation = ++m_reportGeneration;
    const std::weak_ptr<bool> self = m_alive;
    const SessionPlaybackDataPtr data = m_playbackData;
    const SessionRecordingSummaryPtr session = m_session;
    const QString sessionId = session->id;
    try {
        // Data and session are captured by pointer and the model is not, so the worker does not
        // depend on members that may change or vanish meanwhile.
        auto work = [data, session] { return analysisReportOf(*data, *session); };
        auto building = runOnWorker(std::move(work));
        SessionAnalysisReport report = co_await std::move(building);
        // A stale report is dropped without a notice; whoever raised the number informs the
        // listeners.
        if (self.expired() || m_disposed || generation != m_reportGeneration)
            co_return;
        m_analysisReport = std::move(report);
        if (!m_baseLap || !m_baseLapIsExplicit)
            m_baseLap = defaultBaseFor(m_openedLap);
        notifyListeners();
    } catch (...) {
        if (self.expired())
            co_return;
        // The failure is recorded even when a newer rebuild has replaced this one; only the notice
        // below depends on the generation.
        recordLapAnalysisFailure(std::current_exception(), Json{{"session", sessionId}}, QStringLiteral("lap_analysis_report_failed"));
        // The adoption waited for this report to tell its listeners: without it they are told all the same.
        if (!m_disposed && generation == m_reportGeneration)
            notifyListeners();
    }
}

void DesktopLapAnalysisViewModel::openLap(const SessionLapSummary &lap)
{
    // The default base depends on the opened lap, because a lap is not compared with itself. If
    // the fastest lap is opened the base moves to the next fastest, and opening a slower one moves
    // it back.
    m_openedLap = thisSessionLap(lap);
    if (!m_baseLapIsExplicit)
        m_baseLap = defaultBaseFor(m_openedLap);
    notifyListeners();
}

// The object may live on after this call, so m_alive does not expire yet. Tasks that resume in
// that time are stopped by the flag and the raised generation instead.
void DesktopLapAnalysisViewModel::dispose()
{
    m_disposed = true;
    ++m_loadGeneration;
    ChangeNotifier::dispose();
}

// --- The comparison set ---

std::vector<SessionLapSummary> DesktopLapAnalysisViewModel::lapsInSessionOrder() const
{
    // Works on a copy sorted by start time, leaving the summary's own order untouched. Laps with
    // equal starts keep their order from the summary.
    std::vector<SessionLapSummary> laps(m_session->laps.begin(), m_session->laps.end());
    std::stable_sort(laps.begin(), laps.end(), [](const auto &a, const auto &b) { return a.startedAtMs < b.startedAtMs; });
    return laps;
}

// Session laps come first and added laps follow in the order they were added. The order matters to
// callers, as defaultBaseFor gives a tie in duration to the earlier entry.
std::vector<ComparisonLap> DesktopLapAnalysisViewModel::comparisonLaps() const
{
    std::vector<ComparisonLap> out = m_sessionLaps;
    out.insert(out.end(), m_addedLaps.begin(), m_addedLaps.end());
    return out;
}

// Owner "u1" and session "s9" give "u1:s9:", and without an owner the result is ":s9:". The
// closing colon is needed because keys are matched with startsWith: without it "s9" would also
// match the keys of "s91".
QString DesktopLapAnalysisViewModel::recordingKeyPrefix(const ComparisonLap &lap)
{
    return lap.ownerUid().value_or(QString()) + u':' + lap.session().id + u':';
}

// Finds the recording window a lap can use, so that laps close together share one load. The key
// stored when the lap was added comes first, then a loaded window that covers the lap, then one
// still loading, and last a new key built from the span around the lap.
QString DesktopLapAnalysisViewModel::recordingKeyOf(const ComparisonLap &lap) const
{
    if (isOptimalOrigin(lap.origin()))
        return lap.key();
    if (const auto it = m_lapRecordingKeys.constFind(lap.key()); it != m_lapRecordingKeys.constEnd())
        return *it;
    const QString prefix = recordingKeyPrefix(lap);
    const qint64 start = lap.lap().startedAtMs;
    const qint64 end = lap.lap().endedAtMs;
    // The window must contain the whole lap, limits included. One from 60000 to 200000 serves a
    // lap from 80000 to 170000, but not one from 150000 to 240000, which gets a key of its own.
    for (const auto &[key, data] : m_recordings) {
        const auto &window = data->sessionWindow();
        if (key.startsWith(prefix) && window && window->fromMs <= start && window->toMs >= end)
            return key;
    }
    // Windows still loading have no data to ask, so their spans are listed separately. A second
    // lap inside such a span gets the same key and joins that load.
    for (const auto &[key, span] : m_recordingSpans) {
        if (key.startsWith(prefix) && span.fromMs <= start && span.toMs >= end)
            return key;
    }
    const auto [fromMs, toMs] = sessionWindowSpanAroundLap(lap.session(), lap.lap());
    return prefix + QString::number(fromMs) + u':' + QString::number(toMs);
}

// Adds a lap from elsewhere, loading its window first unless one is held or on its way. The lap is
// taken by value because it must survive the waits; the data source is a reference and must
// outlive the load.
QCoro::Task<> DesktopLapAnalysisViewModel::addComparisonLap(ComparisonLap lap, SessionPlaybackDataSource &playbackDataSource)
{
    if (m_disposed)
        co_return;
    // Optimal laps join with the data their resolution prepared.
    if (isOptimalOrigin(lap.origin())) {
        addPreparedOptimalLap(lap);
        co_return;
    }
    // A session is identified by owner and id together, so a lap with the same session id but
    // another owner is not taken for one of this session's.
    if (lap.origin() == ComparisonLapOrigin::thisSession
        || (lap.ownerUid() == m_options.sessionOwnerUid && lap.session().id == m_session->id)) {
        lapModelLog().debug(QStringLiteral("Ignored an add of a lap that belongs to this session."), Json{{"lap", lap.lap().number}});
        co_return;
    }
    if (std::any_of(m_addedLaps.begin(), m_addedLaps.end(), [&](const auto &added) { return added.key() == lap.key(); })) {
        lapModelLog().debug(QStringLiteral("Ignored a lap that is already on the comparison."),
                         Json{{"origin", enumName(lap.origin())}, {"lap", lap.lap().number}});
        co_return;
    }
    const QString key = recordingKeyOf(lap);
    m_addFailureCode.reset();
    const std::weak_ptr<bool> self = m_alive;
    // Asked twice: before loading, to skip the load, and after the waits, because a load can end
    // without an error and still leave no data.
    const auto holds = [this, &key] {
        return std::any_of(m_recordings.begin(), m_recordings.end(), [&](const auto &entry) { return entry.first == key; });
    };
    if (!holds()) {
        if (!m_recordingLoads.contains(key)) {
            const auto [fromMs, toMs] = sessionWindowSpanAroundLap(lap.session(), lap.lap());
            const RecordingSpan span{fromMs, toMs};
            SharedFuture<> loading = SharedFuture<>::fromTask(loadRecording(lap, key, playbackDataSource, span));
            // The load is registered before the first wait, so another add with the same key finds
            // it and joins instead of starting a second one.
            m_recordingLoads.insert(key, loading);
            m_recordingSpans.emplace_back(key, span);
            // The mark keeps removeComparisonLap from discarding the window after it has arrived
            // but before the lap that asked for it is committed.
            m_recordingsInFlight.insert(key);
            notifyListeners();
            // The exception is held back until the entries below are cleared, so a failed load
            // leaves nothing behind and the same lap can be tried again.
            std::exception_ptr failure;
            try {
                co_await loading;
            } catch (...) {
                failure = std::current_exception();
            }
            if (self.expired())
                co_return;
            m_recordingLoads.remove(key);
            std::erase_if(m_recordingSpans, [&](const auto &entry) { return entry.first == key; });
            m_recordingsInFlight.remove(key);
            if (failure) {
                if (m_disposed)
                    co_return;
                m_addFailureCode = lapFailureCodeOf(failure);
                recordLapAnalysisFailure(failure, Json{{"session", m_session->id}, {"origin", enumName(lap.origin())}},
                              QStringLiteral("lap_analysis_added_lap_load_failed"));
                notifyListeners();
                co_return;
            }
        } else {
            lapModelLog().debug(QStringLiteral("Joining a recording load already in flight."),
                             Json{{"origin", enumName(lap.origin())}, {"lap", lap.lap().number}});
            // Copied out of the table, because the adder that started the load removes the entry
            // when it resumes.
            const SharedFuture<> running = m_recordingLoads.value(key);
            try {
                co_await running;
            } catch (...) {
                // The adder that started the load reports it.
            }
            if (self.expired())
                co_return;
        }
    }
    if (m_disposed)
        co_return;
    // No recording here means the load failed, found no window or was dropped. The lap is then not
    // added, but listeners still hear that the load is over.
    if (holds())
        commitAddedLap(lap, key);
    else
        notifyListeners();
}

QCoro::Task<> DesktopLapAnalysisViewModel::loadRecording(ComparisonLap lap, QString key, SessionPlaybackDataSource &source,
                                                         RecordingSpan span)
{
    // Taken at the start, so a main load or a disposal that begins during the read makes this
    // result obsolete.
    const quint64 generation = m_loadGeneration;
    const std::weak_ptr<bool> self = m_alive;
    auto body = [this, lap, key, &source, span, generation, self]() -> QCoro::Task<> {
        lapModelLog().info(QStringLiteral("Loading an added comparison lap."),
                        Json{{"session", m_session->id}, {"origin", enumName(lap.origin())}, {"lap", lap.lap().number}});
        // The window is made in the units of the main data, so added laps read in the same units
        // as the session's own; defaults apply if nothing is loaded yet.
        const DisplayUnitPreferences units = m_playbackData ? m_playbackData->displayUnits() : DisplayUnitPreferences{};
        const SpeedUnit speedUnit = m_playbackData ? m_playbackData->speedUnit() : SpeedUnit::kmh;
        auto loading = loadSessionPlaybackWindows(units, lap.session(), source, {{span.fromMs, span.toMs}}, speedUnit);
        const auto windows = co_await std::move(loading);
        if (self.expired())
            co_return;
        // Returns normally without storing anything. addComparisonLap then notices that the key is
        // not held.
        if (m_disposed || generation != m_loadGeneration || windows.empty()) {
            lapModelLog().debug(QStringLiteral("Dropped an added-lap load that no longer applies."),
                             Json{{"origin", enumName(lap.origin())}, {"session", lap.session().id}});
            co_return;
        }
        // Only one span was requested, so the first window is the one for this key.
        const SessionPlaybackDataPtr data = windows.front();
        m_recordings.emplace_back(key, data);
        const TelemetryTraceBundle bundle = chartBundleOf(*data);
        m_recordingBundles.insert(key, bundle);
        lapModelLog().info(QStringLiteral("Added comparison lap loaded."),
                        Json{{"origin", enumName(lap.origin())},
                             {"gps", data->gpsSamples().size()},
                             {"obd", data->obdSamples().size()},
                             {"gearSource", obdGearSourceName(lap.session())},
                             {"channels", bundle.series.size()}});
    };
    auto traced = PerformanceMonitor::trace(QStringLiteral("desktop_lap_analysis_added_lap_load"), body);
    co_await std::move(traced);
}

// Puts a lap whose recording is at hand on the comparison. At the drawn-lap limit it is still
// added, only not drawn.
void DesktopLapAnalysisViewModel::commitAddedLap(const ComparisonLap &lap, const QString &recordingKey, bool shown)
{
    // Counted before the lap joins the list: with one place left it is drawn, with none left it is
    // stored as hidden.
    const bool drawn = shown && int(drawnLaps().size()) < kDrawnLapLimit;
    m_lapRecordingKeys.insert(lap.key(), recordingKey);
    m_addedLaps.push_back(lap);
    m_shownLaps.insert(lap.key(), drawn);
    // Only fills an empty base. A faster added lap does not replace a default base already in use.
    if (!m_baseLap && !m_baseLapIsExplicit)
        m_baseLap = defaultBaseFor(m_openedLap);
    lapModelLog().info(QStringLiteral("Comparison lap added."),
                    Json{{"session", m_session->id}, {"origin", enumName(lap.origin())}, {"added", m_addedLaps.size()}, {"drawn", drawn}});
    notifyListeners();
}

// Only added laps can be removed; for one of the session's own laps the call returns at once.
// Everything stored under the lap's key goes, and its recording too if no other lap uses it.
void DesktopLapAnalysisViewModel::removeComparisonLap(const ComparisonLap &lap)
{
    const QString key = lap.key();
    if (std::none_of(m_addedLaps.begin(), m_addedLaps.end(), [&](const auto &added) { return added.key() == key; }))
        return;
    std::erase_if(m_addedLaps, [&](const auto &added) { return added.key() == key; });
    m_shownLaps.remove(key);
    m_chosenColors.remove(key);
    std::erase_if(m_autoColors, [&](const auto &entry) { return entry.first == key; });
    m_parkedColors.remove(key);
    // Runs after the lap has left m_addedLaps, or defaultBaseFor could choose the removed lap
    // again. The explicit mark is dropped, so the base follows the defaults from here on.
    if (m_baseLap && m_baseLap->key() == key) {
        m_baseLapIsExplicit = false;
        m_baseLap = defaultBaseFor(m_openedLap);
    }
    // Has to precede the collection of used keys below, or the removed lap would keep its own
    // recording alive.
    m_lapRecordingKeys.remove(key);
    if (isOptimalOrigin(lap.origin())) {
        m_dismissedOptimalOrigins.insert(lap.origin());
        m_optimalFootage.remove(key);
    }
    QSet<QString> used;
    for (const auto &recording : m_lapRecordingKeys)
        used.insert(recording);
    // If two laps share the window "u1:s9:60000:200000", removing the first keeps it and removing
    // the second drops both the data and the chart bundle. Windows in flight are spared, as the
    // lap waiting for them has no key entry yet.
    std::erase_if(m_recordings, [&](const auto &entry) { return !used.contains(entry.first) && !m_recordingsInFlight.contains(entry.first); });
    for (auto it = m_recordingBundles.begin(); it != m_recordingBundles.end();) {
        if (!used.contains(it.key()) && !m_recordingsInFlight.contains(it.key()))
            it = m_recordingBundles.erase(it);
        else
            ++it;
    }
    forgetLapDerivations();
    lapModelLog().info(QStringLiteral("Comparison lap removed."),
                    Json{{"session", m_session->id}, {"origin", enumName(lap.origin())}, {"added", m_addedLaps.size()}});
    notifyListeners();
}

// --- Drawn laps, colours and the base lap ---

Json DesktopLapAnalysisViewModel::lapFields(const ComparisonLap &lap) const
{
    return Json{{"session", m_session->id}, {"lap", lap.lap().number}, {"origin", enumName(lap.origin())}};
}

// A stored choice wins, including a stored "hidden". Without one only the opened lap is shown, so
// opening another lap moves this default along with it.
bool DesktopLapAnalysisViewModel::isShown(const ComparisonLap &lap) const
{
    if (const auto it = m_shownLaps.constFind(lap.key()); it != m_shownLaps.constEnd())
        return *it;
    return m_openedLap && m_openedLap->key() == lap.key();
}

// The order, session laps before added ones, is also the order in which settleColors hands out
// colours.
std::vector<ComparisonLap> DesktopLapAnalysisViewModel::drawnLaps() const
{
    std::vector<ComparisonLap> out;
    for (const auto *list : {&m_sessionLaps, &m_addedLaps})
        for (const auto &lap : *list)
            if (isShown(lap))
                out.push_back(lap);
    return out;
}

bool DesktopLapAnalysisViewModel::isDrawnFull() const { return int(drawnLaps().size()) >= kDrawnLapLimit; }

void DesktopLapAnalysisViewModel::toggleShownLap(const ComparisonLap &lap)
{
    const bool shown = !isShown(lap);
    // The limit applies only to showing a lap; hiding one is possible at any time. A refusal
    // changes nothing and sends no notice.
    if (shown && isDrawnFull()) {
        Json fields = lapFields(lap);
        fields["drawn"] = drawnLaps().size();
        lapModelLog().debug(QStringLiteral("Lap visibility refused at the drawn-lap cap."), fields);
        return;
    }
    m_shownLaps.insert(lap.key(), shown);
    Json fields = lapFields(lap);
    fields["drawn"] = drawnLaps().size();
    lapModelLog().debug(QStringLiteral("Lap visibility toggled."), fields);
    notifyListeners();
}

// Colours are settled on demand when one is read, which is why this const method may update cached
// members. The drawn keys are compared in order, and an unchanged list leaves the colours as they
// are. A change of chosen colour does not alter that list, so chooseLapColor calls settleColors
// itself.
void DesktopLapAnalysisViewModel::settleColorsIfNeeded() const
{
    std::vector<QString> keys;
    for (const auto &lap : drawnLaps())
        keys.push_back(lap.key());
    if (m_settledDrawnKeys && *m_settledDrawnKeys == keys)
        return;
    settleColors(keys);
}

// Brings the automatic colours in line with the drawn laps: it parks those of hidden laps,
// withdraws those that clash with a chosen colour, then gives each drawn lap without a colour a
// free one. Laps that keep their colour are not touched, so showing another lap does not recolour
// them.
void DesktopLapAnalysisViewModel::settleColors(const std::vector<QString> &drawnKeys) const
{
    const auto isDrawn = [&](const QString &key) { return std::find(drawnKeys.begin(), drawnKeys.end(), key) != drawnKeys.end(); };
    const auto autoOf = [this](const QString &key) -> std::optional<LapIdentityColor> {
        for (const auto &[k, c] : m_autoColors)
            if (k == key)
                return c;
        return std::nullopt;
    };
    // Park the automatic colours of laps no longer drawn.
    for (const auto &[key, color] : m_autoColors)
        if (!isDrawn(key))
            m_parkedColors.insert(key, color);
    // Must follow the parking above, which reads these entries; a hidden lap can get its parked
    // colour back when drawn again.
    std::erase_if(m_autoColors, [&](const auto &entry) { return !isDrawn(entry.first); });
    std::set<LapIdentityColor> chosenInUse;
    for (const auto &key : drawnKeys)
        if (const auto it = m_chosenColors.constFind(key); it != m_chosenColors.constEnd())
            chosenInUse.insert(*it);
    // A chosen colour takes precedence. If one lap has teal automatically and another drawn lap
    // chooses teal, the first loses it here and gets a free colour in the last loop.
    std::erase_if(m_autoColors, [&](const auto &entry) { return chosenInUse.count(entry.second) > 0; });
    // Collects the colours of all drawn laps before any is handed out, so a new lap early in the
    // list cannot take the colour of one further down.
    std::set<LapIdentityColor> taken;
    for (const auto &key : drawnKeys) {
        if (const auto it = m_chosenColors.constFind(key); it != m_chosenColors.constEnd())
            taken.insert(*it);
        else if (const auto a = autoOf(key))
            taken.insert(*a);
    }
    for (const auto &lap : drawnLaps()) {
        if (m_chosenColors.contains(lap.key()) || autoOf(lap.key()))
            continue;
        const LapIdentityColor color = freeColorFor(lap, taken);
        m_autoColors.emplace_back(lap.key(), color);
        m_parkedColors.remove(lap.key());
        // Marked at once, so the next lap in this loop does not receive the same colour.
        taken.insert(color);
    }
    m_settledDrawnKeys = drawnKeys;
}

// Tries the lap's parked colour, then teal for the opened lap, then green for the base lap, then
// the palette in order, and returns the first that is not taken.
LapIdentityColor DesktopLapAnalysisViewModel::freeColorFor(const ComparisonLap &lap, const std::set<LapIdentityColor> &taken) const
{
    std::vector<LapIdentityColor> preferences;
    if (const auto it = m_parkedColors.constFind(lap.key()); it != m_parkedColors.constEnd())
        preferences.push_back(*it);
    if (m_openedLap && m_openedLap->key() == lap.key())
        preferences.push_back(LapIdentityColor::teal);
    if (m_baseLap && m_baseLap->key() == lap.key())
        preferences.push_back(LapIdentityColor::green);
    preferences.insert(preferences.end(), kLapIdentityPalette.begin(), kLapIdentityPalette.end());
    for (const auto color : preferences)
        if (!taken.count(color))
            return color;
    // Reached only when the whole palette is taken, so colours repeat from here. With as many
    // colours taken as the palette holds, the index is 0.
    return kLapIdentityPalette[taken.size() % kLapIdentityPalette.size()];
}

// Settles first, so the answer fits the laps drawn now. A hidden lap still returns a colour the
// user chose for it, but has no automatic one and otherwise yields nothing.
std::optional<LapIdentityColor> DesktopLapAnalysisViewModel::drawnColorOf(const ComparisonLap &lap) const
{
    settleColorsIfNeeded();
    if (const auto chosen = chosenColorOf(lap))
        return chosen;
    for (const auto &[key, color] : m_autoColors)
        if (key == lap.key())
            return color;
    return std::nullopt;
}

std::optional<LapIdentityColor> DesktopLapAnalysisViewModel::chosenColorOf(const ComparisonLap &lap) const
{
    if (const auto it = m_chosenColors.constFind(lap.key()); it != m_chosenColors.constEnd())
        return *it;
    return std::nullopt;
}

// Sets a lap's colour, or returns it to automatic when color is empty. If another lap holds the
// wanted colour automatically, the two swap where possible. A lap whose colour was itself chosen
// is not changed, so two chosen colours may be equal.
void DesktopLapAnalysisViewModel::chooseLapColor(const ComparisonLap &lap, std::optional<LapIdentityColor> color)
{
    const QString key = lap.key();
    if (chosenColorOf(lap) == color)
        return;
    // Read before any change, since it is the colour the other lap may receive. The call also
    // settles the automatic colours, which the search for a holder relies on.
    const auto previous = drawnColorOf(lap);
    if (!color) {
        m_chosenColors.remove(key);
        std::erase_if(m_autoColors, [&](const auto &entry) { return entry.first == key; });
        // The parked colour goes as well, or freeColorFor would prefer it over the usual order.
        m_parkedColors.remove(key);
    } else {
        std::optional<QString> holder;
        for (const auto &[k, c] : m_autoColors) {
            if (k != key && c == *color) {
                holder = k;
                break;
            }
        }
        bool swap = false;
        // A swap needs a previous colour that no third drawn lap shows. With A green and B teal,
        // both automatic, choosing teal for A gives B green. If a drawn lap C has chosen green, B
        // gets a free colour from settleColors instead.
        if (previous) {
            swap = true;
            for (const auto &drawn : drawnLaps()) {
                if (drawn.key() == key || (holder && drawn.key() == *holder))
                    continue;
                std::optional<LapIdentityColor> shows = chosenColorOf(drawn);
                if (!shows)
                    for (const auto &[k, c] : m_autoColors)
                        if (k == drawn.key())
                            shows = c;
                if (shows == previous) {
                    swap = false;
                    break;
                }
            }
        }
        m_chosenColors.insert(key, *color);
        std::erase_if(m_autoColors, [&](const auto &entry) { return entry.first == key; });
        // Has to happen before settleColors, which would otherwise find the holder's colour in use
        // as a chosen one and replace it with any free colour.
        if (holder && swap) {
            for (auto &entry : m_autoColors)
                if (entry.first == *holder)
                    entry.second = *previous;
        }
    }
    std::vector<QString> keys;
    for (const auto &drawn : drawnLaps())
        keys.push_back(drawn.key());
    // Called directly because the drawn keys may be the same as before, in which case
    // settleColorsIfNeeded would do nothing.
    settleColors(keys);
    Json fields = lapFields(lap);
    fields["colour"] = color ? enumName(*color) : QStringLiteral("automatic");
    fields["chosen"] = m_chosenColors.size();
    lapModelLog().debug(QStringLiteral("Lap colour chosen."), fields);
    notifyListeners();
}

// A base must be a timed lap with a positive duration. For this session's laps the report decides,
// and a lap it has no row for is accepted. Other laps need a distance profile with a length above
// zero.
bool DesktopLapAnalysisViewModel::canBeBase(const ComparisonLap &lap) const
{
    if (lap.lap().type != SessionLapType::timed || lap.lap().durationMs <= 0)
        return false;
    if (lap.origin() == ComparisonLapOrigin::thisSession) {
        if (!m_analysisReport)
            return true;
        const auto row = m_analysisReport->rowForLap(lap.lap());
        if (!row)
            return true;
        return !row->isOutlier && row->hasGpsCoverage;
    }
    const auto profile = distanceProfileFor(lap);
    if (!profile)
        return false;
    const auto total = profile->totalDistanceMetres();
    return total && *total > 0;
}

// Picks the fastest lap allowed as a base, leaving out the given lap and optimal laps. Without a
// lap to compare there is no base.
std::optional<ComparisonLap> DesktopLapAnalysisViewModel::defaultBaseFor(const std::optional<ComparisonLap> &lap) const
{
    if (!lap)
        return std::nullopt;
    std::optional<ComparisonLap> best;
    for (const auto &candidate : comparisonLaps()) {
        if (candidate.key() == lap->key() || isOptimalOrigin(candidate.origin()) || !canBeBase(candidate))
            continue;
        // The strict comparison keeps the first of equal laps. With 92400 opened and two laps of
        // 91800, the one earlier in comparisonLaps wins, so a session lap is preferred to an added
        // one.
        if (!best || candidate.lap().durationMs < best->lap().durationMs)
            best = candidate;
    }
    return best;
}

// Unlike defaultBaseFor this keeps optimal laps and the opened lap, since the user may choose them
// on purpose. The fastest comes first, and equal durations stay in comparison order.
std::vector<ComparisonLap> DesktopLapAnalysisViewModel::baseCandidates() const
{
    std::vector<ComparisonLap> out;
    for (const auto &lap : comparisonLaps())
        if (canBeBase(lap))
            out.push_back(lap);
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.lap().durationMs < b.lap().durationMs; });
    return out;
}

void DesktopLapAnalysisViewModel::selectBaseLap(const ComparisonLap &lap)
{
    // From here on openLap and a rebuilt report leave the base alone. The mark is cleared when
    // this lap is removed from the comparison.
    m_baseLapIsExplicit = true;
    m_baseLap = lap;
    lapModelLog().debug(QStringLiteral("Base lap selected."), Json{{"session", m_session->id},
                                                                  {"base", lap.lap().number},
                                                                  {"origin", enumName(lap.origin())},
                                                                  {"explicit", true}});
    notifyListeners();
}

} // namespace quintrel
