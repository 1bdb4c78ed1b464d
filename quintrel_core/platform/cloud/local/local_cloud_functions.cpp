/*
 * Keeps callable functions in a hash by name and runs one for a caller after checking the name,
 * the caller and the shape of the data, in that order. Refusals and a function's own failures both
 * reach the awaiting code as exceptions. The two free functions turn a status name into the forms
 * that go out over HTTP.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_functions.h"

#include "quintrel_core/platform/cloud/cloud_backend_exception.h"

namespace quintrel {

void LocalCloudFunctions::add(const QString &name, LocalCallAccess access, Function function)
{
    // Adding a name a second time replaces its access and its function.
    m_functions.insert(name, Entry{access, std::move(function)});
}

std::optional<LocalCallAccess> LocalCloudFunctions::access(const QString &name) const
{
    const auto found = m_functions.constFind(name);
    if (found == m_functions.cend())
        return std::nullopt;
    return found->access;
}

QCoro::Task<Json> LocalCloudFunctions::call(QString name, LocalCallContext context, Json data) const
{
    const auto found = m_functions.constFind(name);
    if (found == m_functions.cend())
        throw CallableFunctionsException(QStringLiteral("not-found"), QStringLiteral("No such function."));
    // A privileged caller passes without a uid.
    if (found->access == LocalCallAccess::SignedIn && !context.caller.uid && !context.caller.privileged)
        throw CallableFunctionsException(QStringLiteral("unauthenticated"), QStringLiteral("The function must be called while signed in."));
    if (!data.is_object())
        throw CallableFunctionsException(QStringLiteral("invalid-argument"), QStringLiteral("The data must be a map."));
    // The copy lives in the coroutine frame, so the callable and what it captured outlast each
    // suspension even if add replaces the entry or rehashes the table meanwhile.
    const Function function = found->function;
    co_return co_await function(std::move(context), std::move(data));
}

int callableHttpStatus(const QString &code)
{
    static const QHash<QString, int> statuses{
        {QStringLiteral("ok"), 200},
        {QStringLiteral("cancelled"), 499},
        {QStringLiteral("invalid-argument"), 400},
        {QStringLiteral("failed-precondition"), 400},
        {QStringLiteral("out-of-range"), 400},
        {QStringLiteral("unauthenticated"), 401},
        {QStringLiteral("permission-denied"), 403},
        {QStringLiteral("not-found"), 404},
        {QStringLiteral("already-exists"), 409},
        {QStringLiteral("aborted"), 409},
        {QStringLiteral("resource-exhausted"), 429},
        {QStringLiteral("unimplemented"), 501},
        {QStringLiteral("unavailable"), 503},
        {QStringLiteral("deadline-exceeded"), 504},
    };
    // Names outside the table, "internal" among them, become 500.
    return statuses.value(code, 500);
}

QString callableWireStatus(const QString &code)
{
    return code.toUpper().replace(u'-', u'_');
}

} // namespace quintrel
