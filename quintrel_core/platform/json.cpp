/*
 * Wraps the JSON library with parsing, writing and typed reads. The one-argument readers test a
 * value's type before taking it, and the keyed ones look the key up with jsonField and pass the
 * result on. Callers therefore get nullopt, not an exception, for absent or mistyped data.
 */
#include "quintrel_core/platform/json.h"

#include <cmath>
#include <limits>

namespace quintrel {

Json parseJson(std::string_view utf8)
{
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const nlohmann::json::exception &e) {
        // Library exceptions are turned into our own type, so callers need not know the library's.
        throw JsonParseError(e.what());
    }
}

Json parseJson(const QByteArray &utf8)
{
    return parseJson(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::optional<Json> tryParseJson(const QByteArray &utf8)
{
    // The last argument turns exceptions off; bad input then comes back as a discarded value,
    // which must not leave this function.
    Json result = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (result.is_discarded())
        return std::nullopt;
    return result;
}

QByteArray toJsonBytes(const Json &value, int indent)
{
    // Bytes that are not valid UTF-8 are written as the replacement character, where the default
    // handler would throw. An indent of -1 gives compact text on one line.
    const std::string text = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The pointer goes into the given object, so it is good only while that object lives and is not
// changed. A key holding null gives a pointer to a null value, not nullptr.
const Json *jsonField(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<qint64> jsonInt(const Json &value)
{
    // is_number_integer() also holds for unsigned values, so those are checked first.
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        // 9223372036854775808 is one more than qint64 can hold and gives nullopt instead of a
        // negative number.
        if (u > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bound lies just below 2^63 (about 9.223e18), since casting a double outside the
        // range of qint64 is undefined. 3.0 gives 3, while 3.5 gives nullopt.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return static_cast<qint64>(d);
    }
    return std::nullopt;
}

std::optional<qint64> jsonIntTruncated(const Json &value)
{
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // -2.7 gives -2. Only the test for a whole number is dropped here; the range limit stays.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            return static_cast<qint64>(std::trunc(d));
        return std::nullopt;
    }
    return jsonInt(value);
}

std::optional<double> jsonReal(const Json &value)
{
    if (!value.is_number())
        return std::nullopt;
    // Integers are accepted too, but beyond 2^53 they may be rounded to the nearest double.
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<bool> jsonBool(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return std::nullopt;
}

std::optional<QString> jsonString(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    return std::nullopt;
}

std::optional<QStringList> jsonStringList(const Json &value)
{
    if (!value.is_array())
        return std::nullopt;
    // ["a", 1, "b"] gives "a" and "b"; an array without strings gives an empty list, not nullopt.
    QStringList out;
    for (const auto &item : value) {
        if (item.is_string())
            out.append(QString::fromStdString(item.get_ref<const std::string &>()));
    }
    return out;
}

// Defines the keyed overload of a reader; the inner call takes one argument and so picks the
// overload for a plain value.
#define QUINTREL_KEYED(name, type)                                           \
    std::optional<type> name(const Json &object, std::string_view key)       \
    {                                                                        \
        const Json *v = jsonField(object, key);                              \
        return v ? name(*v) : std::nullopt;                                  \
    }
QUINTREL_KEYED(jsonInt, qint64)
QUINTREL_KEYED(jsonIntTruncated, qint64)
QUINTREL_KEYED(jsonReal, double)
QUINTREL_KEYED(jsonBool, bool)
QUINTREL_KEYED(jsonString, QString)
QUINTREL_KEYED(jsonStringList, QStringList)
#undef QUINTREL_KEYED

std::optional<int> jsonInt32(const Json &object, std::string_view key)
{
    const auto value = jsonInt(object, key);
    // Checked before the cast, so 3000000000 gives nullopt and does not wrap.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace quintrel
