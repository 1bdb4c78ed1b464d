#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <QtCore/QList>

#include <optional>
#include <vector>

namespace quintrel {

struct ParsedImportSession;

// One line of the lap comparison: a source lap, a lap this app timed, or both when matched.
struct ImportLapComparisonRow {
    std::optional<qint64> sourceDurationMs;
    std::optional<int> appLapNumber;
    std::optional<qint64> appDurationMs;

    std::optional<qint64> deltaMs() const
    {
        if (!sourceDurationMs || !appDurationMs)
            return std::nullopt;
        return *appDurationMs - *sourceDurationMs;
    }
    bool isMatched() const { return deltaMs().has_value(); }
    bool operator==(const ImportLapComparisonRow &) const = default;
};

struct ImportLapComparison {
    QList<ImportLapComparisonRow> rows; // in time order
    int sourceLapCount = 0;
    int appLapCount = 0;

    int matchedLapCount() const;
    bool allLapsMatched() const;
    // The matched delta of largest magnitude; the earlier row wins a tie.
    std::optional<qint64> largestDeltaMs() const;
    bool operator==(const ImportLapComparison &) const = default;
};

struct ImportLapPreview {
    std::vector<SessionLapSummary> laps;
    std::optional<ImportLapComparison> comparison; // none when the log has no usable lap of its own

    int timedLapCount() const;
    bool operator==(const ImportLapPreview &) const = default;
};

// What the worker times, without the session: its samples, shared and not copied, so that a long
// log is not held twice over while it is previewed or written.
struct ImportLapPreviewInput {
    TrackStartFinishLine startFinishLine;
    ImportSampleColumns samples; // those with a position are timed
    qint64 durationMs = 0;       // the last sample's time, positioned or not
    std::vector<qint64> sourceLapBoundariesMs;

    static ImportLapPreviewInput fromSession(const ParsedImportSession &session, const TrackStartFinishLine &line);
};

// Times the laps as the import will store them and compares them with the source's; pure.
ImportLapPreview runImportLapPreview(ImportLapPreviewInput input);

// Source laps are neighbouring boundaries at least 20 s apart; each pairs greedily with the timed
// lap that overlaps it most, when the overlap covers at least half of the shorter of the two.
std::optional<ImportLapComparison> compareImportedLaps(const std::vector<SessionLapSummary> &laps,
                                                       std::vector<qint64> sourceBoundariesMs);

} // namespace quintrel
