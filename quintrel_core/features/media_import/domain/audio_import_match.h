#pragma once

#include "quintrel_core/features/media_import/domain/import_media_file.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

// One audio file of a chained recording.
struct AudioImportChunk {
    ImportMediaFile file;
    std::optional<QDateTime> startedAt;

    // startedAt plus the file's duration; none without both or for a duration below 1 ms.
    std::optional<QDateTime> endedAt() const
    {
        if (!startedAt || !file.durationMs || *file.durationMs <= 0)
            return std::nullopt;
        return startedAt->addMSecs(*file.durationMs);
    }

    bool operator==(const AudioImportChunk &) const = default;
};

// A candidate audio recording for a session. Shares are fractions of the session (0 to 1).
// Plans and screens tell candidates apart by identity (AudioImportMatchPtr).
struct AudioImportMatch {
    QList<AudioImportChunk> chunks;
    qint64 overlapMs = 0;
    double coverage = 0; // also the candidate's score
    // The share the files not yet imported cover, when some are already in the session.
    std::optional<double> remainingCoverage;

    // The chunk files' sizes, an unknown size counted as 0.
    qint64 totalSizeBytes() const
    {
        qint64 total = 0;
        for (const AudioImportChunk &chunk : chunks)
            total += chunk.file.sizeBytes.value_or(0);
        return total;
    }

    // The file of the first chunk; an empty file for a match without chunks.
    ImportMediaFile firstFile() const { return chunks.isEmpty() ? ImportMediaFile {} : chunks.first().file; }

    bool operator==(const AudioImportMatch &) const = default;
};

using AudioImportMatchPtr = std::shared_ptr<const AudioImportMatch>;

} // namespace quintrel
