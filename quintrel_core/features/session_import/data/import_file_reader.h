#pragma once

#include "quintrel_core/features/session_import/domain/import_source_file.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace quintrel {

// Reads picked files for an import. A file over its limit is refused by its size before any of
// it is read ("<name>: file is too large to import", ImportTooLargeError); one that cannot be
// read fails with ImportParseException.
class ImportFileReader {
public:
    static QByteArray readBytes(const QString &path, qint64 maxBytes);
    // UTF-8 when the bytes are valid UTF-8, else Latin-1 (older loggers write it).
    static QString decodeText(const QByteArray &bytes);
    // A text log, within the registry's text limit.
    static ImportSourceFile readText(const QString &path);
};

} // namespace quintrel
