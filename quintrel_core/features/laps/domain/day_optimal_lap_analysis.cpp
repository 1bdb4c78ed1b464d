/*
 * Finds the best lap a day could have given by joining the fastest sections of laps from several
 * sessions. A scope selects the day's sessions, and their fingerprint tells whether a cached
 * analysis still fits. DayOptimalLapAnalysisRun works in phases that share its member state: it
 * gathers usable laps session by session, cuts the shortest lap into sections at the split lines,
 * times the gathered laps on those sections, then assembles the result. advance drives the phases
 * within a time budget, and result may be read once advance has returned true.
 */
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/clock.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

namespace quintrel {

namespace {

using std::chrono::microseconds;

// The pointer leads into laps, so it must not outlive that vector. The first match wins when a
// number repeats; null means no match.
const SessionLapSummary *firstLapNumbered(const std::vector<SessionLapSummary> &laps, int number)
{
    for (const auto &lap : laps) {
        if (lap.number == number)
            return &lap;
    }
    return nullptr;
}

// Joins the timed laps' number, duration, best flag and missed sectors, as in "3:92000:true:0.2".
// A dash marks a lap with no missed-sector list, which keeps it apart from a lap whose list is
// empty.
QString lapDigest(const SessionRecordingSummary &session)
{
    QStringList laps;
    for (const auto &lap : session.laps) {
        if (lap.type != SessionLapType::timed)
            continue;
        QString missed = QStringLiteral("-");
        if (lap.missedSectorIndexes) {
            QStringList indexes;
            for (int i : *lap.missedSectorIndexes)
                indexes << QString::number(i);
            missed = indexes.join(QLatin1Char('.'));
        }
        laps << QStringList{QString::number(lap.number), QString::number(lap.durationMs), lap.isBest ? "true" : "false", missed}.join(':');
    }
    return laps.join(QLatin1Char(','));
}

} // namespace

DayOptimalLapScope DayOptimalLapScope::forSession(const SessionRecordingSummary &session,
                                                  const RuntimeTrackCatalog &catalog)
{
    // An empty layout id counts as missing. When the catalogue finds no track either, the id stays
    // as the session had it.
    std::optional<QString> layoutId = session.layoutId;
    if (!layoutId || layoutId->isEmpty()) {
        if (const auto track = catalog.trackForLayout(session.trackId, session.layoutId))
            layoutId = track->layoutId;
    }
    return {session.trackId, std::move(layoutId), session.carId, session.startedAt.date()};
}

bool DayOptimalLapScope::includesSession(const SessionRecordingSummary &session, const RuntimeTrackCatalog &catalog) const
{
    return session.isSameTrackLayout(trackId, layoutId, catalog) && session.carId == carId
        && session.startedAt.date() == day;
}

DayOptimalLapDay dayOptimalLapDayOf(const SessionRecordingSummary &anchor, const QList<SessionRecordingSummary> &sessions,
                                    const RuntimeTrackCatalog &catalog)
{
    DayOptimalLapDay day;
    // The anchor goes in first without a scope test. The key comparison below keeps it from being
    // added twice if sessions also holds it.
    day.sessions.push_back(anchor);
    const DayOptimalLapScope scope = DayOptimalLapScope::forSession(anchor, catalog);
    const QString anchorKey = anchor.storageKey();
    for (const SessionRecordingSummary &session : sessions) {
        if (session.storageKey() != anchorKey && scope.includesSession(session, catalog))
            day.sessions.push_back(session);
    }
    return day;
}

std::optional<DayOptimalUnavailableReason> dayOptimalUnavailableReasonOf(const SessionOptimalLapAnalysis &analysis)
{
    if (analysis.isAvailable || !analysis.unavailableReason)
        return std::nullopt;
    switch (*analysis.unavailableReason) {
    case OptimalLapUnavailableReason::noGps:
        return DayOptimalUnavailableReason::noGps;
    case OptimalLapUnavailableReason::insufficientLaps:
        return DayOptimalUnavailableReason::tooFewLaps;
    case OptimalLapUnavailableReason::noCornerModel:
        // The day's analysis is given split lines; this says no lap crossed them.
        return DayOptimalUnavailableReason::sectorLinesMissed;
    }
    return std::nullopt;
}

QString DayOptimalLapScope::cacheKey() const
{
    // Concatenated, not QString::arg: ids may hold "%1" and the like.
    const auto padded = [](int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); };
    return QStringLiteral("day-optimal::") + trackId + u':' + layoutId.value_or(QString()) + u':' + carId + u':'
        + padded(day.year(), 4) + u'-' + padded(day.month(), 2) + u'-' + padded(day.day(), 2);
}

