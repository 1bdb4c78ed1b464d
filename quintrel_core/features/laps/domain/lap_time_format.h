#pragma once

#include <QtCore/QString>

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

struct SessionLapSummary;

// One text form per value, the same on every screen and overlay, independent of language.

// "1:23.46", or "1:02:03.45" from one hour on; negative times read as zero.
QString formatLapDurationMs(qint64 milliseconds);
// "00:59", or "1:02:03"; seconds truncated, and no sign on a negative that shows as zero.
QString formatSessionDuration(std::chrono::microseconds duration);
// "31.42", or empty text for a duration of zero or less.
QString formatLiveShareSectorSeconds(std::chrono::microseconds duration);
// "+0.12", "-1.23" ("-1.23s" with the unit), "0.00" for exactly zero.
QString formatSignedSeconds(std::chrono::microseconds duration, bool withUnit = false);
// As formatSignedSeconds, or "--" for a missing or non-finite value.
QString formatLapDeltaSeconds(std::optional<double> seconds, bool withUnit = false);

// Timed laps of positive duration more than twice as long as the fastest, in lap order;
// nothing with fewer than three such laps.
std::vector<int> outlierTimedLapNumbers(const std::vector<SessionLapSummary> &laps);

} // namespace quintrel
