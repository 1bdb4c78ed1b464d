/*
 * Builds plans that play one lap pieced together from sections of several laps, and turns a plan
 * into an export target, a footage lookup or a playback of its own. Both builders collect one
 * window per analysed section, give up if one cannot be had, and pass the list to fromSections,
 * which joins adjoining sections into segments and lays them end to end from position 0. Lookup
 * and playback work on the sections, the export target on the segments. Section windows are
 * milliseconds on a session's clock, positions are milliseconds into the composed lap.
 */
#include "quintrel_core/features/video_export/domain/optimal_lap_video_plan.h"

#include "quintrel_core/features/gps/domain/gps_sample_interpolation.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace quintrel {

namespace {

constexpr qint64 kOptimalLapExportLeadInMs = 4000;
constexpr qint64 kOptimalLapExportTrailOutMs = 4000;

// Cuts off fractions of a millisecond. A boundary shared by two sections of one lap gives the same
// number on both sides, which the exact comparison in fromSections relies on.
qint64 optimalPlanWholeMs(std::chrono::microseconds value)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(value).count();
}

std::optional<OptimalLapVideoSection> sessionOptimalSection(const SessionOptimalLapAnalysis &analysis,
                                                            const std::map<int, SessionLapSummary> &lapsByNumber,
                                                            size_t index)
{
    const OptimalLapSectionResult &result = analysis.sections[index];
    // A section with no fastest lap of its own is filled from the session's best lap.
    const std::optional<int> lapNumber = result.fastestOnLap ? result.fastestOnLap : analysis.bestLapNumber;
    if (!lapNumber)
        return std::nullopt;
    const auto lap = lapsByNumber.find(*lapNumber);
    const auto boundaries = analysis.sectionBoundariesByLap.find(*lapNumber);
    if (lap == lapsByNumber.end() || boundaries == analysis.sectionBoundariesByLap.end())
        return std::nullopt;
    const OptionalSectionTimes &times = boundaries->second;
    // Section i lies between boundaries i and i + 1, so the list needs at least index + 2 entries,
    // with these two present and in rising order.
    if (times.size() < index + 2 || !times[index] || !times[index + 1] || !(*times[index] < *times[index + 1]))
        return std::nullopt;
    const bool last = index + 1 == analysis.sections.size();
    // The first section opens at the lap's start and the last closes at its recorded end.
    const qint64 startOffset = index == 0 ? 0 : optimalPlanWholeMs(*times[index]);
    // For a lap from 60000 to 150500 whose last section opens at 61.2007 s, the offsets are 61200
    // and 90500, and the window runs from 121200 to 150500.
    const qint64 endOffset = last ? std::max<qint64>(0, lap->second.endedAtMs - lap->second.startedAtMs)
                                  : optimalPlanWholeMs(*times[index + 1]);
    // Needed after the check above: cutting to milliseconds can make two boundaries equal, and the
    // recorded end can lie before the last section's start.
    if (startOffset >= endOffset)
        return std::nullopt;
    // The session key stays empty because all laps come from the one analysed session;
    // buildOptimalVideoPlanPlayback puts its default key in.
    return OptimalLapVideoSection{result.sectionNumber, *lapNumber, std::nullopt, lap->second.startedAtMs + startOffset,
                                  lap->second.startedAtMs + endOffset};
}

