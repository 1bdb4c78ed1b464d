/*
 * Turns a recorded session into the values a video overlay shows at one moment: speed, pedals, lap
 * time, delta, sectors, corner and track shape. The main path is frameAt, which reads the sensor
 * streams at the requested time, picks the lap for that time, and asks the shared lap state for
 * delta, best lap, lap log and sector progress. Lap state, route, outline and traces are built on
 * first use and kept, and prepare() builds them ahead of the first frame. Results that depend on
 * the track catalogue are kept against its revision and rebuilt when it changes. Chase map corner
 * markers take a separate path: they are detected on a worker and labelled afterwards.
 */
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/laps/domain/recorded_lap_delta_engine.h"
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/session_playback/domain/corner_speed_markers_for_playback.h"
#include "quintrel_core/features/session_playback/domain/route_windower.h"
#include "quintrel_core/features/session_playback/domain/session_overlay_channel_reader.h"
#include "quintrel_core/features/tracks/domain/curated_corner_lookup.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/timer_service.h"

#include <algorithm>
#include "quintrel_core/platform/geo/geo_units.h"

#include <cmath>

namespace quintrel {

namespace {

// How long a finished sector's result, or a finished lap's summary, stays on screen.
// optimalSectorStateAt repeats the same length in microseconds, so the two must change together.
constexpr qint64 kSectorHoldMs = 3000;
// Spacing of the points in heartRateTrace and inputTrace: ten per second.
constexpr qint64 kOverlayTraceStepMs = 100;
constexpr int kLapLogLength = 5;

// A missing value becomes the unknown placeholder, so it cannot be mistaken for a real "0%".
// Halves round away from zero, so 49.5 reads "50%".
QString overlayPercentText(std::optional<double> value)
{
    if (!value)
        return kOverlayUnknownValue;
    return QString::number(std::llround(*value)) + u'%';
}

// The window is half-open: with since = 10000 it holds from 10000 to 12999 and has ended at 13000.
// A time before the event, or no event at all, is not a hold.
bool holdActive(std::optional<qint64> since, qint64 t)
{
    return since && t - *since >= 0 && t - *since < kSectorHoldMs;
}

// The side of a difference shows even when it rounds to zero: "-0.000" is still a gain.
QString formatSectorDeltaMicros(qint64 d)
{
    // Exact zero needs its own branch, because the sign choice below gives a minus to anything
    // that is not above zero.
    if (d == 0)
        return QStringLiteral("+0.000");
    // The sign comes from the unrounded integer and the digits from its magnitude, so 1234567
    // gives "+1.235" and -400 gives "-0.000".
    return (d > 0 ? QStringLiteral("+") : QStringLiteral("-")) + QString::number(std::abs(double(d)) / 1e6, 'f', 3);
}

// Under a minute the text is plain seconds, above it is minutes and seconds: 5200000 gives "5.200"
// and 83456000 gives "1:23.456".
QString formatSectorElapsedMicros(qint64 e)
{
    e = std::max<qint64>(e, 0);
    if (e < 60'000'000)
        return QString::number(double(e) / 1e6, 'f', 3);
    const qint64 minutes = e / 60'000'000;
    const QString seconds = QString::number(double(e - minutes * 60'000'000) / 1e6, 'f', 3);
    // Padding to six characters keeps the leading zero of the seconds, so 65.2 seconds reads
    // "1:05.200" and not "1:5.200".
    return QString::number(minutes) + u':' + seconds.rightJustified(6, u'0');
}

// Rounds towards the later millisecond: 1000 gives 1, 1001 gives 2, -1500 gives -1. A sector end
// turned into milliseconds this way is the first whole millisecond at which sectorProgressAt
// counts that sector as done; rounding down would start its hold too early.
qint64 ceilMicrosToMs(qint64 micros)
{
    return micros >= 0 ? (micros + 999) / 1000 : -((-micros) / 1000);
}

// Two missing laps are equal, and a missing lap never equals a present one. Only number, start and
// end are compared, so a change of duration or type alone goes unnoticed by the caches that use
// this.
bool sameLap(const std::optional<SessionLapSummary> &a, const std::optional<SessionLapSummary> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->number == b->number && a->startedAtMs == b->startedAtMs && a->endedAtMs == b->endedAtMs);
}

// A lap owns its start but not its end, so the instant shared by two adjoining laps belongs to the
// later one. Times before the first lap or in a gap between laps give no lap.
std::optional<SessionLapSummary> lapAtTime(const std::vector<SessionLapSummary> &laps, qint64 t)
{
    if (laps.empty())
        return std::nullopt;
    for (const auto &lap : laps)
        if (lap.startedAtMs <= t && t < lap.endedAtMs)
            return lap;
    // Past the end of the last listed lap, that lap stays selected, which lets lapTimeLabel count
    // the time since its finish. This relies on the list being in time order.
    if (t >= laps.back().endedAtMs)
        return laps.back();
    return std::nullopt;
}

} // namespace

// Progress plan of one lap with sector durations.
struct SessionVideoOverlayFrameSource::SectorPlan {
    // Taken from the timing snapshot, not from the length of durations, which may be shorter;
    // readers therefore check the index against durations as well.
    int sectorCount = 0;
    SectorMicrosList durations;
    // Running sector ends in microseconds from the lap start, for the unbroken run of timed
    // sectors at the front only. Times of 30 s, none, 25 s give just {30 s}, since nothing after
    // the gap can be placed.
    std::vector<qint64> cumulativeEnds;
    // The highest sector with a time, even when an untimed sector comes before it.
    std::optional<int> lastTimedIndex;
    // The end of the leading timed run, set only while that run contains the last timed sector.
    // Otherwise endsAtLapEnd is set and the lap's own end is used as the completion time.
    std::optional<qint64> timedEndMicros;
    bool endsAtLapEnd = false;
};

// The standing of one lap's sectors at one time, filled by sectorProgressAt. The plan pointer
// refers into LapState::plans, which owns it; null means there is no lap or no sector timing for
// it.
struct SessionVideoOverlayFrameSource::SectorProgressAt {
    const SectorPlan *plan = nullptr;
    bool lapCompleted = false;
    int completedCount = 0;
    std::optional<int> lastCompletedIndex;
    std::optional<qint64> lastCompletedAtMs;
    std::optional<int> currentIndex;
    std::optional<qint64> currentElapsedMicros;

    bool isCompleted(int i) const
    {
        if (!plan || i < 0 || i >= plan->sectorCount)
            return false;
        // Once the lap is over each sector is judged by its own time, so an untimed sector in the
        // middle stays incomplete while later ones count. While the lap runs only the leading
        // completedCount sectors do.
        if (lapCompleted)
            return i < static_cast<int>(plan->durations.size()) && plan->durations[i] && *plan->durations[i] > 0;
        return i < completedCount;
    }
};

// Sectors of the composite lap. The three lists run in parallel with one entry per sector, and the
// card is kept only when every sector has an optimal time.
struct SessionVideoOverlayFrameSource::OptimalSectorCard {
    QList<SessionVideoSectorStatus> statuses;
    SectorMicrosList durations;
    std::vector<qint64> cumulativeEnds;
};

// Everything the cached sector card depends on. The running sector time is left out on purpose of
// the key, because it changes with the frame time and is rebuilt on each call.
struct SessionVideoOverlayFrameSource::SectorCardKey {
    std::optional<SessionLapSummary> frameLap;
    std::optional<int> progressLastCompleted;
    std::optional<SessionLapSummary> shownLap;
    std::optional<int> k;
    bool summary = false;

    bool matches(const SectorCardKey &o) const
    {
        return sameLap(frameLap, o.frameLap) && progressLastCompleted == o.progressLastCompleted && sameLap(shownLap, o.shownLap) &&
               k == o.k && summary == o.summary;
    }
};

// Everything lap-related that is computed once per source.
struct SessionVideoOverlayFrameSource::LapState {
    // Source of best laps, delta values and delta references. It has to exist before settledBest
    // and optimalReference can be filled.
    std::unique_ptr<RecordedLapDeltaEngine> engine;
    std::vector<SessionLapSummary> timedLaps;          // by start, then end
    std::vector<SessionLapSummary> countedLapsByEnd;   // timed laps by end, then number
    // The latest end among all laps, used to ask the engine how things stood once the session was
    // over.
    qint64 sessionEndMs = 0;
    std::optional<SessionLapSummary> settledBest;
    // Milliseconds, while the sector card works in microseconds; lapState() converts before
    // comparing them.
    qint64 optimalLapDurationMs = 0;
    std::optional<ResolvedDeltaReference> optimalReference;
    QString optimalDeltaLabel;
    std::optional<QString> allTimeBestMetric;
    // Keyed by lap number. A lap the snapshot has no durations for has no entry, which readers
    // take as no sector progress.
    std::map<int, SectorPlan> plans;
    std::map<int, SessionVideoSectorCausalContext> contexts;
    std::optional<OptimalSectorCard> optimalCard;

