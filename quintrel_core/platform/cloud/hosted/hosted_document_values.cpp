/*
 * Converts document data between plain JSON and the typed JSON of the hosted document service,
 * where a value is an object with one member whose key names its kind. Encoding and decoding are
 * each a recursion over the value tree, and the four public functions for fields and values are
 * thin entries into them. Decoding carries a depth counter and throws "data-loss" on input it
 * cannot read, while encoding throws "invalid-argument" on data that cannot be stored. The
 * remaining functions quote field paths and convert timestamps, and the value recursion uses the
 * timestamp pair.
 */
#include "quintrel_core/platform/cloud/hosted/hosted_document_values.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/iso_time.h"

#include <QtCore/QRegularExpression>

#include <cmath>
#include <limits>

namespace quintrel {

namespace {

// The service nests maps and arrays at most 20 deep; a little room for what it may send.
constexpr int kHostedValueMaxDepth = 64;

[[noreturn]] void throwHostedValueUnreadable(const QString &why)
{
    throw CloudBackendException(
        cloud_plugin::documents(), QStringLiteral("data-loss"), QStringLiteral("The service sent a value that cannot be read: ") + why);
}

// JSON has no literal for a number that is not finite, so these three travel as texts inside
// "doubleValue". decodeHostedValue reads the same three spellings, and the two lists have to stay
// in step.
Json hostedDouble(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

// Wraps one value by its JSON type and recurses for arrays and, through hostedFieldsOf, for maps.
// For example {"a": [1]} becomes {"mapValue": {"fields": {"a": {"arrayValue": {"values":
// [{"integerValue": "1"}]}}}}}.
Json encodeHostedValue(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return Json {{"nullValue", nullptr}};
    case Json::value_t::boolean:
        return Json {{"booleanValue", value.get<bool>()}};
    case Json::value_t::number_integer:
        return Json {{"integerValue", std::to_string(value.get<qint64>())}};
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        // Integers of the protocol are signed 64-bit. 9223372036854775807 still goes out as
        // "integerValue", but 9223372036854775808 goes out as "doubleValue", where large numbers
        // can lose their low digits.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return Json {{"doubleValue", hostedDouble(static_cast<double>(n))}};
        return Json {{"integerValue", std::to_string(n)}};
    }
    case Json::value_t::number_float:
        return Json {{"doubleValue", hostedDouble(value.get<double>())}};
    case Json::value_t::string:
        return Json {{"stringValue", value}};
    case Json::value_t::array: {
        Json values = Json::array();
        for (const auto &item : value)
            values.push_back(encodeHostedValue(item));
        // An empty array is sent as an "arrayValue" without "values". The decoder reads a missing
        // or null "values" as an empty array, so it comes back the same. Empty maps do likewise
        // with "fields".
        Json array = Json::object();
        if (!values.empty())
            array["values"] = std::move(values);
        return Json {{"arrayValue", std::move(array)}};
    }
    case Json::value_t::object: {
        // Sentinels and timestamps are themselves JSON objects, so both have to be recognised
        // before the general map case, which would otherwise store their inner form as ordinary
        // data. Since encoding recurses, a sentinel inside an array or a nested map is refused
        // too.
        if (cloudFieldSentinelOf(value))
            throw CloudBackendException(cloud_plugin::documents(), cloud_code::invalidArgument(),
                QStringLiteral("A write-only value cannot stand here."));
        if (const auto timestamp = cloudTimestampFromJson(value))
            return Json {{"timestampValue", toStd(hostedTimestampText(timestamp->micros))}};
        Json map = Json::object();
        if (!value.empty())
            map["fields"] = hostedFieldsOf(value);
        return Json {{"mapValue", std::move(map)}};
    }
    default:
        throw CloudBackendException(
            cloud_plugin::documents(), cloud_code::invalidArgument(), QStringLiteral("Binary values cannot be stored."));
    }
}

// Returns a reference into the argument, which therefore has to outlive the result. The check for
// exactly one member is also what allows the caller to take begin().key() as the kind.
const Json &hostedOnlyMember(const Json &value)
{
    if (!value.is_object() || value.size() != 1)
        throwHostedValueUnreadable(QStringLiteral("not a typed value"));
    return value.begin().value();
}

// Declared ahead because maps and values decode each other.
Json decodeHostedValue(const Json &value, int depth);

// Decodes the members of a map one level deeper than the map itself. The depth check bounds the
// recursion, so input nested without end raises an error instead of exhausting the stack.
Json decodeHostedFields(const Json &fields, int depth)
{
    if (depth > kHostedValueMaxDepth)
        throwHostedValueUnreadable(QStringLiteral("nested too deep"));
    // A document or map without fields arrives with no "fields" member at all, which the mapValue
    // branch passes on as null.
    if (fields.is_null())
        return Json::object();
    if (!fields.is_object())
        throwHostedValueUnreadable(QStringLiteral("fields that are not a map"));
    Json data = Json::object();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        data[it.key()] = decodeHostedValue(it.value(), depth + 1);
    return data;
}

Json decodeHostedValue(const Json &value, int depth)
{
    if (depth > kHostedValueMaxDepth)
        throwHostedValueUnreadable(QStringLiteral("nested too deep"));
    const Json &member = hostedOnlyMember(value);
    const std::string &kind = value.begin().key();
    if (kind == "nullValue")
        return nullptr;
    if (kind == "booleanValue") {
        if (!member.is_boolean())
            throwHostedValueUnreadable(QStringLiteral("a boolean that is not one"));
        return member;
    }
    if (kind == "integerValue") {
        // The protocol sends 64-bit integers as texts; numbers are accepted too.
        if (member.is_number_integer())
            return member.get<qint64>();
        // ok stays false for a member that is not a string, so a fraction, a boolean or a null
        // ends in the same error as a text that does not parse or overflows 64 bits.
        bool ok = false;
        const qint64 n = member.is_string() ? fromStd(member.get<std::string>()).toLongLong(&ok) : 0;
        if (!ok)
            throwHostedValueUnreadable(QStringLiteral("an integer that is not one"));
        return n;
    }
    if (kind == "doubleValue") {
        if (member.is_number())
            return member.get<double>();
        if (member.is_string()) {
            const std::string &text = member.get_ref<const std::string &>();
            if (text == "NaN")
                return std::numeric_limits<double>::quiet_NaN();
            if (text == "Infinity")
                return std::numeric_limits<double>::infinity();
            if (text == "-Infinity")
                return -std::numeric_limits<double>::infinity();
        }
        throwHostedValueUnreadable(QStringLiteral("a double that is not one"));
    }
    if (kind == "timestampValue") {
        // A text that hostedTimestampMicros does not accept makes the whole decode fail instead of
        // dropping the one field.
        const auto micros = member.is_string() ? hostedTimestampMicros(fromStd(member.get<std::string>())) : std::nullopt;
        if (!micros)
            throwHostedValueUnreadable(QStringLiteral("a timestamp that is not one"));
        return toJson(CloudTimestamp {*micros});
    }
    // The kind is lost here: bytes decoded to text and then encoded again go out as "stringValue".
    // The same holds for references.
    if (kind == "stringValue" || kind == "bytesValue") {
        if (!member.is_string())
            throwHostedValueUnreadable(QStringLiteral("a text that is not one"));
        return member;
    }
    if (kind == "referenceValue") {
        // Strips the project and database prefix: "projects/p/databases/d/documents/users/u1"
        // becomes "users/u1". The pattern is static, so it is built once.
        static const QRegularExpression reference(QStringLiteral("^projects/[^/]+/databases/[^/]+/documents/(.+)$"));
        const auto match = member.is_string() ? reference.match(fromStd(member.get<std::string>())) : QRegularExpressionMatch();
        if (!match.hasMatch())
            throwHostedValueUnreadable(QStringLiteral("a reference that is not one"));
        return toStd(match.captured(1));
    }
    if (kind == "geoPointValue") {
        const auto latitude = jsonReal(member, "latitude");
        const auto longitude = jsonReal(member, "longitude");
        // A missing coordinate counts as 0.
        return Json {{"latitude", latitude.value_or(0.0)}, {"longitude", longitude.value_or(0.0)}};
    }
    if (kind == "arrayValue") {
        if (!member.is_object())
            throwHostedValueUnreadable(QStringLiteral("an array that is not one"));
        Json array = Json::array();
        // A missing "values" means an empty array, but one that is present and not a list is an
        // error.
        if (const Json *values = jsonField(member, "values"); values && !values->is_null()) {
            if (!values->is_array())
                throwHostedValueUnreadable(QStringLiteral("an array that is not one"));
            for (const auto &item : *values)
                array.push_back(decodeHostedValue(item, depth + 1));
        }
        return array;
    }
    if (kind == "mapValue") {
        if (!member.is_object())
            throwHostedValueUnreadable(QStringLiteral("a map that is not one"));
        const Json *fields = jsonField(member, "fields");
        // A map uses two depth steps, one for its fields and one for the values in them, while an
        // array uses one. With a limit of 64, dataOfHostedFields accepts 32 maps nested in each
        // other: the fields of the 32nd are at depth 64, and a 33rd map would be at 65.
        return decodeHostedFields(fields ? *fields : Json(), depth + 1);
    }
    throwHostedValueUnreadable(QStringLiteral("an unknown kind \"%1\"").arg(fromStd(kind)));
}

} // namespace