QString dayOptimalSessionsFingerprint(const std::vector<SessionRecordingSummary> &sessions)
{
    QStringList texts;
    for (const auto &s : sessions) {
        // A missing best lap or save stamp is written as -1, and a missing lap count falls back to
        // the number of laps held.
        texts << QStringList{s.storageKey(),
                             s.id,
                             QString::number(s.startedAt.toMSecsSinceEpoch()),
                             QString::number(s.stoppedAt.toMSecsSinceEpoch()),
                             QString::number(s.lapCount.value_or(s.laps.size())),
                             QString::number(s.bestLapMs().value_or(-1)),
                             QString::number(s.firebaseSavedAt ? s.firebaseSavedAt->toMSecsSinceEpoch() : -1),
                             enumName(s.vehicleType),
                             lapDigest(s)}
                     .join(QLatin1Char('#'));
    }
    // Sorting makes the fingerprint independent of the order in which the sessions are listed.
    texts.sort();
    return texts.join(QLatin1Char('|'));
}

DayOptimalLapAnalysis DayOptimalLapAnalysis::unavailable(OptimalLapUnavailableReason reason, const QString &fingerprint, int usableLapCount)
{
    DayOptimalLapAnalysis a;
    a.optimal = SessionOptimalLapAnalysis::unavailable(reason, usableLapCount);
    a.sessionsFingerprint = fingerprint;
    return a;
}

std::optional<std::pair<int, QString>> DayOptimalLapAnalysis::sourceForSection(int index) const
{
    if (index < 0 || index >= optimal.sectionCount())
        return std::nullopt;
    // finishSections sets fastestOnLap only where another lap beat the reference lap, so an empty
    // one means the reference lap supplies the section.
    const auto lap = optimal.sections[index].fastestOnLap ? optimal.sections[index].fastestOnLap : optimal.bestLapNumber;
    std::optional<QString> session = index < static_cast<int>(sectionSessionKeys.size()) ? std::optional(sectionSessionKeys[index]) : referenceSessionKey;
    if (!lap || !session)
        return std::nullopt;
    return std::make_pair(*lap, *session);
}

// A usable lap with the session it came from. input points into m_inputs, which must therefore not
// grow or be reordered once laps are gathered; moving the run keeps the vector's buffer and so the
// pointer. boundaries and times stay empty until the lap's own timing step.
struct DayOptimalLapAnalysisRun::Tagged {
    const DayOptimalSessionInput *input;
    CoachingLapTrace trace;
    OptionalDurations boundaries;
    OptionalDurations times;
};

DayOptimalLapAnalysisRun::DayOptimalLapAnalysisRun(QString fingerprint, std::vector<TrackSectorSplitLine> splitLines,
                                                   std::vector<DayOptimalSessionInput> inputs)
    : m_fingerprint(std::move(fingerprint)), m_splitLines(std::move(splitLines)), m_inputs(std::move(inputs))
{
}

// Defaulted here because the vector of Tagged needs the complete type, which the header only
// declares.
DayOptimalLapAnalysisRun::DayOptimalLapAnalysisRun(DayOptimalLapAnalysisRun &&) noexcept = default;
DayOptimalLapAnalysisRun::~DayOptimalLapAnalysisRun() = default;

const DayOptimalLapAnalysis &DayOptimalLapAnalysisRun::result() const
{
    if (!m_result)
        throw std::logic_error("The day analysis has not finished.");
    return *m_result;
}