    // Keyed by "number:startedAtMs", see deltaLabelForLap.
    QHash<QString, QString> deltaLabels;
    // Memory for one card: lastCard is valid only while a newly built key matches this one.
    std::optional<SectorCardKey> lastCardKey;
    SessionVideoSectorComparisons lastCard;
    // The lap log is rebuilt only when the ended laps or the best lap change.
    int lapLogCount = -1;
    // The lap the cached log's deltas were measured against. The count starts at -1, which no real
    // number of ended laps equals, so the first request builds the log.
    std::optional<SessionLapSummary> lapLogBest;
    QList<SessionVideoLapLogEntry> lapLog;
};

// Returns a copy of the corners, so the result does not depend on the catalogue staying as it is.
// An unknown track or layout gives an empty list.
std::vector<TrackNamedCorner> sessionVideoNamedCorners(const SessionRecordingSummary &summary,
                                                       const std::vector<TestTrack> &tracks)
{
    const auto track = findCatalogTrack(tracks, summary.trackId, summary.layoutId);
    return track ? track->namedCorners : std::vector<TrackNamedCorner>{};
}

// Chooses between two forms. A corner with turn "9" and name "Hairpin" reads as "T9" with
// "Hairpin"; a corner with only one of the two is shown under the general corner label.
QString sessionVideoCornerMetric(const TrackNamedCorner &corner, const SessionVideoOverlayLabels &labels)
{
    // A generic English "Turn 7" is no name: it reads as the corner number, as on the lap map,
    // each part of a joined "Turn 6 / Turn 11" too.
    const TurnedCornerName turned = turnedCornerName(corner.name, [](int number) { return u'T' + QString::number(number); });
    // A wholly generic name is dropped here so that it is not shown beside the turn number it
    // merely repeats.
    const QString name = turned.allGeneric ? QString() : turned.text;
    std::optional<QString> turn = corner.turn ? std::optional<QString>(u'T' + *corner.turn) : std::nullopt;
    // With no turn recorded, the shortened generic name takes its place, so "Turn 7" still gives
    // "T7".
    if (!turn && turned.allGeneric)
        turn = turned.text;
    // The comparison with the turn prevents a metric such as "T7" labelled "T7"; that case falls
    // through to the general label.
    if (turn && !name.isEmpty() && name != *turn)
        return overlayMetricText(*turn, name);
    return overlayMetricText(labels.corner, turn.value_or(name));
}

// Playback and summary must not be null, as both are dereferenced here. The body and the m_laps
// initialiser read the members, because the parameters have already been moved from; for the same
// reason m_summary must be declared before m_laps in the class.
SessionVideoOverlayFrameSource::SessionVideoOverlayFrameSource(SessionVideoOverlayLabels labels, SessionPlaybackDataPtr playback,
                                                               SessionRecordingSummaryPtr summary, SessionVideoExportTarget target,
                                                               Options options)
    : m_labels(std::move(labels))
    , m_playback(std::move(playback))
    , m_summary(std::move(summary))
    , m_target(std::move(target))
    , m_options(std::move(options))
    , m_laps(m_summary->laps.begin(), m_summary->laps.end())
{
    // Built from the same positioned samples that are later passed with it to
    // interpolatedRoutePosition, so the two always have to be used as a pair.
    m_positionedTimeline = gpsFixPlaybackTimeline(m_playback->positionedGpsSamples());
    const auto &readings = m_playback->resolvedChannelReadings();
    using C = SessionPlaybackData::ResolvedChannel;
    // These flags record whether a kind of data exists anywhere in the session. Without it frameAt
    // leaves the metric out; with it, a moment that lacks a value shows the unknown placeholder
    // instead.
    m_hasRpm = !readings[static_cast<size_t>(C::rpm)].rows.empty();
    // Any one of the three pedal or throttle channels is enough to show a throttle metric.
    m_hasDriverDemand = !readings[static_cast<size_t>(C::acceleratorPedalPosition)].rows.empty() ||
                        !readings[static_cast<size_t>(C::relativeThrottlePosition)].rows.empty() ||
                        !readings[static_cast<size_t>(C::throttlePosition)].rows.empty();
    // One sample with a gear settles the question, so the scan stops there.
    for (const auto &s : m_playback->obdSamples())
        if (s.selectedGear()) {
            m_hasGear = true;
            break;
        }
    m_hasHeartRate = !m_playback->heartRateSamples().empty();
}

// Defined here, where the nested LapState is a complete type, so that the owning pointer to it can
// be destroyed.
SessionVideoOverlayFrameSource::~SessionVideoOverlayFrameSource() = default;

// Resolved once and then kept, so the debug line is written at most once per source.
std::chrono::milliseconds SessionVideoOverlayFrameSource::resolvedHeartRateHoldWindow()
{
    if (!m_heartRateHoldWindow) {
        m_heartRateHoldWindow = m_playback->heartRateHoldWindow();
        // The log details read the first and last sample time, which exist only when there are
        // heart-rate samples.
        if (m_hasHeartRate) {
            const auto &times = m_playback->heartRateElapsedMs();
            AppLog::of("video_overlay")
                .debug(QStringLiteral("Resolved heart-rate hold window from recorded cadence."),
                       Json{{"sampleCount", times.size()},
                            {"holdWindowMs", m_heartRateHoldWindow->count()},
                            {"spanMs", times.back() - times.front()}});
        }
    }
    return *m_heartRateHoldWindow;
}

// Takes a time on the vehicle clock and returns the latest sample at or before it, without
// interpolation. The sample is held for the resolved window; after that the reading is treated as
// lost. The sample times must be ascending and match the sample list index for index.
std::optional<SessionHeartRateSample> SessionVideoOverlayFrameSource::heartRateAt(qint64 vehicleMs)
{
    const auto &times = m_playback->heartRateElapsedMs();
    const auto it = std::upper_bound(times.begin(), times.end(), vehicleMs);
    if (it == times.begin())
        return std::nullopt;
    // upper_bound points one past the wanted sample: with times 1000 and 2000 and a request for
    // 1500 it points at index 1, so the answer is index 0. The check above rules out stepping
    // before the first sample.
    const size_t index = static_cast<size_t>(it - times.begin()) - 1;
    if (vehicleMs - times[index] > resolvedHeartRateHoldWindow().count())
        return std::nullopt;
    return m_playback->heartRateSamples()[static_cast<int>(index)];
}

// Fills the caches that frameAt and the trace and shape getters read, so their cost does not fall
// on the first frame. The order is free, since each getter builds what it needs itself. Corner
// names, track text and chase map markers are not covered.
void SessionVideoOverlayFrameSource::prepare()
{
    lapState();
    if (m_hasHeartRate)
        resolvedHeartRateHoldWindow();
    route();
    outline();
    heartRateTrace();
    inputTrace();
    maxDisplaySpeed();
}

