#include "quintrel_core/features/session_import/domain/session_import_parser.h"

namespace quintrel {

ImportParseException::ImportParseException(const QString &message)
    : std::runtime_error(("ImportParseException: " + message).toStdString())
    , message_(message)
{
}

} // namespace quintrel
