#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace quintrel {

// One numeric series that is not a sample field. elapsedMs is non-decreasing and as long as
// values (timeOrdered establishes both).
struct ParsedImportExtraChannel {
    QString id;
    QString unit;
    QList<qint64> elapsedMs;
    QList<double> values;

    static ParsedImportExtraChannel timeOrdered(const QString &id, QList<qint64> times, const QString &unit,
                                                QList<double> values);
    // Lower case; runs outside a-z and 0-9 become one "_"; no leading or trailing "_".
    static QString slugify(QStringView text);
    // Column name under which the channel is written: slug, then the cleaned unit in parentheses.
    QString columnToken() const;

    bool operator==(const ParsedImportExtraChannel &) const = default;
};

} // namespace quintrel
