/*
 * Formats lap times, session durations and deltas as text, and picks out unusually slow timed
 * laps. The formatters mostly work on integers: a value is brought to its shown precision or split
 * by division, and the sign is decided separately. formatLapDeltaSeconds hands its value on to
 * formatSignedSeconds, so both follow the same sign rule.
 */
#include "quintrel_core/features/laps/domain/lap_time_format.h"

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quintrel {

namespace {

// Pads to at least two digits; longer numbers are left whole.
QString padded(qint64 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

// Negative durations keep their sign in front of the form of their magnitude, unless that
// form reads zero: "-00:00" would claim a lead nobody had.
QString signPrefix(qint64 micros, qint64 shownMagnitude)
{
    return micros < 0 && shownMagnitude != 0 ? QStringLiteral("-") : QString();
}

} // namespace

QString formatLapDurationMs(qint64 milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0;
    // Rounds to hundredths before splitting, so a carry reaches the larger units: 59996 ms becomes
    // 6000 hundredths and reads "1:00.00", not "0:60.00".
    const qint64 h = roundHalfAwayFromZero(static_cast<double>(milliseconds) * 1000.0 / 10000.0);
    const qint64 hours = h / 360000;
    // Total minutes less those already in the hours: 62 minutes with one hour leaves 2.
    const qint64 minutes = h / 6000 - hours * 60;
    const qint64 seconds = (h / 100) % 60;
    const qint64 centis = h % 100;
    if (hours == 0)
        return QString::number(minutes) + u':' + padded(seconds) + u'.' + padded(centis);
    return QString::number(hours) + u':' + padded(minutes) + u':' + padded(seconds) + u'.' + padded(centis);
}

QString formatSessionDuration(std::chrono::microseconds duration)
{
    // Splits the magnitude, as division of a negative would give negative parts. For -3723.9 s
    // that is 1, 2 and 3, shown as "-1:02:03".
    const qint64 micros = std::llabs(duration.count());
    const qint64 hours = micros / 3600000000LL;
    const qint64 minutes = micros / 60000000LL - hours * 60;
    const qint64 seconds = micros / 1000000LL - (micros / 60000000LL) * 60;
    // The sign looks at whole seconds, so -0.4 s reads "00:00".
    const QString sign = signPrefix(duration.count(), micros / 1000000LL);
    if (hours != 0)
        return sign + QString::number(hours) + u':' + padded(minutes) + u':' + padded(seconds);
    return sign + padded(minutes) + u':' + padded(seconds);
}

// A positive duration under one millisecond is not empty text, since the check looks at
// microseconds; it reads as zero seconds.
QString formatLiveShareSectorSeconds(std::chrono::microseconds duration)
{
    if (duration.count() <= 0)
        return QString();
    // Whole milliseconds as seconds, rounded from the stored double: 23.455 lies below its half.
    const qint64 milliseconds = duration.count() / 1000;
    return fixedDouble(static_cast<double>(milliseconds) / 1000.0, 2);
}

QString formatSignedSeconds(std::chrono::microseconds duration, bool withUnit)
{
    const QString unit = withUnit ? QStringLiteral("s") : QString();
    const qint64 micros = duration.count();
    // Only an exact zero has no side: 4 ms behind still reads "+0.00".
    if (micros == 0)
        return QStringLiteral("0.00") + unit;
    const QString sign = micros < 0 ? QStringLiteral("-") : QStringLiteral("+");
    return sign + fixedDouble(static_cast<double>(std::llabs(micros)) / 1000000.0, 2) + unit;
}

QString formatLapDeltaSeconds(std::optional<double> seconds, bool withUnit)
{
    // Non-finite values must leave here, because they have no integer microsecond value.
    if (!seconds || !std::isfinite(*seconds))
        return QStringLiteral("--");
    // A difference that rounds to zero microseconds, such as 0.0000004 s, becomes an exact zero
    // and loses its sign.
    const qint64 micros = roundHalfAwayFromZero(*seconds * 1000000.0);
    return formatSignedSeconds(std::chrono::microseconds(micros), withUnit);
}

std::vector<int> outlierTimedLapNumbers(const std::vector<SessionLapSummary> &laps)
{
    // Points into laps, which stays unchanged while the pointers are in use.
    std::vector<const SessionLapSummary *> kept;
    for (const SessionLapSummary &lap : laps) {
        if (lap.type == SessionLapType::timed && lap.durationMs > 0)
            kept.push_back(&lap);
    }
    std::vector<int> outliers;
    if (kept.size() < 3)
        return outliers;
    qint64 fastest = kept.front()->durationMs;
    for (const SessionLapSummary *lap : kept)
        fastest = std::min(fastest, lap->durationMs);
    for (const SessionLapSummary *lap : kept) {
        // The limit is exclusive: with a fastest lap of 80 s, 160 s passes and 170 s is an
        // outlier.
        if (static_cast<double>(lap->durationMs) > 2.0 * static_cast<double>(fastest))
            outliers.push_back(lap->number);
    }
    return outliers;
}

} // namespace quintrel
