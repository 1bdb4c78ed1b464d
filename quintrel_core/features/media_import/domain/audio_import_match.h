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

    bool operator==(const AudioImportMatch &) const = default;
};

using AudioImportMatchPtr = std::shared_ptr<const AudioImportMatch>;

} // namespace quintrel
