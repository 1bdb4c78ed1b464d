// The derived data and geometry of the lap analysis view model: pure, memoised queries.

#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"

#include "quintrel_core/features/coaching/domain/session_corner_analyzer.h"
#include "quintrel_core/features/coaching/domain/track_corner_model_builder.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_row_ranges.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session_playback/domain/corner_speed_markers_for_playback.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

using std::chrono::microseconds;

AppLogger &lapDerivationLog() { return AppLog::of(QStringLiteral("desktop_lap_analysis")); }

// The profile and playback queries take microseconds while laps store milliseconds, so 1500 ms
// becomes 1,500,000 µs.
microseconds lapMs(qint64 ms) { return microseconds(ms * 1000); }

// Stands in for an absent subject or base lap inside a cache key, so the absence gets an entry of
// its own.
const QString kNullLapKey = QStringLiteral("null");

// Returns the cached value for the key, or runs make, stores its result and returns a copy. A null
// or empty result is stored as well, so callers that must retry later test their inputs before
// calling this. The key has to name everything the result depends on, apart from state whose
// change clears the cache. The lookup iterator is not used after make runs, because make may
// itself fill other caches.
template <typename Cache, typename Make>
auto memoLap(Cache &cache, const QString &key, Make make)
{
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    auto value = make();
    cache.insert(key, value);
    return value;
}

} // namespace

void DesktopLapAnalysisViewModel::forgetLapDerivations()
{
    m_profileCache.clear();
    m_projectedProfileCache.clear();
    m_axisCache.clear();
    m_seriesCache.clear();
    m_pairDeltaTraceCache.clear();
    m_pairDeltaSeriesCache.clear();
    m_lapDeltaTraceCache.clear();
    m_displayDeltaTraceCache.clear();
    m_lapDeltaSeriesCache.clear();
    m_outlineCache.clear();
    m_lapSampleCache.clear();
    m_lapPlaneCache.clear();
    m_pathCache.clear();
    // The apex and speed marker caches are emptied together. Markers are written only while an
    // apex entry is being computed, so clearing the markers alone would leave speedMarkersFor
    // empty for a lap whose apexes are still cached.
    m_apexCache.clear();
    m_speedMarkerCache.clear();
    m_cornerStretchCache.clear();
    m_rotationCache.clear();
}

// Laps of this session play from the view model's own data. Other laps are looked up through the
// recording key filed under the lap key; a stitched lap without such an entry falls back to its
// own key, while another session's lap gets null until its recording is known and present.
SessionPlaybackDataPtr DesktopLapAnalysisViewModel::playbackFor(const ComparisonLap &lap) const
{
    if (lap.origin() == ComparisonLapOrigin::thisSession)
        return m_playbackData;
    const QString key = m_lapRecordingKeys.value(lap.key(), isOptimalOrigin(lap.origin()) ? lap.key() : QString());
    if (key.isEmpty())
        return nullptr;
    for (const auto &[k, data] : m_recordings)
        if (k == key)
            return data;
    return nullptr;
}

// Resolves the recording the same way as playbackFor, but answers an absent one with a shared
// empty bundle. The result is a reference into a member or into m_recordingBundles, so it must not
// be kept across a change to either.
const TelemetryTraceBundle &DesktopLapAnalysisViewModel::bundleFor(const ComparisonLap &lap) const
{
    static const TelemetryTraceBundle empty;
    if (lap.origin() == ComparisonLapOrigin::thisSession)
        return m_traceBundle;
    const QString key = m_lapRecordingKeys.value(lap.key(), isOptimalOrigin(lap.origin()) ? lap.key() : QString());
    if (const auto it = m_recordingBundles.constFind(key); !key.isEmpty() && it != m_recordingBundles.constEnd())
        return *it;
    return empty;
}

// --- Profiles, axis, series and deltas ---

LapProfilePtr DesktopLapAnalysisViewModel::distanceProfileFor(const ComparisonLap &lap) const
{
    const auto data = playbackFor(lap);
    // Tested before the cache is consulted, so a recording that has yet to arrive is not
    // remembered as a null profile.
    if (!data)
        return nullptr;
    return memoLap(m_profileCache, lap.key(), [&] {
        return std::make_shared<const LapDeltaReferenceLap>(LapDeltaReferenceLap::fromGpsSamples(lap.lap(), data->gpsSamples()));
    });
}

// Re-expresses a lap's profile along the subject lap's path, so that one distance means the same
// place on track for both even when the driven lines differ in length. The subject needs no
// projection and gets null, as does a lap whose profile is unavailable. The key carries both laps
// because a new subject means a new path.
LapProfilePtr DesktopLapAnalysisViewModel::projectedProfileFor(const ComparisonLap &lap) const
{
    const auto subject = subjectLap();
    if (!subject || subject->key() == lap.key())
        return nullptr;
    return memoLap(m_projectedProfileCache, subject->key() + u'|' + lap.key(), [&]() -> LapProfilePtr {
        const auto own = distanceProfileFor(lap);
        const auto path = distanceProfileFor(*subject);
        if (!own || !path)
            return nullptr;
        auto projected = projectProfileOntoPath(*path, *own);
        return projected ? std::make_shared<const LapDeltaReferenceLap>(std::move(*projected)) : nullptr;
    });
}

// The profile to compare with: projected onto the subject's path where that works, otherwise the
// lap's own distances. Null means that the lap has no playback data. The subject itself ends up
// with its own profile, since its projection is null.
LapProfilePtr DesktopLapAnalysisViewModel::placedProfileFor(const ComparisonLap &lap) const
{
    auto own = distanceProfileFor(lap);
    if (!own)
        return nullptr;
    auto projected = projectedProfileFor(lap);
    return projected ? projected : own;
}

