#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

ImportParseException::ImportParseException(const QString &message)
    : std::runtime_error(("ImportParseException: " + message).toStdString())
    , message_(message)
{
}

ImportTooLargeError::ImportTooLargeError(const QString &fileName)
    : ImportParseException(fileName + QStringLiteral(": file is too large to import"))
{
}

} // namespace quintrel