bool DayOptimalLapAnalysisRun::advance(std::chrono::milliseconds budget, const Clock &clock)
{
    const qint64 start = clock.monotonicMs();
    // The budget is checked after a step, so even a zero budget makes progress and a long step can
    // overrun it. A finished run returns true without further work.
    while (!m_result) {
        step();
        if (clock.monotonicMs() - start >= budget.count())
            break;
    }
    return m_result.has_value();
}

// Does one unit of work per call; m_nextInput, m_sectionsReady and m_nextLap pick the phase. The
// order matters: the reference lap can be chosen only when every session has been gathered, and
// laps can be timed only when the section lines are known.
void DayOptimalLapAnalysisRun::step()
{
    if (m_nextInput < m_inputs.size()) {
        // The cursor moves on before the GPS check, so a session without GPS costs one step and
        // adds no laps.
        const auto &input = m_inputs[m_nextInput++];
        if (!input.gps)
            return;
        std::optional<RecordedCoachingLapTraces> built;
        if (!input.coachingTraces) {
            CoachingTraceBuildOptions options;
            options.vehicleType = input.vehicleType;
            built = RecordedCoachingLapTraceBuilder().build(input.coast, *input.gps, QList<SessionLapSummary>(input.laps.begin(), input.laps.end()),
                                                            input.obd.get(), options);
        }
        const RecordedCoachingLapTraces &traces = built ? *built : *input.coachingTraces;
        const auto outlierList = outlierTimedLapNumbers(input.laps);
        const std::set<int> outliers(outlierList.begin(), outlierList.end());
        for (const auto &trace : traces.traces) {
            // Split line timing has its own quality test. Without split lines the run ends with no
            // sections, and the laps gathered here serve just for the reported reason and lap
            // count.
            const bool quality = m_splitLines.empty() ? trace.quality.isUsableForMetrics() : trace.quality.isUsableForSplitLineTiming();
            if (quality && !outliers.count(trace.lapNumber))
                m_tagged.push_back({&input, trace, {}, {}});
        }
        return;
    }
    const int tagged = static_cast<int>(m_tagged.size());
    if (!m_sectionsReady) {
        const bool anyGps = std::any_of(m_inputs.begin(), m_inputs.end(), [](const auto &i) { return i.gps && i.gps->length() > 0; });
        // A single lap has nothing to be compared with. The reason is noGps when no session has a
        // GPS sample, and insufficientLaps when at least one has.
        if (tagged < 2) {
            m_result = DayOptimalLapAnalysis::unavailable(anyGps ? OptimalLapUnavailableReason::insufficientLaps : OptimalLapUnavailableReason::noGps,
                                                          m_fingerprint, tagged);
            return;
        }
        if (m_splitLines.empty()) {
            m_result = DayOptimalLapAnalysis::unavailable(OptimalLapUnavailableReason::noCornerModel, m_fingerprint, tagged);
            return;
        }
        // The shortest lap becomes the reference; on equal durations the one gathered first stays.
        for (size_t i = 1; i < m_tagged.size(); ++i) {
            if (m_tagged[i].trace.lapDuration < m_tagged[m_reference].trace.lapDuration)
                m_reference = i;
        }
        const auto &reference = m_tagged[m_reference];
        const auto fixes = lapTimingFixes(reference.input->gps->rows(), reference.trace.lapNumber, reference.input->laps);
        const auto distances = sectorBoundaryDistances(fixes, m_splitLines);
        // Keeps the lines the reference lap crossed, ordered by distance along it, so that section
        // numbers follow the track. Distances 900, none and 300 leave the third line and then the
        // first, with cuts at 300 and 900 and three sections.
        std::vector<std::pair<double, size_t>> crossed;
        for (size_t i = 0; i < distances.size(); ++i) {
            if (distances[i])
                crossed.emplace_back(*distances[i], i);
        }
        std::stable_sort(crossed.begin(), crossed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[d, i] : crossed) {
            m_sectionLines.push_back(m_splitLines[i]);
            m_cutDistances.push_back(d);
        }
        if (m_sectionLines.empty()) {
            m_result = DayOptimalLapAnalysis::unavailable(OptimalLapUnavailableReason::noCornerModel, m_fingerprint, tagged);
            return;
        }
        m_sectionsReady = true;
        return;
    }
    if (m_nextLap < m_tagged.size()) {
        auto &t = m_tagged[m_nextLap++];
        const auto fixes = lapTimingFixes(t.input->gps->rows(), t.trace.lapNumber, t.input->laps);
        // The lap record's own start and end take precedence; the trace's duration serves when the
        // lap number is not found. An end at or before the start gives zero.
        microseconds lapDuration = t.trace.lapDuration;
        if (const auto *lap = firstLapNumbered(t.input->laps, t.trace.lapNumber)) {
            const qint64 ms = lap->endedAtMs - lap->startedAtMs;
            lapDuration = std::chrono::milliseconds(ms < 1 ? 0 : ms);
        }
        t.boundaries = sectionBoundaryElapsedFromSplitLines(fixes, lapDuration, m_sectionLines);
        t.times = sectionTimesFromBoundaryElapsed(t.boundaries);
        return;
    }
    finishSections();
}

