#pragma once

#include "quintrel_core/features/session_import/domain/import_source_file.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>

namespace quintrel {

// Reads picked files for an import. A file over its limit is refused by its size before any of
// it is read ("<name>: file is too large to import", ImportTooLargeError); one that cannot be
// read fails with ImportParseException. This is the one place that size-checks picked files.
class ImportFileReader {
public:
    // The limit for a file, from its first four bytes (zip archives and text logs differ).
    using LimitForHead = std::function<qint64(const QByteArray &head)>;

    static QByteArray readBytes(const QString &path, qint64 maxBytes);
    static QByteArray readBytes(const QString &path, const LimitForHead &limitFor);
    // Strict UTF-8 after an optional byte order mark; Latin-1 when that fails (older loggers).
    static QString decodeText(const QByteArray &bytes);
    // A text log, within the registry's text limit.
    static ImportSourceFile readText(const QString &path);
};

} // namespace quintrel