// Builds one frame for time t in milliseconds on the playback clock. The request may replace the
// reported times, the channel list and the lap's elapsed time; the last is how a composite lap,
// stitched from several laps, shows one continuous clock. The call updates caches, so it changes
// the source.
SessionVideoOverlayFrame SessionVideoOverlayFrameSource::frameAt(qint64 t, const FrameRequest &request)
{
    using std::chrono::milliseconds;
    const auto &data = *m_playback;
    const auto gps = data.gpsAtInterpolated(milliseconds(t));
    // OBD and heart-rate samples are looked up on the vehicle clock, GPS and route position on the
    // playback clock. Passing the wrong one of the two would shift those readings against the
    // picture.
    const qint64 vt = std::chrono::duration_cast<milliseconds>(data.vehicleElapsedAt(milliseconds(t))).count();
    const auto obd = data.obdAtInterpolated(milliseconds(vt));
    const auto hr = m_hasHeartRate ? heartRateAt(vt) : std::nullopt;
    const auto pos = interpolatedRoutePosition(data.positionedGpsSamples(), *m_positionedTimeline, t);

    // Speed comes from the interpolated route position first, then from the GPS reading, and from
    // OBD only when neither has one.
    std::optional<double> v = pos ? pos->speedKph : std::nullopt;
    if (!v && gps)
        v = gps->speedKph();
    if (!v && obd && obd->speedKph())
        v = double(*obd->speedKph());

    // A measured brake value wins. The estimate is consulted only when there is none, and it is
    // read at playback time t rather than vehicle time.
    const std::optional<double> b = obd ? obd->brakePositionPercent() : std::nullopt;
    std::optional<double> be;
    if (!b)
        if (const auto *series = data.estimatedBrakeSeries())
            be = series->percentAt(milliseconds(t));
    // The label follows the source of the number: it says estimated only when an estimate is
    // shown, and stays plain when there is no value at all.
    const QString &brakeLabel = !b && be ? m_labels.brakeEstimated : m_labels.brake;

    const auto dd = data.driverDemandFor(obd);
    // A value derived from the throttle plate is labelled as an estimate, a real accelerator pedal
    // reading as pedal, and anything else as throttle.
    const QString &throttleLabel = dd && dd->fromThrottlePlate ? m_labels.throttleEstimated
                                   : obd && obd->acceleratorPedalPositionPercent() ? m_labels.pedal
                                                                                   : m_labels.throttle;

    const bool optimalExport = m_target.type == SessionVideoExportTargetType::optimalLap;
    const auto lap = lapForFrame(t);
    // The composite path needs both the export type and an elapsed time for the composite lap. An
    // optimal-lap export without that time takes the ordinary per-lap path for delta and sectors.
    const bool opt = optimalExport && request.lapElapsedMsOverride.has_value();
    auto &state = lapState();

    // An exported lap can be selected before it starts, so the time is raised to the lap start
    // before the engine is asked; the delta then never refers to a moment outside the front of the
    // lap.
    std::optional<double> delta;
    if (opt)
        delta = optimalDeltaSecondsAt(lap, *request.lapElapsedMsOverride, t);
    else if (lap)
        delta = state.engine->displayDeltaSecondsAt(*lap, std::max(t, lap->startedAtMs));

    SessionVideoOverlayFrame frame;
    // Accelerations arrive in metres per second squared and are divided by standard gravity. Each
    // axis is set on its own, so one can be present without the other.
    if (gps) {
        if (const auto lon = gps->accelerationXMetresPerSecondSquared())
            frame.longitudinalG = *lon / kStandardGravity;
        if (const auto lat = gps->accelerationYMetresPerSecondSquared())
            frame.lateralG = *lat / kStandardGravity;
    }

    // Ordinary exports use the best lap completed by time t, so a faster lap does not show before
    // it has been driven. An optimal-lap export uses the best of the whole session.
    const auto best = optimalExport ? state.settledBest : bestCompletedLapAt(t);
    if (optimalExport && m_options.optimalSessionBestLapDurationMsOverride)
        frame.sessionBestLapMetric = overlayMetricText(m_labels.sessionBest,
                                                       formatLapDurationMs(*m_options.optimalSessionBestLapDurationMsOverride));
    else
        frame.sessionBestLapMetric = sessionBestLapMetric(best);

    // Both variants return the card and the progress as a pair, which is split into the frame
    // below.
    auto sector = opt ? optimalSectorStateAt(*request.lapElapsedMsOverride) : sectorComparisonsAt(lap, t);
    frame.sectorComparisons = std::move(sector.first);
    frame.sectorProgress = std::move(sector.second);

    frame.videoMs = request.videoMs.value_or(t);
    frame.emittedTelemetryMs = request.emittedTelemetryMs.value_or(t);
    frame.speedMetric = overlayMetricText(m_labels.speed, SpeedUnitFormatting::formatSpeedWithUnit(data.speedUnit(), v));
    frame.speedKph = v;
    if (m_hasRpm)
        frame.revsMetric = overlayMetricText(
            m_labels.revs, obd && obd->rpm() ? QString::number(*obd->rpm()) : kOverlayUnknownValue);
    if (m_hasGear)
        frame.gearMetric = overlayMetricText(m_labels.gear, formatGear(obd ? obd->selectedGear() : std::nullopt));
    if (m_hasHeartRate) {
        frame.heartRateMetric = overlayMetricText(
            m_labels.heartRate, hr ? QString::number(hr->heartRateBpm()) + QStringLiteral(" bpm") : kOverlayUnknownValue);
        if (hr)
            frame.heartRateBpm = static_cast<int>(hr->heartRateBpm());
    }
    if (m_hasDriverDemand)
        frame.throttleMetric = overlayMetricText(throttleLabel, overlayPercentText(dd ? std::optional(dd->percent) : std::nullopt));
    frame.brakeMetric = overlayMetricText(brakeLabel, overlayPercentText(b ? b : be));
    // The figure is the length of the combined vector, so 0.6 g and 0.8 g give "1.00 g". A missing
    // axis counts as zero, and only when both are missing is the value unknown.
    if (frame.longitudinalG || frame.lateralG) {
        const double lon = frame.longitudinalG.value_or(0);
        const double lat = frame.lateralG.value_or(0);
        frame.gForceMetric = overlayMetricText(m_labels.gForce, QString::number(std::sqrt(lon * lon + lat * lat), 'f', 2) +
                                                                    QStringLiteral(" g"));
    } else {
        frame.gForceMetric = overlayMetricText(m_labels.gForce, kOverlayUnknownValue);
    }

    frame.lapMetric = overlayMetricText(m_labels.lap, optimalExport ? m_labels.optimalLapShort
                                                      : lap         ? lapValueLabel(*lap)
                                                                    : kOverlayUnknownValue);
    // An elapsed time in the request wins for every export type, with negatives shown as zero.
    // Otherwise the time comes from the lap, and a single-lap export keeps it within that lap.
    frame.lapTimeMetric = overlayMetricText(
        m_labels.lapTime, request.lapElapsedMsOverride
                              ? formatLapDurationMs(std::max<qint64>(*request.lapElapsedMsOverride, 0))
                              : lapTimeLabel(lap, t, m_target.type == SessionVideoExportTargetType::lap));
    frame.deltaMetric = overlayMetricText(optimalExport ? state.optimalDeltaLabel : deltaLabelForLap(lap),
                                          formatLapDeltaSeconds(delta));
    // A composite lap always counts as timed, whatever the type of the lap found at t.
    frame.lapIsTimed = optimalExport || (lap && lap->type == SessionLapType::timed);
    frame.allTimeBestLapMetric = state.allTimeBestMetric;
    if (m_hasDriverDemand && dd)
        frame.throttlePercent = dd->percent;
    frame.brakePercent = b ? b : be;
    // The log's deltas use the same best lap as the session best metric above, so the two agree
    // within a frame. An optimal-lap export keeps an empty log.
    if (!optimalExport)
        frame.lapLog = lapLogEntriesAt(t, best);
    // A list in the request replaces the configured one completely, so a present but empty list
    // shows no channels.
    fillChannelMetrics(frame, request.channelIds ? *request.channelIds : m_options.overlayChannelIds, gps, vt);
    frame.cornerMetric = cornerAt(t);
    return frame;
}

// Keeps the order of the ids but skips those without a reading at this moment, so the result can
// be shorter than the list and has to be matched by id, not by position.
void SessionVideoOverlayFrameSource::fillChannelMetrics(SessionVideoOverlayFrame &frame, const QStringList &ids,
                                                        const std::optional<SessionGpsSample> &gps, qint64 vehicleMs) const
{
    if (ids.isEmpty())
        return;
    const auto &reader = m_playback->channelReader();
    for (const auto &id : ids)
        if (const auto reading = reader.readAt(id, gps, vehicleMs, m_labels.recordedChannelLabels))
            frame.channelMetrics.append({id, overlayMetricText(reading->label, reading->value)});
}

// Asks whether a channel exists in the recording at all, which is different from having a reading
// at a given moment.
QStringList SessionVideoOverlayFrameSource::unrecordedOverlayChannelIds(const QStringList &channelIds) const
{
    QStringList out;
    const auto &reader = m_playback->channelReader();
    for (const auto &id : channelIds)
        if (!reader.records(id))
            out << id;
    return out;
}