void DayOptimalLapAnalysisRun::finishSections()
{
    const int sectionCount = static_cast<int>(m_sectionLines.size()) + 1;
    // Places section k in the session's recording, or gives none if an edge is unknown or the
    // window is empty. The first section starts at zero and the last ends at the lap's recorded
    // span, whatever the boundaries hold there. In a lap starting at 60000 ms, boundaries at 20.5
    // s and 41.2 s put the second of three sections at 80500 to 101200.
    auto window = [&](const Tagged &t, int k) -> std::optional<DayOptimalSectionSourceWindow> {
        const auto *lap = firstLapNumbered(t.input->laps, t.trace.lapNumber);
        if (!lap || static_cast<int>(t.boundaries.size()) <= k + 1)
            return std::nullopt;
        const std::optional<microseconds> start = k == 0 ? std::optional(microseconds(0)) : t.boundaries[k];
        const std::optional<microseconds> end = k == sectionCount - 1 ? std::optional(recordedLapTimingSpan(*lap)) : t.boundaries[k + 1];
        if (!start || !end)
            return std::nullopt;
        const qint64 startMs = start->count() / 1000, endMs = end->count() / 1000;
        if (startMs >= endMs)
            return std::nullopt;
        return DayOptimalSectionSourceWindow{t.input->sessionKey, t.trace.lapNumber, lap->startedAtMs + startMs, lap->startedAtMs + endMs};
    };

    DayOptimalLapAnalysis result;
    // Per section, the best time and the index of its lap in m_tagged. The strict comparison below
    // leaves a tie with the lap gathered first.
    std::vector<std::optional<std::pair<microseconds, size_t>>> fastest(sectionCount);
    result.sectionCandidates.resize(sectionCount);
    for (size_t i = 0; i < m_tagged.size(); ++i) {
        const auto &t = m_tagged[i];
        for (int k = 0; k < sectionCount && k < static_cast<int>(t.times.size()); ++k) {
            if (!t.times[k])
                continue;
            if (!fastest[k] || *t.times[k] < fastest[k]->first)
                fastest[k] = std::make_pair(*t.times[k], i);
            // A time without a window still competes for fastest but is not listed as a candidate.
            if (const auto w = window(t, k))
                result.sectionCandidates[k].push_back({*w, *t.times[k]});
        }
    }
    for (auto &candidates : result.sectionCandidates) {
        // Session key and lap number break ties, so equal times do not depend on the order of the
        // sessions.
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
            if (a.sectionTime != b.sectionTime)
                return a.sectionTime < b.sectionTime;
            if (a.window.sessionKey != b.window.sessionKey)
                return a.window.sessionKey < b.window.sessionKey;
            return a.window.lapNumber < b.window.lapNumber;
        });
    }
    const auto &reference = m_tagged[m_reference];
    microseconds total{0};
    auto &optimal = result.optimal;
    for (int k = 0; k < sectionCount; ++k) {
        const auto referenceTime = k < static_cast<int>(reference.times.size()) ? reference.times[k] : std::nullopt;
        OptimalLapSectionResult section;
        section.sectionNumber = k + 1;
        section.bestLapTime = referenceTime;
        const Tagged *source = nullptr;
        if (fastest[k]) {
            section.fastestTime = fastest[k]->first;
            // Another lap is credited only if it beats the reference lap outright. A reference
            // time of 30.0 s against 29.6 s gains 0.4 s; an equal time, or a section the reference
            // lap has no time for, gains nothing and stays with the reference lap.
            if (referenceTime && fastest[k]->first < *referenceTime) {
                source = &m_tagged[fastest[k]->second];
                const microseconds gain = *referenceTime - fastest[k]->first;
                section.gainSeconds = double(gain.count()) / 1e6;
                section.fastestOnLap = source->trace.lapNumber;
                total += gain;
            }
        }
        optimal.sections.push_back(section);
        result.sectionSessionKeys.push_back(source ? source->input->sessionKey : reference.input->sessionKey);
        result.sectionSourceWindows.push_back(window(source ? *source : reference, k));
    }
    optimal.isAvailable = true;
    optimal.bestLapNumber = reference.trace.lapNumber;
    optimal.bestLapDuration = reference.trace.lapDuration;
    // Taken from the reference lap's duration less the gains, not from a sum of sections, so a
    // section without a time leaves no hole. With 90.0 s and gains of 0.4 s and 0.2 s this is 89.4
    // s.
    optimal.optimalLapDuration = microseconds(reference.trace.lapDuration) - total;
    optimal.potentialGainSeconds = double(total.count()) / 1e6;
    optimal.cutDistances = m_cutDistances;
    // The cut at index j ends section j + 1 and opens section j + 2, so the first cut carries 2.
    for (size_t j = 0; j < m_cutDistances.size(); ++j)
        optimal.sectorCuts.push_back({m_cutDistances[j], static_cast<int>(j) + 2});
    optimal.usableLapCount = static_cast<int>(m_tagged.size());
    // front is valid because step ends the run early when there are no split lines. The first
    // line's source speaks for the whole set.
    optimal.sectorsAreEstimated = m_splitLines.front().source.value_or(QString()) == QStringLiteral("estimated");
    result.referenceSessionKey = reference.input->sessionKey;
    // The reference session leads and is listed even if others supply every section; the rest
    // follow in section order without repeats.
    result.contributingSessionKeys.push_back(reference.input->sessionKey);
    for (const auto &key : result.sectionSessionKeys) {
        if (std::find(result.contributingSessionKeys.begin(), result.contributingSessionKeys.end(), key) == result.contributingSessionKeys.end())
            result.contributingSessionKeys.push_back(key);
    }
    result.usableLapCount = static_cast<int>(m_tagged.size());
    result.sessionsFingerprint = m_fingerprint;
    // Setting m_result is what marks the run as finished, so it comes last.
    m_result = std::move(result);
}

