/*
 * Turns GPS samples and lap summaries into sector times per lap, and grades those times for
 * display over video. A timing basis is built first, from split lines or else from an optimal lap
 * analysis, and holds a snapshot of all laps with session references. All-time references can then
 * be added through a copy of the snapshot, which also converts to and from JSON. Two graders read
 * the snapshot: one judges a lap against what was known when it began, the other against the whole
 * session. Missing times stay as empty entries, so an index means the same sector everywhere.
 */
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/laps/domain/live_sector_history.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/laps/domain/session_sector_analysis.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <algorithm>

namespace quintrel {

namespace {

// Cuts or pads a list to exactly count entries: two times with a count of 3 become those two
// followed by an empty one. A negative count is raised to 0 first, since casting it to size_t
// would ask for a huge list.
SectorMicrosList normalizedSectorMicros(const SectorMicrosList &list, int count)
{
    SectorMicrosList out(static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < out.size() && i < list.size(); ++i)
        out[i] = list[i];
    return out;
}

// The count must not be negative here; fromJson checks it beforehand. A missing or malformed array
// gives an all-empty list, and an entry that is not a number leaves just its own sector empty.
SectorMicrosList sectorMicrosFromJson(const Json *value, int count)
{
    SectorMicrosList out(static_cast<size_t>(count));
    if (!value || !value->is_array())
        return out;
    for (size_t i = 0; i < out.size() && i < value->size(); ++i)
        if ((*value)[i].is_number())
            out[i] = jsonIntTruncated((*value)[i]);
    return out;
}

// Empty sectors are written as null rather than dropped, which keeps later sectors at their index.
// Reading a null gives an empty entry again.
Json sectorMicrosToJson(const SectorMicrosList &list)
{
    Json out = Json::array();
    for (const auto &v : list)
        out.push_back(v ? Json(*v) : Json(nullptr));
    return out;
}

bool anySectorPresent(const SectorMicrosList &list)
{
    return std::any_of(list.begin(), list.end(), [](const auto &v) { return v.has_value(); });
}

// An integer from a present number, none when absent or null; anything else is a type error.
std::optional<qint64> snapshotNumberField(const Json &json, std::string_view key)
{
    const Json *value = jsonField(json, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number())
        throw SectorTimingSnapshotTypeError("\"" + std::string(key) + "\" is not a number");
    return jsonIntTruncated(*value);
}

bool isCompleteSectorLap(const SessionLapSummary &lap, const SectorMicrosList *times, int count)
{
    if (lap.type != SessionLapType::timed || lap.durationMs <= 0 || lap.hasMissedSectors() || !times)
        return false;
    // Checked before all_of, which would accept an empty or short list as long as the entries it
    // has are valid.
    if (static_cast<int>(times->size()) != count)
        return false;
    return std::all_of(times->begin(), times->end(), [](const auto &v) { return v && *v >= 1; });
}

// Outliers are judged within the list passed in, so the same lap may be kept or dropped depending
// on which laps accompany it. Callers therefore filter to the laps they want compared first.
std::vector<SessionLapSummary> withoutOutlierLaps(const std::vector<SessionLapSummary> &laps)
{
    const auto outliers = outlierTimedLapNumbers(laps);
    std::vector<SessionLapSummary> out;
    for (const auto &lap : laps)
        if (std::find(outliers.begin(), outliers.end(), lap.number) == outliers.end())
            out.push_back(lap);
    return out;
}

SessionVideoSectorCausalContext causalContextFor(const SessionLapSummary &lap, const SessionRecordingSummary &summary,
                                                 const SessionVideoSectorTimingSnapshot &snapshot)
{
    const int count = snapshot.sectorCount();
    std::vector<SessionLapSummary> prior;
    // A lap ending at the very millisecond this one starts counts as prior, so back-to-back laps
    // see each other. Later laps must stay out, or the overlay would reveal results that did not
    // exist yet.
    for (const auto &other : summary.laps)
        if (other.endedAtMs <= lap.startedAtMs && other.type == SessionLapType::timed && other.durationMs >= 1 &&
            snapshot.durationsForLap(other.number))
            prior.push_back(other);
    std::stable_sort(prior.begin(), prior.end(), [](const auto &a, const auto &b) {
        return a.endedAtMs != b.endedAtMs ? a.endedAtMs < b.endedAtMs : a.number < b.number;
    });

    // Best time per sector over all prior timed laps. Incomplete laps and outliers contribute too,
    // unlike in the choice of the reference lap below.
    SectorMicrosList priorBest(static_cast<size_t>(count));
    for (const auto &p : prior) {
        const auto &times = *snapshot.durationsForLap(p.number);
        for (int k = 0; k < count && k < static_cast<int>(times.size()); ++k)
            if (times[k] && *times[k] > 0 && (!priorBest[k] || *times[k] < *priorBest[k]))
                priorBest[k] = times[k];
    }

    std::vector<SessionLapSummary> complete;
    for (const auto &p : prior)
        if (isCompleteSectorLap(p, snapshot.durationsForLap(p.number), count))
            complete.push_back(p);
    // The reference is the quickest complete prior lap after outliers are removed. Equal durations
    // go to the lap that ended first; if the end times match too, the sort above puts the lower
    // number first and it stays.
    std::optional<SessionLapSummary> bestPrior;
    for (const auto &p : withoutOutlierLaps(complete))
        if (!bestPrior || p.durationMs < bestPrior->durationMs ||
            (p.durationMs == bestPrior->durationMs && p.endedAtMs < bestPrior->endedAtMs))
            bestPrior = p;

    SessionVideoSectorCausalContext context;
    // With no qualifying prior lap the reference is still count entries long, all empty, so
    // readers can index it by sector.
    context.referenceLapMicros = bestPrior ? normalizedSectorMicros(*snapshot.durationsForLap(bestPrior->number), count)
                                           : SectorMicrosList(static_cast<size_t>(count));
    const SectorMicrosList *own = snapshot.durationsForLap(lap.number);
    for (int k = 0; k < count; ++k) {
        std::optional<qint64> s;
        if (own && k < static_cast<int>(own->size()))
            s = (*own)[k];
        if (lap.type == SessionLapType::timed && lap.durationMs > 0 && s && *s >= 1) {
            // The first valid time in a sector is a best so far, and so is a tie. With prior times
            // of 31200000 and 30900000, a sector of 30900000 counts and 31000000 does not.
            const bool bestSoFar = !priorBest[k] || *s <= *priorBest[k];
            context.statuses.push_back(classifySectorAchievement(snapshot.allTimeSectorBest()[k],
                                                                 snapshot.allTimeHistoryComplete(), bestSoFar, *s,
                                                                 priorBest[k]));
        } else {
            // Every sector pushes exactly one status, so the list stays aligned with the sector
            // index.
            context.statuses.push_back(SessionVideoSectorStatus::offTarget);
        }
    }
    return context;
}

} // namespace

// All lists pass through normalizedSectorMicros, which is what lets the graders index the all-time
// list by sector without a bounds check.
SessionVideoSectorTimingSnapshot::SessionVideoSectorTimingSnapshot(int sectorCount, const std::map<int, SectorMicrosList> &laps,
                                                                   const SectorMicrosList &sessionBest,
                                                                   const SectorMicrosList &optimal, const Options &options)
    : m_sectorCount(sectorCount)
    , m_sessionBest(normalizedSectorMicros(sessionBest, sectorCount))
    , m_optimal(normalizedSectorMicros(optimal, sectorCount))
    , m_allTimeHistoryComplete(options.allTimeHistoryComplete)
{
    for (const auto &[number, times] : laps)
        m_laps.emplace(number, normalizedSectorMicros(times, sectorCount));
    // All-time references only count when the history behind them was gathered completely.
    m_allTimeBest = normalizedSectorMicros(m_allTimeHistoryComplete ? options.allTimeBestReferenceMicros : SectorMicrosList{},
                                           sectorCount);
    m_allTimeSectorBest = normalizedSectorMicros(
        m_allTimeHistoryComplete ? options.allTimeSectorBestReferenceMicros : SectorMicrosList{}, sectorCount);
    // A duration below 1 ms is treated as absent, as is any duration given with an incomplete
    // history.
    if (m_allTimeHistoryComplete && options.allTimeBestLapDurationMs && *options.allTimeBestLapDurationMs >= 1)
        m_allTimeBestLapDurationMs = options.allTimeBestLapDurationMs;
}

// Null means the snapshot has no entry for the lap, which differs from an entry whose sectors are
// all empty. The pointer refers into this snapshot and must not outlive it.
const SectorMicrosList *SessionVideoSectorTimingSnapshot::durationsForLap(int lapNumber) const
{
    const auto it = m_laps.find(lapNumber);
    return it == m_laps.end() ? nullptr : &it->second;
}

// Returns a copy and leaves this snapshot unchanged. The history flag must be set here, because
// the constructor discards all-time lists without it. The copy has no all-time lap duration and an
// empty allTimeBest list.
SessionVideoSectorTimingSnapshot
SessionVideoSectorTimingSnapshot::withAllTimeReferences(const SectorMicrosList &allTimeSectorBest) const
{
    return SessionVideoSectorTimingSnapshot(m_sectorCount, m_laps, m_sessionBest, m_optimal,
                                            {.allTimeSectorBestReferenceMicros = allTimeSectorBest,
                                             .allTimeHistoryComplete = true});
}

std::optional<SessionVideoSectorTimingSnapshot> SessionVideoSectorTimingSnapshot::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    // Read back from a saved queue: a count no track has would size every list by it.
    const qint64 stated = snapshotNumberField(json, "sectorCount").value_or(0);
    // The range is checked on the 64-bit value, before narrowing to int could turn an oversized
    // count into a plausible one.
    if (stated <= 0 || stated > kMaxSessionVideoSectorCount)
        return std::nullopt;
    const int count = static_cast<int>(stated);
    std::map<int, SectorMicrosList> laps;
    if (const Json *lapsJson = jsonField(json, "laps"); lapsJson && lapsJson->is_object()) {
        for (auto it = lapsJson->begin(); it != lapsJson->end(); ++it) {
            // JSON object keys are text, so each must parse as a whole number; a lap under any
            // other key is skipped and the rest still load.
            bool ok = false;
            const int number = fromStd(it.key()).toInt(&ok);
            if (ok)
                laps[number] = sectorMicrosFromJson(&it.value(), count);
        }
    }
    // Anything but a true boolean counts as an incomplete history, and the constructor then drops
    // the all-time values read alongside it.
    const Json *complete = jsonField(json, "allTimeHistoryComplete");
    return SessionVideoSectorTimingSnapshot(
        count, laps, sectorMicrosFromJson(jsonField(json, "sessionBest"), count),
        sectorMicrosFromJson(jsonField(json, "optimal"), count),
        {.allTimeBestReferenceMicros = sectorMicrosFromJson(jsonField(json, "allTimeBest"), count),
         .allTimeSectorBestReferenceMicros = sectorMicrosFromJson(jsonField(json, "allTimeSectorBest"), count),
         .allTimeBestLapDurationMs = snapshotNumberField(json, "allTimeBestLapDurationMs"),
         .allTimeHistoryComplete = complete && complete->is_boolean() && complete->get<bool>()});
}

