#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace quintrel {

// Key order is part of several file formats and of hashes, so every JSON value keeps it.
using Json = nlohmann::ordered_json;

class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses UTF-8 JSON text; throws JsonParseError with a short description on bad input.
Json parseJson(const QByteArray &utf8);
Json parseJson(std::string_view utf8);
// Parses, or gives nullopt for text that is not JSON.
std::optional<Json> tryParseJson(const QByteArray &utf8);
QByteArray toJsonBytes(const Json &value, int indent = -1);

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Lenient readers shared by the codecs: a missing key or a value of another type
// gives nullopt instead of throwing.
const Json *jsonField(const Json &object, std::string_view key);
std::optional<qint64> jsonInt(const Json &value);        // integers, and reals that are integral
std::optional<qint64> jsonIntTruncated(const Json &value); // integers, and reals truncated towards zero
std::optional<double> jsonReal(const Json &value);       // any finite number
std::optional<bool> jsonBool(const Json &value);
std::optional<QString> jsonString(const Json &value);
std::optional<QStringList> jsonStringList(const Json &value); // non-string entries are skipped

std::optional<qint64> jsonInt(const Json &object, std::string_view key);
std::optional<qint64> jsonIntTruncated(const Json &object, std::string_view key);
// jsonInt that also gives nullopt for a value an int cannot hold.
std::optional<int> jsonInt32(const Json &object, std::string_view key);
std::optional<double> jsonReal(const Json &object, std::string_view key);
std::optional<bool> jsonBool(const Json &object, std::string_view key);
std::optional<QString> jsonString(const Json &object, std::string_view key);
std::optional<QStringList> jsonStringList(const Json &object, std::string_view key);

} // namespace quintrel

namespace nlohmann {
template <>
struct adl_serializer<QString> {
    static void to_json(ordered_json &j, const QString &s) { j = s.toStdString(); }
    static void to_json(json &j, const QString &s) { j = s.toStdString(); }
    template <typename BasicJson>
    static void from_json(const BasicJson &j, QString &s)
    {
        s = QString::fromStdString(j.template get<std::string>());
    }
};
} // namespace nlohmann
