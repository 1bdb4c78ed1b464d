/*
 * Builds the refusal messages that readers throw and supplies the default for parsing handed-over
 * texts.
 */
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

namespace quintrel {

// what() carries the class name as a prefix, while message_ keeps the bare text so callers can
// show or trim it.
ImportParseException::ImportParseException(const QString &message)
    : std::runtime_error(("ImportParseException: " + message).toStdString())
    , message_(message)
{
}

ImportTooLargeError::ImportTooLargeError(const QString &fileName)
    : ImportTooLargeError(fileName, QStringLiteral("file is too large to import"))
{
}

ImportTooLargeError::ImportTooLargeError(const QString &fileName, const QString &reason)
    : ImportParseException(fileName + QStringLiteral(": ") + reason)
{
}

ParsedImportSession SessionImportParser::parseHandedOver(QList<ImportSourceFile> &files) const
{
    // A reader that does not override this leaves the texts untouched.
    return parse(files);
}

} // namespace quintrel