Json SessionVideoSectorTimingSnapshot::toJson() const
{
    Json out = Json::object();
    out["sectorCount"] = m_sectorCount;
    Json laps = Json::object();
    for (const auto &[number, times] : m_laps)
        laps[std::to_string(number)] = sectorMicrosToJson(times);
    out["laps"] = std::move(laps);
    out["sessionBest"] = sectorMicrosToJson(m_sessionBest);
    out["optimal"] = sectorMicrosToJson(m_optimal);
    out["allTimeHistoryComplete"] = m_allTimeHistoryComplete;
    // All-time fields are written only when they hold something. An absent list reads back as all
    // empty, so leaving it out loses nothing.
    if (anySectorPresent(m_allTimeBest))
        out["allTimeBest"] = sectorMicrosToJson(m_allTimeBest);
    if (m_allTimeBestLapDurationMs)
        out["allTimeBestLapDurationMs"] = *m_allTimeBestLapDurationMs;
    if (anySectorPresent(m_allTimeSectorBest))
        out["allTimeSectorBest"] = sectorMicrosToJson(m_allTimeSectorBest);
    return out;
}

SectorMicrosList sectorDurationsMicrosForLap(const GpsSampleList &samples, int lapNumber,
                                             const std::vector<TrackSectorSplitLine> &splitLines,
                                             const SessionRecordingSummary &summary)
{
    // Split lines lie between sectors, so two lines make three sectors and no lines make one.
    const size_t count = splitLines.size() + 1;
    const auto laps = std::vector<SessionLapSummary>(summary.laps.begin(), summary.laps.end());
    const auto lap = std::find_if(laps.begin(), laps.end(), [&](const auto &l) { return l.number == lapNumber; });
    // An unknown lap, or one without a positive duration and timing span, still gets a list of the
    // normal length with every sector empty.
    if (lap == laps.end() || lap->durationMs <= 0 || recordedLapTimingSpan(*lap).count() <= 0)
        return SectorMicrosList(count);
    const auto times = sectionTimesFromSplitLines(lapTimingFixes(samples, lapNumber, laps),
                                                  std::chrono::milliseconds(lap->durationMs), splitLines);
    SectorMicrosList out(count);
    for (size_t i = 0; i < count && i < times.size(); ++i)
        if (times[i])
            out[i] = times[i]->count();
    return out;
}