DayOptimalLapAnalysisRun DayOptimalLapAnalyzer::analysisRun(QString fingerprint, std::vector<TrackSectorSplitLine> splitLines,
                                                            std::vector<DayOptimalSessionInput> inputs) const
{
    return DayOptimalLapAnalysisRun(std::move(fingerprint), std::move(splitLines), std::move(inputs));
}

std::optional<DayOptimalLapAnalysis> InMemoryDayOptimalLapCache::get(const QString &key, const QString &fingerprint)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto &e) { return e.first == key; });
    if (it == m_entries.end())
        return std::nullopt;
    // The entry is taken out first. With a matching fingerprint it goes back at the end as the
    // most recently used; otherwise it is stale and stays out.
    auto entry = std::move(*it);
    m_entries.erase(it);
    if (entry.second.sessionsFingerprint != fingerprint)
        return std::nullopt;
    m_entries.push_back(entry);
    return entry.second;
}

void InMemoryDayOptimalLapCache::put(const QString &key, const DayOptimalLapAnalysis &analysis)
{
    // Removing the old entry keeps a key from occurring twice and makes the replacement the
    // newest. A ninth key pushes out the front entry, the least recently used.
    m_entries.remove_if([&](const auto &e) { return e.first == key; });
    m_entries.emplace_back(key, analysis);
    while (m_entries.size() > capacity)
        m_entries.pop_front();
}

} // namespace quintrel
