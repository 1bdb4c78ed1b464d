/*
 * Reads typed values out of a stored export description and turns a wrong JSON type into an error
 * that names the key. The strict readers share one lookup that treats null like a missing key,
 * while asMap and isTrue look the key up directly and answer with a default for a type they do not
 * expect.
 */
#include "quintrel_core/features/video_export/domain/video_export_descriptor_json.h"

#include <cmath>
#include <limits>
#include <string>

namespace quintrel::descriptorjson {

namespace {

const Json *presentField(const Json &object, std::string_view key)
{
    const Json *value = jsonField(object, key);
    return value && !value->is_null() ? value : nullptr;
}

[[noreturn]] void wrongType(std::string_view key, const char *expected)
{
    throw VideoExportDescriptorError(std::string(key) + " is not " + expected);
}

} // namespace

std::optional<qint64> optionalInt(const Json &object, std::string_view key)
{
    const Json *value = presentField(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            wrongType(key, "a whole number in range");
        return qint64(unsignedValue);
    }
    if (value->is_number_float()) {
        // Truncation drops the fraction toward zero: 12.9 gives 12 and -12.9 gives -12. The limits
        // lie just inside the qint64 range, so the cast below cannot overflow, and NaN or infinity
        // is refused first.
        const double real = std::trunc(value->get<double>());
        if (!std::isfinite(real) || real >= 9.2e18 || real <= -9.2e18)
            wrongType(key, "a whole number in range");
        return qint64(real);
    }
    wrongType(key, "a number");
}

qint64 integer(const Json &object, std::string_view key, qint64 fallback)
{
    // The fallback stands in for a missing or null value only; a value of the wrong type still
    // throws.
    return optionalInt(object, key).value_or(fallback);
}

std::optional<QString> optionalText(const Json &object, std::string_view key)
{
    const Json *value = presentField(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "text");
    return fromStd(value->get<std::string>());
}

QString text(const Json &object, std::string_view key, const QString &fallback)
{
    return optionalText(object, key).value_or(fallback);
}

const Json *list(const Json &object, std::string_view key)
{
    const Json *value = presentField(object, key);
    if (value && !value->is_array())
        wrongType(key, "a list");
    return value;
}

const Json &asMap(const Json &object, std::string_view key)
{
    // The static object gives the returned reference something that outlives the call. Otherwise
    // the reference points into the caller's object and is valid only as long as that is.
    static const Json empty = Json::object();
    const Json *value = jsonField(object, key);
    return value && value->is_object() ? *value : empty;
}

bool isTrue(const Json &object, std::string_view key)
{
    const Json *value = jsonField(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace quintrel::descriptorjson
