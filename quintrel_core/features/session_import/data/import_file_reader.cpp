#include "quintrel_core/features/session_import/data/import_file_reader.h"

#include "quintrel_core/features/session_import/domain/session_import_parser.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <algorithm>

namespace quintrel {

QByteArray ImportFileReader::readBytes(const QString &path, qint64 maxBytes)
{
    return readBytes(path, [maxBytes](const QByteArray &) { return maxBytes; });
}

QByteArray ImportFileReader::readBytes(const QString &path, const LimitForHead &limitFor)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportParseException(name + QStringLiteral(": file could not be read"));
    const qint64 maxBytes = limitFor(file.peek(4));
    const qint64 size = file.size();
    if (size > maxBytes)
        throw ImportTooLargeError(name);
    // Read for the measured size, into a buffer of just that size (a read of that much rounds
    // its buffer up to a power of two), then in chunks: the file may have grown since, and
    // nothing past the limit is read.
    QByteArray bytes(std::max<qint64>(size, 0), Qt::Uninitialized);
    const qint64 got = size > 0 ? file.read(bytes.data(), size) : 0;
    bytes.resize(std::max<qint64>(got, 0));
    while (bytes.size() <= maxBytes && !file.atEnd() && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(std::min<qint64>(maxBytes + 1 - bytes.size(), 1 << 20));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (bytes.size() > maxBytes)
        throw ImportTooLargeError(name);
    if (file.error() != QFileDevice::NoError)
        throw ImportParseException(name + QStringLiteral(": file could not be read"));
    return bytes;
}

QString ImportFileReader::decodeText(const QByteArray &bytes)
{
    return decodeImportText(bytes);
}

ImportSourceFile ImportFileReader::readText(const QString &path)
{
    return {QFileInfo(path).fileName(),
            decodeText(readBytes(path, SessionImportParserRegistry::kMaxTextChars))};
}

} // namespace quintrel
