#pragma once

namespace quintrel {

// Why a day has no optimal lap, as the screens that offer one tell the user.
enum class DayOptimalUnavailableReason {
    notOwnSession,     // a day is made of the user's own sessions only
    unreadable,        // the day's sessions could not be read
    noSectorLines,     // the track has no sector split lines
    sectorLinesMissed, // the day's fastest lap crosses none of the split lines
    tooFewLaps,        // fewer than two usable laps all day
    noGps,
};

} // namespace quintrel