// Index of the first row at or after t.
template <typename List>
int planFirstAtOrAfter(const List &rows, qint64 t)
{
    // Binary search over the half-open range from low to high, so the rows must be sorted by
    // elapsedMs. The result is the list's size when all rows are earlier than t, and callers test
    // for that before reading.
    int low = 0;
    int high = rows.size();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (rows[mid].elapsedMs() < t)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// The GPS sample at exactly t: the recorded row if there is one, else a blend of the two rows
// around it. Rows at 1000 and 1100 with t = 1025 give the fraction 0.25. Before the first row or
// after the last there is none, so nothing is extrapolated.
std::optional<SessionGpsSample> planGpsSampleAtReceipt(const GpsSampleList &rows, qint64 t)
{
    const int at = planFirstAtOrAfter(rows, t);
    if (at >= rows.size())
        return std::nullopt;
    const SessionGpsSample after = rows[at];
    if (after.elapsedMs() == t)
        return after;
    if (at == 0)
        return std::nullopt;
    const SessionGpsSample before = rows[at - 1];
    const double span = double(after.elapsedMs() - before.elapsedMs());
    return interpolateGpsSample(before, after, span > 0 ? double(t - before.elapsedMs()) / span : 0.0, t);
}

// A sample that does not come after the list's last one is dropped: at a junction the earlier
// section's end sample stays.
template <typename Sample, typename Copy>
void planAppendStitched(std::vector<Sample> &list, qint64 at, Copy &&copy)
{
    if (!list.empty() && list.back().elapsedMs() >= at)
        return;
    // Times in the list therefore rise strictly, and copy() runs only for rows that are kept.
    list.push_back(copy());
}

} // namespace

// Takes the duration as given and leaves the sections empty, so footageAtLapElapsedMs and
// buildOptimalVideoPlanPlayback give nothing for such a plan.
OptimalLapVideoPlan OptimalLapVideoPlan::fromSegments(const QList<OptimalLapVideoSegment> &segments,
                                                      std::chrono::milliseconds duration)
{
    OptimalLapVideoPlan plan;
    plan.m_segments = segments;
    plan.m_duration = duration;
    return plan;
}

// Take windows 10000 to 40000 and 40000 to 65000 on lap 3, then 20000 to 50000 on lap 5. The first
// two join into a segment at position 0, the third starts at position 55000, and the duration is
// 85000. Sections are kept as given, joined or not.
OptimalLapVideoPlan OptimalLapVideoPlan::fromSections(const QList<OptimalLapVideoSection> &sections, const CanMerge &canMerge)
{
    OptimalLapVideoPlan plan;
    plan.m_sections = sections;
    qint64 position = 0;
    for (const OptimalLapVideoSection &section : sections) {
        // Fetched anew in each round, because append() may move the list's storage.
        OptimalLapVideoSegment *last = plan.m_segments.isEmpty() ? nullptr : &plan.m_segments.last();
        // Joining needs the same session, the same lap and a start exactly at the last end.
        // canMerge is asked after these, so it sees only adjoining pairs; an empty one allows the
        // join.
        const bool extends = last && last->sessionKey == section.sessionKey && last->lapNumber == section.lapNumber
                             && last->telemetryEndMs == section.startMs && (!canMerge || canMerge(*last, section));
        if (extends) {
            last->telemetryEndMs = section.endMs;
            last->lastSectionIndex = section.sectionIndex;
        } else {
            plan.m_segments.append({section.lapNumber, section.sessionKey, section.startMs, section.endMs, position,
                                    section.sectionIndex, section.sectionIndex});
        }
        position += section.lengthMs();
    }
    plan.m_duration = std::chrono::milliseconds(position);
    return plan;
}

QStringList OptimalLapVideoPlan::sessionKeys() const
{
    // Keys stand in order of first use, without repeats. Segments without a key are passed over,
    // so a plan with segments can still give an empty list.
    QStringList keys;
    for (const OptimalLapVideoSegment &segment : m_segments)
        if (segment.sessionKey && !keys.contains(*segment.sessionKey))
            keys.append(*segment.sessionKey);
    return keys;
}

SessionVideoExportTarget OptimalLapVideoPlan::exportTarget() const
{
    QList<SessionVideoExportSegment> segments;
    // Session keys are not carried into the target; a caller that needs them has to read them from
    // the plan.
    for (const OptimalLapVideoSegment &segment : m_segments)
        segments.append({segment.telemetryStartMs, segment.telemetryEndMs, segment.lapNumber});
    return SessionVideoExportTarget::optimalLap(std::move(segments), kOptimalLapExportLeadInMs, kOptimalLapExportTrailOutMs);
}

