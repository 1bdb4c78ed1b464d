/*
 * Settles which layout a session belongs to and what name to show for it. An explicit, non-empty
 * layout id is taken as it stands, while a missing or empty one is looked up in the catalogue, so
 * both kinds end up as comparable keys. Display names take another path: the name stored with the
 * session comes first, then an exact catalogue match. The SessionRecordingSummary methods delegate
 * to these free functions, and their short overloads pass in the shared catalogue.
 */
#include "quintrel_core/features/session/domain/session_track_layout.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"

#include <algorithm>

namespace quintrel {

ResolvedTrackLayout resolveTrackLayout(const QString &trackId, const std::optional<QString> &layoutId,
                                       const RuntimeTrackCatalog &catalog)
{
    if (layoutId && !layoutId->isEmpty())
        return {std::nullopt, TrackLayoutKey{layoutId, trackId}};
    auto track = catalog.trackForLayout(trackId, std::nullopt);
    // The key must be built before the next line moves track away. For a track the catalogue
    // doesn't know, the layout id stays empty and the key rests on trackId alone.
    TrackLayoutKey key{track ? track->layoutId : std::nullopt, trackId};
    return {std::move(track), std::move(key)};
}

TrackLayoutKey trackLayoutKey(const QString &trackId, const std::optional<QString> &layoutId,
                              const RuntimeTrackCatalog &catalog)
{
    return resolveTrackLayout(trackId, layoutId, catalog).key;
}

std::optional<QString> sessionLayoutDisplayName(const QString &trackId, const std::optional<QString> &layoutId,
                                                const std::optional<QString> &layoutName,
                                                const RuntimeTrackCatalog &catalog)
{
    if (auto visible = visibleLayoutName(layoutName))
        return visible;
    // Unlike resolveTrackLayout, a missing layout id is not replaced by the catalogue's layout
    // here, so such a session shows no layout name.
    if (!layoutId || layoutId->isEmpty())
        return std::nullopt;
    const auto track = catalog.trackForExactLayout(trackId, *layoutId);
    return track ? visibleLayoutName(track->layoutName) : std::nullopt;
}

std::optional<QString> sessionLayoutDisplayName(const QString &trackId, const std::optional<QString> &layoutId,
                                                const std::optional<QString> &layoutName,
                                                const std::vector<TestTrack> *tracks)
{
    if (auto visible = visibleLayoutName(layoutName))
        return visible;
    if (!tracks || !layoutId || layoutId->isEmpty())
        return std::nullopt;
    // layoutId holds a non-empty value by now, so a track without a layout id can't match.
    const auto track = std::find_if(tracks->begin(), tracks->end(),
        [&](const TestTrack &t) { return t.id == trackId && t.layoutId == layoutId; });
    return track != tracks->end() ? visibleLayoutName(track->layoutName) : std::nullopt;
}

bool SessionRecordingSummary::isSameTrackLayout(const QString &otherTrackId, const std::optional<QString> &otherLayoutId,
                                                const RuntimeTrackCatalog &catalog) const
{
    if (trackId != otherTrackId)
        return false;
    if (layoutId == otherLayoutId)
        return true;
    // Reached only when the ids differ as stored. A missing id and "gp" still match if the
    // catalogue resolves the missing one to "gp"; two different non-empty ids never do.
    return trackLayoutKey(trackId, layoutId, catalog) == trackLayoutKey(otherTrackId, otherLayoutId, catalog);
}

bool SessionRecordingSummary::isSameTrackLayout(const QString &otherTrackId, const std::optional<QString> &otherLayoutId) const
{
    return isSameTrackLayout(otherTrackId, otherLayoutId, RuntimeTrackCatalog::shared());
}

std::optional<QString> SessionRecordingSummary::displayLayoutName(const RuntimeTrackCatalog &catalog) const
{
    return sessionLayoutDisplayName(trackId, layoutId, layoutName, catalog);
}

std::optional<QString> SessionRecordingSummary::displayLayoutName() const
{
    return displayLayoutName(RuntimeTrackCatalog::shared());
}

} // namespace quintrel