// Builds the shared distance axis from the subject lap and, if there is one, the base lap. The
// base lap is optional, so its absence is written into the key as "none"; otherwise an axis built
// without a reference would be returned after a base lap was chosen.
LapAxisPtr DesktopLapAnalysisViewModel::distanceAxis() const
{
    const auto subject = subjectLap();
    if (!subject || !m_playbackData)
        return nullptr;
    const QString key = subject->key() + u'>' + (m_baseLap ? m_baseLap->key() : QStringLiteral("none"));
    return memoLap(m_axisCache, key, [&]() -> LapAxisPtr {
        const auto analyzed = distanceProfileFor(*subject);
        const auto reference = m_baseLap ? distanceProfileFor(*m_baseLap) : nullptr;
        const auto total = analyzed ? analyzed->totalDistanceMetres() : std::nullopt;
        // Written as a negated comparison so that a NaN length is turned away along with zero and
        // negative ones.
        if (!analyzed || !total || !(*total > 0))
            return nullptr;
        // A base lap that is also the subject stays unprojected, and the axis then holds its plain
        // profile as the reference only.
        LapProfilePtr projected;
        if (m_baseLap && m_baseLap->key() != subject->key())
            projected = projectedProfileFor(*m_baseLap);
        return std::make_shared<const LapComparisonAxis>(LapComparisonAxis{
            *analyzed, reference ? std::optional(*reference) : std::nullopt, *total,
            reference ? reference->duration() : std::nullopt, projected ? std::optional(*projected) : std::nullopt});
    });
}

// Cuts the lap's channels out of its recording and moves them onto the subject's clock, so they
// can be drawn over the subject's own. A subject starting at 100000 ms and a lap starting at
// 160000 ms give a shift of -60000, which takes a sample from 165000 to 105000.
LapSeriesListPtr DesktopLapAnalysisViewModel::seriesForLap(const ComparisonLap &lap) const
{
    static const LapSeriesListPtr none = std::make_shared<const std::vector<TelemetryTraceSeries>>();
    const auto subject = subjectLap();
    if (!subject)
        return none;
    return memoLap(m_seriesCache, subject->key() + u'<' + lap.key(), [&] {
        std::vector<TelemetryTraceSeries> out;
        const qint64 shift = subject->lap().startedAtMs - lap.lap().startedAtMs;
        for (const auto &series : bundleFor(lap).series) {
            // The extra millisecond keeps a sample that lies exactly on the lap's end inside the
            // window.
            auto cut = series.windowed(lap.lap().startedAtMs, lap.lap().endedAtMs + 1);
            if (!cut)
                continue;
            out.push_back(shift != 0 ? cut->shifted(shift) : std::move(*cut));
        }
        return std::make_shared<const std::vector<TelemetryTraceSeries>>(std::move(out));
    });
}

std::vector<TelemetryTraceSeries> DesktopLapAnalysisViewModel::plottableChannels() const
{
    std::vector<TelemetryTraceSeries> out;
    for (const auto &series : m_traceBundle.series)
        if (series.kind != TelemetryTraceKind::delta)
            out.push_back(series);
    return out;
}

bool DesktopLapAnalysisViewModel::drawnGearCalibrating() const
{
    for (const auto &lap : drawnLaps())
        if (const auto data = playbackFor(lap); data && data->isSyntheticGearCalibrating())
            return true;
    return false;
}

// Answers when the given lap reached the place where the subject is at t, still expressed on the
// subject's clock. With a subject start of 100000, t = 130000 is 30 s into the lap, say at 900 m;
// if the other lap reaches 900 m after 31.5 s, the result is 131500. Callers that need the other
// lap's own session time must swap the start, as trackPositionMsFor does.
std::optional<qint64> DesktopLapAnalysisViewModel::alignedInstantFor(const ComparisonLap &lap, qint64 t) const
{
    const auto subject = subjectLap();
    if (!subject)
        return std::nullopt;
    if (subject->key() == lap.key())
        return t;
    const auto subjectProfile = distanceProfileFor(*subject);
    const auto placed = placedProfileFor(lap);
    if (!subjectProfile || !placed)
        return std::nullopt;
    const auto d = subjectProfile->distanceAtElapsed(lapMs(t - subject->lap().startedAtMs));
    if (!d)
        return std::nullopt;
    const auto e = placed->elapsedAtDistance(*d);
    if (!e)
        return std::nullopt;
    return subject->lap().startedAtMs + e->count() / 1000;
}

std::optional<QString> DesktopLapAnalysisViewModel::pairKey() const
{
    const auto subject = subjectLap();
    if (!subject || !m_baseLap)
        return std::nullopt;
    return subject->key() + u'>' + m_baseLap->key();
}

// Compares the subject with the base lap by distance. The subject uses its own profile and the
// base its projection onto the subject's path, so both are read at matching places. The key is the
// ordered pair, since swapping the laps gives a different trace.
LapDeltaTracePtr DesktopLapAnalysisViewModel::subjectDeltaTrace() const
{
    const auto subject = subjectLap();
    const auto pair = pairKey();
    if (!subject || !m_baseLap || !m_playbackData || !pair)
        return nullptr;
    return memoLap(m_pairDeltaTraceCache, *pair, [&]() -> LapDeltaTracePtr {
        const auto lapProfile = placedProfileFor(*subject);
        const auto baseProfile = placedProfileFor(*m_baseLap);
        if (!lapProfile || !baseProfile)
            return nullptr;
        auto trace = LapDeltaTrace::fromProfiles(*lapProfile, subject->lap(), *baseProfile);
        return trace ? std::make_shared<const LapDeltaTrace>(std::move(*trace)) : nullptr;
    });
}