Json hostedFieldsOf(const Json &data)
{
    Json fields = Json::object();
    for (auto it = data.begin(); it != data.end(); ++it)
        fields[it.key()] = encodeHostedValue(it.value());
    return fields;
}

Json hostedValueOf(const Json &value) { return encodeHostedValue(value); }

Json dataOfHostedFields(const Json &fields) { return decodeHostedFields(fields, 0); }

Json dataOfHostedValue(const Json &value) { return decodeHostedValue(value, 0); }

QString hostedFieldPath(const QStringList &segments)
{
    // Segments that do not match, including an empty one, are quoted. The segments "users" and
    // "a.b" give users.`a.b`, so the dot inside the name is not taken for a separator.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z_0-9]*$"));
    QStringList quoted;
    quoted.reserve(segments.size());
    for (const QString &segment : segments) {
        if (plain.match(segment).hasMatch()) {
            quoted.push_back(segment);
        } else {
            QString escaped = segment;
            // Backslashes have to be doubled first. In the other order, the backslash put before a
            // backtick would itself be doubled and the backtick would end the quoting.
            escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'`', QStringLiteral("\\`"));
            quoted.push_back(u'`' + escaped + u'`');
        }
    }
    return quoted.join(u'.');
}

QString hostedTimestampText(qint64 micros)
{
    // Always six digits: the service reads them the same, and the text then sorts as the time.
    qint64 ms = micros / 1000;
    qint64 rest = micros % 1000;
    // Division truncates toward zero, so times before 1970 need the remainder moved into 0 to 999.
    // For micros = -1, ms is 0 and rest is -1, which become -1 and 999: the last microsecond
    // before the epoch.
    if (rest < 0) {
        rest += 1000;
        ms -= 1;
    }
    QString text = isoUtcTextFromUs(ms * 1000);
    // The last character is taken off so that the three digits of rest can follow the
    // milliseconds. For a fraction of .123456 the text ends in 123 here and rest adds "456Z",
    // padded with zeros when rest is below 100.
    text.chop(1);
    return text + QStringLiteral("%1Z").arg(rest, 3, 10, QLatin1Char('0'));
}

std::optional<qint64> hostedTimestampMicros(const QString &text)
{
    // Only texts in UTC with the Z suffix are taken. One with an offset such as "+02:00" gives
    // nullopt.
    if (!text.endsWith(u'Z') && !text.endsWith(u'z'))
        return std::nullopt;
    return parseIsoDateTimeUs(text);
}

} // namespace quintrel