// Computes several laps while sorting the samples into laps in a single pass where possible.
// Requested numbers that the summary lacks are absent from the result.
std::map<int, SectorMicrosList> sectorDurationsMicrosForLaps(const GpsSampleList &samples, const std::set<int> &lapNumbers,
                                                             const std::vector<TrackSectorSplitLine> &splitLines,
                                                             const SessionRecordingSummary &summary)
{
    std::vector<SessionLapSummary> laps;
    for (const auto &lap : summary.laps)
        if (lapNumbers.count(lap.number))
            laps.push_back(lap);
    std::stable_sort(laps.begin(), laps.end(), [](const auto &a, const auto &b) {
        return a.startedAtMs != b.startedAtMs ? a.startedAtMs < b.startedAtMs : a.number < b.number;
    });
    std::map<int, SectorMicrosList> out;
    if (laps.empty())
        return out;
    bool overlapping = false;
    // Comparing neighbours is enough: starts ascend, so if each lap ends by the next one's start,
    // it also ends by all later starts.
    for (size_t i = 1; i < laps.size(); ++i)
        overlapping = overlapping || laps[i].startedAtMs < laps[i - 1].endedAtMs;
    // In overlapping laps one sample can belong to several, which the single-owner split below
    // cannot express. Each lap then searches the full sample list itself.
    if (overlapping) {
        for (const auto &lap : laps)
            out[lap.number] = sectorDurationsMicrosForLap(samples, lap.number, splitLines, summary);
        return out;
    }
    std::vector<std::vector<SessionGpsSample>> own(laps.size());
    for (const auto &sample : samples) {
        const qint64 t = sample.elapsedMs();
        // Finds the first lap starting after the sample; the one before it is the candidate. With
        // starts at 0, 60000 and 120000, a sample at 60000 finds index 2 and so belongs to lap
        // index 1. Samples before the first lap are skipped.
        const auto it = std::upper_bound(laps.begin(), laps.end(), t,
                                         [](qint64 v, const SessionLapSummary &l) { return v < l.startedAtMs; });
        if (it == laps.begin())
            continue;
        const size_t index = static_cast<size_t>(it - laps.begin()) - 1;
        // The end is exclusive, so a sample on a shared boundary goes to the later lap, and
        // samples in gaps between laps go to none.
        if (t < laps[index].endedAtMs)
            own[index].push_back(sample);
    }
    for (size_t i = 0; i < laps.size(); ++i)
        out[laps[i].number] = sectorDurationsMicrosForLap(GpsSampleList(std::move(own[i]), samples.keepAlive()),
                                                          laps[i].number, splitLines, summary);
    return out;
}

