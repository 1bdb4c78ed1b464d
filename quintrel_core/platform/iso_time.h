#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// "2026-01-02T03:04:05.123Z", with three more digits when the microsecond part is not zero.
QString isoUtcTextFromUs(qint64 utcUs);

// Parses an ISO-8601 date with an optional time ("T" or a space), fraction and offset ("Z",
// "+02:00", "+0200", "+02"). A time without an offset is local time. Gives microseconds
// since the epoch in UTC, or nullopt.
std::optional<qint64> parseIsoDateTimeUs(const QString &text);

} // namespace quintrel