LapSeriesPtr DesktopLapAnalysisViewModel::deltaSeries() const
{
    const auto pair = pairKey();
    if (!pair)
        return nullptr;
    return memoLap(m_pairDeltaSeriesCache, *pair, [&]() -> LapSeriesPtr {
        const auto trace = subjectDeltaTrace();
        return trace ? std::make_shared<const TelemetryTraceSeries>(trace->toTraceSeries()) : nullptr;
    });
}

LapDeltaTracePtr DesktopLapAnalysisViewModel::deltaTraceForLap(const ComparisonLap &lap) const
{
    if (!m_baseLap || m_baseLap->key() == lap.key())
        return nullptr;
    const auto subject = subjectLap();
    // The subject belongs in the key although neither compared lap needs to be the subject: both
    // profiles are placed on the subject's path, so a new subject changes the trace. Without a
    // subject the laps are compared on their own distances.
    const QString key = (subject ? subject->key() : kNullLapKey) + u'|' + lap.key() + u'>' + m_baseLap->key();
    return memoLap(m_lapDeltaTraceCache, key, [&]() -> LapDeltaTracePtr {
        const auto lapProfile = placedProfileFor(lap);
        const auto baseProfile = placedProfileFor(*m_baseLap);
        if (!lapProfile || !baseProfile)
            return nullptr;
        auto trace = LapDeltaTrace::fromProfiles(*lapProfile, lap.lap(), *baseProfile);
        return trace ? std::make_shared<const LapDeltaTrace>(std::move(*trace)) : nullptr;
    });
}

// A smoothed copy kept in its own cache, leaving the trace from deltaTraceForLap unsmoothed for
// its other readers. With no base lap there is no trace and the result is null.
LapDeltaTracePtr DesktopLapAnalysisViewModel::displayDeltaTraceForLap(const ComparisonLap &lap) const
{
    const auto subject = subjectLap();
    const QString key = (subject ? subject->key() : kNullLapKey) + u'|' + lap.key() + u'>' + (m_baseLap ? m_baseLap->key() : kNullLapKey);
    return memoLap(m_displayDeltaTraceCache, key, [&]() -> LapDeltaTracePtr {
        const auto trace = deltaTraceForLap(lap);
        return trace ? std::make_shared<const LapDeltaTrace>(trace->toDisplaySmoothed()) : nullptr;
    });
}

LapSeriesPtr DesktopLapAnalysisViewModel::flatZeroSeries(const ComparisonLap &base, const ComparisonLap &subject) const
{
    const qint64 start = subject.lap().startedAtMs;
    auto series = TelemetryTraceSeries::make(TelemetryTraceKind::delta, {{start, 0}, {start + base.lap().duration().count(), 0}},
                                             false, 0.0, 0.0);
    series.downsampleStrategy = TraceDownsampleStrategy::average;
    return std::make_shared<const TelemetryTraceSeries>(std::move(series));
}

LapSeriesPtr DesktopLapAnalysisViewModel::deltaSeriesForLap(const ComparisonLap &lap) const
{
    const auto subject = subjectLap();
    if (!subject || !m_baseLap || !m_playbackData)
        return nullptr;
    // The base lap has no delta trace against itself, so it gets a line of zeros in place of a
    // missing series.
    if (m_baseLap->key() == lap.key())
        return flatZeroSeries(*m_baseLap, *subject);
    return memoLap(m_lapDeltaSeriesCache, subject->key() + u'|' + lap.key() + u'>' + m_baseLap->key(), [&]() -> LapSeriesPtr {
        const auto trace = deltaTraceForLap(lap);
        if (!trace)
            return nullptr;
        // The trace is timed from the compared lap's start; the shift moves it onto the subject's
        // clock, the same one seriesForLap uses.
        const qint64 shift = subject->lap().startedAtMs - lap.lap().startedAtMs;
        return std::make_shared<const TelemetryTraceSeries>(trace->toTraceSeries().shifted(shift));
    });
}

// --- Sectors ---

namespace {

// The subject lap's sectors between its crossings of the lines, as fractions of its distance;
// none unless it crosses every line.
std::vector<LapSectorBand> lapSectorBandsFor(const std::vector<TrackSectorSplitLine> &lines, const SessionPlaybackData &data,
                                             const std::optional<SessionLapSummary> &subject, const std::vector<SessionLapSummary> &laps)
{
    if (!subject || lines.empty())
        return {};
    const auto profile = LapDeltaReferenceLap::fromGpsSamples(*subject, data.gpsSamples());
    const auto length = profile.totalDistanceMetres();
    if (!length || !(*length > 0))
        return {};
    // The fixes are chosen with the session's whole lap list and the subject's number, not from
    // the subject's times alone.
    const auto fixes = lapTimingFixes(data.gpsSamples(), subject->number, laps);
    std::vector<double> inside;
    // A crossing on the start or the end of the lap would make a sector of no width, so just the
    // distances strictly between them count.
    for (const auto &d : sectorBoundaryDistances(fixes, lines))
        if (d && *d > 0 && *d < *length)
            inside.push_back(*d);
    // One missing crossing would merge two sectors and shift the numbers of those after it, so an
    // incomplete set gives no bands at all.
    if (inside.size() < lines.size())
        return {};
    // The lines need not come in driving order, and a band needs its start before its end.
    // Crossings at 700 m and 300 m on a 1000 m lap are sorted into the bands 0 to 0.3, 0.3 to 0.7
    // and 0.7 to 1, numbered from 1.
    std::sort(inside.begin(), inside.end());
    std::vector<double> boundaries{0};
    boundaries.insert(boundaries.end(), inside.begin(), inside.end());
    boundaries.push_back(*length);
    std::vector<LapSectorBand> bands;
    for (size_t k = 1; k < boundaries.size(); ++k)
        bands.push_back({int(k), boundaries[k - 1] / *length, boundaries[k] / *length});
    return bands;
}

} // namespace

