#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One file of a sound recorder as the chunk chaining sees it. `timecoded` is set for files
// that carry a creation time of their own.
struct RecorderChunk {
    std::optional<qint64> durationMs;
    QString folder;
    std::optional<qint64> startedAtUs; // microseconds since the epoch
    bool timecoded = false;
};

// Chains the chunk files a recorder split one recording into: each chunk is followed by the
// chunk of its folder that starts closest (within 5 s) to its end. Chains hold indexes into
// `chunks` in recording order; timed chains come first by start, then one chain per untimed
// chunk. Every chunk is in exactly one chain.
QList<QList<qsizetype>> chainRecordingChunks(const QList<RecorderChunk> &chunks);

} // namespace quintrel
