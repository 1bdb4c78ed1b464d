#include "quintrel_core/features/session_import/domain/import_lap_preview.h"

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quintrel {

namespace {

constexpr qint64 kMinSourceLapMs = 20'000;

std::optional<double> lapPreviewColumnValue(double value)
{
    return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

} // namespace

int ImportLapComparison::matchedLapCount() const
{
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const auto &row) { return row.isMatched(); }));
}

bool ImportLapComparison::allLapsMatched() const
{
    const int matched = matchedLapCount();
    return matched == sourceLapCount && matched == appLapCount;
}

std::optional<qint64> ImportLapComparison::largestDeltaMs() const
{
    std::optional<qint64> largest;
    for (const auto &row : rows) {
        const auto delta = row.deltaMs();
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
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto fixCount = static_cast<size_t>(std::count_if(session.samples.begin(), session.samples.end(),
                                                            [](const ParsedImportSample &s) { return s.hasGps(); }));
    for (auto *column : {&input.latitudes, &input.longitudes, &input.speedsKph, &input.horizontalAccuraciesMetres})
        column->reserve(fixCount);
    input.elapsedMs.reserve(fixCount);
    for (const auto &sample : session.samples) {
        if (!sample.hasGps())
            continue;
        input.elapsedMs.push_back(sample.elapsedMs);
        input.latitudes.push_back(*sample.latitude);
        input.longitudes.push_back(*sample.longitude);
        input.speedsKph.push_back(sample.speedKph.value_or(nan));
        input.horizontalAccuraciesMetres.push_back(sample.horizontalAccuracyMetres.value_or(nan));
    }
    input.durationMs = session.durationMs();
    input.sourceLapBoundariesMs.assign(session.lapBoundariesMs.begin(), session.lapBoundariesMs.end());
    return input;
}

ImportLapPreview runImportLapPreview(ImportLapPreviewInput input)
{
    // Columns, not records: a record per fix costs about 500 bytes, several times the log's text.
    GpsSampleTableBuilder rows(static_cast<int>(input.elapsedMs.size()));
    for (size_t i = 0; i < input.elapsedMs.size(); ++i) {
        GpsSampleRecord r;
        r.elapsedMs = input.elapsedMs[i];
        r.timestamp = SampleInstant{input.elapsedMs[i] * 1000, true};
        r.latitude = input.latitudes[i];
        r.longitude = input.longitudes[i];
        r.speedKph = lapPreviewColumnValue(input.speedsKph[i]);
        r.horizontalAccuracyMetres = lapPreviewColumnValue(input.horizontalAccuraciesMetres[i]);
        r.deliveryLagMs = 0;
        rows.add(r);
    }
    const GpsSampleTablePtr table = rows.build();
    // The table holds the fixes now; the input's copies would only add to the timing's peak.
    for (auto *column : {&input.latitudes, &input.longitudes, &input.speedsKph, &input.horizontalAccuraciesMetres})
        std::exchange(*column, {});
    std::exchange(input.elapsedMs, {});
    ImportLapPreview preview;
    preview.laps = recomputeRecordedLaps(table->rows(), input.startFinishLine, std::chrono::milliseconds(input.durationMs));
    preview.comparison = compareImportedLaps(preview.laps, input.sourceLapBoundariesMs);
    return preview;
}

std::optional<ImportLapComparison> compareImportedLaps(const std::vector<SessionLapSummary> &laps,
                                                       std::vector<qint64> sourceBoundariesMs)
{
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
    if (sourceLaps.empty())
        return std::nullopt;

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
            const qint64 overlap = std::min(source.endMs, lap.endedAtMs) - std::max(source.startMs, lap.startedAtMs);
            const qint64 shorter = std::min(sourceDuration, lap.endedAtMs - lap.startedAtMs);
            if (2 * overlap >= shorter && overlap > bestOverlap) {
                bestOverlap = overlap;
                best = j;
            }
        }
        ImportLapComparisonRow row{sourceDuration, std::nullopt, std::nullopt};
        if (best) {
            paired[*best] = true;
            row.appLapNumber = timed[*best]->number;
            row.appDurationMs = timed[*best]->durationMs;
        }
        placed.push_back({source.startMs, row});
    }
    for (size_t j = 0; j < timed.size(); ++j) {
        if (!paired[j])
            placed.push_back({timed[j]->startedAtMs, {std::nullopt, timed[j]->number, timed[j]->durationMs}});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.atMs < b.atMs; });

    ImportLapComparison comparison;
    for (const auto &p : placed)
        comparison.rows.append(p.row);
    comparison.sourceLapCount = static_cast<int>(sourceLaps.size());
    comparison.appLapCount = static_cast<int>(timed.size());
    return comparison;
}

} // namespace quintrel