// Split lines take precedence, and the analysis is consulted only when there are none. The result
// is empty if neither source yields at least one sector.
std::optional<SessionVideoSectorTimingBasis>
buildSessionVideoSectorTimingBasis(const std::vector<TrackSectorSplitLine> &splitLines, const GpsSampleList &samples,
                                   const SessionOptimalLapAnalysis *analysis, const SessionRecordingSummary &summary)
{
    int count = 0;
    std::map<int, SectorMicrosList> laps;
    if (!splitLines.empty()) {
        count = static_cast<int>(splitLines.size()) + 1;
        for (const auto &lap : summary.laps)
            if (lap.type == SessionLapType::timed && lap.durationMs > 0)
                laps[lap.number] = sectorDurationsMicrosForLap(samples, lap.number, splitLines, summary);
    } else if (analysis && !analysis->sectionTimesByLap.empty()) {
        count = analysis->sectionCount();
        for (const auto &[number, times] : analysis->sectionTimesByLap) {
            SectorMicrosList list;
            for (const auto &t : times)
                list.push_back(t ? std::optional<qint64>(t->count()) : std::nullopt);
            laps[number] = list;
        }
    }
    if (count < 1)
        return std::nullopt;
    // Analysis lists may differ in length from the section count. Evening them out here also means
    // the completeness check below turns on missing or invalid times, not on length.
    for (auto &[number, times] : laps)
        times = normalizedSectorMicros(times, count);

    std::vector<SessionLapSummary> complete;
    for (const auto &lap : summary.laps) {
        const auto it = laps.find(lap.number);
        if (isCompleteSectorLap(lap, it == laps.end() ? nullptr : &it->second, count))
            complete.push_back(lap);
    }
    auto kept = withoutOutlierLaps(complete);
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        return a.durationMs != b.durationMs ? a.durationMs < b.durationMs : a.endedAtMs < b.endedAtMs;
    });
    // These two differ: sessionBest holds the sectors of the single fastest lap, optimal the
    // fastest time in each sector. Laps of 10, 20, 30 and 11, 18, 32 seconds total 60 and 61, so
    // sessionBest is 10, 20, 30 and optimal is 10, 18, 30.
    SectorMicrosList sessionBest(static_cast<size_t>(count));
    SectorMicrosList optimal(static_cast<size_t>(count));
    if (!kept.empty())
        sessionBest = laps[kept.front().number];
    for (const auto &lap : kept) {
        const auto &times = laps[lap.number];
        for (int k = 0; k < count; ++k)
            if (times[k] && (!optimal[k] || *times[k] < *optimal[k]))
                optimal[k] = times[k];
    }
    return SessionVideoSectorTimingBasis{SessionVideoSectorTimingSnapshot(count, laps, sessionBest, optimal), splitLines};
}

