/*
 * Times the laps of a log against a start/finish line and sets them beside the laps the log itself
 * names. The positioned samples go into a table, the lap processor computes laps from it, and
 * compareImportedLaps() pairs those with the source's by overlap in time. Both sides must
 * therefore count milliseconds from the same origin. The counts and the largest difference are
 * worked out from the finished rows on request.
 */
#include "quintrel_core/features/session_import/domain/import_lap_preview.h"

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quintrel {

namespace {

// Boundaries closer than this form no source lap: 0, 5,000 and 95,000 give one lap of 90,000 ms,
// not two.
constexpr qint64 kMinSourceLapMs = 20'000;

} // namespace

int ImportLapComparison::matchedLapCount() const
{
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const auto &row) { return row.isMatched(); }));
}

bool ImportLapComparison::allLapsMatched() const
{
    const int matched = matchedLapCount();
    // Both totals are checked because a lap left over on either side means the two disagree; a
    // comparison without laps counts as matched.
    return matched == sourceLapCount && matched == appLapCount;
}

std::optional<qint64> ImportLapComparison::largestDeltaMs() const
{
    std::optional<qint64> largest;
    for (const auto &row : rows) {
        const auto delta = row.deltaMs();
        // Magnitudes are compared but the sign is kept, so of -300 and 200 the result is -300,
        // meaning the app's lap was shorter.
        if (delta && (!largest || std::abs(*delta) > std::abs(*largest)))
            largest = delta;
    }
    return largest;
}

int ImportLapPreview::timedLapCount() const
{
    return static_cast<int>(
        std::count_if(laps.begin(), laps.end(), [](const auto &lap) { return lap.type == SessionLapType::timed; }));
}

ImportLapPreviewInput ImportLapPreviewInput::fromSession(const ParsedImportSession &session,
                                                         const TrackStartFinishLine &line)
{
    ImportLapPreviewInput input;
    input.startFinishLine = line;
    input.samples = session.samples;
    input.durationMs = session.durationMs();
    input.sourceLapBoundariesMs.assign(session.lapBoundariesMs.begin(), session.lapBoundariesMs.end());
    return input;
}

ImportLapPreview runImportLapPreview(ImportLapPreviewInput input)
{
    // Columns, not records: a record per fix costs about 500 bytes, several times the log's text.
    const ImportSampleColumns &samples = input.samples;
    // The fixes are counted first so that the table builder knows its size up front.
    qsizetype fixes = 0;
    for (qsizetype i = 0; i < samples.size(); ++i)
        fixes += samples.hasGps(i) ? 1 : 0;
    GpsSampleTableBuilder rows(static_cast<int>(fixes));
    // A column that no sample filled comes back as null. The two position columns can be read
    // unchecked below because hasGps() has already passed for that row; the optional ones are
    // tested.
    const auto *latitudes = samples.column(&ParsedImportSample::latitude);
    const auto *longitudes = samples.column(&ParsedImportSample::longitude);
    const auto *speeds = samples.column(&ParsedImportSample::speedKph);
    const auto *accuracies = samples.column(&ParsedImportSample::horizontalAccuracyMetres);
    for (qsizetype i = 0; fixes > 0 && i < samples.size(); ++i) {
        if (!samples.hasGps(i))
            continue;
        GpsSampleRecord r;
        r.elapsedMs = samples.elapsedMs(i);
        // The instant is built from the elapsed time alone, so the result does not depend on when
        // the log was recorded.
        r.timestamp = SampleInstant{r.elapsedMs * 1000, true};
        r.latitude = *latitudes[i];
        r.longitude = *longitudes[i];
        if (speeds)
            r.speedKph = speeds[i];
        if (accuracies)
            r.horizontalAccuracyMetres = accuracies[i];
        r.deliveryLagMs = 0;
        rows.add(r);
    }
    const GpsSampleTablePtr table = rows.build();
    // The table holds the fixes now; the share of the samples would only keep them alive.
    input.samples = {};
    ImportLapPreview preview;
    preview.laps = recomputeRecordedLaps(table->rows(), input.startFinishLine, std::chrono::milliseconds(input.durationMs));
    preview.comparison = compareImportedLaps(preview.laps, input.sourceLapBoundariesMs);
    return preview;
}

