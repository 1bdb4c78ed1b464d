/*
 * Builds the display text and selection id of a track layout, adding the layout part just when it
 * is present and non-empty, so neither ends in a dangling separator.
 */
#include "quintrel_core/features/tracks/domain/test_track.h"

namespace quintrel {

QString venueDisplayName(const QString &trackName, const std::optional<QString> &layoutName)
{
    if (layoutName && !layoutName->isEmpty())
        return trackName + QStringLiteral(" \u00B7 ") + *layoutName;
    return trackName;
}

QString TestTrack::displayName() const
{
    return venueDisplayName(name, layoutName);
}

QString TestTrack::selectionId() const
{
    if (layoutId && !layoutId->isEmpty())
        return id + u'/' + *layoutId;
    return id;
}

} // namespace quintrel