std::shared_ptr<const RecordedCoachingLapTraces> DesktopLapAnalysisViewModel::coachingTracesOf(const SessionPlaybackData &data,
                                                                                             const QList<SessionLapSummary> &laps)
{
    CoachingTraceBuildOptions options;
    options.vehicleType = data.vehicleType();
    // The builder reads elapsed times: the data's channels serve it where every row plays at its own.
    return std::make_shared<const RecordedCoachingLapTraces>(
        RecordedCoachingLapTraceBuilder().build(data.coastProfile(), *sharedGpsSampleTableOf(data.gpsSamples()), laps,
                                                obdSampleTableOf(data.obdSamples()), options, data.channelsOnElapsedTimes()));
}

// The session's coaching traces, corner model, split lines (the curated ones, else estimated)
// and the subject lap's bands.
QCoro::Task<DesktopLapAnalysisViewModel::SectorGeometry>
DesktopLapAnalysisViewModel::sectorGeometryOf(SessionPlaybackDataPtr data, SessionRecordingSummary session, SectorInputs inputs,
                                              std::optional<SessionLapSummary> subject,
                                              std::shared_ptr<const RecordedCoachingLapTraces> traces)
{
    const auto gps = sharedGpsSampleTableOf(data->gpsSamples());
    const std::vector<SessionLapSummary> laps(session.laps.begin(), session.laps.end());
    // Traces prepared for the same data and laps are reused; otherwise they are built here, before
    // the corner analysis and the estimation that both read them.
    if (!traces)
        traces = coachingTracesOf(*data, session.laps);
    const auto &reference = inputs.reference;
    const auto referenceModel = cornerReferenceModelFor(reference ? &*reference : nullptr, *traces, data->vehicleType());
    auto model = SessionCornerAnalyzer(data->vehicleType()).analyze(gps.get(), referenceModel, *traces).model;
    SectorGeometry out;
    out.lines = std::move(inputs.curated);
    if (out.lines.empty()) {
        // The estimation is given the model, the laps and the traces by pointer or reference. They
        // live in this coroutine's frame and are moved out only after the await, so they stay
        // valid while it is suspended.
        auto estimating = resolveSectorSplitLines(model ? &*model : nullptr, data->gpsSamples(), laps, *traces);
        std::vector<TrackSectorSplitLine> estimated = co_await std::move(estimating);
        out.lines = std::move(estimated);
    }
    out.bands = lapSectorBandsFor(out.lines, *data, subject, laps);
    if (model)
        out.model = std::make_shared<const TrackCornerModel>(std::move(*model));
    out.traces = std::move(traces);
    co_return out;
}

// Gathers what the catalogue knows about the session's track. A missing catalogue or an unknown
// layout leaves the fields empty, and empty curated lines are what makes sectorGeometryOf estimate
// them.
DesktopLapAnalysisViewModel::SectorInputs DesktopLapAnalysisViewModel::sectorInputsOf(const std::optional<std::vector<TestTrack>> &catalogue,
                                                                                      const SessionRecordingSummary &session)
{
    SectorInputs inputs;
    if (!catalogue)
        return inputs;
    inputs.curated = curatedSectorSplitLinesFromTracks(*catalogue, session).value_or(std::vector<TrackSectorSplitLine>{});
    if (const auto track = findCatalogTrack(*catalogue, session.trackId, session.layoutId))
        inputs.reference = track->cornerReference;
    return inputs;
}

// Starts a new run by dropping the previous results and raising the generation. The number is
// handed to publishSectors, which discards its geometry if another run has begun since. Until a
// run publishes, or if it fails, the sectors stay empty.
quint64 DesktopLapAnalysisViewModel::beginSectorResolution()
{
    m_sectorLines.clear();
    m_sectorBands.clear();
    m_cornerModel.reset();
    m_lapTraces.reset();
    return ++m_sectorGeneration;
}

void DesktopLapAnalysisViewModel::adoptTrackNames(const std::optional<std::vector<TestTrack>> &catalogue,
                                                  const SessionRecordingSummary &session)
{
    // Without the catalogue the names stay as they were.
    if (!catalogue)
        return;
    // A catalogue that was read but lacks this track clears the names, unlike a catalogue that
    // could not be read.
    const auto track = findCatalogTrack(*catalogue, session.trackId, session.layoutId);
    m_namedCorners = track ? track->namedCorners : std::vector<TrackNamedCorner>{};
    m_namedStraights = track ? track->straights : std::vector<TrackNamedStraight>{};
    // These caches hold corner or straight names and so are stale once the names change. The
    // apexes and speed markers come from the recording alone and are kept.
    m_straightNameCache.clear();
    m_rotationCache.clear();
    m_cornerStretchCache.clear();
}

namespace {

// Turns a failed load into an empty result. The call to load sits inside the try block as well, so
// an exception thrown before the first suspension is handled like one from the awaited task; this
// includes an empty function, whose call throws std::bad_function_call. The function is taken by
// value so that it outlives the suspension.
QCoro::Task<std::optional<std::vector<TestTrack>>> catalogueOf(std::function<QCoro::Task<std::vector<TestTrack>>()> load)
{
    try {
        auto loading = load();
        std::vector<TestTrack> tracks = co_await std::move(loading);
        co_return tracks;
    } catch (...) {
        // Without the catalogue the lines are estimated and the names stay as they were.
    }
    co_return std::nullopt;
}

} // namespace

DesktopLapAnalysisViewModel::CatalogueRead DesktopLapAnalysisViewModel::readCatalogue(
    std::function<QCoro::Task<std::vector<TestTrack>>()> load)
{
    return CatalogueRead::fromTask(catalogueOf(std::move(load)));
}

