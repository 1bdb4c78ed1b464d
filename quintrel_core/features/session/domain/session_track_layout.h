#pragma once

#include "quintrel_core/features/tracks/domain/test_track.h"

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;

// Comparison key of a track layout; sessions without a layout id compare as the catalogue's layout.
struct TrackLayoutKey {
    std::optional<QString> layoutId;
    QString trackId;
    bool operator==(const TrackLayoutKey &) const = default;
};

struct ResolvedTrackLayout {
    std::optional<TestTrack> track; // none when the layout id was given
    TrackLayoutKey key;
};

ResolvedTrackLayout resolveTrackLayout(const QString &trackId, const std::optional<QString> &layoutId,
                                       const RuntimeTrackCatalog &catalog);
TrackLayoutKey trackLayoutKey(const QString &trackId, const std::optional<QString> &layoutId,
                              const RuntimeTrackCatalog &catalog);
std::optional<QString> sessionLayoutDisplayName(const QString &trackId, const std::optional<QString> &layoutId,
                                                const std::optional<QString> &layoutName,
                                                const RuntimeTrackCatalog &catalog);
// The same over a catalogue snapshot, for workers; without one only the stored name can be shown.
std::optional<QString> sessionLayoutDisplayName(const QString &trackId, const std::optional<QString> &layoutId,
                                                const std::optional<QString> &layoutName,
                                                const std::vector<TestTrack> *tracks);

} // namespace quintrel