std::optional<OptimalLapVideoFootage> OptimalLapVideoPlan::footageAtLapElapsedMs(qint64 elapsedMs) const
{
    if (m_sections.isEmpty())
        return std::nullopt;
    if (elapsedMs <= 0)
        return OptimalLapVideoFootage{m_sections.first(), m_sections.first().startMs};
    qint64 accumulated = 0;
    for (const OptimalLapVideoSection &section : m_sections) {
        // With sections of 30000 and 25000 ms, 42000 falls 12000 into the second. At exactly 30000
        // the first is used up and the second's start is returned; from 55000 on, the loop runs
        // out and the last section's end is returned.
        if (section.lengthMs() > elapsedMs - accumulated)
            return OptimalLapVideoFootage{section, section.startMs + (elapsedMs - accumulated)};
        accumulated += section.lengthMs();
    }
    return OptimalLapVideoFootage{m_sections.last(), m_sections.last().endMs};
}

std::optional<std::chrono::microseconds> totalDayOptimalLostTime(const QList<DayOptimalVideoSubstitution> &substitutions)
{
    // A single unknown loss makes the whole total unknown instead of too low. An empty list gives
    // 0, not none.
    std::chrono::microseconds total {0};
    for (const DayOptimalVideoSubstitution &substitution : substitutions) {
        if (!substitution.lostTime)
            return std::nullopt;
        total += *substitution.lostTime;
    }
    return total;
}

std::optional<OptimalLapVideoPlan> buildOptimalLapVideoPlan(const SessionOptimalLapAnalysis &analysis,
                                                            const std::vector<SessionLapSummary> &laps)
{
    if (!analysis.isAvailable || analysis.sections.empty())
        return std::nullopt;
    std::map<int, SessionLapSummary> lapsByNumber;
    // emplace keeps the first lap when a number occurs twice.
    for (const SessionLapSummary &lap : laps)
        lapsByNumber.emplace(lap.number, lap);
    QList<OptimalLapVideoSection> sections;
    for (size_t i = 0; i < analysis.sections.size(); ++i) {
        const std::optional<OptimalLapVideoSection> section = sessionOptimalSection(analysis, lapsByNumber, i);
        if (!section)
            return std::nullopt;
        sections.append(*section);
    }
    return OptimalLapVideoPlan::fromSections(sections);
}