// One point of the input trace. It follows the same rules as frameAt, with a measured brake before
// an estimated one, so that the trace and the live figures tell the same story. Here the OBD
// lookup takes the playback time directly.
SessionVideoInputTracePoint SessionVideoOverlayFrameSource::inputsAt(qint64 t) const
{
    const auto obd = m_playback->obdAtPlaybackInterpolated(std::chrono::milliseconds(t));
    std::optional<double> brake = obd ? obd->brakePositionPercent() : std::nullopt;
    if (!brake)
        if (const auto *series = m_playback->estimatedBrakeSeries())
            brake = series->percentAt(std::chrono::milliseconds(t));
    std::optional<double> throttle;
    if (m_hasDriverDemand)
        if (const auto dd = m_playback->driverDemandFor(obd))
            throttle = dd->percent;
    return {t, throttle, brake};
}

// A point every 100 ms from zero to the end of the longest stream. Times without a usable reading
// keep their point with an empty rate, so gaps remain visible and the index still gives the time.
// Without heart-rate data the trace is empty.
const std::vector<SessionVideoHeartRateTracePoint> &SessionVideoOverlayFrameSource::heartRateTrace()
{
    if (!m_heartRateTrace) {
        std::vector<SessionVideoHeartRateTracePoint> out;
        if (m_hasHeartRate) {
            const auto &data = *m_playback;
            qint64 end = data.heartRateSamples().back().elapsedMs();
            // The end is stretched to the last GPS or OBD sample, so the trace goes on, with empty
            // rates once the hold runs out, when the heart-rate sensor stopped early.
            if (!data.gpsSamples().empty())
                end = std::max(end, data.gpsSamples().back().elapsedMs());
            if (!data.obdSamples().empty())
                end = std::max(end, data.obdSamples().back().elapsedMs());
            // An end of 250 needs three points, at 0, 100 and 200. The lower limit matters for a
            // negative end, which would otherwise turn into an enormous unsigned size.
            out.reserve(static_cast<size_t>(std::max<qint64>(end / kOverlayTraceStepMs + 1, 0)));
            for (qint64 t = 0; t <= end; t += kOverlayTraceStepMs) {
                const qint64 vt = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      data.vehicleElapsedAt(std::chrono::milliseconds(t)))
                                      .count();
                // The lookup expects vehicle time, while the stored point keeps the playback time
                // t.
                const auto hr = heartRateAt(vt);
                out.push_back({t, hr ? std::optional<int>(static_cast<int>(hr->heartRateBpm())) : std::nullopt});
            }
        }
        m_heartRateTrace = std::move(out);
    }
    return *m_heartRateTrace;
}

// Like heartRateTrace but for throttle and brake. An empty result is stored too, so a session
// without inputs is not sampled again on the next call.
const std::vector<SessionVideoInputTracePoint> &SessionVideoOverlayFrameSource::inputTrace()
{
    if (!m_inputTrace) {
        std::vector<SessionVideoInputTracePoint> out;
        const auto &data = *m_playback;
        qint64 end = 0;
        if (!data.gpsSamples().empty())
            end = std::max<qint64>(0, data.gpsSamples().back().elapsedMs());
        if (!data.obdSamples().empty())
            end = std::max(end, data.obdSamples().back().elapsedMs());
        // With no GPS or OBD sample later than time zero there is nothing to draw, not even a
        // single point.
        if (end >= 1) {
            bool any = false;
            out.reserve(static_cast<size_t>(end / kOverlayTraceStepMs + 1));
            for (qint64 t = 0; t <= end; t += kOverlayTraceStepMs) {
                out.push_back(inputsAt(t));
                any = any || out.back().throttlePercent || out.back().brakePercent;
            }
            // A trace in which no point has a throttle or brake value is emptied, so callers can
            // test for emptiness instead of scanning it.
            if (!any)
                out.clear();
        }
        m_inputTrace = std::move(out);
    }
    return *m_inputTrace;
}

// Returns the top speed in the display unit, not in km/h. The cache is an optional inside an
// optional: the outer one says it was computed, the inner one is empty when the session has no
// speed at all.
std::optional<double> SessionVideoOverlayFrameSource::maxDisplaySpeed()
{
    if (!m_maxDisplaySpeed) {
        std::optional<double> top;
        for (const auto &row : m_playback->gpsSamples())
            if (const auto s = row.speedKph(); s && (!top || *s > *top))
                top = s;
        // OBD speeds count only when no GPS row has a speed; the two sources are never mixed in
        // one maximum.
        if (!top)
            for (const auto &s : m_playback->obdSamples())
                if (const auto kph = s.speedKph(); kph && (!top || double(*kph) > *top))
                    top = double(*kph);
        // Conversion and rounding come after the search, so the samples are compared in km/h at
        // full precision.
        m_maxDisplaySpeed = top ? std::optional<double>(std::round(SpeedUnitFormatting::fromKph(m_playback->speedUnit(), *top)))
                                : std::nullopt;
    }
    return *m_maxDisplaySpeed;
}

// A fixed snapshot takes precedence over the live catalogue, and null means neither was supplied.
// Callers use the pointer at once and do not keep it.
const std::vector<TestTrack> *SessionVideoOverlayFrameSource::catalogTracks() const
{
    if (m_options.trackCatalog.snapshot)
        return m_options.trackCatalog.snapshot.get();
    if (m_options.trackCatalog.live)
        return &m_options.trackCatalog.live->tracks();
    return nullptr;
}

// Caches built from the catalogue compare this number. It is a constant 0 for a snapshot or no
// catalogue, so those results stay valid, while a new live revision makes them rebuild.
qint64 SessionVideoOverlayFrameSource::catalogRevision() const
{
    // A snapshot never changes.
    if (!m_options.trackCatalog.snapshot && m_options.trackCatalog.live)
        return m_options.trackCatalog.live->revision();
    return 0;
}

// Corners given in the options win outright, and the catalogue is then not consulted. Otherwise
// the list is looked up again for a new revision, which replaces the contents behind the returned
// reference.
const std::vector<TrackNamedCorner> &SessionVideoOverlayFrameSource::curatedCorners()
{
    if (m_options.namedCorners)
        return *m_options.namedCorners;
    const qint64 revision = catalogRevision();
    if (m_curatedCornersRevision != revision) {
        const auto *tracks = catalogTracks();
        m_curatedCorners = tracks ? sessionVideoNamedCorners(*m_summary, *tracks) : std::vector<TrackNamedCorner>{};
        m_curatedCornersRevision = revision;
    }
    return m_curatedCorners;
}

// No text results when the track has no named corners, when there is no position at t, or when no
// corner is near it. The empty-list test comes first and saves the position lookup.
std::optional<QString> SessionVideoOverlayFrameSource::cornerAt(qint64 t)
{
    const auto &corners = curatedCorners();
    if (corners.empty())
        return std::nullopt;
    const auto pos = interpolatedRoutePosition(m_playback->positionedGpsSamples(), *m_positionedTimeline, t);
    if (!pos)
        return std::nullopt;
    const auto corner = curatedCornerNear(corners, pos->latitude, pos->longitude);
    if (!corner)
        return std::nullopt;
    return sessionVideoCornerMetric(*corner, m_labels);
}

// Points in latitude and longitude, before normalisation. Both bounds() and outline() read this
// one copy when no shared geometry is given.
const std::vector<TrackOutlinePoint> &SessionVideoOverlayFrameSource::outlineGeometry()
{
    if (!m_outlineGeometry)
        m_outlineGeometry = bestLapTrackOutline(m_playback->positionedGpsSamples(), *m_summary);
    return *m_outlineGeometry;
}

// Route and outline are normalised against these same bounds; with separate bounds the route would
// no longer lie on the drawn track. Without shared geometry the area covers both the driven
// positions and the outline, so neither runs outside it.
const OverlayGeoBounds &SessionVideoOverlayFrameSource::bounds()
{
    if (!m_bounds)
        m_bounds = m_options.dayOptimalSharedGeometry
                       ? m_options.dayOptimalSharedGeometry->bounds
                       : OverlayGeoBounds::over(m_playback->positionedGpsSamples(), outlineGeometry());
    return *m_bounds;
}

// Cached for good after the first call, together with the bounds it was scaled by.
const std::vector<SessionVideoRoutePoint> &SessionVideoOverlayFrameSource::route()
{
    if (!m_route)
        m_route = normalizedRoute(m_playback->positionedGpsSamples(), bounds());
    return *m_route;
}

