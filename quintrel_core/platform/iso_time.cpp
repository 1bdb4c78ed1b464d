/*
 * Converts between microseconds since the epoch and ISO-8601 text. QDateTime works in
 * milliseconds, so both directions carry the finer digits separately.
 */
#include "quintrel_core/platform/iso_time.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

namespace quintrel {

QString isoUtcTextFromUs(qint64 utcUs)
{
    qint64 ms = utcUs / 1000;
    qint64 micros = utcUs % 1000;
    // Division truncates towards zero, so times before 1970 need a borrow. For -1 the parts 0 and
    // -1 become -1 ms and 999 µs, which gives "1969-12-31T23:59:59.999999Z".
    if (micros < 0) {
        micros += 1000;
        ms -= 1;
    }
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    text += u'Z';
    return text;
}

std::optional<qint64> parseIsoDateTimeUs(const QString &text)
{
    // Groups 1 to 3 are the date, 4 to 7 the time and its fraction, 8 a Z, and 9 to 11 the signed
    // offset. Renumber the captures below when a group is added.
    static const QRegularExpression pattern(QStringLiteral(
        R"re(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d+))?)?)?)?\s*(?:(Z|z)|([+-])(\d{2})(?::?(\d{2}))?)?\s*$)re"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks digits only; this rejects dates such as 30 February.
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (hour > 24 || minute > 59 || second > 59)
        return std::nullopt;
    qint64 micros = 0;
    // Fractions are cut or padded to six digits: "5" becomes 500000 and "1234567" becomes 123456.
    if (!m.captured(7).isEmpty())
        micros = m.captured(7).left(6).leftJustified(6, u'0').toLongLong();
    // 24:00 is the end of the day.
    const bool endOfDay = hour == 24;
    if (endOfDay && (minute || second || micros))
        return std::nullopt;
    QDateTime dt;
    const QTime time(endOfDay ? 0 : hour, minute, second);
    if (!m.captured(8).isEmpty()) {
        dt = QDateTime(date, time, QTimeZone::utc());
    } else if (!m.captured(9).isEmpty()) {
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
        const int offset = sign * (m.captured(10).toInt() * 3600 + (m.captured(11).isEmpty() ? 0 : m.captured(11).toInt() * 60));
        dt = QDateTime(date, time, QTimeZone(offset));
    } else {
        dt = QDateTime(date, time);
    }
    if (!dt.isValid())
        return std::nullopt;
    qint64 us = dt.toMSecsSinceEpoch() * 1000 + micros;
    // QTime has no hour 24, so the time was built as 00:00 and the day is added here:
    // 2026-01-02T24:00Z becomes 2026-01-03T00:00Z.
    if (endOfDay)
        us += 86'400'000'000LL;
    return us;
}

} // namespace quintrel
