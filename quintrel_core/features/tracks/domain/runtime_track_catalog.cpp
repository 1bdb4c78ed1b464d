/*
 * Keeps the merged track list and a hash index over it, rebuilding both when the catalogue tracks
 * are replaced and then announcing the change. A rebuild makes a new list instead of editing the
 * old one, so a snapshot taken earlier keeps its contents. Lookups return copies, and list order
 * decides which entry wins when ids repeat. Ranking works on the tracks it is handed and touches
 * no catalogue state.
 */
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"

#include "quintrel_core/platform/geo/geodesy.h"

#include <algorithm>

namespace quintrel {

namespace {

QString exactLayoutKey(const QString &trackId, const QString &layoutId)
{
    // The null character keeps the parts apart: without it, ids a and bc would give the same key
    // as ab and c.
    return trackId + QChar(u'\0') + layoutId;
}

} // namespace

// Starts with an empty list rather than a null pointer, because tracks() dereferences it
// unchecked.
RuntimeTrackCatalog::RuntimeTrackCatalog()
    : m_merged(std::make_shared<const std::vector<TestTrack>>())
{
}

RuntimeTrackCatalog &RuntimeTrackCatalog::shared()
{
    static RuntimeTrackCatalog catalog;
    return catalog;
}

void RuntimeTrackCatalog::replaceTracks(std::vector<TestTrack> tracks)
{
    m_assetTracks = std::move(tracks);
    remerge();
}

void RuntimeTrackCatalog::remerge()
{
    auto merged = std::make_shared<std::vector<TestTrack>>(m_assetTracks);
    merged->insert(merged->end(), m_customTracks.begin(), m_customTracks.end());
    QHash<QString, size_t> index;
    for (size_t i = 0; i < merged->size(); ++i) {
        const TestTrack &track = (*merged)[i];
        if (!track.layoutId || track.layoutId->isEmpty())
            continue;
        const QString key = exactLayoutKey(track.id, *track.layoutId);
        // The first track with a key wins, in line with trackForId.
        if (!index.contains(key))
            index.insert(key, i);
    }
    // The index holds positions in this list, so both are replaced together, before the change is
    // published. A reference from tracks() dies with the old list unless a snapshot still holds
    // it.
    m_merged = std::move(merged);
    m_byExactLayout = std::move(index);
    ++m_revision;
    m_changes.publish(std::monostate{});
}

std::optional<TestTrack> RuntimeTrackCatalog::trackForId(const QString &trackId) const
{
    for (const TestTrack &track : *m_merged) {
        if (track.id == trackId)
            return track;
    }
    return std::nullopt;
}

std::optional<TestTrack> RuntimeTrackCatalog::trackForExactLayout(const QString &trackId, const QString &layoutId) const
{
    const auto it = m_byExactLayout.constFind(exactLayoutKey(trackId, layoutId));
    if (it == m_byExactLayout.constEnd())
        return std::nullopt;
    return (*m_merged)[*it];
}

std::optional<TestTrack> RuntimeTrackCatalog::trackForLayout(const QString &trackId,
                                                             const std::optional<QString> &layoutId) const
{
    if (layoutId && !layoutId->isEmpty()) {
        if (auto exact = trackForExactLayout(trackId, *layoutId))
            return exact;
    }
    return trackForId(trackId);
}

std::vector<RankedTrack> rankTracksByProximity(const std::vector<TestTrack> &tracks, TrackLocation location)
{
    std::vector<RankedTrack> ranked;
    ranked.reserve(tracks.size());
    for (const TestTrack &track : tracks) {
        std::optional<double> distance;
        // Without a start/finish line the distance stays empty; a 0 would rank the track as
        // nearest.
        if (track.startFinishLine)
            distance = haversineMetres(location.latitude, location.longitude, track.startFinishLine->latitude,
                                       track.startFinishLine->longitude);
        ranked.push_back({track, distance});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedTrack &a, const RankedTrack &b) {
        if (a.distanceMetres && b.distanceMetres && *a.distanceMetres != *b.distanceMetres)
            return *a.distanceMetres < *b.distanceMetres;
        if (a.distanceMetres.has_value() != b.distanceMetres.has_value())
            return a.distanceMetres.has_value();
        if (a.track.id == b.track.id && a.track.isDefault != b.track.isDefault)
            return a.track.isDefault;
        return a.track.displayName().toLower() < b.track.displayName().toLower();
    });
    return ranked;
}

} // namespace quintrel
