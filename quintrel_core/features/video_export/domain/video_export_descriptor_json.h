#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace quintrel {

// A stored export description holds a value of the wrong JSON type.
class VideoExportDescriptorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Readers of the queue file's values: a missing key or null gives none; a value of another type
// throws VideoExportDescriptorError, except where a reader says otherwise.
namespace descriptorjson {

// Any number, truncated toward zero.
std::optional<qint64> optionalInt(const Json &object, std::string_view key);
qint64 integer(const Json &object, std::string_view key, qint64 fallback = 0);
std::optional<QString> optionalText(const Json &object, std::string_view key);
QString text(const Json &object, std::string_view key, const QString &fallback = {});
// The array, or none when missing.
const Json *list(const Json &object, std::string_view key);
// The object, or an empty object for anything else; never throws.
const Json &asMap(const Json &object, std::string_view key);
// True only for the JSON value true; never throws.
bool isTrue(const Json &object, std::string_view key);

} // namespace descriptorjson

} // namespace quintrel
