#pragma once

#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <functional>
#include <optional>

namespace quintrel {

// The unit of a "speed" column whose name carries none.
enum class AssumedSpeedUnit { mph, metresPerSecond };

struct RaceRenderParseResult {
    ImportSampleColumns samples;
    QList<qint64> lapBoundariesMs;
    ParsedImportMetadata metadata;
    QList<ImportWarning> warnings;
    QList<ParsedImportExtraChannel> extraChannels;
    ChannelSourceLabels channelSourceLabels;
};

struct RaceRenderOptions {
    // A lateral column named exactly "accel y" or "y" is positive to the left.
    bool accelYPositiveLeft = false;
    // A lap summary table whose rows give the lap count.
    std::optional<ImportSourceFile> lapSummaryFile;
    // Called once the log's rows are read and its text is no longer needed.
    std::function<void()> releaseText;
    ImportRowParts rowParts;
};

// Reads the loose CSV shape many lap-timer apps share: "#" comments, one header row with a
// latitude and a longitude column, then one row per sample. Throws ImportParseException.
RaceRenderParseResult parseRaceRenderStyleLog(const ImportSourceFile &file, AssumedSpeedUnit speedUnit,
                                              const RaceRenderOptions &options = {});

// "h:m:s", "m:s" or "s" with decimal parts, as seconds.
std::optional<double> clockTextToSeconds(QStringView text);

} // namespace quintrel
