#pragma once

#include <QtCore/QString>

namespace quintrel {

// Database diagnostics name a statement by its operation, table and a hash, never its text.
class SqlSanitizer {
public:
    static QString normalize(const QString &sql, qsizetype maxLength);
    // FNV-1a over the UTF-16 code units of the normalized text, 8 lowercase hex digits.
    static QString hash(const QString &sql);
    static QString tableHint(const QString &sql);
};

} // namespace quintrel
