#pragma once

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace quintrel {

// A clock reading is a QDateTime read for its date and time fields only: the wall clock of some
// zone, not an instant. Offsets are whole minutes, positive east of Greenwich.

QDateTime fieldsAsUtc(const QDateTime &reading);
// The reading of a clock at that offset at the instant, as a local date-time of this device;
// none when those fields do not exist on this device's clock (a skipped daylight-saving hour).
std::optional<QDateTime> clockReadingOf(const QDateTime &instant, int offsetMinutes);
QDateTime instantOfClockReading(const QDateTime &reading, int offsetMinutes);
// The quarter-hour offset of the clock that showed the reading at the instant (-12:30 to +14:30).
std::optional<int> clockReadingUtcOffsetMinutes(const QDateTime &reading, const QDateTime &instant);
// The instant at which this device's local clock shows the reading.
QDateTime clockReadingOnThisDevice(const QDateTime &reading);
// The instant of the reading on the day (before, same or after) whose UTC time of day is given,
// preferring the offset closest to this device's.
std::optional<QDateTime> resolveClockReadingUtc(const QDateTime &reading, double utcSecondsOfDay);

struct ImportedSessionClock {
    std::optional<int> utcOffsetMinutes;
    QDateTime startedAt;
    QDateTime endedAt;
    bool operator==(const ImportedSessionClock &) const = default;
};
ImportedSessionClock importedSessionClock(qint64 durationMs, std::optional<int> offsetMinutes,
                                          const QDateTime &start);

// The local date-time at the UTC time of day t whose local calendar date is the given date.
std::optional<QDateTime> localTimeOnDay(const QDate &date, std::chrono::microseconds t);

// Instants a log can have been recorded at: from 1980 up to 2200. Later or earlier readings are
// a damaged or hostile file's, not a logger's.
bool isPlausibleLogInstant(qint64 msSinceEpoch);
bool isPlausibleLogDate(const QDate &date);

// "log-YYYYMMDD-HHMMSS" in a file name (not preceded by a letter or digit), as a reading.
std::optional<QDateTime> trackAddictFileNameClock(const QString &name);
// The reading with these calendar fields taken as UTC fields; none for a date that does not exist.
std::optional<QDateTime> compactClockStampReading(int year, int month, int day, int hour, int minute, int second);

} // namespace quintrel
