/*
 * Builds the what() text of the two cloud exceptions from their parts and keeps the parts for
 * callers to inspect.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"

namespace quintrel {

// The base class is initialised first, so the text is composed before the arguments are moved into
// the members. Without a message, trimming leaves "[plugin/code]" with no trailing space.
CloudBackendException::CloudBackendException(QString plugin, QString code, std::optional<QString> message)
    : std::runtime_error(
          (QStringLiteral("[") + plugin + u'/' + code + QStringLiteral("] ") + message.value_or(QString())).trimmed().toStdString())
    , m_plugin(std::move(plugin))
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

CallableFunctionsException::CallableFunctionsException(QString code, QString message, std::optional<Json> details)
    : std::runtime_error((QStringLiteral("CallableFunctionsException(") + code + QStringLiteral(": ") + message + u')').toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
{
}

} // namespace quintrel
