#pragma once

#include "quintrel_core/features/laps/domain/track_outline.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/tracks/domain/test_track.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace quintrel {

class SessionStreamSource;

// The venue as driven on a day's fastest lap, and the catalogue's named corners of its layout.
struct SessionDayTrackOutline {
    std::vector<TrackNamedCorner> namedCorners;
    std::vector<TrackOutlinePoint> outline;
    bool operator==(const SessionDayTrackOutline &) const = default;
};

// Builds a day's outline from the GPS of the session that holds the day's best lap.
class PlaybackSessionDayTrackOutlineLoader {
public:
    using CatalogueLoader = std::function<QCoro::Task<std::vector<TestTrack>>()>;

    // The source must outlive the loader.
    PlaybackSessionDayTrackOutlineLoader(SessionStreamSource &source, CatalogueLoader catalogue);

    // Empty without a best lap; fails when the samples cannot be read. Corner names that
    // cannot be found leave the corners empty.
    QCoro::Task<SessionDayTrackOutline> load(SessionDayVenueGroup day);

private:
    QCoro::Task<std::vector<TrackNamedCorner>> namedCorners(SessionRecordingSummary session);

    SessionStreamSource &m_source;
    CatalogueLoader m_catalogue;
};

} // namespace quintrel
