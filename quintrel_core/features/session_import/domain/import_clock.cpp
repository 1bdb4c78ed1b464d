/*
 * Converts between wall-clock readings and instants. Most conversions place the reading's fields
 * on the UTC scale first, so that an offset becomes a plain difference, free of this device's
 * daylight-saving rules. Where no instant or reading fits, the functions return nothing, except
 * importedSessionClock, which falls back to this device's own clock.
 */
#include "quintrel_core/features/session_import/domain/import_clock.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <cmath>
#include <cstdlib>

namespace quintrel {

namespace {
constexpr qint64 kMinOffsetUs = -45'000'000'000LL;
constexpr qint64 kMaxOffsetUs = 52'200'000'000LL;

qint64 quarterHoursOfSeconds(qint64 seconds)
{
    // Halves away from zero.
    const qint64 twice = seconds * 2;
    // Working with doubled seconds keeps the half exact: 450 s gives (900 + 900) / 1800 = 1, 449 s
    // gives 0, and -450 s gives -1.
    const qint64 q = (std::llabs(twice) + 900) / 1800;
    return seconds < 0 ? -q : q;
}
} // namespace

QDateTime fieldsAsUtc(const QDateTime &reading)
{
    return QDateTime(reading.date(), reading.time(), Qt::UTC);
}

std::optional<QDateTime> clockReadingOf(const QDateTime &instant, int offsetMinutes)
{
    const QDateTime shifted = instant.toUTC().addSecs(qint64(offsetMinutes) * 60);
    const QDateTime local(shifted.date(), shifted.time(), Qt::LocalTime);
    // Qt may move a time in a skipped hour instead of marking it invalid, so the fields are
    // compared as well.
    if (!local.isValid() || fieldsAsUtc(local) != shifted)
        return std::nullopt;
    return local;
}

// Inverse of clockReadingOf: 10:00 at offset 120 is 08:00 UTC.
QDateTime instantOfClockReading(const QDateTime &reading, int offsetMinutes)
{
    return fieldsAsUtc(reading).addSecs(-qint64(offsetMinutes) * 60);
}

std::optional<int> clockReadingUtcOffsetMinutes(const QDateTime &reading, const QDateTime &instant)
{
    if (!reading.isValid() || !instant.isValid())
        return std::nullopt;
    // A reading of 14:00 at 12:07 UTC differs by 6780 s, which rounds to 8 quarter hours, or 120
    // minutes. The limits apply to the difference before rounding.
    const qint64 d = (fieldsAsUtc(reading).toMSecsSinceEpoch() - instant.toMSecsSinceEpoch()) * 1000;
    if (d < kMinOffsetUs || d > kMaxOffsetUs)
        return std::nullopt;
    const qint64 seconds = d / 1'000'000;
    return static_cast<int>(quarterHoursOfSeconds(seconds) * 15);
}

QDateTime clockReadingOnThisDevice(const QDateTime &reading)
{
    return QDateTime(reading.date(), reading.time(), Qt::LocalTime).toUTC();
}

// Tries the time of day on three UTC dates and keeps those whose offset is possible. For a reading
// of 00:30 and 81000 s (22:30), the same day would need -22 h, so the day before with +2 h is
// chosen.
std::optional<QDateTime> resolveClockReadingUtc(const QDateTime &reading, double x)
{
    if (!std::isfinite(x) || x < 0 || x >= 86400.0 || !reading.isValid())
        return std::nullopt;
    const qint64 a = std::llround(x * 1'000'000.0);
    const qint64 deviceOffsetUs =
        qint64(QDateTime(reading.date(), reading.time(), Qt::LocalTime).offsetFromUtc()) * 1'000'000;
    const qint64 midnightUs = QDateTime(reading.date(), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
    const qint64 fieldsUs = fieldsAsUtc(reading).toMSecsSinceEpoch() * 1000;
    std::optional<qint64> best;
    qint64 bestDistance = 0;
    for (int shift = -1; shift <= 1; ++shift) {
        const qint64 candidate = midnightUs + qint64(shift) * 86'400'000'000LL + a;
        const qint64 b = fieldsUs - candidate;
        if (b < kMinOffsetUs || b > kMaxOffsetUs)
            continue;
        const qint64 nearestQuarter = quarterHoursOfSeconds(b / 1'000'000) * 900 * 1'000'000;
        // Real offsets are multiples of a quarter hour; up to one minute of disagreement between
        // the two clocks is tolerated.
        if (std::llabs(b - nearestQuarter) > 60'000'000)
            continue;
        const qint64 distance = std::llabs(b - deviceOffsetUs);
        // The allowed span is wider than 24 hours, so two days can both fit, for example with -11
        // h and +13 h; a device at +12 h then selects +13 h. On a tie the earlier day stays.
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    if (!best)
        return std::nullopt;
    // Rounds down for times before 1970 too: -1 µs becomes -1 ms, where plain division would give
    // 0.
    const qint64 ms = *best >= 0 ? *best / 1000 : -((-*best + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

ImportedSessionClock importedSessionClock(qint64 durationMs, std::optional<int> offsetMinutes, const QDateTime &start)
{
    if (offsetMinutes) {
        const auto startReading = clockReadingOf(start, *offsetMinutes);
        const auto endReading = clockReadingOf(start.addMSecs(durationMs), *offsetMinutes);
        // The readings are stored as local times of this device, so a daylight-saving change
        // between them would distort the duration. Readings of 01:30 and 03:30 across a skipped
        // hour are only one hour apart, and the offset is then given up.
        if (startReading && endReading && startReading->msecsTo(*endReading) == durationMs)
            return {offsetMinutes, *startReading, *endReading};
    }
    const QDateTime local = start.toLocalTime();
    return {std::nullopt, local, local.addMSecs(durationMs)};
}

std::optional<QDateTime> localTimeOnDay(const QDate &date, std::chrono::microseconds t)
{
    if (!date.isValid())
        return std::nullopt;
    // The local date can differ from the UTC date by a day: at +10:00, 20:00 UTC belongs to the
    // next local date, so the previous UTC day matches.
    for (int shift = -1; shift <= 1; ++shift) {
        const QDateTime utc = QDateTime(date.addDays(shift), QTime(0, 0), Qt::UTC)
                                  .addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
        const QDateTime local = utc.toLocalTime();
        if (local.date() == date)
            return local;
    }
    return std::nullopt;
}

namespace {
constexpr qint64 kFirstPlausibleLogMs = 315'532'800'000LL; // 1980-01-01T00:00:00Z
constexpr qint64 kEndOfPlausibleLogMs = 7'258'118'400'000LL; // 2200-01-01T00:00:00Z
} // namespace

bool isPlausibleLogInstant(qint64 msSinceEpoch)
{
    return msSinceEpoch >= kFirstPlausibleLogMs && msSinceEpoch < kEndOfPlausibleLogMs;
}

bool isPlausibleLogDate(const QDate &date)
{
    return date.isValid() && date.year() >= 1980 && date.year() < 2200;
}

std::optional<QDateTime> trackAddictFileNameClock(const QString &name)
{
    // The lookbehind keeps "catalog-..." from matching, while "my_log-..." does match.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![a-z0-9])log-(\\d{4})(\\d{2})(\\d{2})-(\\d{2})(\\d{2})(\\d{2})"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return compactClockStampReading(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                                    match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
}

std::optional<QDateTime> compactClockStampReading(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // UTC has no skipped hours, so the fields are kept exactly.
    return QDateTime(date, time, Qt::UTC);
}

} // namespace quintrel