std::optional<DayOptimalVideoPlanResult> buildDayOptimalLapVideoPlan(const DayOptimalLapAnalysis &analysis,
                                                                     const DayOptimalLapVideoPlanOptions &options)
{
    const SessionOptimalLapAnalysis &optimal = analysis.optimal;
    // The source windows are read by section index below, so their count must match the sections.
    // The candidate lists may be fewer; a missing one counts as empty.
    if (!optimal.isAvailable || optimal.sections.empty() || analysis.sectionSourceWindows.size() != optimal.sections.size())
        return std::nullopt;
    const DayOptimalWindowPredicate &filmed = options.isWindowFilmed;
    // Replacements are tested with isWindowVerifiedFilmed when it is given, else with the
    // predicate that turned the best window down. Without isWindowFilmed the best windows are
    // taken untested and verified is never called.
    const DayOptimalWindowPredicate &verified = options.isWindowVerifiedFilmed ? options.isWindowVerifiedFilmed : filmed;

    DayOptimalVideoPlanResult result;
    qint64 total = 0;
    QList<OptimalLapVideoSection> sections;
    for (size_t i = 0; i < optimal.sections.size(); ++i) {
        const std::optional<DayOptimalSectionSourceWindow> &best = analysis.sectionSourceWindows[i];
        if (!best || best->endMs - best->startMs < 1)
            return std::nullopt;
        // Adds the best window even if it is replaced below, so dayOptimalDuration stays the time
        // of the lap without substitutions while the plan's length includes them.
        total += best->endMs - best->startMs;
        DayOptimalSectionSourceWindow window = *best;
        if (filmed && !filmed(*best)) {
            static const std::vector<DayOptimalSectionCandidate> kNoCandidates;
            const std::vector<DayOptimalSectionCandidate> &candidates
                = i < analysis.sectionCandidates.size() ? analysis.sectionCandidates[i] : kNoCandidates;
            std::optional<std::chrono::microseconds> bestTime;
            const DayOptimalSectionCandidate *replacement = nullptr;
            // The first candidate that passes is taken without comparing times, so the order of
            // the list decides. The best window itself is recognised by session, lap and start and
            // only supplies its time; the loop runs on until both are found or the list ends.
            for (const DayOptimalSectionCandidate &candidate : candidates) {
                const DayOptimalSectionSourceWindow &w = candidate.window;
                if (w.sessionKey == best->sessionKey && w.lapNumber == best->lapNumber && w.startMs == best->startMs)
                    bestTime = candidate.sectionTime;
                else if (!replacement && w.endMs - w.startMs >= 1 && verified(w))
                    replacement = &candidate;
                if (replacement && bestTime)
                    break;
            }
            if (!replacement)
                return std::nullopt;
            // The loss is the difference of the section times: 24.310 s in place of 24.100 s loses
            // 0.210 s. It stays unknown when the best window is not among the candidates.
            result.substitutions.append(
                {optimal.sections[i].sectionNumber, best->sessionKey, best->lapNumber,
                 bestTime ? std::optional(replacement->sectionTime - *bestTime) : std::nullopt});
            window = replacement->window;
        }
        sections.append({optimal.sections[i].sectionNumber, window.lapNumber, window.sessionKey, window.startMs, window.endMs});
    }
    // Stays empty when there is no filmed predicate, and fromSections then joins by session, lap
    // and time alone.
    OptimalLapVideoPlan::CanMerge canMerge;
    if (filmed) {
        // Two filmed sections of one lap stay apart unless one piece of footage runs through both.
        canMerge = [filmed](const OptimalLapVideoSegment &last, const OptimalLapVideoSection &next) {
            // Without a session key there is no source window to ask about, so the join stands.
            if (!last.sessionKey)
                return true;
            // The window starts where the whole segment starts, not just its latest section, so a
            // third section is tested together with the two already joined.
            return filmed(DayOptimalSectionSourceWindow{*last.sessionKey, last.lapNumber, last.telemetryStartMs, next.endMs});
        };
    }
    result.plan = OptimalLapVideoPlan::fromSections(sections, canMerge);
    result.dayOptimalDuration = std::chrono::milliseconds(total);
    return result;
}

