#pragma once

#include "quintrel_core/features/session_import/domain/import_sample_columns.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/tracks/domain/test_track.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

struct TrackMatchCandidate {
    TestTrack track;
    double score = 0; // 0.75 x crossing score + 0.25 x name similarity
    double distanceMetres = 0;
    int crossings = 0;
    int laps = 0;
    double nameSimilarity = 0;
    bool operator==(const TrackMatchCandidate &) const = default;
};

enum class TrackMatchConfidence { high, medium, low };

struct TrackMatchResult {
    QList<TrackMatchCandidate> candidates; // best first
    std::optional<TrackMatchCandidate> selected;
    std::optional<TrackMatchConfidence> confidence;
    // Where the log lies (the median of its fixes); none with fewer than two fixes.
    std::optional<TrackLocation> origin;
    bool operator==(const TrackMatchResult &) const = default;
};

// Layouts within 3 km of the log, scored on forward start/finish crossings and the log's track name.
TrackMatchResult resolveTrackCandidates(const std::vector<TestTrack> &tracks, const ImportSampleColumns &samples,
                                        std::optional<int> sourceLapCount, const std::optional<QString> &trackName);
double trackNameSimilarity(const std::optional<QString> &name, const TestTrack &track);
QSet<QString> trackNameTokens(const QString &text);
double trackTokenJaccard(const QSet<QString> &a, const QSet<QString> &b);
int countForwardCrossingsForTesting(const ImportSampleColumns &fixes, const TrackStartFinishLine &line);

} // namespace quintrel