QCoro::Task<> DesktopLapAnalysisViewModel::resolveSectors(SessionPlaybackDataPtr data, std::optional<CatalogueRead> catalogueRead)
{
    const quint64 generation = beginSectorResolution();
    if (!data)
        co_return;
    // The view model can be destroyed while this coroutine is suspended. The weak pointer is a
    // local copy, so it can be tested after an await without touching the object, and that test
    // has to come before members are used again.
    const std::weak_ptr<bool> self = m_alive;
    // Held by its own pointer so that the worker and the log entries use the session this run
    // began with, even if m_session is replaced meanwhile.
    const SessionRecordingSummaryPtr session = m_session;
    QCoro::Task<SectorGeometry> resolved;
    try {
        if (!catalogueRead)
            catalogueRead = readCatalogue(m_options.loadTrackCatalog);
        const CatalogueRead reading = *catalogueRead;
        std::optional<std::vector<TestTrack>> catalogue = co_await reading;
        if (self.expired())
            co_return;
        SectorInputs inputs = sectorInputsOf(catalogue, *session);
        adoptTrackNames(catalogue, *session);
        std::optional<SessionLapSummary> subject;
        if (const auto lap = subjectLap())
            subject = lap->lap();
        std::shared_ptr<const RecordedCoachingLapTraces> prepared;
        // Prepared traces fit only if they were built from this very data object and from an equal
        // lap list; otherwise null is passed on and the worker builds new ones.
        if (m_preparedCoachingTraces && m_preparedCoachingTraces->data == data && m_preparedCoachingTraces->laps == session->laps)
            prepared = m_preparedCoachingTraces->traces;
        // The closure owns copies and shared pointers and does not capture the view model, so the
        // work can finish after the view model has been destroyed.
        auto work = [data, session, inputs = std::move(inputs), subject, prepared]() mutable {
            return sectorGeometryOf(data, *session, std::move(inputs), subject, std::move(prepared));
        };
        auto resolving = runOnWorker(std::move(work));
        resolved = co_await std::move(resolving);
        if (self.expired())
            co_return;
    } catch (...) {
        if (self.expired())
            co_return;
        // The results were already cleared when the run began, so a failure is logged and leaves
        // the view without sectors.
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_analysis_sectors_failed"),
                                  QStringLiteral("desktop_lap_analysis"), Json{{"session", session->id}});
        co_return;
    }
    auto publishing = publishSectors(generation, session, std::move(resolved));
    co_await std::move(publishing);
}

QCoro::Task<> DesktopLapAnalysisViewModel::publishSectors(quint64 generation, SessionRecordingSummaryPtr session,
                                                          QCoro::Task<SectorGeometry> resolving)
{
    const std::weak_ptr<bool> self = m_alive;
    try {
        SectorGeometry geometry = co_await std::move(resolving);
        if (self.expired())
            co_return;
        // The run is out of date if a newer one raised the generation during the await. Publishing
        // it would overwrite the newer run's cleared or finished results with older geometry.
        if (generation != m_sectorGeneration || m_disposed)
            co_return;
        m_sectorBands = std::move(geometry.bands);
        m_sectorLines = std::move(geometry.lines);
        m_cornerModel = std::move(geometry.model);
        m_lapTraces = std::move(geometry.traces);
        // A line that carries no source counts as curated. The logged sector count is that of the
        // bands, so it can be 0 although lines were found, when the subject did not cross all of
        // them.
        const QString source = m_sectorLines.empty() ? QStringLiteral("none")
                                                     : m_sectorLines.front().source.value_or(QStringLiteral("curated"));
        lapDerivationLog().info(QStringLiteral("Lap analysis sectors resolved."),
                        Json{{"session", session->id}, {"sectors", m_sectorBands.size()}, {"source", source}});
    } catch (...) {
        if (self.expired())
            co_return;
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_analysis_sectors_failed"),
                                  QStringLiteral("desktop_lap_analysis"), Json{{"session", session->id}});
    }
}

bool DesktopLapAnalysisViewModel::sectorsAreEstimated() const
{
    // The first line speaks for the whole list, because sectorGeometryOf takes the lines entirely
    // from the catalogue or entirely from the estimate.
    return !m_sectorLines.empty() && m_sectorLines.front().source == QStringLiteral("estimated");
}

std::vector<std::pair<double, double>> DesktopLapAnalysisViewModel::sectorMarkerPositions() const
{
    std::vector<std::pair<double, double>> out;
    for (const auto &line : m_sectorLines)
        out.emplace_back(line.latitude, line.longitude);
    return out;
}

// --- Corners ---

std::shared_ptr<const std::vector<qint64>> DesktopLapAnalysisViewModel::cornerApexElapsedMsFor(const ComparisonLap &lap) const
{
    static const auto none = std::make_shared<const std::vector<qint64>>();
    const auto data = playbackFor(lap);
    if (!data)
        return none;
    const QString key = QStringLiteral("corners:") + lap.key();
    return memoLap(m_apexCache, key, [&] {
        auto markers = detectCornerSpeedMarkersForPlayback(
            data, gpsRowsBetween(data->gpsSamples(), lap.lap().startedAtMs, lap.lap().endedAtMs), true);
        std::vector<qint64> instants;
        for (const auto &marker : markers)
            instants.push_back(marker.elapsedMs);
        // The instants are read from the markers first, since this line moves the markers away.
        m_speedMarkerCache.insert(key, std::move(markers));
        return std::make_shared<const std::vector<qint64>>(std::move(instants));
    });
}

