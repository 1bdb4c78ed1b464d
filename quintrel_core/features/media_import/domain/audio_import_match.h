#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One audio file of a chained recording.
struct AudioImportChunk {
    QString fileName;
    std::optional<QDateTime> startTime;

    bool operator==(const AudioImportChunk &) const = default;
};

// A candidate audio recording for a session. Shares are fractions of the session (0 to 1).
struct AudioImportMatch {
    QList<AudioImportChunk> chunks;
    qint64 overlapMs = 0;
    double coverage = 0;
    // The share the files not yet imported cover, when some are already in the session.
    std::optional<double> remainingCoverage;

    bool operator==(const AudioImportMatch &) const = default;
};

} // namespace quintrel