const std::vector<SessionVideoOutlinePoint> &SessionVideoOverlayFrameSource::outline()
{
    if (!m_outline) {
        const auto &source = m_options.dayOptimalSharedGeometry ? m_options.dayOptimalSharedGeometry->outline : outlineGeometry();
        std::vector<SessionVideoOutlinePoint> out;
        const auto &b = bounds();
        // Bounds that cannot be used for scaling give an empty outline, which is cached like any
        // other.
        if (b.usable)
            for (const auto &p : source) {
                const auto [x, y] = b.normalize(p.latitude, p.longitude);
                out.push_back({x, y});
            }
        m_outline = std::move(out);
    }
    return *m_outline;
}

// The resolved text is kept for one document and catalogue revision. Documents are compared by
// pointer, not by content, and holding the last one keeps its address from being reused by
// another. A null document gives no text.
const std::optional<SessionVideoTrackOverlayText> &
SessionVideoOverlayFrameSource::trackOverlayTextFor(const std::shared_ptr<const SessionVideoLayoutDocument> &document,
                                                    const std::shared_ptr<const SessionVideoTrackTextFormats> &formats)
{
    const qint64 revision = catalogRevision();
    if (m_trackTextDocument != document || m_trackTextRevision != revision) {
        // The layout name may come from the catalogue, which is why the revision is part of the
        // cache check.
        const auto layoutName = sessionLayoutDisplayName(
            m_summary->trackId, m_summary->layoutId, m_summary->layoutName, catalogTracks());
        // A composite lap has no single time of day.
        const auto source = SessionVideoTrackTextSource::forSession(
            *m_summary, m_target.type != SessionVideoExportTargetType::optimalLap, layoutName);
        m_trackText = document ? resolveSessionVideoTrackOverlayText(m_labels, *document, source, formats) : std::nullopt;
        m_trackTextDocument = document;
        m_trackTextRevision = revision;
    }
    return m_trackText;
}