// Only reads what cornerApexElapsedMsFor has stored under the same key. Before that call the list
// is empty, and the stretch names and turns are then worked out from no markers.
std::vector<CornerSpeedMarker> DesktopLapAnalysisViewModel::speedMarkersFor(const ComparisonLap &lap) const
{
    return m_speedMarkerCache.value(QStringLiteral("corners:") + lap.key());
}

std::vector<std::optional<QString>> DesktopLapAnalysisViewModel::cornerStretchNamesFor(const ComparisonLap &lap) const
{
    return cornerStretchNames(lap.lap().startedAtMs, lap.lap().endedAtMs, speedMarkersFor(lap), m_namedCorners);
}

std::vector<std::optional<QString>> DesktopLapAnalysisViewModel::cornerStretchTurnsFor(const ComparisonLap &lap) const
{
    return cornerStretchTurns(lap.lap().startedAtMs, lap.lap().endedAtMs, speedMarkersFor(lap), m_namedCorners);
}

std::vector<std::optional<QString>> DesktopLapAnalysisViewModel::cornerStretchStraightNamesFor(const ComparisonLap &lap) const
{
    const auto data = playbackFor(lap);
    const auto markers = speedMarkersFor(lap);
    // Leaving before the cache keeps an empty answer, given before the markers exist, from being
    // remembered as the lap's straight names.
    if (!data || markers.empty())
        return {};
    return memoLap(m_straightNameCache, lap.key(), [&] {
        return cornerStretchStraightNames(*sharedGpsSampleTableOf(data->gpsSamples()), lap.lap().startedAtMs, lap.lap().endedAtMs,
                                          markers, m_namedStraights);
    });
}

std::optional<QString> DesktopLapAnalysisViewModel::cursorCornerAt(const ComparisonLap &lap, qint64 t) const
{
    if (m_namedCorners.empty())
        return std::nullopt;
    // Has to come first: besides the instants it stores the speed markers that the turns and names
    // below are made from.
    const auto instants = cornerApexElapsedMsFor(lap);
    const auto stretches = memoLap(m_cornerStretchCache, QStringLiteral("corners:") + lap.key(), [&] {
        CornerStretches out;
        out.boundaries = cornerSegmentBoundariesMs(*instants, lap.lap().endedAtMs, lap.lap().startedAtMs);
        const auto turns = cornerStretchTurnsFor(lap);
        const auto names = cornerStretchNamesFor(lap);
        // n boundaries enclose n - 1 stretches, so the labels are one fewer than the boundaries.
        // The turn and name lists may be shorter than that, and a missing entry is passed on as
        // empty.
        for (size_t i = 0; i + 1 < out.boundaries.size(); ++i) {
            out.labels.push_back(cornerStretchLabel(i < turns.size() ? turns[i] : std::nullopt,
                                                    i < names.size() ? names[i] : std::nullopt));
        }
        return out;
    });
    const auto stretch = stretchIndexAt(stretches.boundaries, t);
    // A time outside the stretches has no corner, and the index is checked against the labels
    // before it is used.
    if (!stretch || *stretch < 0 || size_t(*stretch) >= stretches.labels.size())
        return std::nullopt;
    return stretches.labels[size_t(*stretch)];
}

LapRotationsPtr DesktopLapAnalysisViewModel::cornerRotations() const
{
    static const LapRotationsPtr none = std::make_shared<const std::vector<LapCornerRotation>>();
    const auto subject = subjectLap();
    if (!subject || !m_baseLap || subject->key() == m_baseLap->key())
        return none;
    const QString key = subject->key() + u'>' + m_baseLap->key();
    // Looked up by hand and not through memoLap, because an empty answer given while a recording
    // or the axis is missing must not be cached; the next call then tries again.
    if (const auto it = m_rotationCache.constFind(key); it != m_rotationCache.constEnd())
        return *it;
    const auto subjectData = playbackFor(*subject);
    const auto baseData = playbackFor(*m_baseLap);
    const auto axis = distanceAxis();
    if (!subjectData || !baseData || !axis || !axis->reference)
        return none;
    // Kept as a separate statement ahead of the call below. It fills the markers that the name and
    // turn queries read, and C++ does not fix the order in which the arguments of a call are
    // evaluated.
    const auto instants = cornerApexElapsedMsFor(*subject);
    auto rotations = std::make_shared<const std::vector<LapCornerRotation>>(
        buildLapCornerRotations(*instants, *axis, cornerStretchNamesFor(*subject), cornerStretchTurnsFor(*subject), *subjectData,
                                subject->lap(), *baseData, m_baseLap->lap()));
    m_rotationCache.insert(key, rotations);
    lapDerivationLog().debug(QStringLiteral("Corner rotation measured."), Json{{"apexes", instants->size()}, {"corners", rotations->size()}});
    return rotations;
}

// --- Positions ---

std::optional<SessionGpsSample> DesktopLapAnalysisViewModel::gpsAt(qint64 sessionMs) const
{
    if (!m_playbackData)
        return std::nullopt;
    return m_playbackData->gpsAtInterpolated(lapMs(sessionMs));
}

// Maps a share of the subject's distance, not of its time, to a position: 0.25 of a 4000 m lap is
// the place where 1000 m had been driven. Fractions outside 0 to 1 are pulled to the lap's ends.
std::optional<SessionGpsSample> DesktopLapAnalysisViewModel::gpsAtLapFraction(double fraction) const
{
    const auto subject = subjectLap();
    const auto profile = subject ? distanceProfileFor(*subject) : nullptr;
    const auto total = profile ? profile->totalDistanceMetres() : std::nullopt;
    if (!total || !(*total > 0))
        return std::nullopt;
    const auto elapsed = profile->elapsedAtDistance(std::clamp(fraction, 0.0, 1.0) * *total);
    if (!elapsed)
        return std::nullopt;
    return gpsAt(subject->lap().startedAtMs + elapsed->count() / 1000);
}

