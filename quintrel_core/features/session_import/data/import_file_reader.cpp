#include "quintrel_core/features/session_import/data/import_file_reader.h"

#include "quintrel_core/features/session_import/domain/session_import_parser.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

namespace quintrel {

QByteArray ImportFileReader::readBytes(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (info.size() > maxBytes)
        throw ImportTooLargeError(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportParseException(name + QStringLiteral(": file could not be read"));
    // The file may have grown since it was measured; never read past the limit.
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw ImportTooLargeError(name);
    if (file.error() != QFileDevice::NoError)
        throw ImportParseException(name + QStringLiteral(": file could not be read"));
    return bytes;
}

QString ImportFileReader::decodeText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

ImportSourceFile ImportFileReader::readText(const QString &path)
{
    return {QFileInfo(path).fileName(),
            decodeText(readBytes(path, SessionImportParserRegistry::kMaxTextChars))};
}

} // namespace quintrel