std::optional<ImportLapComparison> compareImportedLaps(const std::vector<SessionLapSummary> &laps,
                                                       std::vector<qint64> sourceBoundariesMs)
{
    // Neighbours are only meaningful in ascending order; the list is a copy, so the caller's order
    // stays as it was.
    std::sort(sourceBoundariesMs.begin(), sourceBoundariesMs.end());
    struct SourceLap {
        qint64 startMs;
        qint64 endMs;
    };
    std::vector<SourceLap> sourceLaps;
    for (size_t i = 1; i < sourceBoundariesMs.size(); ++i) {
        const qint64 start = sourceBoundariesMs[i - 1];
        const qint64 end = sourceBoundariesMs[i];
        if (end > start && end - start >= kMinSourceLapMs)
            sourceLaps.push_back({start, end});
    }
    // No source lap means no comparison at all, which differs from a comparison in which nothing
    // matched.
    if (sourceLaps.empty())
        return std::nullopt;

    // Points into the caller's laps, which must stay put until the rows are filled. Laps without a
    // positive length are left out here and so from appLapCount too.
    std::vector<const SessionLapSummary *> timed;
    for (const auto &lap : laps) {
        if (lap.type == SessionLapType::timed && lap.startedAtMs < lap.endedAtMs)
            timed.push_back(&lap);
    }
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto *a, const auto *b) { return a->startedAtMs < b->startedAtMs; });

    struct PlacedRow {
        qint64 atMs;
        ImportLapComparisonRow row;
    };
    std::vector<PlacedRow> placed;
    std::vector<bool> paired(timed.size(), false);
    for (const auto &source : sourceLaps) {
        const qint64 sourceDuration = source.endMs - source.startMs;
        qint64 bestOverlap = 0;
        std::optional<size_t> best;
        for (size_t j = 0; j < timed.size(); ++j) {
            if (paired[j])
                continue;
            const auto &lap = *timed[j];
            // Negative when the two do not touch, which the test below then rejects.
            const qint64 overlap = std::min(source.endMs, lap.endedAtMs) - std::max(source.startMs, lap.startedAtMs);
            const qint64 shorter = std::min(sourceDuration, lap.endedAtMs - lap.startedAtMs);
            // For a source lap 0 to 90,000, a timed lap 40,000 to 130,000 overlaps by 50,000 and
            // passes, as 100,000 >= 90,000; one from 50,000 to 140,000 overlaps by 40,000 and
            // fails. On equal overlap the lap that starts earlier stays.
            if (2 * overlap >= shorter && overlap > bestOverlap) {
                bestOverlap = overlap;
                best = j;
            }
        }
        ImportLapComparisonRow row{sourceDuration, std::nullopt, std::nullopt};
        if (best) {
            // A timed lap is used once. Source laps choose in time order and a choice is not
            // revisited, even if a later source lap would overlap it more.
            paired[*best] = true;
            row.appLapNumber = timed[*best]->number;
            row.appDurationMs = timed[*best]->durationMs;
        }
        placed.push_back({source.startMs, row});
    }
    // Timed laps that no source lap took get rows of their own, without a source duration.
    for (size_t j = 0; j < timed.size(); ++j) {
        if (!paired[j])
            placed.push_back({timed[j]->startedAtMs, {std::nullopt, timed[j]->number, timed[j]->durationMs}});
    }
    // A matched row stands at the source lap's start. When two rows share a time, the stable sort
    // puts the one with a source lap first, as those were added first.
    std::stable_sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.atMs < b.atMs; });

    ImportLapComparison comparison;
    for (const auto &p : placed)
        comparison.rows.append(p.row);
    comparison.sourceLapCount = static_cast<int>(sourceLaps.size());
    comparison.appLapCount = static_cast<int>(timed.size());
    return comparison;
}

} // namespace quintrel