// Lays the samples of all sections on one time line from 0: a row at t in a section starting at s
// lands at t - s + offset, where offset is the length of the sections before it. With s = 40000
// and offset = 30000, a row at 41500 lands at 31500. If one section's session has no playback data
// there is no result, rather than a lap with a hole.
std::optional<OptimalReferencePlayback>
buildOptimalVideoPlanPlayback(const QString &defaultSessionKey, const CoastProfile &coastProfile,
                              bool isSyntheticGearCalibrating, const OptimalLapVideoPlan &plan,
                              const QHash<QString, SessionPlaybackDataPtr> &playbackBySessionKey, const QDateTime &startTime,
                              SpeedUnit speedUnit, VehicleType vehicleType)
{
    if (plan.sections().isEmpty() || plan.lapDurationMs() <= 0)
        return std::nullopt;
    // Timestamps are rebuilt in microseconds from startTime and the new lap time, so rows from
    // different sessions read as one continuous recording.
    const qint64 startMicros = startTime.toMSecsSinceEpoch() * 1000;
    const auto stamped = [startMicros](qint64 at) { return SampleInstant{startMicros + at * 1000, true}; };
    std::vector<SessionGpsSample> gps;
    std::vector<SessionTelemetrySample> vehicle;
    std::vector<SessionHeartRateSample> heartRate;
    std::vector<std::shared_ptr<const void>> keepAlive;
    std::optional<DisplayUnitPreferences> firstUnits;
    qint64 offset = 0;
    for (const OptimalLapVideoSection &section : plan.sections()) {
        const SessionPlaybackDataPtr data = playbackBySessionKey.value(section.sessionKey.value_or(defaultSessionKey));
        if (!data)
            return std::nullopt;
        if (!firstUnits)
            firstUnits = data->displayUnits();
        // The source lists' handles are gathered so that storage the copied samples may still
        // refer to lives as long as the new lists.
        keepAlive.push_back(data->gpsSamples().keepAlive());
        keepAlive.push_back(data->obdSamples().keepAlive());
        keepAlive.push_back(data->heartRateSamples().keepAlive());
        const qint64 s = section.startMs;
        const qint64 e = section.endMs;
        const auto emitGps = [&](const SessionGpsSample &sample, qint64 at) {
            planAppendStitched(gps, at, [&] {
                // The GPS week time belongs to the original recording and would contradict the new
                // time line, so it is cleared.
                return sample.copyWith({.elapsedMs = at, .timestamp = stamped(at), .clearGpsWeekTimeMs = true});
            });
        };

        const GpsSampleList &rows = data->gpsSamples();
        // Samples are made for both edges of the section, so the track reaches its start and end
        // even where no row was recorded at that moment.
        if (const std::optional<SessionGpsSample> first = planGpsSampleAtReceipt(rows, s))
            emitGps(*first, offset);
        // Starts at s + 1 because a row at s itself has just been emitted.
        for (int i = planFirstAtOrAfter(rows, s + 1); i < rows.size(); ++i) {
            const SessionGpsSample row = rows[i];
            if (row.elapsedMs() >= e)
                break;
            emitGps(row, row.elapsedMs() - s + offset);
        }
        if (const std::optional<SessionGpsSample> last = planGpsSampleAtReceipt(rows, e))
            emitGps(*last, e - s + offset);

        // Vehicle and heart-rate rows stand at their recorded time plus the phone clock lag.
        const qint64 lag = data->phoneClockLagMs();
        const TelemetrySampleList &obd = data->obdSamples();
        // Rows count by their shifted time: with s = 40000 and a lag of 250 the search starts at
        // recorded time 39750, and a row found there lands on the section's start. Unlike GPS, no
        // samples are interpolated at the edges.
        for (int i = planFirstAtOrAfter(obd, s - lag); i < obd.size(); ++i) {
            const SessionTelemetrySample row = obd[i];
            const qint64 at = row.elapsedMs() + lag;
            if (at >= e)
                break;
            planAppendStitched(vehicle, at - s + offset, [&] { return row.copyWith(at - s + offset, stamped(at - s + offset)); });
        }
        const HeartRateSampleList &beats = data->heartRateSamples();
        for (int i = planFirstAtOrAfter(beats, s - lag); i < beats.size(); ++i) {
            const SessionHeartRateSample row = beats[i];
            const qint64 at = row.elapsedMs() + lag;
            if (at >= e)
                break;
            planAppendStitched(heartRate, at - s + offset, [&] { return row.copyWith(at - s + offset, stamped(at - s + offset)); });
        }
        offset += e - s;
    }

    // offset has now reached the sum of the section lengths, which is also the duration
    // fromSections stored, so the lap ends where its samples do.
    SessionLapSummary lap;
    lap.number = 0;
    lap.startedAtMs = 0;
    lap.endedAtMs = plan.lapDurationMs();
    lap.durationMs = plan.lapDurationMs();
    lap.type = SessionLapType::timed;
    // The speed unit is the caller's, while temperature and pressure units come from the first
    // section's session, even if later sessions differ.
    DisplayUnitPreferences units{.speedUnit = speedUnit};
    if (firstUnits) {
        units.temperatureUnit = firstUnits->temperatureUnit;
        units.pressureUnit = firstUnits->pressureUnit;
    }
    // One shared vector of handles serves all three lists, so the sources are held until the last
    // of these lists is gone.
    auto keep = std::make_shared<std::vector<std::shared_ptr<const void>>>(std::move(keepAlive));
    return OptimalReferencePlayback{lap,
                                    SessionPlaybackData::make({.gpsSamples = GpsSampleList(std::move(gps), keep),
                                                               .obdSamples = TelemetrySampleList(std::move(vehicle), keep),
                                                               .heartRateSamples = HeartRateSampleList(std::move(heartRate), keep),
                                                               .speedUnit = speedUnit,
                                                               .displayUnits = units,
                                                               .coastProfile = coastProfile,
                                                               .vehicleType = vehicleType,
                                                               .isSyntheticGearCalibrating = isSyntheticGearCalibrating})};
}

} // namespace quintrel