// Finds corner markers without blocking the caller. The source must outlive the task, because
// members are read and written after it resumes. A failure is logged and ends as an empty list, so
// the awaiting code gets a result and no exception from the detection.
QCoro::Task<std::vector<CornerSpeedMarker>> SessionVideoOverlayFrameSource::detectChaseMapCornerMarkers()
{
    // A zero delay gives up control once before the work starts, letting the event loop run what
    // is already waiting.
    if (m_options.timers)
        co_await m_options.timers->delay(0);
    std::vector<CornerSpeedMarker> markers;
    const auto &rows = m_playback->positionedGpsSamples();
    std::exception_ptr failure;
    try {
        // Two positions or fewer skip detection and leave the list empty.
        if (rows.size() > 2) {
            // The job is prepared here first, and only the finished job is handed to the worker.
            auto detection = cornerSpeedMarkerDetectionFor(m_playback, rows, false);
            markers = co_await runOnWorker(std::move(detection));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::of("video_overlay_mapbox_chase_preview")
            .warning(QStringLiteral("Corner marker detection failed; preview continuing without labels"),
                     Json{{"errorType", toStd(logbridge::failureTypeName(failure))},
                          {"sampleCount", rows.size()},
                          {"vehicle", m_playback->vehicleType() == VehicleType::kart ? "kart" : "car"}});
        markers.clear();
    }
    // Each detection publishes a new shared list. labelChaseMapCornerMarkers recognises its input
    // by pointer, so a new list leads to new labels.
    m_cornerMarkers = std::make_shared<const std::vector<CornerSpeedMarker>>(markers);
    co_return markers;
}

// Every caller shares one detection: the first starts it and later ones wait for the same result,
// including the empty list left by a failure.
QCoro::Task<std::vector<CornerSpeedMarker>> SessionVideoOverlayFrameSource::loadChaseMapCornerMarkers()
{
    if (!m_pendingMarkers)
        m_pendingMarkers = SharedFuture<std::vector<CornerSpeedMarker>>::fromTask(detectChaseMapCornerMarkers());
    // Waiting on a local copy keeps the shared result alive across the suspension, whatever
    // happens to the member meanwhile.
    auto pending = *m_pendingMarkers;
    co_return co_await pending;
}

// Names the markers from the catalogue and remembers the result for one input pointer and
// revision. A null input never matches the cache and is labelled as an empty list.
const std::vector<CornerSpeedMarker> &
SessionVideoOverlayFrameSource::labelChaseMapCornerMarkers(const std::shared_ptr<const std::vector<CornerSpeedMarker>> &markers)
{
    const qint64 revision = catalogRevision();
    if (markers && markers == m_labelledInput && m_labelledRevision == revision)
        return m_labelledMarkers;
    // This copy has to live until the labelling is done, because the corner reference passed to it
    // points into the track.
    std::optional<TestTrack> track;
    if (const auto *tracks = catalogTracks())
        track = findCatalogTrack(*tracks, m_summary->trackId, m_summary->layoutId);
    const std::vector<TrackNamedCorner> named = track ? track->namedCorners : std::vector<TrackNamedCorner>{};
    const auto &input = markers ? *markers : std::vector<CornerSpeedMarker>{};
    m_labelledMarkers = labelCornerSpeedMarkers(input, m_laps, named,
                                                track && track->cornerReference ? &*track->cornerReference : nullptr);
    if (!named.empty() && !input.empty()) {
        const auto labelled = std::count_if(m_labelledMarkers.begin(), m_labelledMarkers.end(),
                                            [](const auto &m) { return m.label.has_value(); });
        AppLog::of("video_overlay_mapbox_chase_preview")
            .debug(QStringLiteral("Chase map corner boxes named."),
                   Json{{"named", labelled}, {"unnamed", qint64(m_labelledMarkers.size()) - labelled}});
    }
    m_labelledInput = markers;
    m_labelledRevision = revision;
    return m_labelledMarkers;
}

// ---- Lap, delta and sector state ----

SessionVideoOverlayFrameSource::LapState &SessionVideoOverlayFrameSource::lapState()
{
    // Builds everything on lap basis once. The same object is returned from then on, so references
    // and plan pointers into it stay valid between calls.
    if (m_lapState)
        return *m_lapState;
    // The state is assembled locally and stored only at the end, so an exception leaves nothing
    // half built. Until then the code here must use state->engine directly: a helper such as
    // bestCompletedLapAt would call lapState() again and start another build.
    auto state = std::make_unique<LapState>();
    const auto &prepared = m_options.deltaReference;
    // Without a prepared reference nothing is carried over from elsewhere and the delta is
    // measured against the session best.
    state->engine = std::make_unique<RecordedLapDeltaEngine>(
        prepared ? prepared->carriedOver : std::nullopt, m_playback->gpsSamples(), m_laps,
        prepared ? prepared->selection : kSessionBestSelection, m_summary);

    // Out laps and in laps are left out, so they never reach the lap log.
    for (const auto &lap : m_laps)
        if (lap.type == SessionLapType::timed)
            state->timedLaps.push_back(lap);
    std::stable_sort(state->timedLaps.begin(), state->timedLaps.end(), [](const auto &a, const auto &b) {
        return a.startedAtMs != b.startedAtMs ? a.startedAtMs < b.startedAtMs : a.endedAtMs < b.endedAtMs;
    });
    // A second order is needed because the lap log and the sector hold search by end time with
    // binary search, which is only correct on a list sorted that way. Equal ends are ordered by
    // lap number.
    state->countedLapsByEnd = state->timedLaps;
    std::stable_sort(state->countedLapsByEnd.begin(), state->countedLapsByEnd.end(), [](const auto &a, const auto &b) {
        return a.endedAtMs != b.endedAtMs ? a.endedAtMs < b.endedAtMs : a.number < b.number;
    });
    for (const auto &lap : m_laps)
        state->sessionEndMs = std::max(state->sessionEndMs, lap.endedAtMs);
    state->settledBest = state->engine->bestCompletedLapAt(state->sessionEndMs);

    // A supplied duration wins. Otherwise the target's segments are added up: 1000 to 31000 and
    // 50000 to 75000 give 55000 ms. Empty or reversed segments are skipped and do not shorten the
    // lap.
    if (m_options.compositeLapDurationMs) {
        state->optimalLapDurationMs = *m_options.compositeLapDurationMs;
    } else {
        for (const auto &segment : m_target.segments)
            if (segment.telemetryEndMs - segment.telemetryStartMs >= 1)
                state->optimalLapDurationMs += segment.telemetryEndMs - segment.telemetryStartMs;
    }
    if (m_target.type == SessionVideoExportTargetType::optimalLap) {
        // A composite reference needs at least two profile points and a positive duration to be
        // accepted.
        std::optional<ResolvedDeltaReference> composite;
        if (const auto &c = m_options.compositeDeltaReference; c && c->carriedOver && c->carriedOver->profile &&
                                                               c->carriedOver->profile->points.size() >= 2 &&
                                                               c->carriedOver->lap.durationMs > 0)
            composite = ResolvedDeltaReference{c->selection, c->carriedOver->lap, c->carriedOver->profile, c->carriedOver->session};
        // A supplied composite reference that fails those conditions leaves no reference, and so
        // no delta. The engine's own reference is used only when none was supplied.
        state->optimalReference = m_options.compositeDeltaReference ? composite
                                                                    : state->engine->deltaReferenceAt(state->sessionEndMs);
    }
    // The general label stays in place when the delta is suppressed, when there is no reference,
    // or when the reference kind has no label of its own.
    state->optimalDeltaLabel = m_labels.delta;
    if (!m_options.suppressOptimalDelta && state->optimalReference && !m_labels.deltaByReferenceKind.isEmpty())
        state->optimalDeltaLabel =
            m_labels.deltaByReferenceKind.value(enumName(state->optimalReference->selection.kind), m_labels.delta);
    if (m_options.allTimeBestLapDurationMs)
        state->allTimeBestMetric = overlayMetricText(m_labels.allTimeBest, formatLapDurationMs(*m_options.allTimeBestLapDurationMs));

    if (const auto &snapshot = m_options.sectorTimingSnapshot; snapshot && snapshot->sectorCount() >= 1) {
        const int count = snapshot->sectorCount();
        for (const auto &lap : m_laps) {
            const auto *durations = snapshot->durationsForLap(lap.number);
            if (!durations)
                continue;
            SectorPlan plan;
            plan.sectorCount = count;
            plan.durations = *durations;
            // True until the first untimed sector. Only while it holds can a sector's end be found
            // by adding durations.
            bool leading = true;
            bool sawUntimed = false;
            qint64 sum = 0;
            for (int i = 0; i < count; ++i) {
                // A recorded duration below one microsecond counts as untimed, the same as a
                // missing one.
                const bool timed = i < static_cast<int>(durations->size()) && (*durations)[i] && *(*durations)[i] >= 1;
                if (!timed) {
                    leading = false;
                    sawUntimed = true;
                    continue;
                }
                // For three sectors of 30 s, 20 s and none, the ends become 30 s and 50 s and the
                // timed end is 50 s. For 30 s, none and 25 s, the third sector has no known start,
                // so its completion is tied to the lap end instead.
                if (leading) {
                    sum += *(*durations)[i];
                    plan.cumulativeEnds.push_back(sum);
                    plan.timedEndMicros = sum;
                    plan.endsAtLapEnd = false;
                } else if (sawUntimed) {
                    plan.endsAtLapEnd = true;
                    plan.timedEndMicros.reset();
                }
                plan.lastTimedIndex = i;
            }
            // The final sector finishes with the lap, so the recorded lap end is used even where
            // the sum of the durations differs slightly from it.
            if (plan.lastTimedIndex == count - 1) {
                plan.endsAtLapEnd = true;
                plan.timedEndMicros.reset();
            }
            state->plans[lap.number] = std::move(plan);
        }
        state->contexts = buildSessionVideoSectorCausalContexts(*m_summary, *snapshot);

        // The card for the composite lap takes each sector's best time and the status that time
        // earned in the lap that set it.
        if (m_target.type == SessionVideoExportTargetType::optimalLap) {
            OptimalSectorCard card;
            bool complete = true;
            qint64 sum = 0;
            for (int i = 0; i < count && complete; ++i) {
                // One sector without an optimal time discards the whole card, because the ends
                // after it could not be placed.
                const auto o = snapshot->optimal()[i];
                if (!o) {
                    complete = false;
                    break;
                }
                SessionVideoSectorStatus status = SessionVideoSectorStatus::offTarget;
                for (const auto &lap : m_laps) {
                    const auto *d = snapshot->durationsForLap(lap.number);
                    // The first lap with exactly the optimal time supplies the status, and the
                    // search ends there even if it has none. With no match the sector stays
                    // offTarget.
                    if (d && i < static_cast<int>(d->size()) && (*d)[i] == o) {
                        const auto ctx = state->contexts.find(lap.number);
                        if (ctx != state->contexts.end() && i < static_cast<int>(ctx->second.statuses.size()))
                            status = ctx->second.statuses[i];
                        break;
                    }
                }
                card.statuses.append(status);
                card.durations.push_back(o);
                sum += *o;
                card.cumulativeEnds.push_back(sum);
            }
            // Sector times are microseconds and the lap length milliseconds, so their sums can
            // differ by a fraction. With a total of 90000 ms and a sum of 90000400, the last end
            // is pulled back to 90000000; a smaller sum is raised to it. The last sector then
            // completes exactly when the composite lap does.
            const qint64 total = state->optimalLapDurationMs * 1000;
            if (complete && total > 0 && !card.cumulativeEnds.empty()) {
                for (auto &end : card.cumulativeEnds)
                    end = std::min(end, total);
                card.cumulativeEnds.back() = total;
            }
            if (complete)
                state->optimalCard = std::move(card);
        }
    }
    m_lapState = std::move(state);
    return *m_lapState;
}

// A single-lap export is built from the target's own fields rather than searched for, and so stays
// selected at its exact end, where lapAtTime would already give the next lap.
std::optional<SessionLapSummary> SessionVideoOverlayFrameSource::lapForFrame(qint64 t)
{
    if (m_target.type != SessionVideoExportTargetType::lap)
        return lapAtTime(m_laps, t);
    // An incomplete target gives no lap, since every field is needed below.
    if (!m_target.lapNumber || !m_target.lapStartedAtMs || !m_target.lapEndedAtMs || !m_target.lapDurationMs)
        return std::nullopt;
    const SessionLapSummary target{.number = *m_target.lapNumber,
                                   .startedAtMs = *m_target.lapStartedAtMs,
                                   .endedAtMs = *m_target.lapEndedAtMs,
                                   .durationMs = *m_target.lapDurationMs,
                                   .type = SessionLapType::timed};
    // Outside the exported lap, another timed lap is shown if one covers the time. During an out
    // lap, an in lap or a gap the target stays, so the lead-in and run-out belong to it.
    if (t < target.startedAtMs || t > target.endedAtMs)
        if (const auto other = lapAtTime(m_laps, t); other && other->type == SessionLapType::timed)
            return other;
    return target;
}

QString SessionVideoOverlayFrameSource::lapValueLabel(const SessionLapSummary &lap) const
{
    switch (lap.type) {
    case SessionLapType::out:
        return m_labels.outLap;
    case SessionLapType::inLap:
        return m_labels.inLap;
    case SessionLapType::timed:
        break;
    }
    return QString::number(lap.number);
}

// Without clamping, time outside the lap is signed. For a lap from 10000 to 70000, t = 8000 gives
// minus 2 seconds, 40000 gives 30 seconds, and 72500 gives plus 2.5 seconds counted from the
// finish.
QString SessionVideoOverlayFrameSource::lapTimeLabel(const std::optional<SessionLapSummary> &lap, qint64 t, bool clampToLap) const
{
    if (!lap)
        return kOverlayUnknownValue;
    // With clamping the clock waits at zero before the lap and stops at its duration afterwards.
    // The inner maximum keeps the upper limit from falling below zero, which std::clamp does not
    // allow.
    if (clampToLap)
        return formatLapDurationMs(std::clamp<qint64>(t - lap->startedAtMs, 0, std::max<qint64>(lap->durationMs, 0)));
    if (t < lap->startedAtMs)
        return u'-' + formatLapDurationMs(lap->startedAtMs - t);
    if (t >= lap->endedAtMs)
        return u'+' + formatLapDurationMs(t - lap->endedAtMs);
    return formatLapDurationMs(t - lap->startedAtMs);
}

// The reference kind is looked up once per lap and remembered. The start time is part of the key,
// so two laps sharing a number keep separate labels.
QString SessionVideoOverlayFrameSource::deltaLabelForLap(const std::optional<SessionLapSummary> &lap)
{
    if (!lap || m_labels.deltaByReferenceKind.isEmpty())
        return m_labels.delta;
    auto &state = lapState();
    const QString key = QString::number(lap->number) + u':' + QString::number(lap->startedAtMs);
    if (const auto it = state.deltaLabels.constFind(key); it != state.deltaLabels.constEnd())
        return *it;
    const auto reference = state.engine->deltaReferenceBefore(*lap);
    const QString label =
        reference ? m_labels.deltaByReferenceKind.value(enumName(reference->selection.kind), m_labels.delta) : m_labels.delta;
    state.deltaLabels.insert(key, label);
    return label;
}

// Here e is the time elapsed in the composite lap, t the matching moment in the recording, and lap
// the recorded lap that moment comes from.
std::optional<double> SessionVideoOverlayFrameSource::optimalDeltaSecondsAt(const std::optional<SessionLapSummary> &lap,
                                                                            qint64 e, qint64 t)
{
    auto &state = lapState();
    if (m_options.suppressOptimalDelta || !state.optimalReference)
        return std::nullopt;
    if (e < 1)
        return 0.0;
    const qint64 d = state.optimalLapDurationMs;
    // At the end the answer is simply the difference of the two lap lengths: 88500 ms against a
    // reference of 90000 ms gives -1.5 s. This needs no source lap, so it comes before that check.
    if (e >= d) {
        const qint64 r = state.optimalReference->lap.durationMs;
        return r > 0 ? std::optional<double>(double(d - r) / 1000.0) : std::nullopt;
    }
    if (!lap)
        return std::nullopt;
    const auto delta = state.engine->displayDeltaSecondsAgainst(*lap, *state.optimalReference, std::max(t, lap->startedAtMs));
    if (!delta)
        return std::nullopt;
    // The engine's delta assumes the source lap's own clock, so the difference between the two
    // clocks is added. With e = 40000, a lap start of 100000 and t = 141000, the source lap is at
    // 41000; a delta of 0.2 s becomes 0.2 - 1.0 = -0.8 s.
    return *delta + double(e + lap->startedAtMs - t) / 1000.0;
}

std::optional<SessionLapSummary> SessionVideoOverlayFrameSource::bestCompletedLapAt(qint64 t)
{
    return lapState().engine->bestCompletedLapAt(t);
}

QString SessionVideoOverlayFrameSource::sessionBestLapMetric(const std::optional<SessionLapSummary> &lap) const
{
    return overlayMetricText(m_labels.sessionBest, lap ? formatLapDurationMs(lap->durationMs) : kOverlayUnknownValue);
}

// Lists up to five finished timed laps, newest first, each with its gap to the given best lap. The
// returned reference is to the cached list, which the next rebuild replaces.
const QList<SessionVideoLapLogEntry> &SessionVideoOverlayFrameSource::lapLogEntriesAt(qint64 t,
                                                                                       const std::optional<SessionLapSummary> &best)
{
    auto &state = lapState();
    const auto &byEnd = state.countedLapsByEnd;
    // Counts laps whose end is at or before t, so a lap enters the log at the very millisecond it
    // finishes.
    const int ended = static_cast<int>(std::upper_bound(byEnd.begin(), byEnd.end(), t,
                                                        [](qint64 v, const SessionLapSummary &l) { return v < l.endedAtMs; }) -
                                       byEnd.begin());
    if (ended == state.lapLogCount && sameLap(best, state.lapLogBest))
        return state.lapLog;
    QList<SessionVideoLapLogEntry> log;
    for (int i = ended - 1; i >= 0 && log.size() < kLapLogLength; --i) {
        const auto &lap = byEnd[static_cast<size_t>(i)];
        QString delta = kOverlayUnknownValue;
        // Without a best lap the gap is unknown. An equal time reads "0.00" without a sign, 1234
        // ms slower reads "+1.23", and 4 ms faster still keeps its sign as "-0.00".
        if (best) {
            const qint64 diff = lap.durationMs - best->durationMs;
            delta = diff == 0 ? QStringLiteral("0.00")
                              : (diff > 0 ? u'+' : u'-') + QString::number(std::abs(double(diff)) / 1000.0, 'f', 2);
        }
        log.append({QString::number(lap.number), formatLapDurationMs(lap.durationMs), delta});
    }
    state.lapLog = std::move(log);
    state.lapLogCount = ended;
    state.lapLogBest = best;
    return state.lapLog;
}

// Works out which sectors of a lap are done at t and which is running. No lap or no plan gives an
// empty result; a time before the lap start gives the plan but no progress.
SessionVideoOverlayFrameSource::SectorProgressAt
SessionVideoOverlayFrameSource::sectorProgressAt(const std::optional<SessionLapSummary> &lap, qint64 t)
{
    SectorProgressAt out;
    if (!lap)
        return out;
    auto &state = lapState();
    const auto it = state.plans.find(lap->number);
    if (it == state.plans.end())
        return out;
    const SectorPlan &plan = it->second;
    out.plan = &plan;
    const qint64 s = lap->startedAtMs;
    const qint64 f = lap->endedAtMs;
    const int n = static_cast<int>(plan.cumulativeEnds.size());
    const int count = plan.sectorCount;
    if (t < s)
        return out;
    if (t < f) {
        // Sector ends are stored in microseconds, so the elapsed time is scaled up to match.
        const qint64 e = (t - s) * 1000;
        // The number of sector ends already reached; an end equal to the elapsed time counts as
        // reached.
        int c = static_cast<int>(std::upper_bound(plan.cumulativeEnds.begin(), plan.cumulativeEnds.end(), e) -
                                 plan.cumulativeEnds.begin());
        int current = c;
        // All known ends have passed but the lap still runs. If untimed sectors remain, the first
        // of them is shown as running until the lap ends.
        if (c == n) {
            if (n < count) {
                current = n;
            } else {
                // With every sector timed, the last one is kept running until the lap itself ends.
                // With ends at 30, 60 and 90 s and a lap of 90.2 s, at 90.1 s two sectors are
                // complete and the third shows 30.1 s.
                c = count - 1;
                current = count - 1;
            }
        }
        out.completedCount = c;
        if (c > 0) {
            out.lastCompletedIndex = c - 1;
            out.lastCompletedAtMs = s + ceilMicrosToMs(plan.cumulativeEnds[static_cast<size_t>(c - 1)]);
        }
        out.currentIndex = current;
        // The start of the running sector, which is the end of the one before it, or zero for the
        // first.
        const qint64 before = current > 0 && current - 1 < n ? plan.cumulativeEnds[static_cast<size_t>(current - 1)] : 0;
        out.currentElapsedMicros = std::max<qint64>(0, e - before);
        return out;
    }
    out.lapCompleted = true;
    // Only the leading run is counted here; isCompleted uses the individual durations for a
    // finished lap, so times after a gap are not lost.
    out.completedCount = n;
    out.lastCompletedIndex = plan.lastTimedIndex;
    // The last result dates from the lap end, unless the timed run stopped earlier at a known
    // point. That point is limited to the lap end, because the summed durations may reach past it.
    if (plan.lastTimedIndex) {
        out.lastCompletedAtMs = f;
        if (!plan.endsAtLapEnd && plan.timedEndMicros)
            out.lastCompletedAtMs = std::min(f, s + ceilMicrosToMs(*plan.timedEndMicros));
    }
    return out;
}

// Shared by recorded and composite laps. Given the last completed sector k it fills in that
// sector's delta, and for a summary also the delta of each sector and of the whole lap.
SessionVideoSectorComparison SessionVideoOverlayFrameSource::buildSectorComparison(bool summary, const SectorMicrosList *durations,
                                                                                   std::optional<int> k,
                                                                                   const SectorMicrosList &benchmarks,
                                                                                   QList<SessionVideoSectorStatus> statuses) const
{
    // Positive means slower than the benchmark. An index outside either list, or a missing time on
    // either side, gives no difference.
    const auto differenceOf = [&](int i) -> std::optional<qint64> {
        if (!durations || i < 0 || i >= static_cast<int>(durations->size()) || i >= static_cast<int>(benchmarks.size()))
            return std::nullopt;
        const auto &d = (*durations)[static_cast<size_t>(i)];
        const auto &b = benchmarks[static_cast<size_t>(i)];
        if (!d || !b)
            return std::nullopt;
        return *d - *b;
    };
    SessionVideoSectorComparison out;
    out.benchmarkLabel = m_labels.sectorVsSessionBest;
    if (k) {
        if (const auto diff = differenceOf(*k))
            out.sectorDelta = formatSectorDeltaMicros(*diff);
        // Indexes count from zero and labels from one.
        out.sectorLabel = m_labels.sectorLabel(*k + 1);
    }
    if (summary) {
        // The lap delta is shown only if every sector has a difference; a partial sum would pass
        // for a lap gap.
        bool allKnown = durations && !statuses.isEmpty();
        qint64 sum = 0;
        for (int i = 0; i < statuses.size(); ++i) {
            const auto diff = differenceOf(i);
            // Sectors without a difference add an empty entry, so positions still match the
            // sectors. Without durations the list stays empty.
            if (durations)
                out.sectorDeltas.append(diff ? std::optional<QString>(formatSectorDeltaMicros(*diff)) : std::nullopt);
            if (diff)
                sum += *diff;
            else
                allKnown = false;
        }
        out.lapDelta = allKnown ? formatSectorDeltaMicros(sum) : kOverlayUnknownValue;
    }
    out.statuses = std::move(statuses);
    return out;
}

// Combines the card, which changes only when a sector or lap completes or a hold ends, with the
// progress, which changes as the sector clock runs. Without sector timing both are empty.
SessionVideoOverlayFrameSource::SectorState SessionVideoOverlayFrameSource::sectorComparisonsAt(const std::optional<SessionLapSummary> &lap,
                                                                                                qint64 t)
{
    const auto &snapshot = m_options.sectorTimingSnapshot;
    if (!snapshot || snapshot->sectorCount() < 1)
        return {};
    auto &state = lapState();
    const int count = snapshot->sectorCount();
    const SectorProgressAt p = sectorProgressAt(lap, t);
    bool hold = holdActive(p.lastCompletedAtMs, t);
    SectorProgressAt shown = p;
    std::optional<SessionLapSummary> shownLap = lap;
    // Applies only in the first three seconds of a lap in which no sector has been completed yet.
    if (lap && !p.lastCompletedIndex && t >= lap->startedAtMs && t - lap->startedAtMs < kSectorHoldMs) {
        // The lap just finished stays on screen for the first seconds of the next one.
        const auto &byEnd = state.countedLapsByEnd;
        // Finds the first lap ending at or after this lap's start. The equality test that follows
        // accepts it only if the two laps adjoin; after a gap nothing is carried over.
        const auto it = std::lower_bound(byEnd.begin(), byEnd.end(), lap->startedAtMs,
                                         [](const SessionLapSummary &l, qint64 v) { return l.endedAtMs < v; });
        if (it != byEnd.end() && it->endedAtMs == lap->startedAtMs) {
            const std::optional<SessionLapSummary> previous = *it;
            const auto previousProgress = sectorProgressAt(previous, previous->endedAtMs);
            // A previous lap without a time for its final sector has no finishing result to hold.
            if (previousProgress.lastCompletedIndex == count - 1) {
                shown = previousProgress;
                shownLap = previous;
                hold = true;
            }
        }
    }
    const std::optional<int> k = shown.lastCompletedIndex;
    // With no completed sector there is nothing to hold or compare. Clearing shownLap here also
    // guarantees that k is set whenever shownLap is, which the next statement relies on.
    if (!k) {
        hold = false;
        shownLap.reset();
    }
    // The full lap summary appears for three seconds after the lap end, and only if its final
    // sector was timed.
    const bool summary = shownLap && *k == count - 1 && holdActive(shownLap->endedAtMs, t);
    const auto contextOf = [&](const std::optional<SessionLapSummary> &l) -> const SessionVideoSectorCausalContext * {
        if (!l)
            return nullptr;
        const auto it = state.contexts.find(l->number);
        return it == state.contexts.end() ? nullptr : &it->second;
    };
    const auto *current = contextOf(lap);
    const auto *shownContext = contextOf(shownLap);

    SessionVideoSectorProgress progress;
    // The running sector is hidden during the summary, so the display does not mix the finished
    // lap with the new one.
    if (!summary && p.currentIndex) {
        progress.sectorIndex = p.currentIndex;
        progress.sectorLabel = m_labels.sectorLabel(*p.currentIndex + 1);
        if (p.currentElapsedMicros)
            progress.sectorElapsed = formatSectorElapsedMicros(*p.currentElapsedMicros);
    }
    progress.holdingResult = hold;
    if (k && shownContext && *k < static_cast<int>(shownContext->statuses.size()))
        progress.resultStatus = shownContext->statuses[static_cast<size_t>(*k)];

    SectorCardKey key{lap, p.lastCompletedIndex, shownLap, k, summary};
    // Only the card is reused. The progress was built before this point, so its running time is
    // current even when the card comes from the cache.
    if (state.lastCardKey && state.lastCardKey->matches(key))
        return {state.lastCard, std::move(progress)};

    // A summary judges the finished lap with that lap's context; otherwise the row reflects the
    // lap now being driven.
    const auto *ctx = summary ? shownContext : current;
    const SectorProgressAt &judged = summary ? shown : p;
    QList<SessionVideoSectorStatus> statuses;
    statuses.reserve(count);
    // An unfinished sector is pending. A finished one without a recorded status falls back to
    // offTarget, so the list always has one entry per sector.
    for (int i = 0; i < count; ++i) {
        if (!judged.isCompleted(i))
            statuses.append(SessionVideoSectorStatus::pending);
        else if (ctx && i < static_cast<int>(ctx->statuses.size()))
            statuses.append(ctx->statuses[static_cast<size_t>(i)]);
        else
            statuses.append(SessionVideoSectorStatus::offTarget);
    }
    static const SectorMicrosList kNoBenchmarks;
    SessionVideoSectorComparisons card{buildSectorComparison(summary, shown.plan ? &shown.plan->durations : nullptr, k,
                                                             shownContext ? shownContext->referenceLapMicros : kNoBenchmarks,
                                                             std::move(statuses))};
    state.lastCard = card;
    state.lastCardKey = key;
    return {std::move(card), std::move(progress)};
}

// The composite counterpart of sectorComparisonsAt, driven by the composite lap's elapsed time
// instead of recording time. Without a complete optimal card both parts are empty.
SessionVideoOverlayFrameSource::SectorState SessionVideoOverlayFrameSource::optimalSectorStateAt(qint64 lapElapsedMs)
{
    auto &state = lapState();
    if (!state.optimalCard)
        return {};
    const auto &card = *state.optimalCard;
    const qint64 e = lapElapsedMs * 1000;
    const int count = static_cast<int>(card.durations.size());
    int c = 0;
    // With ends at 30 s and 55 s and 40000 ms elapsed, one end has passed: the second sector is
    // running and shows "10.000".
    for (const qint64 end : card.cumulativeEnds)
        if (end <= e)
            ++c;
    const bool allDone = c >= count;
    QList<SessionVideoSectorStatus> statuses;
    for (int i = 0; i < count; ++i)
        statuses.append(i < c ? card.statuses[i] : SessionVideoSectorStatus::pending);
    const std::optional<int> lastCompleted = c > 0 ? std::optional<int>(c - 1) : std::nullopt;
    // The benchmark is the session's best sectors. The snapshot can be dereferenced without a
    // check because an optimal card is only ever built from one.
    SessionVideoSectorComparisons comparisons{buildSectorComparison(allDone, &card.durations, lastCompleted,
                                                                    m_options.sectorTimingSnapshot->sessionBest(),
                                                                    std::move(statuses))};
    SessionVideoSectorProgress progress;
    // Once all sectors are done no running sector exists, and the comparison above carries the lap
    // summary instead.
    if (!allDone) {
        progress.sectorIndex = c;
        progress.sectorLabel = m_labels.sectorLabel(c + 1);
        progress.sectorElapsed = formatSectorElapsedMicros(e - (c > 0 ? card.cumulativeEnds[static_cast<size_t>(c - 1)] : 0));
    }
    if (lastCompleted) {
        // The hold is measured in microseconds of composite lap time. It equals kSectorHoldMs, so
        // a sector that ended at 30 s is held until just before 33 s.
        progress.holdingResult = e - card.cumulativeEnds[static_cast<size_t>(*lastCompleted)] < 3'000'000;
        progress.resultStatus = card.statuses[*lastCompleted];
    }
    return {std::move(comparisons), std::move(progress)};
}

} // namespace quintrel
