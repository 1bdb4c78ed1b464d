/*
 * Turns a caught exception into a short type name and a text, rethrowing the current one to learn
 * its type; outside a catch block the result stays empty.
 */
#include "quintrel_core/platform/error_info.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace quintrel {

QString typeNameOf(const std::type_info &type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
    const qsizetype template_ = name.indexOf(u'<');
    // The search runs backwards from the first '<', so a "::" inside template arguments is not
    // taken: "ns::Box<ns::Item>" gives "Box<ns::Item>".
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"), template_ < 0 ? -1 : template_);
    if (colons >= 0)
        name = name.mid(colons + 2);
    return name;
}

ErrorInfo ErrorInfo::of(const std::exception &error)
{
    return {nullptr, typeNameOf(typeid(error)), QString::fromUtf8(error.what())};
}

ErrorInfo ErrorInfo::current()
{
    ErrorInfo info;
    info.exception = std::current_exception();
    if (!info.exception)
        return info;
    try {
        std::rethrow_exception(info.exception);
    } catch (const std::exception &error) {
        info.typeName = typeNameOf(typeid(error));
        info.text = QString::fromUtf8(error.what());
    } catch (...) {
        // Something thrown that is no std::exception has no what(), so its type name serves as the
        // text too.
        const auto *type = abi::__cxa_current_exception_type();
        info.typeName = type ? typeNameOf(*type) : QStringLiteral("unknown");
        info.text = info.typeName;
    }
    return info;
}

} // namespace quintrel
