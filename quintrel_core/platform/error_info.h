#pragma once

#include <QtCore/QString>

#include <exception>
#include <typeinfo>

namespace quintrel {

// A caught failure as logs and crash reports see it: the exception itself, the name of
// its run-time type and its text form.
struct ErrorInfo {
    std::exception_ptr exception;
    QString typeName;
    QString text;

    bool isEmpty() const { return !exception && typeName.isEmpty(); }

    // Describes the exception being handled; call inside a catch block.
    static ErrorInfo current();
    static ErrorInfo of(const std::exception &error);
    template <typename E>
    static ErrorInfo make(E error)
    {
        ErrorInfo info = of(error);
        info.exception = std::make_exception_ptr(std::move(error));
        return info;
    }
};

// Readable name of a run-time type ("quintrel::BoundedHttpGetException" gives
// "BoundedHttpGetException").
QString typeNameOf(const std::type_info &type);

} // namespace quintrel
