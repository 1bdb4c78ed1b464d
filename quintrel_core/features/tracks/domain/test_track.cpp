#include "quintrel_core/features/tracks/domain/test_track.h"

namespace quintrel {

QString TestTrack::displayName() const
{
    if (layoutName && !layoutName->isEmpty())
        return name + QStringLiteral(" \u00B7 ") + *layoutName;
    return name;
}

QString TestTrack::selectionId() const
{
    if (layoutId && !layoutId->isEmpty())
        return id + u'/' + *layoutId;
    return id;
}

} // namespace quintrel
