/*
 * Reduces an SQL statement to short forms: a one-line text, a fixed-width hash and a guessed table
 * name. hash() works on the normalized text, so statements that differ only in the length or kind
 * of their whitespace runs share a hash, while tableHint() searches the statement as given.
 */
#include "quintrel_core/platform/sqlite/sql_sanitizer.h"

#include <QtCore/QRegularExpression>

#include <array>

namespace quintrel {

namespace {

const QRegularExpression &whitespace()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

} // namespace

QString SqlSanitizer::normalize(const QString &sql, qsizetype maxLength)
{
    QString out = QString(sql).replace(whitespace(), QStringLiteral(" ")).trimmed();
    if (out.size() > maxLength)
        out.truncate(maxLength);
    return out;
}

QString SqlSanitizer::hash(const QString &sql)
{
    const QString text = normalize(sql, 1'048'576);
    quint32 h = 2166136261u;
    for (QChar c : text) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0'));
}

QString SqlSanitizer::tableHint(const QString &sql)
{
    // The first match wins, so INSERT must come first: in "INSERT INTO a ... DO UPDATE SET" the
    // UPDATE pattern would give "SET", and in "INSERT INTO a SELECT * FROM b" the FROM pattern
    // would give "b".
    static const std::array<QRegularExpression, 5> patterns{
        QRegularExpression(R"(INSERT\s+(?:OR\s+\w+\s+)?INTO\s+"?(\w+))", QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(R"(UPDATE\s+(?:OR\s+\w+\s+)?"?(\w+))", QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(R"(DELETE\s+FROM\s+"?(\w+))", QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(R"(FROM\s+"?(\w+))", QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(R"(PRAGMA\s+"?(\w+))", QRegularExpression::CaseInsensitiveOption)};
    for (const auto &pattern : patterns) {
        const auto match = pattern.match(sql);
        if (match.hasMatch())
            return match.captured(1);
    }
    return QStringLiteral("unknown");
}

} // namespace quintrel