// Finds where the other lap was after the same time since its start, so the gap between the two
// cars shows. 30 s into the subject is read at 30 s into the other lap. Times before the start or
// beyond the other lap's duration give no position, so its marker does not wait at the finish.
std::optional<SessionGpsSample> DesktopLapAnalysisViewModel::gpsAtSameElapsedInto(const ComparisonLap &lap, std::optional<qint64> t) const
{
    const auto subject = subjectLap();
    if (!t || !subject)
        return std::nullopt;
    const qint64 into = *t - subject->lap().startedAtMs;
    if (into < 0 || into > lap.lap().durationMs)
        return std::nullopt;
    const auto data = playbackFor(lap);
    if (!data)
        return std::nullopt;
    return data->gpsAtInterpolated(lapMs(lap.lap().startedAtMs + into));
}

GpsSampleList DesktopLapAnalysisViewModel::lapSamples(const ComparisonLap &lap) const
{
    const auto data = playbackFor(lap);
    if (!data)
        return {};
    return memoLap(m_lapSampleCache, lap.key(), [&] {
        const auto around = gpsRowsAroundSpan(data->gpsSamples(), lap.lap().startedAtMs, lap.lap().endedAtMs);
        std::vector<SessionGpsSample> kept;
        // The rows around the span can reach past the lap, so they are cut to its times with both
        // ends included. Playback order matters later: lapSampleIndexAtTime searches the list by
        // halving and relies on rising times.
        for (const auto &sample : gpsSamplesInPlaybackOrder(around))
            if (sample.elapsedMs() >= lap.lap().startedAtMs && sample.elapsedMs() <= lap.lap().endedAtMs)
                kept.push_back(sample);
        return GpsSampleList(std::move(kept), data->gpsSamples().sourceTable());
    });
}

// Lays the samples out in metres east and north of the first one with a position, so the nearest
// sample can be found without a great-circle calculation per sample. The cache key names the lap
// alone, so the samples passed in must be those lapSamples returns for it.
std::shared_ptr<const DesktopLapAnalysisViewModel::LapSamplePlane> DesktopLapAnalysisViewModel::lapSamplePlane(const ComparisonLap &lap,
                                                                                                      const GpsSampleList &samples) const
{
    return memoLap(m_lapPlaneCache, lap.key(), [&] {
        auto plane = std::make_shared<LapSamplePlane>();
        const int count = samples.size();
        // A sample without a position keeps its slot as NaN. Indexes therefore match the sample
        // list, and the search skips such a slot because its distance is not finite.
        plane->east.assign(size_t(count), NAN);
        plane->north.assign(size_t(count), NAN);
        bool anchored = false;
        for (int j = 0; j < count; ++j) {
            const auto sample = samples[j];
            const auto latitude = sample.latitude();
            const auto longitude = sample.longitude();
            if (!latitude || !longitude)
                continue;
            if (!anchored) {
                anchored = true;
                plane->latitude0 = *latitude;
                plane->longitude0 = *longitude;
                // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it
                // is about 55,660 m. One factor, taken at the first position, serves the whole
                // lap, which is close enough over the extent of a track.
                plane->metresPerDegreeLongitude = 111'320.0 * std::cos(*latitude * M_PI / 180.0);
            }
            plane->east[size_t(j)] = (*longitude - plane->longitude0) * plane->metresPerDegreeLongitude;
            plane->north[size_t(j)] = (*latitude - plane->latitude0) * 111'320.0;
        }
        return std::shared_ptr<const LapSamplePlane>(std::move(plane));
    });
}

