/*
 * Builds extra channels whose times never go backwards and makes the column names they are written
 * under. Sorting is done only when the input needs it, and a channel's name joins the slug of its
 * id to a cleaned unit.
 */
#include "quintrel_core/features/session_import/domain/parsed_import_extra_channel.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace quintrel {

ParsedImportExtraChannel ParsedImportExtraChannel::timeOrdered(const QString &id, QList<qint64> times,
                                                               const QString &unit, QList<double> values)
{
    const qsizetype n = std::min(times.size(), values.size());
    // Unequal lengths also take the copying path below, even when sorted, because that path is
    // what cuts both lists to n: 5 times with 3 values give 3 pairs.
    bool inOrder = times.size() == n && values.size() == n;
    for (qsizetype i = 1; inOrder && i < n; ++i)
        inOrder = times[i] >= times[i - 1];
    if (inOrder)
        return {id, unit, std::move(times), std::move(values)};

    // Sorting indices keeps each time with its value, and the stable sort keeps equal times in
    // input order: times 30, 10, 10 give the order 1, 2, 0.
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return times[a] < times[b]; });
    QList<qint64> sortedTimes;
    QList<double> sortedValues;
    sortedTimes.reserve(n);
    sortedValues.reserve(n);
    for (qsizetype i : order) {
        sortedTimes.append(times[i]);
        sortedValues.append(values[i]);
    }
    return {id, unit, std::move(sortedTimes), std::move(sortedValues)};
}

QString ParsedImportExtraChannel::slugify(QStringView text)
{
    QString out;
    out.reserve(text.size());
    // Held back until the next kept character, so "Oil  Temp (C)" gives "oil_temp_c" with no
    // trailing "_".
    bool pendingSeparator = false;
    for (QChar c : text) {
        const QChar lower = c.toLower();
        const char16_t u = lower.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            if (pendingSeparator && !out.isEmpty())
                out.append(QLatin1Char('_'));
            pendingSeparator = false;
            out.append(lower);
        } else {
            pendingSeparator = true;
        }
    }
    return out;
}

QString ParsedImportExtraChannel::columnToken() const
{
    QString cleaned = unit;
    // These characters become spaces, which simplified() then trims: "(m/s)" ends as "m/s".
    for (QChar &c : cleaned) {
        if (c == QLatin1Char(',') || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('\r')
            || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    cleaned = cleaned.simplified();
    const QString slug = slugify(id);
    if (cleaned.isEmpty())
        return slug;
    return slug + QLatin1Char('(') + cleaned + QLatin1Char(')');
}

} // namespace quintrel