// Laps without an entry in the snapshot get no context, so callers must expect missing keys.
std::map<int, SessionVideoSectorCausalContext>
buildSessionVideoSectorCausalContexts(const SessionRecordingSummary &summary, const SessionVideoSectorTimingSnapshot &snapshot)
{
    std::map<int, SessionVideoSectorCausalContext> out;
    if (snapshot.sectorCount() < 1)
        return out;
    for (const auto &lap : summary.laps)
        if (snapshot.durationsForLap(lap.number))
            out[lap.number] = causalContextFor(lap, summary, snapshot);
    return out;
}

// Grades with hindsight: a sector that led when it was driven loses its session best once a later
// lap beats it. The causal contexts would still show it as best.
std::map<int, std::vector<SessionVideoSectorStatus>>
buildSessionVideoSectorFinalStatuses(const SessionRecordingSummary &summary, const SessionVideoSectorTimingSnapshot &snapshot)
{
    std::map<int, std::vector<SessionVideoSectorStatus>> out;
    const int count = snapshot.sectorCount();
    if (count < 1)
        return out;
    std::set<int> timedNumbers;
    std::vector<SectorBestMicros> timedTimes;
    // Every timed lap with an entry takes part, including incomplete laps and outliers, so one
    // good sector counts even if the rest of its lap was poor.
    for (const auto &lap : summary.laps)
        if (lap.type == SessionLapType::timed && lap.durationMs > 0 && snapshot.durationsForLap(lap.number)) {
            timedNumbers.insert(lap.number);
            timedTimes.push_back(*snapshot.durationsForLap(lap.number));
        }
    const SectorBestMicros best = sectorBestMicrosFromLapTimes(timedTimes, count);
    for (const auto &lap : summary.laps) {
        const SectorMicrosList *times = snapshot.durationsForLap(lap.number);
        if (!times)
            continue;
        std::vector<SessionVideoSectorStatus> statuses;
        for (int j = 0; j < count; ++j) {
            std::optional<qint64> r;
            if (j < static_cast<int>(times->size()))
                r = (*times)[j];
            const std::optional<qint64> b = j < static_cast<int>(best.size()) ? best[j] : std::nullopt;
            // Laps that are not timed still get a full list, but each of their sectors is
            // offTarget, however fast.
            if (!timedNumbers.count(lap.number) || !r || *r < 1 || !b)
                statuses.push_back(SessionVideoSectorStatus::offTarget);
            else
                statuses.push_back(classifySectorAchievement(snapshot.allTimeSectorBest()[j],
                                                             snapshot.allTimeHistoryComplete(), *r <= *b, *r, b));
        }
        out[lap.number] = std::move(statuses);
    }
    return out;
}

} // namespace quintrel