namespace {

// Finds the first sample at or after the target, or the last one if they are all earlier. With
// samples at 0, 40 and 80 ms, a target of 50 gives index 2. An empty list gives 0, which is no
// valid index, so callers check for that first.
int lapSampleIndexAtTime(const GpsSampleList &samples, qint64 target)
{
    int lo = 0;
    int hi = samples.size() - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (samples[mid].elapsedMs() < target)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::optional<double> lapSampleDistance(const GpsSampleList &samples, int j, double latitude, double longitude)
{
    if (j < 0 || j >= samples.size())
        return std::nullopt;
    const auto sample = samples[j];
    if (!sample.latitude() || !sample.longitude())
        return std::nullopt;
    return haversineMetres(latitude, longitude, *sample.latitude(), *sample.longitude());
}

// Refines the time of the nearest sample by sliding towards whichever neighbour is closer to the
// position. If sample i is 2 m away at 1000 ms and the chosen neighbour is 6 m away at 1040 ms,
// the result is 1000 + 2/8 × 40 = 1010 ms. An earlier neighbour makes the difference negative and
// moves the time back.
qint64 lapInterpolatedElapsedNear(const GpsSampleList &samples, int i, double latitude, double longitude)
{
    const auto before = lapSampleDistance(samples, i - 1, latitude, longitude);
    const auto after = lapSampleDistance(samples, i + 1, latitude, longitude);
    std::optional<int> neighbour;
    if (before && after)
        neighbour = *before <= *after ? i - 1 : i + 1;
    else if (before)
        neighbour = i - 1;
    else if (after)
        neighbour = i + 1;
    const qint64 elapsed = samples[i].elapsedMs();
    if (!neighbour)
        return elapsed;
    const double d0 = lapSampleDistance(samples, i, latitude, longitude).value_or(0);
    const double total = d0 + *lapSampleDistance(samples, *neighbour, latitude, longitude);
    // Two samples on exactly this position would lead to a division by zero, so the sample's own
    // time is returned.
    if (!(total > 0))
        return elapsed;
    return elapsed + std::llround(d0 / total * double(samples[*neighbour].elapsedMs() - elapsed));
}

} // namespace

// Searches a window of samples around the expected moment, not the whole lap. Where a track runs
// close beside itself, the nearest sample of the entire lap could belong to another part of it.
// The window is centred by distance alignment, and the position then decides within it.
std::optional<int> DesktopLapAnalysisViewModel::nearestIndexByPosition(const ComparisonLap &lap, const GpsSampleList &samples, qint64 t,
                                                                       double latitude, double longitude) const
{
    if (samples.empty())
        return std::nullopt;
    constexpr int kReach = 120;
    const auto subject = subjectLap();
    // Used when alignment fails. The window then covers the middle of the lap, up to 120 samples
    // to each side.
    int centre = samples.size() / 2;
    if (subject) {
        if (const auto aligned = alignedInstantFor(lap, t)) {
            // The aligned instant is on the subject's clock, so the subject's start is taken off
            // and the lap's own start added on the next line. The upper limit is raised to at
            // least 0 because std::clamp needs its limits in order.
            const qint64 into = std::clamp<qint64>(*aligned - subject->lap().startedAtMs, 0, std::max<qint64>(lap.lap().durationMs, 0));
            centre = lapSampleIndexAtTime(samples, lap.lap().startedAtMs + into);
        }
    }
    const int from = std::clamp(centre - kReach, 0, samples.size() - 1);
    const int to = std::clamp(centre + kReach, 0, samples.size() - 1);
    const auto plane = lapSamplePlane(lap, samples);
    constexpr double kMetresPerDegreeLatitude = 111'320.0;
    const double east = (longitude - plane->longitude0) * plane->metresPerDegreeLongitude;
    const double north = (latitude - plane->latitude0) * kMetresPerDegreeLatitude;
    std::optional<int> best;
    double bestDistance = 0;
    for (int j = from; j <= to; ++j) {
        const double dx = plane->east[size_t(j)] - east;
        const double dy = plane->north[size_t(j)] - north;
        // Left squared, since it is only compared with other squared distances.
        const double d = dx * dx + dy * dy;
        if (std::isfinite(d) && (!best || d < bestDistance)) {
            best = j;
            bestDistance = d;
        }
    }
    return best;
}

std::optional<SessionGpsSample> DesktopLapAnalysisViewModel::gpsAtTrackPositionOf(const ComparisonLap &lap, std::optional<qint64> t) const
{
    const auto subject = subjectLap();
    if (!t || !subject)
        return std::nullopt;
    const auto fix = gpsAt(*t);
    if (!fix || !fix->latitude() || !fix->longitude())
        return std::nullopt;
    const auto samples = lapSamples(lap);
    if (samples.empty())
        return std::nullopt;
    // The subject's position is the interpolated fix itself. Another lap gives its nearest
    // recorded sample, so that result moves in steps from sample to sample.
    if (subject->key() == lap.key())
        return fix;
    const auto i = nearestIndexByPosition(lap, samples, *t, *fix->latitude(), *fix->longitude());
    if (!i)
        return std::nullopt;
    return samples[*i];
}

// Converts a moment of the subject into the moment the other lap passed the same place, on that
// lap's own session clock. Position is tried first. Distance is the fallback when the subject has
// no fix, the lap has fewer than two samples or no sample near the expected place has a position.
std::optional<qint64> DesktopLapAnalysisViewModel::trackPositionMsFor(const ComparisonLap &lap, qint64 t) const
{
    const auto subject = subjectLap();
    if (!subject)
        return std::nullopt;
    if (subject->key() == lap.key())
        return t;
    const auto byDistance = [&]() -> std::optional<qint64> {
        const auto aligned = alignedInstantFor(lap, t);
        if (!aligned)
            return std::nullopt;
        // Exchanges the subject's start for the lap's: an aligned 131500 with a subject start of
        // 100000 and a lap start of 500000 becomes 531500.
        return lap.lap().startedAtMs + *aligned - subject->lap().startedAtMs;
    };
    const auto fix = gpsAt(t);
    const auto samples = lapSamples(lap);
    if (!fix || !fix->latitude() || !fix->longitude() || samples.size() < 2)
        return byDistance();
    const auto i = nearestIndexByPosition(lap, samples, t, *fix->latitude(), *fix->longitude());
    if (!i)
        return byDistance();
    return lapInterpolatedElapsedNear(samples, *i, *fix->latitude(), *fix->longitude());
}

LapOutlinePtr DesktopLapAnalysisViewModel::pathFor(const ComparisonLap &lap) const
{
    return memoLap(m_pathCache, lap.key(), [&] {
        std::vector<TrackOutlinePoint> points;
        // Samples without a position are left out, so an index into this path is not an index into
        // lapSamples.
        for (const auto &sample : lapSamples(lap))
            if (sample.latitude() && sample.longitude())
                points.push_back({*sample.latitude(), *sample.longitude()});
        return std::make_shared<const std::vector<TrackOutlinePoint>>(std::move(points));
    });
}

LapOutlinePtr DesktopLapAnalysisViewModel::lapOutline() const
{
    static const LapOutlinePtr none = std::make_shared<const std::vector<TrackOutlinePoint>>();
    const auto subject = subjectLap();
    if (!subject || !m_playbackData)
        return none;
    // Made by the outline builder from the subject's span of the GPS table, whereas pathFor keeps
    // each positioned sample of a lap as a point.
    return memoLap(m_outlineCache, QStringLiteral("outline:") + subject->key(), [&] {
        return std::make_shared<const std::vector<TrackOutlinePoint>>(TrackOutlineBuilder{}.build(
            *sharedGpsSampleTableOf(m_playbackData->gpsSamples()), subject->lap().startedAtMs, subject->lap().endedAtMs));
    });
}

} // namespace quintrel
